// INSERT ... SELECT and CREATE TABLE ... AS SELECT store the rows their
// SELECT returns, whatever registers the SELECT's code takes before its
// row (subqueries, LIMIT and OFFSET counters, flags); and a subquery that
// reads a row of its enclosing query reads the one it belongs to where the
// loops over those rows are done: beside an aggregate, in the HAVING and
// ORDER BY of a grouped query, and in the arguments of a table-valued
// function joined after the item it names.
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

struct Case {
  const char* sql;
  const char* want;
};

class InsertSelect : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    exec("CREATE TABLE r(a, b); INSERT INTO r VALUES (1, 'x'), (2, NULL);"
         "CREATE VIEW rv AS SELECT a, b FROM r");
  }

  // Each statement stores into a fresh `target`: what `read` then gives.
  void stores(const char* target, const char* read, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      exec("DROP TABLE IF EXISTS tgt");
      exec(target);
      EXPECT_EQ(q(c.sql), "") << c.sql;
      EXPECT_EQ(q(read), c.want) << c.sql;
    }
  }
};

TEST_F(InsertSelect, EverySelectFormStoresTheRowsItReturns) {
  stores("CREATE TABLE tgt(p, q, s)", "SELECT * FROM tgt ORDER BY rowid",
         {
             {"INSERT INTO tgt SELECT a, b, 9 FROM r LIMIT 5", "1|'x'|9;2|NULL|9"},
             {"INSERT INTO tgt SELECT a, b, 9 FROM (SELECT a, b FROM r)", "1|'x'|9;2|NULL|9"},
             {"INSERT INTO tgt SELECT 0, a, 2 FROM r ORDER BY a LIMIT 5", "0|1|2;0|2|2"},
             {"INSERT INTO tgt SELECT max(a), 1, 2 FROM r", "2|1|2"},
             {"INSERT INTO tgt SELECT count(*), min(b), a FROM r", "2|'x'|1"},
             {"INSERT INTO tgt SELECT a, b, 3 FROM rv ORDER BY a DESC LIMIT 1 OFFSET 1", "1|'x'|3"},
             {"INSERT INTO tgt WITH c AS (SELECT a, b FROM r) SELECT a, b, a * 2 FROM c LIMIT 5", "1|'x'|2;2|NULL|4"},
             {"INSERT INTO tgt SELECT * FROM (VALUES (1, 2, 3), (4, 5, 6)) LIMIT 5", "1|2|3;4|5|6"},
             {"INSERT INTO tgt SELECT a, count(*), b FROM r GROUP BY a HAVING count(*) > 0 LIMIT 5",
              "1|1|'x';2|1|NULL"},
             {"INSERT INTO tgt SELECT DISTINCT 7, b, 7 FROM r ORDER BY 2 LIMIT 3 OFFSET 1", "7|'x'|7"},
             {"INSERT INTO tgt SELECT * FROM (SELECT DISTINCT a, b, 1 FROM r)", "1|'x'|1;2|NULL|1"},
             {"INSERT INTO tgt SELECT a, (SELECT max(a) FROM r), (SELECT b FROM r WHERE a = 1) FROM r",
              "1|2|'x';2|2|'x'"},
             {"INSERT INTO tgt SELECT a, b, 1 FROM r UNION ALL SELECT 5, 6, 7 LIMIT 2", "1|'x'|1;2|NULL|1"},
             {"INSERT INTO tgt SELECT a, b, 1 FROM r UNION SELECT 5, 6, 7 ORDER BY 1 DESC LIMIT 2 OFFSET 1",
              "2|NULL|1;1|'x'|1"},
             {"INSERT INTO tgt SELECT r.a, s.a, s.b FROM r JOIN r AS s ON s.a > r.a LIMIT 3", "1|2|NULL"},
             {"INSERT INTO tgt SELECT p.cid, p.name, 0 FROM pragma_table_info('r') AS p LIMIT 9",
              "0|'a'|0;1|'b'|0"},
         });
}

