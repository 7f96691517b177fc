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
// children walked are then those of the replacement.
//
// A visitor is any callable taking the node and returning
// QuernResult<void>; the walks are templates on it, so that a lambda is
// called directly. They keep their own work list, so the depth of the tree
// does not consume call stack, and that list lives on the stack for ordinary
// trees: a walk allocates only for a tree with more than kInlineWork nodes
// waiting at once (very wide or very deep ones).

#include <cstddef>
#include <functional>
#include <type_traits>
#include <variant>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_sqlite3_parser/parser/ast/ast.hpp"

namespace quern_core {

// Type-erased visitors, for callers that store or pass one around.
using ExprVisitor = std::function<QuernResult<void>(const quern_sqlite3_parser::parser::ast::Expr&)>;
using ExprMutVisitor = std::function<QuernResult<void>(quern_sqlite3_parser::parser::ast::Expr&)>;

namespace walk_internal {

namespace ast = quern_sqlite3_parser::parser::ast;

// Adds `const` to T when Src is const.
template <class Src, class T>
using Like = std::conditional_t<std::is_const_v<Src>, const T, T>;

inline constexpr std::size_t kInlineWork = 48;

// The nodes waiting to be visited, last pushed first: the first
// kInlineWork in place, any further ones on the heap above them.
template <class E>
class WorkStack {
 public:
  WorkStack() = default;
  WorkStack(const WorkStack&) = delete;
  WorkStack& operator=(const WorkStack&) = delete;

  bool empty() const noexcept { return count_ == 0 && spill_.empty(); }
  void push(E* e) {
    if (spill_.empty() && count_ < kInlineWork) inline_[count_++] = e;
    else spill_.push_back(e);
  }
  E* pop() noexcept {
    if (spill_.empty()) return inline_[--count_];
    E* e = spill_.back();
    spill_.pop_back();
    return e;
  }

 private:
  E* inline_[kInlineWork];
  std::size_t count_ = 0;
  std::vector<E*> spill_;
};

// Pushes children last to first, so that the stack hands them out in
// written order. E is `const ast::Expr` for the read-only walk and
// `ast::Expr` for the modifying one.
template <class E>
class ChildPusher {
 public:
  explicit ChildPusher(WorkStack<E>& work) : work_(work) {}

  void add(E& e) { work_.push(&e); }
  void add(Like<E, ast::Owned<ast::Expr>>& e) {
    if (e) work_.push(e.get());
  }
  void add(Like<E, std::vector<ast::Expr>>& list) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) work_.push(&*it);
  }
  void add(Like<E, std::optional<std::vector<ast::Expr>>>& list) {
    if (list) add(*list);
  }
  void add(Like<E, std::optional<std::vector<ast::SortedColumn>>>& list) {
    if (list)
      for (auto it = list->rbegin(); it != list->rend(); ++it) work_.push(&it->expr);
  }
  void add(Like<E, ast::FrameBound>& bound) { add(bound.expr); }
  // In written order: FILTER, PARTITION BY, ORDER BY, frame start, frame end.
  void add(Like<E, std::optional<ast::FunctionTail>>& tail) {
    if (!tail) return;
    if (tail->over_clause)
      if (auto* window = std::get_if<ast::Window>(&tail->over_clause->value)) {
        if (window->frame_clause) {
          if (window->frame_clause->end) add(*window->frame_clause->end);
          add(window->frame_clause->start);
        }
        add(window->order_by);
        add(window->partition_by);
      }
    add(tail->filter_clause);
  }

