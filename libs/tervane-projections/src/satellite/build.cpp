#include "../families.hpp"
#include "satellite.hpp"

namespace tervane_projections::satellite {

FamilyResult build(std::string_view key, const ProjBuildContext& ctx) {
  if (key == "som") return som::new_som(ctx);
  if (key == "lsat") return som::new_lsat(ctx);
  if (key == "misrsom") return som::new_misrsom(ctx);
  if (key == "sch") return sch::make(ctx);
  return std::nullopt;
}

// SCH is a true 3D operation; the space oblique Mercators pass the height.
bool has_own_height(std::string_view key) { return key == "sch"; }

}  // namespace tervane_projections::satellite
