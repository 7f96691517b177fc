// DELETE and UPDATE programs: their listings, and their effect on tables
// filled with the B-tree insert code.
#include <gtest/gtest.h>

#include "../vdbe/vdbe_fixture.hpp"
#include "emit_fixture.hpp"
#include "quern_core/translate/optimizer.hpp"

namespace quern_core::emit_test {
namespace {

using Ops = std::vector<std::string>;

class DeleteEmission : public ::testing::Test {
 protected:
  Schema schema = make_schema({"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c REAL)",
                               "CREATE TABLE u(x INTEGER, y TEXT)", "CREATE INDEX uy ON u(y)",
                               "CREATE INDEX uxy ON u(x, y)"});

  // A DELETE over the table and WHERE clause of a SELECT, with its LIMIT.
  Plan delete_plan(std::string_view select_sql) {
    SelectPlan s = planner_test::select_plan(schema, select_sql);
    DeletePlan plan;
    plan.table_references = std::move(s.table_references);
    plan.where_clause = std::move(s.where_clause);
    plan.limit = s.limit;
    plan.offset = s.offset;
    plan.limit_expr = std::move(s.limit_expr);
    plan.offset_expr = std::move(s.offset_expr);
    Plan p{std::move(plan)};
    auto r = optimize_plan(p, schema);
    EXPECT_TRUE(r) << r.error().message();
    return p;
  }

  vdbe::Program program_of(std::string_view select_sql) {
    vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{0, 0, 0, vdbe::CompileMode::Explain});
    builder.begin_program();
    auto r = emit_program(builder, delete_plan(select_sql), schema, {}, nullptr);
    EXPECT_TRUE(r) << select_sql << ": " << (r ? "" : r.error().message());
    return std::move(builder).build(nullptr, false);
  }
};

// Per row, the index entries go first, in the schema's index order, then
// the row; the terms that read the row are tested inside the loop.
TEST_F(DeleteEmission, RowWithTwoIndexes) {
  EXPECT_EQ(joined(listing(program_of("SELECT * FROM u WHERE x > 1"))),
            "0     Init               0     20    0                    0   Start at 20\n"
            "1     OpenWrite          0     3     0                    0   root=3; u\n"
            "2     OpenWrite          1     4     0                    0   root=4; uy\n"
            "3     OpenWrite          2     5     0                    0   root=5; uxy\n"
            "4     Rewind             0     19    0                    0   Rewind table u\n"
            "5     Column             0     0     2                    0   r[2]=u.x\n"
            "6     Integer            1     1     0                    0   r[1]=1\n"
            "7     Gt                 2     3     9     Binary         0   if r[2]>r[3] goto 9\n"
            "8     ZeroOrNull         2     1     3                    0   ((r[2]=NULL)|(r[3]=NULL)) ? r[1]=NULL : r[1]=0\n"
            "9     IfNot              1     18    1                    0   if !r[1] goto 18\n"
            "10    Column             0     1     4                    0   r[4]=u.y\n"
            "11    RowId              0     5     0                    0   r[5]=u.rowid\n"
            "12    IdxDelete          1     4     2                    0   \n"
            "13    Column             0     0     6                    0   r[6]=u.x\n"
            "14    Column             0     1     7                    0   r[7]=u.y\n"
            "15    RowId              0     8     0                    0   r[8]=u.rowid\n"
            "16    IdxDelete          2     6     3                    0   \n"
            "17    Delete             0     0     0                    0   \n"
            "18    Next               0     5     0                    0   \n"
            "19    Halt               0     0     0                    0   \n"
            "20    Transaction        0     1     0                    0   write=true\n"
            "21    Integer            1     3     0                    0   r[3]=1\n"
            "22    Goto               0     1     0                    0   \n");
}

// A term without columns is tested once before the loop; OFFSET skips rows
// before the Delete and LIMIT counts them after it.
TEST_F(DeleteEmission, BeforeLoopTermLimitAndOffset) {
  EXPECT_EQ(joined(listing(program_of("SELECT * FROM t WHERE ?1 = 2 LIMIT 2 OFFSET 1"))),
            "0     Init               0     17    0                    0   Start at 17\n"
            "1     Integer            2     1     0                    0   r[1]=2\n"
            "2     IfNot              1     16    0                    0   if !r[1] goto 16\n"
            "3     Integer            1     2     0                    0   r[2]=1\n"
            "4     OffsetLimit        1     3     2                    0   if r[1]>0 then r[3]=r[1]+max(0,r[2]) else "
            "r[3]=(-1)\n"
            "5     OpenWrite          0     2     0                    0   root=2; t\n"
            "6     Variable           1     5     0                    0   r[5]=parameter(1)\n"
            "7     Integer            1     4     0                    0   r[4]=1\n"
            "8     Eq                 5     6     10                   0   if r[5]==r[6] goto 10\n"
            "9     ZeroOrNull         5     4     6                    0   ((r[5]=NULL)|(r[6]=NULL)) ? r[4]=NULL : r[4]=0\n"
            "10    IfNot              4     16    1                    0   if !r[4] goto 16\n"
            "11    Rewind             0     16    0                    0   Rewind table t\n"
            "12    IfPos              2     15    0                    0   r[2]>0 -> r[2]-=1, goto 15\n"
            "13    Delete             0     0     0                    0   \n"
            "14    DecrJumpZero       1     16    0                    0   if (--r[1]==0) goto 16\n"
            "15    Next               0     12    0                    0   \n"
            "16    Halt               0     0     0                    0   \n"
            "17    Transaction        0     1     0                    0   write=true\n"
            "18    Integer            2     6     0                    0   r[6]=2\n"
            "19    Goto               0     1     0                    0   \n");
  EXPECT_EQ(opcodes(program_of("SELECT * FROM t LIMIT 0")), (Ops{"Init", "Halt", "Transaction", "Goto"}));
  EXPECT_EQ(std::get<vdbe::insn::Transaction>(program_of("SELECT * FROM t LIMIT 0").instructions[2].first).write,
            true);
}

TEST_F(DeleteEmission, PlanWithoutTableIsRefused) {
  vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{});
  builder.begin_program();
  auto r = emit_program(builder, Plan{DeletePlan{}}, schema, {}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Internal error: DELETE: no table reference found");
}

Value i64(std::int64_t v) { return Value::from_i64(v); }
Value text(const char* s) { return Value::build_text(s); }
using Rows = std::vector<std::vector<Value>>;

class RunDelete : public ::testing::Test {
 protected:
  vdbe::testing::Db db;
  Schema& schema = db.conn->schema->schema;

