/*
 * Translates map projections between EPSG method and parameter codes, WKT1 names and PROJ keys,
 * with one static table of methods as the common ground. Coming from PROJ parameters, choose picks
 * a row by projection and options, and epsg_form then lists one value for each parameter of that
 * row; a UTM conversion is first rewritten as Transverse Mercator. Going back, a name or code
 * finds the row, param_index places a value in it, and proj_params_of writes the PROJ parameters.
 * Value lists carry no keys: a value belongs to the parameter at the same index, so the order
 * inside a row must hold on both ways.
 */
#include "tervane_crs/wkt/methods.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "support/ascii.hpp"
#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_crs/wkt/formatter.hpp"
#include "tervane_crs/wkt/mappings.hpp"
#include "tervane_engine/params.hpp"
#include "tervane_projections/utm_zone.hpp"

namespace tervane_crs::wkt::methods {

namespace {

using P = MethodParam;
using U = ParamUnit;

// Needed by raw_value, because dmstor gives radians while the angles of the table are in degrees,
// as the 49.5 of the Krovak latitude shows.
constexpr double kRadToDeg = 57.29577951308232;

// The parameters every method of a family shares, in EPSG order.
constexpr P kLatNat{8801, "Latitude of natural origin", "latitude_of_origin", "lat_0", U::Angle, 0};
// The fields are EPSG code, EPSG name, WKT1 name, PROJ key, unit and fallback. epsg_form uses the
// fallback when the PROJ parameters leave the key out.
constexpr P kLonNat{8802, "Longitude of natural origin", "central_meridian", "lon_0", U::Angle, 0};
// The fallback is 1, not 0, since a missing scale means true scale. key_value accepts "k" as well
// wherever a row says "k_0".
constexpr P kScaleNat{8805, "Scale factor at natural origin", "scale_factor", "k_0", U::Scale, 1};
constexpr P kFe{8806, "False easting", "false_easting", "x_0", U::Length, 0};
constexpr P kFn{8807, "False northing", "false_northing", "y_0", U::Length, 0};
constexpr P kLat1{8823, "Latitude of 1st standard parallel", "standard_parallel_1", "lat_1", U::Angle, 0};
constexpr P kLat2{8824, "Latitude of 2nd standard parallel", "standard_parallel_2", "lat_2", U::Angle, 0};
// Shares its PROJ key and WKT1 name with kFe and differs in the EPSG code and name, because the
// offset is counted at the false origin. Swapping the two would leave PROJ output alone but write
// the wrong EPSG parameter.
constexpr P kEfo{8826, "Easting at false origin", "false_easting", "x_0", U::Length, 0};
constexpr P kNfo{8827, "Northing at false origin", "false_northing", "y_0", U::Length, 0};
// The same EPSG parameter as kLat1 under another PROJ key: cylindrical projections read their
// parallel from lat_ts, conics from lat_1. A code alone therefore does not settle the key; the row
// does.
constexpr P kLatTs1{8823, "Latitude of 1st standard parallel", "standard_parallel_1", "lat_ts", U::Angle, 0};

// Natural origin, scale, false easting and northing.
constexpr std::array kNatK{kLatNat, kLonNat, kScaleNat, kFe, kFn};
// Natural origin, false easting and northing.
constexpr std::array kNat{kLatNat, kLonNat, kFe, kFn};
// Codes and PROJ keys equal those of kNat, only the WKT1 names differ. same_form looks at codes
// and keys, so methods 1125 and 9832 count as one form although they use different lists.
constexpr std::array kNatCentre{
    P{8801, "Latitude of natural origin", "latitude_of_center", "lat_0", U::Angle, 0},
    P{8802, "Longitude of natural origin", "longitude_of_center", "lon_0", U::Angle, 0}, kFe, kFn};
constexpr std::array kMercB{kLatTs1, kLonNat, kFe, kFn};
// Entries 0 and 1 are reused by index in kLccMichigan, so their positions matter beyond this list.
constexpr std::array kLcc2{P{8821, "Latitude of false origin", "latitude_of_origin", "lat_0", U::Angle, 0},
                           P{8822, "Longitude of false origin", "central_meridian", "lon_0", U::Angle, 0},
                           kLat1, kLat2, kEfo, kNfo};
// The two-parallel list plus a scale. That extra slot is why choose sends a secant cone with k_0
// other than 1 here: kLcc2 would have nowhere to put the factor.
constexpr std::array kLccMichigan{kLcc2[0], kLcc2[1], kLat1, kLat2, kEfo, kNfo,
                                  P{1038, "Ellipsoid scaling factor", "", "k_0", U::Scale, 1}};
// Holds two latitudes: 8801 is the parallel where the cone touches (lat_1) and 8821 the origin of
// the northings (lat_0). Having both makes a bare "latitude_of_origin" ambiguous for
// param_index_by_role.
constexpr std::array kLcc1B{P{8801, "Latitude of natural origin", "", "lat_1", U::Angle, 0}, kScaleNat,
                            P{8821, "Latitude of false origin", "", "lat_0", U::Angle, 0},
                            P{8822, "Longitude of false origin", "", "lon_0", U::Angle, 0}, kEfo, kNfo};
constexpr std::array kCentreConic{P{8821, "Latitude of false origin", "latitude_of_center", "lat_0", U::Angle, 0},
                                  P{8822, "Longitude of false origin", "longitude_of_center", "lon_0", U::Angle, 0},
                                  kLat1, kLat2, kEfo, kNfo};
// Has no lat_0 entry. The pole follows from the sign of lat_ts, and proj_params_of adds lat_0
// again when it writes the PROJ form.
constexpr std::array kPolarB{P{8832, "Latitude of standard parallel", "latitude_of_origin", "lat_ts", U::Angle, 0},
                             P{8833, "Longitude of origin", "central_meridian", "lon_0", U::Angle, 0}, kFe, kFn};
constexpr std::array kTsCyl{kLatTs1, kLonNat, kFe, kFn};
constexpr P kLatCentre{8811, "Latitude of projection centre", "latitude_of_center", "lat_0", U::Angle, 0};
constexpr P kAzimuth{8813, "Azimuth at projection centre", "azimuth", "alpha", U::Angle, 0};
// The fallback of 0 does not survive epsg_form, which puts the azimuth here when an omerc
// projection gives no gamma.
constexpr P kGamma{8814, "Angle from Rectified to Skew Grid", "rectified_grid_angle", "gamma", U::Angle, 0};
constexpr P kScaleCentre{8815, "Scale factor at projection centre", "scale_factor", "k", U::Scale, 1};
constexpr std::array kHotineA{
    kLatCentre, P{8812, "Longitude of projection centre", "longitude_of_center", "lonc", U::Angle, 0}, kAzimuth, kGamma,
    kScaleCentre, kFe, kFn};
// Entries 5 and 6 are taken by index in kLocalOrtho, so inserting or moving a parameter here
// silently changes that list too.
constexpr std::array kHotineB{kHotineA[0],
                              kHotineA[1],
                              kAzimuth,
                              kGamma,
                              kScaleCentre,
                              P{8816, "Easting at projection centre", "false_easting", "x_0", U::Length, 0},
                              P{8817, "Northing at projection centre", "false_northing", "y_0", U::Length, 0}};
// Reuses EPSG codes of the Hotine lists under other PROJ keys: the azimuth is "azi" instead of
// "alpha" and the longitude "lon_0" instead of "lonc".
constexpr std::array kLaborde{kLatCentre,
                              P{8812, "Longitude of projection centre", "longitude_of_center", "lon_0", U::Angle, 0},
                              P{8813, "Azimuth at projection centre", "azimuth", "azi", U::Angle, 0},
                              P{8815, "Scale factor at projection centre", "scale_factor", "k_0", U::Scale, 1}, kFe,
                              kFn};
// Every parameter has the national value as its default.
constexpr P kKrovakParams[] = {
    P{8811, "Latitude of projection centre", "latitude_of_center", "lat_0", U::Angle, 49.5},
    P{8833, "Longitude of origin", "longitude_of_center", "lon_0", U::Angle, 24.833333333333332},
    P{1036, "Co-latitude of cone axis", "azimuth", "alpha", U::Angle, 30.28813975277778},
    P{8818, "Latitude of pseudo standard parallel", "pseudo_standard_parallel_1", "lat_ts", U::Angle, 78.5},
    P{8819, "Scale factor on pseudo standard parallel", "scale_factor", "k", U::Scale, 0.9999},
    kFe,
    kFn};
// Copied entry by entry from the plain array, which also feeds the modified form, so that the
// national values stand in one place.
constexpr std::array kKrovak{kKrovakParams[0], kKrovakParams[1], kKrovakParams[2], kKrovakParams[3],
                             kKrovakParams[4], kKrovakParams[5], kKrovakParams[6]};
// The modified form adds a fixed correction polynomial.
constexpr std::array kModKrovak{kKrovakParams[0],
                                kKrovakParams[1],
                                kKrovakParams[2],
                                kKrovakParams[3],
                                kKrovakParams[4],
                                kFe,
                                kFn,
                                P{8617, "Ordinate 1 of evaluation point", "", "", U::Length, 1089000},
                                P{8618, "Ordinate 2 of evaluation point", "", "", U::Length, 654000},
                                P{1026, "C1", "", "", U::Scale, 0.02946529277},
                                P{1027, "C2", "", "", U::Scale, 0.02515965696},
                                P{1028, "C3", "", "", U::Scale, 1.193845912e-07},
                                P{1029, "C4", "", "", U::Scale, -4.668270147e-07},
                                P{1030, "C5", "", "", U::Scale, 9.233980362e-12},
                                P{1031, "C6", "", "", U::Scale, 1.523735715e-12},
                                P{1032, "C7", "", "", U::Scale, 1.696780024e-18},
                                P{1033, "C8", "", "", U::Scale, 4.408314235e-18},
                                P{1034, "C9", "", "", U::Scale, -8.331083518e-24},
                                P{1035, "C10", "", "", U::Scale, -3.689471323e-24}};
// The origin is fixed by the projection.
constexpr std::array kNzmg{P{8801, "Latitude of natural origin", "latitude_of_origin", "", U::Angle, -41},
                           P{8802, "Longitude of natural origin", "central_meridian", "", U::Angle, 173}, kFe, kFn};
// No latitude of origin: a lat_0 given with the projection is not carried into the EPSG form.
constexpr std::array kEqEarth{kLonNat, kFe, kFn};
constexpr std::array kColUrban{kLatNat, kLonNat, kFe, kFn,
                               P{1039, "Projection plane origin height", "", "h_0", U::Length, 0}};
// EPSG calls the parallel the latitude of natural origin, but PROJ reads it from lat_1 and WKT1
// names it standard_parallel_1.
constexpr std::array kBonne{P{8801, "Latitude of natural origin", "standard_parallel_1", "lat_1", U::Angle, 0},
                            kLonNat, kFe, kFn};
constexpr std::array kLocalOrtho{
    kLatCentre, P{8812, "Longitude of projection centre", "longitude_of_center", "lon_0", U::Angle, 0}, kAzimuth,
    kScaleCentre, kHotineB[5], kHotineB[6]};
// There is no slot for a scale factor, hence the refusal in choose of a somerc projection whose
// scale is not 1.
constexpr std::array kSwiss{kLatCentre,
                            P{8812, "Longitude of projection centre", "longitude_of_center", "lon_0", U::Angle, 0},
                            P{8816, "Easting at projection centre", "false_easting", "x_0", U::Length, 0},
                            P{8817, "Northing at projection centre", "false_northing", "y_0", U::Length, 0}};

// Ordered: for a PROJ projection with several rows the writer picks by the
// rules of epsg_form, the reader takes the row of the name it reads.
constexpr Method kMethods[] = {
    {9807, "Transverse Mercator", "Transverse_Mercator", "tmerc", "", kNatK},
    {9808, "Transverse Mercator (South Orientated)", "Transverse_Mercator_South_Orientated", "tmerc", "axis=wsu",
     kNatK},
    {9804, "Mercator (variant A)", "Mercator_1SP", "merc", "", kNatK},
    {9805, "Mercator (variant B)", "Mercator_2SP", "merc", "", kMercB},
    {1024, "Popular Visualisation Pseudo Mercator", "Popular_Visualisation_Pseudo_Mercator", "webmerc", "", kNat},
    {9801, "Lambert Conic Conformal (1SP)", "Lambert_Conformal_Conic_1SP", "lcc", "", kNatK},
    {9802, "Lambert Conic Conformal (2SP)", "Lambert_Conformal_Conic_2SP", "lcc", "", kLcc2},
    {1051, "Lambert Conic Conformal (2SP Michigan)", "", "lcc", "", kLccMichigan},
    {1102, "Lambert Conic Conformal (1SP variant B)", "", "lcc", "", kLcc1B},
    {9822, "Albers Equal Area", "Albers_Conic_Equal_Area", "aea", "", kCentreConic},
    {1119, "Equidistant Conic", "Equidistant_Conic", "eqdc", "", kCentreConic},
    {9810, "Polar Stereographic (variant A)", "Polar_Stereographic", "stere", "", kNatK},
    {9829, "Polar Stereographic (variant B)", "Polar_Stereographic", "stere", "", kPolarB},
    {9809, "Oblique Stereographic", "Oblique_Stereographic", "sterea", "", kNatK},
    {9820, "Lambert Azimuthal Equal Area", "Lambert_Azimuthal_Equal_Area", "laea", "", kNatCentre},
    {1027, "Lambert Azimuthal Equal Area (Spherical)", "", "laea", "R_A", kNatCentre},
    {1028, "Equidistant Cylindrical", "Equirectangular", "eqc", "", kTsCyl},
    {1029, "Equidistant Cylindrical (Spherical)", "", "eqc", "", kTsCyl},
    {9835, "Lambert Cylindrical Equal Area", "Cylindrical_Equal_Area", "cea", "", kTsCyl},
    {9834, "Lambert Cylindrical Equal Area (Spherical)", "", "cea", "R_A", kTsCyl},
    {9806, "Cassini-Soldner", "Cassini_Soldner", "cass", "", kNat},
    {9833, "Hyperbolic Cassini-Soldner", "", "cass", "hyperbolic", kNat},
    {9818, "American Polyconic", "Polyconic", "poly", "", kNat},
    {9812, "Hotine Oblique Mercator (variant A)", "Hotine_Oblique_Mercator", "omerc", "no_uoff", kHotineA},
    {9815, "Hotine Oblique Mercator (variant B)", "Hotine_Oblique_Mercator_Azimuth_Center", "omerc", "", kHotineB},
    {9813, "Laborde Oblique Mercator", "Laborde_Oblique_Mercator", "labrd", "", kLaborde},
    {1041, "Krovak (North Orientated)", "", "krovak", "", kKrovak},
    {9819, "Krovak", "Krovak", "krovak", "axis=swu", kKrovak},
    {1043, "Krovak Modified (North Orientated)", "", "mod_krovak", "", kModKrovak},
    {1042, "Krovak Modified", "", "mod_krovak", "axis=swu", kModKrovak},
    {9811, "New Zealand Map Grid", "New_Zealand_Map_Grid", "nzmg", "", kNzmg},
    {1125, "Azimuthal Equidistant", "Azimuthal_Equidistant", "aeqd", "", kNatCentre},
    {9832, "Modified Azimuthal Equidistant", "", "aeqd", "", kNat},
    {9831, "Guam Projection", "", "aeqd", "guam", kNat},
    {9840, "Orthographic", "Orthographic", "ortho", "", kNat},
    {1130, "Local Orthographic", "", "ortho", "", kLocalOrtho},
    {1078, "Equal Earth", "Equal_Earth", "eqearth", "", kEqEarth},
    {1052, "Colombia Urban", "", "col_urban", "", kColUrban},
    {9827, "Bonne", "Bonne", "bonne", "", kBonne},
    {9828, "Bonne (South Orientated)", "", "bonne", "axis=wsu", kBonne},
    {9826, "Lambert Conic Conformal (West Orientated)", "", "lcc", "axis=wnu", kNatK},
    {9814, "Swiss Oblique Cylindrical", "Swiss_Oblique_Cylindrical", "somerc", "", kSwiss},
    {9817, "Lambert Conic Near-Conformal", "", "lcca", "", kNatK},
};

// Other names under which a parameter is met: older EPSG names.
struct Alias {
  std::string_view name;
  std::uint16_t code;
};
// param_index tries these only after codes and the row's own names. generic_param_key turns each
// code into a key with its own test, so a new alias needs a branch there as well.
constexpr Alias kParamAliases[] = {
    {"azimuth of initial line", 8813},
    {"scale factor on initial line", 8815},
};

// The raw value of the first parameter with the key; an absent value (a
// flag) counts as present without value.
const RawParam* find_raw(std::span<const RawParam> params, std::string_view key) noexcept {
  // The first match wins, so with a repeated key the later values are ignored. The pointer refers
  // into the caller's parameters and lives no longer than they do.
  for (const auto& p : params)
    if (p.key == key) return &p;
  return nullptr;
}

// Tests presence only: a flag without value and a key whose value does not read both count.
bool has(std::span<const RawParam> params, std::string_view key) noexcept { return find_raw(params, key) != nullptr; }

// The text of a raw parameter's value; empty for a flag or no parameter.
std::string_view value_text(const RawParam* p) noexcept {
  // The view points into the parameter's own string, so it must not outlive the parameter.
  return p != nullptr && p->value ? std::string_view(*p->value) : std::string_view();
}


// The value a PROJ string gives a key: the scale factor is "k_0" or "k",
// whichever is given first in that order. Nothing when the key is absent;
// an error when it is present but does not read.
struct KeyValue {
  // Two fields keep "absent" and "present but unreadable" apart. The first lets epsg_form use a
  // fallback, the second makes it give up.
  bool present = false;
  std::optional<double> value;
};

KeyValue key_value(std::span<const RawParam> params, std::string_view key, ParamUnit unit) {
  const RawParam* p = nullptr;
  if (key == "k_0" || key == "k") {
    // Presence decides, not readability: an unreadable k_0 hides a good k, and the result is then
    // an error.
    p = find_raw(params, "k_0");
    if (p == nullptr) p = find_raw(params, "k");
  } else {
    p = find_raw(params, key);
  }
  if (p == nullptr) return {};
  return {true, raw_value(*p, unit)};
}

// Options that change coordinates in ways no method of the table carries.
bool has_uncarried_option(std::span<const RawParam> params, std::string_view allowed_axis) {
  // Each of these would be lost if the conversion were written as a plain EPSG method, so finding
  // one stops the EPSG form. A flag is enough; its value is not looked at.
  static constexpr std::string_view kOptions[] = {
      "lon_wrap", "over", "geoc", "nadgrids", "geoidgrids", "no_rot",  "czech",   "R_a",       "R_g", "R_h",
      "R_V",      "R_C",  "R_lat_a", "R_lat_g", "variant_c", "approx", "algo", "z_0"};
  for (std::string_view k : kOptions)
    if (has(params, k)) return true;
  if (const RawParam* axis = find_raw(params, "axis")) {
    const std::string_view a = value_text(axis);
    // The default order "enu" is accepted as if no axis were given, but only for a method that
    // carries no order of its own.
    if (a != allowed_axis && !(a == "enu" && allowed_axis.empty())) return true;
  } else if (!allowed_axis.empty()) {
    // A method that carries an axis order is not matched by parameters that lack it.
    return true;
  }
  return false;
}

// The codes in the table are unique, so the order of rows does not matter here. The pointer refers
// to static data and stays valid.
const Method* by_code(std::uint16_t code) noexcept {
  for (const auto& m : kMethods)
    if (m.code == code) return &m;
  return nullptr;
}

// The orientated methods count their false easting and northing along their
// reversed axes (a false westing, a false southing), while the projection
// adds its x_0 and y_0 before the axes turn: the two are of opposite sign.
bool offset_reversed(const Method& m, std::string_view key) noexcept {
  // Example: tmerc with axis=wsu and x_0=500000 has an EPSG false easting of -500000. Method 9826
  // turns only its easting, so its y_0 keeps its sign. epsg_form and proj_params_of both apply
  // this rule, which makes a round trip return the first value.
  if (key == "x_0") return m.code == 9808 || m.code == 9826 || m.code == 9828;
  if (key == "y_0") return m.code == 9808 || m.code == 9828;
  return false;
}

// Negated, zero staying a positive zero.
double negated(double v) noexcept { return v == 0.0 ? 0.0 : -v; }

double degrees(std::span<const RawParam> params, std::string_view key, double fallback) {
  // An unreadable value gives the fallback just as a missing one does, so this suits choosing a
  // row but not reporting values.
  auto kv = key_value(params, key, ParamUnit::Angle);
  return kv.value.value_or(fallback);
}

// Which row of the table a PROJ projection is; nothing when none fits.
const Method* choose(std::string_view proj, std::span<const RawParam> params) {
  // A missing axis and an axis flag without value both read as empty text here, and so match none
  // of the three orders below.
  const std::string_view axis = value_text(find_raw(params, "axis"));
  const bool south_axis = axis == "wsu";
  const bool swu_axis = axis == "swu";
  const bool west_axis = axis == "wnu";
  // Only laea and cea have rows for a sphere of equal area. For any other projection the R_A flag
  // would be dropped unnoticed, so no method is given.
  if (has(params, "R_A") && proj != "laea" && proj != "cea") return nullptr;

  if (proj == "tmerc" || proj == "etmerc") {
    // Handled before the shared check below, since Transverse Mercator is the family where "wsu"
    // selects a row. etmerc has no row of its own and takes those of tmerc.
    if (has_uncarried_option(params, south_axis ? "wsu" : "")) return nullptr;
    return by_code(south_axis ? 9808 : 9807);
  }
  // The axis orders some methods carry.
  std::string_view carried_axis;
  // An order is allowed only for the projection that has a row for it. Anything left with an empty
  // carried_axis must be "enu" or have no axis at all, so krovak with axis=wsu finds no method.
  if ((proj == "krovak" || proj == "mod_krovak") && swu_axis) carried_axis = "swu";
  if (proj == "bonne" && south_axis) carried_axis = "wsu";
  if (proj == "lcc" && west_axis) carried_axis = "wnu";
  if (has_uncarried_option(params, carried_axis)) return nullptr;
  if (proj == "merc") return by_code(has(params, "lat_ts") ? 9805 : 9804);
  if (proj == "webmerc") return by_code(1024);
  if (proj == "lcc") {
    const double lat1 = degrees(params, "lat_1", 0);
    // The comparison is exact, which works because equal decimal texts read as equal doubles. With
    // lat_1=49 and lat_2=44 the cone is secant; without lat_2, or with lat_2=49, it is tangent.
    const bool tangent = !has(params, "lat_2") || degrees(params, "lat_2", 0) == lat1;
    const double k = key_value(params, "k_0", ParamUnit::Scale).value.value_or(1.0);
    if (tangent) {
      // Without lat_0 the origin of a tangent cone is on its parallel.
      const double lat0 = has(params, "lat_0") ? degrees(params, "lat_0", 0) : lat1;
      if (west_axis) return lat0 == lat1 ? by_code(9826) : nullptr;
      // Example: lat_1=46.5 with lat_0=46.5, or with no lat_0, gives 9801. With lat_0=46 the
      // origin is off the parallel, and only 1102 has room for both latitudes.
      return by_code(lat0 == lat1 ? 9801 : 1102);
    }
    if (west_axis) return nullptr;
    // With two parallels a scale of 1 gives 9802; a scale such as 0.9999 needs the extra parameter
    // of 1051.
    return by_code(k == 1.0 ? 9802 : 1051);
  }
  if (proj == "aea") return by_code(9822);
  if (proj == "eqdc") return by_code(1119);
  if (proj == "stere") {
    // At a pole to within the rounding of a sexagesimal value.
    auto polar = [](double lat) { return std::fabs(std::fabs(lat) - 90.0) < 1e-9; };
    // Only polar cases have a row, so a missing lat_0 or one such as 52 gives no method; the
    // oblique form is the separate projection sterea.
    if (!has(params, "lat_0")) return nullptr;
    const double lat0 = degrees(params, "lat_0", 0);
    if (!polar(lat0)) return nullptr;
    if (!has(params, "lat_ts")) return by_code(9810);
    const double ts = degrees(params, "lat_ts", 90);
    if (polar(ts)) return by_code(9810);
    // Variant B finds its pole by the sign of the standard parallel.
    if ((ts < 0) != (lat0 < 0)) return nullptr;
    return by_code(9829);
  }
  if (proj == "sterea") return by_code(9809);
  if (proj == "laea") return by_code(has(params, "R_A") ? 1027 : 9820);
  if (proj == "eqc") {
    // kTsCyl has no latitude of origin, so a value other than 0 could not be written and would
    // shift the northings.
    if (degrees(params, "lat_0", 0) != 0.0) return nullptr;
    return by_code(1028);
  }
  if (proj == "cea") {
    // The row has a standard parallel but no scale factor. A scale other than 1 without lat_ts
    // therefore cannot be expressed; with lat_ts the scale is not consulted.
    if (!has(params, "lat_ts") && key_value(params, "k_0", ParamUnit::Scale).value.value_or(1.0) != 1.0)
      return nullptr;
    return by_code(has(params, "R_A") ? 9834 : 9835);
  }
  if (proj == "cass") return by_code(has(params, "hyperbolic") ? 9833 : 9806);
  if (proj == "poly") return by_code(9818);
  if (proj == "omerc") {
    // Both Hotine rows define the line by its azimuth, so an omerc projection given without alpha,
    // as by two points, has no row.
    if (!has(params, "alpha")) return nullptr;
    // Variant A counts its offsets from the natural origin and variant B from the projection
    // centre. Either spelling of the flag selects A, and proj_params_of writes it back as no_uoff.
    return by_code(has(params, "no_uoff") || has(params, "no_off") ? 9812 : 9815);
  }
  if (proj == "labrd") return by_code(9813);
  if (proj == "krovak") return by_code(swu_axis ? 9819 : 1041);
  if (proj == "mod_krovak") return by_code(swu_axis ? 1042 : 1043);
  if (proj == "nzmg") return by_code(9811);
  // The modified method 9832 is not chosen from PROJ parameters, because its form is the same as
  // that of 1125. It is reached by its name or code, as is 1029 beside 1028.
  if (proj == "aeqd") return by_code(has(params, "guam") ? 9831 : 1125);
  // Turned or scaled, an orthographic projection is a local one.
  if (proj == "ortho") return by_code(has(params, "alpha") || has(params, "k") || has(params, "k_0") ? 1130 : 9840);
  if (proj == "eqearth") return by_code(1078);
  if (proj == "col_urban") return by_code(1052);
  if (proj == "bonne") return by_code(south_axis ? 9828 : 9827);
  if (proj == "somerc") {
    if (key_value(params, "k_0", ParamUnit::Scale).value.value_or(1.0) != 1.0) return nullptr;
    return by_code(9814);
  }
  if (proj == "lcca") return by_code(9817);
  return nullptr;
}

}  // namespace

// "Transverse_Mercator" equals "transverse mercator": ASCII case is ignored and underscore equals
// blank. Hyphens and brackets must still agree. Two empty names are equal, so callers test for an
// empty WKT1 name first.
bool same_name(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto norm = [](char c) {
      if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
      return c == '_' ? ' ' : c;
    };
    if (norm(a[i]) != norm(b[i])) return false;
  }
  return true;
}

