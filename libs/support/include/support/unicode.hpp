#pragma once
// UTF-8 stepping and Unicode white space.
//
// Texts are UTF-8 but arrive from callers as plain bytes, so nothing here
// assumes they are well formed: a byte that does not start a complete, valid
// sequence is treated as a character of its own (and is never white space).

#include <cstddef>
#include <string_view>

namespace support {

// One character of a UTF-8 text: its scalar value (or kInvalidCodePoint for a
// stray byte) and its length in bytes (at least 1).
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
};

inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;

// Decodes the character that starts at s[i]; i must be < s.size().
constexpr Utf8Char utf8_char_at(std::string_view s, std::size_t i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1F, min = 0x80;
  else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, cp = b0 & 0x0F, min = 0x800;
  else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, cp = b0 & 0x07, min = 0x10000;
  else return {kInvalidCodePoint, 1};
  if (len > s.size() - i) return {kInvalidCodePoint, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {kInvalidCodePoint, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are not characters.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kInvalidCodePoint, 1};
  return {cp, len};
}

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t cp) noexcept {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The text without Unicode white space at either end.
constexpr std::string_view trim_white_space(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Utf8Char c = utf8_char_at(s, begin);
    if (!is_white_space(c.code_point)) break;
    begin += c.length;
  }
  // Walk forwards so that multi-byte white space at the end is recognised
  // without decoding backwards; remember where the last non-space ends.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    const Utf8Char c = utf8_char_at(s, i);
    i += c.length;
    if (!is_white_space(c.code_point)) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace support
