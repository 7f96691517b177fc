// Parse, print, parse again: the two trees must be equal. The corpus is meant
// to reduce every rule of the grammar; the test measures that and names the
// rules it misses.

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "lexer/parser_impl.hpp"
#include "parse_helpers.hpp"
#include "parser/generated/parse_rules.hpp"

namespace {

using namespace parse_test;
using quern_sqlite3_parser::lexer::sql::ParserInternals;
namespace tables = quern_sqlite3_parser::parser::tables;

// Each entry is one parser input, read until next() yields no statement, so it may hold none, one
// or several statements. Neighbouring string literals are joined by the compiler, so an entry ends
// at its comma, not at its line end; a dropped comma would merge two entries into one text. Some
// entries look odd because they are there for a single rule: removing one can leave that rule
// without a hit and fail the coverage check at the end of the test.
const char* const kCorpus[] = {
    // commands and transactions
    "EXPLAIN SELECT 1",
    "EXPLAIN QUERY PLAN SELECT 1",
    ";",
    "; SELECT 1",
    "BEGIN",
    "BEGIN DEFERRED",
    "BEGIN IMMEDIATE TRANSACTION",
    "BEGIN EXCLUSIVE TRANSACTION t",
    "COMMIT",
    "END TRANSACTION t",
    "ROLLBACK",
    "ROLLBACK TRANSACTION t TO SAVEPOINT s",
    "ROLLBACK TO s",
    "SAVEPOINT s",
    "RELEASE SAVEPOINT s",
    "RELEASE s",
    // CREATE TABLE
    "CREATE TABLE t (a)",
    "CREATE TEMP TABLE IF NOT EXISTS temp.t (a INT, b VARCHAR(10), c DECIMAL(10, -2), d DOUBLE PRECISION(+5))",
    "CREATE TABLE 't' ('a' 'text', [b] UNSIGNED BIG INT, `c` x 'y')",
    "CREATE TABLE t AS SELECT 1",
    "CREATE TABLE t (a INT PRIMARY KEY) WITHOUT ROWID",
    "CREATE TABLE t (a INT PRIMARY KEY) WITHOUT ROWID, STRICT",
    "CREATE TABLE t (a INT PRIMARY KEY ASC ON CONFLICT ROLLBACK AUTOINCREMENT, b NULL ON CONFLICT ABORT, "
    "c NOT NULL ON CONFLICT FAIL, d UNIQUE ON CONFLICT IGNORE, e CHECK (e > 0), f DEFAULT 1, g DEFAULT (1 + 2), "
    "h DEFAULT +1, i DEFAULT -1.5, j DEFAULT abc, k DEFAULT indexed, l COLLATE nocase, m COLLATE 'binary', "
    "n DESC NOT NULL ON CONFLICT REPLACE)",
    "CREATE TABLE t (a REFERENCES p, b REFERENCES p (x COLLATE y DESC) MATCH FULL ON DELETE SET NULL "
    "ON UPDATE SET DEFAULT ON INSERT CASCADE ON DELETE RESTRICT ON UPDATE NO ACTION)",
    "CREATE TABLE t (a DEFERRABLE, b NOT DEFERRABLE INITIALLY DEFERRED, c DEFERRABLE INITIALLY IMMEDIATE)",
    "CREATE TABLE t (a CONSTRAINT nn NOT NULL CONSTRAINT d DEFAULT 1, b AS (a * 2) STORED, "
    "c NOT NULL GENERATED ALWAYS AS (a) VIRTUAL, d INT GENERATED ALWAYS AS (1))",
    "CREATE TABLE t (a, b, CONSTRAINT pk PRIMARY KEY (a, b DESC) ON CONFLICT FAIL, UNIQUE (b) "
    "CONSTRAINT c CHECK (a > b), FOREIGN KEY (a, b) REFERENCES p (x, y) ON DELETE CASCADE DEFERRABLE, "
    "FOREIGN KEY (a) REFERENCES q)",
    "CREATE TABLE t (a, PRIMARY KEY (a AUTOINCREMENT), CHECK (a) ON CONFLICT IGNORE, CONSTRAINT x, UNIQUE (a))",
    // A named table constraint without a body, last in the list.
    "CREATE TABLE t(a INTNCREMENT, b , CONSTRAINT u );",
    // views, indexes, DROP, ALTER
    "CREATE VIEW v AS SELECT 1",
    "CREATE TEMP VIEW IF NOT EXISTS main.v (a, b COLLATE c DESC) AS SELECT 1, 2",
    "CREATE INDEX i ON t (a)",
    "CREATE UNIQUE INDEX IF NOT EXISTS main.i ON t (a COLLATE x ASC, b + 1 DESC) WHERE a > 0",
    "DROP TABLE t",
    "DROP TABLE IF EXISTS main.t",
    "DROP VIEW IF EXISTS v",
    "DROP INDEX i",
    "DROP TRIGGER IF EXISTS tr",
    "ALTER TABLE t RENAME TO u",
    "ALTER TABLE main.t ADD COLUMN c INT NOT NULL DEFAULT 0",
    "ALTER TABLE t ADD c",
    "ALTER TABLE t RENAME COLUMN a TO b",
    "ALTER TABLE t RENAME a TO b",
    "ALTER TABLE t DROP COLUMN a",
    "ALTER TABLE t DROP a",
    // PRAGMA, ATTACH, VACUUM, REINDEX, ANALYZE
    "PRAGMA foreign_keys",
    "PRAGMA main.cache_size = -2000",
    "PRAGMA cache_size = +10",
    "PRAGMA x = 1.5",
    "PRAGMA foreign_keys = ON",
    "PRAGMA journal_mode = DELETE",
    "PRAGMA x = DEFAULT",
    "PRAGMA x = 'abc'",
    "PRAGMA table_info(t)",
    "PRAGMA x(-1)",
    "ATTACH DATABASE 'f.db' AS aux",
    "ATTACH 'f.db' AS aux KEY 'secret'",
    "DETACH DATABASE aux",
    "DETACH aux",
    "VACUUM",
    "VACUUM main",
    "VACUUM INTO 'x.db'",
    "VACUUM main INTO 'x.db'",
    "REINDEX",
    "REINDEX main.t",
    "ANALYZE",
    "ANALYZE t",
    // virtual tables
    "CREATE VIRTUAL TABLE t USING m",
    "CREATE VIRTUAL TABLE IF NOT EXISTS main.t USING m()",
    "CREATE VIRTUAL TABLE t USING m(a INT, b = 'x, y', (p, (q)), select from where)",
    // triggers
    "CREATE TRIGGER tr BEFORE INSERT ON t BEGIN SELECT 1; END",
    "CREATE TEMP TRIGGER IF NOT EXISTS main.tr AFTER DELETE ON t FOR EACH ROW WHEN old.a > 0 BEGIN "
    "DELETE FROM u WHERE u.a = old.a; END",
    "CREATE TRIGGER tr INSTEAD OF UPDATE OF a, b ON v BEGIN UPDATE OR REPLACE u SET x = new.a FROM w WHERE 1; "
    "INSERT INTO u (x) SELECT 1 ON CONFLICT DO NOTHING; REPLACE INTO u VALUES (1); INSERT INTO u SELECT 1 "
    "RETURNING *; DELETE FROM u; END",
    "CREATE TRIGGER tr UPDATE ON t BEGIN SELECT RAISE(IGNORE); SELECT RAISE(ROLLBACK, 'r'), RAISE(ABORT, 'a'), "
    "RAISE(FAIL, 'f'); END",
    // SELECT
    "SELECT 1",
    "SELECT DISTINCT a, b AS x, c y, 'd' FROM t WHERE a GROUP BY a, b HAVING count(*) > 1 ORDER BY a ASC NULLS FIRST, "
    "b DESC NULLS LAST, c LIMIT 10 OFFSET 5",
    "SELECT ALL *, t.* FROM t GROUP BY a",
    "SELECT 1 LIMIT 10, 5",
    "SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v EXCEPT SELECT 1 INTERSECT SELECT 2 ORDER BY 1 "
    "LIMIT 3",
    "VALUES (1, 2), (3, 4)",
    "WITH c AS (SELECT 1) SELECT * FROM c",
    "WITH RECURSIVE c (n) AS MATERIALIZED (SELECT 1), d AS NOT MATERIALIZED (SELECT 2) SELECT * FROM c, d",
    "SELECT * FROM a, b JOIN c ON x LEFT OUTER JOIN d USING (y, z) NATURAL LEFT OUTER JOIN e CROSS JOIN f "
    "INNER JOIN g RIGHT JOIN h FULL OUTER JOIN i",
    "SELECT * FROM main.t AS x INDEXED BY i, u NOT INDEXED, v w",
    "SELECT * FROM f (1, 2) AS g, h () JOIN k (3) l ON 1",
    "SELECT * FROM (SELECT 1) AS s, (SELECT 2) t, (a JOIN b) AS c, (d, e) JOIN (f) ON 1",
    "SELECT x FROM t WINDOW w AS (PARTITION BY a ORDER BY b), v AS (w ORDER BY c)",
    // expressions
    "SELECT NULL, x'0A', 'str', 1, 1.5, .5e3, CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP, a, indexed, "
    "left, t.a, s.t.a, ?, ?1, :a, @b, $c, #d",
    "SELECT (1), (1, 2), (SELECT 1), EXISTS (SELECT 1), CAST(a AS INT), CAST(a AS), a COLLATE nocase, "
    "b COLLATE 'x'",
    "SELECT f(), f(DISTINCT a), f(ALL a, b), f(a ORDER BY b), f(DISTINCT a ORDER BY b DESC), count(*), "
    "count(*) FILTER (WHERE 1), f(a) OVER w, f(a ORDER BY b) FILTER (WHERE a) OVER (), indexed(1), left(2)",
    "SELECT a AND b, a OR b, a > b, a <= b, a < b, a >= b, a <> b, a = b, a & b, a | b, a << b, a >> b, "
    "a + b, a - b, a * b, a / b, a % b, a || b",
    "SELECT a IS b, a IS NOT b, a IS NOT DISTINCT FROM b, a IS DISTINCT FROM b, a -> b, a ->> b, NOT a, ~a, "
    "+a, -a, a ISNULL, a NOTNULL, a NOT NULL",
    "SELECT a LIKE b, a NOT LIKE b, a GLOB b ESCAPE c, a NOT REGEXP b, a MATCH b, a NOT MATCH b ESCAPE c",
    "SELECT a BETWEEN 1 AND 2, a NOT BETWEEN 1 AND 2, a IN (), a IN (1, 2), a NOT IN (SELECT 1), a IN t, "
    "a NOT IN main.t, a IN f(), a IN f(1, 2)",
    "SELECT CASE WHEN a THEN b END, CASE a WHEN 1 THEN 2 WHEN 3 THEN 4 ELSE 5 END",
    // windows and frames
    "SELECT f(x) OVER (PARTITION BY a, b), f(x) OVER (w PARTITION BY a ORDER BY b), f(x) OVER (ORDER BY a), "
    "f(x) OVER (w ORDER BY a), f(x) OVER (w), f(x) OVER (ROWS UNBOUNDED PRECEDING), "
    "f(x) OVER (w RANGE CURRENT ROW) FROM t",
    "SELECT f(x) OVER (ORDER BY a ROWS 5 PRECEDING EXCLUDE NO OTHERS), f(x) OVER (ORDER BY a RANGE BETWEEN "
    "UNBOUNDED PRECEDING AND CURRENT ROW EXCLUDE CURRENT ROW), f(x) OVER (GROUPS BETWEEN 1 FOLLOWING AND "
    "UNBOUNDED FOLLOWING EXCLUDE GROUP), f(x) OVER (ROWS BETWEEN 1 PRECEDING AND 2 FOLLOWING EXCLUDE TIES), "
    "f(x) FILTER (WHERE x) FROM t",
    // DML
    "DELETE FROM t",
    "DELETE FROM main.t WHERE a = 1",
    "WITH c AS (SELECT 1) DELETE FROM main.t AS x INDEXED BY i WHERE a RETURNING * ORDER BY a LIMIT 1",
    "DELETE FROM t NOT INDEXED RETURNING a, b AS c",
    "WITH RECURSIVE c AS (SELECT 1) UPDATE OR IGNORE t AS x INDEXED BY i SET a = 1, (b, c) = (2, 3) FROM u "
    "WHERE x.id = u.id RETURNING a ORDER BY a LIMIT 5 OFFSET 1",
    "UPDATE t SET (a) = (1), b = 2 WHERE a RETURNING *",
    "UPDATE OR ROLLBACK t SET a = 1",
    "INSERT INTO t VALUES (1)",
    "INSERT OR ABORT INTO main.t AS x (a, b) SELECT 1, 2 RETURNING *",
    "WITH c AS (SELECT 1) REPLACE INTO t DEFAULT VALUES",
    "INSERT OR REPLACE INTO t DEFAULT VALUES RETURNING a",
    "INSERT INTO t (a, b) VALUES (1, 2) ON CONFLICT (a) WHERE a > 0 DO UPDATE SET b = 3 WHERE b < 0 "
    "ON CONFLICT (b) DO NOTHING ON CONFLICT DO UPDATE SET a = 1 WHERE 1 RETURNING *",
    "INSERT INTO t SELECT * FROM u WHERE 1 ON CONFLICT DO NOTHING RETURNING a",
    "INSERT INTO t VALUES (1) ON CONFLICT (a COLLATE x DESC) DO NOTHING",
    "INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING",
    "INSERT INTO t VALUES (1) ON CONFLICT (a) DO UPDATE SET a = 2",
};

TEST(RoundTrip, CorpusParsesPrintsAndParsesEqual) {
  // One counter per grammar rule, zeroed once and shared by the parsers of the whole corpus, so
  // the counts add up across entries. The parser gets a raw pointer into this vector, which
  // therefore must keep its size and outlive each p.
  std::vector<std::uint32_t> hits(tables::YYNRULE, 0);
  for (const char* sql : kCorpus) {
    Parser p(sql);
    // Set before the first next(), so that the reductions of the first statement count too. The
    // parser `again` below gets no counters: a rule reached only through printed text, and not by
    // the corpus itself, stays uncovered.
    ParserInternals::engine(p).set_rule_hits(hits.data());
    for (;;) {
      auto r = p.next();
      // Two questions are kept apart: whether r holds a result at all (if not, it holds an error),
      // and then whether *r holds a statement (if not, the input is at its end). A failed ASSERT
      // leaves the test, so the coverage report below is reached only when the whole corpus and
      // its printed forms parse.
      ASSERT_TRUE(r) << sql << ": " << r.error().message();
      if (!*r) break;
      // This text is not compared with sql, so the printer may pick its own spacing and spelling
      // as long as the same tree comes back.
      const std::string text = ast::format((*r)->stmt);
      Parser again(text);
      auto r2 = again.next();
      ASSERT_TRUE(r2) << sql << "\n  printed: " << text << "\n  " << r2.error().message();
      ASSERT_TRUE(*r2) << text;
      EXPECT_EQ((*r2)->stmt, (*r)->stmt) << sql << "\n  printed: " << text;
      // Printing is stable.
      EXPECT_EQ(ast::format((*r2)->stmt), text);
    }
  }
  // The rules that only refuse input cannot appear in a round trip.
  const std::vector<int> refusing = {300, 301, 302};
  // Filled in ascending order by the loop below, which lets it be compared with `refusing` element
  // by element; the numbers there must stay sorted too.
  std::vector<int> uncovered;
  for (int rule = 0; rule < tables::YYNRULE; ++rule) {
    if (hits[rule] != 0) continue;
    uncovered.push_back(rule);
    // Printed for the refusing rules as well, so three such lines belong to a passing run.
    std::cout << "uncovered rule " << rule << ": " << tables::yyRuleName[rule] << "\n";
  }
  std::cout << "rule coverage: " << (tables::YYNRULE - uncovered.size()) << " of " << tables::YYNRULE << "\n";
  // Strict both ways: the test fails when a rule of the grammar has no corpus entry, and also when
  // one of the refusing rules gets a hit. The three numbers are positions in the generated rule
  // table, so a grammar change that shifts the rules means updating them together with the corpus.
  EXPECT_EQ(uncovered, refusing);
}

// Statements made up from a fixed seed: long lists in every position the
// parser builds one (compounds, VALUES rows, IN lists, CASE arms, argument,
// column and ORDER BY lists) mixed with the other shapes around them, and
// several statements to one input, so that the parser's stack is reused
// across statements.
class StatementMaker {
 public:
  // Renews the budget of long lists first, so what an earlier statement used up does not matter.
  // The last number handed to expr, values and select is a nesting depth, which shrinks on the way
  // down and ends the recursion.
  std::string statement() {
    long_lists_left_ = 2;
    // pick(6) gives 0 to 5, and 5 falls to the default. Widths follow the text around them: the
    // rows for INSERT have two values to fit (a, b), and the query inside the CTE has one column
    // to fit (x).
    switch (pick(6)) {
      case 0: return "INSERT INTO t (a, b) " + values(2, 2);
      case 1: return "UPDATE t SET a = " + expr(2) + ", b = " + expr(2) + " WHERE " + expr(3);
      case 2: return "DELETE FROM t WHERE " + expr(3);
      case 3: return "CREATE VIEW v AS " + select(1 + pick(3), 3);
      case 4: return "WITH c (x) AS (" + select(1, 2) + ") " + select(1 + pick(2), 3);
      default: return select(1 + pick(3), 3);
    }
  }

