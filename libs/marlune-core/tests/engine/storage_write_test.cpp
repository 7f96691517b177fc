// Writes that go through overflow pages, page splits and shrinking rows,
// checked end to end with SQL and with the integrity check.
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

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

// With the smallest page cache, most of it changed by the transaction,
// reading a row on overflow pages needs its leaf and an overflow page at
// once: the changed pages go to the log to make room, and every statement
// runs to its end, never reading the one page out of the cache for the
// other.
TEST_F(StorageWrite, ASmallPageCacheKeepsEveryStatementRunning) {
  exec("CREATE TABLE t(a INTEGER PRIMARY KEY, b);"
       "INSERT INTO t VALUES (1, zeroblob(20000));"
       "CREATE TABLE u(x)");
  exec("PRAGMA cache_size = 10");
  exec("BEGIN");
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(q("SELECT length(b) FROM t"), "20000") << round;
    ASSERT_EQ(q("INSERT INTO u VALUES (zeroblob(3000))"), "") << round;
  }
  EXPECT_GT(conn_->pager->pages_spilled(), 0u);
  EXPECT_EQ(q("SELECT count(*), sum(length(x)) FROM u"), "20|60000");
  exec("ROLLBACK");
  EXPECT_EQ(q("SELECT count(*) FROM u"), "0");
  EXPECT_EQ(check(), "'ok'");
}

// One transaction of many one-row UPDATEs over a table larger than the
// page cache, each with its own savepoint: the log holds each page it
// changed a few times at most, however many statements changed it.
// A statement that fails part-way and a rolled-back savepoint take back
// exactly their own work, and the commit keeps the rest.
TEST_F(StorageWrite, ALongTransactionHoldsEachChangedPageABoundedNumberOfTimes) {
  constexpr int kIds = 400;
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER, pad TEXT)");
  exec("BEGIN");
  for (int id = 1; id <= kIds; ++id) exec("INSERT INTO t VALUES (" + std::to_string(id) + ", 0, hex(zeroblob(100)))");
  exec("COMMIT");
  const std::uint64_t pages = std::stoull(q("PRAGMA page_count"));
  ASSERT_GT(pages, 20u);
  exec("PRAGMA cache_size = 10");
  std::vector<int> v(kIds + 1, 0);
  std::mt19937 random(5);
  const auto update = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const int id = 1 + static_cast<int>(random() % kIds);
      exec("UPDATE t SET v = v + 1 WHERE id = " + std::to_string(id));
      ++v[id];
    }
  };
  const auto sum = [&] { return std::to_string(std::accumulate(v.begin(), v.end(), 0)); };
  const auto own_frames = [&] {
    return conn_->pager->wal()->current_frame_state().frame - db_->wal_state->max_frame.load();
  };
  exec("BEGIN");
  update(1500);
  EXPECT_LE(own_frames(), pages);
  // It changes every row, and fails at the last.
  EXPECT_EQ(q("UPDATE t SET v = v + CASE WHEN id = " + std::to_string(kIds) + " THEN json('x') ELSE 1000 END"),
            "error: Parse error: malformed JSON");
  EXPECT_EQ(q("SELECT sum(v) FROM t"), sum());
  const std::vector<int> at_savepoint = v;
  exec("SAVEPOINT a");
  update(1500);
  // Once more past the savepoint, and once more for the statement undone
  // after it wrote its pages out.
  EXPECT_LE(own_frames(), 3 * pages);
  EXPECT_EQ(q("SELECT sum(v) FROM t"), sum());
  exec("ROLLBACK TO a");
  v = at_savepoint;
  EXPECT_EQ(q("SELECT sum(v) FROM t"), sum());
  update(500);
  exec("COMMIT");
  EXPECT_GT(conn_->pager->pages_spilled(), 0u);
  std::string rows;
  for (int id = 1; id <= kIds; ++id) rows += (id > 1 ? ";" : "") + std::to_string(v[id]);
  EXPECT_EQ(q("SELECT v FROM t ORDER BY id"), rows);
  EXPECT_EQ(check(), "'ok'");
}

