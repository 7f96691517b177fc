/*
 * A conic on the sphere whose radius changes with the tangent of the distance from the parallel
 * phi1. make derives the constants from lat_1, and fwd and inv share them.
 */
#include <cmath>

#include "conic.hpp"
#include "debug_fields.hpp"

namespace tervane_projections::conic {

ProjResult<Xy> Ccon::fwd(double lam, double phi) const {
  const double r = ctgphi1 - std::tan(phi - phi1);
  const double a = lam * sinphi1;
  return Xy{r * std::sin(a), ctgphi1 - r * std::cos(a)};
}

ProjResult<Xy> Ccon::inv(double x, double y) const {
  double dy = ctgphi1 - y;
  double rho = std::hypot(x, dy);
  // South of the equator the apex lies south and the radius counts negative.
  if (sinphi1 < 0) {
    rho = -rho;
    x = -x;
    dy = -dy;
  }
  // Undoes r = ctgphi1 - tan(phi - phi1); the arctangent keeps phi within 90 degrees of phi1.
  const double phi = phi1 - std::atan(rho - ctgphi1);
  return Xy{std::atan2(x, dy) / sinphi1, phi};
}

std::string Ccon::fields() const {
  return DebugFields().num("phi1", phi1).num("ctgphi1", ctgphi1).num("sinphi1", sinphi1).str();
}

namespace ccon {

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  const double phi1 = ctx.params.get_dms("lat_1").value_or(0.0);
  // A missing lat_1 counts as 0 and fails too: the cotangent and the division by sinphi1 in inv
  // need a non-zero sine.
  if (std::fabs(phi1) < 1e-10) return fail(ProjError::IllegalParameterValue);
  Ccon out;
  out.phi1 = phi1;
  out.ctgphi1 = std::cos(phi1) / std::sin(phi1);
  out.sinphi1 = std::sin(phi1);
  return ProjBuild::make<Ccon>(std::move(out));
}

}  // namespace ccon

}  // namespace tervane_projections::conic
