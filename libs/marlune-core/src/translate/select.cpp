/*
 * Plans SELECT statements and turns them into bytecode. translate_select is the way in: it either
 * plans, optimises, reserves room for and emits the whole statement, or hands a suitable compound
 * to translate_arms_one_by_one, which does the same with one arm in memory at a time. Both routes
 * plan each arm through prepare_one_select_plan, and both must give the same rows and the same
 * first error. The planning steps of one SELECT share its growing plan, above all the tables,
 * result columns and aggregates, so their order matters.
 */
#include "quern_core/translate/select.hpp"

#include <string>
#include <utility>

#include "quern_core/function.hpp"
#include "quern_core/stack_room.hpp"
#include "quern_core/translate/compound_select.hpp"
#include "quern_core/translate/display.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/translate/optimizer.hpp"
#include "quern_core/util.hpp"
#include "support/ascii.hpp"
#include "support/numeric.hpp"

namespace quern_core {
namespace {

// Whether a numeric literal is written as an integer (a column number in
// ORDER BY) rather than as a real.
bool is_integer_literal(std::string_view text) noexcept {
  // Hex is tested first because its digits may include E: 0x1E is an integer, while the search
  // below would take the E for an exponent.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  return hex || text.find_first_of(".eE") == std::string_view::npos;
}

// The argument given to an aggregate written with a star or with empty brackets. The literal 1 is
// not NULL for any row, so count(*) planned as count(1) counts them all.
std::vector<ast::Expr> single_one_argument() {
  std::vector<ast::Expr> args;
  args.push_back(ast::Expr::numeric("1"));
  return args;
}

// An ordinal of ORDER BY or GROUP BY: an optional '+', then decimal digits
// that fit an unsigned 64-bit integer.
QuernResult<std::uint64_t> read_ordinal(std::string_view text) {
  if (text.empty()) return fail(QuernError(ParseIntError{ParseIntError::Empty}));
  // A lone '+' is refused just below, since no digit follows it. A hex literal such as 0x2 passes
  // is_integer_literal but stops here at the x with InvalidDigit.
  std::size_t i = text.front() == '+' ? 1 : 0;
  if (i == text.size()) return fail(QuernError(ParseIntError{ParseIntError::InvalidDigit}));
  std::uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return fail(QuernError(ParseIntError{ParseIntError::InvalidDigit}));
    // Both steps are checked, as either can overflow: 18446744073709551615 is accepted, and with a
    // final 6 in place of the 5 the addition fails.
    if (__builtin_mul_overflow(v, std::uint64_t{10}, &v) ||
        __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v))
      return fail(QuernError(ParseIntError{ParseIntError::PosOverflow}));
  }
  return v;
}

// Ordinals count from 1, so with three columns 1 to 3 pass and 0 and 4 are refused. Callers
// subtract 1 to index the column list. The range test comes before the cast, so a large value is
// not cut down to a valid one.
QuernResult<std::size_t> checked_ordinal(std::string_view text, std::size_t column_count) {
  const std::uint64_t v = TRY(read_ordinal(text));
  if (v == 0 || v > column_count) return fail(QuernError::parse("invalid column index: " + std::to_string(v)));
  return static_cast<std::size_t>(v);
}

// A literal LIMIT or OFFSET of a compound SELECT.
QuernResult<std::optional<std::int64_t>> compound_limit_value(const ast::Expr& expr, bool is_limit) {
  if (const auto* lit = expr.get_if<ast::Expr::Literal>(); lit != nullptr && lit->value.kind == ast::Literal::Kind::Numeric)
    return std::optional<std::int64_t>(TRY(limit_literal(lit->value.text)));
  // A negative number arrives as a minus applied to a literal. The sign is joined to the text
  // again so that limit_literal reads "-5" as one number. Only one minus directly on a literal is
  // taken; other expressions reach the error at the end.
  if (const auto* unary = expr.get_if<ast::Expr::Unary>(); unary != nullptr && unary->op == ast::UnaryOperator::Negative) {
    const auto* inner = unary->expr->get_if<ast::Expr::Literal>();
    if (inner != nullptr && inner->value.kind == ast::Literal::Kind::Numeric)
      return std::optional<std::int64_t>(TRY(limit_literal("-" + inner->value.text)));
  }
  // The words true and false arrive as identifiers. LIMIT true means 1 and LIMIT false means 0,
  // while OFFSET true is refused.
  if (const auto* id = expr.get_if<ast::Expr::Id>(); id != nullptr && is_limit) {
    if (support::ascii_iequals(id->id.text, "true")) return std::optional<std::int64_t>(1);
    if (support::ascii_iequals(id->id.text, "false")) return std::optional<std::int64_t>(0);
  }
  return fail(QuernError::parse(is_limit ? "Invalid LIMIT clause" : "Invalid OFFSET clause"));
}

// The plan of a VALUES list: its rows, and one placeholder column per value
// of the first row.
SelectPlan values_plan(std::vector<std::vector<ast::Expr>> rows, std::optional<ast::With> with,
                       QueryDestination destination) {
  SelectPlan plan;
  // The width has to be read before the rows are moved into the plan. For VALUES (7, 8) it is 2,
  // and the placeholder columns are the literals 0 and 1; the real values stay in plan.values.
  const std::size_t width = rows.empty() ? 0 : rows.front().size();
  plan.result_columns.reserve(width);
  for (std::size_t i = 0; i < width; ++i)
    plan.result_columns.push_back(ResultSetColumn{ast::Expr::numeric(std::to_string(i)), std::nullopt, {}});
  plan.values = std::move(rows);
  plan.query_destination = std::move(destination);
  plan.with = std::move(with);
  return plan;
}

