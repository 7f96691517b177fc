/*
 * Compiles SQL text to bytecode and pins the result, as a whole listing where register and jump
 * layout matters and as opcode names or single operands elsewhere; no program is run. Each test
 * calls program_of(), which goes through the fixture's compile(), and then inspects the returned
 * program with listing(), opcodes(), all_of(), first_of() or address_of(). Tests share no state,
 * because GoogleTest builds a new fixture object, and with it a new schema, for each one. Many
 * expectations use the Halt as a landmark: table loops stand before it, and the start-up code that
 * Init jumps to stands behind it.
 */
#include "emit_fixture.hpp"

#include <gtest/gtest.h>

namespace quern_core::emit_test {
namespace {

using Ops = std::vector<std::string>;
namespace insn = vdbe::insn;

class ProgramEmission : public ::testing::Test {
 protected:
  // The full scan listing expects b and c as columns 1 and 2 of t, and root 2 for t itself, so
  // reordering columns here changes expected text below.
  Schema schema = make_schema({"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c REAL)",
                               "CREATE TABLE u(x INTEGER, y TEXT)"});

  vdbe::Program program_of(std::string_view sql) {
    Compiled c = compile(schema, sql);
    // EXPECT rather than ASSERT, because ASSERT_* needs a function that returns void. After a
    // failure the caller gets an empty program, so tests that index into results check the size
    // first.
    EXPECT_TRUE(c.result) << sql << ": " << error_of(c);
    // The program is a member of a local, which a plain return would copy.
    return std::move(c.program);
  }
};

TEST_F(ProgramEmission, SelectWithoutFromStartsNoTransaction) {
  vdbe::Program p = program_of("SELECT 1");
  // Execution order is 0, 3, 4, 1, 2: Init jumps to the constant behind the Halt, and the Goto
  // there returns to address 1.
  EXPECT_EQ(joined(listing(p)),
            "0     Init               0     3     0                    0   Start at 3\n"
            "1     ResultRow          1     1     0                    0   output=r[1]\n"
            "2     Halt               0     0     0                    0   \n"
            "3     Integer            1     1     0                    0   r[1]=1\n"
            "4     Goto               0     1     0                    0   \n");
}

// LIMIT 0 runs no body: it is compiled, so that what it names must exist,
// but the program jumps from its start over it to the Halt, and no
// constant of it is computed behind the Halt either.
TEST_F(ProgramEmission, LiteralLimitZeroRunsNoBody) {
  for (const char* sql : {"SELECT b FROM t LIMIT 0", "SELECT 1 LIMIT 0", "SELECT count(*), 'k' FROM t LIMIT 0",
                          "SELECT b FROM t WHERE c > 1 ORDER BY c LIMIT 0 OFFSET 2"}) {
    vdbe::Program p = program_of(sql);
    const Ops ops = opcodes(p);
    const std::uint32_t halt = address_of<insn::Halt>(p);
    // address_of() returns the program size when there is no Halt, so this stops the test before
    // the slice below would compare an empty tail.
    ASSERT_LT(halt, ops.size()) << sql;
    EXPECT_EQ(ops[1], "Goto") << sql;
    EXPECT_EQ(first_of<insn::Goto>(p)->target_pc.value(), halt) << sql;
    // The whole tail is compared, so a constant such as 'k' or the 1 of c > 1 loaded behind the
    // Halt would show up here. The query without FROM is expected to have a Transaction too,
    // unlike the plain SELECT 1 above.
    EXPECT_EQ(Ops(ops.begin() + halt, ops.end()), (Ops{"Halt", "Transaction", "Goto"})) << sql;
  }
}

TEST_F(ProgramEmission, ScanWithLimitOffsetAndCondition) {
  vdbe::Program p = program_of("SELECT b, c FROM t WHERE b = 'x' LIMIT 2 OFFSET 1");
  // With LIMIT 2 OFFSET 1, the first match finds r[2]=1 at address 12, lowers it to 0 and goes to
  // Next without touching r[1]. The second match is output and r[1] drops to 1; the third drops it
  // to 0 and leaves for the Halt. The comparison presets r[6]=1 inside the loop because ZeroOrNull
  // may overwrite it for each row, whereas 'x' is loaded once at address 21. The 1 in the third
  // operand of the IfNot at address 11 makes a NULL comparison reject the row as well.
  EXPECT_EQ(joined(listing(p)),
            "0     Init               0     20    0                    0   Start at 20\n"
            "1     Integer            2     1     0                    0   r[1]=2\n"
            "2     IfNot              1     19    0                    0   if !r[1] goto 19\n"
            "3     Integer            1     2     0                    0   r[2]=1\n"
            "4     OffsetLimit        1     3     2                    0   if r[1]>0 then r[3]=r[1]+max(0,r[2]) else "
            "r[3]=(-1)\n"
            "5     OpenRead           0     2     0                    0   table=t, root=2\n"
            "6     Rewind             0     19    0                    0   Rewind table t\n"
            "7     Column             0     1     7                    0   r[7]=t.b\n"
            "8     Integer            1     6     0                    0   r[6]=1\n"
            "9     Eq                 7     8     11    Binary         0   if r[7]==r[8] goto 11\n"
            "10    ZeroOrNull         7     6     8                    0   ((r[7]=NULL)|(r[8]=NULL)) ? r[6]=NULL : "
            "r[6]=0\n"
            "11    IfNot              6     18    1                    0   if !r[6] goto 18\n"
            "12    IfPos              2     18    0                    0   r[2]>0 -> r[2]-=1, goto 18; OFFSET\n"
            "13    Column             0     1     4                    0   r[4]=t.b\n"
            "14    Column             0     2     5                    0   r[5]=t.c\n"
            "15    RealAffinity       5     0     0                    0   \n"
            "16    ResultRow          4     2     0                    0   output=r[4..5]\n"
            "17    DecrJumpZero       1     19    0                    0   if (--r[1]==0) goto 19\n"
            "18    Next               0     7     0                    0   \n"
            "19    Halt               0     0     0                    0   \n"
            "20    Transaction        0     0     0                    0   write=false\n"
            "21    String8            0     8     0     x              0   r[8]='x'\n"
            "22    Goto               0     1     0                    0   \n");
}

TEST_F(ProgramEmission, OffsetCounters) {
  struct Case {
    const char* sql;
    std::size_t if_pos;
    std::size_t offset_limit;
    std::size_t integers;  // Integer loads before the cursor opens
  };
  // A literal OFFSET decides at compile time which instructions are needed. An OFFSET of -2 still
  // gets its register and an OffsetLimit, where max(0,-2) adds nothing to 3, but no per-row test;
  // a LIMIT of -1 leaves the skipping of rows in place.
  const Case cases[] = {
      {"SELECT b FROM t LIMIT 3 OFFSET 0", 0, 0, 1},   // no OFFSET register at all
      {"SELECT b FROM t LIMIT 3 OFFSET -2", 0, 1, 2},  // loaded, never skips
      {"SELECT b FROM t LIMIT -1 OFFSET 2", 1, 1, 2},
      {"SELECT b FROM t LIMIT 3", 0, 0, 1},
  };
  for (const Case& c : cases) {
    vdbe::Program p = program_of(c.sql);
    EXPECT_EQ(all_of<insn::IfPos>(p).size(), c.if_pos) << c.sql;
    EXPECT_EQ(all_of<insn::OffsetLimit>(p).size(), c.offset_limit) << c.sql;
    const std::uint32_t open = address_of<insn::OpenRead>(p);
    std::size_t loads = 0;
    // Counting stops at the OpenRead so that just the counter loads are seen. Without an OpenRead
    // the bound is the program size, so the loop stays in range.
    for (std::uint32_t a = 0; a < open; ++a)
      loads += std::holds_alternative<insn::Integer>(static_cast<const vdbe::InsnVariant&>(p.instructions[a].first));
    EXPECT_EQ(loads, c.integers) << c.sql;
  }
}

TEST_F(ProgramEmission, ParameterLimitAndOffset) {
  vdbe::Program q = program_of("SELECT b FROM t LIMIT ?1 OFFSET ?2");
  const auto variables = all_of<insn::Variable>(q);
  ASSERT_EQ(variables.size(), 2u);
  EXPECT_EQ(variables[0]->index, 1u);
  EXPECT_EQ(variables[1]->index, 2u);
  const Ops ops = opcodes(q);
  // The slice below reads up to address 11, so a shorter program has to fail here first.
  ASSERT_GE(ops.size(), 12u);
  // Each parameter takes four instructions: Variable loads it, NotNull passes over the Integer
  // that replaces a NULL, and MustBeInt checks what is left. The IfNot on the LIMIT comes after
  // both groups, so a bad OFFSET is reported even when the LIMIT is 0.
  EXPECT_EQ((Ops{ops.begin() + 1, ops.begin() + 12}),
            (Ops{"Variable", "NotNull", "Integer", "MustBeInt", "Variable", "NotNull", "Integer", "MustBeInt",
                 "IfNot", "OffsetLimit", "OpenRead"}));
  const auto integers = all_of<insn::Integer>(q);
  EXPECT_EQ(integers[0]->value, -1);  // a NULL LIMIT means no limit
  EXPECT_EQ(integers[1]->value, 0);   // a NULL OFFSET means none
  // A LIMIT that evaluates to 0 skips the whole body, once the OFFSET has
  // been found an integer too.
  EXPECT_EQ(first_of<insn::IfNot>(q)->target_pc.value(), address_of<insn::Halt>(q));
  // An OFFSET expression skips rows by the per-row IfPos.
  EXPECT_EQ(all_of<insn::IfPos>(q).size(), 1u);
}

TEST_F(ProgramEmission, LimitCountdownLeavesTheLoopsAfterTheLastRow) {
  vdbe::Program p = program_of("SELECT x FROM t, u LIMIT 5");
  const auto decr = all_of<insn::DecrJumpZero>(p);
  ASSERT_EQ(decr.size(), 1u);
  // The countdown follows the row and jumps behind both loops.
  const std::uint32_t row = address_of<insn::ResultRow>(p);
  // Nothing may stand between the row and its countdown: the fifth row has to end the query before
  // another one is fetched.
  EXPECT_EQ(address_of<insn::DecrJumpZero>(p), row + 1);
  // Leaving through the inner loop's Next would go on with the next row of t and output a sixth
  // row.
  EXPECT_EQ(decr[0]->target_pc.value(), address_of<insn::Halt>(p));
}

TEST_F(ProgramEmission, ValuesLists) {
  vdbe::Program one = program_of("VALUES (1, 'a')");
  // A single row needs no coroutine, and its constants are loaded in place: behind the Halt there
  // is just the Goto.
  EXPECT_EQ(opcodes(one), (Ops{"Init", "Integer", "String8", "ResultRow", "Halt", "Goto"}));

  vdbe::Program two = program_of("VALUES (1, 2), (3, 4)");
  // The coroutine at addresses 2 to 8 fills r[2..3] and yields once per row; the loop at 10 to 14
  // copies them to r[4..5] and outputs them. The rows reuse r[2..3], first for 1, 2 and then for
  // 3, 4, so loading these constants once behind the Halt would lose the first row. When the
  // coroutine ends, the Yield at address 10 jumps to 15.
  EXPECT_EQ(joined(listing(two)),
            "0     Init               0     16    0                    0   Start at 16\n"
            "1     InitCoroutine      1     9     2                    0   \n"
            "2     Integer            1     2     0                    0   r[2]=1\n"
            "3     Integer            2     3     0                    0   r[3]=2\n"
            "4     Yield              1     0     0                    0   \n"
            "5     Integer            3     2     0                    0   r[2]=3\n"
            "6     Integer            4     3     0                    0   r[3]=4\n"
            "7     Yield              1     0     0                    0   \n"
            "8     EndCoroutine       1     0     0                    0   \n"
            "9     InitCoroutine      1     0     2                    0   \n"
            "10    Yield              1     15    0                    0   \n"
            "11    Copy               2     4     0                    0   r[4]=r[2]\n"
            "12    Copy               3     5     0                    0   r[5]=r[3]\n"
            "13    ResultRow          4     2     0                    0   output=r[4..5]\n"
            "14    Goto               0     10    0                    0   \n"
            "15    Halt               0     0     0                    0   \n"
            "16    Goto               0     1     0                    0   \n");
}

TEST_F(ProgramEmission, TermWithoutTablesIsTestedBeforeTheLoops) {
  vdbe::Program p = program_of("SELECT b FROM t WHERE ?1 = 2");
  const std::uint32_t rewind = address_of<insn::Rewind>(p);
  const std::uint32_t test = address_of<insn::IfNot>(p);
  // The condition depends on no row, so testing it inside the loop would repeat the same answer
  // for each row of t. A missing IfNot fails here as well, since its address would then be the
  // program size.
  EXPECT_LT(test, rewind);
  // A false test leaves for the end of the loops at once.
  EXPECT_EQ(first_of<insn::IfNot>(p)->target_pc.value(), address_of<insn::Halt>(p));
}

TEST_F(ProgramEmission, CountOfTableUsesTheCountInstruction) {
  vdbe::Program p = program_of("SELECT count(*) FROM t");
  // Neither Rewind nor Next appears: the count comes from one instruction on the open cursor,
  // which is closed before the row is output.
  EXPECT_EQ(opcodes(p), (Ops{"Init", "Null", "OpenRead", "Count", "Close", "Copy", "ResultRow", "Halt", "Transaction",
                             "Goto"}));
}

TEST_F(ProgramEmission, CountOfTableWithLimitParameter) {
  // A LIMIT that evaluates to 0 jumps past the count.
  vdbe::Program p = program_of("SELECT count(*) FROM t LIMIT ?1");
  // A LIMIT must not push the query back to counting row by row.
  ASSERT_EQ(all_of<insn::Count>(p).size(), 1u);
  EXPECT_EQ(first_of<insn::IfNot>(p)->target_pc.value(), address_of<insn::Halt>(p));
}

}  // namespace
}  // namespace quern_core::emit_test
