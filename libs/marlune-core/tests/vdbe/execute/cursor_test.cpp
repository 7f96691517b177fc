// Opening, closing, scanning and seeking cursors from programs.
#include <gtest/gtest.h>

#include <shared_mutex>

#include "../vdbe_fixture.hpp"
#include "quern_core/schema/index.hpp"
#include "quern_core/schema/table.hpp"

namespace quern_core::vdbe {
namespace {

using testing::at;
using testing::Db;
using testing::fault_of;
using testing::index_slot;
using testing::pseudo_slot;
using testing::run;
using testing::sorter_slot;
using testing::table_slot;

Value i64(std::int64_t v) { return Value::from_i64(v); }
Value f64(double v) { return Value::from_f64(v); }
Value text(const char* s) { return Value::build_text(s); }

// Rows rowid -> (rowid, 'r<rowid>') for rowids first..last.
std::vector<std::pair<std::int64_t, std::vector<Value>>> rows(std::int64_t first, std::int64_t last) {
  std::vector<std::pair<std::int64_t, std::vector<Value>>> out;
  for (std::int64_t r = first; r <= last; ++r) out.push_back({r, {i64(r), text(("r" + std::to_string(r)).c_str())}});
  return out;
}

// Takes the first value of each row. A value that is no integer becomes -999, which none of the
// tables here has as a rowid, so a NULL shows up as a mismatch.
std::vector<std::int64_t> rowids(const testing::RunResult& out) {
  std::vector<std::int64_t> ids;
  for (const auto& row : out.rows) ids.push_back(row[0].is_integer() ? row[0].as_integer() : -999);
  return ids;
}

// Scans the table forwards (Rewind/Next) or backwards (Last/Prev), handing
// back each rowid.
Program scan(Db& db, std::size_t root, bool backwards) {
  // The two branches of each conditional are different instruction types, so both are wrapped in
  // Insn to give the expression one type. On an empty table, Rewind or Last jumps to Halt at 6; at
  // the end of a scan, Next or Prev falls through to the Noop.
  return db.program(
      {
          insn::OpenRead{0, root},                                         // 0
          backwards ? Insn(insn::Last{0, at(6)}) : Insn(insn::Rewind{0, at(6)}),  // 1
          insn::RowId{0, 1},                                               // 2
          insn::ResultRow{1, 1},                                           // 3
          backwards ? Insn(insn::Prev{0, at(2)}) : Insn(insn::Next{0, at(2)}),    // 4
          insn::Noop{},                                                    // 5
          insn::Halt{},                                                    // 6
      },
      4, {table_slot()});
}

TEST(VdbeCursor, ScansForwardsAndBackwards) {
  Db db;
  const std::size_t root = db.table(rows(1, 300));
  auto fwd = run(scan(db, root, false), db.pager());
  ASSERT_FALSE(fwd.error) << fwd.error->message();
  // The size is asserted first because front() and back() on an empty vector are undefined.
  ASSERT_EQ(fwd.rows.size(), 300u);
  EXPECT_EQ(rowids(fwd).front(), 1);
  EXPECT_EQ(rowids(fwd).back(), 300);
  auto back = run(scan(db, root, true), db.pager());
  ASSERT_EQ(back.rows.size(), 300u);
  EXPECT_EQ(rowids(back).front(), 300);
  EXPECT_EQ(rowids(back).back(), 1);

  // With no rows the first move must jump in both directions. If it fell through, RowId and
  // ResultRow would still send one row.
  const std::size_t empty = db.table({});
  EXPECT_TRUE(run(scan(db, empty, false), db.pager()).rows.empty());
  EXPECT_TRUE(run(scan(db, empty, true), db.pager()).rows.empty());
}

// Runs one seek over a table with rowids -6 to 6. The seek passed in must use cursor 0, read its
// key from register 2 and jump to 5, the Halt of the program built below.
struct SeekFixture {
  Db db;
  // The initialiser uses db, so db has to stay declared above root.
  std::size_t root = db.table(rows(-6, 6));

