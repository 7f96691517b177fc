// Geographic to geocentric Cartesian coordinates (keys cart and geocent).

#include <memory>

#include "conversions/inline_steps.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::conversions {
namespace {

using internal::cartesian_to_geodetic;
using internal::geodetic_to_cartesian;
using internal::Xy;
using internal::Xyz;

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
    const Xyz g = cartesian_to_geodetic(x, y, 0.0, ell_);
    return Xy{g[0], g[1]};
  }
  ProjResult<Xyz> forward_3d(Xyz c) const override { return geodetic_to_cartesian(c[0], c[1], c[2], ell_); }
  ProjResult<Xyz> inverse_3d(Xyz c) const override { return cartesian_to_geodetic(c[0], c[1], c[2], ell_); }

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
