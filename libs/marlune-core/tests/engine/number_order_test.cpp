// Integers and reals in one order by their exact values, sums of integers
// that stay exact, and reals joined by || with their shortest digits.
#include <string>

#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

struct Case {
  const char* sql;
  const char* want;
};

class NumberOrder : public SqlTest {
 protected:
  void check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
  }
};

// 2^53 + 1 and 2^63 - 1 have no real of their own: the nearest real is
// another number, and neither equals it.
TEST_F(NumberOrder, AnIntegerEqualsOnlyTheRealOfItsOwnValue) {
  check({
      {"SELECT 9007199254740993 = 9007199254740992.0, 9007199254740993 > 9007199254740992.0", "0|1"},
      {"SELECT 9223372036854775807 = 9223372036854775808.0, 9223372036854775807 < 9223372036854775808.0", "0|1"},
      {"SELECT -9223372036854775808 = -9223372036854775808.0, -9223372036854775807 > -9223372036854775808.0",
       "1|1"},
      {"SELECT 9007199254740992 = 9007199254740992.0, 9007199254740993 <> 9007199254740994.0", "1|1"},
      {"SELECT 9223372036854775807 < 1e999, -9223372036854775808 > -1e999", "1|1"},
      {"SELECT 9007199254740993 IN (9007199254740992.0, 1), 9007199254740993 IN (9007199254740993, 1.5)", "0|1"},
      {"SELECT 9007199254740993 BETWEEN 9007199254740992.0 AND 9007199254740992.0", "0"},
      {"SELECT CASE 9007199254740993 WHEN 9007199254740992.0 THEN 'same' ELSE 'other' END", "'other'"},
      {"SELECT max(9223372036854775807, 9223372036854775808.0), min(9007199254740993, 9007199254740992.0)",
       "9.22337203685478e+18|9.00719925474099e+15"},
      {"SELECT typeof(max(9223372036854775807, 9223372036854775808.0)), "
       "typeof(min(9007199254740993, 9007199254740992.0))",
       "'real'|'real'"},
      {"SELECT count(*) FROM (SELECT 9007199254740993 UNION SELECT 9007199254740992.0)", "2"},
  });
}

TEST_F(NumberOrder, SortingGroupingAndIndexesKeepTheOrder) {
  exec("CREATE TABLE o(x); INSERT INTO o VALUES (9223372036854775807),(9223372036854775808.0),"
       "(9223372036854775806)");
  check({
      {"SELECT x FROM o ORDER BY x", "9223372036854775806;9223372036854775807;9.22337203685478e+18"},
      {"SELECT x FROM o ORDER BY x DESC", "9.22337203685478e+18;9223372036854775807;9223372036854775806"},
      {"SELECT count(DISTINCT x) FROM o", "3"},
      {"SELECT count(*) FROM (SELECT x FROM o GROUP BY x)", "3"},
      {"SELECT typeof(max(x)), typeof(min(x)) FROM o", "'real'|'integer'"},
  });
  exec("CREATE TABLE p(x); CREATE INDEX p_x ON p(x);"
       "INSERT INTO p VALUES (9007199254740993),(9007199254740992.0),(9007199254740992),(9007199254740994.0)");
  check({
      {"SELECT count(*) FROM p WHERE x = 9007199254740993", "1"},
      {"SELECT count(*) FROM p WHERE x = 9007199254740992", "2"},
      {"SELECT count(*) FROM p WHERE x > 9007199254740992.0", "2"},
      {"SELECT count(*) FROM p WHERE x < 9007199254740993", "2"},
      {"SELECT count(*) FROM p WHERE x >= 9007199254740993 AND x <= 9007199254740993", "1"},
      {"SELECT count(DISTINCT x) FROM p", "3"},
  });
  // A UNIQUE index holds 2^53 + 1 beside the real next to it, and refuses
  // the integer and the real of one value.
  exec("CREATE TABLE u(x UNIQUE); INSERT INTO u VALUES (9007199254740993), (9007199254740992.0)");
  check({
      {"INSERT INTO u VALUES (9007199254740992)", "error: Runtime error: UNIQUE constraint failed: u.x (19)"},
      {"SELECT count(*) FROM u", "2"},
  });
}

