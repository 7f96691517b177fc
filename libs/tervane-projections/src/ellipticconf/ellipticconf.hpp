/*
 * Declares the constructors that the family's build function selects by key; those returning
 * ProjResult can reject their parameters, while the plain ProjBuild ones read none from the
 * context.
 */
#pragma once
// Constructors of the elliptic conformal family.

#include "tervane_projections/build.hpp"

namespace tervane_projections {

namespace adams {
ProjBuild new_guyou(const ProjBuildContext& ctx);
ProjResult<ProjBuild> new_peirce_q(const ProjBuildContext& ctx);
ProjBuild new_adams_hemi(const ProjBuildContext& ctx);
ProjBuild new_adams_ws1(const ProjBuildContext& ctx);
ProjBuild new_adams_ws2(const ProjBuildContext& ctx);
}  // namespace adams

namespace lagrng { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }

}  // namespace tervane_projections
