// Queries whose answers once came out wrong, or whose compilation or run
// ended in an internal fault: outer joins that produce the row of NULLs,
// correlated subqueries at any depth and wherever the enclosing row is
// read from, and sorts, groups and sets that met an unusual shape.
#include <functional>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

#include "../../fuzz/fixed_cases.hpp"
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

struct Case {
  const char* sql;
  const char* want;
};

class QueryResults : public SqlTest {
 protected:
  void check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
  }
  // The cases without indexes, then again once `indexes` are made: an
  // index must change no answer.
  void check_with_and_without(std::string_view indexes, std::initializer_list<Case> cases) {
    check(cases);
    exec(indexes);
    check(cases);
  }
};

TEST_F(QueryResults, OuterJoinNullRowReadsNullEverywhere) {
  exec("CREATE TABLE l(id INTEGER PRIMARY KEY, a); INSERT INTO l VALUES (1, 1), (2, 5);"
       "CREATE TABLE r(id INTEGER PRIMARY KEY, k, c); INSERT INTO r VALUES (1, 1, 'x'), (2, 2, 'y');"
       "CREATE TABLE s(v, w); INSERT INTO s VALUES (1, 'p'); CREATE INDEX sv ON s(v)");
  check({
      // The rowid of the NULL row, through a rowid range.
      {"SELECT l.id, r.id FROM l LEFT JOIN r ON r.id < l.a", "1|NULL;2|1;2|2"},
      {"SELECT l.id, r.id FROM l LEFT JOIN r ON r.id <= l.a - 1", "1|NULL;2|1;2|2"},
      // FROM-clause subqueries and CTEs hand out NULLs, not their last row
      // (the alias s is also an indexed table's name, whose index is not
      // the subquery's).
      {"SELECT l.id, s.x FROM l LEFT JOIN (SELECT k AS x FROM r) AS s ON s.x > 100", "1|NULL;2|NULL"},
      {"WITH q AS (SELECT k AS x FROM r) SELECT l.id, q.x FROM l LEFT JOIN q ON q.x > 100", "1|NULL;2|NULL"},
      {"SELECT l.id FROM l LEFT JOIN (SELECT k AS x FROM r) AS s ON s.x > 100 WHERE s.x IS NULL", "1;2"},
      {"SELECT l.id, s.x, s.n FROM l LEFT JOIN (SELECT k AS x, count(*) AS n FROM r GROUP BY k) AS s ON s.x > l.a",
       "1|2|1;2|NULL|NULL"},
      // An index read with a deferred table seek.
      {"SELECT l.id, s.w FROM l LEFT JOIN s ON s.v = l.a + 1", "1|NULL;2|NULL"},
      {"SELECT l.id, s.w, s.rowid FROM l LEFT JOIN s ON s.v = l.a", "1|'p'|1;2|NULL|NULL"},
  });
}

TEST_F(QueryResults, OuterJoinNullRowKeysACorrelatedSeek) {
  // The INTEGER PRIMARY KEY of the NULL row is NULL: a subquery seeking an
  // index on it found every entry above NULL, as if it were never NULL.
  exec("CREATE TABLE a(k); INSERT INTO a VALUES (1), (2);"
       "CREATE TABLE b(id INTEGER PRIMARY KEY, w NOT NULL); INSERT INTO b VALUES (7, 'x');"
       "CREATE TABLE c(v); INSERT INTO c VALUES (-1), ('z'), (NULL); CREATE INDEX cv ON c(v)");
  check({
      {"SELECT a.k, b.id, (SELECT count(*) FROM c WHERE c.v > b.id) FROM a LEFT JOIN b ON b.id = a.k",
       "1|NULL|0;2|NULL|0"},
      {"SELECT a.k FROM a LEFT JOIN b ON b.id = a.k WHERE EXISTS (SELECT 1 FROM c WHERE c.v > b.w)", ""},
      {"SELECT a.k, (SELECT count(*) FROM c WHERE c.v < b.w) FROM a LEFT JOIN b ON 1 ORDER BY 1", "1|1;2|1"},
  });
}

TEST_F(QueryResults, ARowidBelowATextKeyIsTheLastRowWhereThereIsOne) {
  // A text or blob key lies above every rowid, so a seek below it lands on
  // the last row; in an empty table it went on as if it had found one, and
  // the join gave a row of an empty table.
  exec("CREATE TABLE a(x TEXT, y REAL); INSERT INTO a VALUES ('3', 'B'), ('4', x'01');"
       "CREATE TABLE r(k INTEGER PRIMARY KEY, w TEXT)");
  check({
      {"SELECT a.x, r.w FROM a CROSS JOIN r WHERE r.rowid < a.y ORDER BY r.k DESC", ""},
      {"SELECT a.x, r.w FROM a CROSS JOIN r WHERE r.k <= a.y ORDER BY r.k DESC", ""},
      {"SELECT count(*) FROM a CROSS JOIN r WHERE r.rowid < a.y", "0"},
  });
  exec("INSERT INTO r VALUES (1, 'one'), (2, 'two')");
  check({
      {"SELECT a.x, r.w FROM a CROSS JOIN r WHERE r.rowid < a.y ORDER BY r.k DESC, 1",
       "'3'|'two';'4'|'two';'3'|'one';'4'|'one'"},
      {"SELECT count(*) FROM a CROSS JOIN r WHERE r.rowid > a.y", "0"},
  });
}

TEST_F(QueryResults, OuterJoinNullRowEndsTheInnerLoop) {
  // After the NULL row of an unmatched outer row, the inner loop's Next
  // must not go on from where an earlier outer row left the cursor.
  exec("CREATE TABLE a(k); INSERT INTO a VALUES (3), (NULL), (9);"
       "CREATE TABLE b(v, w); INSERT INTO b VALUES (1, 'x'), (2, 'y'), (3, 'z'), (4, 'q');"
       "CREATE INDEX bv ON b(v DESC)");
  check({
      {"SELECT a.k, b.w FROM a LEFT JOIN b ON b.v = a.k", "3|'z';NULL|NULL;9|NULL"},
      {"SELECT a.k, b.w FROM a LEFT JOIN b ON b.v > a.k", "3|'q';NULL|NULL;9|NULL"},
      {"SELECT a.k, count(b.w) FROM a LEFT JOIN b ON b.v < a.k GROUP BY a.k ORDER BY 1", "NULL|0;3|2;9|4"},
  });
}

