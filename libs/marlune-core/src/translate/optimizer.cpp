#include "quern_core/translate/optimizer.hpp"

#include "quern_core/stack_room.hpp"
#include "quern_core/translate/correlation.hpp"

#include <string>
#include <string_view>

#include "quern_core/function.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/translate/display.hpp"
#include "quern_core/translate/expr/walk.hpp"
#include "quern_core/translate/optimizer/access_method.hpp"
#include "quern_core/translate/optimizer/dml_safety.hpp"
#include "quern_core/translate/optimizer/lift_common_subexpressions.hpp"
#include "quern_core/util.hpp"
#include "support/ascii.hpp"
#include "support/numeric.hpp"

namespace quern_core {

namespace {

// A numeric text's truth: any non-zero value (NaN included) is true.
std::optional<AlwaysTrueOrFalse> numeric_truth(std::string_view text) {
  if (auto i = support::parse_i64(text))
    return *i == 0 ? AlwaysTrueOrFalse::AlwaysFalse : AlwaysTrueOrFalse::AlwaysTrue;
  if (auto f = support::parse_f64(text))
    return *f == 0.0 ? AlwaysTrueOrFalse::AlwaysFalse : AlwaysTrueOrFalse::AlwaysTrue;
  return std::nullopt;
}

std::optional<AlwaysTrueOrFalse> truth_of(const ast::Expr& e) {
  using T = AlwaysTrueOrFalse;
  if (const auto* lit = e.get_if<ast::Expr::Literal>()) {
    if (lit->value.kind == ast::Literal::Kind::Numeric) return numeric_truth(lit->value.text);
    if (lit->value.kind == ast::Literal::Kind::String) {
      std::string_view text = lit->value.text;
      while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
      while (!text.empty() && text.back() == '\'') text.remove_suffix(1);
      // A text condition is tested through its numeric prefix at run time
      // (none counts as 0). Fold only where that and the text read as a whole
      // number agree: '1abc', ' 1' or 'inf' are left to the run.
      const auto prefix = checked_cast_text_to_numeric(text);
      const bool prefix_true =
          prefix && (prefix->is_integer() ? prefix->as_integer() != 0 : prefix->as_float() != 0.0);
      const T at_run_time = prefix_true ? T::AlwaysTrue : T::AlwaysFalse;
      if (auto v = numeric_truth(text)) return *v == at_run_time ? v : std::nullopt;
      if (!prefix) return T::AlwaysFalse;
      return std::nullopt;
    }
    return std::nullopt;
  }
  if (const auto* bin = e.get_if<ast::Expr::Binary>()) {
    const auto l = truth_of(*bin->lhs);
    const auto r = truth_of(*bin->rhs);
    if (bin->op == ast::Operator::And) {
      if (l == T::AlwaysFalse || r == T::AlwaysFalse) return T::AlwaysFalse;
      if (l == T::AlwaysTrue && r == T::AlwaysTrue) return T::AlwaysTrue;
      return std::nullopt;
    }
    if (bin->op == ast::Operator::Or) {
      if (l == T::AlwaysTrue || r == T::AlwaysTrue) return T::AlwaysTrue;
      if (l == T::AlwaysFalse && r == T::AlwaysFalse) return T::AlwaysFalse;
      return std::nullopt;
    }
    return std::nullopt;
  }
  if (const auto* un = e.get_if<ast::Expr::Unary>()) {
    const auto v = truth_of(*un->expr);
    if (un->op == ast::UnaryOperator::Negative) return v;
    if (un->op == ast::UnaryOperator::Not) {
      if (!v) return std::nullopt;
      return *v == T::AlwaysTrue ? T::AlwaysFalse : T::AlwaysTrue;
    }
    return std::nullopt;
  }
  if (const auto* in = e.get_if<ast::Expr::InList>()) {
    if (!in->rhs || in->rhs->empty()) return in->not_ ? T::AlwaysTrue : T::AlwaysFalse;
    return std::nullopt;
  }
  return std::nullopt;
}

bool all_constant(const std::vector<ast::Expr>& list, const SymbolTable* functions) {
  for (const ast::Expr& e : list)
    if (!is_constant(e, functions)) return false;
  return true;
}

bool function_is_constant(const ast::Expr::FunctionCall& call, const SymbolTable* functions) {
  const std::string name = normalize_ident(call.name.text);
  const std::size_t argc = call.args ? call.args->size() : 0;
  auto func = Func::resolve_function(name, argc);
  // Neither an unknown name nor an extension function is constant.
  if (!func) return false;
  const bool args_constant = !call.args || all_constant(*call.args, functions);
  if (func->get_if<AggFunc>() != nullptr) return false;
  if (const auto* scalar = func->get_if<ScalarFunc>()) {
    switch (*scalar) {
      case ScalarFunc::Changes: case ScalarFunc::Random: case ScalarFunc::RandomBlob: case ScalarFunc::Date:
      case ScalarFunc::Time: case ScalarFunc::TotalChanges: case ScalarFunc::DateTime: case ScalarFunc::UnixEpoch:
      case ScalarFunc::JulianDay: case ScalarFunc::LastInsertRowid: case ScalarFunc::StrfTime:
      case ScalarFunc::Printf: case ScalarFunc::TimeDiff:
        return false;
      default:
        return args_constant;
    }
  }
  if (func->get_if<std::shared_ptr<const ExternalFunc>>() != nullptr) return false;
  return args_constant;  // math, vector, JSON and ALTER TABLE support functions
}

bool is_nonnull_list(const std::vector<ast::Expr>& list, const TableReferences& refs) {
  for (const ast::Expr& e : list)
    if (!is_nonnull(e, refs)) return false;
  return true;
}

QuernResult<void> rewrite_all(std::vector<WhereTerm>& terms, std::size_t& counter) {
  for (WhereTerm& term : terms) TRY_VOID(rewrite_expr(term.expr, counter));
  return {};
}

QuernResult<void> rewrite_all(std::optional<std::vector<OrderByTerm>>& order_by, std::size_t& counter) {
  if (order_by)
    for (OrderByTerm& term : *order_by) TRY_VOID(rewrite_expr(term.first, counter));
  return {};
}

bool reads_through_index(const Operation& op) noexcept { return op.index() != nullptr && *op.index() != nullptr; }

QuernResult<void> optimize_delete_plan(DeletePlan& plan, const Schema& schema) {
  std::size_t counter = 1;
  TRY_VOID(rewrite_all(plan.where_clause, counter));
  if (fold_constant_conditions(plan.where_clause, plan.contains_constant_false_condition)) return {};
  if (plan.table_references.joined_tables.empty()) return {};
  auto snapshot = AccessMethodSnapshot::capture(plan.table_references.joined_tables.front(), plan.where_clause,
                                                plan.order_by);
  OptionalBox<plan::GroupBy> no_group_by;
  TRY_VOID(optimize_table_access(plan.table_references, schema, plan.where_clause, plan.order_by, no_group_by));
  JoinedTable& first = plan.table_references.joined_tables.front();
  // Deleting rows while walking an index of the same table could skip or
  // revisit entries: keep the scan that planning chose.
  if (reads_through_index(first.op)) std::move(snapshot).restore(first, plan.where_clause, plan.order_by);
  return {};
}

QuernResult<void> optimize_update_plan(UpdatePlan& plan, const Schema& schema) {
  std::size_t counter = 1;
  for (auto& set : plan.set_clauses) TRY_VOID(rewrite_expr(set.second, counter));
  TRY_VOID(rewrite_all(plan.where_clause, counter));
  TRY_VOID(rewrite_all(plan.order_by, counter));
  if (plan.returning)
    for (ResultSetColumn& column : *plan.returning) TRY_VOID(rewrite_expr(column.expr, counter));
  if (fold_constant_conditions(plan.where_clause, plan.contains_constant_false_condition)) return {};
  if (plan.table_references.joined_tables.empty()) return {};
  auto snapshot = AccessMethodSnapshot::capture(plan.table_references.joined_tables.front(), plan.where_clause,
                                                plan.order_by);
  OptionalBox<plan::GroupBy> no_group_by;
  TRY_VOID(optimize_table_access(plan.table_references, schema, plan.where_clause, plan.order_by, no_group_by));
  JoinedTable& first = plan.table_references.joined_tables.front();
  if (!update_access_method_is_safe(first, plan)) std::move(snapshot).restore(first, plan.where_clause, plan.order_by);
  return {};
}

QuernResult<void> optimize_plan_variant(Plan& plan, const Schema& schema) {
  if (auto* select = plan.select()) return optimize_select_plan(*select, schema);
  if (auto* compound = plan.compound()) {
    TRY_VOID(optimize_select_plan(compound->right_most, schema));
    for (auto& arm : compound->left) TRY_VOID(optimize_select_plan(arm.first, schema));
    return {};
  }
  if (auto* del = std::get_if<DeletePlan>(&plan.value)) return optimize_delete_plan(*del, schema);
  return optimize_update_plan(std::get<UpdatePlan>(plan.value), schema);
}

}  // namespace

QuernResult<void> optimize_plan(Plan& plan, const Schema& schema) {
  TRY_VOID(check_stack_room());
  TRY_VOID(optimize_plan_variant(plan, schema));
  // The plan is rendered only when someone listens.
  QUERN_DIAG(Debug, to_sql_string(plan));
  return {};
}

QuernResult<void> optimize_select_plan(SelectPlan& plan, const Schema& schema) {
  for (JoinedTable& table : plan.table_references.joined_tables) {
    auto* subquery = std::get_if<FromClauseSubquery>(&table.table.kind());
    if (subquery == nullptr) continue;
    if (Plan* inner = plan_of(*subquery)) TRY_VOID(optimize_plan(*inner, schema));
  }
  // Correlated subqueries read the level's tables through its cursors: what
  // they read decides whether an index covers a table.
  mark_columns_read_by_subqueries(plan, schema, PlanningSymbols{});
  std::size_t counter = 1;
  for (ResultSetColumn& column : plan.result_columns) TRY_VOID(rewrite_expr(column.expr, counter));
  for (Aggregate& agg : plan.aggregates) {
    // The arguments are what code generation evaluates: they take the same
    // rewrites, numbered as in the call they were copied from.
    std::size_t args_counter = counter;
    TRY_VOID(rewrite_expr(agg.original_expr, counter));
    for (ast::Expr& arg : agg.args) TRY_VOID(rewrite_expr(arg, args_counter));
  }
  TRY_VOID(lift_common_subexpressions_from_binary_or_terms(plan.where_clause));
  TRY_VOID(rewrite_all(plan.where_clause, counter));
  if (plan.group_by) {
    for (ast::Expr& e : plan.group_by->exprs) TRY_VOID(rewrite_expr(e, counter));
    // HAVING finds its aggregates among the rewritten calls above: it must
    // read them in the same rewritten form.
    if (plan.group_by->having)
      for (ast::Expr& e : *plan.group_by->having) TRY_VOID(rewrite_expr(e, counter));
  }
  TRY_VOID(rewrite_all(plan.order_by, counter));
  if (fold_constant_conditions(plan.where_clause, plan.contains_constant_false_condition)) return {};
  auto join_order =
      TRY(optimize_table_access(plan.table_references, schema, plan.where_clause, plan.order_by, plan.group_by));
  if (join_order) plan.join_order = std::move(*join_order);
  return {};
}

namespace {

// A column reference, bound or not: reading it twice costs nothing and
// gives the same value.
bool names_a_column(const ast::Expr& e) {
  return e.is<ast::Expr::Column>() || e.is<ast::Expr::RowId>() || e.is<ast::Expr::Id>() ||
         e.is<ast::Expr::Qualified>() || e.is<ast::Expr::DoublyQualified>();
}

}  // namespace

QuernResult<void> rewrite_expr(ast::Expr& expr, std::size_t& param_counter) {
  return walk_expr_mut(expr, [&](ast::Expr& node) -> QuernResult<void> {
    if (auto* var = node.get_if<ast::Expr::Variable>()) {
      if (var->text.empty()) var->text = "__param_" + std::to_string(param_counter++);
    } else if (const auto* id = node.get_if<ast::Expr::Id>()) {
      if (support::ascii_iequals(id->id.text, "true")) node = ast::Expr::numeric("1");
      else if (support::ascii_iequals(id->id.text, "false")) node = ast::Expr::numeric("0");
    } else if (auto* between = node.get_if<ast::Expr::Between>(); between != nullptr && names_a_column(*between->lhs)) {
      // On a column, the two comparisons may become the ends of a seek; any
      // other operand is evaluated once by the BETWEEN itself.
      // The column stays the left operand of both, so that its collation
      // comes first as in x >= low AND x <= high.
      const ast::Operator op = between->not_ ? ast::Operator::Greater : ast::Operator::LessEquals;
      const ast::Operator low_op = between->not_ ? ast::Operator::Less : ast::Operator::GreaterEquals;
      ast::Expr lhs_copy = *between->lhs;
      ast::Expr first = ast::Expr::binary(std::move(lhs_copy), low_op, std::move(*between->start));
      ast::Expr second = ast::Expr::binary(std::move(*between->lhs), op, std::move(*between->end));
      node = ast::Expr::binary(std::move(first), between->not_ ? ast::Operator::Or : ast::Operator::And,
                               std::move(second));
    }
    return {};
  });
}

QuernResult<std::optional<AlwaysTrueOrFalse>> check_always_true_or_false(const ast::Expr& expr) {
  return truth_of(expr);
}

bool is_constant(const ast::Expr& expr, const SymbolTable* functions) {
  using E = ast::Expr;
  return std::visit(
      [&](const auto& n) -> bool {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, E::Literal>) {
          return true;
        } else if constexpr (std::is_same_v<N, E::Binary>) {
          return is_constant(*n.lhs, functions) && is_constant(*n.rhs, functions);
        } else if constexpr (std::is_same_v<N, E::Between>) {
          return is_constant(*n.lhs, functions) && is_constant(*n.start, functions) && is_constant(*n.end, functions);
        } else if constexpr (std::is_same_v<N, E::Case>) {
          if (n.base && !is_constant(*n.base, functions)) return false;
          for (const auto& [when, then] : n.when_then_pairs)
            if (!is_constant(when, functions) || !is_constant(then, functions)) return false;
          return !n.else_expr || is_constant(*n.else_expr, functions);
        } else if constexpr (std::is_same_v<N, E::Cast> || std::is_same_v<N, E::Collate> ||
                             std::is_same_v<N, E::IsNull> || std::is_same_v<N, E::NotNull> ||
                             std::is_same_v<N, E::Unary>) {
          return is_constant(*n.expr, functions);
        } else if constexpr (std::is_same_v<N, E::Like>) {
          return is_constant(*n.lhs, functions) && is_constant(*n.rhs, functions) &&
                 (!n.escape || is_constant(*n.escape, functions));
        } else if constexpr (std::is_same_v<N, E::InList>) {
          return is_constant(*n.lhs, functions) && (!n.rhs || all_constant(*n.rhs, functions));
        } else if constexpr (std::is_same_v<N, E::Parenthesized>) {
          return all_constant(n.exprs, functions);
        } else if constexpr (std::is_same_v<N, E::Raise>) {
          return !n.message || is_constant(*n.message, functions);
        } else if constexpr (std::is_same_v<N, E::FunctionCall>) {
          return function_is_constant(n, functions);
        } else {
          // Names, qualified or not, read a column: never constant.
          return false;
        }
      },
      expr.node);
}

