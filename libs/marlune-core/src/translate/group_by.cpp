/*
 * Emits the bytecode that groups rows, feeds the aggregates and outputs one row per group.
 * init_group_by comes first and leaves registers, labels and the row source in ctx.meta_group_by;
 * group_by_store_row then handles each row inside the loops. With a sorter it only inserts a
 * record, and group_by_agg_phase is to run after the loops over the sorted records; without one it
 * runs that phase directly on the current row. group_by_emit_row_phase comes last, flushes the
 * final group and holds the bodies of the output and clear subroutines that the earlier code
 * calls.
 */
#include "quern_core/translate/group_by.hpp"

#include <memory>
#include <string>

#include "quern_core/translate/aggregation.hpp"
#include "quern_core/translate/correlation.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/translate/expr/condition.hpp"
#include "quern_core/util.hpp"

namespace quern_core {

namespace insn = vdbe::insn;

namespace {

bool equivalent_to_group_expr(const ast::Expr& e, const plan::GroupBy& group_by) {
  for (const ast::Expr& g : group_by.exprs)
    if (exprs_are_equivalent(e, g)) return true;
  return false;
}

// Calls `f` on each expression evaluated once the loops are over: the
// result columns with aggregates, HAVING and ORDER BY.
template <typename F>
void for_each_read_after_loops(const SelectPlan& plan, F&& f) {
  for (const ResultSetColumn& rc : plan.result_columns)
    if (!rc.contains_aggregates.is_empty()) f(rc.expr);
  if (plan.group_by->having)
    for (const ast::Expr& e : *plan.group_by->having) f(e);
  if (plan.order_by)
    for (const auto& term : *plan.order_by) f(term.first);
}

// The columns read outside the aggregates of an expression that has some
// (c in c || count(*)), of HAVING and of ORDER BY, other than the keys: the
// loops are over when the group's row is written, so each group keeps them
// from one of its rows, as it keeps the plain result columns.
// So are the columns that subqueries there read (`subquery_reads`).
std::vector<const ast::Expr*> bare_columns(const SelectPlan& plan, const std::vector<ast::Expr>& subquery_reads) {
  // The order of this list fixes record positions and registers. It is computed anew when
  // registers are laid out, when rows are stored and when the group is output, so it must come out
  // the same each time.
  std::vector<const ast::Expr*> out;
  const auto keep = [&](const ast::Expr* c) {
    // Keys already have a place in the record and a group register, so a second copy is not kept.
    if (equivalent_to_group_expr(*c, *plan.group_by)) return;
    bool seen = false;
    for (const ast::Expr* o : out) seen = seen || exprs_are_equivalent(*o, *c);
    if (!seen) out.push_back(c);
  };
  const auto add = [&](const ast::Expr& e) {
    for (const ast::Expr* c : bare_column_references(e, plan.aggregates)) keep(c);
  };
  for_each_read_after_loops(plan, add);
  // These pointers lead into subquery_reads itself, so the caller must keep that vector alive and
  // unchanged while it uses the result.
  for (const ast::Expr& e : subquery_reads) keep(&e);
  return out;
}

// The columns that subqueries read where bare_columns are read.
std::vector<ast::Expr> group_subquery_reads(const SelectPlan& plan, const Resolver& resolver) {
  std::vector<ast::Expr> out;
  const PlanningSymbols syms{resolver.symbol_table, connection_table_functions()};
  const auto add = [&](const ast::Expr& e) {
    for (ast::Expr& read : subquery_column_reads(e, plan.table_references, *resolver.schema, syms))
      out.push_back(std::move(read));
  };
  for_each_read_after_loops(plan, add);
  return out;
}

std::size_t argument_count(const SelectPlan& plan) {
  std::size_t s = 0;
  for (const Aggregate& agg : plan.aggregates) s += agg.args.size();
  return s;
}

}  // namespace

// Entry i belongs to record column i, with the keys first and the plain and bare columns after
// them. An empty entry is a key with no output register of its own, which is then read from the
// group's key registers.
const std::vector<std::optional<std::size_t>>& GroupByMetadata::column_register_mapping() const noexcept {
  if (const auto* s = std::get_if<GroupByRowSource::Sorter>(&row_source.value)) return s->column_register_mapping;
  return std::get<GroupByRowSource::MainLoop>(row_source.value).column_register_mapping;
}

QuernResult<void> init_group_by(vdbe::ProgramBuilder& program, TranslateCtx& ctx, const SelectPlan& plan) {
  if (!plan.group_by) throw InternalFault("group by not found");
  const plan::GroupBy& group_by = *plan.group_by;
  const std::size_t g = group_by.exprs.size();
  const std::size_t a = plan.aggregates.size();
  std::size_t n = 0;
  for (const ResultSetColumn& rc : plan.result_columns) n += rc.contains_aggregates.is_empty() ? 1 : 0;
  // Kept in ctx because the later phases call bare_columns with the same list, and pointers into
  // it are used as expressions.
  ctx.subquery_reads = group_subquery_reads(plan, ctx.resolver);
  const std::size_t bare = bare_columns(plan, ctx.subquery_reads).size();
  const std::size_t m = plan.non_group_by_non_agg_column_count() + bare;
  // From here g counts the keys, m the plain and bare columns that are not keys, and s the
  // aggregate arguments. A record is laid out in that order and has g + m + s columns.
  const std::size_t s = argument_count(plan);

  GroupByMetadata meta;
  meta.label_output_subroutine = program.allocate_label();
  meta.label_output_skip = program.allocate_label();
  meta.label_group_columns_done = program.allocate_label();
  meta.label_output_row = program.allocate_label();
  meta.label_grouping_done = program.allocate_label();
  meta.label_clear_subroutine = program.allocate_label();
  meta.label_grouping_loop_start = program.allocate_label();
  meta.label_grouping_loop_end = program.allocate_label();
  meta.label_accumulate = program.allocate_label();

  // For SELECT a, c, sum(b) GROUP BY a, g is 1, n is 2 and bare is 0, which makes six registers:
  // three for control, the key a at base + 3, and the output values a and c at base + 4 and base +
  // 5.
  const std::size_t base = program.allocate_registers(3 + g + n + bare);
  meta.reg_output_return = base;
  meta.reg_group_has_data = base + 1;
  meta.reg_abort_flag = base + 2;
  meta.reg_group_keys = base + 3;
  meta.reg_non_agg_values = base + 3 + g;
  meta.non_group_by_non_agg_count = m;
  if (a > 0) {
    // The clear subroutine sets one range to NULL, from reg_non_agg_values to the last
    // accumulator. The accumulators must therefore follow the plain values directly, with no other
    // register allocated in between.
    ctx.reg_agg_start = program.allocate_registers(a);
    program.emit_insn(insn::Null{*ctx.reg_agg_start, a > 1 ? std::optional(*ctx.reg_agg_start + a - 1) : std::nullopt});
  }
  const std::size_t reg_sorter_record = program.allocate_register();
  meta.reg_sorter_key_start = program.allocate_registers(g + m + s);

  std::vector<std::optional<CollationSeq>> collations;
  collations.reserve(g);
  for (const ast::Expr& e : group_by.exprs) {
    // The sorter gets an empty entry where a key names no collation, while the comparison of
    // groups needs a definite one and falls back to Binary. Both must agree, or rows sorted
    // together could be split into several groups.
    collations.push_back(named_collation(carried_collation(e, &plan.table_references)));
    meta.key_collations.push_back(collations.back().value_or(CollationSeq::Binary));
  }

  // Output registers: a key that some result column shows (once, for keys
  // written twice), then every other plain result column.
  std::vector<std::optional<std::size_t>> mapping(g + m);
  std::size_t next = meta.reg_non_agg_values;
  for (std::size_t i = 0; i < g; ++i) {
    bool shown = false;
    for (const ResultSetColumn& rc : plan.result_columns)
      shown = shown || (rc.contains_aggregates.is_empty() && exprs_are_equivalent(rc.expr, group_by.exprs[i]));
    // With GROUP BY a, a only the first a keeps an output register. The loop ends as soon as an
    // equivalent earlier key is found.
    for (std::size_t j = 0; j < i && shown; ++j) shown = !exprs_are_equivalent(group_by.exprs[j], group_by.exprs[i]);
    if (shown) mapping[i] = next++;
  }
  // These columns get a register without a check, since they are in the record only because the
  // output reads them.
  for (std::size_t j = 0; j < m; ++j) mapping[g + j] = next++;

  // Without a sort order the loops must deliver equal keys next to each other, because a row is
  // compared only with the current group and a key that came back later would start a second
  // group.
  if (group_by.sort_order) {
    GroupByRowSource::Sorter sorter;
    sorter.sort_cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::Sorter{}});
    program.emit_insn(insn::SorterOpen{sorter.sort_cursor, g + s + m, *group_by.sort_order, std::move(collations)});
    // The pseudo table has no data of its own; it lets the fields of the record in
    // reg_sorter_record be read by position, so it needs as many columns as the record.
    auto pseudo = std::make_shared<PseudoTable>();
    pseudo->columns.resize(g + s + m);
    sorter.pseudo_cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::Pseudo{pseudo}});
    sorter.reg_sorter_record = reg_sorter_record;
    sorter.sorter_column_count = g + m + s;
    sorter.column_register_mapping = std::move(mapping);
    meta.row_source.value = std::move(sorter);
  } else {
    meta.row_source.value =
        GroupByRowSource::MainLoop{meta.reg_sorter_key_start, meta.reg_non_agg_values, std::move(mapping)};
  }

  program.add_comment("clear group by abort flag");
  program.emit_insn(insn::Integer{0, meta.reg_abort_flag});
  program.add_comment("initialize group by comparison registers to NULL");
  program.emit_insn(insn::Null{meta.reg_group_keys, g > 1 ? std::optional(meta.reg_group_keys + g - 1) : std::nullopt});
  if (sole_extreme(plan)) ctx.reg_extreme_best = program.allocate_register();
  meta.reg_clear_return = program.allocate_register();
  program.add_comment("go to clear accumulator subroutine");
  // The registers are cleared before any row arrives. A first row whose keys compare equal to the
  // initial NULLs goes straight to label_accumulate and would not pass the clear that starts other
  // groups. The subroutine's body is emitted later, by group_by_emit_row_phase.
  program.emit_insn(insn::Gosub{meta.label_clear_subroutine, meta.reg_clear_return});
  ctx.meta_group_by = std::move(meta);
  return {};
}

