/*
 * Feeds CREATE TABLE and CREATE VIEW text to the schema readers and compares the resulting names,
 * types, keys, constraints and error messages with fixed expectations. Most table tests go through
 * one helper that parses the text or records a failure. The write-back test sends the SQL produced
 * by to_sql through from_sql again and compares the two tables. Single columns, type affinities
 * and views are also tested directly, and the last test wraps the different kinds of table in
 * Table to try column access and copying. The tests share no state: each builds its objects from
 * its own text.
 */
#include "quern_core/schema/table.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "quern_sqlite3_parser/lexer/parser.hpp"

#include "quern_core/schema/index.hpp"
#include "quern_core/util.hpp"

namespace quern_core {
namespace {

using ast::ResolveType;
using ast::SortOrder;

// A parse failure is recorded as a non-fatal test failure and an empty BTreeTable comes back, so
// the caller keeps running. A test that indexes into columns therefore has to assert their number
// first.
BTreeTable table(std::string_view sql, PageNumber root = 2) {
  auto t = BTreeTable::from_sql(sql, root);
  if (!t) ADD_FAILURE() << sql << ": " << t.error().message();
  return t ? std::move(t).value() : BTreeTable{};
}

// Renders an expression through its stream operator, so that a stored default can be compared as
// SQL text.
std::string schema_text(const ast::Expr& e) {
  std::ostringstream out;
  out << e;
  return out.str();
}

// A success becomes "<ok>", because a result that holds a table has no error to read. A statement
// that parses when it should fail then shows up as a plain text mismatch.
std::string error_of(const QuernResult<BTreeTable>& r) { return r ? "<ok>" : r.error().message(); }

// The rows pin when a key column stands for the rowid: it is the only key column, its declared
// type is INTEGER in either letter case, and the table has a rowid. INT and BIGINT keys stay
// ordinary columns, as do composite keys and keys of WITHOUT ROWID tables. DESC on the column and
// a length as in INTEGER(8) do not prevent the alias.
TEST(TableFromSql, PrimaryKeyAndRowidAlias) {
  struct Case {
    const char* sql;
    const char* column;
    bool primary_key;
    bool rowid_alias;
    const char* ty_str;
  };
  // The last two rows name the key column by a string literal. The literal is matched as written
  // against the lower-case column key: 'id' finds the column declared as "ID", while 'A' does not
  // find column a. The unmatched name is no error; the table simply ends up without that key.
  const Case cases[] = {
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)", "id", true, true, "INTEGER"},
      {"CREATE TABLE t (id integer primary key)", "id", true, true, "INTEGER"},
      {"CREATE TABLE t (id INT PRIMARY KEY)", "id", true, false, "INT"},
      {"CREATE TABLE t (id BIGINT PRIMARY KEY)", "id", true, false, "BIGINT"},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY DESC)", "id", true, true, "INTEGER"},
      {"CREATE TABLE t (id INTEGER(8) PRIMARY KEY)", "id", true, true, "INTEGER"},
      {"CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a, b))", "a", true, false, "INTEGER"},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY, b) WITHOUT ROWID", "a", true, false, "INTEGER"},
      {"CREATE TABLE t (\"ID\" INTEGER, PRIMARY KEY ('id'))", "id", true, true, "INTEGER"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY ('A'))", "a", false, false, "INTEGER"},
  };
  for (const Case& c : cases) {
    const BTreeTable t = table(c.sql);
    // The look-up yields the column's position together with the column itself, hence the reads
    // through second. The assertion after it is fatal because the result is dereferenced next.
    const auto col = t.get_column(c.column);
    ASSERT_TRUE(col) << c.sql;
    EXPECT_EQ(col->second->primary_key, c.primary_key) << c.sql;
    EXPECT_EQ(col->second->is_rowid_alias, c.rowid_alias) << c.sql;
    EXPECT_EQ(col->second->ty_str, c.ty_str) << c.sql;
  }
  // A root page other than the helper's default shows that the number passed in reaches the table;
  // the SQL text does not contain it.
  const BTreeTable t = table("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)", 7);
  EXPECT_EQ(t.root_page, 7u);
  EXPECT_TRUE(t.has_rowid);
  EXPECT_EQ(t.primary_key_columns, (std::vector<std::pair<std::string, SortOrder>>{{"id", SortOrder::Asc}}));
  EXPECT_FALSE(table("CREATE TABLE t (a PRIMARY KEY, b) WITHOUT ROWID").has_rowid);
  EXPECT_TRUE(table("CREATE TABLE t (a INT) STRICT").is_strict);
}

