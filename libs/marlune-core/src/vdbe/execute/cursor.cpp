// Opening, closing, moving and seeking cursors, and reading their rows:
// columns, rowids, records and result rows.

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "ops.hpp"
#include "quern_core/vtab.hpp"
#include "quern_core/io/memory.hpp"
#include "quern_core/schema/index.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/storage/database.hpp"
#include "quern_core/storage/page_cache.hpp"
#include "quern_core/vdbe/execute/numeric.hpp"
#include "support/numeric.hpp"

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

// Opens a cursor of the connection's database in `id`: a table cursor, or an
// index cursor whose key collations come from the columns of the index's
// table as the schema knows them, read under the schema's read lock, which
// is never waited for.
QuernResult<void> open_btree_cursor(const Program& program, ProgramState& state, std::size_t id,
                                    const PagerRef& pager, std::size_t root_page, const Index* index) {
  if (index == nullptr) {
    CursorSlots slots = state.cursors();
    slots.slot(id).emplace(std::in_place_type<BTreeCursor>, pager, root_page);
    return {};
  }
  if (!program.connection) throw InternalFault("index cursor opened by a program without a connection");
  const LockedSchema& locked = *program.connection->schema;
  std::shared_lock lock(locked.lock, std::try_to_lock);
  if (!lock.owns_lock()) return fail(QuernError(QuernError::SchemaLocked));
  std::vector<CollationSeq> collations;
  IndexKeyLayout layout = layout_of(*index);
  if (std::shared_ptr<BTreeTable> table = locked.schema.get_btree_table(index->table_name)) {
    collations.reserve(index->columns.size());
    for (const IndexColumn& c : index->columns) {
      if (c.pos_in_table >= table->columns.size())
        throw InternalFault("index column " + c.name + " is past the columns of table " + table->name);
      collations.push_back(table->columns[c.pos_in_table].collation.value_or(CollationSeq::Binary));
    }
    // The rows of a table without rowid: its primary key, their first
    // columns, tells them apart.
    if (!table->has_rowid && index->root_page == table->root_page)
      layout.key_column_count = table->primary_key_columns.size();
  }
  CursorSlots slots = state.cursors();
  std::optional<Cursor>& slot = slots.slot(id);
  BTreeCursor& c = std::get<BTreeCursor>(slot.emplace(std::in_place_type<BTreeCursor>, pager, root_page).repr);
  c.index_key_layout = layout;
  c.collations = std::move(collations);
  return {};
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

// The key record of registers start .. start+count-1, built in the state's
// scratch record.
const ImmutableRecord& key_of(ProgramState& state, std::size_t start, std::size_t count) {
  state.scratch_key.assign_registers(register_range(state, start, count));
  return state.scratch_key;
}

// The key of Found, NotFound and NoConflict: a record of registers, or the
// record a register holds.
QuernResult<const ImmutableRecord*> probe_key(ProgramState& state, std::size_t record_reg, std::size_t num_regs,
                                              const char* what) {
  if (num_regs != 0) return &key_of(state, record_reg, num_regs);
  const auto* rec = std::get_if<ImmutableRecord>(&state.reg(record_reg).content);
  if (rec == nullptr) return fail(QuernError::internal(std::string(what) + ": exepected a record in the register"));
  return rec;
}

// A NaN in a key of registers, by position. A NaN orders with no number,
// so as a bound of an index range it admits no number at all: either no
// entry (it bounds the values from above, or stands in the equal part of
// the key) or every text and blob (it bounds them from below, where they
// begin at the empty text).
struct NanInKey {
  std::size_t position = 0;
  double value = 0.0;
};

std::optional<NanInKey> nan_in_key(std::span<const Register> key) noexcept {
  for (std::size_t j = 0; j < key.size(); ++j) {
    const Value* v = std::get_if<Value>(&key[j].content);
    if (v != nullptr && v->is_float() && std::isnan(v->as_float())) return NanInKey{j, v->as_float()};
  }
  return std::nullopt;
}

// Whether the NaN bounds the values of its column from below, given the
// side it bounds the entries from in the index's own order. Only the last
// key value is a bound; those before it are equalities.
bool nan_bounds_values_from_below(const NanInKey& nan, std::size_t key_len, const BTreeCursor& c,
                                  bool entries_from_below) noexcept {
  if (nan.position + 1 != key_len) return false;
  const std::uint64_t mask = c.index_key_layout ? c.index_key_layout->sort_order_mask : 0;
  const bool descending = nan.position < 64 && ((mask >> nan.position) & 1u);
  return entries_from_below != descending;
}

// Runs `use` with the empty text in place of the NaN, which the register
// holds again afterwards.
template <class F>
decltype(auto) with_empty_text_for(ProgramState& state, std::size_t reg, double nan, F&& use) {
  state.set_value(reg, Value::build_text(std::string_view()));
  decltype(auto) result = use();
  state.set_value(reg, Value::from_f64(nan));
  return result;
}

template <class T>
R seek_op(ProgramState& state, const T& i, SeekOp op) {
  const BranchOffset target = i.target_pc;
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  c.null_row = false;
  if (i.is_index) {
    const std::optional<NanInKey> nan = nan_in_key(register_range(state, i.start_reg, i.num_regs));
    if (!nan) return seek_and_branch(state, c, SeekKey(&key_of(state, i.start_reg, i.num_regs)), op, target, false);
    const bool from_below = op.kind == SeekOp::GE || op.kind == SeekOp::GT;
    if (op.eq_only || !nan_bounds_values_from_below(*nan, i.num_regs, c, from_below)) return jump(state, target);
    const ImmutableRecord& key =
        with_empty_text_for(state, i.start_reg + nan->position, nan->value,
                            [&]() -> const ImmutableRecord& { return key_of(state, i.start_reg, i.num_regs); });
    return seek_and_branch(state, c, SeekKey(&key), from_below ? SeekOp::ge(false) : SeekOp::le(false), target,
                           false);
  }
  const Value& v = state.value(i.start_reg);
  if (v.is_null()) return jump(state, target);
  // Every rowid is an integer, and a NaN orders with none.
  if (v.is_float() && std::isnan(v.as_float())) return jump(state, target);
  Value copy = v;
  bool converted = true;
  if (copy.is_text()) converted = apply_numeric_affinity(copy, false);
  const std::int64_t int_key = extract_int_value(copy);
  if (copy.is_integer() && converted) return seek_and_branch(state, c, SeekKey(int_key), op, target, false);
  if (copy.is_float()) {
    // int_key is the real truncated (saturated): which side of the real it
    // lies on, by exact value, turns the seek into one on integers.
    const std::partial_ordering side = compare_integer_real(int_key, copy.as_float());
    if (side == std::partial_ordering::greater) {
      if (op.kind == SeekOp::GT) op = SeekOp::ge(false);
      else if (op.kind == SeekOp::LE) op = SeekOp::lt();
    } else if (side == std::partial_ordering::less) {
      if (op.kind == SeekOp::GE) op = SeekOp::gt();
      else if (op.kind == SeekOp::LT) op = SeekOp::le(false);
    }
    return seek_and_branch(state, c, SeekKey(int_key), op, target, false);
  }
  // Text or a blob: greater than every integer rowid, so below it is the
  // last row, where there is one.
  if (op.kind == SeekOp::GE || op.kind == SeekOp::GT) return jump(state, target);
  QUERN_AWAIT(moved, c.last());
  return c.at_entry ? advance(state) : jump(state, target);
}

// Found jumps when an equal key exists, NotFound when none does.
template <class T>
R found_op(ProgramState& state, const T& i, bool is_found) {
  const ImmutableRecord* key = TRY(probe_key(state, i.record_reg, i.num_regs, is_found ? "Found" : "NotFound"));
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  c.null_row = false;
  return seek_and_branch(state, c, SeekKey(key), SeekOp::ge(true), i.target_pc, is_found);
}

// The end test of an index range: the entry against the key held in
// registers, compared with the registers' values as they are, without
// building their record.
template <class T>
R idx_compare(const Program&, ProgramState& state, const Insn& insn, bool (*take)(std::strong_ordering)) {
  const T& i = expect<T>(insn);
  const std::span<const Register> key = register_range(state, i.start_reg, i.num_regs);
  for (const Register& r : key)
    if (!std::holds_alternative<Value>(r.content)) throw InternalFault("internal error: entered unreachable code");
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  const std::size_t n = key.size();
  // Only the key's columns of the entry are compared; a table without rowid
  // read through its key has many more.
  QUERN_AWAIT(rec, c.record_through(n == 0 ? SIZE_MAX : n - 1));
  const ImmutableRecord* current = rec_io.value();
  if (current == nullptr) return jump(state, i.target_pc);
  if (current->column_count() < n)
    throw InternalFault("index record has " + std::to_string(current->column_count()) + " values, the key " +
                        std::to_string(n));
  const std::uint64_t mask = c.index_key_layout ? c.index_key_layout->sort_order_mask : 0;
  if (const std::optional<NanInKey> nan = nan_in_key(key)) {
    // IdxGT and IdxGE end a range the key bounds from above.
    constexpr bool kFromAbove = std::is_same_v<T, insn::IdxGT> || std::is_same_v<T, insn::IdxGE>;
    if (!nan_bounds_values_from_below(*nan, n, c, !kFromAbove)) return jump(state, i.target_pc);
    // The range goes on while the entry is a text or a blob.
    const std::strong_ordering cmp = with_empty_text_for(state, i.start_reg + nan->position, nan->value, [&] {
      return compare_immutable(current->key(n), register_range(state, i.start_reg, n), mask, c.collations);
    });
    return (kFromAbove ? cmp > 0 : cmp < 0) ? jump(state, i.target_pc) : advance(state);
  }
  const std::strong_ordering cmp = compare_immutable(current->key(n), key, mask, c.collations);
  return take(cmp) ? jump(state, i.target_pc) : advance(state);
}


// Copies one record value into a register, reusing the register's text or
// blob storage.
void store_column(Register& dest, const ImmutableRecord& rec, std::size_t column) {
  Value* v = std::get_if<Value>(&dest.content);
  if (v == nullptr) v = &dest.content.emplace<Value>();
  const RefValue& r = rec.get(column);
  switch (r.value_type()) {
    case ValueType::Integer:
      *v = Value::from_i64(r.as_integer());
      return;
    case ValueType::Float:
      *v = Value::from_f64(r.as_float());
      return;
    case ValueType::Text:
      v->assign_text(rec.text(column), r.subtype());
      return;
    case ValueType::Blob:
      v->assign_blob(rec.blob(column));
      return;
    default:
      *v = Value();
  }
}

// A secondary index entry of a table without rowid holds the index columns
// followed by the table's primary-key columns that the index does not already
// hold, in key order. The table's own B-tree is keyed by the primary key, so
// the row is reached with those values, taken from wherever the entry has them:
// their positions in the entry, in key order.
std::vector<std::size_t> primary_key_in_index_entry(const BTreeTable& table, const Index& index) {
  std::vector<std::size_t> positions;
  positions.reserve(table.primary_key_columns.size());
  std::size_t trailing = index.columns.size();
  for (const auto& [name, order] : table.primary_key_columns) {
    const auto column = table.get_column(name);
    if (!column) throw InternalFault("primary key column " + name + " is not a column of " + table.name);
    const auto in_index = std::find_if(index.columns.begin(), index.columns.end(),
                                       [&](const IndexColumn& c) { return c.pos_in_table == column->first; });
    positions.push_back(in_index != index.columns.end() ? static_cast<std::size_t>(in_index - index.columns.begin())
                                                        : trailing++);
  }
  return positions;
}

// The primary key of the row an index entry stands for, built in the state's
// deferred key record. Where the entry holds it is worked out on the run's
// first seek from that index into that table.
const ImmutableRecord& primary_key_of_index_entry(ProgramState& state, std::size_t index_id, std::size_t table_id,
                                                  const BTreeTable& table, const Index& index,
                                                  const ImmutableRecord& entry) {
  auto known = std::find_if(state.deferred_key_columns.begin(), state.deferred_key_columns.end(),
                            [&](const ProgramState::DeferredKeyColumns& k) {
                              return k.index_cursor == index_id && k.table_cursor == table_id;
                            });
  if (known == state.deferred_key_columns.end()) {
    state.deferred_key_columns.push_back({index_id, table_id, primary_key_in_index_entry(table, index)});
    known = std::prev(state.deferred_key_columns.end());
  }
  const std::vector<std::size_t>& positions = known->positions;
  state.deferred_key_registers.resize(positions.size());
  for (std::size_t k = 0; k < positions.size(); ++k) {
    if (positions[k] >= entry.column_count())
      throw InternalFault("index entry of " + index.name + " lacks the table's primary key");
    store_column(state.deferred_key_registers[k], entry, positions[k]);
  }
  state.deferred_key.assign_registers(state.deferred_key_registers);
  return state.deferred_key;
}

enum class DeferredFor : std::uint8_t { Column, RowId };

// Carries out the seek a DeferredSeek postponed for `table_cursor`, if any.
// On IO the pair is put back so that the next attempt starts again; on an
// error it is dropped.
QuernResult<bool> resolve_deferred_seek(const Program& program, ProgramState& state, std::size_t table_cursor,
                                        DeferredFor what) {
  if (table_cursor >= state.deferred_seeks.size())
    throw InternalFault("cursor id " + std::to_string(table_cursor) + " out of bounds");
  if (!state.deferred_seeks[table_cursor]) [[likely]] return true;
  const std::optional<std::pair<std::size_t, std::size_t>> pending = state.deferred_seeks[table_cursor];
  state.deferred_seeks[table_cursor].reset();
  const auto [index_id, table_id] = *pending;
  const auto wait = [&] {
    state.deferred_seeks[table_cursor] = pending;
    return false;
  };
  CursorSlots slots = state.cursors();
  BTreeCursor& index_cursor = slots.get(index_id).as_btree();
  std::optional<std::int64_t> rowid;
  const ImmutableRecord* key = nullptr;
  if (what == DeferredFor::Column) {
    auto r = TRY(index_cursor.rowid());
    if (r.is_pending()) return wait();
    rowid = r.value();
    if (!rowid) {
      if (index_id >= program.cursor_table.size()) throw InternalFault("index cursor must be registered");
      const auto* idx = std::get_if<CursorType::BTreeIndex>(&program.cursor_table[index_id].second.repr);
      if (idx != nullptr) {
        auto rec = TRY(index_cursor.record());
        if (rec.is_pending()) return wait();
        const ImmutableRecord* current = rec.value();
        if (current != nullptr && current->column_count() != 0) {
          if (table_id >= program.cursor_table.size()) throw InternalFault("table cursor must be registered");
          const auto* tbl = std::get_if<CursorType::BTreeTable>(&program.cursor_table[table_id].second.repr);
          if (tbl == nullptr) throw InternalFault("deferred seek: the table cursor is not a B-tree table");
          key = &primary_key_of_index_entry(state, index_id, table_id, *tbl->table, *idx->index, *current);
        }
      }
    }
  } else {
    auto rec = TRY(index_cursor.record());
    if (rec.is_pending()) return wait();
    const ImmutableRecord* current = rec.value();
    if (current == nullptr || current->column_count() == 0 ||
        current->get(current->column_count() - 1).value_type() != ValueType::Integer)
      throw InternalFault("deferred seek: the index entry does not end with an integer rowid");
    rowid = current->get(current->column_count() - 1).as_integer();
  }
  BTreeCursor& table = slots.get(table_id).as_btree();
  if (rowid) {
    auto r = TRY(table.seek(SeekKey(*rowid), SeekOp::ge(true)));
    if (r.is_pending()) return wait();
  } else if (key) {
    auto r = TRY(table.seek(SeekKey(key), SeekOp::ge(true)));
    if (r.is_pending()) return wait();
  }
  return true;
}

bool same_type_name(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    char x = a[k];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x != b[k]) return false;
  }
  return true;
}

