#pragma once
// Join order search: a bottom-up dynamic programme over subsets of a query
// level's tables, priced by the cost model; it chooses the loop order and
// the access method of every table.

#include <limits>
#include <optional>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/translate/optimizer/constraints.hpp"
#include "quern_core/translate/optimizer/cost.hpp"
#include "quern_core/translate/optimizer/order.hpp"
#include "quern_core/translate/plan.hpp"

namespace quern_core {

// Above this many tables the search keeps the FROM order instead of
// visiting every subset.
inline constexpr std::size_t kMaxJoinSearchTables = 12;

// The cheapest way to read `rhs` as the last member of `join_order`.
AccessMethod find_best_access_method_for_join_order(const JoinedTable& rhs, const TableConstraints& constraints,
                                                    const std::vector<JoinOrderMember>& join_order,
                                                    const std::optional<OrderTarget>& target, double input_rows);

// `lhs` extended by `rhs` (the last member of `join_order`); none when it
// would cost more than `cost_upper_bound`. The access method is appended to
// the arena.
QuernResult<std::optional<JoinN>> join_lhs_and_rhs(const JoinN* lhs, const JoinedTable& rhs,
                                                   const TableConstraints& constraints,
                                                   const std::vector<JoinOrderMember>& join_order,
                                                   const std::optional<OrderTarget>& target,
                                                   AccessMethodArena& arena, double cost_upper_bound);

// The best plan over all tables (none without tables). `constraints` has
// one entry per table, in FROM order, and must outlive the arena's use.
// Given the schema and the level's `references` (whose joined tables are
// `joined_tables`), a table-valued function also follows the tables that
// subqueries of its arguments read.
QuernResult<std::optional<JoinN>> compute_best_join_order(const std::vector<JoinedTable>& joined_tables,
                                                          const std::optional<OrderTarget>& target,
                                                          const std::vector<TableConstraints>& constraints,
                                                          AccessMethodArena& arena, const Schema* schema = nullptr,
                                                          const TableReferences* references = nullptr);

}  // namespace quern_core