// Appends the columns of a joined table as result columns and marks every
// column used; hidden columns and those named in `skip` (a USING list) are
// not listed.
void append_table_columns(SelectPlan& plan, std::size_t table_index, const ast::DistinctNames* skip) {
  JoinedTable& table = plan.table_references.joined_tables[table_index];
  const auto columns = table.table.columns();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const Column& col = columns[c];
    // With t(a, b) JOIN u(a, c) USING (a), a star gives a and b from t but only c from u. A column
    // without a name cannot match the USING list, so it is left out only when hidden.
    bool skipped = col.hidden;
    if (skip != nullptr && col.name)
      for (const ast::Name& name : *skip)
        if (check_ident_equivalency(*col.name, name.as_str())) {
          skipped = true;
          break;
        }
    if (!skipped)
      plan.result_columns.push_back(ResultSetColumn{
          ast::Expr::Column{std::nullopt, table.internal_id, c, col.is_rowid_alias}, std::nullopt, {}});
    table.col_used_mask.set(c);
  }
}

// One expression result column (step by step: bind, then a function call's
// aggregate, else the aggregates inside it).
QuernResult<void> plan_expression_column(SelectPlan& plan, ast::Expr expr, std::optional<std::string> alias,
                                         const PlanningSymbols& syms) {
  // Binding comes first so that the copy kept in an aggregate and the one kept in the result
  // column both hold bound columns. The result column list passed here holds just the columns
  // planned before this one.
  TRY_VOID(bind_column_references(expr, plan.table_references, &plan.result_columns));

  // The aggregate takes a copy of the expression before the result column takes the original;
  // swapped, the aggregate would hold a moved-from value. The mask bit is the new aggregate's
  // index, so the second aggregate of the plan sets bit 1. The `call` and `star` pointers below
  // point into `expr`, so they must not be read once this has run.
  auto add_aggregate = [&](AggFunc func, std::vector<ast::Expr> args, plan::Distinctness distinctness) {
    plan.aggregates.push_back(Aggregate{std::move(func), std::move(args), expr, std::move(distinctness)});
    AggregateMask mask;
    mask.set(plan.aggregates.size() - 1);
    plan.result_columns.push_back(ResultSetColumn{std::move(expr), std::move(alias), mask});
  };
  // For expressions that are not an aggregate call themselves but may contain some, such as sum(a)
  // + 1. The aggregates have to be resolved while `expr` is still whole, before it is moved into
  // the result column.
  auto add_with_inner_aggregates = [&]() -> QuernResult<void> {
    AggregateMask mask = TRY(resolve_aggregates(expr, plan.aggregates, syms));
    plan.result_columns.push_back(ResultSetColumn{std::move(expr), std::move(alias), mask});
    return {};
  };

  if (const auto* call = expr.get_if<ast::Expr::FunctionCall>()) {
    const std::size_t argc = call->args ? call->args->size() : 0;
    const bool distinct = call->distinctness == ast::Distinctness::Distinct;
    // This is checked before the name is looked up, so it holds for every function, aggregate or
    // not. It refuses count(DISTINCT) with no argument as well as a call with two.
    if (distinct && argc != 1)
      return fail(QuernError::parse("DISTINCT aggregate functions must have exactly one argument"));
    auto distinctness = distinct ? plan::Distinctness::distinct() : plan::Distinctness::non_distinct();
    auto builtin = Func::resolve_function(normalize_ident(call->name.text), argc);
    if (builtin) {
      if (const auto* agg = builtin->get_if<AggFunc>()) {
        add_aggregate(*agg, call->args ? *call->args : single_one_argument(), std::move(distinctness));
        return {};
      }
      return add_with_inner_aggregates();
    }
    // Extension functions are tried only after the built-in lookup has failed, so a built-in wins
    // over an extension of the same name and argument count. If neither is found, the error is the
    // one of the built-in lookup.
    std::shared_ptr<const ExternalFunc> ext =
        syms.functions == nullptr ? nullptr : syms.functions->resolve_function(call->name.text);
    if (!ext || !ext->func) return fail(std::move(builtin).error());
    if (!std::holds_alternative<ExtFunc::Aggregate>(ext->func->kind)) return add_with_inner_aggregates();
    // Written without arguments, it is called with none.
    add_aggregate(AggFunc{AggFunc::External, ext->func}, call->args ? *call->args : std::vector<ast::Expr>{},
                  std::move(distinctness));
    return {};
  }

  if (const auto* star = expr.get_if<ast::Expr::FunctionCallStar>()) {
    // The lookup uses zero arguments although the aggregate is then given the literal 1. An
    // unknown name and the name of a scalar function end in the same error.
    auto builtin = Func::resolve_function(normalize_ident(star->name.text), 0);
    const AggFunc* agg = builtin ? builtin->get_if<AggFunc>() : nullptr;
    if (agg == nullptr) return fail(QuernError::parse("Invalid aggregate function: " + star->name.text));
    add_aggregate(*agg, single_one_argument(), plan::Distinctness::non_distinct());
    return {};
  }

  return add_with_inner_aggregates();
}

