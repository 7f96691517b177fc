// What rowid names in each kind of FROM item: the row id of a rowid table;
// in a WITHOUT ROWID table, a view, a FROM-clause subquery, a CTE or a
// VALUES list, whose rows have no id, only a column of that name, and
// otherwise nothing ("Column rowid not found"), whatever the join order.
// And a FROM item of an enclosing query is no table of a subquery's FROM:
// its columns are in scope, the item is not.
#include <string>

#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

struct Case {
  const char* sql;
  std::string want;
};

class Rowid : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    exec("CREATE TABLE r(a, b); INSERT INTO r VALUES (1, 2), (1, 3), (2, 4);"
         "CREATE VIEW v AS SELECT a FROM r; CREATE VIEW vr AS SELECT b AS rowid, a FROM r;"
         "CREATE VIEW vd AS SELECT DISTINCT a FROM r;"
         "CREATE TABLE w(a PRIMARY KEY, b) WITHOUT ROWID; INSERT INTO w VALUES (1, 2), (3, 4);"
         "CREATE INDEX wb ON w(b); ANALYZE");
  }
  const std::string none = "error: Parse error: Column rowid not found";
};

TEST_F(Rowid, NamesTheRowIdOrAColumnOfThatNameOrNothing) {
  for (const Case& c : std::initializer_list<Case>{
           {"SELECT rowid FROM r", "1;2;3"},
           {"SELECT x.rowid, x.a FROM r AS x WHERE x.rowid > 1", "2|1;3|2"},
           {"SELECT rowid FROM v", none},
           {"SELECT v.rowid FROM v", none},
           {"SELECT rowid FROM vd", none},
           {"SELECT rowid FROM (SELECT a FROM r)", none},
           {"SELECT s.rowid FROM (SELECT a FROM r) AS s", none},
           {"WITH c AS (SELECT a FROM r) SELECT rowid FROM c", none},
           {"WITH c AS (SELECT a FROM r) SELECT c.rowid FROM c", none},
           {"SELECT rowid FROM (VALUES (1))", none},
           {"SELECT rowid FROM (SELECT 1 UNION ALL SELECT 2)", none},
           {"SELECT rowid FROM w", none},
           {"SELECT w.rowid FROM w", none},
           {"SELECT a FROM w WHERE rowid IS NULL", none},
           // Through an index of w too.
           {"SELECT b, max(DISTINCT CAST(b AS NUMERIC)) FROM w WHERE -1.5 IS NOT rowid GROUP BY b", none},
           {"SELECT count(*) FROM v GROUP BY rowid", none},
           // A column called rowid is that column.
           {"SELECT rowid FROM (SELECT a AS rowid FROM r) ORDER BY 1", "1;1;2"},
           {"SELECT x.rowid FROM (SELECT b AS rowid FROM r) AS x ORDER BY 1", "2;3;4"},
           {"SELECT rowid, a FROM vr ORDER BY 1", "2|1;3|1;4|2"},
           {"WITH c AS (SELECT a AS rowid FROM r) SELECT c.rowid FROM c ORDER BY 1", "1;1;2"},
           // Joined, on either side.
           {"SELECT x.rowid FROM r, (SELECT a FROM r) AS x", none},
           {"SELECT x.rowid FROM (SELECT a FROM r) AS x, r", none},
           {"SELECT x.rowid FROM (SELECT a FROM r) AS x LEFT JOIN r ON x.a = r.a", none},
           {"SELECT r.rowid, x.a FROM (SELECT a FROM r) AS x JOIN r ON x.a = r.a ORDER BY 1, 2", "1|1;1|1;2|1;2|1;3|2"},
           // Unqualified, it names the one item that has it.
           {"SELECT rowid FROM r, v ORDER BY 1", "1;1;1;2;2;2;3;3;3"},
           {"SELECT rowid FROM v, w", none},
           {"SELECT rowid FROM r, r AS s", "error: Parse error: ROWID is ambiguous"},
           {"SELECT rowid FROM r, vr", "error: Parse error: ROWID is ambiguous"},
       })
    EXPECT_EQ(q(c.sql), c.want) << c.sql;
}