// Whether a STRICT column of declared type `ty` accepts a value of kind `t`.
bool strict_accepts(std::string_view ty, ValueType t) noexcept {
  if (same_type_name(ty, "ANY")) return true;
  if (same_type_name(ty, "INTEGER") || same_type_name(ty, "INT")) return t == ValueType::Integer;
  if (same_type_name(ty, "REAL")) return t == ValueType::Float;
  if (same_type_name(ty, "TEXT")) return t == ValueType::Text;
  if (same_type_name(ty, "BLOB")) return t == ValueType::Blob;
  return false;
}

}  // namespace

std::span<Register> register_range(ProgramState& state, std::size_t start, std::size_t count) {
  if (start > state.registers.size() || count > state.registers.size() - start)
    throw InternalFault("registers " + std::to_string(start) + ".." + std::to_string(start + count) +
                        " are past the register file");
  return std::span<Register>(state.registers).subspan(start, count);
}

// ---- Opening and closing

namespace {

// The key B-tree of a table without rowid as an index, as the builder made
// it for the program.
std::shared_ptr<const Index> table_key(const CursorType::BTreeTable& t) {
  if (t.key) return t.key;
  return Index::synthetic_for_without_rowid(*t.table);
}

// A table or index whose stored root page cannot be its own (see
// mark_damaged_roots) is never read: its root holds another tree, or none.
QuernResult<void> check_root(const CursorType& type) {
  if (const auto* t = std::get_if<CursorType::BTreeTable>(&type.repr); t != nullptr && t->table &&
                                                                       !t->table->root_damage.empty())
    return fail(QuernError::corrupt("table " + t->table->name + ": " + t->table->root_damage));
  if (const auto* x = std::get_if<CursorType::BTreeIndex>(&type.repr); x != nullptr && x->index &&
                                                                       !x->index->root_damage.empty())
    return fail(QuernError::corrupt("index " + x->index->name + ": " + x->index->root_damage));
  return {};
}

}  // namespace