TEST_F(QueryResults, CorrelatedSubqueriesSeeTheirRowAtAnyDepth) {
  exec("CREATE TABLE t2(id INTEGER PRIMARY KEY); INSERT INTO t2 VALUES (1), (2), (3);"
       "CREATE TABLE t3(x); INSERT INTO t3 VALUES (1), (3)");
  check({
      // Not a seek key on the table it reads.
      {"SELECT id FROM t2 AS o WHERE o.id = (SELECT max(x) FROM t3 WHERE t3.x >= o.id)", "3"},
      {"SELECT id FROM t2 AS o WHERE (SELECT max(x) FROM t3 WHERE t3.x >= o.id) = o.id", "3"},
      // Uncorrelated: may be a seek key, and runs once.
      {"SELECT id FROM t2 WHERE id = (SELECT max(x) FROM t3)", "3"},
      // Correlated two levels down, through the rowid, and through a
      // FROM-clause subquery of the subquery.
      {"SELECT id, (SELECT (SELECT o.id)) FROM t2 AS o", "1|1;2|2;3|3"},
      {"SELECT id, (SELECT (SELECT max(x) FROM t3 WHERE x > o.id)) FROM t2 AS o", "1|3;2|3;3|NULL"},
      {"SELECT id, (SELECT count(*) FROM t3 WHERE EXISTS (SELECT 1 WHERE t3.x = o.id)) FROM t2 AS o",
       "1|1;2|0;3|1"},
      {"SELECT id FROM t2 AS o WHERE EXISTS (SELECT 1 FROM t3 WHERE x IN (SELECT o.id))", "1;3"},
      {"SELECT id, (SELECT y FROM (SELECT o.id AS y)) FROM t2 AS o", "1|1;2|2;3|3"},
      {"SELECT id, (SELECT count(*) FROM t3 WHERE t3.x = o.rowid) FROM t2 AS o", "1|1;2|0;3|1"},
      // A query without FROM tests its WHERE, also on enclosing columns.
      {"SELECT id, (SELECT 1 WHERE o.id = 2) FROM t2 AS o", "1|NULL;2|1;3|NULL"},
  });
}

TEST_F(QueryResults, SubqueryTermsWaitForTheTablesTheyRead) {
  exec("CREATE TABLE a(b, c); INSERT INTO a VALUES (1, 2), (2, 1), (3, 3);"
       "CREATE TABLE bb(b, c); INSERT INTO bb VALUES (1, 5), (2, 0)");
  check({
      {"SELECT a.b FROM a, bb WHERE bb.b = a.b AND a.c < (SELECT bb.c)", "1"},
      {"SELECT a.b FROM bb, a WHERE bb.b = a.b AND a.c < (SELECT bb.c)", "1"},
      {"SELECT a.b FROM a, bb WHERE bb.b = a.b AND EXISTS (SELECT 1 WHERE bb.c > a.c)", "1"},
  });
}

TEST_F(QueryResults, EnclosingRowReadThroughACoveringIndex) {
  exec("CREATE TABLE t1(id INTEGER PRIMARY KEY, b); INSERT INTO t1 VALUES (1, 'a'), (2, 'b'), (3, 'c');"
       "CREATE TABLE t3(x); INSERT INTO t3 VALUES (1), (3), (3); CREATE INDEX i1b ON t1(b)");
  check({
      {"SELECT p.b, (SELECT count(*) FROM t3 WHERE t3.x = p.id) FROM t1 AS p", "'a'|1;'b'|0;'c'|2"},
      {"SELECT p.b, (SELECT count(*) FROM t3 WHERE t3.x = p.rowid) FROM t1 AS p", "'a'|1;'b'|0;'c'|2"},
      {"SELECT p.b FROM t1 AS p WHERE EXISTS (SELECT 1 FROM t3 WHERE t3.x = p.id)", "'a';'c'"},
      {"SELECT p.id FROM t1 AS p, t1 AS q WHERE q.b = p.b AND (SELECT count(*) FROM t3 WHERE t3.x = q.id) > 0",
       "1;3"},
      // A column the index lacks makes the scan read the table.
      {"SELECT p.b, (SELECT count(*) FROM t3 WHERE t3.x = length(p.b) + 2) FROM t1 AS p ORDER BY p.b",
       "'a'|2;'b'|2;'c'|2"},
  });
  // The inner table of a join read through an automatic index: the index
  // holds the rowid and every column the subqueries read.
  exec("CREATE TABLE a(id INTEGER PRIMARY KEY, k); INSERT INTO a VALUES (1, 10), (2, 30);"
       "CREATE TABLE u(v, w); INSERT INTO u VALUES (10, 'x'), (30, 'yy'), (30, 'z'), (90, 'q')");
  const std::string listing = q("EXPLAIN SELECT a.id, u.w FROM a, u WHERE u.v = a.k");
  ASSERT_NE(listing.find("'OpenAutoindex'"), std::string::npos) << listing;
  check({
      {"SELECT a.id, u.w, (SELECT count(*) FROM t3 WHERE t3.x = u.rowid) FROM a, u WHERE u.v = a.k",
       "1|'x'|1;2|'yy'|0;2|'z'|2"},
      {"SELECT u.w FROM a, u WHERE u.v = a.k AND (SELECT count(*) FROM t3 WHERE t3.x = u.rowid) = 2", "'z'"},
      {"SELECT u.w FROM a, u WHERE u.v = a.k AND EXISTS (SELECT 1 FROM t3 WHERE t3.x = length(u.w) + 1)", "'yy'"},
  });
}

TEST_F(QueryResults, NullBoundsAndDistinctOffsets) {
  exec("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT); INSERT INTO t VALUES (1, NULL), (2, 'a'), (3, 4);"
       "CREATE INDEX tb ON t(b DESC); CREATE TABLE d(v); INSERT INTO d VALUES (1), (1), (2), (2), (3)");
  check({
      // A NULL end of a range holds for no row, whichever way the index runs.
      {"SELECT a FROM t WHERE NULL < b", ""},
      {"SELECT a FROM t WHERE b > NULL ORDER BY b", ""},
      {"SELECT a FROM t WHERE b < NULL", ""},
      // OFFSET skips rows of the result, after DISTINCT removed repeats.
      {"SELECT DISTINCT v FROM d LIMIT 5 OFFSET 1", "2;3"},
      {"SELECT DISTINCT v FROM d ORDER BY 1 LIMIT 5 OFFSET 1", "2;3"},
      {"SELECT DISTINCT v FROM d LIMIT 1 OFFSET 2", "3"},
  });
}

TEST_F(QueryResults, NullsOrderCollatedOrdinalsAndLimitValues) {
  exec("CREATE TABLE t(a, b); INSERT INTO t VALUES (2, 'b'), (NULL, 'A'), (1, 'a'), (NULL, 'C')");
  check_with_and_without("CREATE INDEX ta ON t(a); CREATE INDEX tb ON t(b)", {
      {"SELECT a FROM t ORDER BY a NULLS LAST", "1;2;NULL;NULL"},
      {"SELECT a FROM t ORDER BY a DESC NULLS FIRST", "NULL;NULL;2;1"},
      {"SELECT a FROM t ORDER BY a NULLS FIRST", "NULL;NULL;1;2"},
      {"SELECT a FROM t ORDER BY a DESC NULLS LAST", "2;1;NULL;NULL"},
      {"SELECT a, b FROM t ORDER BY 1 NULLS LAST, 2 DESC LIMIT 3", "1|'a';2|'b';NULL|'C'"},
      // An ordinal with COLLATE sorts by its column under the collation.
      {"SELECT b FROM t ORDER BY 1 COLLATE NOCASE, 1", "'A';'a';'b';'C'"},
      {"SELECT b FROM t ORDER BY 1 COLLATE NOCASE DESC, 1", "'C';'b';'A';'a'"},
      // ... and its collation stays with the sort: the comparisons of the
      // result columns keep their own (it made 'b' <> 'B' false).
      {"SELECT b, 'b' <> b FROM t ORDER BY 1 COLLATE NOCASE, 1", "'A'|1;'a'|1;'b'|0;'C'|1"},
      {"SELECT DISTINCT 1, 'b' <> b FROM t ORDER BY 1 COLLATE NOCASE, 2", "1|0;1|1"},
      {"SELECT 'B' IN (b), 'B' BETWEEN b AND b, CASE 'B' WHEN b THEN 1 ELSE 0 END FROM t ORDER BY 1 COLLATE NOCASE, b",
       "0|0|0;0|0|0;0|0|0;0|0|0"},
      // LIMIT and OFFSET take whole numbers in any numeric form.
      {"SELECT a FROM t ORDER BY b LIMIT 1e0", "NULL"},
      {"SELECT b FROM t ORDER BY b LIMIT 0x2 OFFSET 1.0", "'C';'a'"},
      {"SELECT a FROM t LIMIT 1.5", "error: Parse error: datatype mismatch"},
      {"SELECT a FROM t LIMIT 2 OFFSET 0.5", "error: Parse error: datatype mismatch"},
      {"SELECT 1 UNION SELECT 2 LIMIT 1.5", "error: Parse error: datatype mismatch"},
      // The same in the ORDER BY of a compound SELECT, which refused both.
      {"SELECT a FROM t UNION ALL SELECT 3 ORDER BY 1 NULLS LAST", "1;2;3;NULL;NULL"},
      {"SELECT a FROM t UNION ALL SELECT 3 ORDER BY a DESC NULLS FIRST", "NULL;NULL;3;2;1"},
      {"SELECT x FROM (SELECT a AS x FROM t UNION SELECT 0 ORDER BY 1 NULLS LAST LIMIT 3)", "0;1;2"},
      {"SELECT b FROM t UNION ALL SELECT 'B' ORDER BY 1 COLLATE NOCASE, 1", "'A';'a';'B';'b';'C'"},
      {"SELECT a, b FROM t UNION ALL SELECT NULL, 'z' ORDER BY 1 NULLS LAST, b COLLATE NOCASE DESC",
       "1|'a';2|'b';NULL|'z';NULL|'C';NULL|'A'"},
  });
}

