#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations {

// The grid-based transformations (hgridshift, vgridshift, xyzgridshift,
// gridshift, tinshift, defmodel, deformation) are not available in this
// build; their names are unknown here.
std::optional<ProjResult<TransBuild>> build(std::string_view name, const TransBuildContext& ctx) {
  if (name == "horner") return horner::new_(ctx);
  if (name == "affine") return affine::new_(ctx);
  if (name == "helmert") return helmert::new_(ctx);
  if (name == "molodensky") return molodensky::new_(ctx);
  if (name == "geogoffset") return affine::new_geogoffset(ctx);
  if (name == "vertoffset") return vertoffset::new_(ctx);
  if (name == "molobadekas") return helmert::new_molobadekas(ctx);
  return std::nullopt;
}

}  // namespace tervane_transformations::transformations