// Statements of every kind failing hundreds of times in one transaction,
// beside a write of the connection left open: each takes back its own
// work, the open write and the transaction's earlier work stay, and the
// log holds each page a bounded number of times throughout, as it does
// for the same failures with no write open beside them.
TEST_F(StorageWrite, FailuresBesideAnOpenWriteHoldEachPageABoundedNumberOfTimes) {
  constexpr int kIds = 300;
  exec("CREATE TABLE t1(id INTEGER PRIMARY KEY, w INT NOT NULL CHECK(w < 1000000), u UNIQUE, pad BLOB);"
       "CREATE TABLE t2(id INTEGER PRIMARY KEY, w INT)");
  exec("BEGIN");
  for (int id = 1; id <= kIds; ++id)
    exec("INSERT INTO t1 VALUES (" + std::to_string(id) + ", 0, " + std::to_string(id) + ", zeroblob(500))");
  exec("INSERT INTO t2 VALUES (1, 0), (2, 0), (3, 0); COMMIT; PRAGMA cache_size = 10");
  const std::string last = std::to_string(kIds);
  // Each changes every row of t1 (the last one adds as many again) and
  // fails at the last.
  const struct {
    const char* what;
    std::string sql;
    const char* error;
  } failing[] = {
      {"OR FAIL, NOT NULL", "UPDATE OR FAIL t1 SET w = CASE WHEN id = " + last + " THEN NULL ELSE w + 1 END",
       "NOT NULL constraint failed"},
      {"CHECK", "UPDATE t1 SET w = w + CASE WHEN id = " + last + " THEN 1000000 ELSE 1 END",
       "CHECK constraint failed"},
      {"OR ABORT, UNIQUE", "UPDATE OR ABORT t1 SET u = CASE WHEN id = " + last + " THEN 1001 ELSE u + 1000 END",
       "UNIQUE constraint failed"},
      {"OR IGNORE, malformed JSON", "UPDATE OR IGNORE t1 SET w = w + CASE WHEN id = " + last +
       " THEN json('x') ELSE 1 END", "malformed JSON"},
      {"INSERT OR FAIL ... SELECT", "INSERT OR FAIL INTO t1 SELECT id + 1000, CASE WHEN id = " + last +
       " THEN NULL ELSE w END, u + 1000, pad FROM t1", "NOT NULL constraint failed"},
  };
  const auto own_frames = [&] {
    return conn_->pager->wal()->current_frame_state().frame - db_->wal_state->max_frame.load();
  };
  const auto most_frames_of_a_page = [&] {
    std::map<std::uint64_t, std::size_t> frames;
    std::size_t most = 0;
    for (const std::uint64_t page : conn_->pager->wal()->own_pages_after(0)) most = std::max(most, ++frames[page]);
    return most;
  };
  const std::string t1_sum = "SELECT count(*), sum(w), sum(u) FROM t1";
  const std::string t1_before = std::to_string(kIds) + "|0|" + std::to_string(kIds * (kIds + 1) / 2);
  ASSERT_EQ(q(t1_sum), t1_before);
  // The most frames each run held.
  std::uint64_t most[2] = {0, 0};
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside an open write" : "alone");
    exec("BEGIN; UPDATE t1 SET w = w + 1");
    std::optional<Statement> open;
    if (beside) {
      auto s = conn_->prepare("UPDATE t2 SET w = w + 1 RETURNING id, w");
      ASSERT_TRUE(s);
      open.emplace(std::move(*s));
      ASSERT_EQ(*open->step(), vdbe::StepResult::Row);
    }
    const std::string expected = std::to_string(kIds) + "|" + std::to_string(kIds) + "|" +
                                 std::to_string(kIds * (kIds + 1) / 2);
    for (int i = 0; i < 200; ++i) {
      const auto& f = failing[static_cast<std::size_t>(i) % std::size(failing)];
      SCOPED_TRACE(std::to_string(i) + ": " + f.what);
      const std::string got = q(f.sql);
      ASSERT_NE(got.find(f.error), std::string::npos) << got;
      ASSERT_EQ(q(t1_sum), expected);
      most[beside] = std::max(most[beside], own_frames());
      // Each page once, once more for the open write's savepoint and once
      // for a statement's undo.
      ASSERT_LE(most_frames_of_a_page(), beside ? 3u : 2u);
    }
    if (open) {
      EXPECT_EQ(rendered(*open), "2|1;3|1");
    }
    exec("COMMIT");
    EXPECT_EQ(q(t1_sum), expected);
    EXPECT_EQ(q("SELECT sum(w) FROM t2"), beside ? "3" : "0");
    exec("UPDATE t1 SET w = 0; UPDATE t2 SET w = 0");
  }
  EXPECT_LE(most[true], 2 * most[false]);
  EXPECT_EQ(check(), "'ok'");
}

