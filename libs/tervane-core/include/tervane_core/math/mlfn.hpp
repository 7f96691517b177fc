#pragma once
// Meridian distance as a series in the rectifying latitude.
//
// The distance from the equator along a meridian of the unit-semi-major-axis
// ellipsoid is R mu, R the rectifying radius and mu the rectifying latitude;
// both directions are sixth-order Fourier series in the third flattening n,
// so the inverse needs no iteration. The record is computed once per
// projection and evaluated per point.

#include <array>
#include <cmath>
#include <string>

#include "tervane_core/error.hpp"
#include "tervane_core/math/auxlat.hpp"

namespace tervane_core {

// data[0]: rectifying radius; data[1..6]: geographic -> rectifying
// coefficients; data[7..12]: rectifying -> geographic coefficients.
struct EnFn {
  std::array<double, 13> data;

  // "EnFn { data: [...] }"
  std::string debug() const;
};

// (1 + n^2/4 + n^4/64 + n^6/256) / (1 + n): the radius of the sphere whose
// quarter meridian equals the ellipsoid's, per unit semi-major axis.
constexpr double pj_rectifying_radius(double n) noexcept {
  return (1 + n * n * (1.0 / 4 + n * n * (1.0 / 64 + n * n / 256))) / (1 + n);
}

// The record for third flattening n (0 for a sphere). Fails only if the
// coefficient generator rejects its pair, which the two fixed pairs never do.
ProjResult<EnFn> pj_enfn(double n);

// Meridian distance to phi on the unit-semi-major-axis ellipsoid, with
// sin phi and cos phi supplied by the caller. A sphere gives phi.
inline double pj_mlfn(double phi, double sinphi, double cosphi, const EnFn& en) noexcept {
  const double* d = en.data.data();
  return d[0] * (phi + 2 * sinphi * cosphi * clenshaw_sin2(sinphi, cosphi, d + 1, 6, 6));
}

// The latitude whose meridian distance is m; closed form, finite for any
// finite m.
inline double pj_inv_mlfn(double m, const EnFn& en) noexcept {
  const double* d = en.data.data();
  const double mu = m / d[0];
  const double s = std::sin(mu);
  const double c = std::cos(mu);
  return mu + 2 * s * c * clenshaw_sin2(s, c, d + 7, 6, 6);
}

}  // namespace tervane_core
