#pragma once
// Units of measure and authority identifiers shared by every CRS part.

#include <cstdint>
#include <string>

namespace tervane_crs {

enum class UnitKind : std::uint8_t {
  Linear = 0,
  Angular = 1,
  Scale = 2,
};

// `factor` converts a value in this unit to the base unit of its kind:
// metre for linear, radian for angular, unity for scale units.
struct UnitOfMeasure {
  std::string name;
  double factor = 1.0;
  UnitKind kind = UnitKind::Linear;

  static UnitOfMeasure metre() { return {"metre", 1.0, UnitKind::Linear}; }
  static UnitOfMeasure degree() { return {"degree", 0.017453292519943295, UnitKind::Angular}; }
  static UnitOfMeasure scale_unity() { return {"unity", 1.0, UnitKind::Scale}; }

  friend bool operator==(const UnitOfMeasure&, const UnitOfMeasure&) = default;
};

// A code within an authority's register, such as ("EPSG", "4326").
struct Identifier {
  std::string authority;
  std::string code;

  friend bool operator==(const Identifier&, const Identifier&) = default;
};

}  // namespace tervane_crs
