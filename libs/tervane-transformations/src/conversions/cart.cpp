// Geographic to geocentric Cartesian coordinates (keys cart and geocent).

#include <cmath>
#include <memory>

#include "conversions/inline_steps.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::conversions {
namespace {

using internal::cartesian_to_geodetic;
using internal::geodetic_to_cartesian;
using internal::Xy;
using internal::Xyz;

// The region near the centre of the Earth where a geocentric point has no
// geodetic position: inside the evolute of the meridian ellipse (an astroid
// reaching about 43 km from the centre) off the polar axis, and the centre.
// There several normals of the ellipsoid pass through the point, the update
// settles on a pole that is not the foot of the point (it would give the
// pole at minus the semi-minor axis for the centre, where no latitude
// holds), and such a point is no position near the Earth anyway but the
// output of a wrong step: it gets no made-up latitude and height. On the
// polar axis the pole is the foot; a sphere has only its centre.
class Evolute {
 public:
  explicit Evolute(const Ellipsoid& ell)
      : a_(ell.a), b_(ell.b), c2_((ell.a - ell.b) * (ell.a + ell.b)) {
    if (c2_ > 0.0) {
      reach_p_ = c2_ / a_;  // a e^2, along the equator
      reach_z_ = c2_ / b_;  // along the axis
      rim_ = std::cbrt(c2_ * c2_);
    }
  }

  bool holds(double x, double y, double z) const noexcept {
    const double p2 = x * x + y * y;
    if (p2 == 0.0) return z == 0.0;
    // Points beyond the astroid's reach, all but those near the centre,
    // need no cube roots.
    if (!(p2 < reach_p_ * reach_p_ && std::fabs(z) < reach_z_)) return false;
    const double u = a_ * std::sqrt(p2), v = b_ * z;
    return std::cbrt(u * u) + std::cbrt(v * v) < rim_;
  }

 private:
  double a_, b_, c2_;
  double reach_p_ = 0.0, reach_z_ = 0.0, rim_ = 0.0;
};

// The two keys build the same conversion under two type names.
template <const char* Name>
class GeocentricConversion final : public internal::Step {
 public:
  explicit GeocentricConversion(const Ellipsoid& ell) : ell_(ell), evolute_(ell) {}

  std::string debug() const override { return internal::DebugFields(Name).text("ell", ell_.debug()).finish(); }

  ProjResult<Xy> forward_2d(double lam, double phi) const override {
    const Xyz c = geodetic_to_cartesian(lam, phi, 0.0, ell_);
    return Xy{c[0], c[1]};
  }
  ProjResult<Xy> inverse_2d(double x, double y) const override {
    if (evolute_.holds(x, y, 0.0)) return tervane_core::fail(ProjError::InvalidCoordinate);
    const Xyz g = cartesian_to_geodetic(x, y, 0.0, ell_);
    return Xy{g[0], g[1]};
  }
  ProjResult<Xyz> forward_3d(Xyz c) const override { return geodetic_to_cartesian(c[0], c[1], c[2], ell_); }
  ProjResult<Xyz> inverse_3d(Xyz c) const override {
    if (evolute_.holds(c[0], c[1], c[2])) return tervane_core::fail(ProjError::InvalidCoordinate);
    return cartesian_to_geodetic(c[0], c[1], c[2], ell_);
  }

 private:
  Ellipsoid ell_;
  Evolute evolute_;
};

constexpr char kCart[] = "Cart";
constexpr char kGeocent[] = "Geocent";

}  // namespace

TransBuild make_cart(const Ellipsoid& ell) {
  return {std::make_unique<GeocentricConversion<kCart>>(ell), IoUnits::Radians, IoUnits::Cartesian};
}

TransBuild make_geocent(const Ellipsoid& ell) {
  return {std::make_unique<GeocentricConversion<kGeocent>>(ell), IoUnits::Radians, IoUnits::Cartesian};
}

}  // namespace tervane_transformations::conversions
