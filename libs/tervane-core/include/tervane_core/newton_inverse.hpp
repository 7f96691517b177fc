#pragma once
// Inverse of a differentiable forward formula by Newton's method in two
// dimensions, with the Jacobian taken from the dual-number evaluation.

#include <cmath>
#include <cstddef>

#include "tervane_core/operation.hpp"
#include "tervane_core/projection_generic.hpp"

namespace tervane_core {

struct NewtonOptions {
  std::size_t max_iter;  // Newton corrections allowed
  double tol;            // on the distance between the forward image and (x, y)
};

// (lam, phi) whose forward image lies within tol of (x, y), starting from
// (lam_start, phi_start). Latitude is kept 1e-10 short of the poles.
// Errors: NoConvergence when max_iter is 0 (nothing is evaluated) or the
// residual is still too large after max_iter corrections;
// OutsideProjectionDomain when the Jacobian is singular (|det| < 1e-14);
// errors of the forward formula unchanged.
template <ProjectGeneric P>
ProjResult<Xy> newton_inverse(const P& projection, NewtonOptions options, double x, double y,
                              double lam_start, double phi_start) {
  constexpr double kPhiLimit = 1.5707963266948965;  // pi/2 - 1e-10
  constexpr double kMinDet = 1e-14;
  if (options.max_iter == 0) return fail(ProjError::NoConvergence);
  double lam = lam_start;
  double phi = phi_start;
  std::size_t n = options.max_iter;
  for (;;) {
    auto r = projection.project_fwd_generic(Dual2::variable(lam, 0), Dual2::variable(phi, 1));
    if (!r) return fail(std::move(r).error());
    const Dual2& X = (*r)[0];
    const Dual2& Y = (*r)[1];
    const double fx = X.val - x;
    const double fy = Y.val - y;
    if (fx * fx + fy * fy < options.tol * options.tol) return Xy{lam, phi};
    const double x_l = X.der[0], x_p = X.der[1];
    const double y_l = Y.der[0], y_p = Y.der[1];
    const double det = x_l * y_p - x_p * y_l;
    if (std::fabs(det) < kMinDet) return fail(ProjError::OutsideProjectionDomain);
    phi -= (x_l * fy - y_l * fx) / det;
    if (phi > kPhiLimit) phi = kPhiLimit;
    else if (phi < -kPhiLimit) phi = -kPhiLimit;
    lam -= (fx * y_p - x_p * fy) / det;
    if (--n == 0) return fail(ProjError::NoConvergence);
  }
}

}  // namespace tervane_core
