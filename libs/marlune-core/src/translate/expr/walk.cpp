/*
 * Visits an expression tree parent first, then its children from left to right, for both read-only
 * and modifying visitors. The four entry points share walk_from, which keeps pending nodes in a
 * vector instead of recursing, so nesting depth does not use up the call stack. For each node it
 * runs the visitor, lets gather_children list the children, and pushes them through ChildList. The
 * first error from the visitor ends the walk and is returned.
 */
#include "quern_core/translate/expr/walk.hpp"

#include <type_traits>
#include <vector>

namespace quern_core {
namespace {

namespace ast = quern_sqlite3_parser::parser::ast;

// Adds `const` to T when Src is const.
template <class Src, class T>
using Like = std::conditional_t<std::is_const_v<Src>, const T, T>;

// Children are gathered in written order and pushed in reverse, so that the
// work list pops them first to last. E is `const ast::Expr` for the
// read-only walk and `ast::Expr` for the modifying one.
template <class E>
class ChildList {
 public:
  void add(E& e) { items_.push_back(&e); }
  // An absent optional part, such as the ELSE of a CASE, is a null pointer and is skipped, so
  // visitors are not called for it.
  void add(Like<E, ast::Owned<ast::Expr>>& e) {
    if (e) items_.push_back(e.get());
  }
  void add(Like<E, std::optional<std::vector<ast::Expr>>>& list) {
    if (list)
      for (auto& e : *list) items_.push_back(&e);
  }
  void add(Like<E, std::optional<std::vector<ast::SortedColumn>>>& list) {
    if (list)
      for (auto& c : *list) items_.push_back(&c.expr);
  }
  void add(Like<E, ast::FrameBound>& bound) { add(bound.expr); }
  void add(Like<E, std::optional<ast::FunctionTail>>& tail) {
    if (!tail) return;
    add(tail->filter_clause);
    if (!tail->over_clause) return;
    // Only a window written out in place holds expressions to walk; the other form of OVER clause
    // adds nothing.
    auto* window = std::get_if<ast::Window>(&tail->over_clause->value);
    if (window == nullptr) return;
    add(window->partition_by);
    add(window->order_by);
    if (window->frame_clause) {
      add(window->frame_clause->start);
      if (window->frame_clause->end) add(*window->frame_clause->end);
    }
  }

  // For a + b the items are a, b and the work list gets b, a, so a and all below it are visited
  // before b. Clearing the items lets one ChildList serve every node.
  void push_reversed(std::vector<E*>& work) {
    work.insert(work.end(), items_.rbegin(), items_.rend());
    items_.clear();
  }

 private:
  std::vector<E*> items_;
};

template <class E>
void gather_children(E& e, ChildList<E>& out) {
  std::visit(
      [&](auto& n) {
        using T = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ast::Expr::Between>) {
          out.add(n.lhs), out.add(n.start), out.add(n.end);
        } else if constexpr (std::is_same_v<T, ast::Expr::Binary>) {
          out.add(n.lhs), out.add(n.rhs);
        } else if constexpr (std::is_same_v<T, ast::Expr::Case>) {
          out.add(n.base);
          for (auto& [when, then] : n.when_then_pairs) out.add(when), out.add(then);
          out.add(n.else_expr);
        } else if constexpr (std::is_same_v<T, ast::Expr::Cast> || std::is_same_v<T, ast::Expr::Collate> ||
                             std::is_same_v<T, ast::Expr::IsNull> || std::is_same_v<T, ast::Expr::NotNull> ||
                             std::is_same_v<T, ast::Expr::Unary>) {
          out.add(n.expr);
        } else if constexpr (std::is_same_v<T, ast::Expr::FunctionCall>) {
          out.add(n.args), out.add(n.order_by), out.add(n.filter_over);
        } else if constexpr (std::is_same_v<T, ast::Expr::FunctionCallStar>) {
          out.add(n.filter_over);
        } else if constexpr (std::is_same_v<T, ast::Expr::InList>) {
          out.add(n.lhs), out.add(n.rhs);
        } else if constexpr (std::is_same_v<T, ast::Expr::InSelect>) {
          // Only the left side is a child here; the columns inside the subquery are not reached by
          // the walk.
          out.add(n.lhs);
        } else if constexpr (std::is_same_v<T, ast::Expr::InTable>) {
          out.add(n.lhs), out.add(n.args);
        } else if constexpr (std::is_same_v<T, ast::Expr::Like>) {
          out.add(n.lhs), out.add(n.rhs), out.add(n.escape);
        } else if constexpr (std::is_same_v<T, ast::Expr::Parenthesized>) {
          for (auto& item : n.exprs) out.add(item);
        } else if constexpr (std::is_same_v<T, ast::Expr::Raise>) {
          out.add(n.message);
        }
        // Every other kind is a leaf, or holds a SELECT that is not entered.
      },
      e.node);
}

// The children are gathered after the visitor returns, so a node the
// visitor replaced has the replacement's children walked.
template <class E, class Visitor>
QuernResult<void> walk_from(std::vector<E*> work, const Visitor& visit) {
  ChildList<E> children;
  while (!work.empty()) {
    E* e = work.back();
    work.pop_back();
    // The work list holds plain pointers to nodes outside the subtree of e, so a modifying visitor
    // may change its own node but must not destroy or move others still waiting. If it wraps a
    // node in a new one, the inner node is visited in turn; a visitor that wraps it again each
    // time would never finish. Changes made before an error stay in place.
    TRY_VOID(visit(*e));
    gather_children(*e, children);
    children.push_reversed(work);
  }
  return {};
}

}  // namespace

QuernResult<void> walk_expr(const ast::Expr& expr, const ExprVisitor& visit) {
  return walk_from<const ast::Expr>({&expr}, visit);
}

QuernResult<void> walk_expr_frame_bound(const ast::FrameBound& bound, const ExprVisitor& visit) {
  // A bound without an expression, such as CURRENT ROW, succeeds without calling the visitor.
  if (!bound.expr) return {};
  return walk_from<const ast::Expr>({bound.expr.get()}, visit);
}

QuernResult<void> walk_expr_mut(ast::Expr& expr, const ExprMutVisitor& visit) {
  return walk_from<ast::Expr>({&expr}, visit);
}

QuernResult<void> walk_expr_mut_frame_bound(ast::FrameBound& bound, const ExprMutVisitor& visit) {
  if (!bound.expr) return {};
  return walk_from<ast::Expr>({bound.expr.get()}, visit);
}

}  // namespace quern_core
