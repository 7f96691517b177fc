#pragma once
// Code shared by the conversion and transformation steps: the geocentric
// conversions, the default operation slots, the diagnostic text form and the
// comma-separated number lists of step parameters.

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

// Geographic (longitude, latitude in radians, ellipsoidal height in metres)
// to geocentric Cartesian metres.
Xyz geodetic_to_cartesian(double lam, double phi, double h, const Ellipsoid& ell) noexcept;

// Geocentric Cartesian metres to (longitude, latitude, height), in one
// closed-form step without iteration. Points on the polar axis, the centre
// included, get latitude +-pi/2. Never fails; non-finite input gives
// non-finite output.
Xyz cartesian_to_geodetic(double x, double y, double z, const Ellipsoid& ell) noexcept;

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
