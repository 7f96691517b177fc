// INSERT end to end: rows written through a connection and read back.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"

namespace quern_core::engine_test {
namespace {

Value i64(std::int64_t v) { return Value::from_i64(v); }
Value text(const char* s) { return Value::build_text(s); }
Value null() { return Value(); }

// Builds the starting database for the tests. Table rows and index entries are given separately,
// so the lists have to be kept matching by hand: row 1 of t has b = 10, hence the entry (10, 1) in
// t_b, and both rows have c = 7, hence (7, 1) and (7, 2) in t_c.
Bytes insert_image() {
  ImageBuilder b;
  b.table("t", "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT NOT NULL, b INTEGER, c)",
          {{1, {null(), text("one"), i64(10), i64(7)}}, {2, {null(), text("two"), i64(20), i64(7)}}});
  b.keyed("index", "t_b", "t", "CREATE UNIQUE INDEX t_b ON t(b)", {{i64(10), i64(1)}, {i64(20), i64(2)}});
  b.keyed("index", "t_c", "t", "CREATE INDEX t_c ON t(c)", {{i64(7), i64(1)}, {i64(7), i64(2)}});
  b.table("u", "CREATE TABLE u(x, y, z DEFAULT 'dflt')", {});
  b.keyed("index", "u_xy", "u", "CREATE UNIQUE INDEX u_xy ON u(x, y)", {});
  // Both statements that name k leave out name, and both expect to be refused because of it.
  b.table("k", "CREATE TABLE k(name TEXT, v, PRIMARY KEY(name))", {});
  // The table itself is a keyed tree here. Its record starts with the key columns a and b, which
  // is also their declared order.
  b.keyed("table", "w", "w", "CREATE TABLE w(a TEXT, b INTEGER, c NOT NULL, PRIMARY KEY(a, b)) WITHOUT ROWID",
          {{text("A"), i64(1), text("first")}});
  // The key is the second declared column, unlike in w, where the key columns lead.
  b.keyed("table", "wl", "wl", "CREATE TABLE wl(c, a PRIMARY KEY) WITHOUT ROWID", {});
  // A view has no tree of its own, so its schema row carries root page 0.
  b.schema_row({text("view"), text("tv"), text("tv"), i64(0), text("CREATE VIEW tv AS SELECT * FROM t")});
  return b.bytes();
}

// Each test starts from a new copy of the image. Statements go through exec or ok on the shared
// conn_, so its change count and last rowid can be read straight after a statement, and t_rows
// then compares table and indexes.
class Insert : public ConnectionTest {
 protected:
  void SetUp() override { open(insert_image()); }

