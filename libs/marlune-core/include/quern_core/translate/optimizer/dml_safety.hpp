#pragma once
// Protection of DELETE and UPDATE against reading through what they change.

#include <optional>
#include <vector>

#include "quern_core/translate/plan.hpp"

namespace quern_core {

// Whether an UPDATE may read its table with the access method now in
// `first_table.op`: not through an index it updates, and not by a rowid
// range when it assigns the rowid (or a WITHOUT ROWID table's key).
bool update_access_method_is_safe(const JoinedTable& first_table, const UpdatePlan& plan);

// What the table-access optimisation may change for a DELETE or UPDATE,
// saved beforehand so that it can be put back.
struct AccessMethodSnapshot {
  Operation op;
  std::vector<bool> consumed;  // per WHERE term, in order
  std::optional<std::vector<OrderByTerm>> order_by;

  static AccessMethodSnapshot capture(const JoinedTable& first_table, const std::vector<WhereTerm>& where_clause,
                                      const std::optional<std::vector<OrderByTerm>>& order_by);
  // Puts the saved access method, consumed flags (of the terms both lists
  // have) and ORDER BY back; the snapshot is used up.
  void restore(JoinedTable& first_table, const std::vector<WhereTerm>& where_clause,
               std::optional<std::vector<OrderByTerm>>& order_by) &&;
};

}  // namespace quern_core