TEST(TableFromSql, NamesTypesAndColumnConstraints) {
  // Each column carries a different construct, and the checks below address the columns by
  // position, so a column added in the middle would shift them.
  const BTreeTable t = table(
      "CREATE TABLE main.\"My Table\" (\"A\" varchar(20) NOT NULL, b text UNIQUE ON CONFLICT IGNORE, c Real,"
      " d ANY COLLATE nocase, e DEFAULT 1 DEFAULT 2, f NULL, g AS (a || b), h)");
  // The schema qualifier main is dropped, the quotes are removed and the letters are folded to
  // lower case.
  EXPECT_EQ(t.name, "my table");
  ASSERT_EQ(t.columns.size(), 8u);
  const Column& a = t.columns[0];
  EXPECT_EQ(a.name, "a");
  // The length in varchar(20) is dropped and the spelling is kept, whereas text and Real below
  // come back as TEXT and REAL. Code that compares ty_str has to allow for both forms.
  EXPECT_EQ(a.ty_str, "varchar");
  EXPECT_EQ(a.ty, Type::Text);
  EXPECT_TRUE(a.notnull);
  EXPECT_EQ(t.columns[1].ty_str, "TEXT");
  EXPECT_TRUE(t.columns[1].unique);
  EXPECT_EQ(t.columns[1].unique_conflict, ResolveType::Ignore);
  EXPECT_EQ(t.columns[2].ty_str, "REAL");
  EXPECT_EQ(t.columns[2].ty, Type::Real);
  EXPECT_EQ(t.columns[3].ty_str, "ANY");
  EXPECT_EQ(t.columns[3].ty, Type::Numeric);
  EXPECT_EQ(t.columns[3].collation, CollationSeq(CollationSeq::NoCase));
  ASSERT_TRUE(t.columns[4].default_);
  EXPECT_EQ(schema_text(*t.columns[4].default_), "2");  // the last DEFAULT wins
  EXPECT_FALSE(t.columns[5].notnull);
  EXPECT_TRUE(t.columns[6].is_generated);
  // A column declared without a type has Type::Null and an empty type name, not a missing one.
  EXPECT_EQ(t.columns[7].ty, Type::Null);
  EXPECT_EQ(t.columns[7].ty_str, "");
  // UNIQUE written on a column sets only that column's flag. The list of sets is filled by
  // table-level UNIQUE clauses and is absent, not empty, when there are none.
  EXPECT_FALSE(t.unique_sets);
  // The collations line up with the columns by index, and a column without COLLATE has an empty
  // entry in its place.
  EXPECT_EQ(t.column_collations()[3], CollationSeq(CollationSeq::NoCase));
  EXPECT_EQ(t.column_collations()[0], std::nullopt);

  // Look-ups ignore quoting and letter case.
  for (const char* name : {"A", "\"a\"", "[a]", "`A`"}) {
    const auto col = t.get_column(name);
    ASSERT_TRUE(col) << name;
    EXPECT_EQ(col->first, 0u);
  }
  // Single quotes mark a string, not an identifier, so they are not stripped and the look-up finds
  // nothing.
  EXPECT_FALSE(t.get_column("'a'"));
}

