/*
 * Emits the bytecode that feeds aggregate functions row by row and, for a query without GROUP BY,
 * the code that turns the accumulators into its one result row. Inside the loop, arguments are
 * loaded into registers, a DISTINCT aggregate tests its value against an ephemeral index, and
 * AggStep updates the accumulator. After the loop the accumulators are finalised, columns that no
 * row supplied are filled in, and the select result is emitted. Accumulators sit in consecutive
 * registers from reg_agg_start, in the order of plan.aggregates.
 */
#include "quern_core/translate/aggregation.hpp"

#include <string>

#include "quern_core/translate/correlation.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/translate/optimizer.hpp"

namespace quern_core {

namespace insn = vdbe::insn;

// Emits nothing for an aggregate without DISTINCT. Otherwise a value already in the ephemeral
// index jumps to label_on_conflict, which emit_aggregate_step places just after AggStep, and a new
// value is recorded before the step. With 3, 3, 5 the second 3 skips both the insert and the step.
// The value must be in its register before this code runs.
void handle_distinct(vdbe::ProgramBuilder& program, const Aggregate& agg, std::size_t value_reg) {
  if (!agg.distinctness.is_distinct()) return;
  if (!agg.distinctness.ctx) throw InternalFault("distinct aggregate context not populated");
  const DistinctCtx& d = *agg.distinctness.ctx;
  program.emit_insn(insn::Found{d.cursor_id, d.label_on_conflict, value_reg, 1});
  const std::size_t record = program.allocate_register();
  program.emit_insn(insn::MakeRecord{value_reg, 1, record, d.ephemeral_index_name});
  program.emit_insn(insn::IdxInsert{d.cursor_id, record, std::nullopt, std::nullopt, {}});
}

// Gives the index of the plan's single min or max. A second one, or one without exactly one
// argument, gives nothing; other aggregates don't matter. For count(*), max(a) the result is 1,
// for min(a), max(a) it is empty.
std::optional<std::size_t> sole_extreme(const SelectPlan& plan) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < plan.aggregates.size(); ++i) {
    const Aggregate& agg = plan.aggregates[i];
    if (agg.func.kind != AggFunc::Kind::Max && agg.func.kind != AggFunc::Kind::Min) continue;
    if (found || agg.args.size() != 1) return std::nullopt;
    found = i;
  }
  return found;
}

// Falls through with the argument copied to `best` when the row is the new extreme, and jumps to
// `skip` otherwise. `best` must be NULL before the first row. For max over NULL, 4, 4, 7 the NULL
// row is taken, then the first 4, the second 4 is skipped, and 7 is taken.
void emit_extreme_row_test(vdbe::ProgramBuilder& program, const Aggregate& agg, std::size_t arg, std::size_t best,
                           vdbe::BranchOffset skip, const TableReferences* tables) {
  const vdbe::BranchOffset take = program.allocate_label();
  // Tested before the argument, so that a row is taken even when all the values are NULL.
  program.emit_insn(insn::IsNull{best, take});
  program.emit_insn(insn::IsNull{arg, skip});
  // The step keeps the first of equal values: a tie is no new row.
  const std::optional<CollationSeq> collation = named_collation(carried_collation(agg.args.front(), tables));
  // The collation is found the same way as for AggStep below, so the row chosen and the value
  // accumulated agree on the order.
  if (agg.func.kind == AggFunc::Kind::Max) program.emit_insn(insn::Le{arg, best, skip, {}, collation});
  else program.emit_insn(insn::Ge{arg, best, skip, {}, collation});
  program.preassign_label_to_next_insn(take);
  program.emit_insn(insn::Copy{arg, best, 0});
}

