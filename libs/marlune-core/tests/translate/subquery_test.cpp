// Subqueries in FROM and in expressions: the programs they compile to.
#include <gtest/gtest.h>

#include "emit_fixture.hpp"

namespace quern_core::emit_test {
namespace {

using Ops = std::vector<std::string>;
namespace insn = vdbe::insn;

// Most expectations here are whole program listings, so register numbers, cursor numbers and jump
// targets are all part of what is checked. A change that only moves an instruction or takes
// registers in another order will alter many of them at once; compare the control flow before
// accepting new text.
class SubqueryEmission : public ::testing::Test {
 protected:
  // The order of the tables decides their root pages in the listings, 2 for t and 3 for u. Column
  // a is an INTEGER PRIMARY KEY and thus an alias of the rowid, which is why it is read with
  // RowId, while b and the columns of u are read with Column.
  Schema schema = make_schema({"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c REAL)",
                               "CREATE TABLE u(x INTEGER, y TEXT)"});

  vdbe::Program program_of(std::string_view sql) {
    Compiled c = compile(schema, sql);
    // EXPECT rather than ASSERT, because a fatal assertion can be used only in a function
    // returning void. After a failed compile the caller still gets a program, and its listing
    // check will fail as well.
    EXPECT_TRUE(c.result) << sql << ": " << error_of(c);
    // A member of a local object is not moved by a plain return, so without std::move the program
    // would be copied.
    return std::move(c.program);
  }
};

// The body is a coroutine skipped on definition; the loop restarts it and
// takes one row per Yield from the registers the body writes.
TEST_F(SubqueryEmission, FromClauseSubqueryRunsAsCoroutine) {
  // The WHERE test leaves its result in r[3] as 1, 0 or NULL. It is set to 1 first; Gt jumps over
  // ZeroOrNull when the comparison holds, and otherwise that instruction puts in NULL if an
  // operand is NULL, else 0. For x = 1 the comparison 1 > 1 fails, r[3] becomes 0 and IfNot goes
  // to Next. For a NULL x it becomes NULL, and the 1 in the third operand of IfNot makes that skip
  // the row too.
  vdbe::Program p = program_of("SELECT x FROM (SELECT x FROM u WHERE x > 1)");
  // Init jumps to the end of the program, where the transaction is opened and the constant 1 is
  // loaded into r[5] a single time, and then control comes back to instruction 1. That first
  // InitCoroutine jumps to 13, past the body. The one at 13 sets the entry point to 2 again, and
  // Yield at 14 enters the body; each Yield at 10 returns to 15 with a row in r[2]. EndCoroutine
  // makes the Yield at 14 take its jump to 18, which ends the loop.
  EXPECT_EQ(joined(listing(p)),
            "0     Init               0     19    0                    0   Start at 19\n"
            "1     InitCoroutine      1     13    2                    0   \n"
            "2     OpenRead           0     3     0                    0   table=u, root=3\n"
            "3     Rewind             0     12    0                    0   Rewind table u\n"
            "4     Column             0     0     4                    0   r[4]=u.x\n"
            "5     Integer            1     3     0                    0   r[3]=1\n"
            "6     Gt                 4     5     8     Binary         0   if r[4]>r[5] goto 8\n"
            "7     ZeroOrNull         4     3     5                    0   ((r[4]=NULL)|(r[5]=NULL)) ? "
            "r[3]=NULL : r[3]=0\n"
            "8     IfNot              3     11    1                    0   if !r[3] goto 11\n"
            "9     Column             0     0     2                    0   r[2]=u.x\n"
            "10    Yield              1     0     0                    0   \n"
            "11    Next               0     4     0                    0   \n"
            "12    EndCoroutine       1     0     0                    0   \n"
            "13    InitCoroutine      1     0     2                    0   \n"
            "14    Yield              1     18    0                    0   \n"
            "15    Copy               2     6     0                    0   r[6]=r[2]\n"
            "16    ResultRow          6     1     0                    0   output=r[6]\n"
            "17    Goto               0     14    0                    0   \n"
            "18    Halt               0     0     0                    0   \n"
            "19    Transaction        0     0     0                    0   write=false\n"
            "20    Integer            1     5     0                    0   r[5]=1\n"
            "21    Goto               0     1     0                    0   \n");
}

// Uncorrelated: Once skips the whole block after the first row of t; the
// value stays in a register of its own, copied to the result register on
// every row, so whatever else writes the result register cannot replace it.
TEST_F(SubqueryEmission, UncorrelatedScalarSubqueryRunsOnce) {
  // A scalar subquery takes at most one row. Yield is executed once and the body is not resumed
  // after it, so if u holds 'p' and then 'q' the value is 'p' and the second row is never read.
  // NULL is put into r[2] before the Yield because an empty u makes the Yield jump to 14, past the
  // Copy, and the value must then be NULL.
  vdbe::Program p = program_of("SELECT (SELECT y FROM u) FROM t");
  // On the first row of t, Once falls through and the block from 4 to 13 fills r[2]. On later rows
  // it jumps straight to 14, which makes r[2] the only link between that block and the loop:
  // nothing inside the loop may use it for something else. The OpenRead of u lies within the
  // block, so u is opened once too, and not at all when t is empty.
  EXPECT_EQ(joined(listing(p)),
            "0     Init               0     18    0                    0   Start at 18\n"
            "1     OpenRead           0     2     0                    0   table=t, root=2\n"
            "2     Rewind             0     17    0                    0   Rewind table t\n"
            "3     Once               14    0     0                    0   goto 14\n"
            "4     InitCoroutine      3     11    5                    0   \n"
            "5     OpenRead           1     3     0                    0   table=u, root=3\n"
            "6     Rewind             1     10    0                    0   Rewind table u\n"
            "7     Column             1     1     4                    0   r[4]=u.y\n"
            "8     Yield              3     0     0                    0   \n"
            "9     Next               1     7     0                    0   \n"
            "10    EndCoroutine       3     0     0                    0   \n"
            "11    Null               0     2     0                    0   r[2]=NULL\n"
            "12    Yield              3     14    0                    0   \n"
            "13    Copy               4     2     0                    0   r[2]=r[4]\n"
            "14    Copy               2     1     0                    0   r[1]=r[2]\n"
            "15    ResultRow          1     1     0                    0   output=r[1]\n"
            "16    Next               0     3     0                    0   \n"
            "17    Halt               0     0     0                    0   \n"
            "18    Transaction        0     0     0                    0   write=false\n"
            "19    Goto               0     1     0                    0   \n");
}

// Correlated: no Once, the subquery reads the outer cursor and is restarted
// for every row; EXISTS gives 0 unless the first Yield hands over a row.
TEST_F(SubqueryEmission, CorrelatedExistsRunsForEveryRow) {
  // The inner condition reads t.a through cursor 0, which stands on the current outer row, so a
  // result kept from an earlier row would be wrong. With t.a = 5 and u.x holding 3, 5, 5, the
  // first inner row fails, the second reaches Yield and sets r[1] to 1, and the third is not
  // looked at. A NULL in u.x makes the condition NULL and counts as no match.
  vdbe::Program p = program_of("SELECT EXISTS (SELECT 1 FROM u WHERE u.x = t.a) FROM t");
  // InitCoroutine at 3 lies inside the loop over t and sets the entry point back to 4 on every
  // pass. Without that, the next Yield would resume behind the row found for the previous outer
  // row, or in a body that has already ended. The 0 in r[1] must also be written again each time,
  // before the Yield, or a row without a match would keep the 1 of the row before it.
  EXPECT_EQ(joined(listing(p)),
            "0     Init               0     22    0                    0   Start at 22\n"
            "1     OpenRead           0     2     0                    0   table=t, root=2\n"
            "2     Rewind             0     21    0                    0   Rewind table t\n"
            "3     InitCoroutine      2     16    4                    0   \n"
            "4     OpenRead           1     3     0                    0   table=u, root=3\n"
            "5     Rewind             1     15    0                    0   Rewind table u\n"
            "6     Column             1     0     5                    0   r[5]=u.x\n"
            "7     RowId              0     6     0                    0   r[6]=t.rowid\n"
            "8     Integer            1     4     0                    0   r[4]=1\n"
            "9     Eq                 5     6     11    Binary         0   if r[5]==r[6] goto 11\n"
            "10    ZeroOrNull         5     4     6                    0   ((r[5]=NULL)|(r[6]=NULL)) ? "
            "r[4]=NULL : r[4]=0\n"
            "11    IfNot              4     14    1                    0   if !r[4] goto 14\n"
            "12    Integer            1     3     0                    0   r[3]=1\n"
            "13    Yield              2     0     0                    0   \n"
            "14    Next               1     6     0                    0   \n"
            "15    EndCoroutine       2     0     0                    0   \n"
            "16    Integer            0     1     0                    0   r[1]=0\n"
            "17    Yield              2     19    0                    0   \n"
            "18    Integer            1     1     0                    0   r[1]=1\n"
            "19    ResultRow          1     1     0                    0   output=r[1]\n"
            "20    Next               0     3     0                    0   \n"
            "21    Halt               0     0     0                    0   \n"
            "22    Transaction        0     0     0                    0   write=false\n"
            "23    Goto               0     1     0                    0   \n");
}

// The index is built once, checked once for a NULL, then probed per row.
TEST_F(SubqueryEmission, UncorrelatedInSubqueryBuildsItsIndexOnce) {
  // IN has three results, and two flags decide between 0 and NULL when the value is not found.
  // r[6] starts as 1 and is cleared once the index turns out to have a row, so it means empty;
  // r[4] becomes 1 if the index holds a NULL. For 5 IN (1, NULL) the Found fails, r[4] is 1 and
  // the result is NULL; for 5 IN (1) it is 0. A NULL on the left gives 0 for an empty set and NULL
  // otherwise.
  vdbe::Program p = program_of("SELECT b FROM t WHERE a IN (SELECT x FROM u)");
  // The left value is read at 3, before Once, since it changes with each row, while the flags and
  // the index are set inside the block and must survive until the last row. Looking at the first
  // index entry is enough to learn about NULLs, because they sort before all other values. If u is
  // empty, Rewind at 15 jumps to 21 and leaves r[6] at 1. The final IfNot drops the row for 0 and
  // for NULL alike.
  EXPECT_EQ(joined(listing(p)),
            "0     Init               0     38    0                    0   Start at 38\n"
            "1     OpenRead           0     2     0                    0   table=t, root=2\n"
            "2     Rewind             0     37    0                    0   Rewind table t\n"
            "3     RowId              0     3     0                    0   r[3]=t.rowid\n"
            "4     Once               21    0     0                    0   goto 21\n"
            "5     Integer            0     4     0                    0   r[4]=0\n"
            "6     Integer            1     6     0                    0   r[6]=1\n"
            "7     OpenEphemeral      1     0     0                    0   cursor=1 is_table=false\n"
            "8     OpenRead           2     3     0                    0   table=u, root=3\n"
            "9     Rewind             2     15    0                    0   Rewind table u\n"
            "10    Column             2     0     7                    0   r[7]=u.x\n"
            "11    Affinity           7     1     0                    0   r[7..7] = C\n"
            "12    MakeRecord         7     1     8                    0   r[8]=mkrec(r[7..7]); for in_subquery_4\n"
            "13    IdxInsert          1     8     0                    0   key=r[8]\n"
            "14    Next               2     10    0                    0   \n"
            "15    Rewind             1     21    0                    0   Rewind  in_subquery_4\n"
            "16    Integer            0     6     0                    0   r[6]=0\n"
            "17    Column             1     0     5                    0   r[5]=in_subquery_4.value\n"
            "18    IsNull             5     20    0                    0   if (r[5]==NULL) goto 20\n"
            "19    Goto               0     21    0                    0   \n"
            "20    Integer            1     4     0                    0   r[4]=1\n"
            "21    IsNull             3     27    0                    0   if (r[3]==NULL) goto 27\n"
            "22    Affinity           3     1     0                    0   r[3..3] = C\n"
            "23    Ne                 3     3     25                   0   if r[3]!=r[3] goto 25\n"
            "24    Found              1     30    3                    0   if found goto 30\n"
            "25    If                 4     32    0                    0   if r[4] goto 32\n"
            "26    Goto               0     28    0                    0   \n"
            "27    IfNot              6     32    1                    0   if !r[6] goto 32\n"
            "28    Integer            0     2     0                    0   r[2]=0\n"
            "29    Goto               0     33    0                    0   \n"
            "30    Integer            1     2     0                    0   r[2]=1\n"
            "31    Goto               0     33    0                    0   \n"
            "32    Null               0     2     0                    0   r[2]=NULL\n"
            "33    IfNot              2     36    1                    0   if !r[2] goto 36\n"
            "34    Column             0     1     1                    0   r[1]=t.b\n"
            "35    ResultRow          1     1     0                    0   output=r[1]\n"
            "36    Next               0     3     0                    0   \n"
            "37    Halt               0     0     0                    0   \n"
            "38    Transaction        0     0     0                    0   write=false\n"
            "39    Goto               0     1     0                    0   \n");
  // Cursor 1 is the one OpenEphemeral opens in the listing. std::get_if gives a null pointer if
  // that cursor is of another type, hence the ASSERT before it is used. The pointer leads into p,
  // which must stay alive while the index is examined.
  const auto* cursor = std::get_if<vdbe::CursorType::BTreeIndex>(&p.cursor_table.at(1).second.repr);
  ASSERT_NE(cursor, nullptr);
  const Index& index = *cursor->index;
  EXPECT_EQ(index.name, "in_subquery_4");
  EXPECT_TRUE(index.ephemeral);
  EXPECT_FALSE(index.has_rowid);
  // Duplicates from u may all go in, since a membership test needs only one of them. This is why
  // the fill loop has no Found before IdxInsert, unlike the loops that fill the UNION and EXCEPT
  // indexes.
  EXPECT_FALSE(index.unique);
  ASSERT_EQ(index.columns.size(), 1u);
  EXPECT_EQ(index.columns[0].name, "value");
  EXPECT_FALSE(index.columns[0].collation.has_value());
}

// Correlated NOT IN: the index is rebuilt from empty for every row, and the
// found / not found values are swapped.
TEST_F(SubqueryEmission, CorrelatedNotInRebuildsItsIndexPerRow) {
  // For each row of t only the rows of u with a matching y enter the index. If there are none,
  // r[6] stays 1, nothing is found and the result is 1, so the row is kept. If the set is a single
  // NULL, the value is not found either, but r[4] is 1 and the result is NULL, which WHERE drops.
  // NOT IN swaps 0 and 1 but leaves NULL as it is.
  vdbe::Program p = program_of("SELECT b FROM t WHERE a NOT IN (SELECT x FROM u WHERE u.y = t.b)");
  // Without Once, instructions 4 to 6 run for every outer row: both flags go back to their
  // starting values and OpenEphemeral gives an empty index again. All three are needed. Keys left
  // from the row before would give false matches, an old r[4] would turn a plain miss into NULL,
  // and an old r[6] would hide that the new set is empty. The two endings at 33 and 35 are those
  // of IN with their constants exchanged.
  EXPECT_EQ(joined(listing(p)),
            "0     Init               0     43    0                    0   Start at 43\n"
            "1     OpenRead           0     2     0                    0   table=t, root=2\n"
            "2     Rewind             0     42    0                    0   Rewind table t\n"
            "3     RowId              0     3     0                    0   r[3]=t.rowid\n"
            "4     Integer            0     4     0                    0   r[4]=0\n"
            "5     Integer            1     6     0                    0   r[6]=1\n"
            "6     OpenEphemeral      1     0     0                    0   cursor=1 is_table=false\n"
            "7     OpenRead           2     3     0                    0   table=u, root=3\n"
            "8     Rewind             2     20    0                    0   Rewind table u\n"
            "9     Column             2     1     9                    0   r[9]=u.y\n"
            "10    Column             0     1     10                   0   r[10]=t.b\n"
            "11    Integer            1     8     0                    0   r[8]=1\n"
            "12    Eq                 9     10    14    Binary         0   if r[9]==r[10] goto 14\n"
            "13    ZeroOrNull         9     8     10                   0   ((r[9]=NULL)|(r[10]=NULL)) ? r[8]=NULL : r[8]=0\n"
            "14    IfNot              8     19    1                    0   if !r[8] goto 19\n"
            "15    Column             2     0     7                    0   r[7]=u.x\n"
            "16    Affinity           7     1     0                    0   r[7..7] = C\n"
            "17    MakeRecord         7     1     11                   0   r[11]=mkrec(r[7..7]); for in_subquery_4\n"
            "18    IdxInsert          1     11    0                    0   key=r[11]\n"
            "19    Next               2     9     0                    0   \n"
            "20    Rewind             1     26    0                    0   Rewind  in_subquery_4\n"
            "21    Integer            0     6     0                    0   r[6]=0\n"
            "22    Column             1     0     5                    0   r[5]=in_subquery_4.value\n"
            "23    IsNull             5     25    0                    0   if (r[5]==NULL) goto 25\n"
            "24    Goto               0     26    0                    0   \n"
            "25    Integer            1     4     0                    0   r[4]=1\n"
            "26    IsNull             3     32    0                    0   if (r[3]==NULL) goto 32\n"
            "27    Affinity           3     1     0                    0   r[3..3] = C\n"
            "28    Ne                 3     3     30                   0   if r[3]!=r[3] goto 30\n"
            "29    Found              1     35    3                    0   if found goto 35\n"
            "30    If                 4     37    0                    0   if r[4] goto 37\n"
            "31    Goto               0     33    0                    0   \n"
            "32    IfNot              6     37    1                    0   if !r[6] goto 37\n"
            "33    Integer            1     2     0                    0   r[2]=1\n"
            "34    Goto               0     38    0                    0   \n"
            "35    Integer            0     2     0                    0   r[2]=0\n"
            "36    Goto               0     38    0                    0   \n"
            "37    Null               0     2     0                    0   r[2]=NULL\n"
            "38    IfNot              2     41    1                    0   if !r[2] goto 41\n"
            "39    Column             0     1     1                    0   r[1]=t.b\n"
            "40    ResultRow          1     1     0                    0   output=r[1]\n"
            "41    Next               0     3     0                    0   \n"
            "42    Halt               0     0     0                    0   \n"
            "43    Transaction        0     0     0                    0   write=false\n"
            "44    Goto               0     1     0                    0   \n");
}

// The names matter because they are what tells the two indexes apart in a listing. They are taken
// from the MakeRecord instructions that build the keys, one for each IN, and records without an
// index name are passed over.
TEST_F(SubqueryEmission, TwoInSubqueriesUseIndexesOfTheirOwn) {
  vdbe::Program p = program_of("SELECT a IN (SELECT x FROM u), b IN (SELECT y FROM u) FROM t");
  std::vector<std::string> names;
  for (const auto* m : all_of<insn::MakeRecord>(p))
    if (m->index_name) names.push_back(*m->index_name);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
  // rfind with a start of 0 can match only at the beginning, so this is a prefix test. The number
  // behind the prefix is left open; only its being different is required.
  for (const auto& n : names) EXPECT_EQ(n.rfind("in_subquery_", 0), 0u) << n;
}

TEST_F(SubqueryEmission, Refusals) {
  // The second query has one column, so it is refused for being a compound and not for its width;
  // in FROM a compound is accepted, as a later test shows. The three VALUES rows have no table in
  // the enclosing query, and each kind of subquery reports that with its own message. The last row
  // shows that a name error inside a subquery comes out unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT b FROM t WHERE a IN (SELECT x, y FROM u)",
       "Parse error: subquery on the right-hand side of IN must return one column"},
      {"SELECT b FROM t WHERE a IN (SELECT 1 UNION ALL SELECT NULL)",
       "Parse error: compound SELECT not supported in subquery expression yet"},
      {"VALUES ((SELECT 1))", "Parse error: scalar subquery requires an enclosing query with table references"},
      {"VALUES (EXISTS (SELECT 1))", "Parse error: EXISTS subquery requires an enclosing query with table references"},
      {"VALUES (1 IN (SELECT 1))", "Parse error: IN (SELECT ...) requires an enclosing query with table references"},
      {"SELECT b FROM t WHERE (SELECT nope FROM u) = 1", "Parse error: Column nope not found"},
  };
  for (const auto& [sql, message] : cases) EXPECT_EQ(error_of(compile(schema, sql)), message) << sql;
}

