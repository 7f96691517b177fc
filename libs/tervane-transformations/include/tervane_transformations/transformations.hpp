#pragma once
// Transformations: steps that move coordinates between datums or apply
// empirical corrections.

#include <optional>
#include <string_view>

#include "tervane_transformations/build.hpp"

namespace tervane_transformations::transformations {

// The transformation named `name`: nothing when no transformation has that
// name, otherwise its constructor's result, error included.
std::optional<ProjResult<TransBuild>> build(std::string_view name, const TransBuildContext& ctx);

namespace helmert {
// Seven-parameter (optionally time-dependent) or, with `theta`, the plane
// four-parameter similarity transformation.
ProjResult<TransBuild> new_(const TransBuildContext& ctx);
// Rotation and scale about the reference point `px`, `py`, `pz`.
ProjResult<TransBuild> new_molobadekas(const TransBuildContext& ctx);
}  // namespace helmert

namespace molodensky {
ProjResult<TransBuild> new_(const TransBuildContext& ctx);
}  // namespace molodensky

namespace affine {
ProjResult<TransBuild> new_(const TransBuildContext& ctx);
// Constant offsets `dlon`, `dlat` (arc-seconds) and `dh` (metres).
ProjResult<TransBuild> new_geogoffset(const TransBuildContext& ctx);
}  // namespace affine

namespace vertoffset {
ProjResult<TransBuild> new_(const TransBuildContext& ctx);
}  // namespace vertoffset

namespace horner {
ProjResult<TransBuild> new_(const TransBuildContext& ctx);
}  // namespace horner

}  // namespace tervane_transformations::transformations
