#include "azimuthal/stere.hpp"

#include <cmath>
#include <numbers>
#include <type_traits>

#include "azimuthal/azimuthal.hpp"
#include "azimuthal/debug_fields.hpp"
#include "tervane_core/math/trig.hpp"
#include "tervane_core/autodiff.hpp"
#include "tervane_core/math/tsfn.hpp"

namespace tervane_projections::azimuthal::stere {

namespace {

using std::numbers::pi;
using tervane_core::value_of;

std::string_view name_of(Stere::Mode m) {
  switch (m) {
    case Stere::Mode::SPole: return "SPole";
    case Stere::Mode::NPole: return "NPole";
    case Stere::Mode::Obliq: return "Obliq";
    case Stere::Mode::Equit: return "Equit";
  }
  return "?";
}

// Conformal latitude of phi (sin phi supplied).
template <class T>
T conformal_lat(T phi, T sinphi, double e) {
  using std::atan;
  using std::pow;
  using std::tan;
  return 2 * atan(tan((phi + kHalfPi) / 2) * pow((1 - e * sinphi) / (1 + e * sinphi), e / 2)) - kHalfPi;
}

}  // namespace

Stere Stere::build_op(const tervane_core::Ellipsoid& el, double phi0, double k0, double lat_ts) {
  Stere s;
  s.spherical = el.es == 0.0;
  s.e = el.e;
  s.phi0 = phi0;
  const double e = el.e;
  if (std::fabs(std::fabs(phi0) - kHalfPi) < kEps10) {
    s.mode = phi0 < 0 ? Mode::SPole : Mode::NPole;
    const double ts = std::fabs(lat_ts);
    if (s.spherical) {
      s.akm1 = std::fabs(ts - kHalfPi) >= kEps10 ? std::cos(lat_ts) / std::tan(pi / 4 - ts / 2) : 2 * k0;
    } else if (std::fabs(ts - kHalfPi) < kEps10) {
      s.akm1 = 2 * k0 / std::sqrt(std::pow(1 + e, 1 + e) * std::pow(1 - e, 1 - e));
    } else {
      const double sints = std::sin(ts);
      const double es_sin = e * sints;
      s.akm1 = std::cos(lat_ts) / tervane_core::pj_tsfn(ts, sints, e) / std::sqrt(1 - es_sin * es_sin);
    }
    return s;
  }
  s.mode = std::fabs(phi0) > kEps10 ? Mode::Obliq : Mode::Equit;
  if (s.spherical) {
    s.akm1 = 2 * k0;
    if (s.mode == Mode::Obliq) {
      s.sinx1 = std::sin(phi0);
      s.cosx1 = std::cos(phi0);
    }
  } else {
    const double sinphi0 = std::sin(phi0);
    const double x1 = conformal_lat(phi0, sinphi0, e);
    s.sinx1 = std::sin(x1);
    s.cosx1 = std::cos(x1);
    const double es_sin = e * sinphi0;
    s.akm1 = 2 * k0 * std::cos(phi0) / std::sqrt(1 - es_sin * es_sin);
  }
  return s;
}

// Written once for the plain forward and the twin, which share every test.
template <class T>
ProjResult<tervane_core::GenericXy<T>> Stere::forward(T lam, T phi) const {
  using std::cos;
  using std::sin;
  using std::tan;
  using Out = tervane_core::GenericXy<T>;
  const T sinlam = sin(lam);
  T coslam = cos(lam);
  T sinphi = sin(phi);
  if (spherical) {
    const T cosphi = cos(phi);
    switch (mode) {
      case Mode::Equit:
      case Mode::Obliq: {
        const T a = mode == Mode::Equit ? 1 + cosphi * coslam : 1 + sinx1 * sinphi + cosx1 * cosphi * coslam;
        if (value_of(a) <= kEps10) return fail(ProjError::OutsideProjectionDomain);
        const T k = akm1 / a;
        if (mode == Mode::Equit) return Out{k * cosphi * sinlam, k * sinphi};
        return Out{k * cosphi * sinlam, k * (cosx1 * sinphi - sinx1 * cosphi * coslam)};
      }
      case Mode::NPole:
      case Mode::SPole:
        break;
    }
    if (mode == Mode::NPole) {
      coslam = -coslam;
      phi = -phi;
    }
    // The pole opposite the centre maps to infinity.
    if (std::fabs(value_of(phi) - kHalfPi) < 1e-8) return fail(ProjError::OutsideProjectionDomain);
    const T r = akm1 * tan(pi / 4 + phi / 2);
    return Out{r * sinlam, r * coslam};
  }
  switch (mode) {
    case Mode::Equit:
    case Mode::Obliq: {
      const T x = conformal_lat(phi, sinphi, e);
      const T sinx = sin(x);
      const T cosx = cos(x);
      // The antipode of the centre maps to infinity. It is refused with the
      // sphere's tolerance: at the antipode the denominator comes out as a
      // rounding error rather than 0, and the result as plausible numbers.
      if (mode == Mode::Obliq) {
        const T c = 1 + sinx1 * sinx + cosx1 * cosx * coslam;
        if (value_of(c) <= kEps10) return fail(ProjError::OutsideProjectionDomain);
        const T a = akm1 / (cosx1 * c);
        return Out{a * cosx * sinlam, a * (cosx1 * sinx - sinx1 * cosx * coslam)};
      }
      const T d = 1 + cosx * coslam;
      if (value_of(d) <= kEps10) return fail(ProjError::OutsideProjectionDomain);
      const T a = akm1 / d;
      return Out{a * cosx * sinlam, a * sinx};
    }
    case Mode::NPole:
    case Mode::SPole:
      break;
  }
  if (mode == Mode::SPole) {
    phi = -phi;
    sinphi = -sinphi;
    coslam = -coslam;
  }
  // The pole opposite the centre maps to infinity; at the pole itself the
  // formula would return a large finite number made of rounding errors.
  if (std::fabs(value_of(phi) + kHalfPi) < 1e-8) return fail(ProjError::OutsideProjectionDomain);
  T r = 0.0;
  if (std::fabs(value_of(phi) - kHalfPi) >= 1e-15) {
    if constexpr (std::is_same_v<T, double>) r = akm1 * tervane_core::pj_tsfn(phi, sinphi, e);
    else r = akm1 * tervane_core::pj_tsfn_g(phi, sinphi, e);
  }
  return Out{r * sinlam, -r * coslam};
}

ProjResult<Xy> Stere::fwd(double lam, double phi) const { return forward(lam, phi); }

ProjResult<tervane_core::Dual2Xy> Stere::project_fwd_dual2(tervane_core::Dual2 lam,
                                                           tervane_core::Dual2 phi) const {
  return forward(lam, phi);
}

ProjResult<tervane_core::Dual2Xy> Stere::project_inv_dual2(tervane_core::Dual2, tervane_core::Dual2) const {
  return fail(ProjError::NotSupported);
}

ProjResult<Xy> Stere::inv(double x, double y) const {
  double rho = std::hypot(x, y);
  if (spherical) {
    const double c = 2 * std::atan(rho / akm1);
    const double sinc = std::sin(c);
    const double cosc = std::cos(c);
    switch (mode) {
      case Mode::Equit: {
        const double phi = std::fabs(rho) <= kEps10 ? 0.0 : tervane_core::aasin(y * sinc / rho);
        const double lam = (x == 0 && cosc == 0) ? 0.0 : std::atan2(x * sinc, rho * cosc);
        return Xy{lam, phi};
      }
      case Mode::Obliq: {
        const double phi = std::fabs(rho) <= kEps10 ? phi0 : tervane_core::aasin(cosc * sinx1 + y * sinc * cosx1 / rho);
        const double d = cosc - sinx1 * std::sin(phi);
        const double lam = (x == 0 && d == 0) ? 0.0 : std::atan2(x * sinc * cosx1, rho * d);
        return Xy{lam, phi};
      }
      case Mode::NPole:
      case Mode::SPole:
        break;
    }
    if (mode == Mode::NPole) y = -y;
    double phi = phi0;
    if (std::fabs(rho) > kEps10) phi = mode == Mode::NPole ? std::asin(cosc) : std::asin(-cosc);
    const double lam = (x == 0 && y == 0) ? 0.0 : std::atan2(x, y);
    return Xy{lam, phi};
  }

  double t;
  double phi_l;
  double xp;
  double yp;
  double halfpi;
  double halfe;
  if (mode == Mode::Obliq || mode == Mode::Equit) {
    const double c = 2 * std::atan2(rho * cosx1, akm1);
    const double sinc = std::sin(c);
    const double cosc = std::cos(c);
    phi_l = rho == 0 ? tervane_core::aasin(cosc * sinx1) : tervane_core::aasin(cosc * sinx1 + y * sinc * cosx1 / rho);
    t = std::tan((kHalfPi + phi_l) / 2);
    xp = x * sinc;
    yp = rho * cosx1 * cosc - y * sinx1 * sinc;
    halfpi = kHalfPi;
    halfe = e / 2;
  } else {
    if (mode == Mode::NPole) y = -y;
    t = -rho / akm1;
    phi_l = kHalfPi - 2 * std::atan(t);
    xp = x;
    yp = y;
    halfpi = -kHalfPi;
    halfe = -e / 2;
  }
  for (int i = 0; i < 8; ++i) {
    const double esin = e * std::sin(phi_l);
    double phi = 2 * std::atan(t * std::pow((1 + esin) / (1 - esin), halfe)) - halfpi;
    if (std::fabs(phi_l - phi) < kEps10) {
      if (mode == Mode::SPole) phi = -phi;
      const double lam = (xp == 0 && yp == 0) ? 0.0 : std::atan2(xp, yp);
      return Xy{lam, phi};
    }
    phi_l = phi;
  }
  return fail(ProjError::OutsideProjectionDomain);
}

std::string Stere::fields() const {
  return DebugFields{}
      .raw("mode", name_of(mode))
      .flag("spherical", spherical)
      .num("e", e)
      .num("akm1", akm1)
      .num("sinx1", sinx1)
      .num("cosx1", cosx1)
      .num("phi0", phi0)
      .str();
}

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  double lat_ts = kHalfPi;
  if (ctx.params.exists("lat_ts")) lat_ts = ctx.params.get_dms("lat_ts").value_or(kHalfPi);
  return ProjBuild::projection_ad(Stere::build_op(ctx.ellipsoid, ctx.phi0, ctx.k0, lat_ts));
}

}  // namespace tervane_projections::azimuthal::stere
