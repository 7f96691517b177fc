#include <gtest/gtest.h>

#include "emit_fixture.hpp"

namespace quern_core::emit_test {
namespace {

using Ops = std::vector<std::string>;
namespace insn = vdbe::insn;

class OrderBySorter : public ::testing::Test {
 protected:
  Schema schema = make_schema({"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c REAL)",
                               "CREATE TABLE u(x INTEGER, y TEXT COLLATE NOCASE)"});

  vdbe::Program program_of(std::string_view sql) {
    Compiled c = compile(schema, sql);
    EXPECT_TRUE(c.result) << sql << ": " << error_of(c);
    return std::move(c.program);
  }
  // The record position each result column is read back from.
  static std::vector<std::size_t> read_back(const vdbe::Program& p) {
    std::vector<std::size_t> out;
    const std::uint32_t data = address_of<insn::SorterData>(p);
    for (std::uint32_t a = data + 1; a < p.instructions.size(); ++a) {
      const auto* c = std::get_if<insn::Column>(&static_cast<const vdbe::InsnVariant&>(p.instructions[a].first));
      if (c == nullptr) break;
      out.push_back(c->column);
    }
    return out;
  }
};

TEST_F(OrderBySorter, ResultColumnThatIsAKeyIsStoredOnce) {
  vdbe::Program p = program_of("SELECT a, b FROM t ORDER BY b");
  EXPECT_EQ(joined(listing(p)),
            "0     Init               0     17    0                    0   Start at 17\n"
            "1     SorterOpen         0     1     0     k(1,B)         0   cursor=0\n"
            "2     OpenRead           1     2     0                    0   table=t, root=2\n"
            "3     Rewind             1     9     0                    0   Rewind table t\n"
            "4     Column             1     1     4                    0   r[4]=t.b\n"
            "5     RowId              1     5     0                    0   r[5]=t.rowid\n"
            "6     MakeRecord         4     2     3                    0   r[3]=mkrec(r[4..5])\n"
            "7     SorterInsert       0     3     0     0              0   key=r[3]\n"
            "8     Next               1     4     0                    0   \n"
            "9     OpenPseudo         2     3     3                    0   3 columns in r[3]\n"
            "10    SorterSort         0     16    0                    0   \n"
            "11    SorterData         0     3     2                    0   r[3]=data\n"
            "12    Column             2     1     1                    0   r[1]=pseudo.column 1\n"
            "13    Column             2     0     2                    0   r[2]=pseudo.column 0\n"
            "14    ResultRow          1     2     0                    0   output=r[1..2]\n"
            "15    SorterNext         0     11    0                    0   \n"
            "16    Halt               0     0     0                    0   \n"
            "17    Transaction        0     0     0                    0   write=false\n"
            "18    Goto               0     1     0                    0   \n");
  // The pseudo table has a column per key and per result column.
  const auto& slot = p.cursor_table.at(first_of<insn::OpenPseudo>(p)->cursor_id);
  const auto* pseudo = std::get_if<vdbe::CursorType::Pseudo>(&slot.second.repr);
  ASSERT_NE(pseudo, nullptr);
  EXPECT_EQ(pseudo->table->columns.size(), 3u);
}

TEST_F(OrderBySorter, RecordLayouts) {
  struct Case {
    const char* sql;
    std::size_t fields;              // of the sorter record
    std::vector<std::size_t> reads;  // record position of each result column
  };
  const Case cases[] = {
      {"SELECT b FROM t ORDER BY c", 2, {1}},           // a key that is not selected
      {"SELECT b FROM t ORDER BY b, b", 1, {0}},        // a repeated key goes
      {"SELECT c, b, a FROM t ORDER BY a, c", 3, {1, 2, 0}},
      {"SELECT a + 1 FROM t ORDER BY a + 1 DESC", 1, {0}},
      {"SELECT b, b FROM t ORDER BY c", 3, {1, 2}},
  };
  for (const Case& c : cases) {
    vdbe::Program p = program_of(c.sql);
    EXPECT_EQ(first_of<insn::MakeRecord>(p)->count, c.fields) << c.sql;
    EXPECT_EQ(read_back(p), c.reads) << c.sql;
  }
}

TEST_F(OrderBySorter, KeysSortUnderTheirCollation) {
  vdbe::Program p = program_of("SELECT x FROM u ORDER BY y, x COLLATE rtrim DESC, x + 1, x, lower(y COLLATE rtrim)");
  const auto* open = first_of<insn::SorterOpen>(p);
  EXPECT_EQ(open->columns, 5u);
  EXPECT_EQ(open->order, (std::vector<ast::SortOrder>{ast::SortOrder::Asc, ast::SortOrder::Desc, ast::SortOrder::Asc,
                                                       ast::SortOrder::Asc, ast::SortOrder::Asc}));
  // The declared collation, the named one, none (Binary) for an expression
  // that carries none and for a column declared without one, and the one
  // named inside a function's arguments.
  EXPECT_EQ(open->collations,
            (std::vector<std::optional<CollationSeq>>{CollationSeq::NoCase, CollationSeq::Rtrim, std::nullopt,
                                                      std::nullopt, CollationSeq::Rtrim}));
  EXPECT_EQ(error_of(compile(schema, "SELECT x FROM u ORDER BY y COLLATE french")),
            "Parse error: no such collation sequence: french");
}

TEST_F(OrderBySorter, EmptyResultAndConstantFalseCondition) {
  vdbe::Program p = program_of("SELECT b FROM t ORDER BY c");
  // No row sorted: straight past the output loop.
  EXPECT_EQ(first_of<insn::SorterSort>(p)->pc_if_empty.value(), address_of<insn::Halt>(p));
  EXPECT_EQ(first_of<insn::SorterNext>(p)->pc_if_next.value(), address_of<insn::SorterData>(p));
  // With a condition that is always false the sorter is opened but nothing
  // is read back.
  vdbe::Program none = program_of("SELECT b FROM t WHERE 0 ORDER BY c");
  EXPECT_EQ(all_of<insn::SorterOpen>(none).size(), 1u);
  EXPECT_TRUE(all_of<insn::SorterSort>(none).empty());
}

TEST_F(OrderBySorter, OffsetIsSkippedBeforeDecodingAndLimitLeavesTheOutputLoop) {
  vdbe::Program p = program_of("SELECT b FROM t ORDER BY c DESC LIMIT 2 OFFSET 1");
  const std::uint32_t sort = address_of<insn::SorterSort>(p);
  EXPECT_EQ(address_of<insn::IfPos>(p), sort + 1);
  EXPECT_EQ(first_of<insn::IfPos>(p)->target_pc.value(), address_of<insn::SorterNext>(p));
  EXPECT_EQ(address_of<insn::SorterData>(p), sort + 2);
  // The loops store every row; the countdown runs on the sorted rows only.
  ASSERT_EQ(all_of<insn::DecrJumpZero>(p).size(), 1u);
  EXPECT_GT(address_of<insn::DecrJumpZero>(p), sort);
  EXPECT_EQ(first_of<insn::DecrJumpZero>(p)->target_pc.value(), address_of<insn::Halt>(p));
}

TEST_F(OrderBySorter, DistinctChecksTheResultValuesOnly) {
  // Every key is selected: the record itself is checked.
  vdbe::Program same = program_of("SELECT DISTINCT b, c FROM t ORDER BY c");
  EXPECT_EQ(first_of<insn::Found>(same)->num_regs, 2u);
  EXPECT_TRUE(all_of<insn::Copy>(same).empty());
  // A key that is not selected: the result values are gathered and checked.
  vdbe::Program p = program_of("SELECT DISTINCT b FROM t ORDER BY c");
  const auto* found = first_of<insn::Found>(p);
  EXPECT_EQ(found->num_regs, 1u);
  ASSERT_EQ(all_of<insn::Copy>(p).size(), 1u);
  EXPECT_EQ(first_of<insn::Copy>(p)->dst_reg, found->record_reg);
  // A repeated row skips the insertion.
  EXPECT_EQ(found->target_pc.value(), address_of<insn::Next>(p));
  EXPECT_EQ(address_of<insn::SorterInsert>(p) + 1, address_of<insn::Next>(p));
}

}  // namespace
}  // namespace quern_core::emit_test
