#include "quern_core/vdbe/execute/numeric.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "support/numeric.hpp"

namespace quern_core::vdbe {

namespace {

// Appending one more digit to a significand below this cannot overflow 64
// unsigned bits.
constexpr std::uint64_t kSignificandBound = 1844674407370955161ULL;
constexpr std::int32_t kExponentCap = 10000;
// 2^51: floats below it in magnitude are exactly whole when they look whole,
// and convert to integers under column affinity.
constexpr double kExactIntegerBound = 2251799813685248.0;

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

Value* value_of(Register& reg) noexcept { return std::get_if<Value>(&reg.content); }

// The scanner: text that is wholly one decimal number.
NumericTextResult scan_numeric_text(std::string_view s) noexcept {
  const NumericTextResult not_number;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n && is_space(s[i])) ++i;
  if (i == n) return not_number;
  const std::size_t start = i;
  // A digit other than 0 left out of the significand: the number is then
  // read from its text, so that it still rounds to the nearest real.
  bool dropped = false;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    if (++i == n) return not_number;
  }
  std::uint64_t sig = 0;
  std::int32_t exponent = 0;
  bool int_digits = false;
  for (; i < n && is_digit(s[i]); ++i) {
    int_digits = true;
    if (sig < kSignificandBound) {
      sig = sig * 10 + static_cast<std::uint64_t>(s[i] - '0');
    } else {
      dropped = dropped || s[i] != '0';
      if (exponent < kExponentCap) ++exponent;
    }
  }
  bool has_point = false;
  if (i < n && s[i] == '.') {
    if (i + 1 < n && is_digit(s[i + 1])) {
      has_point = true;
      for (++i; i < n && is_digit(s[i]); ++i) {
        if (sig < kSignificandBound) {
          sig = sig * 10 + static_cast<std::uint64_t>(s[i] - '0');
          --exponent;
        } else {
          dropped = dropped || s[i] != '0';
        }
      }
    } else if (int_digits) {
      has_point = true;
      ++i;
    } else {
      return not_number;
    }
  } else if (!int_digits) {
    return not_number;
  }
  bool has_exponent = false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    if (++i == n) return not_number;
    bool exp_negative = false;
    if (s[i] == '+' || s[i] == '-') {
      exp_negative = s[i] == '-';
      ++i;
    }
    if (i == n || !is_digit(s[i])) return not_number;
    std::int32_t e = 0;
    for (; i < n && is_digit(s[i]); ++i) {
      e = e * 10 + (s[i] - '0');
      if (e > kExponentCap) e = kExponentCap;
    }
    has_exponent = true;
    exponent += exp_negative ? -e : e;
  }
  const std::size_t end = i;
  while (i < n && is_space(s[i])) ++i;
  if (i != n) return not_number;
  const NumericTextKind kind = has_point || has_exponent ? NumericTextKind::Float : NumericTextKind::Integer;
  if (dropped && kind == NumericTextKind::Float) {
    if (const auto x = support::parse_f64(s.substr(start, end - start))) return {kind, Value::from_f64(*x)};
  }
  return create_result_from_significand(sig, negative, exponent, has_point, has_exponent, kind);
}

// Integer, NUMERIC or REAL affinity applied to text.
bool text_to_numeric(Value& v, Affinity affinity) {
  const std::string_view text = v.text_view();
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') return false;
  // Only a text that is wholly a number, blanks around it aside, changes:
  // '1ab' stays the text it is.
  std::optional<Value> number = numeric_text_value(text);
  if (!number) return false;
  // INTEGER affinity takes a text as NUMERIC does: '2.0' is the integer 2.
  if (number->is_float() && (affinity == Affinity::Numeric || affinity == Affinity::Integer))
    return try_float_to_integer_affinity(v, number->as_float());
  // REAL affinity makes a real of an integer text as it does of an integer:
  // keeping '1000000000000000001' as its integer would let the column hold a
  // value that every read shows as 1e18 while keys, order and uniqueness
  // saw another.
  if (affinity == Affinity::Real && number->is_integer()) {
    v = Value::from_f64(static_cast<double>(number->as_integer()));
    return true;
  }
  v = std::move(*number);
  return true;
}

}  // namespace

std::optional<Affinity> affinity_from_letter(char letter) noexcept {
  switch (letter) {
    case 'A':
      return Affinity::Blob;
    case 'B':
      return Affinity::Text;
    case 'C':
      return Affinity::Numeric;
    case 'D':
      return Affinity::Integer;
    case 'E':
      return Affinity::Real;
    default:
      return std::nullopt;
  }
}

