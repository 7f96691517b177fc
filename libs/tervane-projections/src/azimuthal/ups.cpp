// Universal Polar Stereographic: the polar stereographic projection with
// the grid's fixed origin, scale and false origin.

#include "azimuthal/azimuthal.hpp"
#include "azimuthal/stere.hpp"

namespace tervane_projections::azimuthal::ups {

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  // The grid is defined on an ellipsoid only.
  if (ctx.ellipsoid.es == 0.0) return fail(ProjError::IllegalParameterValue);
  const double phi0 = ctx.params.get_bool("south") ? -kHalfPi : kHalfPi;
  constexpr double kScale = 0.994;
  ProjBuild b = ProjBuild::make<stere::Stere>(stere::Stere::build_op(ctx.ellipsoid, phi0, kScale, kHalfPi));
  // These replace whatever the step gave.
  b.lam0 = 0.0;
  b.k0 = kScale;
  b.x0 = 2000000.0;
  b.y0 = 2000000.0;
  b.phi0 = phi0;
  return b;
}

}  // namespace tervane_projections::azimuthal::ups
