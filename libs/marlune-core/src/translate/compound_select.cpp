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

// Runs before any code is emitted, and its success lets callers dereference plan.compound(). LIMIT
// and OFFSET must be plain numbers by now, because they are loaded as integers and LIMIT 0 is
// decided while compiling.
QuernResult<void> check_compound(const Plan& plan) {
  const CompoundSelectPlan* compound = plan.compound();
  if (compound == nullptr) return fail(QuernError::parse("expected compound select plan"));
  if (compound->limit_expr || compound->offset_expr)
    return fail(QuernError::parse("parameterized LIMIT/OFFSET is not supported for compound SELECTs yet"));
  return {};
}

}  // namespace

// Sends the row in registers start to start + count - 1 to its destination. Only rows that leave
// the compound use the counters; for a set or a sorter, counters, end and skip are ignored, since
// such rows may still be merged, removed or reordered.
void emit_forward_row(vdbe::ProgramBuilder& program, std::size_t start, std::size_t count,
                      const QueryDestination& dest, const CompoundCounters& counters, vdbe::BranchOffset end,
                      vdbe::BranchOffset skip) {
  const auto& d = dest.value;
  if (std::holds_alternative<QueryDestination::ResultRows>(d) ||
      std::holds_alternative<QueryDestination::CoroutineYield>(d)) {
    // While the offset counter is positive, IfPos takes 1 off it and jumps to skip, leaving the
    // limit alone. With LIMIT 2 OFFSET 1 over a, b, c, d: a brings the offset to 0, b and c are
    // given, and the limit reaches 0 after c, which jumps to end before d.
    if (counters.offset) program.emit_insn(insn::IfPos{*counters.offset, skip, 1});
    // Yield names no row registers: the row must already be in those right after yield_reg, which
    // is what row_registers arranges.
    if (const auto* co = std::get_if<QueryDestination::CoroutineYield>(&d))
      program.emit_insn(insn::Yield{co->yield_reg, vdbe::BranchOffset::offset(0)});
    else program.emit_insn(insn::ResultRow{start, count});
    // The count drops after the row is out, so a counter of 1 gives one row. A counter of 0 would
    // give a row as well and go on to -1, so LIMIT 0 is handled in emit_compound_body.
    if (counters.limit) program.emit_insn(insn::DecrJumpZero{counters.limit->reg_limit, end});
  } else if (const auto* ix = std::get_if<QueryDestination::EphemeralIndex>(&d)) {
    emit_set_insert(program, *ix, start, count);
  } else {
    const auto& sorter = std::get<QueryDestination::Sorter>(d);
    const std::size_t k = sorter.sort_key_ordinals->size();
    // The sorter's record holds the k sort keys and then the whole row. With k = 1 and count = 2
    // the block is key, column 0, column 1; emit_compound_select_order_by reads the columns back
    // from position k on.
    const std::size_t block = program.allocate_registers(k + count);
    emit_sort_keys(program, sorter, start, block);
    // Copy takes the number of registers beyond the first, so count 0 would wrap around and is
    // kept out.
    if (count != 0) program.emit_insn(insn::Copy{start, block + k, count - 1});
    program.emit_insn(insn::MakeRecord{block, k + count, sorter.reg_sorter_data, std::nullopt});
    program.emit_insn(insn::SorterInsert{sorter.cursor_id, sorter.reg_sorter_data});
  }
}

namespace {

// A coroutine's reader finds the row at a fixed place, right after yield_reg, so columns are read
// straight into it. Other destinations get fresh registers.
std::size_t row_registers(vdbe::ProgramBuilder& program, const QueryDestination& dest, std::size_t count) {
  if (const auto* co = std::get_if<QueryDestination::CoroutineYield>(&dest.value)) return co->yield_reg + 1;
  return program.allocate_registers(count);
}

}  // namespace

