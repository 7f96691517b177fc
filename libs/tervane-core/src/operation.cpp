/*
 * Gives IoUnits values fixed names for debug output; a value outside the listed enumerators yields
 * "Whatever".
 */
#include "tervane_core/operation.hpp"

namespace tervane_core {

std::string_view debug_name(IoUnits u) noexcept {
  // Without a default label, compilers can warn about a missing case.
  switch (u) {
    case IoUnits::Whatever: return "Whatever";
    case IoUnits::Classic: return "Classic";
    case IoUnits::Projected: return "Projected";
    case IoUnits::Cartesian: return "Cartesian";
    case IoUnits::Radians: return "Radians";
    case IoUnits::Degrees: return "Degrees";
  }
  return "Whatever";
}

}  // namespace tervane_core
