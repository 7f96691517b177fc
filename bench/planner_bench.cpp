// Planning cost of the queries a registry look-up runs: a key look-up, a
// three-table join with USING and ON, and a grouped query over a view, each
// planned from a fresh copy of its parsed statement (the copy is part of the
// figure, as translation consumes the tree). The BM_Optimize figures plan
// and then optimise; their difference to BM_Plan is the optimiser's share.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>

#include "quern_core/schema/container.hpp"
#include "quern_core/translate/optimizer.hpp"
#include "quern_core/translate/select.hpp"
#include "quern_core/vdbe/builder.hpp"
#include "quern_sqlite3_parser/lexer/parser.hpp"

namespace {

using namespace quern_core;

// Builds the catalogue in memory from SQL text, with no database file behind it. Both plan_query
// and compile_query call it before their timed loop, so its cost stays out of the figures.
Schema registry_schema() {
  Schema schema;
  // Page 1 of an SQLite database holds the schema table, so root pages start at 2. The counter is
  // shared by both loops: the tables take 2 to 4 and the indexes 5 to 7, with no page used twice.
  quern_core::PageNumber root = 2;
  for (const char* sql :
       {"CREATE TABLE geodetic_crs(auth_name TEXT NOT NULL, code TEXT NOT NULL, name TEXT NOT NULL, "
        "description TEXT, type TEXT NOT NULL, datum_auth_name TEXT, datum_code TEXT, deprecated BOOLEAN NOT NULL, "
        "PRIMARY KEY (auth_name, code))",
        "CREATE TABLE geodetic_datum(auth_name TEXT NOT NULL, code TEXT NOT NULL, name TEXT NOT NULL, "
        "ellipsoid_auth_name TEXT, ellipsoid_code TEXT, deprecated BOOLEAN NOT NULL, PRIMARY KEY (auth_name, code))",
        "CREATE TABLE usage(auth_name TEXT NOT NULL, code TEXT NOT NULL, object_table_name TEXT NOT NULL, "
        "object_auth_name TEXT NOT NULL, object_code TEXT NOT NULL, extent_auth_name TEXT, extent_code TEXT)"}) {
    schema.add_btree_table(std::make_shared<BTreeTable>(*BTreeTable::from_sql(sql, root++)));
  }
  // Each index is built against its table, which is looked up by name and dereferenced, so this
  // loop must come after the tables are added.
  for (const auto& [table, sql] :
       {std::pair{"geodetic_crs", "CREATE UNIQUE INDEX crs_key ON geodetic_crs(auth_name, code)"},
        std::pair{"geodetic_datum", "CREATE UNIQUE INDEX datum_key ON geodetic_datum(auth_name, code)"},
        std::pair{"usage", "CREATE INDEX usage_object ON usage(object_auth_name, object_code)"}})
    schema.add_index(std::make_shared<Index>(*Index::from_sql(sql, root++, *schema.get_btree_table(table))));
  // The view joins the two tables on the columns of datum_key; BM_PlanGroupedView is the query
  // that reads it.
  schema.add_view(std::make_shared<View>(*View::from_sql(
      "CREATE VIEW crs_view AS SELECT c.auth_name, c.code, c.name, d.name AS datum_name FROM geodetic_crs c "
      "JOIN geodetic_datum d ON c.datum_auth_name = d.auth_name AND c.datum_code = d.code WHERE c.deprecated = 0",
      "crs_view")));
  return schema;
}

// Takes just the first statement of the text and moves the SELECT out of it. The result of next()
// is dereferenced unchecked and the variant is read as a SELECT, so the text must be a valid
// SELECT.
ast::Select parse(const char* sql) {
  quern_sqlite3_parser::lexer::sql::Parser parser(sql);
  auto cmd = parser.next();
  return std::move(std::get<ast::Stmt::Select>((*cmd)->stmt.node).select);
}

// The schema and the parsed statement are made once, outside the timed loop. The tree is const, so
// every iteration plans the same query.
void plan_query(benchmark::State& state, const char* sql, bool optimize = false) {
  const Schema schema = registry_schema();
  const ast::Select parsed = parse(sql);
  for (auto _ : state) {
    // A counter made inside the loop gives each iteration the same starting state, so table ids do
    // not grow with the number of iterations.
    TableRefIdCounter counter;
    auto plan = prepare_select_plan(schema, parsed, {}, {}, counter, QueryDestination{});
    if (!plan) {
      state.SkipWithError(plan.error().message().c_str());
      // SkipWithError only marks the run as failed; leaving a range-based benchmark loop takes an
      // explicit break. Without it the code below would dereference a plan that does not exist.
      break;
    }
    if (optimize) {
      // The result r is tested only for failure. The plan itself is what is passed in and what
      // DoNotOptimize keeps below.
      if (auto r = optimize_plan(*plan, schema); !r) {
        state.SkipWithError(r.error().message().c_str());
        break;
      }
    }
    benchmark::DoNotOptimize(plan);
  }
}

// Equality on both columns of crs_key, which is unique, so at most one row can match. The values
// stay as unbound parameters.
constexpr const char* kKeyLookup = "SELECT name, type, deprecated FROM geodetic_crs WHERE auth_name = ? AND code = ?";
// The first join tests both columns of datum_key. The left join tests both columns of usage_object
// plus object_table_name, which no index holds. With auth_name fixed to one value, entries of
// crs_key already run in the order of c.code.
constexpr const char* kThreeTableJoin =
    "SELECT c.name, d.name, u.extent_code FROM geodetic_crs c JOIN geodetic_datum d ON "
    "c.datum_auth_name = d.auth_name AND c.datum_code = d.code LEFT JOIN usage u ON "
    "u.object_table_name = 'geodetic_crs' AND u.object_auth_name = c.auth_name AND u.object_code = c.code "
    "WHERE c.auth_name = 'EPSG' AND c.deprecated = 0 ORDER BY c.code LIMIT 100";

void BM_PlanKeyLookup(benchmark::State& state) {
  plan_query(state, kKeyLookup);
}
BENCHMARK(BM_PlanKeyLookup);

// Shares its SQL constant with BM_PlanKeyLookup; subtracting the two figures makes sense only
// while both plan the same text.
void BM_OptimizeKeyLookup(benchmark::State& state) { plan_query(state, kKeyLookup, true); }
BENCHMARK(BM_OptimizeKeyLookup);

void BM_PlanThreeTableJoin(benchmark::State& state) {
  plan_query(state, kThreeTableJoin);
}
BENCHMARK(BM_PlanThreeTableJoin);

void BM_OptimizeThreeTableJoin(benchmark::State& state) { plan_query(state, kThreeTableJoin, true); }
BENCHMARK(BM_OptimizeThreeTableJoin);

void BM_PlanGroupedView(benchmark::State& state) {
  // ORDER BY 2 names the second result column, the count n. The view brings in a two-table join
  // below the grouping.
  plan_query(state, "SELECT datum_name, count(*) AS n FROM crs_view GROUP BY datum_name HAVING count(*) > 1 ORDER BY 2 DESC");
}
BENCHMARK(BM_PlanGroupedView);

// Planning and emission into a fresh builder, up to the finished program.
void compile_query(benchmark::State& state, const char* sql) {
  const Schema schema = registry_schema();
  const ast::Select parsed = parse(sql);
  for (auto _ : state) {
    // build() is called on an rvalue and uses the builder up, so each iteration needs a new one.
    // The order is begin_program, then translation into the builder, then build.
    vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{});
    builder.begin_program();
    auto columns = translate_select(schema, parsed, {}, builder, QueryDestination{});
    if (!columns) state.SkipWithError(columns.error().message().c_str());
    vdbe::Program program = std::move(builder).build(nullptr, false);
    benchmark::DoNotOptimize(program);
  }
}

void BM_CompileKeyLookup(benchmark::State& state) {
  compile_query(state, "SELECT name, type, deprecated FROM geodetic_crs WHERE auth_name = ? AND code = ?");
}
BENCHMARK(BM_CompileKeyLookup);

// Unlike kThreeTableJoin this query has no datum table and no ORDER BY, so its figure cannot be
// set against BM_PlanThreeTableJoin to get the cost of emission.
void BM_CompileTwoTableLeftJoin(benchmark::State& state) {
  compile_query(state,
                "SELECT c.name, u.extent_code FROM geodetic_crs c LEFT JOIN usage u ON "
                "u.object_table_name = 'geodetic_crs' AND u.object_auth_name = c.auth_name AND u.object_code = c.code "
                "WHERE c.auth_name = 'EPSG' AND c.deprecated = 0 LIMIT 100");
}
BENCHMARK(BM_CompileTwoTableLeftJoin);

}  // namespace
