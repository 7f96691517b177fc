#pragma once
// Pre-order walks of an expression tree, read-only and modifying.
//
// The visitor sees a node before its children; the children are walked in
// written order, each completely. Function calls contribute their arguments,
// the expressions of their ORDER BY, and their FILTER/OVER tail (the FILTER
// expression; for an inline window its PARTITION BY expressions, ORDER BY
// expressions and frame bounds). The SELECT of a subquery (EXISTS, IN
// (SELECT ...), scalar subquery) belongs to another query level and is never
// entered. The first error a visitor returns ends the walk and is returned.
// The modifying walk lets the visitor replace the node it is given; the
// children walked are then those of the replacement. The walks keep their
// own work list, so the depth of the tree does not consume call stack.

#include <functional>

#include "quern_core/error.hpp"
#include "quern_sqlite3_parser/parser/ast/ast.hpp"

namespace quern_core {

using ExprVisitor = std::function<QuernResult<void>(const quern_sqlite3_parser::parser::ast::Expr&)>;

QuernResult<void> walk_expr(const quern_sqlite3_parser::parser::ast::Expr& expr, const ExprVisitor& visit);

// Walks the expression of a PRECEDING or FOLLOWING bound; other bounds have none.
QuernResult<void> walk_expr_frame_bound(const quern_sqlite3_parser::parser::ast::FrameBound& bound,
                                        const ExprVisitor& visit);

using ExprMutVisitor = std::function<QuernResult<void>(quern_sqlite3_parser::parser::ast::Expr&)>;

QuernResult<void> walk_expr_mut(quern_sqlite3_parser::parser::ast::Expr& expr, const ExprMutVisitor& visit);

QuernResult<void> walk_expr_mut_frame_bound(quern_sqlite3_parser::parser::ast::FrameBound& bound,
                                            const ExprMutVisitor& visit);

}  // namespace quern_core
