#pragma once
// Numeric helpers shared by every package.
//
// - saturating_cast: float to integer conversion that never invokes undefined
//   behaviour: NaN gives 0, values beyond the target range clamp to its limits,
//   everything else truncates toward zero.
// - parse_f64 / parse_f32 / parse_i64: strict whole-text number readers.
// - format_f64_shortest: the shortest text that reads back to the same
//   double, always positional (never with an exponent).
// - append_shortest_digits: the fewest significant digits that read back to
//   the same double or float, always positional.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace support {

template <class I>
  requires std::is_integral_v<I>
constexpr I saturating_cast(double v) noexcept {
  if (v != v) return 0;
  // The bounds are compared in double; for 64-bit types the upper bound
  // 2^63 (or 2^64) is exactly representable and anything >= it saturates.
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double hi_excl =
      static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;  // 2^bits(-sign)
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi_excl) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Reads the whole text as a decimal floating-point number: an optional sign
// ('+' or '-'), digits with an optional '.' and fraction (at least one digit
// in all), an optional exponent; or, after the optional sign, the words
// "inf", "infinity" or "nan" in any letter case. White space, hexadecimal and
// trailing bytes are rejected. Overflow gives +-infinity, underflow +-0.
std::optional<double> parse_f64(std::string_view text) noexcept;

// As parse_f64, rounded once, straight from the text to single precision;
// beyond the float range gives +-infinity.
std::optional<float> parse_f32(std::string_view text) noexcept;

// Reads the whole text as a decimal 64-bit signed integer with an optional
// leading '+' or '-'. Out-of-range values and any other byte are rejected.
std::optional<std::int64_t> parse_i64(std::string_view text) noexcept;

// Shortest round-trip text in positional notation: "1", "-0", "0.5",
// "1000000000000000000000" for 1e21; "NaN", "inf", "-inf" for the
// non-finite values.
std::string format_f64_shortest(double v);
void append_f64_shortest(std::string& out, double v);
// The same at single precision: "0.1" for 0.1f.
void append_f32_shortest(std::string& out, float v);

// The fewest significant digits that read back to the same value at its own
// precision, padded with zeros, never with an exponent: "0.1" for 0.1f (not
// its double expansion), "100000000000000000000" for 1e20f and
// "100000000000000000000000" for 1e23 where format_f64_shortest writes the
// exact binary values (100000002004087734272, 99999999999999991611392).
// Non-finite values as in format_f64_shortest.
void append_shortest_digits(std::string& out, double v);
void append_shortest_digits(std::string& out, float v);

}  // namespace support
