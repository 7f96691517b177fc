// Several connections on one database through the client interface: each
// transaction reads its own snapshot, one connection writes at a time, and
// a write that cannot be had is an error that did nothing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../marlune-core/tests/engine/engine_fixture.hpp"
#include "client_rows.hpp"
#include "quern/quern.hpp"

namespace quern {
namespace {

constexpr const char* kBusy = "error: SQL execution failure: `Database is busy`";

class Connections : public ::testing::Test {
 protected:
  void SetUp() override {
    quern_core::engine_test::ImageBuilder b;
    auto db = Database::open_from_bytes(b.bytes());
    ASSERT_TRUE(db) << db.error().message();
    for (int i = 0; i < 3; ++i) {
      auto c = db->connect();
      ASSERT_TRUE(c) << c.error().message();
      c_.push_back(*c);
    }
    db_.emplace(std::move(*db));
  }
  // Runs `sql` on connection k (1, 2 or 3).
  std::string on(int k, std::string_view sql) { return q(c_[static_cast<std::size_t>(k - 1)], sql); }
  void exec(int k, std::string_view sql) { ASSERT_EQ(on(k, sql), "") << k << ": " << sql; }

  // Opens a reading statement on connection k; fetch reads from it.
  Rows open(int k, std::string_view sql) {
    auto stmt = c_[static_cast<std::size_t>(k - 1)].prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    auto rows = stmt->query(Params{});
    EXPECT_TRUE(rows) << sql;
    return std::move(*rows);
  }
  // Up to n rows of an open statement, ' ' between them, "END" once it
  // reports its end, or the error.
  static std::string fetch(Rows& rows, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      auto row = rows.next();
      if (!row) return out + (out.empty() ? "" : " ") + "error: " + row.error().message();
      out += out.empty() ? "" : " ";
      if (!*row) return out + "END";
      for (std::size_t c = 0; c < (*row)->size(); ++c) out += (c ? "|" : "") + render((*row)->get_value(c));
    }
    return out;
  }

