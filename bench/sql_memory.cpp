// Long runs of one in-memory database that keeps working: each loop below
// runs many thousand times on one connection, and every window of
// iterations reports the time an iteration took and the heap in use at its
// end. The cost of an iteration should stay flat and the heap should settle
// after the first windows; a figure that climbs from window to window is
// memory the engine never gives back.
//
//   bench_sql_memory [--loop NAME|all] [--iterations N] [--window N]
//
// The default runs every loop 20 000 times in windows of 2 000, and the
// commit loop ("update") 100 000 times in windows of 10 000.

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "empty_database.hpp"
#include "quern/quern.hpp"

namespace {

// Any failure throws, which ends the whole run: main catches the exception, prints its text and
// returns 1.
void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Bytes in blocks that glibc's malloc has handed out and not got back. Large blocks that malloc
// maps one by one are counted in another field, hblkhd, and do not show here.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

struct Session : bench::EmptyDatabase {
  // Runs one statement to its end.
  void exec(const std::string& sql) {
    auto s = conn->prepare(sql);
    // The message is built on success too, since arguments are evaluated before the call; the
    // conditional keeps error() from being called on a result that holds a value.
    check(s.has_value(), sql + ": " + (s ? std::string() : s.error().message()));
    auto rows = s->query(quern::Params{});
    check(rows.has_value(), sql + ": " + (rows ? std::string() : rows.error().message()));
    // An error can still turn up while stepping, so each row is checked. A result holding no row
    // marks the end.
    for (;;) {
      auto row = rows->next();
      check(row.has_value(), sql + ": " + (row ? std::string() : row.error().message()));
      if (!*row) return;
    }
  }
  // Runs a script of statements separated by ';'.
  void script(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
      // The split is made at every ';', also inside a string literal or a trigger body, so scripts
      // must not contain one there.
      std::size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      const std::string sql = text.substr(start, end - start);
      // Blank pieces are skipped, which lets a script end in ';' or hold line breaks between
      // statements.
      if (sql.find_first_not_of(" \n") != std::string::npos) exec(sql);
      start = end + 1;
    }
  }
};

// 256 000 rows of 100 bytes into r, in one transaction.
void load(Session& s) {
  // Without the surrounding transaction each INSERT would commit on its own. Table r must exist
  // and hold none of the keys 1 to 256000, because they are given explicitly.
  s.exec("BEGIN");
  for (int i = 1; i <= 256000; ++i) s.exec("INSERT INTO r VALUES (" + std::to_string(i) + ", randomblob(100))");
  s.exec("COMMIT");
}

// setup runs once, before measuring starts; step then runs once per iteration and gets the
// iteration's number, counted from 1. Entries that leave out the last two fields keep the defaults
// below.
struct Loop {
  const char* name;
  const char* what;
  std::function<void(Session&)> setup;
  std::function<void(Session&, std::int64_t)> step;
  std::int64_t iterations = 20000;
  std::int64_t window = 2000;
};