  void SetUp() override {
    const char* sql = "CREATE TABLE u(x INTEGER, y TEXT)";
    const std::size_t root = db.table({{1, {i64(1), text("one")}},
                                       {2, {i64(3), text("three")}},
                                       {3, {i64(5), text("five")}},
                                       {4, {i64(7), text("seven")}}});
    schema.add_btree_table(std::make_shared<BTreeTable>(*BTreeTable::from_sql(sql, static_cast<PageNumber>(root))));
    const char* index_sql = "CREATE INDEX uy ON u(y)";
    const bool descending[1] = {false};
    const std::size_t index_root =
        db.index({{text("five"), i64(3)}, {text("one"), i64(1)}, {text("seven"), i64(4)}, {text("three"), i64(2)}},
                 IndexKeyLayout::from_columns({descending, 1}, true));
    schema.add_index(std::make_shared<Index>(
        *Index::from_sql(index_sql, static_cast<PageNumber>(index_root), *schema.get_btree_table("u"))));
  }

  Rows run(vdbe::ProgramBuilder builder, std::string_view what, const std::vector<std::pair<std::size_t, Value>>& params) {
    vdbe::Program p = std::move(builder).build(db.db.header, false);
    p.connection = db.conn;
    vdbe::ProgramState state(p.register_count, p.cursor_table.size());
    for (const auto& [i, v] : params) state.bind_at(i, v);
    auto r = vdbe::testing::run(p, state, db.pager());
    if (r.error) ADD_FAILURE() << what << ": " << r.error->message();
    return r.rows;
  }

  // Deletes what the SELECT's table, WHERE, LIMIT and OFFSET describe.
  void delete_where(std::string_view select_sql, const std::vector<std::pair<std::size_t, Value>>& params = {}) {
    SelectPlan s = planner_test::select_plan(schema, select_sql);
    DeletePlan plan;
    plan.table_references = std::move(s.table_references);
    plan.where_clause = std::move(s.where_clause);
    plan.limit = s.limit;
    plan.offset = s.offset;
    Plan p{std::move(plan)};
    ASSERT_TRUE(optimize_plan(p, schema));
    vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{});
    builder.begin_program();
    auto r = emit_program(builder, std::move(p), schema, {}, nullptr);
    ASSERT_TRUE(r) << r.error().message();
    run(std::move(builder), select_sql, params);
  }

  Rows rows_of(std::string_view sql) {
    vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{});
    builder.begin_program();
    auto r = translate_select(schema, parse_select(sql), {}, builder, QueryDestination{});
    if (!r) {
      ADD_FAILURE() << sql << ": " << r.error().message();
      return {};
    }
    return run(std::move(builder), sql, {});
  }
};

// The rows and their index entries both go: a scan of the index finds only
// what is left in the table.
TEST_F(RunDelete, RemovesRowsAndIndexEntries) {
  delete_where("SELECT * FROM u WHERE x > 1 AND x < 7");
  EXPECT_EQ(rows_of("SELECT x FROM u"), (Rows{{i64(1)}, {i64(7)}}));
  // That query reads the index only.
  const Compiled c = compile(schema, "SELECT y FROM u WHERE y > 'a'");
  ASSERT_TRUE(c.result);
  EXPECT_EQ(c.program.cursor_table.size(), 1u);
  EXPECT_NE(std::get_if<vdbe::CursorType::BTreeIndex>(&c.program.cursor_table.at(0).second.repr), nullptr);
  EXPECT_EQ(rows_of("SELECT y FROM u WHERE y > 'a'"), (Rows{{text("one")}, {text("seven")}}));
  EXPECT_TRUE(rows_of("SELECT x FROM u WHERE y = 'three'").empty());
}

TEST_F(RunDelete, LimitOffsetAndBeforeLoopTerm) {
  delete_where("SELECT * FROM u WHERE ?1 = 2", {{1, i64(1)}});
  EXPECT_EQ(rows_of("SELECT x FROM u").size(), 4u);
  delete_where("SELECT * FROM u LIMIT 2 OFFSET 1");
  EXPECT_EQ(rows_of("SELECT x FROM u"), (Rows{{i64(1)}, {i64(7)}}));
  delete_where("SELECT * FROM u LIMIT 0");
  EXPECT_EQ(rows_of("SELECT x FROM u").size(), 2u);
  delete_where("SELECT * FROM u");
  EXPECT_TRUE(rows_of("SELECT x FROM u").empty());
  EXPECT_TRUE(rows_of("SELECT y FROM u WHERE y > 'a'").empty());
}

}  // namespace
}  // namespace quern_core::emit_test
