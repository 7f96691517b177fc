// Expression equivalence, the virtual-table push-down test, and the columns
// of a view.

#include <type_traits>

#include "quern_core/function.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/translate/expr/walk.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/translate/select.hpp"
#include "quern_core/util.hpp"
#include "support/numeric.hpp"
#include "support/ascii.hpp"

namespace quern_core {
namespace {

// Operators whose operands may trade places without changing the result. Others fall to the
// default and match in written order only, so a - b is not matched with b - a.
bool is_commutative(ast::Operator op) noexcept {
  switch (op) {
    case ast::Operator::Add:
    case ast::Operator::BitwiseAnd:
    case ast::Operator::BitwiseOr:
    case ast::Operator::Equals:
    case ast::Operator::Multiply:
    case ast::Operator::NotEquals:
      return true;
    default:
      return false;
  }
}

// Operands the parser always fills; both missing counts as the same.
bool equivalent(const ast::Owned<ast::Expr>& a, const ast::Owned<ast::Expr>& b) {
  // Settles the missing operands first, as the call below dereferences both.
  if (!a || !b) return !a && !b;
  return exprs_are_equivalent(*a, *b);
}

// Compares position by position: the same expressions in another order do not match.
bool equivalent_lists(const std::vector<ast::Expr>& a, const std::vector<ast::Expr>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!exprs_are_equivalent(a[i], b[i])) return false;
  return true;
}

bool literals_equivalent(const ast::Literal& a, const ast::Literal& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ast::Literal::Kind::Numeric:
      // 1 and 1.0 are of two types, 'a' and 'A' two texts: only the same
      // spelling is the same value.
      return a.text == b.text;
    case ast::Literal::Kind::String:
      return a.text == b.text;
    case ast::Literal::Kind::Keyword:
      // Keywords match in any ASCII letter case, unlike the text, number and blob literals around
      // them.
      return check_ident_equivalency(a.text, b.text);
    case ast::Literal::Kind::Blob:
      return a.text == b.text;
    default:
      return true;
  }
}

bool casts_equivalent(const ast::Expr::Cast& a, const ast::Expr::Cast& b) {
  if (!equivalent(a.expr, b.expr)) return false;
  // A cast without a type name matches nothing, not even another such cast. Type names are
  // compared as written apart from case, so INT and INTEGER differ.
  if (!a.type_name || !b.type_name) return false;
  return support::ascii_iequals(a.type_name->name, b.type_name->name);
}

bool cases_equivalent(const ast::Expr::Case& a, const ast::Expr::Case& b) {
  if (!(a.base == b.base)) return false;
  // The pairs are compared in order, because CASE takes the first WHEN that holds and a reordered
  // list may give another result.
  if (a.when_then_pairs.size() != b.when_then_pairs.size()) return false;
  for (std::size_t i = 0; i < a.when_then_pairs.size(); ++i) {
    const auto& [aw, at] = a.when_then_pairs[i];
    const auto& [bw, bt] = b.when_then_pairs[i];
    if (!exprs_are_equivalent(aw, bw) || !exprs_are_equivalent(at, bt)) return false;
  }
  return a.else_expr == b.else_expr;
}

bool calls_equivalent(const ast::Expr::FunctionCall& a, const ast::Expr::FunctionCall& b) {
  // Only the name is matched without regard to case here. Arguments, ordering and tail go through
  // the tree's own ==, not through exprs_are_equivalent, so this function does not apply the
  // operand swapping or parenthesis rules to them.
  return support::ascii_iequals(a.name.text, b.name.text) && a.distinctness == b.distinctness && a.args == b.args &&
         a.order_by == b.order_by && a.filter_over == b.filter_over;
}

bool star_calls_equivalent(const ast::Expr::FunctionCallStar& a, const ast::Expr::FunctionCallStar& b) {
  if (!support::ascii_iequals(a.name.text, b.name.text)) return false;
  // Without tails on both sides the name alone decides, so count(*) matches COUNT(*). A tail on
  // one side only is a difference.
  if (!a.filter_over || !b.filter_over) return !a.filter_over && !b.filter_over;
  const ast::FunctionTail& x = *a.filter_over;
  const ast::FunctionTail& y = *b.filter_over;
  if (!x.filter_clause || !y.filter_clause) return false;
  if (!exprs_are_equivalent(*x.filter_clause, *y.filter_clause)) return false;
  // A window on one side only is a different computation: an aggregate
  // against a window function.
  return x.over_clause == y.over_clause;
}

