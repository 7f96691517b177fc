/*
 * Runs a compiled statement one instruction at a time and keeps the state its run needs between
 * calls. Program::step takes the instruction at state.pc and calls its handler with the shared
 * ProgramState, going on until a handler answers something other than Step, so a later call
 * resumes from the same state. Cursors live in ProgramState and are reached through a CursorSlots
 * guard; while one exists, closing the cursors or resetting the state throws. OpenRun combines the
 * program's cursor table with the trees removed so far to tell which trees a run may still read.
 */
#include "quern_core/vdbe/program.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "quern_core/schema/index.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/vdbe/explain.hpp"

namespace quern_core::vdbe {

// With table_reference_id 3 and no index the text is CursorKey { table_reference_id: 3, index:
// None }.
std::string CursorKey::debug() const {
  std::string o = "CursorKey { table_reference_id: ";
  o += std::to_string(table_reference_id);
  o += ", index: ";
  if (index) {
    o += "Some(";
    append_debug_quoted(o, object_name(*index));
    o += ')';
  } else {
    o += "None";
  }
  o += " }";
  return o;
}

// Indexes are compared by name and not by pointer, so two separate objects for one index give
// equal keys. A key with an index never equals one without.
bool operator==(const CursorKey& a, const CursorKey& b) noexcept {
  if (a.table_reference_id != b.table_reference_id) return false;
  if (!a.index || !b.index) return !a.index && !b.index;
  return object_name(*a.index) == object_name(*b.index);
}

// A linear scan in which the first entry for the address wins. A program without comments and an
// address without one give the same empty answer.
std::optional<std::string_view> Program::comment_at(std::uint32_t address) const noexcept {
  if (!comments) return std::nullopt;
  for (const auto& [at, text] : *comments) {
    if (at == address) return text;
  }
  return std::nullopt;
}

// Removals add up over the run. The size only shrinks: after calls with 90 and then 95 it is still
// 90, so pages cut off once stay cut off. Roots that the program does not name are dropped here,
// which keeps removed_ short.
void OpenRun::trees_removed(std::uint32_t database_size, std::span<const std::uint32_t> roots) noexcept {
  database_size_ = std::min(database_size_, database_size);
  for (const std::uint32_t root : roots) {
    if (!program_->names_tree(root)) continue;
    try {
      removed_.push_back(root);
    } catch (const std::bad_alloc&) {
      // Kept as named: the run holds the tree on, which only refuses more.
    }
  }
}

// A root beyond the reduced size counts as gone even when it was never listed in removed_. The
// cursor table is searched last, after the cheaper tests.
bool OpenRun::reads_tree(std::size_t root) const noexcept {
  return root <= database_size_ && std::find(removed_.begin(), removed_.end(), root) == removed_.end() &&
         program_->names_tree(root);
}

// Only table and index b-tree cursors carry a root page to compare; other cursor kinds and null
// table or index pointers are passed over.
bool Program::names_tree(std::size_t root) const noexcept {
  for (const auto& [key, type] : cursor_table) {
    if (const auto* t = std::get_if<CursorType::BTreeTable>(&type.repr)) {
      if (t->table && static_cast<std::size_t>(t->table->root_page) == root) return true;
    } else if (const auto* i = std::get_if<CursorType::BTreeIndex>(&type.repr)) {
      if (i->index && static_cast<std::size_t>(i->index->root_page) == root) return true;
    }
  }
  return false;
}

}  // namespace quern_core::vdbe

