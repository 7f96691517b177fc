#pragma once
// Inverse trigonometric functions that tolerate arguments a rounding error
// outside their domain.
//
// Projection formulas compute sines and cosines from products and quotients
// that may land a few ulps beyond +-1; a plain asin or acos would turn those
// into NaN. These variants clamp to the end of the range instead.

#include <cmath>
#include <numbers>

namespace tervane_core {

// asin, with |x| >= 1 answered by +-pi/2. NaN stays NaN.
inline double aasin(double x) noexcept {
  if (std::fabs(x) >= 1.0) return x < 0.0 ? -std::numbers::pi / 2 : std::numbers::pi / 2;
  return std::asin(x);
}

// acos, with |x| >= 1 answered by pi or 0. NaN stays NaN.
inline double aacos(double x) noexcept {
  if (std::fabs(x) >= 1.0) return x < 0.0 ? std::numbers::pi : 0.0;
  return std::acos(x);
}

// atan2, with 0 for points within 1e-50 of the origin on both axes, where
// the direction is meaningless. NaN arguments go to atan2.
inline double aatan2(double y, double x) noexcept {
  constexpr double kTiny = 1e-50;
  if (std::fabs(y) < kTiny && std::fabs(x) < kTiny) return 0.0;
  return std::atan2(y, x);
}

}  // namespace tervane_core
