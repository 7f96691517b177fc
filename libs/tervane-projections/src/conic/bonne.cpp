/*
 * Bonne's pseudoconic in both directions: each parallel becomes a circular arc about a shared
 * centre, with its length kept true. bonne::make fixes the constants from lat_1 and decides once
 * between sphere and ellipsoid; fwd and inv then branch on that flag and read only that branch's
 * constants. The radius rh carries the sign of phi1, and inv depends on that to undo fwd.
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

ProjResult<Xy> Bonne::fwd(double lam, double phi) const {
  if (spherical) {
    // On the central meridian y comes out as phi - phi1. With phi1 at 45 degrees cphi1 is 1, so
    // phi = phi1 gives rh = 1 and y = 0.
    const double rh = cphi1 + phi1 - phi;
    // The cone's apex.
    if (std::fabs(rh) <= kEps10) return Xy{0.0, 0.0};
    const double e = lam * std::cos(phi) / rh;
    return Xy{rh * std::sin(e), cphi1 - rh * std::cos(e)};
  }
  const double s = std::sin(phi);
  const double c = std::cos(phi);
  const double rh = am1 + m1 - tervane_core::pj_mlfn(phi, s, c, en);
  if (std::fabs(rh) <= kEps10) return Xy{0.0, 0.0};
  const double e = c * lam / (rh * std::sqrt(1 - es * s * s));
  return Xy{rh * std::sin(e), am1 - rh * std::cos(e)};
}

ProjResult<Xy> Bonne::inv(double x, double y) const {
  const double sign = phi1 > 0 ? 1.0 : -1.0;
  if (spherical) {
    const double yp = cphi1 - y;
    const double rh = std::copysign(std::hypot(x, yp), phi1);
    const double phi = cphi1 + phi1 - rh;
    // Written as a negated test so that a NaN latitude is refused too.
    if (!(std::fabs(phi) <= kHalfPi)) return fail(ProjError::OutsideProjectionDomain);
    // At a pole cos(phi) vanishes and longitude is undetermined, so 0 is returned before the
    // division below.
    if (kHalfPi - std::fabs(phi) <= kEps10) return Xy{0.0, phi};
    // For a southern phi1 rh is negative, so both atan2 arguments are flipped to recover the angle
    // e of fwd.
    return Xy{rh * std::atan2(sign * x, sign * yp) / std::cos(phi), phi};
  }
  const double yp = am1 - y;
  const double rh = std::copysign(std::hypot(x, yp), phi1);
  const double phi = tervane_core::pj_inv_mlfn(am1 + m1 - rh, en);
  if (std::fabs(phi) < kHalfPi) {
    const double s = std::sin(phi);
    return Xy{rh * std::atan2(sign * x, sign * yp) * std::sqrt(1 - es * s * s) / std::cos(phi), phi};
  }
  if (std::fabs(phi) - kHalfPi <= kEps10) return Xy{0.0, phi};
  return fail(ProjError::OutsideProjectionDomain);
}

std::string Bonne::fields() const {
  return DebugFields()
      .flag("spherical", spherical)
      .num("phi1", phi1)
      .num("cphi1", cphi1)
      .num("am1", am1)
      .num("m1", m1)
      .num("es", es)
      .raw("en", en.debug())
      .str();
}

namespace bonne {

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  const auto& el = ctx.ellipsoid;
  const double phi1 = ctx.params.get_dms("lat_1").value_or(0.0);
  // An absent lat_1 reads as 0 and is refused as well, since the cotangent is infinite there.
  if (std::fabs(phi1) < kEps10) return fail(ProjError::IllegalParameterValue);
  Bonne out;
  out.en = TRY(tervane_core::pj_enfn(el.n));
  out.spherical = el.es == 0.0;
  out.phi1 = phi1;
  out.es = el.es;
  if (out.spherical) {
    out.cphi1 = std::fabs(phi1) + kEps10 >= kHalfPi ? 0.0 : 1 / std::tan(phi1);
    out.am1 = 0;
    out.m1 = 0;
  } else {
    const double s = std::sin(phi1);
    const double c = std::cos(phi1);
    out.m1 = tervane_core::pj_mlfn(phi1, s, c, out.en);
    out.am1 = c / (s * std::sqrt(1 - el.es * s * s));
    out.cphi1 = 0;
  }
  return ProjBuild::make<Bonne>(std::move(out));
}

}  // namespace bonne

}  // namespace tervane_projections::conic
