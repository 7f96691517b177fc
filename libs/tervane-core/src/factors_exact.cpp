/*
 * Derives distortion measures from given partial derivatives instead of differences. Lengths are
 * divided by a and the area by a squared, then corrected for the ellipsoid when es is nonzero.
 */
#include "tervane_core/factors_exact.hpp"

#include <algorithm>
#include <cmath>

namespace tervane_core {

FactorsExact FactorsExact::from_jacobian_es(double dx_dlam, double dx_dphi, double dy_dlam,
                                            double dy_dphi, double phi, double a, double es) noexcept {
  // The floor keeps k and s from dividing by zero at the poles, where they may become very large
  // instead.
  const double c = std::max(std::fabs(std::cos(phi)), 1e-10);
  double k = std::sqrt(dx_dlam * dx_dlam + dy_dlam * dy_dlam) / (a * c);
  double h = std::sqrt(dx_dphi * dx_dphi + dy_dphi * dy_dphi) / a;
  double m = 1;
  if (es != 0) {
    const double sinphi = std::sin(phi);
    const double w = 1 - es * sinphi * sinphi;
    m = w * w / (1 - es);
    k = k * std::sqrt(w);
    h = h * w * std::sqrt(w) / (1 - es);
  }
  const double s = (dx_dlam * dy_dphi - dx_dphi * dy_dlam) * m / (a * a * c);

  const double q = h * h + k * k;
  // Rounding can push either radicand slightly below zero, notably the second when h = k = s, so
  // both are held at zero.
  const double A = std::sqrt(std::max(q + 2 * s, 0.0));
  const double B = q - 2 * s > 0 ? std::sqrt(q - 2 * s) : 0.0;
  const double a_t = (A + B) / 2;
  const double b_t = (A - B) / 2;
  const double omega =
      a_t + b_t > 1e-14 ? 2 * std::asin(std::clamp((a_t - b_t) / (a_t + b_t), -1.0, 1.0)) : 0.0;
  const double conv = -std::atan2(dx_dphi, dy_dphi);
  return FactorsExact{h, k, s, omega, conv, dx_dlam, dx_dphi, dy_dlam, dy_dphi, true};
}

}  // namespace tervane_core
