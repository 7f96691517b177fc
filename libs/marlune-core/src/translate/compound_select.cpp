// Compound SELECT: UNION ALL streams its operands into one destination; the
// other operators collect rows in ephemeral unique indexes and read them
// back.
#include "quern_core/translate/compound_select.hpp"

#include <memory>
#include <string>
#include <utility>

#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/translate/emitter.hpp"

namespace quern_core {

namespace insn = vdbe::insn;

namespace {

QuernResult<void> check_compound(const Plan& plan) {
  const CompoundSelectPlan* compound = plan.compound();
  if (compound == nullptr) return fail(QuernError::parse("expected compound select plan"));
  if (compound->limit_expr || compound->offset_expr)
    return fail(QuernError::parse("parameterized LIMIT/OFFSET is not supported for compound SELECTs yet"));
  if (compound->order_by) return fail(QuernError::internal("ORDER BY on a compound SELECT is not built yet"));
  return {};
}

// Rows of an arm that runs straight into the compound's destination count
// against the compound's shared counters.
void apply_arm_settings(SelectPlan& arm, TranslateCtx& ctx, const CompoundSelectPlan& compound,
                        const CompoundCounters& counters) {
  arm.limit = compound.limit;
  arm.offset = compound.offset;
  ctx.limit_ctx = counters.limit;
  ctx.reg_offset = counters.offset;
}

QuernResult<void> emit_arm(vdbe::ProgramBuilder& program, SelectPlan& arm, TranslateCtx& ctx) {
  TRY_VOID(emit_query(program, arm, ctx));
  return {};
}

}  // namespace

std::pair<std::size_t, std::shared_ptr<Index>> create_compound_dedupe_index(vdbe::ProgramBuilder& program,
                                                                            const SelectPlan& plan,
                                                                            std::string_view base_name) {
  auto index = std::make_shared<Index>();
  index->name = std::string(base_name) + "_dedupe";
  index->columns.reserve(plan.result_columns.size());
  for (const ResultSetColumn& rc : plan.result_columns)
    index->columns.push_back(IndexColumn{rc.name(plan.table_references).value_or(""), ast::SortOrder::Asc, 0,
                                         std::nullopt, std::nullopt});
  index->unique = true;
  index->ephemeral = true;
  index->has_rowid = false;
  index->on_conflict = ast::ResolveType::Abort;
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{index}});
  program.emit_insn(insn::OpenEphemeral{cursor, false});
  return {cursor, index};
}

void emit_forward_row(vdbe::ProgramBuilder& program, std::size_t start, std::size_t count,
                      const QueryDestination& dest, const CompoundCounters& counters, vdbe::BranchOffset end,
                      vdbe::BranchOffset skip) {
  const auto& d = dest.value;
  if (std::holds_alternative<QueryDestination::ResultRows>(d) ||
      std::holds_alternative<QueryDestination::CoroutineYield>(d)) {
    if (counters.offset) program.emit_insn(insn::IfPos{*counters.offset, skip, 1});
    if (const auto* co = std::get_if<QueryDestination::CoroutineYield>(&d))
      program.emit_insn(insn::Yield{co->yield_reg, vdbe::BranchOffset::offset(0)});
    else program.emit_insn(insn::ResultRow{start, count});
    if (counters.limit) program.emit_insn(insn::DecrJumpZero{counters.limit->reg_limit, end});
  } else if (const auto* ix = std::get_if<QueryDestination::EphemeralIndex>(&d)) {
    const std::size_t record = program.allocate_register();
    program.emit_insn(insn::MakeRecord{start, count, record, ix->index->name});
    program.emit_insn(insn::IdxInsert{ix->cursor_id, record, std::nullopt, std::nullopt, {}});
  } else {
    const auto& sorter = std::get<QueryDestination::Sorter>(d);
    const std::vector<std::size_t>& keys = *sorter.sort_key_ordinals;
    const std::size_t k = keys.size();
    const std::size_t block = program.allocate_registers(k + count);
    for (std::size_t i = 0; i < k; ++i) program.emit_insn(insn::Copy{start + keys[i], block + i, 0});
    if (count != 0) program.emit_insn(insn::Copy{start, block + k, count - 1});
    program.emit_insn(insn::MakeRecord{block, k + count, sorter.reg_sorter_data, std::nullopt});
    program.emit_insn(insn::SorterInsert{sorter.cursor_id, sorter.reg_sorter_data});
  }
}

namespace {

std::size_t row_registers(vdbe::ProgramBuilder& program, const QueryDestination& dest, std::size_t count) {
  if (const auto* co = std::get_if<QueryDestination::CoroutineYield>(&dest.value)) return co->yield_reg + 1;
  return program.allocate_registers(count);
}

}  // namespace

