#include "quern_core/translate/subquery.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/translate/compound_select.hpp"
#include "quern_core/translate/expr/binary_emit.hpp"
#include "quern_core/translate/optimizer.hpp"
#include "quern_core/translate/select.hpp"

namespace quern_core {

namespace insn = vdbe::insn;

namespace {

// The columns of enclosing rows that a level holds in registers (a group's
// row, the row beside an aggregate) are read there by its subqueries too:
// the loops over those rows are done when they run.
void inherit_row_values(Resolver& inner, const Resolver& outer) {
  for (const auto& [e, reg] : outer.expr_to_reg_cache)
    if (e->is<ast::Expr::Column>() || e->is<ast::Expr::RowId>()) inner.expr_to_reg_cache.emplace_back(e, reg);
}

}  // namespace

QuernResult<std::size_t> emit_subquery(vdbe::ProgramBuilder& program, SelectPlan& plan, const Resolver& outer) {
  QUERN_DIAG(Debug, "emit_subquery");
  const std::size_t yield_reg = program.allocate_register();
  const vdbe::BranchOffset body_start = program.allocate_label();
  auto* co = std::get_if<QueryDestination::CoroutineYield>(&plan.query_destination.value);
  if (co == nullptr) throw InternalFault("emit_subquery called on non-subquery");
  co->yield_reg = yield_reg;
  co->coroutine_implementation_start = body_start;

  TranslateCtx sub_ctx(program, *outer.schema, outer.symbol_table, plan.table_references.joined_tables.size(),
                       plan.result_columns.size());
  inherit_row_values(sub_ctx.resolver, outer);
  const vdbe::BranchOffset body_end = program.allocate_label();
  program.emit_insn(insn::InitCoroutine{yield_reg, body_end, body_start});
  program.preassign_label_to_next_insn(body_start);
  const std::size_t first = TRY(emit_query(program, plan, sub_ctx));
  program.emit_insn(insn::EndCoroutine{yield_reg});
  program.preassign_label_to_next_insn(body_end);
  return first;
}

QuernResult<SelectCoroutine> emit_select_coroutine(vdbe::ProgramBuilder& program, Plan& plan, const Schema& schema,
                                                   const SymbolTable* symbols) {
  SelectCoroutine out;
  if (SelectPlan* one = plan.select()) {
    out.first_value_reg = TRY(emit_subquery(program, *one, Resolver(schema, symbols)));
    out.yield_reg = std::get<QueryDestination::CoroutineYield>(one->query_destination.value).yield_reg;
    out.value_count = one->result_columns.size();
    return out;
  }
  if (plan.compound() == nullptr) return fail(QuernError::internal("a statement's SELECT must be a SELECT plan"));
  out.value_count = plan.compound()->right_most.result_columns.size();
  // The compound's rows are written after its yield register.
  out.first_value_reg = TRY(emit_compound_subquery(program, plan, schema, symbols));
  out.yield_reg = out.first_value_reg - 1;
  return out;
}

QuernResult<PlannedExprSubquery> plan_expr_subquery(vdbe::ProgramBuilder& program, const Resolver& resolver,
                                                    const TableReferences& tables, const ast::Select& select) {
  std::vector<OuterQueryReference> outer;
  outer.reserve(tables.joined_tables.size() + tables.outer_query_refs.size());
  for (const JoinedTable& t : tables.joined_tables) outer.push_back({t.identifier, t.internal_id, t.table, {}});
  for (const OuterQueryReference& r : tables.outer_query_refs)
    outer.push_back({r.identifier, r.internal_id, r.table, {}});

  const PlanningSymbols syms{resolver.symbol_table, connection_table_functions()};
  const std::uint64_t first_table_id = program.table_ref_counter().next;
  Plan plan = TRY(prepare_select_plan(*resolver.schema, select, syms, outer, program.table_ref_counter(),
                                      QueryDestination::coroutine_placeholder(), tables.cte_scope));
  if (plan.compound() != nullptr)
    return fail(QuernError::parse("compound SELECT not supported in subquery expression yet"));
  if (plan.select() == nullptr) return fail(QuernError::parse("unsupported subquery in expression position"));
  TRY_VOID(optimize_plan(plan, *resolver.schema));
  SelectPlan* optimised = plan.select();
  if (optimised == nullptr) throw InternalFault("optimize_plan must not change the plan variant");
  bool correlated = false;
  for (const OuterQueryReference& r : optimised->table_references.outer_query_refs)
    correlated = correlated || !r.col_used_mask.is_empty();
  return PlannedExprSubquery{std::move(*optimised), correlated, first_table_id};
}

namespace {

// Emits the body of a subquery that `once` may guard: a Once instruction
// that skips to `skip` when it is not correlated itself, then `body`. A
// subquery inside it that reads the surroundings makes the guard a no-op,
// since the body must then run afresh every time.
template <class Body>
QuernResult<void> emit_guarded(vdbe::ProgramBuilder& program, const PlannedExprSubquery& subquery,
                               vdbe::BranchOffset skip, Body&& body) {
  std::optional<std::size_t> once;
  if (!subquery.correlated) {
    once = program.instruction_count();
    program.emit_insn(insn::Once{skip});
  }
  program.open_subquery(subquery.first_table_id);
  QuernResult<void> emitted = body();
  const bool reads_outside = program.close_subquery();
  TRY_VOID(std::move(emitted));
  if (once && reads_outside) program.replace_insn(*once, insn::Noop{});
  return {};
}

}  // namespace

QuernResult<void> emit_scalar_or_exists_subquery(vdbe::ProgramBuilder& program, const Resolver& resolver,
                                                 PlannedExprSubquery& subquery, bool exists, std::size_t target) {
  const vdbe::BranchOffset done = program.allocate_label();
  SelectPlan& plan = subquery.plan;
  // Computed once, the value is kept in a register of its own and copied to
  // the target on every pass: the target is often a register that the
  // surrounding code writes too (a CASE or coalesce result, a seek key
  // shared by the start and the end of a range), which the Once would
  // otherwise leave holding whatever was written there last.
  const std::size_t value = subquery.correlated ? target : program.allocate_register();
  const auto body = [&]() -> QuernResult<void> {
    const std::size_t first = TRY(emit_subquery(program, plan, resolver));
    const auto* co = std::get_if<QueryDestination::CoroutineYield>(&plan.query_destination.value);
    if (co == nullptr) throw InternalFault("expression subquery must use CoroutineYield destination");
    if (exists) {
      program.emit_insn(insn::Integer{0, value});
      program.emit_insn(insn::Yield{co->yield_reg, done});
      program.emit_insn(insn::Integer{1, value});
    } else {
      program.emit_insn(insn::Null{value, std::nullopt});
      program.emit_insn(insn::Yield{co->yield_reg, done});
      program.emit_insn(insn::Copy{first, value, 0});
    }
    return {};
  };
  TRY_VOID(emit_guarded(program, subquery, done, body));
  program.preassign_label_to_next_insn(done);
  if (value != target) program.emit_insn(insn::Copy{value, target, 0});
  return {};
}

QuernResult<void> emit_in_subquery(vdbe::ProgramBuilder& program, const Resolver& resolver,
                                   PlannedExprSubquery& subquery, std::size_t lhs_reg, std::size_t target,
                                   bool negated, std::optional<CollationSeq> collation, Affinity affinity) {
  SelectPlan& plan = subquery.plan;
  if (plan.result_columns.size() != 1)
    return fail(QuernError::parse("subquery on the right-hand side of IN must return one column"));

  const auto make_index = [&](std::string name) {
    auto index = std::make_shared<Index>();
    index->name = std::move(name);
    index->columns.push_back(IndexColumn{"value", ast::SortOrder::Asc, 0, collation, std::nullopt});
    index->root_page = 0;
    index->unique = false;
    index->ephemeral = true;
    index->has_rowid = false;
    index->on_conflict = ast::ResolveType::Abort;
    return index;
  };
  const std::string name = "in_subquery_" + std::to_string(program.instruction_count());
  auto index = make_index(name);
  const char letter = affinity_flag_letter(affinity);
  // TEXT affinity makes text of a number only against a text: 1 meets the
  // text '1' as '1' but the real 1.0 as the number it is, so no one
  // conversion of the values and the probe will do. The set keys each value
  // by its text, whether it was a number and the number
  // (QueryDestination::EphemeralIndex); a number probes another index of the
  // numbers alone, made from the set the first time one does.
  const bool text = affinity == Affinity::Text;
  if (affinity != Affinity::Blob && !text) index->value_affinities = std::string(1, letter);
  if (text) {
    index->columns.push_back(IndexColumn{"number", ast::SortOrder::Asc, 0, std::nullopt, std::nullopt});
    index->columns.push_back(IndexColumn{"as_number", ast::SortOrder::Asc, 0, std::nullopt, std::nullopt});
  }
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{index}});
  std::size_t numbers_cursor = 0;
  std::size_t numbers_made = 0;  // 1 once the numbers' index is made from the set
  std::size_t any_number = 0;    // 1 when that index holds a number
  if (text) {
    numbers_cursor =
        program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{make_index(name + "_numbers")}});
    numbers_made = program.allocate_register();
    any_number = program.allocate_register();
  }

  const std::size_t null_flag = program.allocate_registers(3);
  const std::size_t probe = null_flag + 1;
  const std::size_t empty_flag = null_flag + 2;
  const vdbe::BranchOffset build_done = program.allocate_label();
  const auto build = [&]() -> QuernResult<void> {
    program.emit_insn(insn::Integer{0, null_flag});
    program.emit_insn(insn::Integer{1, empty_flag});
    program.emit_insn(insn::OpenEphemeral{cursor, false});
    if (text) program.emit_insn(insn::Integer{0, numbers_made});

    plan.query_destination = QueryDestination{QueryDestination::EphemeralIndex{cursor, index, text}};
    TranslateCtx ctx(program, *resolver.schema, resolver.symbol_table, plan.table_references.joined_tables.size(),
                     plan.result_columns.size());
    inherit_row_values(ctx.resolver, resolver);
    TRY_VOID(emit_query(program, plan, ctx));

    // Index records put NULL before every other value: the first entry
    // tells whether the result holds a NULL.
    const vdbe::BranchOffset null_seen = program.allocate_label();
    program.emit_insn(insn::Rewind{cursor, build_done});
    program.emit_insn(insn::Integer{0, empty_flag});
    program.emit_insn(insn::Column{cursor, 0, probe, std::nullopt});
    program.emit_insn(insn::IsNull{probe, null_seen});
    program.emit_insn(insn::Goto{build_done});
    program.preassign_label_to_next_insn(null_seen);
    program.emit_insn(insn::Integer{1, null_flag});
    return {};
  };
  TRY_VOID(emit_guarded(program, subquery, build_done, build));
  program.preassign_label_to_next_insn(build_done);

  const vdbe::BranchOffset found = program.allocate_label();
  const vdbe::BranchOffset result_null = program.allocate_label();
  const vdbe::BranchOffset lhs_null = program.allocate_label();
  const vdbe::BranchOffset not_found = program.allocate_label();
  const vdbe::BranchOffset end = program.allocate_label();
  program.emit_insn(insn::IsNull{lhs_reg, lhs_null});
  const vdbe::BranchOffset missed = program.allocate_label();
  if (text) {
    // A text or a blob (from the empty text up) meets every value by its
    // text; a number meets the numbers as itself, and by its text only the
    // values that were no numbers. Its text is made in other registers: the
    // left operand may be a constant computed once for all the probes.
    const std::size_t empty_text = program.allocate_register();
    const std::size_t key = program.allocate_registers(2);
    const std::size_t record = program.allocate_register();
    const vdbe::BranchOffset as_text = program.allocate_label();
    const vdbe::BranchOffset numbers_ready = program.allocate_label();
    const vdbe::BranchOffset next_value = program.allocate_label();
    const vdbe::BranchOffset scan = program.allocate_label();
    const vdbe::BranchOffset scanned = program.allocate_label();
    const vdbe::BranchOffset no_number = program.allocate_label();
    program.emit_insn(insn::String8{"", empty_text});
    program.emit_insn(insn::Ge{lhs_reg, empty_text, as_text, vdbe::CmpInsFlags{}, std::nullopt});
    program.emit_insn(insn::If{numbers_made, numbers_ready, false});
    program.emit_insn(insn::OpenEphemeral{numbers_cursor, false});
    program.emit_insn(insn::Integer{0, any_number});
    program.emit_insn(insn::Rewind{cursor, scanned});
    program.preassign_label_to_next_insn(scan);
    program.emit_insn(insn::Column{cursor, 1, key, std::nullopt});
    program.emit_insn(insn::IfNot{key, next_value, true});
    program.emit_insn(insn::Column{cursor, 2, key, std::nullopt});
    program.emit_insn(insn::MakeRecord{key, 1, record, name + "_numbers"});
    program.emit_insn(insn::IdxInsert{numbers_cursor, record, std::nullopt, std::nullopt, {}});
    program.emit_insn(insn::Integer{1, any_number});
    program.preassign_label_to_next_insn(next_value);
    program.emit_insn(insn::Next{cursor, scan});
    program.preassign_label_to_next_insn(scanned);
    program.emit_insn(insn::Integer{1, numbers_made});
    program.preassign_label_to_next_insn(numbers_ready);
    // A NaN equals no number, though the set's order finds it equal to a
    // NaN there; its text may still equal a text.
    program.emit_insn(insn::Ne{lhs_reg, lhs_reg, no_number, vdbe::CmpInsFlags{}, std::nullopt});
    program.emit_insn(insn::IfNot{any_number, no_number, false});
    program.emit_insn(insn::Found{numbers_cursor, found, lhs_reg, 1});
    program.preassign_label_to_next_insn(no_number);
    program.emit_insn(insn::Copy{lhs_reg, key, 0});
    program.emit_insn(insn::Affinity{key, 1, std::string(1, letter)});
    program.emit_insn(insn::Integer{0, key + 1});
    program.emit_insn(insn::Found{cursor, found, key, 2});
    program.emit_insn(insn::Goto{missed});
    program.preassign_label_to_next_insn(as_text);
    program.emit_insn(insn::Found{cursor, found, lhs_reg, 1});
  } else {
    if (affinity != Affinity::Blob) program.emit_insn(insn::Affinity{lhs_reg, 1, std::string(1, letter)});
    // A NaN equals nothing, though the set's order finds it equal to a NaN
    // in the set; it is the one value unequal to itself.
    program.emit_insn(insn::Ne{lhs_reg, lhs_reg, missed, vdbe::CmpInsFlags{}, std::nullopt});
    program.emit_insn(insn::Found{cursor, found, lhs_reg, 1});
  }
  program.preassign_label_to_next_insn(missed);
  program.emit_insn(insn::If{null_flag, result_null, false});
  program.emit_insn(insn::Goto{not_found});
  // NULL is in no set, but whether it is in a set of values is unknown:
  // only the empty set answers.
  program.preassign_label_to_next_insn(lhs_null);
  program.emit_insn(insn::IfNot{empty_flag, result_null, true});
  program.preassign_label_to_next_insn(not_found);
  program.emit_insn(insn::Integer{negated ? 1 : 0, target});
  program.emit_insn(insn::Goto{end});
  program.preassign_label_to_next_insn(found);
  program.emit_insn(insn::Integer{negated ? 0 : 1, target});
  program.emit_insn(insn::Goto{end});
  program.preassign_label_to_next_insn(result_null);
  program.emit_insn(insn::Null{target, std::nullopt});
  program.preassign_label_to_next_insn(end);
  return {};
}

}  // namespace quern_core
