// Inserting and deleting rows and index entries from programs, new rowids,
// b-trees made and destroyed, dropped tables and indexes.
#include <gtest/gtest.h>

#include "../vdbe_fixture.hpp"
#include "quern_core/schema/index.hpp"
#include "quern_core/schema/table.hpp"

namespace quern_core::vdbe {
namespace {

using testing::at;
using testing::Db;
using testing::fault_of;
using testing::index_slot;
using testing::run;
using testing::table_slot;

Value i64(std::int64_t v) { return Value::from_i64(v); }
Value text(const std::string& s) { return Value::build_text(s); }

// t(a INTEGER, b TEXT) with an index on b, both trees empty and filed in the
// connection's schema.
struct TableAndIndex {
  Db db;
  std::shared_ptr<BTreeTable> table;
  std::shared_ptr<Index> index;
  std::size_t table_root = 0;
  std::size_t index_root = 0;

  // Makes the trees first, because the table and index objects need the root page numbers.
  explicit TableAndIndex(bool unique = false) {
    table_root = db.create(CreateBTreeFlags::kTable);
    index_root = db.create(CreateBTreeFlags::kIndex);
    table = std::make_shared<BTreeTable>(*BTreeTable::from_sql("CREATE TABLE t(a INTEGER, b TEXT)", table_root));
    index = std::make_shared<Index>(*Index::from_sql(
        unique ? "CREATE UNIQUE INDEX i ON t(b)" : "CREATE INDEX i ON t(b)", index_root, *table));
    db.conn->schema->schema.add_btree_table(table);
    db.conn->schema->schema.add_index(index);
  }

  // Appends the instructions that insert the row (a, b) under a new rowid
  // and its index entry (b, rowid): r1 rowid, r2 a, r3 b, r4 row record,
  // r5..r6 index key, r7 index record.
  static void append_insert(std::vector<Insn>& out, std::int64_t a, const std::string& b) {
    // The last 0 means that no register holds an earlier largest rowid, so the new one follows
    // from the table alone.
    out.push_back(insn::NewRowid{0, 1, 0});
    out.push_back(insn::Integer{a, 2});
    out.push_back(insn::String8{b, 3});
    // Packs the two registers from r2 on, a and b, into a record in r4.
    out.push_back(insn::MakeRecord{2, 2, 4, std::nullopt});
    out.push_back(insn::Insert{0, 1, 4, InsertFlags{}, "t"});
    // MakeRecord reads neighbouring registers, so b and the rowid are copied side by side into r5
    // and r6. The rowid goes last, as in each index entry.
    out.push_back(insn::Copy{3, 5, 0});
    out.push_back(insn::Copy{1, 6, 0});
    out.push_back(insn::MakeRecord{5, 2, 7, std::nullopt});
    out.push_back(insn::IdxInsert{1, 7, std::nullopt, std::nullopt, IdxInsertFlags{}});
  }

  // Opens the table as cursor 0 and the index as cursor 1 in front of body and adds a Halt behind
  // it. The body therefore starts at address 2, and jump targets inside it have to count those two
  // instructions.
  Program writer(std::vector<Insn> body) {
    std::vector<Insn> insns = {insn::OpenWrite{0, RegisterOrLiteral::literal(table_root), "t"},
                               insn::OpenWrite{1, RegisterOrLiteral::literal(index_root), "i"}};
    for (Insn& i : body) insns.push_back(std::move(i));
    insns.push_back(insn::Halt{});
    return db.program(std::move(insns), 16, {table_slot(), index_slot(index)});
  }

