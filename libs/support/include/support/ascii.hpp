#pragma once
// ASCII letter case: SQL keywords, collation and type names, WKT keywords and
// number spellings compare without regard to the case of A-Z only; every
// other byte (UTF-8 included) compares as itself.

#include <cstddef>
#include <string_view>

namespace support {

constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

constexpr char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

constexpr bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace support
