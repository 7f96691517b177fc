#pragma once
// Constructors of the cylindrical keys other than the transverse Mercator
// ones (tmerc.hpp). The projection types live in the source files of their
// modules; only the constructors are visible outside them.

#include <cmath>
#include <numbers>
#include <string>

#include "tervane_projections/build.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::cylindrical {

using Built = ProjResult<ProjBuild>;

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kHalfPi = std::numbers::pi / 2;
inline constexpr double kQuarterPi = std::numbers::pi / 4;

// Normal Mercator (with its twin), its spherical web form, and the variant
// whose easting shrinks with cos^2 phi.
namespace merc {
Built make(const ProjBuildContext& ctx);
Built make_webmerc(const ProjBuildContext& ctx);
Built make_tobmerc(const ProjBuildContext& ctx);
}  // namespace merc

// Parameterless spherical cylindricals.
namespace simple {
Built make_mill(const ProjBuildContext& ctx);
Built make_gall(const ProjBuildContext& ctx);
Built make_cc(const ProjBuildContext& ctx);
Built make_tcc(const ProjBuildContext& ctx);
Built make_times(const ProjBuildContext& ctx);
Built make_comill(const ProjBuildContext& ctx);
Built make_patterson(const ProjBuildContext& ctx);
}  // namespace simple

namespace cea { Built make(const ProjBuildContext& ctx); }
namespace tcea { Built make(const ProjBuildContext& ctx); }
namespace eqc { Built make(const ProjBuildContext& ctx); }
namespace cass { Built make(const ProjBuildContext& ctx); }
namespace omerc { Built make(const ProjBuildContext& ctx); }
namespace ocea { Built make(const ProjBuildContext& ctx); }
namespace somerc { Built make(const ProjBuildContext& ctx); }

// v unchanged when |v| < pi + 1e-12, otherwise brought into [-pi, pi).
inline double adjlon(double v) noexcept {
  constexpr double kTwoPi = 2 * std::numbers::pi;
  if (!(std::fabs(v) < 3.141592653590793)) v = (v + kPi) - kTwoPi * std::floor((v + kPi) / kTwoPi) - kPi;
  return v;
}

// A projection without fields prints its type name alone.
template <class Derived>
class Fieldless : public Projection<Derived> {
 public:
  std::string debug() const override { return Derived::kName; }
  std::string fields() const { return {}; }
};

// v limited to lo..hi; NaN stays NaN.
inline double limit(double v, double lo, double hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace tervane_projections::cylindrical
