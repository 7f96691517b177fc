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

}  // namespace
}  // namespace quern_core::engine_test
