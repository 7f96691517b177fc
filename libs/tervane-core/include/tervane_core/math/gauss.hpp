#pragma once
// The Gauss conformal sphere: a conformal mapping of the ellipsoid onto a
// sphere that is exact in scale at the latitude of origin.

#include <cmath>
#include <string>

#include "tervane_core/error.hpp"
#include "tervane_core/operation.hpp"

namespace tervane_core {

struct Gauss {
  double c;       // exponent C: longitude scale onto the sphere
  double k;       // constant K
  double e;       // eccentricity
  double ratexp;  // 0.5 C e

  // "Gauss { c: ..., k: ..., e: ..., ratexp: ... }"
  std::string debug() const;
};

struct GaussSetup {
  Gauss gauss;
  double chi0;  // latitude of the origin on the sphere
  double rc;    // radius of the sphere per unit semi-major axis
};

// The latitude on the conformal sphere of a latitude of origin whose sine
// is s and cosine c, on an ellipsoid of squared eccentricity es (one_es is
// 1 - es): asin(s / sqrt(1 + es c^4 / one_es)), taken by its tangent. Next
// to a pole the ratio rounds to 1 and the arcsine put the sphere's origin
// at the pole.
inline double conformal_sphere_latitude(double s, double c, double es, double one_es) noexcept {
  return std::atan2(s, c * std::sqrt(1 + es * (c * c) / one_es));
}

// The constants for eccentricity e and latitude of origin phi0; fails with
// IllegalParameterValue when they degenerate (C^2 or the ratio term is 0).
ProjResult<GaussSetup> pj_gauss_ini(double e, double phi0);

// (lam, phi) on the ellipsoid to (lam, phi) on the sphere.
Xy pj_gauss(double lam, double phi, const Gauss& g) noexcept;

// (lam, phi) on the sphere back to the ellipsoid: a fixed-point iteration of
// at most 20 passes to 1e-14; NoConvergence when it does not settle.
ProjResult<Xy> pj_inv_gauss(double lam, double phi, const Gauss& g);

}  // namespace tervane_core