QuernResult<void> group_by_store_row(vdbe::ProgramBuilder& program, TranslateCtx& ctx, SelectPlan& plan) {
  if (!plan.group_by) throw InternalFault("group by not found");
  if (!ctx.meta_group_by) throw InternalFault("group by metadata not found");
  const GroupByMetadata& meta = *ctx.meta_group_by;
  const TableReferences* refs = &plan.table_references;
  // Without a sorter the record registers are read and moved on every row,
  // so no value of the record may be computed once.
  const bool sorted = meta.uses_sorter();
  // Each stored value takes the next register, so the loops below must keep to the record layout:
  // keys, plain result columns, bare columns, aggregate arguments. For SELECT a, c, sum(b) GROUP
  // BY a that is a, c, b.
  std::size_t p = meta.reg_sorter_key_start;
  const auto store = [&](const ast::Expr& e) -> QuernResult<void> {
    if (sorted) TRY_VOID(translate_expr(program, refs, e, p++, ctx.resolver));
    else TRY_VOID(translate_expr_no_constant_opt(program, refs, e, p++, ctx.resolver, NoConstantOptReason::RegisterReuse));
    return {};
  };
  for (const ast::Expr& e : plan.group_by->exprs) TRY_VOID(store(e));
  for (const ResultSetColumn& rc : plan.result_columns)
    if (rc.contains_aggregates.is_empty() && !equivalent_to_group_expr(rc.expr, *plan.group_by)) TRY_VOID(store(rc.expr));
  for (const ast::Expr* e : bare_columns(plan, ctx.subquery_reads)) TRY_VOID(store(*e));
  for (const Aggregate& agg : plan.aggregates)
    for (const ast::Expr& arg : agg.args) TRY_VOID(store(arg));
  // The row is already in the record registers, so it is compared and accumulated here, inside the
  // loops.
  if (!sorted) return group_by_agg_phase(program, ctx, plan);
  const auto& sorter = std::get<GroupByRowSource::Sorter>(meta.row_source.value);
  program.emit_insn(
      insn::MakeRecord{meta.reg_sorter_key_start, sorter.sorter_column_count, sorter.reg_sorter_record, std::nullopt});
  program.emit_insn(insn::SorterInsert{sorter.sort_cursor, sorter.reg_sorter_record});
  return {};
}