  void add_children_of(E& e) {
    std::visit(
        [&](auto& n) {
          using T = std::remove_cvref_t<decltype(n)>;
          if constexpr (std::is_same_v<T, ast::Expr::Between>) {
            add(n.end), add(n.start), add(n.lhs);
          } else if constexpr (std::is_same_v<T, ast::Expr::Binary>) {
            add(n.rhs), add(n.lhs);
          } else if constexpr (std::is_same_v<T, ast::Expr::Case>) {
            add(n.else_expr);
            for (auto it = n.when_then_pairs.rbegin(); it != n.when_then_pairs.rend(); ++it)
              add(it->second), add(it->first);
            add(n.base);
          } else if constexpr (std::is_same_v<T, ast::Expr::Cast> || std::is_same_v<T, ast::Expr::Collate> ||
                               std::is_same_v<T, ast::Expr::IsNull> || std::is_same_v<T, ast::Expr::NotNull> ||
                               std::is_same_v<T, ast::Expr::Unary>) {
            add(n.expr);
          } else if constexpr (std::is_same_v<T, ast::Expr::FunctionCall>) {
            add(n.filter_over), add(n.order_by), add(n.args);
          } else if constexpr (std::is_same_v<T, ast::Expr::FunctionCallStar>) {
            add(n.filter_over);
          } else if constexpr (std::is_same_v<T, ast::Expr::InList>) {
            add(n.rhs), add(n.lhs);
          } else if constexpr (std::is_same_v<T, ast::Expr::InSelect>) {
            add(n.lhs);
          } else if constexpr (std::is_same_v<T, ast::Expr::InTable>) {
            add(n.args), add(n.lhs);
          } else if constexpr (std::is_same_v<T, ast::Expr::Like>) {
            add(n.escape), add(n.rhs), add(n.lhs);
          } else if constexpr (std::is_same_v<T, ast::Expr::Parenthesized>) {
            add(n.exprs);
          } else if constexpr (std::is_same_v<T, ast::Expr::Raise>) {
            add(n.message);
          }
          // Every other kind is a leaf, or holds a SELECT that is not entered.
        },
        e.node);
  }

 private:
  WorkStack<E>& work_;
};

// The children are pushed after the visitor returns, so a node the visitor
// replaced has the replacement's children walked.
template <class E, class Visitor>
QuernResult<void> walk_from(E* root, Visitor& visit) {
  WorkStack<E> work;
  ChildPusher<E> children(work);
  if (root != nullptr) work.push(root);
  while (!work.empty()) {
    E* e = work.pop();
    QuernResult<void> r = visit(*e);
    if (!r) return r;
    children.add_children_of(*e);
  }
  return {};
}

}  // namespace walk_internal

template <class Visitor>
  requires std::is_invocable_r_v<QuernResult<void>, Visitor&, const quern_sqlite3_parser::parser::ast::Expr&>
QuernResult<void> walk_expr(const quern_sqlite3_parser::parser::ast::Expr& expr, Visitor&& visit) {
  return walk_internal::walk_from<const quern_sqlite3_parser::parser::ast::Expr>(&expr, visit);
}

// Walks the expression of a PRECEDING or FOLLOWING bound; other bounds have none.
template <class Visitor>
  requires std::is_invocable_r_v<QuernResult<void>, Visitor&, const quern_sqlite3_parser::parser::ast::Expr&>
QuernResult<void> walk_expr_frame_bound(const quern_sqlite3_parser::parser::ast::FrameBound& bound,
                                        Visitor&& visit) {
  return walk_internal::walk_from<const quern_sqlite3_parser::parser::ast::Expr>(bound.expr.get(), visit);
}

template <class Visitor>
  requires std::is_invocable_r_v<QuernResult<void>, Visitor&, quern_sqlite3_parser::parser::ast::Expr&>
QuernResult<void> walk_expr_mut(quern_sqlite3_parser::parser::ast::Expr& expr, Visitor&& visit) {
  return walk_internal::walk_from<quern_sqlite3_parser::parser::ast::Expr>(&expr, visit);
}

template <class Visitor>
  requires std::is_invocable_r_v<QuernResult<void>, Visitor&, quern_sqlite3_parser::parser::ast::Expr&>
QuernResult<void> walk_expr_mut_frame_bound(quern_sqlite3_parser::parser::ast::FrameBound& bound, Visitor&& visit) {
  return walk_internal::walk_from<quern_sqlite3_parser::parser::ast::Expr>(bound.expr.get(), visit);
}

}  // namespace quern_core
