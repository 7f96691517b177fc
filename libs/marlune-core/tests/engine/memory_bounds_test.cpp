// One in-memory database that keeps working: each loop below runs
// thousands of times on one connection, and what a long run may grow is
// bounded by counts the engine reports. The log never holds much more than
// its checkpoint threshold, the database's page count and its file stop
// growing, the connection's buffer pool and page cache stop growing, and
// (where the allocator can tell) the heap grows by less than 64 bytes an
// iteration once the first iterations are done.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

struct Counts {
  std::uint64_t log_frames = 0;  // committed frames in the log
  std::uint64_t log_bytes = 0;   // the log file's length
  std::uint64_t pages = 0;       // the database's page count
  std::uint64_t file_bytes = 0;  // the database file's length
  std::uint64_t pool = 0;        // buffers kept by the connection's pool
  std::uint64_t cached = 0;      // pages in the connection's cache
};

Counts& at_most(Counts& m, const Counts& c) {
  m.log_frames = std::max(m.log_frames, c.log_frames);
  m.log_bytes = std::max(m.log_bytes, c.log_bytes);
  m.pages = std::max(m.pages, c.pages);
  m.file_bytes = std::max(m.file_bytes, c.file_bytes);
  m.pool = std::max(m.pool, c.pool);
  m.cached = std::max(m.cached, c.cached);
  return m;
}

class MemoryBounds : public SqlTest {
 protected:
  Counts counts() {
    Counts c;
    c.log_frames = db_->wal_state->max_frame.load();
    c.log_bytes = *db_->wal_state->file->size();
    c.pages = db_->header->lock()->database_size;
    c.file_bytes = db_->storage->stored_size().value_or(0);
    c.pool = conn_->pager->buffer_pool()->free_count();
    c.cached = conn_->pager->page_cache()->read()->len();
    return c;
  }

  // The page count as the database's own query reports it.
  std::uint64_t page_count() { return std::stoull(q("PRAGMA page_count")); }

  struct Loop {
    std::string name;
    std::string setup;
    std::function<void(MemoryBounds&, int)> step;
    int iterations = 4000;
  };

  // Runs the loop; after its first quarter, nothing it counts may pass what
  // the first quarter reached (the log: its threshold and one commit's
  // frames), and the heap may grow by less than 64 bytes an iteration.
  void bounded(const Loop& loop) {
    SCOPED_TRACE(loop.name);
    exec(loop.setup);
    const int warm = loop.iterations / 4;
    Counts first;
    Counts rest;
    std::size_t heap_after_warm = 0;
    for (int i = 0; i < loop.iterations; ++i) {
      loop.step(*this, i);
      if (HasFatalFailure()) return;
      const Counts c = counts();
      if (i < warm) at_most(first, c);
      else at_most(rest, c);
      if (i + 1 == warm) heap_after_warm = mallinfo2().uordblks;
    }
    const std::size_t heap_end = mallinfo2().uordblks;
    // A commit that brings the log to 1000 frames starts it again.
    const std::uint64_t frame_bound = WalFile::kCheckpointThreshold + 16;
    EXPECT_LE(rest.log_frames, frame_bound);
    EXPECT_LE(rest.log_bytes, kWalHeaderBlock + frame_bound * (4096 + kWalFrameHeaderSize));
    EXPECT_LE(rest.pages, first.pages);
    EXPECT_LE(rest.file_bytes, std::max<std::uint64_t>(first.file_bytes, first.pages * 4096));
    EXPECT_LE(rest.pool, first.pool);
    EXPECT_LE(rest.cached, first.cached);
    EXPECT_EQ(page_count(), counts().pages);
    if (heap_after_warm != 0 && heap_end > heap_after_warm) {
      const double per_iteration =
          static_cast<double>(heap_end - heap_after_warm) / static_cast<double>(loop.iterations - warm);
      EXPECT_LT(per_iteration, 64.0) << "heap bytes an iteration";
    }
    EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
  }