TEST_F(InsertSelect, EveryTargetStoresTheRowsItIsGiven) {
  // The INTEGER PRIMARY KEY named last in the column list.
  stores("CREATE TABLE tgt(p INTEGER PRIMARY KEY, q)", "SELECT p, q FROM tgt ORDER BY p",
         {{"INSERT INTO tgt(q, p) SELECT b, a FROM r LIMIT 5", "1|'x';2|NULL"},
          {"INSERT OR REPLACE INTO tgt(q, p) SELECT b, a + 1 FROM (SELECT a, b FROM r) ORDER BY a LIMIT 5",
           "2|'x';3|NULL"},
          {"INSERT INTO tgt(q) SELECT b FROM r LIMIT 1 OFFSET 1", "1|NULL"}});
  stores("CREATE TABLE tgt(p PRIMARY KEY, q) WITHOUT ROWID", "SELECT * FROM tgt",
         {{"INSERT INTO tgt SELECT a, b FROM (SELECT a, b FROM r)", "1|'x';2|NULL"},
          {"INSERT OR IGNORE INTO tgt(q, p) SELECT b, a FROM r UNION ALL SELECT 'dup', 1 LIMIT 3", "1|'x';2|NULL"}});
  stores("CREATE TABLE tgt(p UNIQUE, q)", "SELECT * FROM tgt ORDER BY rowid",
         {{"INSERT INTO tgt SELECT a, b FROM r WHERE 1 LIMIT 9 ON CONFLICT(p) DO UPDATE SET q = excluded.q",
           "1|'x';2|NULL"},
          {"INSERT INTO tgt SELECT 1, b FROM r WHERE 1 LIMIT 9 ON CONFLICT(p) DO UPDATE SET q = excluded.q", "1|NULL"},
          {"INSERT OR IGNORE INTO tgt SELECT 1, a FROM (SELECT a FROM r) ORDER BY a DESC LIMIT 5", "1|2"}});
  // Columns left out take their DEFAULTs; the row's values go where the
  // column list sends them.
  stores("CREATE TABLE tgt(d DEFAULT 'd', p, q TEXT, e DEFAULT 5)", "SELECT * FROM tgt ORDER BY rowid",
         {{"INSERT INTO tgt(q, p) SELECT a, b FROM r ORDER BY a LIMIT 9", "'d'|'x'|'1'|5;'d'|NULL|'2'|5"}});
}

// The table's columns take the SELECT's names, quoted where they are
// keywords, and their values the affinities of the declared types.
TEST_F(InsertSelect, CreateTableAsSelectStoresTheRowsItReturns) {
  exec("CREATE TABLE ty(t TEXT); INSERT INTO ty VALUES ('a')");
  const Case cases[] = {
      {"CREATE TABLE c AS SELECT a, b, 9 AS n FROM r LIMIT 5", "1|'x'|9;2|NULL|9"},
      {"CREATE TABLE c AS SELECT max(a) AS m, 1 AS o FROM r", "2|1"},
      {"CREATE TABLE c AS SELECT a, b FROM (SELECT a, b FROM r) ORDER BY a DESC LIMIT 5 OFFSET 1", "1|'x'"},
      {"CREATE TABLE c AS SELECT a FROM r UNION SELECT 5 ORDER BY 1 LIMIT 2", "1;2"},
      {"CREATE TABLE c AS SELECT u.t FROM (SELECT t FROM ty UNION ALL SELECT 5) AS u", "'a';'5'"},
      {"CREATE TABLE c AS SELECT NULL, 1, a AS \"select\" FROM r", "NULL|1|1;NULL|1|2"},
  };
  for (const Case& c : cases) {
    exec("DROP TABLE IF EXISTS c");
    EXPECT_EQ(q(c.sql), "") << c.sql;
    EXPECT_EQ(q("SELECT * FROM c ORDER BY rowid"), c.want) << c.sql;
  }
}

