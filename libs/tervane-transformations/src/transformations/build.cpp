/*
 * Picks the constructor of a transformation by its exact name and passes on its result, failure
 * included. The optional keeps two cases apart: an empty one means that no name matched, while one
 * holding an error means that the name matched but its step could not be built from ctx.
 */
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations {

std::optional<ProjResult<TransBuild>> build(std::string_view name, const TransBuildContext& ctx) {
  if (name == "horner") return horner::new_(ctx);
  if (name == "affine") return affine::new_(ctx);
  if (name == "helmert") return helmert::new_(ctx);
  if (name == "molodensky") return molodensky::new_(ctx);
  if (name == "geogoffset") return affine::new_geogoffset(ctx);
  if (name == "vertoffset") return vertoffset::new_(ctx);
  if (name == "molobadekas") return helmert::new_molobadekas(ctx);
  if (name == "tinshift") return tinshift::new_(ctx);
  if (name == "defmodel") return defmodel::new_(ctx);
  if (name == "gridshift") return gridshift::new_(ctx);
  if (name == "hgridshift") return hgridshift::new_(ctx);
  if (name == "vgridshift") return vgridshift::new_(ctx);
  if (name == "deformation") return deformation::new_(ctx);
  if (name == "xyzgridshift") return xyzgridshift::new_(ctx);
  return std::nullopt;
}

}  // namespace tervane_transformations::transformations
