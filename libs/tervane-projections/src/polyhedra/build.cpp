/*
 * Hands a key to the constructor of its polyhedral projection and returns that result as it is;
 * another key gives std::nullopt. healpix and rhealpix share a namespace.
 */
#include "families.hpp"
#include "polyhedra/polyhedra.hpp"

namespace tervane_projections::polyhedra {

FamilyResult build(std::string_view key, const ProjBuildContext& ctx) {
  if (key == "s2") return s2::new_(ctx);
  if (key == "qsc") return qsc::new_(ctx);
  if (key == "isea") return isea::new_(ctx);
  if (key == "healpix") return healpix::new_(ctx);
  if (key == "rhealpix") return healpix::new_rhealpix(ctx);
  if (key == "airocean") return airocean::new_(ctx);
  return std::nullopt;
}

}  // namespace tervane_projections::polyhedra