TEST_F(QueryResults, RepeatedOrderByTermsAndLargeSets) {
  exec("CREATE TABLE t(c); INSERT INTO t VALUES (1), (2), (1);"
       "CREATE TABLE d(v); INSERT INTO d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);"
       "CREATE TABLE n(i); INSERT INTO n SELECT a.v * 100 + b.v * 10 + c.v FROM d a, d b, d c");
  check({
      {"SELECT c, count(*) FROM t GROUP BY c ORDER BY c, c", "1|2;2|1"},
      {"SELECT c, count(*) FROM t GROUP BY c ORDER BY c DESC, c", "2|1;1|2"},
      // Entries equal to interior cells of an ephemeral index.
      {"SELECT count(*) FROM (SELECT i FROM n UNION SELECT i FROM n)", "1000"},
      {"SELECT count(*) FROM (SELECT i FROM n INTERSECT SELECT i FROM n)", "1000"},
      {"SELECT count(DISTINCT i) FROM (SELECT i FROM n UNION ALL SELECT i FROM n)", "1000"},
  });
}

TEST_F(QueryResults, AConditionNoRowMeetsStillOpensWhatFollowsTheLoops) {
  // The jump past the loops skipped the opening of the GROUP BY sorter,
  // which the grouping after the loops then read: an internal error.
  exec("CREATE TABLE t(a, b, c); INSERT INTO t VALUES (1, 2, 3); CREATE INDEX tb ON t(b, c DESC)");
  check({
      {"SELECT b FROM t WHERE 0 GROUP BY b", ""},
      {"SELECT a, count(*) FROM t WHERE a IN () GROUP BY a", ""},
      {"SELECT count(*), max(a) FROM t WHERE 0", "0|NULL"},
      // ... and the accumulators, which a subquery run again found holding
      // the last run's values.
      {"SELECT (SELECT total(o.a) FROM t WHERE 0), (SELECT sum(o.a) FROM t WHERE b IN ()) FROM t AS o",
       "0.0|NULL"},
      {"SELECT DISTINCT c FROM t WHERE 0", ""},
      {"SELECT c FROM t WHERE 0 ORDER BY c", ""},
      {"SELECT count(*) FROM (SELECT b FROM t WHERE 0 GROUP BY b UNION ALL SELECT 1)", "1"},
  });
}

TEST_F(QueryResults, AGroupingTermWithAnEmptyInListIsTheResultColumnItNames) {
  // An empty IN list was never the same as itself, so the result column a
  // grouping term names by its ordinal or repeats was not found among the
  // terms, and came out NULL.
  exec("CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 5), (2, -5)");
  check({
      {"SELECT CASE WHEN a IN () THEN 7 ELSE b END FROM t GROUP BY 1 ORDER BY 1", "-5;5"},
      {"SELECT b NOT IN () AS k, count(*) FROM t GROUP BY b NOT IN ()", "1|2"},
      {"SELECT DISTINCT a IN () FROM t", "0"},
  });
}

TEST_F(QueryResults, StoredValuesTakeTheirColumnsAffinity) {
  exec("CREATE TABLE x(a INTEGER, b NUMERIC, c TEXT, d REAL, e);"
       "INSERT INTO x VALUES ('5', '2.0', 5, '1', '7');"
       "INSERT INTO x SELECT '8', '3.5', 4.0, 2, 'z';"
       "CREATE TABLE k(id INTEGER PRIMARY KEY, v INTEGER) WITHOUT ROWID;"
       "INSERT INTO k VALUES ('3', '4');"
       "CREATE TABLE u(id INTEGER PRIMARY KEY, v INTEGER); INSERT INTO u VALUES (3, 4)");
  check({
      {"SELECT typeof(a), typeof(b), typeof(c), typeof(d), typeof(e), c FROM x",
       "'integer'|'integer'|'text'|'real'|'text'|'5';'integer'|'real'|'text'|'real'|'text'|'4.0'"},
      {"SELECT a FROM x WHERE a = 5", "5"},
      {"SELECT typeof(id), typeof(v) FROM k", "'integer'|'integer'"},
  });
  exec("UPDATE x SET b = '9', c = 1.5 WHERE a = 5;"
       "INSERT INTO u VALUES (3, 0) ON CONFLICT(id) DO UPDATE SET v = '6'");
  check({
      {"SELECT typeof(b), b, typeof(c) FROM x WHERE a = 5", "'integer'|9|'text'"},
      {"SELECT v, typeof(v) FROM u", "6|'integer'"},
  });
}

TEST_F(QueryResults, ComparisonsLeaveTheirOperandsAsTheyAre) {
  // A comparison under TEXT affinity turns a number into text only for
  // itself: the constant 2, computed once for the run, stayed the text '2'
  // after meeting 'q', so that the next row's 2.0 no longer equalled it.
  exec("CREATE TABLE s(t TEXT); INSERT INTO s VALUES ('q'); CREATE TABLE i(n INTEGER);"
       "INSERT INTO i VALUES ('2.0'), ('1e2'), ('2.5'), (' 4 ')");
  check({
      {"SELECT x IS 2, CASE WHEN x IS 2 THEN 1 ELSE 0 END FROM (SELECT t AS x FROM s UNION ALL SELECT 2.0)",
       "0|0;1|1"},
      {"SELECT count(*) FROM (SELECT t AS x FROM s UNION ALL SELECT 2.0) WHERE x = 2", "1"},
      // INTEGER affinity reads a text as NUMERIC does.
      {"SELECT n, typeof(n) FROM i", "2|'integer';100|'integer';2.5|'real';4|'integer'"},
      // A rowid compares as an integer, as its INTEGER PRIMARY KEY does: a
      // text meeting it is read as a number.
      {"SELECT rowid, '1' >= rowid, NOT ('1' >= rowid), '2' = rowid FROM i ORDER BY rowid",
       "1|1|0|0;2|0|1|1;3|0|1|0;4|0|1|0"},
      {"SELECT count(*) FROM i WHERE NOT ('1' >= rowid)", "3"},
  });
}

