#pragma once
// Query plan types shared between the planner and its neighbours.

#include <cstddef>

#include "quern_sqlite3_parser/parser/ast/ast.hpp"

namespace quern_core {

// One position of the loop order of a query: which joined table runs at
// this depth of the nested loops (outermost first).
struct JoinOrderMember {
  quern_sqlite3_parser::parser::ast::TableReferenceId table_id;
  std::size_t original_idx = 0;  // the table's position in the FROM-clause list
  bool is_outer = false;         // the table is the right-hand side of an outer join
  bool operator==(const JoinOrderMember&) const = default;
};

}  // namespace quern_core
