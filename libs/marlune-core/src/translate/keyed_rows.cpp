/*
 * Emits the bytecode that reads, writes and deletes rows of WITHOUT ROWID tables, whose rows live
 * in a B-tree ordered by primary key rather than by rowid. A KeyedTable gathers the table's cursor
 * and one cursor per maintained index; it is allocated first, then opened, and the other emitters
 * work through it. Rows travel as a run of registers in table column order, from which index
 * entries are copied out. Because the key columns must lead the table, the start of such a run
 * also serves as the seek key.
 */
#include "quern_core/translate/keyed_rows.hpp"

#include <algorithm>
#include <utility>

#include "quern_core/util.hpp"

namespace quern_core {

namespace insn = vdbe::insn;

QuernResult<void> check_key_leads(const BTreeTable& table, const std::string& what) {
  const std::size_t n = table.columns.size();
  const std::size_t k = table.primary_key_columns.size();
  // Without k > 0 a table with no key columns would pass, since the loop below would not run; k <=
  // n keeps columns[i] in range.
  bool key_leads = k > 0 && k <= n;
  for (std::size_t i = 0; key_leads && i < k; ++i) {
    const Column& column = table.columns[i];
    // Order counts as well as membership: for columns (a, b, c), the key (a, b) passes and (b, a)
    // fails. An unnamed column fails too.
    key_leads = column.name && normalize_ident(*column.name) == normalize_ident(table.primary_key_columns[i].first);
  }
  if (!key_leads)
    return fail(QuernError::parse(what + " a WITHOUT ROWID table whose primary key is not its leading columns "
                                         "not supported yet"));
  return {};
}

// Only reserves cursor ids and emits no instruction, so open_keyed_table must run before the
// cursors are used. Fails if the key tail of some index cannot be worked out.
QuernResult<KeyedTable> alloc_keyed_table(vdbe::ProgramBuilder& program, const Schema& schema,
                                          const std::shared_ptr<BTreeTable>& table) {
  KeyedTable keyed;
  keyed.table = table;
  keyed.key = Index::synthetic_for_without_rowid(*table);
  keyed.key_len = table->primary_key_columns.size();
  keyed.cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{keyed.key}});
  for (const std::shared_ptr<Index>& index : maintained_indexes(*table, schema.get_indices(table->name))) {
    KeyedIndex entry;
    entry.index = index;
    entry.tail = TRY(row_key_tail(*table, *index));
    entry.cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{index}});
    keyed.indexes.push_back(std::move(entry));
  }
  return keyed;
}

void open_keyed_table(vdbe::ProgramBuilder& program, const KeyedTable& keyed) {
  // The cursor was allocated as an index cursor, yet it opens the table's own root page: the key
  // B-tree is the table.
  program.emit_insn(
      insn::OpenWrite{keyed.cursor, vdbe::RegisterOrLiteral::literal(keyed.table->root_page), keyed.table->name});
  for (const KeyedIndex& entry : keyed.indexes)
    program.emit_insn(
        insn::OpenWrite{entry.cursor, vdbe::RegisterOrLiteral::literal(entry.index->root_page), entry.index->name});
}

// Builds an index entry in fresh consecutive registers, the indexed columns first and then the
// tail, and returns the first register. `values` must hold the whole row in table column order, as
// both parts are picked by table position.
std::size_t emit_keyed_entry(vdbe::ProgramBuilder& program, const KeyedIndex& index, std::size_t values) {
  const std::size_t c = index.index->columns.size();
  const std::size_t start = program.allocate_registers(index.entry_len());
  for (std::size_t j = 0; j < c; ++j) program.emit_insn(insn::Copy{values + index.index->columns[j].pos_in_table, start + j, 0});
  for (std::size_t j = 0; j < index.tail.size(); ++j) program.emit_insn(insn::Copy{values + index.tail[j], start + c + j, 0});
  return start;
}

