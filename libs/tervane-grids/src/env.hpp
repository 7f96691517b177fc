#pragma once

#include <cstdlib>
#include <optional>
#include <string_view>

namespace tervane_grids::detail {

// The raw value of an environment variable; set but empty counts as unset.
inline std::optional<std::string_view> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string_view(v);
}

}  // namespace tervane_grids::detail