  // Runs the statement; the error text, or "" when it succeeded.
  std::string exec(std::string_view sql) {
    // Errors of preparing and of running come back through the same string. The tests tell them
    // apart by the text, which starts with "Parse error: " or "Runtime error: ".
    auto s = conn_->prepare(sql);
    if (!s) return s.error().message();
    Ran r = run(*s);
    // A non-fatal failure, because the fatal gtest macros cannot be used in a function that
    // returns a value.
    if (!r.rows.empty()) ADD_FAILURE() << sql << ": an INSERT returned rows";
    return r.error ? r.error->message() : "";
  }
  void ok(std::string_view sql) { EXPECT_EQ(exec(sql), "") << sql; }
  // The rows of t, by the table and by each of its indexes: the three must
  // agree whatever the statement did.
  Rows t_rows() {
    // The ORDER BY fixes the row order, so callers can compare the returned rows with a literal
    // list.
    Rows by_table = rows_of("SELECT id, a, b, c FROM t ORDER BY id");
    Rows by_b;
    for (const auto& row : by_table) {
      // A NULL is not found by an equality test, so such rows have no lookup to check.
      if (row[2].is_null()) continue;
      // For row 1 of the image this asks for b = 10 and must get exactly id 1. A missing entry
      // gives no row, and an entry naming another row gives the wrong id.
      const std::string sql = "SELECT id FROM t WHERE b = " + std::to_string(row[2].as_integer());
      EXPECT_EQ(rows_of(sql), Rows({{row[0]}})) << sql;
    }
    // The expected count comes from the rows just read, so the check holds after any statement. In
    // the untouched image it is 2.
    std::int64_t with_c = 0;
    for (const auto& row : by_table)
      if (!row[3].is_null() && row[3].as_integer() == 7) ++with_c;
    EXPECT_EQ(rows_of("SELECT count(*) FROM t WHERE c = 7"), Rows({{i64(with_c)}}));
    return by_table;
  }
};

TEST_F(Insert, ValuesAndSelectRowsAreWrittenWithTheirIndexEntries) {
  ok("INSERT INTO t VALUES (5, 'five', 50, 7)");
  ok("INSERT INTO t(b, a) VALUES (60, 'six')");  // rowid generated after the largest
  // A NULL for id asks for a generated rowid, like leaving the column out: the largest so far is
  // 6, so the row gets 7. The explicit 8 follows.
  ok("INSERT INTO t VALUES (NULL, 'seven', NULL, 8), (8, 'eight', 80, 7)");
  // The names are matched without regard to case and in both quoting styles. Rows 1 and 2 supply
  // (9, 'one!', 11) and (9, 'two!', 21) in the order c, a, b, and the new rows get the ids 9 and
  // 10.
  ok("INSERT INTO t(c, \"A\", [b]) SELECT 9, a || '!', b + 1 FROM t WHERE id <= 2");
  EXPECT_EQ(t_rows(), Rows({{i64(1), text("one"), i64(10), i64(7)},
                            {i64(2), text("two"), i64(20), i64(7)},
                            {i64(5), text("five"), i64(50), i64(7)},
                            {i64(6), text("six"), i64(60), null()},
                            {i64(7), text("seven"), null(), i64(8)},
                            {i64(8), text("eight"), i64(80), i64(7)},
                            {i64(9), text("one!"), i64(11), i64(9)},
                            {i64(10), text("two!"), i64(21), i64(9)}}));
  // The alias column is stored as NULL: the rowid holds the value.
  EXPECT_EQ(rows_of("SELECT id FROM t WHERE rowid = 5"), Rows({{i64(5)}}));
  // The list reverses the declared order, so (1, 2) means y = 1 and x = 2. The omitted z takes its
  // default.
  ok("INSERT INTO u(y, x) VALUES (1, 2), (3, 4)");
  ok("INSERT INTO u(x, y) VALUES (5, 6)");
  EXPECT_EQ(rows_of("SELECT x, y, z FROM u"),
            Rows({{i64(2), i64(1), text("dflt")}, {i64(4), i64(3), text("dflt")}, {i64(5), i64(6), text("dflt")}}));
}

TEST_F(Insert, ASelectFromTheTargetTableSeesOnlyTheRowsBeforeTheInsert) {
  // Adding 100 keeps b unique: the copies get 110 and 120. If the SELECT also met the rows being
  // added, there would be more than two new ones.
  ok("INSERT INTO t(a, b, c) SELECT a, b + 100, c FROM t");
  EXPECT_EQ(rows_of("SELECT count(*) FROM t"), Rows({{i64(4)}}));
  EXPECT_EQ(conn_->changes, 2);
  // The rows are not needed here. The call is made for the index checks inside it.
  t_rows();
}

TEST_F(Insert, StatementErrors) {
  // Each of these is refused while the statement is prepared, so none of them writes a row. The
  // loop adds the common "Parse error: " prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"INSERT INTO t VALUES (1)", "table t has 4 columns but 1 values were supplied"},
      {"INSERT INTO t(a, nope) VALUES (1, 2)", "table t has no column named nope"},
      {"INSERT INTO gone VALUES (1)", "no such table: gone"},
      {"INSERT INTO tv VALUES (1, 2, 3, 4)", "cannot modify tv because it is a view"},
      {"INSERT INTO k(v) VALUES (1)", "column name is not nullable"},
      {"WITH w AS (SELECT 1) INSERT INTO u SELECT * FROM w", "WITH clause is not supported"},
      {"INSERT INTO t VALUES (1, 'x', 1, 1) ON CONFLICT(c) DO NOTHING",
       "ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint"},
      // VALUES read no table: a qualified name once reached code generation
      // unbound, an internal fault.
      {"INSERT INTO t(a) VALUES (t.a)", "no such column: t.a"},
      {"INSERT INTO t(a) VALUES ('s'.x)", "no such column: 's'.x"},
      {"INSERT INTO t(a) VALUES (main.t.a)", "no such column: main.t.a"},
  };
  for (const auto& [sql, message] : cases) EXPECT_EQ(exec(sql), std::string("Parse error: ") + message) << sql;
}

TEST_F(Insert, ConstraintViolationsAndConflictClauses) {
  // In the second case the id 3 is free but b = 10 belongs to row 1, so the error names the
  // indexed column instead of the rowid.
  const std::pair<const char*, const char*> failures[] = {
      {"INSERT INTO t VALUES (1, 'x', 99, 0)", "UNIQUE constraint failed: t.id (19)"},
      {"INSERT INTO t VALUES (3, 'x', 10, 0)", "UNIQUE constraint failed: t.b (19)"},
      {"INSERT INTO t VALUES (3, NULL, 30, 0)", "NOT NULL constraint failed: t.a (19)"},
      {"INSERT INTO t VALUES ('abc', 'x', 30, 0)", "datatype mismatch"},
  };
  for (const auto& [sql, message] : failures) {
    // The table lists only part of each message, so the text is searched for and not compared
    // whole.
    const std::string error = exec(sql);
    EXPECT_NE(error.find(message), std::string::npos) << sql << ": " << error;
  }
  ok("INSERT INTO u VALUES (1, 2, 3)");
  // A key of several columns is reported with all of its columns, each with the table's name.
  EXPECT_EQ(exec("INSERT INTO u VALUES (1, 2, 4)"), "Runtime error: UNIQUE constraint failed: u.x, u.y (19)");
  ok("INSERT INTO u VALUES (1, NULL, 5), (1, NULL, 6)");  // NULLs never collide

  ok("INSERT OR IGNORE INTO t VALUES (1, 'ignored', 30, 0)");
  // The line before collides on the rowid, this one on b = 10 in the unique index. Both rows have
  // to be dropped silently.
  ok("INSERT OR IGNORE INTO t VALUES (3, 'ignored', 10, 0)");
  // Replaces row 1 under the same rowid and moves its b from 10 to 11, so the old index entry has
  // to go too.
  ok("INSERT OR REPLACE INTO t VALUES (1, 'replaced', 11, 8)");
  ok("REPLACE INTO t VALUES (4, 'took b', 20, 9)");  // removes row 2, which held b = 20
  // No row has c = 7 any more, so the count inside t_rows also shows that the entries of the
  // replaced rows have left t_c.
  EXPECT_EQ(t_rows(), Rows({{i64(1), text("replaced"), i64(11), i64(8)}, {i64(4), text("took b"), i64(20), i64(9)}}));
}

TEST_F(Insert, AFailingRowUndoesTheEarlierRowsOfItsStatement) {
  // Row 3 is valid and goes in first. Row 4 then collides with b = 10 of row 1, and row 3 has to
  // be taken out again.
  EXPECT_EQ(exec("INSERT INTO t VALUES (3, 'three', 30, 7), (4, 'four', 10, 7)"),
            "Runtime error: UNIQUE constraint failed: t.b (19)");
  // The same with rows from a SELECT: the first copy takes b = 5 and the second collides with it.
  EXPECT_EQ(exec("INSERT INTO t(a, b) SELECT a, 5 FROM t"), "Runtime error: UNIQUE constraint failed: t.b (19)");
  EXPECT_EQ(t_rows().size(), 2u);
  EXPECT_EQ(exec("INSERT OR FAIL INTO t VALUES (3, 'three', 30, 7), (4, 'four', 10, 7)"),
            "Runtime error: UNIQUE constraint failed: t.b (19)");
}

// Under OR FAIL the rows before the failing one stay, index entries
// included, in auto-commit mode and inside a transaction; the failing row
// and those after it are not written.
TEST_F(Insert, OrFailKeepsTheRowsWrittenBeforeTheFailingOne) {
  // Row 3 stays, row 4 collides on b = 10 and row 5 is never reached, which makes three rows with
  // the two of the image.
  EXPECT_EQ(exec("INSERT OR FAIL INTO t VALUES (3, 'three', 30, 7), (4, 'four', 10, 7), (5, 'five', 50, 7)"),
            "Runtime error: UNIQUE constraint failed: t.b (19)");
  EXPECT_EQ(t_rows().size(), 3u);
  ok("BEGIN");
  ok("INSERT INTO t VALUES (6, 'six', 60, 0)");
  // Row 7 stays, id 1 is taken, and row 8 is not reached.
  EXPECT_EQ(exec("INSERT OR FAIL INTO t VALUES (7, 'seven', 70, 0), (1, 'dup', 80, 0), (8, 'eight', 90, 0)"),
            "Runtime error: UNIQUE constraint failed: t.id (19)");
  // OR ABORT undoes only its own statement. Row 9 goes again when row 10 meets b = 60, while rows
  // 6 and 7 from the earlier statements remain.
  EXPECT_EQ(exec("INSERT OR ABORT INTO t VALUES (9, 'nine', 95, 0), (10, 'ten', 60, 0)"),
            "Runtime error: UNIQUE constraint failed: t.b (19)");
  // Succeeds only if the failed statements have left the transaction open.
  ok("COMMIT");
  Rows ids;
  for (const auto& row : t_rows()) ids.push_back({row[0]});
  EXPECT_EQ(ids, Rows({{i64(1)}, {i64(2)}, {i64(3)}, {i64(6)}, {i64(7)}}));
}

TEST_F(Insert, OnConflictDoNothingAndDoUpdate) {
  ok("INSERT INTO t VALUES (1, 'x', 30, 0) ON CONFLICT(id) DO NOTHING");
  // Without a target the clause covers a collision on any unique key, here b = 10.
  ok("INSERT INTO t VALUES (5, 'x', 10, 0) ON CONFLICT DO NOTHING");
  // excluded is the row that could not be inserted, and a bare name is the stored row: 'new' ||
  // 'one' gives 'newone', and c goes from 7 to 8. The b of 30 is not used.
  ok("INSERT INTO t VALUES (1, 'new', 30, 0) ON CONFLICT(id) DO UPDATE SET a = excluded.a || a, c = c + 1");
  // The row found is the one holding b = 20, which is row 2 and not the id 9 being inserted. Its b
  // becomes 20 + 20 = 40.
  ok("INSERT INTO t VALUES (9, 'x', 20, 5) ON CONFLICT(b) DO UPDATE SET b = excluded.b + b, c = excluded.c");
  // Row 2 now holds b = 40 and c = 5, so the WHERE is false. The stored row stays as it is and no
  // new row is added.
  ok("INSERT INTO t VALUES (9, 'x', 40, 0) ON CONFLICT(b) DO UPDATE SET c = 100 WHERE c > 1000");
  ok("INSERT INTO t VALUES (2, 'x', 99, 0) ON CONFLICT(id) DO UPDATE SET a = 'skipped' WHERE excluded.b < 0");
  // Nothing holds b = 90, so this is a plain insert and c keeps the 0 from VALUES.
  ok("INSERT INTO t VALUES (9, 'nine', 90, 0) ON CONFLICT(b) DO UPDATE SET c = 1");
  EXPECT_EQ(t_rows(), Rows({{i64(1), text("newone"), i64(10), i64(8)},
                            {i64(2), text("two"), i64(40), i64(5)},
                            {i64(9), text("nine"), i64(90), i64(0)}}));
  // The update itself can break a constraint: row 2 exists. For a changed rowid the message says
  // t.rowid, where a plain INSERT says t.id.
  EXPECT_EQ(exec("INSERT INTO t VALUES (1, 'x', 0, 0) ON CONFLICT(id) DO UPDATE SET id = 2"),
            "Runtime error: UNIQUE constraint failed: t.rowid (19)");
  EXPECT_EQ(exec("INSERT INTO t VALUES (1, 'x', 0, 0) ON CONFLICT(id) DO UPDATE SET b = 40"),
            "Runtime error: UNIQUE constraint failed: t.b (19)");
  EXPECT_EQ(exec("INSERT INTO t VALUES (1, 'x', 0, 0) ON CONFLICT(id) DO UPDATE SET a = NULL"),
            "Runtime error: NOT NULL constraint failed: t.a (19)");
  EXPECT_EQ(exec("INSERT INTO t VALUES (1, 'x', 0, 0) ON CONFLICT(id) DO UPDATE SET nope = 1"),
            "Parse error: no such column in DO UPDATE SET: nope");
  // Changing the id moves the row to another rowid, so its index entries must be rewritten. The
  // lookup of b = 10 in t_rows must then find id 3.
  ok("INSERT INTO t VALUES (1, 'x', 0, 0) ON CONFLICT(id) DO UPDATE SET id = 3");
  EXPECT_EQ(t_rows(), Rows({{i64(2), text("two"), i64(40), i64(5)},
                            {i64(3), text("newone"), i64(10), i64(8)},
                            {i64(9), text("nine"), i64(90), i64(0)}}));
}

TEST_F(Insert, DoUpdateReadsQualifiedNamesAndTheRowid) {
  // Here t.c is the stored 7, excluded.b is 5 and rowid is 2, so c becomes 7 * 100 + 5 + 2 = 707.
  ok("INSERT INTO t VALUES (2, 'x', 5, 0) ON CONFLICT(id) DO UPDATE SET c = t.c * 100 + excluded.b + rowid");
  // Each VALUES row has its own excluded: 'y' meets row 1 through b = 10 and 'z' meets row 2
  // through b = 20.
  ok("INSERT INTO t(a, b) VALUES ('y', 10), ('z', 20) ON CONFLICT(b) DO UPDATE SET a = a || excluded.a");
  EXPECT_EQ(t_rows(), Rows({{i64(1), text("oney"), i64(10), i64(7)}, {i64(2), text("twoz"), i64(20), i64(707)}}));
}

TEST_F(Insert, DefaultValuesReturningAndChangeCounts) {
  ok("INSERT INTO u DEFAULT VALUES");
  EXPECT_EQ(rows_of("SELECT x, y, z FROM u"), Rows({{null(), null(), text("dflt")}}));
  // RETURNING wrote the row and returned none.
  EXPECT_EQ(failure("INSERT INTO t(a) VALUES ('r') RETURNING id"), "Parse error: RETURNING on INSERT is not supported");
  // This row gets id 3 as long as the refused RETURNING statement wrote nothing. The last rowid
  // checked below depends on it.
  ok("INSERT INTO t(a) VALUES ('r')");
  EXPECT_EQ(conn_->changes, 1);
  ok("INSERT INTO t(a, b) VALUES ('s', 1), ('t', 2), ('u', 3)");
  // The count is that of the latest statement alone, not a running total.
  EXPECT_EQ(conn_->changes, 3);
  // The ids are 3 for 'r' and 4, 5 and 6 for the three rows after it.
  EXPECT_EQ(conn_->last_insert_rowid, 6);
  EXPECT_EQ(exec("INSERT INTO k DEFAULT VALUES"), "Parse error: column name is not nullable");
}

TEST_F(Insert, WithoutRowidTablesKeepOneRowPerKey) {
  ok("INSERT INTO w VALUES ('A', 2, 'second'), ('B', 1, 'third')");
  // Reads the two rows with a = 'A' and writes them back under b = 11 and b = 12, with the column
  // list in reverse order.
  ok("INSERT INTO w(c, b, a) SELECT c || '!', b + 10, a FROM w WHERE a = 'A'");
  EXPECT_EQ(exec("INSERT INTO w VALUES ('A', 1, 'again')"), "Runtime error: UNIQUE constraint failed: w.a, b (19)");
  // The row with the key ('Z', 9) is inserted before the collision and must be undone. The full
  // listing below has no such row.
  EXPECT_EQ(exec("INSERT INTO w VALUES ('Z', 9, 'z'), ('A', 1, 'again')"),
            "Runtime error: UNIQUE constraint failed: w.a, b (19)");
  // Column a is not declared NOT NULL, but the key columns of a table without rowid refuse NULL
  // all the same.
  EXPECT_EQ(exec("INSERT INTO w VALUES (NULL, 1, 'x')"), "Runtime error: NOT NULL constraint failed: w.a (19)");
  EXPECT_EQ(exec("INSERT INTO w VALUES ('N', 1, NULL)"), "Runtime error: NOT NULL constraint failed: w.c (19)");
  ok("INSERT OR IGNORE INTO w VALUES ('A', 1, 'ignored')");
  ok("INSERT OR REPLACE INTO w VALUES ('B', 1, 'replaced')");
  // An upsert names the key, as for a rowid table.
  EXPECT_EQ(exec("INSERT INTO w VALUES ('A', 2, 'x') ON CONFLICT(a) DO NOTHING"),
            "Parse error: ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint");
  // The target may list the key columns in any order but must name all of them, which is why a
  // alone was refused above.
  ok("INSERT INTO w VALUES ('A', 2, 'x') ON CONFLICT(b, a) DO NOTHING");
  // There is no ORDER BY: the rows are expected in key order, by a and then b.
  EXPECT_EQ(rows_of("SELECT a, b, c FROM w"), Rows({{text("A"), i64(1), text("first")},
                                                    {text("A"), i64(2), text("second")},
                                                    {text("A"), i64(11), text("first!")},
                                                    {text("A"), i64(12), text("second!")},
                                                    {text("B"), i64(1), text("replaced")}}));
  EXPECT_EQ(rows_of("SELECT c FROM w WHERE a = 'A' AND b = 12"), Rows({{text("second!")}}));
  // A key that is not the leading columns is refused rather than checked wrongly.
  EXPECT_EQ(exec("INSERT INTO wl VALUES (1, 2)").rfind("Parse error: INSERT into a WITHOUT ROWID table", 0), 0u);
}

}  // namespace
}  // namespace quern_core::engine_test
