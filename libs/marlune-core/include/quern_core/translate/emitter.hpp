#pragma once
// Program emission: turns an optimised plan into the instructions of a
// program through the builder.

#include <functional>

#include "quern_core/error.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/translate/planner.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// Runs after the query body has been emitted, before the epilogue.
using AfterEmitHook = std::function<QuernResult<void>(vdbe::ProgramBuilder&)>;

// Not built yet: fails with InternalError "program emission is not built
// yet" and emits nothing.
QuernResult<void> emit_program(vdbe::ProgramBuilder& program, Plan plan, const Schema& schema,
                               const PlanningSymbols& syms, const AfterEmitHook& after);

}  // namespace quern_core
