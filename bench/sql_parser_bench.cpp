// Tokenizer and parser throughput on a schema-sized SQL text: tables with
// constraints, indexes, views and triggers, as a registry database holds
// them, plus the kind of queries run against it.

#include <benchmark/benchmark.h>

#include <string>

#include "quern_sqlite3_parser/lexer/parser.hpp"
#include "quern_sqlite3_parser/lexer/scan.hpp"

namespace {

using namespace quern_sqlite3_parser;

// Each round adds six top-level statements: table, index, trigger, view, SELECT and upsert, 360 in
// all. The text is only scanned and parsed, so it can name tables such as ellipsoid and usage that
// it never creates.
std::string schema_corpus() {
  std::string sql;
  for (int t = 0; t < 60; ++t) {
    const std::string n = "object_" + std::to_string(t);
    sql += "CREATE TABLE " + n + " (\n";
    sql += "  auth_name TEXT NOT NULL CHECK (length(auth_name) >= 1),\n";
    sql += "  code INTEGER_OR_TEXT NOT NULL,\n";
    sql += "  name TEXT NOT NULL COLLATE NOCASE,\n";
    sql += "  description TEXT,\n";
    sql += "  ellipsoid_auth_name TEXT, ellipsoid_code INTEGER_OR_TEXT,\n";
    sql += "  semi_major_axis FLOAT CHECK (semi_major_axis > 0), inv_flattening FLOAT DEFAULT 0.0,\n";
    sql += "  area_south FLOAT CHECK (area_south BETWEEN -90 AND 90), area_north FLOAT,\n";
    sql += "  deprecated BOOLEAN NOT NULL DEFAULT 0 CHECK (deprecated IN (0, 1)),\n";
    sql += "  CONSTRAINT pk_" + n + " PRIMARY KEY (auth_name, code),\n";
    sql += "  CONSTRAINT fk_" + n + " FOREIGN KEY (ellipsoid_auth_name, ellipsoid_code) REFERENCES ellipsoid "
           "(auth_name, code) ON DELETE CASCADE\n) WITHOUT ROWID;\n";
    sql += "CREATE INDEX idx_" + n + "_name ON " + n + " (name COLLATE NOCASE, code DESC) WHERE deprecated = 0;\n";
    // The semicolons inside the body belong to the trigger, which runs on to its END.
    sql += "CREATE TRIGGER " + n + "_insert BEFORE INSERT ON " + n + " FOR EACH ROW BEGIN\n";
    sql += "  SELECT RAISE(ABORT, 'insert on " + n + " violates constraint: bad ellipsoid') WHERE "
           "NEW.ellipsoid_auth_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM ellipsoid e WHERE e.auth_name = "
           "NEW.ellipsoid_auth_name AND e.code = NEW.ellipsoid_code);\n";
    sql += "  UPDATE usage SET count = count + 1 WHERE object_table_name = '" + n + "';\nEND;\n";
    sql += "CREATE VIEW " + n + "_view AS SELECT o.auth_name, o.code, o.name, u.scope, a.name AS area FROM " + n +
           " o LEFT JOIN usage u ON u.object_auth_name = o.auth_name AND u.object_code = o.code JOIN extent a "
           "USING (auth_name) WHERE o.deprecated = 0 ORDER BY o.name LIMIT 1000;\n";
    // Mixes numbered (?1) and named (:s) parameters so that both forms are covered.
    sql += "SELECT auth_name, code, name FROM " + n + " WHERE auth_name = ?1 AND code = ?2 AND (area_south < :s "
           "OR area_north > :n) ORDER BY CASE WHEN deprecated THEN 1 ELSE 0 END, name;\n";
    sql += "INSERT INTO " + n + " (auth_name, code, name, deprecated) VALUES ('EPSG', " + std::to_string(4000 + t) +
           ", 'name " + std::to_string(t) + "', 0) ON CONFLICT (auth_name, code) DO UPDATE SET name = "
           "excluded.name;\n";
  }
  return sql;
}

// Built on the first call and kept until the program ends. Both benchmarks call this before their
// timed loops, so building the text is not measured.
const std::string& corpus() {
  static const std::string sql = schema_corpus();
  return sql;
}

void BM_Tokenize(benchmark::State& state) {
  const std::string& sql = corpus();
  std::size_t tokens = 0;
  for (auto _ : state) {
    // The scanner keeps its offset between calls: each scan() gets the whole text and goes on from
    // there. A new pass therefore needs a new scanner.
    lexer::Scanner scanner;
    for (;;) {
      auto r = scanner.scan(sql);
      if (!r || !r->token) break;
      ++tokens;
    }
    // Using the final offset keeps the compiler from dropping the scan as unused work.
    benchmark::DoNotOptimize(scanner.offset());
  }
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sql.size()));
}
BENCHMARK(BM_Tokenize);

void BM_Parse(benchmark::State& state) {
  const std::string& sql = corpus();
  std::size_t statements = 0;
  std::size_t tokens_per_pass = 0;
  {
    // An untimed scan counts the tokens of one pass, since the loop below sees only statements.
    lexer::Scanner scanner;
    while (true) {
      auto r = scanner.scan(sql);
      if (!r || !r->token) break;
      ++tokens_per_pass;
    }
  }
  for (auto _ : state) {
    lexer::sql::Parser parser(sql);
    for (;;) {
      auto r = parser.next();
      // A parse error marks the benchmark as failed and returns before any counter is set.
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      // An empty result without an error is the end of the text.
      if (!*r) break;
      ++statements;
      benchmark::DoNotOptimize(&**r);
    }
  }
  state.counters["statements/s"] = benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kIsRate);
  // statements already adds up over all iterations, while tokens_per_pass covers one and must be
  // multiplied. kIsRate then divides by the elapsed time, giving a figure to set beside that of
  // BM_Tokenize.
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens_per_pass * state.iterations()),
                                                  benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sql.size()));
}
BENCHMARK(BM_Parse);

}  // namespace