// A write that selects its rows by a rowid that is not there is refused and
// changes nothing (it used to read NULL, and delete every row).
TEST_F(Rowid, WritesThroughAMissingRowidChangeNothing) {
  for (const char* sql : {"DELETE FROM w WHERE rowid IS NULL", "UPDATE w SET b = 0 WHERE rowid IS NULL",
                          "DELETE FROM r WHERE rowid IN (SELECT x.rowid FROM r AS y, (SELECT a FROM r) AS x)",
                          "DELETE FROM r WHERE rowid IN (SELECT x.rowid FROM (SELECT a FROM r) AS x, r AS y)",
                          "UPDATE r SET b = 0 WHERE rowid IN (SELECT rowid FROM v)"})
    EXPECT_EQ(q(sql), none) << sql;
  EXPECT_EQ(q("SELECT * FROM w"), "1|2;3|4");
  EXPECT_EQ(q("SELECT rowid, * FROM r"), "1|1|2;2|1|3;3|2|4");
  EXPECT_EQ(q("DELETE FROM r WHERE rowid IN (SELECT rowid FROM vr WHERE a = 2)"), "");  // vr's column: 4
  EXPECT_EQ(q("DELETE FROM r WHERE rowid = (SELECT max(rowid) FROM r)"), "");
  EXPECT_EQ(q("SELECT rowid, * FROM r"), "1|1|2;2|1|3");
}

// Whatever it is given, which it does not evaluate.
TEST_F(Rowid, LastInsertRowidTakesAnyArguments) {
  exec("INSERT INTO r VALUES (5, 6)");
  EXPECT_EQ(q("SELECT last_insert_rowid(), last_insert_rowid(1), last_insert_rowid(a, b, 'x', NULL, 2.5) FROM r "
              "WHERE a = 5"),
            "4|4|4");
  EXPECT_EQ(q("SELECT count(*) FROM r WHERE last_insert_rowid(a, b) = 4"), "4");
}

TEST_F(Rowid, SubqueriesReadTheColumnsOfEnclosingItemsNotTheItems) {
  const std::string no_x = "error: Parse error: Table x not found";
  for (const Case& c : std::initializer_list<Case>{
           {"SELECT (SELECT count(*) FROM x) FROM (SELECT DISTINCT a FROM r) AS x", no_x},
           {"SELECT (SELECT count(*) FROM x) FROM vd AS x", no_x},
           {"SELECT (SELECT count(*) FROM x) FROM (SELECT a FROM r) AS x", no_x},
           {"SELECT (SELECT count(*) FROM x) FROM r AS x", no_x},
           {"WITH c AS (SELECT a FROM r) SELECT (SELECT count(*) FROM x) FROM c AS x", no_x},
           {"SELECT a FROM (SELECT a FROM r) AS x WHERE EXISTS (SELECT 1 FROM x)", no_x},
           // A compound item, beside a join and an aggregate.
           {"SELECT x.a, count(DISTINCT x.a) FROM (SELECT a FROM r UNION ALL VALUES (NULL) ORDER BY 1) AS x "
            "LEFT JOIN (SELECT b FROM r) AS y ON x.a = y.b WHERE EXISTS (SELECT 1 FROM x AS s) GROUP BY x.a",
            no_x},
           // Their columns, and the statement's CTEs, are there to read.
           {"SELECT (SELECT x.a + 1) FROM (SELECT DISTINCT a FROM r) AS x ORDER BY 1", "2;3"},
           {"WITH c AS (SELECT DISTINCT a FROM r) SELECT (SELECT count(*) FROM c) FROM c", "2;2"},
           {"SELECT a, (SELECT count(*) FROM vd) FROM vd ORDER BY 1", "1|2;2|2"},
       })
    EXPECT_EQ(q(c.sql), c.want) << c.sql;
}

}  // namespace
}  // namespace quern_core::engine_test
