// The cost of the statements that fail nowhere: what the statement
// journal adds to each of them. Three workloads on an in-memory database
// with the default page cache, each in a process of its own:
//
//   insert  N INSERTs of a 110-byte row into an empty table, in one
//           transaction (prepared once, a new binding each time)
//   point   N `SELECT v, pad FROM t WHERE id = ?` by random rowids of a
//           20,000-row table of about 210 bytes a row, read through the
//           client, after the table's load in one transaction
//   range   N/100 `SELECT id, v FROM t WHERE id >= ? LIMIT 100` on that
//           table, every row read through the client
//
// Each prints the seconds its loop took, on the clock and of the process's
// processor time (steadier on a machine shared with other work). The loops
// alone run in the functions `measured_*`, so that callgrind can count them
// apart from the table's load:
//
//   valgrind --tool=callgrind --toggle-collect='*measured_*'
//     build/bench/bench/bench_sql_statement_cost --work point
//
//   bench_sql_statement_cost [--work insert|point|range|all] [--n N] [--repeat K]
//                            [--pad BYTES] [--batch ROWS] [--cache PAGES]
//
// The default runs every workload with N = 100,000, once; --repeat runs
// each K times, alternating the workloads, and prints every run. For the
// reads, --pad sets the rows' text (200 bytes), --batch loads them in
// transactions of so many rows (one for all) and --cache sets PRAGMA
// cache_size before the reads (the default cache).

#include <time.h>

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
using bench::Session;
using bench::text_of;

constexpr std::int64_t kRows = 20000;

// The process's processor time, in seconds.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Timed {
  double seconds = 0;
  double cpu = 0;
};

// Runs `work`, timed both ways.
template <class F>
Timed timed(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = cpu_seconds();
  work();
  return Timed{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpu_seconds() - cpu};
}

// Reads every row `s` returns for `params`; how many.
std::int64_t read_all(quern::Statement& s, const quern::Params& params, std::int64_t& sum) {
  auto rows = s.query(params);
  check(rows.has_value(), "query");
  std::int64_t n = 0;
  for (;;) {
    auto row = rows->next();
    check(row.has_value(), "next");
    if (!*row) return n;
    const quern::Value v = (*row)->get_value(1);
    if (const auto* i = std::get_if<std::int64_t>(&v.repr)) sum += *i;
    ++n;
  }
}

[[gnu::noinline]] void measured_inserts(Session& s, std::int64_t n) {
  quern::Statement insert = s.prepare("INSERT INTO t VALUES (?, ?, ?)");
  quern::Statement begin = s.prepare("BEGIN");
  quern::Statement commit = s.prepare("COMMIT");
  const std::string pad = text_of(1, 100);
  s.run(begin, quern::Params{});
  for (std::int64_t i = 1; i <= n; ++i)
    s.run(insert, quern::Params{quern::Params::Positional{quern::Value{i}, quern::Value{i % 1000}, quern::Value{pad}}});
  s.run(commit, quern::Params{});
}

[[gnu::noinline]] std::int64_t measured_point_reads(Session& s, std::int64_t n) {
  quern::Statement read = s.prepare("SELECT pad, v FROM t WHERE id = ?");
  std::mt19937_64 random(7);
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const auto id = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(kRows)) + 1;
    check(read_all(read, quern::Params{quern::Params::Positional{quern::Value{id}}}, sum) == 1, "one row");
  }
  return sum;
}

[[gnu::noinline]] std::int64_t measured_range_scans(Session& s, std::int64_t n) {
  quern::Statement scan = s.prepare("SELECT id, v FROM t WHERE id >= ? LIMIT 100");
  std::mt19937_64 random(7);
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < n / 100; ++i) {
    const auto from = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(kRows - 100)) + 1;
    check(read_all(scan, quern::Params{quern::Params::Positional{quern::Value{from}}}, sum) == 100, "100 rows");
  }
  return sum;
}

// The time the workload's loop took.
Timed run_case(const std::string& work, std::int64_t n, std::int64_t cache, std::int64_t batch, std::size_t pad) {
  Session s;
  s.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER, pad TEXT)");
  if (work == "insert") {
    const Timed t = timed([&] { measured_inserts(s, n); });
    check(s.integer("SELECT count(*) FROM t") == n, "the rows are not all there");
    return t;
  }
  {
    quern::Statement fill = s.prepare("INSERT INTO t VALUES (?, ?, ?)");
    for (std::int64_t i = 1; i <= kRows; ++i) {
      if (batch > 1 && i % batch == 1) s.exec("BEGIN");
      s.run(fill, quern::Params{quern::Params::Positional{quern::Value{i}, quern::Value{i % 1000},
                                                          quern::Value{text_of(i, pad)}}});
      if (batch > 1 && (i % batch == 0 || i == kRows)) s.exec("COMMIT");
    }
  }
  if (cache != 0) s.exec("PRAGMA cache_size = " + std::to_string(cache));
  std::int64_t sum = 0;
  const Timed t = timed([&] { sum = work == "point" ? measured_point_reads(s, n) : measured_range_scans(s, n); });
  check(sum > 0, "no values read");
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> works;
  std::int64_t n = 100000;
  std::int64_t cache = 0;
  std::int64_t batch = kRows;
  std::size_t pad = 200;
  int repeat = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--work" && i + 1 < argc) {
      const std::string w = argv[++i];
      if (w == "all") works = {"insert", "point", "range"};
      else works.push_back(w);
    } else if (arg == "--n" && i + 1 < argc) {
      n = std::stoll(argv[++i]);
    } else if (arg == "--cache" && i + 1 < argc) {
      cache = std::stoll(argv[++i]);
    } else if (arg == "--pad" && i + 1 < argc) {
      pad = std::stoull(argv[++i]);
    } else if (arg == "--batch" && i + 1 < argc) {
      batch = std::stoll(argv[++i]);
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::stoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--work insert|point|range|all] [--n N] [--repeat K] [--pad BYTES] [--batch ROWS] "
                   "[--cache PAGES]\n",
                   argv[0]);
      return 2;
    }
  }
  if (works.empty()) works = {"insert", "point", "range"};
  bool ok = true;
  for (int r = 0; r < repeat; ++r) {
    for (const std::string& work : works) {
      const std::string line = bench::in_child([&] {
        const Timed t = run_case(work, n, cache, batch, pad);
        std::ostringstream out;
        out << t.seconds << ' ' << t.cpu;
        return out.str();
      });
      if (line.empty() || line.rfind("error", 0) == 0) {
        std::printf("%-7s %s\n", work.c_str(), line.empty() ? "died" : line.c_str());
        ok = false;
        continue;
      }
      std::istringstream in(line);
      Timed t;
      in >> t.seconds >> t.cpu;
      std::printf("%-7s %9lld  %10.4f s  %10.4f s processor\n", work.c_str(), static_cast<long long>(n), t.seconds,
                  t.cpu);
      std::fflush(stdout);
    }
  }
  return ok ? 0 : 1;
}