std::vector<Loop> loops() {
  std::vector<Loop> all;
  all.push_back({"update", "UPDATE one row, autocommit (a commit each)",
                 [](Session& s) { s.script("CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, b BLOB);"
                                           "INSERT INTO t VALUES (1, 0, NULL)"); },
                 [](Session& s, std::int64_t) { s.exec("UPDATE t SET n = n + 1 WHERE id = 1"); }, 100000, 10000});
  all.push_back({"rollback", "BEGIN; two 3000-byte inserts; ROLLBACK",
                 [](Session& s) { s.exec("CREATE TABLE s(b BLOB)"); },
                 [](Session& s, std::int64_t) {
                   // The rollback leaves s as empty as before, so each step starts from the same
                   // state and growth cannot come from stored rows.
                   s.script("BEGIN; INSERT INTO s VALUES (randomblob(3000)); INSERT INTO s VALUES (randomblob(3000));"
                            "ROLLBACK");
                 }});
  all.push_back({"delete_rollback", "BEGIN; DELETE every row of a 20 MB table; ROLLBACK",
                 [](Session& s) {
                   // The script ends with an open BEGIN on purpose: the inserts that follow belong
                   // to that transaction, up to the COMMIT.
                   s.script("PRAGMA cache_size = 100000; CREATE TABLE m(a INTEGER PRIMARY KEY, b BLOB); BEGIN");
                   // 5120 rows of 4000 bytes make 20,480,000 bytes, the 20 MB named in the
                   // description.
                   for (int i = 1; i <= 5120; ++i) s.exec("INSERT INTO m VALUES (" + std::to_string(i) + ", randomblob(4000))");
                   s.exec("COMMIT");
                 },
                 [](Session& s, std::int64_t) { s.script("BEGIN; DELETE FROM m; ROLLBACK"); }, 200, 20});
  all.push_back({"reload", "DELETE every row of a 256 000-row table and load them again",
                 [](Session& s) {
                   s.exec("PRAGMA cache_size = 100000");
                   s.exec("CREATE TABLE r(a INTEGER PRIMARY KEY, b BLOB)");
                   load(s);
                 },
                 [](Session& s, std::int64_t) {
                   // The delete has to come first and commits by itself; load then inserts the
                   // same keys again. With a window of 1, each of the 6 iterations gets its own
                   // line.
                   s.exec("DELETE FROM r");
                   load(s);
                 },
                 6, 1});
  all.push_back({"savepoint", "SAVEPOINT; insert and update; ROLLBACK TO; RELEASE",
                 [](Session& s) { s.script("CREATE TABLE s(id INTEGER PRIMARY KEY, b BLOB);"
                                           "INSERT INTO s VALUES (1, randomblob(100))"); },
                 [](Session& s, std::int64_t) {
                   // ROLLBACK TO undoes the changes but keeps the savepoint open. The RELEASE
                   // removes it; without it each step would leave one more savepoint on the stack.
                   s.script("SAVEPOINT a; INSERT INTO s VALUES (NULL, randomblob(3000));"
                            "UPDATE s SET b = randomblob(200) WHERE id = 1; ROLLBACK TO a; RELEASE a");
                 }});
  all.push_back({"upsert", "INSERT ... ON CONFLICT DO UPDATE of one key",
                 [](Session& s) { s.exec("CREATE TABLE k(id INTEGER PRIMARY KEY, n INTEGER, b BLOB)"); },
                 [](Session& s, std::int64_t) {
                   // Step 1 inserts the row. Each later step meets the conflict on id 1 and
                   // updates instead, so the table stays at one row while n counts up.
                   s.exec("INSERT INTO k VALUES (1, 0, randomblob(500)) "
                          "ON CONFLICT(id) DO UPDATE SET n = n + 1, b = excluded.b");
                 }});
  all.push_back({"overflow_update", "UPDATE a row between 5000 and 12000 bytes",
                 [](Session& s) { s.script("CREATE TABLE o(id INTEGER PRIMARY KEY, b BLOB);"
                                           "INSERT INTO o VALUES (1, randomblob(5000))"); },
                 [](Session& s, std::int64_t i) {
                   // The size varies from 5000 to 11999 bytes: step 1 gives 5000 + 919 = 5919,
                   // step 2 gives 5000 + 1838 = 6838. The row thus grows and shrinks between
                   // steps.
                   s.exec("UPDATE o SET b = randomblob(" + std::to_string(5000 + (i * 7919) % 7000) +
                          ") WHERE id = 1");
                 }});
  all.push_back({"insert_delete", "INSERT a 5000-byte row; DELETE every row",
                 [](Session& s) { s.exec("CREATE TABLE s(b BLOB)"); },
                 [](Session& s, std::int64_t) {
                   s.exec("INSERT INTO s VALUES (randomblob(5000))");
                   s.exec("DELETE FROM s");
                 }});
  all.push_back({"create_drop", "CREATE TABLE and INDEX, fill, DROP both",
                 [](Session&) {},
                 [](Session& s, std::int64_t) {
                   // The names x and xi are used again in each step, so both drops must succeed or
                   // the next CREATE TABLE fails. hex() doubles the length, giving texts of 1200
                   // characters.
                   s.script("CREATE TABLE x(a INTEGER, b TEXT); INSERT INTO x VALUES (1, hex(randomblob(600)));"
                            "INSERT INTO x VALUES (2, hex(randomblob(600))); CREATE INDEX xi ON x(b);"
                            "DROP INDEX xi; DROP TABLE x");
                 }});
  // The second rename restores the name a1, which the next step expects to find.
  all.push_back({"alter", "ALTER TABLE RENAME there and back",
                 [](Session& s) { s.script("CREATE TABLE a1(x INTEGER, y TEXT); INSERT INTO a1 VALUES (1, 'one')"); },
                 [](Session& s, std::int64_t) { s.script("ALTER TABLE a1 RENAME TO a2; ALTER TABLE a2 RENAME TO a1"); }});
  all.push_back({"checkpoint", "PRAGMA wal_checkpoint of an empty log",
                 [](Session& s) { s.script("CREATE TABLE c(x); PRAGMA wal_checkpoint"); },
                 [](Session& s, std::int64_t) { s.exec("PRAGMA wal_checkpoint"); }});
  all.push_back({"abandoned", "a SELECT left after its first row, then a write",
                 [](Session& s) {
                   s.script("CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER);"
                            "INSERT INTO t VALUES (1, 0), (2, 0), (3, 0)");
                 },
                 [](Session& s, std::int64_t) {
                   // sel and rows live until the end of the step, so the UPDATE runs while the
                   // SELECT is still unfinished. Their destructors then drop it without reading
                   // the other two rows.
                   auto sel = s.conn->prepare("SELECT id FROM t");
                   check(sel.has_value(), "prepare select");
                   auto rows = sel->query(quern::Params{});
                   check(rows.has_value(), "query select");
                   auto first = rows->next();
                   // The outer has_value() says that no error occurred, the inner one that there
                   // is a row.
                   check(first.has_value() && first->has_value(), "first row");
                   s.exec("UPDATE t SET n = n + 1 WHERE id = 2");
                 }});
  return all;
}

