#pragma once
// The built-in linear and angular units, used by the `units` and `vunits`
// parameters and by the unit-conversion step.

#include <span>
#include <string_view>

namespace tervane_core {

// For a linear unit `factor` is metres per unit, for an angular unit radians
// per unit. `factor` is the exact number, not a reading of `factor_text`
// (the two differ in the last digits for some survey units).
struct UnitEntry {
  std::string_view id;
  std::string_view factor_text;
  std::string_view name;
  double factor;
};

std::span<const UnitEntry> linear_units() noexcept;
std::span<const UnitEntry> angular_units() noexcept;

// Exact, case-sensitive lookups by id; nullptr when there is no such unit.
const UnitEntry* find_linear_unit(std::string_view id) noexcept;
const UnitEntry* find_angular_unit(std::string_view id) noexcept;

}  // namespace tervane_core