  // The rowid the cursor stands on after the seek, or none when it jumped.
  std::optional<std::int64_t> operator()(const Insn& seek, const Value& key) {
    // The key arrives as parameter 1 and Variable copies it to register 2, so one program shape
    // serves integers, text, blobs and NULL alike.
    Program p = db.program({insn::OpenRead{0, root}, insn::Variable{1, 2}, seek, insn::RowId{0, 1},
                            insn::ResultRow{1, 1}, insn::Halt{}},
                           4, {table_slot()});
    ProgramState s(p.register_count, 1);
    s.bind_at(1, key);
    auto out = run(p, s, db.pager());
    // An error is thrown on, because an empty result would otherwise look like a seek that jumped.
    if (out.error) throw std::runtime_error(out.error->message());
    if (out.rows.empty()) return std::nullopt;
    return out.rows[0][0].as_integer();
  }
};

TEST(VdbeCursor, SeekRowidTakesIntegersOnly) {
  SeekFixture seek;
  const Insn by_rowid = insn::SeekRowid{0, 2, at(5)};
  // Text '4' and the real -2.0 are whole numbers and find their rows. 7 is a valid rowid but lies
  // past the last row, so the seek jumps.
  EXPECT_EQ(seek(by_rowid, i64(3)), 3);
  EXPECT_EQ(seek(by_rowid, text("4")), 4);
  EXPECT_EQ(seek(by_rowid, f64(-2.0)), -2);
  EXPECT_EQ(seek(by_rowid, i64(7)), std::nullopt);
  // Rowid 2 exists, so 2.7, '2.5', the blob '2' and '0x2' would each give a hit if they were
  // truncated or parsed loosely. A jump shows that no such conversion took place.
  for (const Value& v : {text("abc"), f64(2.7), text("2.5"), Value(), Value::from_blob(Blob{'2'}), text("0x2")})
    EXPECT_EQ(seek(by_rowid, v), std::nullopt) << v.debug();
}

TEST(VdbeCursor, RowidSeeksRoundFractionsTheRightWay) {
  SeekFixture seek;
  // The leading false marks a seek by rowid; the index tests below pass true. SeekGE and SeekLE
  // take one more flag than SeekGT and SeekLT, which is why they are built by lambdas.
  const auto ge = [](bool eq) { return Insn(insn::SeekGE{false, 0, 2, 1, at(5), eq}); };
  const Insn gt = insn::SeekGT{false, 0, 2, 1, at(5)};
  const auto le = [](bool eq) { return Insn(insn::SeekLE{false, 0, 2, 1, at(5), eq}); };
  const Insn lt = insn::SeekLT{false, 0, 2, 1, at(5)};
  EXPECT_EQ(seek(ge(false), i64(3)), 3);
  EXPECT_EQ(seek(gt, i64(3)), 4);
  EXPECT_EQ(seek(le(false), i64(3)), 3);
  EXPECT_EQ(seek(lt, i64(3)), 2);
  EXPECT_EQ(seek(ge(false), text("3")), 3);
  // 6 is the last rowid, so nothing is greater and the seek jumps.
  EXPECT_EQ(seek(gt, i64(6)), std::nullopt);
  EXPECT_EQ(seek(ge(true), i64(9)), std::nullopt);

  // A fraction lies between two rowids, so rounding must fit the operator. Cutting 4.5 to 4 and
  // keeping the operator would give 4 for SeekGE and 3 for SeekLT, where 5 and 4 are right. Below
  // zero, cutting goes upwards: -4.5 becomes -4, which suits SeekGE but would be too high for
  // SeekLE.
  EXPECT_EQ(seek(ge(false), f64(4.5)), 5);
  EXPECT_EQ(seek(le(false), f64(4.5)), 4);
  EXPECT_EQ(seek(gt, f64(-4.5)), -4);
  EXPECT_EQ(seek(lt, f64(-4.5)), -5);
  EXPECT_EQ(seek(ge(false), f64(-4.5)), -4);
  EXPECT_EQ(seek(lt, f64(4.5)), 4);
  // Numeric text is turned into a number first and then rounds like the real 4.5.
  EXPECT_EQ(seek(ge(false), text("4.5")), 5);

  // Text and blobs sort above every rowid.
  EXPECT_EQ(seek(ge(false), text("abc")), std::nullopt);
  EXPECT_EQ(seek(gt, Value::from_blob(Blob{1})), std::nullopt);
  EXPECT_EQ(seek(lt, text("abc")), 6);
  EXPECT_EQ(seek(le(false), Value::from_blob(Blob{1})), 6);
  // NULL compares true with no rowid, so all four seeks jump. If NULL merely sorted below the
  // integers, SeekGE and SeekGT would land on -6.
  for (const Insn& s : {ge(false), gt, le(false), lt}) EXPECT_EQ(seek(s, Value()), std::nullopt) << s.debug();
}

// An index on t(b) with b's collation NOCASE in the table.
struct IndexFixture {
  Db db;
  std::shared_ptr<BTreeTable> table;
  std::shared_ptr<Index> index;
  std::size_t table_root = 0;
  std::size_t index_root = 0;

