/*
 * Feeds SQL text to the parser and checks the commands, trees and error messages that come back.
 * Parser::next has three outcomes: an error, a command, or an empty optional once the input is
 * used up. Most tests go through shared helpers instead: error_of gives the message or "" when the
 * text parses, while stmt_of and expr_of give trees that are compared with each other, with
 * hand-built nodes or by their printed shape. Many cases pair a rejected text with a close variant
 * that must pass, so that a check can't become too strict unnoticed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_helpers.hpp"

namespace {

using namespace parse_test;
using quern_sqlite3_parser::lexer::sql::Error;
using quern_sqlite3_parser::lexer::sql::Position;
using quern_sqlite3_parser::lexer::sql::Span;

TEST(Parser, CommandsOnePerCall) {
  EXPECT_TRUE(parse_all("").empty());
  EXPECT_TRUE(parse_all("  -- only a comment\n /* and */ ").empty());
  EXPECT_TRUE(parse_all(";;").empty());
  EXPECT_EQ(parse_all("SELECT 1; SELECT 2").size(), 2u);
  EXPECT_EQ(parse_all("SELECT 1").size(), 1u);
  // Empty statements are skipped wherever they stand, so five semicolons around two SELECTs still
  // give two commands.
  EXPECT_EQ(parse_all(";SELECT 1;;SELECT 2;").size(), 2u);
  auto cmds = parse_all("EXPLAIN SELECT 1; EXPLAIN QUERY PLAN SELECT 1; SELECT 1");
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].kind, ast::Cmd::Kind::Explain);
  EXPECT_EQ(cmds[1].kind, ast::Cmd::Kind::ExplainQueryPlan);
  EXPECT_EQ(cmds[2].kind, ast::Cmd::Kind::Stmt);
}

TEST(Parser, ErrorsAreExactAndEndTheParsing) {
  struct Case {
    const char* sql;
    const char* message;
  };
  // The column depends on the kind of error. A syntax error points just past the offending token:
  // in "SELECT 1 2" the 2 is in column 10 and 11 is reported. A bad variable or an open literal
  // points at its first character: in "SELECT ?0" that is column 8. Columns count from 1 and start
  // again on each line.
  const Case cases[] = {
      {"SELECT * FROM", "unexpected end of input at (1, 14)"},
      {"SELECT ^", "unrecognized token at (1, 9)"},
      {"SELECT 1 2", "near \"2\": syntax error at (1, 11)"},
      {"SELECT 1;\nselect from t", "near \"from\": syntax error at (2, 12)"},
      {"SELECT 'abc", "non-terminated literal at (1, 8)"},
      {"SELECT ?0", "bad variable name at (1, 8)"},
      {"SELECT a FROM t WHERE b = ?0 AND c = 1", "bad variable name at (1, 27)"},
      {"SELECT 1 AS select", "near \"select\": syntax error at (1, 19)"},
  };
  for (const auto& c : cases) {
    Parser p(c.sql);
    std::optional<Error> err;
    // The error need not come from the first call: "SELECT 1;\nselect from t" delivers a statement
    // before it fails. Three calls are enough for these texts, and an empty result ends the loop
    // early.
    for (int i = 0; i < 3 && !err; ++i) {
      auto r = p.next();
      if (!r) err = r.error();
      else if (!*r) break;
    }
    ASSERT_TRUE(err) << c.sql;
    EXPECT_EQ(err->message(), c.message) << c.sql;
    // Reported once: the parser has ended.
    for (int i = 0; i < 3; ++i) {
      auto again = p.next();
      // After an error, next must succeed with an empty optional. A caller that loops until the
      // end therefore stops, instead of getting the same error again or resuming in the middle of
      // a statement.
      ASSERT_TRUE(again) << c.sql;
      EXPECT_FALSE(*again) << c.sql;
    }
  }
  // A statement before the bad token is still delivered.
  Parser p("SELECT 1; SELECT ?0");
  auto first = p.next();
  ASSERT_TRUE(first && *first);
  EXPECT_FALSE(p.next());
  EXPECT_TRUE(p.next() && !*p.next());
}

