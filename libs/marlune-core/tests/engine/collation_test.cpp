// A column's collation travels with it: read straight from its table, through
// a FROM-clause subquery, a view, a CTE or a compound, every operator that
// compares it gives the same answer.
#include <string>
#include <vector>

#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

struct Case {
  const char* sql;
  const char* want;
};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class Collations : public SqlTest {
 protected:
  void check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
  }
};

TEST_F(Collations, TheReportedSubqueryCases) {
  exec("CREATE TABLE t(e TEXT COLLATE NOCASE); INSERT INTO t VALUES('b')");
  check({
      {"SELECT count(*) FROM t WHERE e IN ('B')", "1"},
      {"SELECT count(*) FROM (SELECT e AS o FROM t) WHERE o IN ('B')", "1"},
      {"SELECT count(*) FROM (SELECT e AS o FROM t) WHERE o NOT IN ('B','x')", "0"},
  });
}

// n is NOCASE and r RTRIM. Each query names its source as {S} (aliased s)
// and may start with {W}, where a CTE source puts its WITH clause. The
// answers are those of the table read directly; every other source must
// give the same, with and without indexes on the columns compared.
TEST_F(Collations, EveryComparingOperatorAgreesThroughEverySource) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, n TEXT COLLATE NOCASE, r TEXT COLLATE RTRIM);"
       "INSERT INTO t VALUES (1, 'b', 'x'), (2, 'B', 'x  '), (3, 'a', 'y'), (4, 'C', 'Y'), (5, NULL, NULL);"
       "CREATE TABLE p(id INTEGER PRIMARY KEY, n TEXT, r TEXT); INSERT INTO p SELECT * FROM t;"
       "CREATE TABLE k(v TEXT); INSERT INTO k VALUES ('B'), ('x'), ('c');"
       "CREATE TABLE k2(n TEXT); INSERT INTO k2 VALUES ('B'), ('c');"
       "CREATE VIEW v AS SELECT id, n, r FROM t;"
       "CREATE VIEW w AS SELECT id, n COLLATE NOCASE AS n, r COLLATE RTRIM AS r FROM p");
  struct Source {
    const char* with;
    const char* from;
  };
  const std::vector<Source> sources = {
      {"", "t"},
      {"", "(SELECT id, n, r FROM t)"},
      {"", "(SELECT * FROM (SELECT id AS id, n AS n, r AS r FROM t))"},
      {"", "v"},
      {"", "(SELECT * FROM v)"},
      {"WITH c AS (SELECT id, n, r FROM t) ", "c"},
      {"WITH c AS (SELECT id, n, r FROM t), d AS (SELECT * FROM c) ", "d"},
      // A COLLATE written on a result column becomes the column's own.
      {"", "(SELECT id, n COLLATE NOCASE AS n, r COLLATE RTRIM AS r FROM p)"},
      {"", "w"},
      {"", "(SELECT id, n, r FROM t WHERE id <= 2 UNION ALL SELECT id, n, r FROM p WHERE id > 2)"},
  };
  const std::vector<Case> cases = {
      {"{W}SELECT count(*) FROM {S} AS s WHERE n = 'B'", "2"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE 'B' = n", "2"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE n IS 'B'", "2"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE n <> 'B'", "2"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE n < 'B'", "1"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE n > 'a'", "3"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE n >= 'b' AND n <= 'B'", "2"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE n BETWEEN 'B' AND 'c'", "3"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE n IN ('B')", "2"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE n NOT IN ('B', 'x')", "2"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE n IN (SELECT v FROM k)", "3"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE n NOT IN (SELECT v FROM k)", "1"},
      // An explicit COLLATE beats the column's, on either side.
      {"{W}SELECT count(*) FROM {S} AS s WHERE n = 'B' COLLATE BINARY", "1"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE n COLLATE BINARY IN ('B', 'a')", "2"},
      // Of two columns the left one's collation wins.
      {"{W}SELECT count(*) FROM {S} AS s JOIN k ON s.n = k.v", "3"},
      {"{W}SELECT count(*) FROM {S} AS s JOIN k ON k.v = s.n", "1"},
      {"{W}SELECT count(*) FROM {S} AS s, k WHERE s.n = k.v", "3"},
      {"{W}SELECT count(*) FROM {S} AS s LEFT JOIN k ON s.n = k.v WHERE k.v IS NULL", "2"},
      {"{W}SELECT count(*) FROM {S} AS s JOIN k2 USING (n)", "3"},
      {"{W}SELECT count(*) FROM k WHERE v IN (SELECT n FROM {S} AS s)", "1"},
      {"{W}SELECT count(*) FROM k WHERE EXISTS (SELECT 1 FROM {S} AS s WHERE s.n = k.v)", "2"},
      {"{W}SELECT count(*) FROM (SELECT DISTINCT n FROM {S} AS s)", "4"},
      {"{W}SELECT count(*) FROM (SELECT n FROM {S} AS s GROUP BY n)", "4"},
      {"{W}SELECT count(DISTINCT n) FROM {S} AS s", "3"},
      {"{W}SELECT min(n), max(n) FROM {S} AS s", "'a'|'C'"},
      {"{W}SELECT id FROM {S} AS s ORDER BY n, id", "5;3;1;2;4"},
      {"{W}SELECT id FROM {S} AS s ORDER BY n DESC, id", "4;1;2;3;5"},
      {"{W}SELECT id FROM {S} AS s ORDER BY n COLLATE BINARY, id", "5;2;4;3;1"},
      // A compound's sets compare under its first member's collations.
      {"{W}SELECT count(*) FROM (SELECT n FROM {S} AS s UNION SELECT v FROM k)", "5"},
      {"{W}SELECT count(*) FROM (SELECT v FROM k UNION SELECT n FROM {S} AS s)", "7"},
      {"{W}SELECT count(*) FROM (SELECT n FROM {S} AS s INTERSECT SELECT v FROM k)", "2"},
      {"{W}SELECT count(*) FROM (SELECT n FROM {S} AS s EXCEPT SELECT v FROM k)", "2"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE r = 'x'", "2"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE r IN ('x ', 'z')", "2"},
      {"{W}SELECT count(*) FROM {S} AS s WHERE r > 'x'", "1"},
      {"{W}SELECT count(*) FROM {S} AS s JOIN k ON s.r = k.v", "2"},
      {"{W}SELECT count(DISTINCT r), count(*) FROM (SELECT r FROM {S} AS s GROUP BY r)", "3|4"},
      {"{W}SELECT count(*) FROM (SELECT DISTINCT r FROM {S} AS s)", "4"},
  };
  const auto run_all = [&](const char* when) {
    for (const Source& source : sources) {
      for (const Case& c : cases) {
        const std::string sql = replace_all(replace_all(c.sql, "{W}", source.with), "{S}", source.from);
        EXPECT_EQ(q(sql), c.want) << sql << " (" << when << ")";
      }
    }
  };
  run_all("no index");
  exec("CREATE INDEX tn ON t(n); CREATE INDEX tr ON t(r); CREATE INDEX pn ON p(n); CREATE INDEX kv ON k(v);"
       "CREATE INDEX k2n ON k2(n)");
  run_all("indexed");
  exec("ANALYZE");
  run_all("analyzed");
}

TEST_F(Collations, ResultColumnsCarryTheCollationOfTheirExpression) {
  exec("CREATE TABLE t(n TEXT COLLATE NOCASE, b TEXT); INSERT INTO t VALUES ('b', 'b'), ('B', 'B')");
  check({
      // A computed value is no column: it compares as BINARY.
      {"SELECT count(*) FROM (SELECT n || '' AS x FROM t) WHERE x = 'B'", "1"},
      {"SELECT count(*) FROM (SELECT b AS x FROM t) WHERE x = 'b'", "1"},
      // The outermost COLLATE names the column's collation.
      {"SELECT count(*) FROM (SELECT b COLLATE RTRIM COLLATE NOCASE AS x FROM t) WHERE x = 'B'", "2"},
      {"SELECT count(*) FROM (SELECT n COLLATE BINARY AS x FROM t) WHERE x = 'B'", "1"},
      // At the next level it is the column's own, so an explicit COLLATE
      // on the other side beats it.
      {"SELECT count(*) FROM (SELECT b COLLATE NOCASE AS x FROM t) WHERE 'B' COLLATE BINARY = x", "1"},
      {"SELECT count(*) FROM (SELECT b COLLATE NOCASE AS x, b FROM t) AS s, t WHERE t.b = s.x", "2"},
      {"SELECT count(*) FROM (SELECT b COLLATE NOCASE AS x, b FROM t) AS s, t WHERE s.x = t.b", "4"},
      // A function's value is no column; CAST and unary plus keep the column.
      {"SELECT count(*) FROM t WHERE upper(n) = 'b'", "0"},
      {"SELECT count(*) FROM t WHERE CAST(n AS TEXT) = 'b' AND +n = 'b'", "2"},
      {"SELECT count(*) FROM (SELECT +n AS x FROM t) WHERE x = 'b'", "2"},
      // A group's key read back after grouping still compares as the column.
      {"SELECT n = 'B', n IN ('B'), count(*) FROM t GROUP BY n", "1|1|2"},
      {"SELECT x = 'B' FROM (SELECT n AS x FROM t) GROUP BY x", "1"},
      // Sorting, grouping and comparing by the column.
      {"SELECT count(*) FROM (SELECT x FROM (SELECT b COLLATE NOCASE AS x FROM t) GROUP BY x)", "1"},
      {"SELECT count(*) FROM (SELECT DISTINCT x FROM (SELECT n AS x FROM t))", "1"},
      {"SELECT x FROM (SELECT b COLLATE NOCASE AS x, b FROM t) ORDER BY x, b DESC", "'b';'B'"},
  });
}

TEST_F(Collations, CompoundColumnsTakeTheFirstMemberWithACollation) {
  exec("CREATE TABLE t(a TEXT COLLATE NOCASE); INSERT INTO t VALUES ('x'), ('Y'), ('y')");
  check({
      // The literal carries none, so the column's NOCASE decides.
      {"SELECT count(*) FROM (SELECT 'Y' UNION SELECT a FROM t)", "2"},
      {"SELECT count(*) FROM (SELECT 'Y' UNION SELECT a COLLATE BINARY FROM t)", "3"},
      {"SELECT v FROM (SELECT 'X' AS v UNION ALL SELECT a FROM t) ORDER BY 1", "'X';'x';'Y';'y'"},
      {"SELECT 'y' AS v UNION ALL SELECT a FROM t ORDER BY 1, 1 COLLATE BINARY", "'x';'Y';'y';'y'"},
  });
}

TEST_F(Collations, EachInListItemAndCaseArmComparesAsAnEquality) {
  // An item that is a column does not change how later items compare.
  exec("CREATE TABLE m(n TEXT COLLATE NOCASE, b TEXT); INSERT INTO m VALUES ('b', 'z'), ('B', 'z')");
  check({
      {"SELECT count(*) FROM m WHERE n IN (b, 'B')", "2"},
      {"SELECT sum(n IN (b, 'B')), sum(n NOT IN (b, 'B')) FROM m", "2|0"},
      {"SELECT count(*) FROM m WHERE b IN (n, 'Z')", "0"},
      {"SELECT count(*) FROM m WHERE b NOT IN (n, 'Z')", "2"},
      {"SELECT count(*) FROM (SELECT n AS o, b FROM m) WHERE o IN (b, 'B')", "2"},
      {"SELECT CASE n WHEN b THEN 'col' WHEN 'B' THEN 'lit' END FROM m", "'lit';'lit'"},
      {"SELECT CASE b WHEN n THEN 'col' WHEN 'Z' THEN 'lit' ELSE 'none' END FROM m", "'none';'none'"},
  });
}

TEST_F(Collations, DistinctRowsCompareEachColumnUnderItsOwnCollation) {
  exec("CREATE TABLE d(b TEXT, n TEXT COLLATE NOCASE); INSERT INTO d VALUES ('x', 'a'), ('x', 'A'), ('X', 'a')");
  check({
      {"SELECT count(*) FROM (SELECT DISTINCT b, n FROM d)", "2"},
      // Sorted by the columns in another order than they are shown.
      {"SELECT DISTINCT b, n FROM d ORDER BY n, b", "'X'|'a';'x'|'a'"},
      {"SELECT DISTINCT n, b FROM d ORDER BY b, n", "'a'|'X';'a'|'x'"},
      {"SELECT count(DISTINCT n), count(DISTINCT b) FROM d", "1|2"},
  });
}

TEST_F(Collations, MinAndMaxCompareUnderTheArgumentsCollation) {
  exec("CREATE TABLE t(g, n TEXT COLLATE NOCASE, b TEXT); INSERT INTO t VALUES (1, 'a', 'a'), (1, 'B', 'B'), (2, 'c', 'c')");
  check({
      {"SELECT min(n), max(n), min(b), max(b) FROM t", "'a'|'c'|'B'|'c'"},
      {"SELECT g, min(n), max(n), min(b), max(b) FROM t GROUP BY g", "1|'a'|'B'|'B'|'a';2|'c'|'c'|'c'|'c'"},
      {"SELECT max(b COLLATE NOCASE), min(n COLLATE BINARY) FROM t WHERE g = 1", "'B'|'B'"},
      {"SELECT max(x) FROM (SELECT n AS x FROM t WHERE g = 1)", "'B'"},
  });
}

// Parentheses are no operator: what they hold keeps its COLLATE and its
// affinity, and so does a subquery's column reading it.
TEST_F(Collations, ParenthesesKeepTheCollationAndAffinityTheyHold) {
  exec("CREATE TABLE t(c2, i INT); INSERT INTO t VALUES ('aB', 5), ('B', 6), ('ab', 7)");
  check({
      {"SELECT count(*) FROM t GROUP BY (c2 COLLATE NOCASE) ORDER BY 1", "1;2"},
      {"SELECT c2 FROM t ORDER BY (c2 COLLATE NOCASE), i", "'aB';'ab';'B'"},
      {"SELECT i FROM t WHERE (i COLLATE NOCASE) = '5'", "5"},
      {"SELECT i FROM t WHERE ((i)) = '6'", "6"},
      {"SELECT x FROM (SELECT (i COLLATE NOCASE) AS x FROM t) WHERE x = '7'", "7"},
      {"SELECT x FROM (SELECT (c2 COLLATE NOCASE) AS x FROM t) WHERE x = 'AB' ORDER BY x COLLATE BINARY", "'aB';'ab'"},
  });
}

// x BETWEEN low AND high compares as x >= low AND x <= high: x is the left
// operand of both, and its collation comes before a bound's.
TEST_F(Collations, BetweenComparesUnderItsOperandsCollationFirst) {
  exec("CREATE TABLE t(n TEXT COLLATE NOCASE); INSERT INTO t VALUES ('a');"
       "CREATE TABLE u(b BLOB); INSERT INTO u VALUES ('A ')");
  check({
      {"SELECT count(*) FROM u, t WHERE b BETWEEN n AND b", "0"},
      {"SELECT count(*) FROM u, (SELECT n AS x FROM t) WHERE b BETWEEN x AND b", "0"},
      {"SELECT count(*) FROM u, t WHERE n BETWEEN 'A' AND b", "1"},
      {"SELECT count(*) FROM u, t WHERE b BETWEEN n COLLATE NOCASE AND b", "1"},
      {"SELECT b BETWEEN n AND b, n NOT BETWEEN 'A' AND 'A' FROM u, t", "0|0"},
  });
}

// The multi-argument forms take the collation of the first argument from
// the left that has one; a concatenation or a function yields a value
// without its operands' column collations (only a COLLATE written in it
// carries through). The collation decides only how two texts compare: NULLs
// and equal arguments follow one rule under any collation
// (max is NULL only when every argument is, and takes the last of equal
// ones; min is NULL when any argument is, and takes the first).
TEST_F(Collations, ScalarMinAndMaxTakeTheFirstArgumentsCollation) {
  exec("CREATE TABLE t(n TEXT COLLATE NOCASE, b TEXT); INSERT INTO t VALUES ('a', 'a')");
  check({
      {"SELECT max(n, 'B'), min(n, 'B'), max(b, 'B'), min(b, 'B') FROM t", "'B'|'a'|'a'|'B'"},
      {"SELECT max('a' COLLATE NOCASE, 'B'), min('B', 'a' COLLATE NOCASE, 'C')", "'B'|'a'"},
      {"SELECT max(b, n, 'B'), max('B', n), max(1, n, 'B') FROM t", "'a'|'B'|'B'"},
      {"SELECT max(n, NULL, 'B'), min(n, 'B', NULL), typeof(max(n, 2)) FROM t", "'B'|NULL|'text'"},
      {"SELECT max(n, 'A'), min(n, 'A'), max('A', n), min('A', n) FROM t", "'A'|'a'|'a'|'A'"},
      {"SELECT max(NULL, 5 COLLATE NOCASE), max(NULL, NULL COLLATE NOCASE), min(5, NULL COLLATE NOCASE)",
       "5|NULL|NULL"},
      {"SELECT typeof(max(0.0, 0 COLLATE NOCASE)), typeof(max(1, 1.0 COLLATE RTRIM)), "
       "typeof(min(1, 1.0 COLLATE NOCASE))",
       "'integer'|'real'|'integer'"},
      {"SELECT max(NULL, NULL, (0 < 0 COLLATE RTRIM)), max(n, NULL) FROM t", "0|'a'"},
      {"SELECT (n COLLATE NOCASE) || '' = 'A', n || '' = 'A', lower(n) = 'A' FROM t", "1|0|0"},
  });
}

// What a value carries into a comparison: a column its own collation, also
// through CAST and unary plus; any other expression (a function call, CASE,
// an operator) the leftmost COLLATE written among its operands, and never
// a column's.
TEST_F(Collations, AValueCarriesTheLeftmostCollateWrittenInIt) {
  exec("CREATE TABLE m(n TEXT COLLATE NOCASE, b TEXT); INSERT INTO m VALUES ('a', 'a')");
  check({
      {"SELECT lower('AB ' COLLATE RTRIM) = 'ab'", "1"},
      {"SELECT (b COLLATE NOCASE) || '' = 'A', (n COLLATE BINARY) || '' = 'A' FROM m", "1|0"},
      {"SELECT CASE WHEN 1 THEN b COLLATE NOCASE END = 'A', CASE b WHEN 'A' COLLATE NOCASE THEN 1 END FROM m",
       "1|1"},
      {"SELECT coalesce(NULL, b COLLATE NOCASE) = 'A', coalesce(b, 'x' COLLATE NOCASE) = 'A' FROM m", "1|1"},
      // The leftmost COLLATE wins, at whatever depth it is written.
      {"SELECT substr(b COLLATE RTRIM, 1) || ('A' COLLATE NOCASE) = 'aA ' FROM m", "1"},
      {"SELECT upper(lower(b COLLATE NOCASE)) || ('A' COLLATE RTRIM) = 'aa' FROM m", "1"},
      // A written COLLATE beats a column's, and a column's does not pass
      // through a function.
      {"SELECT n = upper(b COLLATE BINARY), coalesce(n, 'x') = 'A', coalesce(n, 'x' COLLATE NOCASE) = 'A' FROM m",
       "0|0|1"},
      {"SELECT count(*) FROM m WHERE lower(b COLLATE NOCASE) IN ('A') AND upper(b COLLATE NOCASE) BETWEEN 'a' AND 'a'",
       "1"},
  });
}

// An explicit COLLATE inside a function's arguments holds wherever the
// function's value is compared, deduplicated, grouped, sorted or ranked.
// t(x) is NOCASE, which lower() drops; u(y) has no collation. Each query
// reads them as {T} and {U} (aliased s), straight or through a subquery, a
// view or a CTE (whose WITH clause is {W}).
TEST_F(Collations, ACollateInsideAFunctionHoldsWhereverItsValueIsCompared) {
  exec("CREATE TABLE t(x COLLATE NOCASE); INSERT INTO t VALUES ('a'), ('A'), ('b'), ('b ');"
       "CREATE TABLE u(y); INSERT INTO u VALUES ('B'), ('a'), ('A');"
       "CREATE VIEW tv AS SELECT x FROM t; CREATE VIEW uv AS SELECT y FROM u");
  struct Source {
    const char* with;
    const char* t;
    const char* u;
  };
  const std::vector<Source> sources = {
      {"", "t", "u"},
      {"", "(SELECT x FROM t)", "(SELECT y FROM u)"},
      {"", "tv", "uv"},
      {"WITH ct AS (SELECT x FROM t), cu AS (SELECT y FROM u) ", "ct", "cu"},
  };
  const std::vector<Case> cases = {
      {"{W}SELECT count(*) FROM {T} AS s WHERE lower(x COLLATE RTRIM) = 'b'", "2"},
      {"{W}SELECT count(*) FROM {T} AS s WHERE lower(x COLLATE RTRIM) IN ('b', 'z')", "2"},
      {"{W}SELECT count(*) FROM {T} AS s WHERE lower(x COLLATE RTRIM) BETWEEN 'b' AND 'b'", "2"},
      {"{W}SELECT 'b' IN (SELECT substr(y COLLATE NOCASE, 1) FROM {U} AS s)", "1"},
      {"{W}SELECT count(*) FROM (SELECT DISTINCT lower(x COLLATE RTRIM) FROM {T} AS s)", "2"},
      {"{W}SELECT count(DISTINCT lower(x COLLATE RTRIM)), count(DISTINCT lower(x)) FROM {T} AS s", "2|3"},
      // A compound's column takes the leftmost member's that has one.
      {"{W}SELECT count(*) FROM (SELECT lower(x COLLATE RTRIM) FROM {T} AS s UNION SELECT 'B')", "3"},
      {"{W}SELECT count(*) FROM (SELECT 'B' UNION SELECT lower(x COLLATE RTRIM) FROM {T} AS s)", "3"},
      {"{W}SELECT count(*) FROM (SELECT lower(x COLLATE RTRIM) FROM {T} AS s EXCEPT SELECT 'b')", "1"},
      {"{W}SELECT count(*) FROM (SELECT lower(x COLLATE RTRIM) FROM {T} AS s INTERSECT SELECT 'b  ')", "1"},
      // NOCASE sorts 'a' and 'A' before 'B', where BINARY puts 'B' between.
      {"{W}SELECT substr(y COLLATE NOCASE, 1) FROM {U} AS s ORDER BY 1, y DESC", "'a';'A';'B'"},
      {"{W}SELECT y FROM {U} AS s ORDER BY substr(y COLLATE NOCASE, 1) DESC, y", "'B';'A';'a'"},
      {"{W}SELECT count(*) FROM (SELECT substr(y COLLATE NOCASE, 1) FROM {U} AS s GROUP BY 1)", "2"},
      {"{W}SELECT count(*) FROM {U} AS s GROUP BY substr(y COLLATE NOCASE, 1) ORDER BY 1", "1;2"},
      {"{W}SELECT lower(substr(y COLLATE NOCASE, 1)), count(*) FROM {U} AS s GROUP BY substr(y COLLATE NOCASE, 1)",
       "'a'|2;'b'|1"},
      {"{W}SELECT max(substr(y COLLATE NOCASE, 1)), min(replace(y COLLATE NOCASE, 'A', 'C')) FROM {U} AS s",
       "'B'|'a'"},
      {"{W}SELECT count(DISTINCT substr(y COLLATE NOCASE, 1)) FROM {U} AS s", "2"},
  };
  const auto run_all = [&](const char* when) {
    for (const Source& source : sources) {
      for (const Case& c : cases) {
        const std::string sql =
            replace_all(replace_all(replace_all(c.sql, "{W}", source.with), "{T}", source.t), "{U}", source.u);
        EXPECT_EQ(q(sql), c.want) << sql << " (" << when << ")";
      }
    }
  };
  run_all("no index");
  exec("CREATE INDEX tx ON t(x); CREATE INDEX uy ON u(y)");
  run_all("indexed");
}

// The function's value, read as a column of a FROM-clause subquery, a view
// or a CTE, keeps the collation written inside it.
TEST_F(Collations, ACollateInsideAFunctionHoldsThroughSubqueryColumns) {
  exec("CREATE TABLE t(x COLLATE NOCASE); INSERT INTO t VALUES ('a'), ('A'), ('b'), ('b ');"
       "CREATE TABLE u(y); INSERT INTO u VALUES ('B'), ('a'), ('A');"
       "CREATE VIEW av AS SELECT lower(x COLLATE RTRIM) AS a FROM t;"
       "CREATE VIEW bv AS SELECT substr(y COLLATE NOCASE, 1) AS b, y FROM u");
  struct Source {
    const char* with;
    const char* a;
    const char* b;
  };
  const std::vector<Source> sources = {
      {"", "(SELECT lower(x COLLATE RTRIM) AS a FROM t)", "(SELECT substr(y COLLATE NOCASE, 1) AS b, y FROM u)"},
      {"", "av", "bv"},
      {"WITH ac AS (SELECT lower(x COLLATE RTRIM) AS a FROM t), "
       "bc AS (SELECT substr(y COLLATE NOCASE, 1) AS b, y FROM u) ",
       "ac", "bc"},
  };
  const std::vector<Case> cases = {
      {"{W}SELECT count(*) FROM {A} AS s WHERE a = 'b'", "2"},
      {"{W}SELECT 'b' IN (SELECT b FROM {B} AS s)", "1"},
      {"{W}SELECT count(*) FROM (SELECT DISTINCT a FROM {A} AS s)", "2"},
      {"{W}SELECT count(*) FROM (SELECT a FROM {A} AS s UNION SELECT 'B')", "3"},
      {"{W}SELECT b FROM {B} AS s ORDER BY b, y DESC", "'a';'A';'B'"},
      {"{W}SELECT count(*) FROM {B} AS s GROUP BY b ORDER BY 1", "1;2"},
      {"{W}SELECT max(b), count(DISTINCT b) FROM {B} AS s", "'B'|2"},
  };
  for (const Source& source : sources) {
    for (const Case& c : cases) {
      const std::string sql =
          replace_all(replace_all(replace_all(c.sql, "{W}", source.with), "{A}", source.a), "{B}", source.b);
      EXPECT_EQ(q(sql), c.want) << sql;
    }
  }
}

}  // namespace
}  // namespace quern_core::engine_test