  // The table is built first because Index::from_sql reads it, and both go into the schema, where
  // opening an index cursor looks for the collations. Programs open table_root and index_root, the
  // pages the trees really got, and not the 2 and 3 passed to from_sql.
  explicit IndexFixture(bool desc = false) {
    table = std::make_shared<BTreeTable>(*BTreeTable::from_sql("CREATE TABLE t(a INTEGER, b TEXT COLLATE NOCASE)", 2));
    index = std::make_shared<Index>(
        *Index::from_sql(desc ? "CREATE INDEX i ON t(b DESC)" : "CREATE INDEX i ON t(b)", 3, *table));
    db.conn->schema->schema.add_btree_table(table);
    db.conn->schema->schema.add_index(index);
    table_root = db.table({{1, {i64(1), text("apple")}}, {2, {i64(2), text("Banana")}}, {3, {i64(3), text("cherry")}}});
    const bool flags[] = {desc};
    // Each key ends with the rowid of its row. Under NOCASE 'Banana' sorts between the other two;
    // compared as bytes it would come before 'apple', as capitals have lower codes. With desc set,
    // the same keys end up in reverse order.
    std::vector<std::vector<Value>> keys = {{text("apple"), i64(1)}, {text("Banana"), i64(2)}, {text("cherry"), i64(3)}};
    index_root = db.index(keys, IndexKeyLayout::from_columns(flags, true), {CollationSeq::NoCase});
  }
};

TEST(VdbeCursor, IndexCursorsTakeTheTableColumnsCollations) {
  IndexFixture f;
  Program p = f.db.program({insn::OpenRead{0, f.index_root}, insn::Halt{}}, 4, {index_slot(f.index)});
  ProgramState s(p.register_count, 1);
  ASSERT_FALSE(run(p, s, f.db.pager()).error);
  // Halt leaves the cursor open in its slot, so it can be inspected after the run.
  CursorSlots slots = s.cursors();
  BTreeCursor& c = slots.get(0).as_btree();
  // The index's SQL names no collation; NOCASE comes from column b of the table. The list has one
  // entry although the key has two columns, b and the trailing rowid.
  EXPECT_EQ(c.collations, std::vector<CollationSeq>{CollationSeq::NoCase});
  ASSERT_TRUE(c.index_key_layout.has_value());
  EXPECT_EQ(c.index_key_layout->key_column_count, 2u);
  EXPECT_TRUE(c.index_key_layout->has_rowid);
  EXPECT_EQ(c.root_page, f.index_root);
}

TEST(VdbeCursor, IndexOfAnUnknownTableComparesBinary) {
  IndexFixture f;
  // The copy differs in its table name alone. No table "gone" is in the schema, so there is no
  // column to take a collation from.
  auto orphan = std::make_shared<Index>(*f.index);
  orphan->table_name = "gone";
  Program p = f.db.program({insn::OpenWrite{0, RegisterOrLiteral::literal(f.index_root), "i"}, insn::Halt{}}, 4,
                           {index_slot(orphan)});
  ProgramState s(p.register_count, 1);
  ASSERT_FALSE(run(p, s, f.db.pager()).error);
  CursorSlots slots = s.cursors();
  // An empty list stands for binary comparison. The cursor still opens, and as an index, so a
  // missing table is no error here.
  EXPECT_TRUE(slots.get(0).as_btree().collations.empty());
  EXPECT_TRUE(slots.get(0).as_btree().is_index());
}

TEST(VdbeCursor, IndexCursorsNeedTheSchemaReadLock) {
  IndexFixture f;
  Program p = f.db.program({insn::OpenRead{0, f.index_root}, insn::Halt{}}, 4, {index_slot(f.index)});
  ProgramState s(p.register_count, 1);
  // This thread holds the write lock during the whole run. If OpenRead waited for the lock, the
  // test would hang, so it has to give up at once with SchemaLocked.
  std::unique_lock writer(f.db.conn->schema->lock);
  auto out = run(p, s, f.db.pager());
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->kind(), QuernError::SchemaLocked);
  EXPECT_EQ(out.error->message(), "Schema is locked for write");
  CursorSlots slots = s.cursors();
  // A failed open must leave the slot empty and not hold a half-built cursor.
  EXPECT_FALSE(slots.slot(0).has_value());
}

TEST(VdbeCursor, OpenWriteRootFromARegister) {
  Db db;
  const std::size_t root = db.table(rows(1, 3));
  // The root page is read from register 1 at run time. RowId writes to register 2.
  Program p = db.program({insn::OpenWrite{0, RegisterOrLiteral::reg(1), "t"}, insn::Rewind{0, at(5)},
                          insn::RowId{0, 2}, insn::ResultRow{2, 1}, insn::Next{0, at(2)}, insn::Halt{}},
                         4, {table_slot()});
  ProgramState s(p.register_count, 1);
  // The register is set on the state before the first step, since no instruction of the program
  // loads it.
  s.registers[1].content = i64(static_cast<std::int64_t>(root));
  auto out = run(p, s, db.pager());
  ASSERT_FALSE(out.error);
  EXPECT_EQ(rowids(out), (std::vector<std::int64_t>{1, 2, 3}));

  ProgramState t(p.register_count, 1);
  // The text holds the digits of the right page, yet it is refused: a root page gets no
  // conversion, unlike the keys of a rowid seek.
  t.registers[1].content = text(std::to_string(root).c_str());
  out = run(p, t, db.pager());
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "Internal error: OpenWrite: the value in root_page is not an integer");
}