  // Every (rowid, a, b) in rowid order.
  std::vector<std::vector<Value>> table_rows() {
    // Rewind goes to Halt at 7 if the table is empty; otherwise Next returns to RowId at 2 for
    // each further row.
    Program p = db.program({insn::OpenRead{0, table_root}, insn::Rewind{0, at(7)}, insn::RowId{0, 1},
                            insn::Column{0, 0, 2, std::nullopt}, insn::Column{0, 1, 3, std::nullopt},
                            insn::ResultRow{1, 3}, insn::Next{0, at(2)}, insn::Halt{}},
                           8, {table_slot()});
    auto out = run(p, db.pager());
    // The function returns rows, so ASSERT cannot be used and an error is thrown.
    if (out.error) throw std::runtime_error(out.error->message());
    return out.rows;
  }

  // The rowids the index lists under b = key, found by an index seek and
  // read back from the table through them.
  std::vector<std::int64_t> lookup(const std::string& key) {
    // Here cursor 0 is the index and cursor 1 the table, the other way round than in writer.
    // SeekGE finds the first entry for the key, and IdxGT ends the loop at the first entry beyond
    // it. If an entry's rowid is missing from the table, SeekRowid ends the loop too, and the list
    // comes out short.
    Program p = db.program({insn::OpenRead{0, index_root}, insn::OpenRead{1, table_root}, insn::String8{key, 2},
                            insn::SeekGE{true, 0, 2, 1, at(10), true},  // 3
                            insn::IdxGT{0, 2, 1, at(10)},                // 4
                            insn::IdxRowId{0, 1},                        // 5
                            insn::SeekRowid{1, 1, at(10)},               // 6
                            insn::Column{1, 1, 3, std::nullopt},         // 7
                            insn::ResultRow{1, 3},                       // 8
                            insn::Next{0, at(4)},                        // 9
                            insn::Halt{}},
                           8, {index_slot(index), table_slot()});
    auto out = run(p, db.pager());
    if (out.error) throw std::runtime_error(out.error->message());
    std::vector<std::int64_t> ids;
    for (const auto& row : out.rows) {
      // Column b was read from the table, so this shows that the index entry leads to a row with
      // the same key.
      EXPECT_EQ(row[2].to_string(), key);
      ids.push_back(row[0].as_integer());
    }
    return ids;
  }

  // Runs the integrity check over both trees and expects no findings.
  void expect_clean() {
    EXPECT_EQ(quern_core::testing::integrity_findings(db.db, table_root), std::vector<std::string>{});
    EXPECT_EQ(quern_core::testing::integrity_findings(db.db, index_root), std::vector<std::string>{});
  }
};

// Repeats after 37 values, so rowids 1, 38 and 75 share "name1" and the index holds many equal
// keys that differ only in the rowid.
std::string name_of(std::int64_t k) { return "name" + std::to_string(k % 37); }

TEST(VdbeMutate, InsertsDeletesAndReadsBackThroughScanAndIndex) {
  TableAndIndex f;
  // One program inserts them all, nine instructions to a row.
  constexpr std::int64_t kRows = 400;
  std::vector<Insn> body;
  // The table starts empty and each new rowid is one above the last, so row k gets rowid k. The
  // later checks build on that: a is 10 times the rowid and b is name_of(rowid).
  for (std::int64_t k = 1; k <= kRows; ++k) TableAndIndex::append_insert(body, k * 10, name_of(k));
  Program ins = f.writer(std::move(body));
  auto out = run(ins, f.db.pager());
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(ins.change_count, kRows);
  // Holds the rowid of the last insert, which is 400 here.
  EXPECT_EQ(f.db.conn->last_insert_rowid, kRows);
  ASSERT_EQ(f.table_rows().size(), static_cast<std::size_t>(kRows));
  f.expect_clean();

  // Delete every third row with its index entry: NotExists positions the
  // table cursor, IdxDelete removes (b, rowid), Delete removes the row.
  std::vector<Insn> del;
  std::int64_t deleted = 0;
  for (std::int64_t k = 3; k <= kRows; k += 3) {
    // Address of the instruction after this group of six: 2 for the opens, plus what del holds
    // already, plus 6. For the first group that is 2 + 0 + 6 = 8, where the next Integer stands.
    const auto skip = static_cast<std::uint32_t>(2 + del.size() + 6);
    del.push_back(insn::Integer{k, 1});
    del.push_back(insn::NotExists{0, 1, at(skip)});
    // b has to be read before Delete removes the row, because IdxDelete needs it for the key in r5
    // and r6.
    del.push_back(insn::Column{0, 1, 5, std::nullopt});
    del.push_back(insn::Copy{1, 6, 0});
    // Takes the key from the 2 registers starting at r5 and deletes it through cursor 1.
    del.push_back(insn::IdxDelete{5, 2, 1});
    del.push_back(insn::Delete{0});
    ++deleted;
  }
  Program dp = f.writer(std::move(del));
  out = run(dp, f.db.pager());
  ASSERT_FALSE(out.error) << out.error->message();
  // Multiples of 3 up to 400 make 133 deletes. The entries removed from the index are not counted.
  EXPECT_EQ(dp.change_count, deleted);

  const auto rows = f.table_rows();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows - deleted));
  for (const auto& row : rows) {
    const std::int64_t id = row[0].as_integer();
    EXPECT_NE(id % 3, 0);
    EXPECT_EQ(row[1].as_integer(), id * 10);
    EXPECT_EQ(row[2].to_string(), name_of(id));
  }
  // Checks the index for three names that many rows share. For name1 the candidates are 1, 38, 75,
  // 112 and so on, and 75 has to be gone as a multiple of 3.
  for (std::int64_t k : {1, 5, 36}) {
    std::vector<std::int64_t> expected;
    for (std::int64_t id = 1; id <= kRows; ++id)
      if (id % 3 != 0 && name_of(id) == name_of(k)) expected.push_back(id);
    // The order counts too: entries with an equal name lie in rowid order, the order in which
    // expected was filled.
    EXPECT_EQ(f.lookup(name_of(k)), expected) << name_of(k);
  }
  f.expect_clean();
}

