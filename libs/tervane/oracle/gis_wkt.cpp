/*
 * Writes EPSG coordinate reference systems as text: WKT1 in an OGC or an Esri style, and WKT2.
 * Both entry points look up a CRS, refuse deprecated ones and kinds other than geographic 2D and
 * projected, then gather datum, ellipsoid, prime meridian and angular unit through one shared
 * step. The writers append to a string from the outside in, and several helpers leave the last
 * bracket open so that the caller can add elements before closing it. The tables at the top map
 * EPSG method and parameter codes to WKT1 names; a method absent from them makes WKT1 fail, while
 * WKT2 takes its names from the dataset. Failures return an empty optional and, if asked, a
 * reason.
 */
#include "gis_wkt.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numbers>

namespace oracle::gis {
namespace {

// Radians per degree. Unit factors are compared with this using ==, so a unit counts as
// degree-sized only when its factor is exactly this double.
constexpr double kDegree = std::numbers::pi / 180.0;
// The CRS code that TOWGS84 parameters lead to. It also keeps WGS 84 itself from getting a
// TOWGS84.
constexpr int kWgs84 = 4326;

// ---------------------------------------------------------------------------
// The tables: WKT1 names of projection methods and their parameters as GIS
// tools write them, by EPSG method and parameter code.

using ParamNames = std::map<int, const char*>;

// Names are looked up from the parameters a method has, so an entry the method doesn't use does no
// harm. That is why methods with and without a scale factor can share this table.
const ParamNames kNatural = {{8801, "latitude_of_origin"}, {8802, "central_meridian"}, {8805, "scale_factor"},
                             {8806, "false_easting"}, {8807, "false_northing"}};
// For methods with a false origin: the 882x codes take the same WKT1 names that kNatural gives to
// the 880x codes, plus two standard parallels.
const ParamNames kFalseOrigin = {{8821, "latitude_of_origin"}, {8822, "central_meridian"},
                                 {8823, "standard_parallel_1"}, {8824, "standard_parallel_2"},
                                 {8826, "false_easting"}, {8827, "false_northing"}};
// Same codes as kFalseOrigin; only the names of the origin differ, "center" instead of "origin"
// and "meridian".
const ParamNames kConicCentre = {{8821, "latitude_of_center"}, {8822, "longitude_of_center"},
                                 {8823, "standard_parallel_1"}, {8824, "standard_parallel_2"},
                                 {8826, "false_easting"}, {8827, "false_northing"}};
// Same codes as kNatural with "center" names, and without a scale factor.
const ParamNames kCentre = {{8801, "latitude_of_center"}, {8802, "longitude_of_center"}, {8806, "false_easting"},
                            {8807, "false_northing"}};
// Has no entry for 8801, so a method that lists 8801 can't use this table: the writer fails on a
// parameter without a name.
const ParamNames kStandardParallel = {{8823, "standard_parallel_1"}, {8802, "central_meridian"},
                                      {8806, "false_easting"}, {8807, "false_northing"}};
// The standard parallel, 8832, goes out as latitude_of_origin. The projection name is the same as
// for variant A, so a reader has only the parameters to tell the two apart.
const ParamNames kPolarB = {{8832, "latitude_of_origin"}, {8833, "central_meridian"}, {8806, "false_easting"},
                            {8807, "false_northing"}};
// Differs from kHotineB only in the codes of the false easting and northing: 8806 and 8807 here,
// 8816 and 8817 there.
const ParamNames kHotineA = {{8811, "latitude_of_center"}, {8812, "longitude_of_center"}, {8813, "azimuth"},
                             {8814, "rectified_grid_angle"}, {8815, "scale_factor"}, {8806, "false_easting"},
                             {8807, "false_northing"}};
// The false easting and northing belong to the projection centre here, hence their own codes, but
// they are written under the usual names.
const ParamNames kHotineB = {{8811, "latitude_of_center"}, {8812, "longitude_of_center"}, {8813, "azimuth"},
                             {8814, "rectified_grid_angle"}, {8815, "scale_factor"}, {8816, "false_easting"},
                             {8817, "false_northing"}};
// Mixes code families: the latitude is 8811 but the longitude is 8833, and the scale factor is
// 8819 rather than 8805.
const ParamNames kKrovak = {{8811, "latitude_of_center"}, {8833, "longitude_of_center"}, {1036, "azimuth"},
                            {8818, "pseudo_standard_parallel_1"}, {8819, "scale_factor"}, {8806, "false_easting"},
                            {8807, "false_northing"}};
// Here 8801 is written as a standard parallel, not as the latitude of origin that kNatural makes
// of it.
const ParamNames kBonne = {{8801, "standard_parallel_1"}, {8802, "central_meridian"}, {8806, "false_easting"},
                           {8807, "false_northing"}};

// A projection name and the table naming its parameters. Several EPSG methods may share a name,
// such as 9820 and 1027, so the name alone does not lead back to one method.
struct OgcMethod {
  const char* name;
  // Points to one of the tables above, which live as long as the program; nothing is owned here.
  const ParamNames* params;
};

// Krovak (North Orientated) is written "Krovak" too: its east/north AXIS
// elements tell it from the south/west Krovak.
const std::map<int, OgcMethod> kOgcMethods = {
    {9807, {"Transverse_Mercator", &kNatural}},
    {9808, {"Transverse_Mercator_South_Orientated", &kNatural}},
    {9801, {"Lambert_Conformal_Conic_1SP", &kNatural}},
    {9802, {"Lambert_Conformal_Conic_2SP", &kFalseOrigin}},
    {9803, {"Lambert_Conformal_Conic_2SP_Belgium", &kFalseOrigin}},
    {9820, {"Lambert_Azimuthal_Equal_Area", &kCentre}},
    {1027, {"Lambert_Azimuthal_Equal_Area", &kCentre}},
    {9822, {"Albers_Conic_Equal_Area", &kConicCentre}},
    {1119, {"Equidistant_Conic", &kConicCentre}},
    {9804, {"Mercator_1SP", &kNatural}},
    {1026, {"Mercator_1SP", &kNatural}},
    {9805, {"Mercator_2SP", &kStandardParallel}},
    {1024, {"Popular_Visualisation_Pseudo_Mercator", &kNatural}},
    {9806, {"Cassini_Soldner", &kNatural}},
    {9809, {"Oblique_Stereographic", &kNatural}},
    {9810, {"Polar_Stereographic", &kNatural}},
    {9829, {"Polar_Stereographic", &kPolarB}},
    {9812, {"Hotine_Oblique_Mercator", &kHotineA}},
    {9815, {"Hotine_Oblique_Mercator_Azimuth_Center", &kHotineB}},
    {9819, {"Krovak", &kKrovak}},
    {1041, {"Krovak", &kKrovak}},
    {9818, {"Polyconic", &kNatural}},
    {9811, {"New_Zealand_Map_Grid", &kNatural}},
    {1028, {"Equirectangular", &kStandardParallel}},
    {1029, {"Equirectangular", &kStandardParallel}},
    {9835, {"Cylindrical_Equal_Area", &kStandardParallel}},
    {9834, {"Cylindrical_Equal_Area", &kStandardParallel}},
    {9840, {"Orthographic", &kNatural}},
    {1125, {"Azimuthal_Equidistant", &kCentre}},
    {9827, {"Bonne", &kBonne}},
    {1078, {"Equal_Earth", &kNatural}},
};

// Esri parameters come in Esri's own order; a parameter is the value of an
// EPSG parameter or a constant (parameter 0).
struct EsriParam {
  const char* name;
  // An EPSG parameter code, 0 to write the constant, or kMercatorParallel for a computed value.
  int parameter;
  // Read only when the parameter is 0, as for X_Scale of Krovak.
  double constant = 0.0;
};
struct EsriMethod {
  const char* name;
  // The order of this list is the order of the PARAMETER elements in the text.
  std::vector<EsriParam> params;
};

// Mercator (variant A) takes Standard_Parallel_1, the parallel of its scale
// factor (kMercatorParallel stands for it).
constexpr int kMercatorParallel = -1;

// Built by a lambda called on the spot, so that the parameters many methods share can be named
// once. A new method needs its whole list here, in Esri's order, since the writer adds nothing to
// it.
const std::map<int, EsriMethod> kEsriMethods = [] {
  const EsriParam fe{"False_Easting", 8806}, fn{"False_Northing", 8807}, cm{"Central_Meridian", 8802},
      lo{"Latitude_Of_Origin", 8801}, k{"Scale_Factor", 8805};
  // The _o set carries the same Esri names as the set above but takes its values from the
  // false-origin codes. Mixing the two sets makes the value lookup fail for a method that lacks
  // the code.
  const EsriParam fe_o{"False_Easting", 8826}, fn_o{"False_Northing", 8827}, cm_o{"Central_Meridian", 8822},
      sp1{"Standard_Parallel_1", 8823}, sp2{"Standard_Parallel_2", 8824}, lo_o{"Latitude_Of_Origin", 8821};
  // The two Krovak methods differ only in these constants: X_Scale -1 with a rotation of 90 for
  // 1041 (east/north axes), and 1 with 0 for 9819 (south/west axes).
  auto krovak = [&](double x_scale, double rotation) {
    return std::vector<EsriParam>{fe,
                                  fn,
                                  {"Pseudo_Standard_Parallel_1", 8818},
                                  {"Scale_Factor", 8819},
                                  {"Azimuth", 1036},
                                  {"Longitude_Of_Center", 8833},
                                  {"Latitude_Of_Center", 8811},
                                  {"X_Scale", 0, x_scale},
                                  {"Y_Scale", 0, 1.0},
                                  {"XY_Plane_Rotation", 0, rotation}};
  };
  // One EPSG parameter may be written twice. For 9801, 8801 supplies both Standard_Parallel_1 and
  // Latitude_Of_Origin, because the cone touches at the latitude of origin.
  return std::map<int, EsriMethod>{
      {9807, {"Transverse_Mercator", {fe, fn, cm, k, lo}}},
      {9801, {"Lambert_Conformal_Conic", {fe, fn, cm, {"Standard_Parallel_1", 8801}, k, lo}}},
      {9802, {"Lambert_Conformal_Conic", {fe_o, fn_o, cm_o, sp1, sp2, lo_o}}},
      {9820, {"Lambert_Azimuthal_Equal_Area", {fe, fn, cm, lo}}},
      {1027, {"Lambert_Azimuthal_Equal_Area", {fe, fn, cm, lo}}},
      {9822, {"Albers", {fe_o, fn_o, cm_o, sp1, sp2, lo_o}}},
      {1119, {"Equidistant_Conic", {fe_o, fn_o, cm_o, sp1, sp2, lo_o}}},
      {1125, {"Azimuthal_Equidistant", {fe, fn, cm, lo}}},
      {9840, {"Orthographic", {fe, fn, {"Longitude_Of_Center", 8802}, {"Latitude_Of_Center", 8801}}}},
      {9809, {"Double_Stereographic", {fe, fn, cm, k, lo}}},
      {9810, {"Polar_Stereographic_Variant_A", {fe, fn, cm, k, lo}}},
      // Stereographic_South_Pole when the standard parallel is south.
      {9829, {"Stereographic_North_Pole", {fe, fn, {"Central_Meridian", 8833}, {"Standard_Parallel_1", 8832}}}},
      {9804, {"Mercator", {fe, fn, cm, {"Standard_Parallel_1", kMercatorParallel}}}},
      {9805, {"Mercator", {fe, fn, cm, sp1}}},
      {1024, {"Mercator_Auxiliary_Sphere",
              {fe, fn, cm, {"Standard_Parallel_1", 8801}, {"Auxiliary_Sphere_Type", 0, 0.0}}}},
      {9806, {"Cassini", {fe, fn, cm, {"Scale_Factor", 0, 1.0}, lo}}},
      {9818, {"Polyconic", {fe, fn, cm, lo}}},
      {1028, {"Equidistant_Cylindrical", {fe, fn, cm, sp1}}},
      {1029, {"Equidistant_Cylindrical", {fe, fn, cm, sp1}}},
      {9835, {"Cylindrical_Equal_Area", {fe, fn, cm, sp1}}},
      {9834, {"Cylindrical_Equal_Area", {fe, fn, cm, sp1}}},
      {1078, {"Equal_Earth", {fe, fn, cm}}},
      {1041, {"Krovak", krovak(-1.0, 90.0)}},
      {9819, {"Krovak", krovak(1.0, 0.0)}},
  };
}();

// Esri's unit names; other units are written as their spelled names.
const std::map<int, const char*> kEsriUnits = {{9001, "Meter"},   {9002, "Foot"},     {9003, "Foot_US"},
                                               {9005, "Foot_Clarke"}, {9036, "Kilometer"}, {9102, "Degree"},
                                               {9122, "Degree"},  {9105, "Grad"}};

// Fixed forms GIS tools write for the WGS datums, and Esri for their
// geographic CRSs and ellipsoids.
const std::map<int, const char*> kToolDatumNames = {{6326, "WGS_1984"}, {6322, "WGS_1972"}};
// By CRS code. The general rule, "GCS_" plus the respelled name, would turn "WGS 84" into
// GCS_WGS_84, which is not the form Esri uses.
const std::map<int, const char*> kEsriCrsNames = {{4326, "GCS_WGS_1984"}, {4322, "GCS_WGS_1972"}};
// By ellipsoid code, needed for the same reason: respelling "WGS 84" gives WGS_84, not WGS_1984.
const std::map<int, const char*> kEsriEllipsoidNames = {{7030, "WGS_1984"}, {7043, "WGS_1972"}};

// ---------------------------------------------------------------------------
// Numbers.

// The value rounded to 15 significant digits.
double round15(double v) {
  char buf[64];
  // One digit before the point and 14 after make 15. Printing and reading back drops the noise of
  // binary arithmetic: 0.1 + 0.2, held as 0.30000000000000004, comes back as 0.3.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
  double r = 0.0;
  std::from_chars(buf, res.ptr, r);
  return r;
}

// Shortest text that reads back; exponent form only for tiny values.
std::string number(double v, bool esri = false) {
  // Negative zero compares equal to 0.0, so this replaces it. It arises when a zero shift or
  // rotation is negated for TOWGS84.
  if (v == 0.0) v = 0.0;  // no "-0"
  char buf[64];
  // The limit itself stays in fixed form: 0.00001 is written out, 0.000001 becomes 1e-06.
  const bool tiny = v != 0.0 && std::fabs(v) < 1e-5;
  const auto res =
      std::to_chars(buf, buf + sizeof buf, v, tiny ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  // Esri style shows whole numbers with a decimal: 6378137 becomes 6378137.0. Text with a point or
  // an exponent is left alone.
  if (esri && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// A unit factor with 16 significant digits, as GIS tools write it.
std::string factor_text(double k, bool esri = false) {
  char buf[64];
  // One digit and 15 decimals make 16, one more than round15 keeps. A degree, 0.017453292519943295
  // in full, comes out as 0.0174532925199433.
  const auto res = std::to_chars(buf, buf + sizeof buf, k, std::chars_format::scientific, 15);
  double r = 0.0;
  std::from_chars(buf, res.ptr, r);
  return number(r, esri);
}

// WKT has no backslash escape; a quote inside a string is doubled, so a"b becomes "a""b".
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + '"';
}

// Touches ASCII letters only and ignores the locale; other bytes, such as those of a degree sign,
// pass through unchanged.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// An angle unit without a factor is taken as sexagesimal, since no multiplication can turn such
// values into radians. An unknown unit gives false.
bool is_sexagesimal(const Dataset& ds, int unit) {
  auto it = ds.units.find(unit);
  return it != ds.units.end() && it->second.type == "angle" && !ds.unit_factor(unit);
}

// `value` given in unit `from`, in unit `to`: as given when the units agree,
// else converted and rounded to 15 digits. Sexagesimal DMS is the only
// factorless unit converted.
std::optional<double> convert(const Dataset& ds, double value, int from, int to) {
  // Tested before any factor is looked up, so a value in a factorless unit also passes when no
  // conversion is asked for, and it keeps all its digits.
  if (from == to) return value;
  const auto kt = ds.unit_factor(to);
  if (!kt) return std::nullopt;
  // Degrees, minutes and seconds are packed into the digits, so the value is unpacked first: 40.30
  // means 40 degrees 30 minutes, which is 40.5 in degrees.
  if (from == 9110) return round15(sexagesimal_dms_to_degrees(value) * kDegree / *kt);
  const auto kf = ds.unit_factor(from);
  if (!kf) return std::nullopt;
  // Two codes can stand for the same size. Returning the value untouched avoids the rounding that
  // multiplying and dividing would bring.
  if (*kf == *kt) return value;
  return round15(value * *kf / *kt);
}

// Returns nullopt so that a caller can record the reason and leave in one statement, whatever
// optional type it returns. The reason is dropped when why is null.
std::nullopt_t fail(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Pieces shared by the writers.

// The angular unit a GEOGCS is written in: a degree-sized or sexagesimal
// unit is "degree" (code 9122 for the factorless ones), any other its own.
struct AngleUnit {
  // The code written in the unit's AUTHORITY. It need not be 9102 for a degree-sized unit, so
  // conversions test the factor and use 9102 themselves.
  int code;
  std::string name;
  double factor;
};

std::optional<AngleUnit> geogcs_unit(const Dataset& ds, int unit) {
  auto it = ds.units.find(unit);
  if (it == ds.units.end() || it->second.type != "angle") return std::nullopt;
  const auto k = ds.unit_factor(unit);
  // The text then declares decimal degrees, so values in a factorless unit must be converted
  // before they are written.
  if (!k) return AngleUnit{9122, "degree", kDegree};
  if (*k == kDegree) return AngleUnit{unit, "degree", kDegree};
  // A grad, for example, keeps its own code, name and factor, and the angles in the text are then
  // in grads.
  return AngleUnit{unit, it->second.name, *k};
}

// Null means there is no special WKT1 name, and the caller writes the axis name as it stands.
const char* wkt1_axis_name(const std::string& name) {
  if (name == "Geodetic latitude") return "Latitude";
  if (name == "Geodetic longitude") return "Longitude";
  return nullptr;
}

// The WKT1 direction of an axis: the first word of its orientation.
std::optional<std::string> wkt1_direction(const std::string& orientation) {
  // Without a space, find gives npos and the whole string is taken. "North along 90°E" gives
  // NORTH; the meridian has no place in a WKT1 AXIS.
  const std::string word = upper(orientation.substr(0, orientation.find(' ')));
  for (const char* d : {"NORTH", "SOUTH", "EAST", "WEST", "UP", "DOWN"})
    if (word == d) return word;
  return std::nullopt;
}

// Picks the name in a fixed order: the tools' own form, then an ensemble's name without its
// suffix, then an earlier name among the aliases, then the dataset's name. Results other than the
// tools' forms are respelled for WKT1.
std::string datum_wkt1_name(const Datum& d, int code) {
  if (auto it = kToolDatumNames.find(code); it != kToolDatumNames.end()) return it->second;
  constexpr std::string_view suffix = " ensemble";
  if (d.type == "ensemble" && d.name.ends_with(suffix)) {
    const std::string bare = d.name.substr(0, d.name.size() - suffix.size());
    // The suffix is dropped only if the shortened name is a recorded alias, so no name is made up.
    // Otherwise the search goes on below.
    for (const Alias& a : d.aliases)
      if (a.name == bare) return wkt1_spelling(bare);
  }
  // The first alias whose remarks mark it as a former name wins, so the order of the aliases
  // decides when several qualify. The match is on exact, case-sensitive words in the remarks.
  for (const Alias& a : d.aliases) {
    const std::string& r = a.remarks;
    const bool earlier = r.find("EPSG") != std::string::npos &&
                         (r.find("prior") != std::string::npos || r.find("until") != std::string::npos ||
                          r.find("before") != std::string::npos || r.find("Previous") != std::string::npos);
    if (earlier || r.find("former name") != std::string::npos) return wkt1_spelling(a.name);
  }
  return wkt1_spelling(d.name);
}

// What a CRS is written from: itself or its base as the geographic 2D CRS,
// its datum, ellipsoid, prime meridian and angular unit.
struct Geodetic {
  // These pointers refer to objects in the Dataset and own nothing; the Dataset must outlive this
  // struct and stay unchanged meanwhile.
  const Crs* geog = nullptr;
  const Datum* datum = nullptr;
  const Ellipsoid* ellipsoid = nullptr;
  const PrimeMeridian* meridian = nullptr;
  const CoordinateSystem* cs = nullptr;
  AngleUnit unit{};
  // Both are kept because an option selects which one PRIMEM shows. With grads, a Paris meridian
  // of 2.5969213 is 2.33722917 in degrees and 2.5969213 in the unit.
  double meridian_degrees = 0.0, meridian_in_unit = 0.0;  // the prime meridian's longitude
};

// Resolves and checks everything the writers later dereference, so a returned Geodetic has all its
// pointers set. The geographic CRS passed in must outlive the result, since its address is stored.
std::optional<Geodetic> geodetic(const Dataset& ds, const Crs& geog, std::string* why) {
  Geodetic g;
  g.geog = &geog;
  auto d = ds.datums.find(geog.datum);
  if (d == ds.datums.end()) return fail(why, "datum missing");
  g.datum = &d->second;
  auto e = ds.ellipsoids.find(g.datum->ellipsoid);
  auto pm = ds.prime_meridian_definitions.find(g.datum->prime_meridian);
  if (e == ds.ellipsoids.end() || pm == ds.prime_meridian_definitions.end())
    return fail(why, "ellipsoid or prime meridian missing");
  g.ellipsoid = &e->second;
  g.meridian = &pm->second;
  auto cs = ds.coordinate_systems.find(geog.cs);
  if (cs == ds.coordinate_systems.end() || cs->second.axes.size() != 2 || cs->second.type != "ellipsoidal")
    return fail(why, "geographic CS not ellipsoidal 2D");
  g.cs = &cs->second;
  const auto unit = geogcs_unit(ds, g.cs->axes[0].unit);
  // WKT1 has one UNIT for the whole GEOGCS, so both axes must share it.
  if (!unit || g.cs->axes[1].unit != g.cs->axes[0].unit)
    return fail(why, "geographic CS unit not one angular unit");
  g.unit = *unit;
  const PrimeMeridian& m = *g.meridian;
  const auto degrees = convert(ds, m.longitude, m.unit, 9102);
  // A degree-sized or factorless unit is written as degree, so the target is plain 9102 rather
  // than the unit's own code, which may have no factor to convert with.
  const auto in_unit = convert(ds, m.longitude, m.unit, unit->factor == kDegree ? 9102 : unit->code);
  if (!degrees || !in_unit) return fail(why, "prime meridian unit without factor");
  g.meridian_degrees = *degrees;
  g.meridian_in_unit = *in_unit;
  return g;
}

// The inverse flattening as given, or derived from the semi-minor axis; 0
// for a sphere.
double inverse_flattening(const Ellipsoid& e) {
  if (e.inv_flattening) return *e.inv_flattening;
  // A sphere would divide by zero, and WKT writes 0 for it. A derived value is rounded to hide the
  // noise of the division.
  return e.f == 0.0 ? 0.0 : round15(1.0 / e.f);
}

// The one usable Helmert transformation between the geographic 2D CRS and
// WGS 84, in position-vector convention; none when there are none or more.
bool find_towgs84(const Dataset& ds, int geog, Text& t) {
  auto it = ds.operations_by_crs.find(geog);
  if (it == ds.operations_by_crs.end() || geog == kWgs84) return false;
  int found = 0;
  for (int code : it->second) {
    // Throws if the index lists an operation that the dataset doesn't hold.
    const Operation& op = ds.operations.at(code);
    if (op.deprecated || op.type != "transformation") continue;
    // The operation may be stored in either direction; the reverse one is used with its signs
    // turned.
    const bool forward = op.source == geog && op.target == kWgs84;
    if (!forward && !(op.source == kWgs84 && op.target == geog)) continue;
    int count = 0;
    bool frame = false;
    // The first pair has translations only. The others add three rotations and a scale, and the
    // last pair gives its rotations in the opposite, coordinate frame convention. The default
    // moves on to the next operation, not just out of the switch.
    switch (op.method) {
      case 9603: case 1031: count = 3; break;
      case 9606: case 1033: count = 7; break;
      case 9607: case 1032: count = 7; frame = true; break;
      default: continue;
    }
    static constexpr int kParams[7] = {8605, 8606, 8607, 8608, 8609, 8610, 8611};
    // The units TOWGS84 expects, matching kParams by position: metres for the shifts, arc-seconds
    // for the rotations, parts per million for the scale.
    static constexpr int kUnits[7] = {9001, 9001, 9001, 9104, 9104, 9104, 9202};
    std::array<double, 7> v{};
    bool usable = true;
    for (int i = 0; i < count && usable; ++i) {
      auto p = op.params.find(kParams[i]);
      std::optional<double> x;
      if (p != op.params.end() && p->second.value) x = convert(ds, *p->second.value, p->second.unit, kUnits[i]);
      usable = x.has_value();
      // Two sign changes can meet. A frame rotation of 0.5 becomes -0.5 going forward, but stays
      // 0.5 in reverse, where both apply. A shift of -87 becomes 87 in reverse.
      if (usable) v[i] = (frame && i >= 3 && i < 6 ? -*x : *x) * (forward ? 1.0 : -1.0);
    }
    // An operation with a missing value or an unconvertible unit doesn't count, so it can't make
    // another one ambiguous.
    if (!usable) continue;
    // A second candidate settles it: nothing tells which to prefer, so none is written.
    if (++found > 1) break;
    t.towgs84_operation = code;
    t.towgs84 = v;
    t.towgs84_count = count;
  }
  if (found == 1) return true;
  // The first candidate was stored before a second was seen, so it has to be wiped here.
  t.towgs84_operation.reset();
  t.towgs84 = {};
  t.towgs84_count = 0;
  return false;
}

std::string esri_unit_name(int code, const std::string& name) {
  auto it = kEsriUnits.find(code);
  return it != kEsriUnits.end() ? std::string(it->second) : wkt1_spelling(name);
}

// Starts with a comma, so it can only follow another element inside an open bracket.
std::string authority(int code) { return ",AUTHORITY[\"EPSG\",\"" + std::to_string(code) + "\"]"; }

// GEOGCS[...] of the geographic 2D CRS, in either style.
std::string geogcs(const Dataset& ds, const Geodetic& g, const Wkt1Options& o, Text& t) {
  const bool esri = o.style == Style::Esri;
  const bool auth = !esri && o.authority;
  const int datum_code = g.geog->datum;
  const int ellipsoid_code = g.datum->ellipsoid;
  const Ellipsoid& e = *g.ellipsoid;
  t.datum = (esri ? "D_" : "") + datum_wkt1_name(*g.datum, datum_code);

  std::string s = "GEOGCS[";
  if (!esri) s += quoted(g.geog->name);
  else if (auto it = kEsriCrsNames.find(g.geog->code); it != kEsriCrsNames.end()) s += quoted(it->second);
  else s += quoted("GCS_" + wkt1_spelling(g.geog->name));
  s += ",DATUM[" + quoted(t.datum) + ",SPHEROID[";
  if (!esri) s += quoted(e.name);
  else if (auto it = kEsriEllipsoidNames.find(ellipsoid_code); it != kEsriEllipsoidNames.end()) s += quoted(it->second);
  else s += quoted(wkt1_spelling(e.name));
  s += "," + number(round15(e.a), esri) + "," + number(inverse_flattening(e), esri);
  if (auth) s += authority(ellipsoid_code);
  s += "]";
  // TOWGS84 belongs inside DATUM, after SPHEROID and before the datum's AUTHORITY, so this must
  // stay between the two.
  if (!esri && o.towgs84 && find_towgs84(ds, g.geog->code, t)) {
    s += ",TOWGS84[";
    for (int i = 0; i < t.towgs84_count; ++i) s += (i ? "," : "") + number(t.towgs84[i]);
    s += "]";
  }
  if (auth) s += authority(datum_code);
  const double lon = o.meridian_in_degrees ? g.meridian_degrees : g.meridian_in_unit;
  s += "],PRIMEM[" + quoted(esri ? wkt1_spelling(g.meridian->name) : g.meridian->name) + "," + number(lon, esri);
  if (auth) s += authority(g.datum->prime_meridian);
  // A degree-sized unit is looked up as 9102, so it becomes "Degree" whatever its own code.
  s += "],UNIT[" + quoted(esri ? esri_unit_name(g.unit.factor == kDegree ? 9102 : g.unit.code, g.unit.name)
                                : g.unit.name);
  s += "," + factor_text(g.unit.factor, esri);
  if (auth) s += authority(g.unit.code);
  s += "]";
  return s;
}

// Returns the AXIS elements in the order of the coordinate system, each with a leading comma. One
// direction outside the six WKT1 words fails the whole CRS.
std::optional<std::string> axes(const CoordinateSystem& cs, bool geographic, std::string* why) {
  std::string s;
  for (const Axis& a : cs.axes) {
    const auto dir = wkt1_direction(a.orientation);
    if (!dir) return fail(why, "axis direction not written in WKT1: " + a.orientation);
    const char* name = geographic ? wkt1_axis_name(a.name) : nullptr;
    s += ",AXIS[" + quoted(name ? name : a.name) + "," + *dir + "]";
  }
  return s;
}

// The Esri Standard_Parallel_1 of a Mercator (variant A) with scale factor
// k0 at the equator, in degrees: cos(phi) = k0 sqrt((1 - e2) / (1 - k0^2 e2)).
std::optional<double> mercator_parallel(const Ellipsoid& e, double k0) {
  // Squared eccentricity from the flattening. On a sphere it is 0 and the formula shrinks to
  // cos(phi) = k0, so k0 = 0.5 gives 60 degrees.
  const double e2 = e.f * (2.0 - e.f);
  const double c = k0 * std::sqrt((1.0 - e2) / (1.0 - k0 * k0 * e2));
  // A scale factor above 1 has no such parallel. Written as a negation so that NaN, from the root
  // of a negative number, is refused too.
  if (!(c > 0.0 && c <= 1.0)) return std::nullopt;
  return round15(std::acos(c) / kDegree);
}

// Writes a PROJCS. The parameters are collected before any text is built, so a missing value fails
// early and the GEOGCS is made only for a CRS that has them all.
std::optional<Text> projected(const Dataset& ds, const Crs& c, const Wkt1Options& o, std::string* why) {
  const bool esri = o.style == Style::Esri;
  const bool auth = !esri && o.authority;
  const Crs* base = ds.crs(c.base);
  if (!base || base->kind != "geographic 2d")
    return fail(why, "base CRS not geographic 2D");
  const auto g = geodetic(ds, *base, why);
  if (!g) return std::nullopt;
  const Operation* op = ds.operation(c.conversion);
  if (!op) return fail(why, "conversion missing");
  const auto method = ds.methods.find(op->method);
  if (method == ds.methods.end()) return fail(why, "method missing");
  auto cs = ds.coordinate_systems.find(c.cs);
  if (cs == ds.coordinate_systems.end() || cs->second.type != "cartesian" || cs->second.axes.size() != 2)
    return fail(why, "CS not Cartesian 2D");
  const int linear = cs->second.axes[0].unit;
  const auto linear_factor = ds.unit_factor(linear);
  if (cs->second.axes[1].unit != linear || !linear_factor || ds.units.at(linear).type != "length")
    return fail(why, "CS unit not one linear unit with a factor");

  // A parameter's value in the unit WKT1 writes it in: angles in the
  // GEOGCS unit, lengths in the PROJCS unit, scales as ratios.
  const int angular = g->unit.factor == kDegree ? 9102 : g->unit.code;
  // Empty when the parameter is absent, has no value, or its unit can't be converted; the callers
  // treat all three as failure.
  auto value = [&](int parameter) -> std::optional<double> {
    auto p = op->params.find(parameter);
    if (p == op->params.end() || !p->second.value) return std::nullopt;
    const auto u = ds.units.find(p->second.unit);
    if (u == ds.units.end()) return std::nullopt;
    // With a foot-based PROJCS a false easting stored in metres is converted to feet; a scale in
    // any ratio unit becomes a plain number.
    const int to = u->second.type == "angle" ? angular : u->second.type == "length" ? linear : 9201;
    return convert(ds, *p->second.value, p->second.unit, to);
  };

  std::string params, projection;
  if (!esri) {
    const auto m = kOgcMethods.find(op->method);
    if (m == kOgcMethods.end()) return fail(why, "method without a WKT1 name: " + method->second.name);
    projection = m->second.name;
    // The order comes from the method's own parameter list. Each parameter must have a name in the
    // table and a value, since leaving one out would describe a different projection.
    for (int p : method->second.parameters) {
      auto name = m->second.params->find(p);
      if (name == m->second.params->end())
        return fail(why, "parameter without a WKT1 name: " + ds.parameter_names.at(p));
      const auto v = value(p);
      if (!v) return fail(why, "parameter value missing or unit without factor");
      params += ",PARAMETER[" + quoted(name->second) + "," + number(*v) + "]";
    }
  } else {
    const auto m = kEsriMethods.find(op->method);
    if (m == kEsriMethods.end())
      return fail(why, "method without an Esri name: " + method->second.name);
    projection = m->second.name;
    for (const EsriParam& p : m->second.params) {
      // Starts as the constant, which stands when the parameter code is 0; the branches below
      // replace it for the rest.
      std::optional<double> v = p.constant;
      // The marker is -1 and so counts as true; it must be tested before the general case, which
      // would look it up as a real code.
      if (p.parameter == kMercatorParallel) {
        const auto k0 = value(8805);
        v = k0 ? mercator_parallel(*g->ellipsoid, *k0) : std::nullopt;
        // The parallel is computed in degrees, but the text needs it in the GEOGCS unit, such as
        // grads.
        if (v && angular != 9102) v = convert(ds, *v, 9102, angular);
      } else if (p.parameter) {
        v = value(p.parameter);
      }
      if (!v) return fail(why, "parameter value missing or unit without factor");
      // Only the sign of the converted value matters, and 0 keeps the north name. The projection
      // name is written after this loop, so changing it here still takes effect.
      if (op->method == 9829 && p.parameter == 8832 && *v < 0) projection = "Stereographic_South_Pole";
      params += ",PARAMETER[" + quoted(p.name) + "," + number(*v, true) + "]";
    }
  }

  Text t;
  t.code = c.code;
  // GIS tools write no AXIS in the GEOGCS of a PROJCS.
  std::string s = "PROJCS[" + quoted(esri ? wkt1_spelling(c.name) : c.name) + "," + geogcs(ds, *g, o, t);
  // Still inside the open GEOGCS bracket, so this is the code of the base CRS; the one of the
  // PROJCS comes last.
  if (auth) s += authority(base->code);
  s += "],PROJECTION[" + quoted(projection) + "]" + params + ",UNIT[";
  const std::string& unit_name = ds.units.at(linear).name;
  s += quoted(esri ? esri_unit_name(linear, unit_name) : unit_name) + "," + factor_text(*linear_factor, esri);
  if (auth) s += authority(linear);
  s += "]";
  if (!esri && o.axis) {
    const auto ax = axes(cs->second, false, why);
    if (!ax) return std::nullopt;
    s += *ax;
  }
  if (auth) s += authority(c.code);
  t.wkt = s + "]";
  return t;
}

// ---------------------------------------------------------------------------
// WKT2.

std::string id(int code) { return "ID[\"EPSG\"," + std::to_string(code) + "]"; }

// ANGLEUNIT / LENGTHUNIT / SCALEUNIT of a unit with a factor.
std::optional<std::string> wkt2_unit(const Dataset& ds, int unit) {
  auto u = ds.units.find(unit);
  const auto k = ds.unit_factor(unit);
  if (u == ds.units.end() || !k) return std::nullopt;
  const std::string& type = u->second.type;
  const char* keyword = type == "angle" ? "ANGLEUNIT" : type == "length" ? "LENGTHUNIT" : type == "scale" ? "SCALEUNIT"
                                                                                                         : nullptr;
  if (!keyword) return std::nullopt;
  // Any degree-sized unit is named plain "degree", whatever longer name the dataset has for it.
  const std::string name = type == "angle" && *k == kDegree ? std::string("degree") : u->second.name;
  return std::string(keyword) + "[" + quoted(name) + "," + factor_text(*k) + "]";
}

// A value and its unit as WKT2 writes them: sexagesimal values in degrees.
std::optional<std::string> wkt2_value(const Dataset& ds, double v, int unit) {
  // Value and unit must change together: 40.30 in sexagesimal DMS goes out as 40.5 with a degree
  // ANGLEUNIT. Other factorless units fail in the conversion.
  if (is_sexagesimal(ds, unit)) {
    const auto d = convert(ds, v, unit, 9102);
    if (!d) return std::nullopt;
    v = *d;
    unit = 9102;
  }
  const auto u = wkt2_unit(ds, unit);
  if (!u) return std::nullopt;
  return number(v) + "," + *u;
}

std::optional<std::string> wkt2_axes(const Dataset& ds, const CoordinateSystem& cs) {
  std::string s = std::string("CS[") + (cs.type == "cartesian" ? "Cartesian" : cs.type) + "," +
                  std::to_string(cs.axes.size()) + "]";
  int order = 0;
  for (const Axis& a : cs.axes) {
    // A sexagesimal axis is described with the unit 9122, since its own has no factor to write.
    const auto unit = wkt2_unit(ds, is_sexagesimal(ds, a.unit) ? 9122 : a.unit);
    if (!unit) return std::nullopt;
    // "north along 90°e": direction north, meridian 90 degrees east.
    const std::size_t along = a.orientation.find(" along ");
    std::string dir = a.orientation.substr(0, along), meridian;
    if (along != std::string::npos) {
      // Skips the seven characters of " along ", leaving text such as "90°e" for the number
      // reader, which stops at the degree sign.
      const std::string rest = a.orientation.substr(along + 7);
      double lon = 0.0;
      const auto res = std::from_chars(rest.data(), rest.data() + rest.size(), lon);
      if (res.ec != std::errc()) return std::nullopt;
      // Longitudes count positive to the east, so "45°w" becomes -45. The check above guarantees
      // that rest is not empty here.
      if (rest.back() == 'w') lon = -lon;
      meridian = ",MERIDIAN[" + number(lon) + ",ANGLEUNIT[\"degree\"," + factor_text(kDegree) + "]]";
    }
    // ORDER counts from 1 in the order of the axes.
    s += ",AXIS[" + quoted(a.name + " (" + a.abbreviation + ")") + "," + dir + meridian + ",ORDER[" +
         std::to_string(++order) + "]," + *unit + "]";
  }
  return s;
}

// Returns the DATUM or ENSEMBLE and the PRIMEM after it, both closed. Empty only when the prime
// meridian's unit can't be written.
std::optional<std::string> wkt2_datum(const Dataset& ds, const Geodetic& g, bool ids) {
  const Ellipsoid& e = *g.ellipsoid;
  // The semi-major axis is always labelled in metres, so the dataset's value must be in metres.
  std::string ellipsoid = "ELLIPSOID[" + quoted(e.name) + "," + number(round15(e.a)) + "," +
                          number(inverse_flattening(e)) + ",LENGTHUNIT[\"metre\",1]" +
                          (ids ? "," + id(g.datum->ellipsoid) : "") + "]";
  std::string s;
  if (g.datum->type == "ensemble") {
    s = "ENSEMBLE[" + quoted(g.datum->name);
    for (int m : g.datum->members)
      s += ",MEMBER[" + quoted(ds.datums.at(m).name) + (ids ? "," + id(m) : "") + "]";
    s += "," + ellipsoid;
    if (g.datum->ensemble_accuracy) s += ",ENSEMBLEACCURACY[" + number(*g.datum->ensemble_accuracy) + "]";
  } else {
    s = "DATUM[" + quoted(g.datum->name) + "," + ellipsoid;
  }
  // Added while the datum's bracket is still open, for DATUM and ENSEMBLE alike; the bracket is
  // closed just before PRIMEM.
  if (ids) s += "," + id(g.geog->datum);
  // WKT2 lets PRIMEM carry its own unit, so the longitude keeps the unit it was defined in, unlike
  // in WKT1.
  const auto lon = wkt2_value(ds, g.meridian->longitude, g.meridian->unit);
  if (!lon) return std::nullopt;
  s += "],PRIMEM[" + quoted(g.meridian->name) + "," + *lon + (ids ? "," + id(g.datum->prime_meridian) : "") + "]";
  return s;
}

// One USAGE per entry. BBOX takes its corners as south, west, north, east, so latitude comes
// first.
std::string usages(const Crs& c) {
  std::string s;
  for (const Usage& u : c.usages)
    s += ",USAGE[SCOPE[" + quoted(u.scope) + "],AREA[" + quoted(u.area) + "],BBOX[" + number(u.box.south) + "," +
         number(u.box.west) + "," + number(u.box.north) + "," + number(u.box.east) + "]]";
  return s;
}

}  // namespace

// Keeps ASCII letters, digits and "+", and turns each run of other characters into one underscore:
// "NAD83 / UTM zone 10N" becomes NAD83_UTM_zone_10N.
std::string wkt1_spelling(std::string_view name) {
  std::string out;
  bool gap = false;
  for (char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+';
    if (!keep) {
      gap = true;
      continue;
    }
    // The underscore is written only when a kept character follows, so none appears at the start
    // or the end: "WGS 84 (G730)" gives WGS_84_G730.
    if (gap && !out.empty()) out += '_';
    gap = false;
    out += c;
  }
  return out;
}

// The datum's own name comes first, then its aliases in dataset order, each spelling once. An
// unknown datum gives an empty list.
std::vector<std::string> datum_names(const Dataset& ds, int datum) {
  std::vector<std::string> names;
  auto it = ds.datums.find(datum);
  if (it == ds.datums.end()) return names;
  auto add = [&](const std::string& n) {
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  add(it->second.name);
  for (const Alias& a : it->second.aliases) add(a.name);
  return names;
}

// Handles geographic CRSs here and passes projected ones on. Esri style gets neither AXIS nor
// AUTHORITY, whatever the options say.
std::optional<Text> wkt1(const Dataset& ds, int code, const Wkt1Options& o, std::string* why) {
  const Crs* c = ds.crs(code);
  if (!c) return fail(why, "not in the dataset");
  if (c->deprecated) return fail(why, "deprecated");
  if (c->kind == "projected") return projected(ds, *c, o, why);
  if (c->kind != "geographic 2d") return fail(why, "kind " + c->kind + " not covered");
  const auto g = geodetic(ds, *c, why);
  if (!g) return std::nullopt;
  Text t;
  t.code = code;
  t.wkt = geogcs(ds, *g, o, t);
  if (o.style == Style::Ogc && o.axis) {
    const auto ax = axes(*g->cs, true, why);
    if (!ax) return std::nullopt;
    // geogcs left its bracket open, so AXIS and then AUTHORITY go in before the closing bracket
    // below.
    t.wkt += *ax;
  }
  if (o.style == Style::Ogc && o.authority) t.wkt += authority(code);
  t.wkt += "]";
  return t;
}

// With ids set, each object that has an EPSG code gets an ID and the CRS its USAGE entries;
// without, both are left out.
std::optional<std::string> wkt2(const Dataset& ds, int code, bool ids, std::string* why) {
  const Crs* c = ds.crs(code);
  if (!c) return fail(why, "not in the dataset");
  if (c->deprecated) return fail(why, "deprecated");
  const bool proj = c->kind == "projected";
  if (!proj && c->kind != "geographic 2d") return fail(why, "kind " + c->kind + " not covered");
  // A geographic CRS acts as its own base, so the datum part is the same code for both kinds.
  const Crs* geog = proj ? ds.crs(c->base) : c;
  if (!geog || geog->kind != "geographic 2d") return fail(why, "base CRS not geographic 2D");
  const auto g = geodetic(ds, *geog, why);
  if (!g) return std::nullopt;
  const auto datum = wkt2_datum(ds, *g, ids);
  if (!datum) return fail(why, "prime meridian unit without factor");
  auto cs = ds.coordinate_systems.find(c->cs);
  if (cs == ds.coordinate_systems.end()) return fail(why, "CS missing");
  const auto axes2 = wkt2_axes(ds, cs->second);
  if (!axes2) return fail(why, "axis unit without factor or orientation not read");

  std::string s;
  if (!proj) {
    s = "GEOGCRS[" + quoted(c->name) + "," + *datum;
  } else {
    const Operation* op = ds.operation(c->conversion);
    // A missing conversion is turned into the end iterator, so the one test below covers both it
    // and a missing method.
    auto method = op ? ds.methods.find(op->method) : ds.methods.end();
    if (method == ds.methods.end()) return fail(why, "conversion missing");
    s = "PROJCRS[" + quoted(c->name) + ",BASEGEOGCRS[" + quoted(geog->name) + "," + *datum +
        (ids ? "," + id(geog->code) : "") + "],CONVERSION[" + quoted(op->name) + ",METHOD[" +
        quoted(method->second.name) + (ids ? "," + id(op->method) : "") + "]";
    for (int p : method->second.parameters) {
      auto v = op->params.find(p);
      // A parameter without a value is skipped here, whereas the WKT1 writer fails on it.
      if (v == op->params.end() || !v->second.value) continue;
      const auto value = wkt2_value(ds, *v->second.value, v->second.unit);
      if (!value) return fail(why, "unit without factor");
      s += ",PARAMETER[" + quoted(ds.parameter_names.at(p)) + "," + *value + (ids ? "," + id(p) : "") + "]";
    }
    // The conversion's ID closes CONVERSION; the coordinate system that follows belongs to the
    // PROJCRS itself.
    s += (ids ? "," + id(op->code) : "") + "]";
  }
  s += "," + *axes2;
  if (ids) s += usages(*c) + "," + id(code);
  return s + "]";
}

// Finds out by trying: each candidate is written in full with default options and the text thrown
// away. The result so follows the tables by itself, at the cost of a complete run over the
// dataset, and says nothing about Esri style or WKT2.
std::vector<int> covered_codes(const Dataset& ds) {
  std::vector<int> codes;
  for (const auto& [code, c] : ds.crss)
    if (!c.deprecated && (c.kind == "geographic 2d" || c.kind == "projected") && wkt1(ds, code, Wkt1Options{}))
      codes.push_back(code);
  return codes;
}

}  // namespace oracle::gis
