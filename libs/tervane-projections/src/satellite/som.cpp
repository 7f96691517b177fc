// Space oblique Mercator: a conformal-like mapping of the band around a
// satellite's ground track, the orbit given explicitly or by a Landsat or
// MISR path number. The ground-track mapping's Fourier coefficients are
// integrated once at build.

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "../debug_fields.hpp"
#include "satellite.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::satellite {
namespace {

using tervane_core::aasin;

constexpr double kHalfPi = std::numbers::pi / 2;
constexpr double kQuarterPi = std::numbers::pi / 4;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kDegToRad = std::numbers::pi / 180;

constexpr double kTol = 1e-7;
// The transformed longitude settles by a factor of g' a pass, the slope of
// the ground-track mapping g: about p22 (0.07) over most of the map, where
// 1e-14 is reached in about 13 evaluations (1e-7 left 4 cm), but near 1 by
// the track's turning points, where even the 1e-7 of the published
// iteration takes dozens. Once a step is below kTol the fixed point is
// settled by Newton's method on g(l) - l instead, which doubles the digits
// each step.
constexpr double kConverged = 1e-14;
constexpr int kMaxPasses = 3;       // of the outer search in the forward
constexpr int kMaxInner = 51;       // evaluations per pass
constexpr int kMaxNewton = 8;
// A Newton step this long left the neighbourhood of the fixed point the
// iteration had reached.
constexpr double kNewtonReach = 1e-3;
constexpr int kMaxInverse = 50;

// The accepted range of the transformed longitude of the Landsat paths.
constexpr double kLandsatRlm = 1.6341348883592068;

class Som final : public Projection<Som> {
 public:
  static constexpr const char* kName = "Som";

  double a2 = 0, a4 = 0, b = 0, c1 = 0, c3 = 0;  // Fourier coefficients of the ground track
  double q = 0, t = 0, u = 0, w = 0;             // ellipsoid-orbit constants
  double p22 = 0;  // satellite period over the period of Earth rotation
  double sa = 0, ca = 0;  // of the inclination
  double xj = 0;          // one_es^3
  double rlm = 0, rlm2 = 0;
  double alf = 0;  // inclination
  double es = 0, one_es = 0, rone_es = 0;

  // s of the ground-track mapping at transformed longitude lamdp, with
  // sd = sin lamdp.
  double s_of(double lamdp, double sd) const {
    const double sdsq = sd * sd;
    return p22 * sa * std::cos(lamdp) * std::sqrt((1 + t * sdsq) / ((1 + w * sdsq) * (1 + q * sdsq)));
  }

  // One evaluation of the ground-track mapping g at sav: the transformed
  // longitude it gives, and (st) the sine of lamt it used.
  double ground_track(double lam, double a, double fac, double sav, double& st) const {
    const double lamt = lam + p22 * sav;
    const double c = std::cos(lamt);
    st = std::fabs(c) < kTol ? std::sin(lamt - kTol) : std::sin(lamt);
    return fac + std::atan((a + ca * st) / c);
  }

  // The fixed point of g near l, where the iteration's step fell below
  // kTol, by Newton's method (g' = p22 (ca + a sin T) / (cos^2 T + (a + ca
  // sin T)^2) at T = lam + p22 l), with st at it. None when the steps leave
  // the neighbourhood or do not settle.
  std::optional<double> settle(double lam, double a, double fac, double l, double& st) const {
    double previous = std::numeric_limits<double>::infinity();
    for (int i = 0; i < kMaxNewton; ++i) {
      const double g = ground_track(lam, a, fac, l, st);
      const double t = lam + p22 * l;
      const double s = std::sin(t);
      const double c = std::cos(t);
      const double n = a + ca * s;
      const double slope = p22 * (ca + a * s) / (c * c + n * n);
      const double step = (g - l) / (1 - slope);
      if (!(std::fabs(step) < kNewtonReach)) return std::nullopt;
      // Below kConverged, or no longer shrinking: rounding is reached.
      if (std::fabs(step) < kConverged || std::fabs(step) >= previous) {
        ground_track(lam, a, fac, l, st);
        return l;
      }
      l += step;
      previous = std::fabs(step);
    }
    return std::nullopt;
  }