TEST(VdbeMutate, DeleteLoopCountsEveryRowAndEmptiesTheTable) {
  TableAndIndex f;
  std::vector<Insn> body;
  for (std::int64_t k = 1; k <= 150; ++k) TableAndIndex::append_insert(body, k, name_of(k));
  // Only the error is looked at here; the rows serve as material for the delete loop.
  ASSERT_FALSE(run(f.writer(std::move(body)), f.db.pager()).error);
  // Rewind; loop: Delete; Next back to Delete.
  Program p = f.db.program({insn::OpenWrite{0, RegisterOrLiteral::literal(f.table_root), "t"},
                            insn::Rewind{0, at(4)}, insn::Delete{0}, insn::Next{0, at(2)}, insn::Halt{}},
                           4, {table_slot()});
  auto out = run(p, f.db.pager());
  ASSERT_FALSE(out.error) << out.error->message();
  // After a Delete, Next must go to the row that followed the deleted one. If it skipped a row
  // each time, about half of the 150 would remain.
  EXPECT_EQ(p.change_count, 150);
  EXPECT_TRUE(f.table_rows().empty());
  // Only the table is checked: the loop leaves the index entries in place, since it opens no
  // cursor on the index.
  EXPECT_EQ(quern_core::testing::integrity_findings(f.db.db, f.table_root), std::vector<std::string>{});
}