// Goes further than same_name by dropping the separators: "Cassini-Soldner" and "Cassini_Soldner"
// both become "cassinisoldner". Brackets and digits stay, so variants remain distinct.
std::string loose_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_') continue;
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  }
  return out;
}

std::span<const Method> all_methods() noexcept { return kMethods; }

// Tells whether two methods give the same PROJ parameters from the same values. Rows 1028 and 1029
// do; 9820 and 1027 do not, as their flags differ. Names, units and fallbacks are not compared.
bool same_form(const Method& a, const Method& b) noexcept {
  if (a.proj != b.proj || a.flags != b.flags || a.params.size() != b.params.size()) return false;
  for (std::size_t i = 0; i < a.params.size(); ++i)
    if (a.params[i].code != b.params[i].code || a.params[i].key != b.params[i].key) return false;
  return true;
}

namespace {

// The raw parameters of a UTM zone's Transverse Mercator: the zone's own
// values, then any other option of the conversion (an axis order, a longitude
// wrap). Nothing when the zone does not read.
std::optional<std::vector<RawParam>> utm_tmerc_params(const Conversion& conversion) {
  const std::optional<std::int64_t> zone = utm_zone(conversion.proj_params);
  // The mere presence of the key counts, whatever its value.
  bool south = false;
  for (const auto& p : conversion.proj_params)
    if (p.key == "south") south = true;
  if (!zone) return std::nullopt;
  std::vector<RawParam> tmerc = {{"lat_0", "0"},
                                 {"lon_0", formatter::fmt_num(static_cast<double>(*zone) * 6.0 - 183.0)},
                                 {"k_0", "0.9996"},
                                 {"x_0", "500000"},
                                 {"y_0", south ? "10000000" : "0"}};
  // Keys the zone decides are left out, so a stray lon_0 or k beside the zone cannot appear twice
  // or contradict the values above. The rest goes on to choose, where an option no method carries
  // still rules out the EPSG form.
  for (const auto& p : conversion.proj_params)
    if (!is_set_by_zone(p.key)) tmerc.push_back(p);
  return tmerc;
}

}  // namespace