// Before emitting, a too-wide IN subquery leaves the program untouched.
TEST_F(SubqueryEmission, WideInSubqueryEmitsNothingOfItsOwn) {
  // The builder is made here instead of through compile, because its instructions have to be
  // examined after translation has failed.
  vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{0, 0, 0, vdbe::CompileMode::Explain});
  builder.begin_program();
  auto r = translate_select(schema, parse_select("SELECT a IN (SELECT x, y FROM u) FROM t"), {}, builder,
                            QueryDestination{});
  ASSERT_FALSE(r);
  // Code for the outer query may already have been emitted by the time the error is found, so the
  // count of instructions is not fixed here. OpenEphemeral is the instruction to look for, since
  // IN opens its index with it before running the subquery.
  for (std::size_t i = 0; i < builder.instruction_count(); ++i)
    EXPECT_FALSE(
        std::holds_alternative<insn::OpenEphemeral>(static_cast<const vdbe::InsnVariant&>(builder.insn_at(i))));
}

}  // namespace
}  // namespace quern_core::emit_test

namespace quern_core::emit_test {
namespace {

// Both operands write into one unique index, read back in index order.
TEST_F(SubqueryEmission, UnionCollectsInOneIndex) {
  // The index is opened before either operand runs, since both add to it. Found jumps over the
  // insert when the key is already there, which removes duplicates between the operands as well as
  // within one. With a = 1, 3 and x = 3, 2, 2 the index ends up with 1, 2, 3, and that is also the
  // output order, whatever order the rows were read in. Nothing is output until both operands are
  // finished.
  EXPECT_EQ(joined(listing(program_of("SELECT a FROM t UNION SELECT x FROM u"))),
            "0     Init               0     22    0                    0   Start at 22\n"
            "1     OpenEphemeral      0     0     0                    0   cursor=0 is_table=false\n"
            "2     OpenRead           1     2     0                    0   table=t, root=2\n"
            "3     Rewind             1     9     0                    0   Rewind table t\n"
            "4     RowId              1     1     0                    0   r[1]=t.rowid\n"
            "5     Found              0     8     1                    0   if found goto 8\n"
            "6     MakeRecord         1     1     2                    0   r[2]=mkrec(r[1..1]); for union_dedupe\n"
            "7     IdxInsert          0     2     0                    0   key=r[2]\n"
            "8     Next               1     4     0                    0   \n"
            "9     OpenRead           2     3     0                    0   table=u, root=3\n"
            "10    Rewind             2     16    0                    0   Rewind table u\n"
            "11    Column             2     0     3                    0   r[3]=u.x\n"
            "12    Found              0     15    3                    0   if found goto 15\n"
            "13    MakeRecord         3     1     4                    0   r[4]=mkrec(r[3..3]); for union_dedupe\n"
            "14    IdxInsert          0     4     0                    0   key=r[4]\n"
            "15    Next               2     11    0                    0   \n"
            "16    Rewind             0     19    0                    0   Rewind  union_dedupe\n"
            "17    Column             0     0     5                    0   r[5]=union_dedupe.x\n"
            "18    ResultRow          5     1     0                    0   output=r[5]\n"
            "19    Next               0     17    0                    0   \n"
            "20    Close              0     0     0                    0   \n"
            "21    Halt               0     0     0                    0   \n"
            "22    Transaction        0     0     0                    0   write=false\n"
            "23    Goto               0     1     0                    0   \n");
}

// A compound in FROM is one coroutine; UNION ALL arms yield straight from
// the shared registers after the yield register, and the LIMIT loaded inside
// the body skips the second arm once used up.
TEST_F(SubqueryEmission, CompoundFromClauseSubquery) {
  // r[1] is the yield register, r[2] the row and r[3] the limit. With two rows in t the counter
  // goes 3, 2, 1, and the first row of u brings it to 0 and ends the body. With three rows in t it
  // reaches 0 in the first arm, and IfNot at 9 jumps past the second. That test is needed:
  // DecrJumpZero stops only on reaching exactly 0, so starting from 0 it would go to -1 and let
  // all of u through. Loading the limit inside the body renews it whenever the coroutine is
  // started again.
  EXPECT_EQ(joined(listing(program_of("SELECT x FROM (SELECT a AS x FROM t UNION ALL SELECT x FROM u LIMIT 3)"))),
            "0     Init               0     23    0                    0   Start at 23\n"
            "1     InitCoroutine      1     17    2                    0   \n"
            "2     Integer            3     3     0                    0   r[3]=3\n"
            "3     OpenRead           0     2     0                    0   table=t, root=2\n"
            "4     Rewind             0     9     0                    0   Rewind table t\n"
            "5     RowId              0     2     0                    0   r[2]=t.rowid\n"
            "6     Yield              1     0     0                    0   \n"
            "7     DecrJumpZero       3     9     0                    0   if (--r[3]==0) goto 9\n"
            "8     Next               0     5     0                    0   \n"
            "9     IfNot              3     16    1                    0   if !r[3] goto 16\n"
            "10    OpenRead           1     3     0                    0   table=u, root=3\n"
            "11    Rewind             1     16    0                    0   Rewind table u\n"
            "12    Column             1     0     2                    0   r[2]=u.x\n"
            "13    Yield              1     0     0                    0   \n"
            "14    DecrJumpZero       3     16    0                    0   if (--r[3]==0) goto 16\n"
            "15    Next               1     12    0                    0   \n"
            "16    EndCoroutine       1     0     0                    0   \n"
            "17    InitCoroutine      1     0     2                    0   \n"
            "18    Yield              1     22    0                    0   \n"
            "19    Copy               2     4     0                    0   r[4]=r[2]\n"
            "20    ResultRow          4     1     0                    0   output=r[4]\n"
            "21    Goto               0     18    0                    0   \n"
            "22    Halt               0     0     0                    0   \n"
            "23    Transaction        0     0     0                    0   write=false\n"
            "24    Goto               0     1     0                    0   \n");
}

// The probe index is opened after the left operand's code; what it finds is
// deleted from the left index, which is then read out under the LIMIT.
TEST_F(SubqueryEmission, ExceptSubtractsTheProbeIndex) {
  // The limit can be counted only while reading out, after the subtraction. With 1, 2, 3, 4 on the
  // left, 2 on the right and LIMIT 2, the left index is cut to 1, 3, 4 and the output is 1, 3.
  // Counting while the left side was being collected would keep 1 and 2, lose the 2 and return a
  // single row. Delete at 21 names no key: it removes the entry on which NotFound has just placed
  // cursor 0, so nothing may move that cursor between the two.
  EXPECT_EQ(joined(listing(program_of("SELECT a FROM t EXCEPT SELECT x FROM u LIMIT 2"))),
            "0     Init               0     31    0                    0   Start at 31\n"
            "1     Integer            2     1     0                    0   r[1]=2\n"
            "2     OpenEphemeral      0     0     0                    0   cursor=0 is_table=false\n"
            "3     OpenRead           1     2     0                    0   table=t, root=2\n"
            "4     Rewind             1     10    0                    0   Rewind table t\n"
            "5     RowId              1     2     0                    0   r[2]=t.rowid\n"
            "6     Found              0     9     2                    0   if found goto 9\n"
            "7     MakeRecord         2     1     3                    0   r[3]=mkrec(r[2..2]); for except_dedupe\n"
            "8     IdxInsert          0     3     0                    0   key=r[3]\n"
            "9     Next               1     5     0                    0   \n"
            "10    OpenEphemeral      2     0     0                    0   cursor=2 is_table=false\n"
            "11    OpenRead           3     3     0                    0   table=u, root=3\n"
            "12    Rewind             3     18    0                    0   Rewind table u\n"
            "13    Column             3     0     4                    0   r[4]=u.x\n"
            "14    Found              2     17    4                    0   if found goto 17\n"
            "15    MakeRecord         4     1     5                    0   r[5]=mkrec(r[4..4]); for "
            "except_probe_dedupe\n"
            "16    IdxInsert          2     5     0                    0   key=r[5]\n"
            "17    Next               3     13    0                    0   \n"
            "18    Rewind             2     22    0                    0   Rewind  except_probe_dedupe\n"
            "19    Column             2     0     6                    0   r[6]=except_probe_dedupe.x\n"
            "20    NotFound           0     22    6                    0   if not found goto 22\n"
            "21    Delete             0     0     0                    0   \n"
            "22    Next               2     19    0                    0   \n"
            "23    Close              2     0     0                    0   \n"
            "24    Rewind             0     28    0                    0   Rewind  except_dedupe\n"
            "25    Column             0     0     7                    0   r[7]=except_dedupe.x\n"
            "26    ResultRow          7     1     0                    0   output=r[7]\n"
            "27    DecrJumpZero       1     30    0                    0   if (--r[1]==0) goto 30\n"
            "28    Next               0     25    0                    0   \n"
            "29    Close              0     0     0                    0   \n"
            "30    Halt               0     0     0                    0   \n"
            "31    Transaction        0     0     0                    0   write=false\n"
            "32    Goto               0     1     0                    0   \n");
}

// ORDER BY collects the rows of every operand in a sorter (keys first, then
// the result columns); OFFSET and LIMIT apply only to the sorted output.
TEST_F(SubqueryEmission, CompoundOrderBySortsThenLimits) {
  // Each record has four fields in r[4..7]: the keys b and a, then the result columns a and b. A
  // row (1, 'm') is stored as ('m', 1, 1, 'm'), which is why the output loop reads pseudo columns
  // 2 and 3, just past the two keys. Both arms use the same registers and the same sorter, and
  // k(2,-B,B) means two keys with the first one descending. For three sorted rows, IfPos skips the
  // first and takes r[2] to 0, then two rows are output and r[1] reaches 0. Skipped rows are not
  // even fetched from the sorter.
  EXPECT_EQ(
      joined(listing(
          program_of("SELECT a, b FROM t UNION ALL SELECT x, y FROM u ORDER BY 2 DESC, 1 LIMIT 2 OFFSET 1"))),
            "0     Init               0     32    0                    0   Start at 32\n"
            "1     Integer            2     1     0                    0   r[1]=2\n"
            "2     Integer            1     2     0                    0   r[2]=1\n"
            "3     SorterOpen         0     2     0     k(2,-B,B)      0   cursor=0\n"
            "4     OpenRead           1     2     0                    0   table=t, root=2\n"
            "5     Rewind             1     13    0                    0   Rewind table t\n"
            "6     RowId              1     6     0                    0   r[6]=t.rowid\n"
            "7     Column             1     1     7                    0   r[7]=t.b\n"
            "8     Copy               7     4     0                    0   r[4]=r[7]\n"
            "9     Copy               6     5     0                    0   r[5]=r[6]\n"
            "10    MakeRecord         4     4     3                    0   r[3]=mkrec(r[4..7])\n"
            "11    SorterInsert       0     3     0     0              0   key=r[3]\n"
            "12    Next               1     6     0                    0   \n"
            "13    OpenRead           2     3     0                    0   table=u, root=3\n"
            "14    Rewind             2     22    0                    0   Rewind table u\n"
            "15    Column             2     0     6                    0   r[6]=u.x\n"
            "16    Column             2     1     7                    0   r[7]=u.y\n"
            "17    Copy               7     4     0                    0   r[4]=r[7]\n"
            "18    Copy               6     5     0                    0   r[5]=r[6]\n"
            "19    MakeRecord         4     4     3                    0   r[3]=mkrec(r[4..7])\n"
            "20    SorterInsert       0     3     0     0              0   key=r[3]\n"
            "21    Next               2     15    0                    0   \n"
            "22    OpenPseudo         3     3     4                    0   4 columns in r[3]\n"
            "23    SorterSort         0     31    0                    0   \n"
            "24    IfPos              2     30    0                    0   r[2]>0 -> r[2]-=1, goto 30\n"
            "25    SorterData         0     3     3                    0   r[3]=data\n"
            "26    Column             3     2     8                    0   r[8]=pseudo.column 2\n"
            "27    Column             3     3     9                    0   r[9]=pseudo.column 3\n"
            "28    ResultRow          8     2     0                    0   output=r[8..9]\n"
            "29    DecrJumpZero       1     31    0                    0   if (--r[1]==0) goto 31\n"
            "30    SorterNext         0     24    0                    0   \n"
            "31    Halt               0     0     0                    0   \n"
            "32    Transaction        0     0     0                    0   write=false\n"
            "33    Goto               0     1     0                    0   \n");
}

// The sort collation comes from the first SELECT, from the left, whose
// column there is a column reference or has a COLLATE.
TEST_F(SubqueryEmission, CompoundOrderByCollation) {
  Schema with_nocase = make_schema({"CREATE TABLE n(p TEXT COLLATE NOCASE, q TEXT)"});
  // Term 1 finds p and takes its NOCASE. Term 2 finds q, a column without a collation, and stops
  // there: it does not go on to p in the second SELECT, so no collation is recorded. Term 3 meets
  // only constants in both and falls back to Binary. An absent entry and Binary are thus different
  // outcomes, and the expectations keep them apart.
  const Compiled ok = compile(with_nocase, "SELECT p, q, 1 FROM n UNION SELECT q, p, 2 FROM n ORDER BY 1, 2, 3");
  ASSERT_TRUE(ok.result) << error_of(ok);
  // The pointer leads into the program held by ok, so ok has to stay in scope while it is used;
  // the same goes for late further down.
  const auto* open = first_of<vdbe::insn::SorterOpen>(ok.program);
  ASSERT_EQ(open->collations.size(), 3u);
  EXPECT_EQ(open->collations[0], CollationSeq(CollationSeq::NoCase));
  EXPECT_EQ(open->collations[1], std::nullopt);
  EXPECT_EQ(open->collations[2], CollationSeq(CollationSeq::Binary));
  // The first SELECT has only constants, so the search moves on to the second one and takes the
  // collation of p for term 1 and the missing one of q for term 2.
  const Compiled late = compile(with_nocase, "SELECT 'a', 1 UNION SELECT p, q FROM n ORDER BY 1, 2");
  ASSERT_TRUE(late.result) << error_of(late);
  open = first_of<vdbe::insn::SorterOpen>(late.program);
  ASSERT_EQ(open->collations.size(), 2u);
  EXPECT_EQ(open->collations[0], CollationSeq(CollationSeq::NoCase));
  EXPECT_EQ(open->collations[1], std::nullopt);
}

// Ordinals are unsigned decimals from 1; anything else in a term is a fault
// of the planner, refused before the sorter is opened.
TEST_F(SubqueryEmission, CompoundOrderByOrdinals) {
  // Building the literal directly lets any text through, including forms such as "+" that the
  // parser would not pass on as a number.
  const auto literal = [](const char* text) { return ast::Expr(ast::Expr::Literal{ast::Literal::numeric(text)}); };
  // A leading plus is accepted, but a plus without digits is not. 1e0 equals 1 in value and is
  // still refused, since the text must be plain digits, and the twenty-digit number does not fit a
  // 64-bit integer. The string '1' gets the other message: it is no numeric literal, so it is
  // turned away before its text is looked at.
  const std::pair<ast::Expr, const char*> cases[] = {
      {literal("+1"), "<ok>"},
      {literal("2"), "<ok>"},
      {literal("0"), "Internal error: invalid ordinal position in compound ORDER BY"},
      {literal("-1"), "Internal error: invalid ordinal position in compound ORDER BY"},
      {literal("+"), "Internal error: invalid ordinal position in compound ORDER BY"},
      {literal("1e0"), "Internal error: invalid ordinal position in compound ORDER BY"},
      {literal("99999999999999999999"), "Internal error: invalid ordinal position in compound ORDER BY"},
      {ast::Expr(ast::Expr::Literal{ast::Literal::string("1")}),
       "Internal error: compound SELECT ORDER BY term was not pre-resolved to an ordinal position"},
  };
  for (const auto& [term, message] : cases) {
    // The plan is made anew for each case because emit_program takes it by move. Both operands
    // have two columns, which makes the ordinal 2 valid.
    auto plan = planner_test::plan_sql(schema, "SELECT a, b FROM t UNION SELECT x, y FROM u");
    ASSERT_TRUE(plan);
    // The query has no ORDER BY, so the optional must be given an empty list before a term can be
    // added. Setting the term here goes around the planner, which would otherwise have checked it.
    plan->compound()->order_by.emplace();
    plan->compound()->order_by->emplace_back(term, ast::SortOrder::Asc);
    vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{});
    builder.begin_program();
    auto r = emit_program(builder, std::move(*plan), schema, {}, nullptr);
    EXPECT_EQ(r ? std::string("<ok>") : r.error().message(), message) << ast::display(term);
    if (!r) {
      // begin_program has already emitted Init, so a count of 1 shows that emit_program added
      // nothing before it refused.
      EXPECT_EQ(builder.instruction_count(), 1u);  // Init only
    }
  }
}

// The plan is built by hand with no operands filled in, so the refusal has to come before anything
// looks at them. The planner stores constant limits as numbers and refuses parameters in
// compounds, which leaves limit_expr empty in the plans it makes; the emitter checks this again
// for itself.
TEST_F(SubqueryEmission, CompoundRefusals) {
  Plan plan{CompoundSelectPlan{}};
  // The literal 1 is a constant, yet it is refused: what counts is that the expression is present,
  // not what it holds.
  plan.compound()->limit_expr = ast::Expr(ast::Expr::Literal{ast::Literal::numeric("1")});
  vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{});
  builder.begin_program();
  auto r = emit_program(builder, std::move(plan), schema, {}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Parse error: parameterized LIMIT/OFFSET is not supported for compound SELECTs yet");
  EXPECT_EQ(builder.instruction_count(), 1u);  // Init only
}

}  // namespace
}  // namespace quern_core::emit_test
