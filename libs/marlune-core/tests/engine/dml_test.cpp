// DELETE and UPDATE end to end: images with tables and indexes written by
// the B-tree code, statements run on a connection, the effect read back
// with SELECT (through the table and through its indexes).
#include <gtest/gtest.h>

#include <sstream>

#include "engine_fixture.hpp"
#include "quern_sqlite3_parser/lexer/parser.hpp"

namespace quern_core::engine_test {
namespace {


// Runs DELETE and UPDATE against a small hand-built database and compares what is left with the
// expected rows. SetUp builds and opens the image again for each test, so one test's changes do
// not reach the next. A statement goes through exec, which hands back its error instead of failing
// the test, and the effect is then read with rows_of or one of the three readers built on it.
// Table and index contents are compared separately, so a row that changed without its index
// entries shows up as a difference.
Value i64(std::int64_t v) { return Value::from_i64(v); }
Value text(const char* s) { return Value::build_text(s); }

// unit(code, name, factor) with an index on name and one on (factor, code),
// and a view over it.
Bytes unit_image() {
  // The B-trees are filled directly and no CREATE INDEX runs, so the index records below have to
  // be kept in step with the table rows by hand.
  ImageBuilder b;
  // code is not a primary key here, so the rowids 1 to 5 and the codes are separate values and a
  // mix-up between them is visible.
  b.table("unit", "CREATE TABLE unit(code INTEGER, name TEXT, factor REAL)",
          {{1, {i64(9001), text("metre"), Value::from_f64(1.0)}},
           {2, {i64(9002), text("foot"), Value::from_f64(0.3048)}},
           {3, {i64(9003), text("us foot"), Value::from_f64(0.3048)}},
           {4, {i64(9036), text("kilometre"), Value::from_f64(1000.0)}},
           {5, {i64(9101), text("radian"), Value::from_f64(1.0)}}});
  // An entry is the indexed name followed by the rowid. The entries stand in key order, not rowid
  // order: 'us foot' is row 3 but comes last.
  b.keyed("index", "unit_name", "unit", "CREATE INDEX unit_name ON unit(name)",
          {{text("foot"), i64(2)}, {text("kilometre"), i64(4)}, {text("metre"), i64(1)}, {text("radian"), i64(5)},
           {text("us foot"), i64(3)}});
  // Two factors occur twice, so code decides the order within them: 0.3048 gives 9002 before 9003,
  // and 1.0 gives 9001 before 9101.
  b.keyed("index", "unit_factor", "unit", "CREATE INDEX unit_factor ON unit(factor, code)",
          {{Value::from_f64(0.3048), i64(9002), i64(2)},
           {Value::from_f64(0.3048), i64(9003), i64(3)},
           {Value::from_f64(1.0), i64(9001), i64(1)},
           {Value::from_f64(1.0), i64(9101), i64(5)},
           {Value::from_f64(1000.0), i64(9036), i64(4)}});
  // auth and code both repeat, but no pair does. Row 3 differs from row 1 in auth alone, which the
  // uniqueness test below relies on.
  b.table("crs", "CREATE TABLE crs(auth TEXT NOT NULL, code INTEGER)",
          {{1, {text("EPSG"), i64(4326)}}, {2, {text("EPSG"), i64(4258)}}, {3, {text("IGNF"), i64(4326)}}});
  // Row 2 comes before row 1 because 4258 sorts before 4326 under the same auth.
  b.keyed("index", "crs_key", "crs", "CREATE UNIQUE INDEX crs_key ON crs(auth, code)",
          {{text("EPSG"), i64(4258), i64(2)}, {text("EPSG"), i64(4326), i64(1)}, {text("IGNF"), i64(4326), i64(3)}});
  // A view has no B-tree of its own, so its schema row carries root page 0 and is written without
  // table() or keyed().
  b.schema_row({text("view"), text("big"), text("big"), i64(0),
                text("CREATE VIEW big AS SELECT code FROM unit WHERE factor > 1")});
  return b.bytes();
}

class Dml : public ConnectionTest {
 protected:
  void SetUp() override { open(unit_image()); }

