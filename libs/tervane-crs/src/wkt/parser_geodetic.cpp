// Geographic and geocentric CRSs and their geodetic datums, WKT1 and WKT2.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "tervane_core/datum.hpp"
#include "tervane_core/prime_meridian.hpp"
#include "tervane_core/units.hpp"
#include "tervane_crs/wkt/formatter.hpp"
#include "tervane_crs/wkt/methods.hpp"
#include "tervane_crs/wkt/parser.hpp"

namespace tervane_crs::wkt::parser {

using tervane_core::Ellipsoid;
using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;

namespace {

constexpr double kDegree = 0.017453292519943295;

DatumShift zero_wgs84_shift() {
  DatumShift s;
  s.form = DatumShiftKind::Wgs84;
  return s;
}

// The PRIMEM child of `holder` with its number taken in `factor` radians per unit.
PrimeMeridian read_prime_meridian(const WktNode* primem, double factor) {
  if (primem == nullptr) return PrimeMeridian::greenwich();
  auto name = primem->first_quoted();
  return PrimeMeridian{name ? std::string(*name) : std::string("Greenwich"),
                       primem->nth_number(0).value_or(0.0) * factor};
}

// The meridians EPSG defines, by their EPSG names and aliases, in degrees,
// minutes and seconds east of Greenwich.
struct KnownMeridian {
  std::string_view name;
  double degrees, minutes, seconds;  // each of the meridian's sign
};
constexpr KnownMeridian kKnownMeridians[] = {
    {"Greenwich", 0, 0, 0},
    {"Lisbon", -9, -7, -54.862},
    {"Paris", 2, 20, 14.025012},  // 2.5969213 grad
    {"Bogota", -74, -4, -51.3},
    {"Madrid", -3, -41, -14.55},
    {"Rome", 12, 27, 8.4},
    {"Bern", 7, 26, 22.5},
    {"Jakarta", 106, 48, 27.79},
    {"Ferro", -17, -40, 0},
    {"El Hierro", -17, -40, 0},
    {"Brussels", 4, 22, 4.71},
    {"Stockholm", 18, 3, 29.8},
    {"Athens", 23, 42, 58.815},
    {"Oslo", 10, 43, 22.5},
    {"Kristiania", 10, 43, 22.5},
    {"Paris RGS", 2, 20, 13.95},
    {"Copenhagen", 12, 34, 40.35},
};

// A stated longitude within this of the meridian a name identifies is that
// meridian.
constexpr double kSameMeridianDegrees = 1e-5;

// The longitude in degrees of the meridian a PRIMEM's name identifies:
// letter case aside, an underscore standing for a blank.
std::optional<double> known_meridian_degrees(std::string_view name) {
  for (const KnownMeridian& m : kKnownMeridians)
    if (methods::same_name(m.name, name)) return m.degrees + m.minutes / 60.0 + m.seconds / 3600.0;
  return std::nullopt;
}

// Whether `degrees` is the longitude of the meridian the name identifies:
// EPSG's, or that of the PROJ string's meridian of that name (whose Madrid
// lies 2 seconds of arc west of EPSG's), as a CRS of a PROJ string names it.
bool is_named_meridian(std::string_view name, double degrees) {
  const std::optional<double> known = known_meridian_degrees(name);
  if (known && std::fabs(degrees - *known) <= kSameMeridianDegrees) return true;
  for (const tervane_core::PrimeMeridianEntry& row : tervane_core::prime_meridians()) {
    if (!methods::same_name(row.id, name)) continue;
    const ProjResult<double> radians = tervane_core::prime_meridian_offset(row.id);
    if (radians && std::fabs(*radians / kDegree - degrees) <= kSameMeridianDegrees) return true;
  }
  return false;
}

// A meridian whose name identifies one at another longitude than the one
// stated contradicts itself ("Greenwich" at 1 degree): either could be the
// error, and either way read would put every longitude elsewhere. Such a
// PRIMEM is refused, naming it; one of another name is taken as stated.
std::optional<ProjError> meridian_contradicting_its_name(const PrimeMeridian& pm, double stated,
                                                         std::string_view in_unit) {
  const std::optional<double> known = known_meridian_degrees(pm.name);
  if (!known || is_named_meridian(pm.name, pm.longitude / kDegree)) return std::nullopt;
  return wkt_refusal("PRIMEM \"" + pm.name + "\" states " + formatter::fmt_num(stated) + " " + std::string(in_unit) +
                     ", which is not the longitude of " + pm.name + " (" + formatter::fmt_num(*known) + " degrees)");
}

// A meridian more than a turn from Greenwich names no longitude of its
// own: one so far out carries the rounding of its many turns (a meridian
// of 1.3e9 radians is a millimetre off at the equator), and a text written
// from it reads back elsewhere. Such a PRIMEM is refused, naming it.
std::optional<ProjError> meridian_beyond_a_turn(const PrimeMeridian& pm, double stated, std::string_view in_unit) {
  if (std::fabs(pm.longitude / kDegree) <= 360.0) return std::nullopt;
  return wkt_refusal("PRIMEM \"" + pm.name + "\" states " + formatter::fmt_num(stated) + " " + std::string(in_unit) +
                     ", more than a turn from Greenwich");
}

// "in the unit "name"" of the unit element of `holder`, of the degree
// without one.
std::string in_unit_of(const WktNode& holder) {
  const WktNode* unit = unit_child(holder);
  return "in the unit \"" + (unit != nullptr ? std::string(unit->first_quoted().value_or("")) : std::string("degree")) +
         "\"";
}

// A WKT1 GEOGCS gives its PRIMEM no unit. GIS tools write the longitude in
// degrees whatever the GEOGCS unit is (PRIMEM["Paris",2.33722917] under a
// GEOGCS in grads); the grammar, and this system's writer, in the GEOGCS
// unit (PRIMEM["Paris",2.5969213]). Under a GEOGCS in degrees both are one
// reading, and so is a longitude of 0. Otherwise the value is read the way
// that gives the meridian the name identifies (within 1e-5 degrees). A
// value that gives it neither way, or under degrees is not it, contradicts
// its name and is refused, naming the PRIMEM, as the WKT2 reader refuses
// it. A meridian that its name does not identify is in the GEOGCS unit, as
// the grammar has it, unless only degrees give a longitude (within 180
// degrees of Greenwich).
ProjResult<PrimeMeridian> read_wkt1_meridian_as_stated(const WktNode* primem, const WktNode& geogcs);

ProjResult<PrimeMeridian> read_wkt1_prime_meridian(const WktNode* primem, const WktNode& geogcs) {
  PrimeMeridian pm = TRY(read_wkt1_meridian_as_stated(primem, geogcs));
  if (primem != nullptr)
    if (auto e = meridian_beyond_a_turn(pm, primem->nth_number(0).value_or(0.0), in_unit_of(geogcs)))
      return fail(std::move(*e));
  return pm;
}

ProjResult<PrimeMeridian> read_wkt1_meridian_as_stated(const WktNode* primem, const WktNode& geogcs) {
  const double factor = TRY(find_angle_unit_factor(geogcs));
  PrimeMeridian pm = read_prime_meridian(primem, factor);
  if (primem == nullptr) return pm;
  const double value = primem->nth_number(0).value_or(0.0);
  const double in_degrees = value;
  const double in_unit = angle_to_degrees(value, factor);
  if (factor == kDegree || in_degrees == in_unit) {
    if (auto e = meridian_contradicting_its_name(pm, value, in_unit_of(geogcs))) return fail(std::move(*e));
    return pm;
  }
  const std::string unit_name(unit_child(geogcs)->first_quoted().value_or(""));
  const std::string head = "PRIMEM \"" + pm.name + "\" states " + formatter::fmt_num(value);
  const auto take = [&](double degrees) { return PrimeMeridian{pm.name, degrees * kDegree}; };
  if (const std::optional<double> known = known_meridian_degrees(pm.name)) {
    const bool by_degrees = is_named_meridian(pm.name, in_degrees), by_unit = is_named_meridian(pm.name, in_unit);
    if (by_degrees && by_unit)
      return std::fabs(in_degrees - *known) <= std::fabs(in_unit - *known) ? take(in_degrees) : pm;
    if (by_degrees) return take(in_degrees);
    if (by_unit) return pm;
    return fail(wkt_refusal(head + ", which is the longitude of " + pm.name + " (" + formatter::fmt_num(*known) +
                            " degrees) neither in degrees nor in the unit \"" + unit_name + "\" of its GEOGCS"));
  }
  const bool degrees_stand = std::fabs(in_degrees) <= 180.0, unit_stands = std::fabs(in_unit) <= 180.0;
  if (degrees_stand && !unit_stands) return take(in_degrees);
  return pm;
}

// The horizontal grids a WKT1 DATUM names in EXTENSION["PROJ4_GRIDS", ...],
// as a PROJ string's "nadgrids" lists them; none without one. One that
// names nothing (no text, an empty or blank one), and two that differ,
// would leave the datum's grids unread: both are refused, naming the datum.
ProjResult<std::optional<std::string>> datum_grids_extension(const WktNode& datum) {
  std::optional<std::string> out;
  for (const WktNode* x : datum.child_nodes()) {
    if (!keyword_equals(x->keyword, "EXTENSION") || x->first_quoted() != "PROJ4_GRIDS") continue;
    const std::optional<std::string_view> grids = x->second_quoted();
    const std::string head = "the EXTENSION[\"PROJ4_GRIDS\"] of the DATUM \"" + datum.name_or_unknown() + "\"";
    if (!grids || support::trim_white_space(*grids).empty()) return fail(wkt_refusal(head + " names no grid"));
    if (out && support::trim_white_space(*out) != support::trim_white_space(*grids))
      return fail(wkt_refusal("the DATUM \"" + datum.name_or_unknown() +
                              "\" has two EXTENSION[\"PROJ4_GRIDS\"] naming different grids"));
    if (!out) out = std::string(*grids);
  }
  return out;
}

// Whether an ellipsoid is the built-in one with this PROJ identifier: a
// name is taken as an identifier only when the numbers agree, so that a
// sphere named after WGS 84 stays a sphere.
bool is_builtin_ellipsoid(const Ellipsoid& e, std::string_view id) {
  const auto builtin = Ellipsoid::named(id);
  return builtin && std::fabs(builtin->a - e.a) < 1e-3 && std::fabs(builtin->es - e.es) < 1e-12;
}

std::optional<std::string> proj_ellipsoid_id(const NamedEllipsoid& named) {
  if (auto id = map_wkt_ellipsoid_name(named.name); id && is_builtin_ellipsoid(named.ellipsoid, *id))
    return std::string(*id);
  return std::nullopt;
}

// An angular unit of one degree is the degree, under its own name, and a
// length unit of one metre the metre: a CRS that states them is the usual one.
UnitOfMeasure canonical(UnitOfMeasure u) {
  if (u.kind == UnitKind::Angular) {
    u.factor = snap_degree_factor(u.factor);
    if (u.factor == kDegree) return UnitOfMeasure::degree();
  }
  if (u.kind == UnitKind::Linear && u.factor == 1.0) return UnitOfMeasure::metre();
  return u;
}

constexpr std::string_view kEllipsoidalCs = "an ellipsoidal coordinate system";

// The ellipsoidal coordinate system of a geographic CRS node (WKT1 or WKT2)
// from its CS, AXIS and unit elements: latitude and longitude in either
// order, in one angular unit, and an ellipsoidal height in a length unit.
// Axes pointing south, west or down would need the coordinates' signs
// turned, which nothing downstream does: they are refused.
ProjResult<CoordinateSystem> geographic_cs(const WktNode& crs, const CsDeclaration& decl) {
  const std::vector<StatedAxis> axes = TRY(read_axes(crs));
  std::size_t dim = decl.dimension != 0 ? decl.dimension : (axes.size() == 3 ? 3 : 2);
  if (!axes.empty() && axes.size() != dim)
    return fail(wkt_refusal("the coordinate system of " + std::to_string(dim) + " dimensions has " +
                            std::to_string(axes.size()) + " axes"));
  if (dim != 2 && dim != 3) return fail(wkt_refusal("an ellipsoidal coordinate system has 2 or 3 dimensions"));
  const CoordinateSystem usual =
      dim == 3 ? CoordinateSystem::ellipsoidal_3d() : CoordinateSystem::ellipsoidal_2d_lat_long_deg();
  const std::optional<UnitOfMeasure> angle_unit = TRY(cs_unit(crs, decl, UnitKind::Angular, true));
  const std::optional<UnitOfMeasure> length_unit = TRY(cs_unit(crs, decl, UnitKind::Linear, false));
  if (auto e = dim == 2 ? unit_of_no_axis(crs, decl, {UnitKind::Angular}, "a 2D ellipsoidal coordinate system")
                         : unit_of_no_axis(crs, decl, {UnitKind::Angular, UnitKind::Linear}, kEllipsoidalCs))
    return fail(std::move(*e));

  CoordinateSystem cs{{}, usual.kind};
  if (axes.empty()) {
    for (Axis a : usual.axes) {
      const auto& stated = a.unit.kind == UnitKind::Angular ? angle_unit : length_unit;
      if (stated) a.unit = *stated;
      cs.axes.push_back(std::move(a));
    }
  }
  for (const StatedAxis& stated : axes) {
    if (stated.direction == AxisDirection::South || stated.direction == AxisDirection::West ||
        stated.direction == AxisDirection::Down)
      return fail(wkt_refusal("the axis \"" + stated.name + "\" points " + std::string(stated.word) +
                              ": geographic CRSs take latitudes north, longitudes east and heights up"));
    const Axis* match = nullptr;
    for (const Axis& u : usual.axes)
      if (stated.direction == u.direction) match = &u;
    if (match == nullptr) return fail(axis_not_of_cs(stated, kEllipsoidalCs));
    // Coordinates are read by position: the two angles, then the height.
    if ((match->unit.kind == UnitKind::Linear) != (cs.axes.size() == 2))
      return fail(wkt_refusal("the axis \"" + stated.name + "\" stands in the place of " +
                              (cs.axes.size() == 2 ? "the ellipsoidal height" : "an angle") +
                              ": geographic CRSs take the height third"));
    Axis axis = *match;
    axis.unit = TRY(axis_unit(stated, axis.unit.kind == UnitKind::Angular ? angle_unit : length_unit, axis.unit));
    cs.axes.push_back(std::move(axis));
  }
  for (Axis& a : cs.axes) a.unit = canonical(std::move(a.unit));
  // The two angles are taken and given in one unit.
  const UnitOfMeasure* angular = nullptr;
  for (const Axis& a : cs.axes) {
    if (a.unit.kind != UnitKind::Angular) continue;
    if (angular != nullptr && !same_unit_factor(angular->factor, a.unit.factor))
      return fail(wkt_refusal("the latitude and longitude axes are in different units (\"" + angular->name +
                              "\" and \"" + a.unit.name + "\"), which geographic CRSs do not keep apart"));
    angular = &a.unit;
  }
  return cs;
}

// A geocentric CRS's axes are X, Y and Z in this order, in one linear
// unit, which `unit_out` receives.
std::optional<ProjError> check_geocentric_cs(const WktNode& crs, const CsDeclaration& decl,
                                             UnitOfMeasure& unit_out) {
  auto axes = read_axes(crs);
  if (!axes) return std::move(axes).error();
  if (!axes->empty() && axes->size() != 3)
    return wkt_refusal("the geocentric coordinate system has " + std::to_string(axes->size()) + " axes");
  auto unit = cs_unit(crs, decl, UnitKind::Linear, true);
  if (!unit) return std::move(unit).error();
  if (auto e = unit_of_no_axis(crs, decl, {UnitKind::Linear}, "a geocentric coordinate system")) return e;
  static constexpr AxisDirection kOrder[] = {AxisDirection::GeocentricX, AxisDirection::GeocentricY,
                                             AxisDirection::GeocentricZ};
  std::vector<UnitOfMeasure> units;
  for (std::size_t i = 0; i < axes->size(); ++i) {
    const StatedAxis& a = (*axes)[i];
    if (a.direction != kOrder[i]) return axis_not_of_cs(a, "a geocentric coordinate system in its place");
    auto u = axis_unit(a, *unit, UnitOfMeasure::metre());
    if (!u) return std::move(u).error();
    units.push_back(std::move(*u));
  }
  if (axes->empty() && *unit) units.push_back(**unit);
  unit_out = UnitOfMeasure::metre();
  for (const UnitOfMeasure& u : units) {
    if (u.factor != units.front().factor)
      return wkt_refusal("the geocentric coordinates are in \"" + units.front().name + "\" and \"" + u.name +
                         "\": geocentric CRSs are supported in one unit only");
    if (u.factor != 1.0) unit_out = u;
  }
  return std::nullopt;
}

// X, Y and Z in the unit.
CoordinateSystem geocentric_cs(const UnitOfMeasure& unit) {
  CoordinateSystem cs = CoordinateSystem::cartesian_3d_geocentric_metre();
  if (unit.factor != 1.0)
    for (Axis& axis : cs.axes) axis.unit = unit;
  return cs;
}

}  // namespace

double snap_degree_factor(double f) noexcept { return std::fabs(f / kDegree - 1.0) < 1e-12 ? kDegree : f; }

double angle_to_degrees(double value, double f) noexcept {
  f = snap_degree_factor(f);
  return f == kDegree ? value : value * f * 57.29577951308232;
}

ProjResult<double> find_angle_unit_factor(const WktNode& node, double fallback) {
  const WktNode* unit = unit_child(node);
  if (unit == nullptr) return fallback;
  return snap_degree_factor(TRY(read_unit(*unit, UnitKind::Angular)).factor);
}

std::optional<std::string_view> map_wkt_ellipsoid_name(std::string_view name) noexcept {
  struct Row {
    std::string_view lower;
    std::string_view id;
  };
  static constexpr std::array<Row, 11> kRows{{
      {"wgs 84", "WGS84"},
      {"wgs84", "WGS84"},
      {"wgs_1984", "WGS84"},
      {"grs80", "GRS80"},
      {"grs 1980", "GRS80"},
      {"bessel", "bessel"},
      {"bessel 1841", "bessel"},
      {"airy 1830", "airy"},
      {"hayford 1909", "intl"},
      {"international 1924", "intl"},
      {"clarke 1880 (ign)", "clrk80ign"},
  }};
  for (const auto& r : kRows)
    if (keyword_equals(name, r.lower)) return r.id;
  return std::nullopt;
}

bool detect_wgs84_datum_name(std::string_view name) noexcept {
  // WGS 84's own names, in any letter case and with underscores or
  // punctuation for blanks, after a "D_" or not: the ensemble's, the
  // datum's and their short forms. A realization ("World Geodetic System
  // 1984 (G1762)") and another datum on its ellipsoid ("Not specified
  // (based on WGS 84 ellipsoid)") are datums of their own.
  static constexpr std::string_view kNames[] = {"world geodetic system 1984 ensemble", "world geodetic system 1984",
                                                "wgs 84", "wgs84", "wgs 1984"};
  // The lookup form of a name is never longer than the name (letters with
  // diacritics, which it can lengthen, are no part of these).
  if (name.size() > 64) return false;
  std::string key = tervane_core::datum_name_key(name);
  if (key.starts_with("d ")) key.erase(0, 2);
  return std::find(std::begin(kNames), std::end(kNames), key) != std::end(kNames);
}

ProjResult<NamedEllipsoid> parse_ellipsoid(const WktNode& ellipsoid) {
  std::string name = ellipsoid.name_or_unknown();
  const auto refusal = [&](const std::string& why) { return wkt_refusal("the ellipsoid \"" + name + "\" " + why); };
  // The values of an ellipsoid are its name, the semi-major axis and the
  // inverse flattening, in this order, then elements (its length unit and
  // identifiers). A word or a text in the place of a number is refused
  // rather than read as a sphere or an axis taken from a later number, and
  // so is any value after the inverse flattening, which nothing would read.
  static constexpr std::string_view kPlaces[] = {"semi-major axis", "inverse flattening"};
  std::size_t scalars = 0;
  bool named = false;
  for (const auto& v : ellipsoid.values) {
    if (v.kind == WktValue::Kind::Node) continue;
    if (v.kind == WktValue::Kind::Quoted && !named && scalars == 0) {
      named = true;
      continue;
    }
    const std::string value = v.kind == WktValue::Kind::Number   ? formatter::fmt_num(v.number)
                              : v.kind == WktValue::Kind::Quoted ? "\"" + v.text + "\""
                                                                 : v.text;
    if (scalars >= 2)
      return fail(refusal("has the value " + value +
                          " after its inverse flattening: an ellipsoid states a semi-major axis and an inverse "
                          "flattening only"));
    if (v.kind != WktValue::Kind::Number)
      return fail(refusal("has " + value + " where its " + std::string(kPlaces[scalars]) + " stands"));
    ++scalars;
  }
  auto a = ellipsoid.nth_number(0);
  if (!a) return fail(ProjError::InvalidSyntax);
  const double stated_a = *a;
  if (const WktNode* unit = unit_child(ellipsoid))
    *a = tervane_core::scale_by_factor(*a, TRY(read_unit(*unit, UnitKind::Linear)).factor);
  // An inverse flattening of 0 (or none) is a sphere. Otherwise the figure
  // takes the checks of an ellipsoid from a PROJ string's a and rf.
  auto rf = ellipsoid.nth_number(1);
  auto e = (!rf || *rf == 0.0) ? Ellipsoid::from_a_b(*a, *a) : Ellipsoid::from_a_rf(*a, *rf);
  if (!e)
    return fail(refusal("(semi-major axis " + formatter::fmt_num(stated_a) +
                        (rf ? ", inverse flattening " + formatter::fmt_num(*rf) : std::string()) +
                        ") is impossible: its semi-major axis must be a positive length and its inverse "
                        "flattening above 1, or 0 for a sphere"));
  return NamedEllipsoid{std::move(name), *e};
}

ProjResult<DatumShift> parse_towgs84_node(const WktNode& towgs84) {
  // Values that are no numbers were refused when the text was read.
  const std::vector<double> n = towgs84.numbers();
  // Any other count would leave stated values unapplied (rotations after
  // three translations) or apply no shift at all.
  if (n.size() != 3 && n.size() != 7)
    return fail(wkt_refusal(towgs84.keyword + " has " + std::to_string(n.size()) +
                            " values: it takes three translations, or three translations, three rotations and a "
                            "scale difference"));
  DatumShift s;
  s.tx = n[0];
  s.ty = n[1];
  s.tz = n[2];
  if (n.size() == 7) {
    s.rx = n[3];
    s.ry = n[4];
    s.rz = n[5];
    s.ds = n[6];
    s.form = DatumShiftKind::SevenParameter;
    if (!tervane_core::scales_positively(s.ds))
      return fail(wkt_refusal(towgs84.keyword + " has the scale difference " + formatter::fmt_num(s.ds) +
                              " ppm, which leaves a scale factor of zero or below"));
  } else {
    s.form = (s.tx == 0.0 && s.ty == 0.0 && s.tz == 0.0) ? DatumShiftKind::Wgs84 : DatumShiftKind::ThreeParameter;
  }
  return s;
}

ProjResult<GeodeticReferenceFrame> build_geodetic_frame_wkt1(const WktNode& outer) {
  const WktNode* datum = outer.child_node("DATUM");
  if (datum == nullptr) return fail(ProjError::InvalidSyntax);
  const WktNode* ell = datum->child_node_any({"ELLIPSOID", "SPHEROID"});
  if (ell == nullptr) return fail(ProjError::InvalidSyntax);
  NamedEllipsoid named = TRY(parse_ellipsoid(*ell));

  GeodeticReferenceFrame frame;
  frame.name = datum->name_or_unknown();
  frame.ellipsoid = named.ellipsoid;
  frame.ellipsoid_name = named.name;
  frame.identifier = parse_identifier(*datum);

  // A GEOCCS has a linear UNIT, which must not be taken as radians per
  // unit: its meridian is in degrees.
  if (keyword_equals(outer.keyword, "GEOCCS")) {
    const WktNode* primem = outer.child_node("PRIMEM");
    frame.prime_meridian = read_prime_meridian(primem, kDegree);
    if (primem != nullptr) {
      const double stated = primem->nth_number(0).value_or(0.0);
      if (auto e = meridian_beyond_a_turn(frame.prime_meridian, stated, "in degrees")) return fail(std::move(*e));
      if (auto e = meridian_contradicting_its_name(frame.prime_meridian, stated, "in degrees"))
        return fail(std::move(*e));
    }
  } else {
    frame.prime_meridian = TRY(read_wkt1_prime_meridian(outer.child_node("PRIMEM"), outer));
  }

  // Its grids to WGS 84, which take the place of any TOWGS84 beside them,
  // as "nadgrids" takes that of "towgs84" in a PROJ string.
  frame.nadgrids = TRY(datum_grids_extension(*datum));

  std::optional<DatumShift> shift;
  if (const WktNode* t = datum->child_node("TOWGS84")) shift = TRY(parse_towgs84_node(*t));
  if (frame.nadgrids) shift.reset();
  if (shift) {
    frame.proj_ellps = proj_ellipsoid_id(named);
    frame.towgs84 = shift;
  } else if (detect_wgs84_datum_name(frame.name) && is_builtin_ellipsoid(named.ellipsoid, "WGS84")) {
    frame.proj_ellps = "WGS84";
    frame.proj_datum = "WGS84";
    frame.towgs84 = zero_wgs84_shift();
    frame.shift_from_name = true;
  } else if (frame.name_implies_zero_shift()) {
    frame.proj_ellps = proj_ellipsoid_id(named);
    frame.proj_datum = frame.name;
    frame.towgs84 = DatumShift{};
    frame.shift_from_name = true;
  } else {
    frame.proj_ellps = proj_ellipsoid_id(named);
  }
  // A datum of the PROJ datum table by its identifier, on that datum's
  // ellipsoid, is that datum, as in a WKT2 text and the PROJ string the
  // identifier comes from: the registry knows it by the identifier. A
  // datum the table defines by grids is no such name: its grids are what
  // the name would say, and a WKT1 body states none.
  if (!frame.proj_datum) {
    const tervane_core::DatumEntry* entry = tervane_core::find_datum(frame.name);
    if (entry != nullptr && !tervane_core::datum_grid_list(entry->id) &&
        is_builtin_ellipsoid(named.ellipsoid, entry->ellipsoid))
      frame.proj_datum = frame.name;
  }
  return frame;
}

ProjResult<GeodeticReferenceFrame> build_geodetic_frame_wkt2(const WktNode& crs, double meridian_unit) {
  GeodeticReferenceFrame frame;
  const WktNode* ell = nullptr;
  if (const WktNode* datum = crs.child_node_any({"DATUM", "GEODETICDATUM", "TRF"})) {
    frame.name = datum->name_or_unknown();
    frame.identifier = parse_identifier(*datum);
    // WKT2 states a datum's grids in the transformation of a bound CRS:
    // grids in WKT1's extension here would be left unread.
    if (TRY(datum_grids_extension(*datum)))
      return fail(wkt_refusal("the DATUM \"" + frame.name +
                              "\" of a WKT2 CRS has an EXTENSION[\"PROJ4_GRIDS\"], which WKT2 states as the "
                              "PARAMETERFILE of a BOUNDCRS's transformation"));
    ell = datum->child_node_any({"ELLIPSOID", "SPHEROID"});
    if (ell == nullptr) return fail(ProjError::InvalidSyntax);
  } else if (const WktNode* ens = crs.child_node("ENSEMBLE")) {
    frame.name = ens->name_or_unknown();
    ell = ens->child_node_any({"ELLIPSOID", "SPHEROID"});
    if (ell == nullptr) return fail(ProjError::InvalidSyntax);
    frame.ensemble = TRY(parse_ensemble_node(*ens));
  } else {
    return fail(ProjError::InvalidSyntax);
  }
  NamedEllipsoid named = TRY(parse_ellipsoid(*ell));
  frame.ellipsoid = named.ellipsoid;

  // WKT2 gives the meridian its own ANGLEUNIT, else it is in the unit of
  // the CRS's angles.
  const WktNode* primem = crs.child_node_any({"PRIMEM", "PRIMEMERIDIAN"});
  if (primem == nullptr) {
    frame.prime_meridian = PrimeMeridian::greenwich();
  } else {
    const double factor = TRY(find_angle_unit_factor(*primem, meridian_unit));
    frame.prime_meridian = read_prime_meridian(primem, factor);
    // Without a unit of its own, in that of the CRS's angles.
    const std::string in_unit = unit_child(*primem) != nullptr ? in_unit_of(*primem)
                                : factor == kDegree          ? std::string("in degrees")
                                                             : "in its CRS's unit of " + formatter::fmt_num(factor) +
                                                                   " radians";
    const double stated = primem->nth_number(0).value_or(0.0);
    if (auto e = meridian_beyond_a_turn(frame.prime_meridian, stated, in_unit)) return fail(std::move(*e));
    if (auto e = meridian_contradicting_its_name(frame.prime_meridian, stated, in_unit)) return fail(std::move(*e));
  }

  if (detect_wgs84_datum_name(frame.name) && is_builtin_ellipsoid(named.ellipsoid, "WGS84")) {
    frame.proj_ellps = "WGS84";
    frame.proj_datum = "WGS84";
    frame.towgs84 = zero_wgs84_shift();
    frame.shift_from_name = true;
  } else {
    frame.proj_datum = frame.name;
    if (frame.name_implies_zero_shift()) {
      frame.towgs84 = DatumShift{};
      frame.shift_from_name = true;
    }
    // A name of the built-in table whose numbers disagree is no identifier.
    const bool misnamed = map_wkt_ellipsoid_name(named.name).has_value();
    if (auto id = proj_ellipsoid_id(named))
      frame.proj_ellps = std::move(*id);
    else if (!misnamed)
      frame.proj_ellps = named.name;
  }
  frame.ellipsoid_name = std::move(named.name);
  return frame;
}

ProjResult<Crs> build_geographic_wkt2(const WktNode& node) {
  std::string name = node.name_or_unknown();
  const CsDeclaration decl = TRY(read_cs_declaration(node));
  if (decl.kind == "cartesian" && decl.dimension == 3) {
    UnitOfMeasure unit;
    if (auto e = check_geocentric_cs(node, decl, unit)) return fail(std::move(*e));
    GeodeticReferenceFrame datum = TRY(build_geodetic_frame_wkt2(node));
    return Crs(GeocentricCrs{std::move(name), std::move(datum), geocentric_cs(unit), parse_identifier(node),
                             parse_usage_area(node)});
  }
  if (decl.node != nullptr && decl.kind != "ellipsoidal")
    return fail(wkt_refusal("a geodetic CRS with a " + decl.kind + " coordinate system of " +
                            std::to_string(decl.dimension) + " dimensions is not supported"));
  CoordinateSystem cs = TRY(geographic_cs(node, decl));
  GeodeticReferenceFrame datum = TRY(build_geodetic_frame_wkt2(node, cs.axes.front().unit.factor));
  return Crs(GeographicCrs{std::move(name), std::move(datum), std::move(cs), parse_identifier(node),
                           parse_usage_area(node)});
}

ProjResult<Crs> build_geographic_wkt1(const WktNode& geogcs) {
  std::string name = geogcs.name_or_unknown();
  // A longitude-first order is kept; the GEOGCS unit (in which WKT1 gives
  // angles) is the unit of both axes: coordinates of a GEOGCS in grads are
  // in grads.
  CoordinateSystem cs = TRY(geographic_cs(geogcs, CsDeclaration{}));
  GeodeticReferenceFrame datum = TRY(build_geodetic_frame_wkt1(geogcs));
  return Crs(GeographicCrs{std::move(name), std::move(datum), std::move(cs),
                           parse_identifier(geogcs), std::nullopt});
}

ProjResult<Crs> build_geocentric_wkt1(const WktNode& geoccs) {
  std::string name = geoccs.name_or_unknown();
  // WKT1 gives geocentric axes other directions (X "other", Y east, Z
  // north): only the unit is checked.
  UnitOfMeasure u = UnitOfMeasure::metre();
  if (const WktNode* unit = unit_child(geoccs)) u = TRY(read_unit(*unit, UnitKind::Linear));
  GeodeticReferenceFrame datum = TRY(build_geodetic_frame_wkt1(geoccs));
  return Crs(GeocentricCrs{std::move(name), std::move(datum), geocentric_cs(u), parse_identifier(geoccs),
                           std::nullopt});
}

}  // namespace tervane_crs::wkt::parser
