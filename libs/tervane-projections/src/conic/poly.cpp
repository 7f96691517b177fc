#include <cmath>
#include <numbers>
#include <optional>

#include "conic.hpp"
#include "debug_fields.hpp"
#include "tervane_core/math/trig.hpp"
#include "tervane_core/newton_inverse.hpp"

namespace tervane_projections::conic {

namespace {
constexpr double kHalfPi = std::numbers::pi / 2;
constexpr double kTol = 1e-10;
constexpr int kSphereIter = 10;
constexpr int kEllipsoidIter = 20;
constexpr double kEllipsoidTol = 1e-12;
constexpr double kMinCos = 1e-12;

}  // namespace

template <class T>
ProjResult<GenericXy<T>> Poly::project_fwd_generic(T lam, T phi) const {
  using std::cos;
  using std::sin;
  using std::tan;
  using tervane_core::value_of;
  if (!spherical) return fail(ProjError::NotSupported);
  if (value_of(phi) == 0) return GenericXy<T>{lam, T(ml0)};
  const T cot = 1.0 / tan(phi);
  const T e = lam * sin(phi);
  const T h = sin(e / 2);
  return GenericXy<T>{sin(e) * cot, phi - phi0 + 2.0 * h * h * cot};
}

template ProjResult<GenericXy<double>> Poly::project_fwd_generic(double, double) const;
template ProjResult<Dual2Xy> Poly::project_fwd_generic(Dual2, Dual2) const;

// 1 - cos E as 2 sin^2(E / 2): near the equator cot phi is large and E
// small, and the difference lost centimetres.
ProjResult<Xy> Poly::fwd(double lam, double phi) const {
  if (spherical) return project_fwd_generic(lam, phi);
  if (phi == 0) return Xy{lam, -ml0};
  const double sp = std::sin(phi);
  const double cp = std::cos(phi);
  const double ms = cp / (std::sqrt(1 - es * sp * sp) * sp);
  const double e = lam * sp;
  const double h = std::sin(e / 2);
  return Xy{ms * std::sin(e), (tervane_core::pj_mlfn(phi, sp, cp, en) - ml0) + ms * 2 * h * h};
}

// The latitude is the root of f(phi) = x^2 + (y' - M)^2 - 2 (y' - M) N cot phi
// (the point lies on its parallel's circle, of radius N cot phi about
// (0, M + N cot phi)), which for y' > 0 lies between the equator, where f
// tends to minus infinity, and the latitude where M = y' (or the pole), where
// f = x^2 (or more) >= 0. The published Newton iteration is tried first;
// where it strays from that bracket or does not settle, bisection finds the
// root. The longitude then comes from sin E and cos E together, so that
// E past 90 degrees keeps its quadrant.
ProjResult<Xy> Poly::inv(double x, double y) const {
  const double yp = spherical ? y + phi0 : y + ml0;
  if (yp == 0) {
    if (!(std::fabs(x) <= std::numbers::pi * (1 + 1e-12))) return fail(ProjError::OutsideProjectionDomain);
    return Xy{x, 0.0};
  }
  const auto arc = [&](double phi) {
    return spherical ? phi : tervane_core::pj_mlfn(phi, std::sin(phi), std::cos(phi), en);
  };
  const double sign = yp < 0 ? -1.0 : 1.0;
  const double big_y = std::fabs(yp);
  const double m_pole = arc(kHalfPi);
  double hi = kHalfPi;
  if (big_y < m_pole) hi = spherical ? big_y : tervane_core::pj_inv_mlfn(big_y, en);
  const auto f = [&](double phi) {
    const double s = std::sin(phi);
    const double d = big_y - arc(phi);
    return x * x + d * d - 2 * d * std::cos(phi) / (s * std::sqrt(1 - es * s * s));
  };
  std::optional<double> root = newton(x, yp);
  if (root) {
    const double r = *root * sign;
    if (!(r >= 0 && r <= hi + 1e-12 && std::fabs(f(std::fmin(r, hi))) <= 1e-9 * (1 + x * x + big_y * big_y))) root.reset();
  }
  double phi;
  if (root) {
    phi = sign * std::fmin(*root * sign, hi);
  } else {
    double lo = 0;
    double up = hi;
    for (int i = 0; i < 200 && up - lo > 1e-16 * up; ++i) {
      const double mid = 0.5 * (lo + up);
      if (f(mid) < 0) lo = mid;
      else up = mid;
    }
    phi = sign * 0.5 * (lo + up);
  }
  const double s = std::sin(phi);
  const double c = std::cos(phi);
  if (std::fabs(c) < 1e-15) return Xy{0.0, phi};
  const double t = s / c * std::sqrt(1 - es * s * s);  // tan phi / N
  const double sin_e = x * t;
  const double cos_e = 1 - (yp - arc(phi)) * t;
  const double lam = std::atan2(sin_e, cos_e) / s;
  // Past the meridian opposite the central one: beyond the map's edge.
  if (!(std::fabs(lam) <= std::numbers::pi * (1 + 1e-12))) return fail(ProjError::OutsideProjectionDomain);
  return Xy{lam, phi};
}

// The published Newton iterations for the latitude, sphere and ellipsoid;
// nothing when they do not settle.
std::optional<double> Poly::newton(double x, double yp) const {
  if (spherical) {
    const double b = x * x + yp * yp;
    double phi = yp;
    for (int pass = 0; pass < kSphereIter; ++pass) {
      const double tp = std::tan(phi);
      const double dphi = (yp * (phi * tp + 1) - phi - 0.5 * (phi * phi + b) * tp) / ((phi - yp) / tp - 1);
      phi -= dphi;
      if (std::fabs(dphi) <= kTol) {
        // A last pass: the tolerance above is for settling, not for the digits.
        const double tq = std::tan(phi);
        phi -= (yp * (phi * tq + 1) - phi - 0.5 * (phi * phi + b) * tq) / ((phi - yp) / tq - 1);
        return std::isfinite(phi) ? std::optional<double>(phi) : std::nullopt;
      }
    }
    return std::nullopt;
  }
  const double r = yp * yp + x * x;
  double phi = yp;
  for (int pass = 0; pass < kEllipsoidIter; ++pass) {
    const double c = std::cos(phi);
    if (std::fabs(c) < kMinCos) return std::nullopt;
    const double s = std::sin(phi);
    const double w = std::sqrt(1 - es * s * s);
    const double cc = s * w / c;
    const double ml = tervane_core::pj_mlfn(phi, s, c, en);
    const double mlb = ml * ml + r;
    const double mlp = one_es / (w * w * w);
    const double dphi = (2 * ml + cc * mlb - 2 * yp * (cc * ml + 1)) /
                        (es * s * c * (mlb - 2 * yp * ml) / cc + 2 * (yp - ml) * (cc * mlp - 1 / (s * c)) - 2 * mlp);
    phi += dphi;
    if (std::fabs(dphi) <= kEllipsoidTol) return std::isfinite(phi) ? std::optional<double>(phi) : std::nullopt;
  }
  return std::nullopt;
}

ProjResult<Dual2Xy> Poly::project_fwd_dual2(Dual2 lam, Dual2 phi) const { return project_fwd_generic(lam, phi); }

ProjResult<Dual2Xy> Poly::project_inv_dual2(Dual2 x, Dual2 y) const {
  Xy lp{};
  if (spherical) {
    const double yp = y.val + phi0;
    const bool on_equator = std::fabs(yp) <= kTol;
    lp = TRY(tervane_core::newton_inverse(*this, {50, kTol}, x.val, y.val, on_equator ? x.val : 0.0, yp));
  } else {
    lp = TRY(inv(x.val, y.val));
  }
  return Dual2Xy{Dual2(lp[0]), Dual2(lp[1])};
}

std::string Poly::fields() const {
  return FieldList()
      .num("ml0", ml0)
      .raw("en", en.debug())
      .flag("spherical", spherical)
      .num("es", es)
      .num("one_es", one_es)
      .num("phi0", phi0)
      .str();
}

namespace poly {

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  const auto& el = ctx.ellipsoid;
  Poly out;
  out.en = TRY(tervane_core::pj_enfn(el.n));
  out.phi0 = ctx.phi0;
  out.spherical = el.es == 0.0;
  out.ml0 = out.spherical ? -ctx.phi0
                          : tervane_core::pj_mlfn(ctx.phi0, std::sin(ctx.phi0), std::cos(ctx.phi0), out.en);
  out.es = el.es;
  out.one_es = el.one_es;
  return ProjBuild::projection_ad(std::move(out));
}

}  // namespace poly

}  // namespace tervane_projections::conic
