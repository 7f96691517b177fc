/*
 * Binds names in parsed SQL to table ids and column positions, and turns FROM items, joins, WITH
 * lists, WHERE and LIMIT clauses into the tables and terms a select plan holds. FROM items are
 * appended to a shared TableReferences, and joins add their conditions to a shared term list.
 * Binding looks only at the tables added so far, so FROM has to be parsed before the expressions
 * that name its columns. Table ids come from one counter passed through every nested plan;
 * renumbering gives a copied plan ids of its own. The remaining helpers answer questions about
 * bound expressions: aggregates, tables read, loop position and affinity.
 */
#include "quern_core/translate/planner.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include "quern_core/function.hpp"
#include "quern_core/translate/expr/walk.hpp"
#include "quern_core/translate/select.hpp"
#include "support/ascii.hpp"
#include "support/numeric.hpp"

namespace quern_core {
namespace {

using support::ascii_iequals;

// Views may nest 32 deep: the check runs before the increment, so a view met at depth 31 is still
// planned and one met at depth 32 is refused. Without a limit, a view that reads itself would
// recurse until the call stack ran out.
constexpr std::uint32_t kMaxViewDepth = 32;

// The position of the first column of that name (ASCII case ignored),
// skipping unnamed columns.
std::optional<std::size_t> find_column(std::span<const Column> columns, std::string_view name) {
  // The first match wins, so a name repeated inside one table resolves to its leftmost column and
  // is not reported as ambiguous.
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name && ascii_iequals(*columns[i].name, name)) return i;
  return std::nullopt;
}

// The position and the column must belong together: the rowid-alias flag is copied from the column
// into the reference, and nothing here checks that it is the column at that position.
ast::Expr column_ref(ast::TableReferenceId table, std::size_t column, const Column& col) {
  return ast::Expr::Column{std::nullopt, table, column, col.is_rowid_alias};
}

// What "rowid" names in one FROM item: the row id of a rowid table or a
// virtual table; else the item's own column of that name (a view or a
// subquery may have one); else nothing, for a WITHOUT ROWID table and for
// views, subqueries, CTEs and VALUES lists, whose rows have no id to read.
std::optional<ast::Expr> rowid_in(ast::TableReferenceId id, const Table& table) {
  if (const auto* btree = table.btree(); (btree != nullptr && (*btree)->has_rowid) || table.virtual_table() != nullptr)
    return ast::Expr(ast::Expr::RowId{std::nullopt, id});
  // Reached only by items without a row id of their own. The result is then an ordinary column
  // reference, which is why callers pass it to mark_if_column afterwards.
  const auto pos = find_column(table.columns(), "rowid");
  if (!pos) return std::nullopt;
  return column_ref(id, *pos, *table.get_column_at(*pos));
}

// Rowid lookups yield either a RowId node or a plain Column. Only the Column has a position to
// record in the used-column mask; for a RowId this does nothing.
void mark_if_column(const ast::Expr& bound, TableReferences& refs) {
  if (const auto* c = bound.get_if<ast::Expr::Column>()) refs.mark_column_used(c->table, c->column);
}

// The single table among `tables` with a column of that name, as (id,
// position, column), or "Column {} is ambiguous" when two have one.
template <class Tables>
QuernResult<std::optional<std::pair<ast::TableReferenceId, std::size_t>>> match_unqualified(
    const Tables& tables, std::string_view normalized, std::string_view as_written) {
  // The scan goes on after a hit, because a second table with the same column name has to be
  // noticed. With t1(a, b) and t2(b, c), "a" gives t1 position 0, "b" is an error, and "d" gives
  // an empty result that lets the caller try the next scope.
  std::optional<std::pair<ast::TableReferenceId, std::size_t>> found;
  for (const auto& t : tables) {
    auto pos = find_column(t.table.columns(), normalized);
    if (!pos) continue;
    if (found) return fail(QuernError::parse("Column " + std::string(as_written) + " is ambiguous"));
    found.emplace(t.internal_id, *pos);
  }
  return found;
}

// Tries the scopes in a fixed order: rowid, the joined tables, the outer query's tables, then
// result column aliases. The first scope that knows the name wins, so an inner column hides an
// outer one, and an alias is used only when no table has a column of that name. The node is
// replaced in place, and each table column bound is marked as used.
QuernResult<void> bind_identifier(ast::Expr& node, const ast::Expr::Id& id, TableReferences& refs,
                                  const std::vector<ResultSetColumn>* result_columns) {
  const std::string& written = id.id.text;
  // The words true and false stay unbound Id nodes and count as success, so an unqualified
  // reference never reaches a column with such a name.
  if (ascii_iequals(written, "true") || ascii_iequals(written, "false")) return {};
  const std::string name = normalize_ident(written);
  if (auto rowid = TRY(parse_row_id(name, refs))) {
    node = std::move(*rowid);
    mark_if_column(node, refs);
    return {};
  }
  auto match = TRY(match_unqualified(refs.joined_tables, name, written));
  // Ambiguity is judged within one scope at a time. A column found in both a joined table and an
  // outer one is not ambiguous, because the outer tables are not searched after a match.
  if (!match) match = TRY(match_unqualified(refs.outer_query_refs, name, written));
  if (match) {
    // The id was just taken from these same references, so the lookup result is used without a
    // null check.
    const Table* table = refs.find_table(match->first);
    node = column_ref(match->first, match->second, *table->get_column_at(match->second));
    refs.mark_column_used(match->first, match->second);
    return {};
  }
  // Callers that pass null, such as the ON clause and table function arguments, do not let aliases
  // take part. A match puts a copy of the aliased expression in place of the name.
  if (result_columns != nullptr) {
    for (const ResultSetColumn& rc : *result_columns) {
      auto rc_name = rc.name(refs);
      if (rc_name && ascii_iequals(*rc_name, name)) {
        node = ast::Expr(rc.expr);
        return {};
      }
    }
  }
  return fail(QuernError::parse("Column " + written + " not found"));
}

// Picks the table first and the column second. Once a joined table has the identifier, a missing
// column is an error, and an outer table with the same identifier is not tried.
QuernResult<void> bind_qualified(ast::Expr& node, const ast::Name& table_name, const ast::Name& column_name,
                                 TableReferences& refs) {
  const std::string table_key = normalize_ident(table_name.as_str());
  std::optional<std::pair<ast::TableReferenceId, const Table*>> target;
  // The identifier is the alias when one was given, else the table's name. The comparison is exact
  // because both sides have been through normalize_ident, and the first of two equal identifiers
  // is taken.
  for (const JoinedTable& t : refs.joined_tables)
    if (t.identifier == table_key) {
      target.emplace(t.internal_id, &t.table);
      break;
    }
  if (!target)
    for (const OuterQueryReference& r : refs.outer_query_refs)
      if (r.identifier == table_key) {
        target.emplace(r.internal_id, &r.table);
        break;
      }
  if (!target) return fail(QuernError::parse("Table " + table_key + " not found"));
  const std::string column_key = normalize_ident(column_name.as_str());
  // The rowid needs its own path because most tables list no such column, so the plain column
  // search below would report it as not found.
  if (ascii_iequals(column_key, "rowid")) {
    auto rowid = rowid_in(target->first, *target->second);
    if (!rowid) return fail(QuernError::parse("Column " + column_key + " not found"));
    node = std::move(*rowid);
    mark_if_column(node, refs);
    return {};
  }
  auto pos = find_column(target->second->columns(), column_key);
  if (!pos) return fail(QuernError::parse("Column " + column_key + " not found"));
  const ast::TableReferenceId table_id = target->first;
  node = column_ref(table_id, *pos, *target->second->get_column_at(*pos));
  refs.mark_column_used(table_id, *pos);
  return {};
}


// Selects the error text and whether the words true and false are accepted as numbers.
enum class LimitClause : std::uint8_t { Limit, Offset };

// The integer a hexadecimal literal (0x...) stands for, its 64 bits taken
// as signed; none when the digits do not read.
std::optional<std::int64_t> hex_literal(std::string_view text) {
  // The sign is taken off by hand, since the prefix test expects the 0 first and the digits are
  // read as unsigned.
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  // Three characters are the least that can hold the prefix and one digit, so a bare "0x" is
  // refused here.
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  std::uint64_t v = 0;
  const char* end = text.data() + text.size();
  // Reading must stop exactly at the end, so "0x1G" gives nothing. A value needing more than 64
  // bits, such as 0x1 followed by sixteen zeros, fails with a range error.
  const auto [ptr, ec] = std::from_chars(text.data() + 2, end, v, 16);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  const auto s = static_cast<std::int64_t>(v);
  // Negation is done on the unsigned value because negating the smallest signed integer would
  // overflow. "0x10" gives 16, "-0x10" gives -16, "0xFFFFFFFFFFFFFFFF" gives -1, and that literal
  // with a minus sign gives 1.
  return negative ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(s)) : s;
}

