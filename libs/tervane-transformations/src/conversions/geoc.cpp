// Geodetic to geocentric latitude.

#include <cmath>
#include <memory>

#include "conversions/inline_steps.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::conversions {
namespace {

using internal::Xyzt;

class Geoc final : public internal::Step {
 public:
  // Copies the three numbers it needs, so the step does not refer to the ellipsoid after
  // construction.
  explicit Geoc(const Ellipsoid& ell) : one_es_(ell.one_es), rone_es_(ell.rone_es), es_(ell.es) {}

  std::string debug() const override {
    return internal::DebugFields("Geoc").num("one_es", one_es_).num("rone_es", rone_es_).num("es", es_).finish();
  }

  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    // Only the latitude changes. A one_es_ of 0.9933 takes 45 degrees to about 44.81 degrees.
    if (!near_pole_or_sphere(c[1])) c[1] = std::atan(one_es_ * std::tan(c[1]));
    return c;
  }
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    // Undoes the forward by scaling the tangent back, which relies on rone_es_ being the
    // reciprocal of one_es_.
    if (!near_pole_or_sphere(c[1])) c[1] = std::atan(rone_es_ * std::tan(c[1]));
    return c;
  }

 private:
  // Within 1e-9 of a pole the tangent is useless and the latitude is kept.
  bool near_pole_or_sphere(double phi) const { return std::fabs(phi) > 1.5707963257948965 || es_ == 0.0; }

  double one_es_;
  double rone_es_;
  // Zero means a sphere, where both latitudes agree and the step returns its input untouched.
  double es_;
};

}  // namespace

TransBuild make_geoc(const Ellipsoid& ell) {
  return {std::make_unique<Geoc>(ell), IoUnits::Radians, IoUnits::Radians};
}

}  // namespace tervane_transformations::conversions