void emit_forward_all_rows(vdbe::ProgramBuilder& program, std::size_t cursor, std::size_t count,
                           const QueryDestination& dest, const CompoundCounters& counters, vdbe::BranchOffset end) {
  const vdbe::BranchOffset next = program.allocate_label();
  const vdbe::BranchOffset loop = program.allocate_label();
  const std::size_t row = row_registers(program, dest, count);
  program.emit_insn(insn::Rewind{cursor, next});
  program.preassign_label_to_next_insn(loop);
  for (std::size_t i = 0; i < count; ++i) program.emit_insn(insn::Column{cursor, i, row + i, std::nullopt});
  emit_forward_row(program, row, count, dest, counters, end, next);
  program.preassign_label_to_next_insn(next);
  program.emit_insn(insn::Next{cursor, loop});
  program.emit_insn(insn::Close{cursor});
}

void emit_except_subtract(vdbe::ProgramBuilder& program, std::size_t probe, std::size_t count, std::size_t left) {
  const vdbe::BranchOffset next = program.allocate_label();
  const vdbe::BranchOffset loop = program.allocate_label();
  const std::size_t row = program.allocate_registers(count);
  program.emit_insn(insn::Rewind{probe, next});
  program.preassign_label_to_next_insn(loop);
  for (std::size_t i = 0; i < count; ++i) program.emit_insn(insn::Column{probe, i, row + i, std::nullopt});
  program.emit_insn(insn::NotFound{left, next, row, count});
  program.emit_insn(insn::Delete{left});
  program.preassign_label_to_next_insn(next);
  program.emit_insn(insn::Next{probe, loop});
  program.emit_insn(insn::Close{probe});
}

void emit_intersect_probe_and_forward(vdbe::ProgramBuilder& program, std::size_t probe, std::size_t count,
                                      std::size_t left, const QueryDestination& dest,
                                      const CompoundCounters& counters, vdbe::BranchOffset end) {
  const vdbe::BranchOffset next = program.allocate_label();
  const vdbe::BranchOffset loop = program.allocate_label();
  const std::size_t row = row_registers(program, dest, count);
  program.emit_insn(insn::Rewind{probe, next});
  program.preassign_label_to_next_insn(loop);
  for (std::size_t i = 0; i < count; ++i) program.emit_insn(insn::Column{probe, i, row + i, std::nullopt});
  program.emit_insn(insn::NotFound{left, next, row, count});
  emit_forward_row(program, row, count, dest, counters, end, next);
  program.preassign_label_to_next_insn(next);
  program.emit_insn(insn::Next{probe, loop});
  program.emit_insn(insn::Close{probe});
  program.emit_insn(insn::Close{left});
}

QuernResult<void> emit_compound_select(vdbe::ProgramBuilder& program, CompoundSelectPlan plan, const Schema& schema,
                                       const SymbolTable* symbols, const CompoundCounters& counters,
                                       std::optional<std::size_t> shared_result_regs) {
  SelectPlan& r = plan.right_most;
  const QueryDestination dest = r.query_destination;
  TranslateCtx ctx(program, schema, symbols, r.table_references.joined_tables.size(), r.result_columns.size());
  if (shared_result_regs) ctx.reg_result_cols_start = shared_result_regs;
  if (plan.left.empty()) {
    if (counters.limit || counters.offset) apply_arm_settings(r, ctx, plan, counters);
    return emit_arm(program, r, ctx);
  }
  auto [s, op] = std::move(plan.left.back());
  plan.left.pop_back();
  const auto left_operand = [&](SelectPlan arm) {
    CompoundSelectPlan l;
    l.left = std::move(plan.left);
    l.right_most = std::move(arm);
    l.limit = plan.limit;
    l.offset = plan.offset;
    return l;
  };
  const auto index_dest = [](std::size_t cursor, const std::shared_ptr<Index>& index) {
    return QueryDestination{QueryDestination::EphemeralIndex{cursor, index}};
  };
  const std::size_t n = r.result_columns.size();
  switch (op) {
    case ast::CompoundOperator::UnionAll: {
      if (!std::holds_alternative<QueryDestination::ResultRows>(dest.value) &&
          !std::holds_alternative<QueryDestination::CoroutineYield>(dest.value))
        s.query_destination = dest;
      TRY_VOID(emit_compound_select(program, left_operand(std::move(s)), schema, symbols, counters,
                                    shared_result_regs));
      const vdbe::BranchOffset skip = program.allocate_label();
      if (counters.limit) program.emit_insn(insn::IfNot{counters.limit->reg_limit, skip, true});
      if (counters.limit || counters.offset) apply_arm_settings(r, ctx, plan, counters);
      TRY_VOID(emit_arm(program, r, ctx));
      program.preassign_label_to_next_insn(skip);
      return {};
    }
    case ast::CompoundOperator::Union: {
      const auto* enclosing = std::get_if<QueryDestination::EphemeralIndex>(&dest.value);
      std::size_t cursor = 0;
      std::shared_ptr<Index> index;
      if (enclosing != nullptr) {
        cursor = enclosing->cursor_id;
        index = enclosing->index;
      } else {
        std::tie(cursor, index) = create_compound_dedupe_index(program, r, "union");
      }
      s.query_destination = index_dest(cursor, index);
      TRY_VOID(emit_compound_select(program, left_operand(std::move(s)), schema, symbols, {}, shared_result_regs));
      r.query_destination = index_dest(cursor, index);
      TRY_VOID(emit_arm(program, r, ctx));
      if (enclosing == nullptr) {
        const vdbe::BranchOffset end = program.allocate_label();
        emit_forward_all_rows(program, cursor, index->columns.size(), dest, counters, end);
        program.preassign_label_to_next_insn(end);
      }
      return {};
    }
    case ast::CompoundOperator::Except:
    case ast::CompoundOperator::Intersect: {
      const bool except = op == ast::CompoundOperator::Except;
      const auto [left_cursor, left_index] = create_compound_dedupe_index(program, r, except ? "except" : "intersect");
      s.query_destination = index_dest(left_cursor, left_index);
      TRY_VOID(emit_compound_select(program, left_operand(std::move(s)), schema, symbols, {}, shared_result_regs));
      const auto [probe_cursor, probe_index] =
          create_compound_dedupe_index(program, r, except ? "except_probe" : "intersect_probe");
      r.query_destination = index_dest(probe_cursor, probe_index);
      TRY_VOID(emit_arm(program, r, ctx));
      const vdbe::BranchOffset end = program.allocate_label();
      if (except) {
        emit_except_subtract(program, probe_cursor, probe_index->columns.size(), left_cursor);
        emit_forward_all_rows(program, left_cursor, n, dest, counters, end);
      } else {
        emit_intersect_probe_and_forward(program, probe_cursor, probe_index->columns.size(), left_cursor, dest,
                                         counters, end);
      }
      program.preassign_label_to_next_insn(end);
      return {};
    }
  }
  throw InternalFault("unknown compound operator");
}

