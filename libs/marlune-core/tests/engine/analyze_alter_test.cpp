// ANALYZE and ALTER TABLE end to end: statements run on a connection over an
// image built here, with the rows of sqlite_stat1 and sqlite_schema read back.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"

namespace quern_core::engine_test {
namespace {

Value i64(std::int64_t v) { return Value::from_i64(v); }
Value text(const char* s) { return Value::build_text(s); }

// crs has three rows and an index on code (two distinct values); unit has one
// row and no index; empty has none; v is a view. With `stale`, sqlite_stat1
// exists and holds old rows whose stat texts tell them apart.
Bytes stats_image(bool stale = false) {
  ImageBuilder b;
  // Each row is a rowid followed by its column values.
  b.table("crs", "CREATE TABLE crs(auth TEXT, code INTEGER, name TEXT)",
          {{1, {text("EPSG"), i64(4326), text("WGS 84")}},
           {2, {text("EPSG"), i64(4258), text("ETRS89")}},
           {3, {text("IGNF"), i64(4326), text("other")}}});
  // An index entry is the indexed value followed by the rowid, listed in key order: 4258 from row
  // 2, then 4326 from rows 1 and 3.
  b.keyed("index", "crs_code", "crs", "CREATE INDEX crs_code ON crs(code)",
          {{i64(4258), i64(2)}, {i64(4326), i64(1)}, {i64(4326), i64(3)}});
  // code is an alias of the rowid, so the record stores NULL in its place and the value read is
  // 9001.
  b.table("unit", "CREATE TABLE unit(code INTEGER PRIMARY KEY, factor REAL)", {{9001, {Value(), Value::from_f64(1.0)}}});
  b.table("empty", "CREATE TABLE empty(x)", {});
  // A view has no b-tree of its own, hence root page 0.
  b.schema_row({text("view"), text("v"), text("v"), i64(0), text("CREATE VIEW v AS SELECT code FROM crs")});
  if (stale) {
    // The numbers 91 to 94 cannot come from counting these tables, so any that remain after
    // ANALYZE show a row that was left alone.
    b.table("sqlite_stat1", "CREATE TABLE sqlite_stat1(tbl,idx,stat)",
            {{1, {text("crs"), Value(), text("91")}},
             {2, {text("crs"), text("crs_code"), text("92 1")}},
             {3, {text("unit"), Value(), text("93")}},
             {4, {text("v"), Value(), text("94")}}});
  }
  return b.bytes();
}

class AnalyzeAlter : public ConnectionTest {
 protected:
  // Every test starts on the image without statistics. A test that needs another one calls open
  // again.
  void SetUp() override { open(stats_image()); }
  // NULL sorts first, so a table's own row comes before the rows of its indexes.
  Rows stats() { return rows_of("SELECT tbl, idx, stat FROM sqlite_stat1 ORDER BY tbl, idx"); }
};

TEST_F(AnalyzeAlter, AnalyzeCreatesTheStatisticsTableAndFillsIt) {
  EXPECT_TRUE(rows_of("ANALYZE").empty());
  EXPECT_EQ(rows_of("SELECT sql FROM sqlite_schema WHERE name = 'sqlite_stat1'"),
            (Rows{{text("CREATE TABLE sqlite_stat1(tbl,idx,stat)")}}));
  // The index text gives the row count and then the average number of rows per distinct key,
  // rounded up: 3 rows over 2 codes is 1.5, stored as 2. The empty table and the view get no row.
  const Rows expected{{text("crs"), Value(), text("3")},
                      {text("crs"), text("crs_code"), text("3 2")},
                      {text("unit"), Value(), text("1")}};
  EXPECT_EQ(stats(), expected);
  // The statistics held in memory must be refreshed too, not just the stored table.
  EXPECT_EQ(conn_->schema->schema.stats().tables.count("crs"), 1u);
  // A second run replaces the rows instead of adding to them.
  EXPECT_TRUE(rows_of("ANALYZE main").empty());
  EXPECT_EQ(stats(), expected);
  // Analyzing the temporary schema must leave the statistics of main as they are.
  EXPECT_TRUE(rows_of("ANALYZE TEMP").empty());
  EXPECT_EQ(stats(), expected);
}

TEST_F(AnalyzeAlter, AnalyzeOfOneObjectReplacesOnlyItsRows) {
  open(stats_image(true));
  // A table: its own row and its indexes' rows (which carry its name).
  EXPECT_TRUE(rows_of("ANALYZE main.crs").empty());
  // Both crs rows are fresh, while 93 and 94 show that the other objects were not touched.
  EXPECT_EQ(stats(), (Rows{{text("crs"), Value(), text("3")},
                           {text("crs"), text("crs_code"), text("3 2")},
                           {text("unit"), Value(), text("93")},
                           {text("v"), Value(), text("94")}}));

  open(stats_image(true));
  // An index, named in another case: only the row of that index.
  EXPECT_TRUE(rows_of("ANALYZE CRS_CODE").empty());
  // The table's own row still says 91, because only the index was named.
  EXPECT_EQ(stats(), (Rows{{text("crs"), Value(), text("91")},
                           {text("crs"), text("crs_code"), text("3 2")},
                           {text("unit"), Value(), text("93")},
                           {text("v"), Value(), text("94")}}));
  // A view, named in another case: nothing to analyse, and its rows are taken away.
  EXPECT_TRUE(rows_of("ANALYZE V").empty());
  // Four rows less the one for v leaves three.
  EXPECT_EQ(stats().size(), 3u);
  EXPECT_TRUE(rows_of("SELECT stat FROM sqlite_stat1 WHERE tbl = 'v'").empty());
  // An empty table gets no row.
  EXPECT_TRUE(rows_of("ANALYZE empty").empty());
  EXPECT_TRUE(rows_of("SELECT stat FROM sqlite_stat1 WHERE tbl = 'empty'").empty());
}

TEST_F(AnalyzeAlter, AnalyzeErrors) {
  EXPECT_EQ(failure("ANALYZE gone"), "Parse error: no such table: gone");
  EXPECT_EQ(failure("ANALYZE other.crs"), "Parse error: no such database: other");
}

// t3 has three columns and two rows, u unique columns, one a single column.
Bytes alter_image() {
  ImageBuilder b;
  b.table("crs", "CREATE TABLE crs(auth TEXT, code INTEGER, name TEXT)",
          {{1, {text("EPSG"), i64(4326), text("WGS 84")}}, {2, {text("EPSG"), i64(4258), text("ETRS89")}}});
  // Index entries again run in key order, so row 2 with 4258 precedes row 1 with 4326.
  b.keyed("index", "crs_code", "crs", "CREATE INDEX crs_code ON crs(code)", {{i64(4258), i64(2)}, {i64(4326), i64(1)}});
  // a is the rowid alias, so its stored value is NULL and reads back as 1 and 2.
  b.table("t3", "CREATE TABLE t3(a INTEGER PRIMARY KEY, b TEXT, c INTEGER)",
          {{1, {Value(), text("x"), i64(10)}}, {2, {Value(), text("y"), i64(20)}}});
  // The two forms of UNIQUE, on a column and on the table, are both here because DROP COLUMN must
  // refuse columns of either. Only p is free of constraints.
  b.table("u", "CREATE TABLE u(p, q UNIQUE, r, s, UNIQUE (r, s))", {});
  b.table("one", "CREATE TABLE one(x)", {});
  // A WITHOUT ROWID table keeps its rows in a b-tree ordered by key, so it is built with keyed,
  // like an index.
  b.keyed("table", "w", "w", "CREATE TABLE w(k PRIMARY KEY, v, x) WITHOUT ROWID", {});
  b.schema_row({text("view"), text("v"), text("v"), i64(0), text("CREATE VIEW v AS SELECT code FROM crs")});
  return b.bytes();
}

TEST_F(AnalyzeAlter, RenameTableRewritesItsRowsAndIndexes) {
  open(alter_image());
  EXPECT_TRUE(rows_of("ALTER TABLE crs RENAME TO ref").empty());
  // The schema in memory must have changed along with the stored rows.
  EXPECT_FALSE(conn_->schema->schema.get_table("crs"));
  EXPECT_TRUE(conn_->schema->schema.get_table("ref"));
  // Asking for both names would also show a row left behind under the old one. The index keeps its
  // own name and changes only tbl_name.
  EXPECT_EQ(rows_of("SELECT type, name, tbl_name FROM sqlite_schema WHERE tbl_name IN ('crs', 'ref') ORDER BY name"),
            (Rows{{text("index"), text("crs_code"), text("ref")}, {text("table"), text("ref"), text("ref")}}));
  EXPECT_EQ(rows_of("SELECT name FROM ref WHERE code = 4258"), (Rows{{text("ETRS89")}}));
  EXPECT_EQ(conn_->schema->schema.get_indices("ref").size(), 1u);
}

TEST_F(AnalyzeAlter, RenameColumnRewritesTheStoredText) {
  open(alter_image());
  EXPECT_TRUE(rows_of("ALTER TABLE crs RENAME COLUMN code TO srid").empty());
  EXPECT_EQ(rows_of("SELECT name FROM crs WHERE srid = 4326"), (Rows{{text("WGS 84")}}));
  // The index's stored text must follow the rename, or reading the schema again would find an
  // index on a column that no longer exists.
  const Rows sql = rows_of("SELECT sql FROM sqlite_schema WHERE name = 'crs_code'");
  ASSERT_EQ(sql.size(), 1u);
  EXPECT_NE(sql[0][0].to_string().find("srid"), std::string::npos) << sql[0][0].to_string();
  EXPECT_EQ(failure("SELECT code FROM crs"), "Parse error: Column code not found");
}

TEST_F(AnalyzeAlter, AddColumnStoresTheNewTextAndOldRowsReadTheDefault) {
  open(alter_image());
  // The cookie is read first so that the change can be measured. It must grow by exactly one, as
  // it is what tells others that the schema they hold is out of date.
  const std::uint32_t cookie = db_->header->lock()->schema_cookie;
  EXPECT_TRUE(rows_of("ALTER TABLE t3 ADD COLUMN d TEXT DEFAULT 'it''s'").empty());
  EXPECT_EQ(db_->header->lock()->schema_cookie, cookie + 1);
  // The two old rows were stored with three values, so d can only come from the default. The
  // doubled quote in the SQL stands for a single one in the value.
  EXPECT_EQ(rows_of("SELECT b, d FROM t3 ORDER BY a"), (Rows{{text("x"), text("it's")}, {text("y"), text("it's")}}));
  EXPECT_TRUE(rows_of("ALTER TABLE \"T3\" ADD COLUMN e INTEGER DEFAULT 0").empty());
  // The default must arrive as the integer 0, neither NULL nor text.
  EXPECT_EQ(rows_of("SELECT e FROM t3 WHERE a = 2"), (Rows{{i64(0)}}));
  // The table written in quotes and another case still finds its own row.
  EXPECT_EQ(rows_of("SELECT count(*) FROM sqlite_schema WHERE name = 't3'"), (Rows{{i64(1)}}));
  const Rows sql = rows_of("SELECT sql FROM sqlite_schema WHERE name = 't3'");
  ASSERT_EQ(sql.size(), 1u);
  // The stored text must keep the quote doubled, since a single one would end the literal early
  // when the text is parsed again.
  EXPECT_NE(sql[0][0].to_string().find("'it''s'"), std::string::npos) << sql[0][0].to_string();
}

TEST_F(AnalyzeAlter, DropColumnRewritesEveryRow) {
  open(alter_image());
  // The added column is absent from the stored rows, so dropping b has to deal with records
  // shorter than the table's definition.
  EXPECT_TRUE(rows_of("ALTER TABLE t3 ADD COLUMN d TEXT DEFAULT 'q''d'").empty());
  EXPECT_TRUE(rows_of("ALTER TABLE t3 DROP COLUMN b").empty());
  // Three columns plus d less b makes three.
  EXPECT_EQ(conn_->schema->schema.get_btree_table("t3")->columns.size(), 3u);
  // c moves up one place when b goes. Reading 10 and 20 under c and the default under d shows that
  // the values moved with their columns.
  EXPECT_EQ(rows_of("SELECT a, c, d FROM t3 ORDER BY a"),
            (Rows{{i64(1), i64(10), text("q'd")}, {i64(2), i64(20), text("q'd")}}));
  EXPECT_EQ(failure("SELECT b FROM t3"), "Parse error: Column b not found");
}

TEST_F(AnalyzeAlter, ColumnChangesEditTheStoredText) {
  // A text as another writer may have left it: constraints, sized types, a
  // generated column, a comment.
  ImageBuilder b;
  // g is STORED, so the row itself holds its value: 1 * 2 = 2.
  b.table("t",
          "CREATE TABLE t(a INT CHECK (a > 0), b VARCHAR(5), g AS (a * 2) STORED, -- note\n"
          "  CHECK (b <> 'z'))",
          {{1, {i64(1), text("x"), i64(2)}}});
  open(b.bytes());
  // Anything other than exactly one row gives "?", so the comparison fails plainly instead of
  // indexing an empty result.
  const auto stored = [&] {
    const Rows sql = rows_of("SELECT sql FROM sqlite_schema WHERE name = 't'");
    return sql.size() == 1 ? sql[0][0].to_string() : std::string("?");
  };
  EXPECT_TRUE(rows_of("ALTER TABLE t ADD c INT").empty());
  // The new column goes after the last column and before the comment. Placed after the dashes on
  // that line, it would become part of the comment.
  EXPECT_EQ(stored(),
            "CREATE TABLE t(a INT CHECK (a > 0), b VARCHAR(5), g AS (a * 2) STORED, c INT, -- note\n"
            "  CHECK (b <> 'z'))");
  EXPECT_TRUE(rows_of("ALTER TABLE t DROP COLUMN c").empty());
  // Dropping the column just added restores the text byte for byte, comment and line break
  // included.
  EXPECT_EQ(stored(),
            "CREATE TABLE t(a INT CHECK (a > 0), b VARCHAR(5), g AS (a * 2) STORED, -- note\n"
            "  CHECK (b <> 'z'))");
  // The generated column g reads a, and the table's CHECK reads b, so removing either would leave
  // an expression without its column.
  EXPECT_EQ(failure("ALTER TABLE t DROP COLUMN a"), "Parse error: cannot drop column \"a\": used by another definition");
  EXPECT_EQ(failure("ALTER TABLE t DROP COLUMN b"), "Parse error: cannot drop column \"b\": used by another definition");
  // A rename reaches the expressions and nothing else.
  EXPECT_TRUE(rows_of("ALTER TABLE t RENAME COLUMN a TO \"a x\"").empty());
  // The new name contains a space, so it must be quoted at each use: the definition, its CHECK and
  // the expression of g.
  EXPECT_EQ(stored(),
            "CREATE TABLE t(\"a x\" INT CHECK (\"a x\" > 0), b VARCHAR(5), g AS (\"a x\" * 2) STORED, -- note\n"
            "  CHECK (b <> 'z'))");
  // The constraints still hold after the changes.
  EXPECT_EQ(failure("INSERT INTO t(\"a x\", b) VALUES(1, 'z')"), "Runtime error: CHECK constraint failed: b <> 'z' (19)");
  EXPECT_EQ(failure("INSERT INTO t(\"a x\", b) VALUES(0, 'y')"),
            "Runtime error: CHECK constraint failed: \"a x\" > 0 (19)");
  // A dropped column takes the separator in front of it along.
  EXPECT_TRUE(rows_of("ALTER TABLE t ADD COLUMN d").empty());
  // No other definition reads g, so it can go although it is itself computed from another column.
  EXPECT_TRUE(rows_of("ALTER TABLE t DROP COLUMN g").empty());
  EXPECT_EQ(stored(),
            "CREATE TABLE t(\"a x\" INT CHECK (\"a x\" > 0), b VARCHAR(5), d, -- note\n"
            "  CHECK (b <> 'z'))");
  // d has no default and reads as NULL. A 2 here would be the old value of g showing through at
  // the same position.
  EXPECT_EQ(rows_of("SELECT \"a x\", b, d FROM t"), (Rows{{i64(1), text("x"), Value()}}));
}

TEST_F(AnalyzeAlter, AlterErrors) {
  open(alter_image());
  // The cases share one connection, so each refusal must leave the schema as it was for those
  // after it. New table names are compared without regard to case, against tables, indexes and
  // views alike. Renaming code to CODE counts as a duplicate of itself. For a table with one
  // column, that fact is reported before the column name is looked up.
  const std::pair<const char*, const char*> cases[] = {
      {"ALTER TABLE gone RENAME TO x", "Parse error: no such table: gone"},
      {"ALTER TABLE v RENAME TO x", "Parse error: no such table: v"},
      {"ALTER TABLE crs RENAME TO T3", "Parse error: there is already another table or index with this name: T3"},
      {"ALTER TABLE one RENAME TO crs_code", "Parse error: there is already another table or index with this name: crs_code"},
      {"ALTER TABLE one RENAME TO \"CRS_Code\"",
       "Parse error: there is already another table or index with this name: \"CRS_Code\""},
      {"ALTER TABLE one RENAME TO V", "Parse error: there is already another table or index with this name: V"},
      {"ALTER TABLE crs RENAME COLUMN gone TO x", "Parse error: no such column: \"gone\""},
      {"ALTER TABLE crs RENAME COLUMN code TO name", "Parse error: duplicate column name: \"name\""},
      {"ALTER TABLE crs RENAME COLUMN code TO CODE", "Parse error: duplicate column name: \"CODE\""},
      {"ALTER TABLE crs ADD COLUMN t DEFAULT CURRENT_TIMESTAMP",
       "Runtime error: Cannot add a column with non-constant default"},
      {"ALTER TABLE crs ADD COLUMN NAME TEXT", "Parse error: duplicate column name: \"NAME\""},
      {"ALTER TABLE one DROP COLUMN gone", "Parse error: cannot drop column \"gone\": no other columns exist"},
      {"ALTER TABLE t3 DROP COLUMN gone", "Parse error: no such column: \"gone\""},
      {"ALTER TABLE t3 DROP COLUMN a", "Parse error: cannot drop column \"a\": PRIMARY KEY"},
      {"ALTER TABLE u DROP COLUMN q", "Parse error: cannot drop column \"q\": UNIQUE"},
      {"ALTER TABLE u DROP COLUMN s", "Parse error: cannot drop column \"s\": UNIQUE"},
      {"ALTER TABLE crs DROP COLUMN code", "Parse error: cannot drop column \"code\": indexed"},
      {"ALTER TABLE w DROP COLUMN v", "Parse error: DROP COLUMN on a WITHOUT ROWID table not supported yet"},
  };
  for (const auto& [sql, message] : cases) EXPECT_EQ(failure(sql), message) << sql;
  // Nothing was changed by the refused statements.
  EXPECT_TRUE(rows_of("ALTER TABLE u DROP COLUMN p").empty());
  // one must still go by its old name after three refused renames.
  EXPECT_TRUE(rows_of("ALTER TABLE one RENAME TO other").empty());
  EXPECT_TRUE(conn_->schema->schema.get_table("other"));
}

}  // namespace
}  // namespace quern_core::engine_test
