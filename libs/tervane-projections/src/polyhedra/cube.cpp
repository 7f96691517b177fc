// Shared set-up of the two cube projections.

#include <cmath>
#include <numbers>

#include "polyhedra/polyhedra.hpp"

namespace tervane_projections::polyhedra {

// Picks the cube face from the projection centre and prepares the axis ratios used to convert
// between geodetic and geocentric latitude; latitude is tested first, so a centre at 70 degrees
// north gets Top whatever its longitude.
CubeFace cube_face(double lam0, double phi0) noexcept {
  constexpr double kPi = std::numbers::pi;
  if (phi0 >= 1.1780972450961724) return CubeFace::Top;  // 3 pi / 8
  if (phi0 <= -1.1780972450961724) return CubeFace::Bottom;
  if (std::fabs(lam0) <= kPi / 4) return CubeFace::Front;
  if (std::fabs(lam0) <= 3 * kPi / 4) return lam0 > 0 ? CubeFace::Right : CubeFace::Left;
  return CubeFace::Back;
}

GeocentricTerms GeocentricTerms::of(const Ellipsoid& el) noexcept {
  if (el.es == 0.0) return {1.0, 1.0, 1.0, 1.0, false};
  const double b = std::sqrt(1 - el.es);
  // With the semi-major axis as unit, b and 1 - f are both sqrt(1 - es).
  return {1.0, b, b, 1 - el.es, true};
}

void GeocentricTerms::add_fields(FieldList& f) const {
  f.num("a_squared", a_squared).num("b", b).num("one_minus_f", one_minus_f);
  f.num("one_minus_f_squared", one_minus_f_squared).flag("has_ellipsoid", has_ellipsoid);
}

}  // namespace tervane_projections::polyhedra
