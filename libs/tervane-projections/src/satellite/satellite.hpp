#pragma once
// Constructors of the satellite-tracking keys.

#include "tervane_projections/build.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::satellite {

using Built = ProjResult<ProjBuild>;

// The space oblique Mercator for a ground track given by its orbit (som),
// a Landsat path (lsat) or a MISR path (misrsom).
namespace som {
Built new_som(const ProjBuildContext& ctx);
Built new_lsat(const ProjBuildContext& ctx);
Built new_misrsom(const ProjBuildContext& ctx);
}  // namespace som

// Spherical cross-track coordinates about a peg point.
namespace sch { Built make(const ProjBuildContext& ctx); }

}  // namespace tervane_projections::satellite
