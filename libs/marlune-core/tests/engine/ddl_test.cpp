// Schema statements end to end: the programs they compile to, the rows they
// leave in sqlite_schema and the schema reloaded from those rows.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"

namespace quern_core::engine_test {
namespace {

namespace insn = vdbe::insn;

Value i64(std::int64_t v) { return Value::from_i64(v); }
Value text(const char* s) { return Value::build_text(s); }

template <class T>
std::vector<const T*> all_of(const vdbe::Program& p) {
  std::vector<const T*> out;
  for (const auto& [i, f] : p.instructions)
    if (const T* x = std::get_if<T>(&i)) out.push_back(x);
  return out;
}

class Ddl : public ConnectionTest {
 protected:
  void SetUp() override {
    ImageBuilder b;
    b.table("crs", "CREATE TABLE crs(code INTEGER, name TEXT)", {{1, {i64(4326), text("WGS 84")}}});
    open(b.bytes());
  }
  const Schema& schema() const { return conn_->schema->schema; }
};

TEST_F(Ddl, CreateTableWritesTheTableAndItsAutomaticIndexes) {
  const char* sql = "CREATE TABLE t(id TEXT PRIMARY KEY, mail UNIQUE, n INTEGER)";
  const vdbe::Program program = compiled(sql);
  const auto roots = all_of<insn::CreateBtree>(program);
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0]->flags.bits, CreateBTreeFlags::kTable);
  EXPECT_EQ(roots[1]->flags.bits, CreateBTreeFlags::kIndex);
  EXPECT_EQ(roots[2]->flags.bits, CreateBTreeFlags::kIndex);
  ASSERT_EQ(all_of<insn::ParseSchema>(program).size(), 1u);
  EXPECT_EQ(all_of<insn::ParseSchema>(program)[0]->where_clause,
            std::optional<std::string>("tbl_name = 't' AND type != 'trigger'"));
  EXPECT_TRUE(schema().get_table("t") == nullptr) << "compiling leaves the schema alone";

  EXPECT_TRUE(rows_of(sql).empty());
  EXPECT_EQ(rows_of("SELECT type, name, tbl_name, sql IS NULL FROM sqlite_schema WHERE tbl_name = 't'"),
            (Rows{{text("table"), text("t"), text("t"), i64(0)},
                  {text("index"), text("sqlite_autoindex_t_1"), text("t"), i64(1)},
                  {text("index"), text("sqlite_autoindex_t_2"), text("t"), i64(1)}}));
  EXPECT_EQ(rows_of("SELECT sql FROM sqlite_schema WHERE name = 't'"),
            (Rows{{text("CREATE TABLE t (id TEXT PRIMARY KEY, mail UNIQUE, n INTEGER)")}}));
  // The three roots are distinct fresh pages.
  const Rows pages = rows_of("SELECT DISTINCT rootpage FROM sqlite_schema WHERE tbl_name = 't' AND rootpage > 2");
  EXPECT_EQ(pages.size(), 3u);

  const auto table = schema().get_btree_table("t");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->columns.size(), 3u);
  EXPECT_EQ(schema().get_indices("t").size(), 2u);
  EXPECT_TRUE(rows_of("SELECT id, mail FROM t").empty());
  EXPECT_EQ(rows_of("SELECT count(*) FROM t"), (Rows{{i64(0)}}));

  EXPECT_EQ(error_of(conn_->prepare("CREATE TABLE t(x)")), "Parse error: Table t already exists");
  EXPECT_EQ(error_of(conn_->prepare("CREATE TABLE main.T(x)")), "Parse error: Table main.T already exists");
}

