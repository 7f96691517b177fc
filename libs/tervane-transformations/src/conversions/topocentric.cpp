// Geocentric Cartesian to local east, north, up about an origin.

#include <cmath>
#include <memory>

#include "tervane_transformations/conversions.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::conversions::topocentric {
namespace {

using internal::Xyz;
using tervane_core::fail;

class Topocentric final : public internal::Step {
 public:
  // The origin and the two angles must describe the same point; new_ derives one from the other.
  // The sines and cosines are taken once here, so a point costs only additions and
  // multiplications.
  Topocentric(const Xyz& origin, double lam0, double phi0)
      : x0_(origin[0]),
        y0_(origin[1]),
        z0_(origin[2]),
        sinphi0_(std::sin(phi0)),
        cosphi0_(std::cos(phi0)),
        sinlam0_(std::sin(lam0)),
        coslam0_(std::cos(lam0)) {}

  std::string debug() const override {
    return internal::DebugFields("Topocentric")
        .num("x0", x0_)
        .num("y0", y0_)
        .num("z0", z0_)
        .num("sinphi0", sinphi0_)
        .num("cosphi0", cosphi0_)
        .num("sinlam0", sinlam0_)
        .num("coslam0", coslam0_)
        .finish();
  }

  // Shifts to the origin, then rotates; the rows give east, north and up. With both angles 0, east
  // is dy, north is dz and up is dx, so a point 100 further along x gives (0, 0, 100).
  ProjResult<Xyz> forward_3d(Xyz c) const override {
    const double dx = c[0] - x0_;
    const double dy = c[1] - y0_;
    const double dz = c[2] - z0_;
    return Xyz{-sinlam0_ * dx + coslam0_ * dy,
               -sinphi0_ * coslam0_ * dx - sinphi0_ * sinlam0_ * dy + cosphi0_ * dz,
               cosphi0_ * coslam0_ * dx + cosphi0_ * sinlam0_ * dy + sinphi0_ * dz};
  }

  // The rotation is orthogonal, so its transpose undoes it; the origin is added back afterwards.
  // In the example above, (0, 0, 100) returns to x0 + 100.
  ProjResult<Xyz> inverse_3d(Xyz c) const override {
    const double e = c[0];
    const double n = c[1];
    const double u = c[2];
    return Xyz{x0_ - sinlam0_ * e - sinphi0_ * coslam0_ * n + cosphi0_ * coslam0_ * u,
               y0_ + coslam0_ * e - sinphi0_ * sinlam0_ * n + cosphi0_ * sinlam0_ * u,
               z0_ + cosphi0_ * n + sinphi0_ * u};
  }

 private:
  double x0_, y0_, z0_;
  double sinphi0_, cosphi0_, sinlam0_, coslam0_;
};

}  // namespace

ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  const TransParamLookup& p = ctx.params;
  const bool cartesian_form = p.exists("X_0") || p.exists("Y_0") || p.exists("Z_0");
  const bool geographic_form = p.exists("lon_0") || p.exists("lat_0") || p.exists("h_0");
  // One of these two keys must lead. Y_0 or lat_0 alone ends here as missing, before the
  // exclusivity test below.
  if (!p.exists("X_0") && !p.exists("lon_0")) return fail(ProjError::MissingParameter);
  // A single key of the other form is enough to refuse: X_0 together with h_0 fails.
  if (cartesian_form && geographic_form) return fail(ProjError::MutuallyExclusiveArguments);

  Xyz origin;
  double lam0;
  double phi0;
  if (p.exists("X_0")) {
    const auto x = p.get_f64("X_0");
    const auto y = p.get_f64("Y_0");
    const auto z = p.get_f64("Z_0");
    // All three Cartesian components are required; none of them defaults to zero.
    if (!x || !y || !z) return fail(ProjError::MissingParameter);
    origin = {*x, *y, *z};
    // Only the longitude and latitude are used, to orient the axes. The origin keeps the Cartesian
    // values as given, so no rounding from the conversion enters it.
    const Xyz g = internal::cartesian_to_geodetic(*x, *y, *z, ctx.ellipsoid);
    lam0 = g[0];
    phi0 = g[1];
  } else {
    // Unlike the height, which falls back to 0 below, the latitude has no default.
    if (!p.exists("lat_0")) return fail(ProjError::MissingParameter);
    const auto lon = p.get_dms("lon_0");
    const auto lat = p.get_dms("lat_0");
    if (!lon || !lat) return fail(ProjError::MissingParameter);
    lam0 = *lon;
    phi0 = *lat;
    origin = internal::geodetic_to_cartesian(lam0, phi0, p.get_f64("h_0").value_or(0.0), ctx.ellipsoid);
  }
  return TransBuild{std::make_unique<Topocentric>(origin, lam0, phi0), IoUnits::Cartesian, IoUnits::Cartesian};
}

}  // namespace tervane_transformations::conversions::topocentric
