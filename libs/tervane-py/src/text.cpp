#include "text.hpp"

#include <cstdint>
#include <cstdio>

#include "support/numeric.hpp"

namespace tervane_py {
namespace {

// Decodes one UTF-8 sequence at s[i]; advances i. Texts from Python are
// valid UTF-8; a stray byte is returned as itself.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto c0 = static_cast<unsigned char>(s[i]);
  int len = c0 < 0x80 ? 1 : c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : 4;
  if (c0 >= 0x80 && c0 < 0xC0) len = 1;
  if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
  char32_t cp = len == 1 ? c0 : len == 2 ? (c0 & 0x1F) : len == 3 ? (c0 & 0x0F) : (c0 & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

bool is_printable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;  // control characters
  switch (cp) {
    case 0xA0: case 0xAD: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000: case 0xFEFF:
      return false;
    default: break;
  }
  if (cp >= 0x2000 && cp <= 0x200F) return false;  // spaces and zero-width marks
  if (cp >= 0x202A && cp <= 0x202E) return false;  // bidirectional embedding
  if (cp >= 0x2060 && cp <= 0x206F) return false;  // invisible operators
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
  if (cp >= 0xFFF0 && cp <= 0xFFFB) return false;
  if ((cp & 0xFFFE) == 0xFFFE) return false;       // noncharacters
  return cp <= 0x10FFFF;
}

}  // namespace

// The fewest significant digits that read back, written out positionally:
// 1e23 is a 1 and 23 zeros, not the digits of its binary value.
std::string float_text(double v) {
  std::string out;
  support::append_shortest_digits(out, v);
  return out;
}

std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (is_printable(cp)) {
      out.append(s.substr(start, i - start));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  out += '"';
  return out;
}

}  // namespace tervane_py