TEST_F(QueryResults, IndexSeeksCompareUnderTheComparisonsAffinity) {
  exec("CREATE TABLE t(s VARCHAR(3), b, n INTEGER);"
       "INSERT INTO t VALUES ('3', 5, 1), ('2', '5', 2), ('x', 7, 3), ('', 'a', 4);"
       "CREATE INDEX ts ON t(s); CREATE INDEX tb ON t(b)");
  check({
      // A TEXT column meets a number as text: '2' < '2.25' < '3' < 'x'.
      {"SELECT n FROM t WHERE 2.25 < s ORDER BY n", "1;3"},
      {"SELECT n FROM t WHERE s >= 3 ORDER BY n", "1;3"},
      // ... but a numeric operand turns the column's texts into numbers,
      // which the index on the texts cannot serve.
      {"SELECT n FROM t WHERE s = n + 2 ORDER BY n", "1"},
      // A column without affinity meets a numeric column numerically.
      {"SELECT n FROM t WHERE b = CAST(n + 3 AS INTEGER) ORDER BY n", "2"},
      {"SELECT n FROM t WHERE b = 5 ORDER BY n", "1"},
  });
  // A number meets a TEXT column as the text the column stores for it.
  exec("CREATE TABLE u(c TEXT); INSERT INTO u VALUES (1.0), ('1'), (2.5)");
  check({
      {"SELECT c FROM u WHERE c = 1.0", "'1.0'"},
      {"SELECT c FROM u WHERE 1.0 <= c ORDER BY c", "'1.0';'2.5'"},
  });
  exec("CREATE INDEX uc ON u(c)");
  check({
      {"SELECT c FROM u WHERE c = 1.0", "'1.0'"},
      {"SELECT c FROM u WHERE 1.0 <= c ORDER BY c", "'1.0';'2.5'"},
  });
  // The column of a compound subquery takes the declared type of its first
  // arm's column (INTEGER here), but holds what each arm gives, such as the
  // text ' 3': a key read from it is converted like any other text, to
  // find the integer 3 through the index as without it.
  exec("CREATE TABLE s(t TEXT); INSERT INTO s VALUES (' 3')");
  check_with_and_without("CREATE INDEX tn ON t(n)", {{"SELECT x FROM (SELECT n AS x FROM t WHERE 0 UNION ALL "
                                                       "SELECT t FROM s) WHERE EXISTS (SELECT 1 FROM t AS i WHERE i.n = x)",
                                                       "' 3'"}});
}

// With statistics the planner may read an inner table through an
// automatic index. Its key is the column a term names, even when the term
// names it as the rowid; on a table without rowid every entry holds the
// primary key, so rows equal in the key columns stay apart and a column
// the index lacks is read from the table.
TEST_F(QueryResults, AutomaticIndexesHoldTheirKeyAndTheRowsIdentity) {
  exec("CREATE TABLE a(x); INSERT INTO a VALUES (1), (2);"
       "CREATE TABLE r(k INTEGER PRIMARY KEY, w); INSERT INTO r VALUES (4, 'p'), (5, 'q'), (8, 'r');"
       "CREATE TABLE u(k, w, v, PRIMARY KEY(k, w)) WITHOUT ROWID;"
       "INSERT INTO u VALUES (4, 1, 'p'), (4, 2, 'q'), (6, 1, 'r'); ANALYZE");
  ASSERT_NE(q("EXPLAIN SELECT a.x FROM a, u WHERE u.k = 4").find("'OpenAutoindex'"), std::string::npos);
  check({
      {"SELECT a.x, r.w FROM a, r WHERE r.rowid = 5", "1|'q';2|'q'"},
      {"SELECT a.x, r.w FROM a, r WHERE r.rowid >= 5 AND r.rowid < a.x + 7 ORDER BY 1, 2", "1|'q';2|'q';2|'r'"},
      {"SELECT count(*) FROM a, u WHERE u.k >= coalesce(a.x, 0)", "6"},
      {"SELECT a.x FROM a, u WHERE u.k = 4", "1;1;2;2"},
      {"SELECT a.x, u.v, (SELECT count(*) FROM u AS s WHERE s.w = u.w) FROM a, u WHERE u.k = 4",
       "1|'p'|2;1|'q'|1;2|'p'|2;2|'q'|1"},
  });
}

