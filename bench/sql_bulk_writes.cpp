// Bulk writes on an in-memory database with the default page cache: N
// one-row statements run in one transaction, against the same statements
// in autocommit mode and in transactions of 1,000 statements. Each case runs
// in a process of its own, which reports the time per statement and its
// peak resident memory; the cases of one N run one after the other, so
// their figures compare side by side.
//
//   bench_sql_bulk_writes [--work update|insert|large|all] [--n N]... [--modes one,autocommit,batches]
//
// update: UPDATE t SET v = v + 1 WHERE id = ? on a table of 20,000 rows of
// about 210 bytes (1,059 pages), ids drawn at random. insert: INSERT of a
// 110-byte row into an empty table. The default runs both at N = 10^4,
// 10^5 and 10^6.
//
// large (not part of all): single statements that change many times more
// pages than the cache holds, each in autocommit mode, checked against the
// rows they must leave and the integrity check: on a table of 300,000 rows
// of about 110 bytes (33 MB, loaded in 1,000-row transactions) UPDATE of
// every row, CREATE INDEX on two columns and DELETE of every other row; then
// a row of 1 MiB in a database of 512-byte pages.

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

enum class Mode { One, Autocommit, Batches };

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::One: return "one transaction";
    case Mode::Autocommit: return "autocommit";
    case Mode::Batches: return "1,000 per transaction";
  }
  return "?";
}

constexpr std::int64_t kRows = 20000;

// Runs the N statements of `work` in `mode`; seconds taken by them alone.
double run_case(const std::string& work, Mode mode, std::int64_t n) {
  Session s;
  quern::Statement statement = s.prepare("SELECT 1");
  std::vector<quern::Params> params;
  if (work == "update") {
    s.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER, pad TEXT)");
    s.exec("BEGIN");
    quern::Statement fill = s.prepare("INSERT INTO t VALUES (?, 0, ?)");
    for (std::int64_t i = 1; i <= kRows; ++i)
      s.run(fill, quern::Params{quern::Params::Positional{quern::Value{i}, quern::Value{text_of(i, 200)}}});
    s.exec("COMMIT");
    statement = s.prepare("UPDATE t SET v = v + 1 WHERE id = ?");
  } else {
    s.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, pad TEXT)");
    statement = s.prepare("INSERT INTO t VALUES (?, ?)");
  }
  quern::Statement begin = s.prepare("BEGIN");
  quern::Statement commit = s.prepare("COMMIT");
  std::mt19937_64 random(7);
  const std::string pad = text_of(1, 100);
  const auto start = std::chrono::steady_clock::now();
  if (mode == Mode::One) s.run(begin, quern::Params{});
  for (std::int64_t i = 1; i <= n; ++i) {
    if (mode == Mode::Batches && i % 1000 == 1) s.run(begin, quern::Params{});
    const std::int64_t key =
        work == "update" ? static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(kRows)) + 1 : i;
    if (work == "update")
      s.run(statement, quern::Params{quern::Params::Positional{quern::Value{key}}});
    else
      s.run(statement, quern::Params{quern::Params::Positional{quern::Value{key}, quern::Value{pad}}});
    if (mode == Mode::Batches && (i % 1000 == 0 || i == n)) s.run(commit, quern::Params{});
  }
  if (mode == Mode::One) s.run(commit, quern::Params{});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The work is all there.
  check(s.integer(work == "update" ? "SELECT sum(v) FROM t" : "SELECT count(*) FROM t") == n,
        "the statements' work is not all there");
  return seconds;
}

// Runs `sql`, checks what it left with `probe` (which must read `want`) and
// prints the time it took.
void timed(Session& s, const std::string& sql, const std::string& probe, const std::string& want) {
  const auto start = std::chrono::steady_clock::now();
  s.exec(sql);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string got = s.text(probe);
  check(got == want, sql + ": " + probe + " reads " + got + ", not " + want);
  std::printf("  %-40s %8.3f s   %s = %s\n", sql.c_str(), seconds, probe.c_str(), got.c_str());
  std::fflush(stdout);
}

