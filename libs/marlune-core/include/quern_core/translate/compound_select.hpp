#pragma once
// Compound SELECT (UNION ALL, UNION, EXCEPT, INTERSECT) emission, as a whole
// statement and as a FROM-clause subquery run as a coroutine.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// The LIMIT counter (already loaded) and OFFSET register shared by every
// operand; absent when the compound has none.
struct CompoundCounters {
  std::optional<LimitCtx> limit;
  std::optional<std::size_t> offset;
};

QuernResult<void> emit_program_for_compound_select(vdbe::ProgramBuilder& program, Plan plan, const Schema& schema,
                                                   const SymbolTable* symbols);

// Emits the compound as a coroutine and gives its arms that destination;
// returns the first register of the rows it yields.
QuernResult<std::size_t> emit_compound_subquery(vdbe::ProgramBuilder& program, Plan& plan, const Schema& schema,
                                                const SymbolTable* symbols);

// The operands and operators of `plan`, into right_most's destination.
QuernResult<void> emit_compound_select(vdbe::ProgramBuilder& program, CompoundSelectPlan plan, const Schema& schema,
                                       const SymbolTable* symbols, const CompoundCounters& counters,
                                       std::optional<std::size_t> shared_result_regs);

// Collects every row of `plan` in a sorter keyed by the ORDER BY ordinals,
// then hands the sorted rows to the destination `last` carries.
QuernResult<void> emit_compound_select_order_by(vdbe::ProgramBuilder& program, CompoundSelectPlan plan,
                                                const Schema& schema, const SymbolTable* symbols,
                                                const CompoundCounters& counters,
                                                const std::vector<OrderByTerm>& order_by, const SelectPlan& last);

// The collation the compound's rows are sorted and made distinct by in
// result column `position`: that of the first SELECT, from the left, whose
// expression there carries one (result_column_collation; none for a
// column declared without one); BINARY when none does.
std::optional<CollationSeq> column_collation(const CompoundSelectPlan& plan, std::size_t position);

// Opens an ephemeral unique index named "{base_name}_dedupe" with one column
// per result column of `plan`, compared under `collations` (those of the
// compound's first SELECT); returns its cursor and the index.
std::pair<std::size_t, std::shared_ptr<Index>> create_compound_dedupe_index(
    vdbe::ProgramBuilder& program, const SelectPlan& plan, std::string_view base_name,
    const std::vector<std::optional<CollationSeq>>& collations);

// One row in `count` registers from `start` to `dest`; OFFSET skips to
// `skip`, an exhausted LIMIT jumps to `end`.
void emit_forward_row(vdbe::ProgramBuilder& program, std::size_t start, std::size_t count,
                      const QueryDestination& dest, const CompoundCounters& counters, vdbe::BranchOffset end,
                      vdbe::BranchOffset skip);

// Every row of the index on `cursor`, in index order, to `dest`.
void emit_forward_all_rows(vdbe::ProgramBuilder& program, std::size_t cursor, std::size_t count,
                           const QueryDestination& dest, const CompoundCounters& counters, vdbe::BranchOffset end);

// Removes from the index on `left` every row of the index on `probe`.
void emit_except_subtract(vdbe::ProgramBuilder& program, std::size_t probe, std::size_t count, std::size_t left);

// Forwards every row of the index on `probe` that the index on `left` holds.
void emit_intersect_probe_and_forward(vdbe::ProgramBuilder& program, std::size_t probe, std::size_t count,
                                      std::size_t left, const QueryDestination& dest,
                                      const CompoundCounters& counters, vdbe::BranchOffset end);

}  // namespace quern_core
