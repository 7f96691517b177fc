#pragma once
// Per-table constraints of a query level: the WHERE comparisons that could
// serve as seek keys on a table's columns, how selective they are, and for
// every index (and the rowid) the leading key columns they can fill.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quern_core/collate.hpp"
#include "quern_core/error.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/statistics.hpp"
#include "quern_core/translate/plan.hpp"

namespace quern_core {

enum class BinaryExprSide : std::uint8_t { Lhs, Rhs };

// Row count assumed for a table the statistics say nothing about.
inline constexpr double kDefaultTableRows = 1000000.0;

// A comparison of one WHERE term between a column of one table and an
// expression, written as if the column stood on the left.
struct Constraint {
  // The term's position and the side of the constraining expression.
  std::pair<std::size_t, BinaryExprSide> where_clause_pos;
  TableMask lhs_mask;  // the level's tables the constraining expression reads
  std::size_t table_col_pos = 0;
  double selectivity = 1.0;
  ast::Operator op = ast::Operator::Equals;  // Equals, Greater, GreaterEquals, Less or LessEquals
  // The collation the term compares under.
  CollationSeq collation = CollationSeq::Binary;

  // Whether a key column of this collation (Binary when absent) orders its
  // values as the term compares them, so that a seek finds exactly the rows
  // the term accepts. The rowid, an integer, needs no such check.
  bool fits_key_collation(std::optional<CollationSeq> key) const noexcept {
    return collation == key.value_or(CollationSeq::Binary);
  }

  // A copy of the constraining expression.
  ast::Expr get_constraining_expr(const std::vector<WhereTerm>& where_clause) const;
};

// A constraint offered as one key column of a seek.
struct ConstraintRef {
  std::size_t constraint_vec_pos = 0;
  std::size_t index_col_pos = 0;  // 0 for the rowid
  ast::SortOrder sort_order = ast::SortOrder::Asc;

  // One seek key column: the constraining expression with this key order.
  std::pair<ast::Expr, ast::SortOrder> as_seek_key_column(const std::vector<Constraint>& constraints,
                                                         const std::vector<WhereTerm>& where_clause) const;
  bool operator==(const ConstraintRef&) const = default;
};

// One way to seek in a table: equalities on leading key columns, optionally
// followed by one range.
struct ConstraintUseCandidate {
  std::vector<ConstraintRef> refs;
  std::optional<std::vector<std::int64_t>> index_stats;
  std::shared_ptr<Index> index;  // null: the rowid
};

struct TableConstraints {
  std::vector<Constraint> constraints;         // equalities first
  std::vector<ConstraintUseCandidate> candidates;  // the table's indexes in schema order, then the rowid
  ast::TableReferenceId table_id;
  double rows = kDefaultTableRows;
};

// One entry per joined table, in FROM order. `statistics` may be null.
// The schema plans the subqueries of constraining expressions to learn the
// tables they read; without it such a constraint reads every table.
QuernResult<std::vector<TableConstraints>> constraints_from_where_clause(
    const std::vector<WhereTerm>& where_clause, const TableReferences& table_references,
    const StringMap<std::vector<std::shared_ptr<Index>>>& available_indexes, const SchemaStats* statistics,
    const Schema* schema = nullptr);

// The leading refs usable when the table is the last member of the join
// order: those whose constraining expression reads only tables earlier in
// the order (or none of the level). A view into `refs`.
std::span<const ConstraintRef> usable_constraints_for_join_order(const std::vector<Constraint>& constraints,
                                                                 std::span<const ConstraintRef> refs,
                                                                 const std::vector<JoinOrderMember>& join_order);

// The name the table is filed under in the schema's index map and
// statistics; empty for a pseudo table.
std::string_view table_name_of(const Table& table) noexcept;

// The position of the table's first rowid-alias column.
std::optional<std::size_t> rowid_alias_column(const Table& table) noexcept;

// The expression inside any number of single-element parentheses; a list
// of another length is ParseError "expected single expression in
// parentheses".
QuernResult<const ast::Expr*> unwrap_single_parens(const ast::Expr& expr);

}  // namespace quern_core