// The rule of one kind when both expressions are of kind T.
template <class T>
bool same_kind_equivalent(const T& a, const T& b, const ast::Expr& whole_a, const ast::Expr& whole_b) {
  using E = ast::Expr;
  // The chain is resolved at compile time for the kind T. A new expression kind needs no branch to
  // compile: it falls to the last one and is compared by the tree's own ==.
  if constexpr (std::is_same_v<T, E::Between>) {
    return a.not_ == b.not_ && equivalent(a.lhs, b.lhs) && equivalent(a.start, b.start) && equivalent(a.end, b.end);
  } else if constexpr (std::is_same_v<T, E::Binary>) {
    if (a.op != b.op) return false;
    // Tries the written order, then the swapped one: for a + b against b + a the first fails, and
    // the second pairs a with a and b with b. Grouping is not rearranged, so (a + b) + c does not
    // match a + (b + c).
    if (equivalent(a.lhs, b.lhs) && equivalent(a.rhs, b.rhs)) return true;
    return is_commutative(a.op) && equivalent(a.lhs, b.rhs) && equivalent(a.rhs, b.lhs);
  } else if constexpr (std::is_same_v<T, E::Unary>) {
    return a.op == b.op && equivalent(a.expr, b.expr);
  } else if constexpr (std::is_same_v<T, E::IsNull> || std::is_same_v<T, E::NotNull>) {
    // Both sides are of the same kind T, so IS NULL is never compared with NOT NULL here.
    return equivalent(a.expr, b.expr);
  } else if constexpr (std::is_same_v<T, E::Case>) {
    return cases_equivalent(a, b);
  } else if constexpr (std::is_same_v<T, E::Cast>) {
    return casts_equivalent(a, b);
  } else if constexpr (std::is_same_v<T, E::Collate>) {
    return equivalent(a.expr, b.expr) && support::ascii_iequals(a.collation, b.collation);
  } else if constexpr (std::is_same_v<T, E::Id>) {
    return check_ident_equivalency(a.id.text, b.id.text);
  } else if constexpr (std::is_same_v<T, E::Qualified>) {
    return check_ident_equivalency(a.table.as_str(), b.table.as_str()) &&
           check_ident_equivalency(a.column.as_str(), b.column.as_str());
  } else if constexpr (std::is_same_v<T, E::DoublyQualified>) {
    return check_ident_equivalency(a.schema.as_str(), b.schema.as_str()) &&
           check_ident_equivalency(a.table.as_str(), b.table.as_str()) &&
           check_ident_equivalency(a.column.as_str(), b.column.as_str());
  } else if constexpr (std::is_same_v<T, E::InList>) {
    if (a.not_ != b.not_ || !equivalent(a.lhs, b.lhs)) return false;
    // An empty list is held as no list: two empty lists are the same.
    if (!a.rhs || !b.rhs) return !a.rhs && !b.rhs;
    return equivalent_lists(*a.rhs, *b.rhs);
  } else if constexpr (std::is_same_v<T, E::FunctionCall>) {
    return calls_equivalent(a, b);
  } else if constexpr (std::is_same_v<T, E::FunctionCallStar>) {
    return star_calls_equivalent(a, b);
  } else if constexpr (std::is_same_v<T, E::Literal>) {
    return literals_equivalent(a.value, b.value);
  } else if constexpr (std::is_same_v<T, E::Variable>) {
    // A parameter without text matches nothing, itself included, since two nameless parameters can
    // be bound to different values. Others match by exact spelling, case included.
    return !a.text.empty() && a.text == b.text;
  } else {
    return whole_a == whole_b;
  }
}

// Tells whether a call gives the same result for the same arguments, as can_pushdown_predicate
// requires. Aggregates and external functions are refused outright. Among the scalar functions the
// list names the exceptions, so a new one counts as deterministic until it is added there.
bool is_deterministic(const Func& f) noexcept {
  if (f.get_if<AggFunc>() != nullptr) return false;
  if (f.get_if<std::shared_ptr<const ExternalFunc>>() != nullptr) return false;
  const ScalarFunc* s = f.get_if<ScalarFunc>();
  if (s == nullptr) return true;  // math, vector, JSON and ALTER TABLE helpers
  switch (*s) {
    // Among these are functions that read the connection's change counters or last rowid, random
    // sources, and date functions, which can depend on the current time through 'now'.
    case ScalarFunc::Changes:
    case ScalarFunc::Random:
    case ScalarFunc::RandomBlob:
    case ScalarFunc::Date:
    case ScalarFunc::Time:
    case ScalarFunc::TotalChanges:
    case ScalarFunc::DateTime:
    case ScalarFunc::UnixEpoch:
    case ScalarFunc::JulianDay:
    case ScalarFunc::LastInsertRowid:
    case ScalarFunc::StrfTime:
    case ScalarFunc::Printf:
    case ScalarFunc::TimeDiff:
      return false;
    default:
      return true;
  }
}

}  // namespace

