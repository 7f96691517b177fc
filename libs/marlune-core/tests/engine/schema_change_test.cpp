// Schema changes among stored rows: what rows stored before ADD COLUMN read,
// the automatic indexes of UNIQUE constraints through RENAME COLUMN, and
// CREATE UNIQUE INDEX over rows that break it.
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

class SchemaChange : public SqlTest {};

// A row stored before ADD COLUMN reads what a row inserted afterwards gets:
// the default as the expression gives it, the column's affinity applied, in
// a table with a rowid and in one without, and an index made later holds
// that value too.
TEST_F(SchemaChange, RowsStoredBeforeAddColumnReadTheDefaultOfNewRows) {
  const struct {
    const char* column;
    const char* value;  // value|typeof
  } cases[] = {
      {"n DEFAULT 0x10", "16|'integer'"},
      {"n DEFAULT 9223372036854775808", "9.22337203685478e+18|'real'"},
      {"n INTEGER DEFAULT '12'", "12|'integer'"},
      {"n INTEGER DEFAULT ' 12 '", "12|'integer'"},
      {"n INTEGER DEFAULT 2.0", "2|'integer'"},
      {"n INTEGER DEFAULT 1.5", "1.5|'real'"},
      {"n INTEGER DEFAULT 'abc'", "'abc'|'text'"},
      {"n TEXT DEFAULT 5", "'5'|'text'"},
      {"n TEXT DEFAULT 1e3", "'1000.0'|'text'"},
      {"n REAL DEFAULT 3", "3.0|'real'"},
      {"n NUMERIC DEFAULT '0x10'", "'0x10'|'text'"},
      {"n DEFAULT x'0102'", "blob(2)|'blob'"},
      {"n DEFAULT NULL", "NULL|'null'"},
  };
  for (const char* options : {"", " WITHOUT ROWID"}) {
    for (const auto& [column, value] : cases) {
      SCOPED_TRACE(std::string(column) + options);
      exec(std::string("DROP TABLE IF EXISTS t; CREATE TABLE t(a PRIMARY KEY)") + options);
      exec(std::string("INSERT INTO t VALUES (1); ALTER TABLE t ADD COLUMN ") + column +
           "; INSERT INTO t(a) VALUES (2); CREATE INDEX tn ON t(n)");
      const std::string v(value);
      EXPECT_EQ(q("SELECT n, typeof(n) FROM t ORDER BY a"), v + ";" + v);
      EXPECT_EQ(q("SELECT n, typeof(n) FROM t INDEXED BY tn WHERE n IS NOT NULL ORDER BY a"),
                v == "NULL|'null'" ? "" : v + ";" + v);
      EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
    }
  }
  exec("DROP TABLE t; CREATE TABLE t(a); INSERT INTO t VALUES (1); ALTER TABLE t ADD COLUMN s INTEGER DEFAULT '12';"
       "INSERT INTO t(a) VALUES (2)");
  EXPECT_EQ(q("SELECT a FROM t WHERE s = 12"), "1;2");
  EXPECT_EQ(q("SELECT count(*) FROM t WHERE s = '12'"), "2");
}

// The columns of a table UNIQUE constraint stand in its automatic index in
// the order the constraint names them, which a RENAME COLUMN leaves as it
// is: the index still matches the rows and still refuses a duplicate.
TEST_F(SchemaChange, RenameColumnKeepsTheAutomaticIndexesOfItsConstraints) {
  const struct {
    const char* table;
    std::string key;  // the key columns, and the values of two keys
    std::string first;
    std::string second;
    const char* refused;
  } cases[] = {
      {"CREATE TABLE t(e INTEGER, f, UNIQUE(e, f))", "", "", "", "t.e, t.d"},
      {"CREATE TABLE t(k PRIMARY KEY, e INTEGER, f, UNIQUE(f, e)) WITHOUT ROWID", "k, ", "1, ", "2, ", "t.d, t.e"},
      {"CREATE TABLE t(k1, k2, e INTEGER, f, PRIMARY KEY(k1, k2), UNIQUE(e, f)) WITHOUT ROWID", "k1, k2, ", "1, 1, ",
       "2, 1, ", "t.e, t.d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    exec(std::string("DROP TABLE IF EXISTS t; ") + c.table);
    exec("INSERT INTO t(" + c.key + "e, f) VALUES (" + c.first + "3, 'a')");
    exec("ALTER TABLE t RENAME COLUMN f TO d");
    EXPECT_EQ(q("INSERT INTO t(" + c.key + "e, d) VALUES (" + c.second + "3, 'a')"),
              std::string("error: Runtime error: UNIQUE constraint failed: ") + c.refused + " (19)");
    EXPECT_EQ(q("SELECT e, d FROM t"), "3|'a'");
    EXPECT_EQ(q("SELECT e FROM t WHERE d = 'a' AND e = 3"), "3");
    EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
    // And again, to a name that sorts after the other one.
    exec("ALTER TABLE t RENAME COLUMN d TO z; INSERT INTO t(" + c.key + "e, z) VALUES (" + c.second + "4, 'a')");
    EXPECT_EQ(q("SELECT e, z FROM t WHERE z = 'a' ORDER BY e"), "3|'a';4|'a'");
    EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
  }
}

// CREATE UNIQUE INDEX over rows that hold a key twice is refused: on a table
// without rowid whose entries end with two key columns, and for keys that
// are one number written as an integer and as a real.
TEST_F(SchemaChange, CreateUniqueIndexRefusesRowsThatBreakIt) {
  exec("CREATE TABLE w(k1, k2, b, PRIMARY KEY(k1, k2)) WITHOUT ROWID; INSERT INTO w VALUES (1, 1, 'x'), (2, 1, 'x');"
       "CREATE TABLE r(a, b); INSERT INTO r VALUES (1, 1), (2, 1.0)");
  EXPECT_EQ(q("CREATE UNIQUE INDEX wb ON w(b)"), "error: Runtime error: UNIQUE constraint failed: duplicate key");
  EXPECT_EQ(q("CREATE UNIQUE INDEX rb ON r(b)"), "error: Runtime error: UNIQUE constraint failed: duplicate key");
  EXPECT_EQ(q("SELECT name FROM sqlite_schema WHERE type = 'index'"), "");
  exec("UPDATE w SET b = 'y' WHERE k1 = 2; CREATE UNIQUE INDEX wb ON w(b)");
  EXPECT_EQ(q("INSERT INTO w VALUES (3, 1, 'x')"), "error: Runtime error: UNIQUE constraint failed: w.b (19)");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
}

}  // namespace
}  // namespace quern_core::engine_test