  std::optional<Database> db_;
  std::vector<Connection> c_;
};

TEST_F(Connections, AWriterWhoseSnapshotIsOlderThanACommitIsBusy) {
  exec(1, "CREATE TABLE t(id INTEGER PRIMARY KEY, v)");
  exec(1, "INSERT INTO t VALUES(1,10),(2,20)");
  exec(1, "BEGIN");
  EXPECT_EQ(on(1, "SELECT count(*) FROM t"), "2");
  exec(2, "INSERT INTO t VALUES(6,60)");
  EXPECT_EQ(on(3, "SELECT group_concat(id) FROM t"), "'1,2,6'");
  EXPECT_EQ(on(1, "INSERT INTO t VALUES(7,70)"), kBusy);
  // The transaction goes on with its snapshot; its writes stay refused.
  EXPECT_FALSE(c_[0].is_autocommit());
  EXPECT_EQ(on(1, "SELECT group_concat(id) FROM t"), "'1,2'");
  EXPECT_EQ(on(1, "INSERT INTO t VALUES(7,70)"), kBusy);
  exec(1, "COMMIT");
  EXPECT_EQ(on(2, "SELECT group_concat(id) FROM t"), "'1,2,6'");
  // A new transaction starts from the newest commit.
  exec(1, "INSERT INTO t VALUES(7,70)");
  EXPECT_EQ(on(2, "SELECT group_concat(id) FROM t"), "'1,2,6,7'");
}

TEST_F(Connections, OneWriterAtATime) {
  exec(1, "CREATE TABLE t(id INTEGER PRIMARY KEY, v)");
  exec(1, "BEGIN");
  exec(1, "INSERT INTO t VALUES(1,1)");
  EXPECT_EQ(on(2, "INSERT INTO t VALUES(2,2)"), kBusy);
  EXPECT_EQ(on(2, "BEGIN IMMEDIATE"), kBusy);
  EXPECT_TRUE(c_[1].is_autocommit());
  EXPECT_EQ(on(2, "SAVEPOINT s"), kBusy);
  EXPECT_TRUE(c_[1].is_autocommit());
  // A deferred transaction stays open with no snapshot yet.
  exec(2, "BEGIN");
  EXPECT_EQ(on(2, "DELETE FROM t"), kBusy);
  EXPECT_FALSE(c_[1].is_autocommit());
  exec(1, "COMMIT");
  exec(2, "INSERT INTO t VALUES(2,2)");
  exec(2, "COMMIT");
  EXPECT_EQ(on(3, "SELECT group_concat(id) FROM t"), "'1,2'");
  // Released, the lock is free again.
  exec(3, "BEGIN IMMEDIATE");
  EXPECT_EQ(on(1, "INSERT INTO t VALUES(3,3)"), kBusy);
  exec(3, "ROLLBACK");
  exec(1, "INSERT INTO t VALUES(3,3)");
}

TEST_F(Connections, NothingUncommittedIsSeen) {
  exec(1, "CREATE TABLE t1(id INTEGER PRIMARY KEY, v, s)");
  const std::string b(1500, 'b');
  const std::string e(2500, 'e');
  const std::string f(3500, 'f');
  exec(2, "BEGIN");
  exec(2, "INSERT INTO t1 VALUES (1,5,'" + b + "')");
  // A savepoint writes the pages changed so far to the log.
  exec(2, "SAVEPOINT a");
  exec(2, "INSERT INTO t1 VALUES (4,9,'" + e + "'),(5,9,'" + f + "')");
  exec(2, "SAVEPOINT b");
  EXPECT_EQ(on(1, "SELECT id, v FROM t1"), "");
  EXPECT_EQ(on(3, "SELECT count(*) FROM t1"), "0");
  exec(2, "ROLLBACK TO a");
  EXPECT_EQ(on(2, "SELECT group_concat(id) FROM t1"), "'1'");
  exec(2, "ROLLBACK");
  EXPECT_EQ(on(1, "SELECT count(*) FROM t1"), "0");
  // What another connection commits afterwards is seen whole.
  exec(3, "INSERT INTO t1 VALUES (7,1,'" + e + "'),(8,1,'" + f + "')");
  EXPECT_EQ(on(1, "SELECT group_concat(id) FROM t1"), "'7,8'");
  EXPECT_EQ(on(1, "PRAGMA integrity_check"), "'ok'");
}

TEST_F(Connections, ACheckpointKeepsWhatATransactionSees) {
  exec(1, "CREATE TABLE a(id INTEGER PRIMARY KEY, v)");
  exec(1, "CREATE TABLE b(id INTEGER PRIMARY KEY, v)");
  exec(1, "INSERT INTO b VALUES(1,1)");
  exec(2, "BEGIN");
  EXPECT_EQ(on(2, "SELECT count(*) FROM a"), "0");
  EXPECT_EQ(on(3, "PRAGMA wal_checkpoint").substr(0, 2), "0|");
  exec(1, "INSERT INTO b VALUES(2,2)");
  exec(1, "INSERT INTO b VALUES(3,3)");
  EXPECT_EQ(on(3, "PRAGMA wal_checkpoint").substr(0, 2), "0|");
  EXPECT_EQ(on(2, "SELECT group_concat(id) FROM b"), "'1'");
  // Rows of a savepoint rolled back never reach it either.
  exec(1, "BEGIN");
  exec(1, "INSERT INTO b VALUES(4,4)");
  exec(1, "SAVEPOINT s");
  exec(1, "ROLLBACK TO s");
  exec(1, "ROLLBACK");
  EXPECT_EQ(on(2, "SELECT group_concat(id) FROM b"), "'1'");
  exec(2, "COMMIT");
  EXPECT_EQ(on(2, "SELECT group_concat(id) FROM b"), "'1,2,3'");
}

TEST_F(Connections, SchemaChangesAreSeenOnceCommittedByLaterTransactions) {
  exec(1, "CREATE TABLE t(id INTEGER PRIMARY KEY, v)");
  exec(1, "INSERT INTO t VALUES(1,10),(2,20)");
  exec(1, "BEGIN");
  exec(1, "CREATE TABLE u(a)");
  exec(1, "INSERT INTO u VALUES(5)");
  EXPECT_EQ(on(2, "SELECT * FROM u"), "error: SQL execution failure: `Parse error: Table u not found`");
  EXPECT_EQ(on(2, "SELECT name FROM sqlite_schema"), "'t'");

  exec(2, "BEGIN");
  EXPECT_EQ(on(2, "SELECT count(*) FROM t"), "2");
  auto prepared = c_[2].prepare("SELECT v FROM t WHERE id = 2");
  ASSERT_TRUE(prepared);
  exec(1, "CREATE INDEX t_v ON t(v)");
  exec(1, "COMMIT");
  // The transaction that began before keeps its schema and reads on.
  EXPECT_EQ(on(2, "SELECT id FROM t WHERE v = 20"), "2");
  EXPECT_EQ(on(2, "SELECT * FROM u"), "error: SQL execution failure: `Parse error: Table u not found`");
  exec(2, "COMMIT");
  EXPECT_EQ(on(2, "SELECT * FROM u"), "5");
  EXPECT_EQ(on(2, "SELECT group_concat(name) FROM sqlite_schema"), "'t,u,t_v'");
  // A statement prepared before the change is refused, and prepared anew
  // it runs.
  auto rows = prepared->query(Params{});
  ASSERT_TRUE(rows);
  auto row = rows->next();
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().kind(), Error::Kind::SchemaChanged);
  EXPECT_EQ(on(3, "SELECT v FROM t WHERE id = 2"), "20");
}

