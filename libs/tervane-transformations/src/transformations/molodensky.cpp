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

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;

// The Molodensky formulas are the first-order terms of the geocentric
// translation between the two ellipsoids: geodetic to geocentric on the
// source, plus (dx, dy, dz), geocentric to geodetic on the target. Next to
// the polar axis (internal::kAxisReach) the step computes the translation
// itself.
//
// A shift that moves points by a hundredth of the semi-major axis or more
// (64 km on the Earth: the shift and the changes of the axis and the
// flattening together) is no small datum shift; its terms left out reach
// hundreds of metres anywhere and the formulas send points across the
// poles far from them. Such a step computes the translation everywhere.
constexpr double kLargeShift = 0.01;

class Molodensky final : public internal::Step {
 public:
  Molodensky(const Ellipsoid& ell, const Ellipsoid& target, double dx, double dy, double dz, double da, double df,
             bool abridged)
      : a_(ell.a),
        es_(ell.es),
        f_(ell.f),
        dx_(dx),
        dy_(dy),
        dz_(dz),
        da_(da),
        df_(df),
        abridged_(abridged),
        source_(ell),
        target_(target),
        source_evolute_(ell),
        target_evolute_(target),
        axis_reach_(internal::kAxisReach * std::hypot(dx, dy)),
        large_(!(std::sqrt(dx * dx + dy * dy + dz * dz) + std::fabs(da) + ell.a * std::fabs(df) <
                 kLargeShift * ell.a)) {}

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
    const Xyz r = TRY(shift(Xyz{lam, phi, 0.0}, true));
    return Xy{r[0], r[1]};
  }
  ProjResult<Xy> inverse_2d(double lam, double phi) const override {
    const Xyz r = TRY(shift(Xyz{lam, phi, 0.0}, false));
    return Xy{r[0], r[1]};
  }
  ProjResult<Xyz> forward_3d(Xyz c) const override { return shift(c, true); }
  // The deltas at the target point, subtracted: exact to first order only
  // (next to the axis the translation backwards, exact).
  ProjResult<Xyz> inverse_3d(Xyz c) const override { return shift(c, false); }

 private:
  // Forward adds the deltas at the point, inverse subtracts those at the
  // given point; next to the axis, for a large shift, and wherever the
  // first-order latitude would lie beyond a pole, the translation itself.
  ProjResult<Xyz> shift(Xyz c, bool forward) const {
    if (large_) return translate(c, forward);
    bool near_axis = false;
    const Xyz d = TRY(deltas(c[0], c[1], c[2], near_axis));
    if (near_axis) return translate(c, forward);
    const Xyz r = forward ? Xyz{c[0] + d[0], c[1] + d[1], c[2] + d[2]} : Xyz{c[0] - d[0], c[1] - d[1], c[2] - d[2]};
    if (std::fabs(r[1]) > kHalfPi) return translate(c, forward);
    return r;
  }

  // The geocentric translation the formulas approximate, from the source
  // ellipsoid to the target one (backwards from the target to the source).
  // The longitude changes by the angle the translation turns the point
  // about the axis, from the longitude given (no wrapping). A point beyond
  // a pole, or a translated one inside the evolute of the ellipsoid it
  // lands on (no geodetic position there), fails.
  ProjResult<Xyz> translate(Xyz c, bool forward) const {
    if (std::fabs(c[1]) > kHalfPi + 1e-10) return fail(ProjError::InvalidCoordinate);
    const Ellipsoid& from = forward ? source_ : target_;
    const Ellipsoid& to = forward ? target_ : source_;
    const internal::Evolute& lands_in = forward ? target_evolute_ : source_evolute_;
    const Xyz g = internal::geodetic_to_cartesian(c[0], c[1], c[2], from);
    const Xyz t = forward ? Xyz{g[0] + dx_, g[1] + dy_, g[2] + dz_} : Xyz{g[0] - dx_, g[1] - dy_, g[2] - dz_};
    if (lands_in.holds(t[0], t[1], t[2])) return fail(ProjError::InvalidCoordinate);
    const Xyz r = internal::cartesian_to_geodetic(t[0], t[1], t[2], to);
    return Xyz{c[0] + std::remainder(r[0] - c[0], kTwoPi), r[1], r[2]};
  }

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

  // (dlam, dphi, dh) at the point, or near_axis set where the radius of the
  // parallel the longitude term divides by lies within internal::kAxisReach
  // horizontal shifts of the axis.
  ProjResult<Xyz> deltas(double lam, double phi, double h, bool& near_axis) const {
    const double slam = std::sin(lam), clam = std::cos(lam);
    const double sphi = std::sin(phi), cphi = std::cos(phi);
    if (abridged_) {
      const double lam_div = rn(phi) * cphi;
      if (std::fabs(lam_div) < axis_reach_) {
        near_axis = true;
        return Xyz{};
      }
      const double adffda = a_ * df_ + f_ * da_;
      const double dphi =
          (-dx_ * sphi * clam - dy_ * sphi * slam + dz_ * cphi + adffda * std::sin(2.0 * phi)) / rm(phi);
      if (lam_div == 0.0) return fail(ProjError::OutsideProjectionDomain);
      const double dlam = (-dx_ * slam + dy_ * clam) / lam_div;
      const double dh = dx_ * cphi * clam + dy_ * cphi * slam + dz_ * sphi - da_ + adffda * sphi * sphi;
      return Xyz{dlam, dphi, dh};
    }
    const double rho = rm(phi);
    const double nu = rn(phi);
    const double lam_div = (nu + h) * cphi;
    if (std::fabs(lam_div) < axis_reach_) {
      near_axis = true;
      return Xyz{};
    }
    const double phi_div = rho + h;
    if (phi_div == 0.0) return fail(ProjError::OutsideProjectionDomain);
    const double dphi = (-dx_ * sphi * clam - dy_ * sphi * slam + dz_ * cphi + nu * es_ * sphi * cphi * da_ / a_ +
                         sphi * cphi * (rho / (1.0 - f_) + nu * (1.0 - f_)) * df_) /
                        phi_div;
    if (lam_div == 0.0) return fail(ProjError::OutsideProjectionDomain);
    const double dlam = (-dx_ * slam + dy_ * clam) / lam_div;
    const double dh = dx_ * cphi * clam + dy_ * cphi * slam + dz_ * sphi - (a_ / nu) * da_ +
                      nu * (1.0 - f_) * sphi * sphi * df_;
    return Xyz{dlam, dphi, dh};
  }

  double a_, es_, f_;
  double dx_, dy_, dz_, da_, df_;
  bool abridged_;
  Ellipsoid source_, target_;
  internal::Evolute source_evolute_, target_evolute_;
  double axis_reach_;  // metres from the axis within which the formulas are left
  bool large_;         // the translation everywhere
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
  auto target = Ellipsoid::from_a_f(el.a + v[3], el.f + v[4]);
  if (!target) return fail(ProjError::illegal_parameter_value("df"));
  return TransBuild{std::make_unique<Molodensky>(ctx.ellipsoid, *target, v[0], v[1], v[2], v[3], v[4],
                                                 ctx.params.get_bool("abridged")),
                    IoUnits::Radians, IoUnits::Radians};
}

}  // namespace tervane_transformations::transformations::molodensky