QuernResult<void> emit_aggregate_step(vdbe::ProgramBuilder& program, Aggregate& agg, std::size_t acc,
                                      const AggArgSource& args, const TableReferences* tables,
                                      const Resolver& resolver) {
  const std::string_view name = agg.func.to_string();
  const auto bad_count = [&] { return fail(QuernError::parse(std::string(name) + " bad number of arguments")); };
  using K = AggFunc::Kind;
  switch (agg.func.kind) {
    case K::Avg: case K::Max: case K::Min: case K::Sum: case K::Total: case K::JsonGroupArray:
    case K::JsonbGroupArray: {
      if (agg.args.size() != 1) return bad_count();
      // Arguments take consecutive registers from the one returned here: the two-argument cases
      // below use r and r + 1.
      const std::size_t r = args.first(0, 1);
      TRY_VOID(args.load(0, r));
      handle_distinct(program, agg, r);
      std::optional<CollationSeq> collation;
      if (agg.func.kind == K::Max || agg.func.kind == K::Min)
        collation = named_collation(carried_collation(agg.args.front(), tables));
      program.emit_insn(insn::AggStep{acc, r, 0, agg.func, collation});
      break;
    }
    case K::Count: case K::Count0: {
      // The count(*) form reads nothing.
      const std::size_t r = agg.args.empty() ? program.allocate_register() : args.first(0, 1);
      if (!agg.args.empty()) TRY_VOID(args.load(0, r));
      handle_distinct(program, agg, r);
      program.emit_insn(insn::AggStep{acc, r, 0, agg.func, std::nullopt});
      break;
    }
    case K::GroupConcat: case K::StringAgg: {
      const bool string_agg = agg.func.kind == K::StringAgg;
      if (string_agg ? agg.args.size() != 2 : (agg.args.empty() || agg.args.size() > 2)) return bad_count();
      // The literal carries its SQL quotes, so the value it yields is a single comma.
      ast::Expr comma = ast::Expr::literal(ast::Literal::string("','"));
      const bool given = agg.args.size() == 2;
      const ast::Expr& delimiter = given ? agg.args[1] : comma;
      const auto* lit = delimiter.get_if<ast::Expr::Literal>();
      if (!delimiter.is<ast::Expr::Column>() && !(lit != nullptr && lit->value.kind == ast::Literal::Kind::String))
        return fail(QuernError::parse("Incorrect delimiter parameter"));
      const std::size_t r = args.first(0, given ? 2 : 1);
      const std::size_t d = given ? r + 1 : program.allocate_register();
      TRY_VOID(args.load(0, r));
      // Duplicates are judged by the value alone, before the delimiter is loaded: of the rows (a,
      // '-') and (a, '+') only the first is stepped.
      handle_distinct(program, agg, r);
      // A delimiter given as an argument is one of the stored values, so a
      // column delimiter is read from the row it belongs to.
      if (given) TRY_VOID(args.load(1, d));
      else TRY_VOID(translate_expr(program, tables, comma, d, resolver));
      program.emit_insn(insn::AggStep{acc, r, d, agg.func, std::nullopt});
      break;
    }
    case K::JsonGroupObject: case K::JsonbGroupObject: {
      if (agg.args.size() != 2) return bad_count();
      const std::size_t r = args.first(0, 2);
      TRY_VOID(args.load(0, r));
      handle_distinct(program, agg, r);
      TRY_VOID(args.load(1, r + 1));
      program.emit_insn(insn::AggStep{acc, r, r + 1, agg.func, std::nullopt});
      break;
    }
    case K::External: {
      const auto* ext = agg.func.ext ? std::get_if<ExtFunc::Aggregate>(&agg.func.ext->kind) : nullptr;
      const char* text = "External aggregate function called with wrong number of arguments";
      if (ext == nullptr) return fail(QuernError(QuernError::ExtensionError, text));
      if (ext->argc < 0 || static_cast<std::size_t>(ext->argc) != agg.args.size()) return fail(QuernError::parse(text));
      const std::size_t v = agg.args.empty() ? program.allocate_register() : args.first(0, agg.args.size());
      for (std::size_t a = 0; a < agg.args.size(); ++a) TRY_VOID(args.load(a, v + a));
      if (agg.args.size() == 1) handle_distinct(program, agg, v);
      program.emit_insn(insn::AggStep{acc, v, 0, agg.func, std::nullopt});
      break;
    }
  }
  // The label goes on the instruction after AggStep, so a duplicate misses this step but still
  // reaches whatever follows in the loop body.
  if (agg.distinctness.is_distinct()) {
    if (!agg.distinctness.ctx) throw InternalFault("distinct aggregate context not populated");
    program.preassign_label_to_next_insn(agg.distinctness.ctx->label_on_conflict);
  }
  return {};
}

