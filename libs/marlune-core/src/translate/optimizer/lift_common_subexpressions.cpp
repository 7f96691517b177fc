/*
 * Factors conditions shared by every branch of an OR out of it, so that (a AND b) OR (a AND c)
 * becomes b OR c plus a separate WHERE term a. Each term whose top node is an OR is split into
 * branches and each branch into conjuncts; the shared ones are appended to the WHERE clause, whose
 * terms are ANDed together. Appended terms are reached by the same loop, so a lifted term that is
 * itself an OR is treated in turn.
 */
#include "quern_core/translate/optimizer/lift_common_subexpressions.hpp"

#include <algorithm>
#include <utility>

#include "quern_core/translate/expr/binary_emit.hpp"
#include "quern_core/util.hpp"

namespace quern_core {

namespace {

std::vector<ast::Expr> flatten(ast::Expr expr, ast::Operator op) {
  std::vector<ast::Expr> out;
  std::vector<ast::Expr> pending;
  pending.push_back(std::move(expr));
  // Right operands wait on the stack, so operands come out left to right.
  while (!pending.empty()) {
    ast::Expr e = std::move(pending.back());
    pending.pop_back();
    if (auto* bin = e.get_if<ast::Expr::Binary>(); bin != nullptr && bin->op == op) {
      pending.push_back(std::move(*bin->rhs));
      pending.push_back(std::move(*bin->lhs));
    } else {
      out.push_back(std::move(e));
    }
  }
  return out;
}

// Builds a left-leaning tree, so a, b, c become (a op b) op c. The list must not be empty.
ast::Expr chain(std::vector<ast::Expr> items, ast::Operator op) {
  ast::Expr out = std::move(items.front());
  for (std::size_t i = 1; i < items.size(); ++i) out = ast::Expr::binary(std::move(out), op, std::move(items[i]));
  return out;
}

bool is_top_level_or(const ast::Expr& e) {
  const auto* bin = e.get_if<ast::Expr::Binary>();
  return bin != nullptr && bin->op == ast::Operator::Or;
}

}  // namespace

std::vector<ast::Expr> flatten_or_expr_owned(ast::Expr expr) { return flatten(std::move(expr), ast::Operator::Or); }
std::vector<ast::Expr> flatten_and_expr_owned(ast::Expr expr) { return flatten(std::move(expr), ast::Operator::And); }

QuernResult<void> lift_common_subexpressions_from_binary_or_terms(std::vector<WhereTerm>& where_clause) {
  for (std::size_t i = 0; i < where_clause.size(); ++i) {
    if (!is_top_level_or(where_clause[i].expr)) continue;
    // This works on a copy, so the term stays intact if nothing turns out to be shared.
    std::vector<ast::Expr> operands = flatten_or_expr_owned(where_clause[i].expr);
    if (operands.size() < 2) throw InternalFault("an OR has at least two operands");
    std::vector<std::pair<std::vector<ast::Expr>, std::size_t>> records;
    records.reserve(operands.size());
    for (ast::Expr& operand : operands) {
      // Parentheses hide the AND inside a branch; their depth is kept so that the rebuilt branch
      // can be wrapped again.
      auto [e, depth] = TRY(unwrap_parens_owned(std::move(operand)));
      records.emplace_back(flatten_and_expr_owned(std::move(e)), depth);
    }
    std::vector<ast::Expr> common = records.front().first;
    for (std::size_t r = 1; r < records.size(); ++r) {
      const auto& conjuncts = records[r].first;
      std::erase_if(common, [&](const ast::Expr& c) {
        return std::none_of(conjuncts.begin(), conjuncts.end(),
                            [&](const ast::Expr& x) { return exprs_are_equivalent(c, x); });
      });
    }
    if (common.empty()) continue;

    std::vector<ast::Expr> branches;
    branches.reserve(records.size());
    bool implied = false;
    for (auto& [conjuncts, depth] : records) {
      std::erase_if(conjuncts,
                    [&](const ast::Expr& x) { return std::find(common.begin(), common.end(), x) != common.end(); });
      // In a OR (a AND b) the first branch is nothing but the shared a. Once a holds the OR holds
      // as well, so the lifted a replaces the whole term.
      if (conjuncts.empty()) {
        implied = true;
        break;
      }
      ast::Expr branch = chain(std::move(conjuncts), ast::Operator::And);
      for (std::size_t d = 0; d < depth; ++d) {
        std::vector<ast::Expr> one;
        one.push_back(std::move(branch));
        branch = ast::Expr::parenthesized(std::move(one));
      }
      branches.push_back(std::move(branch));
    }
    if (implied) {
      where_clause[i].consumed = true;
    } else {
      if (branches.size() < 2) throw InternalFault("an OR keeps at least two branches");
      where_clause[i].expr = chain(std::move(branches), ast::Operator::Or);
    }
    // Taken by value before the appends, which may reallocate the vector. Lifted terms keep the
    // tie to their outer join, since a condition of its ON clause must not start filtering joined
    // rows like a plain WHERE term.
    const auto from_outer_join = where_clause[i].from_outer_join;
    for (ast::Expr& c : common) where_clause.push_back(WhereTerm{std::move(c), from_outer_join, false, false});
  }
  return {};
}

}  // namespace quern_core