// The number of automatic indexes a table gets, seen as the b-trees beyond
// the table's own; every table is made, reads back when the whole schema is
// loaded anew, and checks sound. A key stated twice gets one index, and
// PRIMARY KEY(a DESC) on an INTEGER column makes the rowid alias, as the
// loader reads it (these four were refused as a corrupt database).
TEST_F(Ddl, AutomaticIndexRule) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"CREATE TABLE t(a INTEGER PRIMARY KEY)", 0},
      {"CREATE TABLE t(a INTEGER PRIMARY KEY DESC)", 0},
      {"CREATE TABLE t(a integer, PRIMARY KEY(a DESC))", 0},
      {"CREATE TABLE t(x INTEGER, y, PRIMARY KEY(x DESC))", 0},
      {"CREATE TABLE t(a INT PRIMARY KEY)", 1},
      {"CREATE TABLE t(a INTEGER(8) PRIMARY KEY)", 0},
      {"CREATE TABLE t(a TEXT PRIMARY KEY UNIQUE)", 1},
      {"CREATE TABLE t(a TEXT UNIQUE, b, UNIQUE(a))", 1},
      {"CREATE TABLE t(a UNIQUE, b UNIQUE, UNIQUE(b), UNIQUE(a))", 2},
      {"CREATE TABLE t(a, b, UNIQUE(a), UNIQUE(a))", 1},
      {"CREATE TABLE t(a, b, UNIQUE(a), UNIQUE(b), UNIQUE(a))", 3},
      {"CREATE TABLE t(a, b, PRIMARY KEY(a, b), UNIQUE(a, b))", 1},
      {"CREATE TABLE t(A, B, PRIMARY KEY(A, B), UNIQUE(A, B))", 1},
      {"CREATE TABLE t(a, b, PRIMARY KEY(a DESC, b), UNIQUE(b, a))", 1},
      {"CREATE TABLE t(a TEXT, b, PRIMARY KEY(a DESC), UNIQUE(a))", 1},
      {"CREATE TABLE t(a INTEGER PRIMARY KEY, b, UNIQUE(a))", 1},
      {"CREATE TABLE t(a, b, PRIMARY KEY(a, b))", 1},
      {"CREATE TABLE t(a, b, CHECK (a > b))", 0},
      {"CREATE TABLE t(a PRIMARY KEY UNIQUE, b) WITHOUT ROWID", 0},
      {"CREATE TABLE t(a, b UNIQUE, c, PRIMARY KEY(a), UNIQUE(b), UNIQUE(c, a)) WITHOUT ROWID", 2},
  };
  for (const auto& [sql, count] : cases) {
    const vdbe::Program program = compiled(sql);
    const auto roots = all_of<insn::CreateBtree>(program);
    ASSERT_FALSE(roots.empty()) << sql;
    EXPECT_EQ(roots.size() - 1, count) << sql;
    EXPECT_EQ(failure(sql), "no error") << sql;
    // A new schema cookie has the whole schema read again from its rows.
    const std::int64_t version = rows_of("PRAGMA schema_version").at(0).at(0).as_integer();
    EXPECT_EQ(failure("PRAGMA schema_version = " + std::to_string(version + 1)), "no error");
    EXPECT_EQ(rows_of("SELECT count(*) FROM t"), (Rows{{i64(0)}})) << sql;
    EXPECT_EQ(rows_of("PRAGMA integrity_check"), (Rows{{text("ok")}})) << sql;
    EXPECT_EQ(failure("DROP TABLE t"), "no error") << sql;
  }
}

TEST_F(Ddl, WithoutRowidTablesHaveAnIndexRootAndNoAutomaticIndex) {
  const char* sql = "CREATE TABLE w(k TEXT, v, PRIMARY KEY(k), UNIQUE(k)) WITHOUT ROWID";
  const vdbe::Program program = compiled(sql);
  const auto roots = all_of<insn::CreateBtree>(program);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0]->flags.bits, CreateBTreeFlags::kIndex);
  EXPECT_TRUE(rows_of(sql).empty());
  EXPECT_EQ(rows_of("SELECT type, name FROM sqlite_schema WHERE tbl_name = 'w'"),
            (Rows{{text("table"), text("w")}}));
  const auto table = schema().get_btree_table("w");
  ASSERT_TRUE(table);
  EXPECT_FALSE(table->has_rowid);
  EXPECT_TRUE(rows_of("SELECT k, v FROM w").empty());
}

