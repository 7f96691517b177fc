#include "tervane_crs/crs.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "projection_build.hpp"
#include "support/ascii.hpp"
#include "tervane_crs/wkt/methods.hpp"

namespace tervane_crs {

namespace {

template <class C>
concept HasAreaOfUse = requires(C c) { c.area_of_use; };

template <class C>
concept HasCs = requires(C c) { c.cs; };

}  // namespace

bool operator==(const CompoundCrs& x, const CompoundCrs& y) {
  return x.name == y.name && x.components == y.components && x.identifier == y.identifier &&
         x.area_of_use == y.area_of_use;
}

bool operator==(const BoundCrs& x, const BoundCrs& y) {
  return x.name == y.name && x.source_crs == y.source_crs && x.target_crs == y.target_crs &&
         x.transformation == y.transformation && x.identifier == y.identifier;
}

Crs Crs::compound(std::string name, Crs horizontal, Crs vertical) {
  CompoundCrs c;
  c.name = std::move(name);
  c.components.reserve(2);
  c.components.push_back(std::move(horizontal));
  c.components.push_back(std::move(vertical));
  return Crs(std::move(c));
}

const std::string& Crs::name() const noexcept {
  return std::visit([](const auto& c) -> const std::string& { return c.name; }, value);
}

void Crs::set_name(std::string name) {
  std::visit([&](auto& c) { c.name = std::move(name); }, value);
}

const std::optional<Identifier>& Crs::identifier() const noexcept {
  return std::visit([](const auto& c) -> const std::optional<Identifier>& { return c.identifier; }, value);
}

void Crs::set_identifier(Identifier id) {
  std::visit([&](auto& c) { c.identifier = std::move(id); }, value);
}

std::optional<AreaOfUse> Crs::area_of_use() const {
  return std::visit(
      [](const auto& c) -> std::optional<AreaOfUse> {
        if constexpr (HasAreaOfUse<decltype(c)>) return c.area_of_use;
        else return std::nullopt;
      },
      value);
}

void Crs::set_area_of_use(AreaOfUse area) {
  std::visit(
      [&](auto& c) {
        if constexpr (HasAreaOfUse<decltype(c)>) c.area_of_use = std::move(area);
      },
      value);
}

CrsKind Crs::coordinate_kind() const noexcept {
  const Crs* c = this;
  while (const auto* bound = c->get_if<BoundCrs>()) c = &*bound->source_crs;
  return c->kind();
}

const GeodeticReferenceFrame* Crs::geodetic_frame() const noexcept {
  const Crs* c = this;
  while (const auto* bound = c->get_if<BoundCrs>()) c = &*bound->source_crs;
  switch (c->kind()) {
    case CrsKind::Geographic: return &std::get<GeographicCrs>(c->value).datum;
    case CrsKind::Geocentric: return &std::get<GeocentricCrs>(c->value).datum;
    case CrsKind::Projected: return &std::get<ProjectedCrs>(c->value).base_crs.datum;
    case CrsKind::DerivedProjected: return &std::get<DerivedProjectedCrs>(c->value).base_crs.base_crs.datum;
    default: return nullptr;
  }
}

GeodeticReferenceFrame* own_geodetic_frame(Crs& crs) noexcept {
  if (auto* g = crs.get_if<GeographicCrs>()) return &g->datum;
  if (auto* g = crs.get_if<GeocentricCrs>()) return &g->datum;
  if (auto* p = crs.get_if<ProjectedCrs>()) return &p->base_crs.datum;
  return nullptr;
}

std::optional<std::string> Crs::datum_name() const {
  const GeodeticReferenceFrame* frame = geodetic_frame();
  if (frame == nullptr) return std::nullopt;
  return frame->name;
}

std::optional<EllipsoidParams> Crs::ellipsoid_params() const {
  const GeodeticReferenceFrame* frame = geodetic_frame();
  if (frame == nullptr) return std::nullopt;
  // The inverse flattening as the definition gives it, not its quotient
  // of the derived figures, which differs in the last digits.
  const Ellipsoid& e = frame->ellipsoid;
  return EllipsoidParams{frame->proj_ellps.value_or("unknown"), e.a, e.literal_rf.value_or(e.rf), e.b};
}

std::optional<AxisInfo> Crs::axis_info(std::size_t index) const {
  // A bound CRS's coordinates are those of its source.
  if (const auto* bound = get_if<BoundCrs>()) return bound->source_crs->axis_info(index);
  return std::visit(
      [&](const auto& c) -> std::optional<AxisInfo> {
        if constexpr (HasCs<decltype(c)>) return c.cs.axis_info(index);
        else return std::nullopt;
      },
      value);
}

std::string conversion_axis_letters(const Conversion& conversion) {
  // The first axis option is the one the engine reads.
  for (const RawParam& p : conversion.proj_params) {
    if (p.key != "axis") continue;
    const std::string_view v = p.value ? std::string_view(*p.value) : std::string_view();
    const std::string letters(v.substr(0, 2));
    if (cartesian_cs_2d_oriented(letters, "", 1.0)) return letters;
    break;
  }
  return "en";
}

CoordinateSystem cs_following_axis_option(const Conversion& conversion, CoordinateSystem en) {
  const std::string letters = conversion_axis_letters(conversion);
  if (letters == "en" || en.axes.empty()) return en;
  const UnitOfMeasure& unit = en.axes.front().unit;
  if (auto turned = cartesian_cs_2d_oriented(letters, unit.name, unit.factor)) return std::move(*turned);
  return en;
}

bool Crs::is_easting_first() const {
  const Crs* c = this;
  for (;;) {
    switch (c->kind()) {
      case CrsKind::Geographic: {
        const auto& axes = std::get<GeographicCrs>(c->value).cs.axes;
        return axes.empty() || axes.front().direction == AxisDirection::East;
      }
      case CrsKind::Projected:
      case CrsKind::DerivedProjected: return true;
      case CrsKind::Compound: {
        const auto& components = std::get<CompoundCrs>(c->value).components;
        if (components.empty()) return false;
        c = &components.front();
        break;
      }
      case CrsKind::Bound: c = &*std::get<BoundCrs>(c->value).source_crs; break;
      default: return false;
    }
  }
}

namespace {

// Relative to the larger factor; NaN fails.
bool same_factor(double x, double y) noexcept {
  return std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y));
}