namespace {

// Without a row the loop never read the plain columns: they are those of
// an absent row, NULL, and so are the level's columns that the result
// columns without aggregates read, themselves or through their subqueries,
// which are evaluated here over that row. Left unwritten, those registers
// would hold NULL, or in a subquery run again the previous run's values.
QuernResult<void> emit_absent_row(vdbe::ProgramBuilder& program, TranslateCtx& ctx, const SelectPlan& plan) {
  if (!ctx.reg_nonagg_emit_once_flag) return {};
  if (!ctx.reg_result_cols_start) return fail(QuernError::internal("reg_result_cols_start not set"));
  const vdbe::BranchOffset had_row = program.allocate_label();
  // The flag is set once a row has been read, so everything up to had_row runs for empty input
  // only.
  program.emit_insn(insn::If{*ctx.reg_nonagg_emit_once_flag, had_row, false});
  for (const std::size_t r : ctx.first_row_registers) program.emit_insn(insn::Null{r, std::nullopt});

  Resolver& resolver = ctx.resolver;
  const PlanningSymbols syms{resolver.symbol_table, connection_table_functions()};
  std::vector<std::size_t> columns;
  std::vector<const ast::Expr*> reads;
  // Owns the expressions that the cache will point to. The pointers are taken only after this
  // vector is complete, since growing it would move its elements.
  std::vector<ast::Expr> subquery_reads;
  for (std::size_t j = 0; j < plan.result_columns.size(); ++j) {
    const ast::Expr& e = plan.result_columns[j].expr;
    // A constant was computed before the loop.
    if (!plan.result_columns[j].contains_aggregates.is_empty() || is_constant(e, resolver.symbol_table)) continue;
    columns.push_back(j);
    for (const ast::Expr* c : bare_column_references(e, plan.aggregates))
      if (reads_level_row(*c, plan.table_references)) reads.push_back(c);
    for (ast::Expr& c : subquery_column_reads(e, plan.table_references, *resolver.schema, syms))
      subquery_reads.push_back(std::move(c));
  }
  if (!columns.empty()) {
    // One NULL register stands in for every column read of the absent row.
    const std::size_t null_reg = program.allocate_register();
    program.emit_insn(insn::Null{null_reg, std::nullopt});
    // Remembers where the temporary entries begin, so that they alone are removed afterwards.
    const std::size_t cached = resolver.expr_to_reg_cache.size();
    for (const ast::Expr* c : reads) resolver.expr_to_reg_cache.emplace_back(c, null_reg);
    for (const ast::Expr& c : subquery_reads) resolver.expr_to_reg_cache.emplace_back(&c, null_reg);
    for (const std::size_t j : columns)
      TRY_VOID(translate_expr(program, &plan.table_references, plan.result_columns[j].expr,
                              *ctx.reg_result_cols_start + j, resolver));
    // Left in place, these entries would make later translations read NULL for the same columns,
    // and some would point into subquery_reads after it is destroyed.
    resolver.expr_to_reg_cache.erase(resolver.expr_to_reg_cache.begin() + static_cast<std::ptrdiff_t>(cached),
                                     resolver.expr_to_reg_cache.end());
  }
  program.preassign_label_to_next_insn(had_row);
  return {};
}

}  // namespace

// Its code belongs after the loop, once the last step has run. Accumulators are finalised before
// anything reads them.
QuernResult<void> emit_ungrouped_aggregation(vdbe::ProgramBuilder& program, TranslateCtx& ctx, SelectPlan& plan) {
  if (!ctx.reg_agg_start) return fail(QuernError::internal("reg_agg_start not set"));
  for (std::size_t i = 0; i < plan.aggregates.size(); ++i)
    program.emit_insn(insn::AggFinal{*ctx.reg_agg_start + i, plan.aggregates[i].func});
  TRY_VOID(emit_absent_row(program, ctx, plan));
  // Maps each aggregate call to its finished register, so the result columns read it there. With
  // reg_agg_start at 5, max(a) + count(*) adds registers 5 and 6. The entries point into the plan,
  // which must outlive their use.
  for (std::size_t i = 0; i < plan.aggregates.size(); ++i)
    ctx.resolver.expr_to_reg_cache.emplace_back(&plan.aggregates[i].original_expr, *ctx.reg_agg_start + i);
  if (!ctx.reg_result_cols_start) return fail(QuernError::internal("reg_result_cols_start not set"));
  // The one row is skipped by an OFFSET; a LIMIT of 0 never got here.
  if (ctx.label_query_end) emit_offset(program, plan, *ctx.label_query_end, ctx.reg_offset);
  TRY_VOID(emit_select_result(program, ctx.resolver, plan, std::nullopt, std::nullopt, ctx.reg_nonagg_emit_once_flag,
                              ctx.reg_offset, *ctx.reg_result_cols_start, ctx.limit_ctx));
  // Under DISTINCT the row passed the deduplication, whose jump for a row
  // seen before lands here.
  plan.distinctness.place_seen_row_label(program);
  return {};
}

}  // namespace quern_core