// True when the two expressions are recognised as the same computation. False means only that no
// rule here matched them, so callers must not read it as proof that the results differ.
bool exprs_are_equivalent(const ast::Expr& a, const ast::Expr& b) {
  const auto* pa = a.get_if<ast::Expr::Parenthesized>();
  const auto* pb = b.get_if<ast::Expr::Parenthesized>();
  // Parentheses around a single expression are looked through, at any depth: ((a)) against (a)
  // compares (a) with a, then a with a. A list such as (a, b) matches only another parenthesized
  // list of equal length, never a single expression.
  if (pa && pb) return equivalent_lists(pa->exprs, pb->exprs);
  if (pa) return pa->exprs.size() == 1 && exprs_are_equivalent(pa->exprs[0], b);
  if (pb) return pb->exprs.size() == 1 && exprs_are_equivalent(a, pb->exprs[0]);
  // Must come before the visit: with equal indexes std::get below finds the same alternative in b
  // and cannot throw.
  if (a.node.index() != b.node.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        return same_kind_equivalent(x, std::get<T>(b.node), a, b);
      },
      a.node);
}

// Tells whether a term can be evaluated by the virtual table at the given position of the join
// order. The tables it reads must stand at or before that position, and its function calls must be
// deterministic. With the order t1, t2, t3 and position 1, t1.a = t2.b passes while t3.c = 5 does
// not. A term that meets neither tables nor functions passes.
QuernResult<bool> can_pushdown_predicate(const ast::Expr& expr, std::size_t position,
                                         std::span<const JoinOrderMember> join_order) {
  bool answer = true;
  const auto position_of = [&](ast::TableReferenceId table) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < join_order.size(); ++i)
      if (join_order[i].table_id == table) return i;
    return std::nullopt;
  };
  const auto check_table = [&](ast::TableReferenceId table) {
    // A table outside the join order cannot be read at this loop: keep the
    // term on our side.
    const auto at = position_of(table);
    // The answer can go from true to false but never back, so one unsuitable part settles it for
    // the whole term.
    if (!at || *at > position) answer = false;
  };
  const auto visit = [&](const ast::Expr& e) -> QuernResult<void> {
    if (const auto* c = e.get_if<ast::Expr::Column>()) {
      check_table(c->table);
    } else if (const auto* r = e.get_if<ast::Expr::RowId>()) {
      check_table(r->table);
    } else if (const auto* call = e.get_if<ast::Expr::FunctionCall>()) {
      const std::size_t argc = call->args ? call->args->size() : 0;
      // A function that cannot be resolved is returned as an error, not as a false answer. The
      // argument count takes part in the lookup, and a call without an argument list counts as 0.
      const Func f = TRY(Func::resolve_function(normalize_ident(call->name.text), argc));
      if (!is_deterministic(f)) answer = false;
    }
    return {};
  };
  TRY_VOID(walk_expr(expr, visit));
  return answer;
}

// Names declared by the view replace those of its SELECT, but their number must agree: three
// declared names over two result columns is a parse error. Without declared names the derived ones
// are used, and a missing name stays missing.
QuernResult<std::vector<Column>> view_columns_from_names(const View& view,
                                                         std::vector<std::optional<std::string>> derived_names) {
  std::vector<std::optional<std::string>> names;
  if (view.explicit_column_names) {
    const auto& declared = *view.explicit_column_names;
    if (declared.size() != derived_names.size())
      return fail(QuernError::parse("expected " + std::to_string(declared.size()) + " columns for " + view.name +
                                    " but got " + std::to_string(derived_names.size())));
    names.assign(declared.begin(), declared.end());
  } else {
    names = std::move(derived_names);
  }
  std::vector<Column> columns;
  columns.reserve(names.size());
  for (auto& name : names) {
    // Only the name is filled in; the other fields of the column keep their defaults.
    Column c;
    c.name = std::move(name);
    columns.push_back(std::move(c));
  }
  return columns;
}

// Plans the view's SELECT just to learn the names of its result columns, then lets the plan go.
// Errors in planning are returned to the caller, whereas a view without a SELECT breaks an
// internal rule and throws.
QuernResult<std::vector<Column>> resolve_view_columns(const Schema& schema, const PlanningSymbols& syms,
                                                      const View& view) {
  if (!view.select) throw InternalFault("view " + view.name + " has no SELECT");
  TableRefIdCounter counter;
  const Plan plan = TRY(prepare_select_plan(schema, *view.select, syms, {}, counter,
                                            QueryDestination::coroutine_placeholder()));
  // Points into plan, so it is good only while plan lives; the names are copied out before the
  // function returns.
  const SelectPlan* first = plan.select();
  if (first == nullptr)
    if (const CompoundSelectPlan* compound = plan.compound()) first = &compound->first_arm();
  std::vector<std::optional<std::string>> names;
  // If the plan is neither kind, the list stays empty, and a view that declares names then fails
  // the count check in view_columns_from_names.
  if (first != nullptr) {
    names.reserve(first->result_columns.size());
    for (const ResultSetColumn& rc : first->result_columns) names.push_back(rc.name(first->table_references));
  }
  return view_columns_from_names(view, std::move(names));
}

}  // namespace quern_core
