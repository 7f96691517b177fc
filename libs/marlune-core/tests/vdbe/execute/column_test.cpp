// Reading columns and rowids, records, STRICT type checks, and a SELECT
// program built with the builder running end to end over a B-tree.
#include <gtest/gtest.h>

#include "../vdbe_fixture.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core::vdbe {
namespace {

using testing::at;
using testing::Db;
using testing::Exec;
using testing::fault_of;
using testing::pseudo_slot;
using testing::run;
using testing::sorter_slot;
using testing::table_slot;

Value i64(std::int64_t v) { return Value::from_i64(v); }
Value f64(double v) { return Value::from_f64(v); }
Value text(const char* s) { return Value::build_text(s); }

TEST(VdbeColumn, ColumnsDefaultsAndNullRows) {
  Db db;
  const std::size_t root = db.table({{1, {i64(1), text("x"), f64(2.5)}}, {2, {i64(2)}}});
  // For each row: columns 1 and 5 (with default 'd') and the rowid; then,
  // after NullRow, column 1 and the rowid read NULL and Next finds no entry.
  Program p = db.program(
      {
          insn::OpenRead{0, root},                // 0
          insn::Rewind{0, at(8)},                 // 1
          insn::Column{0, 1, 1, std::nullopt},    // 2
          insn::Column{0, 5, 2, text("d")},       // 3
          insn::RowId{0, 4},                      // 4
          insn::Null{3, std::nullopt},            // 5
          insn::ResultRow{1, 4},                  // 6
          insn::Next{0, at(2)},                   // 7
          insn::NullRow{0},                       // 8
          insn::Column{0, 1, 3, text("d")},       // 9
          insn::RowId{0, 4},                      // 10
          insn::ResultRow{3, 2},                  // 11
          insn::Next{0, at(2)},                   // 12
          insn::Halt{},                           // 13
      },
      6, {table_slot()});
  auto out = run(p, db.pager());
  ASSERT_FALSE(out.error) << out.error->message();
  // Two rows come from the loop and one from after NullRow. Had the second Next found an entry, it
  // would have jumped back to 2 and sent more.
  ASSERT_EQ(out.rows.size(), 3u);
  EXPECT_EQ(out.rows[0], (std::vector<Value>{text("x"), text("d"), Value(), i64(1)}));
  // The short row: column 1 is past its end, no default: NULL.
  EXPECT_EQ(out.rows[1], (std::vector<Value>{Value(), text("d"), Value(), i64(2)}));
  // NullRow beats the default: column 1 carries 'd' at instruction 9 and still reads NULL, whereas
  // a column past the end of a real row gives its default.
  EXPECT_EQ(out.rows[2], (std::vector<Value>{Value(), Value()}));
}

TEST(VdbeColumn, RowidOffAnEntryIsNull) {
  Db db;
  const std::size_t root = db.table({{5, {i64(1)}}});
  // No Rewind or seek follows OpenRead, so the cursor stands on no entry. Column then gives NULL
  // and not its default of 9, and IdxRowId gives NULL on a table cursor too.
  Program p = db.program({insn::OpenRead{0, root}, insn::RowId{0, 1}, insn::IdxRowId{0, 2},
                          insn::Column{0, 0, 3, i64(9)}, insn::ResultRow{1, 3}, insn::Halt{}},
                         4, {table_slot()});
  auto out = run(p, db.pager());
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.rows[0], (std::vector<Value>{Value(), Value(), Value()}));
}

TEST(VdbeColumn, PseudoAndSorterSlots) {
  Exec x(4, {pseudo_slot(), sorter_slot()});
  {
    // The slots are filled by hand, with no Open instruction, and this view of them ends with the
    // block, before x runs instructions on the same state.
    CursorSlots slots = x.state.cursors();
    slots.slot(0) = Cursor{PseudoCursor{ImmutableRecord::from_values(std::vector<Value>{i64(7), text("s")})}};
    // The sorter pointer is null, so the refusal of RowId below has to come from the kind of
    // cursor and not from anything read out of a sorter.
    slots.slot(1) = Cursor{std::shared_ptr<Sorter>()};
  }
  ASSERT_TRUE(x(insn::Column{0, 1, 1, std::nullopt}));
  EXPECT_EQ(x.get(1), text("s"));
  // The record has columns 0 and 1. A missing column without a default reads NULL on a table
  // cursor but is a fault on a pseudo cursor.
  EXPECT_EQ(fault_of([&] { (void)x(insn::Column{0, 2, 1, std::nullopt}); }), "Column 2 past the pseudo cursor's record");
  EXPECT_EQ(x(insn::RowId{0, 1}).error().message(), "Internal error: RowId: cursor is not a table or virtual cursor");
  EXPECT_EQ(x(insn::RowId{1, 1}).error().message(), "Internal error: RowId: cursor is not a table or virtual cursor");
}

