#pragma once
// The cost model of table access, and the access methods and left-deep
// plans the join order search prices with it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quern_core/translate/optimizer/constraints.hpp"
#include "quern_core/translate/plan.hpp"

namespace quern_core {

// One way to read a table at its position of a join order. No index and no
// refs: a full scan.
struct AccessMethod {
  double cost = 0.0;
  std::shared_ptr<Index> index;  // null: the table's own B-tree in rowid order
  IterationDirection iter_dir = IterationDirection::Forwards;
  std::span<const ConstraintRef> constraint_refs;  // a view into a candidate's refs
};

// Every access method a search formed; plans refer to them by position.
using AccessMethodArena = std::vector<AccessMethod>;

// A left-deep plan over some of the tables: (table number, arena position)
// per member, outermost first.
struct JoinN {
  std::vector<std::pair<std::size_t, std::size_t>> members;
  std::uint64_t output_rows = 0;
  double cost = 0.0;
};

struct IndexFacts {
  bool covering = false;
};

// Cost of reading base_rows-row table once per input row; without index
// facts a full scan, otherwise a seek with the usable refs.
double estimate_cost_for_scan_or_seek(const std::optional<IndexFacts>& index_facts,
                                      const std::vector<Constraint>& constraints,
                                      std::span<const ConstraintRef> refs,
                                      const std::optional<std::vector<std::int64_t>>& index_stats, double input_rows,
                                      double base_rows);

}  // namespace quern_core
