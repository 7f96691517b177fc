// Oblique stereographic projection of the conformal (Gauss) sphere.

#include <cmath>

#include "azimuthal/azimuthal.hpp"
#include "debug_fields.hpp"
#include "tervane_core/math/gauss.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::sterea {

namespace {

// Works in two steps: pj_gauss carries the point to the conformal sphere, and a spherical
// stereographic projection about the origin follows. inv undoes them in reverse order.
class Sterea final : public Projection<Sterea> {
 public:
  static constexpr const char* kName = "Sterea";

  // The origin's latitude is kept as chi0, its value on the conformal sphere, because all the
  // angles here are measured there. r2 is that sphere's diameter.
  Sterea(const tervane_core::GaussSetup& g, double k0_)
      : en(g.gauss), phic0(g.chi0), sinc0(std::sin(g.chi0)), cosc0(std::cos(g.chi0)), r2(2 * g.rc), k0(k0_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const Xy s = tervane_core::pj_gauss(lam, phi, en);
    const Bearing<double> b = bearing(std::sin(s[0]), std::cos(s[0]), std::sin(s[1]), std::cos(s[1]), {sinc0, cosc0});
    // The antipode of the origin on the conformal sphere maps to infinity.
    if (at_antipode(b)) return fail(ProjError::OutsideProjectionDomain);
    // At the origin 1 + cos c is 2, so the factor is k0 times the sphere's radius.
    const double k = k0 * r2 / one_plus_cos(b);
    return Xy{k * b.x, k * b.y};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double xs = x / k0;
    const double ys = y / k0;
    const double rho = std::hypot(xs, ys);
    // The azimuth is undefined here, so the origin goes straight back to the ellipsoid.
    if (rho == 0) return tervane_core::pj_inv_gauss(0.0, phic0, en);
    // From rho = r2 tan(c/2): a point at rho = r2 lies 90 degrees from the origin.
    const double c = 2 * std::atan2(rho, r2);
    const Xy p = point_at(std::sin(c), std::cos(c), xs, ys, rho, {sinc0, cosc0});
    return tervane_core::pj_inv_gauss(p[0], p[1], en);
  }

  std::string fields() const {
    return FieldList{}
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
  // A failed set-up is passed on before the constructor reads it.
  if (!g) return fail(std::move(g).error());
  return ProjBuild::make<Sterea>(*g, ctx.k0);
}

}  // namespace tervane_projections::azimuthal::sterea