// Reads a finished set from start to end, forwards each row, then closes the set. When the limit
// runs out, control goes to end, which the caller must place after this code.
void emit_forward_all_rows(vdbe::ProgramBuilder& program, std::size_t cursor, std::size_t count,
                           const QueryDestination& dest, const CompoundCounters& counters, vdbe::BranchOffset end) {
  const vdbe::BranchOffset next = program.allocate_label();
  const vdbe::BranchOffset loop = program.allocate_label();
  const std::size_t row = row_registers(program, dest, count);
  // On an empty set this jumps to the Next, which finds no row and falls through to the Close.
  program.emit_insn(insn::Rewind{cursor, next});
  program.preassign_label_to_next_insn(loop);
  for (std::size_t i = 0; i < count; ++i) program.emit_insn(insn::Column{cursor, i, row + i, std::nullopt});
  // The loop's own Next serves as the skip label, so a row eaten by OFFSET just moves the scan on.
  emit_forward_row(program, row, count, dest, counters, end, next);
  program.preassign_label_to_next_insn(next);
  program.emit_insn(insn::Next{cursor, loop});
  program.emit_insn(insn::Close{cursor});
}

// Walks the right operand's rows and deletes each from the left set, which stays open for
// emit_forward_all_rows. Both sets must be complete: a left row added later would escape the
// subtraction.
void emit_except_subtract(vdbe::ProgramBuilder& program, std::size_t probe, std::size_t count, std::size_t left) {
  const vdbe::BranchOffset next = program.allocate_label();
  const vdbe::BranchOffset loop = program.allocate_label();
  const std::size_t row = program.allocate_registers(count);
  program.emit_insn(insn::Rewind{probe, next});
  program.preassign_label_to_next_insn(loop);
  for (std::size_t i = 0; i < count; ++i) program.emit_insn(insn::Column{probe, i, row + i, std::nullopt});
  // A row the left set lacks jumps over the Delete. When it is found, the lookup has put the left
  // cursor on the matching entry, which is the one deleted.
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
  // The probe set is only searched, never read from, so the registers still hold the left
  // operand's values when the row is forwarded.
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
    // The index is compared as a shared pointer: two sets with alike columns are still two places.
    // The sorter's key lists below are compared by pointer too.
    return x->cursor_id == y.cursor_id && x->index == y.index && x->text_keys == y.text_keys;
  }
  if (const auto* x = std::get_if<QueryDestination::Sorter>(&a.value)) {
    const auto& y = std::get<QueryDestination::Sorter>(b.value);
    return x->cursor_id == y.cursor_id && x->reg_sorter_data == y.reg_sorter_data &&
           x->sort_key_ordinals == y.sort_key_ordinals && x->sort_key_is_null == y.sort_key_is_null;
  }
  return true;  // ResultRows
}

bool is_row_output(const QueryDestination& d) {
  return std::holds_alternative<QueryDestination::ResultRows>(d.value) ||
         std::holds_alternative<QueryDestination::CoroutineYield>(d.value);
}

QueryDestination index_dest(std::size_t cursor, const std::shared_ptr<Index>& index) {
  return QueryDestination{QueryDestination::EphemeralIndex{cursor, index, false}};
}

}  // namespace

