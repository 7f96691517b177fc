#pragma once
// Hand-written cases of the query fuzzer, run before its random queries:
// each builds its tables and views in a database without indexes, one with
// the case's indexes and that one after ANALYZE, where every query must give
// the rows written here. The engine's tests and the view-join benchmark
// read the same cases.

#include <cstdint>
#include <vector>

namespace quern_core::query_fuzz {

struct FixedQuery {
  const char* what;
  const char* sql;
  // The answer in the fuzzer's canonical form: rows separated by ';',
  // values by '|', texts quoted, NULL as NULL; in order when the query has
  // an ORDER BY.
  const char* rows;
  // A bound on the instructions the query runs in any of the three
  // databases: some three times what it takes, and below what it took while
  // work was repeated per outer row (the engine's tests hold it to that).
  std::uint64_t instructions;
};

struct FixedCase {
  const char* name;
  const char* schema;   // statements separated by ';': tables, rows, views
  const char* indexes;  // statements separated by ';'
  std::vector<FixedQuery> queries;
};

// Small tables and views that group, joined in nested loops: a grouped view
// or FROM-clause subquery in an inner loop was computed again for every row
// of the loops around it, and a WHERE clause written as parenthesized ANDs
// was one term, so that none of its comparisons could place or seek a loop.
// The first query took 87 s for its 336.
inline const FixedCase& grouped_views_joined() {
  static const FixedCase c{
    "grouped views joined to small tables",
    "CREATE TABLE t2(id INTEGER, d INTEGER, f TEXT);"
    "CREATE TABLE t3(id INTEGER, e TEXT, f TEXT, d INTEGER, a INT);"
    "CREATE TABLE t5(b INT, c INT, d INT, e TEXT);"
    "INSERT INTO t2 VALUES (12, 3, 'b'), (7, 4, 'b'), (3, 3, 'b'), (21, 0, NULL), (4, 4, 'c'), (31, 0, 'c'),"
    "  (2, 0, 'c'), (0, 1, 'b'), (17, 0, 'c'), (14, 4, 'c'), (22, NULL, 'c'), (30, 3, 'a'),"
    "  (20, NULL, 'a'), (27, 1, 'a'), (24, 4, 'c'), (18, 4, 'a'), (19, NULL, 'c'), (13, 2, 'a'),"
    "  (29, 0, NULL), (15, 1, 'c'), (9, 1, 'a'), (10, 1, NULL), (6, 3, 'b'), (8, 2, 'c'),"
    "  (11, 1, 'c'), (28, NULL, 'b'), (25, 3, 'a'), (26, 3, NULL), (1, 3, 'c'), (5, 1, 'a');"
    "INSERT INTO t3 VALUES (29, 'b', 'c', 0, 0), (6, 'c', 'c', 3, 4), (5, NULL, 'c', NULL, 2), (25, 'b', 'c', 2, 4),"
    "  (21, 'c', 'c', 0, NULL), (15, 'a', 'c', 0, 3), (31, 'c', 'b', 1, 1), (30, 'b', NULL, 4, 4),"
    "  (26, 'b', 'c', NULL, 3), (9, 'c', NULL, 4, 4), (19, NULL, 'a', 4, 1), (8, NULL, 'b', 1, 1),"
    "  (1, 'a', 'a', 2, 1), (18, 'c', 'c', 2, NULL), (3, 'c', 'b', 2, 4), (20, 'b', 'b', 0, 3),"
    "  (24, 'c', 'a', NULL, 1), (13, 'c', 'c', 2, NULL), (4, 'c', 'c', 2, 4), (27, 'b', 'a', 3, 4),"
    "  (12, 'b', 'c', 3, NULL), (23, 'c', 'b', 4, 1), (28, 'b', 'a', NULL, 1), (17, 'c', 'a', 1, 3),"
    "  (32, 'b', 'a', 3, 2), (10, 'b', 'b', 3, 2), (0, 'c', 'a', 0, 4), (16, 'b', 'a', 0, 4),"
    "  (14, 'b', NULL, 0, 3), (22, 'a', 'b', 1, 3);"
    "INSERT INTO t5 VALUES (1, 1, 3, 'b'), (4, 0, 3, 'a'), (1, 4, 1, 'b'), (0, 1, 1, 'a'), (NULL, 0, 1, 'c'),"
    "  (NULL, 0, 4, 'b'), (3, 1, 2, 'c'), (3, NULL, 4, 'c'), (0, 3, 3, 'c'), (NULL, 3, 2, 'a');"
    "CREATE VIEW v0 AS SELECT q1.d, q1.c, count(*) AS x2, count(*) AS x3 FROM t5 AS q1 WHERE (q1.b != 2) "
    "  GROUP BY q1.d, q1.c;"
    "CREATE VIEW v1 AS SELECT q2.d, q2.d, min(q2.e) AS x2, sum(q2.id) AS x3, count(DISTINCT q2.e) AS x4 "
    "  FROM t3 AS q2 WHERE ((NOT (q2.f > q2.e)) OR (q2.a = 1)) GROUP BY q2.d, q2.d",
    // An index on every column that a join term compares.
    "CREATE INDEX t3f ON t3(f); CREATE INDEX t3e ON t3(e); CREATE INDEX t3id ON t3(id); CREATE INDEX t3d ON t3(d);"
    "CREATE INDEX t2f ON t2(f); CREATE INDEX t5e ON t5(e)",
    {
        {"the reported query",
         "SELECT count(*) FROM t3 CROSS JOIN v1 AS q36 JOIN t3 AS q37 ON (t3.f = q37.e) CROSS JOIN t5 AS q38 "
         "LEFT JOIN v0 AS q39 USING (x2, d), t2 INNER JOIN t3 AS q40 ON (t3.e = q40.e) "
         "WHERE ((((t3.id = q36.x4) AND (q38.e != t3.e)) AND (q37.e = t2.f)) AND (q37.d = 1))",
         "336", 6000000},
        {"without the LEFT JOIN of v0",
         "SELECT count(*) FROM t3 CROSS JOIN v1 AS q36 JOIN t3 AS q37 ON (t3.f = q37.e) CROSS JOIN t5 AS q38, "
         "t2 INNER JOIN t3 AS q40 ON (t3.e = q40.e) "
         "WHERE ((((t3.id = q36.x4) AND (q38.e != t3.e)) AND (q37.e = t2.f)) AND (q37.d = 1))",
         "336", 6000000},
        {"without t2 and q40",
         "SELECT count(*) FROM t3 CROSS JOIN v1 AS q36 JOIN t3 AS q37 ON (t3.f = q37.e) CROSS JOIN t5 AS q38 "
         "LEFT JOIN v0 AS q39 USING (x2, d) WHERE (((t3.id = q36.x4) AND (q38.e != t3.e)) AND (q37.d = 1))",
         "14", 60000},
        {"grouped views inside LEFT JOINs",
         "SELECT count(*) FROM t2 LEFT JOIN v0 ON (v0.d = t2.d) LEFT JOIN v1 ON (v1.d = t2.d AND v1.x2 = t2.f)",
         "51", 15000},
        {"a grouped view outside a LEFT JOIN, another after it",
         "SELECT count(*), sum(v1.x3), sum(v0.x2) FROM v1 JOIN t3 ON (t3.d = v1.d) "
         "LEFT JOIN t2 ON (t2.f = t3.f AND t2.d = v1.x4) CROSS JOIN v0 WHERE (v0.c = t3.a)",
         "38|1874|38", 15000},
        {"one grouped view twice",
         "SELECT count(*) FROM t3, v0 AS a, v0 AS b, t2 WHERE a.d = t3.d AND b.c = t3.a AND a.x2 = b.x2 AND t2.d = b.d",
         "217", 50000},
        {"the rows of two LEFT JOINs of grouped views, matched or not",
         "SELECT t2.id, v1.x2, v0.x3 FROM t2 LEFT JOIN v1 ON (v1.d = t2.d) "
         "LEFT JOIN v0 ON (v0.d = t2.d AND v0.c = v1.x4) ORDER BY t2.id, v1.x2, v0.x3",
         "0|'c'|1;1|'b'|NULL;2|'b'|NULL;3|'b'|NULL;4|'c'|NULL;5|'c'|1;6|'b'|NULL;7|'c'|NULL;8|'a'|NULL;9|'c'|1;"
         "10|'c'|1;11|'c'|1;12|'b'|NULL;13|'a'|NULL;14|'c'|NULL;15|'c'|1;17|'b'|NULL;18|'c'|NULL;19|NULL|NULL;"
         "20|NULL|NULL;21|'b'|NULL;22|NULL|NULL;24|'c'|NULL;25|'b'|NULL;26|'b'|NULL;27|'c'|1;28|NULL|NULL;"
         "29|'b'|NULL;30|'b'|NULL;31|'b'|NULL", 12000},
    }};
  return c;
}

// A GROUP BY that writes a term twice (or once more as an ordinal, an alias
// or a qualified name) beside an ORDER BY of its terms: the GROUP BY took
// the ORDER BY's directions by position, so that with a term repeated the
// second direction went to the repeated term, and the ORDER BY was dropped
// as met. With LIMIT the wrong rows came back.
inline const FixedCase& repeated_grouping_terms() {
  static const FixedCase c{
    "a grouping term repeated beside an ORDER BY of the terms",
    "CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 7), (2, 7), (3, 7)",
    "CREATE INDEX tba ON t(b, a); CREATE INDEX ta ON t(a DESC)",
    {
        {"each term once", "SELECT a, b FROM t GROUP BY a, b ORDER BY b, a DESC LIMIT 1", "3|7", 100000},
        {"b twice", "SELECT a, b FROM t GROUP BY a, b, b ORDER BY b, a DESC LIMIT 1", "3|7", 100000},
        {"b twice, both descending", "SELECT a, b FROM t GROUP BY b, a, b ORDER BY b DESC, a DESC",
         "3|7;2|7;1|7", 100000},
        {"b and t.b", "SELECT a, b FROM t GROUP BY a, b, t.b ORDER BY b, a DESC", "3|7;2|7;1|7", 100000},
        {"b and its ordinal", "SELECT a, b FROM t GROUP BY 1, 2, b ORDER BY 2, 1 DESC", "3|7;2|7;1|7", 100000},
        {"b and its alias", "SELECT a AS x, b AS y FROM t GROUP BY x, y, b ORDER BY y, x DESC LIMIT 2",
         "3|7;2|7", 100000},
        {"DISTINCT over b twice", "SELECT DISTINCT a, b, b FROM t ORDER BY 2, 1 DESC LIMIT 1", "3|7|7", 100000},
        {"a twice, then b", "SELECT a, b FROM t GROUP BY a, a, b ORDER BY a DESC, b LIMIT 1", "3|7", 100000},
    }};
  return c;
}

// Scalar max() and min() with a COLLATE on an argument after literals,
// parameters or expressions kept another rule than with a column first:
// max was NULL for any NULL argument, and the earlier of equal arguments
// won. Both roads follow one rule now: max is NULL only when every argument
// is and takes the last of equal ones, min takes the first.
inline const FixedCase& collated_max_and_min() {
  static const FixedCase c{
    "max() and min() with a COLLATE on an argument",
    "CREATE TABLE c(c1, c2, c3); INSERT INTO c VALUES (NULL, 5, 0)",
    "CREATE INDEX c2 ON c(c2)",
    {
        {"max of NULL and a collated 5", "SELECT max(NULL, 5 COLLATE NOCASE)", "5", 1000},
        {"the same from columns", "SELECT max(c1, c2 COLLATE NOCASE) FROM c", "5", 1000},
        {"max of 0.0 and a collated 0", "SELECT max(0.0, 0 COLLATE NOCASE), typeof(max(0.0, 0 COLLATE NOCASE))",
         "0|'integer'", 1000},
        {"max of 1 and a collated 1.0", "SELECT typeof(max(1, 1.0 COLLATE NOCASE)), typeof(max(1, 1.0))",
         "'real'|'real'", 1000},
        {"min of 1 and a collated 1.0", "SELECT typeof(min(1, 1.0 COLLATE NOCASE)), typeof(min(1, 1.0))",
         "'integer'|'integer'", 1000},
        {"a COLLATE inside an argument", "SELECT max(NULL, NULL, (0 < 0 COLLATE RTRIM))", "0", 1000},
        {"the same from columns", "SELECT max(c1, c1, (c3 < c3 COLLATE RTRIM)) FROM c", "0", 1000},
        {"min with a NULL", "SELECT min(5, NULL COLLATE NOCASE), min(c2, c1 COLLATE NOCASE) FROM c", "NULL|NULL",
         1000},
        {"equal texts under NOCASE", "SELECT max('a', 'A' COLLATE NOCASE), min('a', 'A' COLLATE NOCASE)",
         "'A'|'a'", 1000},
    }};
  return c;
}

// A rowid range bounded by a text: the seek below it in an empty table
// went on as if it had found the last row, and the join gave a row.
inline const FixedCase& rowid_below_a_text() {
  static const FixedCase c{
    "a rowid range below a text key in an empty table",
    "CREATE TABLE a(x TEXT, y REAL); INSERT INTO a VALUES ('3', 'B'), ('a', 2.5), (0, NULL);"
    "CREATE TABLE r(k INTEGER PRIMARY KEY, w TEXT)",
    "CREATE INDEX ay ON a(y)",
    {
        {"below a column's text", "SELECT a.y, r.w, a.x FROM a CROSS JOIN r WHERE r.rowid < a.y ORDER BY r.k DESC",
         "", 1000},
        {"the same counted", "SELECT count(*) FROM a CROSS JOIN r WHERE r.k <= a.y", "0", 1000},
    }};
  return c;
}

inline const std::vector<FixedCase>& fixed_cases() {
  static const std::vector<FixedCase> cases{grouped_views_joined(), repeated_grouping_terms(), collated_max_and_min(),
                                            rowid_below_a_text()};
  return cases;
}

}  // namespace quern_core::query_fuzz
