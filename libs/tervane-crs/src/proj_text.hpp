#pragma once
// Writing PROJ tokens: numbers in their shortest exact form and raw
// parameters that read back as they were stored.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/numeric.hpp"
#include "tervane_core/ellipsoid.hpp"
#include "tervane_crs/conversion.hpp"

namespace tervane_crs::detail {

inline constexpr double kRadToDeg = 57.29577951308232;

// Shortest text that reads back to the same double, never with an
// exponent; "NaN", "inf", "-inf" for the non-finite values.
inline std::string num(double v) { return support::format_f64_shortest(v); }

// Appends `part` to `out`, with one blank between non-empty parts.
inline void append_part(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out += ' ';
  out += part;
}

// "+a=... +b=..." for a sphere, "+a=... +rf=..." otherwise (one text). The
// inverse flattening is the one the ellipsoid was defined with when it has
// one, so that the text rebuilds the same ellipsoid bit for bit.
std::string ellipsoid_numbers(const tervane_core::Ellipsoid& el);

// Whether the ellipsoid is the one of the built-in table with this
// identifier: the same axis (to 1e-12, relative) and squared eccentricity
// (to 1e-12). A name alone, as a WKT text or a string with its own axis
// leaves it, does not make an ellipsoid that one.
bool is_table_ellipsoid(const tervane_core::Ellipsoid& el, std::string_view id);

// The PROJ identifier of the linear unit of this many metres ("m", "us-ft",
// ...), when the built-in table has one of that factor (to 1e-12, relative).
std::optional<std::string_view> linear_unit_id(double factor) noexcept;
// The name a coordinate system gives the unit with that PROJ identifier
// ("metre", "US survey foot", ...).
std::string linear_unit_name(std::string_view id);

// Whether a raw parameter is one that the writers produce themselves.
bool is_reserved_raw_key(std::string_view key) noexcept;

// "+key" or "+key=value" for every raw parameter whose key is not
// reserved, in stored order, joined with one blank. A value that would not
// read back as one value on its own (empty, holding white space) is written
// between double quotes.
void append_raw_params(std::string& out, std::span<const RawParam> params);

}  // namespace tervane_crs::detail