// The same axes in the same order, with the same directions and units (by
// their factors: a unit's name does not change a coordinate).
bool same_axes(const CoordinateSystem& a, const CoordinateSystem& b) noexcept {
  if (a.kind != b.kind || a.axes.size() != b.axes.size()) return false;
  for (std::size_t i = 0; i < a.axes.size(); ++i) {
    const Axis& x = a.axes[i];
    const Axis& y = b.axes[i];
    if (x.direction != y.direction || x.unit.kind != y.unit.kind || !same_factor(x.unit.factor, y.unit.factor))
      return false;
  }
  return true;
}

// Raw keys that the coordinate system carries instead (the linear unit), and
// "k", which is "k_0" under its older name.
bool unit_key(std::string_view key) noexcept { return key == "units" || key == "to_meter"; }
std::string_view canonical_key(std::string_view key) noexcept { return key == "k" ? "k_0" : key; }

const RawParam* first_raw(const std::vector<RawParam>& params, std::string_view key) noexcept {
  for (const RawParam& p : params)
    if (canonical_key(p.key) == key) return &p;
  return nullptr;
}

// How alike two conversions' parameters are: apart (another projection,
// or a value beyond the tolerance of its unit), the same (every value
// equal to its last digits) or near (within the tolerances, but not equal:
// only where the projections put points shows whether they are one).
enum class Likeness { Apart, Near, Same };