// Gives nothing only when a zone is written but is a flag, not an integer, or out of range. It
// does not then fall back to lon_0, since that would hide a wrong zone behind a plausible one.
std::optional<std::int64_t> utm_zone(std::span<const RawParam> params) {
  if (const RawParam* z = find_raw(params, "zone")) {
    const auto zone = z->value ? support::parse_i64(support::trim_white_space(*z->value)) : std::nullopt;
    if (!zone || !tervane_projections::is_utm_zone(*zone)) return std::nullopt;
    return zone;
  }
  // Without a zone the projection takes the one its central meridian lies in.
  const RawParam* lon_0 = find_raw(params, "lon_0");
  std::optional<double> radians;
  if (lon_0 != nullptr && lon_0->value)
    if (const auto r = tervane_core::dmstor(*lon_0->value)) radians = *r;
  // A missing, unreadable or infinite central meridian counts as longitude 0, so this path hands
  // on a finite angle, in radians as dmstor gives it.
  return tervane_projections::utm_zone_of_longitude(radians && std::isfinite(*radians) ? *radians : 0.0);
}

// Must cover what utm_tmerc_params writes itself, plus zone and south, which Transverse Mercator
// does not read, and k, the other spelling of k_0.
bool is_set_by_zone(std::string_view key) noexcept {
  static constexpr std::string_view kKeys[] = {"zone", "south", "lat_0", "lon_0", "k_0", "k", "x_0", "y_0"};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

// UTM has no row in the table, so it goes through its Transverse Mercator parameters. An
// unreadable zone gives nothing, the same answer as for a projection without a matching method.
std::optional<EpsgForm> conversion_epsg_form(const Conversion& conversion) {
  if (conversion.proj_method != "utm") return epsg_form(conversion.proj_method, conversion.proj_params);
  const auto tmerc = utm_tmerc_params(conversion);
  if (!tmerc) return std::nullopt;
  return epsg_form("tmerc", *tmerc);
}

// Nothing means either that the conversion is not UTM or that its zone does not read; a caller
// that must tell the two apart has to check proj_method itself.
std::optional<Conversion> utm_as_tmerc(const Conversion& conversion) {
  if (conversion.proj_method != "utm") return std::nullopt;
  auto tmerc = utm_tmerc_params(conversion);
  if (!tmerc) return std::nullopt;
  return Conversion{std::string(), "tmerc", {}, std::move(*tmerc)};
}

// Returns the two horizontal letters of a turned grid: "wsu" gives "ws" and "neu" gives "ne". A
// value such as "nsu", with two axes of one kind, or "end", with the height down, gives nothing,
// as does the default "enu".
std::optional<std::string> projected_axis_order(std::span<const RawParam> params) {
  const RawParam* axis = find_raw(params, "axis");
  if (axis == nullptr || !axis->value) return std::nullopt;
  const std::string_view a = *axis->value;
  auto horizontal = [](char c) { return c == 'e' || c == 'w' || c == 'n' || c == 's'; };
  auto northing = [](char c) { return c == 'n' || c == 's'; };
  // Two horizontal axes, one of each kind, and the height up.
  if (a.size() != 3 || !horizontal(a[0]) || !horizontal(a[1]) || northing(a[0]) == northing(a[1]) || a[2] != 'u')
    return std::nullopt;
  if (a == "enu") return std::nullopt;
  return std::string(a.substr(0, 2));
}

// A coarse comparison: 1e-4 for angles, 1 for lengths and 1e-6 for scales, all absolute.
// same_value is the strict one. Lists of the wrong length are never equal, which also guards the
// indexing.
bool same_values(const Method& method, std::span<const double> a, std::span<const double> b) noexcept {
  if (a.size() != method.params.size() || b.size() != method.params.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A value the projection fixes itself changes nothing.
    if (method.params[i].key.empty()) continue;
    double tolerance = 1e-6;
    if (method.params[i].unit == ParamUnit::Angle) tolerance = 1e-4;
    if (method.params[i].unit == ParamUnit::Length) tolerance = 1.0;
    // Written as a negated "<=" so that a NaN on either side, for which every comparison is false,
    // counts as different.
    if (!(std::fabs(a[i] - b[i]) <= tolerance)) return false;
  }
  return true;
}

// Compares exactly, with case: "krovak" is a PROJ spelling but "Krovak" is not, and this is how
// the two lookups below tell the projection from the EPSG method.
bool is_proj_spelling(std::string_view name) noexcept {
  for (const auto& m : kMethods)
    if (m.proj == name) return true;
  return false;
}

const Method* find_by_name(std::string_view epsg_name) noexcept {
  // "krovak" and "bonne" are the PROJ projections a conversion that no EPSG
  // method carries is named by, whatever EPSG method they spell.
  if (is_proj_spelling(epsg_name)) return nullptr;
  for (const auto& m : kMethods)
    if (same_name(m.name, epsg_name)) return &m;
  return nullptr;
}

// The first row wins when a WKT1 name is shared: "Polar_Stereographic" returns 9810, though 9829
// has the same name. Rows without a WKT1 name are skipped.
const Method* find_by_wkt1(std::string_view wkt1_name) noexcept {
  if (wkt1_name.empty() || is_proj_spelling(wkt1_name)) return nullptr;
  for (const auto& m : kMethods)
    if (!m.wkt1.empty() && same_name(m.wkt1, wkt1_name)) return &m;
  return nullptr;
}

const Method* find_by_code(std::uint16_t code) noexcept { return by_code(code); }

// Gives the method and its values in the order of the row, in degrees for angles. Fails when no
// row fits or when a key of the row is present but unreadable, rather than putting a default in
// place of what was written.
std::optional<EpsgForm> epsg_form(std::string_view proj, std::span<const RawParam> params) {
  const Method* m = choose(proj, params);
  if (m == nullptr) return std::nullopt;
  EpsgForm form{m, {}};
  form.values.reserve(m->params.size());
  for (const auto& p : m->params) {
    // The projection fixes this value itself, so nothing is looked up. It is still pushed, to keep
    // the values aligned with the parameters.
    if (p.key.empty()) {
      form.values.push_back(p.fallback);
      continue;
    }
    double fallback = p.fallback;
    // A tangent Lambert conic has its second parallel on its first and,
    // without lat_0, its origin there too.
    if (m->proj == "lcc" && p.key == "lat_2") fallback = degrees(params, "lat_1", 0);
    // Example: lcc with lat_1=46.5 and no lat_0 gets a latitude of natural origin of 46.5 instead
    // of the 0 in the table.
    if ((m->code == 9801 || m->code == 9826) && p.key == "lat_0") fallback = degrees(params, "lat_1", 0);
    const KeyValue kv = key_value(params, p.key, p.unit);
    if (kv.present && !kv.value) return std::nullopt;  // a value that does not read
    const double value = kv.value.value_or(fallback);
    form.values.push_back(offset_reversed(*m, p.key) ? negated(value) : value);
  }
  // Without a rectified grid angle the grid is turned by the azimuth.
  if (m->proj == "omerc" && !has(params, "gamma")) {
    // Done after the loop because it replaces the fallback already stored. With alpha=53 and no
    // gamma the angle becomes 53, not 0.
    for (std::size_t i = 0; i < m->params.size(); ++i)
      if (m->params[i].key == "gamma") form.values[i] = degrees(params, "alpha", 0);
  }
  return form;
}

// Tries the code, then the EPSG and WKT1 names, then older names. A code that is not in the row
// does not end the search; the name can still match.
std::optional<std::size_t> param_index(const Method& method, std::string_view name,
                                       std::optional<std::uint32_t> code) noexcept {
  if (code) {
    for (std::size_t i = 0; i < method.params.size(); ++i)
      if (method.params[i].code == *code) return i;
  }
  for (std::size_t i = 0; i < method.params.size(); ++i) {
    const MethodParam& p = method.params[i];
    if (same_name(p.name, name) || (!p.wkt1.empty() && same_name(p.wkt1, name))) return i;
  }
  for (const auto& a : kParamAliases) {
    if (!same_name(a.name, name)) continue;
    for (std::size_t i = 0; i < method.params.size(); ++i)
      if (method.params[i].code == a.code) return i;
  }
  return std::nullopt;
}

// For files that use a sibling name of the right kind: "latitude_of_center" on a Transverse
// Mercator finds its latitude of natural origin. With method 1102 any latitude name gives nothing,
// as 8801 and 8821 both fit.
std::optional<std::size_t> param_index_by_role(const Method& method, std::string_view name) noexcept {
  struct Role {
    std::array<std::string_view, 3> names;
    // The lists are padded to equal length with 0 and an empty name. No row uses code 0, and the
    // empty name is skipped explicitly.
    std::array<std::uint16_t, 4> codes;  // the EPSG parameters of the role
  };
  static constexpr Role kRoles[] = {
      {{"central_meridian", "longitude_of_center", "longitude_of_origin"}, {8802, 8822, 8812, 8833}},
      {{"latitude_of_origin", "latitude_of_center", ""}, {8801, 8821, 8811, 0}},
  };
  for (const Role& role : kRoles) {
    if (std::none_of(role.names.begin(), role.names.end(),
                     [&](std::string_view n) { return !n.empty() && same_name(n, name); }))
      continue;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < method.params.size(); ++i) {
      if (std::find(role.codes.begin(), role.codes.end(), method.params[i].code) == role.codes.end()) continue;
      if (found) return std::nullopt;  // two of the kind: the name says not which
      found = i;
    }
    return found;
  }
  return std::nullopt;
}