// The range test stands at the head of the loop and Next returns to it at 4, so an entry is
// checked before its rowid is sent. The jump of IdxGT and the jump of a failed seek share the Halt
// at 9.
TEST(VdbeCursor, IndexSeeksAndRangeEnds) {
  IndexFixture f;
  // SeekGE 'BANANA' (NOCASE) then IdxGT 'cherry' ends the range.
  Program p = f.db.program(
      {
          insn::OpenRead{0, f.index_root},          // 0
          insn::String8{"BANANA", 1},               // 1
          insn::SeekGE{true, 0, 1, 1, at(9), false},  // 2
          insn::String8{"cherry", 2},               // 3
          insn::IdxGT{0, 2, 1, at(9)},              // 4
          insn::IdxRowId{0, 3},                     // 5
          insn::ResultRow{3, 1},                    // 6
          insn::Next{0, at(4)},                     // 7
          insn::Noop{},                             // 8
          insn::Halt{},                             // 9
      },
      4, {index_slot(f.index)});
  auto out = run(p, f.db.pager());
  ASSERT_FALSE(out.error) << out.error->message();
  // The seek passes over 'apple' and stops on 'Banana' (2), which is not past 'cherry'. 'cherry'
  // (3) equals the bound, is not greater and so is still included; then Next finds no more
  // entries.
  EXPECT_EQ(rowids(out), (std::vector<std::int64_t>{2, 3}));
}