// A FROM-clause subquery, view or CTE in an inner loop keeps its rows the
// first time the loop is entered (in an automatic index when a join term
// can seek in it) and reads them back for every outer row: duplicates and
// the order of an ORDER BY ... LIMIT stay, a LEFT JOIN still gets its row
// of NULLs, a seek compares as the term does (the subquery's column keeps
// the affinity and collation of the column it reads, an expression has
// none, and a column whose values may not carry its affinity is no key),
// and a subquery that reads the enclosing query is kept anew for every
// enclosing row.
TEST_F(QueryResults, SubqueriesInInnerLoopsKeepTheirRows) {
  exec("CREATE TABLE a(id INTEGER PRIMARY KEY, x INT, t TEXT, n TEXT COLLATE NOCASE, r REAL, b);"
       "INSERT INTO a VALUES (1, 1, '1', 'A', 1.0, 1), (2, 2, '2', 'b', 2.5, '2'), (3, NULL, NULL, NULL, NULL, NULL),"
       "  (4, 2, '02', 'B', 2.0, 2.0), (5, 3, 'x', 'a', -0.0, x'41');"
       "CREATE TABLE c(k INT, v TEXT, m TEXT COLLATE NOCASE);"
       "INSERT INTO c VALUES (1, 'one', 'a'), (2, 'two', 'B'), (2, 'two', 'B'), (NULL, 'nul', NULL), (3, '3', 'A'),"
       "  ('2', 'text two', 'b');"
       "CREATE VIEW vg AS SELECT k, count(*) AS n, group_concat(v) AS g FROM c GROUP BY k");
  check_with_and_without("CREATE INDEX ck ON c(k); CREATE INDEX ax ON a(x)", {
      {"SELECT a.id, s.k, s.v FROM a LEFT JOIN (SELECT k, v FROM c) AS s ON s.k = a.x ORDER BY 1, 2, 3",
       "1|1|'one';2|2|'text two';2|2|'two';2|2|'two';3|NULL|NULL;4|2|'text two';4|2|'two';4|2|'two';5|3|'3'"},
      {"SELECT a.id, vg.n, vg.g FROM a LEFT JOIN vg ON vg.k = a.x ORDER BY 1",
       "1|1|'one';2|3|'two,two,text two';3|NULL|NULL;4|3|'two,two,text two';5|1|'3'"},
      {"SELECT a.id, v2.n FROM a LEFT JOIN (SELECT k, n FROM vg WHERE n > 1) AS v2 ON v2.k = a.x ORDER BY 1",
       "1|NULL;2|3;3|NULL;4|3;5|NULL"},
      {"SELECT a.id, s.k FROM a LEFT JOIN (SELECT k FROM c WHERE 0) AS s ON s.k = a.x ORDER BY 1",
       "1|NULL;2|NULL;3|NULL;4|NULL;5|NULL"},
      {"SELECT a.id, s.k FROM a, (SELECT k FROM c ORDER BY k DESC LIMIT 3) AS s WHERE s.k = a.x ORDER BY 1, 2",
       "2|2;2|2;4|2;4|2;5|3"},
      {"SELECT a.id, s.k FROM a, (SELECT k FROM c UNION ALL SELECT x FROM a) AS s WHERE s.k = a.x ORDER BY 1, 2",
       "1|1;1|1;2|2;2|2;2|2;2|2;2|2;4|2;4|2;4|2;4|2;4|2;5|3;5|3"},
      {"WITH w AS (SELECT k, v FROM c WHERE k IS NOT NULL) SELECT a.id, w1.v, w2.v FROM a, w AS w1, w AS w2 "
       "WHERE w1.k = a.x AND w2.k = a.id AND a.id < 3 ORDER BY 1, 2, 3",
       "1|'one'|'one';2|'text two'|'text two';2|'text two'|'two';2|'text two'|'two';2|'two'|'text two';"
       "2|'two'|'text two';2|'two'|'two';2|'two'|'two';2|'two'|'two';2|'two'|'two'"},
      {"SELECT a.id, (SELECT count(*) FROM c AS c2, (SELECT k FROM c WHERE c.k = a.x) AS s WHERE s.k = c2.k) "
       "FROM a ORDER BY 1",
       "1|1;2|9;3|0;4|9;5|1"},
      {"SELECT a.id, (SELECT group_concat(s.v) FROM c AS c2 JOIN (SELECT k, v || a.t AS v FROM c) AS s "
       "ON s.k = c2.k WHERE c2.v = 'one') FROM a ORDER BY 1",
       "1|'one1';2|'one2';3|NULL;4|'one02';5|'onex'"},
      // s.k is an INT column: the text '02' becomes 2; k + 0 has no
      // affinity and leaves a.t a text.
      {"SELECT a.id, s.v FROM a, (SELECT k, v FROM c) AS s WHERE s.k = a.t ORDER BY 1, 2",
       "1|'one';2|'text two';2|'two';2|'two';4|'text two';4|'two';4|'two'"},
      {"SELECT a.id, s.v FROM a, (SELECT k + 0 AS k, v FROM c) AS s WHERE s.k = a.t ORDER BY 1, 2",
       "1|'one';2|'text two';2|'two';2|'two'"},
      {"SELECT c.v, s.t FROM c, (SELECT t FROM a) AS s WHERE s.t = c.k ORDER BY 1, 2",
       "'one'|'1';'text two'|'02';'text two'|'2';'two'|'02';'two'|'02';'two'|'2';'two'|'2'"},
      // A compound's column takes the type of its first arm, the other arms
      // yield what they read: the comparison turns '02' into 2 under INT and
      // 2 into '2' under TEXT, which an index of the values as they came
      // would not find (no row of them was found).
      {"SELECT a.id, s.x FROM a, (SELECT k AS x FROM c UNION ALL SELECT t FROM a) AS s WHERE s.x = a.x ORDER BY 1, 2",
       "1|1;1|'1';2|2;2|2;2|2;2|'02';2|'2';4|2;4|2;4|2;4|'02';4|'2';5|3"},
      {"SELECT a.id, s.x FROM a, (SELECT x FROM (SELECT k AS x FROM c UNION ALL SELECT t FROM a)) AS s "
       "WHERE s.x = a.x ORDER BY 1, 2",
       "1|1;1|'1';2|2;2|2;2|2;2|'02';2|'2';4|2;4|2;4|2;4|'02';4|'2';5|3"},
      {"SELECT a.id, s.x FROM a, (SELECT t AS x FROM a UNION ALL SELECT k FROM c) AS s WHERE s.x = a.x + 0 "
       "ORDER BY 1, 2",
       "1|1;1|'1';2|2;2|2;2|2;2|'2';4|2;4|2;4|2;4|'2';5|3"},
      // s.m compares under NOCASE, unless its subquery says BINARY.
      {"SELECT a.id, s.v FROM a, (SELECT v, m FROM c) AS s WHERE s.m = a.n ORDER BY 1, 2",
       "1|'3';1|'one';2|'text two';2|'two';2|'two';4|'text two';4|'two';4|'two';5|'3';5|'one'"},
      {"SELECT a.id, s.v FROM a, (SELECT v, m COLLATE BINARY AS m FROM c) AS s WHERE s.m = a.n ORDER BY 1, 2",
       "1|'3';2|'text two';4|'two';4|'two';5|'one'"},
      {"SELECT c.v, s.x FROM c, (SELECT x FROM a) AS s WHERE s.x BETWEEN c.k AND c.k + 1 ORDER BY 1, 2",
       "'3'|3;'one'|1;'one'|2;'one'|2;'text two'|2;'text two'|2;'text two'|3;'two'|2;'two'|2;'two'|2;'two'|2;"
       "'two'|3;'two'|3"},
      {"SELECT a.x, count(*), sum(s.n) FROM a, (SELECT k, count(*) AS n FROM c GROUP BY k) AS s WHERE s.k = a.x "
       "GROUP BY a.x ORDER BY 1",
       "1|1|1;2|2|6;3|1|1"},
      {"SELECT a.id, s.k, t.k FROM a, (SELECT k FROM c) AS s, (SELECT k FROM c) AS t "
       "WHERE s.k = a.x AND t.k = s.k + 0 AND a.id <> 4 ORDER BY 1, 2, 3",
       "1|1|1;2|2|2;2|2|2;2|2|2;2|2|2;2|2|2;2|2|2;2|2|2;2|2|2;2|2|2;5|3|3"},
      {"SELECT count(*) FROM a AS a1, a AS a2, (SELECT k FROM c) AS s WHERE s.k = a2.x", "40"},
  });
}

// Grouped views joined to small tables (fixed_cases.hpp): the views are
// computed once per statement, not for every row of the loops around them,
// and the WHERE clause's parenthesized ANDs place and seek like bare ones.
// The first query ran for 87 s; each query now stays within its bound of
// instructions, without indexes, with an index on every join column and
// after ANALYZE.
TEST_F(QueryResults, GroupedViewsJoinedToSmallTablesRunOnce) {
  const query_fuzz::FixedCase& fixed = query_fuzz::grouped_views_joined();
  exec(fixed.schema);
  const auto run_all = [&](const char* phase) {
    for (const query_fuzz::FixedQuery& c : fixed.queries) {
      auto s = conn_->prepare(c.sql);
      ASSERT_TRUE(s) << s.error().message();
      s->set_instruction_limit(c.instructions);
      std::string got;
      for (;;) {
        auto r = s->step();
        ASSERT_TRUE(r) << r.error().message();
        if (*r == vdbe::StepResult::IO) {
          ASSERT_TRUE(s->run_once());
          continue;
        }
        if (*r != vdbe::StepResult::Row) {
          EXPECT_EQ(*r, vdbe::StepResult::Done)
              << phase << ", " << c.what << ": more than " << c.instructions << " instructions";
          break;
        }
        if (!got.empty()) got += ';';
        for (std::size_t k = 0; k < s->row_len(); ++k) got += (k ? "|" : "") + render_value(s->row_value(k));
      }
      EXPECT_EQ(got, c.rows) << phase << ", " << c.what;
    }
  };
  run_all("without indexes");
  exec(fixed.indexes);
  run_all("with indexes");
  exec("ANALYZE");
  run_all("after ANALYZE");
}

