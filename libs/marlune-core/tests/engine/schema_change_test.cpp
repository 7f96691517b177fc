// Schema changes among stored rows: CREATE UNIQUE INDEX over rows that break
// it.
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

class SchemaChange : public SqlTest {};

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
