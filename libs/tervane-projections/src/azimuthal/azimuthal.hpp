#pragma once
// The azimuthal family: constructors of its projections and the aspect
// selection they share.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>

#include "tervane_core/autodiff.hpp"
#include "tervane_core/operation.hpp"
#include "tervane_projections/build.hpp"

namespace tervane_projections::azimuthal {

inline constexpr double kHalfPi = std::numbers::pi / 2;
inline constexpr double kEps10 = 1e-10;

// The aspect of an azimuthal projection, fixed by its latitude of origin.
enum class Mode : std::uint8_t { NPole, SPole, Equit, Obliq };

constexpr std::string_view mode_name(Mode m) noexcept {
  switch (m) {
    case Mode::NPole: return "NPole";
    case Mode::SPole: return "SPole";
    case Mode::Equit: return "Equit";
    case Mode::Obliq: return "Obliq";
  }
  return "?";
}

// Polar within 1e-10 of a pole, equatorial within 1e-10 of the equator,
// oblique otherwise (strict comparisons).
inline Mode mode_of(double phi0) noexcept {
  if (std::fabs(std::fabs(phi0) - kHalfPi) < kEps10) return phi0 < 0 ? Mode::SPole : Mode::NPole;
  if (std::fabs(phi0) < kEps10) return Mode::Equit;
  return Mode::Obliq;
}

// Sine and cosine of the centre's latitude for each aspect; the polar ones
// exactly +-1 and 0.
struct Centre {
  double sinph0;
  double cosph0;
};

inline Centre centre_of(Mode mode, double sinph0, double cosph0) noexcept {
  switch (mode) {
    case Mode::NPole: return {1.0, 0.0};
    case Mode::SPole: return {-1.0, 0.0};
    case Mode::Equit: return {0.0, 1.0};
    case Mode::Obliq: break;
  }
  return {sinph0, cosph0};
}

// Where a point lies seen from the centre of an azimuthal map of a sphere
// (or of the conformal or authalic sphere): x and y are sin c times the east
// and north components of its azimuth and z = cos c, c being its angular
// distance. Every aspect shares it: near the centre x and y are exact to
// their last bit, and 1 + cos c and the antipode come out of them below.
template <class T>
struct Bearing {
  T x, y, z;
};

template <class T>
Bearing<T> bearing(T sinlam, T coslam, T sinphi, T cosphi, Centre c) {
  return {cosphi * sinlam, c.cosph0 * sinphi - c.sinph0 * cosphi * coslam,
          c.sinph0 * sinphi + c.cosph0 * cosphi * coslam};
}

// Within 1e-15 radians of the antipode, below the rounding of the input
// angles themselves: the one point an azimuthal map cannot place.
template <class T>
bool at_antipode(const Bearing<T>& b) {
  using tervane_core::value_of;
  return value_of(b.z) < 0 && value_of(b.x * b.x + b.y * b.y) < 1e-30;
}

// 1 + cos c, which near the antipode is sin^2 c / (1 - cos c) rather than
// the difference of two numbers close to 1.
template <class T>
T one_plus_cos(const Bearing<T>& b) {
  using tervane_core::value_of;
  if (value_of(b.z) >= 0) return 1 + b.z;
  return (b.x * b.x + b.y * b.y) / (1 - b.z);
}

// The point at angular distance c (its sine and cosine) from the centre in
// the direction of (x, y), rho = hypot(x, y) > 0, read from its unit vector:
// neither coordinate goes through an arcsine near +-1, where a rounding
// error of 1e-16 costs 1e-8 radians.
inline tervane_core::Xy point_at(double sinc, double cosc, double x, double y, double rho, Centre c) {
  const double ux = x / rho;
  const double uy = y / rho;
  const double px = cosc * c.cosph0 - sinc * uy * c.sinph0;
  const double py = sinc * ux;
  const double pz = cosc * c.sinph0 + sinc * uy * c.cosph0;
  return tervane_core::Xy{std::atan2(py, px), std::atan2(pz, std::hypot(px, py))};
}

using Ctor = ProjResult<ProjBuild> (*)(const ProjBuildContext&);

namespace ups { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }
namespace stere { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }
namespace sterea { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }
namespace laea { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }
namespace ortho { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }
namespace nsper {
ProjResult<ProjBuild> new_(const ProjBuildContext& ctx);
ProjResult<ProjBuild> new_tpers(const ProjBuildContext& ctx);
}  // namespace nsper
namespace geos { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }
namespace airy { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }
namespace rouss { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }
namespace hammer { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }
namespace aitoff {
ProjResult<ProjBuild> new_aitoff(const ProjBuildContext& ctx);
ProjResult<ProjBuild> new_wintri(const ProjBuildContext& ctx);
}  // namespace aitoff
namespace wag7 { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }
namespace aeqd { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }
namespace gnom { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }

}  // namespace tervane_projections::azimuthal
