#include "tervane_crs/cs.hpp"

#include <array>

namespace tervane_crs {

namespace {

constexpr std::array<std::string_view, 18> kDirectionTexts = {
    "north",       "south",       "east",           "west",           "up",          "down",
    "geocentricX", "geocentricY", "geocentricZ",    "future",         "past",        "unspecified",
    "columnPositive", "columnNegative", "rowPositive", "rowNegative", "towards",   "awayFrom",
};

Axis axis(const char* name, const char* abbreviation, AxisDirection direction, UnitOfMeasure unit) {
  return Axis{name, abbreviation, direction, std::move(unit)};
}

}  // namespace

std::string_view to_string(AxisDirection d) noexcept {
  const auto i = static_cast<std::size_t>(d);
  return i < kDirectionTexts.size() ? kDirectionTexts[i] : std::string_view("unspecified");
}

std::ostream& operator<<(std::ostream& os, AxisDirection d) { return os << to_string(d); }

CoordinateSystem CoordinateSystem::ellipsoidal_2d_lat_long_deg() {
  return {{axis("Latitude", "Lat", AxisDirection::North, UnitOfMeasure::degree()),
           axis("Longitude", "Lon", AxisDirection::East, UnitOfMeasure::degree())},
          CsKind::Ellipsoidal2D};
}

CoordinateSystem CoordinateSystem::ellipsoidal_3d() {
  return {{axis("Latitude", "Lat", AxisDirection::North, UnitOfMeasure::degree()),
           axis("Longitude", "Lon", AxisDirection::East, UnitOfMeasure::degree()),
           axis("Ellipsoidal height", "h", AxisDirection::Up, UnitOfMeasure::metre())},
          CsKind::Ellipsoidal3D};
}

CoordinateSystem CoordinateSystem::cartesian_2d_en_metre() {
  return cartesian_cs_2d("metre", 1.0);
}

CoordinateSystem cartesian_cs_2d(std::string unit_name, double factor_to_metre) {
  const UnitOfMeasure unit{std::move(unit_name), factor_to_metre, UnitKind::Linear};
  return {{axis("Easting", "E", AxisDirection::East, unit), axis("Northing", "N", AxisDirection::North, unit)},
          CsKind::Cartesian2D};
}

CoordinateSystem CoordinateSystem::cartesian_3d_geocentric_metre() {
  return {{axis("Geocentric X", "X", AxisDirection::GeocentricX, UnitOfMeasure::metre()),
           axis("Geocentric Y", "Y", AxisDirection::GeocentricY, UnitOfMeasure::metre()),
           axis("Geocentric Z", "Z", AxisDirection::GeocentricZ, UnitOfMeasure::metre())},
          CsKind::Geocentric};
}

CoordinateSystem CoordinateSystem::vertical_up_metre() { return vertical_with_unit(UnitOfMeasure::metre()); }

CoordinateSystem CoordinateSystem::vertical_with_unit(UnitOfMeasure unit) {
  return {{axis("Gravity-related height", "H", AxisDirection::Up, std::move(unit))}, CsKind::Vertical};
}

CoordinateSystem CoordinateSystem::vertical_depth(UnitOfMeasure unit) {
  return {{axis("Depth", "D", AxisDirection::Down, std::move(unit))}, CsKind::Vertical};
}

std::optional<AxisInfo> CoordinateSystem::axis_info(std::size_t index) const {
  if (index >= axes.size()) return std::nullopt;
  const Axis& a = axes[index];
  return AxisInfo{a.name, a.abbreviation, a.direction, a.unit.name, a.unit.factor};
}

}  // namespace tervane_crs