// Marks parameters whose fallback must not stand in for a missing value. A fallback of 0 would put
// the parallel of a cone, or the centre of a polar projection, on the equator. An index outside
// the row is not needed.
bool is_needed(const Method& method, std::size_t index) noexcept {
  struct Needed {
    std::uint16_t method;
    std::uint16_t param;
  };
  static constexpr Needed kNeeded[] = {
      {9801, 8801}, {9826, 8801}, {1102, 8801}, {9817, 8801},                // the one parallel of a cone
      {9802, 8823}, {9802, 8824}, {1051, 8823}, {1051, 8824}, {9822, 8823},  // the two parallels
      {9822, 8824}, {1119, 8823}, {1119, 8824},
      {9810, 8801}, {9829, 8832},                                            // the pole, the parallel
      {9812, 8813}, {9815, 8813},                                            // the azimuth
  };
  if (index >= method.params.size()) return false;
  const std::uint16_t code = method.params[index].code;
  return std::any_of(std::begin(kNeeded), std::end(kNeeded),
                     [&](const Needed& n) { return n.method == method.code && n.param == code; });
}

// Gives the value of a parameter that has no PROJ key, such as the -41 and 173 of the New Zealand
// grid. Such a value cannot be passed on, so one read from elsewhere can only be compared with it.
std::optional<double> fixed_value(const Method& method, std::size_t index) noexcept {
  if (index >= method.params.size()) return std::nullopt;
  const MethodParam& p = method.params[index];
  if (p.key.empty()) return p.fallback;
  return std::nullopt;
}

