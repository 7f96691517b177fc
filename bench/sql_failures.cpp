// Statements that fail inside one transaction, beside a write of the same
// connection left open and alone: the log frames the transaction holds of
// its own and the process's peak memory after N failures. Each case runs in
// a process of its own on an in-memory database:
//
//   BEGIN; UPDATE t1 SET w = w + 1;
//   UPDATE t2 SET w = w + 1 RETURNING id, w;   -- beside: stepped one row, left open
//   N times: UPDATE OR FAIL t1 SET w = CASE WHEN id = <last> THEN NULL ELSE w + 1 END
//
// Each failing UPDATE changes every row of t1 and fails NOT NULL at the
// last one, which undoes it alone. The transaction then ends (the open
// write first), and both runs of a case must leave the same rows.
//
//   bench_sql_failures [--failures N]... [--rows N] [--cache PAGES]
//
// t1: N rows (default 4,000) of about 520 bytes; t2: 100 short rows;
// PRAGMA cache_size = PAGES (default 100). The default runs N = 1, 10 and
// 100.
//
// With --stepping, the open write steps on between the failures, on a
// database of 4096-byte pages with the default cache:
//
//   t(id INTEGER PRIMARY KEY, w INT NOT NULL CHECK (w >= 0), pad TEXT),
//     max(6,000, R + 2,000) rows with pads of 0 to 2,047 bytes
//   BEGIN; UPDATE OR IGNORE t SET w = w + 1 WHERE id > <rows - R> RETURNING id, w
//     stepped one row and left open
//   R rounds: a 6-row INSERT whose 5th row has w = -1 (it fails CHECK and
//     is undone alone), then one more step of the open write
//
// against the same rounds without the INSERTs. Each case reports the
// transaction's own log frames, the most frames of one page among them and
// the peak memory after the rounds; the rest of the write and the COMMIT
// follow, and both runs must leave the same rows.
//
//   bench_sql_failures --stepping [--rounds R]...   (default R = 100, 1,000, 10,000)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "empty_database.hpp"
#include "quern_core/connection.hpp"
#include "quern_core/database.hpp"
#include "quern_core/statement.hpp"
#include "sql_session.hpp"

