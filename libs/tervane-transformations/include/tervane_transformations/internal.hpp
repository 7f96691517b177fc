#pragma once
// Code shared by the conversion and transformation steps: the geocentric
// conversions, the default operation slots, the diagnostic text form and the
// comma-separated number lists of step parameters.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "tervane_core/ellipsoid.hpp"
#include "tervane_core/error.hpp"
#include "tervane_core/operation.hpp"

namespace tervane_transformations::internal {

using tervane_core::Ellipsoid;
using tervane_core::ProjError;
using tervane_core::ProjResult;
using tervane_core::Xy;
using tervane_core::Xyz;
using tervane_core::Xyzt;

// Radians per arc-second. Step parameters given in arc-seconds are scaled by
// it when the step is built; built steps hold radians.
inline constexpr double kArcSecond = 4.84813681109536e-06;

// Steps that move a geographic point by a shift in metres through
// first-order terms (Molodensky, a deformation model's addition of offsets)
// divide its east component by the radius p of the point's parallel. The
// terms left out grow as s^2 / p, s the horizontal shift: next to the polar
// axis they stop describing the shift (the longitude term is singular at a
// pole, the latitude term carries points within the shift of a pole across
// it). Within kAxisReach horizontal shifts of the axis, where the terms left
// out would pass a two-thousandth of the shift (131 km from the axis for a
// shift of 131 m), such steps move the point through geocentric
// coordinates instead, the relation the terms approximate.
inline constexpr double kAxisReach = 1000.0;

// Geographic (longitude, latitude in radians, ellipsoidal height in metres)
// to geocentric Cartesian metres.
Xyz geodetic_to_cartesian(double lam, double phi, double h, const Ellipsoid& ell) noexcept;

// Geocentric Cartesian metres to (longitude, latitude, height): the foot of
// the shortest normal through the point, by a closed-form update repeated
// until it settles, or, near the centre where the update does not settle
// or leaves the point's quadrant, by a direct search for the nearest foot.
// Points on the polar axis, the centre included, get latitude +-pi/2.
// Never fails; non-finite input gives non-finite output.
Xyz cartesian_to_geodetic(double x, double y, double z, const Ellipsoid& ell) noexcept;

// The region near the centre of the Earth where a geocentric point has no
// geodetic position: inside the evolute of the meridian ellipse (an astroid
// reaching about 43 km from the centre) off the polar axis, and the centre.
// There several normals of the ellipsoid pass through the point, the
// nearest foot jumps from one hemisphere to the other across the equatorial
// plane (and for the centre no latitude holds), and such a point is no
// position near the Earth anyway but the output of a wrong step: it gets no
// made-up latitude and height. On the polar axis the pole is the foot; a sphere has only its
// centre.
class Evolute {
 public:
  explicit Evolute(const Ellipsoid& ell) noexcept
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

// The slots a step does not implement: forward 2D/3D answer
// ProjError::InvalidOperation, inverse 2D/3D ProjError::NoInverse, and the
// 4D slots run the 3D slot of the same direction with t passed through.
class Step : public tervane_core::Operation {
 public:
  ProjResult<Xy> forward_2d(double x, double y) const override;
  ProjResult<Xy> inverse_2d(double x, double y) const override;
  ProjResult<Xyz> forward_3d(Xyz c) const override;
  ProjResult<Xyz> inverse_3d(Xyz c) const override;
  ProjResult<Xyzt> forward_4d(Xyzt c) const override;
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override;
  bool has_inverse() const override { return true; }
};

// Writes the diagnostic form "Name { field: value, ... }" (just "Name" for a
// type without fields). Numbers take their shortest round-trip form, lists
// are written as [a, b], optional values as Some(v) or None.
class DebugFields {
 public:
  explicit DebugFields(std::string_view type_name) : out_(type_name) {}
  DebugFields& num(std::string_view name, double v);
  DebugFields& nums(std::string_view name, const double* v, std::size_t n);
  DebugFields& opt(std::string_view name, const std::optional<double>& v);
  DebugFields& flag(std::string_view name, bool v);
  DebugFields& text(std::string_view name, std::string_view raw);  // written as given
  std::string finish();

 private:
  void field(std::string_view name);
  std::string out_;
  bool any_ = false;
};

// Calls f(item) for every item of the text split at each comma, each item
// trimmed of white space; an empty text is one empty item. Stops early and
// returns false when f returns false.
template <class F>
bool for_each_comma_item(std::string_view text, F&& f) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item =
        support::trim_white_space(text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                    : comma - start));
    if (!f(item)) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

}  // namespace tervane_transformations::internal