namespace quern_core::vdbe {

namespace {

// Being noreturn lets the accessors below end with this call and no return statement.
[[noreturn]] void wrong_cursor(const char* what) { throw InternalFault(std::string("Cursor is not a ") + what); }

}  // namespace

BTreeCursor& Cursor::as_btree() {
  if (auto* c = std::get_if<BTreeCursor>(&repr)) return *c;
  wrong_cursor("btree");
}

PseudoCursor& Cursor::as_pseudo() {
  if (auto* c = std::get_if<PseudoCursor>(&repr)) return *c;
  wrong_cursor("pseudo cursor");
}

// Sorters and virtual cursors are held by shared pointer, so a null pointer is refused just like a
// cursor of another kind.
Sorter& Cursor::as_sorter() {
  if (auto* c = std::get_if<std::shared_ptr<Sorter>>(&repr); c && *c) return **c;
  wrong_cursor("sorter cursor");
}

VirtualTableCursor& Cursor::as_virtual() {
  if (auto* c = std::get_if<std::shared_ptr<VirtualTableCursor>>(&repr); c && *c) return **c;
  wrong_cursor("virtual cursor");
}

// Takes exclusive use of the cursors. A second guard throws before it sets the flag, and since its
// destructor then does not run, the first guard's claim stays in place.
CursorSlots::CursorSlots(ProgramState& state) : state_(state) {
  if (state_.cursors_borrowed_) throw InternalFault("already borrowed");
  state_.cursors_borrowed_ = true;
}

CursorSlots::~CursorSlots() { state_.cursors_borrowed_ = false; }

// Checks only the range, so the slot may be empty and the caller can fill it. get below also
// demands that a cursor is there.
std::optional<Cursor>& CursorSlots::slot(std::size_t id) {
  if (id >= state_.cursors_.size()) throw InternalFault("cursor id " + std::to_string(id) + " out of bounds");
  return state_.cursors_[id];
}

Cursor& CursorSlots::get(std::size_t id) {
  std::optional<Cursor>& s = slot(id);
  if (!s) throw InternalFault("cursor id " + std::to_string(id) + " is None");
  return *s;
}

JsonCacheCell::Borrow::Borrow(JsonCacheCell& cell) : cell_(cell) {
  if (cell_.borrowed_) throw InternalFault("already borrowed");
  cell_.borrowed_ = true;
}

void JsonCacheCell::clear() {
  if (borrowed_) throw InternalFault("JSON cache emptied while a function uses it");
  cache_.reset();
}

// deferred_seeks and moved_by_delete have one entry per cursor, while ended_coroutines has one per
// register.
ProgramState::ProgramState(std::size_t register_count, std::size_t cursor_count)
    : registers(register_count),
      deferred_seeks(cursor_count),
      moved_by_delete(cursor_count, false),
      ended_coroutines(register_count, false),
      cursors_(cursor_count) {}

// Empties the slots without removing them, so cursor ids stay in range afterwards.
void ProgramState::close_cursors() {
  if (cursors_borrowed_) throw InternalFault("already borrowed");
  for (auto& c : cursors_) c.reset();
}

// Both borrow checks come before the first change, so a refusal there leaves the state as it was.
// Bound parameters are dropped too and must be bound again for the next run, while the register
// and cursor counts stay.
void ProgramState::reset() {
  if (cursors_borrowed_) throw InternalFault("already borrowed");
  if (json_cache.borrowed()) throw InternalFault("JSON cache emptied while a function uses it");
  pc = 0;
  for (auto& c : cursors_) c.reset();
  for (Register& r : registers) r.content = Value();
  result_row.reset();
  last_comparison.reset();
  for (auto& d : deferred_seeks) d.reset();
  deferred_key_columns.clear();
  std::fill(moved_by_delete.begin(), moved_by_delete.end(), false);
  std::fill(ended_coroutines.begin(), ended_coroutines.end(), false);
  interrupted = false;
  instructions_left = instruction_limit;
  parameters_.clear();
  json_cache.clear();
  // GLOB and REGEXP patterns stay for the statement's life; LIKE patterns are compiled afresh.
  pattern_cache.like.clear();
  // A Once-guarded block (which may open a cursor) must run again.
  once_done.clear();
  // A new run never resumes the work of a failed or abandoned one.
  idx_delete_state.reset();
  destroy_cursor.reset();
  integrity_check_state.reset();
  statement_mark = 0;
  statement_savepoint = 0;
  run_began_transaction = false;
  commit_state = CommitState::Ready;
  // Released by the run's end (Program::end_unfinished_run), which comes
  // first.
  if (snapshot_hold != SnapshotHold::None) throw InternalFault("a run was reset while it still held its connection's snapshot");
}

// Keeps one entry per index: binding index 2 twice leaves only the later value.
void ProgramState::bind_at(std::size_t index, Value value) {
  for (auto& [i, v] : parameters_) {
    if (i == index) {
      v = std::move(value);
      return;
    }
  }
  parameters_.emplace_back(index, std::move(value));
}

// An index that was never bound gives a default Value, the same content reset puts into the
// registers.
Value ProgramState::get_parameter(std::size_t index) const {
  for (const auto& [i, v] : parameters_)
    if (i == index) return v;
  return Value();
}

void ProgramState::register_out_of_range(std::size_t r) const {
  throw InternalFault("register " + std::to_string(r) + " out of range (" + std::to_string(registers.size()) +
                      " registers)");
}

void ProgramState::not_a_value(std::size_t r) {
  throw InternalFault("register " + std::to_string(r) + " does not hold a value");
}

// The loop never moves pc itself; that is left to the handlers. A return with Row, IO or Busy
// therefore leaves pc where the handler put it, and the next call starts there.
QuernResult<StepResult> Program::step(ProgramState& state, MvStore* mv_store,
                                      const std::shared_ptr<Pager>& pager) const {
  // Own references for the duration of the call.
  const std::shared_ptr<Pager> pager_ref = pager;
  // Counts the step calls under way on this connection. The destructor takes the count back on
  // each way out, exceptions included, and a null connection is not counted.
  struct Depth {
    Connection* conn;
    explicit Depth(Connection* c) : conn(c) {
      if (conn) ++conn->step_depth;
    }
    ~Depth() {
      if (conn) --conn->step_depth;
    }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
  } depth(connection.get());
  // Only the instruction limit interrupts a run, and it returns at once.
  if (state.interrupted) return StepResult::Interrupt;
  // Tested before an instruction can run, by comparing the rollback count this run remembers with
  // the connection's. Setting the hold to None also lets a later reset pass its snapshot check.
  if (state.snapshot_hold == SnapshotHold::Writes && connection && state.rollbacks_seen != connection->rollbacks)
      [[unlikely]] {
    // Another statement rolled back the transaction this run was writing
    // in: nothing it wrote is left, and nothing is its to undo or end.
    state.snapshot_hold = SnapshotHold::None;
    state.open_run.reset();
    state.run_began_transaction = false;
    state.statement_mark = 0;
    state.statement_savepoint = 0;
    state.commit_state = CommitState::Ready;
    return fail(QuernError(QuernError::TxError, "the transaction this statement wrote in was rolled back"));
  }
  // The pager tells the pages a write reaches from those of the
  // connection's other statements part-way through theirs.
  if (state.snapshot_hold == SnapshotHold::Writes && connection && connection->step_depth == 1 && pager_ref)
    pager_ref->set_writer(state.statement_mark);
  // The budget lives in the state and so spans calls until reset refills it. With 3 left, three
  // instructions run and the next turn of the loop interrupts.
  for (;;) {
    if (state.instructions_left == 0) {
      state.interrupted = true;
      return StepResult::Interrupt;
    }
    --state.instructions_left;
    // Drops the row handed out by an earlier Row result, so a caller must finish with it before
    // stepping again.
    state.result_row.reset();
    if (state.pc >= instructions.size())
      throw InternalFault("program counter " + std::to_string(state.pc) + " past the end of the program");
    const auto& [insn, handler] = instructions[state.pc];
    // The instruction's text is built only when tracing is on, which spares this hot loop the
    // string work.
    if (diag::enabled(diag::Level::Trace)) {
      diag::detail::emit(diag::Level::Trace, explain::insn_to_str(*this, state.pc, insn, "", comment_at(state.pc)));
    }
    auto r = handler(*this, state, insn, pager_ref, mv_store);
    if (!r) return fail(std::move(r).error());
    switch (*r) {
      case InsnFunctionStepResult::Step:
        continue;
      case InsnFunctionStepResult::Done:
        return StepResult::Done;
      case InsnFunctionStepResult::IO:
        return StepResult::IO;
      case InsnFunctionStepResult::Row:
        return StepResult::Row;
      case InsnFunctionStepResult::Interrupt:
        return StepResult::Interrupt;
      case InsnFunctionStepResult::Busy:
        return StepResult::Busy;
    }
    // Each listed outcome returns or continues, so only a value outside the cases gets here.
    throw InternalFault("unknown instruction outcome");
  }
}

}  // namespace quern_core::vdbe