TEST_F(Ddl, QuotedNamesAreStoredWithoutTheirQuotes) {
  // The rows name tables, their automatic indexes and views as written but
  // without quotes; the statements that find the rows again by name (ALTER
  // TABLE, DROP VIEW, DROP TABLE) find them in any letter case. With the
  // quotes kept, ALTER TABLE ADD and DROP COLUMN and DROP VIEW reported
  // success and changed nothing.
  for (const char* sql :
       {"CREATE TABLE \"Odd\"(x UNIQUE)", "CREATE TABLE [We\"ird](x)", "CREATE VIEW \"a'V\" AS SELECT 1",
        "CREATE TABLE \"Co py\" AS SELECT code FROM crs", "ALTER TABLE \"Odd\" ADD COLUMN y",
        "ALTER TABLE [We\"ird] ADD COLUMN y", "ALTER TABLE [We\"ird] DROP COLUMN x"})
    EXPECT_EQ(failure(sql), "no error") << sql;
  EXPECT_EQ(rows_of("SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE name != 'crs' ORDER BY rowid"),
            (Rows{{text("table"), text("Odd"), text("Odd"), text("CREATE TABLE \"Odd\" (x UNIQUE, y)")},
                  {text("index"), text("sqlite_autoindex_Odd_1"), text("Odd"), Value::null()},
                  {text("table"), text("We\"ird"), text("We\"ird"), text("CREATE TABLE [We\"ird] (y)")},
                  {text("view"), text("a'V"), text("a'V"), text("CREATE VIEW \"a'V\" AS SELECT 1")},
                  {text("table"), text("Co py"), text("Co py"), text("CREATE TABLE \"Co py\" ( code INTEGER )")}}));
  EXPECT_TRUE(schema().get_table("odd"));
  EXPECT_EQ(failure("DROP VIEW \"A'v\""), "no error");
  EXPECT_EQ(failure("DROP TABLE odd"), "no error");
  EXPECT_EQ(rows_of("SELECT name FROM sqlite_schema ORDER BY rowid"),
            (Rows{{text("crs")}, {text("We\"ird")}, {text("Co py")}}));
}

TEST_F(Ddl, PartialIndexesAreRefused) {
  // The index would hold every row, while its stored text tells every other
  // reader of the file that it holds only those its WHERE admits.
  EXPECT_EQ(failure("CREATE INDEX named ON crs(code) WHERE name IS NOT NULL"),
            "Parse error: partial indexes are not supported");
  EXPECT_EQ(rows_of("SELECT count(*) FROM sqlite_schema WHERE type = 'index'"), (Rows{{i64(0)}}));
}

// The reload after CREATE selects the new rows by the name they are stored
// under: without the database prefix, and with quotes in the name doubled.
TEST_F(Ddl, NewObjectsReachTheSchemaWhateverTheirNames) {
  EXPECT_TRUE(rows_of("CREATE TABLE main.pre(x)").empty());
  EXPECT_TRUE(schema().get_table("pre"));
  EXPECT_TRUE(rows_of("CREATE TABLE \"it's\"(x)").empty());
  EXPECT_TRUE(schema().get_table("it's"));
  EXPECT_TRUE(rows_of("CREATE TABLE \"copy's\" AS SELECT code FROM crs").empty());
  EXPECT_TRUE(schema().get_table("copy's"));
  EXPECT_TRUE(rows_of("CREATE INDEX \"o'k\" ON pre(x)").empty());
  ASSERT_EQ(schema().get_indices("pre").size(), 1u);
  EXPECT_EQ(schema().get_indices("pre")[0]->name, "o'k");
  EXPECT_TRUE(rows_of("CREATE VIEW \"v'w\" AS SELECT 1").empty());
  EXPECT_TRUE(schema().get_table("v'w"));
  EXPECT_TRUE(rows_of("CREATE TABLE q(\"My Col\", [b])").empty());
  EXPECT_TRUE(rows_of("CREATE INDEX qi ON q(\"my col\", b)").empty());
  ASSERT_EQ(schema().get_indices("q").size(), 1u);
  EXPECT_EQ(schema().get_indices("q")[0]->columns.size(), 2u);
}

TEST_F(Ddl, CreateTableIfNotExistsOfAnExistingNameDoesNothing) {
  const vdbe::Program program = compiled("CREATE TABLE IF NOT EXISTS crs(x)");
  std::vector<std::size_t> kinds;
  for (const auto& [i, f] : program.instructions) kinds.push_back(i.index());
  const std::vector<std::size_t> expected = {
      vdbe::Insn(insn::Init{}).index(), vdbe::Insn(insn::Halt{}).index(),
      vdbe::Insn(insn::Transaction{}).index(), vdbe::Insn(insn::Goto{}).index()};
  EXPECT_EQ(kinds, expected);
  ASSERT_TRUE(all_of<insn::Transaction>(program)[0]->write);
  EXPECT_TRUE(rows_of("CREATE TABLE IF NOT EXISTS crs(x)").empty());
  EXPECT_EQ(rows_of("SELECT count(*) FROM sqlite_schema"), (Rows{{i64(1)}}));
}

