#include "quern_core/vdbe/printf.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "quern_core/value_length.hpp"
#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "vdbe/register_value.hpp"

namespace quern_core::vdbe {
namespace {

// Non-finite floats print the same way in every conversion.
bool append_non_finite(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

void append_fixed6(std::string& out, double x) {
  if (append_non_finite(out, x)) return;
  // The largest double has 309 integral digits.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 6);
  out.append(buf, r.ptr);
}

// An integer beyond 2^53 has no real of its own: its digits are written
// exactly, as they would be for a real of the same value.
void append_integer_fixed6(std::string& out, std::int64_t i) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
  out += ".000000";
}

// The scientific form of an integer of more than seven digits, "d.dddddde18":
// seven significant digits, a tie going to the even digit as the C library
// rounds a real.
std::string_view integer_scientific6(char* buf, std::size_t size, std::int64_t i) {
  char digits[24];
  const std::uint64_t magnitude =
      i < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  const auto n = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
  std::uint64_t kept = 0;
  for (std::size_t k = 0; k < 7; ++k) kept = kept * 10 + (k < n ? static_cast<std::uint64_t>(digits[k] - '0') : 0);
  int exponent = static_cast<int>(n) - 1;
  if (n > 7) {
    const char first = digits[7];
    bool rest = false;
    for (std::size_t k = 8; k < n; ++k) rest = rest || digits[k] != '0';
    if (first > '5' || (first == '5' && (rest || kept % 2 == 1))) ++kept;
    if (kept == 10000000) {
      kept = 1000000;
      ++exponent;
    }
  }
  char* p = buf;
  if (i < 0) *p++ = '-';
  char kept_digits[8] = {};
  std::to_chars(kept_digits, kept_digits + sizeof kept_digits, kept);
  *p++ = kept_digits[0];
  *p++ = '.';
  for (std::size_t k = 1; k < 7; ++k) *p++ = kept_digits[k];
  *p++ = 'e';
  p = std::to_chars(p, buf + size, exponent).ptr;
  return {buf, static_cast<std::size_t>(p - buf)};
}

// Scientific form with six decimals and an exponent of at least two digits
// with its sign: 1.234500e+03.
void append_scientific6(std::string& out, const Value& v, bool upper) {
  double x = v.is_float() ? v.as_float() : v.is_integer() ? static_cast<double>(v.as_integer()) : 0.0;
  if (x == 0.0) x = 0.0;  // no "-0.000000e+00"
  if (append_non_finite(out, x)) return;
  char buf[64];
  std::string_view s;
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  if (v.is_integer() && (v.as_integer() > kExact || v.as_integer() < -kExact)) {
    s = integer_scientific6(buf, sizeof buf, v.as_integer());
  } else {
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 6);
    s = std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
  }
  const std::size_t e = s.find('e');
  out.append(s.substr(0, e));
  out += upper ? 'E' : 'e';
  std::string_view exp = s.substr(e + 1);
  bool negative = false;
  if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) {
    negative = exp.front() == '-';
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
  out += negative ? '-' : '+';
  if (exp.size() < 2) out += '0';
  out.append(exp);
}

void append_radix(std::string& out, std::uint64_t n, int base, bool upper) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, n, base);
  for (const char* p = buf; p != r.ptr; ++p) out += upper && *p >= 'a' ? static_cast<char>(*p - 'a' + 'A') : *p;
}

std::int64_t integer_of(const Value& v) noexcept {
  if (v.is_integer()) return v.as_integer();
  if (v.is_float()) return support::saturating_cast<std::int64_t>(v.as_float());
  return 0;
}

}  // namespace

QuernResult<Value> exec_printf(std::span<const Register> args) {
  if (args.empty()) return Value::null();
  const Value& format_value = register_value(args[0]);
  if (!format_value.is_text()) return Value::null();
  const std::string_view format = format_value.text_view();

  std::string out;
  out.reserve(format.size());
  std::size_t next_arg = 1;
  // '%' never occurs inside a multi-byte sequence, so walking bytes keeps
  // every other character whole.
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 == format.size()) return fail(QuernError(QuernError::InvalidArgument, "incomplete format specifier"));
    const char conv = format[++i];
    if (conv == '%') {
      out += '%';
      continue;
    }
    switch (conv) {
      case 'd': case 'i': case 'x': case 'X': case 'o': case 'f': case 'e': case 'E': case 'c': case 's': break;
      default: return fail(QuernError(QuernError::InvalidFormatter, "this formatter is not supported"));
    }
    if (next_arg >= args.size()) return fail(QuernError(QuernError::InvalidArgument, "not enough arguments"));
    const Value& v = register_value(args[next_arg++]);
    // Arguments add up: the text is checked before each one goes in.
    check_value_length(out.size(), text_or_blob_size(v));
    switch (conv) {
      case 'd':
      case 'i':
        if (v.is_integer() || v.is_float()) v.write_text(out);
        else out += '0';
        break;
      case 'x': append_radix(out, static_cast<std::uint64_t>(integer_of(v)), 16, false); break;
      case 'X': append_radix(out, static_cast<std::uint64_t>(integer_of(v)), 16, true); break;
      case 'o': append_radix(out, static_cast<std::uint64_t>(integer_of(v)), 8, false); break;
      case 'f':
        if (v.is_integer()) append_integer_fixed6(out, v.as_integer());
        else if (v.is_float()) append_fixed6(out, v.as_float());
        else out += "0.0";
        break;
      case 'e':
      case 'E': append_scientific6(out, v, conv == 'E'); break;
      case 'c': {
        // Written in place, then cut back to its first character.
        const std::size_t start = out.size();
        v.write_text(out);
        if (out.size() > start) {
          const std::string_view written(out.data() + start, out.size() - start);
          out.resize(start + support::utf8_char_at(written, 0).length);
        }
        break;
      }
      case 's':
        if (v.is_null()) out += "(null)";
        else v.write_text(out);
        break;
      default: break;
    }
    check_value_length(out.size());
  }
  return Value::build_text(std::move(out));
}

}  // namespace quern_core::vdbe