TEST(VdbeColumn, MakeRecordPacksRegisters) {
  Exec x;
  x.set(1, i64(3));
  x.set(2, text("abc"));
  x.set(3, Value());
  ASSERT_TRUE(x(insn::MakeRecord{1, 3, 5, std::nullopt}));
  // This is a reference into register 5, so nothing may overwrite that register while rec is in
  // use. std::get throws if the register holds something other than a record.
  const auto& rec = std::get<ImmutableRecord>(x.state.registers[5].content);
  ASSERT_EQ(rec.column_count(), 3u);
  EXPECT_EQ(rec.to_owned(0), i64(3));
  EXPECT_EQ(rec.to_owned(1), text("abc"));
  EXPECT_TRUE(rec.to_owned(2).is_null());
  // Packing from registers must come to the same length as building the record from values
  // directly. Lengths are compared here, not bytes.
  EXPECT_EQ(rec.payload().size(), ImmutableRecord::from_values(std::vector<Value>{i64(3), text("abc"), Value()})
                                      .payload()
                                      .size());
  // The range in the message is half open: 14 + 3 = 17 and, for ResultRow below, 15 + 2 = 17, so
  // register 16 is the last one asked for in both.
  EXPECT_EQ(fault_of([&] { (void)x(insn::MakeRecord{14, 3, 5, std::nullopt}); }),
            "registers 14..17 are past the register file");
  EXPECT_EQ(fault_of([&] { (void)x(insn::ResultRow{15, 2}); }), "registers 15..17 are past the register file");
}

TEST(VdbeColumn, TypeCheckOfStrictTables) {
  auto table = std::make_shared<BTreeTable>(
      *BTreeTable::from_sql("CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b TEXT, c ANY, d REAL) STRICT", 2));
  // The values of row go into registers from 1 on. An empty error means the check passes, and
  // after then holds what the registers must contain; after is not read for a refused row.
  struct Case {
    std::vector<Value> row;
    std::optional<std::string> error;
    std::vector<Value> after;
  };
  // The check converts in place where nothing is lost: text '5' becomes 5 in a, 2 becomes '2' in b
  // and 3 becomes 3.0 in d. 1.5 has no exact integer and 'abc' is no number, so these are refused.
  // The NULL id passes because that column is the rowid alias.
  const Case cases[] = {
      {{Value(), text("5"), text("x"), Value(), f64(1.0)}, std::nullopt,
       {Value(), i64(5), text("x"), Value(), f64(1.0)}},
      {{Value(), f64(1.5), text("x"), i64(1), f64(1.0)},
       "Runtime error: cannot store REAL value in INTEGER column t.a (19)", {}},
      {{Value(), i64(1), Value(), i64(1), f64(1.0)}, "Runtime error: cannot store NULL value in TEXT column t.b (19)", {}},
      {{Value(), i64(1), i64(2), i64(1), i64(3)}, std::nullopt, {Value(), i64(1), text("2"), i64(1), f64(3.0)}},
      {{Value(), i64(1), text("x"), i64(1), text("abc")},
       "Runtime error: cannot store TEXT value in REAL column t.d (19)", {}},
  };
  for (const Case& c : cases) {
    Exec x;
    for (std::size_t k = 0; k < c.row.size(); ++k) x.set(k + 1, c.row[k]);
    auto r = x(insn::TypeCheck{1, c.row.size(), true, table});
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), *c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    for (std::size_t k = 0; k < c.after.size(); ++k) {
      // The type is compared on its own as well, so an integer 3 left in the REAL column is caught
      // even if it compares equal to 3.0.
      EXPECT_EQ(x.get(k + 1).value_type(), c.after[k].value_type()) << k;
      EXPECT_EQ(x.get(k + 1), c.after[k]) << k;
    }
  }
  // A NULL primary key that is no rowid alias is refused.
  auto keyed = std::make_shared<BTreeTable>(*BTreeTable::from_sql("CREATE TABLE k(a TEXT PRIMARY KEY) STRICT", 2));
  // Register 1 is never set here and counts as NULL.
  Exec x;
  EXPECT_EQ(x(insn::TypeCheck{1, 1, true, keyed}).error().message(),
            "Runtime error: NOT NULL constraint failed: k.a (19)");
  auto loose = std::make_shared<BTreeTable>(*BTreeTable::from_sql("CREATE TABLE l(a)", 2));
  EXPECT_EQ(fault_of([&] { (void)x(insn::TypeCheck{1, 1, true, loose}); }), "TypeCheck on a table that is not STRICT");
}

