#pragma once
// Constructors of the modified stereographic family. None of them reads a
// parameter or fails.

#include "tervane_projections/build.hpp"

namespace tervane_projections::mod_ster {

ProjBuild new_mil_os(const ProjBuildContext& ctx);
ProjBuild new_lee_os(const ProjBuildContext& ctx);
ProjBuild new_gs48(const ProjBuildContext& ctx);
ProjBuild new_alsk(const ProjBuildContext& ctx);
ProjBuild new_gs50(const ProjBuildContext& ctx);

}  // namespace tervane_projections::mod_ster
