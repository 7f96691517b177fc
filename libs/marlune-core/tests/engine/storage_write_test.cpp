// Writes that go through overflow pages, page splits and shrinking rows,
// checked end to end with SQL and with the integrity check.
#include <gtest/gtest.h>

#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

class StorageWrite : public SqlTest {
 protected:
  std::string check() { return q("PRAGMA integrity_check"); }
};

TEST_F(StorageWrite, RowsWithOverflowPagesInRowidTables) {
  exec("CREATE TABLE t(a INTEGER PRIMARY KEY, c BLOB)");
  EXPECT_EQ(q("INSERT INTO t VALUES(1, zeroblob(5000))"), "");
  EXPECT_EQ(q("SELECT a, length(c) FROM t"), "1|5000");
  EXPECT_EQ(q("INSERT INTO t VALUES(2, zeroblob(9000)), (3, x'01'), (4, x'02')"), "");
  EXPECT_EQ(q("SELECT a, length(c) FROM t"), "1|5000;2|9000;3|1;4|1");
  EXPECT_EQ(q("UPDATE t SET c = zeroblob(7000) WHERE a = 3"), "");
  EXPECT_EQ(q("UPDATE t SET c = x'05' WHERE a = 2"), "");
  EXPECT_EQ(q("SELECT a, length(c) FROM t"), "1|5000;2|1;3|7000;4|1");
  EXPECT_TRUE(conn_->auto_commit);
  EXPECT_EQ(q("BEGIN"), "");
  EXPECT_EQ(q("COMMIT"), "");
  EXPECT_EQ(check(), "'ok'");
}

TEST_F(StorageWrite, UpdateAfterRowsThatSplitTheLeaf) {
  exec("CREATE TABLE t(a INTEGER PRIMARY KEY, c BLOB);"
       "INSERT INTO t VALUES(1, zeroblob(5000));"
       "CREATE TABLE t3(x INTEGER, y TEXT);"
       "INSERT INTO t3 VALUES(1, hex(zeroblob(86)));"
       "INSERT INTO t3 VALUES(2, hex(zeroblob(2642)));"
       "INSERT INTO t3 VALUES(3, hex(zeroblob(1723)))");
  EXPECT_EQ(q("UPDATE t3 SET y = hex(zeroblob(1677)) WHERE rowid = 1"), "");
  EXPECT_EQ(q("SELECT x, length(y) FROM t3"), "1|3354;2|5284;3|3446");
  EXPECT_EQ(check(), "'ok'");
}

// An UPDATE deletes the row and writes it again; when the delete left the
// cursor at the end of the leaf to the left, the row must still go to the
// leaf of its rowid, or the tree's order breaks.
TEST_F(StorageWrite, RowWrittenAgainAfterItsDeleteStaysInItsLeaf) {
  exec("CREATE TABLE r2(a INTEGER, b TEXT, c);"
       "INSERT INTO r2 VALUES (NULL, 'k81' || hex(zeroblob(1597)), 't63' || hex(zeroblob(14)));"
       "INSERT INTO r2 VALUES (NULL, 'k97', zeroblob(228));"
       "INSERT INTO r2 VALUES (164, 'k84', 't147' || hex(zeroblob(166)));"
       "INSERT INTO r2 VALUES (189, 'k183', zeroblob(8695));"
       "INSERT INTO r2 VALUES (166, 'k109', -636000004452);"
       "INSERT INTO r2 VALUES (13, 'k17', 't131' || hex(zeroblob(659)));"
       "INSERT INTO r2 VALUES (43, 'k193', -251), (0, 'k18' || hex(zeroblob(966)), x'F0F0F0'), (20, 'k118', NULL);"
       "INSERT INTO r2 VALUES (241, 'k192', -102), (19, 'k143', ''), (214, 'k197', NULL),"
       " (35, 'k120' || hex(zeroblob(140)), 't618' || hex(zeroblob(11)));"
       "UPDATE r2 SET c = zeroblob(273) WHERE a BETWEEN 160 AND 182;"
       "DELETE FROM r2 WHERE a BETWEEN 5 AND 24");
  EXPECT_EQ(q("UPDATE r2 SET a = NULL WHERE a BETWEEN 161 AND 171"), "");
  EXPECT_EQ(q("SELECT rowid, a FROM r2"), "1|NULL;2|NULL;3|NULL;4|189;5|NULL;7|43;8|0;10|241;12|214;13|35");
  EXPECT_EQ(check(), "'ok'");
}