// Accepts a numeric literal, a negated numeric literal or a bound variable, and for LIMIT also
// true and false. Any other form, a parenthesized number or a sum included, falls through to the
// error at the end. Literals become integers here, while a variable is kept as an expression
// because its value is not known while planning.
QuernResult<LimitValue> parse_limit_value(const ast::Expr& expr, LimitClause clause) {
  if (const auto* lit = expr.get_if<ast::Expr::Literal>()) {
    if (lit->value.kind == ast::Literal::Kind::Numeric) return LimitValue{TRY(limit_literal(lit->value.text))};
  } else if (const auto* unary = expr.get_if<ast::Expr::Unary>()) {
    // The minus sign is joined to the digits before parsing instead of negating the result. The
    // smallest integer, -9223372036854775808, has no positive counterpart in 64 bits and could not
    // be reached the other way.
    if (unary->op == ast::UnaryOperator::Negative) {
      const auto* inner = unary->expr->get_if<ast::Expr::Literal>();
      if (inner != nullptr && inner->value.kind == ast::Literal::Kind::Numeric)
        return LimitValue{TRY(limit_literal("-" + inner->value.text))};
    }
  } else if (expr.is<ast::Expr::Variable>()) {
    return LimitValue{ast::Expr(expr)};
  } else if (const auto* id = expr.get_if<ast::Expr::Id>(); id != nullptr && clause == LimitClause::Limit) {
    // Binding leaves these two words as Id nodes, so they are recognized by their text. An OFFSET
    // does not enter this branch and is refused.
    if (ascii_iequals(id->id.text, "true")) return LimitValue{std::int64_t{1}};
    if (ascii_iequals(id->id.text, "false")) return LimitValue{std::int64_t{0}};
  }
  return fail(QuernError::parse(clause == LimitClause::Limit ? "Invalid LIMIT clause" : "Invalid OFFSET clause"));
}

// The built-in function of a call, or the error of the resolver.
QuernResult<Func> resolve_builtin(std::string_view name_as_written, std::size_t arg_count) {
  return Func::resolve_function(normalize_ident(name_as_written), arg_count);
}

// An extension aggregate registered under the name as written.
std::optional<AggFunc> extension_aggregate(std::string_view name, const PlanningSymbols& syms) {
  if (syms.functions == nullptr) return std::nullopt;
  auto ext = syms.functions->resolve_function(name);
  // An extension that exists but is a scalar counts as no match here, so the caller does not
  // collect it as an aggregate.
  if (!ext || !ext->func || !std::holds_alternative<ExtFunc::Aggregate>(ext->func->kind)) return std::nullopt;
  return AggFunc{AggFunc::External, ext->func};
}

// Gives the id stored in a term's from_outer_join field: the right table's id for an outer join,
// nothing for an inner one. It ties an ON or USING term to the table whose missing rows it
// decides.
std::optional<ast::TableReferenceId> outer_join_mark(bool outer, const JoinedTable& right) {
  return outer ? std::optional<ast::TableReferenceId>(right.internal_id) : std::nullopt;
}

// Renumbers the plan a copied table holds, when it is a FROM-clause subquery.
void renumber_table_copy(Table& table, TableRefIdCounter& counter) {
  if (auto* subquery = std::get_if<FromClauseSubquery>(&table.kind()))
    if (Plan* plan = plan_of(*subquery)) renumber_table_ids_plan(*plan, counter);
}