TEST(VdbeMutate, InsertCountsAndSetsLastRowidOutsideTheSchemaTable) {
  TableAndIndex f;
  // Writes a row holding 7 under the given rowid and returns the program's change count.
  auto insert_at = [&](std::size_t root, std::int64_t rowid, std::uint8_t flag) {
    // NotExists jumps to 3, which is the next instruction anyway, so both outcomes go on alike. It
    // is there to position the cursor for the Insert.
    Program p = f.db.program({insn::OpenWrite{0, RegisterOrLiteral::literal(root), "t"}, insn::Integer{rowid, 1},
                              insn::NotExists{0, 1, at(3)}, insn::Integer{7, 2},
                              insn::MakeRecord{2, 1, 3, std::nullopt}, insn::Insert{0, 1, 3, InsertFlags{flag}, "t"},
                              insn::Halt{}},
                             4, {table_slot()});
    auto out = run(p, f.db.pager());
    if (out.error) throw std::runtime_error(out.error->message());
    return p.change_count;
  };
  EXPECT_EQ(insert_at(f.table_root, 5, 0), 1);
  EXPECT_EQ(f.db.conn->last_insert_rowid, 5);
  // A write that inserts no row of the statement's own leaves both alone.
  EXPECT_EQ(insert_at(f.table_root, 9, InsertFlags::kNoChangeCount), 0);
  EXPECT_EQ(f.db.conn->last_insert_rowid, 5);
  // The same rowid again replaces the row.
  EXPECT_EQ(insert_at(f.table_root, 5, 0), 1);
  // Rowids 5 and 9: the third insert took the place of the first row and still counted as one
  // change.
  EXPECT_EQ(f.table_rows().size(), 2u);
  // Root page 1 is the schema table.
  EXPECT_EQ(insert_at(1, 77, 0), 0);
  EXPECT_EQ(f.db.conn->last_insert_rowid, 5);
}

TEST(VdbeMutate, InsertRefusesWrongRegisters) {
  TableAndIndex f;
  // Register 2 is never filled, so Insert finds no record there. Neither program has a Halt,
  // because the fault has to end the run.
  Program no_record = f.db.program({insn::OpenWrite{0, RegisterOrLiteral::literal(f.table_root), "t"},
                                    insn::Integer{1, 1}, insn::Insert{0, 1, 2, InsertFlags{}, "t"}},
                                   4, {table_slot()});
  EXPECT_EQ(fault_of([&] { run(no_record, f.db.pager()); }), "Not a record! Cannot insert a non record value.");
  // Here the record is good and the key is wrong: register 1 holds the text "x" where a rowid
  // belongs.
  Program text_key = f.db.program({insn::OpenWrite{0, RegisterOrLiteral::literal(f.table_root), "t"},
                                   insn::String8{"x", 1}, insn::MakeRecord{1, 1, 2, std::nullopt},
                                   insn::Insert{0, 1, 2, InsertFlags{}, "t"}},
                                  4, {table_slot()});
  EXPECT_EQ(fault_of([&] { run(text_key, f.db.pager()); }), "expected integer key");
}