TEST_F(Ddl, CreateTableErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"CREATE TEMP TABLE t(x)", "TEMPORARY table not supported yet"},
      {"CREATE TABLE crs(x)", "Table crs already exists"},
      {"CREATE TABLE sqlite_schema(x)", "Table sqlite_schema already exists"},
      {"CREATE TABLE t(a, PRIMARY KEY(A))", "No such column: A"},
      {"CREATE TABLE t(a, UNIQUE(a + 1))", "expressions prohibited in PRIMARY KEY and UNIQUE constraints"},
      {"CREATE TABLE t(a PRIMARY KEY, b, PRIMARY KEY(b))", "table t has more than one primary key"},
      {"CREATE TABLE t(a PRIMARY KEY, b PRIMARY KEY)", "table t has more than one primary key"},
      {"CREATE TABLE t(b, a, PRIMARY KEY(a)) WITHOUT ROWID",
       "WITHOUT ROWID table 't': PRIMARY KEY column 'a' must be declared in the first 1 column position(s) "
       "(found at position 1)"},
      {"CREATE TABLE t(a, b, c, PRIMARY KEY(b, a)) WITHOUT ROWID",
       "WITHOUT ROWID table 't': PRIMARY KEY column 'b' must appear in PK declaration order as one of the first 2 "
       "columns (found at position 1; expected position 0)"},
  };
  for (const auto& [sql, message] : cases)
    EXPECT_EQ(error_of(conn_->prepare(sql)), std::string("Parse error: ") + message) << sql;
}

TEST_F(Ddl, CreateTableAsSelectCopiesTheRows) {
  EXPECT_TRUE(rows_of("CREATE TABLE c AS SELECT code, name AS N, code + 1 FROM crs").empty());
  EXPECT_EQ(rows_of("SELECT sql FROM sqlite_schema WHERE name = 'c'"),
            (Rows{{text("CREATE TABLE c ( code INTEGER, n TEXT, \"crs.code + 1\" )")}}));
  const auto table = schema().get_btree_table("c");
  ASSERT_TRUE(table);
  ASSERT_EQ(table->columns.size(), 3u);
  EXPECT_EQ(table->columns[2].name, std::optional<std::string>("crs.code + 1"));
  EXPECT_EQ(rows_of("SELECT code, n FROM c"), (Rows{{i64(4326), text("WGS 84")}}));

  // LIMIT, ORDER BY and compounds place their result registers where they
  // like; the copy reads them wherever they are.
  EXPECT_TRUE(rows_of("CREATE TABLE two AS SELECT 5 AS v UNION ALL SELECT code AS w FROM crs ORDER BY 1 LIMIT 2")
                  .empty());
  EXPECT_EQ(rows_of("SELECT sql FROM sqlite_schema WHERE name = 'two'"),
            (Rows{{text("CREATE TABLE two ( w INTEGER )")}}));
  EXPECT_EQ(rows_of("SELECT w FROM two"), (Rows{{i64(5)}, {i64(4326)}}));
  EXPECT_TRUE(rows_of("CREATE TABLE one AS SELECT name, code FROM crs WHERE code > 0 LIMIT 1").empty());
  EXPECT_EQ(rows_of("SELECT name, code FROM one"), (Rows{{text("WGS 84"), i64(4326)}}));

  EXPECT_EQ(error_of(conn_->prepare("CREATE TABLE d AS SELECT code, CODE FROM crs")),
            "Parse error: duplicate column name: code");
  EXPECT_EQ(error_of(conn_->prepare("CREATE TABLE d AS SELECT x FROM nowhere")), "Parse error: Table nowhere not found");
}

TEST_F(Ddl, DropTableRemovesItsRowsAndFreesItsBtrees) {
  EXPECT_TRUE(rows_of("CREATE TABLE t(id TEXT PRIMARY KEY, mail UNIQUE, n)").empty());
  EXPECT_TRUE(rows_of("CREATE TABLE u(x UNIQUE)").empty());
  const vdbe::Program program = compiled("DROP TABLE t");
  const auto destroys = all_of<insn::Destroy>(program);
  ASSERT_EQ(destroys.size(), 3u);
  const auto indices = schema().get_indices("t");
  ASSERT_EQ(indices.size(), 2u);
  EXPECT_EQ(destroys[0]->root, indices[0]->root_page);
  EXPECT_EQ(destroys[1]->root, indices[1]->root_page);
  EXPECT_EQ(destroys[2]->root, schema().get_btree_table("t")->root_page);
  EXPECT_TRUE(all_of<insn::VDestroy>(program).empty());

  EXPECT_TRUE(rows_of("DROP TABLE t").empty());
  EXPECT_FALSE(schema().get_table("t"));
  EXPECT_TRUE(schema().get_indices("t").empty());
  EXPECT_EQ(rows_of("SELECT name FROM sqlite_schema ORDER BY name"),
            (Rows{{text("crs")}, {text("sqlite_autoindex_u_1")}, {text("u")}}));
  EXPECT_EQ(rows_of("SELECT code FROM crs"), (Rows{{i64(4326)}}));
  // The name is free again.
  EXPECT_TRUE(rows_of("CREATE TABLE t(a)").empty());
  EXPECT_TRUE(rows_of("SELECT a FROM t").empty());
}