TEST(Parser, ErrorPlaces) {
  Parser p("SELECT * FROM");
  auto r = p.next();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::ParserError);
  EXPECT_EQ(r.error().position(), (Position{1, 14}));
  // The span counts bytes from 0 and doesn't match the position: the input has 13 bytes, so offset
  // 12 is its last byte, while column 14 is just past the end.
  EXPECT_EQ(r.error().span(), (Span{12, 0}));
  Parser q("SELECT ^");
  auto u = q.next();
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().kind(), Error::Kind::UnrecognizedToken);
  EXPECT_EQ(u.error().span(), (Span{7, 0}));
}

// FILTER, OVER and WINDOW are keywords only when what follows fits the clause, and ordinary names
// otherwise. "FILTER (WHERE 1)" after a call is a clause, but "SELECT filter FROM t" reads a
// column. Deciding this takes a look at the tokens after the word, which is why an unreadable
// token there needs its own cases.
TEST(Parser, ContextKeywords) {
  EXPECT_EQ(error_of("SELECT count(*) FILTER (WHERE 1) FROM t"), "");
  EXPECT_EQ(error_of("SELECT filter FROM t"), "");
  EXPECT_EQ(error_of("SELECT x FROM t WINDOW w AS (ORDER BY x)"), "");
  EXPECT_EQ(error_of("SELECT window FROM t"), "");
  EXPECT_EQ(error_of("SELECT over, filter, window FROM window, over, filter"), "");
  EXPECT_EQ(error_of("SELECT f(x) OVER w, g(x) OVER (ORDER BY y) FROM t"), "");
  // An unreadable token after the word: the word is a name, the token is reported.
  EXPECT_EQ(error_of("SELECT over ^"), "unrecognized token at (1, 14)");
  EXPECT_EQ(error_of("SELECT x FROM t WINDOW ^"), "unrecognized token at (1, 25)");
}

TEST(Parser, NestingDepthIsBounded) {
  const auto parens = [](int n) { return "SELECT " + std::string(n, '(') + "1" + std::string(n, ')'); };
  // The bound is inclusive: 1000 nested parentheses parse and 1001 do not.
  EXPECT_EQ(error_of(parens(1000)), "");
  const std::string too_deep = "expression tree is too large (maximum depth 1000)";
  // rfind with start 0 can only match at the beginning, so this is a prefix test that ignores the
  // place appended to the message.
  EXPECT_EQ(error_of(parens(1001)).rfind(too_deep, 0), 0u);
  EXPECT_EQ(error_of(parens(200000)).rfind(too_deep, 0), 0u);
  // No parentheses here, but + groups to the left, so each further term puts the whole chain so
  // far one level deeper. The limit must therefore hold for the height of the tree being built,
  // not just for open brackets.
  std::string chain = "SELECT 1";
  for (int i = 0; i < 100000; ++i) chain += " + 1";
  EXPECT_EQ(error_of(chain).rfind(too_deep, 0), 0u);
  std::string nots = "SELECT ";
  for (int i = 0; i < 100000; ++i) nots += "NOT ";
  EXPECT_EQ(error_of(nots + "1").rfind(too_deep, 0), 0u);
  // Subqueries, parenthesized FROM sources and nested WITH bodies can each recurse without a deep
  // expression, so each needs the same limit. At 5000 levels they are well past it.
  std::string subqueries = "SELECT 1";
  for (int i = 0; i < 5000; ++i) subqueries = "SELECT (" + subqueries + ")";
  EXPECT_EQ(error_of(subqueries).rfind(too_deep, 0), 0u);
  std::string from = "t";
  for (int i = 0; i < 5000; ++i) from = "(" + from + ")";
  EXPECT_EQ(error_of("SELECT * FROM " + from).rfind(too_deep, 0), 0u);
  std::string ctes = "SELECT 1";
  for (int i = 0; i < 5000; ++i) ctes = "WITH c AS (" + ctes + ") SELECT 1";
  EXPECT_EQ(error_of(ctes).rfind(too_deep, 0), 0u);
  // Long flat lists are not nesting.
  std::string list = "SELECT 1 IN (0";
  for (int i = 0; i < 50000; ++i) list += ", 1";
  EXPECT_EQ(error_of(list + ")"), "");
  // Here 3000 siblings, three times the depth bound, must still parse. Counting joined sources,
  // compound arms or ON CONFLICT clauses as levels would wrongly reject them.
  std::string joins = "SELECT * FROM (t0)";
  for (int i = 0; i < 3000; ++i) joins += ", (SELECT " + std::to_string(i) + ")";
  EXPECT_EQ(error_of(joins), "");
  std::string compound = "SELECT 1";
  for (int i = 0; i < 3000; ++i) compound += " UNION SELECT 1";
  EXPECT_EQ(error_of(compound), "");
  std::string upserts = "INSERT INTO t VALUES (1)";
  for (int i = 0; i < 3000; ++i) upserts += " ON CONFLICT (a) DO NOTHING";
  EXPECT_EQ(error_of(upserts), "");
}

