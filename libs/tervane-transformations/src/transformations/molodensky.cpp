// The standard and abridged Molodensky datum shift of geographic coordinates.

#include <cmath>
#include <memory>

#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations::molodensky {
namespace {

using internal::Xy;
using internal::Xyz;
using tervane_core::fail;

class Molodensky final : public internal::Step {
 public:
  Molodensky(const Ellipsoid& ell, double dx, double dy, double dz, double da, double df, bool abridged)
      : a_(ell.a), es_(ell.es), f_(ell.f), dx_(dx), dy_(dy), dz_(dz), da_(da), df_(df), abridged_(abridged) {}

  std::string debug() const override {
    return internal::DebugFields("Molodensky")
        .num("a", a_)
        .num("es", es_)
        .num("f", f_)
        .num("dx", dx_)
        .num("dy", dy_)
        .num("dz", dz_)
        .num("da", da_)
        .num("df", df_)
        .flag("abridged", abridged_)
        .finish();
  }

  ProjResult<Xy> forward_2d(double lam, double phi) const override {
    const Xyz d = TRY(deltas(lam, phi, 0.0));
    return Xy{lam + d[0], phi + d[1]};
  }
  ProjResult<Xy> inverse_2d(double lam, double phi) const override {
    const Xyz d = TRY(deltas(lam, phi, 0.0));
    return Xy{lam - d[0], phi - d[1]};
  }
  ProjResult<Xyz> forward_3d(Xyz c) const override {
    const Xyz d = TRY(deltas(c[0], c[1], c[2]));
    return Xyz{c[0] + d[0], c[1] + d[1], c[2] + d[2]};
  }
  // The deltas at the target point, subtracted: exact to first order only.
  ProjResult<Xyz> inverse_3d(Xyz c) const override {
    const Xyz d = TRY(deltas(c[0], c[1], c[2]));
    return Xyz{c[0] - d[0], c[1] - d[1], c[2] - d[2]};
  }

 private:
  // Meridian radius of curvature, with the exact values where the general
  // formula would round.
  double rm(double phi) const {
    if (es_ == 0.0) return a_;
    if (phi == 0.0) return a_ * (1.0 - es_);
    if (std::fabs(phi) == 1.5707963267948966) return a_ / std::sqrt(1.0 - es_);
    const double s = std::sin(phi);
    return a_ * (1.0 - es_) / std::pow(1.0 - es_ * s * s, 1.5);
  }
  // Prime-vertical radius of curvature.
  double rn(double phi) const {
    if (es_ == 0.0) return a_;
    const double s = std::sin(phi);
    return a_ / std::sqrt(1.0 - es_ * s * s);
  }

  // (dlam, dphi, dh) at the point.
  ProjResult<Xyz> deltas(double lam, double phi, double h) const {
    const double slam = std::sin(lam), clam = std::cos(lam);
    const double sphi = std::sin(phi), cphi = std::cos(phi);
    if (abridged_) {
      const double adffda = a_ * df_ + f_ * da_;
      const double dphi =
          (-dx_ * sphi * clam - dy_ * sphi * slam + dz_ * cphi + adffda * std::sin(2.0 * phi)) / rm(phi);
      const double lam_div = rn(phi) * cphi;
      if (lam_div == 0.0) return fail(ProjError::OutsideProjectionDomain);
      const double dlam = (-dx_ * slam + dy_ * clam) / lam_div;
      const double dh = dx_ * cphi * clam + dy_ * cphi * slam + dz_ * sphi - da_ + adffda * sphi * sphi;
      return Xyz{dlam, dphi, dh};
    }
    const double rho = rm(phi);
    const double nu = rn(phi);
    const double phi_div = rho + h;
    if (phi_div == 0.0) return fail(ProjError::OutsideProjectionDomain);
    const double dphi = (-dx_ * sphi * clam - dy_ * sphi * slam + dz_ * cphi + nu * es_ * sphi * cphi * da_ / a_ +
                         sphi * cphi * (rho / (1.0 - f_) + nu * (1.0 - f_)) * df_) /
                        phi_div;
    const double lam_div = (nu + h) * cphi;
    if (lam_div == 0.0) return fail(ProjError::OutsideProjectionDomain);
    const double dlam = (-dx_ * slam + dy_ * clam) / lam_div;
    const double dh = dx_ * cphi * clam + dy_ * cphi * slam + dz_ * sphi - (a_ / nu) * da_ +
                      nu * (1.0 - f_) * sphi * sphi * df_;
    return Xyz{dlam, dphi, dh};
  }

  double a_, es_, f_;
  double dx_, dy_, dz_, da_, df_;
  bool abridged_;
};

}  // namespace

ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  double v[5];
  static constexpr std::string_view kKeys[5] = {"dx", "dy", "dz", "da", "df"};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto d = ctx.params.get_f64(kKeys[i]);
    if (!d) return fail(ProjError::MissingParameter);
    v[i] = *d;
  }
  // The shift is to an ellipsoid that must exist: an axis above zero and a
  // flattening from zero to below one. Any other target sends latitudes
  // beyond the poles.
  const Ellipsoid& el = ctx.ellipsoid;
  if (!(el.a + v[3] > 0)) return fail(ProjError::illegal_parameter_value("da"));
  if (!(el.f + v[4] >= 0 && el.f + v[4] < 1)) return fail(ProjError::illegal_parameter_value("df"));
  return TransBuild{std::make_unique<Molodensky>(ctx.ellipsoid, v[0], v[1], v[2], v[3], v[4],
                                                 ctx.params.get_bool("abridged")),
                    IoUnits::Radians, IoUnits::Radians};
}

}  // namespace tervane_transformations::transformations::molodensky