TEST_F(Connections, EndingATransactionEndsItsSavepointsAndLocks) {
  exec(1, "CREATE TABLE t(id INTEGER PRIMARY KEY)");
  exec(1, "BEGIN");
  exec(1, "SAVEPOINT a");
  EXPECT_EQ(on(1, "SELECT count(*) FROM t"), "0");
  exec(1, "COMMIT");
  EXPECT_EQ(on(1, "RELEASE a"), "error: SQL execution failure: `Parse error: no such savepoint: a`");
  // A connection released with its write transaction open gives it up.
  exec(3, "BEGIN");
  exec(3, "INSERT INTO t VALUES(1)");
  c_.pop_back();
  exec(1, "INSERT INTO t VALUES(2)");
  EXPECT_EQ(on(2, "SELECT group_concat(id) FROM t"), "'2'");
}

// An open reading statement holds its connection's snapshot: the
// connection's other statements read it too, and its writes are refused
// once another connection has committed.
TEST_F(Connections, AnOpenStatementHoldsItsConnectionsSnapshot) {
  exec(1, "CREATE TABLE t1(id INTEGER PRIMARY KEY, v, w)");
  exec(1, "CREATE TABLE t2(id INTEGER PRIMARY KEY, v, w)");
  exec(1, "INSERT INTO t1 VALUES (1,1,'a'),(2,2,'b'),(3,3,'c')");
  for (const char* second : {"SELECT id FROM t1", "DELETE FROM t2 WHERE id = 99", "PRAGMA wal_checkpoint"}) {
    SCOPED_TRACE(second);
    Rows open5 = open(2, "SELECT id FROM t1");
    EXPECT_EQ(fetch(open5, 1), "1");
    exec(1, "INSERT INTO t1 VALUES (20,0,'u')");
    EXPECT_EQ(on(2, "SELECT group_concat(id) FROM t1"), "'1,2,3'");
    const std::string_view kind(second);
    if (kind.starts_with("PRAGMA")) {
      EXPECT_EQ(on(2, second).substr(0, 2), "0|");
    } else if (kind.starts_with("SELECT")) {
      EXPECT_EQ(on(2, second), "1;2;3");
    }
    EXPECT_EQ(on(2, "DELETE FROM t2 WHERE id = 99"), kBusy);
    EXPECT_EQ(on(2, "SELECT group_concat(id) FROM t1"), "'1,2,3'");
    EXPECT_EQ(fetch(open5, 100), "2 3 END");
    // With none open, the newest commit.
    EXPECT_EQ(on(2, "SELECT group_concat(id) FROM t1"), "'1,2,3,20'");
    exec(2, "DELETE FROM t1 WHERE id = 20");
  }
}

