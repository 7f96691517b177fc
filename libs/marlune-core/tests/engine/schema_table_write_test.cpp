// The schema table is written by the statements that create, alter and
// drop objects, never by a user's INSERT, REPLACE, UPDATE, DELETE or ALTER
// TABLE, under whatever name: a row made by hand describes an object the
// engine cannot load, and every later statement would meet it.
#include <string>

#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

TEST_F(SqlTest, TheSchemaTableRefusesWritesOfStatements) {
  exec("CREATE TABLE r(a, b); CREATE INDEX ra ON r(a); INSERT INTO r VALUES (1, 2);"
       "CREATE VIEW v AS SELECT a FROM r");
  const std::string rows = "SELECT type, name, tbl_name, rootpage, sql FROM sqlite_schema ORDER BY name";
  const std::string before = q(rows);
  const std::pair<const char*, const char*> cases[] = {
      {"INSERT INTO sqlite_schema VALUES ('table', 'zz', 'zz', 'x', 'CREATE TABLE zz(a)')", "sqlite_schema"},
      {"INSERT INTO sqlite_master(type, name) VALUES ('table', 'zz')", "sqlite_master"},
      {"INSERT INTO main.sqlite_schema SELECT * FROM sqlite_schema", "sqlite_schema"},
      {"INSERT OR IGNORE INTO sqlite_schema VALUES ('index', 'zi', 'r', 2, NULL)", "sqlite_schema"},
      {"REPLACE INTO SQLITE_MASTER(rowid, name) VALUES (1, 'x')", "SQLITE_MASTER"},
      {"INSERT INTO sqlite_schema(rowid, name) VALUES (1, 'x') ON CONFLICT DO UPDATE SET name = 'y'",
       "sqlite_schema"},
      {"UPDATE sqlite_schema SET rootpage = 99", "sqlite_schema"},
      {"UPDATE sqlite_master SET sql = NULL WHERE name = 'r'", "sqlite_master"},
      {"DELETE FROM sqlite_schema", "sqlite_schema"},
      {"DELETE FROM main.sqlite_master WHERE type = 'index'", "sqlite_master"},
  };
  for (const auto& [sql, name] : cases)
    EXPECT_EQ(q(sql), "error: Parse error: table " + std::string(name) + " may not be modified") << sql;
  for (const char* sql : {"ALTER TABLE sqlite_schema RENAME TO s2", "ALTER TABLE sqlite_master ADD COLUMN x",
                          "ALTER TABLE sqlite_schema RENAME COLUMN sql TO text", "CREATE INDEX si ON sqlite_schema(name)",
                          "CREATE INDEX si ON sqlite_master(sql)"})
    EXPECT_EQ(q(sql).rfind("error: Parse error: table sqlite_", 0), 0u) << sql << ": " << q(sql);
  EXPECT_EQ(q(rows), before);

  // The engine's own statements write it as before, and read it back.
  exec("ALTER TABLE r RENAME TO r2; CREATE TABLE s(x); DROP INDEX ra; ALTER TABLE r2 ADD COLUMN c; DROP VIEW v;"
       "CREATE INDEX sx ON s(x); INSERT INTO s VALUES (5)");
  EXPECT_EQ(q("SELECT type, name, tbl_name FROM sqlite_schema ORDER BY name"),
            "'table'|'r2'|'r2';'table'|'s'|'s';'index'|'sx'|'s'");
  EXPECT_EQ(q("SELECT * FROM r2"), "1|2|NULL");
  EXPECT_EQ(q("SELECT x FROM s WHERE x = 5"), "5");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
}

}  // namespace
}  // namespace quern_core::engine_test
