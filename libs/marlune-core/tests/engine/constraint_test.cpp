// CHECK constraints on every write, tables with generated columns, EXPLAIN
// of a write, constraints that could not be kept (refused when made), the
// conflict clauses of UPDATE and INSERT (alike with and without rowid, OR
// ROLLBACK ending the transaction, the counts of changes they leave),
// upserts, and the UNIQUE constraints and indexes of WITHOUT ROWID tables.
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

class Constraints : public SqlTest {};

// Values of the files the tests below build by hand.
Value text(const char* s) { return Value::build_text(s); }
Value integer(std::int64_t v) { return Value::from_i64(v); }

TEST_F(Constraints, ChecksHoldOnInsertAndUpdate) {
  exec("CREATE TABLE c(id INTEGER PRIMARY KEY, x CHECK (x > 0), y, CONSTRAINT ordered CHECK (y IS NULL OR y > x))");
  const std::pair<const char*, const char*> cases[] = {
      {"INSERT INTO c(x) VALUES(-1)", "error: Runtime error: CHECK constraint failed: x > 0 (19)"},
      {"INSERT INTO c(x, y) VALUES(5, 1)", "error: Runtime error: CHECK constraint failed: ordered (19)"},
      {"INSERT INTO c(x) VALUES(NULL)", ""},  // NULL is no failure
      {"INSERT INTO c(x, y) VALUES(1, 2), (2, 3)", ""},
      {"UPDATE c SET x = -5 WHERE id = 2", "error: Runtime error: CHECK constraint failed: x > 0 (19)"},
      {"UPDATE c SET y = 0 WHERE x = 2", "error: Runtime error: CHECK constraint failed: ordered (19)"},
      {"UPDATE c SET y = y + 1 WHERE id = 3", ""},
      // OR IGNORE skips the failing row and keeps the others.
      {"INSERT OR IGNORE INTO c(x) VALUES(-2), (7)", ""},
      {"UPDATE OR IGNORE c SET x = x - 2", ""},
      // The row of an upsert's DO UPDATE is checked too.
      {"INSERT INTO c(id, x) VALUES(2, 9) ON CONFLICT(id) DO UPDATE SET x = -9", "error: Runtime error: CHECK constraint failed: x > 0 (19)"},
      {"SELECT id, x, y FROM c ORDER BY id", "1|NULL|NULL;2|1|2;3|2|4;4|5|NULL"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(q(sql), want) << sql;
}

TEST_F(Constraints, ChecksReadTheRowidAndWithoutRowidTables) {
  exec("CREATE TABLE r(id INTEGER PRIMARY KEY, v, CHECK (id < 10 AND rowid = id AND r.v IS NOT 'bad'));"
       "CREATE TABLE w(k TEXT PRIMARY KEY, v CHECK (length(v) < 3)) WITHOUT ROWID");
  EXPECT_EQ(q("INSERT INTO r VALUES(3, 'ok')"), "");
  EXPECT_EQ(q("INSERT INTO r(v) VALUES('ok')"), "");  // a rowid the table chooses
  EXPECT_EQ(q("INSERT INTO r VALUES(12, 'ok')").rfind("error: Runtime error: CHECK constraint failed: ", 0), 0u);
  EXPECT_EQ(q("INSERT INTO r VALUES(5, 'bad')").rfind("error: Runtime error: CHECK constraint failed: ", 0), 0u);
  EXPECT_EQ(q("UPDATE r SET id = 11 WHERE id = 3").rfind("error: Runtime error: CHECK constraint failed: ", 0), 0u);
  EXPECT_EQ(q("INSERT INTO w VALUES('a', 'abcd')"), "error: Runtime error: CHECK constraint failed: length (v) < 3 (19)");
  EXPECT_EQ(q("INSERT INTO w VALUES('a', 'ab')"), "");
  EXPECT_EQ(q("UPDATE w SET v = 'abcd'"), "error: Runtime error: CHECK constraint failed: length (v) < 3 (19)");
  EXPECT_EQ(q("UPDATE OR IGNORE w SET v = v || 'cd'"), "");
  EXPECT_EQ(q("SELECT id, v FROM r ORDER BY id"), "3|'ok';4|'ok'");
  EXPECT_EQ(q("SELECT k, v FROM w"), "'a'|'ab'");
}

// A CHECK is compiled as a WHERE term is: BETWEEN and the names TRUE and
// FALSE are rewritten first (left as they are, they ended the statement
// with an internal fault).
TEST_F(Constraints, ChecksWithBetweenAndTruthNames) {
  exec("CREATE TABLE b(n CHECK (n BETWEEN -3 AND 3), m CHECK (m NOT BETWEEN 1 AND 2), f CHECK (f IS NOT false))");
  const std::pair<const char*, bool> cases[] = {
      {"INSERT INTO b VALUES(0, 0, 1)", true},    {"INSERT INTO b VALUES(3, 5, true)", true},
      {"INSERT INTO b VALUES(4, 0, 1)", false},   {"INSERT INTO b VALUES(0, 1, 1)", false},
      {"INSERT INTO b VALUES(0, 0, 0)", false},   {"UPDATE b SET n = n + 1", false},
      {"UPDATE b SET n = n - 3 WHERE m = 0", true},
  };
  for (const auto& [sql, holds] : cases) {
    const std::string r = q(sql);
    if (holds) EXPECT_EQ(r, "") << sql;
    else EXPECT_EQ(r.rfind("error: Runtime error: CHECK constraint failed: ", 0), 0u) << sql << ": " << r;
  }
  EXPECT_EQ(q("SELECT n, m, f FROM b ORDER BY n"), "-3|0|1;3|5|1");
}

TEST_F(Constraints, ChecksNoRowCouldBeCheckedAgainstAreRefusedWhenMade) {
  // Such a table could never be written to; it is refused at once.
  exec("CREATE TABLE t(a)");
  const std::pair<const char*, const char*> cases[] = {
      {"CREATE TABLE c(a CHECK (a IN (SELECT a FROM t)))", "error: Parse error: subqueries prohibited in CHECK constraints"},
      {"CREATE TABLE c(a, CHECK (a > (SELECT 1)))", "error: Parse error: subqueries prohibited in CHECK constraints"},
      {"CREATE TABLE c(a, CHECK (EXISTS (SELECT 1)))", "error: Parse error: subqueries prohibited in CHECK constraints"},
      {"CREATE TABLE c(a CHECK (a > ?))", "error: Parse error: parameters prohibited in CHECK constraints"},
      {"CREATE TABLE c(a CHECK (a > :low))", "error: Parse error: parameters prohibited in CHECK constraints"},
      {"CREATE TABLE c(a CHECK (count(*) > 0))", "error: Parse error: misuse of aggregate function count()"},
      {"CREATE TABLE c(a CHECK (max(a) > 0))", "error: Parse error: misuse of aggregate function max()"},
      {"CREATE TABLE c(a CHECK (b > 0))",
       "error: Parse error: no such column: b - should this be a string literal in single-quotes?"},
      {"ALTER TABLE t ADD COLUMN b CHECK (b IN (SELECT 1))",
       "error: Parse error: subqueries prohibited in CHECK constraints"},
      {"SELECT name FROM sqlite_schema", "'t'"},
      {"SELECT count(*) FROM pragma_table_info('t')", "1"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(q(sql), want) << sql;
}

TEST_F(Constraints, ChecksWithBetweenAndTruthValues) {
  // Both once failed every write: the BETWEEN and TRUE of a CHECK reached
  // code generation without the rewrites a query's expressions get.
  exec("CREATE TABLE c(a CHECK (a BETWEEN 1 AND 5), b CHECK (b IS NOT false), CHECK ((a > 2) = true OR a < 3))");
  const std::pair<const char*, const char*> cases[] = {
      {"INSERT INTO c VALUES (3, 1)", ""},
      {"INSERT INTO c VALUES (2, NULL)", ""},
      {"INSERT INTO c VALUES (7, 1)", "error: Runtime error: CHECK constraint failed: a BETWEEN 1 AND 5 (19)"},
      {"INSERT INTO c VALUES (4, 0)", "error: Runtime error: CHECK constraint failed: b IS NOT false (19)"},
      {"UPDATE c SET a = 9", "error: Runtime error: CHECK constraint failed: a BETWEEN 1 AND 5 (19)"},
      {"SELECT a, b FROM c ORDER BY a", "2|NULL;3|1"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(q(sql), want) << sql;
}

TEST_F(Constraints, GeneratedColumnsAreRefused) {
  EXPECT_EQ(q("CREATE TABLE g(a, b AS (a * 2))"), "error: Parse error: generated columns are not supported");
  EXPECT_EQ(q("CREATE TABLE g(a, b GENERATED ALWAYS AS (a + 1) STORED)"),
            "error: Parse error: generated columns are not supported");
  exec("CREATE TABLE g(a)");
  EXPECT_EQ(q("ALTER TABLE g ADD COLUMN b AS (a * 2)"), "error: Parse error: generated columns are not supported");
  EXPECT_EQ(q("SELECT count(*) FROM pragma_table_info('g')"), "1");
}

TEST_F(Constraints, ExplainOfAWriteRunsNothing) {
  exec("CREATE TABLE c(x CHECK (x > 0)); INSERT INTO c VALUES(1)");
  // One row per instruction: address, opcode, p1 to p5, comment.
  const std::string listing = q("EXPLAIN INSERT INTO c VALUES(5)");
  EXPECT_EQ(listing.rfind("0|'Init'|", 0), 0u) << listing;
  EXPECT_NE(listing.find("|'Insert'|"), std::string::npos) << listing;
  EXPECT_EQ(q("EXPLAIN INSERT INTO c VALUES(-5)").rfind("error", 0), std::string::npos);
  EXPECT_EQ(q("EXPLAIN DELETE FROM c").rfind("error", 0), std::string::npos);
  EXPECT_EQ(q("SELECT x FROM c"), "1");
}

TEST_F(Constraints, ConstraintsThatCouldNotBeKeptAreRefused) {
  exec("CREATE TABLE t(a); INSERT INTO t VALUES(1)");
  const std::string no_null_default = "error: Runtime error: Cannot add a NOT NULL column with default value NULL";
  const std::pair<const char*, std::string> cases[] = {
      {"CREATE TABLE w(k PRIMARY KEY UNIQUE, u) WITHOUT ROWID", ""},
      {"CREATE TABLE w2(k, j, PRIMARY KEY(k, j), UNIQUE(j, k)) WITHOUT ROWID", ""},
      {"INSERT INTO w VALUES('a', 1), ('b', 1)", ""},
      {"INSERT INTO w VALUES('a', 2)", "error: Runtime error: UNIQUE constraint failed: w.k (19)"},
      // A column added to a table with rows starts as its default in each.
      {"ALTER TABLE t ADD COLUMN b UNIQUE", "error: Cannot add a UNIQUE column at (1, 34)"},
      {"ALTER TABLE t ADD COLUMN b PRIMARY KEY", "error: Cannot add a PRIMARY KEY column at (1, 39)"},
      {"ALTER TABLE t ADD COLUMN b NOT NULL", no_null_default},
      {"ALTER TABLE t ADD COLUMN b INTEGER NOT NULL DEFAULT NULL", no_null_default},
      {"ALTER TABLE t ADD COLUMN b DEFAULT (abs(-1))", "error: Runtime error: Cannot add a column with non-constant default"},
      {"ALTER TABLE t ADD COLUMN b NOT NULL DEFAULT 3", ""},
      {"SELECT a, b FROM t", "1|3"},
      {"SELECT name FROM sqlite_schema ORDER BY name", "'t';'w';'w2'"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(q(sql), want) << sql;
}

// OR IGNORE skips the row that would break a constraint and goes on with
// the others; OR REPLACE deletes the row in the way, with its index
// entries. Rows are taken one after the other, in the order of the loop.
TEST_F(Constraints, ConflictClausesOfUpdateAndInsert) {
  exec("CREATE TABLE r(id INTEGER PRIMARY KEY, u UNIQUE, v); CREATE INDEX rv ON r(v);"
       "INSERT INTO r VALUES(1, 'a', 10), (2, 'b', 20), (3, 'c', 30), (4, 'd', 40);"
       "CREATE TABLE w(k TEXT PRIMARY KEY, n) WITHOUT ROWID;"
       "INSERT INTO w VALUES('a', 1), ('b', 2), ('c', 3), ('d', 4)");
  const std::pair<const char*, const char*> cases[] = {
      {"UPDATE r SET u = 'a' WHERE id = 2", "error: Runtime error: UNIQUE constraint failed: r.u (19)"},
      {"UPDATE OR IGNORE r SET u = 'x' WHERE id <= 2", ""},
      {"SELECT id, u FROM r ORDER BY id", "1|'x';2|'b';3|'c';4|'d'"},
      {"UPDATE OR IGNORE r SET id = id + 1", ""},
      {"SELECT id, u FROM r ORDER BY id", "1|'x';2|'b';3|'c';5|'d'"},
      {"UPDATE OR REPLACE r SET u = 'b' WHERE id = 3", ""},
      {"SELECT id, u, v FROM r ORDER BY id", "1|'x'|10;3|'b'|30;5|'d'|40"},
      {"SELECT id FROM r WHERE v = 20", ""},
      {"UPDATE OR REPLACE r SET id = 1 WHERE u = 'd'", ""},
      {"SELECT id, u, v FROM r ORDER BY id", "1|'d'|40;3|'b'|30"},
      // Through the index the loop walks: each row in turn takes the value
      // from the one before it.
      {"INSERT INTO r VALUES(7, 'e', 50)", ""},
      {"UPDATE OR REPLACE r SET u = 'z' WHERE v >= 30", ""},
      {"SELECT id, u, v FROM r ORDER BY id", "7|'z'|50"},
      {"SELECT id FROM r WHERE v = 30 OR v = 40 OR u = 'd' OR u = 'b'", ""},
      // INSERT: the same resolutions.
      {"INSERT INTO r VALUES(8, 'z', 60)", "error: Runtime error: UNIQUE constraint failed: r.u (19)"},
      {"INSERT OR IGNORE INTO r VALUES(8, 'z', 60), (9, 'y', 70)", ""},
      {"INSERT OR REPLACE INTO r VALUES(10, 'y', 80), (7, 'w', 90)", ""},
      {"SELECT id, u, v FROM r ORDER BY id", "7|'w'|90;10|'y'|80"},
      {"SELECT id FROM r WHERE v IN (50, 70) OR u IN ('z')", ""},

      // A table without rowid: a row kept by OR IGNORE keeps its old key.
      {"UPDATE w SET k = 'c' WHERE k = 'a'", "error: Runtime error: UNIQUE constraint failed: w.k (19)"},
      {"UPDATE OR IGNORE w SET k = 'c' WHERE k IN ('a', 'b')", ""},
      {"SELECT k, n FROM w", "'a'|1;'b'|2;'c'|3;'d'|4"},
      {"UPDATE OR IGNORE w SET k = 'd', n = n * 10 WHERE k >= 'b'", ""},
      {"SELECT k, n FROM w", "'a'|1;'b'|2;'c'|3;'d'|40"},
      {"UPDATE OR IGNORE w SET k = k || 'x' WHERE k < 'c'", ""},
      {"UPDATE OR REPLACE w SET k = 'd' WHERE k = 'c'", ""},
      {"SELECT k, n FROM w", "'ax'|1;'bx'|2;'d'|3"},
      {"INSERT OR IGNORE INTO w VALUES('ax', 9), ('e', 5)", ""},
      {"INSERT OR REPLACE INTO w VALUES('bx', 9)", ""},
      {"SELECT k, n FROM w", "'ax'|1;'bx'|9;'d'|3;'e'|5"},
      {"PRAGMA integrity_check", "'ok'"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(q(sql), want) << sql;
}

// OR FAIL and OR IGNORE do the same on a table with a rowid and on one
// without: OR FAIL keeps the rows written before the failing one and leaves
// that row as it was, OR IGNORE leaves the rows it skips as they were, and
// RETURNING gives exactly the rows written.
TEST_F(Constraints, FailAndIgnoreAlikeWithAndWithoutRowid) {
  for (const char* options : {"", " WITHOUT ROWID"}) {
    SCOPED_TRACE(options);
    exec(std::string("DROP TABLE IF EXISTS t; CREATE TABLE t(k1 INTEGER, k2 TEXT, val INTEGER NOT NULL, "
                     "tag TEXT UNIQUE, PRIMARY KEY(k1, k2))") + options);
    exec("INSERT INTO t VALUES (1, 'a', 1, 't1'), (2, 'a', 2, NULL), (3, 'a', 3, NULL), (4, 'a', 4, 't4')");
    const std::pair<const char*, const char*> cases[] = {
        {"UPDATE OR FAIL t SET tag = 't1' WHERE k1 = 2", "error: Runtime error: UNIQUE constraint failed: t.tag (19)"},
        {"UPDATE OR FAIL t SET tag = 'x' || k1 WHERE k1 BETWEEN 2 AND 4 AND val <> 4 RETURNING k1",
         "2;3"},
        {"UPDATE OR FAIL t SET tag = 't9', val = val * 10 WHERE k1 >= 2 RETURNING k1, tag",
         "error: Runtime error: UNIQUE constraint failed: t.tag (19)"},
        {"SELECT k1, val, tag FROM t ORDER BY k1", "1|1|'t1';2|20|'t9';3|3|'x3';4|4|'t4'"},
        {"UPDATE OR IGNORE t SET tag = 't4' WHERE k1 <= 3 RETURNING k1, tag", ""},
        {"UPDATE OR IGNORE t SET tag = 't5' WHERE k1 >= 3 RETURNING k1, tag", "3|'t5'"},
        {"SELECT k1, val, tag FROM t ORDER BY k1", "1|1|'t1';2|20|'t9';3|3|'t5';4|4|'t4'"},
        {"SELECT count(*) FROM t WHERE tag IS NOT NULL", "4"},
        {"PRAGMA integrity_check", "'ok'"},
    };
    for (const auto& [sql, want] : cases) EXPECT_EQ(q(sql), want) << sql;
  }
}

// OR ROLLBACK ends the whole transaction on a failed constraint: what was
// written since BEGIN is gone and a later COMMIT finds no transaction.
TEST_F(Constraints, OrRollbackEndsTheTransaction) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, u UNIQUE, n NOT NULL, c CHECK (c > 0));"
       "CREATE TABLE w(k PRIMARY KEY, u UNIQUE) WITHOUT ROWID; INSERT INTO t VALUES (1, 1, 1, 1)");
  const char* failing[] = {
      "INSERT OR ROLLBACK INTO t VALUES (3, 1, 1, 1)",
      "INSERT OR ROLLBACK INTO t VALUES (3, 3, NULL, 1)",
      "INSERT OR ROLLBACK INTO t VALUES (3, 3, 1, 0), (4, 4, 1, 1)",
      "UPDATE OR ROLLBACK t SET u = 1 WHERE id = 2",
      "UPDATE OR ROLLBACK t SET n = NULL",
      "INSERT OR ROLLBACK INTO w VALUES ('b', 9)",
      "UPDATE OR ROLLBACK w SET u = 9",
  };
  for (const char* sql : failing) {
    SCOPED_TRACE(sql);
    exec("BEGIN; INSERT INTO t VALUES (2, 2, 2, 2); INSERT INTO w VALUES ('a', 9), ('b', 8)");
    EXPECT_EQ(q(sql).rfind("error: Runtime error: ", 0), 0u);
    EXPECT_EQ(q("COMMIT"), "error: Transaction error: cannot commit - no transaction is active");
    EXPECT_EQ(q("SELECT id FROM t"), "1");
    EXPECT_EQ(q("SELECT k FROM w"), "");
  }
  // Outside a transaction it undoes the statement, as ABORT does.
  EXPECT_EQ(q("INSERT OR ROLLBACK INTO t VALUES (5, 5, 1, 1), (6, 1, 1, 1)").rfind("error: ", 0), 0u);
  EXPECT_EQ(q("SELECT id FROM t"), "1");
}

// An UPDATE that moves rows to other rowids, under OR REPLACE, updates each
// row once, even when a row moves where a row it replaced was still to be
// updated.
TEST_F(Constraints, UpdateOrReplaceMovesEachRowOnce) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, m); INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (5, 'e')");
  EXPECT_EQ(q("UPDATE OR REPLACE t SET id = id + 1 RETURNING id, m"), "2|'a';4|'c';6|'e'");
  EXPECT_EQ(q("SELECT id, m FROM t"), "2|'a';4|'c';6|'e'");
  EXPECT_EQ(q("SELECT changes()"), "4");
}

// A table without rowid updates its rows under REPLACE as its rowid twin
// does: a row that a REPLACE deleted before its turn is neither updated,
// returned nor counted (it was, and changes() counted it twice), and a row
// moved onto the key of a row it replaced is not taken for that row.
TEST_F(Constraints, UpdateOrReplaceWithoutRowidSkipsRowsItDeleted) {
  struct Case {
    const char* columns;  // the twins' columns; "k" leads and is the key
    const char* rows;
    const char* update;  // under OR REPLACE or a declared REPLACE, with RETURNING
    const char* returning;
    const char* left;
    const char* changes;
  };
  const Case cases[] = {
      {"k1 INTEGER, k2 TEXT, val INTEGER NOT NULL, tag TEXT UNIQUE, PRIMARY KEY(k1, k2)",
       "(1, 'a', 0, NULL), (2, 'b', 0, 't5'), (3, 'c', 0, NULL)", "UPDATE OR REPLACE {} SET tag = 't5' RETURNING k1, k2", "1|'a';3|'c'",
       "3|'c'|0|'t5'", "4"},
      {"k1 INTEGER, k2 TEXT, val INTEGER NOT NULL, tag TEXT UNIQUE ON CONFLICT REPLACE, PRIMARY KEY(k1, k2)",
       "(1, 'a', 0, NULL), (2, 'b', 0, 't5'), (3, 'c', 0, NULL)", "UPDATE {} SET tag = 't5' RETURNING k1, k2", "1|'a';3|'c'",
       "3|'c'|0|'t5'", "4"},
      {"k INTEGER PRIMARY KEY, v", "(1, 'x'), (2, 'x'), (3, 'y')", "UPDATE OR REPLACE {} SET k = k + 1 RETURNING k, v", "2|'x';4|'y'",
       "2|'x';4|'y'", "3"},
      {"k INTEGER PRIMARY KEY, v UNIQUE", "(1, 'p'), (2, 'q'), (3, 'r'), (4, 's')",
       "UPDATE OR REPLACE {} SET v = 'q' WHERE k != 2 RETURNING k, v", "1|'q';3|'q';4|'q'", "4|'q'", "6"},
  };
  for (const Case& c : cases) {
    for (const char* options : {"", " WITHOUT ROWID"}) {
      exec(std::string("CREATE TABLE t(") + c.columns + ")" + options + "; INSERT INTO t VALUES " + c.rows);
      std::string sql = c.update;
      sql.replace(sql.find("{}"), 2, "t");
      const std::string shown = sql + options;
      EXPECT_EQ(q(sql), c.returning) << shown;
      EXPECT_EQ(q("SELECT changes()"), c.changes) << shown;
      EXPECT_EQ(q("SELECT * FROM t"), c.left) << shown;
      EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'") << shown;
      exec("DROP TABLE t");
    }
  }
}

// changes() and total_changes() count the rows of the statement that ran
// last, inside a transaction as outside, whether or not it opened a
// savepoint of its own.
TEST_F(Constraints, ChangeCountsInsideTransactions) {
  exec("CREATE TABLE t(a INTEGER PRIMARY KEY, v); CREATE TABLE w(k PRIMARY KEY, v) WITHOUT ROWID;"
       "INSERT INTO t VALUES (1, 1), (2, 2), (3, 3)");
  const std::pair<const char*, const char*> cases[] = {
      {"BEGIN", "3|3"},
      {"UPDATE t SET v = 9", "3|6"},
      {"INSERT INTO t VALUES (4, 4), (5, 5)", "2|8"},
      {"INSERT OR ABORT INTO w VALUES (1, 1), (2, 2)", "2|10"},
      {"UPDATE OR ROLLBACK w SET v = 0", "2|12"},
      {"SAVEPOINT s", "2|12"},
      {"DELETE FROM t WHERE a > 3", "2|14"},
      {"RELEASE s", "2|14"},
      {"UPDATE t SET v = 1 WHERE a = 1", "1|15"},
      {"COMMIT", "1|15"},
      {"UPDATE t SET v = 2", "3|18"},
  };
  for (const auto& [sql, want] : cases) {
    ASSERT_EQ(q(sql), "") << sql;
    EXPECT_EQ(q("SELECT changes(), total_changes()"), want) << sql;
  }
}

// The existing row of a DO UPDATE reads its INTEGER PRIMARY KEY by the
// column's name, the table-qualified name and as rowid; setting the key
// moves the row, and the CHECK constraints see the key it moves to.
TEST_F(Constraints, DoUpdateReadsAndMovesTheIntegerPrimaryKey) {
  exec("CREATE TABLE t1(id INTEGER PRIMARY KEY CHECK (id < 1000), u INTEGER UNIQUE, v TEXT);"
       "INSERT INTO t1 VALUES (5, 50, 'a')");
  const std::pair<const char*, const char*> cases[] = {
      {"INSERT INTO t1 VALUES (6, 50, 'b') ON CONFLICT(u) DO UPDATE SET v = 'hit' WHERE id = 5", ""},
      {"INSERT INTO t1 VALUES (6, 50, 'b') ON CONFLICT(u) DO UPDATE SET v = v || t1.id || rowid || id", ""},
      {"SELECT id, u, v FROM t1", "5|50|'hit555'"},
      {"INSERT INTO t1 VALUES (6, 50, 'b') ON CONFLICT(u) DO UPDATE SET id = id + 100", ""},
      {"INSERT INTO t1 VALUES (105, 7, 'c') ON CONFLICT(id) DO UPDATE SET id = t1.id * 2, u = excluded.u", ""},
      {"SELECT id, u, v FROM t1", "210|7|'hit555'"},
      {"INSERT INTO t1 VALUES (6, 7, 'b') ON CONFLICT(u) DO UPDATE SET id = rowid * 10",
       "error: Runtime error: CHECK constraint failed: id < 1000 (19)"},
      {"SELECT id, u FROM t1 WHERE u = 7", "210|7"},
      {"PRAGMA integrity_check", "'ok'"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(q(sql), want) << sql;
}

// With several ON CONFLICT clauses the first that names the constraint in
// the way decides; a clause without a target takes only the conflicts no
// other clause names.
TEST_F(Constraints, SeveralOnConflictClauses) {
  for (const char* options : {"", " WITHOUT ROWID"}) {
    SCOPED_TRACE(options);
    exec(std::string("DROP TABLE IF EXISTS t; CREATE TABLE t(k INTEGER PRIMARY KEY, u UNIQUE, w UNIQUE, v)") +
         options);
    exec("INSERT INTO t VALUES (1, 1, 1, 'a'), (2, 2, 2, 'b')");
    const std::pair<const char*, const char*> cases[] = {
        {"INSERT INTO t VALUES (3, 1, 3, 'x') ON CONFLICT(u) DO UPDATE SET v = 'upd' ON CONFLICT DO NOTHING", ""},
        {"INSERT INTO t VALUES (2, 4, 4, 'x') ON CONFLICT(u) DO UPDATE SET v = 'no' ON CONFLICT DO NOTHING", ""},
        {"SELECT k, v FROM t ORDER BY k", "1|'upd';2|'b'"},
        {"INSERT INTO t VALUES (1, 5, 5, 'x') ON CONFLICT(u) DO NOTHING ON CONFLICT(k) DO UPDATE SET v = v || 'key'", ""},
        {"INSERT INTO t VALUES (6, 6, 2, 'x') ON CONFLICT(w) DO UPDATE SET v = v || 'w' ON CONFLICT(u) DO NOTHING",
         ""},
        {"SELECT k, v FROM t ORDER BY k", "1|'updkey';2|'bw'"},
        {"INSERT INTO t VALUES (7, 7, 1, 'x') ON CONFLICT(u) DO UPDATE SET v = 'no'",
         "error: Runtime error: UNIQUE constraint failed: t.w (19)"},
    };
    for (const auto& [sql, want] : cases) EXPECT_EQ(q(sql), want) << sql;
  }
}

// Constraints declared ON CONFLICT IGNORE or REPLACE resolve so for an
// UPDATE without a clause of its own.
TEST_F(Constraints, DeclaredConflictResolutionHoldsForUpdate) {
  exec("CREATE TABLE c(id INTEGER PRIMARY KEY ON CONFLICT REPLACE, u UNIQUE ON CONFLICT IGNORE, v UNIQUE ON CONFLICT REPLACE);"
       "INSERT INTO c VALUES(1, 'a', 10), (2, 'b', 20), (3, 'c', 30)");
  const std::pair<const char*, const char*> cases[] = {
      {"UPDATE c SET u = 'a' WHERE id = 2", ""},
      {"UPDATE c SET v = 10 WHERE id = 3", ""},
      {"SELECT id, u, v FROM c ORDER BY id", "2|'b'|20;3|'c'|10"},
      {"UPDATE c SET id = 2 WHERE id = 3", ""},
      {"SELECT id, u, v FROM c ORDER BY id", "2|'c'|10"},
      {"UPDATE OR ABORT c SET id = 5", ""},
      {"SELECT id FROM c WHERE u = 'c' AND v = 10", "5"},
      {"PRAGMA integrity_check", "'ok'"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(q(sql), want) << sql;
}

// A table without rowid keeps its UNIQUE constraints (each an automatic
// index after the primary key's, which is the table's own B-tree) and its
// indexes, whose entries end with the key columns they do not hold, whole
// through every write.
TEST_F(Constraints, WithoutRowidTablesKeepTheirUniqueConstraintsAndIndexes) {
  exec("CREATE TABLE w(k TEXT, j INTEGER, u UNIQUE, n, PRIMARY KEY(k, j)) WITHOUT ROWID;"
       "CREATE INDEX wn ON w(n, j);"
       "INSERT INTO w VALUES('a', 1, 10, 1), ('a', 2, 20, 2), ('b', 1, 30, 1)");
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT changes()", "3"},
      {"SELECT name, rootpage = (SELECT rootpage FROM sqlite_schema WHERE name = 'w') FROM sqlite_schema"
       " WHERE type = 'index' ORDER BY name",
       "'sqlite_autoindex_w_1'|1;'sqlite_autoindex_w_2'|0;'wn'|0"},
      // INSERT, each conflict mode.
      {"INSERT INTO w VALUES('c', 1, 10, 5)", "error: Runtime error: UNIQUE constraint failed: w.u (19)"},
      {"INSERT INTO w VALUES('a', 1, 99, 5)", "error: Runtime error: UNIQUE constraint failed: w.k, j (19)"},
      {"INSERT INTO w VALUES('c', 1, 40, 5), ('c', 2, 10, 5)", "error: Runtime error: UNIQUE constraint failed: w.u (19)"},
      {"INSERT OR IGNORE INTO w VALUES('c', 2, 10, 5), ('c', 3, 50, 5)", ""},
      {"SELECT k, j, u, n FROM w", "'a'|1|10|1;'a'|2|20|2;'b'|1|30|1;'c'|3|50|5"},
      // The row in the way of the key and the one in the way of u both go.
      {"INSERT OR REPLACE INTO w VALUES('a', 1, 30, 7)", ""},
      {"SELECT k, j, u, n FROM w", "'a'|1|30|7;'a'|2|20|2;'c'|3|50|5"},
      {"SELECT k, j FROM w WHERE n = 1", ""},
      {"SELECT u, k, j FROM w INDEXED BY sqlite_autoindex_w_2 ORDER BY u", "20|'a'|2;30|'a'|1;50|'c'|3"},
      // Upserts: on the key, on u, and a DO UPDATE that would take a key
      // another row holds.
      {"INSERT INTO w VALUES('a', 2, 60, 0) ON CONFLICT(k, j) DO UPDATE SET n = n + excluded.n + 100", ""},
      {"INSERT INTO w VALUES('x', 0, 50, 0) ON CONFLICT(u) DO UPDATE SET k = excluded.k, u = 41", ""},
      {"INSERT INTO w VALUES('y', 0, 41, 0) ON CONFLICT(u) DO UPDATE SET k = 'a', j = 1",
       "error: Runtime error: UNIQUE constraint failed: w.k, j (19)"},
      {"INSERT INTO w VALUES('a', 1, 0, 0) ON CONFLICT(u) DO NOTHING",
       "error: Runtime error: UNIQUE constraint failed: w.k, j (19)"},
      {"INSERT INTO w VALUES('a', 1, 0, 0) ON CONFLICT DO NOTHING", ""},
      {"INSERT INTO w VALUES('a', 1, 0, 0) ON CONFLICT(k) DO NOTHING",
       "error: Parse error: ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint"},
      {"SELECT k, j, u, n FROM w", "'a'|1|30|7;'a'|2|20|102;'x'|3|41|5"},
      {"PRAGMA integrity_check", "'ok'"},
      // UPDATE: of u, of the key through the index on n, keys that swap.
      {"UPDATE w SET u = 41 WHERE k = 'a' AND j = 1", "error: Runtime error: UNIQUE constraint failed: w.u (19)"},
      {"UPDATE OR IGNORE w SET u = 41 WHERE n < 10", ""},
      {"UPDATE OR REPLACE w SET u = 30 WHERE k = 'x'", ""},
      {"SELECT k, j, u, n FROM w", "'a'|2|20|102;'x'|3|30|5"},
      {"INSERT INTO w VALUES('a', 1, 60, 7)", ""},
      {"UPDATE w SET k = 'b' WHERE n = 5", ""},
      {"UPDATE w SET j = 3 - j WHERE k = 'a'", ""},
      {"UPDATE w SET k = 'a', j = 1 WHERE k = 'b'", "error: Runtime error: UNIQUE constraint failed: w.k, w.j (19)"},
      {"SELECT k, j, u, n FROM w", "'a'|1|20|102;'a'|2|60|7;'b'|3|30|5"},
      {"SELECT n, j, k FROM w INDEXED BY wn ORDER BY n, j", "5|3|'b';7|2|'a';102|1|'a'"},
      {"PRAGMA integrity_check", "'ok'"},
      // DELETE through each index.
      {"DELETE FROM w WHERE u = 60", ""},
      {"DELETE FROM w WHERE n = 5", ""},
      {"SELECT k, j, u, n FROM w", "'a'|1|20|102"},
      {"PRAGMA integrity_check", "'ok'"},
      // The key is the table: it cannot be dropped apart from it.
      {"DROP INDEX sqlite_autoindex_w_1",
       "error: Parse error: index associated with UNIQUE or PRIMARY KEY constraint cannot be dropped"},
      {"DROP TABLE w", ""},
      {"PRAGMA integrity_check", "'ok'"},
      // Rows written before ADD COLUMN end early; they are written as well.
      {"CREATE TABLE a(k PRIMARY KEY, x, u UNIQUE) WITHOUT ROWID", ""},
      {"CREATE INDEX ax ON a(x)", ""},
      {"INSERT INTO a VALUES(1, 1, 1), (2, 2, 2)", ""},
      {"ALTER TABLE a ADD COLUMN d DEFAULT 5", ""},
      {"INSERT INTO a VALUES(3, 3, 3, 3)", ""},
      {"UPDATE a SET x = 9 WHERE k = 1", ""},
      {"INSERT OR REPLACE INTO a VALUES(4, 4, 2, 4)", ""},
      {"UPDATE OR IGNORE a SET u = 3", ""},
      {"DELETE FROM a WHERE x = 3", ""},
      {"SELECT k, x, u, d FROM a", "1|9|1|5;4|4|2|4"},
      {"PRAGMA integrity_check", "'ok'"},
      // A STRICT one checks the types of what it is given.
      {"CREATE TABLE s(k TEXT PRIMARY KEY, n INTEGER) WITHOUT ROWID, STRICT", ""},
      {"INSERT INTO s VALUES('a', 'x')", "error: Runtime error: cannot store TEXT value in INTEGER column s.n (19)"},
      {"INSERT INTO s VALUES('a', '7')", ""},
      {"SELECT k, n FROM s", "'a'|7"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(q(sql), want) << sql;
}

// A file laid out as the format has it: the primary key of a table without
// rowid named in the schema as an automatic index on the table's own root
// page, before the index of its UNIQUE column. That key index is the table,
// not an index to write beside it.
TEST_F(Constraints, WithoutRowidKeyIndexReadFromAFile) {
  ImageBuilder b;
  b.keyed("table", "w", "w", "CREATE TABLE w(k TEXT PRIMARY KEY, u UNIQUE, n) WITHOUT ROWID",
          {{text("a"), integer(1), integer(10)}, {text("b"), integer(2), integer(20)}});
  b.schema_row({text("index"), text("sqlite_autoindex_w_1"), text("w"), integer(2), Value::null()});
  b.keyed("index", "sqlite_autoindex_w_2", "w", std::nullopt, {{integer(1), text("a")}, {integer(2), text("b")}});
  open(b.bytes());
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT rootpage FROM sqlite_schema WHERE name IN ('w', 'sqlite_autoindex_w_1')", "2;2"},
      {"PRAGMA integrity_check", "'ok'"},
      {"INSERT INTO w VALUES('c', 1, 30)", "error: Runtime error: UNIQUE constraint failed: w.u (19)"},
      {"INSERT OR REPLACE INTO w VALUES('c', 1, 30)", ""},
      {"UPDATE w SET k = 'z' WHERE u = 2", ""},
      {"DELETE FROM w WHERE k = 'c'", ""},
      {"INSERT INTO w VALUES('d', 4, 40) ON CONFLICT(k) DO NOTHING", ""},
      {"SELECT k, u, n FROM w", "'d'|4|40;'z'|2|20"},
      {"SELECT u, k FROM w INDEXED BY sqlite_autoindex_w_2 ORDER BY u", "2|'z';4|'d'"},
      {"PRAGMA integrity_check", "'ok'"},
      {"DROP TABLE w", ""},
      {"SELECT count(*) FROM sqlite_schema", "0"},
      {"PRAGMA integrity_check", "'ok'"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(q(sql), want) << sql;
}

// The automatic index of a table-level UNIQUE keeps its columns in the
// order the constraint names them, as files written elsewhere have it: a
// file whose index of UNIQUE (y, x) holds (y, x, rowid) reads, checks and
// writes alike, and one this engine writes is laid out the same way.
TEST_F(Constraints, TableUniqueIndexKeepsTheWrittenColumnOrder) {
  ImageBuilder b;
  b.table("p", "CREATE TABLE p(x INTEGER, y TEXT, UNIQUE (y, x))",
          {{1, {integer(1), text("b")}}, {2, {integer(2), text("a")}}, {3, {integer(3), text("b")}}});
  b.keyed("index", "sqlite_autoindex_p_1", "p", std::nullopt,
          {{text("a"), integer(2), integer(2)},
           {text("b"), integer(1), integer(1)},
           {text("b"), integer(3), integer(3)}});
  open(b.bytes());
  const std::pair<const char*, const char*> cases[] = {
      {"PRAGMA integrity_check", "'ok'"},
      {"INSERT INTO p VALUES(1, 'b')", "error: Runtime error: UNIQUE constraint failed: p.y, p.x (19)"},
      {"INSERT INTO p VALUES(2, 'b')", ""},
      {"UPDATE p SET x = 3 WHERE rowid = 4", "error: Runtime error: UNIQUE constraint failed: p.y, p.x (19)"},
      {"INSERT INTO p VALUES(2, 'c') ON CONFLICT(x, y) DO UPDATE SET x = 9", ""},
      {"SELECT y, x, rowid FROM p INDEXED BY sqlite_autoindex_p_1", "'a'|2|2;'b'|1|1;'b'|2|4;'b'|3|3;'c'|2|5"},
      {"SELECT x FROM p WHERE y = 'b' ORDER BY x", "1;2;3"},
      {"PRAGMA integrity_check", "'ok'"},
      {"CREATE TABLE q(x, y, UNIQUE (y, x))", ""},
      {"INSERT INTO q VALUES(1, 'b'), (2, 'a')", ""},
      {"SELECT y, x FROM q INDEXED BY sqlite_autoindex_q_1", "'a'|2;'b'|1"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(q(sql), want) << sql;
}

}  // namespace
}  // namespace quern_core::engine_test
