/*
 * Turns a planned query into bytecode: it picks the emitter for the kind of plan, and for a SELECT
 * lays down the whole program from LIMIT setup to the closing epilogue. emit_query fixes the
 * order: FROM subqueries, counters and sorters, the loops over the tables, then grouping,
 * aggregation and sorting. Its stages share a TranslateCtx, where earlier steps leave the
 * registers and labels that later ones jump to or read. Finished rows go to the plan's
 * destination: result rows, a coroutine, a set for IN, or a sorter. Code that must compile but not
 * run is wrapped between begin_unreached and end_unreached.
 */
#include "quern_core/translate/emitter.hpp"

#include <algorithm>
#include <numeric>
#include <string>

#include "quern_core/stack_room.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/translate/aggregation.hpp"
#include "quern_core/translate/expr/condition.hpp"
#include "quern_core/translate/compound_select.hpp"
#include "quern_core/translate/correlation.hpp"
#include "quern_core/translate/select.hpp"
#include "quern_core/translate/subquery.hpp"

namespace quern_core {

namespace insn = vdbe::insn;

namespace {

// True only for a literal 0. An absent limit is an empty optional, which never equals 0, and a
// LIMIT given as an expression is tested at run time by init_limit instead.
bool has_limit_literal_zero(const SelectPlan& plan) { return !plan.limit_expr && plan.limit == std::int64_t{0}; }

// The LIMIT or OFFSET value in `reg` becomes an integer: a NULL becomes
// `if_null`, a value equal to an integer becomes that integer, and any
// other value fails before the first row is made or written.
void emit_limit_value_fixup(vdbe::ProgramBuilder& program, std::size_t reg, std::int64_t if_null) {
  const vdbe::BranchOffset not_null = program.allocate_label();
  // NULL has to be replaced before MustBeInt, which accepts integers only. init_limit passes -1
  // for LIMIT, so NULL means no limit, and 0 for OFFSET, so NULL skips nothing.
  program.emit_insn(insn::NotNull{reg, not_null});
  program.emit_insn(insn::Integer{if_null, reg});
  program.preassign_label_to_next_insn(not_null);
  program.emit_insn(insn::MustBeInt{reg});
}

// Emits the rows of a VALUES body and returns the first of the n registers that hold a row. The
// width n is taken from the first row, so the plan must have at least one.
QuernResult<std::size_t> emit_values(vdbe::ProgramBuilder& program, const SelectPlan& plan, const Resolver& resolver) {
  const std::size_t n = plan.values.front().size();
  // A row takes at least its values and the instruction that hands it on.
  program.reserve_instructions(plan.values.size() * (n + 1));
  // Each row is written to the same registers. If constants were moved out to run once, VALUES
  // (1), (2) would store 1 and then 2 in register r before any row was handed on, and both rows
  // would read 2.
  constexpr auto kReuse = NoConstantOptReason::RegisterReuse;
  const auto emit_row = [&](const std::vector<ast::Expr>& row, std::size_t start) -> QuernResult<void> {
    for (std::size_t i = 0; i < row.size() && i < n; ++i)
      TRY_VOID(translate_expr_no_constant_opt(program, nullptr, row[i], start + i, resolver, kReuse));
    return {};
  };
  const auto& dest = plan.query_destination.value;
  // The consumer runs between two yields and reads the row from r, so one block of registers
  // serves all the rows.
  if (const auto* co = std::get_if<QueryDestination::CoroutineYield>(&dest)) {
    const std::size_t r = program.allocate_registers(n);
    for (const auto& row : plan.values) {
      TRY_VOID(emit_row(row, r));
      program.emit_insn(insn::Yield{co->yield_reg, vdbe::BranchOffset::offset(0)});
    }
    return r;
  }
  if (const auto* ix = std::get_if<QueryDestination::EphemeralIndex>(&dest)) {
    // The rows of x IN (VALUES ...).
    const std::size_t r = program.allocate_registers(n);
    for (const auto& row : plan.values) {
      TRY_VOID(emit_row(row, r));
      emit_set_insert(program, *ix, r, n);
    }
    return r;
  }
  if (!std::holds_alternative<QueryDestination::ResultRows>(dest))
    throw InternalFault("a VALUES body goes to result rows, a coroutine or an IN set");
  if (plan.values.size() == 1) {
    const std::size_t r = program.allocate_registers(n);
    TRY_VOID(emit_row(plan.values.front(), r));
    program.emit_insn(insn::ResultRow{r, n});
    return r;
  }
  // Several rows: a local coroutine yields them one by one.
  const std::size_t y = program.allocate_register();
  const vdbe::BranchOffset after_body = program.allocate_label();
  const vdbe::BranchOffset body = program.allocate_label();
  // Jumps over the body to after_body, so defining the coroutine produces no row.
  program.emit_insn(insn::InitCoroutine{y, after_body, body});
  program.preassign_label_to_next_insn(body);
  const std::size_t r = program.allocate_registers(n);
  for (const auto& row : plan.values) {
    TRY_VOID(emit_row(row, r));
    program.emit_insn(insn::Yield{y, vdbe::BranchOffset::offset(0)});
  }
  program.emit_insn(insn::EndCoroutine{y});
  program.preassign_label_to_next_insn(after_body);
  // Sets y to the start of the body and, having no jump of its own, goes on into the loop that
  // reads the rows.
  program.emit_insn(insn::InitCoroutine{y, vdbe::BranchOffset::offset(0), body});
  const vdbe::BranchOffset done = program.allocate_label();
  const vdbe::BranchOffset again = program.allocate_label();
  program.preassign_label_to_next_insn(again);
  // Resumes the body until its next Yield. Once the body reaches EndCoroutine, control goes to
  // done instead of to the copy below.
  program.emit_insn(insn::Yield{y, done});
  const std::size_t s = program.allocate_registers(n);
  // The row is handed on from its own block s, apart from the block r that the coroutine fills.
  // The returned register is therefore s, not r.
  for (std::size_t i = 0; i < n; ++i) program.emit_insn(insn::Copy{r + i, s + i, 0});
  program.emit_insn(insn::ResultRow{s, n});
  program.emit_insn(insn::Goto{again});
  program.preassign_label_to_next_insn(done);
  return s;
}

// Whether the program opens a cursor on a stored table or index (a
// subquery of a SELECT without FROM does): its pages are read only inside a
// read transaction, which sees the log.
bool reads_tables(const vdbe::ProgramBuilder& program) {
  // Looks at the cursors the program has registered so far, so the answer is complete only after
  // the query has been emitted.
  for (const vdbe::CursorTableEntry& entry : program.cursor_table()) {
    const auto& cursor = entry.second.repr;
    // Root page 0 marks a table without stored pages, so a cursor on it needs no transaction.
    if (const auto* t = std::get_if<vdbe::CursorType::BTreeTable>(&cursor); t && t->table && t->table->root_page != 0)
      return true;
    if (const auto* i = std::get_if<vdbe::CursorType::BTreeIndex>(&cursor);
        i && i->index && !i->index->ephemeral && i->index->root_page != 0)
      return true;
    // A virtual table counts without a look at any root page.
    if (std::holds_alternative<vdbe::CursorType::VirtualTable>(cursor)) return true;
  }
  return false;
}

}  // namespace

// Sizes the per-table and per-column state up front, so that it can be indexed by table or result
// column position while the loops are emitted.
TranslateCtx::TranslateCtx(vdbe::ProgramBuilder& program, const Schema& schema, const SymbolTable* symbols,
                           std::size_t table_count, std::size_t result_column_count)
    : resolver(schema, symbols) {
  labels_main_loop.reserve(table_count);
  for (std::size_t i = 0; i < table_count; ++i) labels_main_loop.emplace_back(program);
  meta_left_joins.resize(table_count);
  reg_subquery_rows_kept.resize(table_count);
  result_column_indexes_in_orderby_sorter.resize(result_column_count);
  // Starts as the identity: with three result columns the mapping is 0, 1, 2, each column at its
  // own position.
  std::iota(result_column_indexes_in_orderby_sorter.begin(), result_column_indexes_in_orderby_sorter.end(),
            std::size_t{0});
}

// Dispatches on the kind of plan. Whatever is not a SELECT, a compound or a DELETE must be an
// UPDATE, since std::get throws otherwise. The after hook is passed on only for an UPDATE.
QuernResult<void> emit_program(vdbe::ProgramBuilder& program, Plan plan, const Schema& schema,
                               const PlanningSymbols& syms, const AfterEmitHook& after) {
  QUERN_DIAG(Debug, "emit_program");
  if (SelectPlan* select = plan.select()) return emit_program_for_select(program, std::move(*select), schema, syms);
  if (plan.compound() != nullptr)
    return emit_program_for_compound_select(program, std::move(plan), schema, syms.functions);
  if (auto* del = std::get_if<DeletePlan>(&plan.value))
    return emit_program_for_delete(program, std::move(*del), schema, syms.functions);
  return emit_program_for_update(program, std::move(std::get<UpdatePlan>(plan.value)), schema, syms.functions, after);
}

QuernResult<void> emit_program_for_select(vdbe::ProgramBuilder& program, SelectPlan plan, const Schema& schema,
                                          const PlanningSymbols& syms) {
  QUERN_DIAG(Debug, "emit_program_for_select");
  TranslateCtx ctx(program, schema, syms.functions, plan.table_references.joined_tables.size(),
                   plan.result_columns.size());
  if (has_limit_literal_zero(plan)) {
    // LIMIT 0 returns no row, but the query is still translated, so a mistake in it, such as an
    // unknown column, is reported just as with another limit.
    const UnreachedCode unreached = begin_unreached(program);
    TRY_VOID(emit_query(program, plan, ctx));
    end_unreached(program, unreached);
    program.epilogue(vdbe::EpilogueTransaction::Read);
    return {};
  }
  TRY_VOID(emit_query(program, plan, ctx));
  // Decided after emit_query, because only then are the cursors of nested subqueries registered.
  // SELECT 1 needs no transaction, while SELECT (SELECT x FROM t) has no joined table of its own
  // and is caught by reads_tables.
  program.epilogue(plan.table_references.joined_tables.empty() && !reads_tables(program)
                       ? vdbe::EpilogueTransaction::NoTransaction
                       : vdbe::EpilogueTransaction::Read);
  return {};
}

// Translates the WHERE terms marked as folded inside code that never runs. Their values are not
// needed, but a name in them that cannot be resolved must still make the statement fail.
QuernResult<void> emit_folded_terms(vdbe::ProgramBuilder& program, const TableReferences& tables,
                                    const std::vector<WhereTerm>& terms, const Resolver& resolver) {
  // A literal names nothing.
  const auto due = [](const WhereTerm& t) { return t.folded && !t.expr.is<ast::Expr::Literal>(); };
  // Avoids emitting an empty unreached block when there is nothing to check.
  if (std::none_of(terms.begin(), terms.end(), due)) return {};
  const UnreachedCode unreached = begin_unreached(program);
  for (const WhereTerm& term : terms)
    if (due(term)) TRY(translate_expr(program, &tables, term.expr, program.allocate_register(), resolver));
  end_unreached(program, unreached);
  return {};
}

namespace {

// The one row of an aggregate without GROUP BY has no order to keep, but
// what its ORDER BY names must exist: compiled, never run.
QuernResult<void> emit_unsorted_order_by(vdbe::ProgramBuilder& program, const SelectPlan& plan,
                                         const Resolver& resolver) {
  if (!plan.order_by) return {};
  for (const auto& term : *plan.order_by)
    TRY_VOID(translate_unreached(program, &plan.table_references, term.first, resolver));
  return {};
}

}  // namespace

// Emits one SELECT into the program and returns the first register of its result columns. It fills
// in parts of the plan and of ctx as it goes, so both must outlive the call and neither is left as
// it was passed in.
QuernResult<std::size_t> emit_query(vdbe::ProgramBuilder& program, SelectPlan& plan, TranslateCtx& ctx) {
  TRY_VOID(check_stack_room());
  QUERN_DIAG(Debug, "emit_query");
  if (!plan.values.empty()) return emit_values(program, plan, ctx.resolver);

  // FROM-clause subqueries first: each becomes a coroutine the loops enter.
  for (JoinedTable& table : plan.table_references.joined_tables) {
    auto* sub = std::get_if<FromClauseSubquery>(&table.table.kind());
    if (sub == nullptr) continue;
    Plan* body = plan_of(*sub);
    std::size_t start = 0;
    if (SelectPlan* select = body == nullptr ? nullptr : body->select()) {
      start = TRY(emit_subquery(program, *select, ctx.resolver));
    } else if (body != nullptr && body->compound() != nullptr) {
      start = TRY(emit_compound_subquery(program, *body, *ctx.resolver.schema, ctx.resolver.symbol_table));
    } else {
      return fail(QuernError::parse("FROM-clause subquery body must be a SELECT"));
    }
    // Column reads of the subquery are resolved through this register, so it must be set before an
    // expression that names those columns is translated.
    sub->result_columns_start_reg = static_cast<std::uint32_t>(start);
  }

  // Both labels must exist before init_limit, which emits its test for a zero limit only if
  // label_query_end is set. The loop end still leads through aggregation and sorting; the query
  // end skips them too.
  ctx.label_main_loop_end = program.allocate_label();
  ctx.label_query_end = program.allocate_label();
  TRY_VOID(init_limit(program, ctx, plan.limit, plan.offset, plan.limit_expr, plan.offset_expr));

  // An aggregate without GROUP BY gives one row, so a column outside the aggregates, such as a in
  // SELECT a, count(*) FROM t, must take its value from some row of the loop. This block finds out
  // whether there are such reads, including those made inside subqueries of the result columns.
  if (!plan.aggregates.empty() && !plan.group_by) {
    const PlanningSymbols syms{ctx.resolver.symbol_table, connection_table_functions()};
    for (const ResultSetColumn& rc : plan.result_columns) {
      if (rc.contains_aggregates.is_empty()) continue;
      for (ast::Expr& e : subquery_column_reads(rc.expr, plan.table_references, *ctx.resolver.schema, syms))
        ctx.subquery_reads.push_back(std::move(e));
    }
    bool plain_column = !ctx.subquery_reads.empty();
    for (const ResultSetColumn& rc : plan.result_columns)
      plain_column |= rc.contains_aggregates.is_empty() || !bare_column_references(rc.expr, plan.aggregates).empty();
    if (plain_column) {
      const std::size_t flag = program.allocate_register();
      // Set to 0 ahead of the loops, so that the first row finds the flag clear.
      program.emit_insn(insn::Integer{0, flag});
      ctx.reg_nonagg_emit_once_flag = flag;
      if (sole_extreme(plan)) ctx.reg_extreme_best = program.alloc_registers_and_init_w_null(1);
    }
  }
  // A caller may have chosen the registers already, and its choice is kept. A Sorter destination
  // depends on this: its sort keys are written to the registers just before the first result
  // column, which must be free.
  if (!ctx.reg_result_cols_start) ctx.reg_result_cols_start = program.allocate_registers(plan.result_columns.size());
  if (plan.order_by) TRY_VOID(init_order_by(program, ctx, *plan.order_by, plan.table_references));
  if (plan.group_by) TRY_VOID(init_group_by(program, ctx, plan));
  else if (!plan.aggregates.empty()) ctx.reg_agg_start = program.alloc_registers_and_init_w_null(plan.aggregates.size());

  init_distinct(program, plan);
  TRY_VOID(init_loop(program, ctx, plan.table_references, plan.aggregates,
                     plan.group_by ? &*plan.group_by : nullptr, OperationMode::Select));
  // No row can pass: straight to what follows the loops, whose sorters and
  // sets are open by now.
  if (plan.contains_constant_false_condition) program.emit_insn(insn::Goto{*ctx.label_main_loop_end});
  TRY_VOID(emit_folded_terms(program, plan.table_references, plan.where_clause, ctx.resolver));

  if (plan.is_simple_count()) {
    // The count is produced without a loop over the rows, so the stages below are skipped and this
    // branch places both labels itself.
    TRY_VOID(emit_simple_count(program, plan));
    if (plan.order_by) {
      // The count reads no register an ORDER BY could name: any will do
      // for code that never runs.
      const std::size_t cached = ctx.resolver.expr_to_reg_cache.size();
      const std::size_t unread = program.allocate_register();
      for (const Aggregate& agg : plan.aggregates)
        ctx.resolver.expr_to_reg_cache.emplace_back(&agg.original_expr, unread);
      TRY_VOID(emit_unsorted_order_by(program, plan, ctx.resolver));
      ctx.resolver.expr_to_reg_cache.resize(cached);
    }
    // A LIMIT that evaluates to 0 skips the count.
    program.preassign_label_to_next_insn(*ctx.label_main_loop_end);
    program.preassign_label_to_next_insn(*ctx.label_query_end);
    return *ctx.reg_result_cols_start;
  }

  // Without tables there is no loop: every term is tested here, those that
  // read enclosing tables or hold subqueries too.
  const bool no_loop = plan.join_order.empty();
  for (const WhereTerm& term : plan.where_clause) {
    // A term of an outer join decides whether a row matches, not whether the result keeps it, so
    // it must not end the query here.
    if (term.consumed || term.from_outer_join) continue;
    if (!no_loop) {
      // With loops present, only terms that can be decided before the first loop are tested here,
      // once for the whole query. The others, and those holding a subquery, are left to the loops.
      if (!determine_where_to_eval_expr(term.expr, plan.join_order).before_loop) continue;
      if (expr_contains_subquery(term.expr)) continue;
    }
    const vdbe::BranchOffset holds = program.allocate_label();
    // A false term jumps to the end of the loops, not of the query: SELECT count(*) with a false
    // WHERE must still return its one row with 0.
    TRY_VOID(translate_condition_expr(program, &plan.table_references, term.expr,
                                      ConditionMetadata{false, holds, *ctx.label_main_loop_end}, ctx.resolver));
    program.preassign_label_to_next_insn(holds);
  }

  TRY_VOID(open_loop(program, ctx, plan.table_references, plan.join_order, plan.where_clause,
                     plan.order_by ? &*plan.order_by : nullptr, plan.group_by ? &*plan.group_by : nullptr));
  TRY_VOID(emit_loop(program, ctx, plan));
  TRY_VOID(close_loop(program, ctx, plan.table_references, plan.join_order));
  program.preassign_label_to_next_insn(*ctx.label_main_loop_end);
  bool ungrouped = false;
  if (plan.group_by) {
    if (!ctx.meta_group_by) throw InternalFault("group by metadata not found");
    // With a sorter, the loops have only collected rows, and these are aggregated now in group
    // order. The phase that emits the rows follows in both cases.
    if (ctx.meta_group_by->uses_sorter()) TRY_VOID(group_by_agg_phase(program, ctx, plan));
    TRY_VOID(group_by_emit_row_phase(program, ctx, plan));
  } else if (!plan.aggregates.empty()) {
    TRY_VOID(emit_ungrouped_aggregation(program, ctx, plan));
    ungrouped = true;
    TRY_VOID(emit_unsorted_order_by(program, plan, ctx.resolver));
  }
  // There is nothing to sort for the single row of an ungrouped aggregate, for a condition that is
  // constantly false, or when the virtual table already delivers the order.
  if (!ungrouped && plan.order_by && !plan.contains_constant_false_condition && !ctx.order_by_consumed_by_vtab)
    TRY_VOID(emit_order_by(program, ctx, plan));
  program.preassign_label_to_next_insn(*ctx.label_query_end);
  if (!ctx.reg_result_cols_start) return fail(QuernError::internal("reg_result_cols_start not set"));
  return *ctx.reg_result_cols_start;
}

// Loads the LIMIT and OFFSET counters before the first row. A negative limit means no limit, since
// the counter is only tested for reaching 0 on its way down. Registers already present in ctx are
// kept, which lets a caller share its counters with several bodies.
QuernResult<void> init_limit(vdbe::ProgramBuilder& program, TranslateCtx& ctx, std::optional<std::int64_t> limit,
                             std::optional<std::int64_t> offset, const OptionalBox<ast::Expr>& limit_expr,
                             const OptionalBox<ast::Expr>& offset_expr) {
  // A LIMIT of 0 skips the whole body, once an OFFSET value too is known
  // to be an integer.
  const bool offset_value_follows = offset_expr && !ctx.reg_offset;
  bool zero_test_due = false;
  const auto zero_test = [&] {
    // IfNot jumps when the limit is 0 and leaves negative values alone.
    if (ctx.label_query_end) program.emit_insn(insn::IfNot{ctx.limit_ctx->reg_limit, *ctx.label_query_end, false});
    zero_test_due = false;
  };
  bool with_limit = true;
  if (limit_expr) {
    if (!ctx.limit_ctx) ctx.limit_ctx = LimitCtx{program.allocate_register(), true};
    TRY_VOID(translate_expr(program, nullptr, *limit_expr, ctx.limit_ctx->reg_limit, ctx.resolver));
    emit_limit_value_fixup(program, ctx.limit_ctx->reg_limit, -1);
    zero_test_due = true;
  } else if (ctx.limit_ctx && !ctx.limit_ctx->initialize_counter) {
    // The counter belongs to a caller that loads it once.
  } else if (!ctx.limit_ctx && !limit) {
    // Neither a counter nor a limit exists, so no sum of limit and offset may be made below:
    // limit_ctx is empty.
    with_limit = false;
  } else {
    if (!ctx.limit_ctx) ctx.limit_ctx = LimitCtx{program.allocate_register(), true};
    if (!limit) throw InternalFault("a LIMIT counter without its literal");
    program.emit_insn(insn::Integer{*limit, ctx.limit_ctx->reg_limit});
    zero_test_due = true;
  }
  // When an OFFSET expression is still to be evaluated, the test waits for it. LIMIT 0 OFFSET 'x'
  // thus fails on the offset instead of ending quietly with no rows.
  if (zero_test_due && !offset_value_follows) zero_test();

  // An offset counter supplied by the caller is not loaded again. No zero test can be pending
  // here, because offset_value_follows is false whenever this register is set.
  if (ctx.reg_offset) return {};
  bool loaded = false;
  if (offset_expr) {
    ctx.reg_offset = program.allocate_register();
    TRY_VOID(translate_expr(program, nullptr, *offset_expr, *ctx.reg_offset, ctx.resolver));
    emit_limit_value_fixup(program, *ctx.reg_offset, 0);
    // A literal OFFSET 0 gets no register at all, while an expression always does, as its value is
    // known only at run time.
    loaded = true;
  } else if (offset && *offset != 0) {
    ctx.reg_offset = program.allocate_register();
    program.emit_insn(insn::Integer{*offset, *ctx.reg_offset});
    loaded = true;
  }
  if (zero_test_due) zero_test();
  if (loaded && with_limit) {
    ctx.reg_limit_offset_sum = program.allocate_register();
    // Gives the number of rows that have to be found in total: LIMIT 10 OFFSET 5 makes 15. Without
    // a limit in force the result is -1.
    program.emit_insn(insn::OffsetLimit{ctx.limit_ctx->reg_limit, *ctx.reg_limit_offset_sum, *ctx.reg_offset});
  }
  return {};
}

// Skips a row while the counter is above 0. With OFFSET 2, the first two rows lower it to 1 and 0
// and jump away, and the third passes. Nothing is emitted for a literal that is 0 or negative.
void emit_offset(vdbe::ProgramBuilder& program, const SelectPlan& plan, vdbe::BranchOffset jump_to,
                 std::optional<std::size_t> reg_offset) {
  if (plan.offset && *plan.offset > 0) {
    if (!reg_offset) throw InternalFault("an OFFSET skip without its counter");
  } else if (!reg_offset || !plan.offset_expr) {
    return;
  }
  program.add_comment("OFFSET");
  program.emit_insn(insn::IfPos{*reg_offset, jump_to, 1});
}

// Computes the result columns of one row and hands the row on. Without DISTINCT the OFFSET test
// comes first, so no columns are computed for a skipped row.
QuernResult<void> emit_select_result(vdbe::ProgramBuilder& program, const Resolver& resolver, SelectPlan& plan,
                                     std::optional<vdbe::BranchOffset> label_on_limit_reached,
                                     std::optional<vdbe::BranchOffset> offset_jump_to,
                                     std::optional<std::size_t> reg_nonagg_emit_once_flag,
                                     std::optional<std::size_t> reg_offset, std::size_t reg_result_cols_start,
                                     std::optional<LimitCtx> limit_ctx) {
  // OFFSET skips rows of the result: with DISTINCT, rows that survive the
  // duplicate check.
  const bool distinct = plan.distinctness.is_distinct();
  const bool skips = label_on_limit_reached && offset_jump_to;
  if (skips && !distinct) emit_offset(program, plan, *offset_jump_to, reg_offset);
  const bool to_rows = std::holds_alternative<QueryDestination::ResultRows>(plan.query_destination.value);
  for (std::size_t i = 0; i < plan.result_columns.size(); ++i) {
    const ResultSetColumn& rc = plan.result_columns[i];
    // With the flag in use, columns without aggregates are not computed here: their registers must
    // keep the values taken from a row of the loop.
    if (reg_nonagg_emit_once_flag && rc.contains_aggregates.is_empty()) continue;
    if (to_rows) {
      TRY_VOID(translate_expr(program, &plan.table_references, rc.expr, reg_result_cols_start + i, resolver));
    } else {
      // Other destinations may change or reuse these registers between rows. emit_set_insert, for
      // one, applies affinities in place, so a constant computed only once could be altered for
      // the next row.
      TRY_VOID(translate_expr_no_constant_opt(program, &plan.table_references, rc.expr, reg_result_cols_start + i,
                                              resolver, NoConstantOptReason::RegisterReuse));
    }
  }
  if (plan.distinctness.is_distinct()) {
    if (!plan.distinctness.ctx) throw InternalFault("distinct context must exist");
    plan.distinctness.ctx->emit_deduplication_insns(program, plan.result_columns.size(), reg_result_cols_start);
  }
  // Only now is the row known to be distinct. Counting earlier would let duplicates use up the
  // OFFSET.
  if (skips && distinct) emit_offset(program, plan, *offset_jump_to, reg_offset);
  emit_result_row_and_limit(program, plan, reg_result_cols_start, limit_ctx, label_on_limit_reached);
  return {};
}

// Writes one sort key per entry of sort_key_ordinals, each naming a result column by position.
// With ordinals 2 and 0, dest receives column 2 and dest + 1 column 0. The two register ranges
// must not overlap.
void emit_sort_keys(vdbe::ProgramBuilder& program, const QueryDestination::Sorter& sorter, std::size_t start,
                    std::size_t dest) {
  const std::vector<std::size_t>& keys = *sorter.sort_key_ordinals;
  for (std::size_t j = 0; j < keys.size(); ++j) {
    // This key is not the value but whether it is NULL: 1 for NULL, 0 for anything else. The 0 is
    // stored first and stays when NotNull jumps.
    if (sorter.sort_key_is_null && (*sorter.sort_key_is_null)[j]) {
      const vdbe::BranchOffset not_null = program.allocate_label();
      program.emit_insn(insn::Integer{0, dest + j});
      program.emit_insn(insn::NotNull{start + keys[j], not_null});
      program.emit_insn(insn::Integer{1, dest + j});
      program.preassign_label_to_next_insn(not_null);
    } else {
      program.emit_insn(insn::Copy{start + keys[j], dest + j, 0});
    }
  }
}

// Adds the row in start to an ephemeral index. A set keyed by text stores three fields for its
// single value: the value as text, a flag for numbers, and the number itself. Other sets store the
// row as it is, after the affinities of the index.
void emit_set_insert(vdbe::ProgramBuilder& program, const QueryDestination::EphemeralIndex& set, std::size_t start,
                     std::size_t count) {
  const std::size_t cursor = set.cursor_id;
  const Index& index = *set.index;
  if (set.text_keys) {
    if (count != 1) throw InternalFault("a set keyed by text holds single values");
    // The text is made in a copy: the value may be a constant computed once
    // for all the rows.
    const std::size_t key = program.allocate_registers(3);
    const std::size_t record = program.allocate_register();
    const std::size_t empty_text = program.allocate_register();
    const vdbe::BranchOffset not_number = program.allocate_label();
    program.emit_insn(insn::Copy{start, key, 0});
    // B is text affinity: the number 5 becomes the text 5, and the finished record holds that
    // text, 1 and the number 5. For the text abc it holds abc, 0 and NULL.
    program.emit_insn(insn::Affinity{key, 1, "B"});
    // The values for something that is not a number are stored first, so both jumps to not_number
    // can go straight to making the record.
    program.emit_insn(insn::Integer{0, key + 1});
    program.emit_insn(insn::Null{key + 2, std::nullopt});
    // NULL, and texts and blobs (from the empty text up), are no numbers; a
    // NaN, which orders with nothing, is one.
    program.emit_insn(insn::IsNull{start, not_number});
    program.emit_insn(insn::String8{"", empty_text});
    program.emit_insn(insn::Ge{start, empty_text, not_number, vdbe::CmpInsFlags{}, std::nullopt});
    program.emit_insn(insn::Integer{1, key + 1});
    program.emit_insn(insn::Copy{start, key + 2, 0});
    program.preassign_label_to_next_insn(not_number);
    program.emit_insn(insn::MakeRecord{key, 3, record, index.name});
    program.emit_insn(insn::IdxInsert{cursor, record, std::nullopt, std::nullopt, {}});
    return;
  }
  // A row equal to one already in a set of distinct rows (1 and 1.0, texts
  // equal under the column's collation) leaves the first one in place.
  const vdbe::BranchOffset present = program.allocate_label();
  // Must come before Found, so that the lookup compares values in the form in which the set stores
  // them.
  if (!index.value_affinities.empty()) program.emit_insn(insn::Affinity{start, count, index.value_affinities});
  // Only a unique index is searched first; in others, equal rows are all inserted.
  if (index.unique) program.emit_insn(insn::Found{cursor, present, start, count});
  const std::size_t record = program.allocate_register();
  program.emit_insn(insn::MakeRecord{start, count, record, index.name});
  program.emit_insn(insn::IdxInsert{cursor, record, std::nullopt, std::nullopt, {}});
  program.preassign_label_to_next_insn(present);
}

// Hands a finished row to the destination and then counts it against the LIMIT.
void emit_result_row_and_limit(vdbe::ProgramBuilder& program, const SelectPlan& plan, std::size_t result_start_reg,
                               std::optional<LimitCtx> limit_ctx,
                               std::optional<vdbe::BranchOffset> label_on_limit_reached) {
  const std::size_t n = plan.result_columns.size();
  const auto& dest = plan.query_destination.value;
  if (std::holds_alternative<QueryDestination::ResultRows>(dest)) {
    program.emit_insn(insn::ResultRow{result_start_reg, n});
  } else if (const auto* co = std::get_if<QueryDestination::CoroutineYield>(&dest)) {
    // Yield carries no values. The consumer reads them from the registers whose start emit_query
    // returned.
    program.emit_insn(insn::Yield{co->yield_reg, vdbe::BranchOffset::offset(0)});
  } else if (const auto* ix = std::get_if<QueryDestination::EphemeralIndex>(&dest)) {
    emit_set_insert(program, *ix, result_start_reg, n);
  } else {
    const auto& sorter = std::get<QueryDestination::Sorter>(dest);
    const std::size_t k = sorter.sort_key_ordinals->size();
    // The k keys go directly before the columns, so one record covers both. With start 10, two
    // keys and three columns, the keys take 8 and 9, the columns 10 to 12, and the record spans
    // five registers from 8.
    emit_sort_keys(program, sorter, result_start_reg, result_start_reg - k);
    program.emit_insn(insn::MakeRecord{result_start_reg - k, k + n, sorter.reg_sorter_data, std::nullopt});
    program.emit_insn(insn::SorterInsert{sorter.cursor_id, sorter.reg_sorter_data});
  }
  if (label_on_limit_reached && (limit_ctx || plan.limit)) {
    if (!limit_ctx) throw InternalFault("an active LIMIT without its counter");
    // Runs after the row is delivered: with LIMIT 1 the first row goes out, the counter falls to 0
    // and the jump ends the loop. A row that emit_set_insert found already present is counted as
    // well.
    program.emit_insn(insn::DecrJumpZero{limit_ctx->reg_limit, *label_on_limit_reached});
  }
}

}  // namespace quern_core
