// Schema changes among stored rows: what rows stored before ADD COLUMN read,
// the automatic indexes of UNIQUE constraints through RENAME COLUMN,
// CREATE UNIQUE INDEX over rows that break it, and schema changes while a
// statement of the connection is part-way through the table.
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

class SchemaChange : public SqlTest {};

// A row stored before ADD COLUMN reads what a row inserted afterwards gets:
// the default as the expression gives it, the column's affinity applied, in
// a table with a rowid and in one without, and an index made later holds
// that value too.
TEST_F(SchemaChange, RowsStoredBeforeAddColumnReadTheDefaultOfNewRows) {
  const struct {
    const char* column;
    const char* value;  // value|typeof
  } cases[] = {
      {"n DEFAULT 0x10", "16|'integer'"},
      {"n DEFAULT 9223372036854775808", "9.22337203685478e+18|'real'"},
      {"n INTEGER DEFAULT '12'", "12|'integer'"},
      {"n INTEGER DEFAULT ' 12 '", "12|'integer'"},
      {"n INTEGER DEFAULT 2.0", "2|'integer'"},
      {"n INTEGER DEFAULT 1.5", "1.5|'real'"},
      {"n INTEGER DEFAULT 'abc'", "'abc'|'text'"},
      {"n TEXT DEFAULT 5", "'5'|'text'"},
      {"n TEXT DEFAULT 1e3", "'1000.0'|'text'"},
      {"n REAL DEFAULT 3", "3.0|'real'"},
      {"n NUMERIC DEFAULT '0x10'", "'0x10'|'text'"},
      {"n DEFAULT x'0102'", "blob(2)|'blob'"},
      {"n DEFAULT NULL", "NULL|'null'"},
  };
  for (const char* options : {"", " WITHOUT ROWID"}) {
    for (const auto& [column, value] : cases) {
      SCOPED_TRACE(std::string(column) + options);
      exec(std::string("DROP TABLE IF EXISTS t; CREATE TABLE t(a PRIMARY KEY)") + options);
      exec(std::string("INSERT INTO t VALUES (1); ALTER TABLE t ADD COLUMN ") + column +
           "; INSERT INTO t(a) VALUES (2); CREATE INDEX tn ON t(n)");
      const std::string v(value);
      EXPECT_EQ(q("SELECT n, typeof(n) FROM t ORDER BY a"), v + ";" + v);
      EXPECT_EQ(q("SELECT n, typeof(n) FROM t INDEXED BY tn WHERE n IS NOT NULL ORDER BY a"),
                v == "NULL|'null'" ? "" : v + ";" + v);
      EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
    }
  }
  exec("DROP TABLE t; CREATE TABLE t(a); INSERT INTO t VALUES (1); ALTER TABLE t ADD COLUMN s INTEGER DEFAULT '12';"
       "INSERT INTO t(a) VALUES (2)");
  EXPECT_EQ(q("SELECT a FROM t WHERE s = 12"), "1;2");
  EXPECT_EQ(q("SELECT count(*) FROM t WHERE s = '12'"), "2");
}

