#include <cmath>
#include <numbers>
#include <type_traits>

#include "conic.hpp"
#include "debug_fields.hpp"
#include "tervane_core/math/phi2.hpp"
#include "tervane_core/math/tsfn.hpp"

namespace tervane_projections::conic {

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = kPi / 2;
constexpr double kFortPi = kPi / 4;
constexpr double kEps10 = 1e-10;

// The plain conformal function for double, the dual form for the twin.
template <class T>
T tsfn(T phi, T sinphi, double e) {
  if constexpr (std::is_same_v<T, double>) return tervane_core::pj_tsfn(phi, sinphi, e);
  else return tervane_core::pj_tsfn_g(phi, sinphi, e);
}
}  // namespace

template <class T>
ProjResult<GenericXy<T>> Lcc::fwd_generic(T lam, T phi) const {
  using std::cos;
  using std::pow;
  using std::sin;
  using std::tan;
  using tervane_core::value_of;
  T rho(0.0);
  // The poles themselves, to the rounding of the input (a wider tolerance
  // put points near the apex on it: t^n is steep there, and 1e-10 radians
  // from the pole already cost a metre).
  if (std::fabs(std::fabs(value_of(phi)) - kHalfPi) < 1e-15) {
    // Only the pole at the cone's apex has a place on the map.
    if (value_of(phi) * n <= 0) return fail(ProjError::OutsideProjectionDomain);
  } else if (spherical) {
    rho = c * pow(tan(kFortPi + 0.5 * phi), -n);
  } else {
    rho = c * pow(tsfn(phi, sin(phi), e), n);
  }
  const T nlam = n * lam;
  return GenericXy<T>{k0 * (rho * sin(nlam)), k0 * (rho0 - rho * cos(nlam))};
}

template ProjResult<GenericXy<double>> Lcc::fwd_generic(double, double) const;
template ProjResult<Dual2Xy> Lcc::fwd_generic(Dual2, Dual2) const;

ProjResult<Xy> Lcc::inv(double x, double y) const {
  double xp = x / k0;
  double yp = rho0 - y / k0;
  double rho = std::hypot(xp, yp);
  if (rho == 0) return Xy{0.0, n > 0 ? kHalfPi : -kHalfPi};
  if (n < 0) {
    rho = -rho;
    xp = -xp;
    yp = -yp;
  }
  double phi;
  if (spherical) {
    phi = 2 * std::atan(std::pow(c / rho, 1 / n)) - kHalfPi;
  } else {
    phi = tervane_core::pj_phi2(std::pow(rho / c, 1 / n), e);
    if (!std::isfinite(phi)) return fail(ProjError::OutsideProjectionDomain);
  }
  return Xy{std::atan2(xp, yp) / n, phi};
}

std::string Lcc::fields() const {
  return FieldList()
      .flag("spherical", spherical)
      .num("e", e)
      .num("c", c)
      .num("n", n)
      .num("rho0", rho0)
      .num("k0", k0)
      .str();
}

namespace lcc {

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  const auto& p = ctx.params;
  const auto& el = ctx.ellipsoid;
  const double phi1 = p.get_dms("lat_1").value_or(0.0);
  double phi2;
  double phi0;
  if (p.exists("lat_2")) {
    phi2 = p.get_dms("lat_2").value_or(0.0);
    phi0 = ctx.phi0;
  } else {
    // A tangent cone without lat_0 has its origin on the standard parallel.
    phi2 = phi1;
    phi0 = p.exists("lat_0") ? ctx.phi0 : phi1;
  }
  if (std::fabs(phi1 + phi2) < kEps10 || std::fabs(std::cos(phi1)) < kEps10 || std::fabs(phi1) >= kHalfPi ||
      std::fabs(std::cos(phi2)) < kEps10 || std::fabs(phi2) >= kHalfPi) {
    return fail(ProjError::IllegalParameterValue);
  }
  const bool secant = std::fabs(phi1 - phi2) >= kEps10;
  const bool at_pole = std::fabs(std::fabs(phi0) - kHalfPi) < kEps10;

  Lcc out;
  out.spherical = el.es == 0.0;
  out.e = el.e;
  out.k0 = ctx.k0;
  const double sinphi1 = std::sin(phi1);
  const double cosphi1 = std::cos(phi1);
  if (out.spherical) {
    double n = sinphi1;
    if (secant) {
      n = std::log(cosphi1 / std::cos(phi2)) /
          std::log(std::tan(kFortPi + 0.5 * phi2) / std::tan(kFortPi + 0.5 * phi1));
    }
    if (n == 0) return fail(ProjError::IllegalParameterValue);
    out.n = n;
    out.c = cosphi1 * std::pow(std::tan(kFortPi + 0.5 * phi1), n) / n;
    out.rho0 = at_pole ? 0.0 : out.c * std::pow(std::tan(kFortPi + 0.5 * phi0), -n);
  } else {
    const double es = el.es;
    const double m1 = cosphi1 / std::sqrt(1 - es * sinphi1 * sinphi1);
    const double ts1 = tervane_core::pj_tsfn(phi1, sinphi1, el.e);
    double n = sinphi1;
    if (secant) {
      const double sinphi2 = std::sin(phi2);
      const double num = std::log(m1 / (std::cos(phi2) / std::sqrt(1 - es * sinphi2 * sinphi2)));
      if (num == 0) return fail(ProjError::IllegalParameterValue);
      const double den = std::log(ts1 / tervane_core::pj_tsfn(phi2, sinphi2, el.e));
      if (den == 0) return fail(ProjError::IllegalParameterValue);
      n = num / den;
    }
    out.n = n;
    out.c = m1 * std::pow(ts1, -n) / n;
    out.rho0 = at_pole ? 0.0 : out.c * std::pow(tervane_core::pj_tsfn(phi0, std::sin(phi0), el.e), n);
  }
  // Only the pole at the cone's apex (on the side n points to) has a place
  // on the map; the other lies infinitely far from it, and an origin there,
  // taken as the apex, moved every point by thousands of kilometres.
  if (at_pole && phi0 * out.n < 0) return fail(ProjError::illegal_parameter_value("lat_0"));
  return ProjBuild::projection_ad(std::move(out));
}

}  // namespace lcc

}  // namespace tervane_projections::conic
