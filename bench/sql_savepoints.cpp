// Savepoints in one transaction, as nested atomic blocks use them: S times
// SAVEPOINT s, W one-row UPDATEs, RELEASE s, all inside one BEGIN ...
// COMMIT, against the same S x W UPDATEs in one transaction without
// savepoints. Each case runs in a process of its own on an in-memory
// database with the default page cache, and reports the time the writes
// took and its peak resident memory; both runs of a case draw the same
// ids, and must leave the same rows.
//
//   bench_sql_savepoints [--savepoints S]... [--writes W]... [--rows N]
//
// The table: N rows (default 20,000) of about 220 bytes, ids drawn at
// random. The default runs S = 1, 10, 100 and 1,000 with W = 1, 100 and
// 1,000.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quern/quern.hpp"
#include "sql_session.hpp"

namespace {

using bench::check;
using bench::peak_rss_kb;
using bench::Session;
using bench::text_of;

struct Outcome {
  double seconds = 0;
  long peak_kb = 0;
  // sum(id * v): the same in both runs of a case.
  std::int64_t rows_sum = 0;
};

// The transaction measured, apart from the table's load so that callgrind
// can count it alone (--toggle-collect='*write_transaction*').
[[gnu::noinline]] void write_transaction(Session& s, std::int64_t rows, std::int64_t savepoints, std::int64_t writes,
                                         bool with_savepoints) {
  quern::Statement update = s.prepare("UPDATE t SET v = v + 1 WHERE id = ?");
  quern::Statement begin = s.prepare("BEGIN");
  quern::Statement commit = s.prepare("COMMIT");
  quern::Statement open = s.prepare("SAVEPOINT s");
  quern::Statement release = s.prepare("RELEASE s");
  std::mt19937_64 random(7);
  s.run(begin, quern::Params{});
  for (std::int64_t k = 0; k < savepoints; ++k) {
    if (with_savepoints) s.run(open, quern::Params{});
    for (std::int64_t w = 0; w < writes; ++w) {
      const auto id = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(rows)) + 1;
      s.run(update, quern::Params{quern::Params::Positional{quern::Value{id}}});
    }
    if (with_savepoints) s.run(release, quern::Params{});
  }
  s.run(commit, quern::Params{});
}

Outcome run_case(std::int64_t rows, std::int64_t savepoints, std::int64_t writes, bool with_savepoints) {
  Session s;
  s.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER, pad TEXT)");
  {
    quern::Statement begin = s.prepare("BEGIN");
    quern::Statement commit = s.prepare("COMMIT");
    quern::Statement fill = s.prepare("INSERT INTO t VALUES (?, 0, ?)");
    for (std::int64_t i = 1; i <= rows; ++i) {
      if (i % 10000 == 1) s.run(begin, quern::Params{});
      s.run(fill, quern::Params{quern::Params::Positional{quern::Value{i}, quern::Value{text_of(i, 200)}}});
      if (i % 10000 == 0 || i == rows) s.run(commit, quern::Params{});
    }
  }
  const auto start = std::chrono::steady_clock::now();
  write_transaction(s, rows, savepoints, writes, with_savepoints);
  Outcome out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  check(s.integer("SELECT sum(v) FROM t") == savepoints * writes, "the writes are not all there");
  out.rows_sum = s.integer("SELECT sum(id * v) FROM t");
  out.peak_kb = peak_rss_kb();
  return out;
}

// Runs the case in a child process.
bool measure(std::int64_t rows, std::int64_t savepoints, std::int64_t writes, bool with_savepoints, Outcome& out) {
  const std::string line = bench::in_child([&] {
    const Outcome o = run_case(rows, savepoints, writes, with_savepoints);
    std::ostringstream text;
    text << o.seconds << ' ' << o.peak_kb << ' ' << o.rows_sum;
    return text.str();
  });
  if (line.empty() || line.rfind("error", 0) == 0) {
    std::printf("S=%lld W=%lld %s: %s\n", static_cast<long long>(savepoints), static_cast<long long>(writes),
                with_savepoints ? "savepoints" : "plain", line.empty() ? "died" : line.c_str());
    return false;
  }
  std::istringstream in(line);
  in >> out.seconds >> out.peak_kb >> out.rows_sum;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int64_t> savepoints;
  std::vector<std::int64_t> writes;
  std::int64_t rows = 20000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--savepoints" && i + 1 < argc) {
      savepoints.push_back(std::stoll(argv[++i]));
    } else if (arg == "--writes" && i + 1 < argc) {
      writes.push_back(std::stoll(argv[++i]));
    } else if (arg == "--rows" && i + 1 < argc) {
      rows = std::stoll(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--savepoints S]... [--writes W]... [--rows N]\n", argv[0]);
      return 2;
    }
  }
  if (savepoints.empty()) savepoints = {1, 10, 100, 1000};
  if (writes.empty()) writes = {1, 100, 1000};
  std::printf("%lld rows of about 220 bytes; S savepoints of W one-row UPDATEs each in one transaction\n",
              static_cast<long long>(rows));
  std::printf("%6s %6s %9s  %12s %10s  %12s %10s  %7s\n", "S", "W", "writes", "savepoints s", "peak MiB", "plain s",
              "peak MiB", "memory");
  bool ok = true;
  for (const std::int64_t w : writes) {
    for (const std::int64_t sp : savepoints) {
      Outcome with;
      Outcome without;
      if (!measure(rows, sp, w, true, with) || !measure(rows, sp, w, false, without)) {
        ok = false;
        continue;
      }
      if (with.rows_sum != without.rows_sum) {
        std::printf("S=%lld W=%lld: the runs left different rows\n", static_cast<long long>(sp),
                    static_cast<long long>(w));
        ok = false;
      }
      std::printf("%6lld %6lld %9lld  %12.3f %10.1f  %12.3f %10.1f  %6.2fx\n", static_cast<long long>(sp),
                  static_cast<long long>(w), static_cast<long long>(sp * w), with.seconds,
                  static_cast<double>(with.peak_kb) / 1024.0, without.seconds,
                  static_cast<double>(without.peak_kb) / 1024.0,
                  static_cast<double>(with.peak_kb) / static_cast<double>(without.peak_kb));
      std::fflush(stdout);
    }
  }
  return ok ? 0 : 1;
}