// The columns of a table UNIQUE constraint stand in its automatic index in
// the order the constraint names them, which a RENAME COLUMN leaves as it
// is: the index still matches the rows and still refuses a duplicate.
TEST_F(SchemaChange, RenameColumnKeepsTheAutomaticIndexesOfItsConstraints) {
  const struct {
    const char* table;
    std::string key;  // the key columns, and the values of two keys
    std::string first;
    std::string second;
    const char* refused;
  } cases[] = {
      {"CREATE TABLE t(e INTEGER, f, UNIQUE(e, f))", "", "", "", "t.e, t.d"},
      {"CREATE TABLE t(k PRIMARY KEY, e INTEGER, f, UNIQUE(f, e)) WITHOUT ROWID", "k, ", "1, ", "2, ", "t.d, t.e"},
      {"CREATE TABLE t(k1, k2, e INTEGER, f, PRIMARY KEY(k1, k2), UNIQUE(e, f)) WITHOUT ROWID", "k1, k2, ", "1, 1, ",
       "2, 1, ", "t.e, t.d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    exec(std::string("DROP TABLE IF EXISTS t; ") + c.table);
    exec("INSERT INTO t(" + c.key + "e, f) VALUES (" + c.first + "3, 'a')");
    exec("ALTER TABLE t RENAME COLUMN f TO d");
    EXPECT_EQ(q("INSERT INTO t(" + c.key + "e, d) VALUES (" + c.second + "3, 'a')"),
              std::string("error: Runtime error: UNIQUE constraint failed: ") + c.refused + " (19)");
    EXPECT_EQ(q("SELECT e, d FROM t"), "3|'a'");
    EXPECT_EQ(q("SELECT e FROM t WHERE d = 'a' AND e = 3"), "3");
    EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
    // And again, to a name that sorts after the other one.
    exec("ALTER TABLE t RENAME COLUMN d TO z; INSERT INTO t(" + c.key + "e, z) VALUES (" + c.second + "4, 'a')");
    EXPECT_EQ(q("SELECT e, z FROM t WHERE z = 'a' ORDER BY e"), "3|'a';4|'a'");
    EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
  }
}

// CREATE UNIQUE INDEX over rows that hold a key twice is refused: on a table
// without rowid whose entries end with two key columns, and for keys that
// are one number written as an integer and as a real.
TEST_F(SchemaChange, CreateUniqueIndexRefusesRowsThatBreakIt) {
  exec("CREATE TABLE w(k1, k2, b, PRIMARY KEY(k1, k2)) WITHOUT ROWID; INSERT INTO w VALUES (1, 1, 'x'), (2, 1, 'x');"
       "CREATE TABLE r(a, b); INSERT INTO r VALUES (1, 1), (2, 1.0)");
  EXPECT_EQ(q("CREATE UNIQUE INDEX wb ON w(b)"), "error: Runtime error: UNIQUE constraint failed: duplicate key");
  EXPECT_EQ(q("CREATE UNIQUE INDEX rb ON r(b)"), "error: Runtime error: UNIQUE constraint failed: duplicate key");
  EXPECT_EQ(q("SELECT name FROM sqlite_schema WHERE type = 'index'"), "");
  exec("UPDATE w SET b = 'y' WHERE k1 = 2; CREATE UNIQUE INDEX wb ON w(b)");
  EXPECT_EQ(q("INSERT INTO w VALUES (3, 1, 'x')"), "error: Runtime error: UNIQUE constraint failed: w.b (19)");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
}

// DROP COLUMN rewrites every row of its table. While a statement of the
// same connection is part-way through the table (a read, or a write that
// returns its rows as it goes) it is refused and changes nothing: the
// statement goes on with the rows as they were and writes them in their
// shape. Once the statement has ended the column can go, and the rows read
// right afterwards, a column added later included.
TEST_F(SchemaChange, DropColumnWaitsForAnOpenStatementOnItsTable) {
  const std::string rows = "1|1001|'b1'|'T1';2|1002|'b2'|'T1';3|1003|'b3'|'T1'";
  const struct {
    const char* open;
    const char* rest;     // its rows after the first
    std::string after;    // the table once it has ended
    const char* altered;  // the table after DROP COLUMN a, ADD COLUMN e DEFAULT 7
  } cases[] = {
      {"SELECT id, a, b, tag FROM t ORDER BY id", "2|1002|'b2'|'T1';3|1003|'b3'|'T1'", rows,
       "1|'b1'|'T1'|7;2|'b2'|'T1'|7;3|'b3'|'T1'|7"},
      {"UPDATE t SET tag = tag || 'u' RETURNING id, a, b, tag", "2|1002|'b2'|'T1u';3|1003|'b3'|'T1u'",
       "1|1001|'b1'|'T1u';2|1002|'b2'|'T1u';3|1003|'b3'|'T1u'", "1|'b1'|'T1u'|7;2|'b2'|'T1u'|7;3|'b3'|'T1u'|7"},
  };
  const std::string locked = "error: Locking error: database table is locked";
  for (const bool in_transaction : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.open) + (in_transaction ? " in a transaction" : ""));
      exec("DROP TABLE IF EXISTS t; CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT, tag TEXT);"
           "INSERT INTO t VALUES (1,1001,'b1','T1'),(2,1002,'b2','T1'),(3,1003,'b3','T1')");
      if (in_transaction) exec("BEGIN");
      const std::string schema = q("SELECT sql FROM sqlite_schema");
      {
        auto open = conn_->prepare(c.open);
        ASSERT_TRUE(open) << open.error().message();
        auto first = open->step();
        ASSERT_TRUE(first && *first == vdbe::StepResult::Row);
        EXPECT_EQ(render_value(open->row_value(0)), "1");
        EXPECT_EQ(q("ALTER TABLE t DROP COLUMN a"), locked);
        EXPECT_EQ(q("SELECT sql FROM sqlite_schema"), schema);
        EXPECT_EQ(rendered(*open), c.rest);
      }
      EXPECT_EQ(q("SELECT * FROM t"), c.after);
      exec("ALTER TABLE t DROP COLUMN a; ALTER TABLE t ADD COLUMN e INT DEFAULT 7");
      EXPECT_EQ(q("SELECT * FROM t"), c.altered);
      EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
      if (in_transaction) {
        exec("ROLLBACK");
        EXPECT_EQ(q("SELECT * FROM t"), rows);
      }
    }
  }
}