  // A statement that fails to prepare comes back as a Ran with the error and no rows, the same
  // shape as one that fails while stepping. Callers can check r.error without knowing which stage
  // refused.
  Ran exec(std::string_view sql) {
    auto s = conn_->prepare(sql);
    if (!s) {
      Ran r;
      r.error = s.error();
      return r;
    }
    return run(*s);
  }
  // Every row by rowid, and the entries of both indexes read alone.
  Rows table_rows() { return rows_of("SELECT rowid, code, name FROM unit"); }
  // Reads, filters and sorts by name alone, a column the index holds, so the table is not needed
  // to answer it. A row whose name is NULL would not be listed.
  Rows name_entries() { return rows_of("SELECT name FROM unit WHERE name > '' ORDER BY name"); }
  // The same for the two columns of unit_factor. A row whose factor is 0 or NULL falls outside the
  // filter and is not listed.
  Rows factor_entries() { return rows_of("SELECT factor, code FROM unit WHERE factor > 0 ORDER BY factor, code"); }
};

// The two sides of the OR are on different columns: rows 2 and 3 match by factor and row 5 by
// name, which makes the three changes.
TEST_F(Dml, DeleteWithWhereRemovesRowsAndIndexEntries) {
  Ran r = exec("DELETE FROM unit WHERE factor = 0.3048 OR name = 'radian'");
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(conn_->changes, 3);
  // The rows that stay keep their rowids, 1 and 4; nothing is renumbered.
  EXPECT_EQ(table_rows(), (Rows{{i64(1), i64(9001), text("metre")}, {i64(4), i64(9036), text("kilometre")}}));
  EXPECT_EQ(name_entries(), (Rows{{text("kilometre")}, {text("metre")}}));
  EXPECT_EQ(factor_entries(), (Rows{{Value::from_f64(1.0), i64(9001)}, {Value::from_f64(1000.0), i64(9036)}}));
}

// The row is found by the column whose index entry has to go with it. The match is on the whole
// name, so 'us foot' stays.
TEST_F(Dml, DeleteThroughAnIndexedTerm) {
  ASSERT_FALSE(exec("DELETE FROM unit WHERE name = 'foot'").error);
  EXPECT_EQ(conn_->changes, 1);
  EXPECT_EQ(name_entries(), (Rows{{text("kilometre")}, {text("metre")}, {text("radian")}, {text("us foot")}}));
  // Row 3 shares the factor 0.3048 with the deleted row, so an entry left behind for 9002 in the
  // other index could show here.
  EXPECT_EQ(rows_of("SELECT code FROM unit WHERE factor < 1"), (Rows{{i64(9003)}}));
}

// Without a WHERE the rows are still counted one by one in changes, and both indexes have to end
// up empty as well.
TEST_F(Dml, DeleteWithoutWhereEmptiesTableAndIndexes) {
  ASSERT_FALSE(exec("DELETE FROM unit").error);
  EXPECT_EQ(conn_->changes, 5);
  EXPECT_TRUE(table_rows().empty());
  EXPECT_TRUE(name_entries().empty());
  EXPECT_TRUE(factor_entries().empty());
}

TEST_F(Dml, DeleteLimitAndOffset) {
  // Without ORDER BY the first rows of the scan go.
  ASSERT_FALSE(exec("DELETE FROM unit LIMIT 2").error);
  EXPECT_EQ(conn_->changes, 2);
  EXPECT_EQ(rows_of("SELECT rowid FROM unit"), (Rows{{i64(3)}, {i64(4)}, {i64(5)}}));
  ASSERT_FALSE(exec("DELETE FROM unit LIMIT 1 OFFSET 1").error);
  // Rows 3, 4 and 5 were left. OFFSET 1 passes over row 3 and LIMIT 1 then takes row 4.
  EXPECT_EQ(rows_of("SELECT rowid FROM unit"), (Rows{{i64(3)}, {i64(5)}}));
  EXPECT_EQ(name_entries(), (Rows{{text("radian")}, {text("us foot")}}));
}

TEST_F(Dml, DeleteRefusesTheClausesItWouldPassOver) {
  // ORDER BY ... LIMIT deleted the first rows of the scan rather than those
  // it chose, RETURNING gave no rows, and the tables of a WITH were not
  // found.
  const std::pair<const char*, const char*> cases[] = {
      {"DELETE FROM unit ORDER BY code DESC LIMIT 2", "Parse error: ORDER BY on DELETE is not supported"},
      {"DELETE FROM unit WHERE code = 9001 RETURNING code", "Parse error: RETURNING on DELETE is not supported"},
      {"WITH c AS (SELECT 9001 AS x) DELETE FROM unit WHERE code IN (SELECT x FROM c)",
       "Parse error: WITH clause is not supported"},
  };
  for (const auto& [sql, want] : cases) {
    const Ran r = exec(sql);
    // Must be an ASSERT, because the next line reads through the optional error.
    ASSERT_TRUE(r.error) << sql;
    EXPECT_EQ(r.error->message(), want) << sql;
  }
  // The count is still 5, so the refusal came before a row was removed.
  EXPECT_EQ(rows_of("SELECT count(*) FROM unit"), (Rows{{i64(5)}}));
}

TEST_F(Dml, DeleteErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"DELETE FROM gone", "Parse error: no such table: gone"},
      {"DELETE FROM main.gone", "Parse error: no such table: main.gone"},
      {"DELETE FROM big", "Parse error: cannot modify big because it is a view"},
  };
  // These errors come from prepare itself; no statement is stepped.
  for (const auto& [sql, message] : cases) EXPECT_EQ(error_of(conn_->prepare(sql)), message) << sql;
  // For an unknown column and a LIMIT that is no number, the refusal is checked but not its
  // wording.
  EXPECT_FALSE(conn_->prepare("DELETE FROM unit WHERE nope = 1"));
  EXPECT_FALSE(conn_->prepare("DELETE FROM unit LIMIT 'x'"));
  // Nothing was removed by the refused statements.
  EXPECT_EQ(table_rows().size(), 5U);
}

