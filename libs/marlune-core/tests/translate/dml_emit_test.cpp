// DELETE and UPDATE programs: their listings, and their effect on tables
// filled with the B-tree insert code.
#include <gtest/gtest.h>

#include <memory>

#include "../vdbe/vdbe_fixture.hpp"
#include "emit_fixture.hpp"
#include "quern_core/translate/optimizer.hpp"

namespace quern_core::emit_test {
namespace {

using Ops = std::vector<std::string>;

// No rows are stored here; programs are only compiled and listed. The listings name root pages,
// which follow the order of the statements: t is 2, u is 3, uy is 4 and uxy is 5, so a statement
// put in between changes the expected text.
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
  // Take x = 0: Gt does not jump, ZeroOrNull sets r[1] to 0 and IfNot goes to Next. With x = 3,
  // r[1] keeps its 1 and the row is deleted. With x NULL, r[1] becomes NULL, and the 1 in the
  // third operand of IfNot makes it skip that row too. Both index keys end with the rowid, so
  // IdxDelete takes 2 registers for uy and 3 for uxy. They are read through cursor 0, which is why
  // the table's Delete has to come last.
  EXPECT_EQ(joined(listing(program_of("SELECT * FROM u WHERE x > 1"))),
            "0     Init               0     20    0                    0   Start at 20\n"
            "1     OpenWrite          0     3     0                    0   root=3; u\n"
            "2     OpenWrite          1     4     0                    0   root=4; uy\n"
            "3     OpenWrite          2     5     0                    0   root=5; uxy\n"
            "4     Rewind             0     19    0                    0   Rewind table u\n"
            "5     Column             0     0     2                    0   r[2]=u.x\n"
            "6     Integer            1     1     0                    0   r[1]=1\n"
            "7     Gt                 2     3     9     Binary         0   if r[2]>r[3] goto 9\n"
            "8     ZeroOrNull         2     1     3                    0   ((r[2]=NULL)|(r[3]=NULL)) ? "
            "r[1]=NULL : r[1]=0\n"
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
  // With four rows the counters start at r[1] = 2 and r[2] = 1. The first row takes r[2] to 0 and
  // is skipped, the second and third are deleted as r[1] falls to 1 and then 0, and DecrJumpZero
  // leaves the loop with the fourth row untouched. IfNot at address 2 catches a counter of 0
  // before the loop, because counting down from 0 would miss zero and go on deleting.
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
            "9     ZeroOrNull         5     4     6                    0   ((r[5]=NULL)|(r[6]=NULL)) ? "
            "r[4]=NULL : r[4]=0\n"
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
  // LIMIT 0: the body is compiled for what it names, and jumped over.
  const vdbe::Program none = program_of("SELECT * FROM t LIMIT 0");
  const Ops ops = opcodes(none);
  const std::uint32_t halt = address_of<vdbe::insn::Halt>(none);
  ASSERT_LT(halt, ops.size());
  EXPECT_EQ(ops[1], "Goto");
  EXPECT_EQ(first_of<vdbe::insn::Goto>(none)->target_pc.value(), halt);
  // The end of the program is that of any other DELETE: the write transaction is still opened
  // before the jump back to the start, even with nothing to delete.
  EXPECT_EQ(Ops(ops.begin() + halt, ops.end()), (Ops{"Halt", "Transaction", "Goto"}));
  EXPECT_EQ(first_of<vdbe::insn::Transaction>(none)->write, true);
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

// Compiles statements and runs them against real B-trees. One Db serves a whole test, so a
// statement sees what the earlier ones wrote, and rows_of can check a change made by delete_where
// or update.
class RunDml : public ::testing::Test {
 protected:
  vdbe::testing::Db db;
  // A reference to the connection's own schema, so what SetUp adds is seen by the compiler and by
  // the connection that programs run with. It needs db to be initialised first, so the two members
  // must stay in this order.
  Schema& schema = db.conn->schema->schema;

  void SetUp() override {
    const char* sql = "CREATE TABLE u(x INTEGER, y TEXT)";
    // The tree is built before the schema entry because the entry needs its root page. Rowids 1 to
    // 4 go with x = 1, 3, 5 and 7, so from the second row on the rowid and x differ.
    const std::size_t root = db.table({{1, {i64(1), text("one")}},
                                       {2, {i64(3), text("three")}},
                                       {3, {i64(5), text("five")}},
                                       {4, {i64(7), text("seven")}}});
    schema.add_btree_table(std::make_shared<BTreeTable>(*BTreeTable::from_sql(sql, static_cast<PageNumber>(root))));
    const char* index_sql = "CREATE INDEX uy ON u(y)";
    const bool descending[1] = {false};
    // Each key is the value of y followed by the rowid of its row, as in five with 3, and the keys
    // stand in text order. The layout gets a flag for y alone, one column, although a key has two
    // values.
    const std::size_t index_root =
        db.index({{text("five"), i64(3)}, {text("one"), i64(1)}, {text("seven"), i64(4)}, {text("three"), i64(2)}},
                 IndexKeyLayout::from_columns({descending, 1}, true));
    schema.add_index(std::make_shared<Index>(
        *Index::from_sql(index_sql, static_cast<PageNumber>(index_root), *schema.get_btree_table("u"))));
  }

  // The builder is taken by value because build consumes it. Parameters are bound by number, 1 for
  // ?1, after the state is sized from the finished program and before it runs. A runtime error
  // becomes a test failure, and the rows gathered are still returned.
  Rows run(vdbe::ProgramBuilder builder, std::string_view what,
           const std::vector<std::pair<std::size_t, Value>>& params) {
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
    // Only the numbers of LIMIT and OFFSET are copied, not the expression forms, so callers write
    // plain integers. Being void, the function can use ASSERT, which returns before a plan or
    // program that failed is used.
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

  // An index over `keys` (each ending with the rowid).
  void add_index(const char* sql, const char* table, const std::vector<std::vector<Value>>& keys) {
    // The SQL is parsed twice. The first pass, with root page 0, serves only to count the columns,
    // because the key layout must be known before the tree can be built; the second has the real
    // root. The table has to be in the schema already.
    const std::size_t n = Index::from_sql(sql, 0, *schema.get_btree_table(table))->columns.size();
    // A plain bool array, as std::vector<bool> has no contiguous bools to point at. The () sets
    // the flags to false, so the tree is built ascending in all columns.
    const std::unique_ptr<bool[]> descending(new bool[n]());
    const std::size_t root = db.index(keys, IndexKeyLayout::from_columns({descending.get(), n}, true));
    schema.add_index(std::make_shared<Index>(
        *Index::from_sql(sql, static_cast<PageNumber>(root), *schema.get_btree_table(table))));
  }

  // An UPDATE over the SELECT's table and WHERE: its first result columns are
  // the new values of the columns at `set`, the others are RETURNING.
  // Returns the rows, or the error text.
  std::pair<Rows, std::string> update(std::string_view select_sql, const std::vector<std::size_t>& set,
                                      std::optional<ast::ResolveType> or_conflict = std::nullopt) {
    // Kept apart from run because failures are results here: an error while emitting or running
    // comes back as text, and an empty string means success. For example, 'uno', x + 10 with set =
    // {1} stores uno in y and returns x + 10.
    Plan p = update_plan(select_sql, set, or_conflict);
    vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{});
    builder.begin_program();
    auto r = emit_program(builder, std::move(p), schema, {}, nullptr);
    if (!r) return {{}, r.error().message()};
    vdbe::Program program = std::move(builder).build(db.db.header, false);
    program.connection = db.conn;
    vdbe::ProgramState state(program.register_count, program.cursor_table.size());
    auto run_result = vdbe::testing::run(program, state, db.pager());
    return {run_result.rows, run_result.error ? run_result.error->message() : ""};
  }

  std::string update_listing(std::string_view select_sql, const std::vector<std::size_t>& set,
                             std::optional<ast::ResolveType> or_conflict = std::nullopt) {
    vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{0, 0, 0, vdbe::CompileMode::Explain});
    builder.begin_program();
    auto r = emit_program(builder, update_plan(select_sql, set, or_conflict), schema, {}, nullptr);
    if (!r) return r.error().message();
    return joined(listing(std::move(builder).build(nullptr, false)));
  }

  Plan update_plan(std::string_view select_sql, const std::vector<std::size_t>& set,
                   std::optional<ast::ResolveType> or_conflict) {
    SelectPlan s = planner_test::select_plan(schema, select_sql);
    UpdatePlan plan;
    plan.table_references = std::move(s.table_references);
    plan.where_clause = std::move(s.where_clause);
    plan.limit = s.limit;
    plan.offset = s.offset;
    plan.or_conflict = or_conflict;
    // For 500, k, id with set = {0}, i = 0 becomes the assignment of 500 to column 0, and i = 1
    // and 2 go to RETURNING.
    for (std::size_t i = 0; i < s.result_columns.size(); ++i) {
      if (i < set.size()) plan.set_clauses.emplace_back(set[i], std::move(s.result_columns[i].expr));
      else {
        if (!plan.returning) plan.returning.emplace();
        plan.returning->push_back(std::move(s.result_columns[i]));
      }
    }
    // Read from the plan, because the tables of s were moved out above. The target of the UPDATE
    // is the first table, and it has to be a B-tree table.
    const auto* btree = plan.table_references.joined_tables.front().table.btree();
    for (const std::shared_ptr<Index>& index : schema.get_indices((*btree)->name)) {
      // An index needs new entries if it holds an assigned column, or if the assigned column is
      // the rowid alias, because its entries end with the rowid. On w, setting id (0) touches wk
      // although k stays the same, while setting v (2) leaves it out.
      bool touched = false;
      for (const IndexColumn& col : index->columns)
        for (std::size_t pos : set)
          touched = touched || col.pos_in_table == pos || (*btree)->columns[pos].is_rowid_alias;
      if (touched) plan.indexes_to_update.push_back(index);
    }
    Plan p{std::move(plan)};
    EXPECT_TRUE(optimize_plan(p, schema));
    return p;
  }

  // A SELECT that fails to compile adds a failure and gives no rows, so a test that expects an
  // empty result cannot pass by mistake.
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
TEST_F(RunDml, RemovesRowsAndIndexEntries) {
  delete_where("SELECT * FROM u WHERE x > 1 AND x < 7");
  EXPECT_EQ(rows_of("SELECT x FROM u"), (Rows{{i64(1)}, {i64(7)}}));
  // That query reads the index only.
  const Compiled c = compile(schema, "SELECT y FROM u WHERE y > 'a'");
  ASSERT_TRUE(c.result);
  // Without this check the next result would prove little: a plan that scanned the table would
  // show the right rows even if old entries were still in uy.
  EXPECT_EQ(c.program.cursor_table.size(), 1u);
  EXPECT_NE(std::get_if<vdbe::CursorType::BTreeIndex>(&c.program.cursor_table.at(0).second.repr), nullptr);
  EXPECT_EQ(rows_of("SELECT y FROM u WHERE y > 'a'"), (Rows{{text("one")}, {text("seven")}}));
  EXPECT_TRUE(rows_of("SELECT x FROM u WHERE y = 'three'").empty());
}

TEST_F(RunDml, LimitOffsetAndBeforeLoopTerm) {
  // With 1 bound, 1 = 2 is false before the loop starts, so all four rows stay. The steps build on
  // each other: LIMIT 2 OFFSET 1 passes over x = 1 and deletes 3 and 5, LIMIT 0 changes nothing,
  // and the DELETE without WHERE takes the last two.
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

TEST_F(RunDml, UpdateRewritesRowAndIndexEntries) {
  const auto [rows, error] = update("SELECT 'uno', x + 10 FROM u WHERE x = 1", {1});
  EXPECT_EQ(error, "");
  EXPECT_EQ(rows, (Rows{{i64(11)}}));
  EXPECT_EQ(rows_of("SELECT x, y FROM u WHERE x < 4"), (Rows{{i64(1), text("uno")}, {i64(3), text("three")}}));
  // The entry for one is gone and that for uno stands last, after three, so the index entry was
  // moved to its sorted place and not overwritten where it stood.
  EXPECT_EQ(rows_of("SELECT y FROM u WHERE y > 'a'"),
            (Rows{{text("five")}, {text("seven")}, {text("three")}, {text("uno")}}));
  // OFFSET leaves the first row alone, LIMIT stops after the next.
  EXPECT_EQ(update("SELECT x * 2 FROM u LIMIT 1 OFFSET 1", {0}).second, "");
  // Row 2 goes from 3 to 6. The order is that of the rowids, which have not changed, so 6 stands
  // before 5. The index uy does not hold x and is not touched.
  EXPECT_EQ(rows_of("SELECT x FROM u"), (Rows{{i64(1)}, {i64(6)}, {i64(5)}, {i64(7)}}));
}

// Adds a table with the constraints an UPDATE can break: a rowid alias, a NOT NULL column and a
// unique index.
class RunUpdateKeys : public RunDml {
 protected:
  void SetUp() override {
    // The base tables come first, and the order counts: the program listing below expects w at
    // root page 4 and wk at 5.
    RunDml::SetUp();
    const char* sql = "CREATE TABLE w(id INTEGER PRIMARY KEY, k TEXT NOT NULL, v INTEGER)";
    // The first value is NULL because a rowid alias is not stored in the record; its value is the
    // rowid, 1 or 2, as in the SQLite file format.
    const std::size_t root = db.table({{1, {Value(), text("a"), i64(10)}}, {2, {Value(), text("b"), i64(20)}}});
    schema.add_btree_table(std::make_shared<BTreeTable>(*BTreeTable::from_sql(sql, static_cast<PageNumber>(root))));
    add_index("CREATE UNIQUE INDEX wk ON w(k)", "w", {{text("a"), i64(1)}, {text("b"), i64(2)}});
  }
};

// A failed statement is the last of each test: the interpreter run by the
// test leaves its transaction as the error found it.
TEST_F(RunUpdateKeys, RowsOwnUniqueEntryIsNoConflict) {
  // k is assigned the a it already has, so the search of wk finds an entry, but under rowid 1, the
  // row being updated. Only v changes, from 10 to 11.
  EXPECT_EQ(update("SELECT 'a', v + 1 FROM w WHERE id = 1", {1, 2}).second, "");
  EXPECT_EQ(rows_of("SELECT id, k, v FROM w WHERE k = 'a'"), (Rows{{i64(1), text("a"), i64(11)}}));
  EXPECT_EQ(update("SELECT NULL FROM w WHERE id = 1", {1}).second,
            "Runtime error: NOT NULL constraint failed: w.k (19)");
}

TEST_F(RunUpdateKeys, AnotherRowsUniqueEntryIsAConflict) {
  EXPECT_EQ(update("SELECT 'b' FROM w WHERE id = 1", {1}, ast::ResolveType::Abort).second,
            "Runtime error: UNIQUE constraint failed: w.k (19)");
}

TEST_F(RunUpdateKeys, RowidUpdateMovesTheRowAndItsIndexEntry) {
  const auto [rows, error] = update("SELECT 500, k, id FROM w WHERE id = 1", {0});
  EXPECT_EQ(error, "");
  EXPECT_EQ(rows, (Rows{{text("a"), i64(500)}}));
  EXPECT_EQ(rows_of("SELECT id, k, v FROM w"), (Rows{{i64(2), text("b"), i64(20)}, {i64(500), text("a"), i64(10)}}));
  EXPECT_EQ(rows_of("SELECT id FROM w WHERE k = 'a'"), (Rows{{i64(500)}}));
  EXPECT_EQ(update("SELECT 2 FROM w WHERE id = 500", {0}).second,
            "Runtime error: UNIQUE constraint failed: w.id (19)");
}

// A rowid update: the new rowid must be an integer and free, the UNIQUE
// entry found may only be the row's own, and the row is rewritten with its
// index entry under the new rowid; RETURNING reads the new values.
TEST_F(RunUpdateKeys, RowidUpdateProgram) {
  // r[3] holds the old rowid, 1, and r[7] the new one, 500. The key a is found in wk with rowid 1,
  // equal to r[3], so Eq at 17 jumps past the error. NotExists at 21 looks for 500 and may move
  // cursor 0, so the one at 25 goes back to row 1 before its old key is read and the row deleted.
  // The checks stand before the first write at 28, so a refused row is not half rewritten.
  // RETURNING copies r[5] and r[7], as the old row is gone by then.
  EXPECT_EQ(update_listing("SELECT 500, k, id FROM w WHERE id = 1", {0}),
            "0     Init               0     37    0                    0   Start at 37\n"
            "1     Savepoint          0     0     0                    0   name=_stmt\n"
            "2     OpenWrite          0     4     0                    0   root=4; w\n"
            "3     OpenWrite          1     5     0                    0   root=5; wk\n"
            "4     SeekRowid          0     2     35                   0   if (r[2]!=cursor 0 for table w.rowid) goto 35\n"
            "5     RowId              0     3     0                    0   r[3]=w.rowid\n"
            "6     NotExists          0     35    3                    0   \n"
            "7     MustBeInt          7     0     0                    0   \n"
            "8     Null               0     4     0                    0   r[4]=NULL\n"
            "9     Column             0     1     5                    0   r[5]=w.k\n"
            "10    Column             0     2     6                    0   r[6]=w.v\n"
            "11    Affinity           4     3     0                    0   r[4..6] = D, B, D\n"
            "12    Copy               5     8     0                    0   r[8]=r[5]\n"
            "13    Copy               7     9     0                    0   r[9]=r[7]\n"
            "14    MakeRecord         8     2     1                    0   r[1]=mkrec(r[8..9]); for wk\n"
            "15    NoConflict         1     20    8     1              0   key=r[8..8]\n"
            "16    IdxRowId           1     10    0                    0   r[10]=cursor 1.rowid\n"
            "17    Eq                 3     10    20                   0   if r[3]==r[10] goto 20\n"
            "18    Rollback           0     0     0                    0   name=_stmt\n"
            "19    Halt               1555  0     0     w.k            0   \n"
            "20    Eq                 7     3     24                   0   if r[7]==r[3] goto 24\n"
            "21    NotExists          0     24    7                    0   \n"
            "22    Rollback           0     0     0                    0   name=_stmt\n"
            "23    Halt               1555  0     0     w.id           0   \n"
            "24    MakeRecord         4     3     11                   0   r[11]=mkrec(r[4..6])\n"
            "25    NotExists          0     35    3                    0   \n"
            "26    Column             0     1     12                   0   r[12]=w.k\n"
            "27    RowId              0     13    0                    0   r[13]=w.rowid\n"
            "28    IdxDelete          1     12    2                    0   \n"
            "29    IdxInsert          1     1     4                    0   key=r[1]\n"
            "30    Delete             0     0     0                    0   \n"
            "31    Insert             0     11    7     w              1   intkey=r[7] data=r[11]\n"
            "32    Copy               5     14    0                    0   r[14]=r[5]\n"
            "33    Copy               7     15    0                    0   r[15]=r[7]\n"
            "34    ResultRow          14    2     0                    0   output=r[14..15]\n"
            "35    Release            0     0     0                    0   name=_stmt\n"
            "36    Halt               0     0     0                    0   \n"
            "37    Transaction        0     1     0                    0   write=true\n"
            "38    Integer            1     2     0                    0   r[2]=1\n"
            "39    Integer            500   7     0                    0   r[7]=500\n"
            "40    Goto               0     1     0                    0   \n");
  // OR FAIL opens no statement savepoint and rolls nothing back.
  const std::string fail = update_listing("SELECT 'c' FROM w", {1}, ast::ResolveType::Fail);
  // Savepoint, Rollback and Release all carry this name in the listing above, so one search rules
  // out all three.
  EXPECT_EQ(fail.find("_stmt"), std::string::npos) << fail;
}

TEST_F(RunUpdateKeys, NewRowidMustBeAnInteger) {
  EXPECT_NE(update("SELECT 'x' FROM w WHERE id = 1", {0}).second, "");
}

// A STRICT table checks the types of the new values before the record is
// made; the Insert does not count as a new row.
TEST_F(RunDml, StrictTableChecksTypesBeforeTheWrite) {
  const char* sql = "CREATE TABLE s(k INTEGER, v TEXT) STRICT";
  const std::size_t root = db.table({{1, {i64(1), text("a")}}});
  schema.add_btree_table(std::make_shared<BTreeTable>(*BTreeTable::from_sql(sql, static_cast<PageNumber>(root))));
  const std::string listing_text = update_listing("SELECT 'b' FROM s", {1});
  const std::size_t check = listing_text.find("TypeCheck");
  ASSERT_NE(check, std::string::npos) << listing_text;
  // Once MakeRecord has packed the values, a check of their types in the registers would come too
  // late for that record.
  EXPECT_LT(check, listing_text.find("MakeRecord")) << listing_text;
  EXPECT_EQ(update("SELECT 'b' FROM s", {1}).second, "");
  // k is not assigned and has to be carried over from the old row.
  EXPECT_EQ(rows_of("SELECT k, v FROM s"), (Rows{{i64(1), text("b")}}));
}

}  // namespace
}  // namespace quern_core::emit_test
