#pragma once
// Factoring of the conjuncts every branch of an OR term shares into WHERE
// terms of their own, so that they can drive seeks.

#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/translate/plan.hpp"

namespace quern_core {

// For every top-level OR term (terms appended here included): the
// conjuncts equivalent in every branch are appended as new terms, and each
// branch keeps the rest; a branch left empty makes the OR term consumed.
// Terms are only changed or appended, never removed or reordered.
QuernResult<void> lift_common_subexpressions_from_binary_or_terms(std::vector<WhereTerm>& where_clause);

// The operands of a chain of bare OR (AND) nodes, left to right;
// parentheses are not looked through.
std::vector<ast::Expr> flatten_or_expr_owned(ast::Expr expr);
std::vector<ast::Expr> flatten_and_expr_owned(ast::Expr expr);

}  // namespace quern_core
