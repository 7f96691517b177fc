#pragma once
// The handler table: one handler per instruction kind, in kind order.
//
// Kinds that share a handler tell each other apart by the instruction they
// receive: Null and BeginSubrtn; the six comparisons; the four seeks;
// OpenEphemeral and OpenAutoindex; Found and NotFound. Every other kind has
// a handler of its own.

#include <array>

#include "quern_core/vdbe/insn.hpp"

namespace quern_core::vdbe::execute {

extern const std::array<InsnFunction, kInsnKindCount> kHandlerTable;

// Moves the program counter on by one and touches nothing else.
QuernResult<InsnFunctionStepResult> op_noop(const Program& program, ProgramState& state, const Insn& insn,
                                            const std::shared_ptr<Pager>& pager, MvStore* mv_store);

}  // namespace quern_core::vdbe::execute