 private:
  // The seed makes one build produce the same statements on each run. The engine's numbers are
  // fixed by the C++ standard, but how uniform_int_distribution maps them is left to the library,
  // so another library may yield other statements. Adding or removing a pick() shifts the draws
  // after it.
  std::mt19937 rng_{20250611};
  // Shared by all nesting levels of the current statement; it is zero, so lists stay short, until
  // statement() sets it.
  int long_lists_left_ = 0;

  // Uniform over 0 to n - 1. n must be at least 1, since 0 - 1 would wrap round to the largest
  // size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // Mostly short, now and then (twice a statement at most) long.
  std::size_t length() {
    // The budget is charged before the items are built, so lists nested in a long one see only
    // what is left. The cap matters because nested lengths multiply: one long list inside another
    // can already reach 599 * 599 = 358,801 items, and a third level would multiply that again.
    if (long_lists_left_ > 0 && pick(6) == 0) {
      --long_lists_left_;
      // 200 to 599 items.
      return 200 + pick(400);
    }
    // 1 to 4 and never 0: a VALUES without rows or a CASE without arms is not valid SQL.
    return 1 + pick(4);
  }

  // Calls item(0) to item(n - 1) in order and puts sep between the results, not after the last:
  // three items x, y, z with ", " give "x, y, z". With n = 0 the result would be empty.
  template <class F>
  std::string list(std::size_t n, const char* sep, F item) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? sep : "") + item(i);
    return out;
  }

  // The end of the recursion: a text with no nested part. The statements are only parsed, so t.a
  // and b need no real table behind them.
  std::string leaf() {
    switch (pick(7)) {
      case 0: return std::to_string(pick(100000));
      case 1: return std::to_string(pick(1000)) + ".5";
      case 2: return "'s" + std::to_string(pick(100)) + "'";
      case 3: return "NULL";
      case 4: return "t.a";
      // ?1 to ?9; the added 1 avoids ?0, which the scanner refuses as a bad variable name.
      case 5: return "?" + std::to_string(1 + pick(9));
      default: return "b";
    }
  }

  // Operands are joined without parentheses, so the parser's precedence decides the tree, as in "b
  // + NULL <= ?1". The maker needs no expected tree for that: the test only asks that different
  // readings of the same statement agree. Two of the ten picks fall to the default and cut a
  // branch short before depth runs out.
  std::string expr(int depth) {
    if (depth <= 0) return leaf();
    auto sub = [&] { return expr(depth - 1); };
    switch (pick(10)) {
      case 0: return sub() + " " + std::string(pick(2) ? "+" : "<=") + " " + sub();
      // The parentheses keep two minus signs apart: before an operand that is itself "-(b)", a
      // bare minus would give "--(b)", which the scanner skips as a comment.
      case 1: return "-(" + sub() + ")";
      case 2: return "f(" + list(length(), ", ", [&](std::size_t) { return sub(); }) + ")";
      // The items are leaves rather than sub(), so a long IN list stays a flat run of short texts
      // and does not multiply with deeper lists.
      case 3: return sub() + std::string(pick(2) ? " NOT IN (" : " IN (") + list(length(), ", ", [&](std::size_t) { return leaf(); }) + ")";
      case 4:
        // The separator is empty because each arm brings its own leading space.
        return "CASE " + sub() + list(length(), "", [&](std::size_t) { return " WHEN " + leaf() + " THEN " + sub(); }) +
               " ELSE " + sub() + " END";
      case 5: return sub() + " BETWEEN " + sub() + " AND " + sub();
      // The depth check is what bounds the recursion. select() calls expr(1) for its JOIN, HAVING
      // and ORDER BY terms whatever its own depth is, so if expr(1) could open a subquery, the two
      // could call each other without limit. At depth 1 a leaf is given instead.
      case 6: return depth > 1 ? "(" + select(1, depth - 1) + ")" : leaf();
      case 7: return "CAST(" + sub() + " AS TEXT)";
      default: return leaf();
    }
  }

  // Rows of equal width: length() decides how many rows there are, while each row gets exactly
  // `columns` values.
  std::string values(std::size_t columns, int depth) {
    return "VALUES " + list(length(), ", ", [&](std::size_t) {
             return "(" + list(columns, ", ", [&](std::size_t) { return expr(depth - 1); }) + ")";
           });
  }

  // A compound whose every member has `columns` result columns.
  std::string select(std::size_t columns, int depth) {
    static const char* const kOperators[] = {" UNION ", " UNION ALL ", " EXCEPT ", " INTERSECT "};
    // The operator is drawn once, so one compound has the same operator between all its members.
    // The members are drawn one by one, and about one in five is a VALUES, which may itself have
    // many rows in the middle of the chain.
    std::string out = list(length(), kOperators[pick(4)], [&](std::size_t) {
      if (pick(5) == 0) return values(columns, depth);
      // Only odd positions get an alias: of three columns, the middle one ends in " AS c".
      std::string core = std::string(pick(3) == 0 ? "SELECT DISTINCT " : "SELECT ") +
                         list(columns, ", ", [&](std::size_t i) { return expr(depth - 1) + (i % 2 ? " AS c" : ""); });
      if (pick(2)) core += " FROM t" + std::string(pick(2) ? " JOIN u ON " + expr(1) : "");
      if (pick(2)) core += " WHERE " + expr(depth - 1);
      if (pick(4) == 0) core += " GROUP BY " + list(length(), ", ", [&](std::size_t) { return leaf(); }) + " HAVING " + expr(1);
      return core;
    });
    // ORDER BY and LIMIT are added once, after the last member, because they apply to the compound
    // as a whole.
    if (pick(3) == 0) out += " ORDER BY " + list(length(), ", ", [&](std::size_t) { return expr(1) + " DESC"; });
    if (pick(3) == 0) out += " LIMIT " + leaf();
    return out;
  }
};