// A delete loop over an index-keyed table whose entries sit on interior
// pages: deleting the first entry may rebalance the tree, and the loop
// must still visit every entry after it.
TEST_F(StorageWrite, DeleteEveryRowOfAWithoutRowidTable) {
  exec("CREATE TABLE w1(k TEXT PRIMARY KEY, n INTEGER, v) WITHOUT ROWID;"
       "INSERT INTO w1 VALUES ('k149', 11, hex(zeroblob(413)));"
       "INSERT INTO w1 VALUES ('k10' || hex(zeroblob(30)), 0, hex(zeroblob(13)));"
       "INSERT INTO w1 VALUES ('k0' || hex(zeroblob(300)), -5, 298);"
       "INSERT INTO w1 VALUES ('k198' || hex(zeroblob(826)), 19, NULL), ('k164', -20, hex(zeroblob(18))), ('k77', -7, '');"
       "INSERT INTO w1 VALUES ('k58', 2, hex(zeroblob(501))), ('k166', 5, hex(zeroblob(711))),"
       " ('k181', -4, hex(zeroblob(125))), ('k96', 1, hex(zeroblob(416)));"
       "INSERT INTO w1 VALUES ('k36' || hex(zeroblob(1632)), 14, hex(zeroblob(238)));"
       "INSERT OR REPLACE INTO w1 VALUES ('k166', 12, 903);"
       "INSERT INTO w1 VALUES ('k85' || hex(zeroblob(105)), -19, hex(zeroblob(3973)))");
  EXPECT_EQ(q("SELECT count(*) FROM w1"), "12");
  EXPECT_EQ(q("DELETE FROM w1 WHERE n > -100"), "");
  EXPECT_EQ(q("SELECT count(*) FROM w1"), "0");
  EXPECT_EQ(check(), "'ok'");
}

// A rollback gives back the pages its transaction allocated, also when
// several statements of the transaction wrote.
TEST_F(StorageWrite, RollbackForgetsThePagesOfEveryStatement) {
  exec("CREATE TABLE t(a, c)");
  const std::string pages = q("PRAGMA page_count");
  exec("BEGIN;"
       "INSERT INTO t VALUES (1, zeroblob(7558));"
       "INSERT INTO t VALUES (2, zeroblob(10));"
       "ROLLBACK");
  EXPECT_EQ(q("PRAGMA page_count"), pages);
  EXPECT_EQ(check(), "'ok'");
}

// Rows that shrink give their pages back: after each UPDATE every page of
// the file is in a tree or on the freelist (the integrity check accounts
// for each one), and the rows read back whole.
TEST_F(StorageWrite, RowsThatShrinkGiveTheirPagesBack) {
  exec("CREATE TABLE t(a INTEGER PRIMARY KEY, b)");
  std::string sizes;
  for (int a = 1; a <= 60; ++a) {
    const int size = a % 7 == 0 ? 9000 : 400 + (a * 137) % 1900;
    exec("INSERT INTO t VALUES (" + std::to_string(a) + ", zeroblob(" + std::to_string(size) + "))");
  }
  // Largest first, down to a few bytes, in an order that leaves neighbours
  // of changed rows unchanged for a while.
  for (int step = 0; step < 60; ++step) {
    const int a = 1 + (step * 23) % 60;
    const std::string sql =
        "UPDATE t SET b = zeroblob(" + std::to_string(step % 3) + ") WHERE a = " + std::to_string(a);
    ASSERT_EQ(q(sql), "") << sql;
    ASSERT_EQ(check(), "'ok'") << sql;
  }
  EXPECT_EQ(q("SELECT count(*), sum(length(b)) FROM t"), "60|60");
}