// The alias must be present, since it is dereferenced without a test. Callers check it first and
// fall back to the table's own name.
std::string alias_identifier(const std::optional<ast::As>& alias) { return normalize_ident(alias->name.as_str()); }

// Resolves a plain name in a fixed order: a CTE in scope, a table or view of the schema, a virtual
// table whose module is unavailable, then a table-valued function written without parentheses.
// Each successful path appends exactly one joined table with a fresh id; each failing path appends
// none.
QuernResult<void> parse_table_item(const Schema& schema, ast::SelectTable::Table item, TableReferences& refs,
                                   const CteScopePtr& ctes, const PlanningSymbols& syms, TableRefIdCounter& counter) {
  const std::string name = normalize_ident(item.name.name.as_str());
  // The CTE scope comes before the schema, so a name both might know resolves to the CTE.
  if (const JoinedTable* cte = find_cte(ctes, name)) {
    // Each mention of a CTE becomes a separate table. In "FROM c AS x JOIN c AS y" both entries
    // start from the same stored one but get different ids, so x.a and y.a stay distinct.
    JoinedTable copy{cte->op,
                     cte->table,
                     item.alias ? alias_identifier(item.alias) : cte->identifier,
                     counter.next_id(),
                     cte->join_info,
                     cte->col_used_mask};
    // A fresh id for the outer entry is not enough: the tables inside the copied body would still
    // share their ids with every other mention of the CTE.
    renumber_table_copy(copy.table, counter);
    refs.add_joined_table(std::move(copy));
    return {};
  }
  if (std::shared_ptr<Table> found = schema.get_table(name)) {
    if (const auto* view = found->view()) {
      // The depth lives in the id counter because that object is passed by reference through all
      // nested planning, so views reached through subqueries or other views add to the same count.
      if (counter.view_depth >= kMaxViewDepth)
        return fail(QuernError::parse("too many levels of view nesting (possible circular view definition)"));
      ++counter.view_depth;
      // The body is planned with an empty list of outer references and without the caller's CTE
      // scope, so a view does not pick up names from the query that uses it.
      auto planned = prepare_select_plan(schema, *(*view)->select, syms, {}, counter,
                                         QueryDestination::coroutine_placeholder());
      // The depth goes down before the result is checked, so the error return leaves the count as
      // balanced as the success path does. Two views side by side in FROM therefore do not add up.
      if (counter.view_depth > 0) --counter.view_depth;
      if (!planned) return fail(std::move(planned).error());
      JoinedTable entry = JoinedTable::new_subquery(item.alias ? alias_identifier(item.alias) : name,
                                                    std::move(*planned), std::nullopt, counter.next_id());
      // Names declared on the view replace those its select produced, matched by position. The
      // counts must agree first, since the loop below indexes both lists with one counter: three
      // declared names over a two-column body is an error.
      if (const auto& declared = (*view)->explicit_column_names) {
        auto& columns = std::get<FromClauseSubquery>(entry.table.kind()).columns;
        if (declared->size() != columns.size())
          return fail(QuernError::parse("expected " + std::to_string(declared->size()) + " columns for " +
                                        (*view)->name + " but got " + std::to_string(columns.size())));
        for (std::size_t i = 0; i < columns.size(); ++i) columns[i].name = (*declared)[i];
      }
      refs.add_joined_table(std::move(entry));
      return {};
    }
    if (found->btree() == nullptr && found->virtual_table() == nullptr)
      return fail(QuernError(QuernError::InvalidArgument, "Table type not supported"));
    // The planner chooses its indexes itself; an index named that the table
    // does not have is still a mistake to report.
    if (item.indexed)
      if (const auto* by = std::get_if<ast::Indexed::IndexedBy>(&item.indexed->value);
          by != nullptr && !schema.get_index(name, normalize_ident(by->index.as_str())))
        return fail(QuernError::parse("no such index: " + by->index.as_str()));
    refs.add_joined_table(JoinedTable{Operation{}, *found, item.alias ? alias_identifier(item.alias) : name,
                                      counter.next_id(), std::nullopt, ColumnUsedMask{}});
    return {};
  }
  if (const std::string* module = schema.unavailable_virtual_table(name))
    return fail(QuernError::parse("no such module: " + *module));
  // An enclosing level's FROM items are no tables here, whatever their
  // names: the CTEs of enclosing levels come through the CTE scope above,
  // and a view or subquery of an enclosing level holds a plan that is
  // already that level's own, with its registers and labels.
  // A table-valued function named without parentheses: a pragma, or a
  // module registered as a function, called without arguments.
  const bool pragma = name.size() > 7 && name.compare(0, 7, "pragma_") == 0;
  // A module registered under the name is accepted only when it is a table-valued function; other
  // kinds fall through to the "not found" error. The table function provider must be present too,
  // as it builds the table.
  const VTabImpl* module = syms.functions != nullptr ? syms.functions->vtab_module(name) : nullptr;
  if (syms.table_functions != nullptr &&
      (pragma || (module != nullptr && module->kind == quern_ext::VTabKind::TableValuedFunction))) {
    std::shared_ptr<VirtualTable> vtab = TRY(syms.table_functions->function(name, std::nullopt, syms.functions));
    refs.add_joined_table(JoinedTable{Operation{}, Table(std::move(vtab)),
                                      item.alias ? alias_identifier(item.alias) : name, counter.next_id(),
                                      std::nullopt, ColumnUsedMask{}});
    return {};
  }
  return fail(QuernError::parse("Table " + name + " not found"));
}

}  // namespace

// ---------------------------------------------------------------------------
// Name binding and WHERE terms

QuernResult<void> check_call_clauses(const ast::Expr::FunctionCall& call) {
  if (call.order_by)
    return fail(QuernError::parse("ORDER BY in the arguments of " + call.name.text + "() is not supported"));
  if (call.filter_over && call.filter_over->over_clause)
    return fail(QuernError::parse("window functions are not supported"));
  if (call.filter_over && call.filter_over->filter_clause)
    return fail(QuernError::parse("FILTER clauses are not supported"));
  return {};
}

