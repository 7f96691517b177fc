#pragma once
// The nested loops of one query level: the cursors of its tables, one loop
// per table in join order with the access method the optimiser chose, the
// WHERE terms at the loop where they can first be evaluated, the row body,
// and the loop ends with the NULL-row pass of outer joins.

#include <cstddef>
#include <optional>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

struct TranslateCtx;

// The three labels of one table's loop, allocated consecutively.
struct LoopLabels {
  vdbe::BranchOffset loop_start;  // the body, after the rewind or seek
  vdbe::BranchOffset next;        // just before the advance
  vdbe::BranchOffset loop_end;    // just after the advance

  explicit LoopLabels(vdbe::ProgramBuilder& program)
      : loop_start(program.allocate_label()), next(program.allocate_label()), loop_end(program.allocate_label()) {}
};

// The match flag of an outer-joined table: 0 when its loop starts, 1 once a
// row passed its conditions; without a match the body runs once with the
// table's columns NULL.
struct LeftJoinMetadata {
  std::size_t reg_match_flag = 0;
  vdbe::BranchOffset label_set_match_flag;
  vdbe::BranchOffset label_check_match_flag;
};

// Where emit_loop sends a row.
enum class LoopEmitTarget : std::uint8_t { GroupBy, OrderBySorter, AggStep, QueryResult };

// Opens the deduplication index of SELECT DISTINCT and records its context
// in the plan.
void init_distinct(vdbe::ProgramBuilder& program, SelectPlan& plan);

// Allocates and opens the cursors of every table; sets up the DISTINCT
// aggregates' indexes and the outer-join match flags.
QuernResult<void> init_loop(vdbe::ProgramBuilder& program, TranslateCtx& ctx, const TableReferences& tables,
                            std::vector<Aggregate>& aggregates, const plan::GroupBy* group_by, OperationMode mode);

// The loop heads, outermost first, each followed by the conditions placed
// at its position. A virtual table's module is asked which constraints and
// which ordering (of ORDER BY, or of GROUP BY when the query groups) it
// handles; terms it enforces itself are marked consumed, and an ORDER BY
// it delivers sets order_by_consumed_by_vtab.
QuernResult<void> open_loop(vdbe::ProgramBuilder& program, TranslateCtx& ctx, const TableReferences& tables,
                            const std::vector<JoinOrderMember>& join_order, const std::vector<WhereTerm>& predicates,
                            const std::vector<OrderByTerm>* order_by, const plan::GroupBy* group_by);

// The constraint a WHERE term offers to the virtual table at join-order
// position `table_index`: a comparison (=, <, <=, >, >=, !=) of one of its
// columns with a value, read as "column OP value" (operator codes 2 =, 4 >,
// 8 <=, 16 <, 32 >=, 68 !=), usable when the value can be computed before the
// table's loop; plan_info is the term's index shifted left by one, with the
// low bit set when the column is the right-hand operand. None for other
// terms and for the ON terms of outer joins.
QuernResult<std::optional<quern_ext::ConstraintInfo>> convert_where_to_vtab_constraint(
    const WhereTerm& term, std::size_t table_index, std::size_t term_index,
    const std::vector<JoinOrderMember>& join_order);

// The row body: hands the current row to its target.
QuernResult<void> emit_loop(vdbe::ProgramBuilder& program, TranslateCtx& ctx, SelectPlan& plan);

// The loop ends, innermost first, with the NULL-row pass of outer joins.
QuernResult<void> close_loop(vdbe::ProgramBuilder& program, TranslateCtx& ctx, const TableReferences& tables,
                             const std::vector<JoinOrderMember>& join_order);

}  // namespace quern_core
