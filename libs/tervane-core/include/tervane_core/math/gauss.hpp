#pragma once
// The Gauss conformal sphere: a conformal mapping of the ellipsoid onto a
// sphere that is exact in scale at the latitude of origin.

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

// The constants for eccentricity e and latitude of origin phi0; fails with
// IllegalParameterValue when they degenerate (C^2 or the ratio term is 0).
ProjResult<GaussSetup> pj_gauss_ini(double e, double phi0);

// (lam, phi) on the ellipsoid to (lam, phi) on the sphere.
Xy pj_gauss(double lam, double phi, const Gauss& g) noexcept;

// (lam, phi) on the sphere back to the ellipsoid: a fixed-point iteration of
// at most 20 passes to 1e-14; NoConvergence when it does not settle.
ProjResult<Xy> pj_inv_gauss(double lam, double phi, const Gauss& g);

}  // namespace tervane_core
