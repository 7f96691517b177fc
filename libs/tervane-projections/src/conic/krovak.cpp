#include <cmath>
#include <numbers>

#include "conic.hpp"
#include "debug_fields.hpp"
#include "tervane_core/math/gauss.hpp"

namespace tervane_projections::conic {

namespace {
constexpr double kHalfPi = std::numbers::pi / 2;
constexpr double kFortPi = std::numbers::pi / 4;

// Bessel 1841, on which the projection is always computed.
constexpr double kBesselA = 6377397.155;
constexpr double kEsB = 0.006674372230614;
constexpr double kOneEsB = 0.993325627769386;
constexpr double kSqrtOneEsB = 0.9966572268184213;
constexpr double kEB = 0.08169683121525584;

// The national values of the pseudo standard parallel S0 (78.5 degrees on
// the conformal sphere) and of the co-latitude of the cone axis, used when
// the step does not give lat_ts or alpha.
constexpr double kSinS0 = 0.9799247046208299;
constexpr double kTanS0 = 4.915157031071239;
constexpr double kTanS0Half = 9.93100876732591;  // tan(S0/2 + pi/4)
constexpr double kAd = 0.5286277629901566;
constexpr double kDefaultPhi0 = 0.863937979737193;  // 49.5 degrees
constexpr double kDefaultK0 = 0.9999;
// 42.5 degrees east of Ferro, the national prime meridian.
constexpr double kDefaultLam0 = 0.4334234309119251;

// The correction polynomial of the modified form, in metres about (X0, Y0).
constexpr double kX0 = 1089000;
constexpr double kY0 = 654000;
constexpr double kC1 = 0.02946529277;
constexpr double kC2 = 0.02515965696;
constexpr double kC3 = 1.193845912e-07;
constexpr double kC4 = -4.668270147e-07;
constexpr double kC5 = 9.233980362e-12;
constexpr double kC6 = 1.523735715e-12;
constexpr double kC7 = 1.696780024e-18;
constexpr double kC8 = 4.408314235e-18;
constexpr double kC9 = -8.331083518e-24;
constexpr double kC10 = -3.689471323e-24;
constexpr double k2C5 = 1.8467960724e-11;
constexpr double k2C6 = 3.04747143e-12;
constexpr double k4C9 = -3.3324334072e-23;
constexpr double k4C10 = -1.4757885292e-23;

constexpr int kMaxIter = 100;
constexpr double kIterTol = 1e-15;
// The inverse of the correction: passes allowed, and the change of a pass,
// in metres, below which the point is taken (the error left is smaller
// still, by the correction's gradient).
constexpr int kCorrectionIter = 20;
constexpr double kCorrectionTol = 1e-8;

struct Correction {
  double dx;  // of the southing
  double dy;  // of the westing
};

// x is the westing and y the southing, in Bessel semi-major axes.
Correction correction(double x, double y) {
  const double xr = kBesselA * y - kX0;
  const double yr = kBesselA * x - kY0;
  const double xr2 = xr * xr;
  const double yr2 = yr * yr;
  const double d_x = kC1 + kC3 * xr - kC4 * yr - k2C6 * xr * yr + kC5 * (xr2 - yr2) + kC7 * xr * (xr2 - 3 * yr2) -
                     kC8 * yr * (3 * xr2 - yr2) + k4C9 * xr * yr * (xr2 - yr2) +
                     kC10 * (xr2 * xr2 + yr2 * yr2 - 6 * xr2 * yr2);
  const double d_y = kC2 + kC3 * yr + kC4 * xr + k2C5 * xr * yr + kC6 * (xr2 - yr2) + kC8 * xr * (xr2 - 3 * yr2) +
                     kC7 * yr * (3 * xr2 - yr2) - k4C10 * xr * yr * (xr2 - yr2) +
                     kC9 * (xr2 * xr2 + yr2 * yr2 - 6 * xr2 * yr2);
  return {d_x, d_y};
}
}  // namespace

ProjResult<Xy> Krovak::fwd(double lam, double phi) const {
  const double sinphi = std::sin(phi);
  const double gfi = std::pow((1 - e * sinphi) / (1 + e * sinphi), 0.5 * e);
  const double u = 2 * std::atan(k * std::pow(std::tan(0.5 * phi + kFortPi) * gfi, alpha)) - kHalfPi;
  const double dv = -lam * alpha;
  const double s = std::asin(std::cos(ad) * std::sin(u) + std::sin(ad) * std::cos(u) * std::cos(dv));
  const double cs = std::cos(s);
  // The oblique pole of the cone's axis.
  if (cs < 1e-12) return Xy{0.0, 0.0};
  const double d = std::asin(std::cos(u) * std::sin(dv) / cs);
  const double eps = n * d;
  const double rho = rho0 * tan_s0_half_pow_n / std::pow(std::tan(0.5 * s + kFortPi), n);
  double x = rho * std::sin(eps);
  double y = rho * std::cos(eps);
  if (modified) {
    const Correction c = correction(x, y);
    x = (kBesselA * x - c.dy) / kBesselA;
    y = (kBesselA * y - c.dx) / kBesselA;
  }
  if (easting_northing) {
    // After the engine scales by a and adds x_0 and y_0 this is the negated
    // south-west coordinate, false origin included.
    x = -x * a_scale - fwd_corr_x;
    y = -y * a_scale - fwd_corr_y;
  } else {
    x *= a_scale;
    y *= a_scale;
  }
  return Xy{x, y};
}

ProjResult<Xy> Krovak::inv(double x, double y) const {
  double xp;
  double yp;
  if (easting_northing) {
    xp = -x / a_scale - inv_corr_x;
    yp = -y / a_scale - inv_corr_y;
  } else {
    xp = x / a_scale;
    yp = y / a_scale;
  }
  if (modified) {
    // The forward subtracts the correction at the uncorrected point; adding
    // it back at the corrected point, as the published reverse formula
    // does, misses by the correction's change in between (5 micrometres in
    // Czechia, 9 mm off Brittany). The uncorrected point is the fixed point
    // of p = target + correction(p): within a thousand kilometres of
    // Czechia the correction's gradient is below 1e-4, so each pass gains
    // four digits.
    const double tx = xp;
    const double ty = yp;
    for (int pass = 1;; ++pass) {
      const Correction c = correction(xp, yp);
      const double nx = (kBesselA * tx + c.dy) / kBesselA;
      const double ny = (kBesselA * ty + c.dx) / kBesselA;
      const double step = std::fmax(std::fabs(nx - xp), std::fabs(ny - yp)) * kBesselA;
      xp = nx;
      yp = ny;
      if (step <= kCorrectionTol) break;
      // Not a number, or no fixed point nearby (thousands of kilometres off).
      if (!(step == step) || pass == kCorrectionIter) return fail(ProjError::OutsideProjectionDomain);
    }
  }
  const double rho = std::hypot(xp, yp);
  const double eps = std::atan2(xp, yp);
  const double d = eps / n;
  const double s = rho == 0 ? kHalfPi : 2 * std::atan(std::pow(rho0 / rho, 1 / n) * tan_s0_half) - kHalfPi;
  double su = std::cos(ad) * std::sin(s) - std::cos(d) * std::cos(s) * std::sin(ad);
  if (su > 1) su = 1;
  else if (su < -1) su = -1;
  const double u = std::asin(su);
  const double cu = std::cos(u);
  if (std::fabs(cu) < 1e-15) return fail(ProjError::OutsideProjectionDomain);
  const double dv = std::asin(std::sin(d) * std::cos(s) / cu);
  const double lam = -dv / alpha;

  const double ra = 1 / alpha;
  const double base = std::pow(k, -ra) * std::pow(std::tan(0.5 * u + kFortPi), ra);
  double fi = u;
  for (int pass = 0; pass < kMaxIter; ++pass) {
    const double sinfi = std::sin(fi);
    const double phi = 2 * std::atan(base * std::pow((1 + e * sinfi) / (1 - e * sinfi), 0.5 * e)) - kHalfPi;
    if (std::fabs(phi - fi) < kIterTol) return Xy{lam, phi};
    fi = phi;
  }
  return fail(ProjError::OutsideProjectionDomain);
}

std::string Krovak::fields() const {
  return FieldList()
      .num("alpha", alpha)
      .num("k", k)
      .num("n", n)
      .num("rho0", rho0)
      .num("ad", ad)
      .num("tan_s0_half", tan_s0_half)
      .flag("easting_northing", easting_northing)
      .flag("modified", modified)
      .num("e", e)
      .num("a_scale", a_scale)
      .num("fwd_corr_x", fwd_corr_x)
      .num("fwd_corr_y", fwd_corr_y)
      .num("inv_corr_x", inv_corr_x)
      .num("inv_corr_y", inv_corr_y)
      .str();
}

namespace krovak {

ProjResult<ProjBuild> setup(const ProjBuildContext& ctx, bool modified) {
  const auto& p = ctx.params;
  // The national defaults apply whenever a value is not given; the step's
  // lat_0 default of 0 does not.
  const double phi0 = p.get_dms("lat_0").value_or(kDefaultPhi0);
  const double k0 = p.get_f64("k_0") || p.get_f64("k") ? ctx.k0 : kDefaultK0;

  const double s = std::sin(phi0);
  const double c = std::cos(phi0);
  Krovak out;
  out.alpha = std::sqrt(1 + kEsB * (c * c * c * c) / kOneEsB);
  if (std::fabs(s / out.alpha) > 1) return fail(ProjError::IllegalParameterValue);
  const double u0 = tervane_core::conformal_sphere_latitude(s, c, kEsB, kOneEsB);
  const double t0 = std::tan(0.5 * phi0 + kFortPi);
  if (t0 == 0) return fail(ProjError::IllegalParameterValue);
  const double g = std::pow((1 + kEB * s) / (1 - kEB * s), 0.5 * out.alpha * kEB);
  out.k = std::tan(0.5 * u0 + kFortPi) / std::pow(t0, out.alpha) * g;
  const double nu0 = kSqrtOneEsB / (1 - kEsB * s * s);
  // The registry gives both angles with every Krovak CRS; the modified
  // form's cone axis differs from the national value in the third decimal
  // of its seconds, a few millimetres on the ground.
  double sin_s0 = kSinS0, tan_s0 = kTanS0, tan_s0_half = kTanS0Half;
  if (const auto s0 = p.get_dms("lat_ts")) {
    if (!(*s0 > 0 && *s0 < kHalfPi)) return fail(ProjError::IllegalParameterValue);
    sin_s0 = std::sin(*s0);
    tan_s0 = std::tan(*s0);
    tan_s0_half = std::tan(0.5 * *s0 + kFortPi);
  }
  out.n = sin_s0;
  out.rho0 = k0 * nu0 / tan_s0;
  out.ad = p.get_dms("alpha").value_or(kAd);
  out.tan_s0_half = tan_s0_half;
  out.tan_s0_half_pow_n = std::pow(tan_s0_half, sin_s0);
  out.easting_northing = !p.get_bool("czech");
  out.modified = modified;
  out.e = kEB;
  const double a = ctx.ellipsoid.a;
  out.a_scale = kBesselA / a;
  const double x0 = p.get_f64("x_0").value_or(0.0);
  const double y0 = p.get_f64("y_0").value_or(0.0);
  out.fwd_corr_x = 2 * x0 / a;
  out.fwd_corr_y = 2 * y0 / a;
  out.inv_corr_x = 2 * x0 / kBesselA;
  out.inv_corr_y = 2 * y0 / kBesselA;

  ProjBuild b = ProjBuild::make<Krovak>(std::move(out));
  if (!p.get_dms("lon_0")) b.lam0 = kDefaultLam0;
  return b;
}

}  // namespace krovak

}  // namespace tervane_projections::conic