// Builds the plan clause by clause. The tables must be complete before the result columns, since a
// star expands over them and names are bound to them. The result columns must be complete before
// WHERE, GROUP BY and ORDER BY, which are bound against that list and whose ordinals copy from it.
// Nothing is returned for a partly built plan: the first error ends the work.
QuernResult<SelectPlan> plan_select_core(const Schema& schema, ast::SelectInner inner,
                                         std::optional<ast::Limit> limit,
                                         std::optional<std::vector<ast::SortedColumn>> order_by,
                                         std::optional<ast::With> with, const CteScopePtr& ctes,
                                         const PlanningSymbols& syms,
                                         const std::vector<OuterQueryReference>& outer_query_refs,
                                         TableRefIdCounter& counter, QueryDestination query_destination) {
  if (inner.columns.empty()) return fail(QuernError::parse("SELECT without columns is not allowed"));
  SelectPlan plan;
  plan.table_references.outer_query_refs = outer_query_refs;
  plan.table_references.cte_scope = ctes;
  // One list is handed to the FROM table, to each join and then to WHERE, so terms added by joins
  // come before those of the WHERE clause. It moves into the plan only after parse_where has run.
  std::vector<WhereTerm> where_terms;

  if (inner.from) {
    if (inner.from->select)
      TRY_VOID(parse_from_clause_table(schema, std::move(*inner.from->select), plan.table_references, ctes, syms,
                                       counter, where_terms));
    if (inner.from->joins)
      for (ast::JoinedSelectTable& join : *inner.from->joins)
        TRY_VOID(parse_join(schema, std::move(join), syms, ctes, where_terms, plan.table_references, counter));
  }

  // The join order starts as the order in which the tables are written. The first table has no
  // join_info and so counts as not outer. Without a FROM clause the order stays empty.
  const auto& joined = plan.table_references.joined_tables;
  plan.join_order.reserve(joined.size());
  for (std::size_t k = 0; k < joined.size(); ++k)
    plan.join_order.push_back(
        JoinOrderMember{joined[k].internal_id, k, joined[k].join_info.has_value() && joined[k].join_info->outer});

  plan.query_destination = std::move(query_destination);
  plan.with = std::move(with);
  plan.distinctness = inner.distinctness == ast::Distinctness::Distinct ? plan::Distinctness::distinct()
                                                                         : plan::Distinctness::non_distinct();

  for (ast::ResultColumn& column : inner.columns) {
    if (auto* e = std::get_if<ast::ResultColumn::Expr>(&column.value)) {
      std::optional<std::string> alias;
      if (e->alias) alias = alias_name(e->alias->name);
      TRY_VOID(plan_expression_column(plan, std::move(e->expr), std::move(alias), syms));
    } else if (std::holds_alternative<ast::ResultColumn::Star>(column.value)) {
      // A star walks the tables in written order, and each table brings the USING list of its own
      // join. The shared column is therefore listed once, from a table further left.
      for (std::size_t t = 0; t < plan.table_references.joined_tables.size(); ++t) {
        const auto& info = plan.table_references.joined_tables[t].join_info;
        const ast::DistinctNames* skip = info && info->using_ ? &*info->using_ : nullptr;
        append_table_columns(plan, t, skip);
      }
    } else {
      const ast::Name& written = std::get<ast::ResultColumn::TableStar>(column.value).table;
      const std::string key = normalize_ident(written.as_str());
      // The first table with a matching identifier is taken. Unlike the plain star, `u.*` passes
      // no USING list, so it lists the shared columns of u as well.
      std::optional<std::size_t> found;
      for (std::size_t t = 0; t < plan.table_references.joined_tables.size(); ++t)
        if (plan.table_references.joined_tables[t].identifier == key) {
          found = t;
          break;
        }
      if (!found) return fail(QuernError::parse("Table " + written.as_str() + " not found"));
      append_table_columns(plan, *found, nullptr);
    }
  }

  TRY_VOID(parse_where(std::move(inner.where_clause), plan.table_references, &plan.result_columns, where_terms));
  plan.where_clause = std::move(where_terms);

  if (inner.group_by) {
    plan::GroupBy group_by;
    group_by.exprs = std::move(inner.group_by->exprs);
    // Ordinals are replaced before binding: GROUP BY 2 becomes a copy of the second result
    // column's expression. A number out of range fails here, and a number such as 1.5 stays a
    // constant.
    for (ast::Expr& e : group_by.exprs) {
      TRY_VOID(replace_column_number_with_copy_of_column_expr(e, plan.result_columns));
      TRY_VOID(bind_column_references(e, plan.table_references, &plan.result_columns));
    }
    // One direction for each grouping expression, all ascending, so the two lists have the same
    // length.
    group_by.sort_order = std::vector<ast::SortOrder>(group_by.exprs.size(), ast::SortOrder::Asc);
    if (inner.group_by->having) {
      std::vector<ast::Expr> terms;
      break_predicate_at_and_boundaries(std::move(*inner.group_by->having), terms);
      // The test for an aggregate applies to each AND term by itself, not to the whole clause.
      // HAVING count(*) > 1 AND a > 0 is refused because the second term has none. Aggregates
      // found here join those of the result columns in plan.aggregates.
      for (ast::Expr& term : terms) {
        TRY_VOID(bind_column_references(term, plan.table_references, &plan.result_columns));
        AggregateMask mask = TRY(resolve_aggregates(term, plan.aggregates, syms));
        if (mask.is_empty()) return fail(QuernError::parse("HAVING clause must contain an aggregate function"));
      }
      group_by.having = std::move(terms);
    }
    plan.group_by = std::move(group_by);
  }

  if (order_by) {
    std::vector<OrderByTerm> terms;
    terms.reserve(order_by->size());
    // The mask from resolve_aggregates is dropped, because what counts here is that an aggregate
    // used only in ORDER BY, as in ORDER BY sum(b), gets into plan.aggregates. One written term
    // may give two sort keys, so `terms` can outgrow the reserved size.
    for (ast::SortedColumn& term : *order_by) {
      TRY_VOID(replace_column_number_with_copy_of_column_expr(term.expr, plan.result_columns));
      TRY_VOID(bind_column_references(term.expr, plan.table_references, &plan.result_columns));
      (void)TRY(resolve_aggregates(term.expr, plan.aggregates, syms));
      const ast::SortOrder order = term.order.value_or(ast::SortOrder::Asc);
      // NULLs sort first ascending and last descending; the other way round
      // a key `expr IS NULL` goes in front of the term.
      const bool nulls_last = term.nulls ? *term.nulls == ast::NullsOrder::Last : order == ast::SortOrder::Desc;
      // For ORDER BY a ASC NULLS LAST the extra key is a IS NULL ascending, which puts 0 (values)
      // before 1 (NULLs). For DESC NULLS FIRST it is descending, so the 1s come first. The extra
      // key copies the expression, because the term itself is moved on the next step.
      if (nulls_last != (order == ast::SortOrder::Desc))
        terms.emplace_back(ast::Expr::IsNull{ast::Owned<ast::Expr>(ast::Expr(term.expr))},
                           nulls_last ? ast::SortOrder::Asc : ast::SortOrder::Desc);
      terms.emplace_back(std::move(term.expr), order);
    }
    plan.order_by = std::move(terms);
  }

  if (limit) {
    // Each part is either a known integer or an expression left for later, and only the matching
    // field is set. With LIMIT 5 OFFSET ? the plan gets limit = 5 and the parameter as
    // offset_expr.
    auto [limit_value, offset_value] = TRY(parse_limit_full(*limit));
    if (const auto* v = limit_value.integer()) plan.limit = *v;
    else plan.limit_expr = std::move(std::get<ast::Expr>(limit_value.value));
    if (const auto* v = offset_value.integer()) plan.offset = *v;
    else plan.offset_expr = std::move(std::get<ast::Expr>(offset_value.value));
  }
  return plan;
}

