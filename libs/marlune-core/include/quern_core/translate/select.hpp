#pragma once
// SELECT planning and the translation entry of a SELECT statement.
//
// Planning consumes the syntax tree it is given and builds a new plan; the
// table-reference id counter is the only state that outlives a call, so ids
// stay unique across every query level of one statement.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/translate/planner.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// What a built program tells of the rows of a top-level query: the name
// and declared type of each result column (none for a statement without
// rows), and the table references the columns' expressions point into.
struct ProgramResultColumns {
  std::shared_ptr<const vdbe::ResultColumnNames> names;
  TableReferences table_references;
};

// The name of each result column, and the declared type of the table
// column it reads, if it reads one.
std::shared_ptr<const vdbe::ResultColumnNames> result_column_names(const std::vector<ResultSetColumn>& columns,
                                                                   const TableReferences& table_references);

// Plans, optimises and emits a SELECT into `program`, after reserving room
// for the program the plan is estimated to need. Returns the number of
// result columns (of the last arm of a compound SELECT). With
// `result_columns`, the names of those columns and a copy of their level's
// table references are stored there.
QuernResult<std::size_t> translate_select(const Schema& schema, ast::Select select, const PlanningSymbols& syms,
                                          vdbe::ProgramBuilder& program, QueryDestination query_destination,
                                          ProgramResultColumns* result_columns = nullptr);

// The plan of a whole SELECT statement, simple or compound, with its WITH
// clause; not yet optimised. `enclosing_ctes` are the CTEs in scope around
// the statement (those of the level a subquery is planned from, its
// TableReferences::cte_scope); the statement may name them in FROM.
QuernResult<Plan> prepare_select_plan(const Schema& schema, ast::Select select, const PlanningSymbols& syms,
                                      const std::vector<OuterQueryReference>& outer_query_refs,
                                      TableRefIdCounter& counter, QueryDestination query_destination,
                                      const CteScopePtr& enclosing_ctes = nullptr);

// The plan of one SELECT core or VALUES list. `order_by` and `limit` are the
// statement's (ignored for a VALUES list); `with` is kept in the plan;
// `ctes` are the CTEs in scope at this level.
QuernResult<SelectPlan> prepare_one_select_plan(const Schema& schema, ast::OneSelect one_select,
                                                std::optional<ast::Limit> limit,
                                                std::optional<std::vector<ast::SortedColumn>> order_by,
                                                std::optional<ast::With> with, const CteScopePtr& ctes,
                                                const PlanningSymbols& syms,
                                                const std::vector<OuterQueryReference>& outer_query_refs,
                                                TableRefIdCounter& counter, QueryDestination query_destination);

// The ORDER BY of a compound SELECT as 1-based result-column positions of
// the first arm.
QuernResult<std::vector<OrderByTerm>> resolve_compound_order_by(std::vector<ast::SortedColumn> order_by,
                                                                const SelectPlan& first_arm);

// A whole GROUP BY or ORDER BY term that is a numeric literal names a
// result column by its 1-based position and is replaced by a copy of that
// column's expression.
QuernResult<void> replace_column_number_with_copy_of_column_expr(ast::Expr& expr,
                                                                 const std::vector<ResultSetColumn>& result_columns);

// Sizes of the program a plan is expected to need; they size storage only.
std::size_t estimate_num_instructions_any(const Plan& plan);
std::size_t estimate_num_labels_any(const Plan& plan);
std::size_t count_plan_required_cursors_any(const Plan& plan);
// Makes room in `program` for the plan's expected instructions, labels and
// cursors.
void reserve_for_plan(vdbe::ProgramBuilder& program, const Plan& plan);

// The count(*) fast path of a plan for which is_simple_count holds: Count,
// Close, Copy, ResultRow over the table's (or covering index's) cursor.
QuernResult<void> emit_simple_count(vdbe::ProgramBuilder& program, const SelectPlan& plan);

}  // namespace quern_core