// Binding runs this on each node it visits, so an unsupported clause is refused wherever the call
// stands in an expression. Calls written with a star are a separate node type and need the same
// two tests.
QuernResult<void> check_call_clauses(const ast::Expr& node) {
  if (const auto* f = node.get_if<ast::Expr::FunctionCall>()) return check_call_clauses(*f);
  if (const auto* star = node.get_if<ast::Expr::FunctionCallStar>(); star != nullptr && star->filter_over) {
    if (star->filter_over->over_clause) return fail(QuernError::parse("window functions are not supported"));
    if (star->filter_over->filter_clause) return fail(QuernError::parse("FILTER clauses are not supported"));
  }
  return {};
}

// Rewrites names into column references in place during one walk. On an error the walk stops, and
// nodes bound before it stay bound, so a failed expression should be discarded and not bound
// again.
QuernResult<void> bind_column_references(ast::Expr& expr, TableReferences& table_references,
                                         const std::vector<ResultSetColumn>* result_columns) {
  return walk_expr_mut(expr, [&](ast::Expr& node) -> QuernResult<void> {
    TRY_VOID(check_call_clauses(node));
    if (const auto* id = node.get_if<ast::Expr::Id>()) {
      // The name is copied because binding assigns over the node that owns it, and a reference
      // into the node would then dangle. The two qualified forms below copy for the same reason.
      const ast::Expr::Id written = *id;
      return bind_identifier(node, written, table_references, result_columns);
    }
    if (const auto* q = node.get_if<ast::Expr::Qualified>()) {
      const ast::Expr::Qualified written = *q;
      return bind_qualified(node, written.table, written.column, table_references);
    }
    if (const auto* dq = node.get_if<ast::Expr::DoublyQualified>()) {
      const ast::Expr::DoublyQualified written = *dq;
      // The only schema name accepted is "main", after which the schema part is dropped and the
      // lookup is the same as for table.column.
      if (normalize_ident(written.schema.as_str()) != "main")
        return fail(QuernError::parse("unknown database " + written.schema.as_str()));
      return bind_qualified(node, written.table, written.column, table_references);
    }
    return {};
  });
}

// An empty result is not an error: it means the name is not rowid, or no joined table offers one,
// and the caller goes on with its ordinary column search. Only joined tables are examined here.
QuernResult<std::optional<ast::Expr>> parse_row_id(std::string_view normalized_name,
                                                   const TableReferences& table_references) {
  if (!ascii_iequals(normalized_name, "rowid")) return std::optional<ast::Expr>();
  std::optional<ast::Expr> found;
  for (const JoinedTable& t : table_references.joined_tables) {
    auto rowid = rowid_in(t.internal_id, t.table);
    if (!rowid) continue;
    // Items without a rowid were skipped above, so joining a rowid table with a WITHOUT ROWID
    // table is not ambiguous, provided the latter has no column of that name.
    if (found) return fail(QuernError::parse("ROWID is ambiguous"));
    found = std::move(rowid);
  }
  return found;
}

namespace {

// The AND an expression is, under any number of parentheses around one
// expression; none for any other expression.
ast::Expr::Binary* parenthesized_and(ast::Expr& e) {
  ast::Expr* inner = &e;
  while (auto* p = inner->get_if<ast::Expr::Parenthesized>()) {
    // Parentheses around several expressions form a row value, not a grouping, so there is no
    // single condition inside to split.
    if (p->exprs.size() != 1) return nullptr;
    inner = &p->exprs.front();
  }
  auto* bin = inner->get_if<ast::Expr::Binary>();
  return bin != nullptr && bin->op == ast::Operator::And ? bin : nullptr;
}

}  // namespace

// Appends the AND operands of an expression to the output in written order; an OR or any other
// operator stays one whole term. Unless through_parentheses is set, "(a AND b)" stays whole too.
void break_predicate_at_and_boundaries(ast::Expr expr, std::vector<ast::Expr>& out, bool through_parentheses) {
  // An explicit stack keeps long AND chains off the call stack; the right
  // operand is pushed first so terms come out left to right.
  std::vector<ast::Expr> pending;
  pending.push_back(std::move(expr));
  while (!pending.empty()) {
    ast::Expr e = std::move(pending.back());
    pending.pop_back();
    ast::Expr::Binary* bin = e.get_if<ast::Expr::Binary>();
    if (bin != nullptr && bin->op != ast::Operator::And) bin = nullptr;
    if (bin == nullptr && through_parentheses) bin = parenthesized_and(e);
    if (bin != nullptr) {
      // For a AND b AND c, read as (a AND b) AND c, the stack first receives c and then a AND b.
      // The latter is popped next and pushes b and then a, so the output is a, b, c.
      pending.push_back(std::move(*bin->rhs));
      pending.push_back(std::move(*bin->lhs));
      continue;
    }
    out.push_back(std::move(e));
  }
}

// Splits first and binds second, giving each conjunct its own term. New terms are added only after
// all have been bound, so an error leaves the caller's list, which may already hold join
// conditions, unchanged.
QuernResult<void> parse_where(std::optional<ast::Expr> where_clause, TableReferences& table_references,
                              const std::vector<ResultSetColumn>* result_columns, std::vector<WhereTerm>& out) {
  if (!where_clause) return {};
  std::vector<ast::Expr> terms;
  break_predicate_at_and_boundaries(std::move(*where_clause), terms, true);
  for (ast::Expr& term : terms) TRY_VOID(bind_column_references(term, table_references, result_columns));
  out.reserve(out.size() + terms.size());
  for (ast::Expr& term : terms) out.push_back(WhereTerm{std::move(term), std::nullopt, false, false});
  return {};
}

QuernResult<std::int64_t> limit_literal(std::string_view text) {
  // Integers are tried before floating point so that large values stay exact: 9007199254740993
  // read as a double would become 9007199254740992.
  if (auto i = support::parse_i64(text)) return *i;
  if (auto h = hex_literal(text)) return *h;
  // A number with a fraction or an exponent counts when it is a whole
  // number (1e3 is 1000); 1.5 or a number beyond the integers is refused.
  if (auto f = support::parse_f64(text); f && std::isfinite(*f) && std::trunc(*f) == *f &&
                                          *f >= -9223372036854775808.0 && *f < 9223372036854775808.0)
    return static_cast<std::int64_t>(*f);
  return fail(QuernError::parse("datatype mismatch"));
}

