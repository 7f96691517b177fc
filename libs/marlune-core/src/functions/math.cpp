// Bodies of abs, sign, round, random, the scalar max and min, nullif,
// likely, likelihood and the math functions. None of them allocates for
// numeric arguments.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "functions/random.hpp"
#include "quern_core/function.hpp"
#include "quern_core/types.hpp"
#include "quern_core/util.hpp"
#include "support/numeric.hpp"
#include "support/unicode.hpp"

namespace quern_core {
namespace {

// The real reading of a value: numbers as doubles, a text that is as a
// whole a decimal real (or inf, infinity, nan), nothing else.
std::optional<double> real_reading(const Value& v) noexcept {
  switch (v.value_type()) {
    case ValueType::Integer: return static_cast<double>(v.as_integer());
    case ValueType::Float: return v.as_float();
    case ValueType::Text: return support::parse_f64(v.text_view());
    default: return std::nullopt;
  }
}

bool valid_utf8(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const support::Utf8Char c = support::utf8_char_at(s, i);
    if (c.code_point == support::kInvalidCodePoint) return false;
    i += c.length;
  }
  return true;
}

Value sign_of(double x) noexcept { return Value::from_i64(x > 0 ? 1 : x < 0 ? -1 : 0); }

Value sign_of_text(std::string_view s) noexcept {
  if (auto i = support::parse_i64(s)) return Value::from_i64(*i > 0 ? 1 : *i < 0 ? -1 : 0);
  if (auto d = support::parse_f64(s)) return sign_of(*d);
  return Value::null();
}

Value real_or_null(double r) noexcept { return std::isnan(r) ? Value::null() : Value::from_f64(r); }

double power_of_ten(std::int32_t n) noexcept {
  double result = 1.0, base = 10.0;
  for (std::uint32_t e = static_cast<std::uint32_t>(n); e > 0; e >>= 1) {
    if (e & 1u) result *= base;
    base *= base;
  }
  return result;
}

std::int32_t to_i32(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

QuernResult<Value> Value::exec_abs() const {
  switch (value_type()) {
    case ValueType::Null: return Value::null();
    case ValueType::Integer: {
      const std::int64_t i = as_integer();
      if (i == std::numeric_limits<std::int64_t>::min()) return fail(QuernError(QuernError::IntegerOverflow));
      return from_i64(i < 0 ? -i : i);
    }
    case ValueType::Float: {
      const double x = as_float();
      return from_f64(x < 0 ? -x : x);
    }
    default: return from_f64(0.0);
  }
}

Value Value::exec_sign() const {
  switch (value_type()) {
    case ValueType::Integer: return from_i64(as_integer() > 0 ? 1 : as_integer() < 0 ? -1 : 0);
    case ValueType::Float: return sign_of(as_float());
    case ValueType::Text: return sign_of_text(text_view());
    case ValueType::Blob: {
      const Blob& b = as_blob();
      const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
      return valid_utf8(s) ? sign_of_text(s) : Value::null();
    }
    default: return Value::null();
  }
}

Value Value::exec_round(const Value* digits) const {
  double x = 0.0;
  if (is_integer()) {
    x = static_cast<double>(as_integer());
  } else if (is_float()) {
    x = as_float();
  } else if (is_text()) {
    if (auto n = checked_cast_text_to_numeric(text_view()))
      x = n->is_integer() ? static_cast<double>(n->as_integer()) : n->as_float();
  }
  if (!digits) return from_f64(std::round(x));

  bool below_one = false;
  std::int32_t n = 0;
  const auto from_number = [&](const Value& y) {
    if (y.is_integer()) {
      below_one = y.as_integer() < 1;
      n = to_i32(y.as_integer());
    } else {
      below_one = y.as_float() < 1.0;
      n = support::saturating_cast<std::int32_t>(y.as_float());
    }
  };
  switch (digits->value_type()) {
    case ValueType::Integer:
    case ValueType::Float: from_number(*digits); break;
    case ValueType::Text:
      if (auto y = checked_cast_text_to_numeric(digits->text_view())) from_number(*y);
      else below_one = true;
      break;
    default: return Value::null();
  }
  const double m = below_one ? 1.0 : power_of_ten(n);
  const double scaled = x * m;
  // From 2^53 on, the spacing of the reals around x is at least a unit of
  // the last decimal asked for, so x is its own nearest rounding; the plain
  // formula would round the product again (and overflow to infinity over
  // infinity).
  if (!(std::fabs(scaled) < 9007199254740992.0)) return from_f64(x);
  // Between 2^52 and 2^53 the product has no room for a half: one that it
  // lost to the even whole number still rounds away from zero.
  const double lost = std::fma(x, m, -scaled);
  double whole = std::round(scaled);
  if (scaled == whole && std::fabs(lost) == 0.5 && lost * scaled > 0) whole = scaled + (scaled > 0 ? 1 : -1);
  return from_f64(whole / m);
}

Value Value::exec_random() {
  std::uint8_t bytes[8];
  fill_random(bytes, sizeof bytes, "Failed to generate random number");
  std::int64_t v;
  std::memcpy(&v, bytes, sizeof v);
  return from_i64(v);
}

// In the order of ORDER BY, where a NaN lies below every other number, so
// that the answer does not hang on where a NaN stands among the arguments;
// two texts under the collation the call chose. NULL is the least value:
// max is NULL only when every argument is, min whenever one is. Of equal
// arguments max keeps the last, min the first. One rule whatever the
// collation: the translation hands the collation over instead of comparing
// on a road of its own.
Value Value::exec_max(std::span<const Value> args, CollationSeq collation) {
  if (args.empty()) return Value::null();
  const Value* best = &args[0];
  for (const Value& v : args.subspan(1))
    if (total_order(v, *best, collation) >= 0) best = &v;
  return *best;
}

Value Value::exec_min(std::span<const Value> args, CollationSeq collation) {
  if (args.empty()) return Value::null();
  const Value* best = &args[0];
  for (const Value& v : args.subspan(1))
    if (total_order(v, *best, collation) < 0) best = &v;
  return *best;
}

Value Value::exec_nullif(const Value& other) const { return *this == other ? Value::null() : *this; }

Value Value::exec_likely() const { return *this; }

Value Value::exec_likelihood(const Value&) const { return *this; }

Value Value::exec_math_unary(MathFunc f) const {
  if (is_integer() &&
      (f == MathFunc::Ceil || f == MathFunc::Ceiling || f == MathFunc::Floor || f == MathFunc::Trunc))
    return *this;
  const auto r = real_reading(*this);
  if (!r) return Value::null();
  const double x = *r;
  double y = 0.0;
  switch (f) {
    case MathFunc::Acos: y = std::acos(x); break;
    case MathFunc::Acosh: y = std::acosh(x); break;
    case MathFunc::Asin: y = std::asin(x); break;
    case MathFunc::Asinh: y = std::asinh(x); break;
    case MathFunc::Atan: y = std::atan(x); break;
    case MathFunc::Atanh: y = std::atanh(x); break;
    case MathFunc::Ceil:
    case MathFunc::Ceiling: y = std::ceil(x); break;
    case MathFunc::Cos: y = std::cos(x); break;
    case MathFunc::Cosh: y = std::cosh(x); break;
    case MathFunc::Degrees: y = x * 57.29577951308232; break;
    case MathFunc::Exp: y = std::exp(x); break;
    case MathFunc::Floor: y = std::floor(x); break;
    case MathFunc::Ln: y = std::log(x); break;
    case MathFunc::Log10: y = std::log10(x); break;
    case MathFunc::Log2: y = std::log2(x); break;
    case MathFunc::Radians: y = x * 0.017453292519943295; break;
    case MathFunc::Sin: y = std::sin(x); break;
    case MathFunc::Sinh: y = std::sinh(x); break;
    case MathFunc::Sqrt: y = std::sqrt(x); break;
    case MathFunc::Tan: y = std::tan(x); break;
    case MathFunc::Tanh: y = std::tanh(x); break;
    case MathFunc::Trunc: y = std::trunc(x); break;
    default: throw InternalFault("math function " + std::string(quern_core::to_string(f)) + " is not unary");
  }
  return real_or_null(y);
}

Value Value::exec_math_binary(const Value& rhs, MathFunc f) const {
  const auto a = real_reading(*this), b = real_reading(rhs);
  if (!a || !b) return Value::null();
  switch (f) {
    case MathFunc::Atan2: return real_or_null(std::atan2(*a, *b));
    case MathFunc::Mod: return real_or_null(std::fmod(*a, *b));
    case MathFunc::Pow:
    case MathFunc::Power: return real_or_null(std::pow(*a, *b));
    default: throw InternalFault("math function " + std::string(quern_core::to_string(f)) + " is not binary");
  }
}

Value Value::exec_math_log(const Value* base) const {
  const auto x = real_reading(*this);
  if (!x || !(*x > 0)) return Value::null();
  double b = 10.0;
  if (base) {
    const auto r = real_reading(*base);
    if (!r) return Value::null();
    b = *r;
  }
  if (!(b > 0) || b == 1.0) return Value::null();
  return from_f64(std::log(*x) / std::log(b));
}

}  // namespace quern_core
