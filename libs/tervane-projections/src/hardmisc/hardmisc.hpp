#pragma once
// Internals of the special family: the constructor of every key and the
// small helpers its projections share.

#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "tervane_projections/build.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::hardmisc {

using Built = ProjResult<ProjBuild>;

namespace nzmg { Built make(const ProjBuildContext& ctx); }
namespace tpeqd { Built make(const ProjBuildContext& ctx); }
namespace chamb { Built make(const ProjBuildContext& ctx); }
namespace labrd { Built make(const ProjBuildContext& ctx); }
namespace ob_tran { Built make(const ProjBuildContext& ctx); }
namespace gstmerc { Built make(const ProjBuildContext& ctx); }
namespace spilhaus { Built make(const ProjBuildContext& ctx); }

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kHalfPi = std::numbers::pi / 2;
inline constexpr double kTwoPi = 2 * std::numbers::pi;

// A longitude brought into [-pi, pi). Magnitudes below pi + 1e-12 stay as
// they are, so that +-pi itself and values a rounding error beyond it do
// not flip sides.
inline double adjlon(double v) noexcept {
  if (std::fabs(v) < 3.141592653590793) return v;
  return (v + kPi) - std::floor((v + kPi) / kTwoPi) * kTwoPi - kPi;
}

// The debug form of a projection's fields: "name: value, name: value".
class FieldList {
 public:
  FieldList& add(const char* name, double v);
  FieldList& add_text(const char* name, std::string_view text);
  std::string str() { return std::move(out_); }

 private:
  void sep(const char* name);
  std::string out_;
};

}  // namespace tervane_projections::hardmisc
