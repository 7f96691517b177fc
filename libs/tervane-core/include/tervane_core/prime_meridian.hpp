#pragma once
// The built-in prime meridians named by the `pm` parameter.

#include <span>
#include <string_view>

#include "tervane_core/error.hpp"

namespace tervane_core {

// `angle` is the meridian's longitude east of Greenwich as an angle text
// (degrees, minutes, seconds and hemisphere), read with dmstor.
struct PrimeMeridianEntry {
  std::string_view id;
  std::string_view angle;
};

std::span<const PrimeMeridianEntry> prime_meridians() noexcept;

// Exact, case-sensitive lookup by id; nullptr when unknown.
const PrimeMeridianEntry* find_prime_meridian(std::string_view id) noexcept;

// The meridian's longitude east of Greenwich in radians;
// ProjError::IllegalParameterValue for an unknown id.
ProjResult<double> prime_meridian_offset(std::string_view id);

}  // namespace tervane_core