// A cursor goes on after the rows its connection deleted or wrote under it,
// however the tree's pages were split or merged.
TEST_F(Connections, ACursorKeepsItsPlaceThroughItsConnectionsWrites) {
  exec(1, "CREATE TABLE t4(id INTEGER PRIMARY KEY, v, w)");
  exec(1, "BEGIN");
  for (int id = 5; id < 60; ++id)
    exec(1, "INSERT INTO t4 VALUES (" + std::to_string(id) + ", 0, '" + std::string(280 + (id * 97) % 520, 'x') + "')");
  Rows open75 = open(1, "SELECT id FROM t4");
  EXPECT_EQ(fetch(open75, 5), "5 6 7 8 9");
  exec(1, "DELETE FROM t4 WHERE id BETWEEN 5 AND 12");
  EXPECT_EQ(fetch(open75, 3), "13 14 15");
  exec(1, "COMMIT");

  exec(1, "CREATE TABLE t2(id INTEGER PRIMARY KEY, v, w)");
  exec(1, "INSERT INTO t2 VALUES (1,1,'a'),(2,2,'b')");
  exec(1, "BEGIN IMMEDIATE");
  Rows open2 = open(1, "SELECT id FROM t2");
  EXPECT_EQ(fetch(open2, 1), "1");
  std::string big = "INSERT INTO t2 VALUES (89, 0, zeroblob(3000))";
  for (int id = 90; id < 100; ++id) big += ", (" + std::to_string(id) + ", 0, zeroblob(3000))";
  exec(1, big);
  EXPECT_EQ(fetch(open2, 2), "2 89");
  exec(1, "COMMIT");
}

// The rows of a table without rowid are found again by their primary key
// alone: an update of their other columns keeps each in its place.
TEST_F(Connections, ACursorOverATableWithoutRowidKeepsItsPlaceWhenRowsChange) {
  exec(1, "CREATE TABLE w(k INTEGER, s TEXT, v, PRIMARY KEY(k, s)) WITHOUT ROWID");
  exec(1, "INSERT INTO w VALUES (1,'a',1),(2,'b',2),(3,'c',3),(4,'d',4)");
  exec(1, "BEGIN");
  Rows rows = open(1, "SELECT k, v FROM w");
  EXPECT_EQ(fetch(rows, 2), "1|1 2|2");
  exec(1, "UPDATE w SET v = v + 100");
  EXPECT_EQ(fetch(rows, 10), "3|103 4|104 END");
  exec(1, "COMMIT");
}

