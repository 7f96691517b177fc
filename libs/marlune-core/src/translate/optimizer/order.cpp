#include "quern_core/translate/optimizer/order.hpp"

#include <algorithm>

#include "quern_core/translate/optimizer/constraints.hpp"
#include "quern_core/util.hpp"

namespace quern_core {

namespace {

ast::SortOrder opposite(ast::SortOrder o) noexcept {
  return o == ast::SortOrder::Asc ? ast::SortOrder::Desc : ast::SortOrder::Asc;
}

// One target column per expression when every one is a column reference.
// A column named again (GROUP BY a, b, b) adds nothing: its values are
// equal wherever the earlier one's are, so it orders nothing further.
std::optional<std::vector<ColumnOrder>> column_orders(std::span<const ast::Expr> exprs,
                                                      const auto& order_of) {
  std::vector<ColumnOrder> columns;
  columns.reserve(exprs.size());
  for (std::size_t i = 0; i < exprs.size(); ++i) {
    const auto* c = exprs[i].get_if<ast::Expr::Column>();
    if (c == nullptr) return std::nullopt;
    const bool again = std::any_of(columns.begin(), columns.end(), [&](const ColumnOrder& k) {
      return k.table == c->table && k.column == c->column;
    });
    if (!again) columns.push_back({c->table, c->column, order_of(i)});
  }
  return columns;
}

std::optional<OrderTarget> group_by_target(const plan::GroupBy& group_by) {
  if (group_by.exprs.empty()) return std::nullopt;
  auto columns = column_orders(group_by.exprs, [](std::size_t) { return ast::SortOrder::Asc; });
  if (!columns) return std::nullopt;
  return OrderTarget{std::move(*columns), EliminatedSort::Group};
}

}  // namespace

std::optional<OrderTarget> compute_order_target(std::optional<std::vector<OrderByTerm>>& order_by,
                                                OptionalBox<plan::GroupBy>& group_by) {
  // A term equal to an earlier one never breaks a tie that the earlier one
  // left: it goes, so that each term stands for one grouping expression.
  if (order_by) {
    std::vector<OrderByTerm> kept;
    kept.reserve(order_by->size());
    for (OrderByTerm& term : *order_by) {
      const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const OrderByTerm& k) {
        return exprs_are_equivalent(k.first, term.first);
      });
      if (!repeated) kept.push_back(std::move(term));
    }
    *order_by = std::move(kept);
  }
  if (order_by && !group_by) {
    if (order_by->empty()) return std::nullopt;
    std::vector<ast::Expr> exprs;
    exprs.reserve(order_by->size());
    for (const auto& term : *order_by) exprs.push_back(term.first);
    auto columns = column_orders(exprs, [&](std::size_t i) { return (*order_by)[i].second; });
    if (!columns) return std::nullopt;
    return OrderTarget{std::move(*columns), EliminatedSort::Order};
  }
  if (!group_by) return std::nullopt;
  if (!order_by) return group_by_target(*group_by);

  auto& exprs = group_by->exprs;
  const auto first_equivalent = [&](const ast::Expr& e) -> std::size_t {
    for (std::size_t i = 0; i < order_by->size(); ++i)
      if (exprs_are_equivalent((*order_by)[i].first, e)) return i;
    return order_by->size();
  };
  for (const auto& term : *order_by) {
    const bool grouped =
        std::any_of(exprs.begin(), exprs.end(),
                    [&](const ast::Expr& e) { return exprs_are_equivalent(term.first, e); });
    if (!grouped) return group_by_target(*group_by);
  }
  // Reorder the grouping expressions (with their directions) to the ORDER
  // BY's order: each by the first ORDER BY term it is equivalent to, those
  // without one after all others.
  std::vector<std::size_t> perm(exprs.size());
  for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = i;
  std::vector<std::size_t> rank(exprs.size());
  for (std::size_t i = 0; i < exprs.size(); ++i) rank[i] = first_equivalent(exprs[i]);
  std::stable_sort(perm.begin(), perm.end(), [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
  std::vector<ast::Expr> reordered;
  reordered.reserve(exprs.size());
  for (std::size_t i : perm) reordered.push_back(std::move(exprs[i]));
  exprs = std::move(reordered);
  if (exprs.size() < order_by->size()) throw InternalFault("GROUP BY has fewer expressions than ORDER BY terms");
  if (!order_by->empty()) {
    if (!group_by->sort_order) throw InternalFault("GROUP BY should have a sort order before optimization is run");
    auto& sort_order = *group_by->sort_order;
    if (sort_order.size() < order_by->size()) throw InternalFault("GROUP BY sort order is shorter than ORDER BY");
    // Each expression takes the direction of the ORDER BY term it stands
    // for, found by equivalence and not by position: a term the GROUP BY
    // repeats (b, b, or b and t.b, an ordinal or an alias of b) occupies
    // two places, and position i is then no longer ORDER BY term i. Then
    // the grouped order is the ORDER BY's, term for term and direction for
    // direction, and the ORDER BY can go.
    std::vector<ast::SortOrder> directions;
    directions.reserve(perm.size());
    for (std::size_t i : perm) {
      if (rank[i] < order_by->size()) directions.push_back((*order_by)[rank[i]].second);
      else directions.push_back(i < sort_order.size() ? sort_order[i] : ast::SortOrder::Asc);
    }
    sort_order = std::move(directions);
  }
  order_by.reset();
  if (!group_by->sort_order) throw InternalFault("GROUP BY should have a sort order before optimization is run");
  const auto& sort_order = *group_by->sort_order;
  const std::size_t m = std::min(sort_order.size(), exprs.size());
  if (m == 0) return std::nullopt;
  auto columns =
      column_orders(std::span<const ast::Expr>(exprs.data(), m), [&](std::size_t i) { return sort_order[i]; });
  if (!columns) return std::nullopt;
  return OrderTarget{std::move(*columns), EliminatedSort::GroupAndOrder};
}

bool plan_satisfies_order_target(const JoinN& plan, const AccessMethodArena& arena,
                                 const std::vector<JoinedTable>& joined_tables, const OrderTarget& target) {
  if (plan.members.empty()) return false;
  const auto& cols = target.columns;
  std::size_t c = 0;
  for (const auto& [table_no, arena_pos] : plan.members) {
    if (c >= cols.size()) throw InternalFault("order target must not be empty");
    const JoinedTable& table = joined_tables.at(table_no);
    if (cols[c].table != table.internal_id) return false;
    const AccessMethod& access = arena.at(arena_pos);
    const bool backwards = access.iter_dir == IterationDirection::Backwards;
    if (access.index) {
      const auto& index_columns = access.index->columns;
      for (std::size_t j = 0; j < index_columns.size() && c + j < cols.size(); ++j) {
        const ColumnOrder& want = cols[c + j];
        if (want.table != table.internal_id || want.column != index_columns[j].pos_in_table) return false;
        const ast::SortOrder delivered = backwards ? opposite(index_columns[j].order) : index_columns[j].order;
        if (want.order != delivered) return false;
      }
      if (c + index_columns.size() >= cols.size()) return true;
      // The next table's rows follow in order only under a single row of
      // this one for each key; an index key may repeat (even a unique
      // index's, with NULLs), so the order ends here.
      return false;
    } else {
      const auto alias = rowid_alias_column(table.table);
      if (!alias || cols[c].column != *alias) return false;
      if (cols[c].order != (backwards ? ast::SortOrder::Desc : ast::SortOrder::Asc)) return false;
      if (++c >= cols.size()) return true;
    }
  }
  return false;
}

}  // namespace quern_core
