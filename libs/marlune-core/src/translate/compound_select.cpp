// Compound SELECT: UNION ALL streams its operands into one destination; the
// other operators collect rows in ephemeral unique indexes and read them
// back.
#include "quern_core/translate/compound_select.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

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

// Rows equal under the collations of the compound's columns (as for its
// ORDER BY) are one row of each set.
std::pair<std::size_t, std::shared_ptr<Index>> create_compound_dedupe_index(
    vdbe::ProgramBuilder& program, const SelectPlan& plan, std::string_view base_name,
    const std::vector<std::optional<CollationSeq>>& collations) {
  auto index = std::make_shared<Index>();
  index->name = std::string(base_name) + "_dedupe";
  index->columns.reserve(plan.result_columns.size());
  for (std::size_t i = 0; i < plan.result_columns.size(); ++i)
    index->columns.push_back(IndexColumn{plan.result_columns[i].name(plan.table_references).value_or(""),
                                         ast::SortOrder::Asc, 0, i < collations.size() ? collations[i] : std::nullopt,
                                         std::nullopt});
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
    emit_set_insert(program, *ix, start, count);
  } else {
    const auto& sorter = std::get<QueryDestination::Sorter>(d);
    const std::size_t k = sorter.sort_key_ordinals->size();
    const std::size_t block = program.allocate_registers(k + count);
    emit_sort_keys(program, sorter, start, block);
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

// The rows of the left operand that the right one holds too: of two equal
// rows (1 and 1.0, texts equal under a collation) the left one is given.
void emit_intersect_probe_and_forward(vdbe::ProgramBuilder& program, std::size_t probe, std::size_t count,
                                      std::size_t left, const QueryDestination& dest,
                                      const CompoundCounters& counters, vdbe::BranchOffset end) {
  const vdbe::BranchOffset next = program.allocate_label();
  const vdbe::BranchOffset loop = program.allocate_label();
  const std::size_t row = row_registers(program, dest, count);
  program.emit_insn(insn::Rewind{left, next});
  program.preassign_label_to_next_insn(loop);
  for (std::size_t i = 0; i < count; ++i) program.emit_insn(insn::Column{left, i, row + i, std::nullopt});
  program.emit_insn(insn::NotFound{probe, next, row, count});
  emit_forward_row(program, row, count, dest, counters, end, next);
  program.preassign_label_to_next_insn(next);
  program.emit_insn(insn::Next{left, loop});
  program.emit_insn(insn::Close{probe});
  program.emit_insn(insn::Close{left});
}

namespace {

// Whether two destinations send rows to the same place in the same way.
bool same_destination(const QueryDestination& a, const QueryDestination& b) {
  if (a.value.index() != b.value.index()) return false;
  if (const auto* x = std::get_if<QueryDestination::CoroutineYield>(&a.value)) {
    const auto& y = std::get<QueryDestination::CoroutineYield>(b.value);
    return x->yield_reg == y.yield_reg && x->coroutine_implementation_start == y.coroutine_implementation_start;
  }
  if (const auto* x = std::get_if<QueryDestination::EphemeralIndex>(&a.value)) {
    const auto& y = std::get<QueryDestination::EphemeralIndex>(b.value);
    return x->cursor_id == y.cursor_id && x->index == y.index && x->text_keys == y.text_keys;
  }
  if (const auto* x = std::get_if<QueryDestination::Sorter>(&a.value)) {
    const auto& y = std::get<QueryDestination::Sorter>(b.value);
    return x->cursor_id == y.cursor_id && x->reg_sorter_data == y.reg_sorter_data &&
           x->sort_key_ordinals == y.sort_key_ordinals && x->sort_key_is_null == y.sort_key_is_null;
  }
  return true;  // ResultRows
}

}  // namespace

QuernResult<void> emit_compound_select(vdbe::ProgramBuilder& program, CompoundSelectPlan plan, const Schema& schema,
                                       const SymbolTable* symbols, const CompoundCounters& counters,
                                       std::optional<std::size_t> shared_result_regs) {
  // The chain is left-nested: ((a op1 b) op2 c) .... Each operator, from the
  // last one down, first prepares where the operand on its left goes and
  // then, once that operand is emitted, emits its right arm and what follows
  // it. The operators are walked down into a list and back up again, so that
  // a chain of thousands of arms needs no deep recursion; the arms stay in
  // the plan, and a level holds only what its operator decided, by number:
  // the destinations and the sets it names are kept once each, since a long
  // chain mostly hands one destination down.
  struct Set {
    std::size_t cursor = 0;
    std::shared_ptr<Index> index;
  };
  struct Level {
    ast::CompoundOperator op = ast::CompoundOperator::UnionAll;
    bool enclosing = false;  // UNION into the index of an enclosing UNION
    bool counted = false;    // its rows count against the compound's LIMIT and OFFSET
    std::uint32_t dest = 0;  // in `dests`: of the operand this operator ends
    std::uint32_t set = 0;   // in `sets`: UNION's index; EXCEPT, INTERSECT: the left rows
  };
  const auto index_dest = [](std::size_t cursor, const std::shared_ptr<Index>& index) {
    return QueryDestination{QueryDestination::EphemeralIndex{cursor, index, false}};
  };
  const auto make_ctx = [&](const SelectPlan& arm) {
    TranslateCtx ctx(program, schema, symbols, arm.table_references.joined_tables.size(), arm.result_columns.size());
    if (shared_result_regs) ctx.reg_result_cols_start = shared_result_regs;
    return ctx;
  };
  // Arm k is the left operand of operator k; the last one is right_most.
  const std::size_t operators = plan.left.size();
  const auto arm_at = [&](std::size_t k) -> SelectPlan& {
    return k < operators ? plan.left[k].first : plan.right_most;
  };

  std::vector<std::optional<CollationSeq>> collations;
  for (std::size_t i = 0; i < plan.first_arm().result_columns.size(); ++i)
    collations.push_back(column_collation(plan, i));

  std::vector<QueryDestination> dests;
  std::vector<Set> sets;
  // The number of a destination: the last one's when it is the same.
  const auto dest_number = [&](const QueryDestination& d) -> std::uint32_t {
    if (dests.empty() || !same_destination(dests.back(), d)) dests.push_back(d);
    return static_cast<std::uint32_t>(dests.size() - 1);
  };
  const auto new_set = [&](std::size_t cursor, std::shared_ptr<Index> index) -> std::uint32_t {
    sets.push_back(Set{cursor, std::move(index)});
    return static_cast<std::uint32_t>(sets.size() - 1);
  };
  const CompoundCounters none;
  const auto counters_of = [&](bool counted) -> const CompoundCounters& { return counted ? counters : none; };

  // levels[j] is operator j, filled from the last operator down.
  std::vector<Level> levels(operators);
  bool counted = true;
  for (std::size_t j = operators; j-- > 0;) {
    SelectPlan& r = arm_at(j + 1);
    SelectPlan& s = arm_at(j);
    Level& level = levels[j];
    level.op = plan.left[j].second;
    level.dest = dest_number(r.query_destination);
    level.counted = counted;
    const QueryDestination& dest = dests[level.dest];
    switch (level.op) {
      case ast::CompoundOperator::UnionAll:
        if (!std::holds_alternative<QueryDestination::ResultRows>(dest.value) &&
            !std::holds_alternative<QueryDestination::CoroutineYield>(dest.value))
          s.query_destination = dest;
        break;
      case ast::CompoundOperator::Union:
        if (const auto* enclosing = std::get_if<QueryDestination::EphemeralIndex>(&dest.value);
            enclosing != nullptr && !enclosing->text_keys) {
          level.enclosing = true;
          s.query_destination = dest;
        } else {
          const auto [cursor, index] = create_compound_dedupe_index(program, r, "union", collations);
          level.set = new_set(cursor, index);
          s.query_destination = index_dest(cursor, index);
        }
        counted = false;
        break;
      case ast::CompoundOperator::Except:
      case ast::CompoundOperator::Intersect: {
        const auto [cursor, index] = create_compound_dedupe_index(
            program, r, level.op == ast::CompoundOperator::Except ? "except" : "intersect", collations);
        level.set = new_set(cursor, index);
        s.query_destination = index_dest(cursor, index);
        counted = false;
        break;
      }
    }
  }

  {
    // The leftmost arm.
    SelectPlan& first = arm_at(0);
    TranslateCtx ctx = make_ctx(first);
    if (counted && (counters.limit || counters.offset)) apply_arm_settings(first, ctx, plan, counters);
    TRY_VOID(emit_arm(program, first, ctx));
  }

  for (std::size_t j = 0; j < operators; ++j) {
    const Level& level = levels[j];
    SelectPlan& arm = arm_at(j + 1);
    TranslateCtx ctx = make_ctx(arm);
    const CompoundCounters& counters_here = counters_of(level.counted);
    const QueryDestination& dest = dests[level.dest];
    switch (level.op) {
      case ast::CompoundOperator::UnionAll: {
        const vdbe::BranchOffset skip = program.allocate_label();
        if (counters_here.limit) program.emit_insn(insn::IfNot{counters_here.limit->reg_limit, skip, true});
        if (counters_here.limit || counters_here.offset) apply_arm_settings(arm, ctx, plan, counters_here);
        TRY_VOID(emit_arm(program, arm, ctx));
        program.preassign_label_to_next_insn(skip);
        break;
      }
      case ast::CompoundOperator::Union: {
        if (level.enclosing) {
          arm.query_destination = dest;
          TRY_VOID(emit_arm(program, arm, ctx));
        } else {
          const Set& set = sets[level.set];
          arm.query_destination = index_dest(set.cursor, set.index);
          TRY_VOID(emit_arm(program, arm, ctx));
          const vdbe::BranchOffset end = program.allocate_label();
          emit_forward_all_rows(program, set.cursor, set.index->columns.size(), dest, counters_here, end);
          program.preassign_label_to_next_insn(end);
        }
        break;
      }
      case ast::CompoundOperator::Except:
      case ast::CompoundOperator::Intersect: {
        const Set& set = sets[level.set];
        const bool except = level.op == ast::CompoundOperator::Except;
        const std::size_t n = arm.result_columns.size();
        const auto [probe_cursor, probe_index] =
            create_compound_dedupe_index(program, arm, except ? "except_probe" : "intersect_probe", collations);
        arm.query_destination = index_dest(probe_cursor, probe_index);
        TRY_VOID(emit_arm(program, arm, ctx));
        const vdbe::BranchOffset end = program.allocate_label();
        if (except) {
          emit_except_subtract(program, probe_cursor, probe_index->columns.size(), set.cursor);
          emit_forward_all_rows(program, set.cursor, n, dest, counters_here, end);
        } else {
          emit_intersect_probe_and_forward(program, probe_cursor, probe_index->columns.size(), set.cursor, dest,
                                           counters_here, end);
        }
        program.preassign_label_to_next_insn(end);
        break;
      }
    }
    // The arm's plan is done with: its memory goes now, not with the chain's.
    arm = SelectPlan{};
  }
  return {};
}

namespace {

// A resolved ORDER BY term of a compound: the ordinal, under a COLLATE when
// one was written, or the flag `ordinal IS NULL` that NULLS FIRST or LAST
// against the direction puts before it.
struct CompoundKey {
  std::size_t ordinal = 0;
  std::optional<std::string> collation;
  bool is_null = false;
};

QuernResult<std::size_t> ordinal_of(const ast::Expr& term);

QuernResult<CompoundKey> key_of(const ast::Expr& term) {
  CompoundKey key;
  const ast::Expr* e = &term;
  if (const auto* flag = e->get_if<ast::Expr::IsNull>()) {
    key.is_null = true;
    e = flag->expr.get();
  }
  if (const auto* collate = e->get_if<ast::Expr::Collate>()) {
    key.collation = collate->collation;
    e = collate->expr.get();
  }
  key.ordinal = TRY(ordinal_of(*e));
  return key;
}

// The 0-based result column an ORDER BY term names: its text is an
// unsigned decimal, optionally with a leading plus sign, not 0.
QuernResult<std::size_t> ordinal_of(const ast::Expr& term) {
  const auto* lit = term.get_if<ast::Expr::Literal>();
  if (lit == nullptr || lit->value.kind != ast::Literal::Kind::Numeric)
    return fail(QuernError::internal("compound SELECT ORDER BY term was not pre-resolved to an ordinal position"));
  std::string_view text = lit->value.text;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const QuernError invalid = QuernError::internal("invalid ordinal position in compound ORDER BY");
  if (text.empty()) return fail(invalid);
  std::uint64_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return fail(invalid);
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fail(invalid);
    value = value * 10 + digit;
  }
  if (value == 0 || value > std::numeric_limits<std::size_t>::max()) return fail(invalid);
  return static_cast<std::size_t>(value - 1);
}

}  // namespace