bool same_value(ParamUnit unit, double a, double b) noexcept {
  switch (unit) {
    case ParamUnit::Angle: return std::fabs(a - b) <= 1e-8;
    case ParamUnit::Length: return std::fabs(a - b) <= 1e-3;
    case ParamUnit::Scale: break;
  }
  // Relative, because scale parameters include the Krovak coefficients, some near 1e-24: with an
  // absolute tolerance any two of them would be equal. Two zeros still compare equal, as 0 <= 0
  // holds.
  return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

// The reverse of epsg_form. A missing value is left out, so the projection applies its own
// default, and a list shorter than the row is accepted.
std::vector<RawParam> proj_params_of(const Method& method, std::span<const std::optional<double>> values) {
  std::vector<RawParam> out;
  auto value_of = [&](std::string_view key) -> std::optional<double> {
    for (std::size_t i = 0; i < method.params.size() && i < values.size(); ++i)
      if (method.params[i].key == key && values[i]) return values[i];
    return std::nullopt;
  };
  // The tokens the method implies.
  std::string_view flags = method.flags;
  // Splits the flags at blanks: "axis=wsu" becomes a key with a value, "no_uoff" a key without
  // one. The last token has no blank after it, which ends the loop.
  while (!flags.empty()) {
    const std::size_t blank = flags.find(' ');
    const std::string_view token = flags.substr(0, blank);
    const std::size_t eq = token.find('=');
    if (eq == std::string_view::npos)
      out.push_back({std::string(token), std::nullopt});
    else
      out.push_back({std::string(token.substr(0, eq)), std::string(token.substr(eq + 1))});
    flags = blank == std::string_view::npos ? std::string_view() : flags.substr(blank + 1);
  }
  // A tangent Lambert conic is given by its one standard parallel.
  if (method.code == 9801 || method.code == 9826)
    if (auto lat0 = value_of("lat_0")) out.push_back({"lat_1", formatter::fmt_num(*lat0)});
  // A polar stereographic of variant B lies at the pole of its parallel.
  if (method.code == 9829)
    if (auto ts = value_of("lat_ts")) out.push_back({"lat_0", *ts < 0 ? "-90" : "90"});
  for (std::size_t i = 0; i < method.params.size() && i < values.size(); ++i) {
    const MethodParam& p = method.params[i];
    if (p.key.empty() || !values[i]) continue;
    // Turns the sign back for the reversed axes, undoing what epsg_form did.
    out.push_back({std::string(p.key), formatter::fmt_num(offset_reversed(method, p.key) ? negated(*values[i])
                                                                                         : *values[i])});
  }
  return out;
}

// Finds a PROJ key for a parameter when no table row is at hand. The order matters: the
// projection's own keys, the shared WKT mapping, the EPSG names below, the aliases, and last the
// name itself.
std::optional<std::string_view> generic_param_key(std::string_view name, std::string_view projection) noexcept {
  // A key a projection reads itself that is also a WKT name of another key.
  struct Own {
    std::string_view projection;
    std::string_view key;
  };
  static constexpr Own kOwn[] = {{"spilhaus", "azimuth"}};
  for (const auto& o : kOwn)
    if (o.projection == projection && o.key == name) return o.key;
  if (auto k = mappings::wkt_param_to_proj_key(name)) return k;
  struct Row {
    std::string_view name;
    std::string_view key;
  };
  static constexpr Row kRows[] = {
      {"latitude of standard parallel", "lat_ts"},
      {"latitude of pseudo standard parallel", "lat_ts"},
      {"latitude of projection centre", "lat_0"},
      {"longitude of projection centre", "lonc"},
      {"longitude of origin", "lon_0"},
      {"azimuth at projection centre", "alpha"},
      {"scale factor at projection centre", "k"},
      {"scale factor on pseudo standard parallel", "k"},
      {"ellipsoid scaling factor", "k_0"},
      {"projection plane origin height", "h_0"},
      {"viewpoint height", "h"},
      {"satellite height", "h"},
      {"latitude of 1st point", "lat_1"},
      {"longitude of 1st point", "lon_1"},
      {"latitude of 2nd point", "lat_2"},
      {"longitude of 2nd point", "lon_2"},
  };
  for (const auto& r : kRows)
    if (same_name(r.name, name)) return r.key;
  for (const auto& a : kParamAliases) {
    if (!same_name(a.name, name)) continue;
    if (a.code == 8813) return "alpha";
    if (a.code == 8815) return "k";
  }
  // A name that is a PROJ key already, as the generic form writes it.
  if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) return std::nullopt;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return std::nullopt;
  // This view is the caller's own text, so the result must not outlive the name passed in.
  return name;
}

