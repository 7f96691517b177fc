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

// Whether a geocentric point lies inside the evolute of the meridian
// ellipse (an astroid reaching about 43 km from the centre of the Earth)
// off the polar axis, or at the centre. There several normals of the
// ellipsoid pass through the point, the update below settles on a pole
// that is not the foot of the point (it would give the pole at minus the
// semi-minor axis for the centre, where no latitude holds), and such a
// point is no position near the Earth anyway but the output of a wrong
// step: it gets no made-up latitude and height. On the polar axis the pole
// is the foot; a sphere has only its centre.
bool without_geodetic_position(double x, double y, double z, const Ellipsoid& ell) {
  const double p = std::hypot(x, y);
  if (p == 0.0) return z == 0.0;
  const double c2 = (ell.a - ell.b) * (ell.a + ell.b);  // a^2 - b^2
  if (!(c2 > 0.0)) return false;
  const double u = ell.a * p, v = ell.b * z;
  return std::cbrt(u * u) + std::cbrt(v * v) < std::cbrt(c2 * c2);
}

// The two keys build the same conversion under two type names.
template <const char* Name>
class GeocentricConversion final : public internal::Step {
 public:
  explicit GeocentricConversion(const Ellipsoid& ell) : ell_(ell) {}

  std::string debug() const override { return internal::DebugFields(Name).text("ell", ell_.debug()).finish(); }

  ProjResult<Xy> forward_2d(double lam, double phi) const override {
    const Xyz c = geodetic_to_cartesian(lam, phi, 0.0, ell_);
    return Xy{c[0], c[1]};
  }
  ProjResult<Xy> inverse_2d(double x, double y) const override {
    if (without_geodetic_position(x, y, 0.0, ell_)) return tervane_core::fail(ProjError::InvalidCoordinate);
    const Xyz g = cartesian_to_geodetic(x, y, 0.0, ell_);
    return Xy{g[0], g[1]};
  }
  ProjResult<Xyz> forward_3d(Xyz c) const override { return geodetic_to_cartesian(c[0], c[1], c[2], ell_); }
  ProjResult<Xyz> inverse_3d(Xyz c) const override {
    if (without_geodetic_position(c[0], c[1], c[2], ell_)) return tervane_core::fail(ProjError::InvalidCoordinate);
    return cartesian_to_geodetic(c[0], c[1], c[2], ell_);
  }

 private:
  Ellipsoid ell_;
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
