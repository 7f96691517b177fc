// The SQL engine through its client interface on a table of real size
// (1 000 000 rows): a prepared primary-key lookup, run again with a new
// binding each time, full scans, and a scan probing a set of IN (SELECT ...)
// under TEXT affinity with every row.

#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>
#include <string>

#include "quern/quern.hpp"
#include "empty_database.hpp"

namespace {

constexpr std::int64_t kRows = 1'000'000;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

void run_all(quern::Statement& s, const quern::Params& params) {
  auto rows = s.query(params);
  check(rows.has_value(), "query");
  for (;;) {
    auto row = rows->next();
    check(row.has_value(), "next");
    if (!*row) return;
  }
}

// t(id INTEGER PRIMARY KEY, name TEXT, value REAL), ids 1..kRows, written
// in transactions of 20 000 rows.
struct Table : bench::EmptyDatabase {
  Table() {
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, value REAL)");
    auto insert = conn->prepare("INSERT INTO t VALUES (?, ?, ?)");
    check(insert.has_value(), "prepare insert");
    for (std::int64_t id = 1; id <= kRows; ++id) {
      if (id % 20000 == 1) exec("BEGIN");
      run_all(*insert, quern::Params{quern::Params::Positional{
                           quern::Value{id}, quern::Value{"name " + std::to_string(id)},
                           quern::Value{static_cast<double>(id) * 0.5}}});
      if (id % 20000 == 0) exec("COMMIT");
    }
  }
  void exec(const char* sql) {
    auto s = conn->prepare(sql);
    check(s.has_value(), sql);
    run_all(*s, quern::Params{});
  }
};

Table& table() {
  static Table t;
  return t;
}

// Keys drawn from the whole table with the default page cache, which holds
// a fifth of the table's pages (Arg 0), with a cache that holds them all
// (Arg 1), and from the first 10 000 rows only, whose pages stay in the
// processor's caches (Arg 2).
void BM_PrimaryKeyLookup(benchmark::State& state) {
  Table& t = table();
  t.exec(state.range(0) == 0 ? "PRAGMA cache_size = 2000" : "PRAGMA cache_size = 20000");
  auto stmt = t.conn->prepare("SELECT name, value FROM t WHERE id = ?");
  check(stmt.has_value(), "prepare lookup");
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> pick(1, state.range(0) == 2 ? 10000 : kRows);
  quern::Params params{quern::Params::Positional{quern::Value{std::int64_t{0}}}};
  auto& key = std::get<quern::Params::Positional>(params.repr)[0];
  double sum = 0;
  for (auto _ : state) {
    key.repr = pick(rng);
    auto rows = stmt->query(params);
    auto row = rows->next();
    sum += std::get<double>((*row)->get_value(1).repr);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PrimaryKeyLookup)->Arg(0)->Arg(1)->Arg(2);

// Every row read through the client (values copied out), and an aggregate
// over every row inside the engine.
void BM_FullScan(benchmark::State& state) {
  Table& t = table();
  t.exec("PRAGMA cache_size = 2000");
  auto stmt = t.conn->prepare(state.range(0) == 0 ? "SELECT id, name, value FROM t" : "SELECT sum(value) FROM t");
  check(stmt.has_value(), "prepare scan");
  for (auto _ : state) run_all(*stmt, quern::Params{});
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_FullScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A set of 2 000 values under TEXT affinity probed by every row: the TEXT
// column name against an untyped column holding texts and reals (Arg 0),
// and the real +value, which has no affinity, against a TEXT column's texts
// (Arg 1). A thousand probes find their value.
void BM_InSetUnderTextAffinity(benchmark::State& state) {
  Table& t = table();
  t.exec("PRAGMA cache_size = 2000");
  static const bool made = [&t] {
    t.exec("CREATE TABLE u(s TEXT, x)");
    auto insert = t.conn->prepare("INSERT INTO u VALUES (?, ?)");
    check(insert.has_value(), "prepare insert into u");
    t.exec("BEGIN");
    for (std::int64_t k = 0; k < 2000; ++k) {
      // Every thousandth row of t, then values no row holds.
      const std::int64_t id = k < 1000 ? 1000 * (k + 1) : kRows + k;
      const quern::Value x = k < 1000 ? quern::Value{"name " + std::to_string(id)} : quern::Value{static_cast<double>(id)};
      const quern::Value s{std::to_string(id / 2) + ".0"};  // the text of id * 0.5
      run_all(*insert, quern::Params{quern::Params::Positional{s, x}});
    }
    t.exec("COMMIT");
    return true;
  }();
  benchmark::DoNotOptimize(made);
  auto stmt = t.conn->prepare(state.range(0) == 0 ? "SELECT count(*) FROM t WHERE name IN (SELECT x FROM u)"
                                                  : "SELECT count(*) FROM t WHERE +value IN (SELECT s FROM u)");
  check(stmt.has_value(), "prepare probes");
  {
    auto rows = stmt->query(quern::Params{});
    check(rows.has_value(), "probes");
    auto row = rows->next();
    check(row.has_value() && *row && std::get<std::int64_t>((*row)->get_value(0).repr) == 1000, "a thousand found");
  }
  for (auto _ : state) run_all(*stmt, quern::Params{});
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_InSetUnderTextAffinity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
