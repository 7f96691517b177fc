/*
 * Checks, character by character, the SQL text that to_sql_string makes from syntax trees. The
 * trees come from parsed text, through expr_of and select_of, or from nodes built or edited by
 * hand, as with bound column and rowid references, which carry table numbers instead of names.
 * Each rendering is given a context: TestContext answers from a map that the test fills, and an
 * empty one is enough for parsed text. The table-driven tests list Case entries, whose expected
 * text is exact down to the spaces.
 */
#include "quern_sqlite3_parser/to_sql_string.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "parse_helpers.hpp"

namespace {

using namespace parse_test;
using quern_sqlite3_parser::to_sql_string::ToSqlContext;
using quern_sqlite3_parser::to_sql_string::to_sql_string;

static_assert(quern_sqlite3_parser::to_sql_string::ToSqlString<ast::Select>);
// FrameBound is not rendered by itself in the tests below, only as part of a window, so this line
// is what holds it to being renderable on its own.
static_assert(quern_sqlite3_parser::to_sql_string::ToSqlString<ast::FrameBound>);

// Tables by internal number: the name the query uses (none: unnamed) and
// the column names (an empty name: a column without a name).
class TestContext final : public ToSqlContext {
 public:
  struct Table {
    std::optional<std::string> identifier;
    std::vector<std::string> columns;
  };
  // Keyed by the value inside TableReferenceId. Both lookups return views into the strings stored
  // here, so the map must not change while such a view is in use.
  std::map<std::uint64_t, Table> tables;