std::size_t instructions_of(const SelectPlan& p);
std::size_t labels_of(const SelectPlan& p);
std::size_t cursors_of(const SelectPlan& p);

// Adds up `per_arm` over a plain SELECT or over every arm of a compound, the rightmost included.
// The estimators below call this for subqueries in FROM and are called back by it, so nested plans
// are counted to any depth.
template <class F>
std::size_t sum_over_arms(const Plan& plan, F per_arm) {
  if (const SelectPlan* select = plan.select()) return per_arm(*select);
  if (const CompoundSelectPlan* compound = plan.compound()) {
    std::size_t total = 0;
    for (const auto& arm : compound->left) total += per_arm(arm.first);
    return total + per_arm(compound->right_most);
  }
  return 0;
}

// Null for a table that is not a subquery, which the estimators use as their test.
const Plan* subquery_plan_of(const JoinedTable& t) {
  const FromClauseSubquery* sub = t.table.subquery();
  return sub == nullptr ? nullptr : plan_of(*sub);
}

// A rough size used only as a hint for reserving room. One scanned table with two WHERE terms and
// an ORDER BY gives 20 + 10 + 6 + 10 = 46.
std::size_t instructions_of(const SelectPlan& p) {
  std::size_t n = 20;
  for (const JoinedTable& t : p.table_references.joined_tables) {
    n += std::holds_alternative<Search>(t.op.value) ? 15 : 10;
    if (const Plan* sub = subquery_plan_of(t)) n += sum_over_arms(*sub, instructions_of) + 10;
  }
  return n + 10 * (p.group_by ? 1 : 0) + 10 * (p.order_by ? 1 : 0) + 3 * p.where_clause.size();
}

// Works like instructions_of with smaller weights: the same query of one scanned table, two WHERE
// terms and an ORDER BY gives 3 + 3 + 4 + 10 = 20.
std::size_t labels_of(const SelectPlan& p) {
  std::size_t n = 3;
  for (const JoinedTable& t : p.table_references.joined_tables) {
    if (const Plan* sub = subquery_plan_of(t)) n += sum_over_arms(*sub, labels_of) + 6;
    else n += 3;
  }
  return n + 10 * (p.group_by ? 1 : 0) + 10 * (p.order_by ? 1 : 0) + 2 * p.where_clause.size();
}

// A seek through an index counts two cursors, for the index and its table; other access counts
// one. A subquery counts one for itself plus those of its own plan. GROUP BY and ORDER BY add two
// each, so an index seek with an ORDER BY gives 4.
std::size_t cursors_of(const SelectPlan& p) {
  std::size_t n = 0;
  for (const JoinedTable& t : p.table_references.joined_tables) {
    const auto* search = std::get_if<Search>(&t.op.value);
    const auto* seek = search == nullptr ? nullptr : std::get_if<Search::Seek>(&search->value);
    n += seek != nullptr && seek->index ? 2 : 1;
    if (const Plan* sub = subquery_plan_of(t)) n += sum_over_arms(*sub, cursors_of);
  }
  return n + 2 * ((p.group_by ? 1 : 0) + (p.order_by ? 1 : 0));
}

}  // namespace

// Plans one arm. For a VALUES list `limit` and `order_by` are not read, so a caller that has
// either must first turn the list into a core with values_as_core, as prepare_select_plan does.
QuernResult<SelectPlan> prepare_one_select_plan(const Schema& schema, ast::OneSelect one_select,
                                                std::optional<ast::Limit> limit,
                                                std::optional<std::vector<ast::SortedColumn>> order_by,
                                                std::optional<ast::With> with, const CteScopePtr& ctes,
                                                const PlanningSymbols& syms,
                                                const std::vector<OuterQueryReference>& outer_query_refs,
                                                TableRefIdCounter& counter, QueryDestination query_destination) {
  if (auto* values = std::get_if<ast::OneSelect::Values>(&one_select.value))
    return values_plan(std::move(values->rows), std::move(with), std::move(query_destination));
  auto& core = std::get<ast::OneSelect::Select>(one_select.value);
  return plan_select_core(schema, std::move(*core.inner), std::move(limit), std::move(order_by), std::move(with),
                          ctes, syms, outer_query_refs, counter, std::move(query_destination));
}

