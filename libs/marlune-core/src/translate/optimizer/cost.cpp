/*
 * Prices a table access as the rows expected over all input rows, divided by 50 and rounded up.
 */
#include "quern_core/translate/optimizer/cost.hpp"

#include <algorithm>
#include <cmath>

namespace quern_core {

double estimate_cost_for_scan_or_seek(const std::optional<IndexFacts>& index_facts,
                                      const std::vector<Constraint>& constraints,
                                      std::span<const ConstraintRef> refs,
                                      const std::optional<std::vector<std::int64_t>>& index_stats, double input_rows,
                                      double base_rows) {
  if (!index_facts) return std::ceil(input_rows * base_rows / 50.0);
  std::size_t equalities = 0;
  // A range ends the count, so it does not lower an estimate taken from statistics.
  for (const ConstraintRef& ref : refs) {
    if (constraints.at(ref.constraint_vec_pos).op != ast::Operator::Equals) break;
    ++equalities;
  }
  double selectivity = 1.0;
  if (index_stats && !index_stats->empty() && equalities > 0) {
    // Three equalities with two entries read entry 1, the last one.
    const std::size_t pos = std::min(equalities, index_stats->size()) - 1;
    const double rows = std::isnan(base_rows) ? 1.0 : std::max(base_rows, 1.0);
    // An entry of 10 over 1000 rows gives 0.01.
    selectivity = static_cast<double>((*index_stats)[pos]) / rows;
  } else {
    for (const ConstraintRef& ref : refs) selectivity *= constraints.at(ref.constraint_vec_pos).selectivity;
  }
  // A covering index is priced a tenth lower, as the table itself need not be visited.
  const double factor = index_facts->covering ? 0.9 : 1.0;
  return std::ceil(factor * (input_rows * (base_rows * selectivity)) / 50.0);
}

}  // namespace quern_core
