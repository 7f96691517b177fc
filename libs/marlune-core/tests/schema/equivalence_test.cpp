/*
 * Expressions are parsed or built by hand and passed to the helpers that compare, walk and judge
 * them, and views are asked for their column names. Most expressions come from expr(), which
 * parses a small SELECT and takes out its column. Trees that are very deep, or bound to table ids,
 * are put together directly. The walk tests record what a callback sees and compare that with a
 * written order. The view tests first check naming from a given list, then planning against a
 * schema that holds the tables and views.
 */
#include <gtest/gtest.h>

#include "quern_sqlite3_parser/lexer/parser.hpp"

#include "quern_core/schema/table.hpp"
#include "quern_core/translate/expr/walk.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/util.hpp"
#include "../translate/planner_fixture.hpp"

namespace quern_core {
namespace {

// The expression of "SELECT <text>".
ast::Expr expr(std::string_view text) {
  // The parser takes statements, so the expression is wrapped in the smallest one that can hold
  // it.
  const std::string sql = "SELECT " + std::string(text);
  quern_sqlite3_parser::lexer::sql::Parser p(sql);
  auto cmd = p.next();
  // Two things can go wrong: a parse error, or no statement at all. Either is recorded as a
  // failure, and an empty expression is returned so that the remaining table rows still run.
  if (!cmd || !cmd.value()) {
    ADD_FAILURE() << "does not parse: " << text;
    return {};
  }
  // The text must form a plain SELECT with an expression as its first column, since std::get
  // throws on another alternative. The expression is copied out because the parsed command ends
  // with this function.
  auto& select = std::get<ast::Stmt::Select>(cmd.value()->stmt.node);
  auto& one = std::get<ast::OneSelect::Select>(select.select.body.select->value);
  return std::get<ast::ResultColumn::Expr>(one.inner->columns[0].value).expr;
}

TEST(ExprsAreEquivalent, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Equivalence is about form, so false does not mean that the values differ: 0x10 and 16 are kept
  // apart, as are x'0A' and x'0a'. Operands may swap for +, *, &, |, = and <>, but not for AND or
  // IS. Names ignore case and quoting, single parentheses drop out, and type sizes in a CAST are
  // ignored. Two "?" are different because each takes its own parameter, whereas "?1" names the
  // same one twice.
  const Case cases[] = {
      // commutative operators only
      {"a + b", "b + a", true},
      {"a * b", "b * a", true},
      {"a & b", "b & a", true},
      {"a | b", "b | a", true},
      {"x = 1", "1 = x", true},
      {"x != 1", "1 <> x", true},
      {"a - b", "b - a", false},
      {"a AND b", "b AND a", false},
      {"a IS b", "b IS a", false},
      {"a < b", "b < a", false},
      {"a + b", "a * b", false},
      {"(a + b) * c", "c * (b + a)", true},
      // parentheses
      {"(a)", "a", true},
      {"a", "((a))", true},
      {"(a, b)", "(a, b)", true},
      {"(a, b)", "(b, a)", false},
      {"(a, b)", "a", false},
      {"(a, b)", "(a, b, c)", false},
      // identifiers
      {"Abc", "\"abc\"", true},
      {"[t].c", "T.\"C\"", true},
      {"s.t.c", "S.T.C", true},
      {"s.t.c", "s.t.d", false},
      {"a", "b", false},
      {"a", "t.a", false},
      // literals
      // An integer and a real, two texts that differ in case: two values.
      {"1", "1.0", false},
      {"1", "1e0", false},
      {"0x10", "16", false},
      {"0x10", "0x10", true},
      {"2", "3", false},
      {"'Abc'", "'aBC'", false},
      {"'Abc'", "'Abc'", true},
      {"'abc'", "'abd'", false},
      {"x'0A'", "X'0A'", true},
      {"x'0A'", "x'0a'", false},
      {"NULL", "null", true},
      {"CURRENT_TIME", "current_time", true},
      {"CURRENT_TIME", "CURRENT_DATE", false},
      {"1", "'1'", false},
      // parameters
      {"?", "?", false},
      {"?1", "?1", true},
      {"?1", "?2", false},
      {":a", ":a", true},
      // casts and collations
      {"CAST(x AS int)", "CAST(x AS INT)", true},
      {"CAST(x AS varchar(10))", "CAST(x AS VARCHAR(20))", true},
      {"CAST(x AS int)", "CAST(x AS text)", false},
      {"CAST(x AS int)", "CAST(y AS int)", false},
      {"x COLLATE nocase", "X COLLATE NOCASE", true},
      {"x COLLATE nocase", "x COLLATE \"nocase\"", false},
      {"x COLLATE nocase", "x COLLATE rtrim", false},
      // function calls
      {"max(a)", "MAX(a)", true},
      {"max(a)", "max(b)", false},
      {"count(*)", "COUNT(*)", true},
      {"count(*)", "count(a)", false},
      {"count(DISTINCT a)", "count(a)", false},
      {"sum(a) FILTER (WHERE b > 1)", "SUM(a) FILTER (WHERE b > 1)", true},
      {"sum(a) FILTER (WHERE b > 1)", "sum(a)", false},
      {"count(*) FILTER (WHERE x)", "count(*) FILTER (WHERE (x))", true},
      {"count(*) FILTER (WHERE x)", "count(*)", false},
      {"count(*) FILTER (WHERE x) OVER w", "count(*) FILTER (WHERE x) OVER w", true},
      {"count(*) FILTER (WHERE x) OVER w", "count(*) FILTER (WHERE x) OVER v", false},
      {"count(*) FILTER (WHERE x) OVER w", "count(*) FILTER (WHERE x)", false},
      // other kinds
      {"a BETWEEN 1 AND 2", "(a) BETWEEN 1 AND 2", true},
      {"a BETWEEN 1 AND 2", "a NOT BETWEEN 1 AND 2", false},
      {"-a", "-(a)", true},
      {"-a", "~a", false},
      {"a ISNULL", "(a) ISNULL", true},
      {"a NOTNULL", "(a) NOT NULL", true},
      {"a ISNULL", "a NOTNULL", false},
      {"a IN (1, 2)", "a IN (1, 2)", true},
      {"a IN (1, 2)", "a IN (1.0, 2)", false},
      {"a IN (1, 2)", "a NOT IN (1, 2)", false},
      {"a IN (1, 2)", "a IN (2, 1)", false},
      {"a IN ()", "a IN ()", true},
      {"a IN ()", "a NOT IN ()", false},
      {"a IN ()", "a IN (1)", false},
      {"CASE a WHEN 1 THEN x ELSE y END", "CASE a WHEN 1 THEN (x) ELSE y END", true},
      {"CASE WHEN a THEN 1 END", "CASE WHEN a THEN 1 ELSE NULL END", false},
      {"a LIKE 'x%'", "a LIKE 'x%'", true},
      {"a LIKE 'x%'", "a GLOB 'x%'", false},
  };
  for (const auto& c : cases) {
    const ast::Expr a = expr(c.a), b = expr(c.b);
    EXPECT_EQ(exprs_are_equivalent(a, b), c.same) << c.a << "  vs  " << c.b;
    // The relation has to be symmetric, so each pair is also tried the other way round.
    EXPECT_EQ(exprs_are_equivalent(b, a), c.same) << c.b << "  vs  " << c.a;
  }
}

TEST(ExprsAreEquivalent, DeepChainsAndBoundReferences) {
  // A long chain that differs only in its innermost operand.
  std::string left = "x", right = "y";
  // Addition groups to the left, so x and y end up beneath 500 additions. The chains agree in all
  // the right operands, and the comparison has to reach the bottom to tell them apart.
  for (int i = 0; i < 500; ++i) left += " + c" + std::to_string(i), right += " + c" + std::to_string(i);
  EXPECT_TRUE(exprs_are_equivalent(expr(left), expr(left)));
  EXPECT_FALSE(exprs_are_equivalent(expr(left), expr(right)));

  using ast::TableReferenceId;
  // Both are column 2, of table references 1 and 2, so the column number alone must not decide.
  const ast::Expr c1 = ast::Expr::Column{std::nullopt, TableReferenceId{1}, 2, false};
  const ast::Expr c2 = ast::Expr::Column{std::nullopt, TableReferenceId{2}, 2, false};
  EXPECT_TRUE(exprs_are_equivalent(c1, c1));
  EXPECT_FALSE(exprs_are_equivalent(c1, c2));
  EXPECT_TRUE(exprs_are_equivalent(ast::Expr::parenthesized({c1}), c1));
}

// Walks are recorded as the rendered node kinds in visiting order.
std::vector<std::size_t> kinds_visited(const ast::Expr& e) {
  std::vector<std::size_t> seen;
  const auto r = walk_expr(e, [&](const ast::Expr& n) -> QuernResult<void> {
    // The variant index stands for the node kind, which is enough to tell the order in which kinds
    // were met.
    seen.push_back(n.node.index());
    return {};
  });
  EXPECT_TRUE(r);
  return seen;
}

std::vector<std::string> ids_visited(const ast::Expr& e) {
  std::vector<std::string> seen;
  const auto r = walk_expr(e, [&](const ast::Expr& n) -> QuernResult<void> {
    // Only bare names are recorded, so operators and literals leave no trace and the result reads
    // as a list of names in visiting order.
    if (const auto* id = n.get_if<ast::Expr::Id>()) seen.push_back(id->id.text);
    return {};
  });
  EXPECT_TRUE(r);
  return seen;
}

TEST(WalkExpr, PreOrderIntoCallsButNotSubqueries) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ids_visited(expr("a + b * c")), (V{"a", "b", "c"}));
  EXPECT_EQ(ids_visited(expr("CASE a WHEN b THEN c ELSE d END")), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(ids_visited(expr("a BETWEEN b AND c")), (V{"a", "b", "c"}));
  EXPECT_EQ(ids_visited(expr("a LIKE b ESCAPE c")), (V{"a", "b", "c"}));
  EXPECT_EQ(ids_visited(expr("a IN (b, c)")), (V{"a", "b", "c"}));
  // The operand to the left of IN is visited, but the names inside the subquery are not. EXISTS
  // and a scalar subquery are skipped in the same way below.
  EXPECT_EQ(ids_visited(expr("a IN (SELECT b FROM t)")), (V{"a"}));
  EXPECT_EQ(ids_visited(expr("EXISTS (SELECT b FROM t) OR (SELECT c) = d")), (V{"d"}));
  // The names are lettered in the expected order: arguments, the ORDER BY inside the call, the
  // filter, then partition, window order and the two frame bounds.
  EXPECT_EQ(ids_visited(expr("group_concat(a, b ORDER BY c) FILTER (WHERE d) OVER "
                             "(PARTITION BY e ORDER BY f ROWS BETWEEN g PRECEDING AND h FOLLOWING)")),
            (V{"a", "b", "c", "d", "e", "f", "g", "h"}));
  // The window name w is no expression, so the walk reports just the name in the filter.
  EXPECT_EQ(ids_visited(expr("count(*) FILTER (WHERE a) OVER w")), (V{"a"}));

  // The parent is seen before its children.
  const auto kinds = kinds_visited(expr("-(a)"));
  // Three nodes are seen, the minus, the parentheses and the name, since the walk does not skip
  // parentheses.
  ASSERT_EQ(kinds.size(), 3u);
  // The index is taken from a sample node, so the check survives a reordering of the variant's
  // alternatives.
  EXPECT_EQ(kinds[0], ast::Expr::Node(ast::Expr::Unary{}).index());

  // The first error ends the walk.
  int visited = 0;
  // The tree is (a + b) + c. The error at b must come back unchanged as the result of the walk,
  // and c must not be visited.
  const auto r = walk_expr(expr("a + b + c"), [&](const ast::Expr& n) -> QuernResult<void> {
    ++visited;
    if (const auto* id = n.get_if<ast::Expr::Id>(); id && id->id.text == "b") return fail(QuernError::parse("stop"));
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Parse error: stop");
  EXPECT_EQ(visited, 4);  // +, +, a, b
}

// A walk that recursed once for each level could run out of stack at 200000 levels. The tree is
// built in a loop by moving it into its own parent, which avoids copying it at each step.
TEST(WalkExpr, DeepTreeDoesNotUseTheCallStack) {
  ast::Expr e = ast::Expr::id("x");
  for (int i = 0; i < 200000; ++i) e = ast::Expr::unary(ast::UnaryOperator::Negative, std::move(e));
  std::size_t n = 0;
  ASSERT_TRUE(walk_expr(e, [&](const ast::Expr&) -> QuernResult<void> {
    ++n;
    return {};
  }));
  // One for each of the 200000 minus signs and one for the name at the bottom.
  EXPECT_EQ(n, 200001u);
}

// Trees with more nodes waiting than the walk keeps in place go on in the
// same order.
TEST(WalkExpr, WideAndDeepTreesKeepTheirOrder) {
  constexpr int kCount = 300;
  ast::Expr chain = ast::Expr::numeric("0");  // ((0 + 1) + 2) + ...: every right operand waits
  std::vector<ast::Expr> members;
  // Counting starts at 1 because 0 is already the innermost operand of the chain and will be the
  // left side of the list.
  for (int i = 1; i < kCount; ++i) {
    chain = ast::Expr::binary(std::move(chain), ast::Operator::Add, ast::Expr::numeric(std::to_string(i)));
    members.push_back(ast::Expr::numeric(std::to_string(i)));
  }
  // Here the nodes wait side by side instead of one for each level: one operand and 299 members
  // under a single parent.
  ast::Expr wide = ast::Expr::InList{ast::Owned<ast::Expr>(ast::Expr::numeric("0")), false, std::move(members)};
  std::vector<std::string> want;
  for (int i = 0; i < kCount; ++i) want.push_back(std::to_string(i));

  // Both shapes must give the literals 0 to 299 in rising order, although the nodes pile up
  // differently.
  for (ast::Expr* e : {&chain, &wide}) {
    std::vector<std::string> seen;
    ASSERT_TRUE(walk_expr(*e, [&](const ast::Expr& n) -> QuernResult<void> {
      if (const auto* lit = n.get_if<ast::Expr::Literal>()) seen.push_back(lit->value.text);
      return {};
    }));
    EXPECT_EQ(seen, want);
    seen.clear();
    // The mutable walk has to visit in the same order as the const one, so it is held to the same
    // list.
    ASSERT_TRUE(walk_expr_mut(*e, [&](ast::Expr& n) -> QuernResult<void> {
      if (const auto* lit = n.get_if<ast::Expr::Literal>()) seen.push_back(lit->value.text);
      return {};
    }));
    EXPECT_EQ(seen, want);
  }
}

// Parsing yields bare names, while the pushdown test needs nodes bound to table references, so
// these helpers build them. The column number is fixed at 0 because the cases vary the table
// alone.
ast::Expr col(std::uint64_t table) { return ast::Expr::Column{std::nullopt, ast::TableReferenceId{table}, 0, false}; }
ast::Expr rowid(std::uint64_t table) { return ast::Expr::RowId{std::nullopt, ast::TableReferenceId{table}}; }
ast::Expr call(std::string name, std::vector<ast::Expr> args) {
  return ast::Expr::FunctionCall{ast::Id(std::move(name)), std::nullopt, std::move(args), std::nullopt, std::nullopt};
}
ast::Expr eq(ast::Expr a, ast::Expr b) { return ast::Expr::binary(std::move(a), ast::Operator::Equals, std::move(b)); }

TEST(CanPushdownPredicate, TablesAndFunctions) {
  // Join order: table 7, then the virtual table 3, then table 9.
  const std::vector<JoinOrderMember> order = {{ast::TableReferenceId{7}, 0, false},
                                              {ast::TableReferenceId{3}, 1, false},
                                              {ast::TableReferenceId{9}, 2, true}};
  struct Case {
    const char* what;
    ast::Expr term;
    bool want;
  };
  // A term may be pushed down if its tables are at or before the given position and its functions
  // are plain deterministic ones. Table 42 is missing from the order and counts as a no, not as an
  // error. The search has to go into nested arguments, as random() inside abs() shows. With one
  // argument max is an aggregate and refused, while with two it is a scalar function and allowed.
  const Case cases[] = {
      {"own and earlier tables", eq(col(3), ast::Expr::binary(col(7), ast::Operator::Add, rowid(7))), true},
      {"deterministic functions", eq(col(3), call("ABS", {call("lower", {col(7)})})), true},
      {"math and json functions", eq(col(3), call("sqrt", {call("json_array_length", {col(7)})})), true},
      {"later table", eq(col(3), col(9)), false},
      {"later rowid", eq(col(3), rowid(9)), false},
      {"unknown table", eq(col(3), col(42)), false},
      {"random()", eq(col(3), call("random", {})), false},
      {"random() deep inside", eq(col(3), call("abs", {ast::Expr::parenthesized({call("RANDOM", {})})})), false},
      {"date()", eq(col(3), call("date", {ast::Expr::numeric("1")})), false},
      {"printf", eq(col(3), call("printf", {col(7)})), false},
      {"aggregate", eq(col(3), call("max", {col(7)})), false},
      {"max with two arguments is scalar", eq(col(3), call("max", {col(7), col(3)})), true},
  };
  for (const auto& c : cases) {
    // Position 1 is the virtual table 3. Tables 7 and 3 are therefore available, and table 9 at
    // position 2 is not.
    const auto r = can_pushdown_predicate(c.term, 1, order);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.what;
  }
  // From the outermost position even the virtual table's own columns are later.
  EXPECT_FALSE(*can_pushdown_predicate(eq(col(3), ast::Expr::numeric("1")), 0, order));

  // An unknown function is an error even after the answer became no.
  const auto bad = can_pushdown_predicate(eq(col(9), call("no_such_fn", {col(3)})), 1, order);
  // The answer is already no because of table 9, so this shows that the check goes on through the
  // whole term and does not stop at the first no.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Parse error: no such function: no_such_fn");
}

TEST(ViewColumnsFromNames, DeclaredAndDerived) {
  // Only a star list can disagree with the declared names after parsing.
  auto view = View::from_sql("CREATE VIEW v(x, y) AS SELECT * FROM t", "v");
  ASSERT_TRUE(view) << view.error().message();
  // Three names meet the two declared columns x and y, and the mismatch is reported with both
  // counts.
  const auto r = view_columns_from_names(*view, {"a", "b", std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Parse error: expected 2 columns for v but got 3");

  // The declared names win: "a" is replaced by x, and the column without a name becomes y.
  const auto declared = view_columns_from_names(*view, {"a", std::nullopt});
  ASSERT_TRUE(declared);
  ASSERT_EQ(declared->size(), 2u);
  EXPECT_EQ((*declared)[0].name, "x");
  EXPECT_EQ((*declared)[1].name, "y");

  auto plain = View::from_sql("CREATE VIEW w AS SELECT a, 1 FROM t", "w");
  ASSERT_TRUE(plain);
  // Nothing is declared here, so the given names are used as they are and a missing name stays
  // missing.
  const auto derived = view_columns_from_names(*plain, {"a", std::nullopt});
  ASSERT_TRUE(derived);
  ASSERT_EQ(derived->size(), 2u);
  // Comparing with a default Column that has just the name set shows that the other fields keep
  // their defaults.
  Column want;
  want.name = "a";
  EXPECT_EQ((*derived)[0], want);
  EXPECT_EQ((*derived)[1].name, std::nullopt);
  EXPECT_EQ((*derived)[1].ty, Type::Null);
  EXPECT_FALSE((*derived)[1].notnull);
}

TEST(ResolveViewColumns, NamedByThePlannedSelect) {
  using planner_test::make_schema;
  // The views cover one naming question apiece: aliases, stars, declared lists, UNION arms, views
  // on views, and three that must fail. Creating the schema does not resolve them, so the faulty
  // ones can be stored and fail later, when their columns are asked for.
  const Schema schema = make_schema({
      "CREATE TABLE a(k INTEGER PRIMARY KEY, x TEXT, y REAL)",
      "CREATE TABLE b(k, z)",
      "CREATE VIEW plain AS SELECT k, x AS renamed, y + 1, rowid FROM a",
      "CREATE VIEW starred AS SELECT * FROM a JOIN b USING (k)",
      "CREATE VIEW declared(p, q) AS SELECT 1, 2",
      "CREATE VIEW arms AS SELECT x AS first, 2 FROM a UNION SELECT z, 3 FROM b",
      "CREATE VIEW nested AS SELECT renamed FROM plain",
      "CREATE VIEW two(m, n) AS SELECT * FROM a",
      "CREATE VIEW broken AS SELECT nosuch FROM a",
      "CREATE VIEW loop AS SELECT * FROM loop",
  });
  // There is no check before the dereferences, so the name has to belong to a view in the schema
  // above.
  const auto view_named = [&](std::string_view name) -> const View& { return **schema.get_table(name)->view(); };
  using Names = std::vector<std::optional<std::string>>;
  // A view's columns carry no type, not even x, which is declared TEXT in the table. On failure an
  // empty list is returned, so the comparison at the call fails too and the other views are still
  // tried.
  const auto names_of = [&](std::string_view view) -> Names {
    auto columns = resolve_view_columns(schema, {}, view_named(view));
    if (!columns) {
      ADD_FAILURE() << view << ": " << columns.error().message();
      return {};
    }
    Names out;
    for (const Column& c : *columns) {
      EXPECT_EQ(c.ty, Type::Null) << view;
      EXPECT_EQ(c.ty_str, "") << view;
      out.push_back(c.name);
    }
    return out;
  };
  // The sum has no name of its own. The rowid column is reported as k because an INTEGER PRIMARY
  // KEY is the rowid under another name.
  EXPECT_EQ(names_of("plain"), (Names{"k", "renamed", std::nullopt, "k"}));
  // USING merges the two k columns, so 3 + 2 columns come out as four.
  EXPECT_EQ(names_of("starred"), (Names{"k", "x", "y", "z"}));
  EXPECT_EQ(names_of("declared"), (Names{"p", "q"}));
  // A UNION takes its names from the first arm, and z from the second does not appear.
  EXPECT_EQ(names_of("arms"), (Names{"first", std::nullopt}));
  EXPECT_EQ(names_of("nested"), (Names{"renamed"}));

  struct Case {
    const char* view;
    const char* message;
  };
  // The star in two expands to k, x and y against two declared names. The view loop selects from
  // itself and must end in an error instead of expanding without end.
  const Case cases[] = {
      {"two", "Parse error: expected 2 columns for two but got 3"},
      {"broken", "Parse error: Column nosuch not found"},
      {"loop", "Parse error: too many levels of view nesting (possible circular view definition)"},
  };
  for (const Case& c : cases) {
    const auto r = resolve_view_columns(schema, {}, view_named(c.view));
    ASSERT_FALSE(r) << c.view;
    EXPECT_EQ(r.error().message(), c.message) << c.view;
  }
}

}  // namespace
}  // namespace quern_core
