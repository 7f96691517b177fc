#include "quern_core/numeric.hpp"

#include <bit>
#include <cmath>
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

// ---------------------------------------------------------------------------
// Scaling in double-double arithmetic: (r0, r1) holds a value and its error.

struct DoubleDouble {
  double hi;
  double lo;
};

constexpr double split_high(double x) noexcept {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & 0xFFFFFFFFFC000000ull);
}

struct Factor {
  double y;
  double yy;  // the error of y against the exact power of ten
};

const Factor k1e100{1e100, std::bit_cast<double>(std::uint64_t{0xD134F4D87B3B31F4})};
const Factor k1e10{1e10, 0.0};
const Factor k10{10.0, 0.0};
const Factor k1em100{1e-100, std::bit_cast<double>(std::uint64_t{0xA7B42A68781D46C4})};
const Factor k1em10{1e-10, std::bit_cast<double>(std::uint64_t{0xBA720A5465DF8D2C})};
const Factor k1em1{0.1, std::bit_cast<double>(std::uint64_t{0xBC5999999999999A})};

void multiply(DoubleDouble& r, const Factor& f) noexcept {
  const double hx = split_high(r.hi);
  const double tx = r.hi - hx;
  const double hy = split_high(f.y);
  const double ty = f.y - hy;
  const double p = hx * hy;
  const double q = hx * ty + tx * hy;
  const double c = p + q;
  double cc = ((p - c) + q) + tx * ty;
  cc = (r.hi * f.yy + r.lo * f.y) + cc;
  r.hi = c + cc;
  r.lo = (c - r.hi) + cc;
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
  const double sign = negative ? -1.0 : 1.0;
  if (i == s.size()) return {StrToF64::Integral, sign * 0.0};
  if (s[i] == 'e' || s[i] == 'E') return {StrToF64::NotNumber, 0.0};

  std::uint64_t sig = 0;
  std::int64_t d = 0;  // decimal exponent
  bool fractional = false;
  // A digit other than 0 left out of the significand: the scaling below then
  // rounds a shortened number, and may round it the other way.
  bool dropped = false;

  bool int_digits = false, overflowed = false;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    int_digits = true;
    const auto digit = static_cast<std::uint64_t>(s[i] - '0');
    if (!overflowed && sig <= (UINT64_MAX - digit) / 10) {
      sig = sig * 10 + digit;
    } else {
      overflowed = true;
      dropped = dropped || digit != 0;
      ++d;
    }
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (int_digits || (i < s.size() && is_digit(s[i]))) fractional = true;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (sig < 0x1999999999999998ull) {
        sig = sig * 10 + static_cast<std::uint64_t>(s[i] - '0');
        --d;
      } else {
        dropped = dropped || s[i] != '0';
      }
    }
  }
  std::size_t end = i;  // of the number, a bare exponent letter left out
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    if (i < s.size() && is_digit(s[i])) fractional = true;
    std::int64_t e = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) e = e < 1000 ? e * 10 + (s[i] - '0') : 1000;
    d += exp_negative ? -e : e;
    if (is_digit(s[i - 1])) end = i;
  }
  if (dropped) {
    if (const auto v = support::parse_f64(s.substr(0, end)))
      return {fractional ? StrToF64::Fractional : StrToF64::Integral, *v};
  }

  // Move powers of ten between significand and exponent while that is exact.
  if (d > 0 && sig < 0x19999999999998CCull) {
    while (d > 0 && sig < 0x19999999999998CCull) {
      sig *= 10;
      --d;
    }
  } else if (d < 0) {
    while (d < 0 && sig % 10 == 0) {
      sig /= 10;
      ++d;
    }
  }

  DoubleDouble r{static_cast<double>(sig), 0.0};
  if (r.hi <= 18446744073709549568.0) {
    const auto hi = static_cast<std::uint64_t>(r.hi);
    r.lo = hi <= sig ? static_cast<double>(sig - hi) : -static_cast<double>(hi - sig);
  }
  if (d > 0) {
    for (; d >= 100; d -= 100) multiply(r, k1e100);
    for (; d >= 10; d -= 10) multiply(r, k1e10);
    for (; d >= 1; d -= 1) multiply(r, k10);
  } else {
    for (; d <= -100; d += 100) multiply(r, k1em100);
    for (; d <= -10; d += 10) multiply(r, k1em10);
    for (; d <= -1; d += 1) multiply(r, k1em1);
  }
  double v = sign * (r.hi + r.lo);
  if (std::isnan(v)) v = sign * std::numeric_limits<double>::infinity();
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
