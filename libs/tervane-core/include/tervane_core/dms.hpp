#pragma once
// Angle texts: degrees with optional minutes, seconds and hemisphere, or
// radians with a trailing r; and the packed sexagesimal form DDD.MMSSsss.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "tervane_core/error.hpp"

namespace tervane_core {

// The angle in radians, or ProjError::IllegalParameterValue when the text is
// not an angle. Reads at most the first 63 bytes of the token that follows
// leading white space; bytes behind the token are ignored.
ProjResult<double> dmstor(std::string_view text);

// The longest prefix of the text that is a decimal number: optional sign,
// digits, optional '.' and fraction, optional exponent. Returns the value and
// the number of bytes it takes, or nothing.
std::optional<std::pair<double, std::size_t>> parse_leading_f64(std::string_view text) noexcept;

// Decimal degrees of a packed sexagesimal number (sign, degrees, then two
// digits of minutes and the seconds behind the point). Infinite or NaN input
// gives NaN.
double decode_sexagesimal_dms(double x) noexcept;

}  // namespace tervane_core