// Two queries that must give one answer (fixed_cases.hpp): a GROUP BY that
// repeats a term keeps every direction of the ORDER BY beside it, and max()
// and min() with a COLLATE on an argument keep the rule they follow without
// one. Without indexes, with them and after ANALYZE.
TEST_F(QueryResults, RepeatedGroupingTermsAndCollatedMaxMinKeepOneAnswer) {
  const query_fuzz::FixedCase* cases[] = {&query_fuzz::repeated_grouping_terms(),
                                          &query_fuzz::collated_max_and_min()};
  for (const query_fuzz::FixedCase* fixed : cases) exec(fixed->schema);
  const auto check_all = [&](const char* phase) {
    for (const query_fuzz::FixedCase* fixed : cases)
      for (const query_fuzz::FixedQuery& c : fixed->queries) EXPECT_EQ(q(c.sql), c.rows) << phase << ": " << c.sql;
  };
  check_all("without indexes");
  for (const query_fuzz::FixedCase* fixed : cases) exec(fixed->indexes);
  check_all("with indexes");
  exec("ANALYZE");
  check_all("after ANALYZE");
}

TEST_F(QueryResults, IndexesOnTheIntegerPrimaryKeyHoldTheRowid) {
  // One index made before the rows, one after: both hold the rowid, and
  // keep it through UPDATE, REPLACE, upsert and DELETE.
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v); CREATE INDEX tid ON t(id, v);"
       "INSERT INTO t VALUES (21, 'a'), (NULL, 'b'), (3, 'c'); CREATE INDEX tid2 ON t(id)");
  check({
      {"SELECT id FROM t WHERE id > 2 ORDER BY id", "3;21;22"},
      {"SELECT id FROM t INDEXED BY tid2 WHERE id > 4", "21;22"},
      {"SELECT id, v FROM t INDEXED BY tid WHERE id = 3", "3|'c'"},
  });
  exec("UPDATE t SET id = 5 WHERE id = 3; INSERT OR REPLACE INTO t VALUES (21, 'z');"
       "INSERT INTO t VALUES (22, 'q') ON CONFLICT(id) DO UPDATE SET v = 'w'; DELETE FROM t WHERE id = 5");
  check({
      {"SELECT id, v FROM t INDEXED BY tid WHERE id > 0", "21|'z';22|'w'"},
      {"SELECT id FROM t INDEXED BY tid2 WHERE id > 0", "21;22"},
      {"PRAGMA integrity_check", "'ok'"},
  });
}

TEST_F(QueryResults, TextsThatOnlyBeginWithANumberStayTexts) {
  exec("CREATE TABLE z(a INTEGER, b REAL, c NUMERIC); INSERT INTO z VALUES ('1ab', '2.5x', ' 3 ');"
       "CREATE TABLE y(k INTEGER PRIMARY KEY, v INTEGER); INSERT INTO y VALUES (1, 1), (2, 2);"
       "CREATE INDEX yv ON y(v)");
  check({
      {"SELECT a, typeof(a), b, typeof(b), c, typeof(c) FROM z", "'1ab'|'text'|'2.5x'|'text'|3|'integer'"},
      // Neither a rowid seek nor an index seek turns '1ab' into 1.
      {"SELECT k FROM y WHERE k = '1ab'", ""},
      {"SELECT k FROM y WHERE v = (1 || 'ab')", ""},
      {"SELECT k FROM y WHERE k = ' 2 '", "2"},
      {"INSERT INTO y(k) VALUES ('3x')", "error: Parse error: datatype mismatch"},
      // A key computed to NULL (a division by zero) finds nothing.
      {"SELECT k FROM y WHERE v = ('' / 'ab')", ""},
      {"SELECT k FROM y WHERE v = 1 % 0", ""},
  });
}

TEST_F(QueryResults, GroupsOverAJoinStayWholeWhenAnIndexKeyRepeats) {
  exec("CREATE TABLE a(x); INSERT INTO a VALUES ('A'), ('A'), (NULL), (NULL); CREATE INDEX ax ON a(x DESC);"
       "CREATE TABLE b(y); INSERT INTO b VALUES (1), (2); CREATE INDEX by_y ON b(y)");
  check({
      {"SELECT a.x, b.y, count(*) FROM a JOIN b GROUP BY a.x, b.y", "NULL|1|2;NULL|2|2;'A'|1|2;'A'|2|2"},
      {"SELECT a.x, b.y FROM a, b ORDER BY a.x DESC, b.y", "'A'|1;'A'|1;'A'|2;'A'|2;NULL|1;NULL|1;NULL|2;NULL|2"},
  });
}

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

#if defined(__linux__) || defined(__APPLE__)
// Runs `fn` on a thread of its own whose stack is `kib` KiB, as a caller of
// the engine (a thread of the Python interpreter, say) may be.
void on_stack_of(std::size_t kib, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kib << 10), 0);
  pthread_t thread;
  const auto body = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

TEST_F(QueryResults, NestingAsDeepAsTheParserAllowsRunsOnASmallStack) {
  // Every kind of nesting the parser takes (up to its depth of 1000) runs,
  // on a thread of 256 KiB as on any other; what no plan can hold fails
  // with an error. Statements kept in the schema (a view, a CHECK) are
  // read, run and dropped there too.
  exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)");
  const int deep = 990;     // expressions, FROM subqueries, parenthesized joins
  const int planned = 700;  // expression subqueries, each a query of its own
  std::string joins = "SELECT count(*) FROM ";
  for (int i = 0; i < deep; ++i) joins += "(t AS a" + std::to_string(i) + " JOIN ";
  joins += "t AS z" + repeat(")", deep);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT " + repeat("(SELECT ", planned) + "1" + repeat(")", planned), "1"},
      {"SELECT " + repeat("EXISTS (SELECT ", planned) + "1" + repeat(")", planned), "1"},
      {"SELECT x FROM t WHERE x IN " + repeat("(SELECT x FROM t WHERE x IN ", planned) + "(SELECT 2)" +
           repeat(")", planned),
       "2"},
      {"SELECT x FROM " + repeat("(SELECT x FROM ", deep) + "t" + repeat(")", deep) + " WHERE x = 3", "3"},
      {"SELECT " + repeat("CASE WHEN 1 THEN ", deep) + "1" + repeat(" END", deep), "1"},
      {"SELECT " + repeat("abs(", deep) + "-1" + repeat(")", deep), "1"},
      {"SELECT x FROM t WHERE " + repeat("(", deep) + "x" + repeat(")", deep) + " = 2", "2"},
      {"SELECT 0" + repeat(" + 1", deep), std::to_string(deep)},
      {"SELECT " + repeat("NOT ", deep) + "0", "0"},
      {"SELECT sum(" + repeat("abs(", deep) + "x" + repeat(")", deep) + ") FROM t", "6"},
      {joins, "error: Parse error: at most 126 tables can be joined"},
      {"CREATE VIEW v AS SELECT " + repeat("(SELECT ", planned) + "x" + repeat(")", planned) + " AS y FROM t", ""},
      {"SELECT sum(y) FROM v", "6"},
      {"CREATE TABLE c(a CHECK (" + repeat("abs(", deep) + "a" + repeat(")", deep) + " < 5))", ""},
      {"INSERT INTO c VALUES (4)", ""},
      {"INSERT INTO c VALUES (-7)", "error: Runtime error: CHECK constraint failed: " +
                                        repeat("abs (", deep) + "a" + repeat(")", deep) + " < 5 (19)"},
  };
  on_stack_of(256, [&] {
    for (const auto& [sql, want] : cases) EXPECT_EQ(q(sql), want) << sql.substr(0, 80);
    // A tree dropped half built, at a syntax error.
    const std::string broken = q("SELECT " + repeat("(SELECT ", deep) + "1" + repeat(")", deep) + " x y");
    EXPECT_EQ(broken.rfind("error: near \"y\": syntax error", 0), 0u) << broken;
    // The schema, deep view and CHECK included, goes on this thread.
    conn_.reset();
    db_.reset();
  });
}
#endif

