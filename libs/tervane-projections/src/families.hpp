#pragma once
// The family builders. Each answers nothing for a key that is not its own;
// a present answer, success or error, is final.

#include "tervane_projections/build.hpp"

namespace tervane_projections {

namespace cylindrical { FamilyResult build(std::string_view key, const ProjBuildContext& ctx); }
namespace conic { FamilyResult build(std::string_view key, const ProjBuildContext& ctx); }
namespace azimuthal { FamilyResult build(std::string_view key, const ProjBuildContext& ctx); }
namespace pseudocyl { FamilyResult build(std::string_view key, const ProjBuildContext& ctx); }
namespace misc { FamilyResult build(std::string_view key, const ProjBuildContext& ctx); }
namespace modstere { FamilyResult build(std::string_view key, const ProjBuildContext& ctx); }
namespace ellipticconf { FamilyResult build(std::string_view key, const ProjBuildContext& ctx); }
namespace hardmisc { FamilyResult build(std::string_view key, const ProjBuildContext& ctx); }
namespace interrupted { FamilyResult build(std::string_view key, const ProjBuildContext& ctx); }
namespace satellite {
FamilyResult build(std::string_view key, const ProjBuildContext& ctx);
// Whether the key is one of the family's projections that give a height.
bool has_own_height(std::string_view key);
}  // namespace satellite

// Polyhedral and global-grid projections, matched by the dispatcher itself.
// Answers nothing for other keys.
namespace polyhedra { FamilyResult build(std::string_view key, const ProjBuildContext& ctx); }

}  // namespace tervane_projections