// A write that returns its rows as it goes holds the connection's write:
// the connection's other statements end inside it (a failing one taking
// only its own changes, a COMMIT taking effect with it), and it commits
// everything when it ends. A ROLLBACK meanwhile takes its work, and it then
// fails, leaving what the connection writes afterwards.
TEST_F(Connections, AWriteReturningRowsHoldsTheConnectionsWriteUntilItEnds) {
  exec(1, "CREATE TABLE t(id INTEGER PRIMARY KEY, v)");
  exec(1, "INSERT INTO t VALUES (1,1),(2,2),(3,3),(4,4)");
  Rows updated = open(1, "UPDATE t SET v = v + 10 WHERE id > 2 RETURNING id");
  EXPECT_EQ(fetch(updated, 1), "3");
  EXPECT_EQ(on(1, "SELECT group_concat(v) FROM t"), "'1,2,13,4'");
  exec(1, "COMMIT");
  exec(1, "UPDATE t SET v = 100 WHERE id = 1");
  EXPECT_EQ(on(1, "INSERT INTO t VALUES (5,5),(2,0)"),
            "error: SQL execution failure: `Runtime error: UNIQUE constraint failed: t.id (19)`");
  EXPECT_EQ(on(2, "SELECT group_concat(v) FROM t"), "'1,2,3,4'");
  EXPECT_EQ(fetch(updated, 10), "4 END");
  EXPECT_EQ(on(2, "SELECT group_concat(v) FROM t"), "'100,2,13,14'");

  Rows undone = open(1, "UPDATE t SET v = v + 10 WHERE id > 2 RETURNING id");
  EXPECT_EQ(fetch(undone, 1), "3");
  exec(1, "ROLLBACK");
  exec(1, "INSERT INTO t VALUES (6,6)");
  EXPECT_EQ(fetch(undone, 10),
            "error: SQL execution failure: `Transaction error: the transaction this statement wrote in was rolled "
            "back`");
  EXPECT_EQ(on(2, "SELECT group_concat(v) FROM t"), "'100,2,13,14,6'");
  EXPECT_EQ(on(1, "SELECT group_concat(v) FROM t"), "'100,2,13,14,6'");
}

// A rollback that removes the table an open statement reads ends the
// statement, though the table's pages may hold another table by then.
TEST_F(Connections, ARollbackThatRemovesAnOpenStatementsTableEndsIt) {
  exec(1, "BEGIN");
  exec(1, "CREATE TABLE n(id INTEGER PRIMARY KEY)");
  exec(1, "INSERT INTO n VALUES (1),(2),(3)");
  Rows rows = open(1, "SELECT id FROM n");
  EXPECT_EQ(fetch(rows, 1), "1");
  exec(1, "ROLLBACK");
  exec(1, "CREATE TABLE m(id INTEGER PRIMARY KEY)");
  exec(1, "INSERT INTO m VALUES (7),(8),(9)");
  EXPECT_EQ(fetch(rows, 1), "error: database schema has changed");
}

// A table or index that an open statement of the connection still reads
// cannot be dropped: its pages would be freed under the statement's cursor,
// which would then read whatever comes to stand in them.
TEST_F(Connections, ATreeAnOpenStatementReadsCannotBeDropped) {
  exec(1, "CREATE TABLE d(id INTEGER PRIMARY KEY, v)");
  exec(1, "CREATE INDEX d_v ON d(v)");
  exec(1, "CREATE TABLE e(id INTEGER PRIMARY KEY)");
  exec(1, "INSERT INTO d VALUES (1,'a'),(2,'b'),(3,'c')");
  exec(1, "INSERT INTO e VALUES (1),(2)");
  {
    Rows rows = open(1, "SELECT id FROM d");
    EXPECT_EQ(fetch(rows, 1), "1");
    EXPECT_EQ(on(1, "DROP TABLE d"), "error: SQL execution failure: `Locking error: database table is locked`");
    EXPECT_EQ(on(1, "DROP INDEX d_v"), "");
    EXPECT_EQ(on(1, "DROP TABLE e"), "");  // another table's statement is no obstacle
    EXPECT_EQ(fetch(rows, 5), "2 3 END");
  }
  {
    exec(1, "CREATE INDEX d_w ON d(v, id)");
    Rows rows = open(1, "SELECT v FROM d WHERE v >= 'a' ORDER BY v");
    EXPECT_EQ(fetch(rows, 1), "'a'");
    EXPECT_EQ(on(1, "DROP INDEX d_w"), "error: SQL execution failure: `Locking error: database table is locked`");
    EXPECT_EQ(fetch(rows, 5), "'b' 'c' END");
    // A statement that has ended holds nothing.
    EXPECT_EQ(on(1, "DROP INDEX d_w"), "");
    EXPECT_EQ(on(1, "DROP TABLE d"), "");
  }
  EXPECT_EQ(on(2, "SELECT count(*) FROM sqlite_schema"), "0");
}

