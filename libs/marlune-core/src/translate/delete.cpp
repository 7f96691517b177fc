/*
 * Compiles a DELETE statement in three stages. The target name is checked against the schema and
 * turned into a DeletePlan, the optimizer changes that plan in place, and the emitter writes the
 * instructions into the program builder. The builder's table reference counter is used from the
 * first stage on, so the ids in the plan belong to the program that is later emitted.
 */
#include "quern_core/translate/delete.hpp"

#include <string>
#include <utility>

#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/translate/optimizer.hpp"
#include "quern_core/translate/planner.hpp"
#include "quern_core/translate/schema.hpp"

namespace quern_core {
namespace {

// Used for error text: db_name "aux" and name "t" give "aux.t", and without a database just "t".
std::string qualified_text(const ast::QualifiedName& name) {
  std::string out;
  if (name.db_name) out = name.db_name->as_str() + ".";
  out += name.name.as_str();
  return out;
}

}  // namespace

QuernResult<Plan> prepare_delete_plan(const Schema& schema, const ast::QualifiedName& table_name,
                                      std::optional<ast::Expr> where_clause, std::optional<ast::Limit> limit,
                                      vdbe::TableRefIdCounter& counter) {
  // The lookup goes by the bare table name; a database qualifier shows up only in the "no such
  // table" message.
  const std::string& name = table_name.name.as_str();
  const std::shared_ptr<Table> found = schema.get_table(name);
  if (!found) {
    // A virtual table whose module is unavailable is not found by get_table either, so this test
    // must come first to name the module instead of denying the table.
    if (const std::string* module = schema.unavailable_virtual_table(name))
      return fail(QuernError::parse("no such module: " + *module));
    return fail(QuernError::parse("no such table: " + qualified_text(table_name)));
  }
  if (found->view() != nullptr) return fail(QuernError::parse("cannot modify " + name + " because it is a view"));
  if (found->btree() == nullptr && found->virtual_table() == nullptr)
    return fail(QuernError::parse("Table is neither a virtual table nor a btree table"));
  TRY_VOID(refuse_schema_table_write(*found, name, "modified"));

  DeletePlan plan;
  const std::span<const std::shared_ptr<Index>> indexes = schema.get_indices(name);
  // The row body in emit_delete_insns picks its indexes with the same function, so the plan and
  // the emitted IdxDelete instructions agree on the set.
  if (const auto* btree = found->btree()) plan.indexes = maintained_indexes(**btree, indexes);
  else plan.indexes.assign(indexes.begin(), indexes.end());
  plan.table_references.add_joined_table(
      JoinedTable{Operation{}, *found, name, counter.next_id(), std::nullopt, ColumnUsedMask{}});

  // The table has to be in table_references by now, since the WHERE columns are resolved against
  // it.
  TRY_VOID(parse_where(std::move(where_clause), plan.table_references, nullptr, plan.where_clause));

  if (limit) {
    auto [limit_value, offset_value] = TRY(parse_limit_full(*limit));
    // An integer goes into plan.limit and anything else into plan.limit_expr, so LIMIT 5 stores 5
    // while LIMIT ? keeps the expression. The emitter relies on the split: limit 0 without an
    // expression means the body never runs.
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
  return Plan{std::move(plan)};
}

QuernResult<void> translate_delete(vdbe::CompileMode mode, const Schema& schema,
                                   const ast::QualifiedName& table_name, std::optional<ast::Expr> where_clause,
                                   std::optional<ast::Limit> limit, const SymbolTable& symbols,
                                   vdbe::ProgramBuilder& program) {
  QUERN_DIAG(Debug, "translate_delete");
  Plan plan = TRY(prepare_delete_plan(schema, table_name, std::move(where_clause), std::move(limit),
                                      program.table_ref_counter()));
  TRY_VOID(optimize_plan(plan, schema));
  // optimize_plan receives the whole Plan variant, so the alternative it holds is checked again
  // before use.
  auto* del = std::get_if<DeletePlan>(&plan.value);
  if (del == nullptr) return fail(QuernError::internal("delete_plan is not a DeletePlan"));
  // Read before the plan is moved into the emitter. One table gives 1 * 10 + 20 = 30 for the
  // second option.
  const std::size_t tables = del->table_references.joined_tables.size();
  program.extend(vdbe::ProgramBuilderOptions{1, tables * 10 + 20, 0, mode});
  return emit_program_for_delete(program, std::move(*del), schema, &symbols);
}

}  // namespace quern_core