namespace {

using bench::check;
using bench::peak_rss_kb;
using quern_core::vdbe::StepResult;

struct Outcome {
  double seconds = 0;
  std::uint64_t frames = 0;  // the transaction's own frames after the failures
  long peak_kb = 0;
  std::int64_t rows_sum = 0;  // sum(id * w) over both tables
};

// One step: a row, the end, or the statement's error message.
std::optional<std::string> step(quern_core::Statement& s, bool& row) {
  for (;;) {
    auto r = s.step();
    if (!r) return r.error().message();
    if (*r == StepResult::IO) {
      if (auto io = s.run_once(); !io) return io.error().message();
      continue;
    }
    row = *r == StepResult::Row;
    if (row || *r == StepResult::Done) return std::nullopt;
    return std::string("busy or interrupted");
  }
}

struct Core {
  Core() {
    const std::vector<std::uint8_t> image = bench::empty_image();
    auto d = quern_core::Database::open_from_bytes(image, false);
    check(d.has_value(), "open");
    db = *d;
    auto c = db->connect();
    check(c.has_value(), "connect");
    conn = *c;
  }
  quern_core::Statement prepare(const std::string& sql) {
    auto s = conn->prepare(sql);
    check(s.has_value(), sql + ": " + (s ? std::string() : s.error().message()));
    return std::move(*s);
  }
  // Runs `sql` to its end: its error message, if any.
  std::optional<std::string> run(quern_core::Statement& s) {
    for (bool row = true; row;)
      if (auto e = step(s, row)) return e;
    (void)s.reset();
    return std::nullopt;
  }
  void exec(const std::string& sql) {
    quern_core::Statement s = prepare(sql);
    const auto e = run(s);
    check(!e, sql + ": " + e.value_or(""));
  }
  std::int64_t integer(const std::string& sql) {
    quern_core::Statement s = prepare(sql);
    bool row = false;
    check(!step(s, row) && row, sql);
    return s.row_value(0).as_integer();
  }
  std::uint64_t own_frames() const {
    return conn->pager->wal()->current_frame_state().frame - db->wal_state->max_frame.load();
  }
  // The most frames of one page among the transaction's own.
  std::size_t most_frames_of_a_page() const {
    std::map<std::uint64_t, std::size_t> frames;
    std::size_t most = 0;
    for (const std::uint64_t page : conn->pager->wal()->own_pages_after(0)) most = std::max(most, ++frames[page]);
    return most;
  }
  std::shared_ptr<quern_core::Database> db;
  quern_core::ConnectionRef conn;
};

Outcome run_case(std::int64_t rows, std::int64_t cache, std::int64_t failures, bool beside) {
  Core s;
  s.exec("CREATE TABLE t1(id INTEGER PRIMARY KEY, w INT NOT NULL, pad BLOB)");
  s.exec("CREATE TABLE t2(id INTEGER PRIMARY KEY, w INT)");
  s.exec("BEGIN");
  for (std::int64_t id = 1; id <= rows; ++id)
    s.exec("INSERT INTO t1 VALUES (" + std::to_string(id) + ", 0, zeroblob(500))");
  for (int id = 1; id <= 100; ++id) s.exec("INSERT INTO t2 VALUES (" + std::to_string(id) + ", 0)");
  s.exec("COMMIT");
  s.exec("PRAGMA cache_size = " + std::to_string(cache));
  quern_core::Statement failing = s.prepare("UPDATE OR FAIL t1 SET w = CASE WHEN id = " + std::to_string(rows) +
                                            " THEN NULL ELSE w + 1 END");
  const auto start = std::chrono::steady_clock::now();
  s.exec("BEGIN");
  s.exec("UPDATE t1 SET w = w + 1");
  std::optional<quern_core::Statement> open;
  if (beside) {
    open.emplace(s.prepare("UPDATE t2 SET w = w + 1 RETURNING id, w"));
    bool row = false;
    check(!step(*open, row) && row, "the open write returned no row");
  }
  for (std::int64_t i = 0; i < failures; ++i) {
    const auto e = s.run(failing);
    check(e && e->find("NOT NULL constraint failed") != std::string::npos, "the UPDATE did not fail as it should");
    (void)failing.reset();
  }
  Outcome out;
  out.frames = s.own_frames();
  out.peak_kb = peak_rss_kb();
  if (open) check(!s.run(*open), "the open write failed");
  open.reset();
  s.exec("COMMIT");
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  check(s.integer("SELECT sum(w) FROM t1") == rows, "the UPDATE before the failures is not all there");
  check(s.integer("SELECT sum(w) FROM t2") == (beside ? 100 : 0), "the open write is not all there");
  out.rows_sum = s.integer("SELECT sum(id * w) FROM t1");
  return out;
}

struct Stepped {
  double seconds = 0;
  std::uint64_t frames = 0;  // the transaction's own frames after the rounds
  std::size_t most = 0;      // the most of them of one page
  long peak_kb = 0;
  std::int64_t rows_sum = 0;
};

Stepped run_stepping(std::int64_t rounds, bool failures) {
  Core s;
  const std::int64_t rows = std::max<std::int64_t>(6000, rounds + 2000);
  s.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, w INT NOT NULL CHECK (w >= 0), pad TEXT)");
  {
    s.exec("BEGIN");
    quern_core::Statement fill = s.prepare("INSERT INTO t VALUES (?1, 0, substr(hex(zeroblob(1024)), 1, ?2))");
    for (std::int64_t id = 1; id <= rows; ++id) {
      (void)fill.reset();
      fill.bind_at(1, quern_core::Value::from_i64(id));
      fill.bind_at(2, quern_core::Value::from_i64((id * 7919) % 2048));
      const auto e = s.run(fill);
      check(!e, "fill: " + e.value_or(""));
    }
    s.exec("COMMIT");
  }
  std::string values;
  for (int i = 1; i <= 6; ++i)
    values += std::string(i > 1 ? ", " : "") + "(" + std::to_string(rows + i) + ", " + (i == 5 ? "-1" : "1") + ", 'x')";
  quern_core::Statement failing = s.prepare("INSERT INTO t VALUES " + values);
  const auto start = std::chrono::steady_clock::now();
  s.exec("BEGIN");
  quern_core::Statement open = s.prepare("UPDATE OR IGNORE t SET w = w + 1 WHERE id > " + std::to_string(rows - rounds) +
                                         " RETURNING id, w");
  bool row = false;
  check(!step(open, row) && row, "the open write returned no row");
  for (std::int64_t i = 0; i < rounds; ++i) {
    if (failures) {
      const auto e = s.run(failing);
      check(e && e->find("CHECK constraint failed") != std::string::npos, "the INSERT did not fail as it should");
      (void)failing.reset();
    }
    check(!step(open, row), "the open write failed");
  }
  Stepped out;
  out.frames = s.own_frames();
  out.most = s.most_frames_of_a_page();
  out.peak_kb = peak_rss_kb();
  check(!s.run(open), "the open write failed at its end");
  s.exec("COMMIT");
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  check(s.integer("SELECT count(*) FROM t") == rows, "rows were added or lost");
  check(s.integer("SELECT sum(w) FROM t") == rounds, "the open write is not all there");
  {
    quern_core::Statement ic = s.prepare("PRAGMA integrity_check");
    check(!step(ic, row) && row && ic.row_value(0).text_view() == "ok", "the integrity check failed");
  }
  out.rows_sum = s.integer("SELECT sum(id * w) FROM t");
  return out;
}