TEST(VdbeMutate, NewRowidFollowsTheLargestRowid) {
  Db db;
  // Returns the rowid NewRowid would give. Nothing is inserted, so a table can be asked again and
  // again.
  auto new_rowid = [&](std::size_t root) {
    Program p = db.program({insn::OpenRead{0, root}, insn::NewRowid{0, 1, 0}, insn::ResultRow{1, 1}, insn::Halt{}},
                           4, {table_slot()});
    auto out = run(p, db.pager());
    if (out.error) throw std::runtime_error(out.error->message());
    return out.rows.at(0).at(0).as_integer();
  };
  EXPECT_EQ(new_rowid(db.table({})), 1);
  EXPECT_EQ(new_rowid(db.table({{3, {i64(1)}}, {41, {i64(2)}}})), 42);
  // The rule is largest plus one even below zero: -5 gives -4, not 1.
  EXPECT_EQ(new_rowid(db.table({{-5, {i64(1)}}})), -4);
  // At the top of the range a free rowid is drawn, never a used one.
  const std::size_t full = db.table({{1, {i64(1)}}, {INT64_MAX, {i64(2)}}});
  // The rowid is drawn at random here, so one good answer proves little and the draw is repeated.
  for (int n = 0; n < 20; ++n) {
    const std::int64_t id = new_rowid(full);
    // 1 and INT64_MAX are the used rowids; the draw has to fall strictly between them.
    EXPECT_GT(id, 1);
    EXPECT_LT(id, INT64_MAX);
  }

  // With the largest rowid ever held in a register (AUTOINCREMENT): above
  // it and above every rowid held, never a free one below; none past the
  // largest possible.
  auto above = [&](std::size_t root, std::int64_t held) -> std::string {
    // Puts the held value in register 2 and names that register as NewRowid's last operand. Rowids
    // and errors both come back as text, so one helper serves both kinds of check.
    Program p = db.program({insn::OpenRead{0, root}, insn::Integer{held, 2}, insn::NewRowid{0, 1, 2},
                            insn::ResultRow{1, 1}, insn::Halt{}},
                           4, {table_slot()});
    auto out = run(p, db.pager());
    if (out.error) return out.error->message();
    return std::to_string(out.rows.at(0).at(0).as_integer());
  };
  const std::size_t some = db.table({{3, {i64(1)}}, {41, {i64(2)}}});
  EXPECT_EQ(above(db.table({}), 0), "1");
  // The held 100 is above the table's 41, so the answer is 101.
  EXPECT_EQ(above(some, 100), "101");
  // The held 10 is below 41, so the table decides and the answer is 42.
  EXPECT_EQ(above(some, 10), "42");
  // Without a held value the same table gave -4 above; a held 0 lifts the answer to 1.
  EXPECT_EQ(above(db.table({{-5, {i64(1)}}}), 0), "1");
  // Both ways of reaching the top are refused: once the table already holds rowid INT64_MAX, once
  // the held value is INT64_MAX. No random rowid is drawn in this mode.
  for (const std::string& refused : {above(full, 0), above(some, INT64_MAX)})
    EXPECT_EQ(refused.rfind("Runtime error: database or disk is full: ", 0), 0u) << refused;
}

TEST(VdbeMutate, UniqueIndexRefusesDuplicatesButNotNulls) {
  TableAndIndex f(/*unique=*/true);
  // Inserts only the index entry (b, rowid), with no row behind it. The value comes in as
  // parameter 1, so the same program takes text and NULL.
  auto idx_insert = [&](Value b, std::int64_t rowid) {
    Program p = f.db.program({insn::OpenWrite{0, RegisterOrLiteral::literal(f.index_root), "i"},
                              insn::Variable{1, 1}, insn::Integer{rowid, 2}, insn::MakeRecord{1, 2, 3, std::nullopt},
                              insn::IdxInsert{0, 3, std::nullopt, std::nullopt, IdxInsertFlags{}}, insn::Halt{}},
                             4, {index_slot(f.index)});
    // The state is made by hand, with room for one cursor, because the parameter must be bound
    // before the run.
    ProgramState s(p.register_count, 1);
    s.bind_at(1, std::move(b));
    auto out = run(p, s, f.db.pager());
    // Index entries are not changes to rows, so the count stays 0, also when the insert is
    // refused.
    EXPECT_EQ(p.change_count, 0);
    return out.error;
  };
  EXPECT_FALSE(idx_insert(text("x"), 1));
  EXPECT_FALSE(idx_insert(text("y"), 2));
  // The rowid is new, so the whole entry ("x", 3) is not in the index yet. It is refused because
  // uniqueness looks at b alone.
  auto dup = idx_insert(text("x"), 3);
  ASSERT_TRUE(dup);
  EXPECT_EQ(*dup, QuernError::Constraint);
  EXPECT_EQ(dup->message(), "Runtime error: UNIQUE constraint failed: duplicate key");
  EXPECT_FALSE(idx_insert(Value(), 4));
  // A second NULL is accepted: in a unique index one NULL does not equal another.
  EXPECT_FALSE(idx_insert(Value(), 5));
  // Only the refused key is missing.
  Program count = f.db.program({insn::OpenRead{0, f.index_root}, insn::Count{0, 1, true}, insn::ResultRow{1, 1},
                                insn::Halt{}},
                               4, {index_slot(f.index)});
  auto counted = run(count, f.db.pager());
  ASSERT_FALSE(counted.error);
  // x, y and two NULLs make four; the refused entry left nothing behind.
  EXPECT_EQ(counted.rows.at(0).at(0).as_integer(), 4);
  EXPECT_EQ(quern_core::testing::integrity_findings(f.db.db, f.index_root), std::vector<std::string>{});

  // A plain index takes the same key twice.
  TableAndIndex plain;
  // Two rowids under the same text "x" make two distinct entries.
  for (std::int64_t rowid : {1, 2}) {
    Program p = plain.db.program({insn::OpenWrite{0, RegisterOrLiteral::literal(plain.index_root), "i"},
                                  insn::String8{"x", 1}, insn::Integer{rowid, 2}, insn::MakeRecord{1, 2, 3, std::nullopt},
                                  insn::IdxInsert{0, 3, std::nullopt, std::nullopt, IdxInsertFlags{}}, insn::Halt{}},
                                 4, {index_slot(plain.index)});
    auto out = run(p, plain.db.pager());
    EXPECT_FALSE(out.error);
  }
}

