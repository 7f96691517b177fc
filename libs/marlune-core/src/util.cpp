#include "quern_core/util.hpp"

#include <charconv>

#include "support/numeric.hpp"
#include "support/unicode.hpp"

namespace quern_core {
namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool contains(std::string_view s, std::string_view part) noexcept { return s.find(part) != std::string_view::npos; }

// The value of an optional "-" and ASCII digits (at least one) that fit in
// 64 bits.
std::optional<std::int64_t> read_minus_digits(std::string_view s) noexcept {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == digits) return std::nullopt;
  return support::parse_i64(s.substr(0, i));
}

}  // namespace

Affinity affinity(std::string_view t) noexcept {
  if (contains(t, "INT")) return Affinity::Integer;
  if (contains(t, "CHAR") || contains(t, "CLOB") || contains(t, "TEXT")) return Affinity::Text;
  if (t.empty() || contains(t, "BLOB") || contains(t, "ANY")) return Affinity::Blob;
  if (contains(t, "REAL") || contains(t, "FLOA") || contains(t, "DOUB")) return Affinity::Real;
  return Affinity::Numeric;
}

NumericPrefix parse_numeric_str(std::string_view text) noexcept {
  const std::string_view s = support::trim_white_space(text);
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (is_digit(s[i])) digits = true;
    else if (s[i] == '.' && !point) point = true;
    else break;
  }
  if (!digits) return {};
  std::size_t end = i;
  bool exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t first = j;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j > first) {
      end = j;
      exponent = true;
    }
  }
  return {point || exponent ? NumericPrefix::Real : NumericPrefix::Integer, s.substr(0, end)};
}

std::int64_t cast_text_to_integer(std::string_view text) noexcept {
  const std::string_view s = support::trim_white_space(text);
  if (s.empty()) return 0;
  if (auto whole = support::parse_i64(s)) return *whole;
  return read_minus_digits(s).value_or(0);
}

std::optional<Value> checked_cast_text_to_numeric(std::string_view text) noexcept {
  const NumericPrefix p = parse_numeric_str(text);
  switch (p.kind) {
    case NumericPrefix::Real: return Value::from_f64(support::parse_f64(p.text).value_or(0.0));
    case NumericPrefix::Integer: {
      if (auto i = support::parse_i64(p.text)) return Value::from_i64(*i);
      const double d = support::parse_f64(p.text).value_or(0.0);
      // Keep 15 significant digits, as a REAL written and read back would.
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, 14);
      return Value::from_f64(support::parse_f64(std::string_view(buf, r.ptr - buf)).value_or(d));
    }
    default: return std::nullopt;
  }
}

}  // namespace quern_core