TEST(VdbeCursor, IdxComparisonsFollowDescendingColumns) {
  IndexFixture f(true);  // b DESC: cherry, Banana, apple
  // The comparison asks where the entry under the cursor stands relative to the key in index
  // order, not which text is greater. jumps tells whether the instruction takes its branch to 7.
  struct Case {
    Insn cmp;
    const char* key;
    bool jumps;
  };
  // On the first entry, 'cherry'.
  const Case cases[] = {
      {insn::IdxLT{0, 1, 1, at(7)}, "Banana", true},   // cherry sorts before Banana here
      {insn::IdxGE{0, 1, 1, at(7)}, "Banana", false},
      {insn::IdxLE{0, 1, 1, at(7)}, "CHERRY", true},
      {insn::IdxGT{0, 1, 1, at(7)}, "CHERRY", false},
      {insn::IdxGE{0, 1, 1, at(7)}, "cherry", true},
      {insn::IdxGT{0, 1, 1, at(7)}, "zebra", true},
  };
  // For DESC the order is zebra, cherry, Banana. So 'cherry' is less than 'Banana' and greater
  // than 'zebra', while 'CHERRY' is equal under NOCASE: IdxLE and IdxGE jump on equality and IdxGT
  // does not.
  for (const Case& c : cases) {
    Program p = f.db.program({insn::OpenRead{0, f.index_root}, insn::Rewind{0, at(7)}, insn::String8{c.key, 1}, c.cmp,
                              insn::Integer{1, 2}, insn::ResultRow{2, 1}, insn::Noop{}, insn::Halt{}},
                             4, {index_slot(f.index)});
    auto out = run(p, f.db.pager());
    ASSERT_FALSE(out.error);
    // The branch goes to the Halt at 7, past the ResultRow at 5, so no rows means that the jump
    // was taken.
    EXPECT_EQ(out.rows.empty(), c.jumps) << c.cmp.debug() << " " << c.key;
  }
  // A cursor on no entry jumps.
  Program off = f.db.program({insn::OpenRead{0, f.index_root}, insn::String8{"x", 1}, insn::IdxGE{0, 1, 1, at(5)},
                              insn::Integer{1, 2}, insn::ResultRow{2, 1}, insn::Halt{}},
                             4, {index_slot(f.index)});
  // No Rewind comes before IdxGE, so there is no entry to compare. The jump to 5 skips the row.
  EXPECT_TRUE(run(off, f.db.pager()).rows.empty());
}

TEST(VdbeCursor, ExistenceTests) {
  IndexFixture f;
  // Returns 1 when the instruction continued, 0 when it jumped.
  auto probe = [&](Insn test, std::vector<Value> key, std::size_t root, CursorTableEntry slot) {
    // For a key of n values, OpenRead is at 0, the Variables at 1 to n, the test at n + 1 and Halt
    // at n + 4. That gives a jump target of 6 for two values and 5 for one; a wrong target would
    // make the probe count the wrong thing.
    std::vector<Insn> insns = {insn::OpenRead{0, root}};
    for (std::size_t k = 0; k < key.size(); ++k) insns.push_back(insn::Variable{k + 1, k + 1});
    insns.push_back(test);
    // Register 9 lies clear of the key, which starts at register 1.
    insns.push_back(insn::Integer{1, 9});
    insns.push_back(insn::ResultRow{9, 1});
    insns.push_back(insn::Halt{});
    Program p = f.db.program(std::move(insns), 12, {std::move(slot)});
    ProgramState s(p.register_count, 1);
    for (std::size_t k = 0; k < key.size(); ++k) s.bind_at(k + 1, key[k]);
    auto out = run(p, s, f.db.pager());
    // Throwing keeps an error apart from the empty result of a jump.
    if (out.error) throw std::runtime_error(out.error->message());
    return out.rows.size();
  };
  // Found jumps when the key is present, NotFound and NoConflict when it is absent. A key that is
  // there thus gives 0 for Found and 1 for the other two.
  auto found = [](std::size_t n, std::size_t jump_to) { return Insn(insn::Found{0, at(jump_to), 1, n}); };
  auto not_found = [](std::size_t n, std::size_t jump_to) { return Insn(insn::NotFound{0, at(jump_to), 1, n}); };
  auto no_conflict = [](std::size_t n, std::size_t jump_to) { return Insn(insn::NoConflict{0, at(jump_to), 1, n}); };
  // Key of two values (b, rowid): its Halt is at 6.
  EXPECT_EQ(probe(found(2, 6), {text("APPLE"), i64(1)}, f.index_root, index_slot(f.index)), 0u);
  // 'apple' is in the index, but with rowid 1. Both values take part in the comparison, so
  // ('apple', 2) is no hit.
  EXPECT_EQ(probe(found(2, 6), {text("apple"), i64(2)}, f.index_root, index_slot(f.index)), 1u);
  EXPECT_EQ(probe(not_found(2, 6), {text("apple"), i64(2)}, f.index_root, index_slot(f.index)), 0u);
  EXPECT_EQ(probe(not_found(2, 6), {text("cherry"), i64(3)}, f.index_root, index_slot(f.index)), 1u);
  EXPECT_EQ(probe(no_conflict(2, 6), {text("cherry"), i64(3)}, f.index_root, index_slot(f.index)), 1u);
  EXPECT_EQ(probe(no_conflict(2, 6), {text("date"), i64(4)}, f.index_root, index_slot(f.index)), 0u);
  // A key with a NULL never conflicts: the b-tree is not even read (the root
  // page here does not exist).
  EXPECT_EQ(probe(no_conflict(2, 6), {Value(), i64(4)}, 999, index_slot(f.index)), 0u);
  // NotExists by rowid on the table; its Halt is at 5.
  EXPECT_EQ(probe(insn::NotExists{0, 1, at(5)}, {i64(2)}, f.table_root, table_slot()), 1u);
  // NotExists jumps when the rowid is missing: 2 is in the table and continues, 9 is not and
  // jumps.
  EXPECT_EQ(probe(insn::NotExists{0, 1, at(5)}, {i64(9)}, f.table_root, table_slot()), 0u);

  // A record register instead of a run of registers.
  Program p = f.db.program({insn::OpenRead{0, f.index_root}, insn::String8{"banana", 1}, insn::Integer{2, 2},
                            insn::MakeRecord{1, 2, 3, std::nullopt}, insn::Found{0, at(7), 3, 0},
                            insn::Integer{1, 9}, insn::ResultRow{9, 1}, insn::Halt{}},
                           12, {index_slot(f.index)});
  // A count of 0 says that register 3 holds a finished record. ('banana', 2) matches the entry
  // ('Banana', 2) under NOCASE, so Found jumps to Halt and no row is sent.
  EXPECT_TRUE(run(p, f.db.pager()).rows.empty());
  // Register 3 is never filled, so there is no record to search with. That must be an error and
  // not count as a key that was not found.
  Program bad = f.db.program({insn::OpenRead{0, f.index_root}, insn::NotFound{0, at(2), 3, 0}, insn::Halt{}}, 12,
                             {index_slot(f.index)});
  auto out = run(bad, f.db.pager());
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "Internal error: NotFound: exepected a record in the register");
}

