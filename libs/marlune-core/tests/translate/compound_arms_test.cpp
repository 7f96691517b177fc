// A compound SELECT whose rows go straight out is planned, emitted and
// dropped one arm at a time. Its program and its errors must be those of the
// other road, which plans the whole statement, optimises it and then emits
// it: generated compounds of every operator, with arms that read tables,
// run subqueries, or fail while planned or while emitted, go both ways.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "emit_fixture.hpp"
#include "quern_core/translate/optimizer.hpp"
#include "quern_core/translate/select.hpp"

namespace quern_core::emit_test {
namespace {

// The listing of the program the whole plan gives, or its error.
std::vector<std::string> whole_plan(const Schema& schema, std::string_view sql) {
  vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{0, 0, 0, vdbe::CompileMode::Explain});
  builder.begin_program();
  ast::Select select = parse_select(sql);
  if (auto numbered = number_parameters(select, builder.parameters()); !numbered)
    return {"error: " + numbered.error().message()};
  auto plan = prepare_select_plan(schema, std::move(select), {}, {}, builder.table_ref_counter(), QueryDestination{});
  if (!plan) return {"error: " + plan.error().message()};
  if (auto optimised = optimize_plan(*plan, schema); !optimised) return {"error: " + optimised.error().message()};
  auto emitted = emit_program(builder, std::move(*plan), schema, {},
                              [](vdbe::ProgramBuilder&) -> QuernResult<void> { return {}; });
  if (!emitted) return {"error: " + emitted.error().message()};
  return listing(std::move(builder).build(nullptr, false));
}

std::vector<std::string> arm_by_arm(const Schema& schema, std::string_view sql) {
  Compiled c = compile(schema, sql);
  if (!c.result) return {"error: " + c.result.error().message()};
  return listing(c.program);
}

// One arm of n (1 or 2) columns; a failing one now and then.
std::string arm(std::mt19937& rng, int n, bool failing) {
  static const char* const good[][2] = {
      {"SELECT 1", "SELECT 1, 'a'"},
      {"SELECT a FROM t WHERE a > 1", "SELECT a, b FROM t WHERE a > 1"},
      {"SELECT x FROM u WHERE x = 1", "SELECT x, y FROM u WHERE x = 1"},
      {"VALUES (2)", "VALUES (2, 'b'), (3, NULL)"},
      {"SELECT DISTINCT b FROM t", "SELECT DISTINCT b, a FROM t"},
      {"SELECT count(*) FROM t", "SELECT count(*), max(b) FROM t"},
      {"SELECT (SELECT max(x) FROM u WHERE u.x = t.a) FROM t", "SELECT (SELECT max(x) FROM u), b FROM t"},
      {"SELECT a FROM t WHERE a IN (SELECT x FROM u)", "SELECT a, c FROM t WHERE b IN (SELECT y FROM u)"},
      {"SELECT y COLLATE NOCASE FROM u", "SELECT y COLLATE NOCASE, x FROM u"},
      {"SELECT s.v FROM (SELECT a AS v FROM t UNION SELECT 9) AS s", "SELECT s.v, 1 FROM (SELECT b AS v FROM t) AS s"},
  };
  // Refused while planned (the first three) or while emitted (the others).
  static const char* const bad[][2] = {
      {"SELECT nosuch FROM t", "SELECT nosuch, 1 FROM t"},
      {"SELECT a FROM t INDEXED BY nosuch", "SELECT a, b FROM t INDEXED BY nosuch"},
      {"SELECT count(*) OVER () FROM t", "SELECT count(*) OVER (), 1 FROM t"},
      {"SELECT substr()", "SELECT substr(), 1"},
      {"SELECT abs(1, 2)", "SELECT 1, abs(1, 2)"},
      {"SELECT a FROM t WHERE a MATCH 'x'", "SELECT a, b FROM t WHERE a MATCH 'x'"},
  };
  if (failing) return bad[rng() % std::size(bad)][n - 1];
  return good[rng() % std::size(good)][n - 1];
}

TEST(CompoundArms, ArmByArmGivesTheWholePlansProgramAndErrors) {
  const Schema schema = make_schema({"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT COLLATE NOCASE, c REAL)",
                                     "CREATE TABLE u(x INTEGER, y TEXT)", "CREATE INDEX ux ON u(x)"});
  const char* const ops[] = {" UNION ALL ", " UNION ", " EXCEPT ", " INTERSECT "};
  const char* const tails[] = {"", "", " LIMIT 3", " LIMIT 2 OFFSET 1", " LIMIT -1 OFFSET 2", " LIMIT 0"};
  std::mt19937 rng(4079);
  int failed = 0;
  int ok = 0;
  for (int i = 0; i < 1500; ++i) {
    const int n = 1 + static_cast<int>(rng() % 2);
    const int arms = 2 + static_cast<int>(rng() % 6);
    // Most statements fail in no arm; some in one; some in two.
    const int failing = rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 2) : 0;
    std::vector<bool> fails(arms, false);
    for (int f = 0; f < failing; ++f) fails[rng() % arms] = true;
    std::string sql = i % 7 == 0 ? "WITH w AS (SELECT 5 AS v) " : "";
    for (int k = 0; k < arms; ++k) {
      if (k != 0) sql += ops[rng() % 4];
      sql += i % 7 == 0 && k == 1 ? (n == 1 ? "SELECT v FROM w" : "SELECT v, v FROM w") : arm(rng, n, fails[k]);
    }
    sql += tails[rng() % std::size(tails)];
    const std::vector<std::string> want = whole_plan(schema, sql);
    ASSERT_EQ(arm_by_arm(schema, sql), want) << sql;
    (want.size() == 1 && want[0].starts_with("error: ") ? failed : ok) += 1;
  }
  // Both kinds were seen in numbers.
  EXPECT_GT(failed, 200);
  EXPECT_GT(ok, 800);
}

