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

// Newton's method may settle on a root of the latitude equation beyond a
// pole (the equation is periodic in tan phi); such a latitude names no point
// of the map. A root within rounding of a pole is the pole.
std::optional<double> on_globe(double phi) {
  if (!(std::fabs(phi) <= kHalfPi + 1e-12)) return std::nullopt;
  return std::fabs(phi) > kHalfPi ? std::copysign(kHalfPi, phi) : phi;
}

// The angle of a point on its parallel's circle from the sine the inverse
// computes. Rounding may carry a point at the edge of the map slightly past
// 1; anything further lies off the map.
std::optional<double> arc_of_sine(double s) {
  if (!(std::fabs(s) <= 1 + 1e-12)) return std::nullopt;
  return tervane_core::aasin(s);
}
}  // namespace

template <class T>
ProjResult<GenericXy<T>> Poly::project_fwd_generic(T lam, T phi) const {
  using std::cos;
  using std::sin;
  using std::tan;
  using tervane_core::value_of;
  if (!spherical) return fail(ProjError::NotSupported);
  if (std::fabs(value_of(phi)) <= kTol) return GenericXy<T>{lam, T(ml0)};
  const T cot = 1.0 / tan(phi);
  const T e = lam * sin(phi);
  return GenericXy<T>{sin(e) * cot, phi - phi0 + (1.0 - cos(e)) * cot};
}

template ProjResult<GenericXy<double>> Poly::project_fwd_generic(double, double) const;
template ProjResult<Dual2Xy> Poly::project_fwd_generic(Dual2, Dual2) const;

ProjResult<Xy> Poly::fwd(double lam, double phi) const {
  if (spherical) return project_fwd_generic(lam, phi);
  if (std::fabs(phi) <= kTol) return Xy{lam, -ml0};
  const double sp = std::sin(phi);
  const double cp = std::cos(phi);
  const double ms = std::fabs(cp) > kTol ? cp / (std::sqrt(1 - es * sp * sp) * sp) : 0.0;
  const double e = lam * sp;
  return Xy{ms * std::sin(e), (tervane_core::pj_mlfn(phi, sp, cp, en) - ml0) + ms * (1 - std::cos(e))};
}

ProjResult<Xy> Poly::inv(double x, double y) const {
  if (spherical) {
    const double yp = y + phi0;
    if (std::fabs(yp) <= kTol) return Xy{x, 0.0};
    const double b = x * x + yp * yp;
    double phi = yp;
    for (int pass = 0;; ++pass) {
      const double tp = std::tan(phi);
      const double dphi = (yp * (phi * tp + 1) - phi - 0.5 * (phi * phi + b) * tp) / ((phi - yp) / tp - 1);
      phi -= dphi;
      if (std::fabs(dphi) <= kTol) break;
      if (pass + 1 == kSphereIter) return fail(ProjError::OutsideProjectionDomain);
    }
    const auto checked = on_globe(phi);
    if (!checked) return fail(ProjError::OutsideProjectionDomain);
    phi = *checked;
    const auto a = arc_of_sine(x * std::tan(phi));
    if (!a) return fail(ProjError::OutsideProjectionDomain);
    return Xy{*a / std::sin(phi), phi};
  }

  const double yp = y + ml0;
  if (std::fabs(yp) <= kTol) return Xy{x, 0.0};
  const double r = yp * yp + x * x;
  double phi = yp;
  for (int pass = 0;; ++pass) {
    const double c = std::cos(phi);
    if (std::fabs(c) < kMinCos) return fail(ProjError::OutsideProjectionDomain);
    const double s = std::sin(phi);
    const double w = std::sqrt(1 - es * s * s);
    const double cc = s * w / c;
    const double ml = tervane_core::pj_mlfn(phi, s, c, en);
    const double mlb = ml * ml + r;
    const double mlp = one_es / (w * w * w);
    const double dphi = (2 * ml + cc * mlb - 2 * yp * (cc * ml + 1)) /
                        (es * s * c * (mlb - 2 * yp * ml) / cc + 2 * (yp - ml) * (cc * mlp - 1 / (s * c)) - 2 * mlp);
    phi += dphi;
    if (std::fabs(dphi) <= kEllipsoidTol) break;
    if (pass + 1 == kEllipsoidIter) return fail(ProjError::OutsideProjectionDomain);
  }
  const auto checked = on_globe(phi);
  if (!checked) return fail(ProjError::OutsideProjectionDomain);
  phi = *checked;
  const double s = std::sin(phi);
  const auto a = arc_of_sine(x * std::tan(phi) * std::sqrt(1 - es * s * s));
  if (!a) return fail(ProjError::OutsideProjectionDomain);
  return Xy{*a / s, phi};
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
  return DebugFields()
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
