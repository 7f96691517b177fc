// Schema changes among stored rows: the automatic indexes of UNIQUE
// constraints through RENAME COLUMN, and CREATE UNIQUE INDEX over rows that
// break it.
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

class SchemaChange : public SqlTest {};

// The columns of a table UNIQUE constraint stand in its automatic index in
// the order of their names; a RENAME COLUMN that changes that order writes
// the index anew, so that it still matches the rows and still refuses a
// duplicate.
TEST_F(SchemaChange, RenameColumnKeepsTheAutomaticIndexesOfItsConstraints) {
  const struct {
    const char* table;
    std::string key;  // the key columns, and the values of two keys
    std::string first;
    std::string second;
  } cases[] = {
      {"CREATE TABLE t(e INTEGER, f, UNIQUE(e, f))", "", "", ""},
      {"CREATE TABLE t(k PRIMARY KEY, e INTEGER, f, UNIQUE(f, e)) WITHOUT ROWID", "k, ", "1, ", "2, "},
      {"CREATE TABLE t(k1, k2, e INTEGER, f, PRIMARY KEY(k1, k2), UNIQUE(e, f)) WITHOUT ROWID", "k1, k2, ", "1, 1, ",
       "2, 1, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    exec(std::string("DROP TABLE IF EXISTS t; ") + c.table);
    exec("INSERT INTO t(" + c.key + "e, f) VALUES (" + c.first + "3, 'a')");
    exec("ALTER TABLE t RENAME COLUMN f TO d");
    EXPECT_EQ(q("INSERT INTO t(" + c.key + "e, d) VALUES (" + c.second + "3, 'a')"),
              "error: Runtime error: UNIQUE constraint failed: t.d, t.e (19)");
    EXPECT_EQ(q("SELECT e, d FROM t"), "3|'a'");
    EXPECT_EQ(q("SELECT e FROM t WHERE d = 'a' AND e = 3"), "3");
    EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
    // And back: the order changes again.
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