TEST(VdbeMutate, IndexInstructionsReportTheirFaults) {
  TableAndIndex f;
  // IdxInsert of a register without a record.
  Program no_record = f.db.program({insn::OpenWrite{0, RegisterOrLiteral::literal(f.index_root), "i"},
                                    insn::Integer{4, 1},
                                    insn::IdxInsert{0, 1, std::nullopt, std::nullopt, IdxInsertFlags{}}},
                                   4, {index_slot(f.index)});
  auto out = run(no_record, f.db.pager());
  ASSERT_TRUE(out.error);
  // A wrong value in the register ends the statement with an error, whereas the wrong kind of
  // cursor in the next case is a fault.
  EXPECT_EQ(out.error->message(), "Internal error: IdxInsert: expected a record, got a value");
  // IdxInsert through a table slot.
  Program table_cursor = f.db.program({insn::OpenWrite{0, RegisterOrLiteral::literal(f.table_root), "t"},
                                       insn::IdxInsert{0, 1, std::nullopt, std::nullopt, IdxInsertFlags{}}},
                                      4, {table_slot()});
  EXPECT_EQ(fault_of([&] { run(table_cursor, f.db.pager()); }), "IdxInsert: not a BTree index cursor");

  // IdxDelete of a key the index does not hold, also when a neighbouring
  // entry exists, deletes nothing.
  std::vector<Insn> body;
  TableAndIndex::append_insert(body, 1, "b");
  ASSERT_FALSE(run(f.writer(std::move(body)), f.db.pager()).error);
  // The index holds the single entry ("b", 1). These keys would lie before it, after it with "b"
  // as their beginning, and after it.
  for (const char* key : {"a", "b2", "c"}) {
    // The rowid 1 is that of the existing entry, so only the text tells the two keys apart.
    Program del = f.db.program({insn::OpenWrite{0, RegisterOrLiteral::literal(f.index_root), "i"},
                                insn::String8{key, 1}, insn::Integer{1, 2}, insn::IdxDelete{1, 2, 0}, insn::Halt{}},
                               4, {index_slot(f.index)});
    ProgramState s(del.register_count, 1);
    out = run(del, s, f.db.pager());
    ASSERT_TRUE(out.error) << key;
    // An index that lacks an entry it is told to delete no longer agrees with its table, hence
    // Corrupt.
    EXPECT_EQ(*out.error, QuernError::Corrupt);
    EXPECT_NE(out.error->message().find("IdxDelete: no matching index entry found for key ("), std::string::npos);
    // A new run starts the IdxDelete afresh.
    s.reset();
    EXPECT_FALSE(s.idx_delete_state);
  }
  // The entry and its row are still there after three failed deletes.
  EXPECT_EQ(f.lookup("b"), std::vector<std::int64_t>{1});
}

