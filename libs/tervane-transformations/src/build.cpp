/*
 * Asks the conversions first and the transformations second; the first side that knows the name
 * decides, even with an error, and only a name unknown to both becomes invalid-operation.
 */
#include "tervane_transformations/build.hpp"

#include <string>

#include "tervane_transformations/conversions.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations {

ProjResult<TransBuild> build(std::string_view name, const TransBuildContext& ctx) {
  if (auto r = conversions::build(name, ctx)) return std::move(*r);
  if (auto r = transformations::build(name, ctx)) return std::move(*r);
  return tervane_core::fail(ProjError::invalid_operation("+proj=" + std::string(name) + " names no operation"));
}

}  // namespace tervane_transformations