// With the smallest page cache, most of it held by the pages a transaction
// changed, reading a row on overflow pages needs its leaf and an overflow
// page at once. Either it fits or the statement fails with "Page cache is
// full"; it never goes on reading the one page out of the cache for the
// other.
TEST_F(StorageWrite, ASmallPageCacheNeverKeepsAStatementRunning) {
  exec("CREATE TABLE t(a INTEGER PRIMARY KEY, b);"
       "INSERT INTO t VALUES (1, zeroblob(20000));"
       "CREATE TABLE u(x)");
  exec("PRAGMA cache_size = 10");
  exec("BEGIN");
  bool filled = false;
  // One more changed page at each round, until no write fits.
  for (int round = 0; round < 20 && !filled; ++round) {
    const std::string r = q("SELECT length(b) FROM t");
    if (r != "20000") {
      EXPECT_EQ(r, "error: Page cache is full") << round;
      filled = true;
    }
    filled = filled || q("INSERT INTO u VALUES (zeroblob(3000))") == "error: Page cache is full";
  }
  EXPECT_TRUE(filled);
  exec("ROLLBACK");
  EXPECT_EQ(q("SELECT count(*) FROM u"), "0");
  EXPECT_EQ(check(), "'ok'");
}

// Schema changes undone by ROLLBACK or ROLLBACK TO are undone in the
// schema too: no table on a root page the undo gave back, no dropped index
// whose pages the next write takes. Each case runs its change, undoes it,
// and must leave the schema table, the table's rows and the integrity
// check as they were; then the database must take new schema changes.
TEST_F(StorageWrite, UndoneSchemaChangesLeaveTheSchemaAsItWas) {
  const std::pair<const char*, const char*> cases[] = {
      {"BEGIN", "CREATE TABLE q(a)"},
      {"BEGIN", "CREATE INDEX t_c ON t(c)"},
      {"BEGIN", "DROP INDEX t_b"},
      {"BEGIN", "DROP TABLE t"},
      {"BEGIN", "ALTER TABLE t ADD COLUMN z DEFAULT 7"},
      {"BEGIN", "ALTER TABLE t RENAME TO t9"},
      {"BEGIN", "ANALYZE"},
      {"SAVEPOINT s", "CREATE TABLE q(a)"},
      {"SAVEPOINT s", "DROP INDEX t_b"},
      {"BEGIN; SAVEPOINT s", "DROP TABLE t"},
  };
  const char* const kSchema = "SELECT type, name, tbl_name, rootpage, sql FROM sqlite_schema ORDER BY name";
  for (const auto& [begin, change] : cases) {
    SCOPED_TRACE(std::string(begin) + "; " + change);
    open(ImageBuilder().bytes());
    exec("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c);"
         "CREATE INDEX t_b ON t(b);"
         "INSERT INTO t VALUES (1, 'one', zeroblob(5000)), (2, 'two', 2), (3, NULL, 3)");
    const std::string schema = q(kSchema);
    const std::string rows = q("SELECT * FROM t ORDER BY b");
    const bool savepoint = std::string_view(begin).ends_with("SAVEPOINT s");
    exec(begin);
    exec(change);
    exec(savepoint ? "ROLLBACK TO s" : "ROLLBACK");
    if (!conn_->auto_commit) exec("COMMIT");
    EXPECT_EQ(q(kSchema), schema);
    EXPECT_EQ(q("SELECT * FROM t ORDER BY b"), rows);
    EXPECT_EQ(q("SELECT name FROM pragma_table_info('t')"), "'a';'b';'c'");
    EXPECT_EQ(q("SELECT * FROM q"), "error: Parse error: Table q not found");
    EXPECT_EQ(check(), "'ok'");
    exec("CREATE TABLE q(x);"
         "INSERT INTO q VALUES (zeroblob(9000));"
         "CREATE INDEX t_c ON t(c);"
         "INSERT INTO t(b, c) VALUES ('four', 4)");
    EXPECT_EQ(q("SELECT count(*) FROM t WHERE c = 4"), "1");
    EXPECT_EQ(check(), "'ok'");
  }
}

}  // namespace
}  // namespace quern_core::engine_test