TEST(TableFromSql, UniqueSets) {
  using Cols = std::vector<std::pair<std::string, SortOrder>>;
  // A column repeated within one UNIQUE clause is kept once, at its later place. From (b, a DESC,
  // b) the first b goes, which leaves a DESC followed by b.
  const BTreeTable t = table("CREATE TABLE t (a, b, UNIQUE (b, a DESC, b))");
  ASSERT_TRUE(t.unique_sets);
  ASSERT_EQ(t.unique_sets->size(), 1u);
  EXPECT_EQ((*t.unique_sets)[0].columns, (Cols{{"a", SortOrder::Desc}, {"b", SortOrder::Asc}}));
  // The columns stay in the order written: it is the order of the
  // automatic index's keys.
  EXPECT_EQ((*table("CREATE TABLE t (x, y, UNIQUE (y, X))").unique_sets)[0].columns,
            (Cols{{"y", SortOrder::Asc}, {"x", SortOrder::Asc}}));
  EXPECT_EQ(table("CREATE TABLE t (a, UNIQUE (a), UNIQUE (a))").unique_sets->size(), 1u);
  // Equal sets are merged only when they are neighbours: (a), (a) gives one set, but (a), (b), (a)
  // keeps all three.
  EXPECT_EQ(table("CREATE TABLE t (a, b, UNIQUE (a), UNIQUE (b), UNIQUE (a))").unique_sets->size(), 3u);
  // The conflict clause of a table-level UNIQUE belongs to the set, not to the columns in it.
  const BTreeTable r = table("CREATE TABLE t (a, UNIQUE (a) ON CONFLICT REPLACE)");
  EXPECT_EQ((*r.unique_sets)[0].resolve, ResolveType::Replace);
}

TEST(TableFromSql, ForeignKeys) {
  const BTreeTable t = table(
      "CREATE TABLE c (x, y REFERENCES p(x) ON DELETE CASCADE, FOREIGN KEY (\"X\") REFERENCES \"P2\" ON UPDATE SET NULL"
      " ON DELETE RESTRICT MATCH FULL)");
  // Table-level keys are numbered before column-level ones, whatever their order in the text. The
  // reference on y is written first, yet it gets id 1, and the FOREIGN KEY clause gets id 0.
  ASSERT_EQ(t.foreign_keys.size(), 2u);
  const ForeignKeyDef& table_level = t.foreign_keys[0];
  EXPECT_EQ(table_level.id, 0u);
  EXPECT_EQ(table_level.from_cols, std::vector<std::string>{"x"});
  EXPECT_EQ(table_level.to_table, "p2");
  // REFERENCES without a column list leaves the target columns empty; the parent's key is not
  // filled in at this point.
  EXPECT_TRUE(table_level.to_cols.empty());
  EXPECT_EQ(table_level.on_update, "SET NULL");
  EXPECT_EQ(table_level.on_delete, "RESTRICT");
  EXPECT_EQ(table_level.match_clause, "FULL");
  const ForeignKeyDef& column_level = t.foreign_keys[1];
  EXPECT_EQ(column_level.id, 1u);
  EXPECT_EQ(column_level.from_cols, std::vector<std::string>{"y"});
  EXPECT_EQ(column_level.to_table, "p");
  EXPECT_EQ(column_level.to_cols, std::vector<std::string>{"x"});
  EXPECT_EQ(column_level.on_delete, "CASCADE");
  // Clauses left out are stored as the texts NO ACTION and NONE, so readers of these fields do not
  // meet an empty string.
  EXPECT_EQ(column_level.on_update, "NO ACTION");
  EXPECT_EQ(column_level.match_clause, "NONE");
}