namespace {

// A VALUES list as the SELECT core SELECT * FROM (VALUES ...): a core takes
// an ORDER BY and a LIMIT, and every destination of a compound arm, which a
// bare VALUES list does not.
void values_as_core(ast::OneSelect& one) {
  if (!std::holds_alternative<ast::OneSelect::Values>(one.value)) return;
  ast::Select rows;
  // The list is moved out of `one` here, and `one` gets its new value only in the last statement.
  // Nothing in between may read it.
  rows.body.select = ast::Owned<ast::OneSelect>(std::move(one));
  ast::SelectInner core;
  core.columns.push_back(ast::ResultColumn{ast::ResultColumn::Star{}});
  core.from.emplace();
  core.from->select = ast::Owned<ast::SelectTable>(
      ast::SelectTable{ast::SelectTable::Select{ast::Owned<ast::Select>(std::move(rows)), std::nullopt}});
  one = ast::OneSelect{ast::OneSelect::Select{ast::Owned<ast::SelectInner>(std::move(core))}};
}

}  // namespace

// Plans a whole SELECT, simple or compound, without optimising it. An ORDER BY or LIMIT belongs to
// the full statement: a simple SELECT passes it to its only arm, while a compound keeps it in the
// compound plan and gives its arms none.
QuernResult<Plan> prepare_select_plan(const Schema& schema, ast::Select select, const PlanningSymbols& syms,
                                      const std::vector<OuterQueryReference>& outer_query_refs,
                                      TableRefIdCounter& counter, QueryDestination query_destination,
                                      const CteScopePtr& enclosing_ctes) {
  // Planning recurses for nested SELECTs, so the check at each level turns too deep a nesting into
  // an error rather than a stack overflow.
  TRY_VOID(check_stack_room());
  CteScopePtr ctes = enclosing_ctes;
  std::optional<ast::With> with_copy;
  if (select.with) {
    // The copy for the plan must be taken before parse_with_ctes consumes the clause. When there
    // is no WITH, the enclosing scope is used as it stands.
    with_copy = *select.with;
    ctes = TRY(parse_with_ctes(schema, std::move(*select.with), syms, outer_query_refs, counter, enclosing_ctes));
  }
  std::optional<ast::Limit> limit;
  if (select.limit) limit = std::move(*select.limit);

  const bool compound_body = select.body.compounds && !select.body.compounds->empty();
  // VALUES (1), (2) alone keeps its simple plan. The same list with LIMIT 1, or as an arm of a
  // compound, is wrapped.
  if (compound_body || limit || select.order_by) {
    values_as_core(*select.body.select);
    if (compound_body)
      for (ast::CompoundSelect& member : *select.body.compounds) values_as_core(*member.select);
  }

  if (!compound_body) {
    SelectPlan plan = TRY(prepare_one_select_plan(schema, std::move(*select.body.select), std::move(limit),
                                                  std::move(select.order_by), std::move(with_copy), ctes, syms,
                                                  outer_query_refs, counter, std::move(query_destination)));
    return Plan{std::move(plan)};
  }

  // Arm k is the left operand of the operator of member k: it goes into
  // `left` with that operator as soon as it is planned.
  std::vector<ast::CompoundSelect>& members = *select.body.compounds;
  CompoundSelectPlan compound;
  compound.left.reserve(members.size());
  // Only the first arm carries the WITH clause, but every arm resolves names through the same
  // `ctes`. The destination is copied for each arm rather than moved, since the later arms need it
  // too.
  compound.left.emplace_back(TRY(prepare_one_select_plan(schema, std::move(*select.body.select), std::nullopt,
                                                         std::nullopt, std::move(with_copy), ctes, syms,
                                                         outer_query_refs, counter, query_destination)),
                             members.front().operator_);
  select.body.select = nullptr;
  for (std::size_t k = 0; k < members.size(); ++k) {
    SelectPlan arm = TRY(prepare_one_select_plan(schema, std::move(*members[k].select), std::nullopt, std::nullopt,
                                                 std::nullopt, ctes, syms, outer_query_refs, counter,
                                                 query_destination));
    // What is left of the arm's syntax goes now, not with the whole list.
    members[k].select = nullptr;
    // For A UNION B EXCEPT C the members are B and C. A went in above with UNION, B goes in here
    // with EXCEPT, and C, which has no operator after it, becomes right_most.
    if (k + 1 < members.size()) compound.left.emplace_back(std::move(arm), members[k + 1].operator_);
    else compound.right_most = std::move(arm);
  }

  // Each arm is compared with the last one, and the message names the operator that follows the
  // first arm that differs. With 2, 2 and 3 columns in A UNION B EXCEPT C, that is UNION.
  // statement_error repeats this rule, so the two must change together.
  for (const auto& [arm, op] : compound.left)
    if (arm.result_columns.size() != compound.right_most.result_columns.size())
      return fail(QuernError::parse("SELECTs to the left and right of " + ast::format(op) +
                                    " do not have the same number of result columns"));

  if (limit) {
    // OFFSET is read before LIMIT, so when both are invalid the error is the one for OFFSET.
    if (limit->offset) compound.offset = TRY(compound_limit_value(*limit->offset, false));
    compound.limit = TRY(compound_limit_value(limit->expr, true));
  }

  if (select.order_by) {
    compound.order_by = TRY(resolve_compound_order_by(std::move(*select.order_by), compound.first_arm()));
  }
  return Plan{std::move(compound)};
}