std::optional<CollationSeq> column_collation(const CompoundSelectPlan& plan, std::size_t position) {
  const std::optional<CarriedCollation> carried = result_column_collation(plan, position);
  if (!carried) return CollationSeq(CollationSeq::Binary);
  return named_collation(carried);
}

QuernResult<void> emit_compound_select_order_by(vdbe::ProgramBuilder& program, CompoundSelectPlan plan,
                                                const Schema& schema, const SymbolTable* symbols,
                                                const CompoundCounters& counters,
                                                const std::vector<OrderByTerm>& order_by, const SelectPlan& last) {
  std::vector<std::size_t> ordinals;
  std::vector<bool> is_null;
  std::vector<ast::SortOrder> orders;
  std::vector<std::optional<CollationSeq>> collations;
  for (const auto& [expr, order] : order_by) {
    const CompoundKey key = TRY(key_of(expr));
    ordinals.push_back(key.ordinal);
    is_null.push_back(key.is_null);
    orders.push_back(order);
    if (key.is_null) collations.emplace_back(CollationSeq::Binary);
    else if (key.collation) collations.emplace_back(TRY(CollationSeq::from_name(*key.collation)));
    else collations.push_back(column_collation(plan, key.ordinal));
  }

  const std::size_t k = ordinals.size();
  const std::size_t n = last.result_columns.size();
  const std::size_t sorter = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::Sorter{}});
  program.emit_insn(insn::SorterOpen{sorter, k, orders, std::move(collations)});
  const std::size_t data = program.allocate_registers(1 + k + n);
  const QueryDestination real = last.query_destination;
  plan.right_most.query_destination = QueryDestination{
      QueryDestination::Sorter{sorter, data, std::make_shared<const std::vector<std::size_t>>(std::move(ordinals)),
                               std::make_shared<const std::vector<bool>>(std::move(is_null))}};
  TRY_VOID(emit_compound_select(program, std::move(plan), schema, symbols, {}, data + 1 + k));

  // The sorted rows, read back through a pseudo cursor over the record.
  auto pseudo_table = std::make_shared<PseudoTable>();
  pseudo_table->columns.resize(k + n);
  const std::size_t pseudo = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::Pseudo{pseudo_table}});
  program.emit_insn(insn::OpenPseudo{pseudo, data, k + n});
  const vdbe::BranchOffset top = program.allocate_label();
  const vdbe::BranchOffset next = program.allocate_label();
  const vdbe::BranchOffset done = program.allocate_label();
  program.emit_insn(insn::SorterSort{sorter, done});
  program.preassign_label_to_next_insn(top);
  if (counters.offset) program.emit_insn(insn::IfPos{*counters.offset, next, 1});
  program.emit_insn(insn::SorterData{sorter, data, pseudo});
  const auto* co = std::get_if<QueryDestination::CoroutineYield>(&real.value);
  if (co == nullptr && !std::holds_alternative<QueryDestination::ResultRows>(real.value))
    return fail(QuernError::internal("compound SELECT's real destination must be ResultRows or CoroutineYield"));
  const std::size_t out = co != nullptr ? co->yield_reg + 1 : program.allocate_registers(n);
  for (std::size_t j = 0; j < n; ++j) program.emit_column(pseudo, k + j, out + j);
  if (co != nullptr) program.emit_insn(insn::Yield{co->yield_reg, vdbe::BranchOffset::offset(0)});
  else program.emit_insn(insn::ResultRow{out, n});
  if (counters.limit) program.emit_insn(insn::DecrJumpZero{counters.limit->reg_limit, done});
  program.preassign_label_to_next_insn(next);
  program.emit_insn(insn::SorterNext{sorter, top});
  program.preassign_label_to_next_insn(done);
  return {};
}

