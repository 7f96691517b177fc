// An uncorrelated scalar subquery runs once (under a Once), but its value
// must reach the expression that reads it on every row: in a conditional
// position (CASE, coalesce, ifnull, iif, IN lists) and as the bound of an
// index, rowid or primary key seek in the inner loop of a join, where it
// once held on the first row only.
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

struct Case {
  const char* sql;
  // Rows are joined by semicolons and text values are quoted, so a NULL in place of the subquery's
  // value changes the string compared.
  const char* want;
};

class ScalarSubquery : public SqlTest {
 protected:
  // Runs a whole list under one label. The expectations don't abort, so one failing query still
  // lets the others run, and the stage tells apart runs of the same list over different indexes.
  void check(const char* stage, std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << stage << ": " << c.sql;
  }
};

// The second row's 'p' lets most of these expressions skip the subquery, and rows three and four
// need its value again. So 7;'p';7;7 shows that the value outlives both the first row and a row
// that passed it by.
TEST_F(ScalarSubquery, ValueInConditionalPositionsOnEveryRow) {
  exec("CREATE TABLE b(v); INSERT INTO b VALUES (NULL), ('p'), (NULL), (NULL)");
  check("scan", {
                    {"SELECT ifnull(v, (SELECT 7)) FROM b", "7;'p';7;7"},
                    {"SELECT coalesce(v, (SELECT 7), 8) FROM b", "7;'p';7;7"},
                    {"SELECT coalesce(NULL, v, (SELECT 7)) FROM b", "7;'p';7;7"},
                    {"SELECT CASE WHEN v IS NULL THEN (SELECT 7) END FROM b", "7;NULL;7;7"},
                    {"SELECT CASE WHEN v IS NOT NULL THEN v ELSE (SELECT 7) END FROM b", "7;'p';7;7"},
                    {"SELECT CASE v WHEN (SELECT 'p') THEN 1 ELSE (SELECT 2) END FROM b", "2;1;2;2"},
                    {"SELECT iif(v IS NULL, (SELECT 7), v) FROM b", "7;'p';7;7"},
                    {"SELECT ifnull(v, (SELECT max(x) FROM (SELECT 3 AS x UNION SELECT 7))) FROM b", "7;'p';7;7"},
                    {"SELECT count(*) FROM b WHERE ifnull(v, (SELECT 7)) = 7", "3"},
                    {"SELECT count(*) FROM b WHERE coalesce(v, (SELECT 'p')) IN ('q', (SELECT 'p'))", "4"},
                });
}

// The same rule where the value is stored or decides which rows go, so a lost value would show in
// the table's contents.
TEST_F(ScalarSubquery, UpdateAndDeleteReadTheValueOnEveryRow) {
  exec("CREATE TABLE b(id INTEGER PRIMARY KEY, v); INSERT INTO b VALUES (1, NULL), (2, 'p'), (3, NULL), (4, NULL)");
  exec("UPDATE b SET v = ifnull(v, (SELECT 7))");
  EXPECT_EQ(q("SELECT id, v FROM b ORDER BY id"), "1|7;2|'p';3|7;4|7");
  // Ids 1 and 2 take the ELSE branch, so the subquery is first needed on the third row and its
  // value again on the fourth.
  exec("UPDATE b SET v = CASE WHEN id > 2 THEN (SELECT 8) ELSE v END");
  EXPECT_EQ(q("SELECT id, v FROM b ORDER BY id"), "1|7;2|'p';3|8;4|8");
  // The condition holds for all four rows. A row that read NULL for the subquery would fail the
  // comparison with 1 and stay in the table.
  exec("DELETE FROM b WHERE coalesce(NULL, (SELECT 1)) = 1 AND id > 0");
  EXPECT_EQ(q("SELECT count(*) FROM b"), "0");
}