TEST(VdbeCursor, CountAndSeekEnd) {
  Db db;
  const std::size_t root = db.table(rows(1, 250));
  // SeekEnd puts the cursor behind the last entry, so Prev lands on the last one and jumps to 5.
  // If Prev found nothing, the Halt at 4 would end the program without a row.
  Program p = db.program({insn::OpenRead{0, root}, insn::Count{0, 1, true}, insn::SeekEnd{0}, insn::Prev{0, at(5)},
                          insn::Halt{}, insn::RowId{0, 2}, insn::ResultRow{1, 2}, insn::Halt{}},
                         4, {table_slot()});
  auto out = run(p, db.pager());
  ASSERT_FALSE(out.error) << out.error->message();
  ASSERT_EQ(out.rows.size(), 1u);
  // Both values are 250 but are reached in different ways: the first is the number of entries from
  // Count, the second the rowid that Prev landed on.
  EXPECT_EQ(out.rows[0][0], i64(250));
  EXPECT_EQ(out.rows[0][1], i64(250));
}

// DeferredSeek moves nothing; the first Column of the table cursor seeks,
// the second does not seek again.
TEST(VdbeCursor, DeferredSeekHappensAtTheFirstRead) {
  IndexFixture f;
  Program p = f.db.program(
      {
          insn::OpenRead{0, f.table_root},          // 0 table
          insn::OpenRead{1, f.index_root},          // 1 index
          insn::Last{1, at(9)},                     // 2 index on 'cherry' (rowid 3)
          insn::Rewind{0, at(9)},                   // 3 table on rowid 1
          insn::DeferredSeek{1, 0},                 // 4
          insn::Column{0, 1, 1, std::nullopt},      // 5 seeks rowid 3
          insn::Rewind{0, at(9)},                   // 6 back to rowid 1
          insn::Column{0, 1, 2, std::nullopt},      // 7 no second seek
          insn::ResultRow{1, 2},                    // 8
          insn::Halt{},                             // 9
      },
      4, {table_slot(), index_slot(f.index)});
  ProgramState s(p.register_count, 2);
  auto out = run(p, s, f.db.pager());
  ASSERT_FALSE(out.error) << out.error->message();
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(out.rows[0][0], text("cherry"));
  // 'apple' belongs to rowid 1, where the second Rewind put the cursor. A seek still pending would
  // have moved it to rowid 3 again and read 'cherry'.
  EXPECT_EQ(out.rows[0][1], text("apple"));
  // Pending seeks are kept by the table cursor's number, here 0, and the entry is cleared once the
  // seek is done.
  EXPECT_FALSE(s.deferred_seeks[0].has_value());

  // RowId resolves it from the index entry's trailing rowid.
  Program q = f.db.program({insn::OpenRead{0, f.table_root}, insn::OpenRead{1, f.index_root}, insn::Rewind{1, at(7)},
                            insn::Next{1, at(4)}, insn::DeferredSeek{1, 0}, insn::RowId{0, 1}, insn::ResultRow{1, 1},
                            insn::Halt{}},
                           4, {table_slot(), index_slot(f.index)});
  out = run(q, f.db.pager());
  ASSERT_FALSE(out.error) << out.error->message();
  // Rewind and Next put the index on its second entry, 'Banana' with rowid 2. The table cursor was
  // never placed on a row, so the 2 can only come through the deferred seek.
  EXPECT_EQ(rowids(out), std::vector<std::int64_t>{2});
}