QUERN_OP(op_open_read) {
  const auto& i = expect<insn::OpenRead>(insn);
  TRY_VOID(check_root(cursor_type(program, i.cursor_id)));
  switch (slot_kind(program, i.cursor_id)) {
    case SlotKind::Table: {
      // A table without rowid is stored as an index B-tree keyed by its
      // columns: it is read through a cursor of that key, so that seeks by
      // primary key (from a secondary index entry) work past its first page.
      const auto* tbl = std::get_if<CursorType::BTreeTable>(&cursor_type(program, i.cursor_id).repr);
      if (tbl != nullptr && tbl->table && !tbl->table->has_rowid) {
        const std::shared_ptr<const Index> key = table_key(*tbl);
        TRY_VOID(open_btree_cursor(program, state, i.cursor_id, pager, i.root_page, key.get()));
        break;
      }
      TRY_VOID(open_btree_cursor(program, state, i.cursor_id, pager, i.root_page, nullptr));
      break;
    }
    case SlotKind::Index: {
      const auto& index = std::get<CursorType::BTreeIndex>(cursor_type(program, i.cursor_id).repr).index;
      TRY_VOID(open_btree_cursor(program, state, i.cursor_id, pager, i.root_page, index.get()));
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
  TRY_VOID(check_root(type));
  // As for reading: a table without rowid is an index B-tree keyed by its
  // primary key, which a deferred seek from a secondary index compares by.
  if (const auto* tbl = std::get_if<CursorType::BTreeTable>(&type.repr); tbl != nullptr && tbl->table &&
                                                                         !tbl->table->has_rowid) {
    const std::shared_ptr<const Index> key = table_key(*tbl);
    TRY_VOID(open_btree_cursor(program, state, i.cursor_id, pager, root_page, key.get()));
    return advance(state);
  }
  const auto* idx = std::get_if<CursorType::BTreeIndex>(&type.repr);
  TRY_VOID(open_btree_cursor(program, state, i.cursor_id, pager, root_page, idx ? idx->index.get() : nullptr));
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
  // A private, empty database that lives as long as the cursor. Its pages
  // are in memory and nowhere else, so its cache takes as many as it needs:
  // cache_size bounds what a transaction changes in the connection's
  // database, not a statement's temporary structures.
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
                                    make_page_cache(DumbLruPageCache::kUnbounded),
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
  c.null_row = false;
  QUERN_AWAIT(moved, c.rewind());
  return c.at_entry ? advance(state) : jump(state, i.pc_if_empty);
}

QUERN_OP(op_last) {
  const auto& i = expect<insn::Last>(insn);
  require_btree_slot(program, i.cursor_id, "Last");
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  c.null_row = false;
  QUERN_AWAIT(moved, c.last());
  return c.at_entry ? advance(state) : jump(state, i.pc_if_empty);
}

QUERN_OP(op_next) {
  const auto& i = expect<insn::Next>(insn);
  require_btree_slot(program, i.cursor_id, "Next");
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  // A cursor set to its NULL row (the unmatched row of an outer join)
  // stands on no entry: there is no entry after it.
  if (c.null_row) return advance(state);
  QUERN_AWAIT(moved, c.next());
  return c.at_entry ? jump(state, i.pc_if_next) : advance(state);
}

QUERN_OP(op_prev) {
  const auto& i = expect<insn::Prev>(insn);
  require_btree_slot(program, i.cursor_id, "Prev");
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  // A cursor set to its NULL row (the unmatched row of an outer join)
  // stands on no entry: there is no entry after it.
  if (c.null_row) return advance(state);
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
    // A real names the row whose rowid has its exact value, when it is
    // whole and within 64 bits, however large.
    const std::optional<Value> n = v.is_float() ? std::optional<Value>(v) : numeric_text_value(v.text_view());
    if (!n) return jump(state, i.target_pc);
    if (n->is_integer()) {
      rowid = n->as_integer();
    } else {
      rowid = support::saturating_cast<std::int64_t>(n->as_float());
      if (compare_integer_real(rowid, n->as_float()) != 0) return jump(state, i.target_pc);
    }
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
  const ImmutableRecord* key = TRY(probe_key(state, i.record_reg, i.num_regs, "NoConflict"));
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

// ---- Columns, rowids, records and result rows

QUERN_OP(op_column) {
  const auto& i = expect<insn::Column>(insn);
  if (!TRY(resolve_deferred_seek(program, state, i.cursor_id, DeferredFor::Column)))
    return InsnFunctionStepResult::IO;
  Register& dest = state.reg(i.dest);
  CursorSlots slots = state.cursors();
  switch (cursor_type(program, i.cursor_id).repr.index()) {
    case 0:
    case 1: {
      BTreeCursor& c = slots.get(i.cursor_id).as_btree();
      auto rec = TRY(c.record_through(i.column));
      if (rec.is_pending()) return InsnFunctionStepResult::IO;
      const ImmutableRecord* current = rec.value();
      if (current == nullptr || c.null_row) {
        dest.content = Value();
      } else if (i.column < current->column_count()) {
        store_column(dest, *current, i.column);
      } else {
        dest.content = i.default_ ? *i.default_ : Value();
      }
      break;
    }
    case 2: {
      const PseudoCursor& c = slots.get(i.cursor_id).as_pseudo();
      if (!c.record) {
        dest.content = Value();
        break;
      }
      if (i.column >= c.record->column_count())
        throw InternalFault("Column " + std::to_string(i.column) + " past the pseudo cursor's record");
      store_column(dest, *c.record, i.column);
      break;
    }
    case 3:
      // The sorter's current record is read through the sorter module.
      throw InternalFault("Column on a sorter cursor is not available");
    default:
      throw InternalFault("Insn:Column on virtual table cursor, use Insn:VColumn instead");
  }
  return advance(state);
}

QUERN_OP(op_row_id) {
  const auto& i = expect<insn::RowId>(insn);
  if (!TRY(resolve_deferred_seek(program, state, i.cursor_id, DeferredFor::RowId))) return InsnFunctionStepResult::IO;
  Value value;
  {
    CursorSlots slots = state.cursors();
    Cursor& c = slots.get(i.cursor_id);
    switch (c.repr.index()) {
      case 0: {
        if (c.as_btree().null_row) break;
        auto r = TRY(c.as_btree().rowid());
        if (r.is_pending()) return InsnFunctionStepResult::IO;
        if (r.value()) value = Value::from_i64(*r.value());
        break;
      }
      case 1:
      case 2:
        return fail(QuernError::internal("RowId: cursor is not a table or virtual cursor"));
      default:
        value = c.as_virtual().rowid();
        break;
    }
  }
  state.set_value(i.dest, std::move(value));
  return advance(state);
}

QUERN_OP(op_idx_row_id) {
  const auto& i = expect<insn::IdxRowId>(insn);
  Value value;
  {
    CursorSlots slots = state.cursors();
    BTreeCursor& c = slots.get(i.cursor_id).as_btree();
    if (!c.null_row) {
      auto r = TRY(c.rowid());
      if (r.is_pending()) return InsnFunctionStepResult::IO;
      if (r.value()) value = Value::from_i64(*r.value());
    }
  }
  state.set_value(i.dest, std::move(value));
  return advance(state);
}

QUERN_OP(op_make_record) {
  const auto& i = expect<insn::MakeRecord>(insn);
  const std::span<const Register> values = register_range(state, i.start_reg, i.count);
  // A register that held the record of an earlier row is refilled in place,
  // so that a loop making a record per row does not allocate once it is
  // large enough.
  Register& dest = state.reg(i.dest_reg);
  if (auto* rec = std::get_if<ImmutableRecord>(&dest.content)) {
    rec->assign_registers(values);
    return advance(state);
  }
  ImmutableRecord record = ImmutableRecord::from_registers(values);
  dest.content = std::move(record);
  return advance(state);
}

QUERN_OP(op_result_row) {
  const auto& i = expect<insn::ResultRow>(insn);
  (void)register_range(state, i.start_reg, i.count);
  state.result_row = Row{i.start_reg, i.count};
  state.pc += 1;
  return InsnFunctionStepResult::Row;
}

QUERN_OP(op_type_check) {
  const auto& i = expect<insn::TypeCheck>(insn);
  if (!i.table_reference || !i.table_reference->is_strict) throw InternalFault("TypeCheck on a table that is not STRICT");
  const BTreeTable& table = *i.table_reference;
  std::span<Register> regs = register_range(state, i.start_reg, i.count);
  const std::size_t n = std::min(regs.size(), table.columns.size());
  for (std::size_t k = 0; k < n; ++k) {
    const Column& col = table.columns[k];
    Register& reg = regs[k];
    const Value* v = std::get_if<Value>(&reg.content);
    if (v == nullptr) throw InternalFault("TypeCheck: register does not hold a value");
    if (v->is_null() && col.is_rowid_alias) continue;
    const std::string column_name = col.name.value_or("");
    if (v->is_null() && col.primary_key) {
      return fail(QuernError(QuernError::Constraint,
                             "NOT NULL constraint failed: " + table.name + "." + column_name + " (19)"));
    }
    apply_affinity_char(reg, affinity(col.ty_str));
    const ValueType t = std::get<Value>(reg.content).value_type();
    if (!strict_accepts(col.ty_str, t)) {
      return fail(QuernError(QuernError::Constraint, "cannot store " + std::string(to_string(t)) + " value in " +
                                                         col.ty_str + " column " + table.name + "." + column_name +
                                                         " (19)"));
    }
  }
  return advance(state);
}

#undef QUERN_AWAIT

}  // namespace quern_core::vdbe::execute
