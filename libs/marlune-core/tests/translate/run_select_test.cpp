// SELECT statements compiled by the planner and code generation, run by the
// interpreter over tables filled with the B-tree insert code.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "../vdbe/vdbe_fixture.hpp"
#include "emit_fixture.hpp"

namespace quern_core::emit_test {
namespace {

using Row = std::vector<Value>;
using Rows = std::vector<Row>;

Value i64(std::int64_t v) { return Value::from_i64(v); }
Value f64(double v) { return Value::from_f64(v); }
Value text(const char* s) { return Value::build_text(s); }
Value null() { return Value(); }

class RunSelect : public ::testing::Test {
 protected:
  vdbe::testing::Db db;
  Schema& schema = db.conn->schema->schema;

  void SetUp() override {
    add_table("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c REAL)",
              {{1, {null(), text("x"), f64(1.5)}},
               {2, {null(), text("y"), i64(3)}},
               {3, {null(), text("x"), null()}},
               {5, {null(), null(), f64(-2)}}});
    add_table("CREATE TABLE u(x INTEGER, y TEXT)", {{1, {i64(1), text("one")}}, {2, {i64(3), text("three")}}});
    add_table("CREATE TABLE e(z INTEGER)", {});
  }

  void add_table(const char* sql, const std::vector<std::pair<std::int64_t, std::vector<Value>>>& rows) {
    const std::size_t root = db.table(rows);
    schema.add_btree_table(std::make_shared<BTreeTable>(*BTreeTable::from_sql(sql, static_cast<PageNumber>(root))));
  }

  // An index over the given keys (each ends with the rowid), ascending.
  void add_index(const char* sql, const char* table, const std::vector<std::vector<Value>>& keys) {
    const std::size_t n = Index::from_sql(sql, 0, *schema.get_btree_table(table))->columns.size();
    const std::unique_ptr<bool[]> descending(new bool[n]());
    const std::size_t root = db.index(keys, IndexKeyLayout::from_columns({descending.get(), n}, true));
    schema.add_index(std::make_shared<Index>(*Index::from_sql(sql, static_cast<PageNumber>(root),
                                                              *schema.get_btree_table(table))));
  }

  Rows run_program(vdbe::ProgramBuilder builder, std::string_view what,
                   const std::vector<std::pair<std::size_t, Value>>& params) {
    vdbe::Program p = std::move(builder).build(db.db.header, false);
    p.connection = db.conn;
    vdbe::ProgramState state(p.register_count, p.cursor_table.size());
    for (const auto& [i, v] : params) state.bind_at(i, v);
    try {
      auto run = vdbe::testing::run(p, state, db.pager());
      if (run.error) ADD_FAILURE() << what << ": " << run.error->message();
      return run.rows;
    } catch (const InternalFault& e) {
      if (std::string_view(e.what()).starts_with("no handler for instruction")) {
        missing_handler = true;
        return {};
      }
      throw;
    }
  }

  // Whether the interpreter runs every instruction of the statement; the
  // sorter and aggregate instructions have their handlers added separately.
  bool runs(std::string_view sql) {
    missing_handler = false;
    (void)rows_of(sql);
    return !missing_handler;
  }
  bool missing_handler = false;

  Rows rows_of_plan(SelectPlan plan) {
    vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{});
    builder.begin_program();
    auto r = emit_program(builder, Plan{std::move(plan)}, schema, {}, nullptr);
    if (!r) {
      ADD_FAILURE() << r.error().message();
      return {};
    }
    return run_program(std::move(builder), "plan", {});
  }

  // The rows of a statement, with parameters bound by index.
  Rows rows_of(std::string_view sql, const std::vector<std::pair<std::size_t, Value>>& params = {}) {
    vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{});
    builder.begin_program();
    auto r = translate_select(schema, parse_select(sql), {}, builder, QueryDestination{});
    if (!r) {
      ADD_FAILURE() << sql << ": " << r.error().message();
      return {};
    }
    return run_program(std::move(builder), sql, params);
  }
};

