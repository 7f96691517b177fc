/*
 * Emits the bytecode that sorts a query's rows through a sorter. The sorter is opened first, then
 * each row is inserted as a record with the sort keys in front and the remaining result columns
 * behind, and after the row loop the records are sorted and read back. The insert step fills a map
 * from result column to record field, which the read-back step needs, so code must be generated in
 * that order. One register carries the record both into the sorter and out of it.
 */
#include "quern_core/translate/order_by.hpp"

#include <memory>
#include <string>

#include "quern_core/collate.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/util.hpp"

namespace quern_core {

namespace insn = vdbe::insn;

QuernResult<void> init_order_by(vdbe::ProgramBuilder& program, TranslateCtx& ctx,
                                const std::vector<OrderByTerm>& order_by, const TableReferences& tables) {
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::Sorter{}});
  ctx.meta_sort = SortMetadata{cursor, program.allocate_register()};
  std::vector<ast::SortOrder> order;
  std::vector<std::optional<CollationSeq>> collations;
  order.reserve(order_by.size());
  collations.reserve(order_by.size());
  for (const auto& [expr, dir] : order_by) {
    order.push_back(dir);
    // A key sorts as it compares: under the collation its value carries.
    collations.push_back(named_collation(carried_collation(expr, &tables)));
  }
  // The key count tells the sorter that only the leading fields are compared; whatever follows
  // them in a record is carried along.
  program.emit_insn(insn::SorterOpen{cursor, order_by.size(), std::move(order), std::move(collations)});
  return {};
}

QuernResult<void> order_by_sorter_insert(vdbe::ProgramBuilder& program, const Resolver& resolver,
                                         const SortMetadata& meta, std::vector<std::size_t>& result_column_indexes,
                                         SelectPlan& plan) {
  if (!plan.order_by) return fail(QuernError::internal("order_by missing in plan"));
  const std::vector<OrderByTerm>& order_by = *plan.order_by;
  const std::size_t k = order_by.size();
  const std::size_t n = plan.result_columns.size();
  if (result_column_indexes.size() < n) result_column_indexes.resize(n);

  // The key a result column is read back from, when it is one.
  std::size_t paired = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Fields run from 0 to at most k + n - 1, so this value can be no real position, and being at
    // least k it sends the column to the second pass below.
    result_column_indexes[i] = k + n;  // not paired yet
    for (std::size_t u = 0; u < k; ++u)
      if (exprs_are_equivalent(plan.result_columns[i].expr, order_by[u].first)) {
        result_column_indexes[i] = u;
        ++paired;
        break;
      }
  }
  // A result column equal to a key shares that key's field. SELECT a, b ORDER BY b, c has k = 2, n
  // = 2 and one pairing, hence 3 fields: b, c, a. The map becomes 2 for a and 0 for b.
  const std::size_t fields = k + n - paired;
  const std::size_t start = program.allocate_registers(fields);
  // Keys must fill the first k registers, in ORDER BY order, because the sorter compares by
  // position.
  for (std::size_t t = 0; t < k; ++t)
    TRY_VOID(translate_expr(program, &plan.table_references, order_by[t].first, start + t, resolver));
  std::size_t p = k;
  for (std::size_t i = 0; i < n; ++i) {
    // Paired columns are already computed as keys; evaluating them again would waste a register
    // and the work.
    if (result_column_indexes[i] < k) continue;
    TRY_VOID(translate_expr(program, &plan.table_references, plan.result_columns[i].expr, start + p, resolver));
    result_column_indexes[i] = p++;
  }

  // Duplicates are checked ahead of the record and the insert, while the values still sit in
  // registers.
  if (plan.distinctness.is_distinct()) {
    if (!plan.distinctness.ctx) throw InternalFault("distinct context must exist");
    // The DISTINCT index compares field i under result column i's
    // collation; the record holds the values in its own order.
    const auto collation_at = [&](std::size_t i) {
      auto carried = carried_collation(plan.result_columns[i].expr, &plan.table_references);
      return carried ? carried->first : CollationSeq(CollationSeq::Binary);
    };
    bool same_collations = true;
    for (std::size_t i = 0; i < n && same_collations && paired == k; ++i)
      same_collations = collation_at(result_column_indexes[i]) == collation_at(i);
    if (paired == k && same_collations) {
      // Every key is a result column: the record holds the result values.
      plan.distinctness.ctx->emit_deduplication_insns(program, fields, start);
    } else {
      // A key that is no result column must not tell equal rows apart: the
      // result values alone are checked, gathered in result order.
      const std::size_t values = program.allocate_registers(n);
      for (std::size_t i = 0; i < n; ++i)
        program.emit_insn(insn::Copy{start + result_column_indexes[i], values + i, 0});
      plan.distinctness.ctx->emit_deduplication_insns(program, n, values);
    }
  }
  program.emit_insn(insn::MakeRecord{start, fields, meta.reg_sorter_data, std::nullopt});
  program.emit_insn(insn::SorterInsert{meta.sort_cursor, meta.reg_sorter_data});
  return {};
}

QuernResult<void> emit_order_by(vdbe::ProgramBuilder& program, TranslateCtx& ctx, SelectPlan& plan) {
  if (!plan.order_by) return fail(QuernError::internal("order_by missing in plan"));
  const vdbe::BranchOffset sort_loop_start = program.allocate_label();
  const vdbe::BranchOffset sort_loop_next = program.allocate_label();
  const vdbe::BranchOffset sort_loop_end = program.allocate_label();
  const std::size_t k = plan.order_by->size();
  const std::size_t n = plan.result_columns.size();

  auto pseudo = std::make_shared<PseudoTable>();
  // The width is an upper bound: pairing can make the records shorter, and only fields named in
  // the map are read.
  pseudo->columns.resize(k + n);
  const std::size_t pseudo_cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::Pseudo{pseudo}});
  if (!ctx.meta_sort) return fail(QuernError::internal("meta_sort not initialized"));
  const SortMetadata meta = *ctx.meta_sort;

  // The pseudo cursor reads its columns from the record held in this register, so it needs no
  // storage of its own.
  program.emit_insn(insn::OpenPseudo{pseudo_cursor, meta.reg_sorter_data, k + n});
  // An empty sorter jumps straight to the end label, and no row is output.
  program.emit_insn(insn::SorterSort{meta.sort_cursor, sort_loop_end});
  program.preassign_label_to_next_insn(sort_loop_start);
  // The offset test precedes the fetch, so a skipped row goes on to the next one without its
  // record being loaded.
  emit_offset(program, plan, sort_loop_next, ctx.reg_offset);
  program.emit_insn(insn::SorterData{meta.sort_cursor, meta.reg_sorter_data, pseudo_cursor});
  if (!ctx.reg_result_cols_start) return fail(QuernError::internal("reg_result_cols_start not set"));
  const std::size_t start = *ctx.reg_result_cols_start;
  // Columns are put back in result order here. The checked access throws if the map was not filled
  // by the insert step.
  for (std::size_t i = 0; i < n; ++i)
    program.emit_column(pseudo_cursor, ctx.result_column_indexes_in_orderby_sorter.at(i), start + i);
  // Reaching the limit leaves through the end label, past the remaining sorted rows.
  emit_result_row_and_limit(program, plan, start, ctx.limit_ctx, sort_loop_end);
  program.preassign_label_to_next_insn(sort_loop_next);
  // Jumps back to the start label, ahead of the offset test, so that the test is made for every
  // row.
  program.emit_insn(insn::SorterNext{meta.sort_cursor, sort_loop_start});
  program.preassign_label_to_next_insn(sort_loop_end);
  return {};
}

}  // namespace quern_core