// 20 batches of 4 make 80 statements. The maker lives outside the loop, so its draws carry on from
// batch to batch instead of repeating the first four statements.
TEST(RoundTrip, GeneratedLongStatementsParsePrintAndParseEqual) {
  StatementMaker maker;
  for (int batch = 0; batch < 20; ++batch) {
    std::vector<std::string> sqls;
    for (int i = 0; i < 4; ++i) sqls.push_back(maker.statement());
    std::string input;
    for (const auto& sql : sqls) input += sql + ";\n";
    // The statements read one after another from one input give the trees
    // they give each on its own, and print to text that parses back to them.
    Parser p(input);
    // p is read in step with sqls, one next() for each text. Once a read goes wrong, later trees
    // could be held against the wrong text, so ASSERT ends the test there.
    for (const auto& sql : sqls) {
      auto r = p.next();
      ASSERT_TRUE(r) << sql << "\n  " << r.error().message();
      ASSERT_TRUE(*r) << sql;
      const ast::Stmt alone = stmt_of(sql);
      ASSERT_EQ((*r)->stmt, alone) << sql;
      // From here `alone` stands for the tree read from the batch as well, since the two have just
      // been found equal.
      const std::string text = ast::format(alone);
      const ast::Stmt again = stmt_of(text);
      ASSERT_EQ(again, alone) << sql << "\n  printed: " << text;
      EXPECT_EQ(ast::format(again), text);
    }
    // The last ";\n" must count neither as a further statement nor as an error: next() succeeds
    // and yields nothing.
    auto end = p.next();
    ASSERT_TRUE(end && !*end);
  }
}

}  // namespace
