#pragma once
// Byte classes shared by the JSON reader and writer.

#include <array>
#include <cstdint>
#include <string>

namespace quern_core::json::detail {

// JSON white space: tab, line feed, carriage return and space only.
inline constexpr std::array<bool, 256> WS_TABLE = [] {
  std::array<bool, 256> t{};
  t[0x09] = t[0x0A] = t[0x0D] = t[0x20] = true;
  return t;
}();

// 1 white space, 2 decimal digit, 3 the letters a-f and A-F, 0 otherwise;
// bit 1 set marks a hexadecimal digit.
inline constexpr std::array<std::uint8_t, 256> CHARACTER_TYPE = [] {
  std::array<std::uint8_t, 256> t{};
  t[0x09] = t[0x0A] = t[0x0D] = t[0x20] = 1;
  for (int c = '0'; c <= '9'; ++c) t[c] = 2;
  for (int c = 'a'; c <= 'f'; ++c) t[c] = 3;
  for (int c = 'A'; c <= 'F'; ++c) t[c] = 3;
  return t;
}();

// 4 for printable ASCII that a JSON string may hold unescaped (not the double
// quote or the backslash), 0 otherwise.
inline constexpr std::array<std::uint8_t, 256> CHARACTER_TYPE_OK = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0x20; c <= 0x7E; ++c) t[c] = 4;
  t['"'] = 0;
  t['\\'] = 0;
  return t;
}();

constexpr bool is_ws(unsigned char c) noexcept { return WS_TABLE[c]; }
constexpr bool is_digit(unsigned char c) noexcept { return CHARACTER_TYPE[c] == 2; }
constexpr bool is_hex(unsigned char c) noexcept { return (CHARACTER_TYPE[c] & 2) != 0; }

// A byte as the escape \u00XX, hexadecimal digits in lower case.
inline void append_u_escape(std::string& out, unsigned char c) {
  out.append("\\u00");
  constexpr char kHex[] = "0123456789abcdef";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

// The two-character escape of a control character, or 0 when it has none.
constexpr char short_escape(unsigned char c) noexcept {
  switch (c) {
    case 0x08: return 'b';
    case 0x09: return 't';
    case 0x0A: return 'n';
    case 0x0C: return 'f';
    case 0x0D: return 'r';
    default: return 0;
  }
}

// A control character below 0x20 as JSON writes it: its two-character
// escape where it has one, \u00XX otherwise.
inline void append_escaped_control(std::string& out, unsigned char c) {
  if (const char e = short_escape(c)) {
    out.push_back('\\');
    out.push_back(e);
  } else {
    append_u_escape(out, c);
  }
}

}  // namespace quern_core::json::detail