// Rewrites each term as a column number, so the sort keys do not depend on any arm's tables. With
// result columns a and b in the first arm, ORDER BY b and ORDER BY 2 both give the literal 2.
// Names are looked up in the first arm only.
QuernResult<std::vector<OrderByTerm>> resolve_compound_order_by(std::vector<ast::SortedColumn> order_by,
                                                                const SelectPlan& first_arm) {
  std::vector<OrderByTerm> out;
  out.reserve(order_by.size());
  const std::size_t count = first_arm.result_columns.size();
  for (ast::SortedColumn& term : order_by) {
    std::size_t ordinal = 0;
    // A COLLATE on the term sorts the column under that collation.
    std::optional<std::string> collation;
    const ast::Expr* named = &term.expr;
    // The outermost COLLATE is met first and kept; those nested inside it are stepped over. This
    // leaves `named` at the bare name or number.
    while (const auto* collate = named->get_if<ast::Expr::Collate>()) {
      if (!collation) collation = collate->collation;
      named = collate->expr.get();
    }
    if (const auto* id = named->get_if<ast::Expr::Id>()) {
      const std::string name = normalize_ident(id->id.text);
      // Zero means not found yet, which works because ordinals start at 1. The loop stops at the
      // first match, so of two columns with the same name the left one is used. Columns that have
      // no name are passed over.
      for (std::size_t k = 0; k < count && ordinal == 0; ++k) {
        auto rc_name = first_arm.result_columns[k].name(first_arm.table_references);
        if (rc_name && support::ascii_iequals(*rc_name, name)) ordinal = k + 1;
      }
      if (ordinal == 0)
        return fail(QuernError::parse("ORDER BY term does not match any column in the result set: " + id->id.text));
    } else if (const auto* lit = named->get_if<ast::Expr::Literal>();
               lit != nullptr && lit->value.kind == ast::Literal::Kind::Numeric && is_integer_literal(lit->value.text)) {
      ordinal = TRY(checked_ordinal(lit->value.text, count));
    } else {
      return fail(QuernError::parse(
          "ORDER BY terms in a compound SELECT must be a result column name or an ordinal position"));
    }
    const ast::SortOrder order = term.order.value_or(ast::SortOrder::Asc);
    ast::Expr key = ast::Expr::numeric(std::to_string(ordinal));
    // NULLs go first in an ascending sort: NULLS LAST there (NULLS FIRST in
    // a descending one) is a key `column IS NULL` in the same direction,
    // ahead of the column's own.
    if (term.nulls && (*term.nulls == ast::NullsOrder::Last) != (order == ast::SortOrder::Desc))
      out.emplace_back(ast::Expr{ast::Expr::IsNull{ast::Owned<ast::Expr>(key)}}, order);
    // The collation is added after the IS NULL key has taken its copy, as it has no bearing on a
    // NULL test. If b is the second column, ORDER BY b COLLATE NOCASE NULLS LAST gives 2 IS NULL
    // and then 2 COLLATE NOCASE, both ascending.
    if (collation) key = ast::Expr{ast::Expr::Collate{ast::Owned<ast::Expr>(std::move(key)), *collation}};
    out.emplace_back(std::move(key), order);
  }
  return out;
}

// Changes `expr` in place, and only when it is an integer literal, bare or under COLLATE. In 2
// COLLATE NOCASE just the 2 is replaced and the COLLATE stays around the copied column. -1 is a
// minus applied to a literal, so it is left as an expression. The copy leaves the result column
// itself untouched.
QuernResult<void> replace_column_number_with_copy_of_column_expr(ast::Expr& expr,
                                                                 const std::vector<ResultSetColumn>& result_columns) {
  // An ordinal with a COLLATE clause is still an ordinal: the column is
  // compared under that collation.
  ast::Expr* target = &expr;
  while (auto* collate = target->get_if<ast::Expr::Collate>()) target = collate->expr.get();
  const auto* lit = target->get_if<ast::Expr::Literal>();
  if (lit == nullptr || lit->value.kind != ast::Literal::Kind::Numeric) return {};
  // Only an integer names a column; 0.5 or 1e0 is an expression like any
  // other (the same constant for every row).
  if (!is_integer_literal(lit->value.text)) return {};
  const std::size_t ordinal = TRY(checked_ordinal(lit->value.text, result_columns.size()));
  *target = ast::Expr(result_columns[ordinal - 1].expr);
  return {};
}

std::size_t estimate_num_instructions_any(const Plan& plan) { return sum_over_arms(plan, instructions_of); }
std::size_t estimate_num_labels_any(const Plan& plan) { return sum_over_arms(plan, labels_of); }
std::size_t count_plan_required_cursors_any(const Plan& plan) { return sum_over_arms(plan, cursors_of); }

// The estimates depend on how each table is accessed, a Search counting for more than a scan.
// translate_select therefore calls this after the optimiser has run and before anything is
// emitted.
void reserve_for_plan(vdbe::ProgramBuilder& program, const Plan& plan) {
  vdbe::ProgramBuilderOptions room;
  room.instruction_hint = estimate_num_instructions_any(plan);
  room.label_hint = estimate_num_labels_any(plan);
  room.cursor_hint = count_plan_required_cursors_any(plan);
  program.extend(room);
}

// Counts the rows of the plan's first table with a single instruction instead of a loop. No WHERE,
// GROUP BY or further table is looked at, so the caller must have made sure that the query is a
// plain count.
QuernResult<void> emit_simple_count(vdbe::ProgramBuilder& program, const SelectPlan& plan) {
  if (plan.table_references.joined_tables.empty()) return fail(QuernError::internal("no table in plan for count"));
  auto [table_cursor, index_cursor] = plan.table_references.joined_tables.front().resolve_cursors(program);
  // The index cursor is preferred when there is one. Having neither is a broken internal state and
  // not an error in the user's SQL, so it throws instead of returning a failure.
  const std::optional<std::size_t> cursor = index_cursor ? index_cursor : table_cursor;
  if (!cursor) throw InternalFault("cursor for table should have been opened");
  const std::size_t count_reg = program.allocate_register();
  program.emit_insn(vdbe::insn::Count{*cursor, count_reg, true});
  program.emit_insn(vdbe::insn::Close{*cursor});
  const std::size_t output_reg = program.allocate_register();
  // Copy moves amount + 1 registers, so 0 moves just the count.
  program.emit_insn(vdbe::insn::Copy{count_reg, output_reg, 0});
  program.emit_insn(vdbe::insn::ResultRow{output_reg, 1});
  return {};
}

