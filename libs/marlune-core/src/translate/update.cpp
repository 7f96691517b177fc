/*
 * Compiles UPDATE in three stages: a plan is prepared from the syntax tree, optimised, and then
 * emitted as instructions. Preparation finds the target table, binds the column names in SET and
 * RETURNING, carries over WHERE, ORDER BY and LIMIT, and works out which indexes the statement
 * must maintain. That last choice matters most for correctness, since an index left out of the
 * plan is not updated along with the rows. A caller can pass a hook that is handed on to the
 * emitter.
 */
#include "quern_core/translate/update.hpp"

#include <string>
#include <utility>

#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/translate/optimizer.hpp"
#include "quern_core/translate/planner.hpp"
#include "quern_core/translate/schema.hpp"
#include "quern_core/translate/select.hpp"
#include "quern_core/util.hpp"

namespace quern_core {
namespace {

// Folds only A to Z, whatever the locale, and compares other bytes exactly: "Name" equals "NAME",
// but accented letters that differ in case do not match.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Binds names inside the given statement in place, so the caller's expressions are changed by it.
// The counter supplies the id of the table reference. The plan it returns has not been optimised
// yet.
QuernResult<Plan> prepare_update_plan(const Schema& schema, ast::Stmt::Update& update,
                                      vdbe::TableRefIdCounter& counter) {
  if (update.with) return fail(QuernError::parse("WITH clause is not supported"));
  // Its tables would not be joined: their columns were reported missing.
  if (update.from) return fail(QuernError::parse("UPDATE ... FROM is not supported"));
  const std::string& name = update.tbl_name.name.as_str();
  const std::shared_ptr<Table> found = schema.get_table(name);
  if (!found) {
    // Tells a table whose module is unavailable from one that does not exist, so the message names
    // the module.
    if (const std::string* module = schema.unavailable_virtual_table(name))
      return fail(QuernError::parse("no such module: " + *module));
    return fail(QuernError::parse("no such table: " + name));
  }
  if (found->view() != nullptr) return fail(QuernError::parse("cannot modify " + name + " because it is a view"));
  if (found->btree() == nullptr && found->virtual_table() == nullptr)
    throw InternalFault("UPDATE target is neither a b-tree nor a virtual table");
  TRY_VOID(refuse_schema_table_write(*found, name, "modified"));

  UpdatePlan plan;
  Operation::Scan scan;
  // Only the first ORDER BY term sets the scan direction: ORDER BY a DESC, b ASC starts out as a
  // backward scan. The full list of terms is kept in the plan below.
  if (update.order_by && !update.order_by->empty() &&
      update.order_by->front().order == ast::SortOrder::Desc)
    scan.iter_dir = IterationDirection::Backwards;
  // Must come before the SET, RETURNING and WHERE clauses are handled, since their names are bound
  // against this list.
  plan.table_references.add_joined_table(
      JoinedTable{Operation{scan}, *found, name, counter.next_id(), std::nullopt, ColumnUsedMask{}});

  const std::span<const Column> columns = found->columns();
  plan.set_clauses.reserve(update.sets.size());
  for (ast::Set& set : update.sets) {
    if (set.col_names.empty()) throw InternalFault("SET assignment without a column name");
    const std::string target = normalize_ident(set.col_names.begin()->as_str());
    std::optional<std::size_t> position;
    // Stops at the first column that matches. Columns without a name cannot be assigned to.
    for (std::size_t i = 0; i < columns.size() && !position; ++i)
      if (columns[i].name && equal_ignoring_ascii_case(*columns[i].name, target)) position = i;
    if (!position) return fail(QuernError::parse("column '" + target + "' not found in table '" + name + "'"));
    // A name that does not bind is refused here: left in the expression, a
    // qualified one would reach the expression compiler unbound.
    TRY_VOID(bind_column_references(set.expr, plan.table_references, nullptr));
    // Pairs the column's position in the table with its expression: for t(a, b), SET b = 1 is
    // stored as position 1 with the expression 1.
    plan.set_clauses.emplace_back(*position, set.expr);
  }

  // Built before WHERE is parsed, because parse_where takes this list as well.
  std::vector<ResultSetColumn> returning;
  if (update.returning) {
    for (ast::ResultColumn& item : *update.returning) {
      auto* expr = std::get_if<ast::ResultColumn::Expr>(&item.value);
      if (expr == nullptr) return fail(QuernError::parse("Only expressions are allowed in RETURNING clause"));
      TRY_VOID(bind_column_references(expr->expr, plan.table_references, nullptr));
      std::optional<std::string> alias;
      if (expr->alias && expr->alias->kind == ast::As::Kind::As) alias = expr->alias->name.as_str();
      returning.push_back(ResultSetColumn{expr->expr, std::move(alias), AggregateMask{}});
    }
  }

  if (update.order_by) {
    std::vector<OrderByTerm> terms;
    terms.reserve(update.order_by->size());
    for (const ast::SortedColumn& term : *update.order_by)
      terms.emplace_back(term.expr, term.order.value_or(ast::SortOrder::Asc));
    plan.order_by = std::move(terms);
  }

  if (update.where_clause)
    TRY_VOID(parse_where(*update.where_clause, plan.table_references, &returning, plan.where_clause));

  // A constant integer goes into the plan as a number and anything else as an expression to
  // compute later: LIMIT 10 sets limit to 10, LIMIT ?1 sets limit_expr. The offset is split the
  // same way.
  if (update.limit) {
    auto [limit_value, offset_value] = TRY(parse_limit_full(*update.limit));
    if (const std::int64_t* n = limit_value.integer()) {
      plan.limit = *n;
    } else {
      plan.limit_expr = std::move(std::get<ast::Expr>(limit_value.value));
    }
    if (const std::int64_t* n = offset_value.integer()) {
      plan.offset = *n;
    } else {
      plan.offset_expr = std::move(std::get<ast::Expr>(offset_value.value));
    }
  }

  // Every index entry ends with the row's rowid: an assignment to the
  // INTEGER PRIMARY KEY moves the row, and all its entries with it.
  bool moves_row = false;
  for (const auto& [position, expr] : plan.set_clauses) moves_row = moves_row || columns[position].is_rowid_alias;
  // A row deleted to make way for an updated one (OR REPLACE) loses its
  // entries in every index: all of them are then written by the statement.
  bool may_replace = update.or_conflict == ast::ResolveType::Replace;
  // Without an OR clause the constraints' own conflict rules apply. The primary key's REPLACE
  // matters only if the rowid is assigned, as the row otherwise keeps its key.
  if (const auto* btree = found->btree(); !update.or_conflict && btree != nullptr)
    may_replace = moves_row && (*btree)->primary_key_conflict == ast::ResolveType::Replace;
  // This pass only looks for a REPLACE rule and must finish before the next one chooses indexes.
  // Take an index on a, followed by a unique one on b with ON CONFLICT REPLACE: SET b = 1 touches
  // only the second, yet the first is needed too, because a replaced row has an entry in it.
  for (const std::shared_ptr<Index>& index : schema.get_indices(name)) {
    bool touched = moves_row;
    for (const IndexColumn& column : index->columns)
      for (const auto& [position, expr] : plan.set_clauses) touched = touched || column.pos_in_table == position;
    if (touched && !update.or_conflict && index->unique && index->on_conflict == ast::ResolveType::Replace)
      may_replace = true;
  }
  for (const std::shared_ptr<Index>& index : schema.get_indices(name)) {
    bool touched = moves_row || may_replace;
    for (const IndexColumn& column : index->columns)
      for (const auto& [position, expr] : plan.set_clauses) touched = touched || column.pos_in_table == position;
    // An index is left out when no column of it is assigned, the rowid stays and no row can be
    // replaced, since its entries then stay as they are.
    if (touched) plan.indexes_to_update.push_back(index);
  }
  // Left unset without the clause, so the emitter can tell the absence of RETURNING from a list of
  // columns.
  if (update.returning) plan.returning = std::move(returning);
  plan.or_conflict = update.or_conflict;
  return Plan{std::move(plan)};
}

// Runs the three stages in order, each one using the plan left by the last. The hook is not called
// here but passed to the emitter.
QuernResult<void> translate_update_with_after(vdbe::CompileMode mode, const Schema& schema, ast::Stmt::Update update,
                                              const SymbolTable& symbols, vdbe::ProgramBuilder& program,
                                              ProgramResultColumns* result_columns, const AfterEmitHook& after) {
  QUERN_DIAG(Debug, "translate_update");
  Plan plan = TRY(prepare_update_plan(schema, update, program.table_ref_counter()));
  TRY_VOID(optimize_plan(plan, schema));
  auto* up = std::get_if<UpdatePlan>(&plan.value);
  if (up == nullptr) throw InternalFault("update plan is not an UpdatePlan");
  program.extend(vdbe::ProgramBuilderOptions{1, 20, 4, mode});
  // The RETURNING rows take their column names from these.
  if (result_columns != nullptr) {
    // Names and table references must be taken now, because emitting moves the plan away.
    if (up->returning) result_columns->names = result_column_names(*up->returning, up->table_references);
    result_columns->table_references.extend(TableReferences(up->table_references));
  }
  TRY_VOID(emit_program_for_update(program, std::move(*up), schema, &symbols, after));
  return {};
}

// The plain form, with an empty hook.
QuernResult<void> translate_update(vdbe::CompileMode mode, const Schema& schema, ast::Stmt::Update update,
                                   const SymbolTable& symbols, vdbe::ProgramBuilder& program,
                                   ProgramResultColumns* result_columns) {
  return translate_update_with_after(mode, schema, std::move(update), symbols, program, result_columns, {});
}

}  // namespace quern_core
