/*
 * Decides whether an UPDATE can keep walking its first table by the chosen access method while it
 * writes, and saves the state an access choice alters so it can be undone. A walk is refused when
 * the SET list or the index updates would move entries in the structure being walked. The snapshot
 * pairs capture, taken before the choice, with one restore.
 */
#include "quern_core/translate/optimizer/dml_safety.hpp"

#include "quern_core/translate/optimizer/constraints.hpp"

namespace quern_core {

bool update_access_method_is_safe(const JoinedTable& first_table, const UpdatePlan& plan) {
  const auto assigns = [&](auto&& pred) {
    for (const auto& set : plan.set_clauses)
      if (pred(set.first)) return true;
    return false;
  };
  if (const auto* scan = std::get_if<Operation::Scan>(&first_table.op.value)) {
    if (!scan->index) return true;
    // An index that is rewritten during its own walk can show a row twice: with a = a + 1 over an
    // index on a, the new entry lands ahead of the cursor.
    for (const auto& index : plan.indexes_to_update)
      if (index->name == scan->index->name) return false;
    return true;
  }
  const auto& search = std::get<Search>(first_table.op.value);
  // A rowid lookup reaches at most one row, so no later step can be disturbed.
  if (std::holds_alternative<Search::RowidEq>(search.value)) return true;
  const auto& seek = std::get<Search::Seek>(search.value);
  if (seek.index) {
    for (const auto& index : plan.indexes_to_update)
      if (index->name == seek.index->name) return false;
    return true;
  }
  const auto* btree = first_table.table.btree();
  if (btree == nullptr) return false;
  if ((*btree)->has_rowid) {
    const auto alias = rowid_alias_column(first_table.table);
    if (!alias) return true;
    return !assigns([&](std::size_t pos) { return pos == *alias; });
  }
  const std::size_t key_columns = (*btree)->primary_key_columns.size();
  return !assigns([&](std::size_t pos) { return pos < key_columns; });
}

AccessMethodSnapshot AccessMethodSnapshot::capture(const JoinedTable& first_table,
                                                   const std::vector<WhereTerm>& where_clause,
                                                   const std::optional<std::vector<OrderByTerm>>& order_by) {
  AccessMethodSnapshot snapshot{first_table.op, {}, order_by};
  snapshot.consumed.reserve(where_clause.size());
  for (const WhereTerm& term : where_clause) snapshot.consumed.push_back(term.consumed);
  return snapshot;
}

void AccessMethodSnapshot::restore(JoinedTable& first_table, const std::vector<WhereTerm>& where_clause,
                                   std::optional<std::vector<OrderByTerm>>& order_by) && {
  first_table.op = std::move(op);
  // Terms appended since the capture have no saved flag and keep their own.
  for (std::size_t i = 0; i < consumed.size() && i < where_clause.size(); ++i) where_clause[i].consumed = consumed[i];
  order_by = std::move(this->order_by);
}

}  // namespace quern_core
