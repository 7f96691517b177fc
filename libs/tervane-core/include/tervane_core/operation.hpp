#pragma once
// The interface of every executable step, and the coordinate kinds on each
// side of a step.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tervane_core/error.hpp"

namespace tervane_core {

using Xy = std::array<double, 2>;
using Xyz = std::array<double, 3>;
using Xyzt = std::array<double, 4>;

// What kind of coordinate a step takes on its input side (`left`) or gives
// on its output side (`right`), described for the step's forward direction.
enum class IoUnits : std::uint8_t {
  Whatever = 0,   // no interpretation; matches any neighbour
  Classic = 1,    // plane coordinates in units of the semi-major axis
  Projected = 2,  // plane coordinates in metres
  Cartesian = 3,  // geocentric cartesian, metres
  Radians = 4,    // geographic, radians
  Degrees = 5,    // geographic, degrees
};

std::string_view debug_name(IoUnits u) noexcept;

// An executable step: a projection, a conversion, a transformation or a
// whole pipeline. Operations never change after they are built and are
// called through const access, so one object may serve several threads.
//
// Geographic coordinates are (longitude, latitude) in radians unless the
// step says otherwise; z is a height or geocentric component, t a time.
class Operation {
 public:
  virtual ~Operation() = default;

  // A developer-readable description of the operation and its parameters.
  virtual std::string debug() const = 0;

  virtual ProjResult<Xy> forward_2d(double x, double y) const = 0;
  virtual ProjResult<Xy> inverse_2d(double x, double y) const = 0;
  virtual ProjResult<Xyz> forward_3d(Xyz c) const = 0;
  virtual ProjResult<Xyz> inverse_3d(Xyz c) const = 0;
  // The coordinate is passed by value and may be used as scratch space.
  virtual ProjResult<Xyzt> forward_4d(Xyzt c) const = 0;
  virtual ProjResult<Xyzt> inverse_4d(Xyzt c) const = 0;

  // Whether the inverse operations are implemented; when false they answer
  // ProjError::NoInverse and pipelines refuse to run the step backwards.
  virtual bool has_inverse() const = 0;
};

}  // namespace tervane_core
