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

}  // namespace tervane_projections::satellite