QuernResult<void> group_by_agg_phase(vdbe::ProgramBuilder& program, TranslateCtx& ctx, SelectPlan& plan) {
  if (!ctx.meta_group_by) return fail(QuernError::internal("meta_group_by not set"));
  if (!plan.group_by) return fail(QuernError::internal("group_by not set"));
  const GroupByMetadata& meta = *ctx.meta_group_by;
  const std::size_t g = plan.group_by->exprs.size();
  const auto* sorter = std::get_if<GroupByRowSource::Sorter>(&meta.row_source.value);
  const auto* main_loop = std::get_if<GroupByRowSource::MainLoop>(&meta.row_source.value);

  if (sorter != nullptr) {
    program.emit_insn(insn::OpenPseudo{sorter->pseudo_cursor, sorter->reg_sorter_record, sorter->sorter_column_count});
    // An empty sorter jumps past the whole loop. reg_group_has_data is then still 0, and the final
    // call of the output subroutine emits no row.
    program.emit_insn(insn::SorterSort{sorter->sort_cursor, meta.label_grouping_loop_end});
  }
  program.preassign_label_to_next_insn(meta.label_grouping_loop_start);
  std::size_t keys = 0;
  if (sorter != nullptr) {
    // Fetches the current record on each pass, as the reads through the pseudo cursor below take
    // their fields from this register.
    program.emit_insn(insn::SorterData{sorter->sort_cursor, sorter->reg_sorter_record, sorter->pseudo_cursor});
    keys = program.allocate_registers(g);
    for (std::size_t i = 0; i < g; ++i) program.emit_column(sorter->pseudo_cursor, i, keys + i);
  } else {
    keys = main_loop->start_reg_src;
  }

  // The keys are compared under their own collations, one Compare per run
  // of keys that share one, so that keys the sorter found equal (NOCASE)
  // stay in one group.
  const vdbe::BranchOffset new_group = program.allocate_label();
  // With keys a and b under Binary and c under NOCASE, the first Compare covers two keys and the
  // second one. Equality in the first only leads on to the second; equality in the last run means
  // the same group and jumps to label_accumulate. A difference in either starts a new group.
  for (std::size_t i = 0; i < g;) {
    std::size_t j = i + 1;
    while (j < g && meta.key_collations[j] == meta.key_collations[i]) ++j;
    program.emit_insn(insn::Compare{meta.reg_group_keys + i, keys + i, j - i, meta.key_collations[i]});
    const vdbe::BranchOffset equal = j < g ? program.allocate_label() : meta.label_accumulate;
    program.add_comment("start new group if comparison is not equal");
    program.emit_insn(insn::Jump{new_group, equal, new_group});
    if (j < g) program.preassign_label_to_next_insn(equal);
    i = j;
  }
  program.preassign_label_to_next_insn(new_group);
  program.add_comment("check if ended group had data, and output if so");
  // Output has to come before the Move, since the subroutine may read the ended group's keys from
  // reg_group_keys. On the first row reg_group_has_data is 0 and the call returns without a row.
  program.emit_insn(insn::Gosub{meta.label_output_subroutine, meta.reg_output_return});
  program.emit_insn(insn::Move{keys, meta.reg_group_keys, g});
  program.add_comment("check abort flag");
  program.emit_insn(insn::IfPos{meta.reg_abort_flag, meta.label_grouping_done, 0});
  program.add_comment("goto clear accumulator subroutine");
  // Clearing must wait until the ended group has been output, as it wipes the accumulators and
  // plain values that the output reads.
  program.emit_insn(insn::Gosub{meta.label_clear_subroutine, meta.reg_clear_return});

  program.preassign_label_to_next_insn(meta.label_accumulate);
  if (!plan.aggregates.empty() && !ctx.reg_agg_start) throw InternalFault("aggregate registers must be initialized");
  // Aggregate arguments start behind the keys and the plain and bare columns. With a, c, b in the
  // record this is 1 + 1 = 2, the position of b, and each aggregate moves it on by its number of
  // arguments.
  std::size_t field = g + meta.non_group_by_non_agg_count;
  const std::optional<std::size_t> extreme = ctx.reg_extreme_best ? sole_extreme(plan) : std::nullopt;
  std::size_t extreme_arg = 0;
  for (std::size_t i = 0; i < plan.aggregates.size(); ++i) {
    Aggregate& agg = plan.aggregates[i];
    // A copy for the callbacks below, because field itself moves on to the next aggregate.
    const std::size_t f = field;
    AggArgSource args;
    if (sorter != nullptr) {
      // With a sorter the arguments are still inside the record, so registers are handed out on
      // request and load reads the fields into them. The register of the first argument of the
      // sole min() or max() is noted for the row test after the loop.
      args.first = [&, i](std::size_t from, std::size_t count) {
        const std::size_t r = program.allocate_registers(count);
        if (extreme == i && from == 0) extreme_arg = r;
        return r;
      };
      args.load = [&, f](std::size_t k, std::size_t reg) -> QuernResult<void> {
        program.emit_column(sorter->pseudo_cursor, f + k, reg);
        return {};
      };
    } else {
      // Without a sorter the arguments already sit in the record registers, so their position is
      // enough and load has nothing to emit.
      args.first = [&, f, i](std::size_t from, std::size_t) {
        if (extreme == i && from == 0) extreme_arg = main_loop->start_reg_src + f;
        return main_loop->start_reg_src + f + from;
      };
      args.load = [](std::size_t, std::size_t) -> QuernResult<void> { return {}; };
    }
    TRY_VOID(emit_aggregate_step(program, agg, *ctx.reg_agg_start + i, args, &plan.table_references, ctx.resolver));
    field += agg.args.size();
  }

  // The group's plain values come from its first row, or with a sole min()
  // or max() from the row that gave its value.
  if (extreme) {
    emit_extreme_row_test(program, plan.aggregates[*extreme], extreme_arg, *ctx.reg_extreme_best,
                          meta.label_group_columns_done, &plan.table_references);
  } else {
    program.add_comment("don't emit group columns if continuing existing group");
    program.emit_insn(insn::If{meta.reg_group_has_data, meta.label_group_columns_done, false});
  }
  const auto& mapping = meta.column_register_mapping();
  // Copies the plain values to the output registers. Without a sorter the keys come from the
  // group's registers, which also hold for a row that continues the group.
  for (std::size_t i = 0; i < mapping.size(); ++i) {
    if (!mapping[i]) continue;
    if (sorter != nullptr) program.emit_column(sorter->pseudo_cursor, i, *mapping[i]);
    // The keys of the record were moved to the group's key registers.
    else program.emit_insn(insn::Copy{i < g ? meta.reg_group_keys + i : main_loop->start_reg_src + i, *mapping[i], 0});
  }
  program.preassign_label_to_next_insn(meta.label_group_columns_done);
  program.add_comment("indicate data in accumulator");
  // Set only after the test above, which relies on it still being 0 to let a group's first row
  // store its plain values.
  program.emit_insn(insn::Integer{1, meta.reg_group_has_data});
  if (sorter != nullptr) {
    // Goes back to fetch the next record while there is one. The end label behind it is also where
    // an empty sorter arrives.
    program.emit_insn(insn::SorterNext{sorter->sort_cursor, meta.label_grouping_loop_start});
    program.preassign_label_to_next_insn(meta.label_grouping_loop_end);
  }
  return {};
}

