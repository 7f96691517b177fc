/*
 * Compares the text that explain::insn_to_str produces for single instructions with complete
 * expected lines, so a shift of one space is enough to fail. Most checks go through a small helper
 * that fills in address 0, no indent, no extra comment and an empty program. The first tests fix
 * the column layout and how comments are joined, and a table of cases then covers the operands and
 * comment of many instruction kinds. The last test supplies a cursor table, because some comments
 * name the cursor and cannot be built without its entry.
 */
#include "quern_core/vdbe/explain.hpp"

#include <gtest/gtest.h>

#include "quern_core/vdbe/program.hpp"

namespace quern_core::vdbe {
namespace {

// The default program has an empty cursor table, so an instruction whose comment names a cursor
// needs a program passed in. The default temporary lives until the call returns, and the result is
// a string of its own.
std::string line(const Insn& insn, std::uint32_t addr = 0, std::optional<std::string_view> comment = std::nullopt,
                 const Program& program = Program{}) {
  return explain::insn_to_str(program, addr, insn, "", comment);
}

// The columns of one line: address 4, opcode 17, p1..p3 4 each, p4 13, p5 2,
// then the comment, two spaces between fields.
TEST(VdbeExplain, FieldsAreLeftAlignedInFixedColumns) {
  // The jump target 7 appears twice, as p2 and in the instruction's own comment.
  EXPECT_EQ(line(insn::Init{BranchOffset::offset(7)}),
            "0     Init               0     7     0                    0   Start at 7");
  // Goto has no comment of its own, but p5 is still padded, so the line ends in spaces that belong
  // to the expected text.
  EXPECT_EQ(line(insn::Goto{BranchOffset::offset(1)}, 12),
            "12    Goto               0     1     0                    0   ");
}

TEST(VdbeExplain, PlaceholderShowsAsLargestInt) {
  // An unresolved target prints as 2147483647, which is 2^31 - 1. Its ten digits overflow the
  // four-wide p2 column, so the fields after it move six places to the right.
  EXPECT_EQ(line(insn::Init{BranchOffset::placeholder()}),
            "0     Init               0     2147483647  0                    0   Start at 2147483647");
}

TEST(VdbeExplain, PassedCommentFollowsOwnComment) {
  // The instruction's own comment comes first, then "; " and the passed one.
  EXPECT_EQ(line(insn::Init{BranchOffset::offset(7)}, 0, "begin"),
            "0     Init               0     7     0                    0   Start at 7; begin");
  // The separator is written even when the instruction has no comment of its own, so the text
  // starts with "; ".
  EXPECT_EQ(line(insn::Goto{BranchOffset::offset(1)}, 3, "loop"),
            "3     Goto               0     1     0                    0   ; loop");
}

TEST(VdbeExplain, LongFieldsWidenTheirColumnOnly) {
  Program program;
  // The indent counts as part of the opcode column: six spaces and the 13 letters of OpenAutoindex
  // make 19, two more than its width of 17. Nothing is cut off, and the two separating spaces
  // still follow.
  EXPECT_EQ(explain::insn_to_str(program, 1, insn::OpenAutoindex{2}, "      ", std::nullopt),
            "1           OpenAutoindex  2     0     0                    0   cursor=2");
  // The text has 14 characters in a column of 13, so p5 moves one place to the right.
  EXPECT_EQ(line(insn::String8{"fourteen chars", 1}),
            "0     String8            0     1     0     fourteen chars  0   r[1]='fourteen chars'");
  // Width counts characters, not bytes.
  EXPECT_EQ(line(insn::String8{"\xC3\xA9t\xC3\xA9", 1}),
            "0     String8            0     1     0     \xC3\xA9t\xC3\xA9            0   r[1]='\xC3\xA9t\xC3\xA9'");
}

// Operand columns and comments of each kind: (instruction, the line after
// the address column).
TEST(VdbeExplain, KindRows) {
  // Integer shows the low 32 bits as a signed p1, so 2^32 + 5 prints 5 and 0x1FFFFFFFF prints -1,
  // while the comment keeps the full value. Ranges include their last register: ResultRow{4, 3}
  // covers r[4..6]. ShiftRight and Or print their operands swapped in p1 and p2, unlike BitOr, but
  // their comments keep the written order. In SorterOpen a descending key gets a minus sign and a
  // missing collation prints as B, even when the collation list is shorter than the order list. A
  // blob byte that is not valid UTF-8 prints as the replacement character.
  const std::pair<Insn, std::string_view> cases[] = {
      {insn::Null{5, std::nullopt}, "Null               0     5     0                    0   r[5]=NULL"},
      {insn::Null{5, 7}, "Null               0     5     7                    0   r[5..7]=NULL"},
      {insn::BeginSubrtn{5, 7}, "BeginSubrtn        5     7     0                    0   r[5..7]=NULL"},
      {insn::Integer{(std::int64_t{1} << 32) + 5, 2},
       "Integer            5     2     0                    0   r[2]=4294967301"},
      {insn::Integer{0x1FFFFFFFF, 2}, "Integer            -1    2     0                    0   r[2]=8589934591"},
      {insn::ResultRow{4, 1}, "ResultRow          4     1     0                    0   output=r[4]"},
      {insn::ResultRow{4, 3}, "ResultRow          4     3     0                    0   output=r[4..6]"},
      {insn::OpenEphemeral{3, true}, "OpenEphemeral      3     1     0                    0   cursor=3 is_table=true"},
      {insn::Found{1, BranchOffset::offset(9), 4, 2}, "Found              1     9     4                    0   if found goto 9"},
      {insn::NotFound{1, BranchOffset::offset(9), 4, 2},
       "NotFound           1     9     4                    0   if not found goto 9"},
      {insn::Function{0, 3, 7, FuncCtx{ScalarFunc::Random, 0}},
       "Function           0     3     7     random         0   r[7]=func()"},
      {insn::Function{1, 3, 7, FuncCtx{ScalarFunc::Abs, 1}},
       "Function           1     3     7     abs            0   r[7]=func(r[3])"},
      {insn::Function{0, 3, 7, FuncCtx{ScalarFunc::Like, 3}},
       "Function           0     3     7     like(3)        0   r[7]=func(r[3..5])"},
      {insn::PageCount{0, 4}, "Pagecount          0     4     0                    0   "},
      {insn::Savepoint{SavepointOp::Begin, "a"}, "Savepoint          0     0     0                    0   name=a"},
      {insn::Savepoint{SavepointOp::Release, "a"}, "Release            0     0     0                    0   name=a"},
      {insn::Savepoint{SavepointOp::RollbackTo, "a"}, "Rollback           0     0     0                    0   name=a"},
      {insn::Compare{2, 5, 3, std::nullopt}, "Compare            2     5     3     k(3, Binary)   0   r[2..4]==r[5..7]"},
      {insn::Le{1, 2, BranchOffset::offset(8), {}, CollationSeq::Rtrim},
       "Le                 1     2     8     Rtrim          0   if r[1]<=r[2] goto 8"},
      {insn::BitOr{1, 2, 3}, "BitOr              1     2     3                    0   r[3]=r[1]|r[2]"},
      {insn::ShiftRight{1, 2, 3}, "ShiftRight         2     1     3                    0   r[3]=r[1] >> r[2]"},
      {insn::Or{1, 2, 3}, "Or                 2     1     3                    0   r[3]=(r[1] || r[2])"},
      {insn::ZeroOrNull{1, 2, 3},
       "ZeroOrNull         1     3     2                    0   ((r[1]=NULL)|(r[2]=NULL)) ? r[3]=NULL : r[3]=0"},
      {insn::SorterOpen{0, 3, {SortOrder::Asc, SortOrder::Asc}, {std::nullopt, std::nullopt}},
       "SorterOpen         0     3     0     k(2,B,B)       0   cursor=0"},
      {insn::SorterOpen{0, 2, {SortOrder::Desc, SortOrder::Asc, SortOrder::Asc}, {CollationSeq::NoCase, std::nullopt}},
       "SorterOpen         0     2     0     k(3,-NoCase,B)  0   cursor=0"},
      {insn::MakeRecord{2, 3, 9, std::string("ix")}, "MakeRecord         2     3     9                    0   r[9]=mkrec(r[2..4]); for ix"},
      {insn::Real{2.5, 1}, "Real               0     1     0     2.5            0   r[1]=2.5"},
      {insn::Blob{{'a', 0xFF}, 1}, "Blob               0     1     0     a\xEF\xBF\xBD             0   r[1]=a\xEF\xBF\xBD (len=2)"},
      {insn::Affinity{2, 2, "DB"}, "Affinity           2     2     0                    0   r[2..3] = D, B"},
      {insn::IntegrityCk{10, {1, 4}, 3}, "IntegrityCk        10    0     0                    0   roots=[1, 4] message_register=3"},
      {insn::ParseSchema{0, std::nullopt}, "ParseSchema        0     0     0     NULL           0   NULL"},
      {insn::NoConflict{1, BranchOffset::offset(4), 6, 2},
       "NoConflict         1     4     6     2              0   key=r[6..7]"},
      {insn::Count{1, 2, false}, "Count              1     2     1                    0   "},
      {insn::SetCookie{0, Cookie::SchemaVersion, 42, 0}, "SetCookie          0     1     42                   0   "},
      {insn::Insert{1, 2, 3, InsertFlags{1}, "t"}, "Insert             1     3     2     t              1   intkey=r[2] data=r[3]"},
  };
  // The address column is the same for all cases, so it is added here. The kind name in the
  // message tells which row failed, and the loop goes on to the remaining ones.
  for (const auto& [i, want] : cases) EXPECT_EQ(line(i, 0), "0     " + std::string(want)) << i.kind_name();
}

TEST(VdbeExplain, CursorNamesComeFromTheCursorTable) {
  Program program;
  // Slot 0 has no key and slot 1 has a key without a table. The position in this vector is the
  // cursor number that the instructions use.
  program.cursor_table.emplace_back(std::nullopt, CursorType{CursorType::Sorter{}});
  program.cursor_table.emplace_back(CursorKey{3, nullptr}, CursorType{CursorType::Pseudo{}});
  // A column of a sorter cursor is named after the cursor's type, as there is no table to take a
  // name from.
  EXPECT_EQ(line(insn::Column{0, 2, 3, std::nullopt}, 0, std::nullopt, program),
            "0     Column             0     2     3                    0   r[3]=sorter.column 2");
  // The column's default value, 7, goes into p4 and leaves the comment alone.
  EXPECT_EQ(line(insn::Column{1, 0, 3, Value::from_i64(7)}, 0, std::nullopt, program),
            "0     Column             1     0     3     7              0   r[3]=pseudo.column 0");
  // Without a key the cursor is described by its number only.
  EXPECT_EQ(line(insn::IdxRowId{0, 4}, 0, std::nullopt, program),
            "0     IdxRowId           0     4     0                    0   r[4]=cursor 0.rowid");
  // With a key the description also names a table; as the key's table pointer is null, the cursor
  // type "pseudo" takes the place of the name.
  EXPECT_EQ(line(insn::SeekRowid{1, 4, BranchOffset::offset(2)}, 0, std::nullopt, program),
            "0     SeekRowid          1     4     2                    0   if (r[4]!=cursor 1 for table pseudo.rowid) goto 2");
  EXPECT_EQ(line(insn::Rewind{1, BranchOffset::offset(5)}, 0, std::nullopt, program),
            "0     Rewind             1     5     0                    0   Rewind table pseudo");
  // The table has two entries, so cursor 2 is the first number past the end. The lookup must throw
  // InternalFault and not read beyond the vector.
  EXPECT_THROW((void)line(insn::Rewind{2, BranchOffset::offset(5)}, 0, std::nullopt, program), InternalFault);
  // Opening a cursor needs its entry too. Kinds whose text gives no cursor name, such as Count in
  // the cases above, print with an empty cursor table.
  EXPECT_THROW((void)line(insn::OpenRead{9, 2}, 0, std::nullopt, program), InternalFault);
}

}  // namespace
}  // namespace quern_core::vdbe
