// The DELETE program and its row body.
#include <string>

#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/translate/expr/condition.hpp"

namespace quern_core {

namespace insn = vdbe::insn;

namespace {

std::vector<JoinOrderMember> single_table_order(const TableReferences& tables) {
  if (tables.joined_tables.empty()) return {JoinOrderMember{}};
  return {JoinOrderMember{tables.joined_tables.front().internal_id, 0, false}};
}

QuernError no_loop_end() { return QuernError::internal("label_main_loop_end not set"); }

// The WHERE terms that read no column of the one table jump to `if_false`
// before the loop; `with_subqueries` false leaves terms with a subquery to
// the loop.
QuernResult<void> emit_before_loop_terms(vdbe::ProgramBuilder& program, const TableReferences& tables,
                                         const std::vector<WhereTerm>& terms, bool with_subqueries,
                                         vdbe::BranchOffset if_false, const Resolver& resolver) {
  // The loop order of the one table; a term naming it is not placed
  // before the loop.
  const std::vector<JoinOrderMember> one = single_table_order(tables);
  for (const WhereTerm& term : terms) {
    if (term.consumed || term.from_outer_join) continue;
    if (!determine_where_to_eval_expr(term.expr, one).before_loop) continue;
    if (!with_subqueries && expr_contains_subquery(term.expr)) continue;
    const vdbe::BranchOffset holds = program.allocate_label();
    TRY_VOID(translate_condition_expr(program, &tables, term.expr, ConditionMetadata{false, holds, if_false},
                                      resolver));
    program.preassign_label_to_next_insn(holds);
  }
  return {};
}

QuernResult<void> emit_delete_insns(vdbe::ProgramBuilder& program, TranslateCtx& ctx, const DeletePlan& plan) {
  if (plan.table_references.joined_tables.empty())
    return fail(QuernError::internal("DELETE: no table reference found"));
  const JoinedTable& table = plan.table_references.joined_tables.front();
  const vdbe::TableReferenceId id = table.internal_id.value;
  if (ctx.reg_offset) program.emit_insn(insn::IfPos{*ctx.reg_offset, ctx.labels_main_loop.at(0).next, 1});
  const std::size_t cursor = program.resolve_cursor_id({id, nullptr});
  if (table.table.virtual_table() != nullptr) {
    const std::size_t r = program.allocate_register();
    program.emit_insn(insn::RowId{cursor, r});
    program.emit_insn(insn::Null{program.allocate_register(), std::nullopt});
    program.emit_insn(insn::VUpdate{cursor, 2, r, 0});
  } else {
    const auto* btree = table.table.btree();
    if (btree != nullptr) {
      for (const std::shared_ptr<Index>& index : ctx.resolver.schema->get_indices((*btree)->name)) {
        const std::size_t k = index->columns.size();
        const std::size_t start = program.allocate_registers(k + 1);
        for (std::size_t j = 0; j < k; ++j) program.emit_column(cursor, index->columns[j].pos_in_table, start + j);
        program.emit_insn(insn::RowId{cursor, start + k});
        program.emit_insn(insn::IdxDelete{start, k + 1, program.resolve_cursor_id({id, index})});
      }
    }
    program.emit_insn(insn::Delete{cursor});
  }
  if (ctx.limit_ctx) {
    if (!ctx.label_main_loop_end) return fail(no_loop_end());
    program.emit_insn(insn::DecrJumpZero{ctx.limit_ctx->reg_limit, *ctx.label_main_loop_end});
  }
  return {};
}

}  // namespace

QuernResult<void> emit_program_for_delete(vdbe::ProgramBuilder& program, DeletePlan plan, const Schema& schema,
                                          const SymbolTable* symbols) {
  QUERN_DIAG(Debug, "emit_program_for_delete");
  TranslateCtx ctx(program, schema, symbols, plan.table_references.joined_tables.size(), plan.result_columns.size());
  if (!plan.limit_expr && plan.limit == std::int64_t{0}) {
    program.epilogue(vdbe::EpilogueTransaction::Write);
    return {};
  }
  // Checked before the loop is opened, which needs the table.
  if (plan.table_references.joined_tables.empty())
    return fail(QuernError::internal("DELETE: no table reference found"));
  const vdbe::BranchOffset end = program.allocate_label();
  ctx.label_main_loop_end = end;
  ctx.label_query_end = end;
  TRY_VOID(init_limit(program, ctx, plan.limit, plan.offset, plan.limit_expr, plan.offset_expr));
  if (plan.contains_constant_false_condition) program.emit_insn(insn::Goto{end});
  std::vector<Aggregate> no_aggregates;
  TRY_VOID(init_loop(program, ctx, plan.table_references, no_aggregates, nullptr, OperationMode::Delete));
  TRY_VOID(emit_before_loop_terms(program, plan.table_references, plan.where_clause, false, end, ctx.resolver));
  const std::vector<JoinOrderMember> one = single_table_order(plan.table_references);
  TRY_VOID(open_loop(program, ctx, plan.table_references, one, plan.where_clause, nullptr, nullptr));
  TRY_VOID(emit_delete_insns(program, ctx, plan));
  TRY_VOID(close_loop(program, ctx, plan.table_references, one));
  program.preassign_label_to_next_insn(end);
  program.epilogue(vdbe::EpilogueTransaction::Write);
  return {};
}

}  // namespace quern_core
