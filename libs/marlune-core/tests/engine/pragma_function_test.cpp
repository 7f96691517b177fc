// Pragmas read as tables in FROM (pragma_table_info and the like): their
// columns and hidden arguments, joins and filters, the argument errors, and
// the nested pragma statement running inside the outer one.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "quern_core/vtab.hpp"

namespace quern_core::engine_test {
namespace {

Value i64(std::int64_t v) { return Value::from_i64(v); }
Value text(const char* s) { return Value::build_text(s); }
const Value null;

Bytes image() {
  ImageBuilder b;
  b.table("unit", "CREATE TABLE unit(code INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'metre', factor REAL)",
          {{9001, {Value(), text("metre"), Value::from_f64(1.0)}}});
  b.table("crs", "CREATE TABLE crs(code INTEGER, name TEXT)", {});
  b.schema_row({text("view"), text("v"), text("v"), i64(0), text("CREATE VIEW v AS SELECT code AS c, name FROM unit")});
  return b.bytes();
}

class PragmaFunction : public ConnectionTest {
 protected:
  void SetUp() override { open(image()); }
};

TEST_F(PragmaFunction, TableInfoAsATable) {
  const auto [names, rows] = result("SELECT * FROM pragma_table_info('unit')");
  EXPECT_EQ(names, (std::vector<std::string>{"cid", "name", "type", "notnull", "dflt_value", "pk"}));
  EXPECT_EQ(rows, (Rows{{i64(0), text("code"), text("INTEGER"), i64(0), null, i64(1)},
                        {i64(1), text("name"), text("TEXT"), i64(1), text("'metre'"), i64(0)},
                        {i64(2), text("factor"), text("REAL"), i64(0), null, i64(0)}}));
  // Filters on its columns, an alias, a join with a stored table.
  EXPECT_EQ(rows_of("SELECT p.name FROM pragma_table_info('unit') AS p WHERE p.pk = 0 AND p.type <> 'REAL'"),
            (Rows{{text("name")}}));
  EXPECT_EQ(rows_of("SELECT s.type, count(*) FROM sqlite_schema AS s JOIN pragma_table_info('crs') AS p "
                    "GROUP BY s.type ORDER BY s.type"),
            (Rows{{text("table"), i64(4)}, {text("view"), i64(2)}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM pragma_table_info('unit') WHERE name IN (SELECT name FROM "
                    "pragma_table_info('crs'))"),
            (Rows{{i64(2)}}));
  // A view's columns come from its SELECT.
  EXPECT_EQ(rows_of("SELECT cid, name FROM pragma_table_info('v')"), (Rows{{i64(0), text("c")}, {i64(1), text("name")}}));
  // No argument, or one that is not text: no rows.
  EXPECT_EQ(rows_of("SELECT * FROM pragma_table_info()"), Rows{});
  EXPECT_EQ(rows_of("SELECT * FROM pragma_table_info(7)"), Rows{});
  EXPECT_EQ(rows_of("SELECT * FROM pragma_table_info('nosuch')"), Rows{});
}

TEST_F(PragmaFunction, HiddenColumnsByName) {
  // arg reads back the pragma's argument, schema reads NULL; * leaves both out.
  EXPECT_EQ(rows_of("SELECT DISTINCT arg FROM pragma_table_info('unit')"), (Rows{{text("unit")}}));
  EXPECT_EQ(rows_of("SELECT name, arg, schema FROM pragma_table_info('unit') WHERE cid = 0"),
            (Rows{{text("code"), text("unit"), null}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM pragma_table_info('unit') AS p WHERE p.arg = 'unit' AND p.schema IS NULL"),
            (Rows{{i64(3)}}));
  EXPECT_EQ(rows_of("SELECT arg FROM pragma_table_info(7)"), Rows{});
  EXPECT_EQ(rows_of("SELECT schema FROM pragma_page_size"), (Rows{{null}}));
  EXPECT_EQ(rows_of("SELECT DISTINCT p.arg FROM sqlite_schema AS m, pragma_table_info(m.name) AS p "
                    "WHERE m.type = 'table' ORDER BY 1"),
            (Rows{{text("crs")}, {text("unit")}}));
  EXPECT_EQ(rows_of("SELECT arg, count(*) FROM pragma_foreign_key_list('crs') GROUP BY arg"), Rows{});
  // They join nothing by name: only name is common here.
  EXPECT_EQ(rows_of("SELECT count(*) FROM (SELECT 'x' AS arg, 'code' AS name) NATURAL JOIN pragma_table_info('unit')"),
            (Rows{{i64(1)}}));
  // A pragma without an argument has no arg column.
  EXPECT_EQ(failure("SELECT arg FROM pragma_user_version"), "Parse error: Column arg not found");
}

TEST_F(PragmaFunction, ArgumentsMayReadEarlierTables) {
  const Rows expected{{text("crs"), text("code")},    {text("crs"), text("name")},
                      {text("unit"), text("code")},   {text("unit"), text("name")},
                      {text("unit"), text("factor")}};
  EXPECT_EQ(rows_of("SELECT m.name, p.name FROM sqlite_schema AS m, pragma_table_info(m.name) AS p "
                    "WHERE m.type = 'table' ORDER BY m.name, p.cid"),
            expected);
  // Whatever the cost model prefers, the call runs inside the loop of the
  // table it reads.
  EXPECT_EQ(rows_of("SELECT m.name, p.name FROM sqlite_schema AS m JOIN pragma_table_info(m.name) AS p "
                    "ON p.pk = 0 OR p.pk = 1 WHERE m.name IN ('crs', 'unit') ORDER BY 1, p.cid"),
            expected);
  // Or the tables of an enclosing query.
  EXPECT_EQ(rows_of("SELECT m.name, (SELECT count(*) FROM pragma_table_info(m.name)) FROM sqlite_schema AS m "
                    "ORDER BY m.name"),
            (Rows{{text("crs"), i64(2)}, {text("unit"), i64(3)}, {text("v"), i64(2)}}));
  // A common table expression used twice gets its own copy of the call.
  EXPECT_EQ(rows_of("WITH c AS (SELECT m.name AS t, p.name AS col FROM sqlite_schema AS m, "
                    "pragma_table_info(m.name) AS p WHERE m.type = 'table') "
                    "SELECT count(*) FROM c AS x JOIN c AS y ON x.t = y.t"),
            (Rows{{i64(13)}}));
  EXPECT_EQ(failure("SELECT * FROM pragma_table_info(m.name) AS p, sqlite_schema AS m"),
            "Parse error: Table m not found");
}

TEST_F(PragmaFunction, OtherPragmasAndArgumentErrors) {
  EXPECT_EQ(rows_of("SELECT * FROM pragma_page_size"), (Rows{{i64(4096)}}));
  EXPECT_EQ(rows_of("SELECT journal_mode FROM pragma_journal_mode()"), (Rows{{text("wal")}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM pragma_foreign_key_list('unit')"), (Rows{{i64(0)}}));
  EXPECT_EQ(rows_of("SELECT user_version + 1 FROM pragma_user_version"), (Rows{{i64(1)}}));

  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT * FROM pragma_page_size('main')", "Parse error: Schema argument is not supported yet (got schema: 'main')"},
      {"SELECT * FROM pragma_table_info('unit', 'main')",
       "Parse error: Schema argument is not supported yet (got schema: 'main')"},
      {"SELECT * FROM pragma_user_version(1)", "Parse error: Too many arguments for pragma user_version: expected at most 0, got 1"},
      {"SELECT * FROM pragma_table_info('a', 'b', 'c')",
       "Parse error: Too many arguments for pragma table_info: expected at most 2, got 3"},
      {"SELECT * FROM pragma_wal_checkpoint", "Parse error: No such table-valued function: pragma_wal_checkpoint"},
      {"SELECT * FROM pragma_legacy_file_format", "Parse error: No such table-valued function: pragma_legacy_file_format"},
      {"SELECT * FROM pragma_nosuch()", "Parse error: No such table-valued function: pragma_nosuch"},
      {"SELECT * FROM pragma_", "Parse error: Table pragma_ not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.sql), c.message) << c.sql;
  EXPECT_EQ(rows_of("SELECT count(*) FROM crs"), (Rows{{i64(0)}})) << "the connection goes on";
}

TEST_F(PragmaFunction, ArgumentsAreNamesNotSql) {
  // The argument stays one quoted name, whatever it holds.
  EXPECT_EQ(rows_of("SELECT count(*) FROM pragma_table_info('unit\"; DROP TABLE crs; --')"), (Rows{{i64(0)}}));
  EXPECT_TRUE(conn_->schema->schema.get_table("crs"));
}

TEST_F(PragmaFunction, AWriteReadingAPragmaKeepsItsTransaction) {
  // The nested PRAGMA ends inside the INSERT's transaction, before the
  // INSERT's last row: only the INSERT commits, or rolls back as a whole.
  rows_of("CREATE TABLE u(x UNIQUE)");
  EXPECT_EQ(failure("INSERT INTO u SELECT cid FROM pragma_table_info('unit') UNION ALL SELECT 0"),
            "Runtime error: UNIQUE constraint failed: u.x (19)");
  EXPECT_EQ(rows_of("SELECT count(*) FROM u"), (Rows{{i64(0)}}));

  // Without a statement savepoint (OR IGNORE) as well.
  rows_of("INSERT OR IGNORE INTO u SELECT cid FROM pragma_table_info('unit') UNION ALL SELECT 9");
  EXPECT_EQ(rows_of("SELECT x FROM u ORDER BY x"), (Rows{{i64(0)}, {i64(1)}, {i64(2)}, {i64(9)}}));
  EXPECT_EQ(conn_->transaction_state, ConnectionTxState::None);
  EXPECT_EQ(conn_->step_depth, 0u);
  auto other = db_->connect();
  ASSERT_TRUE(other);
  auto s = (*other)->prepare("SELECT count(*) FROM u");
  ASSERT_TRUE(s);
  EXPECT_EQ(run(*s).rows, (Rows{{i64(4)}}));
}

// The cursor itself, as the interpreter drives it.
TEST_F(PragmaFunction, CursorColumnsAndHiddenArguments) {
  auto [table, sql] = PragmaVirtualTable::create("table_info").value();
  EXPECT_EQ(sql, "CREATE TABLE x(\"cid\", \"name\", \"type\", \"notnull\", \"dflt_value\", \"pk\", arg HIDDEN, schema HIDDEN)");
  EXPECT_EQ(table.max_arg_count, 2u);
  EXPECT_TRUE(table.has_pragma_arg);
  auto [size_table, size_sql] = PragmaVirtualTable::create("page_size").value();
  EXPECT_EQ(size_sql, "CREATE TABLE x(\"page_size\", schema HIDDEN)");
  EXPECT_EQ(error_of(PragmaVirtualTable::create("wal_checkpoint")),
            "Parse error: No such table-valued function: pragma_wal_checkpoint");

  PragmaVirtualTableCursor cursor(table, conn_);
  EXPECT_EQ(error_of(cursor.next()), "Internal error: Statement is missing");
  EXPECT_EQ(error_of(cursor.column(0)), "Internal error: Statement is missing");
  const Value args[] = {text("unit")};
  ASSERT_TRUE(cursor.filter(args).value());
  EXPECT_EQ(cursor.column(1).value(), text("code"));
  EXPECT_EQ(cursor.column(6).value(), text("unit"));  // the hidden arg column
  EXPECT_EQ(cursor.column(7).value(), null);          // the schema column
  EXPECT_EQ(cursor.rowid(), 1);
  ASSERT_TRUE(cursor.next().value());
  ASSERT_TRUE(cursor.next().value());
  EXPECT_FALSE(cursor.next().value());
  EXPECT_EQ(error_of(cursor.column(0)), "Internal error: No row available");
  EXPECT_EQ(cursor.column(6).value(), text("unit"));
}

TEST_F(PragmaFunction, TableInfoOfAViewStatement) {
  const auto [names, rows] = result("PRAGMA table_info(v)");
  EXPECT_EQ(names.size(), 6u);
  EXPECT_EQ(rows, (Rows{{i64(0), text("c"), text(""), i64(0), null, i64(0)},
                        {i64(1), text("name"), text(""), i64(0), null, i64(0)}}));
}

}  // namespace
}  // namespace quern_core::engine_test
