#pragma once
// UTF-8 validation of byte strings cut out of SQL text.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace quern_sqlite3_parser::parser {

// Length of the longest valid UTF-8 prefix, and the length of the invalid
// sequence after it (0 when the text ends inside a sequence).
inline std::optional<std::pair<std::size_t, std::size_t>> utf8_error(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return std::make_pair(i, std::size_t{1});
    }
    for (std::size_t k = 1; k < n; ++k) {
      if (i + k >= s.size()) return std::make_pair(i, std::size_t{0});
      const auto b = static_cast<unsigned char>(s[i + k]);
      const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) return std::make_pair(i, k);
    }
    i += n;
  }
  return std::nullopt;
}

inline bool valid_utf8(std::string_view s) { return !utf8_error(s); }

}  // namespace quern_sqlite3_parser::parser