// Tolerances of a value in degrees, metres and other units: near, or
// equal but for rounding (a unit's conversion, relative to the value beyond
// a magnitude of one), which moves no point by a micrometre.
struct Tolerances {
  double angle, length, other;
  bool relative;
};
constexpr Tolerances kRounding{1e-13, 1e-13, 1e-13, true};
// Values this near are compared by where the projections put points (as
// wkt::methods::same_values has them).
constexpr Tolerances kNear{1e-4, 1.0, 1e-6, false};

// NaN fails.
bool within(double x, double y, wkt::methods::ParamUnit unit, const Tolerances& t) noexcept {
  namespace m = wkt::methods;
  const double tolerance = unit == m::ParamUnit::Angle ? t.angle : unit == m::ParamUnit::Length ? t.length : t.other;
  const double scale = t.relative ? std::max({1.0, std::fabs(x), std::fabs(y)}) : 1.0;
  return std::fabs(x - y) <= tolerance * scale;
}

// Every key of `a` (its first occurrence, which is the one a projection
// reads) is in `b` with the same value: the same number within the
// tolerance of the key's unit, or else the same text or flag.
bool raw_params_within(const std::vector<RawParam>& a, const std::vector<RawParam>& b, const Tolerances& t) {
  namespace m = wkt::methods;
  for (const RawParam& p : a) {
    const std::string_view key = canonical_key(p.key);
    if (unit_key(key) || first_raw(a, key) != &p) continue;
    const RawParam* q = first_raw(b, key);
    if (q == nullptr || p.value.has_value() != q->value.has_value()) return false;
    if (!p.value) continue;
    const m::ParamUnit unit = m::proj_key_unit(key);
    const std::optional<double> x = m::raw_value(p, unit);
    const std::optional<double> y = m::raw_value(*q, unit);
    if (x && y) {
      if (!within(*x, *y, unit, t)) return false;
    } else if (x || y || *p.value != *q->value) {
      return false;
    }
  }
  return true;
}

// The values of one method's parameters all within the tolerances; a value
// the projection fixes itself changes nothing.
bool values_within(const wkt::methods::Method& method, std::span<const double> a, std::span<const double> b,
                   const Tolerances& t) noexcept {
  if (a.size() != method.params.size() || b.size() != method.params.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!method.params[i].key.empty() && !within(a[i], b[i], method.params[i].unit, t)) return false;
  return true;
}

// The same projection with the same parameters: compared in EPSG terms
// when both conversions have such a form (so that a UTM zone equals its
// Transverse Mercator, and a parameter left out equals its default), else
// by PROJ method and raw parameters. A conversion with an EPSG form never
// equals one without, which carries an option the form cannot.
Likeness conversion_likeness(const Conversion& a, const Conversion& b) {
  namespace m = wkt::methods;
  const std::optional<m::EpsgForm> fa = m::conversion_epsg_form(a);
  const std::optional<m::EpsgForm> fb = m::conversion_epsg_form(b);
  if (fa && fb) {
    if (!m::same_form(*fa->method, *fb->method) || !m::same_values(*fa->method, fa->values, fb->values))
      return Likeness::Apart;
    return values_within(*fa->method, fa->values, fb->values, kRounding) ? Likeness::Same : Likeness::Near;
  }
  if (fa || fb) return Likeness::Apart;
  const std::optional<Conversion> ta = m::utm_as_tmerc(a);
  const std::optional<Conversion> tb = m::utm_as_tmerc(b);
  const Conversion& x = ta ? *ta : a;
  const Conversion& y = tb ? *tb : b;
  const auto both_ways = [&](const Tolerances& t) {
    return raw_params_within(x.proj_params, y.proj_params, t) && raw_params_within(y.proj_params, x.proj_params, t);
  };
  if (x.proj_method != y.proj_method || !both_ways(kNear)) return Likeness::Apart;
  return both_ways(kRounding) ? Likeness::Same : Likeness::Near;
}

// Whether two conversions are of one projection, UTM being a Transverse
// Mercator.
bool same_projection_key(const Conversion& a, const Conversion& b) noexcept {
  const auto family = [](std::string_view k) {
    return k == "utm" || k == "etmerc" ? std::string_view("tmerc") : k;
  };
  return family(a.proj_method) == family(b.proj_method);
}