TEST(VdbeCursor, EphemeralCursorsStartEmptyEveryTime) {
  Db db;
  Program p = db.program({insn::OpenEphemeral{0, true}, insn::OpenAutoindex{1}, insn::Halt{}}, 4,
                         {table_slot(), table_slot()});
  ProgramState s(p.register_count, 2);
  ASSERT_FALSE(run(p, s, db.pager()).error);
  {
    // The references taken here end with the block. The second run replaces the cursors, so they
    // must not be used after it.
    CursorSlots slots = s.cursors();
    BTreeCursor& t = slots.get(0).as_btree();
    EXPECT_FALSE(t.at_entry);
    // The tree lives in a pager of its own, so writing to it leaves the database's pages alone.
    EXPECT_NE(t.pager, db.pager());
    // The keys below hold a pointer to this record, so it must outlive both inserts.
    const ImmutableRecord rec = ImmutableRecord::from_values(std::vector<Value>{i64(5)});
    ASSERT_TRUE(testing::drive_cursor([&] { return t.insert(BTreeKey::table(7, &rec), false); }));
    ASSERT_TRUE(testing::drive_cursor([&] { return t.rewind(); }));
    // This proves that row 7 really is in the tree; otherwise the check for emptiness after the
    // second run would show nothing.
    EXPECT_TRUE(t.at_entry);
    // The second slot holds an index tree: records are its keys.
    BTreeCursor& i = slots.get(1).as_btree();
    ASSERT_TRUE(testing::drive_cursor([&] { return i.insert(BTreeKey::index(&rec), false); }));
  }
  // Opening again gives an empty tree.
  s.pc = 0;
  // With pc back at 0 the same program runs over the same state, whose slots still hold the filled
  // trees from the first run.
  ASSERT_FALSE(run(p, s, db.pager()).error);
  CursorSlots slots = s.cursors();
  BTreeCursor& t = slots.get(0).as_btree();
  ASSERT_TRUE(testing::drive_cursor([&] { return t.rewind(); }));
  // Rewind finds no entry, so row 7 is gone: the second open made a new tree and did not reuse the
  // old one.
  EXPECT_FALSE(t.at_entry);
}

TEST(VdbeCursor, EphemeralIndexKeepsItsColumnCollations) {
  IndexFixture f;
  // The false asks for an index tree instead of a table, and the slot's index then supplies the
  // collations, as it does for an index stored in the database.
  Program p = f.db.program({insn::OpenEphemeral{0, false}, insn::Halt{}}, 4, {index_slot(f.index)});
  ProgramState s(p.register_count, 1);
  ASSERT_FALSE(run(p, s, f.db.pager()).error);
  CursorSlots slots = s.cursors();
  EXPECT_EQ(slots.get(0).as_btree().collations, std::vector<CollationSeq>{CollationSeq::NoCase});
  EXPECT_TRUE(slots.get(0).as_btree().is_index());
}