namespace {

// The right-hand table of an outer join reads as a row of NULLs when
// nothing matched, whatever its columns declare. A table of an enclosing
// query may be one, which this level cannot tell.
bool outer_joined(const TableReferences& refs, ast::TableReferenceId id) noexcept {
  const JoinedTable* table = refs.find_joined_table(id);
  if (table == nullptr) return refs.find_outer_query_ref(id) != nullptr;
  return table->join_info && table->join_info->outer;
}

}  // namespace

bool is_nonnull(const ast::Expr& expr, const TableReferences& table_references) {
  using E = ast::Expr;
  const auto& refs = table_references;
  return std::visit(
      [&](const auto& n) -> bool {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, E::Literal>) {
          return n.value.kind != ast::Literal::Kind::Null_;
        } else if constexpr (std::is_same_v<N, E::RowId>) {
          return !outer_joined(refs, n.table);
        } else if constexpr (std::is_same_v<N, E::IsNull> || std::is_same_v<N, E::NotNull>) {
          return true;
        } else if constexpr (std::is_same_v<N, E::Column>) {
          if (outer_joined(refs, n.table)) return false;
          if (n.is_rowid_alias) return true;
          // A seek key of a correlated subquery reads an enclosing query's
          // table, so those count as well.
          const Table* table = refs.find_table(n.table);
          if (table == nullptr) throw InternalFault("column references a table that should exist in the join list");
          const Column* column = table->get_column_at(n.column);
          if (column == nullptr) throw InternalFault("column index out of range for its table");
          return column->primary_key || column->notnull;
        } else if constexpr (std::is_same_v<N, E::Binary>) {
          // A division or remainder by zero, and a JSON path that finds
          // nothing, give NULL from operands that are not.
          switch (n.op) {
            case ast::Operator::Divide:
            case ast::Operator::Modulus:
            case ast::Operator::ArrowRight:
            case ast::Operator::ArrowRightShift:
              return false;
            default:
              return is_nonnull(*n.lhs, refs) && is_nonnull(*n.rhs, refs);
          }
        } else if constexpr (std::is_same_v<N, E::Between>) {
          return is_nonnull(*n.lhs, refs) && is_nonnull(*n.start, refs) && is_nonnull(*n.end, refs);
        } else if constexpr (std::is_same_v<N, E::Like>) {
          return is_nonnull(*n.lhs, refs) && is_nonnull(*n.rhs, refs);
        } else if constexpr (std::is_same_v<N, E::Case>) {
          if (!n.else_expr) return false;
          if (n.base && !is_nonnull(*n.base, refs)) return false;
          for (const auto& pair : n.when_then_pairs)
            if (!is_nonnull(pair.second, refs)) return false;
          return is_nonnull(*n.else_expr, refs);
        } else if constexpr (std::is_same_v<N, E::Cast> || std::is_same_v<N, E::Collate> ||
                             std::is_same_v<N, E::Unary>) {
          return is_nonnull(*n.expr, refs);
        } else if constexpr (std::is_same_v<N, E::InList>) {
          return is_nonnull(*n.lhs, refs) && (!n.rhs || is_nonnull_list(*n.rhs, refs));
        } else if constexpr (std::is_same_v<N, E::Parenthesized>) {
          return is_nonnull_list(n.exprs, refs);
        } else if constexpr (std::is_same_v<N, E::DoublyQualified>) {
          throw InternalFault("Do not call is_nonnull before DoublyQualified has been rewritten as Column");
        } else {
          return false;
        }
      },
      expr.node);
}

bool fold_constant_conditions(std::vector<WhereTerm>& where_clause, bool& contains_constant_false_condition) {
  for (WhereTerm& term : where_clause) {
    const auto v = truth_of(term.expr);
    if (v == AlwaysTrueOrFalse::AlwaysTrue) {
      term.consumed = term.folded = true;
    } else if (v == AlwaysTrueOrFalse::AlwaysFalse && !term.from_outer_join) {
      for (WhereTerm& t : where_clause)
        if (!t.consumed) t.consumed = t.folded = true;
      contains_constant_false_condition = true;
      return true;
    }
  }
  return false;
}

}  // namespace quern_core
