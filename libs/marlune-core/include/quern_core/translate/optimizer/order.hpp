#pragma once
// The row order a query level's ORDER BY or GROUP BY needs, and whether a
// join plan delivers it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quern_core/translate/optimizer/cost.hpp"
#include "quern_core/translate/plan.hpp"

namespace quern_core {

struct ColumnOrder {
  ast::TableReferenceId table;
  std::size_t column = 0;
  ast::SortOrder order = ast::SortOrder::Asc;
  bool operator==(const ColumnOrder&) const = default;
};

enum class EliminatedSort : std::uint8_t { Group, Order, GroupAndOrder };

struct OrderTarget {
  std::vector<ColumnOrder> columns;  // never empty, most significant first
  EliminatedSort eliminates = EliminatedSort::Order;
};

// The target of the level's ORDER BY and GROUP BY. When every ORDER BY term
// is a grouping expression, the GROUP BY is reordered to the ORDER BY's
// order and directions and the ORDER BY is dropped.
std::optional<OrderTarget> compute_order_target(std::optional<std::vector<OrderByTerm>>& order_by,
                                                OptionalBox<plan::GroupBy>& group_by);

bool plan_satisfies_order_target(const JoinN& plan, const AccessMethodArena& arena,
                                 const std::vector<JoinedTable>& joined_tables, const OrderTarget& target);

}  // namespace quern_core
