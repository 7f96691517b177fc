#include "quern_core/numeric.hpp"

#include <limits>

#include "support/numeric.hpp"

namespace quern_core {
namespace {

constexpr bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view bytes_as_text(const Blob& b) noexcept {
  // Invalid UTF-8 would read as U+FFFD, which ends a numeric prefix just as
  // the raw byte does, so the bytes can be read directly.
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// str_to_i64, telling also whether the digits passed the range.
std::int64_t read_i64(std::string_view text, bool& saturated) noexcept {
  saturated = false;
  const std::string_view s = trim(text);
  if (s.empty()) return 0;
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  } else if (!is_digit(s[0])) {
    return 0;
  }
  // Accumulate the magnitude as unsigned; the limit of a negative value is
  // one larger than that of a positive one.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t v = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    const auto d = static_cast<std::uint64_t>(s[i] - '0');
    if (v > (limit - d) / 10) {
      saturated = true;
      break;
    }
    v = v * 10 + d;
  }
  if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return negative ? static_cast<std::int64_t>(std::uint64_t{0} - v) : static_cast<std::int64_t>(v);
}

}  // namespace

std::int64_t str_to_i64(std::string_view text) noexcept {
  bool saturated = false;
  return read_i64(text, saturated);
}

StrToF64 str_to_f64(std::string_view text) noexcept {
  const std::string_view s = trim(text);
  if (s.empty()) return {StrToF64::Integral, 0.0};
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  const double zero = negative ? -0.0 : 0.0;
  if (i == s.size()) return {StrToF64::Integral, zero};
  if (s[i] == 'e' || s[i] == 'E') return {StrToF64::NotNumber, 0.0};

  // The scan finds where the number ends and whether it is written as a
  // fraction. A significand of at most 2^53 scaled by at most 10^22 is read
  // exactly and rounded once by the one multiplication or division; any
  // other number is read from its text. (Scaling a 64-bit significand by
  // powers of ten, even in double-double, rounds some numbers the other way
  // and drops digits past the 19th.)
  bool fractional = false;
  std::uint64_t sig = 0;
  int digits = 0;        // in sig, leading zeros not counted
  std::int64_t d = 0;    // decimal exponent of sig
  const bool int_digits = i < s.size() && is_digit(s[i]);
  for (; i < s.size() && is_digit(s[i]); ++i) {
    if (digits < 19) {
      sig = sig * 10 + static_cast<std::uint64_t>(s[i] - '0');
      digits += sig != 0;
    } else {
      digits = 20;  // too many for the exact reading
    }
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (int_digits || (i < s.size() && is_digit(s[i]))) fractional = true;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (digits < 19) {
        sig = sig * 10 + static_cast<std::uint64_t>(s[i] - '0');
        digits += sig != 0;
        --d;
      } else {
        digits = 20;
      }
    }
  }
  std::size_t end = i;  // a bare exponent letter, or letter and sign, left out
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    if (i < s.size() && is_digit(s[i])) {
      fractional = true;
      std::int64_t e = 0;
      for (; i < s.size() && is_digit(s[i]); ++i) e = e < 100000 ? e * 10 + (s[i] - '0') : e;
      d += exp_negative ? -e : e;
      end = i;
    }
  }
  constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (digits <= 19 && sig <= (std::uint64_t{1} << 53) && d >= -22 && d <= 22) {
    const double m = static_cast<double>(sig);
    const double v = d >= 0 ? m * kPowers[static_cast<std::size_t>(d)] : m / kPowers[static_cast<std::size_t>(-d)];
    return {fractional ? StrToF64::Fractional : StrToF64::Integral, negative ? -v : v};
  }
  // No digit at all ("." or "-.") reads as a zero.
  const double v = support::parse_f64(s.substr(0, end)).value_or(zero);
  return {fractional ? StrToF64::Fractional : StrToF64::Integral, v};
}

// ---------------------------------------------------------------------------
// Numeric