// The result pair is (limit, offset), and a missing OFFSET counts as 0. The offset is parsed
// first, so when both clauses are invalid its error is the one reported.
QuernResult<std::pair<LimitValue, LimitValue>> parse_limit_full(const ast::Limit& limit) {
  LimitValue offset{std::int64_t{0}};
  if (limit.offset) offset = TRY(parse_limit_value(*limit.offset, LimitClause::Offset));
  LimitValue value = TRY(parse_limit_value(limit.expr, LimitClause::Limit));
  return std::pair<LimitValue, LimitValue>{std::move(value), std::move(offset)};
}

// Collects the aggregates an expression uses and returns their positions as a mask. The list is
// shared between calls: after sum(x) has taken slot 0, the expression sum(x) + count(*) reuses
// slot 0, adds slot 1 and returns both bits. Entries must therefore not be reordered or removed
// while such masks are in use.
QuernResult<AggregateMask> resolve_aggregates(const ast::Expr& expr, std::vector<Aggregate>& aggregates,
                                              const PlanningSymbols& syms) {
  AggregateMask mask;
  TRY_VOID(walk_expr(expr, [&](const ast::Expr& node) -> QuernResult<void> {
    // Looking for an equivalent entry first is what makes equal aggregates share one slot instead
    // of being computed twice.
    for (std::size_t i = 0; i < aggregates.size(); ++i)
      if (exprs_are_equivalent(node, aggregates[i].original_expr)) {
        mask.set(i);
        return {};
      }
    if (const auto* call = node.get_if<ast::Expr::FunctionCall>()) {
      const std::size_t argc = call->args ? call->args->size() : 0;
      std::optional<AggFunc> agg;
      // The extension registry is asked only when the built-in lookup fails, so a built-in wins
      // over an extension of the same name. A function neither side knows is passed over here
      // without an error.
      if (auto func = resolve_builtin(call->name.text, argc)) {
        if (const auto* a = func->get_if<AggFunc>()) agg = *a;
      } else {
        agg = extension_aggregate(call->name.text, syms);
      }
      // Aggregates inside the arguments of other functions are met as the
      // walk goes down.
      if (!agg) return {};
      const bool distinct = call->distinctness == ast::Distinctness::Distinct;
      if (distinct && argc != 1)
        return fail(QuernError::parse("DISTINCT aggregate functions must have exactly one argument"));
      // The whole call is kept as original_expr besides its arguments, because later expressions
      // are compared with it to find this slot.
      aggregates.push_back(Aggregate{std::move(*agg), call->args ? *call->args : std::vector<ast::Expr>{}, node,
                                     distinct ? plan::Distinctness::distinct() : plan::Distinctness::non_distinct()});
      mask.set(aggregates.size() - 1);
      return {};
    }
    if (const auto* star = node.get_if<ast::Expr::FunctionCallStar>()) {
      // A star call is resolved with zero arguments. An unknown name or a function that is not an
      // aggregate is passed over without an error.
      auto func = resolve_builtin(star->name.text, 0);
      if (!func) return {};
      const auto* a = func->get_if<AggFunc>();
      if (a == nullptr) return {};
      std::vector<ast::Expr> args;
      // The star has no expression to evaluate, so a constant 1 stands in as the argument; it is
      // never null, and every row therefore counts.
      args.push_back(ast::Expr::numeric("1"));
      aggregates.push_back(Aggregate{*a, std::move(args), node, plan::Distinctness::non_distinct()});
      mask.set(aggregates.size() - 1);
    }
    return {};
  }));
  return mask;
}

// The mask holds positions in joined_tables, not table ids. If that list is t1, t2, t3, the
// expression t1.a = t3.b gives positions 0 and 2, and a constant gives an empty mask.
QuernResult<TableMask> table_mask_from_expr(const ast::Expr& expr, const TableReferences& table_references) {
  TableMask mask;
  TRY_VOID(walk_expr(expr, [&](const ast::Expr& node) -> QuernResult<void> {
    ast::TableReferenceId id;
    if (const auto* col = node.get_if<ast::Expr::Column>()) id = col->table;
    else if (const auto* rowid = node.get_if<ast::Expr::RowId>()) id = rowid->table;
    else return {};
    const auto& joined = table_references.joined_tables;
    for (std::size_t p = 0; p < joined.size(); ++p)
      if (joined[p].internal_id == id) {
        mask.add_table(p);
        return {};
      }
    // A table of an enclosing query adds no bit, since it is not among the tables joined here. An
    // id known to neither list is an error.
    if (table_references.find_outer_query_ref(id) != nullptr) return {};
    return fail(QuernError::parse("table not found in joined_tables"));
  }));
  return mask;
}

// Finds the innermost loop whose table the expression reads, since all its columns are available
// only there. With join order t2, t1 the term t1.a = t2.b reads positions 1 and 0 and gives loop
// 1. An expression without column or rowid references stays before all loops.
EvalPosition determine_where_to_eval_expr(const ast::Expr& expr, const std::vector<JoinOrderMember>& join_order) {
  EvalPosition pos = EvalPosition::before();
  (void)walk_expr(expr, [&](const ast::Expr& node) -> QuernResult<void> {
    ast::TableReferenceId id;
    if (const auto* col = node.get_if<ast::Expr::Column>()) id = col->table;
    else if (const auto* rowid = node.get_if<ast::Expr::RowId>()) id = rowid->table;
    else return {};
    // A table absent from the join order keeps this largest value, which no real loop position can
    // replace afterwards.
    std::size_t k = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < join_order.size(); ++i)
      if (join_order[i].table_id == id) {
        k = i;
        break;
      }
    // The first reference always replaces the "before" state; later ones can only move the
    // position inward, so the order in which nodes are visited does not matter.
    if (pos.before_loop || k >= pos.loop) pos = EvalPosition::at_loop(k);
    return {};
  });
  return pos;
}

// Covers the three node types that hold a select: EXISTS, IN with a select, and a scalar subquery.
// One anywhere in the tree is enough.
bool expr_contains_subquery(const ast::Expr& expr) {
  bool found = false;
  (void)walk_expr(expr, [&](const ast::Expr& node) -> QuernResult<void> {
    if (node.is<ast::Expr::Exists>() || node.is<ast::Expr::InSelect>() || node.is<ast::Expr::Subquery>()) found = true;
    return {};
  });
  return found;
}

