#pragma once
// The general family's generator (query_fuzz.cpp) as a source of schemas
// and queries for families that run the same queries in other forms.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query_check.hpp"

namespace quern_core::query_fuzz {

// One SELECT core with its clauses kept apart, so that the oracles can
// rewrite its filter.
struct ShapedQuery {
  std::string with;  // "WITH ... " or empty
  bool distinct = false;
  std::vector<std::string> columns;
  std::string from;  // without the FROM keyword; empty for none
  std::string where;
  std::string group_by;
  // The GROUP BY's terms apart; the generator makes term i result column i.
  std::vector<std::string> group_terms;
  std::string having;
  bool aggregate = false;  // aggregates without GROUP BY, or GROUP BY
  std::string order_by;    // complete, so that the row order is fixed
  std::string limit;       // "LIMIT n [OFFSET m]" (only with order_by)

  std::string text(const std::string& filter) const {
    std::string s = with + "SELECT ";
    if (distinct) s += "DISTINCT ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i) s += ", ";
      s += columns[i];
    }
    if (!from.empty()) s += " FROM " + from;
    if (!filter.empty()) s += " WHERE " + filter;
    if (!group_by.empty()) s += " GROUP BY " + group_by;
    if (!having.empty()) s += " HAVING " + having;
    if (!order_by.empty()) s += " ORDER BY " + order_by;
    if (!limit.empty()) s += " " + limit;
    return s;
  }
  std::string text() const { return text(where); }
};

class QuerySource {
 public:
  explicit QuerySource(std::uint64_t seed);
  ~QuerySource();
  QuerySource(const QuerySource&) = delete;
  QuerySource& operator=(const QuerySource&) = delete;

  // The tables t0, t1, ... with their rows, and views over them.
  std::vector<std::string> schema_statements();
  // Indexes over those tables.
  std::vector<std::string> index_statements();
  // The names of the tables.
  std::vector<std::string> table_names() const;

  // A SELECT core over the schema: joins of tables, views, subqueries and
  // CTEs, filtered, perhaps grouped or aggregated, sorted and limited.
  ShapedQuery query();
  // A compound statement of one or two columns, perhaps sorted and limited.
  std::string compound();
  // An expression without subqueries over the columns of the FROM items of
  // the last query(), naming at least one of them when it has any.
  std::string row_expression();
  // A literal and a comparison operator.
  std::string literal();
  std::string comparison();

  Dice& dice();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quern_core::query_fuzz