// An open write that steps on between statements failing beside it: each
// step comes back to the interior pages above its leaves, which every
// failing INSERT also passed and changed before its undo, and to page 1.
// The log holds no page more than three times (once, once for the open
// write's undo and once for the failing statement's savepoint), and the
// notes kept do not grow with the failures; the data is right throughout.
TEST_F(StorageWrite, AnOpenWriteSteppingBetweenFailuresHoldsEachPageAtMostThreeTimes) {
  constexpr int kRows = 6000;
  constexpr int kRounds = 2000;
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, w INT NOT NULL CHECK (w >= 0), pad TEXT); BEGIN");
  {
    auto fill = conn_->prepare("INSERT INTO t VALUES (?1, 0, substr(hex(zeroblob(1024)), 1, ?2))");
    ASSERT_TRUE(fill);
    for (int id = 1; id <= kRows; ++id) {
      ASSERT_TRUE(fill->reset());
      fill->bind_at(1, Value::from_i64(id));
      fill->bind_at(2, Value::from_i64(id * 7919 % 2048));
      ASSERT_EQ(rendered(*fill), "");
    }
  }
  exec("COMMIT");
  std::string insert = "INSERT INTO t VALUES ";
  for (int i = 1; i <= 6; ++i)
    insert += (i > 1 ? ", (" : "(") + std::to_string(kRows + i) + (i == 5 ? ", -1, 'x')" : ", 1, 'x')");
  exec("BEGIN");
  auto open = conn_->prepare("UPDATE OR IGNORE t SET w = w + 1 WHERE id >= " + std::to_string(kRows - kRounds + 1) +
                             " RETURNING id, w");
  auto failing = conn_->prepare(insert);
  ASSERT_TRUE(open && failing);
  const auto most_frames_of_a_page = [&] {
    std::map<std::uint64_t, std::size_t> frames;
    std::size_t most = 0;
    for (const std::uint64_t page : conn_->pager->wal()->own_pages_after(0)) most = std::max(most, ++frames[page]);
    return most;
  };
  auto first = open->step();
  while (first && *first == vdbe::StepResult::IO) {
    ASSERT_TRUE(open->run_once());
    first = open->step();
  }
  ASSERT_TRUE(first && *first == vdbe::StepResult::Row);
  std::size_t notes_then = 0;
  for (int round = 1; round <= kRounds; ++round) {
    ASSERT_TRUE(failing->reset());
    ASSERT_NE(rendered(*failing).find("CHECK constraint failed"), std::string::npos) << round;
    auto stepped = open->step();
    while (stepped && *stepped == vdbe::StepResult::IO) {
      ASSERT_TRUE(open->run_once());
      stepped = open->step();
    }
    ASSERT_TRUE(stepped) << round;
    ASSERT_EQ(*stepped, round < kRounds ? vdbe::StepResult::Row : vdbe::StepResult::Done) << round;
    if (round < kRounds) {
      ASSERT_EQ(render_value(open->row_value(0)), std::to_string(kRows - kRounds + 1 + round));
      ASSERT_EQ(render_value(open->row_value(1)), "1");
    }
    ASSERT_LE(most_frames_of_a_page(), 3u) << round;
    // Past the first rounds the notes grow with the pages the open write
    // changes (a leaf in some three rows), not with the failures.
    if (round == 100) notes_then = conn_->pager->statement_notes();
    if (round > 100) {
      ASSERT_LE(conn_->pager->statement_notes(), notes_then + static_cast<std::size_t>(round) / 2) << round;
    }
  }
  exec("COMMIT");
  EXPECT_EQ(q("SELECT count(*), sum(w), min(w), max(id) FROM t"),
            std::to_string(kRows) + "|" + std::to_string(kRounds) + "|0|" + std::to_string(kRows));
  EXPECT_EQ(q("SELECT count(*) FROM t WHERE w = 1 AND id > " + std::to_string(kRows - kRounds)),
            std::to_string(kRounds));
  EXPECT_EQ(check(), "'ok'");
}