// Only the first 64 columns carry a sort direction; later ones sort
// ascending whatever they declare.
TEST(VdbeCursor, WideIndexesKeepSixtyFourDirections) {
  Db db;
  auto wide = std::make_shared<Index>();
  wide->name = "wide";
  wide->table_name = "t";
  // The descending columns sit around the limit: 63 has the last bit of the 64-bit mask, 64 is the
  // first column without one, and 1 is an ordinary case.
  for (std::size_t k = 0; k < 66; ++k) {
    const bool desc = k == 1 || k == 63 || k == 64;
    wide->columns.push_back(IndexColumn{"c" + std::to_string(k), desc ? ast::SortOrder::Desc : ast::SortOrder::Asc, k,
                                        std::nullopt, std::nullopt});
  }
  Program p = db.program({insn::OpenAutoindex{0}, insn::Halt{}}, 4, {index_slot(wide)});
  ProgramState s(p.register_count, 1);
  ASSERT_FALSE(run(p, s, db.pager()).error);
  CursorSlots slots = s.cursors();
  const IndexKeyLayout& layout = *slots.get(0).as_btree().index_key_layout;
  // Bit k stands for column k, so just bits 1 and 63 are set. Column 64 must leave no trace;
  // shifting a 64-bit value by 64 is undefined in C++ and could set a wrong bit.
  EXPECT_EQ(layout.sort_order_mask, (std::uint64_t{1} << 1) | (std::uint64_t{1} << 63));
  // The 66 declared columns plus the trailing rowid make 67. The limit applies to the directions,
  // not to the number of key columns.
  EXPECT_EQ(layout.key_column_count, 67u);
}

TEST(VdbeCursor, PseudoAndClose) {
  Db db;
  // Slot 1 has not been opened when Close reaches it, and closing an empty slot is no error.
  Program p = db.program({insn::Close{1}, insn::OpenPseudo{0, 1, 2}, insn::Column{0, 0, 1, std::nullopt},
                          insn::ResultRow{1, 1}, insn::Close{0}, insn::Halt{}},
                         4, {pseudo_slot(), table_slot()});
  ProgramState s(p.register_count, 2);
  // Register 1 starts as 4 and is also where Column writes, so the NULL in the row shows that
  // Column did store its result.
  s.registers[1].content = i64(4);
  auto out = run(p, s, db.pager());
  ASSERT_FALSE(out.error);
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_TRUE(out.rows[0][0].is_null());  // no record yet
  CursorSlots slots = s.cursors();
  EXPECT_FALSE(slots.slot(0).has_value());
}

TEST(VdbeCursor, WrongSlotKindsAreInternalFaults) {
  Db db;
  auto fault = [&](Insn i, CursorTableEntry slot) {
    // OpenPseudo puts a pseudo cursor in slot 0 whatever kind the slot declares. Declared kind and
    // open cursor can therefore differ when the instruction under test runs at 1.
    Program p = db.program({insn::OpenPseudo{0, 1, 1}, std::move(i), insn::Halt{}}, 4, {std::move(slot)});
    return fault_of([&] { (void)run(p, db.pager()); });
  };
  // The messages here name the kind the slot declares: Next reports a sorter although the open
  // cursor is a pseudo one.
  EXPECT_EQ(fault(insn::Rewind{0, at(2)}, pseudo_slot()), "Rewind on pseudo cursor");
  EXPECT_EQ(fault(insn::Next{0, at(2)}, sorter_slot()), "Next on sorter cursor");
  EXPECT_EQ(fault(insn::OpenRead{0, 2}, sorter_slot()), "OpenRead on sorter cursor");
  EXPECT_EQ(fault(insn::OpenEphemeral{0, true}, pseudo_slot()), "OpenEphemeral on pseudo cursor");
  // Here the slot declares a table, and the fault comes from the cursor itself, which OpenPseudo
  // made and which has no b-tree to move in.
  EXPECT_EQ(fault(insn::SeekEnd{0}, table_slot()), "Cursor is not a btree");
}

}  // namespace
}  // namespace quern_core::vdbe
