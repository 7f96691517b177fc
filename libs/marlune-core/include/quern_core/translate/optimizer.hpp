#pragma once
// The optimiser's entry: rewrites a plan in place (expressions, consumed
// terms, join order, access methods, dropped sorts) without changing its
// variant, and the small predicates on expressions that code generation
// shares with it.

#include <cstdint>
#include <optional>

#include "quern_core/error.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/translate/plan.hpp"

namespace quern_core {

// Optimises every query level of the plan. On an error the plan is partly
// optimised and must be abandoned.
QuernResult<void> optimize_plan(Plan& plan, const Schema& schema);

// One SELECT core: its FROM-clause subqueries first, then expression
// rewrites, OR factoring, constant conditions, join order and access methods.
QuernResult<void> optimize_select_plan(SelectPlan& plan, const Schema& schema);

// Normalises one expression in place: an anonymous parameter gets the name
// "__param_N" (N taken from `param_counter`, which then grows by one), TRUE
// and FALSE become 1 and 0, BETWEEN becomes two comparisons joined by AND
// (NOT BETWEEN: by OR). Replacements are walked into as well. A statement
// numbered by number_parameters has no anonymous parameter left, so its
// indexes stay those of the text; the counter serves trees planned alone.
QuernResult<void> rewrite_expr(ast::Expr& expr, std::size_t& param_counter);

enum class AlwaysTrueOrFalse : std::uint8_t { AlwaysTrue, AlwaysFalse };

// The truth value of a condition when it is known without reading a row;
// none otherwise. Parentheses are not looked through.
QuernResult<std::optional<AlwaysTrueOrFalse>> check_always_true_or_false(const ast::Expr& expr);

// Whether the value is the same for every row and may be computed once.
// `functions` is the connection's registry of extension functions (may be
// null); a call of one is never constant.
bool is_constant(const ast::Expr& expr, const SymbolTable* functions);

// Whether the value can never be NULL. Column references are looked up
// among the level's joined tables, then its outer-query references; a
// reference to neither is an InternalFault. Columns and rowids of the
// right-hand table of an outer join may always be NULL.
bool is_nonnull(const ast::Expr& expr, const TableReferences& table_references);

// Marks constant-true terms consumed. A constant-false term outside an
// outer join's ON clause marks every term consumed, sets
// `contains_constant_false_condition` and returns true.
bool fold_constant_conditions(std::vector<WhereTerm>& where_clause, bool& contains_constant_false_condition);

}  // namespace quern_core