TEST(TableFromSql, Errors) {
  struct Case {
    const char* sql;
    const char* message;
  };
  // Text that is not a plain CREATE TABLE counts as a corrupt schema entry, and the message
  // repeats the statement, which is why it ends after "got: " for empty input. Faults inside a
  // CREATE TABLE are parse errors instead. The AS SELECT message shows the folded name, 't' for T.
  // A string literal is refused in UNIQUE, although the key tests above accept one in PRIMARY KEY.
  const Case cases[] = {
      {"CREATE VIEW v AS SELECT 1",
       "Corrupt database: malformed sqlite_schema entry: expected a CREATE TABLE statement, got: CREATE VIEW v AS "
       "SELECT 1"},
      {"", "Corrupt database: malformed sqlite_schema entry: expected a CREATE TABLE statement, got: "},
      {"EXPLAIN CREATE TABLE t (a)",
       "Corrupt database: malformed sqlite_schema entry: expected a CREATE TABLE statement, got: EXPLAIN CREATE TABLE "
       "t (a)"},
      {"CREATE TABLE T AS SELECT 1",
       "Corrupt database: malformed sqlite_schema entry: CREATE TABLE ... AS SELECT must not appear in persisted "
       "schema text for table 't'"},
      {"CREATE TABLE t (a, UNIQUE (a + 1))", "Parse error: expressions prohibited in PRIMARY KEY and UNIQUE constraints"},
      {"CREATE TABLE t (a, UNIQUE ('a'))", "Parse error: expressions prohibited in PRIMARY KEY and UNIQUE constraints"},
      {"CREATE TABLE t (a, PRIMARY KEY (a + 1))", "Parse error: expressions prohibited in PRIMARY KEY and UNIQUE constraints"},
      {"CREATE TABLE t (x TEXT COLLATE foo)", "Parse error: no such collation sequence: foo"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(BTreeTable::from_sql(c.sql, 2)), c.message) << c.sql;
  // Broken syntax keeps the parser's own error kind and is not turned into the corrupt-entry error
  // of the rows above.
  const auto lexer = BTreeTable::from_sql("CREATE TABLE (", 2);
  ASSERT_FALSE(lexer);
  EXPECT_EQ(lexer.error().kind(), QuernError::LexerError);
  // Only the first statement is read.
  EXPECT_EQ(table("CREATE TABLE t (a); DROP TABLE t").columns.size(), 1u);
}

TEST(TableToSql, WritesBack) {
  struct Case {
    const char* sql;
    const char* written;
  };
  // The expected strings are exact down to the spaces. An untyped column is written as its name, a
  // space and an empty type, which gives "a ," in the middle and "c  )" at the end. Names come out
  // folded, and varchar(3) is written as TEXT. A key on one column stays with the column, a key on
  // several becomes a table-level clause, and a REFERENCES on a column becomes a FOREIGN KEY
  // clause after the UNIQUE sets.
  const Case cases[] = {
      {"CREATE TABLE t (a INTEGER DEFAULT 5, b TEXT UNIQUE)", "CREATE TABLE t ( a INTEGER DEFAULT 5, b TEXT UNIQUE )"},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT UNIQUE ON CONFLICT IGNORE, c)",
       "CREATE TABLE t ( a INTEGER PRIMARY KEY, b TEXT UNIQUE ON CONFLICT IGNORE, c  )"},
      {"CREATE TABLE t (a varchar(3) PRIMARY KEY ON CONFLICT REPLACE, b float, c blob DEFAULT 'x')",
       "CREATE TABLE t ( a TEXT PRIMARY KEY ON CONFLICT REPLACE, b REAL, c BLOB DEFAULT 'x' )"},
      // What the plain pieces cannot carry is written too, so that the text
      // reads back as the same table.
      {"CREATE TABLE \"My T\" (\"select\" TEXT NOT NULL COLLATE nocase)",
       "CREATE TABLE \"my t\" ( \"select\" TEXT NOT NULL COLLATE NOCASE )"},
      {"CREATE TABLE t (a INT, b ANY, PRIMARY KEY (b, a DESC)) WITHOUT ROWID, STRICT",
       "CREATE TABLE t ( a INT, b ANY, PRIMARY KEY (b, a DESC) ) WITHOUT ROWID, STRICT"},
      {"CREATE TABLE t (a, b, PRIMARY KEY (b, a DESC)) WITHOUT ROWID",
       "CREATE TABLE t ( a , b , PRIMARY KEY (b, a DESC) ) WITHOUT ROWID"},
      {"CREATE TABLE t (a, b REFERENCES p (x) ON DELETE CASCADE, UNIQUE (b, a) ON CONFLICT FAIL)",
       "CREATE TABLE t ( a , b , UNIQUE (b, a) ON CONFLICT FAIL, FOREIGN KEY (b) REFERENCES p (x) ON DELETE CASCADE )"},
  };
  for (const Case& c : cases) {
    const BTreeTable t = table(c.sql);
    EXPECT_EQ(t.to_sql(), c.written) << c.sql;
    // The root page has to be handed over separately, since the written SQL does not hold it. The
    // comparisons that follow leave out the type names: a varchar column is written as TEXT and so
    // reads back with a different ty_str.
    BTreeTable back = table(t.to_sql(), t.root_page);
    EXPECT_EQ(back.primary_key_columns, t.primary_key_columns) << c.sql;
    EXPECT_EQ(back.unique_sets, t.unique_sets) << c.sql;
    EXPECT_EQ(back.foreign_keys, t.foreign_keys) << c.sql;
    EXPECT_EQ(back.has_rowid, t.has_rowid) << c.sql;
    EXPECT_EQ(back.is_strict, t.is_strict) << c.sql;
    // Fatal, because the loop below indexes both column lists by the length of one.
    ASSERT_EQ(back.columns.size(), t.columns.size()) << c.sql;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      EXPECT_EQ(back.columns[i].name, t.columns[i].name) << c.sql;
      EXPECT_EQ(back.columns[i].notnull, t.columns[i].notnull) << c.sql;
      EXPECT_EQ(back.columns[i].collation, t.columns[i].collation) << c.sql;
      EXPECT_EQ(back.columns[i].primary_key, t.columns[i].primary_key) << c.sql;
    }
  }
  // A default-built column has no name, which parsed text cannot produce. to_sql treats that as a
  // broken internal rule and throws, where bad input to from_sql comes back as an error value.
  BTreeTable unnamed;
  unnamed.name = "t";
  unnamed.columns.emplace_back();
  EXPECT_THROW((void)unnamed.to_sql(), InternalFault);
}

