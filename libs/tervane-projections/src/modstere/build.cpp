/*
 * Matches a key against the five modified stereographic variants and wraps the chosen
 * constructor's build as a success. Another key gives std::nullopt, which keeps "not in this
 * family" apart from a failed build.
 */
#include "families.hpp"
#include "modstere/mod_ster.hpp"

namespace tervane_projections::modstere {

FamilyResult build(std::string_view key, const ProjBuildContext& ctx) {
  if (key == "mil_os") return ProjResult<ProjBuild>(mod_ster::new_mil_os(ctx));
  if (key == "lee_os") return ProjResult<ProjBuild>(mod_ster::new_lee_os(ctx));
  if (key == "gs48") return ProjResult<ProjBuild>(mod_ster::new_gs48(ctx));
  if (key == "alsk") return ProjResult<ProjBuild>(mod_ster::new_alsk(ctx));
  if (key == "gs50") return ProjResult<ProjBuild>(mod_ster::new_gs50(ctx));
  return std::nullopt;
}

}  // namespace tervane_projections::modstere
