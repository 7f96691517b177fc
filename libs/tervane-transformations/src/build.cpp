#include "tervane_transformations/build.hpp"

namespace tervane_transformations {

// No conversion or transformation is available yet: every name is unknown,
// which the engine reports as ProjError::InvalidOperation.
ProjResult<TransBuild> build(std::string_view, const TransBuildContext&) {
  return tervane_core::fail(ProjError::InvalidOperation);
}

}  // namespace tervane_transformations