 public:
  // What a loop's steps use.
  const ConnectionRef& connection() const { return conn_; }
  // Runs statements separated by ';', each of which must succeed.
  void script(std::string_view text) { exec(text); }

 protected:
  static std::function<void(MemoryBounds&, int)> each(std::string text) {
    return [text](MemoryBounds& t, int) { t.script(text); };
  }
};

TEST_F(MemoryBounds, AutocommitUpdates) {
  bounded({"update", "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, b BLOB); INSERT INTO t VALUES (1, 0, NULL)",
           each("UPDATE t SET n = n + 1 WHERE id = 1"), 5000});
  EXPECT_EQ(q("SELECT n FROM t"), "5000");
}

TEST_F(MemoryBounds, RolledBackTransactions) {
  bounded({"rollback", "CREATE TABLE s(b BLOB)",
           each("BEGIN; INSERT INTO s VALUES (randomblob(3000)); INSERT INTO s VALUES (randomblob(3000)); ROLLBACK")});
  EXPECT_EQ(q("SELECT count(*) FROM s"), "0");
}

TEST_F(MemoryBounds, SavepointsRolledBackAndReleased) {
  bounded({"savepoint", "CREATE TABLE s(id INTEGER PRIMARY KEY, b BLOB); INSERT INTO s VALUES (1, zeroblob(100))",
           each("SAVEPOINT a; INSERT INTO s VALUES (NULL, randomblob(3000)); SAVEPOINT b;"
                "UPDATE s SET b = randomblob(200) WHERE id = 1; ROLLBACK TO a; RELEASE a")});
  EXPECT_EQ(q("SELECT count(*), length(b) FROM s"), "1|100");
}

TEST_F(MemoryBounds, Upserts) {
  bounded({"upsert", "CREATE TABLE k(id INTEGER PRIMARY KEY, n INTEGER, b BLOB)",
           each("INSERT INTO k VALUES (1, 0, randomblob(500)) ON CONFLICT(id) DO UPDATE SET n = n + 1, b = excluded.b")});
  EXPECT_EQ(q("SELECT n FROM k"), "3999");
}

TEST_F(MemoryBounds, OverflowChainsGrowingAndShrinking) {
  bounded({"overflow update", "CREATE TABLE o(id INTEGER PRIMARY KEY, b BLOB); INSERT INTO o VALUES (1, zeroblob(5000))",
           [](MemoryBounds& t, int i) {
             t.script("UPDATE o SET b = randomblob(" + std::to_string(1000 + (i * 7919) % 12000) + ") WHERE id = 1");
           }});
}

TEST_F(MemoryBounds, InsertThenDeleteEverything) {
  bounded({"insert and delete", "CREATE TABLE s(b BLOB)",
           each("INSERT INTO s VALUES (randomblob(5000)); DELETE FROM s")});
}

TEST_F(MemoryBounds, TablesAndIndexesMadeAndDropped) {
  bounded({"create and drop", "CREATE TABLE keep(a)",
           each("CREATE TABLE x(a INTEGER, b TEXT); INSERT INTO x VALUES (1, hex(randomblob(600)));"
                "INSERT INTO x VALUES (2, hex(randomblob(3000))); CREATE INDEX xi ON x(b);"
                "DROP INDEX xi; DROP TABLE x"),
           2000});
}

TEST_F(MemoryBounds, TablesRenamedThereAndBack) {
  bounded({"alter", "CREATE TABLE a1(x INTEGER, y TEXT); INSERT INTO a1 VALUES (1, 'one')",
           each("ALTER TABLE a1 RENAME TO a2; ALTER TABLE a2 RENAME TO a1; ALTER TABLE a1 ADD COLUMN z;"
                "ALTER TABLE a1 DROP COLUMN z"),
           2000});
  EXPECT_EQ(q("SELECT * FROM a1"), "1|'one'");
}

