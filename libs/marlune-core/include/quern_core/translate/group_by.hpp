#pragma once
// GROUP BY: during the loops every row's group keys, the other plain result
// values and the aggregate arguments are stored (in a sorter, or left in
// registers when the rows already arrive in group order); the aggregation
// phase walks the rows in group order, accumulates, and outputs a group at
// each change of keys through the output subroutine.

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

struct TranslateCtx;

// The rows are stored in a sorter and read back sorted.
struct GroupBySorterSource {
  std::size_t sort_cursor = 0;
  std::size_t pseudo_cursor = 0;
  std::size_t reg_sorter_record = 0;
  std::size_t sorter_column_count = 0;
  // For the key fields and the other plain fields of the record: the
  // register that receives the field for output, when one does.
  std::vector<std::optional<std::size_t>> column_register_mapping;
};

// The loops deliver the rows in group order; the record stays in the
// registers from start_reg_src.
struct GroupByMainLoopSource {
  std::size_t start_reg_src = 0;
  std::size_t start_reg_dest = 0;
  std::vector<std::optional<std::size_t>> column_register_mapping;  // as for the sorter
};

struct GroupByRowSource {
  using Sorter = GroupBySorterSource;
  using MainLoop = GroupByMainLoopSource;
  std::variant<Sorter, MainLoop> value;
};

struct GroupByMetadata {
  GroupByRowSource row_source;
  vdbe::BranchOffset label_output_subroutine;
  vdbe::BranchOffset label_output_skip;
  vdbe::BranchOffset label_group_columns_done;
  vdbe::BranchOffset label_output_row;
  vdbe::BranchOffset label_grouping_done;
  vdbe::BranchOffset label_clear_subroutine;
  vdbe::BranchOffset label_grouping_loop_start;
  vdbe::BranchOffset label_grouping_loop_end;
  vdbe::BranchOffset label_accumulate;
  std::size_t reg_output_return = 0;
  std::size_t reg_group_has_data = 0;
  std::size_t reg_abort_flag = 0;
  std::size_t reg_group_keys = 0;      // the keys of the group being accumulated
  std::size_t reg_non_agg_values = 0;  // the group's plain values for output
  std::size_t reg_clear_return = 0;
  std::size_t reg_sorter_key_start = 0;  // the record of the current row
  std::size_t non_group_by_non_agg_count = 0;
  // The collation each key is compared with at group boundaries.
  std::vector<CollationSeq> key_collations;

  bool uses_sorter() const noexcept { return std::holds_alternative<GroupByRowSource::Sorter>(row_source.value); }
  const std::vector<std::optional<std::size_t>>& column_register_mapping() const noexcept;
};

// Sets up the accumulators, the sorter (when the rows need sorting) and the
// group state, and clears the accumulators once. Sets ctx.meta_group_by
// and, with aggregates, ctx.reg_agg_start.
QuernResult<void> init_group_by(vdbe::ProgramBuilder& program, TranslateCtx& ctx, const SelectPlan& plan);

// Stores the current row (row body of the loops): the record values, then
// the sorter insertion, or the aggregation phase right there.
QuernResult<void> group_by_store_row(vdbe::ProgramBuilder& program, TranslateCtx& ctx, SelectPlan& plan);

// Walks the rows in group order, outputs each finished group and
// accumulates.
QuernResult<void> group_by_agg_phase(vdbe::ProgramBuilder& program, TranslateCtx& ctx, SelectPlan& plan);

// Outputs the last group, then the output and clear subroutines.
QuernResult<void> group_by_emit_row_phase(vdbe::ProgramBuilder& program, TranslateCtx& ctx, SelectPlan& plan);

}  // namespace quern_core