// The table is found by its key name; its schema rows go however the name
// was written when it was created.
TEST_F(Ddl, DropTableMatchesTheStoredRowsOfOtherSpellings) {
  EXPECT_TRUE(rows_of("CREATE TABLE \"Foo\"(a PRIMARY KEY)").empty());
  EXPECT_TRUE(rows_of("DROP TABLE foo").empty());
  EXPECT_FALSE(schema().get_table("foo"));
  EXPECT_EQ(rows_of("SELECT name FROM sqlite_schema"), (Rows{{text("crs")}}));
}

TEST_F(Ddl, DropTableErrorsAndIfExists) {
  const std::pair<const char*, const char*> cases[] = {
      {"DROP TABLE gone", "Parse error: No such table: gone"},
      {"DROP TABLE sqlite_schema", "Parse error: table sqlite_schema may not be dropped"},
  };
  for (const auto& [sql, message] : cases) EXPECT_EQ(error_of(conn_->prepare(sql)), message) << sql;
  EXPECT_TRUE(rows_of("CREATE VIEW v AS SELECT 1").empty());
  EXPECT_EQ(error_of(conn_->prepare("DROP TABLE v")), "Parse error: use DROP VIEW to delete view v");

  const vdbe::Program nothing = compiled("DROP TABLE IF EXISTS gone");
  EXPECT_EQ(nothing.instructions.size(), 4u);
  ASSERT_EQ(all_of<insn::Transaction>(nothing).size(), 1u);
  EXPECT_TRUE(all_of<insn::Transaction>(nothing)[0]->write);
  EXPECT_TRUE(rows_of("DROP TABLE IF EXISTS gone").empty());
}

// An index made over existing rows holds them in key order and serves
// lookups; dropping it leaves the table as it was.
TEST_F(Ddl, CreateIndexFillsTheIndexFromTheRows) {
  ImageBuilder b;
  b.table("crs", "CREATE TABLE crs(code INTEGER, name TEXT)", {{1, {i64(4326), text("WGS 84")}}});
  b.table("Pts", "CREATE TABLE Pts(id INTEGER PRIMARY KEY, code INTEGER, name TEXT)",
          {{1, {Value(), i64(30), text("c")}},
           {2, {Value(), i64(10), text("a")}},
           {3, {Value(), i64(20), text("b")}},
           {4, {Value(), i64(10), text("d")}}});
  open(b.bytes());

  const vdbe::Program program = compiled("CREATE UNIQUE INDEX \"ByCode\" ON Pts(code DESC, name)");
  EXPECT_TRUE(program.counts_changes);
  const auto strings = all_of<insn::String8>(program);
  ASSERT_GE(strings.size(), 4u);
  EXPECT_EQ(strings[1]->value, "bycode");
  EXPECT_EQ(strings[2]->value, "pts");
  EXPECT_EQ(strings[3]->value, "CREATE UNIQUE INDEX bycode ON pts (code DESC, name)");

  EXPECT_TRUE(rows_of("CREATE INDEX \"MyIdx\" ON pts(code)").empty());
  EXPECT_EQ(rows_of("SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE type = 'index'"),
            (Rows{{text("index"), text("myidx"), text("pts"), text("CREATE INDEX myidx ON pts (code)")}}));
  const auto indices = schema().get_indices("pts");
  ASSERT_EQ(indices.size(), 1u);
  EXPECT_EQ(indices[0]->name, "myidx");
  EXPECT_GT(indices[0]->root_page, 2u);
  EXPECT_EQ(rows_of("SELECT name FROM pts WHERE code = 10 ORDER BY name"), (Rows{{text("a")}, {text("d")}}));
  EXPECT_EQ(rows_of("SELECT code FROM pts WHERE code >= 20 ORDER BY code"), (Rows{{i64(20)}, {i64(30)}}));
  // The new index is named across all tables.
  EXPECT_EQ(error_of(conn_->prepare("CREATE INDEX myidx ON crs(code)")),
            "Parse error: index myidx already exists");

  // An index on an empty table: its row and an empty b-tree.
  EXPECT_TRUE(rows_of("CREATE TABLE e(x)").empty());
  EXPECT_TRUE(rows_of("CREATE INDEX ex ON e(x)").empty());
  EXPECT_EQ(schema().get_indices("e").size(), 1u);
  EXPECT_TRUE(rows_of("SELECT x FROM e WHERE x = 1").empty());

  // A unique index over duplicate keys is refused while it is filled, and
  // the statement leaves nothing behind.
  {
    auto dup = conn_->prepare("CREATE UNIQUE INDEX u ON pts(code)");
    ASSERT_TRUE(dup);
    Ran r = run(*dup);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->message().find("UNIQUE constraint failed"), std::string::npos) << r.error->message();
  }
  EXPECT_TRUE(rows_of("SELECT name FROM sqlite_schema WHERE name = 'u'").empty());
  EXPECT_EQ(schema().get_indices("pts").size(), 1u);
  EXPECT_TRUE(rows_of("DROP INDEX MyIdx").empty());
  EXPECT_TRUE(schema().get_indices("pts").empty());
  EXPECT_TRUE(rows_of("SELECT name FROM sqlite_schema WHERE name = 'myidx'").empty());
  EXPECT_EQ(rows_of("SELECT name FROM pts WHERE code = 10 ORDER BY name"), (Rows{{text("a")}, {text("d")}}));
}

