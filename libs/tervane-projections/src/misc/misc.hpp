/*
 * Declares the constructors that the key table in build.cpp points to. They share one signature,
 * so a single function pointer type fits them all, and the namespaces keep the repeated name new_
 * apart.
 */
#pragma once
// Constructors of the miscellaneous world-map family. None of them fails.

#include "tervane_projections/build.hpp"

namespace tervane_projections {

namespace larr { ProjBuild new_(const ProjBuildContext& ctx); }
namespace lask { ProjBuild new_(const ProjBuildContext& ctx); }
namespace vandg { ProjBuild new_(const ProjBuildContext& ctx); }
namespace bacon {
// These three build the same class and differ only in its two flags.
ProjBuild new_bacon(const ProjBuildContext& ctx);
ProjBuild new_apian(const ProjBuildContext& ctx);
ProjBuild new_ortel(const ProjBuildContext& ctx);
}  // namespace bacon
namespace nicol { ProjBuild new_(const ProjBuildContext& ctx); }
namespace gins8 { ProjBuild new_(const ProjBuildContext& ctx); }
namespace vandg2 {
// Both build one class; its flag selects the formulas.
ProjBuild new_vandg2(const ProjBuildContext& ctx);
ProjBuild new_vandg3(const ProjBuildContext& ctx);
}  // namespace vandg2
namespace vandg4 { ProjBuild new_(const ProjBuildContext& ctx); }
namespace august { ProjBuild new_(const ProjBuildContext& ctx); }
namespace calcofi { ProjBuild new_(const ProjBuildContext& ctx); }
namespace bertin1953 { ProjBuild new_(const ProjBuildContext& ctx); }

}  // namespace tervane_projections