// A statement prepared under a schema that a rollback discarded, or that a
// written-back schema_version makes look current again, is refused at its
// step: the cookie can come back to the number it was prepared under while
// another tree stands on the pages of the one it reads. Prepared again, it
// runs on the schema as it is.
TEST_F(Connections, AStatementPreparedUnderADiscardedSchemaIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> before;  // (connection, statement) before the prepare
    std::string select;                                // prepared on connection 1, stepped at the end
    std::vector<std::pair<int, std::string>> after;   // between the prepare and the step
    std::string again;                                 // the statement prepared anew
  };
  const std::string t3 = "SELECT id, v FROM t3";
  const std::string t2 = "SELECT id, v, length(w), hex(substr(w,1,1)) FROM t2 ORDER BY id";
  const std::string no_t3 = "error: SQL execution failure: `Parse error: Table t3 not found`";
  const std::vector<Case> cases = {
      {"an index", {{1, "BEGIN"}, {1, "CREATE INDEX ix1 ON t2(v, w)"}}, t2,
       {{1, "ROLLBACK"}, {1, "CREATE INDEX ix2 ON t1(v)"}, {1, "INSERT INTO t1 VALUES (9,13,'jj'),(10,7,'kk')"}}, ""},
      {"a table",
       {{1, "BEGIN"}, {1, "CREATE TABLE t3(id INTEGER PRIMARY KEY, v, w)"}, {1, "INSERT INTO t3 VALUES (1,'one','o')"}},
       t3,
       {{1, "ROLLBACK"},
        {1, "CREATE TABLE t4(id INTEGER PRIMARY KEY, v, w)"},
        {1, "INSERT INTO t4 VALUES (99,'ninety-nine','n')"}},
       no_t3},
      {"a savepoint",
       {{1, "SAVEPOINT a"}, {1, "CREATE TABLE t3(id INTEGER PRIMARY KEY, v, w)"}, {1, "INSERT INTO t3 VALUES (1,'one','o')"}},
       t3,
       {{1, "ROLLBACK TO a"},
        {1, "RELEASE a"},
        {1, "CREATE TABLE t4(id INTEGER PRIMARY KEY, v, w)"},
        {1, "INSERT INTO t4 VALUES (99,'ninety-nine','n')"}},
       no_t3},
      {"another connection", {{1, "BEGIN"}, {1, "CREATE INDEX ix1 ON t2(v, w)"}}, t2,
       {{1, "ROLLBACK"}, {2, "CREATE INDEX ix2 ON t1(v)"}, {2, "INSERT INTO t1 VALUES (9,13,'jj'),(10,7,'kk')"}}, ""},
      {"a savepoint and another connection",
       {{1, "BEGIN"}, {1, "SAVEPOINT a"}, {1, "CREATE TABLE t3(id INTEGER PRIMARY KEY, v, w)"}},
       t3,
       {{1, "ROLLBACK TO a"},
        {1, "COMMIT"},
        {3, "CREATE TABLE t4(id INTEGER PRIMARY KEY, v, w)"},
        {3, "INSERT INTO t4 VALUES (99,'ninety-nine','n')"}},
       no_t3},
      {"a schema_version written back",
       {{1, "CREATE TABLE t3(id INTEGER PRIMARY KEY, v, w)"}},
       t3,
       {{1, "DROP TABLE t3"},
        {1, "PRAGMA schema_version = 2"},
        {1, "CREATE TABLE t4(id INTEGER PRIMARY KEY, v, w)"},
        {1, "INSERT INTO t4 VALUES (99,'ninety-nine','n')"}},
       no_t3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c_.clear();
    db_.reset();
    SetUp();
    exec(1, "CREATE TABLE t1(id INTEGER PRIMARY KEY, v, w)");
    exec(1, "CREATE TABLE t2(id INTEGER PRIMARY KEY, v, w)");
    const std::string cookie = on(1, "PRAGMA schema_version");
    for (const auto& [k, sql] : c.before) exec(k, sql);
    auto prepared = c_[0].prepare(c.select);
    ASSERT_TRUE(prepared) << prepared.error().message();
    const std::string prepared_under = on(1, "PRAGMA schema_version");
    for (const auto& [k, sql] : c.after) exec(k, sql);
    // The cookie is back at the number the statement was prepared under.
    EXPECT_EQ(on(1, "PRAGMA schema_version"), prepared_under) << "before the change: " << cookie;
    EXPECT_EQ(on(2, "PRAGMA schema_version"), prepared_under);
    auto rows = prepared->query(Params{});
    ASSERT_TRUE(rows);
    EXPECT_EQ(fetch(*rows, 5), "error: database schema has changed");
    EXPECT_EQ(on(1, c.select), c.again);
    EXPECT_EQ(on(2, c.select), c.again);
  }
}

}  // namespace

