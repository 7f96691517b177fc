#pragma once
// The two textual forms of an optimised plan.
//
// The EXPLAIN QUERY PLAN listing (operator<<): one tree line per table of a
// query level naming how the table is read, plus sections for compound
// SELECTs and UPDATE. The plan written back as SQL (to_sql_string): for the
// optimiser's diagnostics and for FROM-clause subqueries, with column and
// table references resolved through a PlanContext.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "quern_core/translate/plan.hpp"
#include "quern_sqlite3_parser/to_sql_string.hpp"

namespace quern_core {

using quern_sqlite3_parser::to_sql_string::ToSqlContext;

// The tables in scope of a rendered plan: the table references of the query
// level being printed and of the levels around it, searched in order. The
// referenced TableReferences must outlive the context and every text
// borrowed from it.
class PlanContext final : public ToSqlContext {
 public:
  PlanContext() = default;
  explicit PlanContext(std::vector<const TableReferences*> scopes) : scopes_(std::move(scopes)) {}

  // The name of the column at that index of the first table with that id
  // (each scope's joined tables first, then its outer-query references);
  // empty when no table matches, the index is out of range or the column
  // has no name.
  std::string_view get_column_name(ast::TableReferenceId table, std::size_t column) const override;
  // The identifier of the table with that id in the first scope that holds
  // it; nothing when no scope holds it, or when that scope holds it both as
  // a joined table and as an outer-query reference.
  std::optional<std::string_view> get_table_identifier(ast::TableReferenceId table) const override;

 private:
  std::vector<const TableReferences*> scopes_;
};

// The EXPLAIN QUERY PLAN listing, "QUERY PLAN\n" and one line per entry,
// each ending in "\n". Fails only when the stream fails.
std::ostream& operator<<(std::ostream& os, const Plan& plan);
std::ostream& operator<<(std::ostream& os, const SelectPlan& plan);
std::ostream& operator<<(std::ostream& os, const DeletePlan& plan);
std::ostream& operator<<(std::ostream& os, const UpdatePlan& plan);

// The listing as a string.
std::string explain_query_plan(const Plan& plan);

// The plan as SQL text. The whole plan ignores `ctx` and renders with a
// context of its own table references (for a compound SELECT: those of every
// arm, left to right); a SELECT plan and a joined table render with `ctx`.
// A DELETE or UPDATE plan without a table is an InternalFault.
std::string to_sql_string(const Plan& plan, const ToSqlContext& ctx);
std::string to_sql_string(const SelectPlan& plan, const ToSqlContext& ctx);
std::string to_sql_string(const JoinedTable& table, const ToSqlContext& ctx);

// The plan as SQL text with its own context.
std::string to_sql_string(const Plan& plan);

}  // namespace quern_core