// The region where two projected CRSs' points are compared: both areas of
// use together (so that the answer is the same both ways), else the one
// either has; none without.
std::optional<detail::LonLatBox> compared_region(const ProjectedCrs& a, const ProjectedCrs& b) {
  const auto box = [](const std::optional<AreaOfUse>& area) -> std::optional<detail::LonLatBox> {
    if (!area || !std::isfinite(area->west) || !std::isfinite(area->east) || !std::isfinite(area->south) ||
        !std::isfinite(area->north) || area->south > area->north)
      return std::nullopt;
    detail::LonLatBox out{area->west, area->south, area->east, area->north};
    if (out.east < out.west) out.east += 360.0;
    return out;
  };
  const std::optional<detail::LonLatBox> x = box(a.area_of_use);
  const std::optional<detail::LonLatBox> y = box(b.area_of_use);
  if (!x || !y) return x ? x : y;
  return detail::LonLatBox{std::min(x->west, y->west), std::min(x->south, y->south), std::max(x->east, y->east),
                           std::max(x->north, y->north)};
}

// Two projected CRSs whose points land less than a millimetre apart are
// one; this many metres.
constexpr double kSamePlace = 1e-3;

// Prime meridians a hair apart (in radians), which a projection's own
// longitude may make up for.
constexpr double kMeridianHair = 1e-4 * 0.017453292519943295;

// How far apart the two projections put the points of their region at the
// worst (`own_meridians`: each about its datum's meridian); none where one
// does not build. The order of the two does not matter.
std::optional<double> projection_gap(const ProjectedCrs& a, const ProjectedCrs& b, bool own_meridians) {
  const bool ordered = a.conversion.proj_method <= b.conversion.proj_method;
  const ProjectedCrs& first = ordered ? a : b;
  const ProjectedCrs& second = ordered ? b : a;
  return detail::largest_projection_gap(first.conversion, first.base_crs.datum, second.conversion,
                                        second.base_crs.datum, compared_region(a, b), own_meridians);
}

bool same_projected(const ProjectedCrs& a, const ProjectedCrs& b) {
  if (!same_axes(a.cs, b.cs)) return false;
  if (!a.base_crs.datum.is_equivalent(b.base_crs.datum)) {
    // Datums apart only by a hair in their meridians: one CRS where the
    // projections, each about its own meridian, put every point of the
    // area within a millimetre of each other.
    GeodeticReferenceFrame moved = b.base_crs.datum;
    moved.prime_meridian.longitude = a.base_crs.datum.prime_meridian.longitude;
    if (!(std::fabs(a.base_crs.datum.prime_meridian.longitude - b.base_crs.datum.prime_meridian.longitude) <
          kMeridianHair) ||
        !a.base_crs.datum.is_equivalent(moved) || !same_projection_key(a.conversion, b.conversion))
      return false;
    const std::optional<double> gap = projection_gap(a, b, true);
    return gap && *gap < kSamePlace;
  }
  Likeness likeness = conversion_likeness(a.conversion, b.conversion);
  // A key the projection does not read changes no coordinate, and the
  // writers leave it out: compared without such keys, a CRS equals what its
  // texts read back as. (The projections are built only for conversions of
  // one projection that differ as given.)
  if (likeness == Likeness::Apart && same_projection_key(a.conversion, b.conversion))
    likeness = conversion_likeness(detail::without_unread_keys(a.conversion, a.base_crs.datum),
                                   detail::without_unread_keys(b.conversion, b.base_crs.datum));
  if (likeness != Likeness::Near) return likeness == Likeness::Same;
  // Values a hair apart: one CRS only when no point of the area (or of the
  // region around the origin) lands a millimetre from where the other puts
  // it. The values alone cannot tell: a hair in a latitude of origin near a
  // pole moves points decimetres.
  const std::optional<double> gap = projection_gap(a, b, false);
  // Projections that do not build were compared by their values alone.
  return !gap || *gap < kSamePlace;
}

