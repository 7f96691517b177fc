// Cassini projection: closed formulas on the sphere; on the ellipsoid a
// series forward (optionally with the "hyperbolic" northing correction) and
// a series inverse refined numerically against that forward.

#include <array>
#include <cmath>
#include <optional>

#include "../debug_fields.hpp"
#include "cylindrical.hpp"
#include "tervane_core/autodiff.hpp"
#include "tervane_core/math/mlfn.hpp"
#include "tervane_core/projection_generic.hpp"

namespace tervane_projections::cylindrical {
namespace {

using tervane_core::Dual2;
using tervane_core::Dual2Xy;
using tervane_core::EnFn;

constexpr int kMaxChecks = 15;
constexpr double kTol = 1e-12;
constexpr double kStep = 1e-6;           // of the difference quotients
constexpr double kJacobianRedo = 1e-6;   // residual above which the Jacobian is recomputed
constexpr double kMaxCorrection = 0.3;

class Cass final : public Projection<Cass> {
 public:
  static constexpr const char* kName = "Cass";

  double es;
  double m0;                // meridian distance of phi0; 0 on a sphere
  std::optional<EnFn> en;   // present exactly on an ellipsoid
  double phi0;
  bool hyperbolic;

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (!en) {
      const double v = limit(std::cos(phi) * std::sin(lam), -1.0, 1.0);
      return Xy{std::asin(v), std::atan2(std::tan(phi), std::cos(lam)) - phi0};
    }
    return fwd_ellipsoid(lam, phi);
  }

  ProjResult<Xy> inv(double x, double y) const {
    if (!en) {
      // The unit vector: sin phi = sin D cos x, cos phi cos lam = cos D cos x,
      // cos phi sin lam = sin x; latitude from all of it, not an arcsine.
      const double d = y + phi0;
      const double c = std::cos(d) * std::cos(x);
      return Xy{std::atan2(std::sin(x), c), std::atan2(std::sin(d) * std::cos(x), std::hypot(std::sin(x), c))};
    }
    return inv_ellipsoid(x, y);
  }

  std::string fields() const {
    return FieldList()
        .num("es", es)
        .num("m0", m0)
        .raw("en", en ? "Some(" + en->debug() + ")" : std::string("None"))
        .num("phi0", phi0)
        .flag("hyperbolic", hyperbolic)
        .str();
  }

  // The twin differentiates the spherical forward only.
  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const {
    using std::asin;
    using std::atan2;
    using std::cos;
    using std::sin;
    using std::tan;
    if (en) return fail(ProjError::NotSupported);
    return Dual2Xy{asin(cos(phi) * sin(lam)), atan2(tan(phi), cos(lam)) - phi0};
  }
  ProjResult<Dual2Xy> project_inv_dual2(Dual2, Dual2) const { return fail(ProjError::NotSupported); }

 private:
  Xy fwd_ellipsoid(double lam, double phi) const {
    const double s = std::sin(phi);
    const double c = std::cos(phi);
    const double m = tervane_core::pj_mlfn(phi, s, c, *en);
    const double nu2 = 1 / (1 - es * s * s);
    const double nu = std::sqrt(nu2);
    const double tn = std::tan(phi);
    const double t = tn * tn;
    const double a = lam * c;
    const double a2 = a * a;
    const double cc = es * c * c / (1 - es);
    const double x = nu * a * (1 - a2 * t * (1.0 / 6 + (8 - t + 8 * cc) * a2 / 120));
    double y = m - m0 + nu * tn * a2 * (0.5 + (5 - t + 6 * cc) * a2 / 24);
    if (hyperbolic) {
      const double rho = (1 - es) * nu2 * nu;
      y = y - y * y * y / (6 * rho * nu);
    }
    return Xy{x, y};
  }

  // The series inverse, then Newton steps on the series forward with a
  // difference-quotient Jacobian, so that the inverse matches the forward
  // (hyperbolic or not) to 1e-12.
  ProjResult<Xy> inv_ellipsoid(double x, double y) const {
    const double phi1 = tervane_core::pj_inv_mlfn(m0 + y, *en);
    const double tn = std::tan(phi1);
    const double t = tn * tn;
    const double s = std::sin(phi1);
    const double nu2 = 1 / (1 - es * s * s);
    const double nu = std::sqrt(nu2);
    const double rho = (1 - es) * nu2 * nu;
    const double d = x / nu;
    const double d2 = d * d;
    double phi = phi1 - (nu * tn / rho) * d2 * (0.5 - (1 + 3 * t) * d2 / 24);
    double lam = d * (1 + t * d2 * (-1.0 / 3 + (1 + 3 * t) * d2 / 15)) / std::cos(phi1);

    // d(lam, phi) / d(x, y)
    double dlam_dx = 0, dlam_dy = 0, dphi_dx = 0, dphi_dy = 0;
    for (int check = 0; check < kMaxChecks; ++check) {
      const Xy f = fwd_ellipsoid(lam, phi);
      const double dx = f[0] - x;
      const double dy = f[1] - y;
      if (std::fabs(dx) < kTol && std::fabs(dy) < kTol) return Xy{lam, phi};
      if (check == 0 || std::fabs(dx) > kJacobianRedo || std::fabs(dy) > kJacobianRedo) {
        const double hl = lam > 0 ? -kStep : kStep;
        const double hp = phi > 0 ? -kStep : kStep;
        const Xy fl = fwd_ellipsoid(lam + hl, phi);
        const Xy fp = fwd_ellipsoid(lam, phi + hp);
        const double dx_dlam = (fl[0] - f[0]) / hl;
        const double dy_dlam = (fl[1] - f[1]) / hl;
        const double dx_dphi = (fp[0] - f[0]) / hp;
        const double dy_dphi = (fp[1] - f[1]) / hp;
        const double det = dx_dlam * dy_dphi - dx_dphi * dy_dlam;
        if (det != 0) {
          dlam_dx = dy_dphi / det;
          dlam_dy = -dx_dphi / det;
          dphi_dx = -dy_dlam / det;
          dphi_dy = dx_dlam / det;
        }
      }
      const double dl = limit(dx * dlam_dx + dy * dlam_dy, -kMaxCorrection, kMaxCorrection);
      const double dp = limit(dx * dphi_dx + dy * dphi_dy, -kMaxCorrection, kMaxCorrection);
      lam = limit(lam - dl, -kPi, kPi);
      phi = limit(phi - dp, -kHalfPi, kHalfPi);
    }
    return fail(ProjError::OutsideProjectionDomain);
  }
};

}  // namespace

namespace cass {

Built make(const ProjBuildContext& ctx) {
  const Ellipsoid& el = ctx.ellipsoid;
  Cass p;
  p.es = el.es;
  p.m0 = 0.0;
  p.phi0 = ctx.phi0;
  p.hyperbolic = ctx.params.get_bool("hyperbolic");
  if (el.es != 0) {
    p.en = TRY(tervane_core::pj_enfn(el.n));
    p.m0 = tervane_core::pj_mlfn(ctx.phi0, std::sin(ctx.phi0), std::cos(ctx.phi0), *p.en);
  }
  return ProjBuild::projection_ad(std::move(p));
}

}  // namespace cass

}  // namespace tervane_projections::cylindrical
