/*
 * Generates the bytecode that keeps sqlite_sequence in step with the tables it describes. These
 * functions only append instructions to the program; what passes between them at run time is a
 * cursor and the registers numbered in SequenceRow. An INSERT goes through read, raise and store
 * in that order, because the later two use registers that the read allocates and fills. Delete and
 * rename each open a cursor of their own and visit the matching rows through the same scan that
 * the read uses.
 */
#include "translate/sequence.hpp"

#include <utility>

namespace quern_core {
namespace {

namespace insn = vdbe::insn;
using vdbe::BranchOffset;

// Rows name their table as its schema row does; a name written in another
// letter case is the same table.
std::optional<CollationSeq> name_collation() { return CollationSeq{CollationSeq::NoCase}; }

// The root page goes into the instruction as a literal, so the program holds the page number that
// the schema had when it was translated.
std::size_t open_sequence(vdbe::ProgramBuilder& program, const std::shared_ptr<BTreeTable>& sequence) {
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{sequence}});
  program.emit_insn(insn::OpenWrite{cursor, vdbe::RegisterOrLiteral::literal(sequence->root_page), sequence->name});
  return cursor;
}

// Runs `each` on every row of sqlite_sequence whose name is `name`, the
// cursor standing on it; `each` may rewrite or delete the row.
template <class Each>
void emit_rows_named(vdbe::ProgramBuilder& program, std::size_t cursor, const std::string& name, Each&& each) {
  // The wanted name is loaded once, ahead of the loop, and the table is then scanned from its
  // first row, comparing column 0 of each.
  const std::size_t wanted = program.allocate_register();
  program.emit_insn(insn::String8{name, wanted});
  const std::size_t held = program.allocate_register();
  const BranchOffset done = program.allocate_label();
  const BranchOffset loop = program.allocate_label();
  const BranchOffset next = program.allocate_label();
  program.emit_insn(insn::Rewind{cursor, done});
  program.preassign_label_to_next_insn(loop);
  program.emit_column(cursor, 0, held);
  program.emit_insn(insn::Ne{held, wanted, next, vdbe::CmpInsFlags{}, name_collation()});
  each();
  program.preassign_label_to_next_insn(next);
  program.emit_insn(insn::Next{cursor, loop});
  program.preassign_label_to_next_insn(done);
}

// Writes the row (name, seq) at the rowid in `at`: an existing row is
// overwritten, and a new one (at NULL) gets the next rowid.
void emit_row_write(vdbe::ProgramBuilder& program, std::size_t cursor, std::size_t at, const std::string& name,
                    std::size_t seq) {
  // MakeRecord takes its fields from consecutive registers, so seq is copied in beside the name
  // and the caller's register is left as it was.
  const std::size_t values = program.allocate_registers(2);
  program.emit_insn(insn::String8{name, values});
  program.emit_insn(insn::Copy{seq, values + 1, 0});
  const std::size_t record = program.allocate_register();
  program.emit_insn(insn::MakeRecord{values, 2, record, std::nullopt});
  const BranchOffset known = program.allocate_label();
  const BranchOffset placed = program.allocate_label();
  program.emit_insn(insn::NotNull{at, known});
  // The new rowid stays in `at`, so a later write through the same register overwrites this row
  // and adds no second one.
  program.emit_insn(insn::NewRowid{cursor, at, 0});
  program.emit_insn(insn::Goto{placed});
  program.preassign_label_to_next_insn(known);
  // The insert writes where the cursor stands: on the row itself.
  program.emit_insn(insn::NotExists{cursor, at, placed});
  // NotExists arrives here whether or not it finds the row: it is run to move the cursor, not to
  // choose a path.
  program.preassign_label_to_next_insn(placed);
  program.emit_insn(insn::Insert{cursor, at, record, vdbe::InsertFlags{vdbe::InsertFlags::kNoChangeCount},
                                 std::string(kSequenceTable)});
}

}  // namespace

