#pragma once
// Where and for what a CRS may be used.

#include <optional>
#include <string>

namespace tervane_crs {

// The bounding box is in degrees, in the order west, south, east, north.
// A box crossing the antimeridian has west > east.
struct AreaOfUse {
  std::optional<std::string> description;
  std::optional<std::string> scope;
  double west = 0.0;
  double south = 0.0;
  double east = 0.0;
  double north = 0.0;

  friend bool operator==(const AreaOfUse&, const AreaOfUse&) = default;
};

}  // namespace tervane_crs
