/*
 * Compiles aggregate queries over a small schema and checks the bytecode that results; the
 * programs are inspected, not run. The tests look instructions up by kind or address and relate
 * them to each other: a jump target to the instruction it must reach, a register read to the
 * register written. With GROUP BY the expected shape is a loop that accumulates, an output
 * subroutine called when a group ends and once more after the loop, and a clear subroutine that
 * resets the state between groups. Without GROUP BY both subroutines disappear and one row follows
 * the loop.
 */
#include <gtest/gtest.h>

#include "emit_fixture.hpp"

namespace quern_core::emit_test {
namespace {

using Ops = std::vector<std::string>;
namespace insn = vdbe::insn;

class GroupByEmission : public ::testing::Test {
 protected:
  // The column a is the rowid, so a scan of t already delivers its order, while b has no index and
  // needs a sorter. The REAL column c adds a RealAffinity after its Column, and y brings NOCASE
  // into a query that names no collation.
  Schema schema = make_schema({"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c REAL)",
                               "CREATE TABLE u(x INTEGER, y TEXT COLLATE NOCASE)"});

  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. After a
  // failed compile the test goes on with whatever program came back, so the first message is the
  // one to read.
  vdbe::Program program_of(std::string_view sql) {
    Compiled c = compile(schema, sql);
    EXPECT_TRUE(c.result) << sql << ": " << error_of(c);
    return std::move(c.program);
  }
  // Gives null when the instruction at that address is of another kind, which lets a test assert
  // the kind and its operands in one step. The pointer refers into the program, so the program
  // must outlive it.
  template <class T>
  static const T* at(const vdbe::Program& p, std::uint32_t a) {
    return std::get_if<T>(&static_cast<const vdbe::InsnVariant&>(p.instructions.at(a).first));
  }
};

// Rows that arrive in key order (the rowid) are grouped as they come out
// of the loop, without a sorter.
TEST_F(GroupByEmission, RowsInGroupOrderAreAggregatedInTheLoop) {
  // On the first row the key in r[10] differs from the NULL in r[6], so Jump goes to 11. The
  // output subroutine finds r[4] = 0 and returns at 23 without a row; then the key moves to r[6]
  // and the accumulator is cleared. A row with an equal key jumps from 10 to 15 and only steps. An
  // empty table goes from Rewind to 20, where r[4] is still 0 from the clear call at 4, so no row
  // comes out.
  vdbe::Program p = program_of("SELECT a, count(*) FROM t GROUP BY a");
  // The output call at 11 must come before the clear call at 14, or the ended group's values would
  // be lost. r[3] and r[12] hold the return addresses of the two subroutines, and r[7..8] is one
  // block of group column and accumulator, so a single Null clears both.
  EXPECT_EQ(joined(listing(p)),
            "0     Init               0     33    0                    0   Start at 33\n"
            "1     Null               0     8     0                    0   r[8]=NULL\n"
            "2     Integer            0     5     0                    0   r[5]=0; clear group by abort flag\n"
            "3     Null               0     6     0                    0   r[6]=NULL; initialize group by comparison "
            "registers to NULL\n"
            "4     Gosub              12    29    0                    0   ; go to clear accumulator subroutine\n"
            "5     OpenRead           0     2     0                    0   table=t, root=2\n"
            "6     Rewind             0     20    0                    0   Rewind table t\n"
            "7     RowId              0     10    0                    0   r[10]=t.rowid\n"
            "8     Integer            1     11    0                    0   r[11]=1\n"
            "9     Compare            6     10    1     k(1, Binary)   0   r[6..6]==r[10..10]\n"
            "10    Jump               11    15    11                   0   ; start new group if comparison is not "
            "equal\n"
            "11    Gosub              3     22    0                    0   ; check if ended group had data, and output "
            "if so\n"
            "12    Move               10    6     1                    0   r[6..6]=r[10..10]\n"
            "13    IfPos              5     32    0                    0   r[5]>0 -> r[5]-=0, goto 32; check abort "
            "flag\n"
            "14    Gosub              12    29    0                    0   ; goto clear accumulator subroutine\n"
            "15    AggStep            0     11    8     count          0   accum=r[8] step(r[11])\n"
            "16    If                 4     18    0                    0   if r[4] goto 18; don't emit group columns "
            "if continuing existing group\n"
            "17    Copy               6     7     0                    0   r[7]=r[6]\n"
            "18    Integer            1     4     0                    0   r[4]=1; indicate data in accumulator\n"
            "19    Next               0     7     0                    0   \n"
            "20    Gosub              3     22    0                    0   ; emit row for final group\n"
            "21    Goto               0     32    0                    0   ; group by finished\n"
            "22    IfPos              4     24    0                    0   r[4]>0 -> r[4]-=0, goto 24; output group by "
            "row subroutine start\n"
            "23    Return             3     0     0                    0   \n"
            "24    AggFinal           0     8     0     count          0   accum=r[8]\n"
            "25    Copy               7     1     0                    0   r[1]=r[7]\n"
            "26    Copy               8     2     0                    0   r[2]=r[8]\n"
            "27    ResultRow          1     2     0                    0   output=r[1..2]\n"
            "28    Return             3     0     0                    0   \n"
            "29    Null               0     7     8                    0   r[7..8]=NULL; clear accumulator subroutine "
            "start\n"
            "30    Integer            0     4     0                    0   r[4]=0\n"
            "31    Return             12    0     0                    0   \n"
            "32    Halt               0     0     0                    0   \n"
            "33    Transaction        0     0     0                    0   write=false\n"
            "34    Goto               0     1     0                    0   \n");
}

TEST_F(GroupByEmission, SortedGroups) {
  vdbe::Program p = program_of("SELECT c, b, count(*) FROM t GROUP BY b");
  // Two loops: the scan fills the sorter, then the sorted records are read back through the pseudo
  // cursor and grouped. Only two Column reads precede MakeRecord because the constant argument of
  // count is loaded once, by the Integer between Transaction and the last Goto. RealAffinity is
  // applied before storing, so the second loop does not repeat it.
  EXPECT_EQ(opcodes(p),
            (Ops{"Init", "Null", "SorterOpen", "Integer", "Null", "Gosub", "OpenRead", "Rewind", "Column", "Column",
                 "RealAffinity", "MakeRecord", "SorterInsert", "Next", "OpenPseudo", "SorterSort", "SorterData",
                 "Column", "Compare", "Jump", "Gosub", "Move", "IfPos", "Gosub", "Column", "AggStep", "If", "Column",
                 "Column", "Integer", "SorterNext", "Gosub", "Goto", "IfPos", "Return", "AggFinal", "Copy", "Copy",
                 "Copy", "ResultRow", "Return", "Null", "Integer", "Return", "Halt", "Transaction", "Integer",
                 "Goto"}));
  // Record: the key b, the plain column c, the argument of count.
  EXPECT_EQ(first_of<insn::MakeRecord>(p)->count, 3u);
  const auto* open = first_of<insn::SorterOpen>(p);
  EXPECT_EQ(open->columns, 3u);
  // Only the leading field is a sort key; the other two are carried along.
  EXPECT_EQ(open->order.size(), 1u);
  // The shown key and the plain column are read once per group.
  const std::uint32_t if_ = address_of<insn::If>(p);
  EXPECT_EQ(at<insn::Column>(p, if_ + 1)->column, 0u);
  EXPECT_EQ(at<insn::Column>(p, if_ + 2)->column, 1u);
  // For a later row of the same group the jump passes both reads and lands on the Integer that
  // sets the data flag.
  EXPECT_EQ(first_of<insn::If>(p)->target_pc.value(), if_ + 3);
  // An empty sorter ends the grouping loop at the final output call.
  EXPECT_EQ(first_of<insn::SorterSort>(p)->pc_if_empty.value(), address_of<insn::SorterNext>(p) + 1);
  // The clear subroutine clears the plain values and the accumulator only.
  const auto* clear = all_of<insn::Null>(p).back();
  EXPECT_EQ(clear->dest_end, std::optional<std::size_t>(first_of<insn::AggFinal>(p)->register_));
}

TEST_F(GroupByEmission, HavingLimitAndOffsetLeaveTheOutputSubroutine) {
  vdbe::Program p = program_of("SELECT b FROM t GROUP BY b HAVING count(*) > 1 LIMIT 2 OFFSET 1");
  // The first Goto ends the grouping code and the output subroutine starts right behind it: its
  // IfPos tests the data flag and jumps over the Return that follows. That Return is the common
  // exit for a group that must not be output.
  const std::uint32_t sub = address_of<insn::IfPos>(p, address_of<insn::Goto>(p));
  const std::uint32_t skip = sub + 1;
  ASSERT_NE(at<insn::Return>(p, skip), nullptr);
  // HAVING and OFFSET skip the group through the early Return.
  EXPECT_EQ(all_of<insn::IfNot>(p).back()->target_pc.value(), skip);
  // The last IfPos is the OFFSET counter. The one on the data flag subtracts 0 and is a pure test,
  // but this one uses up one unit per skipped group: with OFFSET 1 the counter goes from 1 to 0 on
  // the first group, and the second group falls through to the output.
  const auto if_pos = all_of<insn::IfPos>(p);
  EXPECT_EQ(if_pos.back()->target_pc.value(), skip);
  EXPECT_EQ(if_pos.back()->decrement_by, 1u);
  // A reached LIMIT ends all grouping.
  EXPECT_EQ(first_of<insn::DecrJumpZero>(p)->target_pc.value(), address_of<insn::Halt>(p));
}

TEST_F(GroupByEmission, KeysCompareUnderTheirCollations) {
  vdbe::Program one = program_of("SELECT y, count(*) FROM u GROUP BY y");
  EXPECT_EQ(first_of<insn::SorterOpen>(one)->collations,
            (std::vector<std::optional<CollationSeq>>{CollationSeq::NoCase}));
  EXPECT_EQ(first_of<insn::Compare>(one)->collation, std::optional<CollationSeq>(CollationSeq::NoCase));

  // One Compare per run of keys sharing a collation; equal keys go on to
  // the next run, the last run to the accumulation.
  vdbe::Program p = program_of("SELECT count(*) FROM u GROUP BY x, y, x COLLATE nocase");
  // The three keys compare under Binary, NoCase and NoCase, which makes a run of one key and a run
  // of two.
  const auto compares = all_of<insn::Compare>(p);
  ASSERT_EQ(compares.size(), 2u);
  EXPECT_EQ(compares[0]->count, 1u);
  EXPECT_EQ(compares[0]->collation, std::optional<CollationSeq>(CollationSeq::Binary));
  EXPECT_EQ(compares[1]->count, 2u);
  EXPECT_EQ(compares[1]->start_reg_a, compares[0]->start_reg_a + 1);
  const auto jumps = all_of<insn::Jump>(p);
  ASSERT_EQ(jumps.size(), 2u);
  // The search starts one past the first Compare to find the second. Its Jump is at second + 1 and
  // the path for a new group at second + 2, so a difference in either run must lead to second + 2.
  const std::uint32_t second = address_of<insn::Compare>(p, address_of<insn::Compare>(p) + 1);
  EXPECT_EQ(jumps[0]->target_pc_eq.value(), second);
  EXPECT_EQ(jumps[0]->target_pc_lt.value(), second + 2);
  EXPECT_EQ(jumps[1]->target_pc_lt.value(), second + 2);
  EXPECT_EQ(jumps[1]->target_pc_eq.value(), address_of<insn::AggStep>(p) - 1);  // the argument read
}

TEST_F(GroupByEmission, DistinctAggregateGetsAFreshIndexPerGroup) {
  vdbe::Program p = program_of("SELECT b, count(DISTINCT c) FROM t GROUP BY b");
  const auto opens = all_of<insn::OpenEphemeral>(p);
  // Fatal, because opens[0] is read below.
  ASSERT_EQ(opens.size(), 1u);
  // Opened by the clear subroutine only.
  EXPECT_GT(address_of<insn::OpenEphemeral>(p), address_of<insn::AggFinal>(p));
  const std::uint32_t step = address_of<insn::AggStep>(p);
  // For the values 1.5, 1.5, 2.0 in one group the second 1.5 is found in the index and jumps past
  // AggStep, giving a count of 2.
  EXPECT_EQ(first_of<insn::Found>(p)->target_pc.value(), step + 1);
  EXPECT_EQ(first_of<insn::Found>(p)->cursor_id, opens[0]->cursor_id);
}

TEST_F(GroupByEmission, GroupsGoIntoTheOrderBySorter) {
  vdbe::Program p = program_of("SELECT b, count(*) FROM t GROUP BY b ORDER BY count(*) DESC, b");
  // One sorter orders the rows by group key, the other orders the finished groups.
  ASSERT_EQ(all_of<insn::SorterOpen>(p).size(), 2u);
  const auto inserts = all_of<insn::SorterInsert>(p);
  ASSERT_EQ(inserts.size(), 2u);
  // The group's row is stored between the aggregation's final and the
  // subroutine's Return, not output.
  EXPECT_EQ(all_of<insn::ResultRow>(p).size(), 1u);
  const std::uint32_t fin = address_of<insn::AggFinal>(p);
  // Searching from AggFinal skips the insert of the grouping sorter, which lies earlier in the
  // scan loop.
  const std::uint32_t stored = address_of<insn::SorterInsert>(p, fin);
  EXPECT_NE(at<insn::Return>(p, stored + 1), nullptr);
  EXPECT_GT(address_of<insn::ResultRow>(p), stored);
  // Both keys are result columns: the record has two fields.
  EXPECT_EQ(at<insn::MakeRecord>(p, stored - 1)->count, 2u);

  // A key that no result column shows is read from the group's key.
  vdbe::Program q = program_of("SELECT count(*) FROM t GROUP BY b ORDER BY count(*), b");
  // Move writes the key of the new group into the comparison registers. It runs after the output
  // call, so while a group is being output these registers still hold the key of the group that
  // ended.
  const std::size_t key_reg = first_of<insn::Move>(q)->dest_reg;
  const std::uint32_t fin_q = address_of<insn::AggFinal>(q);
  // The first Copy after AggFinal takes the count, the second takes b.
  const auto* copy = at<insn::Copy>(q, fin_q + 2);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->src_reg, key_reg);
}

TEST_F(GroupByEmission, RepeatedKeyIsShownFromOneRegister) {
  // The block of plain values holds one register per plain result column
  // and must not run into the accumulator.
  vdbe::Program p = program_of("SELECT b, count(*) FROM t GROUP BY b, b");
  const std::size_t acc = first_of<insn::AggFinal>(p)->register_;
  const std::uint32_t if_ = address_of<insn::If>(p);
  // The Integer two places after If sets the data flag, so b is read only once although it is
  // grouped by twice.
  const auto* shown = at<insn::Column>(p, if_ + 1);
  ASSERT_NE(shown, nullptr);
  EXPECT_LT(shown->dest, acc);
  EXPECT_NE(at<insn::Integer>(p, if_ + 2), nullptr);
}

TEST_F(GroupByEmission, AggregateArgumentsAreReadFromTheRecord) {
  vdbe::Program p = program_of("SELECT json_group_object(b, c), group_concat(b, b) FROM t GROUP BY a + 1");
  const auto steps = all_of<insn::AggStep>(p);
  ASSERT_EQ(steps.size(), 2u);
  std::vector<std::size_t> read;
  // Between Jump and If lie the argument reads. The key, field 0, is read ahead of Compare and so
  // is not collected. b is stored three times, as fields 1, 3 and 4, one for each argument it
  // serves.
  for (std::uint32_t a = address_of<insn::Jump>(p); a < address_of<insn::If>(p); ++a)
    if (const auto* c = at<insn::Column>(p, a)) read.push_back(c->column);
  // Fields: key, json key and value, group_concat value and delimiter.
  EXPECT_EQ(read, (std::vector<std::size_t>{1, 2, 3, 4}));
  // For json_group_object the delimiter operand carries the register of the JSON value, next to
  // that of the key.
  EXPECT_EQ(steps[0]->delimiter, steps[0]->col + 1);
  EXPECT_EQ(steps[1]->delimiter, steps[1]->col + 1);
  EXPECT_EQ(error_of(compile(schema, "SELECT group_concat(b, 1) FROM t GROUP BY b")),
            "Parse error: Incorrect delimiter parameter");
}

TEST_F(GroupByEmission, AggregatesWithoutGroupBy) {
  vdbe::Program p = program_of("SELECT count(c), max(b) FROM t");
  // The accumulators are set to NULL once, before the scan. On an empty table Rewind leads on to
  // the AggFinal steps, so one row is still output.
  EXPECT_EQ(opcodes(p), (Ops{"Init", "Null", "OpenRead", "Rewind", "Column", "RealAffinity", "AggStep", "Column",
                             "AggStep", "Next", "AggFinal", "AggFinal", "Copy", "Copy", "ResultRow", "Halt",
                             "Transaction", "Goto"}));
  // A distinct aggregate skips its step for a value seen before.
  vdbe::Program d = program_of("SELECT count(DISTINCT b) FROM t");
  EXPECT_EQ(first_of<insn::Found>(d)->target_pc.value(), address_of<insn::AggStep>(d) + 1);
  // Opened ahead of the loop, the index spans the whole scan, unlike the one reopened for each
  // group.
  EXPECT_LT(address_of<insn::OpenEphemeral>(d), address_of<insn::Rewind>(d));
  // The one row is subject to OFFSET.
  vdbe::Program o = program_of("SELECT count(*) FROM t WHERE c > 0 LIMIT 1 OFFSET 1");
  const std::uint32_t skip = address_of<insn::IfPos>(o, address_of<insn::AggFinal>(o));
  EXPECT_LT(skip, address_of<insn::ResultRow>(o));
  // OFFSET 1 uses up the only row, so the program ends without output.
  EXPECT_EQ(at<insn::IfPos>(o, skip)->target_pc.value(), address_of<insn::Halt>(o));
}

}  // namespace
}  // namespace quern_core::emit_test