// The chain is left-nested: ((a op1 b) op2 c) .... Each operator, from the
// last one down, first decides where the operand on its left goes (opening
// its set), and then, once that operand is emitted, emits its right arm and
// what follows it. The operators are walked down into a list and back up
// again, so that a chain of thousands of arms needs no deep recursion.
CompoundArmEmitter::CompoundArmEmitter(vdbe::ProgramBuilder& program, const Schema& schema,
                                       const SymbolTable* symbols, const CompoundCounters& counters,
                                       std::optional<std::size_t> shared_result_regs,
                                       std::vector<ast::CompoundOperator> operators, std::size_t column_count,
                                       const QueryDestination& arms_dest, QueryDestination last_dest,
                                       std::optional<std::int64_t> limit, std::optional<std::int64_t> offset)
    : program_(program),
      schema_(schema),
      symbols_(symbols),
      counters_(counters),
      shared_result_regs_(shared_result_regs),
      column_count_(column_count),
      last_dest_(std::move(last_dest)),
      limit_(limit),
      offset_(offset),
      operators_(std::move(operators)),
      levels_(operators_.size()),
      carried_(column_count) {
  // levels_[j] is operator j, filled from the last operator down; `right` is
  // where arm j + 1 goes.
  std::uint32_t right = dest_number(last_dest_);
  // True while the operators handled so far, those further right, are all UNION ALL. Only then do
  // an operator's rows leave the compound directly and count against LIMIT and OFFSET.
  bool counted = true;
  for (std::size_t j = levels_.size(); j-- > 0;) {
    Level& level = levels_[j];
    level.op = operators_[j];
    level.dest = right;
    level.counted = counted;
    switch (level.op) {
      case ast::CompoundOperator::UnionAll:
        // UNION ALL needs no set. Rows that leave the compound use the arms' own destination,
        // while a set or sorter on the right is passed down: in a UNION ALL b UNION c, both a and
        // b go straight into the set of the UNION.
        level.left_dest = is_row_output(dests_[right]) ? dest_number(arms_dest) : right;
        break;
      case ast::CompoundOperator::Union:
        // Rows bound for another set lose their duplicates there, so a second set would be wasted
        // work. In a UNION b UNION c the last UNION opens the set and the first one joins it.
        if (const auto* enclosing = std::get_if<QueryDestination::EphemeralIndex>(&dests_[right].value);
            enclosing != nullptr && !enclosing->text_keys) {
          level.enclosing = true;
          level.left_dest = right;
        } else {
          sets_.push_back(open_set("union"));
          // The level keeps a position, not a pointer, because sets_ may move its elements as it
          // grows.
          level.set = static_cast<std::uint32_t>(sets_.size() - 1);
          level.named_by_right = true;
          level.left_dest = dest_number(index_dest(sets_.back().cursor, sets_.back().index));
        }
        // The operands to the left now feed a set, where a row may prove a duplicate, so they must
        // not use up the counters.
        counted = false;
        break;
      case ast::CompoundOperator::Except:
      case ast::CompoundOperator::Intersect:
        sets_.push_back(open_set(level.op == ast::CompoundOperator::Except ? "except" : "intersect"));
        level.set = static_cast<std::uint32_t>(sets_.size() - 1);
        level.named_by_right = true;
        level.left_dest = dest_number(index_dest(sets_.back().cursor, sets_.back().index));
        counted = false;
        break;
    }
    right = level.left_dest;
  }
  // What is left after the walk applies to arm 0, which has no level of its own.
  first_counted_ = counted;
}

// The number of a destination: the last one's when it is the same.
std::uint32_t CompoundArmEmitter::dest_number(const QueryDestination& d) {
  // Only the latest entry is compared, which is enough because neighbouring levels pass the same
  // destination along. A long UNION ALL chain thus shares one entry instead of holding a copy per
  // arm.
  if (dests_.empty() || !same_destination(dests_.back(), d)) dests_.push_back(d);
  return static_cast<std::uint32_t>(dests_.size() - 1);
}

// An ephemeral unique index named "{base_name}_dedupe" with one column per
// result column: rows equal under the collations of the compound's columns
// (as for its ORDER BY) are one row of each set. The columns' names and
// collations come with the arms.
CompoundArmEmitter::Set CompoundArmEmitter::open_set(std::string_view base_name) {
  auto index = std::make_shared<Index>();
  index->name = std::string(base_name) + "_dedupe";
  index->columns.resize(column_count_, IndexColumn{"", ast::SortOrder::Asc, 0, std::nullopt, std::nullopt});
  index->unique = true;
  index->ephemeral = true;
  index->has_rowid = false;
  index->on_conflict = ast::ResolveType::Abort;
  const std::size_t cursor = program_.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{index}});
  program_.emit_insn(insn::OpenEphemeral{cursor, false});
  // finish() later fills in the collations of every index kept here, those of probe sets included,
  // which are not in sets_.
  opened_.push_back(index);
  return Set{cursor, std::move(index)};
}

// The names come from the arm to the right of the operator. A column without a name gets an empty
// one.
void CompoundArmEmitter::name_columns(Index& index, const SelectPlan& arm) const {
  for (std::size_t i = 0; i < index.columns.size() && i < arm.result_columns.size(); ++i)
    index.columns[i].name = arm.result_columns[i].name(arm.table_references).value_or("");
}

