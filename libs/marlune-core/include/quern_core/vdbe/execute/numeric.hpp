#pragma once
// Affinity and the numeric conversions of the interpreter.
//
// Each function converts one register (or value) in place and reports
// whether it changed or succeeded; none fails with an error. Only value
// registers are converted: aggregate and record registers are left alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quern_core/types.hpp"
#include "quern_core/util.hpp"

namespace quern_core::vdbe {

// The affinity of a letter "A" (BLOB) to "E" (REAL); none for any other.
std::optional<Affinity> affinity_from_letter(char letter) noexcept;

// Applies a column affinity. False only when text could not be converted
// (hexadecimal text or text that is no number); true otherwise, also when
// there was nothing to do.
bool apply_affinity_char(Register& reg, Affinity affinity);

// Text that is entirely a number (surrounding white space allowed) becomes
// an integer or a float; true when the register changed. With `narrow`, a
// whole float is narrowed further by apply_integer_affinity.
bool apply_numeric_affinity(Register& reg, bool narrow);
bool apply_numeric_affinity(Value& value, bool narrow);

// The integer or float a text wholly made of one number (surrounding white
// space allowed) stands for; none otherwise. apply_numeric_affinity without
// narrowing stores exactly this.
std::optional<Value> numeric_text_value(std::string_view text) noexcept;

// The 64-bit integer a text wholly made of one number (as numeric_text_value
// reads it) equals exactly, its digits, point and exponent taken as written;
// none when it is no number, has a fraction that is not zero or lies beyond
// the 64-bit range. '2.0000000000000001' has none although its nearest real
// is 2.0, and '9223372036854775807.0' is the largest integer.
std::optional<std::int64_t> exact_integer_of_text(std::string_view text) noexcept;

// The value a comparison under `affinity` puts in place of the operand `v`,
// none when `v` stands as it is. INTEGER and NUMERIC read a numeric text as
// its number; REAL does too and then makes a real of an integer; TEXT makes
// text of a number, when the other operand is text; BLOB converts nothing.
// Applied to a key with `other_is_text` set, apply_affinity_char under the
// same affinity gives a value equal to this one: a seek key converted by
// the Affinity instruction meets an index as the comparison meets a row.
inline std::optional<Value> comparison_operand(const Value& v, Affinity affinity, bool other_is_text) {
  switch (affinity) {
    case Affinity::Integer:
    case Affinity::Numeric:
      if (v.is_text()) return numeric_text_value(v.text_view());
      break;
    case Affinity::Text:
      // The text a TEXT column would store for the number (3.0 is '3.0'),
      // so that a comparison finds what an insert of the same value wrote.
      if (other_is_text && (v.is_integer() || v.is_float())) return Value::build_text(v.to_string());
      break;
    case Affinity::Real: {
      std::optional<Value> number = v.is_text() ? numeric_text_value(v.text_view()) : std::nullopt;
      const Value& n = number ? *number : v;
      if (n.is_integer()) return Value::from_f64(static_cast<double>(n.as_integer()));
      return number;
    }
    case Affinity::Blob:
      break;
  }
  return std::nullopt;
}

// A float holding a whole number of magnitude at most
// 9223372036854774784.0 becomes that integer.
void apply_integer_affinity(Register& reg);

// Stores `f` into `value` as an integer when it is whole and below 2^51 in
// magnitude (true), else as the float (false).
bool try_float_to_integer_affinity(Value& value, double f);

// An integer or float becomes its shortest round-trip positional text ("3",
// "0.5", "inf", "NaN"); true when it changed. A register that holds no
// value is an InternalFault.
bool stringify_register(Register& reg);
bool stringify_value(Value& value);

// The integer meaning of any value: floats truncated and saturated, text
// (and a blob's UTF-8 text) only when it is wholly a signed decimal integer
// that fits 64 bits; 0 otherwise.
std::int64_t extract_int_value(const Value& value) noexcept;

// What the numeric text scanner found.
enum class NumericTextKind : std::uint8_t { Integer, Float, NotNumber };

struct NumericTextResult {
  NumericTextKind kind = NumericTextKind::NotNumber;
  // An integer or a float; NULL for NotNumber.
  Value value;
};

// Builds the scanner's value from a decimal significand, its sign and
// decimal exponent: an integer for integer text without exponent (a float
// when it does not fit 64 bits), else a float.
NumericTextResult create_result_from_significand(std::uint64_t significand, bool negative, std::int32_t exponent,
                                                 bool has_point, bool has_exponent, NumericTextKind kind);

// "{major}.{minor}.{patch}" of a version number such as 3045001.
std::string execute_sqlite_version(std::int64_t version);

}  // namespace quern_core::vdbe
