// Which operand a comparison converts, and to what: a column's affinity
// (through COLLATE and parentheses), a CAST's, none for anything else; a
// subquery's, view's or CTE's column acts as the expression it reads. The
// items of an IN list count as operands without affinity; the values of
// IN (SELECT ...) meet the left operand as `=` would meet them.
#include <string>

#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

struct Case {
  const char* sql;
  const char* want;
};

class ComparisonAffinity : public SqlTest {
 protected:
  void check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
  }
};

TEST_F(ComparisonAffinity, SubqueryColumnsKeepTheAffinityOfTheirExpression) {
  exec("CREATE TABLE t(c, i INT); INSERT INTO t VALUES ('', 5);"
       "CREATE VIEW v AS SELECT CAST(c AS TEXT) AS x, i COLLATE NOCASE AS y, i + 0 AS z FROM t");
  check({
      {"SELECT count(*) FROM (SELECT CAST(c AS TEXT) AS x FROM t) WHERE -1.5 < x", "0"},
      {"SELECT count(*) FROM (SELECT i COLLATE NOCASE AS x FROM t) WHERE x = '5'", "1"},
      {"SELECT count(*) FROM v WHERE -1.5 < x", "0"},
      {"SELECT count(*) FROM v WHERE y = '5'", "1"},
      // An expression has no affinity: '5' stays a text, unequal to 5.
      {"SELECT count(*) FROM v WHERE z = '5'", "0"},
      {"WITH w AS (SELECT (i) AS x FROM t) SELECT count(*) FROM w WHERE x = '5'", "1"},
      {"SELECT count(*) FROM (SELECT * FROM (SELECT CAST(i AS TEXT) AS x FROM t)) WHERE x = 5", "1"},
  });
}

// A column declared without a type has BLOB affinity, which converts
// nothing of its own: the other operand's affinity decides, as it does for
// the same value read through + or a subquery. Against a TEXT column its
// number is compared as text ('100.0' > '1'), against a REAL one its
// integer as a real.
TEST_F(ComparisonAffinity, ColumnsWithoutATypeTakeTheOtherOperandsAffinity) {
  exec("CREATE TABLE t(s TEXT, u, v VARCHAR(3), x REAL, n); INSERT INTO t VALUES ('1', 100.0, '', "
       "9.223372036854776e18, 9223372036854775807)");
  check({
      {"SELECT u > s, s < u, s > u, u = s FROM t", "1|1|0|0"},
      {"SELECT +u > s, (SELECT u FROM t) > s, u > +s FROM t", "1|1|0"},
      {"SELECT u > '1', 100 > s, v <= u FROM t", "0|1|1"},
      {"SELECT n = x, +n = x, (SELECT n FROM t) = x, n < x, n >= x FROM t", "1|1|1|0|1"},
      {"SELECT count(*) FROM t WHERE u < s", "0"},
      {"SELECT count(*) FROM t WHERE n < x", "0"},
  });
  exec("CREATE INDEX ts ON t(s); CREATE INDEX tu ON t(u); CREATE INDEX tx ON t(x)");
  check({
      {"SELECT count(*) FROM t WHERE u < s", "0"},
      {"SELECT count(*) FROM t WHERE u > s", "1"},
      {"SELECT count(*) FROM t AS a, t AS b WHERE a.s > b.u", "0"},
      {"SELECT count(*) FROM t AS a, t AS b WHERE a.s < b.u", "1"},
      {"SELECT count(*) FROM t AS a, t AS b WHERE a.u = b.s", "0"},
      {"SELECT count(*) FROM t AS a CROSS JOIN t AS b WHERE a.n < b.x", "0"},
      {"SELECT count(*) FROM t AS b CROSS JOIN t AS a WHERE a.n < b.x", "0"},
      {"SELECT count(*) FROM t AS a CROSS JOIN t AS b WHERE a.n = b.x", "1"},
      {"SELECT count(*) FROM t AS b CROSS JOIN t AS a WHERE a.n = b.x", "1"},
  });
}

TEST_F(ComparisonAffinity, InListsAndSetsConvertAsTheLeftOperandsEquality) {
  exec("CREATE TABLE t(i INT, s TEXT, n NUMERIC, b); INSERT INTO t VALUES (5, '5', 3, 5)");
  check({
      {"SELECT i IN ('5'), s IN (5), i IN (SELECT '5'), i NOT IN ('5') FROM t", "1|1|1|0"},
      {"SELECT s IN (SELECT 5), s NOT IN (SELECT 5), n IN (' 3'), n IN ('x', ' 3') FROM t", "1|0|1|1"},
      // Neither side has an affinity that converts.
      {"SELECT b IN ('5'), '5' IN (SELECT b FROM t), 5 IN (SELECT s FROM t) FROM t", "0|0|1"},
      {"SELECT count(*) FROM t WHERE i IN ('5')", "1"},
      {"SELECT count(*) FROM t WHERE s IN (5, 6)", "1"},
      {"SELECT count(*) FROM t WHERE s NOT IN (5, 6)", "0"},
      {"SELECT count(*) FROM (SELECT s AS x FROM t) WHERE x IN (5)", "1"},
      {"SELECT count(*) FROM t WHERE i IN (SELECT s FROM t)", "1"},
  });
}