// Gives every result column one name and one declared type entry, so both lists keep the length
// and order of `columns`. The type is empty for an expression such as a + 1, since only a direct
// column reference has one.
std::shared_ptr<const vdbe::ResultColumnNames> result_column_names(const std::vector<ResultSetColumn>& columns,
                                                                   const TableReferences& table_references) {
  auto out = std::make_shared<vdbe::ResultColumnNames>();
  out->names.reserve(columns.size());
  out->decl_types.reserve(columns.size());
  const PlanContext context({&table_references});
  for (const ResultSetColumn& column : columns) {
    std::optional<std::string> name = column.name(table_references);
    // Bound column references print by name only through the tables.
    out->names.push_back(name ? std::move(*name)
                              : quern_sqlite3_parser::to_sql_string::to_sql_string(column.expr, context));
    std::optional<std::string> decl;
    if (const auto* ref = column.expr.get_if<ast::Expr::Column>()) {
      const Table* table = nullptr;
      // The query's own tables are searched first, and an outer query's table is taken only when
      // none of them matched. If neither has the column, the type stays empty.
      for (const JoinedTable& t : table_references.joined_tables)
        if (t.internal_id == ref->table) table = &t.table;
      for (const OuterQueryReference& t : table_references.outer_query_refs)
        if (table == nullptr && t.internal_id == ref->table) table = &t.table;
      if (const Column* c = table != nullptr ? table->get_column_at(ref->column) : nullptr) decl = c->ty_str;
    }
    out->decl_types.push_back(std::move(decl));
  }
  return out;
}

namespace {

// Whether a compound SELECT can be planned, emitted and dropped one arm at
// a time: one whose rows go straight out, with no ORDER BY (its sorter keys
// would need every arm's collations first) and a LIMIT and OFFSET that are
// literals and let the arms run. Its program is the one the whole plan
// gives; a long chain then never holds more than one arm's plan.
bool arms_one_by_one(const ast::Select& select, const QueryDestination& destination) {
  if (!select.body.compounds || select.body.compounds->empty() || select.order_by) return false;
  if (!std::holds_alternative<QueryDestination::ResultRows>(destination.value)) return false;
  if (select.limit) {
    // A LIMIT that is a parameter, an expression or a literal that cannot be read sends the
    // statement to the whole-plan route, which reads it again and reports the error. LIMIT 0 also
    // goes there. A negative number passes.
    const auto limit = compound_limit_value(select.limit->expr, true);
    if (!limit || limit.value() == std::int64_t{0}) return false;
    if (select.limit->offset && !compound_limit_value(*select.limit->offset, false)) return false;
  }
  return true;
}

// A compound SELECT planned, optimised and emitted an arm at a time (see
// arms_one_by_one). When an arm fails, the error is the one the whole
// statement planned at once gives: the remaining arms are planned, and a
// planning error of any arm comes first, then arms with different numbers
// of result columns, then the optimiser's errors (the last arm's before the
// others), then the emission's.
QuernResult<std::size_t> translate_arms_one_by_one(const Schema& schema, ast::Select select,
                                                   const PlanningSymbols& syms, vdbe::ProgramBuilder& program,
                                                   const QueryDestination& query_destination,
                                                   ProgramResultColumns* result_columns) {
  TRY_VOID(check_stack_room());
  TableRefIdCounter& counter = program.table_ref_counter();
  // This route serves only top-level statements, so there are no outer queries to refer to and no
  // enclosing CTE scope.
  const std::vector<OuterQueryReference> no_outer_refs;
  CteScopePtr ctes;
  std::optional<ast::With> with_copy;
  if (select.with) {
    with_copy = *select.with;
    ctes = TRY(parse_with_ctes(schema, std::move(*select.with), syms, no_outer_refs, counter));
  }
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  if (select.limit) {
    if (select.limit->offset) offset = TRY(compound_limit_value(*select.limit->offset, false));
    limit = TRY(compound_limit_value(select.limit->expr, true));
  }
  values_as_core(*select.body.select);
  std::vector<ast::CompoundSelect>& members = *select.body.compounds;
  for (ast::CompoundSelect& member : members) values_as_core(*member.select);
  // Operator k stands between arm k and arm k + 1. The list is gathered up front because the
  // emitter and statement_error need operators of arms that are not planned yet.
  std::vector<ast::CompoundOperator> operators;
  operators.reserve(members.size());
  for (const ast::CompoundSelect& member : members) operators.push_back(member.operator_);
  // The index of the last arm and also the number of arms after the first: with two members the
  // arms are 0, 1 and 2.
  const std::size_t last = members.size();

  // Arm k's plan; what is left of its syntax goes at once.
  const auto plan_arm = [&](std::size_t k) -> QuernResult<SelectPlan> {
    // Arm 0 sits in the statement's body and arm k in member k - 1. Each arm can be planned only
    // once, since its syntax is moved out and then released even on failure. Arm 0 must come
    // first, as it takes the WITH clause.
    ast::Owned<ast::OneSelect>& one = k == 0 ? select.body.select : members[k - 1].select;
    QuernResult<SelectPlan> arm =
        prepare_one_select_plan(schema, std::move(*one), std::nullopt, std::nullopt,
                                k == 0 ? std::move(with_copy) : std::nullopt, ctes, syms, no_outer_refs, counter,
                                query_destination);
    one = nullptr;
    return arm;
  };
  enum class Stage { Columns, Optimise, Emission };
  // The error of arm k at `stage`, or an earlier one of the whole statement.
  const auto statement_error = [&](std::size_t k, std::size_t arm_columns, std::size_t columns, Stage stage,
                                   QuernError error) -> QuernError {
    // The k arms before this one all passed the column check, so their counts are known without
    // their plans, which are already gone. If arm 1 fails with 3 columns after an arm of 2, the
    // list starts as 2, 3 and the loop adds the rest.
    std::vector<std::size_t> counts(k, columns);
    counts.push_back(arm_columns);
    std::vector<SelectPlan> rest;
    for (std::size_t j = k + 1; j <= last; ++j) {
      QuernResult<SelectPlan> arm = plan_arm(j);
      if (!arm) return arm.error();
      counts.push_back(arm.value().result_columns.size());
      rest.push_back(std::move(arm.value()));
    }
    for (std::size_t j = 0; j < last; ++j)
      if (counts[j] != counts[last])
        return QuernError::parse("SELECTs to the left and right of " + ast::format(operators[j]) +
                                 " do not have the same number of result columns");
    // The last arm's optimiser error ranks above all others. When arm k is itself the last, `rest`
    // is empty and there is nothing to try.
    if (!rest.empty())
      if (auto optimised = optimize_select_plan(rest.back(), schema); !optimised) return optimised.error();
    if (stage == Stage::Optimise) return error;
    // Reached only if arm k was optimised without error. An optimiser error in a later arm then
    // outranks the emission error. The last arm is left out because it was tried above.
    for (std::size_t j = 0; j + 1 < rest.size(); ++j)
      if (auto optimised = optimize_select_plan(rest[j], schema); !optimised) return optimised.error();
    return error;
  };

  SelectPlan arm = TRY(plan_arm(0));
  const std::size_t columns = arm.result_columns.size();
  // Room for the whole program as the first arm's plan suggests; once the
  // first arm is emitted, as much again for each arm as it took, and a
  // quarter more.
  vdbe::ProgramBuilderOptions room;
  // A first guess made from an arm that is not optimised yet, taken times the number of arms.
  room.instruction_hint = instructions_of(arm) * (last + 1);
  room.label_hint = labels_of(arm) * (last + 1);
  room.cursor_hint = cursors_of(arm) * (last + 1);
  program.extend(room);
  // Measured before the counters are loaded, so the growth figures below include that code as well
  // as the first arm.
  const std::size_t instructions_before = program.instruction_count();
  const std::size_t labels_before = program.label_count();
  const CompoundCounters counters = load_compound_counters(program, limit, offset);
  CompoundArmEmitter emitter(program, schema, syms.functions, counters, std::nullopt, operators, columns,
                             query_destination, query_destination, limit, offset);
  for (std::size_t k = 0;; ++k) {
    // The first arm sets `columns`, so this can fire only from arm 1 on. The counts then hold two
    // different numbers and cannot all equal the last one, so statement_error always finds a
    // mismatch and the empty error passed here is not returned.
    if (arm.result_columns.size() != columns)
      return fail(statement_error(k, arm.result_columns.size(), columns, Stage::Columns, QuernError::internal("")));
    if (auto optimised = optimize_select_plan(arm, schema); !optimised)
      return fail(statement_error(k, columns, columns, Stage::Optimise, optimised.error()));
    // Names and types come from the last arm, after optimising, just as translate_select takes
    // them from right_most. The table references are copied because the arm's plan ends with this
    // function.
    if (k == last && result_columns != nullptr)
      *result_columns =
          ProgramResultColumns{result_column_names(arm.result_columns, arm.table_references), arm.table_references};
    // By now the program may hold the code of earlier arms, so after a failure the caller must not
    // run it.
    if (auto emitted = emitter.emit(arm); !emitted)
      return fail(statement_error(k, columns, columns, Stage::Emission, emitted.error()));
    if (k == last) break;
    if (k == 0) {
      // With 40 instructions used by the first arm and 3 arms to go, this gives 120 + 30 = 150.
      // Cursors get no second helping, since the first reservation already covered every arm.
      const auto more = [&](std::size_t used) { return used * last + used * last / 4; };
      room.instruction_hint = more(program.instruction_count() - instructions_before);
      room.label_hint = more(program.label_count() - labels_before);
      room.cursor_hint = 0;
      program.extend(room);
    }
    // Assigning over `arm` drops the previous plan, which keeps memory to one arm. A planning
    // error can be returned as it is: all arms before this one were planned, and planning errors
    // outrank the other kinds.
    arm = TRY(plan_arm(k + 1));
  }
  emitter.finish();
  program.epilogue(vdbe::EpilogueTransaction::Read);
  return columns;
}

}  // namespace