namespace {

// The LIMIT and OFFSET counters of a compound SELECT, loaded into registers.
CompoundCounters load_compound_counters(vdbe::ProgramBuilder& program, const CompoundSelectPlan& compound) {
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
  return counters;
}

}  // namespace

QuernResult<void> emit_program_for_compound_select(vdbe::ProgramBuilder& program, Plan plan, const Schema& schema,
                                                   const SymbolTable* symbols) {
  QUERN_DIAG(Debug, "emit_program_for_compound_select");
  TRY_VOID(check_compound(plan));
  CompoundSelectPlan& compound = *plan.compound();
  const bool empty = compound.limit == std::int64_t{0};
  if (!empty) {
    const CompoundCounters counters = load_compound_counters(program, compound);
    if (compound.order_by) {
      const std::vector<OrderByTerm> order_by = *compound.order_by;
      const SelectPlan last = compound.right_most;
      TRY_VOID(emit_compound_select_order_by(program, std::move(compound), schema, symbols, counters, order_by, last));
    } else {
      std::optional<std::size_t> shared;
      if (std::holds_alternative<QueryDestination::CoroutineYield>(compound.right_most.query_destination.value))
        shared = program.allocate_registers(compound.right_most.result_columns.size());
      TRY_VOID(emit_compound_select(program, std::move(compound), schema, symbols, counters, shared));
    }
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
    const CompoundCounters counters = load_compound_counters(program, compound);
    if (copy.order_by) {
      const std::vector<OrderByTerm> order_by = *copy.order_by;
      const SelectPlan last = copy.right_most;
      TRY_VOID(emit_compound_select_order_by(program, std::move(copy), schema, symbols, counters, order_by, last));
    } else {
      TRY_VOID(emit_compound_select(program, std::move(copy), schema, symbols, counters, yield_reg + 1));
    }
  }
  program.emit_insn(insn::EndCoroutine{yield_reg});
  program.preassign_label_to_next_insn(body_end);
  return yield_reg + 1;
}

}  // namespace quern_core
