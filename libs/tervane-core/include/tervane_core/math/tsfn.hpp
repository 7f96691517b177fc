#pragma once
// The conformal ts function: exp(-psi), psi the isometric latitude.

#include <cmath>

namespace tervane_core {

// 0.5 ln((1 + x) / (1 - x)) written as 0.5 log1p(2x / (1 - x)), which keeps
// full precision for small x.
inline double atanh_log1p(double x) noexcept { return 0.5 * std::log1p(2 * x / (1 - x)); }

// ts = exp(-psi) at latitude phi, with sin phi supplied. The two forms of
// the spherical factor avoid cancellation on either side of the equator.
inline double pj_tsfn(double phi, double sinphi, double e) noexcept {
  const double cosphi = std::cos(phi);
  const double f = std::exp(e * atanh_log1p(e * sinphi));
  return f * (sinphi > 0 ? cosphi / (1 + sinphi) : (1 - sinphi) / cosphi);
}

}  // namespace tervane_core
