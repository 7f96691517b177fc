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

// Grid-based steps. Their grid files are read and decoded while the step is
// built; a built step never touches files again.

namespace hgridshift {
// Latitude and longitude shifts from NTv2 or GeoTIFF grids.
ProjResult<TransBuild> new_(const TransBuildContext& ctx);
}  // namespace hgridshift

namespace vgridshift {
// Height shifts from GTX or GeoTIFF grids.
ProjResult<TransBuild> new_(const TransBuildContext& ctx);
}  // namespace vgridshift

namespace xyzgridshift {
// Geocentric translations from a GeoTIFF grid.
ProjResult<TransBuild> new_(const TransBuildContext& ctx);
}  // namespace xyzgridshift

namespace gridshift {
// Whatever correction the grid files describe: horizontal, vertical or
// three-dimensional geographic offsets.
ProjResult<TransBuild> new_(const TransBuildContext& ctx);
}  // namespace gridshift

namespace tinshift {
// Triangulated irregular network from a file in the engine's registry.
ProjResult<TransBuild> new_(const TransBuildContext& ctx);
}  // namespace tinshift

namespace deformation {
// Geocentric displacement along a velocity grid over a time span.
ProjResult<TransBuild> new_(const TransBuildContext& ctx);
}  // namespace deformation

namespace defmodel {
// Time-dependent deformation model described by a JSON master file.
ProjResult<TransBuild> new_(const TransBuildContext& ctx);
}  // namespace defmodel

}  // namespace tervane_transformations::transformations
