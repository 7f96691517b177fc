/*
 * Equidistant conic, where the radius is a constant minus the distance along the meridian. make
 * derives the cone constant n, the radius constant c and the origin radius rho0 from two
 * parallels; fwd, inv and the differentiable forward all work from these. On the sphere the
 * meridian distance is the latitude itself, and on the ellipsoid it comes from the series held in
 * en.
 */
#include <cmath>
#include <numbers>

#include "conic.hpp"
#include "debug_fields.hpp"

namespace tervane_projections::conic {

namespace {
constexpr double kHalfPi = std::numbers::pi / 2;
constexpr double kEps10 = 1e-10;
}  // namespace

ProjResult<Xy> Eqdc::fwd(double lam, double phi) const {
  const double rho = ellips ? c - tervane_core::pj_mlfn(phi, std::sin(phi), std::cos(phi), en) : c - phi;
  const double nlam = n * lam;
  return Xy{rho * std::sin(nlam), rho0 - rho * std::cos(nlam)};
}

ProjResult<Xy> Eqdc::inv(double x, double y) const {
  double dy = rho0 - y;
  double rho = std::hypot(x, dy);
  // The apex has no defined longitude; the pole on the cone's side is returned with longitude 0.
  if (rho == 0) return Xy{0.0, n > 0 ? kHalfPi : -kHalfPi};
  // A southern cone has negative radii in fwd, while hypot yields a positive one. Flipping all
  // three restores the sign and keeps atan2 on the branch that gives n * lam.
  if (n < 0) {
    rho = -rho;
    x = -x;
    dy = -dy;
  }
  double phi = c - rho;
  if (ellips) phi = tervane_core::pj_inv_mlfn(phi, en);
  return Xy{std::atan2(x, dy) / n, phi};
}

ProjResult<Dual2Xy> Eqdc::project_fwd_dual2(Dual2 lam, Dual2 phi) const {
  if (ellips) return fail(ProjError::NotSupported);
  const Dual2 rho = c - phi;
  const Dual2 nlam = n * lam;
  return Dual2Xy{rho * sin(nlam), rho0 - rho * cos(nlam)};
}

std::string Eqdc::fields() const {
  return DebugFields()
      .num("n", n)
      .num("rho0", rho0)
      .num("c", c)
      .raw("en", en.debug())
      .flag("ellips", ellips)
      .str();
}

namespace eqdc {

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  const auto& el = ctx.ellipsoid;
  const double phi1 = ctx.params.get_dms("lat_1").value_or(0.0);
  const double phi2 = ctx.params.get_dms("lat_2").value_or(0.0);
  // Parallels placed symmetrically about the equator would make n zero and the radius infinite. An
  // omitted lat_2 counts as 0, not as a copy of lat_1.
  if (std::fabs(phi1) > kHalfPi || std::fabs(phi2) > kHalfPi || std::fabs(phi1 + phi2) < kEps10) {
    return fail(ProjError::IllegalParameterValue);
  }
  Eqdc out;
  out.en = TRY(tervane_core::pj_enfn(el.n));
  out.ellips = el.es > 0;
  // Nearly equal parallels take the tangent form n = sin(phi1), as the secant quotient would tend
  // to 0/0.
  const bool secant = std::fabs(phi1 - phi2) >= kEps10;
  const double phi0 = ctx.phi0;
  const double sinphi1 = std::sin(phi1);
  const double cosphi1 = std::cos(phi1);
  if (!out.ellips) {
    double n = sinphi1;
    // For 30 and 60 degrees n = (0.8660 - 0.5) / 0.5236 = 0.699 and c = 1.762. The radius at 30
    // degrees is then 1.239, and n times it is 0.866 = cos(30), so that parallel keeps its true
    // length.
    if (secant) n = (cosphi1 - std::cos(phi2)) / (phi2 - phi1);
    if (n == 0) return fail(ProjError::IllegalParameterValue);
    out.n = n;
    out.c = phi1 + cosphi1 / n;
    out.rho0 = out.c - phi0;
  } else {
    const double es = el.es;
    const double m1 = cosphi1 / std::sqrt(1 - es * sinphi1 * sinphi1);
    const double ml1 = tervane_core::pj_mlfn(phi1, sinphi1, cosphi1, out.en);
    double n = sinphi1;
    if (secant) {
      const double sinphi2 = std::sin(phi2);
      const double cosphi2 = std::cos(phi2);
      const double ml2 = tervane_core::pj_mlfn(phi2, sinphi2, cosphi2, out.en);
      if (ml1 == ml2) return fail(ProjError::IllegalParameterValue);
      n = (m1 - cosphi2 / std::sqrt(1 - es * sinphi2 * sinphi2)) / (ml2 - ml1);
      if (n == 0) return fail(ProjError::IllegalParameterValue);
    }
    out.n = n;
    out.c = ml1 + m1 / n;
    out.rho0 = out.c - tervane_core::pj_mlfn(phi0, std::sin(phi0), std::cos(phi0), out.en);
  }
  return ProjBuild::projection_ad(std::move(out));
}

}  // namespace eqdc

}  // namespace tervane_projections::conic