// A SELECT that reads the table it fills, in any arm or subquery, runs to
// its end before the first row is written.
TEST_F(InsertSelect, ASelectReadingItsTargetAnywhereSeesNoneOfItsRows) {
  const Case cases[] = {
      {"INSERT INTO r SELECT * FROM r UNION ALL SELECT 3, 'y'", "1|'x';2|NULL;1|'x';2|NULL;3|'y'"},
      {"INSERT INTO r SELECT * FROM (SELECT a + 10, b FROM r)", "1|'x';2|NULL;11|'x';12|NULL"},
      {"INSERT INTO r SELECT a + 10, b FROM rv", "1|'x';2|NULL;11|'x';12|NULL"},
      {"INSERT INTO r SELECT 5, (SELECT count(*) FROM r AS s WHERE s.a >= t.a) FROM (SELECT 1 AS a UNION ALL "
       "SELECT 2) AS t",
       "1|'x';2|NULL;5|2;5|1"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM r; INSERT INTO r VALUES (1, 'x'), (2, NULL)");
    EXPECT_EQ(q(c.sql), "") << c.sql;
    EXPECT_EQ(q("SELECT * FROM r ORDER BY rowid"), c.want) << c.sql;
  }
}

TEST_F(InsertSelect, ASubqueryReadsTheRowItBelongsTo) {
  exec("CREATE TABLE ip(id INTEGER PRIMARY KEY); INSERT INTO ip VALUES (1), (5), (9), (-3);"
       "CREATE TABLE x(a, b, c)");
  const Case cases[] = {
      // Beside an aggregate: the first row, as the plain column.
      {"SELECT count(*) + (SELECT r.a), count(*) + r.a FROM r", "3|3"},
      {"SELECT count(*) + length((SELECT t.name)) FROM pragma_table_info('r') AS t", "3"},
      {"SELECT max(a), (SELECT r.b) || 'z', EXISTS (SELECT 1 WHERE r.b IS NULL) FROM r", "2|NULL|1"},
      {"SELECT sum(a) + (SELECT count(*) FROM r AS s WHERE s.a > r.a) FROM r", "4"},
      // In ORDER BY and HAVING of a grouped query: the group's row.
      {"SELECT id FROM ip GROUP BY id ORDER BY (SELECT count(*) FROM ip AS p2 WHERE p2.id > ip.id)", "9;5;1;-3"},
      {"SELECT a, count(*) FROM r GROUP BY a HAVING CASE WHEN count(*) > 0 THEN (SELECT r.b) IS NULL END", "2|1"},
      {"SELECT a, count(*) FROM r GROUP BY a ORDER BY (SELECT r.b) DESC", "1|1;2|1"},
      {"SELECT b, count(*) + (SELECT r.a * 10) FROM r GROUP BY b ORDER BY 1", "NULL|21;'x'|11"},
      // A table-valued function after the item its arguments name.
      {"SELECT t.rowid, p.name FROM r AS t JOIN pragma_table_info((SELECT t.b)) AS p ON p.cid = 1", "1|'b'"},
      {"SELECT t.rowid, p.name FROM r AS t JOIN pragma_table_info(t.b) AS p ON p.cid = 1", "1|'b'"},
      {"SELECT p.name FROM r AS t, pragma_table_info((SELECT s.b FROM r AS s WHERE s.a = t.a)) AS p "
       "ORDER BY 1",
       "'a';'b';'c'"},
  };
  for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
}

// Over no row the plain columns beside an aggregate are those of an absent
// row, NULL, and the expressions and subqueries beside them are evaluated
// over it: an uncorrelated one gives its value, a correlated one reads the
// columns as NULL. In a subquery run again, nothing is left of the previous
// run. Each is stored by CREATE TABLE ... AS as the SELECT returns it.
TEST_F(InsertSelect, OverNoRowTheColumnsBesideAnAggregateAreOfAnAbsentRow) {
  exec("CREATE TABLE e(k INTEGER PRIMARY KEY, v); INSERT INTO e VALUES (1, 'p'), (2, NULL), (3, 'q')");
  const Case cases[] = {
      // Uncorrelated or constant: the value, as a constant beside it.
      {"SELECT count(*), (SELECT 5), 5 FROM r WHERE 0", "0|5|5"},
      {"SELECT count(*), EXISTS (SELECT 1 WHERE (-1) IS NULL) FROM r WHERE 0", "0|0"},
      {"SELECT DISTINCT count(*), (SELECT 5) FROM r WHERE 0", "0|5"},
      {"SELECT count(*), (1) IN (SELECT 1), (SELECT max(a) FROM r) FROM r WHERE a > 5", "0|1|2"},
      {"SELECT max(a), (SELECT 'k') FROM r WHERE a > 5", "NULL|'k'"},
      {"SELECT count(*), (SELECT 5) FROM r AS x JOIN r AS y ON x.a = y.a + 10", "0|5"},
      {"SELECT count(*), (SELECT 5) FROM r WHERE 0 ORDER BY (SELECT 6)", "0|5"},
      {"SELECT count(*), (SELECT v FROM (SELECT 1 AS v)) FROM (VALUES (1), (2)) AS w WHERE NULL", "0|1"},
      // Correlated: the absent row's columns read NULL, as plain ones.
      {"SELECT count(*), (SELECT r.a), r.a FROM r WHERE 0", "0|NULL|NULL"},
      {"SELECT count(*), EXISTS (SELECT 1 WHERE r.a IS NULL), r.a IS NULL FROM r WHERE 0", "0|1|1"},
      {"SELECT count(*), coalesce(r.b, 'none'), coalesce((SELECT r.b), 'none') FROM r WHERE 0", "0|'none'|'none'"},
      {"SELECT count(*) + (SELECT r.a), (SELECT r.a) IS NULL FROM r WHERE 0", "NULL|1"},
      {"SELECT count(*), (SELECT w.c IS NULL) FROM (SELECT a AS c FROM r WHERE a > 5) AS w", "0|1"},
      {"SELECT count(*), (SELECT p.name) IS NULL FROM pragma_table_info('nope') AS p", "0|1"},
      // With rows nothing changes: the first row's values.
      {"SELECT count(*), (SELECT r.a), r.a IS NULL, coalesce((SELECT r.b), 'none'), (SELECT 5) FROM r",
       "2|1|0|'x'|5"},
      {"SELECT max(a), (SELECT r.b) || 'z', EXISTS (SELECT 1 WHERE r.b IS NULL) FROM r", "2|NULL|1"},
      // A subquery run again for each row: a run over no row keeps nothing
      // of the run before it, an enclosing row's column included.
      {"SELECT k, (SELECT s.v, count(*) FROM e AS s WHERE s.k = e.k AND s.v IS NOT NULL) FROM e", "1|'p';2|NULL;3|'q'"},
      {"SELECT k, (SELECT count(*) || s.v FROM e AS s WHERE s.k = e.k AND s.v IS NOT NULL) FROM e",
       "1|'1p';2|NULL;3|'1q'"},
      {"SELECT k, (SELECT e.k || '-' || count(*) FROM e AS s WHERE s.k = e.k AND s.v IS NOT NULL) FROM e",
       "1|'1-1';2|'2-0';3|'3-1'"},
      {"SELECT k, (SELECT count(*) || (SELECT s.v) FROM e AS s WHERE s.k = e.k AND s.v IS NOT NULL) FROM e",
       "1|'1p';2|NULL;3|'1q'"},
      // Grouped, no group: no row, whatever the HAVING and ORDER BY read.
      {"SELECT a, count(*), (SELECT 5) FROM r WHERE 0 GROUP BY a", ""},
      {"SELECT a, count(*) FROM r WHERE a > 5 GROUP BY a HAVING count(*) > (SELECT 0) ORDER BY (SELECT r.b)", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(q(c.sql), c.want) << c.sql;
    exec("DROP TABLE IF EXISTS tgt");
    EXPECT_EQ(q(std::string("CREATE TABLE tgt AS ") + c.sql), "") << c.sql;
    EXPECT_EQ(q("SELECT * FROM tgt ORDER BY rowid"), c.want) << "stored: " << c.sql;
  }
}

}  // namespace
}  // namespace quern_core::engine_test
