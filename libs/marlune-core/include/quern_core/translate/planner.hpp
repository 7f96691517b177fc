#pragma once
// Planning of one query level's parts: name binding, WHERE terms, LIMIT and
// OFFSET, aggregate discovery, small analyses of bound expressions, and the
// FROM clause with its joins and common table expressions.
//
// Every error is a ParseError with a fixed text unless said otherwise.
// Identifiers of tables are held normalised (normalize_ident) and compared
// byte for byte; column names are compared ignoring ASCII case.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/util.hpp"

namespace quern_core {

// ---------------------------------------------------------------------------
// What planning needs of the connection

// Makes the virtual table behind a table-valued function named in FROM: an
// instance of a registered module, or a pragma table; the connection layer
// implements it. Its errors pass through planning unchanged.
class TableValuedFunctions {
 public:
  virtual ~TableValuedFunctions() = default;
  virtual QuernResult<std::shared_ptr<VirtualTable>> function(std::string_view name,
                                                              const std::optional<std::vector<ast::Expr>>& args,
                                                              const SymbolTable* functions) const = 0;
};

// The maker the connection layer supplies: modules registered as
// table-valued functions, then the pragma functions (pragma_table_info and
// the like).
const TableValuedFunctions* connection_table_functions() noexcept;

// The connection's registries as planning sees them. Either may be absent:
// without extension functions only built-ins resolve, and without a maker
// of table-valued functions a FROM call fails with "No such table-valued
// function: {}".
struct PlanningSymbols {
  const SymbolTable* functions = nullptr;
  const TableValuedFunctions* table_functions = nullptr;
};

// ---------------------------------------------------------------------------
// Name binding and WHERE terms

// Refuses what a function call may carry that the engine does not compute:
// a window (OVER), a FILTER clause and an ORDER BY of an aggregate's
// arguments. Accepting them would give the value of the plain call.
QuernResult<void> check_call_clauses(const ast::Expr& node);
QuernResult<void> check_call_clauses(const ast::Expr::FunctionCall& call);

// Turns the identifiers of an expression into Column and RowId references
// of the level's tables (then of its outer-query references) and marks the
// columns used. With `result_columns`, a name that matches no column may
// name a result column, whose expression is then copied in (an alias
// reference). Already bound nodes are left alone. On failure the nodes
// visited so far keep their new form.
QuernResult<void> bind_column_references(ast::Expr& expr, TableReferences& table_references,
                                         const std::vector<ResultSetColumn>* result_columns);

// For a normalised name "rowid" (any letter case): what it names in the
// one joined table where it names anything (the row id of a rowid or
// virtual table, else a column called rowid), or "ROWID is ambiguous" when
// several tables have one; none for other names, and when no joined table
// has a row id or such a column.
QuernResult<std::optional<ast::Expr>> parse_row_id(std::string_view normalized_name,
                                                   const TableReferences& table_references);

// Appends the AND-terms of the expression in source order. Bare AND nodes
// split; with `through_parentheses` so does an AND in parentheses, as in
// ((a = 1) AND (b = 2)) AND c, whose terms a WHERE or ON clause then places
// and seeks with one by one. Without it (HAVING) a parenthesized AND is one
// term.
void break_predicate_at_and_boundaries(ast::Expr expr, std::vector<ast::Expr>& out,
                                       bool through_parentheses = false);

// Splits and binds a WHERE expression and appends one term per AND-term;
// on failure nothing is appended.
QuernResult<void> parse_where(std::optional<ast::Expr> where_clause, TableReferences& table_references,
                              const std::vector<ResultSetColumn>* result_columns, std::vector<WhereTerm>& out);

// A parsed LIMIT or OFFSET: an integer, or a bound parameter kept as an
// expression.
struct LimitValue {
  std::variant<std::int64_t, ast::Expr> value;
  const std::int64_t* integer() const noexcept { return std::get_if<std::int64_t>(&value); }
  const ast::Expr* expr() const noexcept { return std::get_if<ast::Expr>(&value); }
};

// LIMIT and OFFSET (OFFSET 0 when absent). OFFSET is examined first, so
// its error wins when both are invalid.
QuernResult<std::pair<LimitValue, LimitValue>> parse_limit_full(const ast::Limit& limit);

// The value of a numeric literal of LIMIT or OFFSET (its text, a leading
// "-" included): an integer, also in hexadecimal or as a whole number with
// a fraction or exponent (1e3); "datatype mismatch" for any other number.
QuernResult<std::int64_t> limit_literal(std::string_view text);

// Registers the aggregate calls of the expression that are not yet in
// `aggregates` (calls equivalent to a registered one are found again) and
// returns the mask of those it contains. Calls nested in aggregates are
// registered too. A name that does not resolve is not an error here.
QuernResult<AggregateMask> resolve_aggregates(const ast::Expr& expr, std::vector<Aggregate>& aggregates,
                                              const PlanningSymbols& syms = {});

// The joined tables the expression reads, by FROM position; references to
// outer-query tables add nothing.
QuernResult<TableMask> table_mask_from_expr(const ast::Expr& expr, const TableReferences& table_references);

// The loop at which the expression can first be evaluated: the latest
// join-order position of a table it reads (the largest value for a table
// outside the join order), or before the loops.
EvalPosition determine_where_to_eval_expr(const ast::Expr& expr, const std::vector<JoinOrderMember>& join_order);

bool expr_contains_subquery(const ast::Expr& expr);

// The affinity of a comparison operand: a column's (through COLLATE and
// parentheses), a CAST's type; none for any other expression. A column
// declared without a type has BLOB affinity, which a comparison treats as
// none (see comparison_affinity).
std::optional<Affinity> expr_affinity(const ast::Expr& expr, const TableReferences* table_references);
// As expr_affinity, with none reported as BLOB.
Affinity get_expr_affinity(const ast::Expr& expr, const TableReferences* table_references);
// A column's affinity; none for a subquery's column reading an expression
// without one.
std::optional<Affinity> column_affinity(const Column& column);
// The affinity a comparison of operands of these affinities applies to both
// (BLOB: none is applied). An operand of BLOB affinity counts as one without
// affinity: the other's decides, whether a column without a declared type
// is read bare, through +, or as a subquery's value.
Affinity comparison_affinity(std::optional<Affinity> lhs, std::optional<Affinity> rhs) noexcept;

// ---------------------------------------------------------------------------
// FROM clause, joins and common table expressions

// Appends the FROM item as joined tables (all tables of a parenthesized
// join, whose ON terms go to `where_terms`). A name is looked up among the
// CTEs in `ctes` first, then in the schema, then among the outer-query
// references that hold an enclosing level's CTE.
QuernResult<void> parse_from_clause_table(const Schema& schema, ast::SelectTable item,
                                          TableReferences& table_references, const CteScopePtr& ctes,
                                          const PlanningSymbols& syms, TableRefIdCounter& counter,
                                          std::vector<WhereTerm>& where_terms);

// Appends one join member's tables, its ON, USING or NATURAL terms, and
// the join information of its right-hand table.
QuernResult<void> parse_join(const Schema& schema, ast::JoinedSelectTable join, const PlanningSymbols& syms,
                             const CteScopePtr& ctes, std::vector<WhereTerm>& where_terms,
                             TableReferences& table_references, TableRefIdCounter& counter);

// Plans every CTE of a WITH clause and returns them in front of
// `enclosing_ctes`. A CTE body may name in FROM the CTEs before it in the
// clause and those of `enclosing_ctes`; it does not see their columns
// otherwise. Of two CTEs of one clause with the same name, the first counts.
QuernResult<CteScopePtr> parse_with_ctes(const Schema& schema, ast::With with, const PlanningSymbols& syms,
                                         const std::vector<OuterQueryReference>& outer_query_refs,
                                         TableRefIdCounter& counter, const CteScopePtr& enclosing_ctes = nullptr);

struct TableReferenceIdHash {
  std::size_t operator()(ast::TableReferenceId id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};
using TableIdMap = std::unordered_map<ast::TableReferenceId, ast::TableReferenceId, TableReferenceIdHash>;

// Gives every table of a copied plan (nested FROM subqueries included) a
// fresh id and rewrites the references to them.
void renumber_table_ids(SelectPlan& plan, TableRefIdCounter& counter);
void renumber_table_ids_plan(Plan& plan, TableRefIdCounter& counter);
void remap_table_ids_in_expr(ast::Expr& expr, const TableIdMap& map);

}  // namespace quern_core
