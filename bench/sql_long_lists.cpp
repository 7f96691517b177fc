// Statements holding one long list, prepared and run to their end through the
// client interface on an empty table t(a INTEGER PRIMARY KEY, b): IN lists in
// each position, a CASE with many arms, compounds of many SELECTs, and the
// VALUES and INSERT ... VALUES forms. Each shape is timed at several lengths
// and the program closes with a table of the times and of the ratio of each
// time to the one at the previous length: a statement whose work grows like
// its length shows the ratio of the lengths (4), one that grows like the
// square of it shows 16.
//
// The times are the processor time of the statement (the median over
// repetitions); Google Benchmark's own columns give the wall time too.
//
// Flags of its own, before Google Benchmark's:
//   --sizes=10000,40000,160000   the lengths, in increasing order
//   --cap=SECONDS                once a shape has taken longer than this at
//                                one length, its longer lengths are not run
// `--benchmark_filter=in_key/` and the like select shapes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "empty_database.hpp"
#include "quern/quern.hpp"

namespace {

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

struct Db : bench::EmptyDatabase {
  Db() {
    check(std::holds_alternative<Outcome>(run(conn->prepare("CREATE TABLE t(a INTEGER PRIMARY KEY, b)"))), "create");
  }

  // Runs a prepared statement to its end: the number of rows and the first
  // value of the first row (NULL without rows), or the error's text.
  struct Outcome {
    std::int64_t rows = 0;
    quern::Value first;
  };
  static std::variant<Outcome, std::string> run(quern::Result<quern::Statement> stmt) {
    if (!stmt) return stmt.error().message();
    auto rows = stmt->query(quern::Params{});
    if (!rows) return rows.error().message();
    Outcome out;
    for (;;) {
      auto row = rows->next();
      if (!row) return row.error().message();
      if (!*row) return out;
      if (out.rows++ == 0) out.first = (*row)->get_value(0);
    }
  }

};

struct Shape {
  const char* name;
  std::string (*sql)(std::int64_t n);
  // The rows and first value the statement gives at length n.
  std::int64_t (*rows)(std::int64_t n);
  std::int64_t (*first)(std::int64_t n);
  // A statement that changes t, undone after each run (outside the timing).
  const char* undo = nullptr;
};

std::string joined(std::int64_t n, const char* head, const std::function<std::string(std::int64_t)>& item,
                   const char* sep, const char* tail) {
  std::string out = head;
  out.reserve(out.size() + static_cast<std::size_t>(n) * 16);
  for (std::int64_t k = 0; k < n; ++k) {
    if (k != 0) out += sep;
    out += item(k);
  }
  return out + tail;
}

std::string num(std::int64_t k) { return std::to_string(k); }
std::string text(std::int64_t k) { return "'v" + std::to_string(k) + "'"; }

const Shape kShapes[] = {
    {"in_constant", [](std::int64_t n) { return joined(n, "SELECT 5 IN (", num, ", ", ")"); },
     [](std::int64_t) -> std::int64_t { return 1; }, [](std::int64_t) -> std::int64_t { return 1; }},
    {"in_key", [](std::int64_t n) { return joined(n, "SELECT count(*) FROM t WHERE a IN (", num, ", ", ")"); },
     [](std::int64_t) -> std::int64_t { return 1; }, [](std::int64_t) -> std::int64_t { return 0; }},
    {"in_text", [](std::int64_t n) { return joined(n, "SELECT count(*) FROM t WHERE b IN (", text, ", ", ")"); },
     [](std::int64_t) -> std::int64_t { return 1; }, [](std::int64_t) -> std::int64_t { return 0; }},
    {"not_in_text",
     [](std::int64_t n) { return joined(n, "SELECT count(*) FROM t WHERE b NOT IN (", text, ", ", ")"); },
     [](std::int64_t) -> std::int64_t { return 1; }, [](std::int64_t) -> std::int64_t { return 0; }},
    {"case",
     [](std::int64_t n) {
       return joined(n, "SELECT CASE 3 ", [](std::int64_t k) { return "WHEN " + num(k) + " THEN " + num(k); }, " ",
                     " END");
     },
     [](std::int64_t) -> std::int64_t { return 1; }, [](std::int64_t) -> std::int64_t { return 3; }},
    {"union", [](std::int64_t n) { return joined(n, "", [](std::int64_t k) { return "SELECT " + num(k); }, " UNION ", ""); },
     [](std::int64_t n) { return n; }, [](std::int64_t) -> std::int64_t { return 0; }},
    {"union_all",
     [](std::int64_t n) { return joined(n, "", [](std::int64_t k) { return "SELECT " + num(k); }, " UNION ALL ", ""); },
     [](std::int64_t n) { return n; }, [](std::int64_t) -> std::int64_t { return 0; }},
    {"values", [](std::int64_t n) { return joined(n, "VALUES ", [](std::int64_t k) { return "(" + num(k) + ")"; }, ", ", ""); },
     [](std::int64_t n) { return n; }, [](std::int64_t) -> std::int64_t { return 0; }},
    {"insert_values",
     [](std::int64_t n) {
       return joined(
           n, "INSERT INTO t(a, b) VALUES ", [](std::int64_t k) { return "(" + num(k) + ", " + text(k) + ")"; }, ", ",
           "");
     },
     [](std::int64_t) -> std::int64_t { return 0; }, [](std::int64_t) -> std::int64_t { return 0; }, "DELETE FROM t"},
};

// The processor time of this thread: the engine runs on the caller's thread,
// and on a machine shared with other work the wall time says more about the
// others than about the statement.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<std::int64_t> g_sizes = {10000, 40000, 160000};
double g_cap_seconds = 0;  // 0: no cap

// Seconds per statement of each run (one per repetition), and the shapes
// that went past the cap at some length.
std::map<std::pair<std::string, std::int64_t>, std::vector<double>> g_seconds;
std::map<std::string, std::int64_t> g_capped_at;

void run_shape(benchmark::State& state, const Shape& shape, std::int64_t n) {
  if (auto it = g_capped_at.find(shape.name); it != g_capped_at.end() && it->second < n) {
    state.SkipWithError(("not run: took longer than the cap at " + std::to_string(it->second)).c_str());
    return;
  }
  Db db;
  const std::string sql = shape.sql(n);
  double total = 0;
  bool checked = false;
  for (auto _ : state) {
    const double start = cpu_seconds();
    auto result = Db::run(db.conn->prepare(sql));
    total += cpu_seconds() - start;
    state.PauseTiming();
    if (const auto* e = std::get_if<std::string>(&result)) {
      state.SkipWithError(e->c_str());
      break;
    }
    if (!checked) {
      const auto& out = std::get<Db::Outcome>(result);
      const auto* first = std::get_if<std::int64_t>(&out.first.repr);
      const bool right = out.rows == shape.rows(n) && (out.rows == 0 || (first && *first == shape.first(n)));
      if (!right) {
        state.SkipWithError("wrong answer");
        break;
      }
      checked = true;
    }
    if (shape.undo) check(std::holds_alternative<Db::Outcome>(Db::run(db.conn->prepare(shape.undo))), shape.undo);
    state.ResumeTiming();
  }
  if (state.iterations() == 0 || !checked) return;
  const double per_statement = total / static_cast<double>(state.iterations());
  g_seconds[{shape.name, n}].push_back(per_statement);
  if (g_cap_seconds > 0 && per_statement > g_cap_seconds) g_capped_at.emplace(shape.name, n);
  state.counters["items"] = static_cast<double>(n);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void print_table() {
  std::printf("\n%-14s", "shape");
  for (std::size_t k = 0; k < g_sizes.size(); ++k) {
    std::printf(" %12lld", static_cast<long long>(g_sizes[k]));
    if (k != 0) std::printf(" %7s", "ratio");
  }
  std::printf("   (processor seconds per statement; ratio to the previous length)\n");
  for (const Shape& shape : kShapes) {
    bool any = false;
    for (std::int64_t n : g_sizes) any = any || g_seconds.count({shape.name, n}) != 0;
    if (!any) continue;
    std::printf("%-14s", shape.name);
    double previous = 0;
    for (std::size_t k = 0; k < g_sizes.size(); ++k) {
      auto it = g_seconds.find({shape.name, g_sizes[k]});
      const double t = it == g_seconds.end() ? 0 : median(it->second);
      if (t > 0) std::printf(" %12.4f", t);
      else std::printf(" %12s", "-");
      if (k != 0) {
        if (t > 0 && previous > 0) std::printf(" %7.1f", t / previous);
        else std::printf(" %7s", "-");
      }
      previous = t;
    }
    std::printf("\n");
  }
}

// Takes this program's own flags out of argv.
void take_flags(int& argc, char** argv) {
  int out = 1;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg.starts_with("--sizes=")) {
      g_sizes.clear();
      std::string list(arg.substr(8));
      for (std::size_t pos = 0; pos <= list.size();) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        g_sizes.push_back(std::stoll(list.substr(pos, comma - pos)));
        pos = comma + 1;
      }
      std::sort(g_sizes.begin(), g_sizes.end());
    } else if (arg.starts_with("--cap=")) {
      g_cap_seconds = std::stod(std::string(arg.substr(6)));
    } else {
      argv[out++] = argv[k];
    }
  }
  argc = out;
}

}  // namespace

int main(int argc, char** argv) {
  take_flags(argc, argv);
  for (const Shape& shape : kShapes)
    for (std::int64_t n : g_sizes)
      benchmark::RegisterBenchmark((std::string(shape.name) + "/" + std::to_string(n)).c_str(),
                                   [&shape, n](benchmark::State& state) { run_shape(state, shape, n); })
          ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  print_table();
  benchmark::Shutdown();
  return 0;
}