// Trees at the depth bound survive every recursive walk: print, copy,
// compare, destroy.
TEST(Parser, TreesAtTheBoundAreSafeToWalk) {
  std::string subqueries = "1";
  // 999 rounds rather than 1000 leave room for the statement wrapped around the nested part, so
  // the text stays within the bound.
  for (int i = 0; i < 999; ++i) subqueries = "(SELECT " + subqueries + ")";
  std::string from = "t";
  for (int i = 0; i < 999; ++i) from = "(" + from + ")";
  std::string ctes = "SELECT 1";
  for (int i = 0; i < 999; ++i) ctes = "WITH c AS (" + ctes + ") SELECT 1";
  std::string mixed = "1";
  // Each round nests an EXISTS, a subquery in FROM, a minus and a pair of parentheses. That makes
  // 960 nested constructs of alternating kinds after 240 rounds, so a walk has to pass through
  // several node types on the way down.
  for (int i = 0; i < 240; ++i) mixed = "EXISTS (SELECT * FROM (SELECT -(" + mixed + ")))";
  for (const std::string& sql : {"SELECT " + subqueries, "SELECT * FROM " + from, ctes, "SELECT " + mixed}) {
    ast::Stmt s = stmt_of(sql);
    const ast::Stmt copy = s;
    EXPECT_EQ(copy, s);
    // Printing the copy and parsing the result must give back an equal tree, so the formatter may
    // not add or drop nesting. An extra level per round would also push the text over the bound.
    EXPECT_EQ(stmt_of(ast::format(copy)), s);
  }
}