// Compiles one arm into the destination already set on it. Given empty counters, the arm keeps its
// own limit and offset fields.
QuernResult<void> CompoundArmEmitter::emit_arm(SelectPlan& arm, const CompoundCounters& counters) {
  TranslateCtx ctx(program_, schema_, symbols_, arm.table_references.joined_tables.size(), arm.result_columns.size());
  // All the arms then place their result columns in the same registers, so whoever reads a row
  // need not know which arm made it.
  if (shared_result_regs_) ctx.reg_result_cols_start = shared_result_regs_;
  // Rows of an arm that runs straight into the compound's destination count
  // against the compound's shared counters.
  if (counters.limit || counters.offset) {
    arm.limit = limit_;
    arm.offset = offset_;
    ctx.limit_ctx = counters.limit;
    ctx.reg_offset = counters.offset;
  }
  TRY(emit_query(program_, arm, ctx));
  return {};
}

// Must be called once per arm, from left to right, and finish() must follow. The constructor has
// already opened the sets for left operands and chosen the destinations, so each call adds one arm
// and then the work of the operator before it.
QuernResult<void> CompoundArmEmitter::emit(SelectPlan& arm) {
  const std::size_t k = next_++;
  const std::size_t last = levels_.size();
  // n operators join n + 1 arms, so k may equal last but not pass it.
  if (k > last) throw InternalFault("a compound SELECT was handed more arms than it has");
  // For each column the leftmost arm that carries a collation decides; later arms fill only the
  // gaps.
  for (std::size_t i = 0; i < carried_.size(); ++i)
    if (!carried_[i]) carried_[i] = result_column_collation(arm, i);

  // The first arm has no operator before it and only feeds its destination. levels_[0] is read
  // here, so the chain needs at least one operator.
  if (k == 0) {
    arm.query_destination = dests_[levels_[0].left_dest];
    const CompoundCounters none;
    return emit_arm(arm, first_counted_ ? counters_ : none);
  }

  // Arm k stands to the right of operator k - 1, whose left operand is complete by now.
  const Level& level = levels_[k - 1];
  const CompoundCounters none;
  const CompoundCounters& counters = level.counted ? counters_ : none;
  const QueryDestination& dest = dests_[level.dest];
  if (level.named_by_right) name_columns(*sets_[level.set].index, arm);
  switch (level.op) {
    case ast::CompoundOperator::UnionAll: {
      // This equals dest: the constructor gave operator k - 1 the left destination of operator k
      // as its own, and the last operator got last_dest_.
      arm.query_destination = k < last ? dests_[levels_[k].left_dest] : last_dest_;
      const vdbe::BranchOffset skip = program_.allocate_label();
      // An earlier arm that used up the limit only jumped to its own end. With LIMIT 3 and three
      // rows from the first arm the counter is 0 here, and this arm is passed over.
      if (counters.limit) program_.emit_insn(insn::IfNot{counters.limit->reg_limit, skip, true});
      TRY_VOID(emit_arm(arm, counters));
      program_.preassign_label_to_next_insn(skip);
      break;
    }
    case ast::CompoundOperator::Union: {
      // The operator that owns the shared set forwards the rows, so nothing follows the arm here.
      if (level.enclosing) {
        arm.query_destination = dest;
        TRY_VOID(emit_arm(arm, none));
      } else {
        // The left operand is already in this set. The right arm joins it, the unique index keeps
        // one of equal rows, and only then is the set read out.
        const Set& set = sets_[level.set];
        arm.query_destination = index_dest(set.cursor, set.index);
        TRY_VOID(emit_arm(arm, none));
        // Reaching the limit leaves just this read-out. When the counters are in use, only UNION
        // ALL arms can follow, and each checks the limit before it starts.
        const vdbe::BranchOffset end = program_.allocate_label();
        emit_forward_all_rows(program_, set.cursor, set.index->columns.size(), dest, counters, end);
        program_.preassign_label_to_next_insn(end);
      }
      break;
    }
    case ast::CompoundOperator::Except:
    case ast::CompoundOperator::Intersect: {
      // The reference stays valid across the open_set below, which adds to opened_ and not to
      // sets_.
      const Set& set = sets_[level.set];
      const bool except = level.op == ast::CompoundOperator::Except;
      const std::size_t n = arm.result_columns.size();
      // The right operand needs a set of its own: mixed into the left one, its rows could no
      // longer be told apart. It is opened here and not in the constructor, since no other arm
      // writes to it.
      const Set probe = open_set(except ? "except_probe" : "intersect_probe");
      name_columns(*probe.index, arm);
      arm.query_destination = index_dest(probe.cursor, probe.index);
      TRY_VOID(emit_arm(arm, none));
      const vdbe::BranchOffset end = program_.allocate_label();
      if (except) {
        emit_except_subtract(program_, probe.cursor, probe.index->columns.size(), set.cursor);
        emit_forward_all_rows(program_, set.cursor, n, dest, counters, end);
      } else {
        emit_intersect_probe_and_forward(program_, probe.cursor, probe.index->columns.size(), set.cursor, dest,
                                         counters, end);
      }
      program_.preassign_label_to_next_insn(end);
      break;
    }
  }
  return {};
}

