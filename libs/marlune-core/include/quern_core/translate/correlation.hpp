#pragma once
// What the expression subqueries of a query level read of the tables around
// them. Name binding leaves subqueries unplanned until code generation, so
// this plans them on the side, at every depth: a reference from a subquery
// two levels down to a table of this level counts like a direct one.
//
// When a subquery cannot be planned here (an error that its own code
// generation will report, or nesting too deep to follow), it is taken to
// read every table around it, which is always safe.

#include <cstddef>
#include <optional>
#include <vector>

#include "quern_core/translate/plan.hpp"
#include "quern_core/translate/planner.hpp"

namespace quern_core {

class Schema;

// The tables of `tables` (by position) that the subqueries of `expr` read;
// every table when that cannot be told. Empty for an expression without
// subquery.
TableMask subquery_table_mask(const ast::Expr& expr, const TableReferences& tables, const Schema* schema,
                              const PlanningSymbols& syms);

// The columns and rowids of the joined tables of `tables` that the
// subqueries of `expr` read, as Column and RowId references of this level:
// every column (and the rowid of a table that has one) when that cannot be
// told. Empty for an expression without subquery.
std::vector<ast::Expr> subquery_column_reads(const ast::Expr& expr, const TableReferences& tables,
                                             const Schema& schema, const PlanningSymbols& syms);

// Adds the columns that the subqueries of the level's expressions read to
// the col_used_mask of the level's joined tables.
void mark_columns_read_by_subqueries(SelectPlan& plan, const Schema& schema, const PlanningSymbols& syms);

}  // namespace quern_core