// An index made over a filled table without rowid: every entry carries the
// table's key after the indexed column, so equal values stay apart and rows
// are read back through the index by their key.
TEST_F(Ddl, CreateIndexOnATableWithoutRowidKeepsEveryRow) {
  EXPECT_TRUE(rows_of("CREATE TABLE op(auth TEXT NOT NULL, code INTEGER NOT NULL, src INTEGER, name TEXT, "
                      "PRIMARY KEY(auth, code)) WITHOUT ROWID")
                  .empty());
  EXPECT_TRUE(rows_of("INSERT INTO op VALUES ('EPSG', 3, 4230, 'c'), ('EPSG', 1, 4230, 'a'), "
                      "('EPSG', 2, 4322, 'b'), ('ESRI', 1, 4230, 'd')")
                  .empty());
  EXPECT_TRUE(rows_of("CREATE INDEX op_src ON op(src)").empty());
  EXPECT_EQ(rows_of("SELECT auth, code FROM op WHERE src = 4230"),
            (Rows{{text("EPSG"), i64(1)}, {text("EPSG"), i64(3)}, {text("ESRI"), i64(1)}}));
  EXPECT_EQ(rows_of("SELECT name FROM op WHERE src = 4230 AND code = 3"), (Rows{{text("c")}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM op WHERE src > 0"), (Rows{{i64(4)}}));
  // An index holding a key column takes only the rest of the key.
  EXPECT_TRUE(rows_of("CREATE INDEX op_code ON op(code, src)").empty());
  EXPECT_EQ(rows_of("SELECT auth FROM op WHERE code = 1 AND src = 4230"), (Rows{{text("EPSG")}, {text("ESRI")}}));

  // A table of many pages: a row found through the index is sought in the
  // table by its key, past the table's first page.
  EXPECT_TRUE(rows_of("CREATE TABLE big(auth TEXT NOT NULL, code INTEGER NOT NULL, src INTEGER, name TEXT, "
                      "PRIMARY KEY(auth, code)) WITHOUT ROWID")
                  .empty());
  std::string values;
  for (int i = 0; i < 600; ++i)
    values += (i ? ",('X', " : "('X', ") + std::to_string(i) + ", " + std::to_string(i % 7) + ", '" +
              std::string(60, static_cast<char>('a' + i % 26)) + "')";
  EXPECT_TRUE(rows_of("INSERT INTO big VALUES " + values).empty());
  EXPECT_TRUE(rows_of("CREATE INDEX big_src ON big(src)").empty());
  EXPECT_EQ(rows_of("SELECT count(name) FROM big WHERE src = 3"), (Rows{{i64(86)}}));
  EXPECT_EQ(rows_of("SELECT name FROM big WHERE src = 3 AND code > 590 AND code < 592"),
            (Rows{{text(std::string(60, 't').c_str())}}));

  // The table's own key is an access path: a lookup by primary key seeks
  // instead of scanning the table.
  const vdbe::Program by_key = compiled("SELECT name FROM big WHERE auth = 'X' AND code = 591");
  EXPECT_FALSE(all_of<insn::SeekGE>(by_key).empty());
  EXPECT_TRUE(all_of<insn::Rewind>(by_key).empty());
  EXPECT_EQ(rows_of("SELECT name FROM big WHERE auth = 'X' AND code = 591"),
            (Rows{{text(std::string(60, 't').c_str())}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM big WHERE auth = 'X' AND code >= 590"), (Rows{{i64(10)}}));
}

// An automatic index of a table whose name has capitals is stored under
// that spelling; dropping it still removes its row.
// The index of a UNIQUE or PRIMARY KEY constraint goes only with its
// table: the constraint, still in the table's definition, keeps holding.
TEST_F(Ddl, DropIndexOfAnAutomaticIndexIsRefused) {
  EXPECT_TRUE(rows_of("CREATE TABLE Big(a UNIQUE, b TEXT PRIMARY KEY)").empty());
  EXPECT_TRUE(rows_of("INSERT INTO Big VALUES (1, 'x')").empty());
  const auto indices = schema().get_indices("big");
  ASSERT_EQ(indices.size(), 2u);
  for (const auto& index : indices) {
    EXPECT_EQ(error_of(conn_->prepare("DROP INDEX " + index->name)),
              "Parse error: index associated with UNIQUE or PRIMARY KEY constraint cannot be dropped");
  }
  EXPECT_EQ(schema().get_indices("big").size(), 2u);
  EXPECT_EQ(failure("ALTER TABLE Big RENAME TO " + indices[0]->name),
            "Parse error: there is already another table or index with this name: " + indices[0]->name);
  EXPECT_EQ(failure("INSERT INTO Big VALUES (1, 'y')"), "Runtime error: UNIQUE constraint failed: big.a (19)");
  EXPECT_EQ(failure("INSERT INTO Big VALUES (2, 'x')"), "Runtime error: UNIQUE constraint failed: big.b (19)");
  // Dropping the table takes them along.
  EXPECT_TRUE(rows_of("DROP TABLE Big").empty());
  EXPECT_TRUE(rows_of("SELECT name FROM sqlite_schema WHERE type = 'index'").empty());
}

TEST_F(Ddl, IndexStatementErrors) {
  EXPECT_TRUE(rows_of("CREATE VIEW v AS SELECT 1 AS x").empty());
  const std::pair<const char*, const char*> cases[] = {
      {"CREATE INDEX i ON Gone(x)", "Parse error: no such table: Gone"},
      {"CREATE INDEX i ON v(x)", "Parse error: cannot create an index on v: not a table"},
      {"CREATE INDEX i ON crs(code + 1)", "Parse error: expressions in CREATE INDEX are not supported"},
      {"CREATE INDEX i ON crs(code COLLATE NOCASE)", "Parse error: expressions in CREATE INDEX are not supported"},
      {"CREATE INDEX i ON crs(nope)", "Parse error: no such column: nope"},
      {"DROP INDEX Gone", "Invalid argument supplied: No such index: gone"},
  };
  for (const auto& [sql, message] : cases) EXPECT_EQ(error_of(conn_->prepare(sql)), message) << sql;

  EXPECT_TRUE(rows_of("CREATE INDEX i ON crs(code)").empty());
  // With IF NOT EXISTS a taken name is enough, whatever the table; the
  // program does not even open a transaction.
  const vdbe::Program again = compiled("CREATE INDEX IF NOT EXISTS i ON gone(x)");
  EXPECT_TRUE(all_of<insn::Transaction>(again).empty());
  EXPECT_TRUE(rows_of("CREATE INDEX IF NOT EXISTS i ON gone(x)").empty());
  const vdbe::Program nothing = compiled("DROP INDEX IF EXISTS gone");
  ASSERT_EQ(all_of<insn::Transaction>(nothing).size(), 1u);
  EXPECT_TRUE(all_of<insn::Transaction>(nothing)[0]->write);
  EXPECT_EQ(nothing.instructions.size(), 4u);
}

}  // namespace
}  // namespace quern_core::engine_test