// Under TEXT affinity a number becomes text only against a text: a set
// whose column is of TEXT affinity but holds numbers (a compound's column
// takes the type of its first arm) meets a number as itself, 1 as 1.0, and
// a text as the text the number makes, as `=` and EXISTS do. A number whose
// text equals another number's text ('1.0' for 1.0000000000000002 and 1.0)
// still meets that number as the other number it is.
TEST_F(ComparisonAffinity, SetsUnderTextAffinityMeetNumbersAsNumbers) {
  exec("CREATE TABLE t(s TEXT, b); INSERT INTO t VALUES ('x', 1.0), ('1', 1.0000000000000002);"
       "CREATE VIEW c AS SELECT s AS v FROM t UNION ALL SELECT 1");
  check({
      {"SELECT b IN (SELECT v FROM c), b NOT IN (SELECT v FROM c), EXISTS (SELECT 1 FROM c WHERE v = b), "
       "b = 1 FROM t ORDER BY b",
       "1|0|1|1;0|1|0|0"},
      {"SELECT v, v IN (SELECT b FROM t), EXISTS (SELECT 1 FROM t WHERE b = v), v = 1.0 FROM c ORDER BY v",
       "1|1|1|1;'1'|0|0|0;'x'|0|0|0"},
      {"SELECT count(*) FROM t WHERE b IN (SELECT v FROM c)", "1"},
      // A constant left operand, computed once, meets the set of every row
      // as the same number.
      {"SELECT b = 1, 1.0 IN (SELECT v FROM c WHERE b > 1) FROM t ORDER BY b", "1|0;0|1"},
      {"SELECT count(*) FROM c WHERE v IN (SELECT b FROM t)", "1"},
      {"SELECT 1.0 IN (SELECT v FROM c), '1' IN (SELECT v FROM c), 1.5 IN (SELECT v FROM c)", "1|1|0"},
      {"SELECT 1.0000000000000002 IN (SELECT v FROM (SELECT s AS v FROM t UNION ALL SELECT 1.0))", "0"},
      {"SELECT 1.0000000000000002 IN (SELECT v FROM (SELECT s AS v FROM t UNION ALL SELECT '1.0'))", "1"},
      {"SELECT '1.0' IN (SELECT v FROM (SELECT s AS v FROM t UNION ALL SELECT 1.0000000000000002))", "1"},
      {"SELECT X'31' IN (SELECT v FROM (SELECT s AS v FROM t UNION ALL SELECT X'31')), X'31' IN (SELECT v FROM c)",
       "1|0"},
      // A NULL in the set, or an empty set.
      {"SELECT 2 NOT IN (SELECT v FROM (SELECT s AS v FROM t UNION ALL SELECT NULL)), "
       "1 IN (SELECT v FROM (SELECT s AS v FROM t UNION ALL SELECT NULL))",
       "NULL|1"},
      {"SELECT 2 IN (SELECT v FROM (SELECT s AS v FROM t WHERE 0 UNION ALL SELECT 1 WHERE 0))", "0"},
  });
}

// NULL is in no set, and it is unknown whether it is in one with values.
// CASE x WHEN y matches where x = y holds, under that comparison's
// affinity; each WHEN meets x as it was.
TEST_F(ComparisonAffinity, CaseWithABaseComparesAsEquality) {
  exec("CREATE TABLE t(i INT, s TEXT, n, m INT); INSERT INTO t VALUES (1, '1', '01', 2)");
  check({
      {"SELECT CASE i WHEN '1' THEN 'y' ELSE 'n' END, i = '1' FROM t", "'y'|1"},
      {"SELECT CASE 1 WHEN s THEN 'y' ELSE 'n' END, 1 = s FROM t", "'y'|1"},
      {"SELECT CASE s WHEN 1 THEN 'y' ELSE 'n' END, s = 1 FROM t", "'y'|1"},
      {"SELECT CASE i + 0 WHEN '1' THEN 'y' ELSE 'n' END, i + 0 = '1' FROM t", "'n'|0"},
      // '01' meets i and m as 1, s and '01' as the text it was.
      {"SELECT CASE '01' WHEN s THEN 'a' WHEN i THEN 'b' END FROM t", "'b'"},
      {"SELECT CASE '01' WHEN m THEN 'a' WHEN '01' THEN 'b' END FROM t", "'b'"},
      {"SELECT CASE n WHEN s THEN 'a' WHEN '01' THEN 'b' END, n = s FROM t", "'b'|0"},
      {"SELECT CASE n WHEN i THEN 'a' WHEN '01' THEN 'b' END, n = i FROM t", "'a'|1"},
      {"SELECT CASE NULL WHEN NULL THEN 1 ELSE 0 END", "0"},
  });
}

TEST_F(ComparisonAffinity, NullInASetIsUnknownUnlessTheSetIsEmpty) {
  exec("CREATE TABLE t(a); INSERT INTO t VALUES (1), (NULL)");
  check({
      {"SELECT NULL IN (SELECT 1 WHERE 0), NULL NOT IN (SELECT 1 WHERE 0)", "0|1"},
      {"SELECT NULL IN (SELECT a FROM t), NULL NOT IN (SELECT a FROM t WHERE a = 1)", "NULL|NULL"},
      {"SELECT a, a IN (SELECT a FROM t AS u WHERE u.a > 5) FROM t ORDER BY a", "NULL|0;1|0"},
      {"SELECT count(*) FROM t WHERE a NOT IN (SELECT 1 WHERE 0)", "2"},
  });
}

}  // namespace
}  // namespace quern_core::engine_test
