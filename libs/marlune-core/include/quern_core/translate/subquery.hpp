#pragma once
// Subqueries: FROM-clause subqueries and scalar and EXISTS subqueries run as
// coroutines that hand over one row at a time; IN (SELECT ...) materialises
// its rows in an ephemeral index that is then probed. A subquery that reads
// no column of an enclosing query runs once per run of the program.

#include <cstddef>
#include <cstdint>

#include "quern_core/error.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/translate/expr.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// An expression subquery planned and optimised while its expression is
// translated; `correlated` when it reads a column of an enclosing query
// itself. Whether the subqueries inside it do is learnt while it is
// emitted: its tables, and theirs, take ids from `first_table_id` on.
struct PlannedExprSubquery {
  SelectPlan plan;
  bool correlated = false;
  std::uint64_t first_table_id = 0;
};

// Emits `plan` as a coroutine and fills in its CoroutineYield destination;
// returns the first register of the rows it yields. Of the enclosing
// query's resolver `outer`, the schema, the functions and the columns of
// enclosing rows held in registers are used.
QuernResult<std::size_t> emit_subquery(vdbe::ProgramBuilder& program, SelectPlan& plan, const Resolver& outer);

// The rows of a whole statement's SELECT, simple or compound, handed over
// one at a time: after each Yield of `yield_reg` the row's values are in
// `first_value_reg` onwards.
struct SelectCoroutine {
  std::size_t yield_reg = 0;
  std::size_t first_value_reg = 0;
  std::size_t value_count = 0;
};

// Emits the optimised `plan` (planned with a coroutine destination) as a
// coroutine. The row's registers are those the SELECT's code writes it
// into, wherever its emission placed them among the registers of its
// subqueries, counters and flags.
QuernResult<SelectCoroutine> emit_select_coroutine(vdbe::ProgramBuilder& program, Plan& plan, const Schema& schema,
                                                   const SymbolTable* symbols);

// Plans and optimises a copy of `select` with every table of `tables` (and
// their own outer references) visible as outer-query references.
QuernResult<PlannedExprSubquery> plan_expr_subquery(vdbe::ProgramBuilder& program, const Resolver& resolver,
                                                    const TableReferences& tables, const ast::Select& select);

// Writes the value of a scalar subquery (its first row's first column, or
// NULL) or of EXISTS (1 or 0) into `target`.
QuernResult<void> emit_scalar_or_exists_subquery(vdbe::ProgramBuilder& program, const Resolver& resolver,
                                                 PlannedExprSubquery& subquery, bool exists, std::size_t target);

// Writes `lhs IN (subquery)`, or NOT IN when `negated`, into `target`; the
// value of the left operand is already in `lhs_reg`. The subquery's values
// are kept, and the left operand found among them, under `collation`;
// both take `affinity` first, as the comparison lhs = value would convert
// them.
QuernResult<void> emit_in_subquery(vdbe::ProgramBuilder& program, const Resolver& resolver,
                                   PlannedExprSubquery& subquery, std::size_t lhs_reg, std::size_t target,
                                   bool negated, std::optional<CollationSeq> collation, Affinity affinity);

}  // namespace quern_core
