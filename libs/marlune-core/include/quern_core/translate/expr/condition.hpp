#pragma once
// Conditions as jumps: WHERE, ON and HAVING terms jump to a target when
// they hold or fail instead of leaving a value.

#include <cstddef>
#include <string>

#include "quern_core/error.hpp"
#include "quern_core/translate/expr.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// Where a condition continues. With jump_if_condition_is_true, a true
// condition jumps to jump_target_when_true and a false or NULL one falls
// through (or jumps to jump_target_when_false); without it, a false or NULL
// condition jumps to jump_target_when_false and a true one falls through.
struct ConditionMetadata {
  bool jump_if_condition_is_true = false;
  vdbe::BranchOffset jump_target_when_true;
  vdbe::BranchOffset jump_target_when_false;

  std::string debug() const;
};

QuernResult<void> translate_condition_expr(vdbe::ProgramBuilder& program, const TableReferences* referenced_tables,
                                           const ast::Expr& expr, ConditionMetadata meta, const Resolver& resolver);

// The conditional jump on the value in `reg`; NULL never counts as true.
void emit_cond_jump(vdbe::ProgramBuilder& program, ConditionMetadata meta, std::size_t reg);

}  // namespace quern_core
