// Reading columns and rowids, building records and handing rows back.

#include <string>

#include "ops.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/vdbe/execute/numeric.hpp"

namespace quern_core::vdbe::execute {

namespace {

using R = QuernResult<InsnFunctionStepResult>;

// Selects how resolve_deferred_seek gets the rowid from the index entry. Column asks the index
// cursor for it and can fall back to a key search; RowId insists that the entry's last value is an
// integer.
enum class DeferredFor : std::uint8_t { Column, RowId };

// Carries out the seek a DeferredSeek postponed for `table_cursor`, if any.
// On IO the pair is put back so that the next attempt starts again; on an
// error it is dropped.
QuernResult<bool> resolve_deferred_seek(const Program& program, ProgramState& state, std::size_t table_cursor,
                                        DeferredFor what) {
  if (table_cursor >= state.deferred_seeks.size())
    throw InternalFault("cursor id " + std::to_string(table_cursor) + " out of bounds");
  // True means the caller may go on, false that it must return IO and be run again. A table cursor
  // with nothing postponed leaves here without touching the index.
  if (!state.deferred_seeks[table_cursor]) [[likely]] return true;
  const std::optional<std::pair<std::size_t, std::size_t>> pending = state.deferred_seeks[table_cursor];
  // The slot is emptied before any work, so an error that leaves through TRY finds the seek
  // already dropped. The waiting paths have to go through wait(), which restores the pair.
  state.deferred_seeks[table_cursor].reset();
  const auto [index_id, table_id] = *pending;
  const auto wait = [&] {
    state.deferred_seeks[table_cursor] = pending;
    return false;
  };
  CursorSlots slots = state.cursors();
  BTreeCursor& index_cursor = slots.get(index_id).as_btree();
  std::optional<std::int64_t> rowid;
  std::optional<ImmutableRecord> key;
  if (what == DeferredFor::Column) {
    auto r = TRY(index_cursor.rowid());
    if (r.is_pending()) return wait();
    rowid = r.value();
    // Without a rowid, the leading values of the index entry become the search key, cut to the
    // index's own column count. An entry of 3 values in an index of 2 columns gives a key of 2
    // values.
    if (!rowid) {
      if (index_id >= program.cursor_table.size()) throw InternalFault("index cursor must be registered");
      const auto* idx = std::get_if<CursorType::BTreeIndex>(&program.cursor_table[index_id].second.repr);
      if (idx != nullptr) {
        auto rec = TRY(index_cursor.record());
        if (rec.is_pending()) return wait();
        const ImmutableRecord* current = rec.value();
        if (current != nullptr && current->column_count() != 0) {
          const std::size_t n = std::min(idx->index->columns.size(), current->column_count());
          std::vector<Value> values;
          values.reserve(n);
          for (std::size_t k = 0; k < n; ++k) values.push_back(current->to_owned(k));
          key = ImmutableRecord::from_values(values);
        }
      }
    }
  } else {
    auto rec = TRY(index_cursor.record());
    if (rec.is_pending()) return wait();
    const ImmutableRecord* current = rec.value();
    // The null and empty tests must come first, since column_count() - 1 would wrap around for an
    // empty record.
    if (current == nullptr || current->column_count() == 0 ||
        current->get(current->column_count() - 1).value_type() != ValueType::Integer)
      throw InternalFault("deferred seek: the index entry does not end with an integer rowid");
    rowid = current->get(current->column_count() - 1).as_integer();
  }
  BTreeCursor& table = slots.get(table_id).as_btree();
  // A rowid takes precedence over a key. If neither was found, no seek is made, the table cursor
  // stays where it was and the result is still true.
  if (rowid) {
    auto r = TRY(table.seek(SeekKey(*rowid), SeekOp::ge(true)));
    if (r.is_pending()) return wait();
  } else if (key) {
    auto r = TRY(table.seek(SeekKey(&*key), SeekOp::ge(true)));
    if (r.is_pending()) return wait();
  }
  return true;
}

// Copies one record value into a register, reusing the register's text or
// blob storage.
void store_column(Register& dest, const ImmutableRecord& rec, std::size_t column) {
  // An existing Value is kept so that assign_text and assign_blob can reuse its storage. A
  // register holding something else, such as a record, is switched to a fresh Value first.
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

bool same_type_name(std::string_view a, std::string_view b) noexcept {
  // Only `a` is folded to upper case, and only for ASCII letters, so `b` must be passed in upper
  // case. "Integer" matches "INTEGER", but nothing matches a `b` that has lower-case letters.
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

// Settles a postponed seek first, since the table cursor is not yet on its row until then. Each IO
// return comes before the destination register is written and before advance(), so the instruction
// can be run again from the top.
QUERN_OP(op_column) {
  const auto& i = expect<insn::Column>(insn);
  if (!TRY(resolve_deferred_seek(program, state, i.cursor_id, DeferredFor::Column)))
    return InsnFunctionStepResult::IO;
  Register& dest = state.reg(i.dest);
  CursorSlots slots = state.cursors();
  switch (cursor_type(program, i.cursor_id).repr.index()) {
    // The case numbers are positions in the CursorType variant, so reordering its alternatives
    // would silently change what is read here. Positions 0 and 1 are both read as b-trees.
    case 0:
    case 1: {
      BTreeCursor& c = slots.get(i.cursor_id).as_btree();
      auto rec = TRY(c.record());
      if (rec.is_pending()) return InsnFunctionStepResult::IO;
      const ImmutableRecord* current = rec.value();
      // The null_row flag overrides whatever record the cursor still holds, so the columns of such
      // a row read as NULL.
      if (current == nullptr || c.null_row) {
        dest.content = Value();
      } else if (i.column < current->column_count()) {
        store_column(dest, *current, i.column);
      } else {
        // A record may hold fewer values than the table has columns. Asking for column 3 of a
        // record with 3 values, numbered 0 to 2, gives the instruction's default, or an empty
        // Value if it has none.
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
      // A pseudo cursor gets no default for a short record: a column past its end is an internal
      // fault, unlike in the b-tree case above.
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

// Uses the stricter RowId form of the deferred seek, then asks the cursor itself. The switch is
// over the open cursor's own variant, not the CursorType that op_column looks at, so the case
// numbers differ.
QUERN_OP(op_row_id) {
  const auto& i = expect<insn::RowId>(insn);
  if (!TRY(resolve_deferred_seek(program, state, i.cursor_id, DeferredFor::RowId))) return InsnFunctionStepResult::IO;
  Value value;
  {
    CursorSlots slots = state.cursors();
    Cursor& c = slots.get(i.cursor_id);
    switch (c.repr.index()) {
      case 0: {
        auto r = TRY(c.as_btree().rowid());
        if (r.is_pending()) return InsnFunctionStepResult::IO;
        // A cursor without a rowid leaves `value` as it was constructed, and that empty Value is
        // what goes into the register. The inner block ends the use of the cursor slots before the
        // register is written.
        if (r.value()) value = Value::from_i64(*r.value());
        break;
      }
      case 1:
      case 2:
        return fail(QuernError::internal("RowId: cursor is not a table or virtual cursor"));
      default:
        // Virtual-table rowids are read through the virtual-table module.
        throw InternalFault("RowId on a virtual table cursor is not available");
    }
  }
  state.set_value(i.dest, std::move(value));
  return advance(state);
}

// Takes the rowid straight from the b-tree cursor and leaves postponed seeks alone, so reading it
// does not force a move of the table cursor.
QUERN_OP(op_idx_row_id) {
  const auto& i = expect<insn::IdxRowId>(insn);
  Value value;
  {
    CursorSlots slots = state.cursors();
    auto r = TRY(slots.get(i.cursor_id).as_btree().rowid());
    if (r.is_pending()) return InsnFunctionStepResult::IO;
    if (r.value()) value = Value::from_i64(*r.value());
  }
  state.set_value(i.dest, std::move(value));
  return advance(state);
}

QUERN_OP(op_make_record) {
  const auto& i = expect<insn::MakeRecord>(insn);
  // The record is complete before the destination is assigned, so dest_reg may lie inside the
  // source range.
  ImmutableRecord record = ImmutableRecord::from_registers(register_range(state, i.start_reg, i.count));
  state.reg(i.dest_reg).content = std::move(record);
  return advance(state);
}

QUERN_OP(op_result_row) {
  const auto& i = expect<insn::ResultRow>(insn);
  (void)register_range(state, i.start_reg, i.count);
  // The row is handed out as a start and a count of registers, not as a copy of the values, so
  // they must be read before the program runs on and overwrites them.
  state.result_row = Row{i.start_reg, i.count};
  // The counter is moved by hand because the step has to report Row. The next step then starts at
  // the following instruction instead of producing the same row again.
  state.pc += 1;
  return InsnFunctionStepResult::Row;
}

// Pairs registers with table columns by position and converts the values in place. The first
// mismatch ends the check, and registers handled before it keep their converted values.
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
    // This test must stay ahead of the primary-key test below: a rowid alias that is also a
    // primary key may be NULL at this point, while other primary-key columns may not.
    if (v->is_null() && col.is_rowid_alias) continue;
    const std::string column_name = col.name.value_or("");
    if (v->is_null() && col.primary_key) {
      return fail(QuernError(QuernError::Constraint,
                             "NOT NULL constraint failed: " + table.name + "." + column_name + " (19)"));
    }
    apply_affinity_char(reg, affinity(col.ty_str));
    // The type is read anew from the register because the affinity may just have changed the
    // value. A value that fits only after conversion is therefore accepted.
    const ValueType t = std::get<Value>(reg.content).value_type();
    if (!strict_accepts(col.ty_str, t)) {
      return fail(QuernError(QuernError::Constraint, "cannot store " + std::string(to_string(t)) + " value in " +
                                                         col.ty_str + " column " + table.name + "." + column_name +
                                                         " (19)"));
    }
  }
  return advance(state);
}

}  // namespace quern_core::vdbe::execute