// An empty result means no affinity at all, which differs from Blob in this return value although
// comparison_affinity treats both alike.
std::optional<Affinity> column_affinity(const Column& column) {
  if (column.reads_expression) {
    switch (column.read_affinity) {
      case Type::Null: return std::nullopt;
      case Type::Text: return Affinity::Text;
      case Type::Numeric: return Affinity::Numeric;
      case Type::Integer: return Affinity::Integer;
      case Type::Real: return Affinity::Real;
      case Type::Blob: return Affinity::Blob;
    }
  }
  // A rowid alias is an integer whatever its declared type text says, so this test has to come
  // before the text is examined.
  if (column.is_rowid_alias) return Affinity::Integer;
  return affinity(column.ty_str);
}

// Only columns, rowids and casts carry an affinity; literals, arithmetic and function calls give
// none. COLLATE and single parentheses are peeled off first, in any nesting, as neither changes
// the value: (a COLLATE NOCASE) has the affinity of a.
std::optional<Affinity> expr_affinity(const ast::Expr& expr, const TableReferences* table_references) {
  const ast::Expr* e = &expr;
  for (;;) {
    if (const auto* collate = e->get_if<ast::Expr::Collate>()) e = collate->expr.get();
    else if (const auto* p = e->get_if<ast::Expr::Parenthesized>(); p != nullptr && p->exprs.size() == 1)
      e = &p->exprs.front();
    else break;
  }
  // Without table references a column cannot be looked up and ends with no affinity. With them, a
  // table or position that is not found gives Blob.
  if (const auto* col = e->get_if<ast::Expr::Column>(); col != nullptr && table_references != nullptr) {
    const Table* table = table_references->find_table(col->table);
    const Column* column = table == nullptr ? nullptr : table->get_column_at(col->column);
    if (column == nullptr) return Affinity::Blob;
    return column_affinity(*column);
  }
  // A rowid is an integer like the INTEGER PRIMARY KEY column naming it.
  if (e->is<ast::Expr::RowId>()) return Affinity::Integer;
  if (const auto* cast = e->get_if<ast::Expr::Cast>(); cast != nullptr && cast->type_name)
    return affinity(cast->type_name->name);
  return std::nullopt;
}

// For callers that need a definite affinity: the "none" case becomes Blob, which converts nothing.
Affinity get_expr_affinity(const ast::Expr& expr, const TableReferences* table_references) {
  return expr_affinity(expr, table_references).value_or(Affinity::Blob);
}

Affinity comparison_affinity(std::optional<Affinity> lhs, std::optional<Affinity> rhs) noexcept {
  const auto numeric = [](Affinity a) { return a == Affinity::Integer || a == Affinity::Real || a == Affinity::Numeric; };
  // BLOB affinity converts nothing: a column declared without a type meets
  // the other operand as the same value read through any expression does.
  if (lhs == Affinity::Blob) lhs.reset();
  if (rhs == Affinity::Blob) rhs.reset();
  // Both sides have a real affinity here. An INTEGER column against a TEXT column compares as
  // Numeric, so the text '10' can equal 10; two TEXT columns need no conversion and give Blob.
  if (lhs && rhs) {
    if (numeric(*lhs) || numeric(*rhs)) return Affinity::Numeric;
    return Affinity::Blob;
  }
  // With one side left, its affinity applies to the comparison: a TEXT column against a literal
  // gives Text, and an untyped column against an INTEGER one gives Integer.
  if (lhs) return *lhs;
  if (rhs) return *rhs;
  return Affinity::Blob;
}

// ---------------------------------------------------------------------------
// FROM clause

QuernResult<void> parse_from_clause_table(const Schema& schema, ast::SelectTable item,
                                          TableReferences& table_references, const CteScopePtr& ctes,
                                          const PlanningSymbols& syms, TableRefIdCounter& counter,
                                          std::vector<WhereTerm>& where_terms) {
  if (auto* table = std::get_if<ast::SelectTable::Table>(&item.value))
    return parse_table_item(schema, std::move(*table), table_references, ctes, syms, counter);

  // The arguments are bound before the call itself joins the table list, so they can read earlier
  // tables but not the function's own columns.
  if (auto* call = std::get_if<ast::SelectTable::TableCall>(&item.value)) {
    const std::string name = normalize_ident(call->name.name.as_str());
    if (syms.table_functions == nullptr)
      return fail(QuernError::parse("No such table-valued function: " + name));
    std::shared_ptr<VirtualTable> vtab = TRY(syms.table_functions->function(name, call->args, syms.functions));
    // The arguments may read the tables before the call in FROM (and those
    // of enclosing queries); the join order keeps those tables first.
    if (vtab->args)
      for (ast::Expr& arg : *vtab->args) TRY_VOID(bind_column_references(arg, table_references, nullptr));
    table_references.add_joined_table(JoinedTable{Operation{}, Table(std::move(vtab)),
                                                  call->alias ? alias_identifier(call->alias) : name,
                                                  counter.next_id(), std::nullopt, ColumnUsedMask{}});
    return {};
  }

  if (auto* sub = std::get_if<ast::SelectTable::Select>(&item.value)) {
    // The subquery receives the enclosing query's outer references and the CTE scope, but not the
    // tables already listed in this FROM, so it cannot name its siblings.
    Plan plan = TRY(prepare_select_plan(schema, std::move(*sub->select), syms, table_references.outer_query_refs,
                                        counter, QueryDestination::coroutine_placeholder(), ctes));
    // An unaliased subquery is named after its position, which no other joined table has: as the
    // first item it is subquery_0, after two tables it is subquery_2.
    std::string identifier = sub->alias ? alias_identifier(sub->alias)
                                        : "subquery_" + std::to_string(table_references.joined_tables.size());
    table_references.add_joined_table(
        JoinedTable::new_subquery(std::move(identifier), std::move(plan), std::nullopt, counter.next_id()));
    return {};
  }

  // A parenthesized join is flattened: its tables and conditions go into the same lists as those
  // around it. An alias is refused because no single entry would remain to carry it.
  auto& group = std::get<ast::SelectTable::Sub>(item.value);
  if (group.alias) return fail(QuernError::parse("table alias is not allowed on a parenthesized join"));
  if (!group.from.select) return fail(QuernError::parse("empty parenthesized join"));
  TRY_VOID(parse_from_clause_table(schema, std::move(*group.from.select), table_references, ctes, syms, counter,
                                   where_terms));
  if (group.from.joins)
    for (ast::JoinedSelectTable& join : *group.from.joins)
      TRY_VOID(parse_join(schema, std::move(join), syms, ctes, where_terms, table_references, counter));
  return {};
}