Numeric Numeric::from_text(std::string_view text) noexcept {
  const StrToF64 r = str_to_f64(text);
  switch (r.kind) {
    case StrToF64::NotNumber: return integer(0);
    case StrToF64::Fractional: return real(r.value);
    case StrToF64::Integral:
    default: {
      // Digits past the integers' range are a real: 9223372036854775808 is
      // not 9223372036854775807.
      bool saturated = false;
      const std::int64_t i = read_i64(text, saturated);
      if (!saturated && static_cast<double>(i) == r.value) return integer(i);
      return real(r.value);
    }
  }
}

Numeric Numeric::from(const Value& v) noexcept {
  switch (v.value_type()) {
    case ValueType::Integer: return integer(v.as_integer());
    case ValueType::Float: return real(v.as_float());
    case ValueType::Text: return from_text(v.text_view());
    case ValueType::Blob: return from_text(bytes_as_text(v.as_blob()));
    default: return null();
  }
}

Value Numeric::to_value() const {
  switch (kind_) {
    case Integer: return Value::from_i64(i_);
    case Float: return Value::from_f64(f_);
    default: return Value::null();
  }
}

namespace {

enum class Op { Add, Sub, Mul, Div };

Numeric float_op(Op op, double a, double b) noexcept {
  switch (op) {
    case Op::Add: return Numeric::real(a + b);
    case Op::Sub: return Numeric::real(a - b);
    case Op::Mul: return Numeric::real(a * b);
    case Op::Div: return b == 0.0 ? Numeric::null() : Numeric::real(a / b);
  }
  return Numeric::null();
}

Numeric arith(Op op, Numeric a, Numeric b) noexcept {
  if (a.is_null() || b.is_null()) return Numeric::null();
  if (a.kind() == Numeric::Integer && b.kind() == Numeric::Integer) {
    const std::int64_t x = a.as_integer(), y = b.as_integer();
    std::int64_t r = 0;
    bool overflow = false;
    switch (op) {
      case Op::Add: overflow = __builtin_add_overflow(x, y, &r); break;
      case Op::Sub: overflow = __builtin_sub_overflow(x, y, &r); break;
      case Op::Mul: overflow = __builtin_mul_overflow(x, y, &r); break;
      case Op::Div:
        if (y == 0) return Numeric::null();
        overflow = x == std::numeric_limits<std::int64_t>::min() && y == -1;
        if (!overflow) r = x / y;
        break;
    }
    if (!overflow) return Numeric::integer(r);
    return float_op(op, static_cast<double>(x), static_cast<double>(y));
  }
  const double x = a.kind() == Numeric::Integer ? static_cast<double>(a.as_integer()) : a.as_float();
  const double y = b.kind() == Numeric::Integer ? static_cast<double>(b.as_integer()) : b.as_float();
  return float_op(op, x, y);
}

}  // namespace

Numeric operator+(Numeric a, Numeric b) noexcept { return arith(Op::Add, a, b); }
Numeric operator-(Numeric a, Numeric b) noexcept { return arith(Op::Sub, a, b); }
Numeric operator*(Numeric a, Numeric b) noexcept { return arith(Op::Mul, a, b); }
Numeric operator/(Numeric a, Numeric b) noexcept { return arith(Op::Div, a, b); }

std::ostream& operator<<(std::ostream& os, const Numeric& n) {
  switch (n.kind()) {
    case Numeric::Integer: return os << "Integer(" << n.as_integer() << ')';
    case Numeric::Float: {
      std::string s;
      append_float_text(s, n.as_float());
      return os << "Float(" << s << ')';
    }
    default: return os << "Null";
  }
}

// ---------------------------------------------------------------------------
// NullableInteger

NullableInteger NullableInteger::from(const Value& v) noexcept {
  switch (v.value_type()) {
    case ValueType::Integer: return integer(v.as_integer());
    case ValueType::Float: return integer(support::saturating_cast<std::int64_t>(v.as_float()));
    case ValueType::Text: return integer(str_to_i64(v.text_view()));
    case ValueType::Blob: return integer(str_to_i64(bytes_as_text(v.as_blob())));
    default: return null();
  }
}

}  // namespace quern_core
