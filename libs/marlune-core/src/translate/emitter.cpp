#include "quern_core/translate/emitter.hpp"

namespace quern_core {

QuernResult<void> emit_program(vdbe::ProgramBuilder& /*program*/, Plan /*plan*/, const Schema& /*schema*/,
                               const PlanningSymbols& /*syms*/, const AfterEmitHook& /*after*/) {
  return fail(QuernError::internal("program emission is not built yet"));
}

}  // namespace quern_core
