#pragma once
// Distortion factors of a projection by central differences of its forward
// function: scale along meridian and parallel, areal scale, the Tissot
// indicatrix, angular distortion and meridian convergence.

#include <cmath>
#include <concepts>
#include <numbers>

#include "tervane_core/error.hpp"
#include "tervane_core/operation.hpp"

namespace tervane_core {

struct Factors {
  double meridional_scale;         // h
  double parallel_scale;           // k
  double areal_scale;              // s
  double angular_distortion;       // omega, radians
  double tissot_semimajor;         // a'
  double tissot_semiminor;         // b'
  double meridian_parallel_angle;  // theta' = asin(s / (h k))
  double meridian_convergence;     // angle of the projected meridian against the y axis
  double dx_dlam;
  double dx_dphi;
  double dy_dlam;
  double dy_dphi;

  // The factors at (lam, phi) on an ellipsoid of squared eccentricity es
  // (one_es = 1 - es), with forward mapping (lam, phi) to plane coordinates
  // of the unit-semi-major-axis ellipsoid, (x, y) or a ProjError. The
  // derivatives come from four evaluations 1e-5 rad around the point;
  // latitudes within 1e-5 of a pole are moved back to that distance.
  // Errors: InvalidCoordinate for |phi| more than 1e-12 beyond pi/2; the
  // first error of forward.
  template <class F>
    requires std::invocable<F&, double, double>
  static ProjResult<Factors> compute(double phi, double lam, double es, double one_es, F&& forward) {
    constexpr double kH = 1e-5;
    constexpr double kPoleLimit = 1.5707863267948965;  // pi/2 - 1e-5
    if (std::fabs(phi) - std::numbers::pi / 2 > 1e-12) return fail(ProjError::InvalidCoordinate);
    const double p = std::fabs(phi) > kPoleLimit ? std::copysign(kPoleLimit, phi) : phi;
    Xy v[4];
    const double at[4][2] = {{lam + kH, p + kH}, {lam + kH, p - kH}, {lam - kH, p - kH}, {lam - kH, p + kH}};
    for (int j = 0; j < 4; ++j) {
      ProjResult<Xy> r = forward(at[j][0], at[j][1]);
      if (!r) return fail(std::move(r).error());
      v[j] = *r;
    }
    return from_differences(p, es, one_es, v);
  }

 private:
  // The factors at the (clamped) latitude phi from the four images at
  // (+h, +h), (+h, -h), (-h, -h), (-h, +h) around it.
  static Factors from_differences(double phi, double es, double one_es, const Xy (&v)[4]) noexcept;
};

}  // namespace tervane_core