// Waits for the last arm because any arm may settle a column's collation: if a has none and b
// carries NOCASE, the set that a was compiled into must use NOCASE as well. Columns that no arm
// settles get BINARY. All sets get the same collations, so a lookup from one into another agrees
// on equality.
void CompoundArmEmitter::finish() {
  for (const std::shared_ptr<Index>& index : opened_)
    for (std::size_t i = 0; i < index->columns.size() && i < carried_.size(); ++i)
      index->columns[i].collation = carried_[i] ? named_collation(carried_[i]) : CollationSeq(CollationSeq::Binary);
}

QuernResult<void> emit_compound_select(vdbe::ProgramBuilder& program, CompoundSelectPlan plan, const Schema& schema,
                                       const SymbolTable* symbols, const CompoundCounters& counters,
                                       std::optional<std::size_t> shared_result_regs) {
  std::vector<ast::CompoundOperator> operators;
  operators.reserve(plan.left.size());
  for (const auto& [arm, op] : plan.left) operators.push_back(op);
  // Copied before the loop, because emit() overwrites the destinations of the arms.
  const QueryDestination arms_dest = plan.first_arm().query_destination;
  CompoundArmEmitter emitter(program, schema, symbols, counters, shared_result_regs, std::move(operators),
                             plan.first_arm().result_columns.size(), arms_dest, plan.right_most.query_destination,
                             plan.limit, plan.offset);
  for (auto& [arm, op] : plan.left) {
    TRY_VOID(emitter.emit(arm));
    // The arm's plan is done with: its memory goes now, not with the chain's.
    arm = SelectPlan{};
  }
  TRY_VOID(emitter.emit(plan.right_most));
  // Not reached when an arm fails; the error is returned at once.
  emitter.finish();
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

// Peels the term from the outside in: first IS NULL, then COLLATE, then the number. The term 2
// COLLATE nocase IS NULL gives ordinal 1, collation nocase and is_null true.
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
    // Tests before multiplying, so value never wraps. The largest 64-bit value ends in 5: with
    // 1844674407370955161 read so far, a digit 5 still fits and a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fail(invalid);
    value = value * 10 + digit;
  }
  // Ordinals start at 1, so 0 is refused before the subtraction could wrap. The second test
  // matters only where size_t is narrower than 64 bits.
  if (value == 0 || value > std::numeric_limits<std::size_t>::max()) return fail(invalid);
  return static_cast<std::size_t>(value - 1);
}

}  // namespace

// When no collation is carried this gives BINARY explicitly, the same fallback finish() uses for
// the sets.
std::optional<CollationSeq> column_collation(const CompoundSelectPlan& plan, std::size_t position) {
  const std::optional<CarriedCollation> carried = result_column_collation(plan, position);
  if (!carried) return CollationSeq(CollationSeq::Binary);
  return named_collation(carried);
}

