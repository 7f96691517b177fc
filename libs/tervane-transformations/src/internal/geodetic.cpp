#include <cmath>

#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::internal {

namespace {
constexpr double kHalfPi = 1.5707963267948966;
}  // namespace

Xyz geodetic_to_cartesian(double lam, double phi, double h, const Ellipsoid& ell) noexcept {
  const double sinphi = std::sin(phi);
  const double cosphi = std::cos(phi);
  const double n = ell.es == 0.0 ? ell.a : ell.a / std::sqrt(1.0 - ell.es * sinphi * sinphi);
  return {(n + h) * cosphi * std::cos(lam), (n + h) * cosphi * std::sin(lam), (ell.one_es * n + h) * sinphi};
}

Xyz cartesian_to_geodetic(double x_m, double y_m, double z_m, const Ellipsoid& ell) noexcept {
  // Work on coordinates in units of the semi-major axis.
  const double x = x_m * ell.ra;
  const double y = y_m * ell.ra;
  const double z = z_m * ell.ra;
  const double p = std::sqrt(x * x + y * y);
  const double c = 1.0 - ell.f;

  // Parametric latitude of the point's projection on the ellipsoid.
  const double d = z * z + (c * p) * (c * p);
  double cbeta = 1.0;
  double sbeta = 0.0;
  if (d != 0.0) {
    const double r = std::sqrt(d);
    cbeta = c * p / r;
    sbeta = z / r;
  }

  // One update from the point's own parametric latitude is exact only on the
  // surface: it misses by decimetres at orbit heights and by over a hundred
  // metres 6,000 km below the surface. Repeated from the parametric
  // latitude of the new estimate it converges quadratically; once it moves
  // that latitude by no more than 1e-15 the estimate in hand is exact to
  // rounding, which near the surface is after the second update.
  double num = 0.0;
  double den = 0.0;
  for (int i = 0;; ++i) {
    num = z + ell.e2s * c * sbeta * sbeta * sbeta;
    den = p - ell.es * cbeta * cbeta * cbeta;
    if (i == 16 || !(den > 0.0)) break;
    const double r = std::sqrt(c * c * num * num + den * den);
    const double next_cbeta = den / r;
    const double next_sbeta = c * num / r;
    if (std::fabs(next_sbeta - sbeta) <= 1e-15 && std::fabs(next_cbeta - cbeta) <= 1e-15) break;
    cbeta = next_cbeta;
    sbeta = next_sbeta;
  }
  const double rr = num * num + den * den;
  double cphi = 1.0;
  double sphi = 0.0;
  if (rr != 0.0) {
    const double r = std::sqrt(rr);
    cphi = den / r;
    sphi = num / r;
  }

  const double lam = std::atan2(y, x);
  double phi;
  bool polar;
  if (den > 0.0) {
    phi = std::atan(num / den);
    polar = cphi < 1e-6;
  } else {
    // On or inside the evolute near the axis: the point is taken as polar.
    const bool north = z_m >= 0.0;
    phi = north ? kHalfPi : -kHalfPi;
    cphi = 0.0;
    sphi = north ? 1.0 : -1.0;
    polar = true;
  }

  double h;
  if (!polar) {
    const double n = ell.es == 0.0 ? ell.a : ell.a / std::sqrt(1.0 - ell.es * sphi * sphi);
    h = p * ell.a / cphi - n;
  } else {
    // The distance along the normal, p cos phi + |Z| |sin phi| - a W, which
    // needs no division by cos phi. (|Z| less the centre-to-surface distance
    // is the height only on the axis: a few metres off it, micrometres out.)
    h = p * ell.a * cphi + std::fabs(z_m * sphi) - ell.a * std::sqrt(cphi * cphi + c * c * sphi * sphi);
  }
  return {lam, phi, h};
}

}  // namespace tervane_transformations::internal
