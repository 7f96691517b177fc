#include "families.hpp"

namespace tervane_projections::misc {

// No projection of this family is available yet.
FamilyResult build(std::string_view, const ProjBuildContext&) { return std::nullopt; }

}  // namespace tervane_projections::misc