  ProjResult<Xy> fwd(double lam, double phi) const {
    phi = phi > kHalfPi ? kHalfPi : (phi < -kHalfPi ? -kHalfPi : phi);
    double lampp = phi >= 0 ? kHalfPi : 4.71238898038469;
    const double a = one_es * std::tan(phi) * sa;
    double lamdp = 0;
    double st = 0;
    for (int pass = 0;; ++pass) {
      const double cl = std::cos(lam + p22 * lampp);
      const double fac = lampp - std::sin(lampp) * (cl < 0 ? -kHalfPi : kHalfPi);
      double sav = lampp;
      // Whether the step of the published iteration (its change of the
      // absolute value) fell below kTol: it answers there.
      bool within_tol = false;
      bool converged = false;
      for (int l = 0; l < kMaxInner; ++l) {
        lamdp = ground_track(lam, a, fac, sav, st);
        if (std::fabs(sav - lamdp) < kConverged) {
          converged = true;
          break;
        }
        if (!within_tol && std::fabs(std::fabs(sav) - std::fabs(lamdp)) < kTol) {
          within_tol = true;
          double st_settled = 0;
          if (const std::optional<double> settled = settle(lam, a, fac, lamdp, st_settled)) {
            lamdp = *settled;
            st = st_settled;
            converged = true;
            break;
          }
        }
        sav = lamdp;
      }
      // Where Newton's method did not settle, the iteration's latest value
      // once its step was below kTol, as the published iteration takes it.
      if (!converged && !within_tol) return fail(ProjError::NoConvergence);
      if ((rlm < lamdp && lamdp < rlm2) || pass + 1 >= kMaxPasses) break;
      if (lamdp <= rlm) lampp = 7.853981633974483;
      else if (lamdp >= rlm2) lampp = kHalfPi;
    }
    const double sp = std::sin(phi);
    const double phidp = aasin((one_es * ca * sp - sa * std::cos(phi) * st) / std::sqrt(1 - es * sp * sp));
    const double tanph = std::log(std::tan(kQuarterPi + 0.5 * phidp));
    const double sd = std::sin(lamdp);
    const double s = s_of(lamdp, sd);
    const double d = std::sqrt(xj * xj + s * s);
    const double x = b * lamdp + a2 * std::sin(2 * lamdp) + a4 * std::sin(4 * lamdp) - tanph * s / d;
    const double y = c1 * sd + c3 * std::sin(3 * lamdp) + tanph * xj / d;
    return Xy{x, y};
  }

  ProjResult<Xy> inv(double x, double y) const {
    double lamdp = x / b;
    bool converged = false;
    for (int n = 0; n < kMaxInverse; ++n) {
      const double sd = std::sin(lamdp);
      const double s = s_of(lamdp, sd);
      const double next = (x + y * s / xj - a2 * std::sin(2 * lamdp) - a4 * std::sin(4 * lamdp) -
                           s / xj * (c1 * sd + c3 * std::sin(3 * lamdp))) /
                          b;
      const bool done = std::fabs(next - lamdp) < kConverged;
      lamdp = next;
      if (done) {
        converged = true;
        break;
      }
    }
    if (!converged) return fail(ProjError::NoConvergence);
    const double sl = std::sin(lamdp);
    const double dd = sl * sl;
    const double s = s_of(lamdp, sl);
    const double fac = std::exp(std::sqrt(1 + s * s / (xj * xj)) * (y - c1 * sl - c3 * std::sin(3 * lamdp)));
    const double spp = std::sin(2 * (std::atan(fac) - kQuarterPi));
    const double sppsq = spp * spp;
    const double denom = 1 - sppsq * (1 + u);
    if (denom == 0) return fail(ProjError::NoConvergence);
    // tan(lamt) = num / (denom cos lamdp), the quarter of lamt that of
    // lamdp: atan2 of the quotient and cos lamdp, with neither tan lamdp nor
    // 1 / cos lamdp (nor a shift of lamdp by 1e-7 where cos lamdp vanishes).
    const double cl = std::cos(lamdp);
    const double num = (1 - sppsq * rone_es) * sl * ca - spp * sa * std::sqrt((1 + q * dd) * (1 - sppsq) - sppsq * u);
    const double lamt = std::atan2(num / denom, cl);
    const double lam = lamt - p22 * lamdp;
    double phi;
    if (std::fabs(sa) < kTol) {
      phi = aasin(spp / std::sqrt(one_es * one_es + es * sppsq));
    } else {
      // atan((tan lamdp cos lamt - ca sin lamt) / (one_es sa)), times cos lamdp.
      const double top = sl * std::cos(lamt) - ca * std::sin(lamt) * cl;
      const double bottom = one_es * sa * cl;
      phi = std::atan2(bottom < 0 ? -top : top, std::fabs(bottom));
    }
    return Xy{lam, phi};
  }

  std::string fields() const {
    return FieldList()
        .num("a2", a2)
        .num("a4", a4)
        .num("b", b)
        .num("c1", c1)
        .num("c3", c3)
        .num("q", q)
        .num("t", t)
        .num("u", u)
        .num("w", w)
        .num("p22", p22)
        .num("sa", sa)
        .num("ca", ca)
        .num("xj", xj)
        .num("rlm", rlm)
        .num("rlm2", rlm2)
        .num("alf", alf)
        .num("es", es)
        .num("one_es", one_es)
        .num("rone_es", rone_es)
        .str();
  }
};

}  // namespace