// A statement that fails after writing its pages out to make room, in a
// transaction that had changed nothing before it, leaves nothing to commit:
// another connection reading from before it may still write. Each form is
// tried: with a savepoint of its own and without, run to its end and
// stepped as it returns its rows.
TEST_F(StorageWrite, AFailedFirstStatementThatOutgrewTheCacheCommitsNothing) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INT, pad BLOB)");
  exec("BEGIN");
  for (int id = 1; id <= 60; ++id) exec("INSERT INTO t VALUES (" + std::to_string(id) + ", 0, zeroblob(3000))");
  exec("COMMIT");
  exec("PRAGMA cache_size = 10");
  const char* const forms[] = {
      "UPDATE t SET pad = zeroblob(3001), v = v + CASE WHEN id = 60 THEN json('x') ELSE 1 END",
      "UPDATE OR IGNORE t SET pad = zeroblob(3001), v = v + CASE WHEN id = 60 THEN json('x') ELSE 1 END",
      "UPDATE t SET pad = zeroblob(3001), v = v + CASE WHEN id = 60 THEN json('x') ELSE 1 END RETURNING id",
      ("UPDATE OR IGNORE t SET pad = zeroblob(3001), v = v + CASE WHEN id = 60 THEN json('x') ELSE 1 END "
       "RETURNING id"),
  };
  int rounds = 0;
  for (const char* begin : {"BEGIN", "SAVEPOINT s"}) {
    for (const char* sql : forms) {
      SCOPED_TRACE(std::string(begin) + " / " + sql);
      auto other = db_->connect();
      ASSERT_TRUE(other.has_value());
      const auto on_other = [&](std::string_view text) { return q_on(*other, text); };
      ASSERT_EQ(on_other("BEGIN"), "");
      ASSERT_EQ(on_other("SELECT count(*) FROM t"), "60");
      const std::uint64_t spilled = conn_->pager->pages_spilled();
      exec(begin);
      EXPECT_EQ(q(sql), "error: Parse error: malformed JSON");
      EXPECT_GT(conn_->pager->pages_spilled(), spilled);
      exec(begin[0] == 'B' ? "COMMIT" : "RELEASE s");
      EXPECT_EQ(on_other("UPDATE t SET v = v + 1 WHERE id = 1"), "");
      EXPECT_EQ(on_other("COMMIT"), "");
      ++rounds;
      EXPECT_EQ(q("SELECT sum(v), count(*), sum(length(pad)) FROM t"), std::to_string(rounds) + "|60|180000");
    }
  }
  EXPECT_EQ(q("SELECT sum(v), count(*), sum(length(pad)) FROM t"), "8|60|180000");
  EXPECT_EQ(check(), "'ok'");
}

// The same when the transaction's first work is a write left open, and a
// statement that outgrew the cache fails beside it before the open write is
// dropped: the pages that statement's undo brought back from the log are as
// the transaction found them, and the transaction commits nothing.
TEST_F(StorageWrite, AnOpenWriteDroppedAfterAFailureBesideItCommitsNothing) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INT, pad BLOB); CREATE TABLE u(id INTEGER PRIMARY KEY, v INT)");
  exec("BEGIN");
  for (int id = 1; id <= 60; ++id) exec("INSERT INTO t VALUES (" + std::to_string(id) + ", 0, zeroblob(3000))");
  exec("INSERT INTO u VALUES (1, 0), (2, 0), (3, 0); COMMIT; PRAGMA cache_size = 10");
  auto other = db_->connect();
  ASSERT_TRUE(other.has_value());
  const auto on_other = [&](std::string_view text) { return q_on(*other, text); };
  ASSERT_EQ(on_other("BEGIN"), "");
  ASSERT_EQ(on_other("SELECT count(*) FROM t"), "60");
  exec("BEGIN");
  auto open = conn_->prepare("UPDATE u SET v = v + 1 RETURNING id");
  ASSERT_TRUE(open);
  ASSERT_EQ(*open->step(), vdbe::StepResult::Row);
  const std::uint64_t spilled = conn_->pager->pages_spilled();
  EXPECT_EQ(q("UPDATE t SET pad = zeroblob(3001), v = v + CASE WHEN id = 60 THEN json('x') ELSE 1 END"),
            "error: Parse error: malformed JSON");
  EXPECT_GT(conn_->pager->pages_spilled(), spilled);
  ASSERT_TRUE(open->reset());
  exec("COMMIT");
  EXPECT_EQ(on_other("UPDATE t SET v = v + 1 WHERE id = 1"), "");
  EXPECT_EQ(on_other("COMMIT"), "");
  EXPECT_EQ(q("SELECT sum(v), count(*), sum(length(pad)) FROM t"), "1|60|180000");
  EXPECT_EQ(q("SELECT sum(v) FROM u"), "0");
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