// SET changes the column the WHERE tests, and both indexed columns at once. Rows 1 and 5 match
// with 1.0 and end at 2.0, so each needs new entries in both indexes.
TEST_F(Dml, UpdateWithWhereRewritesRowsAndIndexEntries) {
  Ran r = exec("UPDATE unit SET name = upper(name), factor = factor * 2 WHERE factor = 1.0");
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(conn_->changes, 2);
  // The rows are looked up by code, which the update left alone.
  EXPECT_EQ(rows_of("SELECT rowid, name, factor FROM unit WHERE code IN (9001, 9101)"),
            (Rows{{i64(1), text("METRE"), Value::from_f64(2.0)}, {i64(5), text("RADIAN"), Value::from_f64(2.0)}}));
  // Text compares by bytes, so the upper-case names move ahead of the lower-case ones: 'RADIAN'
  // now sorts before 'foot'.
  EXPECT_EQ(name_entries(),
            (Rows{{text("METRE")}, {text("RADIAN")}, {text("foot")}, {text("kilometre")}, {text("us foot")}}));
  EXPECT_EQ(factor_entries(), (Rows{{Value::from_f64(0.3048), i64(9002)},
                                    {Value::from_f64(0.3048), i64(9003)},
                                    {Value::from_f64(2.0), i64(9001)},
                                    {Value::from_f64(2.0), i64(9101)},
                                    {Value::from_f64(1000.0), i64(9036)}}));
  // The rows are found again through the rewritten entries.
  EXPECT_EQ(rows_of("SELECT code FROM unit WHERE name = 'RADIAN'"), (Rows{{i64(9101)}}));
  // The entry under the old name has to be gone, not just joined by a new one.
  EXPECT_TRUE(rows_of("SELECT code FROM unit WHERE name = 'radian'").empty());
}

// 'metre', 'radian' and 'us foot' are above 'l'. Adding an 's' moves an entry forward in the
// index, still inside the range, so a scan of that index could meet 'metres' again and make it
// 'metress'. Three changes and single endings show that each row was visited once.
TEST_F(Dml, UpdateThroughTheIndexItRewrites) {
  // The loop must not read through unit_name while moving its entries.
  ASSERT_FALSE(exec("UPDATE unit SET name = name || 's' WHERE name > 'l'").error);
  EXPECT_EQ(conn_->changes, 3);
  EXPECT_EQ(name_entries(),
            (Rows{{text("foot")}, {text("kilometre")}, {text("metres")}, {text("radians")}, {text("us foots")}}));
}

TEST_F(Dml, UpdateSetTargetsAndLimits) {
  // Column names are matched without regard to case or quotes.
  ASSERT_FALSE(exec("UPDATE unit SET CODE = 1, \"factor\" = 0, [name] = 'x' WHERE rowid = 2").error);
  // The integer 0 assigned to the REAL column reads back as 0.0.
  EXPECT_EQ(rows_of("SELECT code, name, factor FROM unit WHERE rowid = 2"),
            (Rows{{i64(1), text("x"), Value::from_f64(0.0)}}));
  ASSERT_FALSE(exec("UPDATE unit SET code = 0 LIMIT 2").error);
  EXPECT_EQ(conn_->changes, 2);
  // The limit took the first two rows of the scan, 1 and 2.
  EXPECT_EQ(rows_of("SELECT rowid FROM unit WHERE code = 0 ORDER BY rowid"), (Rows{{i64(1)}, {i64(2)}}));
  ASSERT_FALSE(exec("UPDATE unit SET code = 7 LIMIT 0").error);
  // No row of the image has code 7, so a hit here could only come from the update with LIMIT 0.
  EXPECT_TRUE(rows_of("SELECT rowid FROM unit WHERE code = 7").empty());
  // Two assignments to one column: the last one wins.
  ASSERT_FALSE(exec("UPDATE unit SET code = 5, code = 6 WHERE rowid = 5").error);
  EXPECT_EQ(rows_of("SELECT code FROM unit WHERE rowid = 5"), (Rows{{i64(6)}}));
}

