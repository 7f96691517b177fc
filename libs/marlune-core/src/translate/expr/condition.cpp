/*
 * Turns a boolean SQL expression into jumps rather than a stored value. translate_condition_expr
 * splits AND, OR and parentheses by calling itself with adjusted targets, and gives most other
 * kinds a register followed by a test. In one mode a true condition jumps, in the other a
 * condition that is not true jumps, and the opposite outcome falls through. Code may also jump to
 * the label of the fall-through side, so callers must place that label where the fall-through
 * lands.
 */
#include "quern_core/translate/expr/condition.hpp"

#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/translate/expr/binary_emit.hpp"
#include "quern_core/translate/planner.hpp"

namespace quern_core {

namespace insn = vdbe::insn;
using ast::Expr;

std::string ConditionMetadata::debug() const {
  return std::string("ConditionMetadata { jump_if_condition_is_true: ") + (jump_if_condition_is_true ? "true" : "false") +
         ", jump_target_when_true: " + jump_target_when_true.debug() +
         ", jump_target_when_false: " + jump_target_when_false.debug() + " }";
}

// The last operand of If and IfNot says whether NULL jumps. It differs between the two so that a
// NULL in reg ends on the false side in either mode.
void emit_cond_jump(vdbe::ProgramBuilder& program, ConditionMetadata meta, std::size_t reg) {
  QUERN_DIAG(Trace, "emit_cond_jump{", meta.debug(), ", reg=", reg, "}");
  if (meta.jump_if_condition_is_true) program.emit_insn(insn::If{reg, meta.jump_target_when_true, false});
  else program.emit_insn(insn::IfNot{reg, meta.jump_target_when_false, true});
}

namespace {

QuernResult<void> translate_in_list_condition(vdbe::ProgramBuilder& program, const TableReferences* refs,
                                              const Expr::InList& in, ConditionMetadata meta,
                                              const Resolver& resolver) {
  // x IN () is false and x NOT IN () is true even for a NULL x, so nothing is compared. NOT IN
  // needs no jump when the true side is the fall-through.
  if (!in.rhs || in.rhs->empty()) {
    TRY_VOID(translate_unreached(program, refs, *in.lhs, resolver));
    if (!in.not_) program.emit_insn(insn::Goto{meta.jump_target_when_false});
    else if (meta.jump_if_condition_is_true) program.emit_insn(insn::Goto{meta.jump_target_when_true});
    return {};
  }
  const std::size_t r = program.allocate_register();
  TRY_VOID(translate_expr(program, refs, *in.lhs, r, resolver));
  // Each item is compared as lhs = item would be.
  const auto lhs_collation = carried_collation(*in.lhs, refs);
  // A match before the last item must skip the remaining comparisons. When true falls through, it
  // gets a label of its own, placed after the last of them.
  const vdbe::BranchOffset when_true =
      meta.jump_if_condition_is_true ? meta.jump_target_when_true : program.allocate_label();
  const auto& items = *in.rhs;
  // The items count as operands without affinity: the left operand's alone
  // converts.
  vdbe::CmpInsFlags flags;
  flags.with_affinity(affinity_flag_letter(comparison_affinity(expr_affinity(*in.lhs, refs), std::nullopt)));
  vdbe::CmpInsFlags flags_null = flags;
  flags_null.jump_if_null();
  // An item takes at least its value and its comparison.
  program.reserve_instructions(2 * items.size());
  for (std::size_t k = 0; k < items.size(); ++k) {
    const std::size_t s = program.allocate_register();
    TRY_VOID(translate_expr(program, refs, items[k], s, resolver));
    const auto collation = comparison_sequence(lhs_collation, items[k], refs);
    // NOT IN holds only if no comparison gives a match or a NULL, so either one leaves at once: 5
    // NOT IN (1, NULL) passes the 1 and jumps to the false side at the NULL.
    if (in.not_) {
      program.emit_insn(insn::Eq{r, s, meta.jump_target_when_false, flags_null, collation});
    } else if (k + 1 < items.size()) {
      // A NULL here does not settle the result, as a later item may match: in 2 IN (NULL, 2, 3)
      // the first Eq falls through and the second jumps to when_true.
      program.emit_insn(insn::Eq{r, s, when_true, flags, collation});
    } else {
      // The last item is tested the other way round: a difference or a NULL means nothing matched,
      // while a match falls through to the true side.
      program.emit_insn(insn::Ne{r, s, meta.jump_target_when_false, flags_null, collation});
    }
  }
  if (meta.jump_if_condition_is_true) program.emit_insn(insn::Goto{meta.jump_target_when_true});
  else program.preassign_label_to_next_insn(when_true);
  return {};
}

}  // namespace

QuernResult<void> translate_condition_expr(vdbe::ProgramBuilder& program, const TableReferences* referenced_tables,
                                           const ast::Expr& expr, ConditionMetadata meta, const Resolver& resolver) {
  QUERN_DIAG(Trace, "translate_condition_expr{", meta.debug(), "}");
  const auto& node = expr.node;
  if (const auto* b = std::get_if<Expr::Binary>(&node); b != nullptr &&
                                                         (b->op == ast::Operator::And || b->op == ast::Operator::Or)) {
    const vdbe::BranchOffset next = program.allocate_label();
    ConditionMetadata left;
    // For AND, a left side that is not true decides the result; for OR, a true one does. In (a OR
    // b) AND c, a true a jumps to next, where c is tested, and b jumps to the false target when it
    // is not true.
    if (b->op == ast::Operator::And) left = {false, next, meta.jump_target_when_false};
    else left = {true, meta.jump_target_when_true, next};
    TRY_VOID(translate_condition_expr(program, referenced_tables, *b->lhs, left, resolver));
    program.preassign_label_to_next_insn(next);
    return translate_condition_expr(program, referenced_tables, *b->rhs, meta, resolver);
  }
  if (const auto* in = std::get_if<Expr::InList>(&node))
    return translate_in_list_condition(program, referenced_tables, *in, meta, resolver);
  if (const auto* n = std::get_if<Expr::IsNull>(&node)) {
    const std::size_t r = program.allocate_register();
    TRY_VOID(translate_expr(program, referenced_tables, *n->expr, r, resolver));
    if (meta.jump_if_condition_is_true) program.emit_insn(insn::IsNull{r, meta.jump_target_when_true});
    else program.emit_insn(insn::NotNull{r, meta.jump_target_when_false});
    return {};
  }
  if (const auto* n = std::get_if<Expr::NotNull>(&node)) {
    const std::size_t r = program.allocate_register();
    TRY_VOID(translate_expr(program, referenced_tables, *n->expr, r, resolver));
    if (meta.jump_if_condition_is_true) program.emit_insn(insn::NotNull{r, meta.jump_target_when_true});
    else program.emit_insn(insn::IsNull{r, meta.jump_target_when_false});
    return {};
  }
  if (const auto* l = std::get_if<Expr::Like>(&node)) {
    const std::size_t r = program.allocate_register();
    TRY_VOID(translate_like_base(program, referenced_tables, expr, r, resolver));
    // The register holds the result without the NOT, so negation swaps If and IfNot. The NULL
    // flags keep their sense, and a NULL result still ends on the false side.
    if (!l->not_) emit_cond_jump(program, meta, r);
    else if (meta.jump_if_condition_is_true) program.emit_insn(insn::IfNot{r, meta.jump_target_when_true, false});
    else program.emit_insn(insn::If{r, meta.jump_target_when_false, true});
    return {};
  }
  if (const auto* p = std::get_if<Expr::Parenthesized>(&node)) {
    if (p->exprs.size() != 1) return fail(QuernError::parse("parenthesized conditional should have exactly one expression"));
    return translate_condition_expr(program, referenced_tables, p->exprs.front(), meta, resolver);
  }
  const std::size_t r = program.allocate_register();
  TRY_VOID(translate_expr(program, referenced_tables, expr, r, resolver));
  emit_cond_jump(program, meta, r);
  return {};
}

}  // namespace quern_core