// A null pointer is a successful result and means that the schema has no such table, so callers
// must test for it before opening a cursor.
QuernResult<std::shared_ptr<BTreeTable>> sequence_table(const Schema& schema) {
  const std::shared_ptr<Table> found = schema.get_table(kSequenceTable);
  if (!found) return std::shared_ptr<BTreeTable>();
  const std::shared_ptr<BTreeTable>* table = found->btree();
  if (table == nullptr) return fail(QuernError::parse("object name reserved for internal use: sqlite_sequence"));
  // The programs here address columns 0 and 1 and the rowid directly, hence these conditions.
  if (!(*table)->has_rowid || (*table)->columns.size() < 2 || !(*table)->root_damage.empty())
    return fail(QuernError::corrupt("sqlite_sequence is not a table of names and sequence numbers"));
  return *table;
}

std::string sequence_name(const BTreeTable& table) {
  return table.stored_name.empty() ? table.name : table.stored_name;
}

SequenceRow emit_sequence_read(vdbe::ProgramBuilder& program, const std::shared_ptr<BTreeTable>& sequence,
                               const BTreeTable& table) {
  SequenceRow row;
  row.name = sequence_name(table);
  row.cursor = open_sequence(program, sequence);
  row.largest = program.allocate_register();
  row.at = program.allocate_register();
  row.stored = program.allocate_register();
  // These defaults stand when the scan finds no row: nothing held yet, and a NULL `at` that makes
  // the store insert.
  program.emit_insn(insn::Integer{0, row.largest});
  program.emit_insn(insn::Null{row.at, std::nullopt});
  const BranchOffset found = program.allocate_label();
  emit_rows_named(program, row.cursor, row.name, [&] {
    program.emit_column(row.cursor, 1, row.largest);
    program.emit_insn(insn::RowId{row.cursor, row.at});
    // Leaving at the first match means that a duplicate row further on is not read.
    program.emit_insn(insn::Goto{found});
  });
  program.preassign_label_to_next_insn(found);
  program.emit_insn(insn::Copy{row.largest, row.stored, 0});
  return row;
}

// With 7 as the largest, rowid 5 jumps past the copy and rowid 9 makes it 9; a negative rowid
// leaves a largest of 0 alone.
void emit_sequence_raise(vdbe::ProgramBuilder& program, const SequenceRow& row, std::size_t rowid) {
  const BranchOffset below = program.allocate_label();
  program.emit_insn(insn::Le{rowid, row.largest, below, vdbe::CmpInsFlags{}, std::nullopt});
  program.emit_insn(insn::Copy{rowid, row.largest, 0});
  program.preassign_label_to_next_insn(below);
}

void emit_sequence_store(vdbe::ProgramBuilder& program, const SequenceRow& row) {
  const BranchOffset unchanged = program.allocate_label();
  // With null_eq two NULLs count as equal, so a seq that was NULL and was never raised is not
  // rewritten.
  program.emit_insn(insn::Eq{row.largest, row.stored, unchanged, vdbe::CmpInsFlags{}.null_eq(), std::nullopt});
  emit_row_write(program, row.cursor, row.at, row.name, row.largest);
  // Bringing `stored` up to date lets this code run again without a second write until `largest`
  // rises further.
  program.emit_insn(insn::Copy{row.largest, row.stored, 0});
  program.preassign_label_to_next_insn(unchanged);
}

void emit_sequence_delete(vdbe::ProgramBuilder& program, const std::shared_ptr<BTreeTable>& sequence,
                          const std::string& name) {
  const std::size_t cursor = open_sequence(program, sequence);
  emit_rows_named(program, cursor, name, [&] { program.emit_insn(insn::Delete{cursor}); });
}

void emit_sequence_rename(vdbe::ProgramBuilder& program, const std::shared_ptr<BTreeTable>& sequence,
                          const std::string& name, const std::string& to) {
  const std::size_t cursor = open_sequence(program, sequence);
  const std::size_t at = program.allocate_register();
  const std::size_t seq = program.allocate_register();
  emit_rows_named(program, cursor, name, [&] {
    // Since `at` is filled from the row itself, the write takes its overwrite path: the row keeps
    // its rowid and seq, and no new row appears ahead of the scan.
    program.emit_insn(insn::RowId{cursor, at});
    program.emit_column(cursor, 1, seq);
    emit_row_write(program, cursor, at, to, seq);
  });
}

}  // namespace quern_core
