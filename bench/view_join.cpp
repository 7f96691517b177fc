// Joins of small tables and views that group (the query fuzzer's fixed case
// of fixed_cases.hpp): the query once reported for taking 87 s and its
// neighbours, each prepared once and run to its end per iteration, in a
// database without indexes, with an index on every join column, and with
// those indexes after ANALYZE. The first run of each checks the answer.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <variant>

#include "fixed_cases.hpp"
#include "quern/quern.hpp"
#include "empty_database.hpp"

namespace {

using quern_core::query_fuzz::FixedCase;
using quern_core::query_fuzz::FixedQuery;

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

std::string text_of(const quern::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v.repr)) return std::to_string(*i);
  if (const auto* s = std::get_if<std::string>(&v.repr)) return "'" + *s + "'";
  if (const auto* r = std::get_if<double>(&v.repr)) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", *r);
    return buf;
  }
  if (std::holds_alternative<quern::Value::Null>(v.repr)) return "NULL";
  return "?";
}

// Runs the statement to its end: its rows as fixed_cases.hpp writes them.
std::string run(quern::Statement& s) {
  auto rows = s.query(quern::Params{});
  check(rows.has_value(), "query");
  std::string out;
  for (bool first = true;; first = false) {
    auto row = rows->next();
    check(row.has_value(), "next");
    if (!*row) return out;
    if (!first) out += ';';
    for (std::size_t k = 0; k < (*row)->size(); ++k) out += (k ? "|" : "") + text_of((*row)->get_value(k));
  }
}

enum class Phase { NoIndexes, Indexes, Analyzed };

struct Db : bench::EmptyDatabase {
  explicit Db(Phase phase) {
    const FixedCase& fixed = quern_core::query_fuzz::grouped_views_joined();
    exec(fixed.schema);
    if (phase != Phase::NoIndexes) exec(fixed.indexes);
    if (phase == Phase::Analyzed) exec("ANALYZE");
  }
  // Statements separated by ';' (the fixed case holds none in a literal).
  void exec(const std::string& script) {
    std::size_t start = 0;
    while (start < script.size()) {
      std::size_t end = script.find(';', start);
      if (end == std::string::npos) end = script.size();
      const std::string sql = script.substr(start, end - start);
      start = end + 1;
      if (sql.find_first_not_of(" \n\t") == std::string::npos) continue;
      auto s = conn->prepare(sql);
      check(s.has_value(), sql);
      (void)run(*s);
    }
  }
};

Db& db(Phase phase) {
  static Db none(Phase::NoIndexes);
  static Db indexed(Phase::Indexes);
  static Db analyzed(Phase::Analyzed);
  return phase == Phase::NoIndexes ? none : phase == Phase::Indexes ? indexed : analyzed;
}

void run_query(benchmark::State& state, Phase phase, const FixedQuery& q) {
  auto s = db(phase).conn->prepare(q.sql);
  if (!s) {
    state.SkipWithError("prepare failed");
    return;
  }
  if (run(*s) != q.rows) {
    state.SkipWithError("wrong answer");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(*s));
}

// "the reported query" and no indexes give the_reported_query/no_indexes.
std::string name_of(const FixedQuery& q, const char* phase) {
  std::string out;
  for (const char* p = q.what; *p != '\0'; ++p) {
    if (*p == ',') continue;
    out += *p == ' ' ? '_' : *p;
  }
  return out + "/" + phase;
}

const bool registered = [] {
  const struct {
    Phase phase;
    const char* name;
  } phases[] = {{Phase::NoIndexes, "no_indexes"}, {Phase::Indexes, "indexes"}, {Phase::Analyzed, "analyzed"}};
  for (const FixedQuery& q : quern_core::query_fuzz::grouped_views_joined().queries)
    for (const auto& p : phases)
      benchmark::RegisterBenchmark(name_of(q, p.name).c_str(),
                                   [phase = p.phase, &q](benchmark::State& state) { run_query(state, phase, q); })
          ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