// Runs the compound into a sorter first, then reads the sorted rows out to the real destination,
// with LIMIT and OFFSET applied to them there. The four lists built first run in step, one entry
// per ORDER BY term.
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
    // The flag's value is a number, so any collation written in the term has no effect on it.
    // Otherwise a written COLLATE wins over the one the column carries.
    if (key.is_null) collations.emplace_back(CollationSeq::Binary);
    else if (key.collation) collations.emplace_back(TRY(CollationSeq::from_name(*key.collation)));
    else collations.push_back(column_collation(plan, key.ordinal));
  }

  const std::size_t k = ordinals.size();
  const std::size_t n = last.result_columns.size();
  const std::size_t sorter = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::Sorter{}});
  program.emit_insn(insn::SorterOpen{sorter, k, orders, std::move(collations)});
  // Register data holds the record, the next k are set aside for keys, and the last n are the
  // arms' result columns. With k = 1 and n = 2 the columns are data + 2 and data + 3.
  const std::size_t data = program.allocate_registers(1 + k + n);
  const QueryDestination real = last.query_destination;
  // Changing the last arm alone is enough: a sorter is not a row output, so the emitter hands it
  // down through UNION ALL, and the other operators forward their sets into it.
  plan.right_most.query_destination = QueryDestination{
      QueryDestination::Sorter{sorter, data, std::make_shared<const std::vector<std::size_t>>(std::move(ordinals)),
                               std::make_shared<const std::vector<bool>>(std::move(is_null))}};
  // The counters passed are empty, because a limit applied before sorting would keep the first
  // rows found and not the first in order.
  TRY_VOID(emit_compound_select(program, std::move(plan), schema, symbols, {}, data + 1 + k));

  // The sorted rows, read back through a pseudo cursor over the record.
  auto pseudo_table = std::make_shared<PseudoTable>();
  // The record's layout is keys first, so result column j is column k + j of the pseudo table.
  pseudo_table->columns.resize(k + n);
  const std::size_t pseudo = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::Pseudo{pseudo_table}});
  program.emit_insn(insn::OpenPseudo{pseudo, data, k + n});
  const vdbe::BranchOffset top = program.allocate_label();
  const vdbe::BranchOffset next = program.allocate_label();
  const vdbe::BranchOffset done = program.allocate_label();
  program.emit_insn(insn::SorterSort{sorter, done});
  program.preassign_label_to_next_insn(top);
  // Skipped rows jump ahead before SorterData, so their records are not fetched.
  if (counters.offset) program.emit_insn(insn::IfPos{*counters.offset, next, 1});
  program.emit_insn(insn::SorterData{sorter, data, pseudo});
  const auto* co = std::get_if<QueryDestination::CoroutineYield>(&real.value);
  if (co == nullptr && !std::holds_alternative<QueryDestination::ResultRows>(real.value))
    return fail(QuernError::internal("compound SELECT's real destination must be ResultRows or CoroutineYield"));
  // A coroutine's row must sit right after its yield register, as in row_registers.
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

// The LIMIT and OFFSET counters of a compound SELECT, loaded into registers.
CompoundCounters load_compound_counters(vdbe::ProgramBuilder& program, std::optional<std::int64_t> limit,
                                        std::optional<std::int64_t> offset) {
  CompoundCounters counters;
  // A negative limit is loaded as it is. Counting down from -1 moves away from zero, so the jump
  // on zero does not come and all rows are given.
  if (limit) {
    const std::size_t reg = program.allocate_register();
    program.emit_insn(insn::Integer{*limit, reg});
    counters.limit = LimitCtx{reg, false};
  }
  // An offset of 0 or less skips nothing, so no register is taken and no IfPos is emitted.
  if (offset && *offset >= 1) {
    counters.offset = program.allocate_register();
    program.emit_insn(insn::Integer{*offset, *counters.offset});
  }
  return counters;
}

