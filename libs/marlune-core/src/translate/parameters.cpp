/*
 * Gives each bound parameter of a statement its number in the order of the SQL text. One walker
 * descends clause by clause through the syntax tree, going into subqueries where they stand, and
 * pushes each parameter it meets to a shared parameter table. The order of the calls in each
 * method therefore is the numbering: swapping two clauses would bind values to the wrong places.
 * The tree is changed on the way, as parameters without a text receive a generated name.
 */
#include "quern_core/translate/parameters.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quern_core/stack_room.hpp"
#include "quern_core/translate/expr/walk.hpp"

namespace quern_core {
namespace {

namespace ast = quern_sqlite3_parser::parser::ast;

// Walks a statement in the order of its SQL text, pushing each parameter
// reference as it is met.
class Numbering {
 public:
  explicit Numbering(vdbe::Parameters& parameters) : parameters_(parameters) {}

  QuernResult<void> stmt(ast::Stmt& s) {
    return std::visit(
        [&](auto& n) -> QuernResult<void> {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, ast::Stmt::Select>) {
            return select(n.select);
          } else if constexpr (std::is_same_v<T, ast::Stmt::Insert>) {
            TRY_VOID(with(n.with));
            // Other kinds of INSERT body carry no expressions to visit.
            if (auto* body = std::get_if<ast::InsertBody::Select>(&n.body.value)) {
              if (body->select) TRY_VOID(select(*body->select));
              if (body->upsert) TRY_VOID(upsert(*body->upsert));
            }
            return result_columns(n.returning);
          } else if constexpr (std::is_same_v<T, ast::Stmt::Update>) {
            TRY_VOID(with(n.with));
            for (ast::Set& set : n.sets) TRY_VOID(expr(set.expr));
            if (n.from) TRY_VOID(from(*n.from));
            TRY_VOID(expr(n.where_clause));
            TRY_VOID(result_columns(n.returning));
            // RETURNING stands before ORDER BY and LIMIT in the text of an UPDATE or DELETE, so it
            // is numbered before them.
            TRY_VOID(sorted(n.order_by));
            return limit(n.limit);
          } else if constexpr (std::is_same_v<T, ast::Stmt::Delete>) {
            TRY_VOID(with(n.with));
            TRY_VOID(expr(n.where_clause));
            TRY_VOID(result_columns(n.returning));
            TRY_VOID(sorted(n.order_by));
            return limit(n.limit);
          } else {
            // Definitions and commands bind no values.
            return {};
          }
        },
        s.node);
  }

  QuernResult<void> select(ast::Select& s) {
    // Nested subqueries recurse through here, so nesting that is too deep ends in an error instead
    // of exhausting the stack.
    TRY_VOID(check_stack_room());
    TRY_VOID(with(s.with));
    if (s.body.select) TRY_VOID(one_select(*s.body.select));
    // All arms of a compound come before ORDER BY and LIMIT, which belong to the compound as a
    // whole and are written after its last arm.
    if (s.body.compounds)
      for (ast::CompoundSelect& arm : *s.body.compounds)
        if (arm.select) TRY_VOID(one_select(*arm.select));
    TRY_VOID(sorted(s.order_by));
    if (s.limit) TRY_VOID(limit(*s.limit));
    return {};
  }

 private:
  QuernResult<void> variable(ast::Expr::Variable& v) {
    const std::size_t index = TRY(parameters_.push(v.text));
    // The index just assigned goes into the name, so a parameter without text that gets index 3
    // becomes __param_3 and can be told apart from the others.
    if (v.text.empty()) v.text = "__param_" + std::to_string(index);
    return {};
  }

  QuernResult<void> expr(ast::Expr& root) {
    // The walk visits IN (SELECT ...) before its left operand and never
    // enters the SELECT, while the text has the operand first. The visitor
    // numbers the operand and then the SELECT itself, and holds the operand
    // aside until the walk is over so that the walk does not meet it again.
    std::vector<std::pair<ast::Owned<ast::Expr>*, ast::Owned<ast::Expr>>> held;
    // A destructor does the restoring so that the operands return to the tree on an early error
    // too. It runs after the walk has finished, as the return value is computed first.
    struct PutBack {
      decltype(held)& items;
      ~PutBack() {
        for (auto it = items.rbegin(); it != items.rend(); ++it) *it->first = std::move(it->second);
      }
    } put_back{held};

    return walk_expr_mut(root, [&](ast::Expr& node) -> QuernResult<void> {
      if (auto* v = node.get_if<ast::Expr::Variable>()) return variable(*v);
      // The visitor goes into subqueries itself, through select, so their clauses follow the same
      // text order as the outer statement's.
      if (auto* e = node.get_if<ast::Expr::Exists>()) return e->select ? select(*e->select) : QuernResult<void>{};
      if (auto* q = node.get_if<ast::Expr::Subquery>()) return q->select ? select(*q->select) : QuernResult<void>{};
      if (auto* in = node.get_if<ast::Expr::InSelect>()) {
        // The operand gets a walk of its own with its own held list, so an IN nested inside it is
        // restored before this operand is moved aside.
        if (in->lhs) TRY_VOID(expr(*in->lhs));
        if (in->rhs) TRY_VOID(select(*in->rhs));
        if (in->lhs) held.emplace_back(&in->lhs, std::move(in->lhs));
      }
      return {};
    });
  }

  // An absent clause counts as success, which lets callers pass optional clauses without testing
  // them.
  QuernResult<void> expr(std::optional<ast::Expr>& e) { return e ? expr(*e) : QuernResult<void>{}; }

  QuernResult<void> exprs(std::optional<std::vector<ast::Expr>>& list) {
    if (list)
      for (ast::Expr& e : *list) TRY_VOID(expr(e));
    return {};
  }