TEST_F(QueryResults, LongChainsAndListsRunInLinearTime) {
  // Long chains and lists are walked, not recursed along.
  std::string chain = "SELECT count(*), sum(v) FROM (SELECT 0 AS v";
  for (int i = 1; i < 5000; ++i) chain += (i % 2 ? " UNION ALL SELECT " : " UNION SELECT ") + std::to_string(i);
  EXPECT_EQ(q(chain + ")"), "5000|12497500");
  std::string ctes = "WITH c0 AS (SELECT 0 AS v)";
  for (int i = 1; i < 20000; ++i) ctes += ", c" + std::to_string(i) + " AS (SELECT " + std::to_string(i) + " AS v)";
  EXPECT_EQ(q(ctes + " SELECT v FROM c19999"), "19999");
  EXPECT_EQ(q("WITH a AS (SELECT 1 AS v), A AS (SELECT 2 AS v) SELECT v FROM a"),
            "error: duplicate WITH table name: A at (1, 55)");

  // Subqueries nested in subqueries that read nothing around them run once
  // each: 40 levels over three rows end in a few thousand instructions, not
  // in 3^40 runs of the innermost one.
  exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)");
  for (const std::string& sql :
       {"SELECT x FROM t WHERE x IN " + repeat("(SELECT x FROM t WHERE x IN ", 40) + "(SELECT 2)" + repeat(")", 40),
        "SELECT x FROM t WHERE " + repeat("EXISTS (SELECT 1 FROM t WHERE ", 40) + "x = 2" + repeat(")", 40)}) {
    auto s = conn_->prepare(sql);
    ASSERT_TRUE(s) << s.error().message();
    s->set_instruction_limit(100000);
    const Ran r = run(*s);
    EXPECT_FALSE(r.error) << r.error->message();
  }
  // A chain of BETWEENs, each the operand of the next, is read once per
  // level rather than copied into both comparisons at every level.
  EXPECT_EQ(q("SELECT 1" + repeat(" BETWEEN 0 AND 2", 200)), "1");
}

TEST_F(QueryResults, BetweenReadsItsOperandOnceUnderEachComparisonsAffinity) {
  exec("CREATE TABLE b(s TEXT, n INTEGER); INSERT INTO b VALUES ('-1', 5), ('4', 12), ('2', NULL)");
  check_with_and_without("CREATE INDEX bs ON b(s); CREATE INDEX bn ON b(n)", {
      // 2.25 meets s as the text '2.25', and 3 as the number it is: one
      // comparison must not turn the operand into text for the other,
      // nor for the next row.
      {"SELECT s FROM b WHERE 2.25 BETWEEN 3 AND s", ""},
      {"SELECT s, 2.25 BETWEEN 3 AND s FROM b ORDER BY rowid", "'-1'|0;'4'|0;'2'|0"},
      {"SELECT n FROM b WHERE n BETWEEN '1' AND '9'", "5"},
      {"SELECT n FROM b WHERE n + 0 BETWEEN '1' AND '9'", ""},
      {"SELECT n FROM b WHERE n NOT BETWEEN 6 AND 20", "5"},
      {"SELECT n NOT BETWEEN NULL AND 6, n BETWEEN NULL AND 6 FROM b ORDER BY rowid", "NULL|NULL;1|0;NULL|NULL"},
      {"SELECT 'B' COLLATE NOCASE BETWEEN 'a' AND 'c', 'B' BETWEEN 'a' AND 'c'", "1|0"},
      {"SELECT count(*) FROM b WHERE (SELECT count(*) FROM b AS i WHERE i.n <= b.n) BETWEEN 1 AND 1", "1"},
  });
}

TEST_F(QueryResults, ValuesListsTakeOrderByLimitAndEveryCompoundOperator) {
  check({
      // ORDER BY and LIMIT were ignored.
      {"VALUES (2, 'b'), (1, 'a'), (3, 'c') ORDER BY 1 LIMIT 2", "1|'a';2|'b'"},
      {"VALUES (2), (1), (3) LIMIT 1 OFFSET 1", "1"},
      {"WITH w AS (SELECT 1) VALUES (2), (1) ORDER BY 1 DESC", "2;1"},
      // A compound's LIMIT was ignored by its VALUES arms ...
      {"VALUES (3) UNION ALL SELECT 1 LIMIT 1", "3"},
      {"SELECT 5 UNION ALL VALUES (3), (4) LIMIT 2", "5;3"},
      {"SELECT 5 UNION ALL VALUES (3), (4) ORDER BY 1 LIMIT 2", "3;4"},
      // ... and a VALUES arm of UNION, INTERSECT and EXCEPT, like the rows
      // of x IN (VALUES ...), ended in an internal fault.
      {"VALUES (1) UNION VALUES (2), (1) LIMIT 5", "1;2"},
      {"VALUES (3), (NULL) INTERSECT VALUES (NULL), (2)", "NULL"},
      {"VALUES (1), (2) EXCEPT SELECT 2", "1"},
      {"SELECT 1 WHERE 2 IN (VALUES (1), (2))", "1"},
      {"SELECT 2 IN (VALUES (1), (NULL)), 2 NOT IN (VALUES (1), (3))", "NULL|1"},
  });
}

TEST_F(QueryResults, CompoundSetsKeepTheFirstArmsRowsUnderItsCollations) {
  // Of equal rows the left one stays (INTERSECT gave the right one), and
  // rows are equal under the collation of the first SELECT, from the left,
  // whose column carries one, declared or written with COLLATE, as for the
  // compound's ORDER BY (the sets compared under BINARY whatever the
  // column's collation).
  exec("CREATE TABLE t(a COLLATE NOCASE); INSERT INTO t VALUES ('x'), ('Y'), ('y')");
  check({
      {"SELECT typeof(v) FROM (SELECT 1 AS v INTERSECT SELECT 1.0)", "'integer'"},
      {"SELECT typeof(v) FROM (SELECT 1.0 AS v INTERSECT SELECT 1)", "'real'"},
      {"SELECT typeof(v) FROM (SELECT 1 AS v UNION SELECT 1.0)", "'integer'"},
      {"SELECT a FROM t UNION SELECT a FROM t", "'x';'Y'"},
      {"SELECT a FROM t INTERSECT SELECT 'y'", "'Y'"},
      {"SELECT a FROM t EXCEPT SELECT 'X'", "'Y'"},
      {"SELECT a FROM t INTERSECT SELECT 'X' UNION ALL SELECT 'z'", "'x';'z'"},
      {"SELECT 'Y' UNION SELECT a FROM t", "'x';'Y'"},
      {"SELECT 'a' COLLATE NOCASE INTERSECT SELECT 'A'", "'a'"},
      {"SELECT 'b' COLLATE NOCASE UNION ALL SELECT 'A' ORDER BY 1", "'A';'b'"},
  });
}