// SELECT a, b, c FROM t WHERE a > 1, as the compiler writes it: constants
// hoisted behind the Transaction, Column with literal defaults.
TEST(VdbeColumn, SelectProgramRunsEndToEnd) {
  Db db;
  std::vector<std::pair<std::int64_t, std::vector<Value>>> rows;
  // Odd rowids get two values and even ones three, so column c must come from the default 7.5 in
  // the first case and from the record, r * 0.5, in the second.
  for (std::int64_t r = 1; r <= 400; ++r) {
    if (r % 2 == 0) rows.push_back({r, {i64(r), text(("name" + std::to_string(r)).c_str()), f64(r * 0.5)}});
    else rows.push_back({r, {i64(r), text(("name" + std::to_string(r)).c_str())}});  // written before c was added
  }
  const std::size_t root = db.table(rows);
  auto table = std::make_shared<BTreeTable>(
      *BTreeTable::from_sql("CREATE TABLE t(a INTEGER, b TEXT, c REAL DEFAULT 7.5)", static_cast<PageNumber>(root)));
  db.conn->schema->schema.add_btree_table(table);
  // The cookie has to be in the header before set_schema is given it below, as the program is tied
  // to schema 3.
  db.db.header->lock()->schema_cookie = 3;

  ProgramBuilder b(ProgramBuilderOptions{1, 16, 4, CompileMode::Normal});
  b.set_schema(*db.db.header->lock());
  b.begin_program();
  const std::size_t cursor = b.alloc_cursor_id(CursorType{CursorType::BTreeTable{table}});
  const std::size_t one = b.allocate_register();
  // ResultRow takes one run of registers, so the three columns need neighbouring ones.
  const std::size_t out = b.allocate_registers(3);
  const BranchOffset done = b.allocate_label();
  const BranchOffset head = b.allocate_label();
  const BranchOffset skip = b.allocate_label();
  b.emit_insn(insn::OpenRead{cursor, root});
  b.emit_insn(insn::Rewind{cursor, done});
  // The label binds to whatever is emitted next, so this call must stand directly before the first
  // instruction of the loop body.
  b.preassign_label_to_next_insn(head);
  b.emit_column(cursor, 0, out);
  b.emit_insn(insn::Integer{1, one});
  // This marks the instruction emitted last, so nothing may come between it and the Integer. The
  // constant is then set once, outside the loop it was emitted in.
  b.mark_last_insn_constant();
  // The test is the inverse of the WHERE clause: a row with a <= 1 jumps to skip, before b and c
  // are read.
  b.emit_insn(insn::Le{out, one, skip, CmpInsFlags{}.with_affinity('C'), std::nullopt});
  b.emit_column(cursor, 1, out + 1);
  b.emit_column(cursor, 2, out + 2);
  b.emit_insn(insn::ResultRow{out, 3});
  // A rejected row lands on Next, so the scan moves on instead of ending.
  b.preassign_label_to_next_insn(skip);
  b.emit_insn(insn::Next{cursor, head});
  b.preassign_label_to_next_insn(done);
  b.epilogue(EpilogueTransaction::Read);
  Program p = std::move(b).build(db.db.header, false);
  // This program does not come from db.program, so its connection is set by hand.
  p.connection = db.conn;

  ProgramState s(p.register_count, p.cursor_table.size());
  // A single step stops at the first row, which lets the test see the read transaction while it is
  // open.
  auto first = p.step(s, nullptr, db.pager());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_EQ(*first, StepResult::Row);
  EXPECT_EQ(db.conn->transaction_state, ConnectionTxState::Read);
  EXPECT_EQ(testing::value_in(s, out), i64(2));
  auto rest = run(p, s, db.pager());
  ASSERT_FALSE(rest.error) << rest.error->message();
  EXPECT_EQ(rest.end, StepResult::Done);
  // Of 400 rows, rowid 1 fails the filter and rowid 2 was already taken by the step above; run
  // goes on from the same state.
  ASSERT_EQ(rest.rows.size(), 398u);
  EXPECT_EQ(rest.rows[0], (std::vector<Value>{i64(3), text("name3"), f64(7.5)}));
  EXPECT_EQ(rest.rows.back(), (std::vector<Value>{i64(400), text("name400"), f64(200.0)}));
  EXPECT_EQ(db.conn->transaction_state, ConnectionTxState::None);

  // A schema changed since compilation stops the program at Transaction.
  db.db.header->lock()->schema_cookie = 4;
  // The program still expects cookie 3 while the header now says 4. It needs a fresh state because
  // s has run to its end.
  ProgramState stale(p.register_count, p.cursor_table.size());
  auto changed = p.step(stale, nullptr, db.pager());
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().message(), "database schema has changed");
}

TEST(VdbeColumn, TraceLogShowsEachInstruction) {
  // The capture must exist before the program runs, or the events of the run would be missed.
  quern_core::testing::DiagCapture capture;
  Program p = testing::program_of({insn::Integer{4, 1}, insn::Halt{}});
  ASSERT_EQ(testing::run(p).end, StepResult::Done);
  ASSERT_EQ(capture.events().size(), 2u);
  // The instruction's index is padded to six characters, then comes its name: 6 + 8 = 14
  // characters for "Integer " and 6 + 5 = 11 for "Halt ".
  EXPECT_EQ(capture.events()[0].second.substr(0, 14), "0     Integer ");
  EXPECT_EQ(capture.events()[1].second.substr(0, 11), "1     Halt ");
}

}  // namespace
}  // namespace quern_core::vdbe