// The shape string puts round brackets around each operator node and square brackets around
// parentheses that were in the source, so grouping by precedence and grouping by the writer can't
// be confused.
TEST(Parser, Precedence) {
  struct Case {
    const char* expr;
    const char* shape;
  };
  // Some groupings are easy to break. Equality binds more loosely than <, so "a = b < c" compares
  // a with (b < c). ESCAPE lies between the two: its operand takes in "c < d" but stops before "=
  // d". Unary minus binds tighter than COLLATE, which in turn binds tighter than ||.
  const Case cases[] = {
      {"NOT a = b", "(NOT (a = b))"},
      {"NOT a AND b", "((NOT a) AND b)"},
      {"a = NOT b", "(a = (NOT b))"},
      {"a = b < c", "(a = (b < c))"},
      {"a < b = c", "((a < b) = c)"},
      {"a = b IS NOT c", "((a = b) IS NOT c)"},
      {"a || b * c", "((a || b) * c)"},
      {"a * b || c", "(a * (b || c))"},
      {"- a * b", "((- a) * b)"},
      {"- a COLLATE x", "((- a) COLLATE x)"},
      {"a || b COLLATE x", "(a || (b COLLATE x))"},
      {"a LIKE b ESCAPE c = d", "((a LIKE b ESCAPE c) = d)"},
      {"a LIKE b ESCAPE c < d", "(a LIKE b ESCAPE (c < d))"},
      {"a LIKE b < c ESCAPE d", "(a LIKE (b < c) ESCAPE d)"},
      {"a NOT GLOB b OR c", "((a NOT GLOB b) OR c)"},
      {"a NOT NULL AND b", "((a NOTNULL) AND b)"},
      {"a + b NOT NULL", "((a + b) NOTNULL)"},
      {"NOT a NOT NULL", "(NOT (a NOTNULL))"},
      {"a ISNULL = b", "((a ISNULL) = b)"},
      {"a BETWEEN b AND c AND d", "((a BETWEEN b AND c) AND d)"},
      {"a NOT BETWEEN b + 1 AND c OR d", "((a NOT BETWEEN (b + 1) AND c) OR d)"},
      {"a - b - c", "((a - b) - c)"},
      {"a OR b AND c", "(a OR (b AND c))"},
      {"a & b + c", "(a & (b + c))"},
      {"a -> b || c", "((a -> b) || c)"},
      {"~ a + b", "((~ a) + b)"},
      {"(1)", "[1]"},
      {"(1, 2)", "[1, 2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(expr_of(c.expr)), c.shape) << c.expr;
  // DISTINCT FROM inverts the sense: IS NOT DISTINCT FROM is plain IS, and IS DISTINCT FROM is IS
  // NOT. Both spellings must give the same tree, so the original wording isn't kept.
  EXPECT_EQ(expr_of("a IS NOT DISTINCT FROM b"), expr_of("a IS b"));
  EXPECT_EQ(expr_of("a IS DISTINCT FROM b"), expr_of("a IS NOT b"));
  // With a comma the offset comes first, so "LIMIT 10, 5" means five rows after skipping ten.
  // Swapping the two would still parse but change the result.
  EXPECT_EQ(stmt_of("SELECT 1 LIMIT 10, 5"), stmt_of("SELECT 1 LIMIT 5 OFFSET 10"));
  EXPECT_TRUE(expr_of("a ->> b").get_if<ast::Expr::Binary>()->op == ast::Operator::ArrowRightShift);
  EXPECT_TRUE(expr_of("a -> b").get_if<ast::Expr::Binary>()->op == ast::Operator::ArrowRight);
  EXPECT_TRUE(expr_of("a == b").get_if<ast::Expr::Binary>()->op == ast::Operator::Equals);
  EXPECT_TRUE(expr_of("a != b").get_if<ast::Expr::Binary>()->op == ast::Operator::NotEquals);
}

TEST(Parser, ConstructorMessages) {
  struct Case {
    const char* sql;
    const char* message;
  };
  // Names are compared without regard to case, and the message shows the later spelling for WITH
  // tables and table columns: "a" then "A" reports A. In the three-part compound, the star can't
  // be counted and passes, yet the single column of the last SELECT is still held against the two
  // of the first.
  const Case cases[] = {
      {"SELECT 1 UNION SELECT 1, 2",
       "SELECTs to the left and right of UNION do not have the same number of result columns"},
      {"SELECT 1, 2 FROM t UNION SELECT * FROM t UNION ALL SELECT 3",
       "SELECTs to the left and right of UNION ALL do not have the same number of result columns"},
      {"VALUES (1, 2), (3)", "all VALUES must have the same number of terms"},
      {"WITH a AS (SELECT 1), A AS (SELECT 2) SELECT 1", "duplicate WITH table name: A"},
      {"CREATE TABLE t (a, \"A\")", "duplicate column name: A"},
      {"INSERT INTO t (a, a) VALUES (1, 2)", "column \"a\" specified more than once"},
      {"CREATE TABLE t (a REFERENCES p(x, y))", "foreign key on a should reference only one column of table p"},
      {"SELECT * FROM a NATURAL JOIN b ON 1", "a NATURAL join may not have an ON or USING clause"},
      {"SELECT * FROM a NATURAL JOIN b USING (x)", "a NATURAL join may not have an ON or USING clause"},
      {"SELECT * FROM a ON 1", "a JOIN clause is required before ON"},
      {"SELECT * FROM a OUTER JOIN b", "unsupported JOIN type: OUTER"},
      {"SELECT * FROM a INNER OUTER JOIN b", "unsupported JOIN type: INNER OUTER"},
      {"SELECT * FROM a LEFT FOO JOIN b", "unsupported JOIN type: FOO"},
      {"CREATE TABLE t(a) WITHOUT x", "unknown table option: x"},
      {"CREATE TABLE t(a) \"stricter\"", "unknown table option: \"stricter\""},
      {"CREATE TRIGGER tr DELETE ON t BEGIN DELETE FROM main.u; END",
       "qualified table names are not allowed on INSERT, UPDATE, and DELETE statements within triggers"},
      {"CREATE TRIGGER tr DELETE ON t BEGIN UPDATE u INDEXED BY i SET x = 1; END",
       "the INDEXED BY clause is not allowed on UPDATE or DELETE statements within triggers"},
      {"CREATE TRIGGER tr DELETE ON t BEGIN DELETE FROM u NOT INDEXED; END",
       "the NOT INDEXED clause is not allowed on UPDATE or DELETE statements within triggers"},
  };
  for (const auto& c : cases) {
    const std::string err = error_of(c.sql);
    // Only the trailing " at (line, column)" is cut. When there is no such suffix, rfind gives
    // npos and substr keeps the whole text, so an unexpected success shows up as an empty string.
    EXPECT_EQ(err.substr(0, err.rfind(" at (")), c.message) << c.sql;
  }
  // Counterparts of the rejected texts: a star matches two columns because its width is unknown,
  // and OUTER is accepted once a side such as LEFT or FULL stands with it.
  for (const char* ok : {"SELECT * FROM t UNION SELECT 1, 2", "SELECT * FROM a LEFT OUTER JOIN b",
                         "SELECT * FROM a FULL OUTER JOIN b", "SELECT * FROM a NATURAL LEFT JOIN b",
                         "SELECT * FROM a CROSS JOIN b", "SELECT * FROM a NATURAL LEFT OUTER JOIN b"}) {
    EXPECT_EQ(error_of(ok), "") << ok;
  }
}

TEST(Parser, StatementCheckMessages) {
  struct Case {
    const char* sql;
    const char* message;  // "" when it passes
  };
  // These statements are grammatical but break a rule about the whole statement. For example, one
  // value against the columns (a, b) gives "1 values for 2 columns", while a star in the source
  // SELECT can't be counted and passes. For views the duplicate is reported in its first spelling,
  // so (a, A) names a.
  const Case cases[] = {
      {"DELETE FROM t ORDER BY a", "ORDER BY without LIMIT on DELETE"},
      {"DELETE FROM t ORDER BY a LIMIT 1", ""},
      {"UPDATE t SET a = 1 ORDER BY a", "ORDER BY without LIMIT on UPDATE"},
      {"INSERT INTO t (a, b) VALUES (1)", "1 values for 2 columns"},
      {"INSERT INTO t (a) DEFAULT VALUES", "0 values for 1 columns"},
      {"INSERT INTO t (a, b) SELECT * FROM u", ""},
      {"INSERT INTO t VALUES (1)", ""},
      {"CREATE VIEW v (a, b) AS SELECT 1", "expected 2 columns for v but got 1"},
      {"CREATE VIEW v (a, A) AS SELECT 1, 2", "duplicate column name: a"},
      {"CREATE TABLE t (rowid INT)", "cannot use reserved word: ROWID"},
      {"CREATE TABLE t (\"ROWID\")", "cannot use reserved word: ROWID"},
      {"CREATE TABLE t (a AS (1))", "must have at least one non-generated column"},
      {"CREATE TABLE t (a AS (1) AS (2), b INT)", ""},
      {"CREATE TABLE t (a INT, b VARCHAR(10)) STRICT", "unknown datatype for t.b: \"VARCHAR\""},
      {"CREATE TABLE t (a) STRICT", "missing datatype for t.a"},
      {"CREATE TABLE t (a integer, b Text, c ANY) STRICT", ""},
      {"CREATE TABLE t (a INT) WITHOUT ROWID", "PRIMARY KEY missing on table t"},
      {"CREATE TABLE t (a INT PRIMARY KEY) WITHOUT ROWID", ""},
      {"CREATE TABLE t (a INT, PRIMARY KEY (a)) WITHOUT ROWID", ""},
      {"CREATE TEMP TABLE main.t (a)", "temporary table name must be unqualified"},
      {"CREATE TEMP TABLE temp.t (a)", ""},
      {"ALTER TABLE t ADD COLUMN c INT UNIQUE", "Cannot add a UNIQUE column"},
      {"ALTER TABLE t ADD COLUMN c INT PRIMARY KEY", "Cannot add a PRIMARY KEY column"},
  };
  for (const auto& c : cases) {
    const std::string err = error_of(c.sql);
    EXPECT_EQ(err.substr(0, err.rfind(" at (")), c.message) << c.sql;
  }
}

TEST(Parser, TransactionsAndNames) {
  using S = ast::Stmt;
  EXPECT_EQ(stmt_of("END"), stmt_of("COMMIT"));
  EXPECT_EQ(std::get<S::Commit>(stmt_of("COMMIT TRANSACTION x").node).tx_name, ast::Name("x"));
  const auto rb = std::get<S::Rollback>(stmt_of("ROLLBACK TO SAVEPOINT s").node);
  EXPECT_FALSE(rb.tx_name);
  EXPECT_EQ(rb.savepoint_name, ast::Name("s"));
  // The optional words TRANSACTION and SAVEPOINT leave no trace in the tree, so both spellings
  // compare equal.
  EXPECT_EQ(stmt_of("ROLLBACK TRANSACTION TO s"), stmt_of("ROLLBACK TO SAVEPOINT s"));
  EXPECT_EQ(stmt_of("ROLLBACK TRANSACTION"), (S{S::Rollback{}}));
  EXPECT_EQ(stmt_of("BEGIN"), (S{S::Begin{}}));
  EXPECT_EQ(stmt_of("BEGIN IMMEDIATE TRANSACTION t"),
            (S{S::Begin{ast::TransactionType::Immediate, ast::Name("t")}}));
  // After a table name, left begins a join rather than an alias, so the parser still waits for
  // more input at column 21, just past the text. The list below shows the same word accepted as a
  // name where no join can start.
  EXPECT_EQ(error_of("SELECT a FROM t left"), "unexpected end of input at (1, 21)");
  for (const char* ok : {"CREATE TABLE indexed(a)", "CREATE TABLE left(a)", "SELECT * FROM left",
                         "SELECT query, plan FROM explain", "SELECT 1 AS key", "CREATE TABLE 't'(a)"}) {
    EXPECT_EQ(error_of(ok), "") << ok;
  }
}

TEST(Parser, ConstraintNames) {
  // The body is returned by value because the statement it is taken from ends with the lambda. A
  // body of another form makes std::get throw, which fails the test.
  const auto columns = [](const char* sql) {
    ast::Stmt s = stmt_of(sql);
    const auto& ct = std::get<ast::Stmt::CreateTable>(s.node);
    return std::get<ast::CreateTableBody::ColumnsAndConstraints>(ct.body.value);
  };
  {
    auto def = columns("CREATE TABLE t(a INT CONSTRAINT nn NOT NULL CONSTRAINT d DEFAULT 1)");
    const auto& cs = def.columns.find(ast::Name("a"))->constraints;
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0].name, ast::Name("nn"));
    EXPECT_EQ(cs[1].name, ast::Name("d"));
  }
  {
    // A constraint name waits for the next constraint, even across the comma between columns: x
    // was written on a, which has no constraint, and ends up on the NOT NULL of b.
    auto def = columns("CREATE TABLE t(a INT CONSTRAINT x, b INT NOT NULL)");
    EXPECT_TRUE(def.columns.find(ast::Name("a"))->constraints.empty());
    EXPECT_EQ(def.columns.find(ast::Name("b"))->constraints.at(0).name, ast::Name("x"));
  }
  EXPECT_EQ(columns("CREATE TABLE t(a, CONSTRAINT pk PRIMARY KEY(a))").constraints->at(0).name, ast::Name("pk"));
  // Between table constraints the comma does drop the name, unlike between columns. A name with
  // nothing after it leaves no constraint list at all, not an empty one.
  EXPECT_FALSE(columns("CREATE TABLE t(a, CONSTRAINT pk, PRIMARY KEY(a))").constraints->at(0).name);
  EXPECT_FALSE(columns("CREATE TABLE t(a, CONSTRAINT pk)").constraints);
  {
    // DEFERRABLE with no foreign key before it adds no entry and doesn't use up the name, so c
    // passes on to NOT NULL and the list has one element.
    auto def = columns("CREATE TABLE t(a INT CONSTRAINT c DEFERRABLE NOT NULL)");
    const auto& cs = def.columns.find(ast::Name("a"))->constraints;
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(cs[0].name, ast::Name("c"));
    EXPECT_TRUE(std::holds_alternative<ast::ColumnConstraint::NotNull>(cs[0].constraint.value));
  }
  {
    // ON DELETE and MATCH are two arguments of the foreign key, but the deferral is stored as a
    // separate constraint after it, hence two entries.
    auto def = columns("CREATE TABLE t(a REFERENCES p(x) ON DELETE CASCADE MATCH FULL DEFERRABLE INITIALLY DEFERRED)");
    const auto& cs = def.columns.find(ast::Name("a"))->constraints;
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(std::get<ast::ColumnConstraint::ForeignKey>(cs[0].constraint.value).clause.args.size(), 2u);
    const auto& d = std::get<ast::ColumnConstraint::Defer>(cs[1].constraint.value).clause;
    EXPECT_TRUE(d.deferrable);
    EXPECT_EQ(d.init_deferred, ast::InitDeferredPred::InitiallyDeferred);
  }
  {
    // GENERATED ALWAYS read as type words goes back out of the type name.
    auto def = columns("CREATE TABLE t(a INTEGER generated Always AS (1), b GENERATED ALWAYS AS (2), c x y)");
    EXPECT_EQ(def.columns.find(ast::Name("a"))->col_type->name, "INTEGER");
    // The type is still present with an empty name once both words are removed, so col_type can be
    // read here without a check.
    EXPECT_EQ(def.columns.find(ast::Name("b"))->col_type->name, "");
    EXPECT_EQ(def.columns.find(ast::Name("c"))->col_type->name, "x y");
  }
  {
    auto def = columns("CREATE TABLE t(c UNSIGNED BIG INT, d 'text', b DECIMAL(10,-2))");
    EXPECT_EQ(def.columns.find(ast::Name("c"))->col_type->name, "UNSIGNED BIG INT");
    EXPECT_EQ(def.columns.find(ast::Name("d"))->col_type->name, "'text'");
    // The sign isn't folded into the number: -2 stays a unary node over 2.
    EXPECT_TRUE(def.columns.find(ast::Name("b"))->col_type->size->second->get_if<ast::Expr::Unary>());
  }
  auto opts = columns("CREATE TABLE t(a INT PRIMARY KEY) without RowId, Strict").options;
  EXPECT_TRUE(opts.contains(ast::TableOptions::WITHOUT_ROWID | ast::TableOptions::STRICT));
}

