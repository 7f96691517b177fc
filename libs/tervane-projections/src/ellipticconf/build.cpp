/*
 * Matches the key exactly and calls its constructor. Results that cannot fail are wrapped as
 * successes, the others pass their own errors on, and an unknown key gives nullopt, which stays
 * distinct from an error.
 */
#include "ellipticconf/ellipticconf.hpp"
#include "families.hpp"

namespace tervane_projections::ellipticconf {

FamilyResult build(std::string_view key, const ProjBuildContext& ctx) {
  if (key == "guyou") return ProjResult<ProjBuild>(adams::new_guyou(ctx));
  if (key == "peirce_q") return adams::new_peirce_q(ctx);
  if (key == "adams_hemi") return ProjResult<ProjBuild>(adams::new_adams_hemi(ctx));
  if (key == "adams_ws1") return ProjResult<ProjBuild>(adams::new_adams_ws1(ctx));
  if (key == "adams_ws2") return ProjResult<ProjBuild>(adams::new_adams_ws2(ctx));
  if (key == "lagrng") return lagrng::new_(ctx);
  return std::nullopt;
}

}  // namespace tervane_projections::ellipticconf