// The other schema changes under a statement part-way through the table,
// a read or a write that returns its rows as it goes. Those that leave the
// rows and the trees as the statement knows them run, and it goes on; DROP
// COLUMN rewrites the rows, DROP TABLE frees them, and CREATE INDEX waits
// for a write, which would go on without keeping the new index. Refused,
// they change nothing.
TEST_F(SchemaChange, SchemaChangesUnderAnOpenStatementOfTheConnection) {
  const std::string locked = "error: Locking error: database table is locked";
  const struct {
    const char* ddl;
    bool under_read;   // runs under an open SELECT
    bool under_write;  // runs under an open UPDATE
  } cases[] = {
      {"ALTER TABLE t RENAME TO t2", true, true},
      {"ALTER TABLE t RENAME COLUMN b TO bb", true, true},
      {"ALTER TABLE t ADD COLUMN e INT DEFAULT 7", true, true},
      {"ALTER TABLE t DROP COLUMN a", false, false},
      {"CREATE INDEX t_tag ON t(tag)", true, false},
      {"CREATE INDEX t_a ON t(a)", true, false},
      {"DROP INDEX t_b", true, true},  // neither reads nor writes b
      {"DROP TABLE t", false, false},
      {"ANALYZE", true, true},
      {"PRAGMA schema_version = 99", true, true},
  };
  const struct {
    const char* open;
    const char* rest;
  } opens[] = {
      {"SELECT id, a, b, tag FROM t ORDER BY id", "2|1002|'b2'|'T1';3|1003|'b3'|'T1'"},
      {"UPDATE t SET tag = tag || 'u' RETURNING id, a, b, tag", "2|1002|'b2'|'T1u';3|1003|'b3'|'T1u'"},
  };
  for (const char* begin : {"", "BEGIN", "SAVEPOINT s"}) {
    for (const auto& o : opens) {
      const bool write = &o == &opens[1];
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(begin) + " " + o.open + " / " + c.ddl);
        exec("DROP TABLE IF EXISTS t; DROP TABLE IF EXISTS t2; DROP TABLE IF EXISTS sqlite_stat1;"
             "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT, tag TEXT); CREATE INDEX t_b ON t(b);"
             "INSERT INTO t VALUES (1,1001,'b1','T1'),(2,1002,'b2','T1'),(3,1003,'b3','T1')");
        if (*begin) exec(begin);
        const std::string schema = q("SELECT * FROM sqlite_schema");
        auto open = conn_->prepare(o.open);
        ASSERT_TRUE(open) << open.error().message();
        ASSERT_EQ(*open->step(), vdbe::StepResult::Row);
        if (write ? c.under_write : c.under_read) {
          EXPECT_EQ(q(c.ddl), "");
        } else {
          EXPECT_EQ(q(c.ddl), locked);
          EXPECT_EQ(q("SELECT * FROM sqlite_schema"), schema);
        }
        EXPECT_EQ(rendered(*open), o.rest);
        EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
        if (*begin) exec("COMMIT");
      }
    }
  }
}

// A subquery opens its table, or an index of it, only when it first gets
// there: until the statement ends, they are held as if read already. An
// index cursor takes its collations from its table, found by name as it
// opens, so the table keeps its name too.
TEST_F(SchemaChange, AStatementHoldsTheTreesItsSubqueryHasYetToOpen) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT COLLATE NOCASE); CREATE INDEX t_b ON t(b);"
       "CREATE TABLE u(id INTEGER PRIMARY KEY, x TEXT);"
       "INSERT INTO t VALUES (1,1001,'b1'),(2,1002,'B2'),(3,1003,'b3'); INSERT INTO u VALUES (1,'x'),(2,'b2'),(3,'B3')");
  const std::string locked = "error: Locking error: database table is locked";
  const struct {
    const char* open;
    const char* rest;
    bool by_index;  // the subquery reads t_b alone
  } cases[] = {
      {"SELECT id, CASE WHEN id > 1 THEN (SELECT a FROM t WHERE t.id = u.id) END FROM u ORDER BY id",
       "2|1002;3|1003", false},
      {"SELECT id, CASE WHEN id > 1 THEN (SELECT count(*) FROM t WHERE b = u.x) END FROM u ORDER BY id", "2|1;3|1",
       true},
      {"UPDATE u SET x = CASE WHEN id > 1 THEN (SELECT a FROM t WHERE t.id = u.id) END RETURNING id, x < 2000",
       "2|1;3|1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open);
    auto open = conn_->prepare(c.open);
    ASSERT_TRUE(open) << open.error().message();
    ASSERT_EQ(*open->step(), vdbe::StepResult::Row);
    EXPECT_EQ(q("ALTER TABLE t DROP COLUMN a"), locked);
    EXPECT_EQ(q("DROP TABLE t"), locked);
    if (c.by_index) {
      EXPECT_EQ(q("ALTER TABLE t RENAME TO t2"), locked);
    }
    EXPECT_EQ(rendered(*open), c.rest);
  }
  EXPECT_EQ(q("ALTER TABLE t DROP COLUMN a"), "");
  EXPECT_EQ(q("SELECT * FROM t"), "1|'b1';2|'B2';3|'b3'");
}

}  // namespace
}  // namespace quern_core::engine_test
