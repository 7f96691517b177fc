#pragma once
// Program emission: turns an optimised plan into the instructions of a
// program through the builder. One TranslateCtx holds the code generation
// state of one query level while its body is emitted.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/translate/expr.hpp"
#include "quern_core/translate/group_by.hpp"
#include "quern_core/translate/main_loop.hpp"
#include "quern_core/translate/order_by.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/translate/planner.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// Runs after the query body has been emitted, before the epilogue.
using AfterEmitHook = std::function<QuernResult<void>(vdbe::ProgramBuilder&)>;

// The LIMIT counter of a query level: the rows still allowed. A caller that
// shares one counter among several bodies presets it with
// initialize_counter false.
struct LimitCtx {
  std::size_t reg_limit = 0;
  bool initialize_counter = true;
};

struct TranslateCtx {
  std::vector<LoopLabels> labels_main_loop;  // by position in joined_tables
  std::optional<vdbe::BranchOffset> label_main_loop_end;
  std::optional<vdbe::BranchOffset> label_query_end;
  std::optional<std::size_t> reg_agg_start;
  std::optional<std::size_t> reg_nonagg_emit_once_flag;
  // The value so far of a sole min() or max(), whose row lends the plain
  // columns theirs.
  std::optional<std::size_t> reg_extreme_best;
  std::optional<std::size_t> reg_result_cols_start;
  std::optional<LimitCtx> limit_ctx;
  std::optional<std::size_t> reg_offset;
  std::optional<std::size_t> reg_limit_offset_sum;
  std::optional<GroupByMetadata> meta_group_by;
  std::optional<SortMetadata> meta_sort;
  std::vector<std::optional<LeftJoinMetadata>> meta_left_joins;  // by position in joined_tables
  // By position in joined_tables: for a FROM-clause subquery whose rows an
  // inner loop reads back from a cursor, the flag telling whether this run
  // of the level has kept them yet.
  std::vector<std::optional<std::size_t>> reg_subquery_rows_kept;
  std::vector<std::size_t> result_column_indexes_in_orderby_sorter;
  bool order_by_consumed_by_vtab = false;
  // The columns of this level's tables that subqueries read where the
  // loops are done (beside an aggregate, in HAVING, in a grouped ORDER BY):
  // kept from the row they belong to, as plain columns are.
  std::vector<ast::Expr> subquery_reads;
  // The registers that the first row of an aggregate without GROUP BY
  // fills with its columns (those above and the bare ones beside the
  // aggregates); NULL when no row came.
  std::vector<std::size_t> first_row_registers;
  Resolver resolver;

  TranslateCtx(vdbe::ProgramBuilder& program, const Schema& schema, const SymbolTable* symbols,
               std::size_t table_count, std::size_t result_column_count);
};

// The whole program of a plan, by its kind.
QuernResult<void> emit_program(vdbe::ProgramBuilder& program, Plan plan, const Schema& schema,
                               const PlanningSymbols& syms, const AfterEmitHook& after);

// The whole DELETE program: every row the plan's loop reaches is removed
// with its index entries.
QuernResult<void> emit_program_for_delete(vdbe::ProgramBuilder& program, DeletePlan plan, const Schema& schema,
                                          const SymbolTable* symbols);

// The whole UPDATE program; `after` runs once the loop is closed.
QuernResult<void> emit_program_for_update(vdbe::ProgramBuilder& program, UpdatePlan plan, const Schema& schema,
                                          const SymbolTable* symbols, const AfterEmitHook& after);

// The body of the UPDATE loop for one row; `index_cursors` holds, for each
// index to update, its cursor and the register of its new record. With
// `written_rowids`, the rowid of each row written goes into that ephemeral
// table as well.
QuernResult<void> emit_update_insns(const UpdatePlan& plan, TranslateCtx& ctx, vdbe::ProgramBuilder& program,
                                    const std::vector<std::pair<std::size_t, std::size_t>>& index_cursors,
                                    std::optional<std::size_t> written_rowids = std::nullopt);

// The sort keys of a row in `start` and on, for a Sorter destination, into
// the registers from `dest`.
void emit_sort_keys(vdbe::ProgramBuilder& program, const QueryDestination::Sorter& sorter, std::size_t start,
                    std::size_t dest);

