#include <cmath>

#include "conic.hpp"
#include "debug_fields.hpp"

namespace tervane_projections::conic {

namespace {
constexpr int kMaxNewton = 10;
constexpr double kNewtonTol = 1e-12;
}  // namespace

ProjResult<Xy> Lcca::fwd(double lam, double phi) const {
  const double s = tervane_core::pj_mlfn(phi, std::sin(phi), std::cos(phi), en) - m0;
  const double r = r0 - s * (1 + c * s * s);
  const double a = lam * l;
  return Xy{k0 * (r * std::sin(a)), k0 * (r0 - r * std::cos(a))};
}

ProjResult<Xy> Lcca::inv(double x, double y) const {
  const double xp = x / k0;
  const double yp = y / k0;
  // The cone's angle is measured from its apex; with the apex south of the
  // map (origin south of the equator, r0 < 0) both components of the radius
  // vector change sign.
  const double theta = r0 < 0 ? std::atan2(-xp, -(r0 - yp)) : std::atan2(xp, r0 - yp);
  const double dr = yp - xp * std::tan(0.5 * theta);
  double s = dr;
  for (int pass = 0;; ++pass) {
    const double dif = (s * (1 + c * s * s) - dr) / (1 + 3 * c * s * s);
    s -= dif;
    if (std::fabs(dif) < kNewtonTol) break;
    if (pass + 1 == kMaxNewton) return fail(ProjError::OutsideProjectionDomain);
  }
  return Xy{theta / l, tervane_core::pj_inv_mlfn(s + m0, en)};
}

std::string Lcca::fields() const {
  return DebugFields()
      .raw("en", en.debug())
      .num("r0", r0)
      .num("l", l)
      .num("m0", m0)
      .num("c", c)
      .num("k0", k0)
      .str();
}

namespace lcca {

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  const auto& el = ctx.ellipsoid;
  Lcca out;
  out.en = TRY(tervane_core::pj_enfn(el.n));
  const double phi0 = ctx.phi0;
  // lat_0 is required and must not be the equator.
  if (phi0 == 0) return fail(ProjError::IllegalParameterValue);
  const double s = std::sin(phi0);
  out.m0 = tervane_core::pj_mlfn(phi0, s, std::cos(phi0), out.en);
  const double r = 1 / (1 - el.es * s * s);
  const double n0 = std::sqrt(r);
  out.r0 = n0 / std::tan(phi0);
  out.l = s;
  out.c = 1 / (6 * el.one_es * n0 * n0 * n0 * n0);
  out.k0 = ctx.k0;
  return ProjBuild::make<Lcca>(std::move(out));
}

}  // namespace lcca

}  // namespace tervane_projections::conic
