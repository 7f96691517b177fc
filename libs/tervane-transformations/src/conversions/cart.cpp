// Geographic to geocentric Cartesian coordinates (keys cart and geocent).

#include <cmath>
#include <memory>

#include "conversions/inline_steps.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::conversions {
namespace {

using internal::cartesian_to_geodetic;
using internal::Evolute;
using internal::geodetic_to_cartesian;
using internal::Xy;
using internal::Xyz;

// The two keys build the same conversion under two type names.
template <const char* Name>
class GeocentricConversion final : public internal::Step {
 public:
  // The evolute is derived once here, from the same ellipsoid the conversions use, so the inverses
  // can test each point against it.
  explicit GeocentricConversion(const Ellipsoid& ell) : ell_(ell), evolute_(ell) {}

  std::string debug() const override { return internal::DebugFields(Name).text("ell", ell_.debug()).finish(); }

  // Works at height 0 and drops the third Cartesian component, so the pair alone cannot give back
  // a latitude off the equator.
  ProjResult<Xy> forward_2d(double lam, double phi) const override {
    const Xyz c = geodetic_to_cartesian(lam, phi, 0.0, ell_);
    return Xy{c[0], c[1]};
  }
  ProjResult<Xy> inverse_2d(double x, double y) const override {
    // The test has to come before the conversion: a point the evolute holds is answered with an
    // error and no coordinates are computed for it.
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

// Named arrays rather than literals, because a string literal cannot be a template argument; a
// constexpr array with static storage can.
constexpr char kCart[] = "Cart";
constexpr char kGeocent[] = "Geocent";

}  // namespace

TransBuild make_cart(const Ellipsoid& ell) {
  // Angles enter in radians and leave as Cartesian values; the inverse runs the other way.
  return {std::make_unique<GeocentricConversion<kCart>>(ell), IoUnits::Radians, IoUnits::Cartesian};
}

TransBuild make_geocent(const Ellipsoid& ell) {
  return {std::make_unique<GeocentricConversion<kGeocent>>(ell), IoUnits::Radians, IoUnits::Cartesian};
}

}  // namespace tervane_transformations::conversions