TEST(VdbeMutate, CreateAndDestroyBtrees) {
  TableAndIndex f;
  std::vector<Insn> body;
  // The 60 leading characters make rows and index entries long, so that 300 of them need many
  // pages in both trees.
  for (std::int64_t k = 1; k <= 300; ++k) TableAndIndex::append_insert(body, k, std::string(60, 'x') + name_of(k));
  ASSERT_FALSE(run(f.writer(std::move(body)), f.db.pager()).error);
  const std::uint32_t freelist_before = f.db.db.header->lock()->freelist_pages;

  // Destroys the index tree, then the table tree, then makes a new table tree in the same program.
  // Registers 1 and 2 take the results of the two Destroys, expected to be 0, and register 3 the
  // new root page.
  Program p = f.db.program({insn::Destroy{f.index_root, 1, 0}, insn::Destroy{f.table_root, 2, 0},
                            insn::CreateBtree{0, 3, CreateBTreeFlags{CreateBTreeFlags::kTable}},
                            insn::ResultRow{1, 3}, insn::Halt{}},
                           4);
  auto out = run(p, f.db.pager());
  ASSERT_FALSE(out.error) << out.error->message();
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(out.rows[0][0].as_integer(), 0);
  EXPECT_EQ(out.rows[0][1].as_integer(), 0);
  // The two roots alone would add 2 pages to the freelist. More than that shows that the pages
  // below them were freed as well.
  EXPECT_GT(f.db.db.header->lock()->freelist_pages, freelist_before + 2);
  // The new tree is usable and empty.
  const auto root = static_cast<std::size_t>(out.rows[0][2].as_integer());
  // The new root may be a page that was just freed, so the check also shows that nothing of the
  // old tree is left in it.
  EXPECT_EQ(quern_core::testing::integrity_findings(f.db.db, root), std::vector<std::string>{});

  // Database 1 asks for a temp b-tree, which ends in a fault. The two messages differ by the full
  // stop at the end.
  EXPECT_EQ(fault_of([&] { run(f.db.program({insn::CreateBtree{1, 1, CreateBTreeFlags{}}}), f.db.pager()); }),
            "not yet implemented: temp databases not implemented yet");
  EXPECT_EQ(fault_of([&] { run(f.db.program({insn::Destroy{5, 1, 1}}), f.db.pager()); }),
            "not yet implemented: temp databases not implemented yet.");
}

TEST(VdbeMutate, DropTableAndDropIndexLeaveTheSchema) {
  TableAndIndex f;
  // No tree was made on page 9. That is enough here, because DropIndex takes the index out of the
  // schema and does not touch its pages.
  auto second = std::make_shared<Index>(*Index::from_sql("CREATE INDEX j ON t(a)", 9, *f.table));
  f.db.conn->schema->schema.add_index(second);
  // A reference, so the checks below see what the programs change in the connection's schema.
  Schema& schema = f.db.conn->schema->schema;
  ASSERT_EQ(schema.get_indices("t").size(), 2u);

  ASSERT_FALSE(run(f.db.program({insn::DropIndex{0, second}, insn::Halt{}}), f.db.pager()).error);
  ASSERT_EQ(schema.get_indices("t").size(), 1u);
  // The index that stays must be i, so DropIndex went by the index it was given and not by its
  // place in the list.
  EXPECT_EQ(schema.get_indices("t")[0]->name, "i");
  // Filed again, so that the table has two indexes when it is dropped.
  schema.add_index(second);

  ASSERT_FALSE(run(f.db.program({insn::DropTable{0, 0, 0, "t"}, insn::Halt{}}), f.db.pager()).error);
  EXPECT_EQ(schema.get_table("t"), nullptr);
  // DropTable takes the table's indexes along; no DropIndex runs for them.
  EXPECT_TRUE(schema.get_indices("t").empty());
  // The schema's own table has to survive the drop.
  EXPECT_NE(schema.get_table("sqlite_schema"), nullptr);
}

}  // namespace
}  // namespace quern_core::vdbe