// Adds the right side first, so ON can name it, and then turns NATURAL, USING or ON into terms.
// NATURAL is rewritten as a USING list, and USING as equalities, so both share the last part of
// this method.
QuernResult<void> parse_join(const Schema& schema, ast::JoinedSelectTable join, const PlanningSymbols& syms,
                             const CteScopePtr& ctes, std::vector<WhereTerm>& where_terms,
                             TableReferences& table_references, TableRefIdCounter& counter) {
  TRY_VOID(parse_from_clause_table(schema, std::move(join.table), table_references, ctes, syms, counter,
                                   where_terms));
  auto& joined = table_references.joined_tables;
  // The table added last counts as the right side, and every position before it belongs to the
  // left side in the searches below. At least one table must already be present for USING or
  // NATURAL to find a match.
  const std::size_t right_pos = joined.size() - 1;

  bool outer = false;
  bool natural = false;
  if (const auto* typed = std::get_if<ast::JoinOperator::TypedJoin>(&join.operator_.value);
      typed != nullptr && typed->join_type) {
    // The loops keep every row of the tables on the left only: a RIGHT or
    // FULL join run as a LEFT one would lose the rows of its right table.
    if (typed->join_type->contains(ast::JoinType::RIGHT))
      return fail(QuernError::parse("RIGHT and FULL joins are not supported"));
    outer = typed->join_type->contains(ast::JoinType::OUTER);
    natural = typed->join_type->contains(ast::JoinType::NATURAL);
  }

  std::optional<ast::DistinctNames> using_names;
  if (natural) {
    if (join.constraint) return fail(QuernError::parse("NATURAL JOIN cannot be combined with ON or USING clause"));
    ast::DistinctNames names;
    // A table-valued function's argument columns join nothing by name.
    for (const Column& right_col : joined[right_pos].table.columns()) {
      if (!right_col.name || right_col.hidden) continue;
      bool on_left = false;
      for (std::size_t t = 0; t < right_pos && !on_left; ++t)
        for (const Column& left_col : joined[t].table.columns())
          if (left_col.name && !left_col.hidden && *left_col.name == *right_col.name) {
            on_left = true;
            break;
          }
      // A name the right table repeats joins once.
      if (on_left) names.insert(ast::Name(*right_col.name));
    }
    // An empty list would otherwise produce no condition at all, and the join would silently pair
    // every left row with every right row.
    if (names.empty()) return fail(QuernError::parse("No columns found to NATURAL join on"));
    using_names = std::move(names);
  } else if (join.constraint) {
    if (auto* on = std::get_if<ast::JoinConstraint::On>(&join.constraint->value)) {
      std::vector<ast::Expr> terms;
      break_predicate_at_and_boundaries(std::move(on->expr), terms, true);
      // All terms are bound before the first is stored, so an error adds nothing to the shared
      // list. Result aliases are not offered to ON.
      for (ast::Expr& term : terms) TRY_VOID(bind_column_references(term, table_references, nullptr));
      // The mark keeps these terms apart from WHERE terms. When an ON term of a left join fails,
      // the left row must still appear with nulls, whereas a failing WHERE term drops the row.
      for (ast::Expr& term : terms)
        where_terms.push_back(WhereTerm{std::move(term), outer_join_mark(outer, joined[right_pos]), false, false});
    } else {
      using_names = std::move(std::get<ast::JoinConstraint::Using>(join.constraint->value).names);
    }
  }

  if (using_names) {
    for (const ast::Name& written : *using_names) {
      const std::string name = normalize_ident(written.as_str());
      std::optional<std::pair<std::size_t, std::size_t>> left;  // (table, column)
      // The leftmost table with the name supplies the left operand. In "a JOIN b USING (x) JOIN c
      // USING (x)" the second join compares a.x with c.x, even though b has the column too.
      for (std::size_t t = 0; t < right_pos && !left; ++t) {
        const auto columns = joined[t].table.columns();
        for (std::size_t c = 0; c < columns.size(); ++c)
          if (columns[c].name && *columns[c].name == name) {
            left.emplace(t, c);
            break;
          }
      }
      std::optional<std::size_t> right;
      const auto right_columns = joined[right_pos].table.columns();
      for (std::size_t c = 0; c < right_columns.size(); ++c)
        if (right_columns[c].name && *right_columns[c].name == name) {
          right = c;
          break;
        }
      if (!left || !right)
        return fail(QuernError::parse("cannot join using column " + written.as_str() +
                                      " - column not present in all tables"));
      const JoinedTable& lt = joined[left->first];
      const JoinedTable& rt = joined[right_pos];
      ast::Expr eq = ast::Expr::binary(column_ref(lt.internal_id, left->second, lt.table.columns()[left->second]),
                                       ast::Operator::Equals,
                                       column_ref(rt.internal_id, *right, right_columns[*right]));
      where_terms.push_back(WhereTerm{std::move(eq), outer_join_mark(outer, rt), false, false});
      // These references are built already bound and do not pass through bind_column_references,
      // so both columns have to be marked as used here.
      table_references.mark_column_used(lt.internal_id, left->second);
      table_references.mark_column_used(rt.internal_id, *right);
    }
  }

  // The name list is moved away, so this has to follow the loop that reads it. It is stored for ON
  // and plain joins as well, where it is empty.
  joined[right_pos].join_info = JoinInfo{outer, std::move(using_names)};
  return {};
}

