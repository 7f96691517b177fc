// Changing the database: inserting and deleting table rows and index
// entries, choosing new rowids, creating and destroying b-trees, and
// removing dropped tables and indexes from the in-memory schema.

#include <cstdint>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "../../functions/random.hpp"
#include "ops.hpp"
#include "quern_core/schema/index.hpp"

namespace quern_core::vdbe::execute {

namespace {

using R = QuernResult<InsnFunctionStepResult>;

#define QUERN_AWAIT(var, expr)        \
  auto var##_io = TRY(expr);          \
  if (var##_io.is_pending()) return InsnFunctionStepResult::IO;

[[noreturn]] void temp_databases_unsupported(const char* suffix = "") {
  throw InternalFault(std::string("not yet implemented: temp databases not implemented yet") + suffix);
}

// What a register holds, for a message: "a value", "a record" or "an aggregate".
const char* register_kind(const Register& r) {
  if (std::holds_alternative<Value>(r.content)) return "a value";
  if (std::holds_alternative<ImmutableRecord>(r.content)) return "a record";
  return "an aggregate";
}

// The values of a key as SQL literals: (1, 'a', NULL).
std::string key_text(ProgramState& state, std::size_t start, std::size_t count) {
  std::string out = "(";
  for (std::size_t k = 0; k < count; ++k) {
    if (k) out += ", ";
    const auto* v = std::get_if<Value>(&state.reg(start + k).content);
    out += v != nullptr ? v->exec_quote().to_string() : std::string("?");
  }
  return out + ")";
}

// Random draws made for a new rowid once the largest rowid is taken.
constexpr int kRandomRowidAttempts = 100;

// Whether another statement of the connection is part-way through the tree
// rooted at `root`: a cursor of it stands on the tree, or it is an open run
// whose program names the tree (see OpenRun). With `writers`, only runs
// that write count. The run asking is not another.
bool tree_in_use(const ProgramState& state, const Pager& pager, std::size_t root, bool writers) {
  if (!pager.cursors()) return false;
  const CursorLink* own = state.open_run ? &*state.open_run : nullptr;
  return writers ? pager.cursors()->any_writes_tree(root, own) : pager.cursors()->any_reads_tree(root, own);
}

QuernError table_locked() { return QuernError(QuernError::LockingError, "database table is locked"); }

}  // namespace

QuernResult<IoOutcome<std::int64_t>> get_new_rowid(BTreeCursor& cursor) {
  if (TRY(cursor.seek_to_last()).is_pending()) return IoPending;
  auto last = TRY(cursor.rowid());
  if (last.is_pending()) return IoPending;
  if (!last.value()) return std::int64_t{1};
  const std::int64_t largest = *last.value();
  if (largest < std::numeric_limits<std::int64_t>::max()) return largest + 1;
  // The top of the range is taken: try free rowids at random. A candidate is
  // taken only once the tree is known not to hold it, since Insert replaces
  // the row of an equal rowid.
  for (int attempt = 0; attempt < kRandomRowidAttempts; ++attempt) {
    std::uint64_t bits = 0;
    fill_random(reinterpret_cast<std::uint8_t*>(&bits), sizeof bits, "random source failed");
    const auto candidate = static_cast<std::int64_t>(bits & static_cast<std::uint64_t>(INT64_MAX));
    if (candidate == 0) continue;
    auto used = TRY(cursor.exists(Value::from_i64(candidate)));
    if (used.is_pending()) return IoPending;
    if (!used.value()) return candidate;
  }
  // The table's rows, not the engine, left no rowid: the table is full.
  return fail(QuernError(QuernError::Constraint, "database or disk is full: no free rowid was found for a new row"));
}

QUERN_OP(op_insert) {
  const auto& i = expect<insn::Insert>(insn);
  const auto* record = std::get_if<ImmutableRecord>(&state.reg(i.record_reg).content);
  if (record == nullptr) throw InternalFault("Not a record! Cannot insert a non record value.");
  const auto* key = std::get_if<Value>(&state.reg(i.key_reg).content);
  if (key == nullptr || !key->is_integer()) throw InternalFault("expected integer key");
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor).as_btree();
  // The row goes where the instruction before left the cursor; a cursor that
  // was never moved has no page to write to, and one a Delete moved may
  // stand on the leaf before the row's, so both find their place first.
  const bool after_delete = i.cursor < state.moved_by_delete.size() && state.moved_by_delete[i.cursor];
  const bool moved_before = !c.stack.empty() && !after_delete;
  QUERN_AWAIT(written, c.insert(BTreeKey::table(key->as_integer(), record), moved_before));
  if (after_delete) state.moved_by_delete[i.cursor] = false;
  if (c.root_page == 1) return advance(state);
  // The row just written carries the key as its rowid. Nothing after the
  // write may wait for I/O: a resumed instruction would write the row again.
  if ((i.flag.bits & InsertFlags::kNoChangeCount) != 0) return advance(state);
  if (program.connection) program.connection->last_insert_rowid = key->as_integer();
  program.change_count += 1;
  return advance(state);
}

QUERN_OP(op_delete) {
  const auto& i = expect<insn::Delete>(insn);
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  QUERN_AWAIT(deleted, c.delete_());
  if (i.cursor_id < state.moved_by_delete.size()) state.moved_by_delete[i.cursor_id] = true;
  program.change_count += 1;
  return advance(state);
}

QUERN_OP(op_idx_insert) {
  const auto& i = expect<insn::IdxInsert>(insn);
  const auto* slot = std::get_if<CursorType::BTreeIndex>(&cursor_type(program, i.cursor_id).repr);
  if (slot == nullptr) throw InternalFault("IdxInsert: not a BTree index cursor");
  const Register& reg = state.reg(i.record_reg);
  const auto* record = std::get_if<ImmutableRecord>(&reg.content);
  if (record == nullptr) return fail(QuernError::internal(std::string("IdxInsert: expected a record, got ") + register_kind(reg)));
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  bool moved_before = (i.flags.bits & IdxInsertFlags::kUseSeek) != 0;
  if (c.cursor_state == CursorState::Write) {
    moved_before = true;
  } else if (slot->index && slot->index->unique) {
    // The probe key is the index columns without what finds the row (the
    // rowid, or the key columns of a table without rowid), compared as the
    // index orders them: 1 and 1.0 are one key. A key holding a NULL never
    // collides: NULLs are distinct from each other in a UNIQUE index.
    const std::size_t n = std::min(slot->index->columns.size(), record->column_count());
    bool has_null = false;
    for (std::size_t k = 0; k < n; ++k) has_null = has_null || record->get(k).is_null();
    if (!has_null) {
      // The record is its own probe when it holds only the index columns.
      const ImmutableRecord* probe = record;
      if (n < record->column_count()) {
        if (!state.idx_insert_probe.assign_prefix(*record, n))
          return fail(QuernError::internal("IdxInsert: the record's header does not match its columns"));
        probe = &state.idx_insert_probe;
      }
      QUERN_AWAIT(present, c.seek(SeekKey(probe), SeekOp::ge(true)));
      if (present_io.value()) return fail(QuernError(QuernError::Constraint, "UNIQUE constraint failed: duplicate key"));
      moved_before = true;
    }
  }
  QUERN_AWAIT(written, c.insert(BTreeKey::index(record), moved_before));
  if ((i.flags.bits & IdxInsertFlags::kCountChange) != 0) program.change_count += 1;
  return advance(state);
}

QUERN_OP(op_idx_delete) {
  const auto& i = expect<insn::IdxDelete>(insn);
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  for (;;) {
    if (!state.idx_delete_state) {
      state.idx_delete_key.assign_registers(register_range(state, i.start_reg, i.num_regs));
      state.idx_delete_state = OpIdxDeleteState::Seeking;
    }
    switch (*state.idx_delete_state) {
      case OpIdxDeleteState::Seeking: {
        QUERN_AWAIT(found, c.seek(SeekKey(&state.idx_delete_key), SeekOp::ge(true)));
        state.idx_delete_state = OpIdxDeleteState::Verifying;
        break;
      }
      case OpIdxDeleteState::Verifying: {
        // Only an entry equal to the key is deleted (the seek stands on one
        // only then): a cursor that stopped on a neighbouring entry must not
        // take that one instead. The key ends with the rowid, or with the
        // primary key of a table without rowid.
        if (!c.at_entry) {
          return fail(QuernError::corrupt("IdxDelete: no matching index entry found for key " +
                                          key_text(state, i.start_reg, i.num_regs)));
        }
        state.idx_delete_state = OpIdxDeleteState::Deleting;
        break;
      }
      case OpIdxDeleteState::Deleting: {
        QUERN_AWAIT(deleted, c.delete_());
        state.idx_delete_state.reset();
        return advance(state);
      }
    }
  }
}

QUERN_OP(op_new_rowid) {
  const auto& i = expect<insn::NewRowid>(insn);
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor).as_btree();
  if (i.prev_largest_reg == 0) {
    auto id = TRY(get_new_rowid(c));
    if (id.is_pending()) return InsnFunctionStepResult::IO;
    state.set_value(i.rowid_reg, Value::from_i64(id.value()));
    return advance(state);
  }
  // AUTOINCREMENT: above the largest rowid the table has ever held (the
  // register) and above every rowid it holds now; never a free one below.
  if (TRY(c.seek_to_last()).is_pending()) return InsnFunctionStepResult::IO;
  auto last = TRY(c.rowid());
  if (last.is_pending()) return InsnFunctionStepResult::IO;
  const auto* held = std::get_if<Value>(&state.reg(i.prev_largest_reg).content);
  std::int64_t largest = held != nullptr && held->is_integer() ? held->as_integer() : 0;
  if (last.value()) largest = std::max(largest, *last.value());
  if (largest == std::numeric_limits<std::int64_t>::max()) {
    std::string table = "the AUTOINCREMENT table";
    if (const auto* t = std::get_if<CursorType::BTreeTable>(&cursor_type(program, i.cursor).repr); t && t->table)
      table = "AUTOINCREMENT table " + t->table->name;
    return fail(QuernError(QuernError::Constraint, "database or disk is full: " + table + " has used its largest rowid"));
  }
  state.set_value(i.rowid_reg, Value::from_i64(std::max<std::int64_t>(largest, 0) + 1));
  return advance(state);
}