// A statement left open after its first row keeps its snapshot; the write
// that follows commits, and the next round drops the statement.
TEST_F(MemoryBounds, StatementsAbandonedAfterTheirFirstRowThenAWrite) {
  std::optional<Statement> reader;
  bounded({"abandoned", "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER); INSERT INTO t VALUES (1, 0), (2, 0), (3, 0)",
           [&reader](MemoryBounds& t, int) {
             reader.reset();
             auto s = t.connection()->prepare("SELECT id FROM t");
             ASSERT_TRUE(s) << s.error().message();
             reader.emplace(std::move(*s));
             for (;;) {
               auto r = reader->step();
               ASSERT_TRUE(r) << r.error().message();
               if (*r == vdbe::StepResult::Row) break;
               ASSERT_EQ(*r, vdbe::StepResult::IO);
               ASSERT_TRUE(reader->run_once());
             }
             t.script("UPDATE t SET n = n + 1 WHERE id = 2");
           }});
  reader.reset();
  EXPECT_EQ(q("SELECT n FROM t WHERE id = 2"), "4000");
}

TEST_F(MemoryBounds, DeletesOfABigTableRolledBack) {
  bounded({"delete rolled back",
           "CREATE TABLE m(a INTEGER PRIMARY KEY, b BLOB);"
           "INSERT INTO m VALUES (1, randomblob(200));" +
               [] {
                 std::string doubling;  // 4096 rows
                 for (int i = 0; i < 12; ++i)
                   doubling += "INSERT INTO m SELECT a + (SELECT max(a) FROM m), randomblob(200) FROM m;";
                 return doubling;
               }(),
           each("BEGIN; DELETE FROM m; ROLLBACK"), 200});
  EXPECT_EQ(q("SELECT count(*) FROM m"), "4096");
}

// While another connection holds an old snapshot the log keeps the frames
// it needs; once it lets go, the next commits start the log again.
TEST_F(MemoryBounds, TheLogStartsAgainOnceAnOldReaderLetsGo) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER); INSERT INTO t VALUES (1, 0)");
  auto other = db_->connect();
  ASSERT_TRUE(other);
  ConnectionRef reader = *other;
  {
    auto s = reader->prepare("SELECT n FROM t");
    ASSERT_TRUE(s);
    auto r = s->step();
    while (r && *r == vdbe::StepResult::IO) {
      ASSERT_TRUE(s->run_once());
      r = s->step();
    }
    ASSERT_TRUE(r && *r == vdbe::StepResult::Row);
    for (int i = 0; i < 3000; ++i) script("UPDATE t SET n = n + 1");
    // Its snapshot still reads what it read, and the log holds every frame
    // since.
    EXPECT_EQ(s->row_value(0).as_integer(), 0);
    EXPECT_GE(db_->wal_state->max_frame.load(), 3000u);
  }
  for (int i = 0; i < 1100; ++i) script("UPDATE t SET n = n + 1");
  EXPECT_LE(db_->wal_state->max_frame.load(), WalFile::kCheckpointThreshold);
  auto s = reader->prepare("SELECT n FROM t");
  ASSERT_TRUE(s);
  EXPECT_EQ(rendered(*s), "4100");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
}

// An explicit checkpoint that copies every frame lets the log start again.
TEST_F(MemoryBounds, AFullCheckpointEmptiesTheLog) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER); INSERT INTO t VALUES (1, 0)");
  for (int i = 0; i < 500; ++i) script("UPDATE t SET n = n + 1");
  EXPECT_GE(db_->wal_state->max_frame.load(), 500u);
  script("PRAGMA wal_checkpoint");
  EXPECT_EQ(db_->wal_state->max_frame.load(), 0u);
  EXPECT_EQ(q("SELECT n FROM t"), "500");
}

}  // namespace
}  // namespace quern_core::engine_test