// By code when both datums carry one of the same authority, else by name;
// a vertical datum has no figures to compare.
bool same_vertical_datum(const VerticalReferenceFrame& a, const VerticalReferenceFrame& b) noexcept {
  if (a.geoidgrids != b.geoidgrids) return false;
  if (a.identifier && b.identifier && support::ascii_iequals(a.identifier->authority, b.identifier->authority))
    return a.identifier->code == b.identifier->code;
  return support::ascii_iequals(a.name, b.name);
}

bool same_shift(const std::optional<DatumShift>& x, const std::optional<DatumShift>& y) noexcept {
  if (x.has_value() != y.has_value()) return false;
  return !x || tervane_crs::same_shift(*x, *y);
}

// A bound CRS whose transformation leads to WGS 84 as its innermost source
// with that transformation for its datum's shift: what the operations take
// it for, and how WKT1 writes it (and WKT2 writes such a shift back as a
// bound CRS). Nothing for other bound CRSs, or a source without a datum.
std::optional<Crs> as_shifted_source(const Crs& crs) {
  const auto* bound = crs.get_if<BoundCrs>();
  if (bound == nullptr) return std::nullopt;
  const std::optional<DatumShift> shift = wgs84_shift_of(*bound);
  if (!shift) return std::nullopt;
  const Crs* source = &*bound->source_crs;
  while (const auto* b = source->get_if<BoundCrs>()) source = &*b->source_crs;
  Crs out = *source;
  GeodeticReferenceFrame* frame = nullptr;
  if (auto* g = out.get_if<GeographicCrs>()) frame = &g->datum;
  else if (auto* c = out.get_if<GeocentricCrs>()) frame = &c->datum;
  else if (auto* p = out.get_if<ProjectedCrs>()) frame = &p->base_crs.datum;
  else if (auto* d = out.get_if<DerivedProjectedCrs>()) frame = &d->base_crs.base_crs.datum;
  if (frame == nullptr) return std::nullopt;
  frame->towgs84 = shift;
  frame->shift_from_name = false;
  return out;
}

// A geographic CRS with an ellipsoidal height as the compound CRS of its
// latitude and longitude and the unnamed vertical CRS of its height: the
// same coordinates, which the operations take the same way. Nothing for
// other CRSs.
std::optional<Crs> heights_apart(const Crs& crs) {
  const auto* g = crs.get_if<GeographicCrs>();
  if (g == nullptr) return std::nullopt;
  const std::optional<UnitOfMeasure> height = ellipsoidal_height_unit(g->cs);
  if (!height || g->cs.axes[2].direction != AxisDirection::Up) return std::nullopt;
  GeographicCrs horizontal = *g;
  horizontal.cs.axes.pop_back();
  horizontal.cs.kind = CsKind::Ellipsoidal2D;
  return Crs::compound(g->name, Crs(std::move(horizontal)), Crs(unnamed_vertical_crs(*height, false, std::nullopt)));
}

}  // namespace

VerticalCrs unnamed_vertical_crs(UnitOfMeasure unit, bool depth, std::optional<std::string> geoidgrids) {
  CoordinateSystem cs = depth ? CoordinateSystem::vertical_depth(std::move(unit))
                              : CoordinateSystem::vertical_with_unit(std::move(unit));
  return VerticalCrs{depth ? "unknown depth" : "unknown height",
                     VerticalReferenceFrame{"unknown", {}, {}, std::move(geoidgrids)}, std::move(cs), {}, {}};
}