TEST(ColumnFrom, Definitions) {
  // Parses the statement and picks out its first column definition, so that Column::from can be
  // run without the table-level steps of from_sql.
  auto def = [](std::string_view sql) {
    auto t = BTreeTable::from_sql(sql, 2);  // only to check the text parses
    EXPECT_TRUE(t) << sql;
    quern_sqlite3_parser::lexer::sql::Parser p(sql);
    auto cmd = p.next();
    auto& body = std::get<ast::Stmt::CreateTable>(cmd.value()->stmt.node).body;
    // The lambda's deduced return type drops the reference, so the definition is copied out before
    // the parsed command that owns it goes away.
    return std::get<ast::CreateTableBody::ColumnsAndConstraints>(body.value).columns.begin()->second;
  };
  const Column v = Column::from(def("CREATE TABLE t (x varchar(10) NOT NULL)")).value();
  EXPECT_EQ(v.name, "x");
  EXPECT_EQ(v.ty, Type::Text);
  EXPECT_EQ(v.ty_str, "varchar");
  EXPECT_TRUE(v.notnull);
  EXPECT_FALSE(Column::from(def("CREATE TABLE t (x INTEGER NULL)")).value().notnull);
  const Column any = Column::from(def("CREATE TABLE t (x ANY)")).value();
  EXPECT_EQ(any.ty, Type::Numeric);
  // The declared type and the affinity are worked out separately: ANY gives Type::Numeric but blob
  // affinity.
  EXPECT_EQ(affinity(any.ty_str), Affinity::Blob);
  // Converted alone, a BIGINT key is marked as a rowid alias, while from_sql reports false for the
  // same column. The flag is final only once the whole table has been read.
  const Column big = Column::from(def("CREATE TABLE t (x BIGINT PRIMARY KEY)")).value();
  EXPECT_TRUE(big.is_rowid_alias);
  // The name is taken as written, quotes included; the folding seen in the table tests does not
  // happen in Column::from.
  EXPECT_EQ(Column::from(def("CREATE TABLE t (\"X y\" TEXT)")).value().name, "\"X y\"");
  const Column u = Column::from(def("CREATE TABLE t (x UNIQUE ON CONFLICT FAIL DEFAULT 3 COLLATE RTRIM)")).value();
  EXPECT_TRUE(u.unique);
  EXPECT_EQ(u.unique_conflict, ResolveType::Fail);
  EXPECT_EQ(u.collation, CollationSeq(CollationSeq::Rtrim));
  EXPECT_TRUE(u.default_);
  // An unknown collation is an error, not a broken assumption.
  ast::ColumnDefinition unknown = def("CREATE TABLE t (x)");
  // The constraint is attached to the syntax tree by hand, because def also runs the text through
  // from_sql, which would already reject the unknown collation.
  unknown.constraints.push_back({std::nullopt, ast::ColumnConstraint{ast::ColumnConstraint::Collate{ast::Name("foo")}}});
  const auto bad = Column::from(unknown);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Parse error: no such collation sequence: foo");
}

