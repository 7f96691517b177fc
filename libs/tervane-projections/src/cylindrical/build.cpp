#include "../families.hpp"
#include "tmerc.hpp"

namespace tervane_projections::cylindrical {

FamilyResult build(std::string_view key, const ProjBuildContext& ctx) {
  if (key == "tmerc") return tmerc::make(ctx);
  if (key == "etmerc") return tmerc::make_etmerc(ctx);
  if (key == "utm") return utm::make(ctx);
  return std::nullopt;
}

}  // namespace tervane_projections::cylindrical
