#pragma once
// Helpers shared by the lookups' source files.

#include <initializer_list>
#include <string>
#include <string_view>

#include "tervane_db/sql_helpers.hpp"

namespace tervane_db::detail {

// The parts joined into one SQL text.
inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (std::string_view p : parts) out += p;
  return out;
}

}  // namespace tervane_db::detail
