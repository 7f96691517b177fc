#pragma once
// Building one step: the parameters every step shares, then the projection
// dispatcher, then (for names that are no projection) the dispatcher of
// conversions and transformations.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tervane_engine/context.hpp"
#include "tervane_engine/params.hpp"
#include "tervane_engine/pj.hpp"

namespace tervane_engine::registry {

// The step named `name`, without the datum and axis options (which the
// caller wraps around it).
ProjResult<Pj> build_single_op(std::string_view name, const ParamList& params, const Ellipsoid& ellipsoid,
                               const Context& context);

// The metres per unit of a `to_meter` or `vto_meter` value (white space
// trimmed off) as a step reads it: a number or a quotient of two numbers
// ("1/3.28084"); text behind a number is ignored ("1000m" is 1000). A
// value that starts with no number, a zero divisor, and a factor not
// positive and finite are refused naming `key`.
ProjResult<double> parse_unit_factor(std::string_view trimmed, std::string_view key);

// The permutation an axis-swapping operation performs, read from its
// forward image of (1, 2, 4, 8): entry i is the 1-based input component
// that lands in output i, negated when its sign flips. Nothing when the
// image is not such a permutation or the operation fails.
std::optional<std::array<std::int8_t, 4>> probe_axisswap_order(const Operation& op);

}  // namespace tervane_engine::registry
