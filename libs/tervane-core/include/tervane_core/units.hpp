#pragma once
// The built-in linear and angular units, used by the `units` and `vunits`
// parameters and by the unit-conversion step.

#include <optional>
#include <span>
#include <string_view>

namespace tervane_core {

// For a linear unit `factor` is metres per unit, for an angular unit radians
// per unit. `factor` is the exact number, not a reading of `factor_text`
// (the two differ in the last digits for some survey units).
struct UnitEntry {
  std::string_view id;
  std::string_view factor_text;
  std::string_view name;
  double factor;
};

std::span<const UnitEntry> linear_units() noexcept;
std::span<const UnitEntry> angular_units() noexcept;

// Exact, case-sensitive lookups by id; nullptr when there is no such unit.
const UnitEntry* find_linear_unit(std::string_view id) noexcept;
const UnitEntry* find_angular_unit(std::string_view id) noexcept;

// Conversions by the factor of a unit. Unit factors are nearly all ratios of
// whole numbers (0.3048 = 381/1250; the US survey foot 1200/3937 m; a grad
// 9/10 of a degree), and the values given in a unit are decimals written
// with a few digits (984250 US survey feet, 52 grads). Multiplying by the
// rounded factor, or going from degrees through radians and back, leaves
// the last bits wrong (300000.00000000006 m, 48.99999999999996 degrees);
// these conversions give the double nearest to the exact result whenever
// the value's shortest decimal digits, the ratio's terms and their products
// fit in 53 bits, and value * factor otherwise.

// The factor as num / den, whole numbers with den at most 10^7 and num * den
// at most 10^13, when it is that ratio within four units in the last place.
struct UnitRatio {
  double num;
  double den;
};
std::optional<UnitRatio> unit_ratio(double factor) noexcept;

// value * num / den rounded once (see above); num and den may be decimals
// such as 12 and 39.37, the terms the EPSG dataset gives its units in.
double scale_exact(double value, double num, double den) noexcept;

// value * factor, through the factor's ratio when it has one.
double scale_by_factor(double value, double factor) noexcept;

// The conversion of scale_by_factor or angle_in_degrees with its ratio found
// once, for converting many values by one unit.
class UnitScale {
 public:
  static UnitScale by_factor(double factor) noexcept;
  static UnitScale angle_to_degrees(double radians_per_unit) noexcept;
  double operator()(double value) const noexcept;

 private:
  enum class Kind { Identity, Ratio, Plain };
  // From a unit of `from` to a unit of `to`, each in a common unit.
  static UnitScale between(double from, double to) noexcept;
  Kind kind_ = Kind::Identity;
  double num_ = 1.0;  // the ratio's terms, or value * num_ / den_ plainly
  double den_ = 1.0;
};

// An angle given in a unit of `radians_per_unit`, in degrees and in
// arc-seconds; units that are fractions of a degree (degree, grad,
// arc-minute, arc-second, ...) never pass through radians.
double angle_in_degrees(double value, double radians_per_unit) noexcept;
double angle_in_arcseconds(double value, double radians_per_unit) noexcept;

}  // namespace tervane_core
