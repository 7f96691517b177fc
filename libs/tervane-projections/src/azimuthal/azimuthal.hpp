#pragma once
// The azimuthal family: constructors of its projections and the aspect
// selection they share.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>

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