TEST(Affinity, TypeNames) {
  // Matching looks for upper-case parts of the name, so "integer" falls through to Numeric. The
  // order of the tests matters as well: FLOATING POINT is Integer because POINT contains INT,
  // which takes precedence over the FLOAT part.
  const std::pair<const char*, Affinity> cases[] = {
      {"INTEGER", Affinity::Integer}, {"BIGINT", Affinity::Integer},   {"VARCHAR", Affinity::Text},
      {"", Affinity::Blob},           {"ANY", Affinity::Blob},         {"DOUBLE PRECISION", Affinity::Real},
      {"NUMERIC", Affinity::Numeric}, {"BOOLEAN", Affinity::Numeric},  {"integer", Affinity::Numeric},
      {"FLOATING POINT", Affinity::Integer}, {"ANYTHING", Affinity::Blob}, {"DECIMAL", Affinity::Numeric},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(affinity(name), want) << name;
}

TEST(ViewFromSql, ReadsViews) {
  // The view's name and its listed columns are folded and unquoted, while the sql field keeps the
  // statement exactly as given.
  const auto v = View::from_sql("CREATE VIEW \"Sales\" (A, [b]) AS SELECT 1, 2", "Sales");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->name, "sales");
  EXPECT_EQ(v->explicit_column_names, (std::vector<std::string>{"a", "b"}));
  // Reading a view does not work out its result columns; only the names listed in the statement
  // are recorded.
  EXPECT_TRUE(v->columns.empty());
  EXPECT_EQ(v->sql, "CREATE VIEW \"Sales\" (A, [b]) AS SELECT 1, 2");
  ASSERT_TRUE(v->select);
  // Without a column list the names are absent, which differs from an empty list. TEMP, IF NOT
  // EXISTS and a schema qualifier are accepted too.
  EXPECT_EQ(View::from_sql("CREATE TEMP VIEW IF NOT EXISTS s.v AS SELECT 1", "v")->explicit_column_names, std::nullopt);
  const auto bad = View::from_sql("CREATE TABLE v (a)", "v");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "Corrupt database: malformed sqlite_schema entry: expected a CREATE VIEW statement for v, got: CREATE TABLE "
            "v (a)");
}

TEST(TableKinds, ColumnsAndCopies) {
  auto bt = std::make_shared<BTreeTable>(table("CREATE TABLE t (a, b)"));
  auto pseudo = std::make_shared<PseudoTable>(PseudoTable{{Column{}, Column{}, Column{}}});
  auto vt = std::make_shared<VirtualTable>(VirtualTable{"v", {Column{}}});
  auto view = std::make_shared<View>();
  // The smallest possible plan: clone makes a full copy, which is what copying a subquery table
  // needs, because a unique_ptr cannot be copied.
  struct Plan : SubqueryPlan {
    int n = 0;
    std::unique_ptr<SubqueryPlan> clone() const override { return std::make_unique<Plan>(*this); }
  };
  const Table tables[] = {Table(bt), Table(pseudo), Table(vt),
                          Table(FromClauseSubquery("s", std::make_unique<Plan>(), {Column{}})), Table(view)};
  // Goes by position with the tables above: two parsed columns, three pseudo columns, one each for
  // the virtual table and the subquery, none for the empty view.
  const std::size_t counts[] = {2, 3, 1, 1, 0};
  for (std::size_t i = 0; i < std::size(tables); ++i) {
    EXPECT_EQ(tables[i].columns().size(), counts[i]) << i;
    // The count is the first index past the end, and asking for it has to give a null pointer.
    EXPECT_EQ(tables[i].get_column_at(counts[i]), nullptr) << i;
    // For the view, subtracting one from an unsigned zero would wrap round to a huge index.
    if (counts[i] > 0) {
      EXPECT_NE(tables[i].get_column_at(counts[i] - 1), nullptr) << i;
    }
  }
  // Copying a Table that holds a B-tree table shares the same object, so a change made through one
  // copy is seen through the other.
  const Table bt_copy = tables[0];
  EXPECT_EQ(bt_copy.btree()->get(), bt.get());
  // A copied subquery gets a plan of its own through clone, so the two copies never own the same
  // plan.
  const Table sub_copy = tables[3];
  ASSERT_NE(sub_copy.subquery()->plan, nullptr);
  EXPECT_NE(sub_copy.subquery()->plan.get(), tables[3].subquery()->plan.get());
}

}  // namespace
}  // namespace quern_core
