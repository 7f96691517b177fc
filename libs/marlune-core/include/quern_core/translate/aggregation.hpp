#pragma once
// Aggregate functions: one step per aggregate and row, and the single
// output row of an aggregate query without GROUP BY.

#include <cstddef>
#include <functional>
#include <optional>

#include "quern_core/error.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

struct TranslateCtx;
struct Resolver;

// Where the arguments of one aggregate's step come from. `first(count)`
// returns the first of `count` consecutive registers that will hold the
// arguments from `from` on; `load(k, reg)` emits what leaves argument k in
// `reg` (nothing when the argument already sits there).
struct AggArgSource {
  std::function<std::size_t(std::size_t from, std::size_t count)> first;
  std::function<QuernResult<void>(std::size_t k, std::size_t reg)> load;
};

// The step of one aggregate into its accumulator, with the argument checks
// of its function and the DISTINCT check of a distinct aggregate.
QuernResult<void> emit_aggregate_step(vdbe::ProgramBuilder& program, Aggregate& agg, std::size_t acc,
                                      const AggArgSource& args, const TableReferences* tables,
                                      const Resolver& resolver);

// A value already seen by a DISTINCT aggregate skips the step that follows
// (to the aggregate's label_on_conflict); nothing for other aggregates.
void handle_distinct(vdbe::ProgramBuilder& program, const Aggregate& agg, std::size_t value_reg);

// The index of the one min() or max() among the aggregates of a query that
// has exactly one: its columns outside the aggregates are read from the row
// that gave that value.
std::optional<std::size_t> sole_extreme(const SelectPlan& plan);

// Jumps to `skip` unless the row whose argument of the sole min() or max()
// `agg` is in `arg` gives the group its value so far; `best` holds that value
// (NULL before any), updated here. Until a value is found every row is taken.
void emit_extreme_row_test(vdbe::ProgramBuilder& program, const Aggregate& agg, std::size_t arg, std::size_t best,
                           vdbe::BranchOffset skip, const TableReferences* tables);

// After the loops of an aggregate query without GROUP BY: finalises the
// accumulators and delivers the one result row.
QuernResult<void> emit_ungrouped_aggregation(vdbe::ProgramBuilder& program, TranslateCtx& ctx, SelectPlan& plan);

}  // namespace quern_core
