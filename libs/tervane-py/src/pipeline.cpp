#include "backend.hpp"

namespace tervane_py {

// The operation engine is not part of the module yet: every text is refused
// as an unknown operation until it is.
tervane_core::ProjResult<std::unique_ptr<CompiledPipeline>> compile_pipeline(std::string_view) {
  return tervane_core::fail(tervane_core::ProjError::InvalidOperation);
}

}  // namespace tervane_py