// Rowid seeks with a real key: the integers on each side of it, and an
// integral real names the row of that integer.
TEST_F(NumberOrder, RowidSeeksWithARealKey) {
  exec("CREATE TABLE r(a INTEGER PRIMARY KEY); INSERT INTO r VALUES (9007199254740992), (9007199254740993),"
       "(9223372036854775807), (-9223372036854775808)");
  check({
      {"SELECT a FROM r WHERE a = 9007199254740992.0", "9007199254740992"},
      {"SELECT a FROM r WHERE a >= 9223372036854775808.0", ""},
      {"SELECT a FROM r WHERE a < 9223372036854775808.0 AND a > 9007199254740992.0",
       "9007199254740993;9223372036854775807"},
      {"SELECT a FROM r WHERE a <= -9223372036854775808.0", "-9223372036854775808"},
      {"SELECT count(*) FROM r WHERE a > -1e999", "4"},
  });
}

TEST_F(NumberOrder, SumsOfIntegersStayExact) {
  check({
      {"SELECT sum(x), typeof(sum(x)) FROM (SELECT 9223372036854775807 AS x UNION ALL SELECT 1 "
       "UNION ALL SELECT -1)",
       "9223372036854775807|'integer'"},
      {"SELECT sum(x), typeof(sum(x)) FROM (SELECT 4611686018427387904 AS x UNION ALL SELECT 4611686018427387904 "
       "UNION ALL SELECT -4611686018427387904 UNION ALL SELECT -4611686018427387904 UNION ALL SELECT 3)",
       "3|'integer'"},
      {"SELECT sum(x) FROM (SELECT 9223372036854775807 AS x UNION ALL SELECT 1)",
       "error: Runtime error: integer overflow"},
      {"SELECT sum(x) FROM (SELECT -9223372036854775808 AS x UNION ALL SELECT -1)",
       "error: Runtime error: integer overflow"},
      {"SELECT sum(x) FROM (SELECT -9223372036854775808 AS x UNION ALL SELECT 0)", "-9223372036854775808"},
      // A text that spells an integer counts as one.
      {"SELECT sum(x), typeof(sum(x)) FROM (SELECT 9223372036854775807 AS x UNION ALL SELECT '1' "
       "UNION ALL SELECT -2)",
       "9223372036854775806|'integer'"},
      // Any real makes the sum a real; total() and avg() are reals throughout.
      {"SELECT typeof(sum(x)), total(x), avg(x) FROM (SELECT 9223372036854775807 AS x UNION ALL SELECT 1.0)",
       "'real'|9.22337203685478e+18|4.61168601842739e+18"},
      {"SELECT total(x), typeof(avg(x)) FROM (SELECT 9223372036854775807 AS x UNION ALL SELECT 1)",
       "9.22337203685478e+18|'real'"},
      {"SELECT sum(x), typeof(sum(x)) FROM (SELECT 1 AS x UNION ALL SELECT 2.5)", "3.5|'real'"},
      {"SELECT sum(x), total(x) FROM (SELECT NULL AS x)", "NULL|0.0"},
  });
  // The rows' order does not matter, in groups too.
  exec("CREATE TABLE s(g, x); INSERT INTO s VALUES (1, 9223372036854775807), (2, -5), (1, 10), (2, 7), "
       "(1, -20), (2, -9223372036854775807)");
  check({
      {"SELECT g, sum(x) FROM s GROUP BY g ORDER BY g", "1|9223372036854775797;2|-9223372036854775805"},
      {"SELECT g, sum(x) FROM (SELECT * FROM s ORDER BY x DESC) GROUP BY g ORDER BY g",
       "1|9223372036854775797;2|-9223372036854775805"},
  });
}

// || writes the fewest digits that read back as the real, positionally;
// CAST keeps the display form.
TEST_F(NumberOrder, ConcatenationWritesTheShortestDigits) {
  check({
      // A 1 followed by 100 zeros.
      {"SELECT length('x' || 1e100), rtrim('x' || 1e100, '0')", "102|'x1'"},
      {"SELECT 6.02214076e+23 || ''", "'602214076000000000000000'"},
      {"SELECT 1e23 || '', length(-1.5e300 || ''), rtrim(-1.5e300 || '', '0')", "'100000000000000000000000'|302|'-15'"},
      {"SELECT 9007199254740993.0 || '', 0.1 || '', 1e-7 || '', 3.0 || ''",
       "'9007199254740992'|'0.1'|'0.0000001'|'3'"},
      {"SELECT CAST(1e100 AS TEXT), CAST(6.02214076e+23 AS TEXT)", "'1e+100'|'6.02214076e+23'"},
  });
}

}  // namespace
}  // namespace quern_core::engine_test
