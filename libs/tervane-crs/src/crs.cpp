#include "tervane_crs/crs.hpp"

#include <cmath>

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

std::optional<std::string> Crs::datum_name() const {
  const GeodeticReferenceFrame* frame = geodetic_frame();
  if (frame == nullptr) return std::nullopt;
  return frame->name;
}

std::optional<EllipsoidParams> Crs::ellipsoid_params() const {
  const GeodeticReferenceFrame* frame = geodetic_frame();
  if (frame == nullptr) return std::nullopt;
  return EllipsoidParams{frame->proj_ellps.value_or("unknown"), frame->ellipsoid.a, frame->ellipsoid.rf,
                         frame->ellipsoid.b};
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

bool Crs::is_equivalent(const Crs& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case CrsKind::Geographic:
      return std::get<GeographicCrs>(value).datum.is_equivalent(std::get<GeographicCrs>(other.value).datum);
    case CrsKind::Geocentric:
      return std::get<GeocentricCrs>(value).datum.is_equivalent(std::get<GeocentricCrs>(other.value).datum);
    case CrsKind::Projected: {
      const auto& x = std::get<ProjectedCrs>(value);
      const auto& y = std::get<ProjectedCrs>(other.value);
      return x.conversion.proj_method == y.conversion.proj_method && x.cs.kind == y.cs.kind &&
             x.base_crs.datum.is_equivalent(y.base_crs.datum);
    }
    case CrsKind::DerivedProjected: return false;
    default: return true;
  }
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
