// A height offset varying linearly with latitude and longitude.

#include <cmath>
#include <memory>

#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations::vertoffset {
namespace {

using internal::Xyz;

// Changes the height alone, so both directions read the offset at the same latitude and longitude;
// the inverse subtracts exactly what the forward added and needs no iteration.
class VertOffset final : public internal::Step {
 public:
  VertOffset(double lam0, double phi0, double slope_lat, double slope_lon, double zoff, double rho0, double nu0)
      : lam0_(lam0), phi0_(phi0), slope_lat_(slope_lat), slope_lon_(slope_lon), zoff_(zoff), rho0_(rho0), nu0_(nu0) {}

  std::string debug() const override {
    return internal::DebugFields("VertOffset")
        .num("lam0", lam0_)
        .num("phi0", phi0_)
        .num("slope_lat", slope_lat_)
        .num("slope_lon", slope_lon_)
        .num("zoff", zoff_)
        .num("rho0", rho0_)
        .num("nu0", nu0_)
        .finish();
  }

  ProjResult<Xyz> forward_3d(Xyz c) const override { return Xyz{c[0], c[1], c[2] + offset(c[0], c[1])}; }
  ProjResult<Xyz> inverse_3d(Xyz c) const override { return Xyz{c[0], c[1], c[2] - offset(c[0], c[1])}; }

 private:
  // Turns each angular difference from the origin into a distance along the meridian or the
  // parallel, then multiplies it by the slope to get height. At (lam0_, phi0_) both products
  // vanish and zoff_ remains. The cosine is that of the point's own latitude, while both radii
  // stay those of the origin.
  double offset(double lam, double phi) const {
    return zoff_ + slope_lat_ * rho0_ * (phi - phi0_) + slope_lon_ * nu0_ * std::cos(phi) * (lam - lam0_);
  }

  double lam0_, phi0_, slope_lat_, slope_lon_, zoff_, rho0_, nu0_;
};

}  // namespace

ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  const TransParamLookup& params = ctx.params;
  const double phi0 = params.get_dms("lat_0").value_or(0.0);
  const double lam0 = params.get_dms("lon_0").value_or(0.0);
  const double a = ctx.ellipsoid.a;
  const double es = ctx.ellipsoid.es;
  const double s = std::sin(phi0);
  // Radii of curvature at lat_0, in the unit of a: rho0 along the meridian, nu0 across it. With es
  // = 0, w is 1 and both equal a.
  const double w = 1.0 - es * s * s;
  const double rho0 = a * (1.0 - es) / std::pow(w, 1.5);
  const double nu0 = a / std::sqrt(w);
  // Missing slopes and dh count as 0, so a step given none of them leaves heights unchanged.
  return TransBuild{std::make_unique<VertOffset>(lam0, phi0, params.get_f64("slope_lat").value_or(0.0) * internal::kArcSecond,
                                                 params.get_f64("slope_lon").value_or(0.0) * internal::kArcSecond,
                                                 params.get_f64("dh").value_or(0.0), rho0, nu0),
                    IoUnits::Radians, IoUnits::Radians};
}

}  // namespace tervane_transformations::transformations::vertoffset