  QuernResult<void> sorted(std::optional<std::vector<ast::SortedColumn>>& list) {
    if (list)
      for (ast::SortedColumn& c : *list) TRY_VOID(expr(c.expr));
    return {};
  }

  QuernResult<void> limit(ast::Limit& l) {
    TRY_VOID(expr(l.expr));
    return expr(l.offset);
  }
  QuernResult<void> limit(std::optional<ast::Limit>& l) { return l ? limit(*l) : QuernResult<void>{}; }

  QuernResult<void> result_columns(std::vector<ast::ResultColumn>& columns) {
    // Only expression columns can hold parameters; the other forms are passed over.
    for (ast::ResultColumn& c : columns)
      if (auto* e = std::get_if<ast::ResultColumn::Expr>(&c.value)) TRY_VOID(expr(e->expr));
    return {};
  }
  QuernResult<void> result_columns(std::optional<std::vector<ast::ResultColumn>>& columns) {
    return columns ? result_columns(*columns) : QuernResult<void>{};
  }

  QuernResult<void> with(std::optional<ast::With>& w) {
    // The WITH clause is written ahead of the statement it serves, so callers visit it first.
    if (w)
      for (ast::CommonTableExpr& cte : w->ctes)
        if (cte.select) TRY_VOID(select(*cte.select));
    return {};
  }

  QuernResult<void> one_select(ast::OneSelect& one) {
    if (auto* values = std::get_if<ast::OneSelect::Values>(&one.value)) {
      for (std::vector<ast::Expr>& row : values->rows)
        for (ast::Expr& e : row) TRY_VOID(expr(e));
      return {};
    }
    ast::SelectInner* inner = std::get<ast::OneSelect::Select>(one.value).inner.get();
    if (inner == nullptr) return {};
    // The clauses follow in written order: result columns, FROM, WHERE, GROUP BY, HAVING, then
    // named windows. A parameter in the result list thus gets a lower number than one in a FROM
    // subquery, although FROM is evaluated earlier.
    TRY_VOID(result_columns(inner->columns));
    if (inner->from) TRY_VOID(from(*inner->from));
    TRY_VOID(expr(inner->where_clause));
    if (inner->group_by) {
      for (ast::Expr& e : inner->group_by->exprs) TRY_VOID(expr(e));
      if (inner->group_by->having) TRY_VOID(expr(*inner->group_by->having));
    }
    if (inner->window_clause)
      for (ast::WindowDef& def : *inner->window_clause) TRY_VOID(window(def.window));
    return {};
  }

  QuernResult<void> window(ast::Window& w) {
    TRY_VOID(exprs(w.partition_by));
    TRY_VOID(sorted(w.order_by));
    if (w.frame_clause) {
      // A frame bound has an expression only when it gives a distance, and the end bound may be
      // missing altogether.
      if (w.frame_clause->start.expr) TRY_VOID(expr(*w.frame_clause->start.expr));
      if (w.frame_clause->end && w.frame_clause->end->expr) TRY_VOID(expr(*w.frame_clause->end->expr));
    }
    return {};
  }

  QuernResult<void> from(ast::FromClause& f) {
    if (f.select) TRY_VOID(select_table(*f.select));
    if (f.joins)
      for (ast::JoinedSelectTable& join : *f.joins) {
        // Each ON condition is numbered right after its own table and before the next join,
        // matching a JOIN b ON ... JOIN c ON .... The other constraint form, a list of column
        // names, has no expressions.
        TRY_VOID(select_table(join.table));
        if (join.constraint)
          if (auto* on = std::get_if<ast::JoinConstraint::On>(&join.constraint->value)) TRY_VOID(expr(on->expr));
      }
    return {};
  }

  QuernResult<void> select_table(ast::SelectTable& t) {
    if (auto* call = std::get_if<ast::SelectTable::TableCall>(&t.value)) return exprs(call->args);
    if (auto* sub = std::get_if<ast::SelectTable::Select>(&t.value))
      return sub->select ? select(*sub->select) : QuernResult<void>{};
    // A parenthesized join has a FROM clause of its own, which is walked in place.
    if (auto* nested = std::get_if<ast::SelectTable::Sub>(&t.value)) return from(nested->from);
    return {};
  }

  // ON CONFLICT (targets) WHERE ... DO UPDATE SET ... WHERE ..., clause by clause.
  QuernResult<void> upsert(ast::Upsert& first) {
    // Several ON CONFLICT clauses form a linked list in written order; a loop follows it without
    // deepening the recursion.
    for (ast::Upsert* u = &first; u != nullptr; u = u->next.get()) {
      if (u->index) {
        for (ast::SortedColumn& c : u->index->targets) TRY_VOID(expr(c.expr));
        TRY_VOID(expr(u->index->where_clause));
      }
      if (u->do_clause)
        if (auto* update = std::get_if<ast::UpsertDo::Update>(&u->do_clause->value)) {
          for (ast::Set& set : update->sets) TRY_VOID(expr(set.expr));
          TRY_VOID(expr(update->where_clause));
        }
    }
    return {};
  }

  // Held by reference, so numbering continues from whatever the caller's table already contains.
  vdbe::Parameters& parameters_;
};

}  // namespace

// When this fails midway, parameters met before the error stay registered and named, so the
// statement and the table may be left partly numbered.
QuernResult<void> number_parameters(ast::Stmt& stmt, vdbe::Parameters& parameters) {
  return Numbering(parameters).stmt(stmt);
}

QuernResult<void> number_parameters(ast::Select& select, vdbe::Parameters& parameters) {
  return Numbering(parameters).select(select);
}

}  // namespace quern_core
