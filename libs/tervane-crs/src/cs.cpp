/*
 * Builds the coordinate systems a CRS uses, and reads facts back from them: axis direction texts,
 * plane axis letters, the height unit and single axis records. The factories put their axes
 * together through one helper, and axis order carries meaning, since the readers pick axes by
 * position. Orientation letters go both ways: a plane system can be reduced to two letters such as
 * "ws", and those letters rebuild the axes in the same order.
 */
#include "tervane_crs/cs.hpp"

#include <array>

namespace tervane_crs {

namespace {

// Indexed by the numeric value of AxisDirection, so the order here must follow the enumerators; a
// text out of place would silently rename directions.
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
  // A value beyond the table, such as one cast from an integer, reads as "unspecified" instead of
  // indexing out of bounds.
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

namespace {

// Directions outside the plane give a NUL character, which plane_letters then rejects.
char letter_of(AxisDirection d) {
  switch (d) {
    case AxisDirection::East: return 'e';
    case AxisDirection::West: return 'w';
    case AxisDirection::North: return 'n';
    case AxisDirection::South: return 's';
    default: return 0;
  }
}

bool east_west(char c) { return c == 'e' || c == 'w'; }
bool north_south(char c) { return c == 'n' || c == 's'; }

// Takes one letter from each pair, in either order: "en" and "sw" pass, while "ew", "nn" and "enu"
// fail.
bool plane_letters(std::string_view letters) {
  return letters.size() == 2 && ((east_west(letters[0]) && north_south(letters[1])) ||
                                 (north_south(letters[0]) && east_west(letters[1])));
}

}  // namespace

// Only the first two axes count, so a third axis for height does not change the result. Axes
// pointing south then west give "sw"; north then up gives nothing.
std::optional<std::string> plane_axis_letters(const CoordinateSystem& cs) {
  if (cs.axes.size() < 2) return std::nullopt;
  std::string letters{letter_of(cs.axes[0].direction), letter_of(cs.axes[1].direction)};
  if (!plane_letters(letters)) return std::nullopt;
  return letters;
}

std::optional<CoordinateSystem> cartesian_cs_2d_oriented(std::string_view letters, std::string unit_name,
                                                         double factor_to_metre) {
  if (!plane_letters(letters)) return std::nullopt;
  const UnitOfMeasure unit{std::move(unit_name), factor_to_metre, UnitKind::Linear};
  CoordinateSystem cs{{}, CsKind::Cartesian2D};
  // The check above leaves exactly one match for each letter, so the result has two axes in the
  // order of the letters: "wn" gives Westing, then Northing.
  for (const char c : letters) {
    if (c == 'e') cs.axes.push_back(axis("Easting", "E", AxisDirection::East, unit));
    if (c == 'w') cs.axes.push_back(axis("Westing", "W", AxisDirection::West, unit));
    if (c == 'n') cs.axes.push_back(axis("Northing", "N", AxisDirection::North, unit));
    if (c == 's') cs.axes.push_back(axis("Southing", "S", AxisDirection::South, unit));
  }
  return cs;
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

// The Down direction is what tells a depth from a height, as the kind is Vertical for both; the
// PROJ writer tests it to set the third axis letter to 'd'.
CoordinateSystem CoordinateSystem::vertical_depth(UnitOfMeasure unit) {
  return {{axis("Depth", "D", AxisDirection::Down, std::move(unit))}, CsKind::Vertical};
}

// Both the kind and the count are checked, so the index below is in range; the height is taken to
// be the third axis whatever its direction.
std::optional<UnitOfMeasure> ellipsoidal_height_unit(const CoordinateSystem& cs) {
  if (cs.kind != CsKind::Ellipsoidal3D || cs.axes.size() != 3) return std::nullopt;
  return cs.axes[2].unit;
}

// An index past the last axis gives nothing, as does any index when there are no axes.
std::optional<AxisInfo> CoordinateSystem::axis_info(std::size_t index) const {
  if (index >= axes.size()) return std::nullopt;
  const Axis& a = axes[index];
  return AxisInfo{a.name, a.abbreviation, a.direction, a.unit.name, a.unit.factor};
}

}  // namespace tervane_crs
