#include <cmath>
#include <numbers>
#include <type_traits>

#include "conic.hpp"
#include "debug_fields.hpp"

namespace tervane_projections::conic {

namespace {
constexpr double kHalfPi = std::numbers::pi / 2;
constexpr double kEps10 = 1e-10;
constexpr double kEps7 = 1e-7;

// The plain authalic q for double, the dual form for the twin.
template <class T>
T qsfn(T sinphi, double e, double one_es) {
  if constexpr (std::is_same_v<T, double>) return tervane_core::pj_qsfn(sinphi, e, one_es);
  else return tervane_core::pj_qsfn_g(sinphi, e, one_es);
}
}  // namespace

template <class T>
ProjResult<GenericXy<T>> AlbersFormulas::fwd_generic(T lam, T phi) const {
  using std::cos;
  using std::sin;
  using std::sqrt;
  using tervane_core::value_of;
  const T r = ellips ? c - n * qsfn(sin(phi), e, one_es) : c - n2 * sin(phi);
  if (value_of(r) < 0) return fail(ProjError::OutsideProjectionDomain);
  const T rho = dd * sqrt(r);
  const T nlam = n * lam;
  return GenericXy<T>{rho * sin(nlam), rho0 - rho * cos(nlam)};
}

template ProjResult<GenericXy<double>> AlbersFormulas::fwd_generic(double, double) const;
template ProjResult<Dual2Xy> AlbersFormulas::fwd_generic(Dual2, Dual2) const;

ProjResult<Xy> AlbersFormulas::inv(double x, double y) const {
  double dy = rho0 - y;
  double rho = std::hypot(x, dy);
  if (rho == 0) return Xy{0.0, n > 0 ? kHalfPi : -kHalfPi};
  if (n < 0) {
    rho = -rho;
    x = -x;
    dy = -dy;
  }
  const double q0 = c - (rho / dd) * (rho / dd);
  double phi;
  if (ellips) {
    const double q = q0 / n;
    if (std::fabs(std::fabs(q) - ec) <= kEps7) {
      phi = q < 0 ? -kHalfPi : kHalfPi;
    } else {
      if (std::fabs(q) > 2) return fail(ProjError::OutsideProjectionDomain);
      phi = tervane_core::pj_authalic_lat_inverse(std::asin(q / qp), apa, qp);
      if (!std::isfinite(phi)) return fail(ProjError::OutsideProjectionDomain);
    }
  } else {
    const double q = q0 / n2;
    if (std::fabs(q) <= 1) phi = std::asin(q);
    else phi = q < 0 ? -kHalfPi : kHalfPi;
  }
  return Xy{std::atan2(x, dy) / n, phi};
}

std::string AlbersFormulas::fields() const {
  return DebugFields()
      .num("ec", ec)
      .num("n", n)
      .num("c", c)
      .num("dd", dd)
      .num("n2", n2)
      .num("rho0", rho0)
      .num("qp", qp)
      .num("e", e)
      .num("one_es", one_es)
      .flag("ellips", ellips)
      .raw("apa", apa.debug())
      .str();
}

ProjResult<AlbersFormulas> albers_setup(double phi1, double phi2, const ProjBuildContext& ctx) {
  const auto& el = ctx.ellipsoid;
  const double sinphi1 = std::sin(phi1);
  const double cosphi1 = std::cos(phi1);
  AlbersFormulas f{};
  f.apa = TRY(tervane_core::pj_authalic_lat_compute_coeffs(el.n, el.e, el.es, el.one_es));
  f.qp = tervane_core::pj_qsfn(1.0, el.e, el.one_es);
  f.e = el.e;
  f.one_es = el.one_es;
  f.ellips = el.es > 0;
  const bool secant = std::fabs(phi1 - phi2) >= kEps10;
  const double phi0 = ctx.phi0;
  if (f.ellips) {
    const double es = el.es;
    const double m1 = cosphi1 / std::sqrt(1 - es * sinphi1 * sinphi1);
    const double ml1 = tervane_core::pj_qsfn(sinphi1, el.e, el.one_es);
    double n = sinphi1;
    if (secant) {
      const double sinphi2 = std::sin(phi2);
      const double ml2 = tervane_core::pj_qsfn(sinphi2, el.e, el.one_es);
      if (ml2 == ml1) return fail(ProjError::IllegalParameterValue);
      const double m2 = std::cos(phi2) / std::sqrt(1 - es * sinphi2 * sinphi2);
      n = (m1 * m1 - m2 * m2) / (ml2 - ml1);
      if (n == 0) return fail(ProjError::IllegalParameterValue);
    }
    f.n = n;
    f.ec = 1 - 0.5 * el.one_es * std::log((1 - el.e) / (1 + el.e)) / el.e;
    f.c = m1 * m1 + n * ml1;
    f.dd = 1 / n;
    f.rho0 = f.dd * std::sqrt(f.c - n * tervane_core::pj_qsfn(std::sin(phi0), el.e, el.one_es));
    f.n2 = 0;
  } else {
    double n = sinphi1;
    if (secant) n = (sinphi1 + std::sin(phi2)) / 2;
    f.n = n;
    f.n2 = 2 * n;
    f.c = cosphi1 * cosphi1 + sinphi1 * f.n2;
    f.dd = 1 / n;
    f.rho0 = f.dd * std::sqrt(f.c - f.n2 * std::sin(phi0));
    f.ec = 0;
  }
  return f;
}

namespace aea {

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  const double phi1 = ctx.params.get_dms("lat_1").value_or(0.0);
  const double phi2 = ctx.params.get_dms("lat_2").value_or(0.0);
  if (std::fabs(phi1) > kHalfPi || std::fabs(phi2) > kHalfPi || std::fabs(phi1 + phi2) < kEps10) {
    return fail(ProjError::IllegalParameterValue);
  }
  return ProjBuild::projection_ad(Aea(TRY(albers_setup(phi1, phi2, ctx))));
}

}  // namespace aea

namespace leac {

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  const double phi2 = ctx.params.get_dms("lat_1").value_or(0.0);
  const double phi1 = ctx.params.get_bool("south") ? -kHalfPi : kHalfPi;
  // A standard parallel at the opposite pole leaves no cone.
  if (std::fabs(phi2) > kHalfPi || std::fabs(phi1 + phi2) < kEps10) return fail(ProjError::IllegalParameterValue);
  return ProjBuild::make<Leac>(TRY(albers_setup(phi1, phi2, ctx)));
}

}  // namespace leac

}  // namespace tervane_projections::conic