// Builds the scope as a chain, one link per CTE on top of the enclosing scope. Each body is
// planned with the chain as it stands, so in "WITH a AS (...), b AS (SELECT * FROM a)" b can read
// a, but a can read neither b nor itself.
QuernResult<CteScopePtr> parse_with_ctes(const Schema& schema, ast::With with, const PlanningSymbols& syms,
                                         const std::vector<OuterQueryReference>& outer_query_refs,
                                         TableRefIdCounter& counter, const CteScopePtr& enclosing_ctes) {
  if (with.recursive) return fail(QuernError::parse("Recursive CTEs are not yet supported"));
  // Earlier CTEs reach a later body as tables it may name in FROM, not as
  // outer-query references: those would put their columns in scope of a
  // body that never opens them.
  CteScopePtr scope = enclosing_ctes;
  // Tracks this list only, so an inner WITH may declare a name that an enclosing WITH already
  // uses.
  std::unordered_set<std::string> declared;
  for (ast::CommonTableExpr& cte : with.ctes) {
    if (cte.materialized == ast::Materialized::Yes)
      return fail(QuernError::parse("Materialized CTEs are not yet supported"));
    if (cte.columns) return fail(QuernError::parse("CTE columns are not yet supported"));
    const std::string& written = cte.tbl_name.as_str();
    std::string name = normalize_ident(written);
    if (schema.get_table(name)) return fail(QuernError::parse("CTE name " + written + " conflicts with catalog table name"));
    for (const OuterQueryReference& r : outer_query_refs)
      if (r.identifier == name)
        return fail(QuernError::parse("CTE name " + written + " conflicts with WITH table name " + name));
    // The body is planned even when its name turns out to be a repeat, so mistakes in it are still
    // reported.
    Plan plan = TRY(prepare_select_plan(schema, std::move(*cte.select), syms, outer_query_refs, counter,
                                        QueryDestination::coroutine_placeholder(), scope));
    // The name is moved into the entry, which is why the duplicate check below reads it back from
    // there.
    JoinedTable entry = JoinedTable::new_subquery(std::move(name), std::move(plan), std::nullopt, counter.next_id());
    // A name declared again in the same list keeps its first body.
    if (declared.insert(entry.identifier).second)
      scope = std::make_shared<CteScope>(std::move(entry), std::move(scope));
  }
  return scope;
}

// ---------------------------------------------------------------------------
// Renumbering

void remap_table_ids_in_expr(ast::Expr& expr, const TableIdMap& map) {
  (void)walk_expr_mut(expr, [&map](ast::Expr& node) -> QuernResult<void> {
    ast::TableReferenceId* id = nullptr;
    if (auto* col = node.get_if<ast::Expr::Column>()) id = &col->table;
    else if (auto* rowid = node.get_if<ast::Expr::RowId>()) id = &rowid->table;
    // Ids outside the map are left alone. They belong to tables of an enclosing query, and the
    // copied plan must go on reading those.
    if (id != nullptr)
      if (auto it = map.find(*id); it != map.end()) *id = it->second;
    return {};
  });
}

// Gives a copied plan ids of its own and rewrites everything that mentions the old ones. If tables
// 3 and 4 become 9 and 10, the term 3.a = 4.b turns into 9.a = 10.b, while a reference to outer
// table 1 stays. A new plan field holding expressions or table ids must be handled here too, or
// the copy would keep pointing at the original's tables.
void renumber_table_ids(SelectPlan& plan, TableRefIdCounter& counter) {
  TableIdMap map;
  for (JoinedTable& t : plan.table_references.joined_tables) {
    const ast::TableReferenceId fresh = counter.next_id();
    map.emplace(t.internal_id, fresh);
    t.internal_id = fresh;
    // A subquery in FROM has ids of its own, which are renewed by a nested call with a separate
    // map.
    renumber_table_copy(t.table, counter);
  }
  for (JoinedTable& t : plan.table_references.joined_tables) {
    // A function call's arguments name the copy's tables: the copy gets its
    // own instance, sharing the implementation.
    const auto* vtab = t.table.virtual_table();
    if (vtab == nullptr || !(*vtab)->args) continue;
    // Tables hold the function instance through a shared pointer. Rewriting its arguments in place
    // would also change them for the plan this one was copied from.
    auto copy = std::make_shared<VirtualTable>(**vtab);
    for (ast::Expr& arg : *copy->args) remap_table_ids_in_expr(arg, map);
    t.table = Table(std::move(copy));
  }
  for (JoinOrderMember& m : plan.join_order)
    if (auto it = map.find(m.table_id); it != map.end()) m.table_id = it->second;
  // The outer join mark is a table id as well. Left at its old value, it would tie the term to a
  // table that is not in this plan.
  for (WhereTerm& term : plan.where_clause) {
    remap_table_ids_in_expr(term.expr, map);
    if (term.from_outer_join)
      if (auto it = map.find(*term.from_outer_join); it != map.end()) term.from_outer_join = it->second;
  }
  for (ResultSetColumn& rc : plan.result_columns) remap_table_ids_in_expr(rc.expr, map);
  if (plan.group_by) {
    for (ast::Expr& e : plan.group_by->exprs) remap_table_ids_in_expr(e, map);
    if (plan.group_by->having)
      for (ast::Expr& e : *plan.group_by->having) remap_table_ids_in_expr(e, map);
  }
  if (plan.order_by)
    for (auto& term : *plan.order_by) remap_table_ids_in_expr(term.first, map);
  // The original call must change together with the arguments, since it is what aggregate lookups
  // compare against.
  for (Aggregate& agg : plan.aggregates) {
    for (ast::Expr& arg : agg.args) remap_table_ids_in_expr(arg, map);
    remap_table_ids_in_expr(agg.original_expr, map);
  }
  for (auto& row : plan.values)
    for (ast::Expr& e : row) remap_table_ids_in_expr(e, map);
}

// Each arm of a compound select has its own tables and so gets its own map. The rightmost arm is
// stored apart from the others and needs a separate call.
void renumber_table_ids_plan(Plan& plan, TableRefIdCounter& counter) {
  if (SelectPlan* select = plan.select()) return renumber_table_ids(*select, counter);
  if (CompoundSelectPlan* compound = plan.compound()) {
    for (auto& arm : compound->left) renumber_table_ids(arm.first, counter);
    renumber_table_ids(compound->right_most, counter);
  }
}

}  // namespace quern_core