QuernResult<void> group_by_emit_row_phase(vdbe::ProgramBuilder& program, TranslateCtx& ctx, SelectPlan& plan) {
  if (!plan.group_by) throw InternalFault("group by not found");
  if (!ctx.meta_group_by) throw InternalFault("group by metadata not found");
  const GroupByMetadata& meta = *ctx.meta_group_by;
  const plan::GroupBy& group_by = *plan.group_by;
  const std::size_t g = group_by.exprs.size();

  program.add_comment("emit row for final group");
  // A group is normally output when a row with other keys follows. The last group has no such row,
  // so it is flushed here.
  program.emit_insn(insn::Gosub{meta.label_output_subroutine, meta.reg_output_return});
  program.add_comment("group by finished");
  // Keeps control from running into the subroutine bodies below, which are to be entered through
  // Gosub only.
  program.emit_insn(insn::Goto{meta.label_grouping_done});

  program.preassign_label_to_next_insn(meta.label_output_subroutine);
  program.add_comment("output group by row subroutine start");
  program.emit_insn(insn::IfPos{meta.reg_group_has_data, meta.label_output_row, 0});
  // The way out without a row: an empty group falls through to it, and a failed HAVING term jumps
  // back to it.
  program.preassign_label_to_next_insn(meta.label_output_skip);
  plan.distinctness.place_seen_row_label(program);
  program.emit_insn(insn::Return{meta.reg_output_return, false});

  program.preassign_label_to_next_insn(meta.label_output_row);
  if (!plan.aggregates.empty() && !ctx.reg_agg_start) throw InternalFault("aggregate registers must be initialized");
  // Turns the accumulators into final values in the same registers, before HAVING, the result
  // columns or ORDER BY read them.
  for (std::size_t i = 0; i < plan.aggregates.size(); ++i)
    program.emit_insn(insn::AggFinal{*ctx.reg_agg_start + i, plan.aggregates[i].func});

  // The group's values as the output expressions see them. A key no result
  // column shows (read by HAVING or ORDER BY) is the group's key register.
  const auto& mapping = meta.column_register_mapping();
  Resolver& resolver = ctx.resolver;
  // From here on the resolver maps these expressions to the group's registers, as the table
  // cursors no longer stand on a row of the group.
  for (std::size_t i = 0; i < g; ++i)
    resolver.expr_to_reg_cache.emplace_back(&group_by.exprs[i], mapping[i] ? *mapping[i] : meta.reg_group_keys + i);
  // Counts the columns behind the keys in the order group_by_store_row stored them, with the same
  // test for skipping. It advances even where no register is mapped, so that later columns keep
  // their positions.
  std::size_t j = 0;
  for (const ResultSetColumn& rc : plan.result_columns) {
    if (!rc.contains_aggregates.is_empty() || equivalent_to_group_expr(rc.expr, group_by)) continue;
    if (g + j < mapping.size() && mapping[g + j]) resolver.expr_to_reg_cache.emplace_back(&rc.expr, *mapping[g + j]);
    ++j;
  }
  for (const ast::Expr* e : bare_columns(plan, ctx.subquery_reads)) {
    if (g + j < mapping.size() && mapping[g + j]) resolver.expr_to_reg_cache.emplace_back(e, *mapping[g + j]);
    ++j;
  }
  for (std::size_t i = 0; i < plan.aggregates.size(); ++i)
    resolver.expr_to_reg_cache.emplace_back(&plan.aggregates[i].original_expr, *ctx.reg_agg_start + i);

  if (group_by.having) {
    // The terms are joined by AND: the first one that is false or NULL sends the group to
    // label_output_skip. A true term falls through or, as with a true left side of an OR, jumps to
    // holds.
    for (const ast::Expr& term : *group_by.having) {
      const vdbe::BranchOffset holds = program.allocate_label();
      TRY_VOID(translate_condition_expr(program, &plan.table_references, term,
                                        ConditionMetadata{false, holds, meta.label_output_skip}, resolver));
      program.preassign_label_to_next_insn(holds);
    }
  }
  // Without ORDER BY the group's row is emitted at once; otherwise it goes into the ORDER BY
  // sorter.
  if (!plan.order_by) {
    if (!ctx.reg_result_cols_start) return fail(QuernError::internal("reg_result_cols_start not set"));
    TRY_VOID(emit_select_result(program, resolver, plan, meta.label_grouping_done, meta.label_output_skip,
                                std::nullopt, ctx.reg_offset, *ctx.reg_result_cols_start, ctx.limit_ctx));
  } else {
    if (!ctx.meta_sort) throw InternalFault("sort metadata must exist for ORDER BY");
    TRY_VOID(order_by_sorter_insert(program, resolver, *ctx.meta_sort, ctx.result_column_indexes_in_orderby_sorter,
                                    plan));
  }
  program.emit_insn(insn::Return{meta.reg_output_return, false});

  // The accumulators (and the plain values, rewritten by every group's
  // first row); the record registers behind them are left alone, as the
  // rows of the loops may still be read from there.
  program.preassign_label_to_next_insn(meta.label_clear_subroutine);
  // Every result column is plain when there is no aggregate.
  const std::size_t end = plan.aggregates.empty() ? meta.reg_non_agg_values + plan.result_columns.size() - 1
                                                  : *ctx.reg_agg_start + plan.aggregates.size() - 1;
  program.add_comment("clear accumulator subroutine start");
  // For SELECT a, c, sum(b) GROUP BY a this clears base + 4 to base + 6: the values a and c and
  // the accumulator of sum(b).
  program.emit_insn(insn::Null{meta.reg_non_agg_values, end});
  // This register was allocated after the record registers, outside the range above, so it needs
  // its own reset; otherwise the best value of one group would be compared with rows of the next.
  if (ctx.reg_extreme_best) program.emit_insn(insn::Null{*ctx.reg_extreme_best, std::nullopt});
  for (const Aggregate& agg : plan.aggregates) {
    if (!agg.distinctness.is_distinct()) continue;
    if (!agg.distinctness.ctx) throw InternalFault("distinct aggregate context not populated");
    // Each group starts with an empty set of seen values, so a value counted in one group is
    // counted again in the next.
    program.emit_insn(insn::OpenEphemeral{agg.distinctness.ctx->cursor_id, false});
  }
  // Until a row has been accumulated the output subroutine must find 0 here and return without a
  // row.
  program.emit_insn(insn::Integer{0, meta.reg_group_has_data});
  program.emit_insn(insn::Return{meta.reg_clear_return, false});
  program.preassign_label_to_next_insn(meta.label_grouping_done);
  return {};
}

}  // namespace quern_core