  // An unknown table and a column index past the end give the same empty view, not an error; the
  // order of the two checks keeps the end iterator from being read.
  std::string_view get_column_name(ast::TableReferenceId table, std::size_t column) const override {
    auto it = tables.find(table.value);
    if (it == tables.end() || column >= it->second.columns.size()) return {};
    return it->second.columns[column];
  }
  // nullopt covers two cases that the caller cannot tell apart: a number that is not in the map
  // and a table stored without a name.
  std::optional<std::string_view> get_table_identifier(ast::TableReferenceId table) const override {
    auto it = tables.find(table.value);
    if (it == tables.end() || !it->second.identifier) return std::nullopt;
    return *it->second.identifier;
  }
};

// Table 1 is named u and has three columns; table 2 has no name and one column, k. Other numbers,
// such as the 9 used below, stand for a table the context does not know.
TestContext users_context() {
  TestContext ctx;
  ctx.tables[1] = {"u", {"id", "name", "email"}};
  ctx.tables[2] = {std::nullopt, {"k"}};
  return ctx;
}

ast::Select select_of(std::string_view sql) {
  ast::Stmt s = stmt_of(sql);
  auto* sel = std::get_if<ast::Stmt::Select>(&s.node);
  if (sel == nullptr) {
    // ADD_FAILURE rather than ASSERT, because a fatal assertion can only be used in a function
    // that returns void. The failure is recorded and the caller goes on with an empty Select.
    ADD_FAILURE() << "not a SELECT: " << sql;
    return {};
  }
  return std::move(sel->select);
}

// A column reference as it looks once bound: a table number and a zero-based column index, with no
// name in it. The text therefore depends wholly on what the context answers.
ast::Expr column(std::uint64_t table, std::size_t index) {
  return ast::Expr::Column{std::nullopt, ast::TableReferenceId{table}, index, false};
}
ast::Expr rowid(std::uint64_t table) { return ast::Expr::RowId{std::nullopt, ast::TableReferenceId{table}}; }

struct Case {
  const char* in;
  const char* want;  // null: the text is the input itself
};

// Most rows must come back as written. The others show what the renderer settles by itself: a
// space after a unary sign or ~ ("-x" gives "- x") and before a type's size, and NOT NULL for
// NOTNULL. ISNULL and IS NULL each keep their own form.
TEST(PlanSqlText, ExpressionsFromParsedText) {
  const TestContext ctx;
  const Case cases[] = {
      {"a BETWEEN 1 AND 2", nullptr},
      {"a NOT BETWEEN 1 AND 2", nullptr},
      {"a + b * c", nullptr},
      {"(a + b) * c", nullptr},
      {"a IS NOT b", nullptr},
      {"CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END", nullptr},
      {"CASE k WHEN 1 THEN 'a' END", nullptr},
      {"CASE WHEN a THEN b END", nullptr},
      {"CAST(x AS INTEGER)", nullptr},
      {"CAST(x AS VARCHAR(10))", "CAST(x AS VARCHAR (10))"},
      {"CAST(x AS DECIMAL(10,2))", "CAST(x AS DECIMAL (10, 2))"},
      {"x COLLATE nocase", nullptr},
      {"main.t.c", nullptr},
      {"t.c", nullptr},
      {"\"Q\".[c]", nullptr},
      {"EXISTS (SELECT 1)", nullptr},
      {"count(*) FILTER (WHERE x > 0) OVER w", nullptr},
      {"max(DISTINCT x)", nullptr},
      {"f()", nullptr},
      {"group_concat(a, ',' ORDER BY b DESC, c)", nullptr},
      {"sum(x) OVER (PARTITION BY a ORDER BY b)", nullptr},
      {"x NOT IN (1, 2)", nullptr},
      {"x IN ()", nullptr},
      {"x IN (SELECT a FROM t)", nullptr},
      {"x IN t", nullptr},
      {"x IN main.t", nullptr},
      {"x IN f(1, 2)", nullptr},
      {"x ISNULL", nullptr},
      {"x IS NULL", nullptr},
      {"x NOTNULL", "x NOT NULL"},
      {"x NOT NULL", nullptr},
      {"a NOT LIKE 'b%' ESCAPE '\\'", nullptr},
      {"a GLOB 'x*'", nullptr},
      {"a REGEXP 'x'", nullptr},
      {"x'0aF1'", nullptr},
      {"NULL", nullptr},
      {"CURRENT_TIMESTAMP", nullptr},
      {"'it''s'", nullptr},
      {"(1, 2)", nullptr},
      {"(SELECT max(a) FROM t)", nullptr},
      {"-x", "- x"},
      {"NOT x", nullptr},
      {"~x", "~ x"},
      {"+x", "+ x"},
      {"?", nullptr},
      {"?3", nullptr},
      {":p", nullptr},
      {"@p", nullptr},
      {"$p", nullptr},
      {"a -> 'b'", nullptr},
      {"a || b", nullptr},
  };
  for (const Case& c : cases) {
    // The left side is a std::string, so this compares contents, not pointers.
    EXPECT_EQ(to_sql_string(expr_of(c.in), ctx), c.want ? c.want : c.in) << c.in;
  }
}

TEST(PlanSqlText, RaiseInTriggerBody) {
  const TestContext ctx;
  // The literal holds its own quotes, which is why they appear in the expected text without being
  // added there.
  ast::Expr message = ast::Expr::literal(ast::Literal::string("'no'"));
  ast::Expr abort = ast::Expr::Raise{ast::ResolveType::Abort, ast::Owned<ast::Expr>(std::move(message))};
  EXPECT_EQ(to_sql_string(abort, ctx), "RAISE(ABORT, 'no')");
  // A null message leaves out the comma as well as the text.
  ast::Expr ignore = ast::Expr::Raise{ast::ResolveType::Ignore, nullptr};
  EXPECT_EQ(to_sql_string(ignore, ctx), "RAISE(IGNORE)");
}

TEST(PlanSqlText, CastWithoutType) {
  const TestContext ctx;
  // With no type given, the word AS is dropped too, not just the type name.
  ast::Expr cast = ast::Expr::Cast{ast::Owned<ast::Expr>(ast::Expr::name("x")), std::nullopt};
  EXPECT_EQ(to_sql_string(cast, ctx), "CAST(x)");
}

TEST(PlanSqlText, BoundReferencesResolveThroughTheContext) {
  const TestContext ctx = users_context();
  // Index 2 is the third column, email.
  EXPECT_EQ(to_sql_string(column(1, 2), ctx), "u.email");
  EXPECT_EQ(to_sql_string(rowid(1), ctx), "u.rowid");
  // A table the context cannot name: nothing before the dot.
  EXPECT_EQ(to_sql_string(column(2, 0), ctx), ".k");
  // Table 2 is known but unnamed and table 9 is unknown; both render alike. Unlike a column, rowid
  // keeps its name without help from the context.
  EXPECT_EQ(to_sql_string(rowid(2), ctx), ".rowid");
  EXPECT_EQ(to_sql_string(rowid(9), ctx), ".rowid");
  // A column past the table's last one: nothing after the dot.
  EXPECT_EQ(to_sql_string(column(1, 3), ctx), "u.");
  // Both lookups come back empty here, and the dot is still written.
  EXPECT_EQ(to_sql_string(column(9, 0), ctx), ".");

  // Bound references nested in other nodes, subqueries and windows included.
  ast::Select s = select_of("SELECT x FROM t WHERE x IN (SELECT y FROM v) ORDER BY z");
  // The statement is parsed for its shape only. The references taken here point into s, so each
  // assignment swaps a parsed name for a bound node in place, and rendering s at the end shows all
  // four positions: result column, left side of IN, subquery column and ORDER BY term.
  auto& inner = *std::get<ast::OneSelect::Select>(s.body.select->value).inner;
  std::get<ast::ResultColumn::Expr>(inner.columns[0].value).expr = column(1, 1);
  auto& in = *inner.where_clause->get_if<ast::Expr::InSelect>();
  *in.lhs = ast::Expr::binary(rowid(1), ast::Operator::Add, column(1, 0));
  auto& sub = *std::get<ast::OneSelect::Select>(in.rhs->body.select->value).inner;
  std::get<ast::ResultColumn::Expr>(sub.columns[0].value).expr = column(2, 0);
  (*s.order_by)[0].expr = column(1, 2);
  EXPECT_EQ(to_sql_string(s, ctx), "SELECT u.name FROM t WHERE u.rowid + u.id IN (SELECT .k FROM v) ORDER BY u.email");
}

// The parts are given as database, table and alias. A quoted name keeps its quotes, and a type
// without a size prints as the bare word.
TEST(PlanSqlText, QualifiedNamesAndTypes) {
  const TestContext ctx;
  ast::QualifiedName q{ast::Name("main"), ast::Name("t"), ast::Name("x")};
  EXPECT_EQ(to_sql_string(q, ctx), "main.t AS x");
  EXPECT_EQ(to_sql_string(ast::QualifiedName::single(ast::Name("\"T\"")), ctx), "\"T\"");
  ast::Type plain{"TEXT", std::nullopt};
  EXPECT_EQ(to_sql_string(plain, ctx), "TEXT");
}

// The rows with a second text show the renderer's own forms: no space after commas in GROUP BY,
// USING and PARTITION BY lists, a space before the comma of a join, LEFT JOIN for LEFT OUTER JOIN,
// and INNER CROSS JOIN for CROSS JOIN. "LIMIT 2, 3" names the offset first, so it becomes "LIMIT 3
// OFFSET 2".
TEST(PlanSqlText, SelectStatements) {
  const TestContext ctx;
  const Case cases[] = {
      {"SELECT DISTINCT a AS x, count(*) FROM t AS u WHERE b > 1 GROUP BY a, c HAVING count(*) > 2 "
       "ORDER BY x DESC NULLS LAST LIMIT 5 OFFSET 10",
       "SELECT DISTINCT a AS x, count(*) FROM t AS u WHERE b > 1 GROUP BY a,c HAVING count(*) > 2 "
       "ORDER BY x DESC NULLS LAST LIMIT 5 OFFSET 10"},
      {"SELECT ALL a b, t.*, * FROM t", "SELECT ALL a b, t.*, * FROM t"},
      {"SELECT a FROM t1, t2 JOIN t3 USING (k, m) LEFT JOIN t4 ON t4.k = t3.k",
       "SELECT a FROM t1 , t2 JOIN t3 USING (k,m) LEFT JOIN t4 ON t4.k = t3.k"},
      {"SELECT a FROM t1 LEFT OUTER JOIN t2 NATURAL JOIN t3 CROSS JOIN t4",
       "SELECT a FROM t1 LEFT JOIN t2 NATURAL JOIN t3 INNER CROSS JOIN t4"},
      {"WITH RECURSIVE c(n) AS (VALUES (1)) SELECT n FROM c UNION ALL SELECT 2",
       "WITH RECURSIVE c (n) AS (VALUES (1)) SELECT n FROM c UNION ALL SELECT 2"},
      {"WITH c AS (SELECT 1) SELECT * FROM c", nullptr},
      {"WITH c AS MATERIALIZED (SELECT 1), d AS NOT MATERIALIZED (SELECT 2) SELECT 3", nullptr},
      {"WITH RECURSIVE c AS (SELECT 1) SELECT 2", nullptr},
      {"SELECT sum(x) OVER w FROM t WINDOW w AS (PARTITION BY a, b ORDER BY c, d ROWS BETWEEN 1 PRECEDING AND "
       "CURRENT ROW), v AS (w RANGE UNBOUNDED PRECEDING)",
       "SELECT sum(x) OVER w FROM t WINDOW w AS (PARTITION BY a,b ORDER BY c, d ROWS BETWEEN 1 PRECEDING AND "
       "CURRENT ROW),v AS (w RANGE UNBOUNDED PRECEDING)"},
      {"SELECT * FROM f(1, 2) AS r", nullptr},
      {"SELECT * FROM f()", nullptr},
      {"SELECT * FROM (a JOIN b ON a.k = b.k) AS j", nullptr},
      {"SELECT * FROM (SELECT 1) s", nullptr},
      {"SELECT * FROM main.t AS u INDEXED BY i", nullptr},
      {"SELECT * FROM t NOT INDEXED", nullptr},
      {"VALUES (1)", nullptr},
      {"VALUES (1, 2), (3, 4)", nullptr},
      {"SELECT 1 UNION SELECT 2 EXCEPT SELECT 3 INTERSECT SELECT 4", nullptr},
      {"SELECT 1 ORDER BY 1 ASC NULLS FIRST LIMIT 1", nullptr},
      {"SELECT a FROM t LIMIT 2, 3", "SELECT a FROM t LIMIT 3 OFFSET 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_sql_string(select_of(c.in), ctx), c.want ? c.want : c.in) << c.in;
  }
}

TEST(PlanSqlText, WindowsAndFrames) {
  const TestContext ctx;
  const Case cases[] = {
      {"()", nullptr},
      {"(w)", nullptr},
      {"(w ORDER BY a)", nullptr},
      {"(ROWS UNBOUNDED PRECEDING)", nullptr},
      {"(ROWS CURRENT ROW EXCLUDE TIES)", nullptr},
      {"(GROUPS BETWEEN 2 PRECEDING AND UNBOUNDED FOLLOWING EXCLUDE NO OTHERS)", nullptr},
      {"(RANGE BETWEEN CURRENT ROW AND 3 FOLLOWING EXCLUDE CURRENT ROW)", nullptr},
      {"(PARTITION BY a ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW EXCLUDE GROUP)", nullptr},
  };
  for (const Case& c : cases) {
    // The table holds only the window part; a call is put before it because a window can be parsed
    // only inside an expression.
    ast::Expr e = expr_of(std::string("f() OVER ") + c.in);
    const auto* call = e.get_if<ast::Expr::FunctionCall>();
    ASSERT_NE(call, nullptr) << c.in;
    const ast::Over& over = *call->filter_over->over_clause;
    EXPECT_EQ(to_sql_string(over, ctx), std::string("OVER ") + (c.want ? c.want : c.in)) << c.in;
    // std::get relies on each case being in parentheses, which makes the value a Window; a bare
    // name after OVER would be held as something else and throw.
    EXPECT_EQ(to_sql_string(std::get<ast::Window>(over.value), ctx), c.want ? c.want : c.in) << c.in;
  }
}

// Nodes rendered on their own, as the planner calls them.
TEST(PlanSqlText, SingleNodes) {
  const TestContext ctx;
  ast::Select s =
      select_of("WITH c AS (SELECT 1) SELECT a FROM t GROUP BY a, b HAVING b ORDER BY a DESC LIMIT 1 OFFSET 2");
  EXPECT_EQ(to_sql_string(*s.with, ctx), "WITH c AS (SELECT 1)");
  EXPECT_EQ(to_sql_string(s.with->ctes[0], ctx), "c AS (SELECT 1)");
  EXPECT_EQ(to_sql_string(*s.limit, ctx), "LIMIT 1 OFFSET 2");
  EXPECT_EQ(to_sql_string((*s.order_by)[0], ctx), "a DESC");
  // WITH, ORDER BY and LIMIT are missing from this text because they belong to the Select around
  // the body.
  EXPECT_EQ(to_sql_string(s.body, ctx), "SELECT a FROM t GROUP BY a,b HAVING b");
  const auto& inner = *std::get<ast::OneSelect::Select>(s.body.select->value).inner;
  // HAVING is stored with the grouping and so is printed along with it.
  EXPECT_EQ(to_sql_string(*inner.group_by, ctx), "GROUP BY a,b HAVING b");
  EXPECT_EQ(to_sql_string(*inner.from, ctx), "FROM t");
  EXPECT_EQ(to_sql_string(*inner.from->select, ctx), "t");
  EXPECT_EQ(to_sql_string(inner.columns[0], ctx), "a");

  ast::Select j = select_of("SELECT * FROM a JOIN b USING (\"K\", m)");
  const auto& join = (*std::get<ast::OneSelect::Select>(j.body.select->value).inner->from->joins)[0];
  EXPECT_EQ(to_sql_string(*join.constraint, ctx), "USING (\"K\",m)");
}

// A chain of AND terms far deeper than the call stack allows renders
// without recursing along it.
TEST(PlanSqlText, DeepExpressionChain) {
  const TestContext ctx = users_context();
  constexpr int kTerms = 200000;
  ast::Expr e = column(1, 0);
  // Each step makes the chain so far the left operand of a new AND, so the tree ends up 200,000
  // levels deep on its left side. Moving e avoids copying the whole chain at each step.
  for (int i = 0; i < kTerms; ++i) e = ast::Expr::binary(std::move(e), ast::Operator::And, column(1, 1));
  const std::string text = to_sql_string(e, ctx);
  // "u.id" has 4 characters and each " AND u.name" has 11, which makes 4 + 200,000 * 11 =
  // 2,200,004.
  EXPECT_EQ(text.size(), 4 + kTerms * std::string(" AND u.name").size());
  EXPECT_EQ(text.substr(0, 20), "u.id AND u.name AND ");
}

}  // namespace