// A tree whose arms differ in width (the parser refuses such text) fails
// with the first arm, from the left, that differs from the last one; a
// planning error in a later arm comes first.
TEST(CompoundArms, WidthAndPlanningErrorsInTheWholeStatementsOrder) {
  const Schema schema = make_schema({"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)"});
  const auto widened = [](std::string_view sql, std::size_t arm) {
    ast::Select select = parse_select(sql);
    ast::OneSelect& one = arm == 0 ? *select.body.select : *(*select.body.compounds)[arm - 1].select;
    auto& inner = std::get<ast::OneSelect::Select>(one.value).inner;
    inner->columns.push_back(inner->columns.front());
    return select;
  };
  const auto error = [&](ast::Select select) {
    vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{});
    builder.begin_program();
    auto r = translate_select(schema, std::move(select), {}, builder, QueryDestination{});
    return r ? std::string("<ok>") : r.error().message();
  };
  const std::string width = " do not have the same number of result columns";
  EXPECT_EQ(error(widened("SELECT 1 UNION ALL SELECT 2 EXCEPT SELECT 3", 1)),
            "Parse error: SELECTs to the left and right of EXCEPT" + width);
  EXPECT_EQ(error(widened("SELECT 1 UNION ALL SELECT 2 EXCEPT SELECT 3", 2)),
            "Parse error: SELECTs to the left and right of UNION ALL" + width);
  EXPECT_EQ(error(widened("SELECT 1 UNION ALL SELECT 2 EXCEPT SELECT nosuch FROM t", 1)),
            "Parse error: Column nosuch not found");
  EXPECT_EQ(error(widened("SELECT substr() INTERSECT SELECT 2 UNION SELECT 3", 2)),
            "Parse error: SELECTs to the left and right of INTERSECT" + width);
}

}  // namespace
}  // namespace quern_core::emit_test