// The same counts without indexes, with them, and after ANALYZE: the inner
// table's seek is bounded by the subquery on every outer row.
TEST_F(ScalarSubquery, SeekBoundInTheInnerLoopOnEveryOuterRow) {
  // Three outer rows each meet keys 1 and 2 of t under the bound 5, which gives 6; a bound that
  // read NULL after the first outer row would give 2. In t2 one row for each k has w below 5,
  // hence 3.
  exec("CREATE TABLE a(x INTEGER); INSERT INTO a VALUES (1), (2), (3);"
       "CREATE TABLE t(k INTEGER, v); INSERT INTO t VALUES (1, 'p'), (2, 'q'), (9, 'r');"
       "CREATE TABLE t2(k INTEGER, w INTEGER); INSERT INTO t2 VALUES (1, 1), (1, 7), (2, 3), (3, 4), (3, 9)");
  // A LEFT JOIN counts an unmatched outer row once, so a bound lost after the first row would give
  // 2 + 1 + 1 = 4 there, still not 6.
  const std::initializer_list<Case> cases = {
      {"SELECT count(*) FROM a, t WHERE t.k <= (SELECT 5)", "6"},
      {"SELECT count(*) FROM a, t WHERE t.k < (SELECT 5)", "6"},
      {"SELECT count(*) FROM a, t WHERE (SELECT 5) >= t.k", "6"},
      {"SELECT count(*) FROM a, t WHERE (SELECT 5) > t.k", "6"},
      {"SELECT count(*) FROM a, t WHERE t.k > (SELECT 1)", "6"},
      {"SELECT count(*) FROM a, t WHERE t.k BETWEEN (SELECT 1) AND (SELECT 5)", "6"},
      {"SELECT count(*) FROM a, t WHERE t.k > (SELECT 0) AND t.k <= (SELECT max(x) FROM a)", "6"},
      {"SELECT count(*) FROM a, t WHERE t.k IN ((SELECT 1), (SELECT 9))", "6"},
      {"SELECT count(*) FROM a, t WHERE t.k = (SELECT 2)", "3"},
      {"SELECT count(*) FROM a CROSS JOIN t WHERE t.k <= (SELECT 5)", "6"},
      {"SELECT count(*) FROM a JOIN t ON t.k <= (SELECT 5)", "6"},
      {"SELECT count(*) FROM a LEFT JOIN t ON t.k <= (SELECT 5)", "6"},
      {"SELECT count(*) FROM a, a AS a2, t WHERE t.k <= (SELECT 5)", "18"},
      {"SELECT count(*) FROM a, t WHERE t.k <= (SELECT x FROM a ORDER BY x DESC LIMIT 1)", "6"},
      {"SELECT count(*) FROM a, t2 WHERE t2.k = a.x AND t2.w < (SELECT 5)", "3"},
      {"SELECT count(*) FROM a CROSS JOIN t2 WHERE t2.k = a.x AND (SELECT 5) > t2.w", "3"},
  };
  check("without indexes", cases);
  exec("CREATE INDEX tk ON t(k); CREATE INDEX tkw ON t2(k, w)");
  check("with indexes", cases);
  // The old indexes go first because their names are reused. With descending keys the large values
  // come first, so in a forward walk an upper bound such as 5 sets where the range starts, not
  // where it ends.
  exec("DROP INDEX tk; DROP INDEX tkw; CREATE INDEX tk ON t(k DESC); CREATE INDEX tkw ON t2(k DESC, w DESC)");
  check("with DESC indexes", cases);
  // The descending indexes are still in place, so the last run checks that plans chosen with
  // statistics give the same counts over them.
  exec("ANALYZE");
  check("after ANALYZE", cases);
}

// Here the bound applies to the key of the table itself, so no index is created and one run is
// enough: r.k is another name for the rowid, while w and w2 are stored by their primary keys.
TEST_F(ScalarSubquery, RowidAndPrimaryKeySeekBoundOnEveryOuterRow) {
  // The rows of w2 repeat those of t2 in the test above, with j descending inside each k, so j
  // below 5 again leaves one row for each x.
  exec("CREATE TABLE a(x INTEGER); INSERT INTO a VALUES (1), (2), (3);"
       "CREATE TABLE r(k INTEGER PRIMARY KEY, v); INSERT INTO r VALUES (1, 'p'), (2, 'q'), (9, 'r');"
       "CREATE TABLE w(k INTEGER PRIMARY KEY, v) WITHOUT ROWID; INSERT INTO w VALUES (1, 'p'), (2, 'q'), (9, 'r');"
       "CREATE TABLE w2(k INTEGER, j INTEGER, PRIMARY KEY(k, j DESC)) WITHOUT ROWID;"
       "INSERT INTO w2 VALUES (1, 1), (1, 7), (2, 3), (3, 4), (3, 9)");
  check("keys", {
                    {"SELECT count(*) FROM a, r WHERE r.k <= (SELECT 5)", "6"},
                    {"SELECT count(*) FROM a, r WHERE r.rowid <= (SELECT 5)", "6"},
                    {"SELECT count(*) FROM a, r WHERE (SELECT 5) >= r.k", "6"},
                    {"SELECT count(*) FROM a JOIN r ON r.k < (SELECT 5)", "6"},
                    {"SELECT count(*) FROM a, w WHERE w.k <= (SELECT 5)", "6"},
                    {"SELECT count(*) FROM a, w WHERE (SELECT 5) > w.k", "6"},
                    {"SELECT count(*) FROM a LEFT JOIN w ON w.k < (SELECT 5)", "6"},
                    {"SELECT count(*) FROM a, w2 WHERE w2.k = a.x AND w2.j < (SELECT 5)", "3"},
                    {"SELECT count(*) FROM a, a AS a2, w WHERE w.k <= (SELECT 5)", "18"},
                });
}

}  // namespace
}  // namespace quern_core::engine_test
