/*
 * Plans SQL over a small fixed schema, optimises the plan in place and compares two renderings of
 * it: the tree listing from explain_query_plan and the SQL text from to_sql_string. The DELETE and
 * UPDATE tests move the tables and WHERE terms of an optimised SELECT into a plan of the other
 * kind. The context tests give PlanContext chosen scopes to fix how a table id turns into names.
 * The last test catches the optimiser's own debug text through a sink that stays installed until
 * it is taken down again.
 */
#include "quern_core/translate/display.hpp"

#include <gtest/gtest.h>

#include "planner_fixture.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/translate/optimizer.hpp"

namespace quern_core {
namespace {

using namespace planner_test;

static_assert(quern_sqlite3_parser::to_sql_string::ToSqlString<SelectPlan>);
static_assert(quern_sqlite3_parser::to_sql_string::ToSqlString<Plan>);
static_assert(quern_sqlite3_parser::to_sql_string::ToSqlString<JoinedTable>);

// Failures are recorded with ADD_FAILURE, since a fatal ASSERT cannot be used in a function with a
// result. The caller therefore runs on: with a default Plan if planning failed, or with the plan
// as the optimiser left it if that step failed.
Plan optimized_plan(const Schema& schema, std::string_view sql) {
  auto plan = plan_sql(schema, sql);
  if (!plan) {
    ADD_FAILURE() << sql << ": " << plan.error().message();
    return {};
  }
  auto r = optimize_plan(*plan, schema);
  if (!r) ADD_FAILURE() << sql << ": " << r.error().message();
  return std::move(*plan);
}

class PlanDisplay : public ::testing::Test {
 protected:
  // The listings depend on these definitions: id is the rowid itself, ta makes a term on t.a a
  // search, and b has no index, so a term on it leaves a scan. Neither u nor w has an index, which
  // is why a join on them may get an ephemeral one.
  Schema schema = make_schema({
      "CREATE TABLE t(id INTEGER PRIMARY KEY, a, b, c NOT NULL)",
      "CREATE INDEX ta ON t(a)",
      "CREATE TABLE u(x, y)",
      "CREATE TABLE w(m, n)",
  });
};

struct Case {
  const char* sql;
  const char* listing;
  const char* text;
};

TEST_F(PlanDisplay, ListingAndSqlTextOfOptimisedSelects) {
  // Outside a WITH clause the expected text has stars expanded, and columns carry the name of
  // their table, or its alias where there is one: SELECT * FROM t becomes t.id, t.a, t.b, t.c, and
  // the same over t AS x gives x.id and so on.
  const Case cases[] = {
      {"SELECT * FROM t", "QUERY PLAN\n`--SCAN t\n", "SELECT t.id, t.a, t.b, t.c FROM t"},
      {"SELECT 1", "QUERY PLAN\n", "SELECT 1"},
      {"VALUES (1, 2), (3, 4)", "QUERY PLAN\n", "VALUES (1, 2), (3, 4)"},
      {"SELECT * FROM t AS x WHERE rowid = 1", "QUERY PLAN\n`--SEARCH x USING INTEGER PRIMARY KEY (rowid=?)\n",
       "SELECT x.id, x.a, x.b, x.c FROM t AS x WHERE x.rowid = 1"},
      // A rowid range is a search without index too.
      {"SELECT a FROM t WHERE id > 1", "QUERY PLAN\n`--SEARCH t USING INTEGER PRIMARY KEY (rowid=?)\n",
       "SELECT t.a FROM t WHERE t.id > 1"},
      // The consumed seek term is still written.
      {"SELECT b FROM t WHERE a = 3", "QUERY PLAN\n`--SEARCH t USING INDEX ta\n", "SELECT t.b FROM t WHERE t.a = 3"},
      {"SELECT x FROM u, w AS v, t", "QUERY PLAN\n|--SCAN u\n   |--SCAN w AS v\n   |  `--SCAN t\n",
       "SELECT u.x FROM u JOIN w AS v JOIN t"},
      // Lines follow the FROM clause, the SQL text the join order.
      {"SELECT t.b FROM t, u WHERE t.a = u.x",
       "QUERY PLAN\n|--SEARCH t USING INDEX ta\n   `--SCAN u\n",
       "SELECT t.b FROM u JOIN t WHERE t.a = u.x"},
      {"SELECT DISTINCT x FROM u LEFT JOIN w ON u.x = w.m WHERE u.y > 2",
       "QUERY PLAN\n|--SCAN u\n   `--SEARCH w USING INDEX ephemeral_w_t1\n",
       "SELECT DISTINCT u.x FROM u OUTER JOIN w WHERE u.x = w.m AND u.y > 2"},
      {"SELECT * FROM (SELECT a FROM t WHERE b = 1) AS s", "QUERY PLAN\n`--SCAN s\n",
       "SELECT s.a FROM (SELECT t.a FROM t WHERE t.b = 1) AS s"},
      {"SELECT * FROM (SELECT a FROM t)", "QUERY PLAN\n`--SCAN subquery_0\n",
       "SELECT subquery_0.a FROM (SELECT t.a FROM t) AS subquery_0"},
      {"WITH c AS (SELECT a FROM t) SELECT * FROM c", "QUERY PLAN\n`--SCAN c\n",
       "WITH c AS (SELECT a FROM t) SELECT c.a FROM c"},
      {"WITH \"C\" AS (SELECT a FROM t) SELECT * FROM c AS d", "QUERY PLAN\n`--SCAN c AS d\n",
       "WITH \"C\" AS (SELECT a FROM t) SELECT d.a FROM (SELECT t.a FROM t) AS d"},
      // A sorter's ORDER BY is written; one the index order satisfies is gone.
      {"SELECT a, b AS bee FROM t ORDER BY b DESC", "QUERY PLAN\n`--SCAN t\n",
       "SELECT t.a, t.b AS bee FROM t ORDER BY t.b DESC"},
      {"SELECT a FROM t ORDER BY a", "QUERY PLAN\n`--SCAN t\n", "SELECT t.a FROM t"},
      {"SELECT a, count(*) FROM t GROUP BY a HAVING count(*) > 1 AND max(b) < 9 LIMIT 3 OFFSET 1",
       "QUERY PLAN\n`--SCAN t\n",
       "SELECT t.a, count(*) FROM t GROUP BY t.a HAVING count(*) > 1 AND max(t.b) < 9 LIMIT 3 OFFSET 1"},
      {"SELECT x, count(*) FROM u GROUP BY x, y", "QUERY PLAN\n`--SCAN u\n",
       "SELECT u.x, count(*) FROM u GROUP BY u.x ASC, u.y ASC"},
      // Expression subqueries are not listed; their text is the syntax tree's.
      {"SELECT x FROM u WHERE EXISTS (SELECT 1 FROM w WHERE w.m = u.x)", "QUERY PLAN\n`--SCAN u\n",
       "SELECT u.x FROM u WHERE EXISTS (SELECT 1 FROM w WHERE w.m = u.x)"},
      {"SELECT a FROM t UNION ALL SELECT x FROM u LIMIT 5",
       "QUERY PLAN\n`--SCAN t\nUNION ALL\nQUERY PLAN\n`--SCAN u\nLIMIT: 5\n",
       "SELECT t.a FROM t UNION ALL SELECT u.x FROM u LIMIT 5"},
      {"SELECT a FROM t EXCEPT SELECT x FROM u INTERSECT SELECT m FROM w ORDER BY 1 DESC LIMIT 5 OFFSET 2",
       "QUERY PLAN\n`--SCAN t\nEXCEPT\nQUERY PLAN\n`--SCAN u\nINTERSECT\nQUERY PLAN\n`--SCAN w\n"
       "LIMIT: 5\nOFFSET: 2\nORDER BY:\n  - 1 DESC\n",
       "SELECT t.a FROM t EXCEPT SELECT u.x FROM u INTERSECT SELECT w.m FROM w ORDER BY 1 DESC LIMIT 5 OFFSET 2"},
  };
  for (const Case& c : cases) {
    const Plan p = optimized_plan(schema, c.sql);
    EXPECT_EQ(explain_query_plan(p), c.listing) << c.sql;
    EXPECT_EQ(to_sql_string(p), c.text) << c.sql;
  }
}

TEST_F(PlanDisplay, EntriesBelowTheFirstNestOneLevelEach) {
  // The last entry is marked with a backquote and the others with a bar. The second entry is
  // indented by three spaces, and each one after it adds a bar and two spaces, so w AS w2, the
  // fourth, stands behind three spaces and two bars.
  const Plan p = optimized_plan(schema, "SELECT 1 FROM u, w, u AS u2, w AS w2");
  EXPECT_EQ(explain_query_plan(p),
            "QUERY PLAN\n|--SCAN u\n   |--SCAN w\n   |  |--SCAN u AS u2\n   |  |  `--SCAN w AS w2\n");
}

TEST_F(PlanDisplay, SelectAndJoinedTableRenderWithTheGivenContext) {
  const Plan p = optimized_plan(schema, "SELECT x FROM u AS v WHERE y = 2");
  const SelectPlan& s = *p.select();
  const PlanContext empty;
  // Without scopes no reference resolves.
  EXPECT_EQ(to_sql_string(s, empty), "SELECT . FROM u AS v WHERE . = 2");
  EXPECT_EQ(to_sql_string(s.table_references.joined_tables[0], empty), "u AS v");
  // The whole plan ignores the context given and uses its own tables.
  EXPECT_EQ(to_sql_string(p, empty), "SELECT v.x FROM u AS v WHERE v.y = 2");
}

TEST_F(PlanDisplay, ContextLooksUpScopesInOrder) {
  const SelectPlan inner = select_plan(schema, "SELECT x FROM u");
  // The id of a planned table is reused below in a hand-made outer scope, so two scopes hold the
  // same id and the answer shows which was asked first.
  const ast::TableReferenceId id = inner.table_references.joined_tables[0].internal_id;

  Column named;
  named.name = "k";
  FromClauseSubquery unnamed("sq", nullptr, {Column(), named});
  TableReferences outer_only;
  outer_only.outer_query_refs.push_back({"o", id, Table(unnamed), {}});
  TableReferences both = outer_only;
  both.joined_tables.push_back(inner.table_references.joined_tables[0]);

  // The first scope that holds the id answers; its outer reference counts.
  PlanContext ctx({&outer_only, &inner.table_references});
  EXPECT_EQ(ctx.get_table_identifier(id), std::optional<std::string_view>("o"));
  EXPECT_EQ(ctx.get_column_name(id, 1), "k");
  EXPECT_EQ(ctx.get_column_name(id, 0), "");  // a column without a name
  EXPECT_EQ(ctx.get_column_name(id, 2), "");  // past the last column
  // An id in no scope gives nullopt for the table but an empty string for the column, so a column
  // lookup cannot tell this from a column without a name.
  EXPECT_EQ(ctx.get_table_identifier(ast::TableReferenceId{99}), std::nullopt);
  EXPECT_EQ(ctx.get_column_name(ast::TableReferenceId{99}, 0), "");

  // Joined and outer at one level: the table cannot be named, but within a
  // scope the joined table's columns come first.
  PlanContext ambiguous({&both, &inner.table_references});
  // The ambiguity ends the search: the second scope holds the id once and could name the table,
  // yet it is not asked.
  EXPECT_EQ(ambiguous.get_table_identifier(id), std::nullopt);
  EXPECT_EQ(ambiguous.get_column_name(id, 0), "x");
}

// DELETE and UPDATE plans are made by statement translation; here they are
// assembled from an optimised SELECT's tables and terms.
TEST_F(PlanDisplay, DeletePlans) {
  const struct {
    const char* where;
    const char* listing;
    const char* text;
  } cases[] = {
      {"a = 1", "QUERY PLAN\n`--DELETE FROM x USING INDEX ta\n", "DELETE FROM t WHERE x.a = 1 LIMIT 4 OFFSET 1"},
      {"rowid = 1", "QUERY PLAN\n`--DELETE FROM x USING INTEGER PRIMARY KEY (rowid=?)\n",
       "DELETE FROM t WHERE x.rowid = 1 LIMIT 4 OFFSET 1"},
      {"b = 1", "QUERY PLAN\n`--DELETE FROM t AS x\n", "DELETE FROM t WHERE x.b = 1 LIMIT 4 OFFSET 1"},
  };
  for (const auto& c : cases) {
    // The alias x shows where each rendering takes its name from: the terms say x, the DELETE FROM
    // text says t, and the listing says x for a search but t AS x for a scan.
    Plan sel = optimized_plan(schema, std::string("SELECT * FROM t AS x WHERE ") + c.where);
    SelectPlan& s = *sel.select();
    DeletePlan d;
    // The terms name their columns by table id, so tables and terms move together; s is a
    // reference into sel and only a shell afterwards.
    d.table_references = std::move(s.table_references);
    d.where_clause = std::move(s.where_clause);
    // Limit and offset show up in the SQL text only; the DELETE listing leaves them out.
    d.limit = 4;
    d.offset = 1;
    const Plan p{std::move(d)};
    EXPECT_EQ(explain_query_plan(p), c.listing) << c.where;
    EXPECT_EQ(to_sql_string(p), c.text) << c.where;
  }
  const Plan empty{DeletePlan{}};
  EXPECT_EQ(explain_query_plan(empty), "QUERY PLAN\n");
  // The listing copes with a plan without tables, but the SQL text has to name one and throws.
  EXPECT_THROW((void)to_sql_string(empty), InternalFault);
}

TEST_F(PlanDisplay, UpdatePlans) {
  Plan sel = optimized_plan(schema, "SELECT * FROM t, u WHERE t.b = u.x");
  SelectPlan& s = *sel.select();
  // A copy made before the moves below empty s: the col call and the bare plan further down still
  // need the table references.
  const SelectPlan source = s;
  UpdatePlan up;
  up.table_references = std::move(s.table_references);
  up.where_clause = std::move(s.where_clause);
  up.set_clauses.emplace_back(2, col(source, 1, 1));
  up.set_clauses.emplace_back(9, parse_expr("1"));  // a column the table does not have
  up.or_conflict = ast::ResolveType::Replace;
  up.order_by = std::vector<OrderByTerm>{{parse_expr("a"), ast::SortOrder::Asc}};
  up.limit = 3;
  up.offset = 2;
  up.returning = std::vector<ResultSetColumn>{{parse_expr("a + 1"), std::nullopt, {}}};
  const Plan p{std::move(up)};
  // Each rendering leaves something out: the listing has no line for the offset or the SET
  // clauses, and the SQL text has no RETURNING.
  EXPECT_EQ(explain_query_plan(p),
            "QUERY PLAN\n|--UPDATE t\n   `--SEARCH u USING INDEX ephemeral_u_t1\n"
            "ORDER BY:\n  - a ASC\nLIMIT: 3\nRETURNING:\n  - a + 1\n");
  EXPECT_EQ(to_sql_string(p), "UPDATE OR REPLACE t SET b = u.y,  = 1 WHERE t.b = u.x ORDER BY a ASC LIMIT 3 OFFSET 2");

  UpdatePlan bare;
  bare.table_references.joined_tables.push_back(source.table_references.joined_tables[0]);
  bare.set_clauses.emplace_back(1, parse_expr("NULL"));
  const Plan q{std::move(bare)};
  EXPECT_EQ(explain_query_plan(q), "QUERY PLAN\n`--UPDATE t\n");
  EXPECT_EQ(to_sql_string(q), "UPDATE t SET a = NULL");
  EXPECT_THROW((void)to_sql_string(Plan{UpdatePlan{}}), InternalFault);
}

// Static storage, because the sink lambda captures nothing and can reach no local of the test.
std::vector<std::string> g_debug_events;

TEST_F(PlanDisplay, OptimiserLogsThePlanTextOnlyWhenListenedTo) {
  g_debug_events.clear();
  auto plan = plan_sql(schema, "SELECT a FROM t WHERE a = 1");
  ASSERT_TRUE(plan);
  ASSERT_TRUE(optimize_plan(*plan, schema));
  EXPECT_TRUE(g_debug_events.empty());

  diag::set_sink([](diag::Level level, std::string_view text) {
    if (level == diag::Level::Debug) g_debug_events.emplace_back(text);
  }, diag::Level::Debug);
  plan = plan_sql(schema, "SELECT a FROM t WHERE a = 1");
  ASSERT_TRUE(plan);
  // The result is kept and the sink removed before anything is asserted: a failing ASSERT returns
  // at once and would leave the sink in place for later tests.
  const auto r = optimize_plan(*plan, schema);
  diag::set_sink(nullptr, diag::Level::Off);
  ASSERT_TRUE(r);
  EXPECT_EQ(g_debug_events, std::vector<std::string>{"SELECT t.a FROM t WHERE t.a = 1"});
}

}  // namespace
}  // namespace quern_core
