// SELECT DISTINCT over aggregates: without GROUP BY the query's one row
// (none under a LIMIT 0 or an OFFSET), with it one row per distinct row of
// the groups; at the top, in a FROM-clause subquery and in an expression.
#include <string>

#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

TEST_F(SqlTest, DistinctRowsOfAggregates) {
  exec("CREATE TABLE r(a, b); INSERT INTO r VALUES (1, 2), (1, 3), (2, 4); CREATE TABLE e(a)");
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT DISTINCT max(a) FROM r", "2"},
      {"SELECT DISTINCT sum(a) FROM r", "4"},
      {"SELECT DISTINCT max(a), min(b), count(*), total(b) FROM r", "2|2|3|9.0"},
      {"SELECT DISTINCT count(*) FROM r", "3"},
      {"SELECT DISTINCT avg(DISTINCT a) FROM r", "1.5"},
      {"SELECT DISTINCT max(a) FROM e", "NULL"},
      {"SELECT DISTINCT count(*) FROM r WHERE a > 5", "0"},
      {"SELECT DISTINCT max(a) FROM r LIMIT 0", ""},
      {"SELECT DISTINCT max(a) FROM r LIMIT 1 OFFSET 1", ""},
      {"SELECT DISTINCT max(a) + 1, b FROM r WHERE b = 3", "2|3"},
      {"SELECT * FROM (SELECT DISTINCT max(a) FROM r)", "2"},
      {"SELECT (SELECT DISTINCT max(a) FROM r)", "2"},
      {"SELECT b FROM r WHERE a IN (SELECT DISTINCT max(a) FROM r)", "4"},
      {"SELECT DISTINCT max(a) FROM r UNION ALL SELECT DISTINCT min(a) FROM r", "2;1"},
      {"SELECT DISTINCT count(*) FROM r GROUP BY a ORDER BY 1", "1;2"},
      {"SELECT DISTINCT count(*) FROM r GROUP BY b", "1"},
      {"SELECT DISTINCT a, count(*) FROM r GROUP BY a ORDER BY 1", "1|2;2|1"},
  };
  for (const auto& [sql, want] : cases) {
    EXPECT_EQ(q(sql), want) << sql;
    // Without GROUP BY there is one row to keep: DISTINCT changes nothing.
    if (std::string(sql).find("GROUP BY") != std::string::npos) continue;
    std::string plain = sql;
    for (std::size_t at; (at = plain.find("SELECT DISTINCT ")) != std::string::npos;) plain.erase(at + 7, 9);
    EXPECT_EQ(q(plain), want) << plain;
  }
}

}  // namespace
}  // namespace quern_core::engine_test
