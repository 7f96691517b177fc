#pragma once
// Engine-wide helpers of the schema side: the affinity of a declared type
// name and the readings of numbers from text that CAST and round use.

#include <cstdint>
#include <optional>
#include <string_view>

#include "quern_core/types.hpp"

namespace quern_core {

enum class Affinity : std::uint8_t { Integer, Text, Blob, Real, Numeric };

// Decided by substring tests on the upper-case name, in order: "INT";
// "CHAR", "CLOB", "TEXT"; empty, "BLOB", "ANY"; "REAL", "FLOA", "DOUB";
// otherwise Numeric.
Affinity affinity(std::string_view type_name) noexcept;

// The longest numeric prefix of a text trimmed of Unicode white space: an
// optional "-", digits with at most one point and at most one exponent (an
// exponent without digits is left out). None without a digit before the
// first character that cannot belong to a number.
struct NumericPrefix {
  enum Kind : std::uint8_t { None, Integer, Real };
  Kind kind = None;
  std::string_view text;
};
NumericPrefix parse_numeric_str(std::string_view text) noexcept;

// CAST to INTEGER of a text: the whole text as a signed integer, else the
// longest "-digits" prefix, else 0 (also on 64-bit overflow).
std::int64_t cast_text_to_integer(std::string_view text) noexcept;

// The Integer or Float of a text's numeric prefix, or none when it has none.
// An integer prefix beyond 64 bits reads as a Float of 15 significant digits.
std::optional<Value> checked_cast_text_to_numeric(std::string_view text) noexcept;

}  // namespace quern_core
