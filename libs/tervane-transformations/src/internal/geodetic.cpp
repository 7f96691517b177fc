#include <cmath>

#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::internal {

namespace {
constexpr double kHalfPi = 1.5707963267948966;

// The foot of the shortest normal from (p, z), p > 0, coordinates in units
// of the semi-major axis, as (cos phi, sin phi) of its latitude. The foot
// (x0, z0) on the meridian ellipse x^2 + z^2 / b^2 = 1 is the point where
// (p, z) - (x0, z0) is a multiple of the normal (x0, z0 / b^2); written
// with s = t + b^2 for that multiple t, x0 = p / (s + e^2) and
// z0 = b^2 z / s, and the foot lies on the ellipse where
// F(s) = (p / (s + e^2))^2 + (b z / s)^2 - 1 vanishes. For s > 0 F falls
// from infinity to -1 and is convex, so its one root there is the nearest
// foot, and Newton's method from a point where F >= 0 climbs to it without
// overshooting. This holds wherever the point is, on whichever side of the
// evolute; the closed-form update of cartesian_to_geodetic is the faster
// road where it settles.
// With z = 0 within a e^2 of the axis the two nearest feet lie at +-phi;
// the northern one is taken.
void nearest_foot(double p, double z, const Ellipsoid& ell, double& cphi, double& sphi) noexcept {
  const double e2 = ell.es;
  const double b = 1.0 - ell.f;
  const double az = std::fabs(z);
  if (b * az == 0.0 && p <= e2) {
    // The foot's x0 = p / e^2; its normal (x0, z0 / b^2).
    const double x0 = p / e2;
    const double z0 = b * std::sqrt(std::fmax(0.0, (1.0 - x0) * (1.0 + x0)));
    const double r = std::hypot(x0, z0 / (b * b));
    cphi = x0 / r;
    sphi = z0 / (b * b) / r;
    return;
  }
  // One of the two terms of F is 1 at the start, the other is not negative.
  double s = std::fmax(b * az, p - e2);
  for (int i = 0; i < 100; ++i) {
    const double u = p / (s + e2);
    const double v = b * az / s;
    const double f = u * u + v * v - 1.0;
    const double slope = 2.0 * (u * u / (s + e2) + v * v / s);
    const double step = f / slope;
    if (!(step > 0x1p-54 * s)) break;  // at the root to rounding
    s += step;
  }
  // The normal at the foot: (x0, z0 / b^2) = (p / (s + e^2), z / s).
  const double nx = p / (s + e2);
  const double nz = az / s;
  const double r = std::hypot(nx, nz);
  cphi = nx / r;
  sphi = z < 0.0 ? -nz / r : nz / r;
}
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
  bool settled = false;
  for (int i = 0;; ++i) {
    num = z + ell.e2s * c * sbeta * sbeta * sbeta;
    den = p - ell.es * cbeta * cbeta * cbeta;
    if (i == 16 || !(den > 0.0)) break;
    const double r = std::sqrt(c * c * num * num + den * den);
    const double next_cbeta = den / r;
    const double next_sbeta = c * num / r;
    if (std::fabs(next_sbeta - sbeta) <= 1e-15 && std::fabs(next_cbeta - cbeta) <= 1e-15) {
      settled = true;
      break;
    }
    cbeta = next_cbeta;
    sbeta = next_sbeta;
  }

  const double lam = std::atan2(y, x);
  double cphi = 1.0;
  double sphi = 0.0;
  double phi;
  bool polar;
  if (settled) {
    const double rr = num * num + den * den;
    const double r = std::sqrt(rr);
    cphi = den / r;
    sphi = num / r;
    phi = std::atan(num / den);
    polar = cphi < 1e-6;
  } else if (p > 0.0 && std::isfinite(p) && std::isfinite(z)) {
    // Within some 45 km of the centre the update can leave the first
    // quadrant (den <= 0: the pole it used to settle on is no foot of the
    // point, 40 km from the centre it put the point 40 km away) or fail to
    // settle: the foot found directly.
    nearest_foot(p, z, ell, cphi, sphi);
    phi = std::atan2(sphi, cphi);
    polar = true;  // the height along the normal, without dividing by cos phi
  } else if (den > 0.0) {
    // Non-finite input: non-finite output, as before.
    const double r = std::sqrt(num * num + den * den);
    cphi = den / r;
    sphi = num / r;
    phi = std::atan(num / den);
    polar = cphi < 1e-6;
  } else {
    // On the polar axis, the centre included: the pole.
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