namespace {

// The arms of a compound with its counters, sorted when it has an ORDER BY.
// Without one, the arms that yield to a coroutine write their rows to the
// same registers: `shared`, or new ones when none are given. LIMIT 0 gives
// no row: the arms are compiled and never run.
QuernResult<void> emit_compound_body(vdbe::ProgramBuilder& program, CompoundSelectPlan compound, const Schema& schema,
                                     const SymbolTable* symbols, std::optional<std::size_t> shared) {
  // The region opens before the counters are loaded and is closed after the whole body, so it
  // covers everything emitted here.
  std::optional<UnreachedCode> unreached;
  if (compound.limit == std::int64_t{0}) unreached = begin_unreached(program);
  const CompoundCounters counters = load_compound_counters(program, compound.limit, compound.offset);
  if (compound.order_by) {
    // Both copies are taken first because the call below moves the compound away while still
    // needing its terms and last arm.
    const std::vector<OrderByTerm> order_by = *compound.order_by;
    const SelectPlan last = compound.right_most;
    TRY_VOID(emit_compound_select_order_by(program, std::move(compound), schema, symbols, counters, order_by, last));
  } else {
    // The last arm stands for all here, as its destination decides whether rows go to a coroutine.
    // With an ORDER BY this is not needed, since the sorting code picks its own registers.
    if (!shared && std::holds_alternative<QueryDestination::CoroutineYield>(compound.right_most.query_destination.value))
      shared = program.allocate_registers(compound.right_most.result_columns.size());
    TRY_VOID(emit_compound_select(program, std::move(compound), schema, symbols, counters, shared));
  }
  if (unreached) end_unreached(program, *unreached);
  return {};
}

}  // namespace

QuernResult<void> emit_program_for_compound_select(vdbe::ProgramBuilder& program, Plan plan, const Schema& schema,
                                                   const SymbolTable* symbols) {
  QUERN_DIAG(Debug, "emit_program_for_compound_select");
  TRY_VOID(check_compound(plan));
  CompoundSelectPlan& compound = *plan.compound();
  TRY_VOID(emit_compound_body(program, std::move(compound), schema, symbols, std::nullopt));
  // A SELECT that is a whole statement closes the program itself; emit_compound_subquery does not,
  // as its code sits inside a larger program.
  program.epilogue(vdbe::EpilogueTransaction::Read);
  return {};
}

// Compiles the compound as a coroutine and returns the register of its first result column. The
// surrounding program resumes it through the register just before that one.
QuernResult<std::size_t> emit_compound_subquery(vdbe::ProgramBuilder& program, Plan& plan, const Schema& schema,
                                                const SymbolTable* symbols) {
  TRY_VOID(check_compound(plan));
  CompoundSelectPlan& compound = *plan.compound();
  const std::size_t n = compound.right_most.result_columns.size();
  // One register for the coroutine's state comes first and the n columns follow. For n = 2, if
  // yield_reg is 10 the columns are 11 and 12, and 11 is returned.
  const std::size_t yield_reg = program.allocate_registers(n + 1);
  const vdbe::BranchOffset body_start = program.allocate_label();
  const vdbe::BranchOffset body_end = program.allocate_label();
  const QueryDestination dest{QueryDestination::CoroutineYield{yield_reg, body_start}};
  compound.right_most.query_destination = dest;
  // The left arms need the destination too: under UNION ALL the emitter takes theirs from the
  // first arm, not from the last.
  for (auto& [arm, op] : compound.left) arm.query_destination = dest;
  // The body consumes its plan arm by arm, so it works on a copy and the caller's plan keeps its
  // arms, now with the coroutine as destination.
  CompoundSelectPlan copy = compound;

  // When first reached, this only records where the body starts and jumps to body_end. The body
  // runs when the surrounding code yields to it.
  program.emit_insn(insn::InitCoroutine{yield_reg, body_end, body_start});
  program.preassign_label_to_next_insn(body_start);
  TRY_VOID(emit_compound_body(program, std::move(copy), schema, symbols, yield_reg + 1));
  program.emit_insn(insn::EndCoroutine{yield_reg});
  program.preassign_label_to_next_insn(body_end);
  return yield_reg + 1;
}

}  // namespace quern_core