void emit_keyed_row_write(vdbe::ProgramBuilder& program, const KeyedTable& keyed, std::size_t values,
                          const std::vector<bool>& which, bool counted) {
  for (std::size_t x = 0; x < keyed.indexes.size(); ++x) {
    // An empty `which` selects every index; otherwise it needs one flag per entry of
    // keyed.indexes, in the same order.
    if (!which.empty() && !which[x]) continue;
    const KeyedIndex& entry = keyed.indexes[x];
    const std::size_t start = emit_keyed_entry(program, entry, values);
    const std::size_t record = program.allocate_register();
    program.emit_insn(insn::MakeRecord{start, entry.entry_len(), record, entry.index->name});
    program.emit_insn(insn::IdxInsert{entry.cursor, record, start, static_cast<std::uint16_t>(entry.entry_len()),
                                      vdbe::IdxInsertFlags{}});
  }
  const std::size_t n = keyed.column_count();
  const std::size_t record = program.allocate_register();
  program.emit_insn(insn::MakeRecord{values, n, record, keyed.key->name});
  // Only this insert can carry the change count, so a row with three indexes makes four inserts
  // but counts as one change.
  program.emit_insn(insn::IdxInsert{keyed.cursor, record, values, static_cast<std::uint16_t>(n),
                                    vdbe::IdxInsertFlags{counted ? vdbe::IdxInsertFlags::kCountChange : std::uint8_t{0}}});
}

void emit_keyed_entries_delete(vdbe::ProgramBuilder& program, const KeyedTable& keyed, std::size_t values,
                               const std::vector<bool>& which) {
  for (std::size_t x = 0; x < keyed.indexes.size(); ++x) {
    if (!which.empty() && !which[x]) continue;
    const KeyedIndex& entry = keyed.indexes[x];
    const std::size_t start = emit_keyed_entry(program, entry, values);
    program.emit_insn(insn::IdxDelete{start, entry.entry_len(), entry.cursor});
  }
}

void emit_keyed_row_deletion(vdbe::ProgramBuilder& program, const KeyedTable& keyed) {
  if (!keyed.indexes.empty()) {
    const std::size_t n = keyed.column_count();
    const std::size_t values = program.allocate_registers(n);
    // The indexed values must be read while the cursor is still on the row, so the index entries
    // go before the row itself. With no indexes nothing needs reading.
    for (std::size_t i = 0; i < n; ++i) program.emit_column(keyed.cursor, i, values + i);
    emit_keyed_entries_delete(program, keyed, values);
  }
  program.emit_insn(insn::Delete{keyed.cursor});
}

// Reads the primary key out of the index entry under the index's cursor, into registers in key
// order that emit_seek_row can take.
std::size_t emit_entry_primary_key(vdbe::ProgramBuilder& program, const KeyedTable& keyed, const KeyedIndex& index) {
  const std::size_t start = program.allocate_registers(keyed.key_len);
  const std::vector<IndexColumn>& held = index.index->columns;
  std::size_t trailing = held.size();
  // The key columns lead the table (check_key_leads): key column i is table
  // column i.
  for (std::size_t i = 0; i < keyed.key_len; ++i) {
    const auto in_index =
        std::find_if(held.begin(), held.end(), [&](const IndexColumn& c) { return c.pos_in_table == i; });
    // A key column that is not indexed sits after the indexed ones, in key order. With key (a, b),
    // an index on (c) holds a at 1 and b at 2, while an index on (b) holds b at 0 and a at 1.
    const std::size_t at = in_index != held.end() ? static_cast<std::size_t>(in_index - held.begin()) : trailing++;
    program.emit_insn(insn::Column{index.cursor, at, start + i, std::nullopt});
  }
  return start;
}

void emit_seek_row(vdbe::ProgramBuilder& program, const KeyedTable& keyed, std::size_t key,
                   vdbe::BranchOffset missing) {
  // Just the key_len leading fields are compared, so the registers from `key` need hold the
  // primary key alone, not a whole row.
  program.emit_insn(insn::NotFound{keyed.cursor, missing, key, keyed.key_len});
}

void emit_key_differs(vdbe::ProgramBuilder& program, const KeyedTable& keyed, std::size_t a, std::size_t b,
                      vdbe::BranchOffset differ) {
  // One differing column is enough to jump; control falls through when no comparison jumps.
  for (std::size_t i = 0; i < keyed.key_len; ++i)
    program.emit_insn(insn::Ne{a + i, b + i, differ, vdbe::CmpInsFlags{}, std::nullopt});
}

std::string keyed_index_description(const BTreeTable& table, const Index& index) {
  std::string out;
  for (const IndexColumn& column : index.columns) {
    if (!out.empty()) out += ", ";
    const std::size_t pos = column.pos_in_table;
    // Gives text such as "t.a, t.b". A position beyond the table's columns falls back to the index
    // column's own name.
    out += table.name + "." + (pos < table.columns.size() ? table.columns[pos].name.value_or("") : column.name);
  }
  return out;
}

}  // namespace quern_core