// Keys are matched with case, so "x_0" and "X_0" are listed separately. A key in neither list
// counts as Scale, which here means a plain number; a new angle key must be added or its
// sexagesimal values will not be read.
ParamUnit proj_key_unit(std::string_view key) noexcept {
  static constexpr std::string_view kAngles[] = {
      "lat_0",   "lon_0",   "lat_1",   "lat_2",   "lat_3",     "lon_1",    "lon_2",   "lon_3",   "lat_ts",
      "lonc",    "alpha",   "gamma",   "azi",     "azimuth",   "theta",    "plat_0",  "plon_0",  "phdg_0",
      "lat_b",   "o_lat_p", "o_lon_p", "o_lat_c", "o_lon_c",   "o_alpha",  "o_lat_1", "o_lon_1", "o_lat_2",
      "o_lon_2", "tilt",    "inc_angle", "asc_lon", "lon_wrap", "R_lat_a", "R_lat_g"};
  static constexpr std::string_view kLengths[] = {"x_0", "y_0", "h", "h_0", "X_0", "Y_0", "Z_0"};
  for (std::string_view k : kAngles)
    if (k == key) return ParamUnit::Angle;
  for (std::string_view k : kLengths)
    if (k == key) return ParamUnit::Length;
  return ParamUnit::Scale;
}