TEST_F(Dml, UpdateReturning) {
  Statement s = *conn_->prepare("UPDATE unit SET factor = factor * 10 WHERE code = 9036 RETURNING code, factor AS f");
  // The alias names the result column, and the name can be read before the statement is run.
  EXPECT_EQ(s.get_column_name(1), "f");
  Ran r = run(s);
  ASSERT_FALSE(r.error) << r.error->message();
  // RETURNING gives the values after the assignment: 1000.0 times 10.
  EXPECT_EQ(r.rows, (Rows{{i64(9036), Value::from_f64(10000.0)}}));
}

TEST_F(Dml, UpdateConstraintErrorsLeaveTheRows) {
  Ran r = exec("UPDATE crs SET auth = NULL WHERE code = 4258");
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->message().find("NOT NULL constraint failed: crs.auth"), std::string::npos) << r.error->message();
  // Row 3 would become ('EPSG', 4326), the key row 1 already holds.
  r = exec("UPDATE crs SET auth = 'EPSG' WHERE auth = 'IGNF'");
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->message().find("UNIQUE constraint failed"), std::string::npos) << r.error->message();
  // Both failed updates must leave no trace. The rows are read in rowid order here and in key
  // order below, so a half-changed index entry would show too.
  EXPECT_EQ(rows_of("SELECT auth, code FROM crs ORDER BY rowid"),
            (Rows{{text("EPSG"), i64(4326)}, {text("EPSG"), i64(4258)}, {text("IGNF"), i64(4326)}}));
  EXPECT_EQ(rows_of("SELECT auth, code FROM crs WHERE auth > '' ORDER BY auth, code"),
            (Rows{{text("EPSG"), i64(4258)}, {text("EPSG"), i64(4326)}, {text("IGNF"), i64(4326)}}));
  // A change that keeps the key unique goes through.
  ASSERT_FALSE(exec("UPDATE crs SET code = 4171 WHERE auth = 'IGNF'").error);
  EXPECT_EQ(rows_of("SELECT code FROM crs WHERE auth = 'IGNF'"), (Rows{{i64(4171)}}));
}

TEST_F(Dml, UpdateErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"WITH x AS (SELECT 1) UPDATE gone SET a = 1", "Parse error: WITH clause is not supported"},
      {"UPDATE gone SET a = 1", "Parse error: no such table: gone"},
      {"UPDATE big SET code = 1", "Parse error: cannot modify big because it is a view"},
      {"UPDATE unit SET rowid = 5", "Parse error: column 'rowid' not found in table 'unit'"},
      {"UPDATE unit SET \"Nope\" = 5", "Parse error: column 'nope' not found in table 'unit'"},
      {"UPDATE unit SET code = 1 RETURNING *", "Parse error: Only expressions are allowed in RETURNING clause"},
  };
  // The first case names a missing table as well, yet the WITH clause is what gets reported: it is
  // refused before the table is looked up. A quoted column name appears in the message in lower
  // case.
  for (const auto& [sql, message] : cases) EXPECT_EQ(error_of(conn_->prepare(sql)), message) << sql;
  // Names in SET that do not bind are refused, qualified ones included.
  EXPECT_NE(error_of(conn_->prepare("UPDATE unit SET code = nosuch")).find("nosuch"), std::string::npos);
  // The qualifier is the alias given by AS, and prepare refuses it with a message of its own.
  EXPECT_EQ(error_of(conn_->prepare("UPDATE unit AS u SET code = u.code")), "Parse error: Table u not found");
  EXPECT_EQ(table_rows().size(), 5U);
}

TEST_F(Dml, ExplainQueryPlanOfDeleteAndUpdate) {
  // explain_query_plan takes a parsed statement rather than text, so the SQL is parsed here and
  // the statement moved in.
  auto plan_of = [&](const char* sql) {
    quern_sqlite3_parser::lexer::sql::Parser parser(sql);
    auto parsed = parser.next();
    // The parser can fail or can find no command at all; both are ruled out before the statement
    // is used.
    if (!parsed || !*parsed) throw std::runtime_error(sql);
    return conn_->explain_query_plan(std::move((*parsed)->stmt));
  };
  for (const char* sql : {"DELETE FROM unit WHERE code = 1", "UPDATE unit SET code = 2 WHERE name = 'x'"}) {
    auto plan = plan_of(sql);
    ASSERT_TRUE(plan) << sql << ": " << plan.error().message();
    // The test asks only that the plan names the table, so the wording of plans can change without
    // breaking it.
    EXPECT_NE(plan->find("unit"), std::string::npos) << *plan;
  }
  // Planning refuses a missing table and a view with the same messages as prepare.
  EXPECT_EQ(error_of(plan_of("DELETE FROM gone")), "Parse error: no such table: gone");
  EXPECT_EQ(error_of(plan_of("UPDATE big SET code = 1")), "Parse error: cannot modify big because it is a view");
  // Planning alone changes nothing.
  EXPECT_EQ(table_rows().size(), 5U);
}

}  // namespace
}  // namespace quern_core::engine_test
