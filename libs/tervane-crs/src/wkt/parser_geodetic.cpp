// Geographic and geocentric CRSs and their geodetic datums, WKT1 and WKT2.

#include <array>
#include <cmath>
#include <string>

#include "support/numeric.hpp"
#include "tervane_crs/wkt/parser.hpp"

namespace tervane_crs::wkt::parser {

using tervane_core::Ellipsoid;
using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;

namespace {

constexpr double kDegree = 0.017453292519943295;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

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

std::optional<AxisDirection> direction_of_word(std::string_view word) {
  static constexpr std::pair<std::string_view, AxisDirection> kWords[] = {
      {"north", AxisDirection::North}, {"south", AxisDirection::South}, {"east", AxisDirection::East},
      {"west", AxisDirection::West},   {"up", AxisDirection::Up},       {"down", AxisDirection::Down}};
  for (const auto& [w, d] : kWords)
    if (keyword_equals(word, w)) return d;
  return std::nullopt;
}

// The axes a geographic CRS node states, in order, when they are other
// than latitude, longitude (and height up) in degrees: a longitude-first
// order or another angular unit is kept. Nothing for the usual axes, or
// when the AXIS elements do not say enough (a direction that is no
// direction of a geographic axis).
std::optional<CoordinateSystem> stated_geographic_axes(const WktNode& crs, bool three_d, double angle_factor) {
  std::vector<const WktNode*> axes;
  for (const auto& v : crs.values)
    if (v.kind == WktValue::Kind::Node && keyword_equals(v.node.keyword, "AXIS")) axes.push_back(&v.node);
  if (axes.size() != (three_d ? 3u : 2u)) return std::nullopt;
  CoordinateSystem cs = three_d ? CoordinateSystem::ellipsoidal_3d() : CoordinateSystem::ellipsoidal_2d_lat_long_deg();
  CoordinateSystem stated{{}, cs.kind};
  for (const WktNode* a : axes) {
    std::optional<AxisDirection> dir;
    for (const auto& v : a->values)
      if (v.kind == WktValue::Kind::Word) {
        dir = direction_of_word(v.text);
        break;
      }
    if (!dir) return std::nullopt;
    // The usual axis of that direction, with the unit the element gives.
    const Axis* usual = nullptr;
    for (const Axis& u : cs.axes)
      if (u.direction == *dir) usual = &u;
    if (usual == nullptr) return std::nullopt;
    Axis axis = *usual;
    if (axis.unit.kind == UnitKind::Angular) {
      double factor = angle_factor;
      std::string unit_name;
      if (const WktNode* u = a->child_node_any({"ANGLEUNIT", "UNIT"})) {
        factor = u->nth_number(0).value_or(factor);
        unit_name = std::string(u->first_quoted().value_or(""));
      }
      factor = snap_degree_factor(factor);
      if (factor != kDegree) axis.unit = UnitOfMeasure{unit_name.empty() ? "unknown" : unit_name, factor,
                                                       UnitKind::Angular};
    }
    stated.axes.push_back(std::move(axis));
  }
  if (stated == cs) return std::nullopt;
  return stated;
}

}  // namespace

double snap_degree_factor(double f) noexcept { return std::fabs(f / kDegree - 1.0) < 1e-12 ? kDegree : f; }

double angle_to_degrees(double value, double f) noexcept {
  f = snap_degree_factor(f);
  return f == kDegree ? value : value * f * 57.29577951308232;
}

double find_angle_unit_factor(const WktNode& node) noexcept {
  const WktNode* unit = node.child_node_any({"UNIT", "ANGLEUNIT"});
  if (unit == nullptr) return kDegree;
  return snap_degree_factor(unit->nth_number(0).value_or(kDegree));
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
  // Compared in lower case; a short stack buffer would do for most names,
  // but names are unbounded, so search case-insensitively in place.
  static constexpr std::array<std::string_view, 4> kNeedles{"world geodetic system 1984", "wgs 84", "wgs_1984",
                                                            "wgs84"};
  for (auto needle : kNeedles) {
    if (needle.size() > name.size()) continue;
    for (std::size_t i = 0; i + needle.size() <= name.size(); ++i)
      if (keyword_equals(name.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

ProjResult<NamedEllipsoid> parse_ellipsoid(const WktNode& ellipsoid) {
  // A LENGTHUNIT inside is not applied: the axis is taken as written.
  std::string name = ellipsoid.name_or_unknown();
  // The values after the name are the semi-major axis and the inverse
  // flattening, in this order: anything else in their places (a word, a
  // text) makes the ellipsoid unreadable rather than a sphere or an axis
  // taken from a later number.
  std::size_t scalars = 0;
  bool named = false;
  for (const auto& v : ellipsoid.values) {
    if (v.kind == WktValue::Kind::Node) continue;
    if (v.kind == WktValue::Kind::Quoted && !named && scalars == 0) {
      named = true;
      continue;
    }
    if (scalars < 2 && v.kind != WktValue::Kind::Number) return fail(ProjError::InvalidSyntax);
    ++scalars;
  }
  auto a = ellipsoid.nth_number(0);
  if (!a) return fail(ProjError::InvalidSyntax);
  auto rf = ellipsoid.nth_number(1);
  Ellipsoid e = (!rf || *rf == 0.0) ? TRY(Ellipsoid::from_a_b(*a, *a)) : TRY(Ellipsoid::from_a_rf(*a, *rf));
  return NamedEllipsoid{std::move(name), e};
}

std::optional<DatumShift> parse_towgs84_node(const WktNode& towgs84) {
  const std::vector<double> n = towgs84.numbers();
  if (n.size() < 3) return std::nullopt;
  DatumShift s;
  s.tx = n[0];
  s.ty = n[1];
  s.tz = n[2];
  if (n.size() >= 7) {
    s.rx = n[3];
    s.ry = n[4];
    s.rz = n[5];
    s.ds = n[6];
    s.form = DatumShiftKind::SevenParameter;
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

  // The PRIMEM longitude is in the angular unit of a GEOGCS. A GEOCCS has a
  // linear UNIT, which must not be taken as radians per unit: its meridian
  // is in degrees.
  const double pm_factor = keyword_equals(outer.keyword, "GEOCCS") ? kDegree : find_angle_unit_factor(outer);
  frame.prime_meridian = read_prime_meridian(outer.child_node("PRIMEM"), pm_factor);

  std::optional<DatumShift> shift;
  if (const WktNode* t = datum->child_node("TOWGS84")) shift = parse_towgs84_node(*t);
  if (shift) {
    frame.proj_ellps = proj_ellipsoid_id(named);
    frame.towgs84 = shift;
  } else if (detect_wgs84_datum_name(frame.name) && is_builtin_ellipsoid(named.ellipsoid, "WGS84")) {
    frame.proj_ellps = "WGS84";
    frame.proj_datum = "WGS84";
    frame.towgs84 = zero_wgs84_shift();
  } else {
    frame.proj_ellps = proj_ellipsoid_id(named);
  }
  return frame;
}

ProjResult<GeodeticReferenceFrame> build_geodetic_frame_wkt2(const WktNode& crs) {
  GeodeticReferenceFrame frame;
  const WktNode* ell = nullptr;
  if (const WktNode* datum = crs.child_node_any({"DATUM", "GEODETICDATUM", "TRF"})) {
    frame.name = datum->name_or_unknown();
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

  // WKT2 gives the meridian its own ANGLEUNIT; PRIMEMERIDIAN is not read.
  const WktNode* primem = crs.child_node("PRIMEM");
  frame.prime_meridian =
      primem == nullptr ? PrimeMeridian::greenwich() : read_prime_meridian(primem, find_angle_unit_factor(*primem));

  if (detect_wgs84_datum_name(frame.name) && is_builtin_ellipsoid(named.ellipsoid, "WGS84")) {
    frame.proj_ellps = "WGS84";
    frame.proj_datum = "WGS84";
    frame.towgs84 = zero_wgs84_shift();
  } else {
    frame.proj_datum = frame.name;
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
  GeodeticReferenceFrame datum = TRY(build_geodetic_frame_wkt2(node));
  auto identifier = parse_identifier(node);
  auto area = parse_usage_area(node);

  // Only the CS kind word and dimension count; AXIS elements and units are
  // not read, the axes are always those of the chosen constructor.
  std::string cs_kind = "ellipsoidal";
  std::int64_t dim = 2;
  if (const WktNode* cs = node.child_node("CS")) {
    const WktValue* word = nullptr;
    for (const auto& v : cs->values)
      if (v.kind == WktValue::Kind::Word) {
        word = &v;
        break;
      }
    auto n = cs->nth_number(0);
    if (word != nullptr && n) {
      cs_kind = ascii_lower(word->text);
      dim = support::saturating_cast<std::int64_t>(*n);
    }
  }

  if (cs_kind == "cartesian" && dim == 3) {
    return Crs(GeocentricCrs{std::move(name), std::move(datum), CoordinateSystem::cartesian_3d_geocentric_metre(),
                             std::move(identifier), std::move(area)});
  }
  const bool three_d = cs_kind == "ellipsoidal" && dim == 3;
  CoordinateSystem cs = three_d ? CoordinateSystem::ellipsoidal_3d() : CoordinateSystem::ellipsoidal_2d_lat_long_deg();
  // Axes in another order or unit are kept as stated.
  double crs_angle_unit = kDegree;
  if (const WktNode* u = node.child_node("ANGLEUNIT")) crs_angle_unit = u->nth_number(0).value_or(kDegree);
  if (auto stated = stated_geographic_axes(node, three_d, crs_angle_unit)) cs = std::move(*stated);
  return Crs(GeographicCrs{std::move(name), std::move(datum), std::move(cs), std::move(identifier), std::move(area)});
}

ProjResult<Crs> build_geographic_wkt1(const WktNode& geogcs) {
  std::string name = geogcs.name_or_unknown();
  GeodeticReferenceFrame datum = TRY(build_geodetic_frame_wkt1(geogcs));
  // A longitude-first order is kept; the GEOGCS unit (in which WKT1 gives
  // angles) is the unit of both axes: coordinates of a GEOGCS in grads are
  // in grads.
  std::size_t axis_count = 0;
  for (const auto& v : geogcs.values)
    if (v.kind == WktValue::Kind::Node && keyword_equals(v.node.keyword, "AXIS")) ++axis_count;
  const bool three_d = axis_count == 3;
  CoordinateSystem cs = three_d ? CoordinateSystem::ellipsoidal_3d() : CoordinateSystem::ellipsoidal_2d_lat_long_deg();
  if (auto stated = stated_geographic_axes(geogcs, three_d, kDegree)) cs = std::move(*stated);
  const double factor = find_angle_unit_factor(geogcs);
  UnitOfMeasure unit = UnitOfMeasure::degree();
  if (factor != kDegree) {
    const WktNode* u = geogcs.child_node_any({"UNIT", "ANGLEUNIT"});
    const std::string_view unit_name = u != nullptr ? u->first_quoted().value_or("unknown") : "unknown";
    unit = UnitOfMeasure{std::string(unit_name), factor, UnitKind::Angular};
  }
  for (Axis& a : cs.axes)
    if (a.unit.kind == UnitKind::Angular) a.unit = unit;
  return Crs(GeographicCrs{std::move(name), std::move(datum), std::move(cs),
                           parse_identifier(geogcs), std::nullopt});
}

ProjResult<Crs> build_geocentric_wkt1(const WktNode& geoccs) {
  std::string name = geoccs.name_or_unknown();
  GeodeticReferenceFrame datum = TRY(build_geodetic_frame_wkt1(geoccs));
  return Crs(GeocentricCrs{std::move(name), std::move(datum), CoordinateSystem::cartesian_3d_geocentric_metre(),
                           parse_identifier(geoccs), std::nullopt});
}

}  // namespace tervane_crs::wkt::parser
