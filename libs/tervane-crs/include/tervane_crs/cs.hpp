#pragma once
// Coordinate systems: the ordered axes of a CRS with their directions and units.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_crs/common.hpp"

namespace tervane_crs {

enum class AxisDirection : std::uint8_t {
  North = 0,
  South = 1,
  East = 2,
  West = 3,
  Up = 4,
  Down = 5,
  GeocentricX = 6,
  GeocentricY = 7,
  GeocentricZ = 8,
  Future = 9,
  Past = 10,
  Unspecified = 11,
  ColumnPositive = 12,
  ColumnNegative = 13,
  RowPositive = 14,
  RowNegative = 15,
  Towards = 16,
  AwayFrom = 17,
};

// "north", "geocentricX", "awayFrom", ...
std::string_view to_string(AxisDirection d) noexcept;
std::ostream& operator<<(std::ostream& os, AxisDirection d);

struct Axis {
  std::string name;
  std::string abbreviation;
  AxisDirection direction = AxisDirection::Unspecified;
  UnitOfMeasure unit;

  friend bool operator==(const Axis&, const Axis&) = default;
};

enum class CsKind : std::uint8_t {
  Ellipsoidal2D = 0,
  Ellipsoidal3D = 1,
  Cartesian2D = 2,
  Geocentric = 3,  // Cartesian 3D
  Vertical = 4,
};

// What callers outside the CRS code learn about one axis.
struct AxisInfo {
  std::string name;
  std::string abbreviation;
  AxisDirection direction = AxisDirection::Unspecified;
  std::string unit_name;
  double unit_factor = 1.0;

  friend bool operator==(const AxisInfo&, const AxisInfo&) = default;
};

struct CoordinateSystem {
  std::vector<Axis> axes;  // in coordinate order
  CsKind kind = CsKind::Ellipsoidal2D;

  // Latitude, longitude in degrees.
  static CoordinateSystem ellipsoidal_2d_lat_long_deg();
  // Latitude, longitude in degrees, ellipsoidal height in metres.
  static CoordinateSystem ellipsoidal_3d();
  // Easting, northing in metres.
  static CoordinateSystem cartesian_2d_en_metre();
  // Geocentric X, Y, Z in metres.
  static CoordinateSystem cartesian_3d_geocentric_metre();
  // Gravity-related height, up, in metres.
  static CoordinateSystem vertical_up_metre();
  // Gravity-related height, up, in the given unit.
  static CoordinateSystem vertical_with_unit(UnitOfMeasure unit);
  // Depth, down, in the given unit.
  static CoordinateSystem vertical_depth(UnitOfMeasure unit);

  // Absent for an index at or past the number of axes.
  std::optional<AxisInfo> axis_info(std::size_t index) const;

  friend bool operator==(const CoordinateSystem&, const CoordinateSystem&) = default;
};

// Easting, northing in a linear unit of the given name and factor to metres.
CoordinateSystem cartesian_cs_2d(std::string unit_name, double factor_to_metre);

// The unit of the ellipsoidal height of a 3D ellipsoidal coordinate system
// (its third axis); none for other systems.
std::optional<UnitOfMeasure> ellipsoidal_height_unit(const CoordinateSystem& cs);

// Plane axes are told by two letters in coordinate order, one of 'e' and
// 'w' and one of 'n' and 's' ("en", "ne", "sw", ...): the letters of a PROJ
// axis option, and of an axis pointing east, west, north or south.

// The letters of a coordinate system's first two axes; none when they are
// not one east-west and one north-south axis.
std::optional<std::string> plane_axis_letters(const CoordinateSystem& cs);
// Easting, westing, northing or southing axes in the order and with the
// directions of the letters, in a linear unit; none for letters that tell no
// plane axes.
std::optional<CoordinateSystem> cartesian_cs_2d_oriented(std::string_view letters, std::string unit_name,
                                                         double factor_to_metre);

}  // namespace tervane_crs