bool try_float_to_integer_affinity(Value& value, double f) {
  if (std::trunc(f) == f && std::fabs(f) < kExactIntegerBound) {
    value = Value::from_i64(static_cast<std::int64_t>(f));
    return true;
  }
  value = Value::from_f64(f);
  return false;
}

bool apply_affinity_char(Register& reg, Affinity affinity) {
  Value* v = value_of(reg);
  if (v == nullptr || v->is_blob()) return true;
  switch (affinity) {
    case Affinity::Integer:
    case Affinity::Numeric:
      if (v->is_float()) return try_float_to_integer_affinity(*v, v->as_float());
      if (v->is_text()) return text_to_numeric(*v, affinity);
      return true;
    case Affinity::Text:
      if (v->is_integer() || v->is_float()) *v = Value::build_text(v->to_string());
      return true;
    case Affinity::Real:
      if (v->is_integer()) {
        *v = Value::from_f64(static_cast<double>(v->as_integer()));
        return true;
      }
      if (v->is_text()) return text_to_numeric(*v, affinity);
      return true;
    case Affinity::Blob:
      return true;
  }
  return true;
}

std::optional<Value> numeric_text_value(std::string_view text) noexcept {
  NumericTextResult r = scan_numeric_text(text);
  if ((r.kind == NumericTextKind::Integer && r.value.is_integer()) ||
      (r.kind == NumericTextKind::Float && r.value.is_float()))
    return std::move(r.value);
  return std::nullopt;
}

std::optional<std::int64_t> exact_integer_of_text(std::string_view s) noexcept {
  // The same grammar as the scanner above, but the digits are weighed
  // exactly instead of read into a significand that drops the 20th: the
  // point (and the exponent, which moves it) splits them into whole digits,
  // which make the integer, and the rest, which must all be zeros.
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n && is_space(s[i])) ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t int_begin = i;
  while (i < n && is_digit(s[i])) ++i;
  const std::size_t int_end = i;
  std::size_t frac_begin = i, frac_end = i;
  if (i < n && s[i] == '.') {
    if (i + 1 < n && is_digit(s[i + 1])) {
      frac_begin = ++i;
      while (i < n && is_digit(s[i])) ++i;
      frac_end = i;
    } else if (int_end > int_begin) {
      frac_begin = frac_end = ++i;
    } else {
      return std::nullopt;
    }
  } else if (int_end == int_begin) {
    return std::nullopt;
  }
  // Capped far beyond any text's length, so a capped exponent still puts
  // the point past every digit.
  constexpr std::int64_t kExponentLimit = std::int64_t{1} << 59;
  std::int64_t exponent = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    if (++i == n) return std::nullopt;
    bool exp_negative = false;
    if (s[i] == '+' || s[i] == '-') exp_negative = s[i++] == '-';
    if (i == n || !is_digit(s[i])) return std::nullopt;
    for (; i < n && is_digit(s[i]); ++i) exponent = std::min(exponent * 10 + (s[i] - '0'), kExponentLimit);
    if (exp_negative) exponent = -exponent;
  }
  while (i < n && is_space(s[i])) ++i;
  if (i != n) return std::nullopt;

  const auto int_count = static_cast<std::int64_t>(int_end - int_begin);
  const auto digit_count = int_count + static_cast<std::int64_t>(frac_end - frac_begin);
  auto digit = [&](std::int64_t k) {
    return static_cast<std::uint64_t>(k < int_count ? s[int_begin + static_cast<std::size_t>(k)] - '0'
                                                    : s[frac_begin + static_cast<std::size_t>(k - int_count)] - '0');
  };
  // The digits before `point` are whole, those from it on a fraction.
  const std::int64_t point = int_count + exponent;
  constexpr std::uint64_t kMagnitudeLimit = std::uint64_t{1} << 63;  // of INT64_MIN
  std::uint64_t magnitude = 0;
  for (std::int64_t k = 0; k < digit_count; ++k) {
    const std::uint64_t d = digit(k);
    if (k >= point) {
      if (d != 0) return std::nullopt;
    } else if (magnitude > (kMagnitudeLimit - d) / 10) {
      return std::nullopt;
    } else {
      magnitude = magnitude * 10 + d;
    }
  }
  // Zeros the exponent appends past the last digit.
  for (std::int64_t k = digit_count; k < point && magnitude != 0; ++k) {
    if (magnitude > kMagnitudeLimit / 10) return std::nullopt;
    magnitude *= 10;
  }
  if (negative) return magnitude == kMagnitudeLimit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  if (magnitude >= kMagnitudeLimit) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

