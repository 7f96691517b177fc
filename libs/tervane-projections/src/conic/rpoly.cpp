#include <cmath>

#include "conic.hpp"
#include "debug_fields.hpp"

namespace tervane_projections::conic {

ProjResult<Xy> Rpoly::fwd(double lam, double phi) const {
  const double fa = mode ? fxa * std::tan(lam * fxb) : 0.5 * lam;
  // 1 - cos a as 2 sin^2(a / 2), and the equator alone as the straight
  // line: near it cot phi is large and a small, and both the difference and
  // a shortcut within 1e-9 of the equator lost millimetres.
  if (phi == 0) return Xy{2 * fa, -phi0};
  const double cot = 1 / std::tan(phi);
  const double a = 2 * std::atan(fa * std::sin(phi));
  const double h = std::sin(a / 2);
  return Xy{std::sin(a) * cot, phi - phi0 + 2 * h * h * cot};
}

std::string Rpoly::fields() const {
  return FieldList().num("fxa", fxa).num("fxb", fxb).num("phi0", phi0).flag("mode", mode).str();
}

namespace rpoly {

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  const double phi1 = std::fabs(ctx.params.get_dms("lat_ts").value_or(0.0));
  Rpoly out;
  out.mode = phi1 > 1e-9;
  if (out.mode) {
    out.fxb = 0.5 * std::sin(phi1);
    out.fxa = 0.5 / out.fxb;
  } else {
    out.fxa = 0;
    out.fxb = 0;
  }
  out.phi0 = ctx.phi0;
  return ProjBuild::make<Rpoly>(std::move(out));
}

}  // namespace rpoly

}  // namespace tervane_projections::conic