TEST(Parser, ModuleArguments) {
  const auto args = [](const char* sql) {
    return std::get<ast::Stmt::CreateVirtualTable>(stmt_of(sql).node).args;
  };
  EXPECT_FALSE(args("CREATE VIRTUAL TABLE t USING m"));
  // Empty parentheses count as no arguments, the same as leaving them out.
  EXPECT_FALSE(args("CREATE VIRTUAL TABLE t USING m()"));
  EXPECT_EQ(args("CREATE VIRTUAL TABLE t USING m(a  b, 'c')"), (std::vector<std::string>{"a  b", "'c'"}));
  // Commas inside a string or nested parentheses don't split, and the blanks and comment at the
  // edges are left off. The blanks inside an argument stay, as "a  b" above shows.
  EXPECT_EQ(args("CREATE VIRTUAL TABLE t USING m( a INT , b = 'x, y', (p, q) /* c */ )"),
            (std::vector<std::string>{"a INT", "b = 'x, y'", "(p, q)"}));
  // Arguments needn't be valid SQL, but their parentheses must be tracked to find the closing one.
  // The empty place between two commas is skipped, so four places give three arguments.
  EXPECT_EQ(args("CREATE VIRTUAL TABLE t USING m(select from, (x, (y)), , z)"),
            (std::vector<std::string>{"select from", "(x, (y))", "z"}));
  // Arguments are cut at the tokens' source ranges, not at their texts.
  EXPECT_EQ(args("CREATE VIRTUAL TABLE t USING m(? a, x'0A', ?12)"),
            (std::vector<std::string>{"? a", "x'0A'", "?12"}));
}