// Emits the program for a top-level SELECT and returns the number of its result columns.
// `result_columns` may be null when the caller does not want names and types.
QuernResult<std::size_t> translate_select(const Schema& schema, ast::Select select, const PlanningSymbols& syms,
                                          vdbe::ProgramBuilder& program, QueryDestination query_destination,
                                          ProgramResultColumns* result_columns) {
  if (arms_one_by_one(select, query_destination))
    return translate_arms_one_by_one(schema, std::move(select), syms, program, query_destination, result_columns);
  Plan plan = TRY(prepare_select_plan(schema, std::move(select), syms, {}, program.table_ref_counter(),
                                      std::move(query_destination)));
  TRY_VOID(optimize_plan(plan, schema));
  // For a compound the rightmost arm supplies the names, types and column count. Every arm has the
  // same number of columns by now, as prepare_select_plan has checked.
  const SelectPlan* top = nullptr;
  if (const SelectPlan* s = plan.select()) top = s;
  else if (const CompoundSelectPlan* c = plan.compound()) top = &c->right_most;
  else throw InternalFault("plan is not a SelectPlan: " + debug(plan));
  // The count, the names and the table references must all be read before emit_program takes the
  // plan, because `top` points into it.
  const std::size_t column_count = top->result_columns.size();
  if (result_columns != nullptr)
    *result_columns =
        ProgramResultColumns{result_column_names(top->result_columns, top->table_references), top->table_references};

  reserve_for_plan(program, plan);

  // The callback adds nothing to the program, as a plain SELECT has no extra code to emit at that
  // point.
  TRY_VOID(emit_program(program, std::move(plan), schema, syms,
                        [](vdbe::ProgramBuilder&) -> QuernResult<void> { return {}; }));
  return column_count;
}

}  // namespace quern_core