QuernResult<void> emit_program_for_compound_select(vdbe::ProgramBuilder& program, Plan plan, const Schema& schema,
                                                   const SymbolTable* symbols) {
  QUERN_DIAG(Debug, "emit_program_for_compound_select");
  TRY_VOID(check_compound(plan));
  CompoundSelectPlan& compound = *plan.compound();
  const bool empty = compound.limit == std::int64_t{0};
  if (!empty) {
    CompoundCounters counters;
    if (compound.limit) {
      const std::size_t reg = program.allocate_register();
      program.emit_insn(insn::Integer{*compound.limit, reg});
      counters.limit = LimitCtx{reg, false};
    }
    if (compound.offset && *compound.offset >= 1) {
      counters.offset = program.allocate_register();
      program.emit_insn(insn::Integer{*compound.offset, *counters.offset});
    }
    std::optional<std::size_t> shared;
    if (std::holds_alternative<QueryDestination::CoroutineYield>(compound.right_most.query_destination.value))
      shared = program.allocate_registers(compound.right_most.result_columns.size());
    TRY_VOID(emit_compound_select(program, std::move(compound), schema, symbols, counters, shared));
  }
  program.epilogue(vdbe::EpilogueTransaction::Read);
  return {};
}

QuernResult<std::size_t> emit_compound_subquery(vdbe::ProgramBuilder& program, Plan& plan, const Schema& schema,
                                                const SymbolTable* symbols) {
  TRY_VOID(check_compound(plan));
  CompoundSelectPlan& compound = *plan.compound();
  const std::size_t n = compound.right_most.result_columns.size();
  const std::size_t yield_reg = program.allocate_registers(n + 1);
  const vdbe::BranchOffset body_start = program.allocate_label();
  const vdbe::BranchOffset body_end = program.allocate_label();
  const QueryDestination dest{QueryDestination::CoroutineYield{yield_reg, body_start}};
  compound.right_most.query_destination = dest;
  for (auto& [arm, op] : compound.left) arm.query_destination = dest;
  CompoundSelectPlan copy = compound;

  program.emit_insn(insn::InitCoroutine{yield_reg, body_end, body_start});
  program.preassign_label_to_next_insn(body_start);
  if (compound.limit != std::int64_t{0}) {
    CompoundCounters counters;
    if (compound.limit) {
      const std::size_t reg = program.allocate_register();
      program.emit_insn(insn::Integer{*compound.limit, reg});
      counters.limit = LimitCtx{reg, false};
    }
    if (compound.offset && *compound.offset >= 1) {
      counters.offset = program.allocate_register();
      program.emit_insn(insn::Integer{*compound.offset, *counters.offset});
    }
    TRY_VOID(emit_compound_select(program, std::move(copy), schema, symbols, counters, yield_reg + 1));
  }
  program.emit_insn(insn::EndCoroutine{yield_reg});
  program.preassign_label_to_next_insn(body_end);
  return yield_reg + 1;
}

}  // namespace quern_core