// Says whether a raw text can stand as the value of a key. A length or an angle needs a readable
// value, except lon_wrap, which may be empty or missing; for other keys anything passes.
bool takes_raw_value(std::string_view key, std::optional<std::string_view> value) {
  // A length is read as the number the text starts with ("10m" is 10).
  if (proj_key_unit(key) == ParamUnit::Length)
    return value && tervane_engine::number_of(*value).has_value();
  if (proj_key_unit(key) != ParamUnit::Angle) return true;
  if (key == "lon_wrap" && (!value || support::trim_white_space(*value).empty())) return true;
  return value && tervane_core::dmstor(*value).has_value();
}

// Returns degrees for an angle and the bare number otherwise; nothing for a flag or for text that
// does not read.
std::optional<double> raw_value(const RawParam& p, ParamUnit unit) {
  if (!p.value) return std::nullopt;
  // Angles are read whole; other numbers as a step reads them, by the
  // number a text starts with ("10m" is 10).
  std::optional<double> v =
      unit == ParamUnit::Angle ? support::parse_f64(*p.value) : tervane_engine::number_of(*p.value);
  // Only reached when the text is not a plain number. Decimal degrees thus never pass through
  // radians, whose rounding could upset the exact comparisons of parallels in choose.
  if (!v && unit == ParamUnit::Angle)
    if (const auto r = tervane_core::dmstor(*p.value)) v = *r * kRadToDeg;
  // Infinite or not a number: no value a projection can have, nor one a
  // written text could give back.
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

}  // namespace tervane_crs::wkt::methods