TEST_F(QueryResults, NamesWithDoubledQuotesAndKeywords) {
  exec("CREATE TABLE q(\"a\"\"b\", [x y], `z``w`);"
       "INSERT INTO q VALUES (1, 2, 3);"
       "CREATE TABLE nothing(nothing); INSERT INTO nothing VALUES (4)");
  check({
      {"SELECT \"a\"\"b\" FROM (SELECT 1 AS \"a\"\"b\")", "1"},
      {"SELECT \"a\"\"b\", \"x y\", \"z`w\", `a\"b` FROM q", "1|2|3|1"},
      {"SELECT name FROM pragma_table_info('q') ORDER BY cid", "'a\"b';'x y';'z`w'"},
      {"SELECT nothing FROM nothing", "4"},
      {"INSERT INTO nothing VALUES (4) ON CONFLICT DO NOTHING", ""},
  });
}

TEST_F(QueryResults, FunctionsOnText) {
  exec("CREATE TABLE g(a); INSERT INTO g VALUES (1)");
  check({
      {"SELECT substr('a\xC2\xB0" "b\xC2\xB0" "c', 2, 1), instr('\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E', '\xE8\xAA\x9E')",
       "'\xC2\xB0'|3"},
      {"SELECT char(8364), CAST('9223372036854775808' AS INTEGER)", "'\xE2\x82\xAC'|9223372036854775807"},
      {"SELECT typeof(group_concat(a)), group_concat(a) FROM g", "'text'|'1'"},
      {"SELECT json_insert('{\"a\":[1]}', '$.a[1]', 2), json_set('{\"a\":[1]}', '$.a[#]', 2)",
       "'{\"a\":[1,2]}'|'{\"a\":[1,2]}'"},
      {"SELECT 1 UNION SELECT 1.0", "1"},
      // Literals that only compare equal are still two values.
      {"SELECT 'a', 'A', 1, 1.0 FROM g", "'a'|'A'|1|1.0"},
  });
}

TEST_F(QueryResults, ClausesTheEngineDoesNotComputeAreRefused) {
  // Each was accepted and passed over: the window, the FILTER and the
  // argument order gave the plain aggregate, and a RIGHT or FULL join ran as
  // a LEFT one.
  exec("CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 2), (3, 4); CREATE TABLE u(a, c); INSERT INTO u VALUES (1, 5)");
  check({
      {"SELECT sum(a) OVER (ORDER BY a) FROM t", "error: Parse error: window functions are not supported"},
      {"SELECT a FROM t WHERE a > (SELECT count(*) OVER () FROM u)",
       "error: Parse error: window functions are not supported"},
      {"SELECT count(*) FILTER (WHERE a > 1) FROM t", "error: Parse error: FILTER clauses are not supported"},
      {"SELECT group_concat(a ORDER BY b DESC) FROM t",
       "error: Parse error: ORDER BY in the arguments of group_concat() is not supported"},
      {"SELECT * FROM t RIGHT JOIN u USING (a)", "error: Parse error: RIGHT and FULL joins are not supported"},
      {"SELECT * FROM t FULL OUTER JOIN u ON t.a = u.a", "error: Parse error: RIGHT and FULL joins are not supported"},
      {"SELECT t.a, u.c FROM t LEFT OUTER JOIN u USING (a)", "1|5;3|NULL"},
      {"UPDATE t SET b = u.c FROM u WHERE u.a = t.a", "error: Parse error: UPDATE ... FROM is not supported"},
  });
}

TEST_F(QueryResults, ErrorsSpeakSql) {
  exec("CREATE TABLE t(a PRIMARY KEY); CREATE TABLE u(b); CREATE INDEX ub ON u(b)");
  check({
      {"INSERT INTO t VALUES (1) ON CONFLICT(lower(a)) DO NOTHING",
       "error: Parse error: unsupported ON CONFLICT target expression: lower (a)"},
      // An index the table does not have was passed over in silence.
      {"SELECT a FROM t INDEXED BY nosuch", "error: Parse error: no such index: nosuch"},
      {"SELECT a FROM t INDEXED BY ub", "error: Parse error: no such index: ub"},
      {"SELECT b FROM u INDEXED BY ub", ""},
      {"SELECT * FROM t OUTER JOIN t AS u", "error: unsupported JOIN type: OUTER at (1, 29)"},
      {"CREATE INDEX i ON nosuch(a)", "error: Parse error: no such table: nosuch"},
      {"CREATE INDEX i ON t(b)", "error: Parse error: no such column: b"},
  });
}

// A compound or DISTINCT probes its de-duplication index for a row and then
// inserts the row, which answers from that probe while nothing has moved
// the index in between: rows equal as the index compares them (1 and 1.0,
// texts under NOCASE) are kept once, NULLs are equal to each other there,
// and rows inserted between a probe and its insert, by another arm or by a
// unique index of a table written in the same statement, are still seen.
TEST_F(QueryResults, DeduplicatingProbesThenInserts) {
  exec("CREATE TABLE t(a, b TEXT COLLATE NOCASE); CREATE TABLE u(k UNIQUE)");
  exec("INSERT INTO t VALUES(1, 'x'), (1.0, 'X'), (NULL, NULL), (2, 'y'), (NULL, 'Y'), (3, 'x')");
  check({
      {"SELECT 1 UNION SELECT 1.0 UNION SELECT 1 UNION SELECT 2", "1;2"},
      {"SELECT NULL UNION SELECT NULL UNION SELECT 0", "NULL;0"},
      {"SELECT b FROM t UNION SELECT 'x' UNION SELECT 'z'", "NULL;'x';'y';'z'"},
      {"SELECT a FROM t UNION SELECT a FROM t", "NULL;1;2;3"},
      {"SELECT DISTINCT a FROM t", "1;NULL;2;3"},
      {"SELECT DISTINCT b FROM t", "'x';NULL;'y'"},
      {"SELECT count(DISTINCT a), count(DISTINCT b) FROM t", "3|2"},
      {"SELECT a FROM t INTERSECT SELECT 1.0 UNION SELECT 5", "1;5"},
      {"SELECT a FROM t EXCEPT SELECT 1 EXCEPT SELECT NULL", "2;3"},
      {"SELECT b FROM t INTERSECT SELECT 'Y'", "'y'"},
      {"SELECT a, b FROM t UNION SELECT 1, 'x' UNION SELECT 1, 'x'", "NULL|NULL;NULL|'Y';1|'x';2|'y';3|'x'"},
  });
  // Every row is probed against the rows the same statement inserted
  // before it: the second of two equal keys fails.
  const std::string kDuplicate = "error: Runtime error: UNIQUE constraint failed: u.k (19)";
  EXPECT_EQ(q("INSERT INTO u SELECT a FROM t WHERE a IS NOT NULL"), kDuplicate);
  EXPECT_EQ(q("SELECT count(*) FROM u"), "0");
  exec("INSERT INTO u SELECT DISTINCT a FROM t WHERE a IS NOT NULL");
  EXPECT_EQ(q("SELECT k FROM u ORDER BY k"), "1;2;3");
  EXPECT_EQ(q("INSERT INTO u VALUES(4), (5), (4)"), kDuplicate);
  EXPECT_EQ(q("INSERT INTO u SELECT k + 1 FROM u"), kDuplicate);
  EXPECT_EQ(q("SELECT k FROM u ORDER BY k"), "1;2;3");
}

}  // namespace
}  // namespace quern_core::engine_test
