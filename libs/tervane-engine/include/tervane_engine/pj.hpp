#pragma once
// A compiled step: an operation together with everything the engine does
// around it.
//
// On the geographic side the engine checks and normalises the input (range
// checks, central and prime meridian, longitude wrapping, geocentric
// latitudes); on the projected side it applies the semi-major axis, the
// false easting and northing and the linear and vertical units. An inverted
// step runs its operation backwards when asked to run forwards.
//
// A Pj never changes once built and running it only reads it, so several
// threads may run the same Pj at once. Running allocates nothing.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tervane_core/ellipsoid.hpp"
#include "tervane_core/error.hpp"
#include "tervane_core/operation.hpp"

namespace tervane_core {
class ProjectGenericBox;
}

namespace tervane_engine {

using tervane_core::Ellipsoid;
using tervane_core::IoUnits;
using tervane_core::Operation;
using tervane_core::ProjError;
using tervane_core::ProjResult;
using tervane_core::Xyzt;

// Longitudes whose magnitude reaches pi + 1e-12 are brought into [-pi, pi);
// smaller ones are left exactly as they are.
inline double adjlon(double v) noexcept {
  constexpr double kPi = 3.141592653589793;
  constexpr double kTwoPi = 6.283185307179586;
  if (std::fabs(v) >= 3.141592653590793) v = (v + kPi) - std::floor((v + kPi) / kTwoPi) * kTwoPi - kPi;
  return v;
}

struct Pj {
  std::unique_ptr<Operation> operation;
  Ellipsoid ellipsoid;
  double factors_es = 0.0;  // squared eccentricity for distortion factors
  double lam0 = 0.0;        // central meridian, radians
  double phi0 = 0.0;        // latitude of origin, radians (the operation already has it)
  double x0 = 0.0;          // false easting, metres
  double y0 = 0.0;          // false northing, metres
  double z0 = 0.0;          // vertical offset, metres
  double k0 = 1.0;          // scale factor (the operation already applies it)
  double to_meter = 1.0;    // metres per horizontal (or cartesian) unit
  double fr_meter = 1.0;
  double vto_meter = 1.0;   // metres per vertical unit
  double vfr_meter = 1.0;
  double from_greenwich = 0.0;  // prime meridian east of Greenwich, radians
  bool over = false;            // no longitude wrapping on the geographic side
  bool geoc = false;            // geographic latitudes are geocentric
  std::optional<double> lon_wrap_center;
  bool is_latlong = false;
  IoUnits left = IoUnits::Whatever;   // kind at the operation's input
  IoUnits right = IoUnits::Whatever;  // kind at the operation's output
  // Whether the operation's input (left) and output (right) sides hold
  // positions on the globe by the step's own making: a latitude the step
  // returns there beyond a pole by more than rounding is no point, and the
  // run fails. Set from the kinds the step was built with, before a
  // pipeline lends its neighbours' kinds to steps that take whatever they
  // are given (axis swaps, affine maps, ...); the radians of a unit
  // conversion are the caller's values in another unit, in any axis order.
  bool geographic_left = false;
  bool geographic_right = false;
  bool inverted = false;
  bool bypass_prepare_finalize = false;  // coordinates reach the operation untouched
  bool omit_fwd = false;
  bool omit_inv = false;
  std::shared_ptr<const tervane_core::ProjectGenericBox> ad_proj;  // accepted differentiable twin
  std::string op_name;  // empty for a pipeline
  std::optional<std::array<std::int8_t, 4>> axisswap_order;

  explicit Pj(std::unique_ptr<Operation> op, const Ellipsoid& el)
      : operation(std::move(op)), ellipsoid(el), factors_es(el.es) {}
  Pj(Pj&&) noexcept = default;
  Pj& operator=(Pj&&) noexcept = default;

  // Runs the step in its own forward direction (its operation's inverse
  // when the step is inverted), and Pj::inverse the other way.
  ProjResult<Xyzt> forward(Xyzt c) const;
  ProjResult<Xyzt> inverse(Xyzt c) const;

  // The runs with the engine's preparation and finalisation around the
  // operation, regardless of `inverted` and `bypass_prepare_finalize`.
  ProjResult<Xyzt> forward_impl(Xyzt c) const;
  ProjResult<Xyzt> inverse_impl(Xyzt c) const;

  // The kinds this step consumes and produces in the direction it runs
  // forwards (swapped for an inverted step).
  IoUnits effective_input() const noexcept { return inverted ? right : left; }
  IoUnits effective_output() const noexcept { return inverted ? left : right; }

  // "Pj { operation: ..., ellipsoid: ..., ... }"
  std::string debug() const;
};

// Classic plane coordinates count as Projected when step kinds are compared
// or reported.
constexpr IoUnits comparable_units(IoUnits u) noexcept {
  return u == IoUnits::Classic ? IoUnits::Projected : u;
}

}  // namespace tervane_engine