bool Crs::is_equivalent(const Crs& other) const {
  if (const std::optional<Crs> x = as_shifted_source(*this)) return x->is_equivalent(other);
  if (const std::optional<Crs> y = as_shifted_source(other)) return is_equivalent(*y);
  if (kind() == CrsKind::Compound && other.kind() == CrsKind::Geographic)
    if (const std::optional<Crs> y = heights_apart(other)) return is_equivalent(*y);
  if (kind() == CrsKind::Geographic && other.kind() == CrsKind::Compound)
    if (const std::optional<Crs> x = heights_apart(*this)) return x->is_equivalent(other);
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case CrsKind::Geographic: {
      const auto& x = std::get<GeographicCrs>(value);
      const auto& y = std::get<GeographicCrs>(other.value);
      return x.datum.is_equivalent(y.datum) && same_axes(x.cs, y.cs);
    }
    case CrsKind::Geocentric: {
      const auto& x = std::get<GeocentricCrs>(value);
      const auto& y = std::get<GeocentricCrs>(other.value);
      return x.datum.is_equivalent(y.datum) && same_axes(x.cs, y.cs);
    }
    case CrsKind::Projected: return same_projected(std::get<ProjectedCrs>(value), std::get<ProjectedCrs>(other.value));
    case CrsKind::DerivedProjected: {
      const auto& x = std::get<DerivedProjectedCrs>(value);
      const auto& y = std::get<DerivedProjectedCrs>(other.value);
      return same_projected(x.base_crs, y.base_crs) &&
             conversion_likeness(x.conversion, y.conversion) != Likeness::Apart &&
             same_axes(x.cs, y.cs);
    }
    case CrsKind::Vertical: {
      const auto& x = std::get<VerticalCrs>(value);
      const auto& y = std::get<VerticalCrs>(other.value);
      return same_vertical_datum(x.datum, y.datum) && same_axes(x.cs, y.cs);
    }
    case CrsKind::Compound: {
      const auto& x = std::get<CompoundCrs>(value).components;
      const auto& y = std::get<CompoundCrs>(other.value).components;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!x[i].is_equivalent(y[i])) return false;
      return true;
    }
    case CrsKind::Bound: {
      const auto& x = std::get<BoundCrs>(value);
      const auto& y = std::get<BoundCrs>(other.value);
      return x.source_crs->is_equivalent(*y.source_crs) && x.target_crs->is_equivalent(*y.target_crs) &&
             same_shift(x.transformation, y.transformation);
    }
    case CrsKind::Temporal: {
      const auto& x = std::get<TemporalCrs>(value);
      const auto& y = std::get<TemporalCrs>(other.value);
      const bool same_factor_stated = x.time_unit_factor.has_value() == y.time_unit_factor.has_value() &&
                                      (!x.time_unit_factor || same_factor(*x.time_unit_factor, *y.time_unit_factor));
      return support::ascii_iequals(x.datum_name, y.datum_name) && x.time_origin == y.time_origin &&
             support::ascii_iequals(x.time_unit, y.time_unit) && same_factor_stated &&
             support::ascii_iequals(x.cs_type, y.cs_type) && x.axis_past == y.axis_past;
    }
    case CrsKind::Engineering: {
      const auto& x = std::get<EngineeringCrs>(value);
      const auto& y = std::get<EngineeringCrs>(other.value);
      const auto cs = [](const EngineeringCrs& e) {
        return e.cs.axes.empty() ? CoordinateSystem::cartesian_2d_en_metre() : e.cs;
      };
      return support::ascii_iequals(x.datum_name, y.datum_name) && same_axes(cs(x), cs(y));
    }
  }
  return false;
}

std::optional<DatumShift> wgs84_shift_of(const BoundCrs& bound) {
  if (!bound.transformation) return std::nullopt;
  const GeodeticReferenceFrame* hub = bound.target_crs->geodetic_frame();
  if (hub == nullptr) return std::nullopt;
  const bool wgs84 = (hub->proj_datum && *hub->proj_datum == "WGS84") ||
                     (std::fabs(hub->ellipsoid.a - 6378137.0) < 0.5 &&
                      std::fabs(hub->ellipsoid.rf - 298.257223563) < 1e-6);
  if (!wgs84) return std::nullopt;
  return bound.transformation;
}

}  // namespace tervane_crs