// Adds the row in `count` registers from `start` to the ephemeral index of
// `set`; into a set of distinct rows only when no equal row is there yet,
// and a set keyed by text as its `text_keys` tells.
void emit_set_insert(vdbe::ProgramBuilder& program, const QueryDestination::EphemeralIndex& set, std::size_t start,
                     std::size_t count);

// What a failed constraint undoes: under the statement's OR FAIL a UNIQUE or
// PRIMARY KEY conflict (`unique_conflict`) keeps what the statement wrote
// before it; under OR ROLLBACK, the statement's or else the constraint's own,
// the whole transaction goes; otherwise the statement is undone.
vdbe::HaltUndo halt_undo(std::optional<ast::ResolveType> or_conflict,
                         std::optional<ast::ResolveType> constraint_conflict, bool unique_conflict);

// Ends the statement with a UNIQUE constraint error, first rolling back to
// the statement savepoint under ROLLBACK or ABORT resolution.
void emit_conflict_halt(vdbe::ProgramBuilder& program, std::optional<ast::ResolveType> or_conflict,
                        std::optional<ast::ResolveType> constraint_conflict, const std::string& description);

// Checks a row about to be written against the CHECK constraints of
// `table`: the row's column values are in the registers from `first_column_reg`
// (the register of the INTEGER PRIMARY KEY column aside: the rowid in
// `rowid_reg`, given for tables with a rowid, is its value). A constraint that is false (not NULL) ends the
// statement with "CHECK constraint failed: {name or expression}", first
// rolling back to the statement savepoint when `rollback_statement` and
// undoing what `undo` says, or jumps to `skip_row` when one is given (OR
// IGNORE).
QuernResult<void> emit_check_constraints(vdbe::ProgramBuilder& program, const BTreeTable& table,
                                         std::size_t first_column_reg,
                                         std::optional<std::size_t> rowid_reg,
                                         std::optional<vdbe::BranchOffset> skip_row,
                                         bool rollback_statement, const Resolver& resolver,
                                         vdbe::HaltUndo undo = vdbe::HaltUndo::Statement);

QuernResult<void> emit_program_for_select(vdbe::ProgramBuilder& program, SelectPlan plan, const Schema& schema,
                                          const PlanningSymbols& syms);

// Compiles, unreached, the WHERE terms that a constant term decided (those
// marked folded), for what they name.
QuernResult<void> emit_folded_terms(vdbe::ProgramBuilder& program, const TableReferences& tables,
                                    const std::vector<WhereTerm>& terms, const Resolver& resolver);

// The body of one SELECT (or VALUES list); returns the first result
// register. The plan receives its DISTINCT context.
QuernResult<std::size_t> emit_query(vdbe::ProgramBuilder& program, SelectPlan& plan, TranslateCtx& ctx);

// Loads the LIMIT and OFFSET counters.
QuernResult<void> init_limit(vdbe::ProgramBuilder& program, TranslateCtx& ctx, std::optional<std::int64_t> limit,
                             std::optional<std::int64_t> offset, const OptionalBox<ast::Expr>& limit_expr,
                             const OptionalBox<ast::Expr>& offset_expr);

// Skips the current row (jumps to `jump_to`) while the OFFSET counter is
// positive.
void emit_offset(vdbe::ProgramBuilder& program, const SelectPlan& plan, vdbe::BranchOffset jump_to,
                 std::optional<std::size_t> reg_offset);

// Evaluates the result columns of the current row and delivers them.
QuernResult<void> emit_select_result(vdbe::ProgramBuilder& program, const Resolver& resolver, SelectPlan& plan,
                                     std::optional<vdbe::BranchOffset> label_on_limit_reached,
                                     std::optional<vdbe::BranchOffset> offset_jump_to,
                                     std::optional<std::size_t> reg_nonagg_emit_once_flag,
                                     std::optional<std::size_t> reg_offset, std::size_t reg_result_cols_start,
                                     std::optional<LimitCtx> limit_ctx);

// Delivers the row in the result registers to the plan's destination and
// counts it against the LIMIT.
void emit_result_row_and_limit(vdbe::ProgramBuilder& program, const SelectPlan& plan, std::size_t result_start_reg,
                               std::optional<LimitCtx> limit_ctx,
                               std::optional<vdbe::BranchOffset> label_on_limit_reached);

}  // namespace quern_core
