// Oblique stereographic projection of the conformal (Gauss) sphere.

#include <cmath>

#include "azimuthal/azimuthal.hpp"
#include "azimuthal/debug_fields.hpp"
#include "tervane_core/math/trig.hpp"
#include "tervane_core/math/gauss.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::sterea {

namespace {

class Sterea final : public Projection<Sterea> {
 public:
  static constexpr const char* kName = "Sterea";

  Sterea(const tervane_core::GaussSetup& g, double k0_)
      : en(g.gauss), phic0(g.chi0), sinc0(std::sin(g.chi0)), cosc0(std::cos(g.chi0)), r2(2 * g.rc), k0(k0_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const Xy s = tervane_core::pj_gauss(lam, phi, en);
    const double sinphi = std::sin(s[1]);
    const double cosphi = std::cos(s[1]);
    const double coslam = std::cos(s[0]);
    const double d = 1 + sinc0 * sinphi + cosc0 * cosphi * coslam;
    // The antipode of the origin on the conformal sphere maps to infinity;
    // rounding leaves a tiny d there rather than 0, so it is refused with a
    // tolerance.
    if (d <= kEps10) return fail(ProjError::OutsideProjectionDomain);
    const double k = k0 * r2 / d;
    return Xy{k * cosphi * std::sin(s[0]), k * (cosc0 * sinphi - sinc0 * cosphi * coslam)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double xs = x / k0;
    const double ys = y / k0;
    const double rho = std::hypot(xs, ys);
    double lam = 0;
    double phi = phic0;
    if (rho != 0) {
      const double c = 2 * std::atan2(rho, r2);
      const double sinc = std::sin(c);
      const double cosc = std::cos(c);
      phi = tervane_core::aasin(cosc * sinc0 + ys * sinc * cosc0 / rho);
      lam = std::atan2(xs * sinc, rho * cosc0 * cosc - ys * sinc0 * sinc);
    }
    return tervane_core::pj_inv_gauss(lam, phi, en);
  }

  std::string fields() const {
    return DebugFields{}
        .raw("en", en.debug())
        .num("phic0", phic0)
        .num("sinc0", sinc0)
        .num("cosc0", cosc0)
        .num("r2", r2)
        .num("k0", k0)
        .str();
  }

 private:
  tervane_core::Gauss en;
  double phic0;
  double sinc0, cosc0;
  double r2;
  double k0;
};

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  auto g = tervane_core::pj_gauss_ini(ctx.ellipsoid.e, ctx.phi0);
  if (!g) return fail(std::move(g).error());
  return ProjBuild::make<Sterea>(*g, ctx.k0);
}

}  // namespace tervane_projections::azimuthal::sterea
