// A query that aggregates without GROUP BY gives one row, and that row is
// a row like any other: a compound member sets, sorts and deduplicates it,
// OFFSET skips it, and a column read beside an aggregate comes from the
// rows aggregated. A non-integer constant in ORDER BY is an expression,
// not a column number.
#include <string>

#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

struct Case {
  const char* sql;
  const char* want;
};

TEST_F(SqlTest, AnAggregateRowTakesPartInCompoundsOffsetsAndOrder) {
  exec("CREATE TABLE t(a); INSERT INTO t VALUES (1); CREATE TABLE e(a)");
  for (const Case& c : std::initializer_list<Case>{
           {"SELECT 2 INTERSECT SELECT count(*) FROM t", ""},
           {"SELECT 1 INTERSECT SELECT count(*) FROM t", "1"},
           {"SELECT 1 EXCEPT SELECT count(*) FROM t", ""},
           {"SELECT count(*) FROM t EXCEPT SELECT 2", "1"},
           {"SELECT NULL UNION ALL SELECT count(*) FROM t ORDER BY 1", "NULL;1"},
           {"SELECT 2 UNION ALL SELECT count(*) FROM t ORDER BY 1 DESC", "2;1"},
           {"SELECT 1 UNION SELECT count(*) FROM t", "1"},
           {"SELECT count(*) FROM t UNION SELECT sum(a) FROM t UNION SELECT count(*) FROM e", "0;1"},
           {"SELECT x FROM (SELECT count(*) AS x FROM t UNION ALL SELECT 7) ORDER BY x", "1;7"},
           {"SELECT count(*) FROM t LIMIT 5 OFFSET 1", ""},
           {"SELECT count(*) FROM t LIMIT 5 OFFSET 0", "1"},
           {"SELECT sum(a) FROM t LIMIT 1 OFFSET 1", ""},
       })
    EXPECT_EQ(q(c.sql), c.want) << c.sql;
}

TEST_F(SqlTest, ColumnsBesideAnAggregateReadTheAggregatedRows) {
  exec("CREATE TABLE t(i, s); INSERT INTO t VALUES (5, 'x'); CREATE TABLE e(i)");
  for (const Case& c : std::initializer_list<Case>{
           {"SELECT i - count(*) FROM t", "4"},
           {"SELECT max(i) - i, s || count(*), i, count(*) + i FROM t", "0|'x1'|5|6"},
           {"SELECT i - count(*) FROM e", "NULL"},
           {"SELECT i FROM t ORDER BY 0.5", "5"},
           {"SELECT i FROM t GROUP BY i ORDER BY 1.5, 1", "5"},
       })
    EXPECT_EQ(q(c.sql), c.want) << c.sql;
}

// Grouped, a column read outside the aggregates (in a result column, HAVING
// or ORDER BY) comes from a row of its group, not from the loops that are
// over by then; HAVING reads aggregates written with BETWEEN in them.
TEST_F(SqlTest, ColumnsBesideAnAggregateOfAGroupReadItsRows) {
  exec("CREATE TABLE t(g, c, x); INSERT INTO t VALUES (1, 'a', 1), (1, 'a', 9), (2, 'd', 7)");
  for (const Case& c : std::initializer_list<Case>{
           {"SELECT g, c || count(*) FROM t GROUP BY g ORDER BY g", "1|'a2';2|'d1'"},
           {"SELECT g, x - count(*) FROM t WHERE x > 1 GROUP BY g ORDER BY g", "1|8;2|6"},
           {"SELECT g FROM t GROUP BY g HAVING c || count(*) = 'a2'", "1"},
           {"SELECT g, sum(x) FROM t GROUP BY g ORDER BY c || count(*) DESC", "2|7;1|10"},
           {"SELECT g FROM t GROUP BY g HAVING min(x BETWEEN 0 AND 8) ORDER BY g", "2"},
           {"SELECT g, max(x NOT BETWEEN 2 AND 8) FROM t GROUP BY g HAVING max(x NOT BETWEEN 2 AND 8)", "1|1"},
       })
    EXPECT_EQ(q(c.sql), c.want) << c.sql;
}

// With one min() or max(), the other columns come from the row that gave
// its value: the first of equal ones, under the argument's collation; with
// none or two, from any row (the first is what the engine takes).
TEST_F(SqlTest, ColumnsBesideASoleMinOrMaxReadItsRow) {
  exec("CREATE TABLE t(g, c, x, n TEXT COLLATE NOCASE);"
       "INSERT INTO t VALUES (1, 'a', NULL, 'b'), (1, 'b', 9, 'B'), (1, 'c', 9, 'a'), (1, 'd', 2, 'c'),"
       "(2, 'e', 7, 'Z'), (2, 'f', 'x', 'y')");
  for (const Case& c : std::initializer_list<Case>{
           {"SELECT g, c, max(x) FROM t GROUP BY g ORDER BY g", "1|'b'|9;2|'f'|'x'"},
           {"SELECT g, min(x), c || count(*) FROM t GROUP BY g ORDER BY g", "1|2|'d4';2|7|'e2'"},
           {"SELECT g, c FROM t GROUP BY g HAVING max(n) = 'c' ORDER BY g", "1|'d'"},
           {"SELECT c, max(n) FROM t WHERE g = 1", "'d'|'c'"},
           {"SELECT c, min(n) FROM t WHERE g = 1", "'c'|'a'"},
           {"SELECT c, max(x) FROM t", "'f'|'x'"},
           {"SELECT c, min(x) FROM t", "'d'|2"},
           {"SELECT c, max(x), min(x) FROM t", "'a'|'x'|2"},
           {"SELECT (SELECT u.c FROM t AS u WHERE u.g = t.g AND u.x IS NOT NULL GROUP BY u.g HAVING min(u.x)) "
            "FROM t GROUP BY g ORDER BY g",
            "'d';'e'"},
       })
    EXPECT_EQ(q(c.sql), c.want) << c.sql;
}

}  // namespace
}  // namespace quern_core::engine_test