// The large statements, in this process: what each took, and the peak
// memory of all of them.
bool run_large() {
  try {
    std::printf("large statements, default page cache (2000 pages)\n");
    {
      Session s;
      s.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER, pad TEXT)");
      quern::Statement fill = s.prepare("INSERT INTO t VALUES (?, ?, ?)");
      quern::Statement begin = s.prepare("BEGIN");
      quern::Statement commit = s.prepare("COMMIT");
      constexpr std::int64_t kLarge = 300000;
      for (std::int64_t i = 1; i <= kLarge; ++i) {
        if (i % 1000 == 1) s.run(begin, quern::Params{});
        s.run(fill, quern::Params{quern::Params::Positional{quern::Value{i}, quern::Value{i % 1000},
                                                            quern::Value{text_of(i, 100)}}});
        if (i % 1000 == 0) s.run(commit, quern::Params{});
      }
      std::printf("  %lld rows in %s pages of 4096 bytes\n", static_cast<long long>(kLarge),
                  s.text("PRAGMA page_count").c_str());
      // Each thousand rows holds v = 0 ... 999 once; the update adds 1 to each.
      timed(s, "UPDATE t SET v = v + 1", "SELECT sum(v) FROM t", std::to_string(kLarge / 1000 * 499500 + kLarge));
      timed(s, "CREATE INDEX tv ON t(pad, v)", "SELECT count(*) FROM t INDEXED BY tv WHERE pad > ''",
            std::to_string(kLarge));
      timed(s, "DELETE FROM t WHERE id % 2 = 0", "SELECT count(*) FROM t", std::to_string(kLarge / 2));
      timed(s, "PRAGMA integrity_check", "PRAGMA integrity_check", "ok");
    }
    {
      Session s(512);
      s.exec("CREATE TABLE b(x BLOB)");
      timed(s, "INSERT INTO b VALUES (zeroblob(1048576))", "SELECT length(x) FROM b", "1048576");
      timed(s, "PRAGMA integrity_check", "PRAGMA integrity_check", "ok");
      std::printf("  (512-byte pages: %s pages)\n", s.text("PRAGMA page_count").c_str());
    }
    std::printf("  peak resident memory %.1f MiB\n", static_cast<double>(peak_rss_kb()) / 1024.0);
    return true;
  } catch (const std::exception& e) {
    std::printf("  failed: %s\n", e.what());
    return false;
  }
}

// Runs the case in a child process; prints its line.
bool report(const std::string& work, Mode mode, std::int64_t n) {
  const std::string line = bench::in_child([&] {
    const double seconds = run_case(work, mode, n);
    std::ostringstream out;
    out << seconds << ' ' << peak_rss_kb();
    return out.str();
  });
  if (line.empty()) {
    std::printf("%-7s %9lld  %-22s died\n", work.c_str(), static_cast<long long>(n), mode_name(mode));
    return false;
  }
  if (line.rfind("error", 0) == 0) {
    std::printf("%-7s %9lld  %-22s %s\n", work.c_str(), static_cast<long long>(n), mode_name(mode), line.c_str());
    return false;
  }
  std::istringstream in(line);
  double seconds = 0;
  long peak_kb = 0;
  in >> seconds >> peak_kb;
  std::printf("%-7s %9lld  %-22s %10.3f %12.2f %10.1f\n", work.c_str(), static_cast<long long>(n), mode_name(mode),
              seconds, seconds * 1e6 / static_cast<double>(n), static_cast<double>(peak_kb) / 1024.0);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> works;
  std::vector<std::int64_t> sizes;
  std::vector<Mode> modes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--work" && i + 1 < argc) {
      const std::string w = argv[++i];
      if (w == "all") works = {"update", "insert"};
      else works.push_back(w);
    } else if (arg == "--n" && i + 1 < argc) {
      sizes.push_back(std::stoll(argv[++i]));
    } else if (arg == "--modes" && i + 1 < argc) {
      std::istringstream list(argv[++i]);
      for (std::string m; std::getline(list, m, ',');) {
        if (m == "one") modes.push_back(Mode::One);
        else if (m == "autocommit") modes.push_back(Mode::Autocommit);
        else if (m == "batches") modes.push_back(Mode::Batches);
      }
    } else {
      std::fprintf(stderr, "usage: %s [--work update|insert|all] [--n N]... [--modes one,autocommit,batches]\n",
                   argv[0]);
      return 2;
    }
  }
  if (works.size() == 1 && works.front() == "large") return run_large() ? 0 : 1;
  if (works.empty()) works = {"update", "insert"};
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  if (modes.empty()) modes = {Mode::One, Mode::Autocommit, Mode::Batches};
  std::printf("%-7s %9s  %-22s %10s %12s %10s\n", "work", "N", "statements run", "seconds", "us/statement",
              "peak MiB");
  bool ok = true;
  for (const std::string& work : works)
    for (const std::int64_t n : sizes)
      for (const Mode mode : modes) ok = report(work, mode, n) && ok;
  return ok ? 0 : 1;
}
