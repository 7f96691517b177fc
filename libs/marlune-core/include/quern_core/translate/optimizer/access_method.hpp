#pragma once
// Turns a query level's WHERE terms into a join order and an access
// operation per table: scans, rowid lookups, index and rowid seeks and
// automatic indexes; drops sorts the chosen order makes unnecessary.

#include <optional>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/translate/optimizer/constraints.hpp"
#include "quern_core/translate/plan.hpp"

namespace quern_core {

// Rewrites the `op` of every joined table, marks the terms seeks fully
// serve consumed, and may drop the ORDER BY and the GROUP BY's sort order.
// Returns the join order, none without tables.
QuernResult<std::optional<std::vector<JoinOrderMember>>> optimize_table_access(
    TableReferences& table_references, const Schema& schema, std::vector<WhereTerm>& where_clause,
    std::optional<std::vector<OrderByTerm>>& order_by, OptionalBox<plan::GroupBy>& group_by);

// The seek and termination of a key built from `refs` (not empty): all but
// the last are equalities, the last one's operator decides.
QuernResult<SeekDef> build_seek_def_from_constraints(const std::vector<Constraint>& constraints,
                                                     std::span<const ConstraintRef> refs,
                                                     IterationDirection iter_dir,
                                                     const std::vector<WhereTerm>& where_clause);

}  // namespace quern_core
