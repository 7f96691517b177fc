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
// not an angle. The text, white space at either end aside, must be one angle
// as a whole: an optional sign, a number with an optional degree (d, D or the
// degree sign), minute (') or second (") mark, further numbers in later
// units behind a degree or minute mark, or a number with r for radians; then
// an optional hemisphere letter (N, E positive; S, W negative). An angle
// that is not finite is refused too.
ProjResult<double> dmstor(std::string_view text);

// The longest prefix of the text that is a decimal number: optional sign,
// digits, optional '.' and fraction, optional exponent. Returns the value and
// the number of bytes it takes, or nothing.
std::optional<std::pair<double, std::size_t>> parse_leading_f64(std::string_view text) noexcept;

// The ways a registry writes an angle as one packed decimal number.
enum class SexagesimalForm {
  Dms,          // DDD.MMSSsss: degrees, two digits of minutes, seconds behind them
  Dm,           // DDD.MMmmm: degrees, two digits of minutes and their fraction
  DmsIntegral,  // DDDMMSS.sss: degrees, minutes and seconds before the point
};

// The packed form of an EPSG unit code (9110, 9111 and 9121); none for any
// other unit, the representation-only units of texts included.
std::optional<SexagesimalForm> sexagesimal_form_of_unit(std::string_view epsg_unit_code) noexcept;

// The angle in arc-seconds. The value is taken apart by the digits of its
// shortest decimal form, the digits it was written with, so that 17.4 is
// 17 degrees 40 minutes, never 39 minutes and 99.99... seconds. Infinite or
// NaN input gives NaN.
double sexagesimal_arcseconds(double x, SexagesimalForm form) noexcept;

// The same angle in decimal degrees.
double decode_sexagesimal(double x, SexagesimalForm form) noexcept;

// Decimal degrees of DDD.MMSSsss.
double decode_sexagesimal_dms(double x) noexcept;

}  // namespace tervane_core