bool measure_stepping(std::int64_t rounds, bool failures, Stepped& out) {
  const std::string line = bench::in_child([&] {
    const Stepped o = run_stepping(rounds, failures);
    std::ostringstream text;
    text << o.seconds << ' ' << o.frames << ' ' << o.most << ' ' << o.peak_kb << ' ' << o.rows_sum;
    return text.str();
  });
  if (line.empty() || line.rfind("error", 0) == 0) {
    std::printf("R=%lld %s: %s\n", static_cast<long long>(rounds), failures ? "with failures" : "without",
                line.empty() ? "died" : line.c_str());
    return false;
  }
  std::istringstream in(line);
  in >> out.seconds >> out.frames >> out.most >> out.peak_kb >> out.rows_sum;
  return true;
}

int stepping(std::vector<std::int64_t> rounds) {
  if (rounds.empty()) rounds = {100, 1000, 10000};
  std::printf("an open write stepped one row after each round of a failing 6-row INSERT; 4096-byte pages, default cache\n");
  std::printf("%7s  %15s %11s %9s %8s  %15s %11s %9s %8s\n", "R", "failures: frames", "most/page", "peak MiB", "s",
              "without: frames", "most/page", "peak MiB", "s");
  bool ok = true;
  for (const std::int64_t r : rounds) {
    Stepped with;
    Stepped without;
    if (!measure_stepping(r, true, with) || !measure_stepping(r, false, without)) {
      ok = false;
      continue;
    }
    if (with.rows_sum != without.rows_sum) {
      std::printf("R=%lld: the runs left different rows\n", static_cast<long long>(r));
      ok = false;
    }
    std::printf("%7lld  %15llu %11zu %9.1f %8.3f  %15llu %11zu %9.1f %8.3f\n", static_cast<long long>(r),
                static_cast<unsigned long long>(with.frames), with.most, static_cast<double>(with.peak_kb) / 1024.0,
                with.seconds, static_cast<unsigned long long>(without.frames), without.most,
                static_cast<double>(without.peak_kb) / 1024.0, without.seconds);
    std::fflush(stdout);
  }
  return ok ? 0 : 1;
}

bool measure(std::int64_t rows, std::int64_t cache, std::int64_t failures, bool beside, Outcome& out) {
  const std::string line = bench::in_child([&] {
    const Outcome o = run_case(rows, cache, failures, beside);
    std::ostringstream text;
    text << o.seconds << ' ' << o.frames << ' ' << o.peak_kb << ' ' << o.rows_sum;
    return text.str();
  });
  if (line.empty() || line.rfind("error", 0) == 0) {
    std::printf("N=%lld %s: %s\n", static_cast<long long>(failures), beside ? "beside" : "alone",
                line.empty() ? "died" : line.c_str());
    return false;
  }
  std::istringstream in(line);
  in >> out.seconds >> out.frames >> out.peak_kb >> out.rows_sum;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int64_t> failures;
  std::int64_t rows = 4000;
  std::int64_t cache = 100;
  bool stepped = false;
  std::vector<std::int64_t> rounds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stepping") {
      stepped = true;
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds.push_back(std::stoll(argv[++i]));
    } else if (arg == "--failures" && i + 1 < argc) {
      failures.push_back(std::stoll(argv[++i]));
    } else if (arg == "--rows" && i + 1 < argc) {
      rows = std::stoll(argv[++i]);
    } else if (arg == "--cache" && i + 1 < argc) {
      cache = std::stoll(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--failures N]... [--rows N] [--cache PAGES] | --stepping [--rounds R]...\n",
                   argv[0]);
      return 2;
    }
  }
  if (stepped) return stepping(rounds);
  if (failures.empty()) failures = {1, 10, 100};
  std::printf("%lld rows of about 520 bytes, cache_size %lld; N failing UPDATEs of every row in one transaction\n",
              static_cast<long long>(rows), static_cast<long long>(cache));
  std::printf("%6s  %14s %10s %9s  %14s %10s %9s\n", "N", "beside: frames", "peak MiB", "s", "alone: frames",
              "peak MiB", "s");
  bool ok = true;
  for (const std::int64_t n : failures) {
    Outcome beside;
    Outcome alone;
    if (!measure(rows, cache, n, true, beside) || !measure(rows, cache, n, false, alone)) {
      ok = false;
      continue;
    }
    if (beside.rows_sum != alone.rows_sum) {
      std::printf("N=%lld: the runs left different rows\n", static_cast<long long>(n));
      ok = false;
    }
    std::printf("%6lld  %14llu %10.1f %9.3f  %14llu %10.1f %9.3f\n", static_cast<long long>(n),
                static_cast<unsigned long long>(beside.frames), static_cast<double>(beside.peak_kb) / 1024.0,
                beside.seconds, static_cast<unsigned long long>(alone.frames),
                static_cast<double>(alone.peak_kb) / 1024.0, alone.seconds);
    std::fflush(stdout);
  }
  return ok ? 0 : 1;
}
