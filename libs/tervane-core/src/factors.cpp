/*
 * Estimates the local distortion of a projection from four projected points around a position.
 * Central differences give the partial derivatives, which are scaled by the ellipsoid's radii of
 * curvature and combined into scale, area and angle measures.
 */
#include "tervane_core/factors.hpp"

#include <algorithm>
#include <limits>

namespace tervane_core {

Factors Factors::from_differences(double phi, double es, double one_es, const Xy (&v)[4]) noexcept {
  constexpr double kC = 24999.999999999996;  // 1 / (4h) as the difference quotients use it
  constexpr double kEps = std::numeric_limits<double>::epsilon();
  const auto& [x1, y1] = v[0];
  const auto& [x2, y2] = v[1];
  const auto& [x3, y3] = v[2];
  const auto& [x4, y4] = v[3];
  // The signs fix the corner order: v[0] and v[3] lie at the higher latitude, v[0] and v[1] at the
  // higher longitude.
  const double x_p = (x1 - x2 - x3 + x4) * kC;
  const double y_p = (y1 - y2 - y3 + y4) * kC;
  const double x_l = (x1 + x2 - x3 - x4) * kC;
  const double y_l = (y1 + y2 - y3 - y4) * kC;

  const double cosphi = std::cos(phi);
  double h = std::hypot(x_p, y_p);
  double k = std::hypot(x_l, y_l) / cosphi;
  double m = 1;
  if (es != 0) {
    const double sinphi = std::sin(phi);
    const double w = 1 - es * sinphi * sinphi;
    m = w * w / one_es;
    k = k * std::sqrt(w);
    h = h * w * std::sqrt(w) / one_es;
  }
  const double conv = -std::atan2(x_p, y_p);
  const double s = (x_l * y_p - x_p * y_l) * m / cosphi;

  double theta = 0;
  if (!(std::fabs(h * k) < kEps)) theta = std::asin(std::clamp(s / (h * k), -1.0, 1.0));

  const double q = h * h + k * k;
  const double A = std::sqrt(std::max(q + 2 * s, 0.0));
  // A is the sum and B the difference of the Tissot semi-axes. For h = 2, k = 0.5 and s = 1, A is
  // 2.5 and B is 1.5, giving axes 2 and 0.5.
  const double B = q - 2 * s > 0 ? std::sqrt(q - 2 * s) : 0.0;
  const double a_t = (A + B) / 2;
  const double b_t = (A - B) / 2;
  double omega = 0;
  if (!(std::fabs(a_t + b_t) < kEps)) omega = 2 * std::asin(std::clamp((a_t - b_t) / (a_t + b_t), -1.0, 1.0));

  return Factors{h, k, s, omega, a_t, b_t, theta, conv, x_l, x_p, y_l, y_p};
}

}  // namespace tervane_core