QUERN_OP(op_create_btree) {
  const auto& i = expect<insn::CreateBtree>(insn);
  if (i.db != 0) temp_databases_unsupported();
  QUERN_AWAIT(root, pager->btree_create(i.flags));
  state.set_value(i.root, Value::from_i64(static_cast<std::int64_t>(root_io.value())));
  return advance(state);
}

QUERN_OP(op_tree_idle) {
  const auto& i = expect<insn::TreeIdle>(insn);
  // An open statement of this connection would go on with entries rewritten
  // under it in a shape its program does not know, or write past an index
  // it does not know.
  if (tree_in_use(state, *pager, i.root, i.writers)) return fail(table_locked());
  return advance(state);
}

QUERN_OP(op_destroy) {
  const auto& i = expect<insn::Destroy>(insn);
  if (i.is_temp == 1) temp_databases_unsupported(".");
  // The destroy cursor is kept across I/O waits so that the pages already
  // freed are not walked again.
  if (!state.destroy_cursor) {
    // An open statement of this connection still reading the tree, or yet
    // to open it, would read its freed pages and whatever comes to stand in
    // them.
    if (tree_in_use(state, *pager, i.root, false)) return fail(table_locked());
    state.destroy_cursor.emplace(BTreeCursor::new_table(pager, i.root));
  }
  auto r = state.destroy_cursor->btree_destroy();
  if (!r) {
    state.destroy_cursor.reset();
    return fail(std::move(r).error());
  }
  if (r->is_pending()) return InsnFunctionStepResult::IO;
  state.destroy_cursor.reset();
  const std::optional<std::uint32_t> former = r->value();
  state.set_value(i.former_root_reg, Value::from_i64(former ? static_cast<std::int64_t>(*former) : 0));
  return advance(state);
}

QUERN_OP(op_drop_table) {
  const auto& i = expect<insn::DropTable>(insn);
  if (i.db != 0) temp_databases_unsupported();
  if (!program.connection) throw InternalFault("DropTable in a program without a connection");
  LockedSchema& locked = *program.connection->schema;
  std::unique_lock lock(locked.lock);
  locked.schema.remove_indices_for_table(i.table_name);
  locked.schema.remove_table(i.table_name);
  locked.changed_in_place();
  return advance(state);
}

QUERN_OP(op_drop_index) {
  const auto& i = expect<insn::DropIndex>(insn);
  if (!program.connection) throw InternalFault("DropIndex in a program without a connection");
  if (!i.index) throw InternalFault("DropIndex without an index");
  LockedSchema& locked = *program.connection->schema;
  std::unique_lock lock(locked.lock);
  locked.schema.remove_index(*i.index);
  locked.changed_in_place();
  return advance(state);
}

}  // namespace quern_core::vdbe::execute
