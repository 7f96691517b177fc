#include <cmath>
#include <cstddef>

#include "conic.hpp"
#include "debug_fields.hpp"
#include "near_pole.hpp"
#include "tervane_core/newton_inverse.hpp"

namespace tervane_projections::conic {

namespace {
// The Newton refinement of the inverse: at most kNewtonIter corrections,
// until the forward image lies within kNewtonTol (on the unit ellipsoid,
// 6.4 micrometres on the Earth) of the input.
constexpr std::size_t kNewtonIter = 20;
constexpr double kNewtonTol = 1e-12;
}  // namespace

template <class T>
ProjResult<GenericXy<T>> ColUrban::project_fwd_generic(T lam, T phi) const {
  using std::cos;
  using std::pow;
  using std::sin;
  using std::sqrt;
  using tervane_core::value_of;
  const T sinphi = sin(phi);
  const T t = 1 - es * sinphi * sinphi;
  if (value_of(t) <= 0) return fail(ProjError::OutsideProjectionDomain);
  const T sinphim = sin(0.5 * (phi + phi0));
  const T tm = 1 - es * sinphim * sinphim;
  if (value_of(tm) <= 0) return fail(ProjError::OutsideProjectionDomain);
  const T nu = 1 / sqrt(t);
  const T rho_m = (1 - es) / pow(tm, 1.5);
  const T l = nu * cos(phi) * lam;
  return GenericXy<T>{a_coeff * l, rho0 * (1 + h0 / rho_m) * ((phi - phi0) + b_coeff * l * l)};
}

template ProjResult<GenericXy<double>> ColUrban::project_fwd_generic(double, double) const;
template ProjResult<Dual2Xy> ColUrban::project_fwd_generic(Dual2, Dual2) const;

ProjResult<Xy> ColUrban::inv(double x, double y) const {
  const double xc = x / c_coeff;
  const double phi = phi0 + y / d_coeff - b_coeff * (xc * xc);
  const double sinphi = std::sin(phi);
  const double t = 1 - es * sinphi * sinphi;
  const double cosphi = std::cos(phi);
  if (t <= 0 || std::fabs(cosphi) < 1e-15) return fail(ProjError::OutsideProjectionDomain);
  const double lam = x / (c_coeff * cosphi / std::sqrt(t));
  return tervane_core::newton_inverse(*this, tervane_core::NewtonOptions{kNewtonIter, kNewtonTol}, x, y, lam, phi);
}

std::string ColUrban::fields() const {
  return FieldList()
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
  // At a pole the parallels' curvature, tan phi0, has no finite value.
  if (near_pole::at_pole(phi0)) return fail(ProjError::illegal_parameter_value("lat_0"));
  const double sinphi0 = std::sin(phi0);
  const double t = 1 - el.es * sinphi0 * sinphi0;
  if (t <= 0) return fail(ProjError::IllegalParameterValue);
  ColUrban out;
  out.h0 = h / el.a;
  const double n0 = 1 / std::sqrt(t);
  out.rho0 = (1 - el.es) / std::pow(t, 1.5);
  // The reference surface lies h_0 above the ellipsoid at the origin; at or
  // below the centres of its curvature there (the meridian's lies nearer)
  // the map's scale along the meridian or the parallel is zero or turned
  // over.
  if (!(1 + out.h0 / out.rho0 > 0 && 1 + out.h0 / n0 > 0)) return fail(ProjError::illegal_parameter_value("h_0"));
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
