#pragma once
// Compound SELECT (UNION ALL, UNION, EXCEPT, INTERSECT) emission, as a whole
// statement and as a FROM-clause subquery run as a coroutine.

#include <cstddef>
#include <cstdint>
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

// The LIMIT and OFFSET counters of a compound SELECT, loaded into registers
// (an OFFSET below 1 needs none).
CompoundCounters load_compound_counters(vdbe::ProgramBuilder& program, std::optional<std::int64_t> limit,
                                        std::optional<std::int64_t> offset);

QuernResult<void> emit_program_for_compound_select(vdbe::ProgramBuilder& program, Plan plan, const Schema& schema,
                                                   const SymbolTable* symbols);

// Emits the compound as a coroutine and gives its arms that destination;
// returns the first register of the rows it yields.
QuernResult<std::size_t> emit_compound_subquery(vdbe::ProgramBuilder& program, Plan& plan, const Schema& schema,
                                                const SymbolTable* symbols);

// The arms of a compound SELECT emitted one after the other, each as soon
// as it is handed over: what goes before the first arm needs only the
// operators, the number of columns and where the rows go, and what the sets
// of UNION, EXCEPT and INTERSECT take from the arms themselves (their
// columns' names and collations) is filled in as the arms come. A statement
// can so plan, emit and drop its arms one by one.
class CompoundArmEmitter {
 public:
  // `operators[j]` joins arm j to arm j + 1; every arm has `column_count`
  // result columns; the arms were planned into `arms_dest`, the last one
  // into `last_dest`. Opens the sets the operators need.
  CompoundArmEmitter(vdbe::ProgramBuilder& program, const Schema& schema, const SymbolTable* symbols,
                     const CompoundCounters& counters, std::optional<std::size_t> shared_result_regs,
                     std::vector<ast::CompoundOperator> operators, std::size_t column_count,
                     const QueryDestination& arms_dest, QueryDestination last_dest,
                     std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);

  // The next arm, planned and optimised: emitted with what follows it. The
  // plan may be dropped afterwards.
  QuernResult<void> emit(SelectPlan& arm);
  // After the last arm: the sets compare their columns under the collation
  // of the first arm, from the left, whose column carries one.
  void finish();

 private:
  struct Set {
    std::size_t cursor = 0;
    std::shared_ptr<Index> index;
  };
  // What operator j decided, by number: a long chain mostly hands one
  // destination down, kept once.
  struct Level {
    ast::CompoundOperator op = ast::CompoundOperator::UnionAll;
    bool enclosing = false;   // UNION into the index of an enclosing UNION
    bool counted = false;     // its rows count against the compound's LIMIT and OFFSET
    bool named_by_right = false;  // `set` was opened here and takes arm j + 1's column names
    std::uint32_t dest = 0;   // in `dests_`: where the operand this operator ends goes
    std::uint32_t left_dest = 0;  // in `dests_`: where arm j goes
    std::uint32_t set = 0;    // in `sets_`: UNION's index; EXCEPT, INTERSECT: the left rows
  };

  std::uint32_t dest_number(const QueryDestination& d);
  Set open_set(std::string_view base_name);
  void name_columns(Index& index, const SelectPlan& arm) const;
  QuernResult<void> emit_arm(SelectPlan& arm, const CompoundCounters& counters);

  vdbe::ProgramBuilder& program_;
  const Schema& schema_;
  const SymbolTable* symbols_;
  CompoundCounters counters_;
  std::optional<std::size_t> shared_result_regs_;
  std::size_t column_count_;
  QueryDestination last_dest_;
  std::optional<std::int64_t> limit_;
  std::optional<std::int64_t> offset_;
  bool first_counted_ = true;
  std::vector<ast::CompoundOperator> operators_;
  std::vector<Level> levels_;
  std::vector<QueryDestination> dests_;
  std::vector<Set> sets_;
  std::vector<std::shared_ptr<Index>> opened_;  // every set and probe, for their collations
  std::vector<std::optional<CarriedCollation>> carried_;  // by column, from the first arm that has one
  std::size_t next_ = 0;  // the arm emit takes next
};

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
