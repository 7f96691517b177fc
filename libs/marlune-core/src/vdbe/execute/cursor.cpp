// Opening, closing, moving and seeking cursors.

#include <string>

#include "ops.hpp"
#include "quern_core/io/memory.hpp"
#include "quern_core/storage/database.hpp"
#include "quern_core/storage/page_cache.hpp"
#include "quern_core/vdbe/execute/numeric.hpp"

namespace quern_core::vdbe::execute {

namespace {

using R = QuernResult<InsnFunctionStepResult>;

enum class SlotKind : std::uint8_t { Table = 0, Index = 1, Pseudo = 2, Sorter = 3, Virtual = 4 };

SlotKind slot_kind(const Program& program, std::size_t id) {
  return static_cast<SlotKind>(cursor_type(program, id).repr.index());
}

// Stops an instruction that moves B-tree cursors only when the slot is of
// another kind ("Rewind on pseudo cursor", ...).
void require_btree_slot(const Program& program, std::size_t id, const char* what) {
  switch (slot_kind(program, id)) {
    case SlotKind::Table:
    case SlotKind::Index:
      return;
    case SlotKind::Pseudo:
      throw InternalFault(std::string(what) + " on pseudo cursor");
    case SlotKind::Sorter:
      throw InternalFault(std::string(what) + " on sorter cursor");
    case SlotKind::Virtual:
      break;
  }
  throw InternalFault(std::string(what) + " on virtual table cursor");
}

IndexKeyLayout layout_of(const Index& index) {
  IndexKeyLayout layout;
  for (std::size_t k = 0; k < index.columns.size() && k < 64; ++k) {
    if (index.columns[k].order == ast::SortOrder::Desc) layout.sort_order_mask |= std::uint64_t{1} << k;
  }
  layout.has_rowid = index.has_rowid;
  layout.key_column_count = index.columns.size() + (index.has_rowid ? 1 : 0);
  return layout;
}

// An index cursor of the connection's database: key collations from the
// columns of the index's table as the schema knows them, read under the
// schema's read lock, which is never waited for.
QuernResult<BTreeCursor> open_index_cursor(const Program& program, const PagerRef& pager, std::size_t root_page,
                                           const Index& index) {
  if (!program.connection) throw InternalFault("index cursor opened by a program without a connection");
  const LockedSchema& locked = *program.connection->schema;
  std::shared_lock lock(locked.lock, std::try_to_lock);
  if (!lock.owns_lock()) return fail(QuernError(QuernError::SchemaLocked));
  std::vector<CollationSeq> collations;
  if (std::shared_ptr<BTreeTable> table = locked.schema.get_btree_table(index.table_name)) {
    collations.reserve(index.columns.size());
    for (const IndexColumn& c : index.columns) {
      if (c.pos_in_table >= table->columns.size())
        throw InternalFault("index column " + c.name + " is past the columns of table " + table->name);
      collations.push_back(table->columns[c.pos_in_table].collation.value_or(CollationSeq::Binary));
    }
  }
  return BTreeCursor::new_index(pager, root_page, layout_of(index), std::move(collations));
}

// The result of a cursor operation that may wait: IO when it has to.
#define QUERN_AWAIT(var, expr)        \
  auto var##_io = TRY(expr);          \
  if (var##_io.is_pending()) return InsnFunctionStepResult::IO;

R seek_and_branch(ProgramState& state, BTreeCursor& c, SeekKey key, SeekOp op, BranchOffset target,
                  bool jump_when_found) {
  QUERN_AWAIT(found, c.seek(key, op));
  return found_io.value() == jump_when_found ? jump(state, target) : advance(state);
}

// The key of Found, NotFound and NoConflict: a record of registers, or the
// record a register holds.
QuernResult<const ImmutableRecord*> probe_key(ProgramState& state, std::size_t record_reg, std::size_t num_regs,
                                              ImmutableRecord& built, const char* what) {
  if (num_regs != 0) {
    built = ImmutableRecord::from_registers(register_range(state, record_reg, num_regs));
    return &built;
  }
  const auto* rec = std::get_if<ImmutableRecord>(&state.reg(record_reg).content);
  if (rec == nullptr) return fail(QuernError::internal(std::string(what) + ": exepected a record in the register"));
  return rec;
}

template <class T>
R seek_op(ProgramState& state, const T& i, SeekOp op) {
  const BranchOffset target = i.target_pc;
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  c.null_row = false;
  if (i.is_index) {
    const ImmutableRecord key = ImmutableRecord::from_registers(register_range(state, i.start_reg, i.num_regs));
    return seek_and_branch(state, c, SeekKey(&key), op, target, false);
  }
  const Value& v = state.value(i.start_reg);
  if (v.is_null()) return jump(state, target);
  Value copy = v;
  bool converted = true;
  if (copy.is_text()) converted = apply_numeric_affinity(copy, false);
  const std::int64_t int_key = extract_int_value(copy);
  if (copy.is_integer() && converted) return seek_and_branch(state, c, SeekKey(int_key), op, target, false);
  if (copy.is_float()) {
    const double f = copy.as_float();
    const auto k = static_cast<double>(int_key);
    if (k > f) {
      if (op.kind == SeekOp::GT) op = SeekOp::ge(false);
      else if (op.kind == SeekOp::LE) op = SeekOp::lt();
    } else if (k < f) {
      if (op.kind == SeekOp::GE) op = SeekOp::gt();
      else if (op.kind == SeekOp::LT) op = SeekOp::le(false);
    }
    return seek_and_branch(state, c, SeekKey(int_key), op, target, false);
  }
  // Text or a blob: greater than every integer rowid.
  if (op.kind == SeekOp::GE || op.kind == SeekOp::GT) return jump(state, target);
  QUERN_AWAIT(moved, c.last());
  return advance(state);
}

// Found jumps when an equal key exists, NotFound when none does.
template <class T>
R found_op(ProgramState& state, const T& i, bool is_found) {
  ImmutableRecord built;
  const ImmutableRecord* key = TRY(probe_key(state, i.record_reg, i.num_regs, built, is_found ? "Found" : "NotFound"));
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  c.null_row = false;
  return seek_and_branch(state, c, SeekKey(key), SeekOp::ge(true), i.target_pc, is_found);
}

template <class T>
R idx_compare(const Program&, ProgramState& state, const Insn& insn, bool (*take)(std::strong_ordering)) {
  const T& i = expect<T>(insn);
  const ImmutableRecord key = ImmutableRecord::from_registers(register_range(state, i.start_reg, i.num_regs));
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  QUERN_AWAIT(rec, c.record());
  const ImmutableRecord* current = rec_io.value();
  if (current == nullptr) return jump(state, i.target_pc);
  const std::size_t n = key.column_count();
  if (current->column_count() < n)
    throw InternalFault("index record has " + std::to_string(current->column_count()) + " values, the key " +
                        std::to_string(n));
  const std::uint64_t mask = c.index_key_layout ? c.index_key_layout->sort_order_mask : 0;
  const std::strong_ordering cmp = compare_immutable(current->key(n), key.key(), mask, c.collations);
  return take(cmp) ? jump(state, i.target_pc) : advance(state);
}

}  // namespace

std::span<Register> register_range(ProgramState& state, std::size_t start, std::size_t count) {
  if (start > state.registers.size() || count > state.registers.size() - start)
    throw InternalFault("registers " + std::to_string(start) + ".." + std::to_string(start + count) +
                        " are past the register file");
  return std::span<Register>(state.registers).subspan(start, count);
}

// ---- Opening and closing

QUERN_OP(op_open_read) {
  const auto& i = expect<insn::OpenRead>(insn);
  switch (slot_kind(program, i.cursor_id)) {
    case SlotKind::Table: {
      BTreeCursor c(pager, i.root_page);
      CursorSlots slots = state.cursors();
      slots.slot(i.cursor_id) = Cursor{std::move(c)};
      break;
    }
    case SlotKind::Index: {
      const auto& index = std::get<CursorType::BTreeIndex>(cursor_type(program, i.cursor_id).repr).index;
      BTreeCursor c = TRY(open_index_cursor(program, pager, i.root_page, *index));
      CursorSlots slots = state.cursors();
      slots.slot(i.cursor_id) = Cursor{std::move(c)};
      break;
    }
    case SlotKind::Pseudo:
      throw InternalFault("OpenRead on pseudo cursor");
    case SlotKind::Sorter:
      throw InternalFault("OpenRead on sorter cursor");
    case SlotKind::Virtual:
      throw InternalFault("OpenRead on virtual table cursor, use Insn:VOpen instead");
  }
  return advance(state);
}

QUERN_OP(op_open_write) {
  const auto& i = expect<insn::OpenWrite>(insn);
  std::size_t root_page = i.root_page.value;
  if (i.root_page.tag == RegisterOrLiteral::Tag::Register) {
    const Value& v = state.value(i.root_page.value);
    if (!v.is_integer()) return fail(QuernError::internal("OpenWrite: the value in root_page is not an integer"));
    root_page = static_cast<std::size_t>(static_cast<std::uint64_t>(v.as_integer()));
  }
  const CursorType& type = cursor_type(program, i.cursor_id);
  if (const auto* idx = std::get_if<CursorType::BTreeIndex>(&type.repr)) {
    BTreeCursor c = TRY(open_index_cursor(program, pager, root_page, *idx->index));
    CursorSlots slots = state.cursors();
    slots.slot(i.cursor_id) = Cursor{std::move(c)};
  } else {
    CursorSlots slots = state.cursors();
    slots.slot(i.cursor_id) = Cursor{BTreeCursor(pager, root_page)};
  }
  return advance(state);
}

QUERN_OP(op_open_ephemeral) {
  std::size_t cursor_id = 0;
  bool is_table = false;
  if (const auto* e = std::get_if<insn::OpenEphemeral>(&static_cast<const InsnVariant&>(insn))) {
    cursor_id = e->cursor_id;
    is_table = e->is_table;
  } else {
    cursor_id = expect<insn::OpenAutoindex>(insn).cursor_id;
  }
  const CursorType& type = cursor_type(program, cursor_id);
  switch (static_cast<SlotKind>(type.repr.index())) {
    case SlotKind::Table:
    case SlotKind::Index:
      break;
    case SlotKind::Pseudo:
      throw InternalFault("OpenEphemeral on pseudo cursor");
    case SlotKind::Sorter:
      throw InternalFault("OpenEphemeral on sorter cursor");
    case SlotKind::Virtual:
      throw InternalFault("OpenEphemeral on virtual table cursor, use Insn::VOpen instead");
  }
  // A private, empty database that lives as long as the cursor.
  std::shared_ptr<MemoryIO> io;
  if (program.connection && program.connection->io) {
    if (auto m = program.connection->io->get_memory_io()) io = *m;
  }
  if (!io) io = std::make_shared<MemoryIO>();
  FileRef file = TRY(io->open_file("", 0, false));
  TRY_VOID(maybe_init_database_file(file, *io));
  DatabaseStorageRef storage = std::make_shared<FileMemoryStorage>(file);
  SharedDatabaseHeader header = TRY(Pager::begin_open(storage));
  const std::uint32_t page_size = header->lock()->page_size_bytes();
  PagerRef eph = Pager::finish_open(header, storage, std::make_shared<DummyWAL>(), io,
                                    make_page_cache(Pager::kDefaultCacheCapacity),
                                    std::make_shared<BufferPool>(page_size));
  auto root = TRY(eph->btree_create(CreateBTreeFlags{is_table ? CreateBTreeFlags::kTable : CreateBTreeFlags::kIndex}));
  if (root.is_pending()) return InsnFunctionStepResult::IO;
  std::optional<BTreeCursor> c;
  if (const auto* idx = std::get_if<CursorType::BTreeIndex>(&type.repr)) {
    std::vector<CollationSeq> collations;
    collations.reserve(idx->index->columns.size());
    for (const IndexColumn& col : idx->index->columns) collations.push_back(col.collation.value_or(CollationSeq::Binary));
    c.emplace(BTreeCursor::new_index(eph, root.value(), layout_of(*idx->index), std::move(collations)));
  } else {
    c.emplace(eph, root.value());
  }
  TRY(c->rewind());
  CursorSlots slots = state.cursors();
  slots.slot(cursor_id) = Cursor{std::move(*c)};
  return advance(state);
}

QUERN_OP(op_open_pseudo) {
  const auto& i = expect<insn::OpenPseudo>(insn);
  CursorSlots slots = state.cursors();
  slots.slot(i.cursor_id) = Cursor{PseudoCursor{}};
  return advance(state);
}

QUERN_OP(op_close) {
  const auto& i = expect<insn::Close>(insn);
  CursorSlots slots = state.cursors();
  slots.slot(i.cursor_id).reset();
  return advance(state);
}

QUERN_OP(op_once) {
  const auto* once = std::get_if<insn::Once>(&static_cast<const InsnVariant&>(insn));
  if (once == nullptr) throw InternalFault("unexpected Insn: " + insn.debug());
  const std::uint32_t target = once->target_pc_when_reentered.as_offset_int();
  for (std::uint32_t done : state.once_done) {
    if (done == state.pc) {
      state.pc = target;
      return InsnFunctionStepResult::Step;
    }
  }
  state.once_done.push_back(state.pc);
  return advance(state);
}

// ---- Moving

QUERN_OP(op_rewind) {
  const auto& i = expect<insn::Rewind>(insn);
  require_btree_slot(program, i.cursor_id, "Rewind");
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  QUERN_AWAIT(moved, c.rewind());
  return c.at_entry ? advance(state) : jump(state, i.pc_if_empty);
}

QUERN_OP(op_last) {
  const auto& i = expect<insn::Last>(insn);
  require_btree_slot(program, i.cursor_id, "Last");
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  QUERN_AWAIT(moved, c.last());
  return c.at_entry ? advance(state) : jump(state, i.pc_if_empty);
}

QUERN_OP(op_next) {
  const auto& i = expect<insn::Next>(insn);
  require_btree_slot(program, i.cursor_id, "Next");
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  c.null_row = false;
  QUERN_AWAIT(moved, c.next());
  return c.at_entry ? jump(state, i.pc_if_next) : advance(state);
}

QUERN_OP(op_prev) {
  const auto& i = expect<insn::Prev>(insn);
  require_btree_slot(program, i.cursor_id, "Prev");
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  c.null_row = false;
  QUERN_AWAIT(moved, c.prev());
  return c.at_entry ? jump(state, i.pc_if_prev) : advance(state);
}

QUERN_OP(op_seek_end) {
  const auto& i = expect<insn::SeekEnd>(insn);
  CursorSlots slots = state.cursors();
  QUERN_AWAIT(moved, slots.get(i.cursor_id).as_btree().seek_end());
  return advance(state);
}

// ---- Seeking

QUERN_OP(op_seek_rowid) {
  const auto& i = expect<insn::SeekRowid>(insn);
  const Value& v = state.value(i.src_reg);
  std::int64_t rowid = 0;
  if (v.is_integer()) {
    rowid = v.as_integer();
  } else if (v.is_float() || v.is_text()) {
    Register copy{v};
    if (!apply_affinity_char(copy, Affinity::Numeric)) return jump(state, i.target_pc);
    const Value& c = std::get<Value>(copy.content);
    if (!c.is_integer()) return jump(state, i.target_pc);
    rowid = c.as_integer();
  } else {
    return jump(state, i.target_pc);
  }
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  c.null_row = false;
  return seek_and_branch(state, c, SeekKey(rowid), SeekOp::ge(true), i.target_pc, false);
}

QUERN_OP(op_seek) {
  const auto& v = static_cast<const InsnVariant&>(insn);
  if (const auto* i = std::get_if<insn::SeekGE>(&v)) return seek_op(state, *i, SeekOp::ge(i->eq_only));
  if (const auto* i = std::get_if<insn::SeekGT>(&v)) return seek_op(state, *i, SeekOp::gt());
  if (const auto* i = std::get_if<insn::SeekLE>(&v)) return seek_op(state, *i, SeekOp::le(i->eq_only));
  return seek_op(state, expect<insn::SeekLT>(insn), SeekOp::lt());
}

QUERN_OP(op_not_exists) {
  const auto& i = expect<insn::NotExists>(insn);
  require_btree_slot(program, i.cursor, "NotExists");
  const Value& rowid = state.value(i.rowid_reg);
  if (!rowid.is_integer()) throw InternalFault("NotExists: the rowid register does not hold an integer");
  CursorSlots slots = state.cursors();
  QUERN_AWAIT(exists, slots.get(i.cursor).as_btree().exists(rowid));
  return exists_io.value() ? advance(state) : jump(state, i.target_pc);
}

QUERN_OP(op_found) {
  const auto& v = static_cast<const InsnVariant&>(insn);
  if (const auto* i = std::get_if<insn::Found>(&v)) return found_op(state, *i, true);
  return found_op(state, expect<insn::NotFound>(insn), false);
}

QUERN_OP(op_no_conflict) {
  const auto& i = expect<insn::NoConflict>(insn);
  ImmutableRecord built;
  const ImmutableRecord* key = TRY(probe_key(state, i.record_reg, i.num_regs, built, "NoConflict"));
  for (const RefValue& v : key->values()) {
    if (v.is_null()) return jump(state, i.target_pc);
  }
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  QUERN_AWAIT(found, c.seek(SeekKey(key), SeekOp::ge(true)));
  return found_io.value() ? advance(state) : jump(state, i.target_pc);
}

QUERN_OP(op_idx_ge) {
  return idx_compare<insn::IdxGE>(program, state, insn, [](std::strong_ordering c) { return c >= 0; });
}
QUERN_OP(op_idx_gt) {
  return idx_compare<insn::IdxGT>(program, state, insn, [](std::strong_ordering c) { return c > 0; });
}
QUERN_OP(op_idx_le) {
  return idx_compare<insn::IdxLE>(program, state, insn, [](std::strong_ordering c) { return c <= 0; });
}
QUERN_OP(op_idx_lt) {
  return idx_compare<insn::IdxLT>(program, state, insn, [](std::strong_ordering c) { return c < 0; });
}

QUERN_OP(op_deferred_seek) {
  const auto& i = expect<insn::DeferredSeek>(insn);
  if (i.table_cursor_id >= state.deferred_seeks.size())
    throw InternalFault("cursor id " + std::to_string(i.table_cursor_id) + " out of bounds");
  state.deferred_seeks[i.table_cursor_id] = std::pair{i.index_cursor_id, i.table_cursor_id};
  return advance(state);
}

QUERN_OP(op_count) {
  const auto& i = expect<insn::Count>(insn);
  require_btree_slot(program, i.cursor_id, "Count");
  CursorSlots slots = state.cursors();
  QUERN_AWAIT(count, slots.get(i.cursor_id).as_btree().count());
  state.set_value(i.target_reg, Value::from_i64(static_cast<std::int64_t>(count_io.value())));
  return advance(state);
}

}  // namespace quern_core::vdbe::execute
