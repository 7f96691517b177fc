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

}  // namespace
}  // namespace quern_core::engine_test