bool apply_numeric_affinity(Value& value, bool narrow) {
  if (!value.is_text()) return false;
  std::optional<Value> number = numeric_text_value(value.text_view());
  if (!number) return false;
  value = std::move(*number);
  if (narrow && value.is_float()) {
    const double f = value.as_float();
    if (std::trunc(f) == f && std::fabs(f) <= 9223372036854774784.0) value = Value::from_i64(static_cast<std::int64_t>(f));
  }
  return true;
}

bool apply_numeric_affinity(Register& reg, bool narrow) {
  Value* v = value_of(reg);
  return v != nullptr && apply_numeric_affinity(*v, narrow);
}

void apply_integer_affinity(Register& reg) {
  Value* v = value_of(reg);
  if (v == nullptr || !v->is_float()) return;
  const double f = v->as_float();
  if (std::trunc(f) == f && std::fabs(f) <= 9223372036854774784.0) *v = Value::from_i64(static_cast<std::int64_t>(f));
}

bool stringify_value(Value& value) {
  if (value.is_integer()) {
    value = Value::build_text(std::to_string(value.as_integer()));
    return true;
  }
  if (value.is_float()) {
    std::string text;
    support::append_shortest_digits(text, value.as_float());
    value = Value::build_text(std::move(text));
    return true;
  }
  return false;
}

bool stringify_register(Register& reg) {
  Value* v = value_of(reg);
  if (v == nullptr) throw InternalFault("stringify_register: register does not hold a value");
  return stringify_value(*v);
}

std::int64_t extract_int_value(const Value& value) noexcept {
  switch (value.value_type()) {
    case ValueType::Integer:
      return value.as_integer();
    case ValueType::Float:
      return support::saturating_cast<std::int64_t>(value.as_float());
    case ValueType::Text:
      return support::parse_i64(value.text_view()).value_or(0);
    case ValueType::Blob: {
      const Blob& b = value.as_blob();
      return support::parse_i64(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())).value_or(0);
    }
    default:
      return 0;
  }
}

NumericTextResult create_result_from_significand(std::uint64_t significand, bool negative, std::int32_t exponent,
                                                 bool has_point, bool has_exponent, NumericTextKind kind) {
  if (significand == 0) {
    return {kind, kind == NumericTextKind::Integer ? Value::from_i64(0) : Value::from_f64(0.0)};
  }
  if (exponent != 0 || has_point || has_exponent) {
    // significand x 10^exponent, rounded once to the nearest double: scaling
    // by repeated multiplications rounds at every step and misses it
    // ("298.257223563" came out one unit in the last place high).
    // At most 20 digits, "e" and a sign with 11 digits.
    char buf[64];
    char* end = std::to_chars(buf, buf + 24, significand).ptr;
    end[0] = 'e';
    end = std::to_chars(end + 1, buf + sizeof buf, exponent).ptr;
    double x = 0.0;
    if (std::from_chars(buf, end, x).ec == std::errc::result_out_of_range)
      x = exponent > 0 ? HUGE_VAL : 0.0;
    return {kind, Value::from_f64(negative ? -x : x)};
  }
  constexpr std::uint64_t kMaxMagnitude = static_cast<std::uint64_t>(INT64_MAX);
  if (significand <= kMaxMagnitude) {
    const auto v = static_cast<std::int64_t>(significand);
    return {kind, Value::from_i64(negative ? -v : v)};
  }
  if (negative && significand == kMaxMagnitude + 1) return {kind, Value::from_i64(INT64_MIN)};
  // Beyond 64 bits: the number as a float. Integer text with such a value is
  // not an integer, so affinity leaves it as text, as it does for longer
  // digit runs.
  const double x = static_cast<double>(significand);
  return {kind, Value::from_f64(negative ? -x : x)};
}

std::string execute_sqlite_version(std::int64_t version) {
  return std::to_string(version / 1000000) + "." + std::to_string((version % 1000000) / 1000) + "." +
         std::to_string(version % 1000);
}

}  // namespace quern_core::vdbe