namespace som {
namespace {

// Completes a Som whose p22, alf, rlm and ellipsoid constants are set: the
// orbit constants and the Fourier coefficients, integrated by Simpson's
// rule over 0..90 degrees in steps of 9.
Built som_setup(Som p, double lam0) {
  p.sa = std::sin(p.alf);
  p.ca = std::cos(p.alf);
  if (std::fabs(p.ca) < 1e-9) p.ca = 1e-9;
  const double esc = p.es * p.ca * p.ca;
  const double ess = p.es * p.sa * p.sa;
  const double wr = (1 - esc) * p.rone_es;
  p.w = wr * wr - 1;
  p.q = ess * p.rone_es;
  p.t = ess * (2 - p.es) * p.rone_es * p.rone_es;
  p.u = esc * p.rone_es;
  p.xj = p.one_es * p.one_es * p.one_es;
  p.rlm2 = p.rlm + kTwoPi;

  struct Node {
    double lon;     // degrees
    double weight;
  };
  static constexpr Node kNodes[] = {{0, 1},  {9, 4},  {27, 4}, {45, 4}, {63, 4}, {81, 4},
                                    {18, 2}, {36, 2}, {54, 2}, {72, 2}, {90, 1}};
  p.a2 = p.a4 = p.b = p.c1 = p.c3 = 0;
  for (const Node& node : kNodes) {
    const double r = node.lon * kDegToRad;
    const double m = node.weight;
    const double sd = std::sin(r);
    const double sdsq = sd * sd;
    const double s = p.p22 * p.sa * std::cos(r) * std::sqrt((1 + p.t * sdsq) / ((1 + p.w * sdsq) * (1 + p.q * sdsq)));
    const double h = std::sqrt((1 + p.q * sdsq) / (1 + p.w * sdsq)) *
                     ((1 + p.w * sdsq) / ((1 + p.q * sdsq) * (1 + p.q * sdsq)) - p.p22 * p.ca);
    const double sq = std::sqrt(p.xj * p.xj + s * s);
    const double f1 = m * (h * p.xj - s * s) / sq;
    p.b += f1;
    p.a2 += f1 * std::cos(2 * r);
    p.a4 += f1 * std::cos(4 * r);
    const double f2 = m * s * (h + p.xj) / sq;
    p.c1 += f2 * std::cos(r);
    p.c3 += f2 * std::cos(3 * r);
  }
  p.a2 = p.a2 / 30;
  p.a4 = p.a4 / 60;
  p.b = p.b / 30;
  p.c1 = p.c1 / 15;
  p.c3 = p.c3 / 45;

  ProjBuild built = ProjBuild::make<Som>(p);
  built.lam0 = lam0;
  return built;
}

Som with_ellipsoid(const Ellipsoid& el) {
  Som p;
  p.es = el.es;
  p.one_es = el.one_es;
  p.rone_es = el.rone_es;
  return p;
}

}  // namespace

Built new_som(const ProjBuildContext& ctx) {
  const ProjParamLookup& params = ctx.params;
  auto asc_lon = params.get_dms("asc_lon");
  if (!asc_lon) return fail(ProjError::IllegalParameterValue);
  auto inc_angle = params.get_dms("inc_angle");
  if (!inc_angle) return fail(ProjError::IllegalParameterValue);
  auto ps_rev = params.get_f64("ps_rev");
  if (!ps_rev) return fail(ProjError::IllegalParameterValue);
  Som p = with_ellipsoid(ctx.ellipsoid);
  p.p22 = *ps_rev;
  p.alf = *inc_angle;
  p.rlm = 0;
  return som_setup(p, *asc_lon);
}

Built new_lsat(const ProjBuildContext& ctx) {
  auto lsat = ctx.params.get_int("lsat");
  if (!lsat) return fail(ProjError::IllegalParameterValue);
  auto path = ctx.params.get_int("path");
  if (!path) return fail(ProjError::IllegalParameterValue);
  const double path_f = static_cast<double>(*path);
  Som p = with_ellipsoid(ctx.ellipsoid);
  p.rlm = kLandsatRlm;
  double lam0;
  if (*lsat < 4) {
    // Landsat 1 to 3: 251 paths.
    p.p22 = 0.07171314743055555;
    p.alf = 1.729481662386221;
    lam0 = 2.2492058070450924 - 0.025032610785576042 * path_f;
  } else {
    // Landsat 4 and later: 233 paths.
    p.p22 = 0.06866952791666667;
    p.alf = 1.7139133254584316;
    lam0 = 2.2567107228286685 - 0.026966460545835135 * path_f;
  }
  return som_setup(p, lam0);
}

Built new_misrsom(const ProjBuildContext& ctx) {
  auto path = ctx.params.get_int("path");
  if (!path) return fail(ProjError::IllegalParameterValue);
  Som p = with_ellipsoid(ctx.ellipsoid);
  p.p22 = 0.06866666666666667;
  p.alf = 1.7157253262878522;
  p.rlm = 0;
  return som_setup(p, 2.25680846126678 - 0.026966460545835135 * static_cast<double>(*path));
}

}  // namespace som

}  // namespace tervane_projections::satellite