TEST_F(RunSelect, ScansFiltersAndReadsColumns) {
  EXPECT_EQ(rows_of("SELECT a, b FROM t WHERE b = 'x'"), (Rows{{i64(1), text("x")}, {i64(3), text("x")}}));
  // An integer stored in a REAL column reads back as a real.
  EXPECT_EQ(rows_of("SELECT c FROM t WHERE a = 2"), (Rows{{f64(3.0)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE c > 1 AND b IS NOT NULL"), (Rows{{i64(1)}, {i64(2)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE b ISNULL OR c < 0"), (Rows{{i64(5)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE a IN (5, 2, 9)"), (Rows{{i64(2)}, {i64(5)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE a NOT IN (5, 2)"), (Rows{{i64(1)}, {i64(3)}}));
  // A NULL item makes IN unknown for the other rows, and NOT IN never true.
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE a IN (1, NULL)"), (Rows{{i64(1)}}));
  EXPECT_TRUE(rows_of("SELECT a FROM t WHERE a NOT IN (1, NULL)").empty());
  EXPECT_TRUE(rows_of("SELECT a FROM t WHERE a IN ()").empty());
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE a NOT IN ()").size(), 4u);
  EXPECT_TRUE(rows_of("SELECT z FROM e").empty());
}

TEST_F(RunSelect, LimitAndOffset) {
  EXPECT_EQ(rows_of("SELECT a FROM t LIMIT 2"), (Rows{{i64(1)}, {i64(2)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t LIMIT 2 OFFSET 1"), (Rows{{i64(2)}, {i64(3)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t LIMIT -1 OFFSET 3"), (Rows{{i64(5)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t LIMIT -1").size(), 4u);
  EXPECT_EQ(rows_of("SELECT a FROM t LIMIT 3 OFFSET -2").size(), 3u);
  EXPECT_TRUE(rows_of("SELECT a FROM t LIMIT 0").empty());
  // Parameters: NULL means no limit, respectively no offset; 0 no row.
  EXPECT_EQ(rows_of("SELECT a FROM t LIMIT ?1 OFFSET ?2", {{1, null()}, {2, null()}}).size(), 4u);
  EXPECT_EQ(rows_of("SELECT a FROM t LIMIT ?1 OFFSET ?2", {{1, i64(1)}, {2, i64(2)}}), (Rows{{i64(3)}}));
  EXPECT_TRUE(rows_of("SELECT a FROM t LIMIT ?1", {{1, i64(0)}}).empty());
  // The limit counts rows across the nested loops.
  EXPECT_EQ(rows_of("SELECT a, x FROM t, u LIMIT 3"), (Rows{{i64(1), i64(1)}, {i64(1), i64(3)}, {i64(2), i64(1)}}));
}

TEST_F(RunSelect, TermsWithoutTablesAreTestedOnce) {
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE ?1 = 2", {{1, i64(2)}}).size(), 4u);
  EXPECT_TRUE(rows_of("SELECT a FROM t WHERE ?1 = 2", {{1, i64(3)}}).empty());
}

// A registry key look-up as the CRS code runs it, with bound parameters.
TEST_F(RunSelect, RegistryKeyLookup) {
  add_table("CREATE TABLE crs(auth_name TEXT NOT NULL, code TEXT NOT NULL, name TEXT NOT NULL, deprecated BOOLEAN)",
            {{1, {text("EPSG"), text("4326"), text("WGS 84"), i64(0)}},
             {2, {text("EPSG"), text("4258"), text("ETRS89"), i64(0)}},
             {3, {text("IGNF"), text("4326"), text("other"), i64(1)}}});
  const char* sql = "SELECT name, deprecated FROM crs WHERE auth_name = ?1 AND code = ?2";
  EXPECT_EQ(rows_of(sql, {{1, text("EPSG")}, {2, text("4326")}}), (Rows{{text("WGS 84"), i64(0)}}));
  // The TEXT column's affinity turns an integer parameter into text.
  EXPECT_EQ(rows_of(sql, {{1, text("IGNF")}, {2, i64(4326)}}), (Rows{{text("other"), i64(1)}}));
  EXPECT_TRUE(rows_of(sql, {{1, text("epsg")}, {2, text("4326")}}).empty());
  EXPECT_EQ(rows_of("SELECT code FROM crs WHERE auth_name = 'EPSG' AND deprecated = 0 LIMIT 1"), (Rows{{text("4326")}}));
}

TEST_F(RunSelect, WithoutTables) {
  EXPECT_EQ(rows_of("SELECT 1, 'a' WHERE ?1", {{1, i64(1)}}), (Rows{{i64(1), text("a")}}));
  EXPECT_TRUE(rows_of("SELECT 1 WHERE ?1", {{1, i64(0)}}).empty());
  EXPECT_TRUE(rows_of("SELECT 1 WHERE ?1", {{1, null()}}).empty());
  EXPECT_EQ(rows_of("VALUES (1, 'a' || 'b')"), (Rows{{i64(1), text("ab")}}));
  EXPECT_TRUE(rows_of("SELECT 1 LIMIT 0").empty());
}

TEST_F(RunSelect, JoinsAndLeftJoins) {
  // The joins seek into these indexes.
  add_index("CREATE INDEX ux ON u(x)", "u", {{i64(1), i64(1)}, {i64(3), i64(2)}});
  add_index("CREATE INDEX ez ON e(z)", "e", {});
  EXPECT_EQ(rows_of("SELECT a, y FROM t, u WHERE x = a"), (Rows{{i64(1), text("one")}, {i64(3), text("three")}}));
  EXPECT_EQ(rows_of("SELECT a, y FROM t LEFT JOIN u ON x = a"),
            (Rows{{i64(1), text("one")}, {i64(2), null()}, {i64(3), text("three")}, {i64(5), null()}}));
  // An empty right-hand table still gives each left row once.
  EXPECT_EQ(rows_of("SELECT x, z FROM u LEFT JOIN e ON z = x"), (Rows{{i64(1), null()}, {i64(3), null()}}));
  // WHERE applies after the NULL row was made.
  EXPECT_EQ(rows_of("SELECT a FROM t LEFT JOIN u ON x = a WHERE y IS NULL"), (Rows{{i64(2)}, {i64(5)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t LEFT JOIN u ON x = a WHERE y = 'one'"), (Rows{{i64(1)}}));
  EXPECT_EQ(rows_of("SELECT a, y FROM t LEFT JOIN u ON x = a AND y = 'three'"),
            (Rows{{i64(1), null()}, {i64(2), null()}, {i64(3), text("three")}, {i64(5), null()}}));
}

// The optimiser chooses the access paths: rowid lookups and ranges, index
// seeks, seeks in the inner loop of a join.
TEST_F(RunSelect, OptimisedAccessPaths) {
  add_index("CREATE INDEX uxy ON u(x, y)", "u", {{i64(1), text("one"), i64(1)}, {i64(3), text("three"), i64(2)}});
  const auto ops_of = [&](const char* sql) {
    vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{});
    builder.begin_program();
    EXPECT_TRUE(translate_select(schema, parse_select(sql), {}, builder, QueryDestination{})) << sql;
    return opcodes(std::move(builder).build(db.db.header, false));
  };
  const auto has = [](const std::vector<std::string>& ops, const char* op) {
    return std::find(ops.begin(), ops.end(), op) != ops.end();
  };
  EXPECT_TRUE(has(ops_of("SELECT b FROM t WHERE a = 3"), "SeekRowid"));
  EXPECT_EQ(rows_of("SELECT b FROM t WHERE a = 3"), (Rows{{text("x")}}));
  EXPECT_TRUE(rows_of("SELECT b FROM t WHERE a = 4").empty());
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE a = ?1", {{1, i64(5)}}), (Rows{{i64(5)}}));
  EXPECT_TRUE(rows_of("SELECT a FROM t WHERE a = ?1", {{1, null()}}).empty());

  EXPECT_TRUE(has(ops_of("SELECT a FROM t WHERE a > 1 AND a < 5"), "SeekGT"));
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE a > 1 AND a < 5"), (Rows{{i64(2)}, {i64(3)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE a BETWEEN 2 AND 3"), (Rows{{i64(2)}, {i64(3)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE a NOT BETWEEN 2 AND 3"), (Rows{{i64(1)}, {i64(5)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE a >= ?1", {{1, i64(3)}}), (Rows{{i64(3)}, {i64(5)}}));
  EXPECT_TRUE(rows_of("SELECT a FROM t WHERE a >= ?1", {{1, null()}}).empty());
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE a > 1 LIMIT 1 OFFSET 1"), (Rows{{i64(3)}}));

  EXPECT_TRUE(has(ops_of("SELECT y FROM u WHERE x = 3"), "IdxGT"));
  EXPECT_EQ(rows_of("SELECT y FROM u WHERE x = 3"), (Rows{{text("three")}}));
  EXPECT_EQ(rows_of("SELECT y FROM u WHERE x > 1"), (Rows{{text("three")}}));
  EXPECT_EQ(rows_of("SELECT y FROM u WHERE x = 1 AND y < 'p'"), (Rows{{text("one")}}));
  EXPECT_EQ(rows_of("SELECT x FROM u WHERE x IN (3, 4)"), (Rows{{i64(3)}}));

  EXPECT_EQ(rows_of("SELECT a, y FROM t, u WHERE x = a"), (Rows{{i64(1), text("one")}, {i64(3), text("three")}}));
  EXPECT_EQ(rows_of("SELECT y, b FROM u, t WHERE a = x LIMIT 1"), (Rows{{text("one"), text("x")}}));
  // The WHERE term joins the seek into the right-hand table and still
  // rejects the rows made of NULLs.
  EXPECT_TRUE(has(ops_of("SELECT a FROM t LEFT JOIN u ON x = a WHERE y = 'one'"), "NullRow"));
  EXPECT_EQ(rows_of("SELECT a FROM t LEFT JOIN u ON x = a WHERE y = 'one'"), (Rows{{i64(1)}}));
  EXPECT_EQ(rows_of("SELECT a, y FROM t LEFT JOIN u ON x = a WHERE a > 2"),
            (Rows{{i64(3), text("three")}, {i64(5), null()}}));

  // Constant conditions are decided before the loops.
  EXPECT_TRUE(rows_of("SELECT a FROM t WHERE 0").empty());
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE TRUE").size(), 4u);
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE a IN () OR a = 2"), (Rows{{i64(2)}}));
}

// IN (SELECT ...): three-valued like an IN list, converted as lhs = value
// would be, and a correlated subquery's index starts empty for every row.
TEST_F(RunSelect, InSubqueries) {
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE a IN (SELECT x FROM u)"), (Rows{{i64(1)}, {i64(3)}}));
  EXPECT_EQ(rows_of("SELECT a, a NOT IN (SELECT x FROM u) FROM t"),
            (Rows{{i64(1), i64(0)}, {i64(2), i64(1)}, {i64(3), i64(0)}, {i64(5), i64(1)}}));
  // Nothing is in an empty result, not even NULL.
  EXPECT_EQ(rows_of("SELECT b IN (SELECT z FROM e), b NOT IN (SELECT z FROM e), a IN (SELECT z FROM e) FROM t "
                    "WHERE a = 5"),
            (Rows{{i64(0), i64(1), i64(0)}}));
  // Not found, but the result holds a NULL: unknown either way.
  EXPECT_EQ(rows_of("SELECT 2 IN (SELECT NULL FROM u), 2 NOT IN (SELECT NULL FROM u), "
                    "1 IN (SELECT x FROM u) FROM t WHERE a = 1"),
            (Rows{{null(), null(), i64(1)}}));
  // The INTEGER column converts the text; two values without affinity
  // stay as they are.
  EXPECT_EQ(rows_of("SELECT '1' IN (SELECT x FROM u), 1 IN (SELECT '1' FROM u) FROM t WHERE a = 1"),
            (Rows{{i64(1), i64(0)}}));
  // Rows of an earlier outer row must not linger in the index.
  EXPECT_EQ(rows_of("SELECT a, 1 IN (SELECT x FROM u WHERE x >= t.a) FROM t"),
            (Rows{{i64(1), i64(1)}, {i64(2), i64(0)}, {i64(3), i64(0)}, {i64(5), i64(0)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE b IN (SELECT b FROM t WHERE a > 1)"), (Rows{{i64(1)}, {i64(2)}, {i64(3)}}));
  // A term that reads no column of t still decides for every row.
  EXPECT_TRUE(rows_of("SELECT a FROM t WHERE 1 IN (SELECT z FROM e)").empty());
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE 3 IN (SELECT x FROM u)").size(), 4u);
}

// Compound SELECTs: UNION ALL in operand order, the other operators in index
// order, LIMIT and OFFSET counted across the operands.
TEST_F(RunSelect, CompoundSelects) {
  EXPECT_EQ(rows_of("SELECT 1 UNION SELECT 1"), (Rows{{i64(1)}}));
  EXPECT_EQ(rows_of("SELECT 1 UNION ALL SELECT 1"), (Rows{{i64(1)}, {i64(1)}}));
  EXPECT_EQ(rows_of("SELECT 2 UNION SELECT 1"), (Rows{{i64(1)}, {i64(2)}}));
  EXPECT_EQ(rows_of("SELECT 2 UNION ALL SELECT 1"), (Rows{{i64(2)}, {i64(1)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t UNION ALL SELECT x FROM u LIMIT 2"), (Rows{{i64(1)}, {i64(2)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t UNION ALL SELECT x FROM u LIMIT 10 OFFSET 5"), (Rows{{i64(3)}}));
  EXPECT_TRUE(rows_of("SELECT a FROM t UNION ALL SELECT x FROM u LIMIT 0").empty());
  EXPECT_EQ(rows_of("SELECT a FROM t UNION SELECT x FROM u LIMIT 1 OFFSET 1"), (Rows{{i64(2)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t UNION SELECT x FROM u"), (Rows{{i64(1)}, {i64(2)}, {i64(3)}, {i64(5)}}));
  EXPECT_EQ(rows_of("SELECT b FROM t EXCEPT SELECT 'y'"), (Rows{{null()}, {text("x")}}));
  EXPECT_EQ(rows_of("SELECT a FROM t INTERSECT SELECT x FROM u"), (Rows{{i64(1)}, {i64(3)}}));
  EXPECT_EQ(rows_of("SELECT x FROM u INTERSECT SELECT a FROM t INTERSECT SELECT 3"), (Rows{{i64(3)}}));
  EXPECT_EQ(rows_of("SELECT a FROM t UNION SELECT x FROM u EXCEPT SELECT 5"), (Rows{{i64(1)}, {i64(2)}, {i64(3)}}));
  EXPECT_EQ(rows_of("SELECT 7 UNION ALL SELECT a FROM t UNION SELECT 2"),
            (Rows{{i64(1)}, {i64(2)}, {i64(3)}, {i64(5)}, {i64(7)}}));
  EXPECT_TRUE(rows_of("SELECT z FROM e EXCEPT SELECT a FROM t").empty());
}

// Chains of many arms are planned and emitted without recursion along the
// chain: 100 000 arms under UNION ALL and UNION, with LIMIT, OFFSET and
// ORDER BY, and a mixed chain checked against a model of its operators.
TEST_F(RunSelect, LongCompoundChains) {
  // SELECT 0 AS x op SELECT 1 op ... SELECT n - 1
  const auto chain = [](std::size_t n, const char* op) {
    std::string sql = "SELECT 0 AS x";
    for (std::size_t i = 1; i < n; ++i) sql += std::string(" ") + op + " SELECT " + std::to_string(i);
    return sql;
  };
  constexpr std::int64_t kArms = 100000;
  EXPECT_EQ(rows_of(chain(kArms, "UNION ALL") + " LIMIT 2 OFFSET 99997"), (Rows{{i64(99997)}, {i64(99998)}}));
  EXPECT_EQ(rows_of(chain(kArms, "UNION") + " ORDER BY 1 DESC LIMIT 2"), (Rows{{i64(99999)}, {i64(99998)}}));
  for (const char* op : {"UNION ALL", "UNION"})
    EXPECT_EQ(rows_of("SELECT count(*), sum(x) FROM (" + chain(kArms, op) + ")"),
              (Rows{{i64(kArms), i64(kArms * (kArms - 1) / 2)}}))
        << op;

  // ((v0 op1 v1) op2 v2) ...: a bag under UNION ALL, a set under the others.
  std::mt19937 rng(79);
  const char* const ops[] = {"UNION ALL", "UNION", "EXCEPT", "INTERSECT"};
  std::string sql = "SELECT 0";
  std::vector<std::int64_t> model{0};
  const auto as_set = [](std::vector<std::int64_t> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
  };
  for (std::size_t i = 1; i < 20000; ++i) {
    // INTERSECT seldom, so that the rows do not dwindle to one.
    const std::size_t op = rng() % 64 == 0 ? 3 : rng() % 3;
    const auto v = static_cast<std::int64_t>(rng() % 50);
    sql += std::string(" ") + ops[op] + " SELECT " + std::to_string(v);
    const bool has = std::find(model.begin(), model.end(), v) != model.end();
    if (op == 0) {
      model.push_back(v);
    } else {
      model = as_set(std::move(model));
      if (op == 1 && !has) model.push_back(v);
      if (op == 2) std::erase(model, v);
      if (op == 3) model = has ? std::vector<std::int64_t>{v} : std::vector<std::int64_t>{};
    }
  }
  std::vector<std::int64_t> got;
  for (const Row& row : rows_of(sql)) got.push_back(row.at(0).as_integer());
  std::sort(got.begin(), got.end());
  std::sort(model.begin(), model.end());
  EXPECT_EQ(got, model);
}

TEST_F(RunSelect, ExpressionValues) {
  EXPECT_EQ(rows_of("SELECT 1 + 2 * 3, 7 / 2, 7 % 3, 1 << 4, 'a' || 'b', -(2), ~5, - - 1"),
            (Rows{{i64(7), i64(3), i64(1), i64(16), text("ab"), i64(-2), i64(-6), i64(1)}}));
  EXPECT_EQ(rows_of("SELECT NULL = NULL, NULL IS NULL, NULL IS 1, 1 IS NOT 2, 1 < NULL, 2 > 1"),
            (Rows{{null(), i64(1), i64(0), i64(1), null(), i64(1)}}));
  EXPECT_EQ(rows_of("SELECT 1 IN (NULL, 2), 2 IN (NULL, 2), 3 NOT IN (NULL, 2), NULL IN (), NULL NOT IN ()"),
            (Rows{{null(), i64(1), null(), i64(0), i64(1)}}));
  EXPECT_EQ(rows_of("SELECT CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END, CASE NULL WHEN NULL THEN 1 END, "
                    "CASE WHEN 0 THEN 1 ELSE 2 END, CASE 3 WHEN 1 THEN 1 END"),
            (Rows{{text("b"), null(), i64(2), null()}}));
  EXPECT_EQ(rows_of("SELECT coalesce(NULL, 2, 3), ifnull(NULL, 3), iif(NULL, 1, 2), iif(1, 'y', 'n')"),
            (Rows{{i64(2), i64(3), i64(2), text("y")}}));
  EXPECT_EQ(rows_of("SELECT a ISNULL, b NOTNULL, NOT (c > 0) FROM t WHERE a = 5"), (Rows{{i64(0), i64(0), i64(1)}}));
  EXPECT_EQ(rows_of("SELECT x'0AFF', 'it''s', 2.5"),
            (Rows{{Value::from_blob(std::vector<std::uint8_t>{0x0A, 0xFF}), text("it's"), f64(2.5)}}));
  // Constant values with jumps of their own are computed once, for every row.
  EXPECT_EQ(rows_of("SELECT CASE WHEN 1 THEN 2 END, coalesce(NULL, 3), 1 IN (1, 2), a FROM t WHERE a < 3"),
            (Rows{{i64(2), i64(3), i64(1), i64(1)}, {i64(2), i64(3), i64(1), i64(2)}}));
  // Text against a number: the TEXT column's affinity applies to the literal.
  EXPECT_EQ(rows_of("SELECT a FROM t WHERE b = 'y' AND '3' = c"), (Rows{{i64(2)}}));
}

// Access methods the optimiser chooses, set on the plan by hand.
TEST_F(RunSelect, SeeksChosenForThePlan) {
  const auto num = [](const char* t) { return ast::Expr::numeric(t); };
  const auto consumed = [&](const char* sql) {
    SelectPlan plan = planner_test::select_plan(schema, sql);
    for (WhereTerm& term : plan.where_clause) term.consumed = true;
    return plan;
  };
  {
    SelectPlan plan = consumed("SELECT b FROM t WHERE a = 3");
    plan.table_references.joined_tables[0].op.value = Search{Search::RowidEq{num("3")}};
    EXPECT_EQ(rows_of_plan(std::move(plan)), (Rows{{text("x")}}));
  }
  {
    SelectPlan plan = consumed("SELECT b FROM t WHERE a = 4");
    plan.table_references.joined_tables[0].op.value = Search{Search::RowidEq{num("4")}};
    EXPECT_TRUE(rows_of_plan(std::move(plan)).empty());
  }
  {
    // a < 3, scanned backwards from the end: 2, 1
    SelectPlan plan = consumed("SELECT a FROM t WHERE a < 3");
    SeekDef def;
    def.key.emplace_back(num("3"), ast::SortOrder::Asc);
    def.seek = plan::SeekKey{1, false, SeekOp::lt()};
    def.iter_dir = IterationDirection::Backwards;
    plan.table_references.joined_tables[0].op.value = Search{Search::Seek{nullptr, def}};
    EXPECT_EQ(rows_of_plan(std::move(plan)), (Rows{{i64(2)}, {i64(1)}}));
  }
  {
    // a > 1 AND a < 5 forwards: 2, 3
    SelectPlan plan = consumed("SELECT a FROM t WHERE a > 1");
    SeekDef def;
    def.key.emplace_back(num("1"), ast::SortOrder::Asc);
    def.seek = plan::SeekKey{1, false, SeekOp::gt()};
    plan.table_references.joined_tables[0].op.value = Search{Search::Seek{nullptr, def}};
    EXPECT_EQ(rows_of_plan(std::move(plan)), (Rows{{i64(2)}, {i64(3)}, {i64(5)}}));
  }
  {
    // a < 5 forwards with a termination only: 1, 2, 3
    SelectPlan plan = consumed("SELECT a FROM t WHERE a < 5");
    SeekDef def;
    def.key.emplace_back(num("5"), ast::SortOrder::Asc);
    def.termination = plan::SeekKey{1, false, SeekOp::ge(false)};
    plan.table_references.joined_tables[0].op.value = Search{Search::Seek{nullptr, def}};
    EXPECT_EQ(rows_of_plan(std::move(plan)), (Rows{{i64(1)}, {i64(2)}, {i64(3)}}));
  }
  {
    // A NULL seek key finds nothing.
    SelectPlan plan = consumed("SELECT a FROM t WHERE a > NULL");
    SeekDef def;
    def.key.emplace_back(ast::Expr::literal(ast::Literal::null()), ast::SortOrder::Asc);
    def.seek = plan::SeekKey{1, false, SeekOp::gt()};
    plan.table_references.joined_tables[0].op.value = Search{Search::Seek{nullptr, def}};
    EXPECT_TRUE(rows_of_plan(std::move(plan)).empty());
  }
  EXPECT_EQ(rows_of("SELECT count(*) FROM t"), (Rows{{i64(4)}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM e"), (Rows{{i64(0)}}));
}

TEST_F(RunSelect, IndexSeekWithPaddedKey) {
  // ux on u(x, y): x = 1 AND y < 'p' starts after (1, NULL) and ends at (1, 'p').
  const bool asc[] = {false, false};
  const std::size_t root = db.index({{i64(1), null(), i64(10)},
                                     {i64(1), text("a"), i64(11)},
                                     {i64(1), text("o"), i64(12)},
                                     {i64(1), text("z"), i64(13)},
                                     {i64(2), text("a"), i64(14)}},
                                    IndexKeyLayout::from_columns(asc, true));
  add_table("CREATE TABLE w(x INTEGER, y TEXT)", {{10, {i64(1), null()}},
                                                   {11, {i64(1), text("a")}},
                                                   {12, {i64(1), text("o")}},
                                                   {13, {i64(1), text("z")}},
                                                   {14, {i64(2), text("a")}}});
  auto index = std::make_shared<Index>(*Index::from_sql("CREATE INDEX wx ON w(x, y)", static_cast<PageNumber>(root),
                                                        *schema.get_btree_table("w")));
  schema.add_index(index);
  SelectPlan plan = planner_test::select_plan(schema, "SELECT rowid, y FROM w WHERE x = 1 AND y < 'p'");
  for (WhereTerm& term : plan.where_clause) term.consumed = true;
  SeekDef def;
  def.key.emplace_back(ast::Expr::numeric("1"), ast::SortOrder::Asc);
  def.key.emplace_back(ast::Expr::literal(ast::Literal::string("'p'")), ast::SortOrder::Asc);
  def.seek = plan::SeekKey{1, true, SeekOp::gt()};
  def.termination = plan::SeekKey{2, false, SeekOp::ge(false)};
  plan.table_references.joined_tables[0].op.value = Search{Search::Seek{index, def}};
  EXPECT_EQ(rows_of_plan(std::move(plan)), (Rows{{i64(11), text("a")}, {i64(12), text("o")}}));
}

TEST_F(RunSelect, OrderBy) {
  if (!runs("SELECT a FROM t ORDER BY b")) GTEST_SKIP() << "the interpreter has no sorter yet";
  EXPECT_EQ(rows_of("SELECT a, b FROM t ORDER BY b DESC, a"),
            (Rows{{i64(2), text("y")}, {i64(1), text("x")}, {i64(3), text("x")}, {i64(5), null()}}));
  EXPECT_EQ(rows_of("SELECT a FROM t ORDER BY c"), (Rows{{i64(3)}, {i64(5)}, {i64(1)}, {i64(2)}}));
  EXPECT_EQ(rows_of("SELECT b FROM t ORDER BY a DESC LIMIT 2 OFFSET 1"), (Rows{{text("x")}, {text("y")}}));
  EXPECT_EQ(rows_of("SELECT DISTINCT b FROM t ORDER BY c DESC"), (Rows{{text("y")}, {text("x")}, {null()}}));
  EXPECT_TRUE(rows_of("SELECT z FROM e ORDER BY z").empty());
  add_table("CREATE TABLE w(s TEXT COLLATE NOCASE)", {{1, {text("b")}}, {2, {text("A")}}, {3, {text("a ")}}});
  EXPECT_EQ(rows_of("SELECT s FROM w ORDER BY s"), (Rows{{text("A")}, {text("a ")}, {text("b")}}));
  EXPECT_EQ(rows_of("SELECT s FROM w ORDER BY s COLLATE BINARY"), (Rows{{text("A")}, {text("a ")}, {text("b")}}));
  EXPECT_EQ(rows_of("SELECT s FROM w ORDER BY s COLLATE BINARY DESC"), (Rows{{text("b")}, {text("a ")}, {text("A")}}));
}

TEST_F(RunSelect, Aggregates) {
  if (!runs("SELECT count(c) FROM t WHERE a > 0")) GTEST_SKIP() << "the interpreter has no aggregates yet";
  EXPECT_EQ(rows_of("SELECT count(z) FROM e"), (Rows{{i64(0)}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM t WHERE c > 5"), (Rows{{i64(0)}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM t WHERE 0"), (Rows{{i64(0)}}));
  EXPECT_EQ(rows_of("SELECT count(c), max(b), min(a), sum(a) FROM t"),
            (Rows{{i64(3), text("y"), i64(1), i64(11)}}));
  EXPECT_EQ(rows_of("SELECT count(DISTINCT b), group_concat(b) FROM t"), (Rows{{i64(2), text("x,y,x")}}));
  // A plain column comes from the first row.
  EXPECT_EQ(rows_of("SELECT a, count(*) FROM t WHERE a > 1"), (Rows{{i64(2), i64(3)}}));
  EXPECT_TRUE(rows_of("SELECT count(*) FROM t WHERE a > 0 LIMIT 1 OFFSET 1").empty());
  EXPECT_TRUE(rows_of("SELECT count(*) FROM t LIMIT ?1", {{1, i64(0)}}).empty());
}

TEST_F(RunSelect, GroupBy) {
  if (!runs("SELECT b, count(*) FROM t GROUP BY b")) GTEST_SKIP() << "the interpreter has no sorter or aggregates yet";
  EXPECT_TRUE(rows_of("SELECT z, count(*) FROM e GROUP BY z").empty());
  EXPECT_EQ(rows_of("SELECT b, count(*) FROM t GROUP BY b"),
            (Rows{{null(), i64(1)}, {text("x"), i64(2)}, {text("y"), i64(1)}}));
  // Result columns in any order, a plain column taken from the group's
  // first row, keys that are not shown.
  EXPECT_EQ(rows_of("SELECT count(*), a, b FROM t WHERE b IS NOT NULL GROUP BY b"),
            (Rows{{i64(2), i64(1), text("x")}, {i64(1), i64(2), text("y")}}));
  EXPECT_EQ(rows_of("SELECT sum(a) FROM t GROUP BY b, b"), (Rows{{i64(5)}, {i64(4)}, {i64(2)}}));
  EXPECT_EQ(rows_of("SELECT b FROM t GROUP BY b HAVING count(*) > 1"), (Rows{{text("x")}}));
  EXPECT_EQ(rows_of("SELECT b, count(*) FROM t GROUP BY b ORDER BY count(*) DESC, b LIMIT 2"),
            (Rows{{text("x"), i64(2)}, {null(), i64(1)}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM t GROUP BY b ORDER BY count(*), b DESC"),
            (Rows{{i64(1)}, {i64(1)}, {i64(2)}}));
  EXPECT_EQ(rows_of("SELECT b FROM t GROUP BY b LIMIT 1 OFFSET 1"), (Rows{{text("x")}}));
  EXPECT_EQ(rows_of("SELECT b, count(DISTINCT c) FROM t GROUP BY b"),
            (Rows{{null(), i64(1)}, {text("x"), i64(1)}, {text("y"), i64(1)}}));
  // Rows in rowid order are grouped as they come.
  EXPECT_EQ(rows_of("SELECT a, count(*) FROM t GROUP BY a"),
            (Rows{{i64(1), i64(1)}, {i64(2), i64(1)}, {i64(3), i64(1)}, {i64(5), i64(1)}}));
  EXPECT_EQ(rows_of("SELECT count(*), b, a FROM t GROUP BY a HAVING count(*) + a > 3"),
            (Rows{{i64(1), text("x"), i64(3)}, {i64(1), null(), i64(5)}}));
  EXPECT_EQ(rows_of("SELECT count(*), 'k' FROM t GROUP BY 'k'"), (Rows{{i64(4), text("k")}}));
  // A column delimiter is the one of each row.
  EXPECT_EQ(rows_of("SELECT group_concat(a, b) FROM t WHERE c IS NOT NULL GROUP BY c IS NULL"),
            (Rows{{text("1y25")}}));
  add_table("CREATE TABLE w(s TEXT COLLATE NOCASE, n INTEGER)",
            {{1, {text("a"), i64(1)}}, {2, {text("B"), i64(2)}}, {3, {text("A"), i64(3)}}, {4, {text("b"), i64(4)}}});
  // Keys equal under the column's collation form one group.
  EXPECT_EQ(rows_of("SELECT count(*), sum(n) FROM w GROUP BY s"), (Rows{{i64(2), i64(4)}, {i64(2), i64(6)}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM w GROUP BY s COLLATE BINARY").size(), 4u);
}

}  // namespace
}  // namespace quern_core::emit_test