// A savepoint that an open statement began to write inside can be neither
// released nor rolled back to until the statement ends: the release took
// the statement's own savepoint away (the statement then failed and its
// transaction, the released work included, was lost), the rollback undid
// what it wrote while it went on writing the rest.
TEST_F(Connections, ASavepointAnOpenWriteLiesInWaitsForIt) {
  exec(1, "CREATE TABLE t(id INTEGER PRIMARY KEY, v)");
  exec(1, "INSERT INTO t VALUES (1,1),(2,2),(3,3),(4,4)");
  exec(1, "SAVEPOINT a");
  exec(1, "INSERT INTO t VALUES (5,5)");
  const std::string refused = "error: SQL execution failure: `Transaction error: cannot ";
  const std::string open_write = ": a statement that writes inside it is still open`";
  for (const char* sql : {"UPDATE t SET v = v + 10 WHERE id > 2 RETURNING id",
                          "UPDATE OR IGNORE t SET v = v + 10 WHERE id > 2 RETURNING id"}) {
    SCOPED_TRACE(sql);
    exec(1, "SAVEPOINT b");
    const std::string before = on(1, "SELECT group_concat(v) FROM t");
    Rows rows = open(1, sql);
    const std::string first = fetch(rows, 1);
    EXPECT_EQ(on(1, "RELEASE a"), refused + "release savepoint a" + open_write);
    EXPECT_EQ(on(1, "ROLLBACK TO b"), refused + "roll back to savepoint b" + open_write);
    // A savepoint opened since is the connection's to use.
    exec(1, "SAVEPOINT c");
    exec(1, "UPDATE t SET v = 0 WHERE id = 1");
    exec(1, "ROLLBACK TO c");
    exec(1, "RELEASE c");
    const std::string rest = fetch(rows, 10);
    EXPECT_EQ(rest.substr(rest.size() - 3), "END");
    EXPECT_NE(on(1, "SELECT group_concat(v) FROM t"), before);
    exec(1, "ROLLBACK TO b");
    EXPECT_EQ(on(1, "SELECT group_concat(v) FROM t"), before) << first << " " << rest;
    exec(1, "RELEASE b");
  }
  EXPECT_EQ(on(2, "SELECT group_concat(v) FROM t"), "'1,2,3,4'");
  Rows rows = open(1, "UPDATE t SET v = v + 10 WHERE id > 2 RETURNING id");
  EXPECT_EQ(fetch(rows, 1), "3");
  EXPECT_EQ(on(1, "RELEASE a"), refused + "release savepoint a" + open_write);
  EXPECT_EQ(fetch(rows, 10), "4 5 END");
  exec(1, "RELEASE a");
  EXPECT_EQ(on(2, "SELECT group_concat(v) FROM t"), "'1,2,13,14,15'");
}

}  // namespace quern