TEST(Parser, StatementShapes) {
  using S = ast::Stmt;
  {
    auto p = std::get<S::Pragma>(stmt_of("PRAGMA cache_size = -2000").node);
    EXPECT_TRUE(std::get<ast::PragmaBody::Equals>(p.body->value).expr.get_if<ast::Expr::Unary>());
    auto q = std::get<S::Pragma>(stmt_of("PRAGMA foreign_keys = ON").node);
    // ON is a keyword, so it is kept as a keyword literal, whereas the t in the call form below
    // becomes a name.
    EXPECT_EQ(std::get<ast::PragmaBody::Equals>(q.body->value).expr, ast::Expr::literal(ast::Literal::keyword("ON")));
    auto r = std::get<S::Pragma>(stmt_of("PRAGMA table_info(t)").node);
    EXPECT_EQ(std::get<ast::PragmaBody::Call>(r.body->value).expr, ast::Expr::name("t"));
    auto s = std::get<S::Pragma>(stmt_of("PRAGMA main.user_version").node);
    EXPECT_EQ(s.name.db_name, ast::Name("main"));
    EXPECT_FALSE(s.body);
  }
  {
    auto a = std::get<S::Attach>(stmt_of("ATTACH DATABASE 'f.db' AS aux").node);
    EXPECT_TRUE(a.database_keyword);
    EXPECT_FALSE(a.key);
    EXPECT_TRUE(std::get<S::Attach>(stmt_of("ATTACH 'f' AS a KEY 'k'").node).key);
  }
  {
    auto ins = std::get<S::Insert>(stmt_of("INSERT INTO t(a, b) VALUES (1, 2) ON CONFLICT (a) WHERE a > 0 DO UPDATE "
                                           "SET b = 3 WHERE b < 0 ON CONFLICT DO NOTHING RETURNING *")
                                       .node);
    const auto& body = std::get<ast::InsertBody::Select>(ins.body.value);
    // Several ON CONFLICT clauses form a chain in source order. The first has a target, the second
    // has none, and its empty next ends the chain.
    ASSERT_TRUE(body.upsert);
    EXPECT_TRUE(body.upsert->index);
    ASSERT_TRUE(body.upsert->next);
    EXPECT_FALSE(body.upsert->next->index);
    EXPECT_FALSE(body.upsert->next->next);
    EXPECT_TRUE(ins.returning);
    // REPLACE INTO has no statement type of its own: it is an Insert whose conflict action is
    // Replace.
    EXPECT_EQ(std::get<S::Insert>(stmt_of("REPLACE INTO t VALUES (1)").node).or_conflict, ast::ResolveType::Replace);
    EXPECT_EQ(std::get<S::Insert>(stmt_of("INSERT INTO main.t AS x VALUES (1)").node).tbl_name.alias, ast::Name("x"));
  }
  {
    auto sel = std::get<S::Select>(stmt_of("SELECT * FROM a, b JOIN c ON x LEFT OUTER JOIN d USING (y)").node);
    // This reference points into sel, so sel has to stay alive while the joins are checked.
    const auto& from = *std::get<ast::OneSelect::Select>(sel.select.body.select->value).inner->from;
    ASSERT_EQ(from.joins->size(), 3u);
    EXPECT_TRUE(std::holds_alternative<ast::JoinOperator::Comma>((*from.joins)[0].operator_.value));
    // A plain JOIN is a typed join without a type, which keeps it distinct from the comma. LEFT
    // OUTER keeps both flags rather than being reduced to LEFT.
    EXPECT_EQ((*from.joins)[1].operator_, (ast::JoinOperator{ast::JoinOperator::TypedJoin{std::nullopt}}));
    EXPECT_EQ((*from.joins)[2].operator_,
              (ast::JoinOperator{ast::JoinOperator::TypedJoin{ast::JoinType{ast::JoinType::LEFT | ast::JoinType::OUTER}}}));
    EXPECT_FALSE(from.op);
  }
  {
    auto sel = std::get<S::Select>(stmt_of("SELECT a x, b AS y, 'c' FROM t").node);
    const auto& cols = std::get<ast::OneSelect::Select>(sel.select.body.select->value).inner->columns;
    // The alias records whether AS was written, so "a x" and "b AS y" can be printed back as they
    // came.
    EXPECT_EQ(std::get<ast::ResultColumn::Expr>(cols[0].value).alias, (ast::As{ast::As::Kind::Elided, ast::Name("x")}));
    EXPECT_EQ(std::get<ast::ResultColumn::Expr>(cols[1].value).alias, (ast::As{ast::As::Kind::As, ast::Name("y")}));
    EXPECT_FALSE(std::get<ast::ResultColumn::Expr>(cols[2].value).alias);
  }
  {
    // The semicolons inside BEGIN and END separate the trigger's own commands and don't end the
    // statement, so both commands land in one CreateTrigger.
    auto tr = std::get<S::CreateTrigger>(stmt_of("CREATE TRIGGER tr AFTER UPDATE OF a, b ON t FOR EACH ROW WHEN "
                                                 "new.a > 0 BEGIN UPDATE u SET x = 1; SELECT 1; END")
                                             .node);
    EXPECT_EQ(tr.time, ast::TriggerTime::After);
    EXPECT_EQ(std::get<ast::TriggerEvent::UpdateOf>(tr.event.value).columns.size(), 2u);
    EXPECT_TRUE(tr.for_each_row);
    EXPECT_TRUE(tr.when_clause);
    EXPECT_EQ(tr.commands.size(), 2u);
  }
}

}  // namespace
