#include <cmath>

#include "conic.hpp"
#include "debug_fields.hpp"

namespace tervane_projections::conic {

ProjResult<Xy> ColUrban::fwd(double lam, double phi) const {
  const double sinphi = std::sin(phi);
  const double t = 1 - es * sinphi * sinphi;
  if (t <= 0) return fail(ProjError::OutsideProjectionDomain);
  const double sinphim = std::sin(0.5 * (phi + phi0));
  const double tm = 1 - es * sinphim * sinphim;
  if (tm <= 0) return fail(ProjError::OutsideProjectionDomain);
  const double nu = 1 / std::sqrt(t);
  const double rho_m = (1 - es) / std::pow(tm, 1.5);
  const double l = nu * std::cos(phi) * lam;
  return Xy{a_coeff * l, rho0 * (1 + h0 / rho_m) * ((phi - phi0) + b_coeff * l * l)};
}

ProjResult<Xy> ColUrban::inv(double x, double y) const {
  const double xc = x / c_coeff;
  const double phi = phi0 + y / d_coeff - b_coeff * (xc * xc);
  const double sinphi = std::sin(phi);
  const double t = 1 - es * sinphi * sinphi;
  const double cosphi = std::cos(phi);
  if (t <= 0 || std::fabs(cosphi) < 1e-15) return fail(ProjError::OutsideProjectionDomain);
  return Xy{x / (c_coeff * cosphi / std::sqrt(t)), phi};
}

std::string ColUrban::fields() const {
  return DebugFields()
      .num("h0", h0)
      .num("rho0", rho0)
      .num("a_coeff", a_coeff)
      .num("b_coeff", b_coeff)
      .num("c_coeff", c_coeff)
      .num("d_coeff", d_coeff)
      .num("es", es)
      .num("phi0", phi0)
      .str();
}

namespace col_urban {

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  const auto& el = ctx.ellipsoid;
  const double phi0 = ctx.phi0;
  const double h = ctx.params.get_f64("h_0").value_or(0.0);
  const double sinphi0 = std::sin(phi0);
  const double t = 1 - el.es * sinphi0 * sinphi0;
  if (t <= 0) return fail(ProjError::IllegalParameterValue);
  ColUrban out;
  out.h0 = h / el.a;
  const double n0 = 1 / std::sqrt(t);
  out.rho0 = (1 - el.es) / std::pow(t, 1.5);
  out.a_coeff = 1 + out.h0 / n0;
  out.b_coeff = std::tan(phi0) / (2 * out.rho0 * n0);
  out.c_coeff = 1 + out.h0;
  out.d_coeff = out.rho0 * (1 + out.h0 / (1 - el.es));
  out.es = el.es;
  out.phi0 = phi0;
  return ProjBuild::make<ColUrban>(std::move(out));
}

}  // namespace col_urban

}  // namespace tervane_projections::conic