// Each loop gets a new Session, so no tables or settings carry over from the loop before.
void run(const Loop& loop, std::int64_t iterations, std::int64_t window) {
  Session s;
  loop.setup(s);
  std::printf("\n%s: %s, %lld iterations\n", loop.name, loop.what, static_cast<long long>(iterations));
  std::printf("%12s %14s %14s %16s\n", "iterations", "us/iteration", "heap bytes", "bytes/iteration");
  // Taken after setup, so that the first window's growth leaves out the memory for the starting
  // tables.
  const std::size_t start_heap = heap_in_use();
  std::size_t last_heap = start_heap;
  auto last = std::chrono::steady_clock::now();
  for (std::int64_t i = 1; i <= iterations; ++i) {
    loop.step(s, i);
    // Only full windows are reported: 25 iterations with a window of 10 print lines at 10 and 20,
    // and the last 5 run without one.
    if (i % window == 0) {
      const auto now = std::chrono::steady_clock::now();
      const double us = std::chrono::duration<double, std::micro>(now - last).count() / static_cast<double>(window);
      const std::size_t heap = heap_in_use();
      // Both sizes become double before the subtraction, since the unsigned difference would wrap
      // when the heap shrinks. A drop of 600 bytes over a window of 10 prints as -60.0.
      const double per = (static_cast<double>(heap) - static_cast<double>(last_heap)) / static_cast<double>(window);
      std::printf("%12lld %14.1f %14zu %16.1f\n", static_cast<long long>(i), us, heap, per);
      std::fflush(stdout);
      last_heap = heap;
      // The clock is read again after printing, so the output and the heap query are not charged
      // to the next window.
      last = std::chrono::steady_clock::now();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string only = "all";
  // 0 stands for "not given" here and for the window: each loop then uses its own figure.
  std::int64_t iterations = 0;
  std::int64_t window = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that comes last without its value fails the i + 1 < argc test and ends in the
    // usage message.
    if (arg == "--loop" && i + 1 < argc) only = argv[++i];
    else if (arg == "--iterations" && i + 1 < argc) iterations = std::stoll(argv[++i]);
    else if (arg == "--window" && i + 1 < argc) window = std::stoll(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--loop NAME|all] [--iterations N] [--window N]\n", argv[0]);
      return 2;
    }
  }
  bool any = false;
  try {
    for (const Loop& loop : loops()) {
      if (only != "all" && only != loop.name) continue;
      any = true;
      const std::int64_t n = iterations > 0 ? iterations : loop.iterations;
      std::int64_t w = window > 0 ? window : loop.window;
      // Keeps at least one line of output: --iterations 500 against a default window of 2000 gives
      // one window of 500.
      if (w > n) w = n;
      run(loop, n, w);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  if (!any) {
    // A name that matches no loop returns 2, like a bad option; 1 is kept for a loop that failed.
    std::fprintf(stderr, "no loop named %s\n", only.c_str());
    return 2;
  }
  return 0;
}
