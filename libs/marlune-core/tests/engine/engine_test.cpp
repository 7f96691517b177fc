// The engine end to end: images opened from bytes, statements prepared on a
// connection, bound and stepped.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "quern_core/translate/schema.hpp"
#include "quern_core/translate/translate.hpp"
#include "quern_sqlite3_parser/lexer/parser.hpp"

namespace quern_core::engine_test {
namespace {

namespace insn = vdbe::insn;
// Takes the engine from a database image to result rows and, in some tests, to the compiled
// program. The Engine fixture opens a two-table image for each test and hands out prepared
// statements to bind and run. The EngineOpen tests build or alter their own images to see how
// opening one behaves. The tests on compiled shapes read a program's instruction list through
// kinds and all_of instead of its rows, and the last two need no database at all, working on the
// schema row emitter and on parameter numbering.
Value i64(std::int64_t v) { return Value::from_i64(v); }
Value text(const char* s) { return Value::build_text(s); }

Bytes registry_image() {
  ImageBuilder b;
  // Code 4326 occurs under two authorities, so a lookup needs both auth_name and code to reach a
  // single row.
  b.table("crs", "CREATE TABLE crs(auth_name TEXT NOT NULL, code INTEGER NOT NULL, name TEXT)",
          {{1, {text("EPSG"), i64(4326), text("WGS 84")}},
           {2, {text("EPSG"), i64(4258), text("ETRS89")}},
           {3, {text("IGNF"), i64(4326), text("other")}}});
  // An INTEGER PRIMARY KEY column is the rowid itself. Its value 9001 is therefore the key of the
  // row, and its place in the record is left as a default Value.
  b.table("unit", "CREATE TABLE unit(code INTEGER PRIMARY KEY, factor REAL)", {{9001, {Value(), Value::from_f64(1.0)}}});
  return b.bytes();
}

class Engine : public ConnectionTest {
 protected:
  void SetUp() override { open(registry_image()); }

  // Throws when the statement does not prepare, which ends the test with the SQL and the message.
  // An ASSERT cannot be used here because the function returns a value.
  Statement prepare(std::string_view sql) {
    auto s = conn_->prepare(sql);
    if (!s) throw std::runtime_error(std::string(sql) + ": " + s.error().message());
    return std::move(*s);
  }
};

TEST_F(Engine, OpensTheSchemaAndRunsBoundLookups) {
  EXPECT_TRUE(conn_->schema->schema.get_btree_table("crs"));

  // :auth is the first parameter in the text and gets number 1; ?2 states its own number.
  Statement s = prepare("SELECT name, code FROM crs WHERE auth_name = :auth AND code = ?2");
  EXPECT_EQ(s.parameters().index_of(":auth"), 1u);
  s.bind_at(1, text("EPSG"));
  s.bind_at(2, i64(4258));
  s.bind_at(2, i64(4326));  // a second binding replaces the first
  s.bind_at(9, i64(0));     // never read: ignored
  Ran r = run(s);
  ASSERT_FALSE(r.error) << r.error->message();
  // With the second binding in force the lookup is for 4326. Had 4258 stayed bound, the name would
  // be 'ETRS89'.
  EXPECT_EQ(r.rows, (Rows{{text("WGS 84"), i64(4326)}}));

  // The primary key value is read back from the rowid, so this goes straight to row 9001.
  EXPECT_EQ(rows_of("SELECT factor FROM unit WHERE code = 9001"), (Rows{{Value::from_f64(1.0)}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM crs").size(), 1u);
}

TEST_F(Engine, NamedAndBareParametersBindApart) {
  // :a takes number 1 and the bare ? the next one, 2, so the two values must not end up in each
  // other's place.
  Statement s = prepare("SELECT :a, ?");
  s.bind_at(1, text("named"));
  s.bind_at(2, text("bare"));
  EXPECT_EQ(run(s).rows, (Rows{{text("named"), text("bare")}}));

  // The WHERE terms are read first, as the seek key and a filter; each
  // parameter still takes the value bound at its place in the text.
  Statement k = prepare("SELECT ?, name FROM crs WHERE auth_name = :auth AND code = ?");
  // The numbers follow the text: the ? in the select list is 1, :auth is 2 and the last ? is 3.
  EXPECT_EQ(k.parameters().index_of(":auth"), 2u);
  EXPECT_EQ(k.parameters().count(), 3u);
  k.bind_at(1, text("label"));
  k.bind_at(2, text("IGNF"));
  k.bind_at(3, i64(4326));
  // 'other' is the name stored for IGNF and 4326. With the values bound in the order the WHERE
  // terms are read, the row would not be found.
  EXPECT_EQ(run(k).rows, (Rows{{text("label"), text("other")}}));
}

TEST_F(Engine, ColumnNamesAndDeclaredTypes) {
  Statement s = prepare("SELECT code, code + 1, name AS n FROM crs");
  ASSERT_EQ(s.num_columns(), 3u);
  EXPECT_EQ(s.get_column_name(0), "code");
  // An expression without alias is named by its SQL text.
  EXPECT_EQ(s.get_column_name(1), "crs.code + 1");
  EXPECT_EQ(s.get_column_name(2), "n");
  EXPECT_EQ(s.get_column_decl_type(0), std::optional<std::string>("INTEGER"));
  // The declared type comes from a table column. The sum has none, while the aliased name in the
  // next column keeps its TEXT.
  EXPECT_EQ(s.get_column_decl_type(1), std::nullopt);
  EXPECT_EQ(s.get_column_decl_type(2), std::optional<std::string>("TEXT"));
  // One past the last column the two calls differ: the declared type is simply absent, but asking
  // for the name throws.
  EXPECT_EQ(s.get_column_decl_type(3), std::nullopt);
  EXPECT_THROW((void)s.get_column_name(3), InternalFault);
}

TEST_F(Engine, TransactionStatementsRun) {
  EXPECT_TRUE(rows_of("BEGIN").empty());
  // BEGIN switches auto_commit off on the connection and COMMIT switches it on again; the read in
  // between runs inside the open transaction.
  EXPECT_FALSE(conn_->auto_commit);
  EXPECT_EQ(rows_of("SELECT name FROM crs WHERE code = 4258"), (Rows{{text("ETRS89")}}));
  EXPECT_TRUE(rows_of("COMMIT").empty());
  EXPECT_TRUE(conn_->auto_commit);

  // A COMMIT with nothing to commit prepares without complaint. The error appears when it is run,
  // so it is looked for in the result of run.
  Statement commit = prepare("COMMIT");
  Ran r = run(commit);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "Transaction error: cannot commit - no transaction is active");
}

TEST_F(Engine, PrepareTakesTheFirstCommandOnly) {
  // Empty text, blanks and a lone comment all hold no command.
  for (const char* sql : {"", "   ", "-- nothing\n"}) {
    EXPECT_EQ(error_of(conn_->prepare(sql)), "Invalid argument supplied: The supplied SQL string contains no statements")
        << sql;
    // query accepts the same texts: it succeeds and returns an empty result where prepare reports
    // an error.
    auto q = conn_->query(sql);
    ASSERT_TRUE(q);
    EXPECT_FALSE(*q);
  }
  Statement two = prepare("SELECT 1; SELECT 2, 3");
  // Only the first SELECT is compiled, so the result is one row of one column.
  EXPECT_EQ(run(two).rows, (Rows{{i64(1)}}));
  // A misspelt keyword is told apart by the kind of error; its message is not compared.
  EXPECT_EQ(conn_->prepare("SELEC 1").error().kind(), QuernError::LexerError);

  EXPECT_EQ(error_of(conn_->prepare("EXPLAIN QUERY PLAN SELECT * FROM crs")),
            "Parse error: EXPLAIN QUERY PLAN is not supported via Connection::prepare(); use Connection::query() "
            "or Connection::execute() instead");
  // query is the way in for EXPLAIN QUERY PLAN. INSERT gets a message naming it, while CREATE
  // TABLE falls under the general one.
  EXPECT_EQ(error_of(conn_->query("EXPLAIN QUERY PLAN INSERT INTO crs VALUES (1, 2, 3)")),
            "Parse error: EXPLAIN QUERY PLAN is not supported for INSERT statements");
  EXPECT_EQ(error_of(conn_->query("EXPLAIN QUERY PLAN CREATE TABLE x(a)")),
            "Parse error: EXPLAIN QUERY PLAN is only supported for SELECT, UPDATE, and DELETE statements");
  // explain_query_plan wants a parsed statement, so the text goes through the parser first and the
  // statement is moved out of the result.
  quern_sqlite3_parser::lexer::sql::Parser parser("SELECT * FROM crs");
  auto parsed = parser.next();
  ASSERT_TRUE(parsed && *parsed);
  auto plan = conn_->explain_query_plan(std::move((*parsed)->stmt));
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_NE(plan->find("crs"), std::string::npos);

  // EXPLAIN gives the listing of the statement as rows.
  Statement explain = prepare("EXPLAIN SELECT 1");
  // The columns are those of the listing, not the single column of SELECT 1.
  EXPECT_EQ(explain.num_columns(), 8u);
  EXPECT_EQ(explain.get_column_name(1), "opcode");
}

TEST_F(Engine, UnsupportedStatementsAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"VACUUM", "VACUUM not supported yet"},
      {"REINDEX", "REINDEX not supported yet"},
      {"ATTACH 'x' AS y", "ATTACH not supported yet"},
      {"DETACH y", "DETACH not supported yet"},
      {"CREATE TRIGGER t AFTER INSERT ON crs BEGIN SELECT 1; END", "CREATE TRIGGER not supported yet"},
      {"DROP TRIGGER t", "DROP TRIGGER not supported yet"},
      {"CREATE TEMP VIEW v AS SELECT 1", "TEMPORARY view not supported yet"},
      {"CREATE VIEW crs AS SELECT 1", "Table crs already exists"},
      {"DROP VIEW gone", "no such view: gone"},
      {"DROP VIEW crs", "use DROP TABLE to delete table crs"},
      {"INSERT INTO crs VALUES (1, 2)", "table crs has 3 columns but 2 values were supplied"},
  };
  // The prefix is the same for all cases and is added here, so the table above holds just the part
  // that differs. All of them are refused by prepare, before a step.
  for (const auto& [sql, message] : cases)
    EXPECT_EQ(error_of(conn_->prepare(sql)), std::string("Parse error: ") + message) << sql;
  // With IF NOT EXISTS or IF EXISTS the same two situations, a name already taken and a view that
  // is not there, prepare without an error.
  EXPECT_TRUE(conn_->prepare("CREATE VIEW IF NOT EXISTS crs AS SELECT 1"));
  EXPECT_TRUE(conn_->prepare("DROP VIEW IF EXISTS gone"));
}

TEST_F(Engine, ConnectionsKeepTheirOwnSchemaAndRegisterTheBuiltins) {
  auto other = db_->connect();
  ASSERT_TRUE(other);
  // Each reads the schema of its own snapshot.
  EXPECT_NE((*other)->schema.get(), conn_->schema.get());
  EXPECT_TRUE((*other)->schema->schema.get_btree_table("crs"));
  EXPECT_NE((*other)->pager.get(), conn_->pager.get());
  EXPECT_TRUE(conn_->registry.resolve_function("uuid4_str"));
  EXPECT_TRUE(conn_->registry.resolve_function("time_now"));
  // Function names are looked up in the registry exactly as written: the lower-case form is found
  // and the upper-case one is not.
  EXPECT_FALSE(conn_->registry.resolve_function("UUID4_STR"));
  // The database lives on with its connection.
  db_.reset();
  // The fixture has let go of its pointer to the database, so the query works only if the
  // connection keeps what it needs alive.
  EXPECT_EQ(rows_of("SELECT name FROM crs WHERE code = 4258"), (Rows{{text("ETRS89")}}));
}

TEST(EngineOpen, RejectsBadHeaders) {
  Bytes image = registry_image();
  // The SQLite file header is 100 bytes long, so 99 bytes are one short of it.
  EXPECT_EQ(error_of(Database::open_from_bytes(std::span(image).first(99), false)), "File is not a database");
  Bytes bad = image;
  // Changes the first letter of the signature at the start of the file.
  bad[0] = 'T';
  EXPECT_EQ(error_of(Database::open_from_bytes(bad, false)), "File is not a database");
  // The page size is stored high byte first in bytes 16 and 17, so 0x03 0x00 is 3 * 256 = 768. A
  // valid size is a power of two from 512 up: 768 is not a power of two, 0 is no size and 256 is
  // too small.
  for (auto [hi, lo, value] : {std::tuple{0x03, 0x00, 768}, std::tuple{0x00, 0x00, 0}, std::tuple{0x01, 0x00, 256}}) {
    // Starts from the good image again, so the signature changed above does not hide the page size
    // error.
    bad = image;
    bad[16] = static_cast<std::uint8_t>(hi);
    bad[17] = static_cast<std::uint8_t>(lo);
    EXPECT_EQ(error_of(Database::open_from_bytes(bad, false)),
              "Corrupt database: invalid page size " + std::to_string(value) + " in database header");
  }
  // The version text is that of the first image opened.
  ASSERT_TRUE(Database::open_from_bytes(image, false));
  const auto first = database_version();
  ASSERT_TRUE(first);
  Bytes other = image;
  // Byte 99 is the last byte of the header's library version number. Flipping its lowest bit gives
  // an image that still opens but carries another version.
  other[99] ^= 1;
  ASSERT_TRUE(Database::open_from_bytes(other, false));
  // The value is shared by the whole process, so the test compares it before and after instead of
  // expecting a fixed text: an earlier test may have opened the first image.
  EXPECT_EQ(database_version(), first);
}

TEST(EngineOpen, CopiesTheImageAndLoadsStatistics) {
  ImageBuilder b;
  b.table("t", "CREATE TABLE t(a INTEGER, b TEXT)", {{1, {i64(1), text("x")}}});
  // This is the table in which SQLite keeps statistics. The row has no index name and speaks of
  // the table as a whole.
  b.table("sqlite_stat1", "CREATE TABLE sqlite_stat1(tbl,idx,stat)", {{1, {text("t"), Value(), text("1000")}}});
  // Held by pointer so that the bytes can be freed while the database is still in use.
  auto image = std::make_unique<Bytes>(b.bytes());
  auto db = Database::open_from_bytes(*image, false);
  ASSERT_TRUE(db) << db.error().message();
  // From here on the caller's bytes are gone. The SELECT below can succeed only from a copy made
  // when the database was opened.
  image.reset();
  // Checks that an entry for the table was loaded on opening; the number in it is not compared.
  EXPECT_EQ((*db)->schema->schema.stats().tables.count("t"), 1u);
  auto conn = (*db)->connect();
  ASSERT_TRUE(conn);
  auto s = (*conn)->prepare("SELECT b FROM t");
  ASSERT_TRUE(s);
  EXPECT_EQ(run(*s).rows, (Rows{{text("x")}}));
}

// A table keyed by (auth, code) without rowid, with one index that already
// holds part of the key (src, auth) and one that holds none of it (name).
// Their entries end with the key columns they lack, and the row is reached
// by seeking the table's key with them.
TEST(EngineOpen, WithoutRowidTableReadThroughSecondaryIndexes) {
  ImageBuilder b;
  // The table is itself a key-ordered B-tree, so its rows are given as whole records sorted by
  // auth and then code, without rowids.
  b.keyed("table", "pt", "pt",
          "CREATE TABLE pt(auth TEXT NOT NULL, code INTEGER NOT NULL, name TEXT, src INTEGER, "
          "CONSTRAINT pk_pt PRIMARY KEY (auth, code)) WITHOUT ROWID",
          {{text("A"), i64(1), text("one"), i64(10)},
           {text("A"), i64(2), text("two"), i64(20)},
           {text("B"), i64(1), text("three"), i64(10)}});
  // The entry is src, auth, code. auth is already an index column and is not repeated, so only
  // code is added at the end.
  b.keyed("index", "pt_src", "pt", "CREATE INDEX pt_src ON pt(src, auth)",
          {{i64(10), text("A"), i64(1)}, {i64(10), text("B"), i64(1)}, {i64(20), text("A"), i64(2)}});
  // This index has no key column of its own, so both auth and code follow the name.
  b.keyed("index", "pt_name", "pt", "CREATE INDEX pt_name ON pt(name)",
          {{text("one"), text("A"), i64(1)}, {text("three"), text("B"), i64(1)}, {text("two"), text("A"), i64(2)}});
  auto db = Database::open_from_bytes(b.bytes(), false);
  ASSERT_TRUE(db) << db.error().message();
  auto conn = (*db)->connect();
  ASSERT_TRUE(conn);
  // The cases cover an index that needs the table for the name, a seek on both columns of an
  // index, text compared with an integer column, a range, and the primary key itself. The first
  // has no ORDER BY and expects its two rows in index order, auth 'A' before 'B'.
  const std::vector<std::pair<const char*, Rows>> cases = {
      {"SELECT code, name FROM pt WHERE src = 10", {{i64(1), text("one")}, {i64(1), text("three")}}},
      {"SELECT code, name FROM pt WHERE src = 10 AND auth = 'B'", {{i64(1), text("three")}}},
      // A text key meets the INTEGER column as the comparison would: as 20.
      {"SELECT auth, code, name FROM pt WHERE src = '20'", {{text("A"), i64(2), text("two")}}},
      {"SELECT auth, src FROM pt WHERE name = 'three'", {{text("B"), i64(10)}}},
      {"SELECT name FROM pt WHERE name > 'p' ORDER BY name", {{text("three")}, {text("two")}}},
      {"SELECT src FROM pt WHERE auth = 'A' AND code = 2", {{i64(20)}}},
  };
  for (const auto& [sql, expected] : cases) {
    auto s = (*conn)->prepare(sql);
    ASSERT_TRUE(s) << sql << ": " << s.error().message();
    Ran r = run(*s);
    ASSERT_FALSE(r.error) << sql << ": " << r.error->message();
    EXPECT_EQ(r.rows, expected) << sql;
  }
}

TEST(EngineOpen, SkipsSchemaRowsThatDoNotLoad) {
  ImageBuilder b;
  b.table("t", "CREATE TABLE t(a)", {{1, {i64(7)}}});
  // The schema row is well formed, but the module it names is not registered, so this entry cannot
  // be loaded.
  b.schema_row({text("table"), text("v"), text("v"), i64(0), text("CREATE VIRTUAL TABLE v USING nomodule()")});
  ::testing::internal::CaptureStderr();
  // Standard error is captured around the open alone, so the exact comparison below sees nothing
  // but what opening wrote.
  auto db = Database::open_from_bytes(b.bytes(), false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(db) << db.error().message();
  // A schema row that does not load costs a warning, not the database: the open succeeds and the
  // ordinary table is there.
  EXPECT_EQ(err, "\tWarning: Virtual table module not found: nomodule\n");
  EXPECT_TRUE((*db)->schema->schema.get_btree_table("t"));
}

// ---------------------------------------------------------------------------
// Compiled shapes

std::vector<std::size_t> kinds(const vdbe::Program& p) {
  // Reduces a program to the kind of each instruction, as its position in the variant. Two
  // programs compare equal when they run the same kinds in the same order, whatever their operands
  // are.
  std::vector<std::size_t> out;
  for (const auto& [i, f] : p.instructions) out.push_back(i.index());
  return out;
}

// Collects the instructions of one type in program order. The pointers lead into the program
// passed in, so it has to outlive them. Calling this on a temporary is fine as long as the result
// is used up within the same expression.
template <class T>
std::vector<const T*> all_of(const vdbe::Program& p) {
  std::vector<const T*> out;
  for (const auto& [i, f] : p.instructions)
    if (const T* x = std::get_if<T>(&i)) out.push_back(x);
  return out;
}

TEST_F(Engine, TransactionStatementsCompile) {
  auto compiled = [&](const char* sql) { return prepare(sql).program(); };
  const auto begin_immediate = compiled("BEGIN IMMEDIATE");
  const auto begin_exclusive = compiled("BEGIN EXCLUSIVE");
  // IMMEDIATE and EXCLUSIVE compile to the same sequence of instructions; operands are not part of
  // this comparison.
  EXPECT_EQ(kinds(begin_immediate), kinds(begin_exclusive));
  ASSERT_EQ(all_of<insn::Transaction>(begin_immediate).size(), 1u);
  EXPECT_TRUE(all_of<insn::Transaction>(begin_immediate)[0]->write);
  // A plain BEGIN has no Transaction instruction, unlike IMMEDIATE, which has one that asks for
  // write access at once.
  EXPECT_TRUE(all_of<insn::Transaction>(compiled("BEGIN")).empty());
  EXPECT_EQ(kinds(compiled("BEGIN")), kinds(compiled("BEGIN DEFERRED")));
  EXPECT_EQ(kinds(compiled("COMMIT")), kinds(compiled("END TRANSACTION")));
  const auto rollback_to = compiled("ROLLBACK TO sp");
  // ROLLBACK TO works on a savepoint and must not touch auto_commit, whereas the plain ROLLBACK
  // further down does so through AutoCommit.
  EXPECT_TRUE(all_of<insn::AutoCommit>(rollback_to).empty());
  ASSERT_EQ(all_of<insn::Savepoint>(rollback_to).size(), 1u);
  EXPECT_EQ(all_of<insn::Savepoint>(rollback_to)[0]->op, vdbe::SavepointOp::RollbackTo);
  EXPECT_EQ(all_of<insn::Savepoint>(compiled("RELEASE sp"))[0]->op, vdbe::SavepointOp::Release);
  // The savepoint's name is kept as written, with its quotes and its capital letter.
  EXPECT_EQ(all_of<insn::Savepoint>(compiled("SAVEPOINT \"Sp\""))[0]->name, "\"Sp\"");
  // Kept in a variable because the pointers in rollback are used over several statements; a
  // temporary program would be gone by then.
  const vdbe::Program rollback_program = compiled("ROLLBACK");
  const auto rollback = all_of<insn::AutoCommit>(rollback_program);
  ASSERT_EQ(rollback.size(), 1u);
  EXPECT_TRUE(rollback[0]->rollback);
  EXPECT_FALSE(compiled("SELECT 1").counts_changes);
}

TEST_F(Engine, CreateAndDropViewWriteTheSchemaTable) {
  const vdbe::Program create = prepare("CREATE VIEW v(x) AS SELECT code FROM crs").program();
  const auto strings = all_of<insn::String8>(create);
  // The four strings are the type, the name, the table name and the SQL text. The root page is a
  // number and so is not among them.
  ASSERT_EQ(strings.size(), 4u);
  EXPECT_EQ(strings[0]->value, "view");
  // The stored text is written out from the parsed statement and not copied: v(x) comes back as v
  // (x).
  EXPECT_EQ(strings[3]->value, "CREATE VIEW v (x) AS SELECT code FROM crs");
  ASSERT_EQ(all_of<insn::ParseSchema>(create).size(), 1u);
  // Limits the reload of the schema to the rows that belong to the new view.
  EXPECT_EQ(all_of<insn::ParseSchema>(create)[0]->where_clause,
            std::optional<std::string>("tbl_name = 'v' AND type != 'trigger'"));
  ASSERT_EQ(all_of<insn::SetCookie>(create).size(), 1u);

  // The view is put straight into the schema in memory so that DROP VIEW has something to resolve.
  // No schema row exists for it, which does not matter because the program is compiled and not
  // run.
  auto view = std::make_shared<View>();
  view->name = "w";
  conn_->schema->schema.add_view(view);
  const vdbe::Program drop = prepare("DROP VIEW w").program();
  ASSERT_EQ(all_of<insn::DropTable>(drop).size(), 1u);
  EXPECT_EQ(all_of<insn::DropTable>(drop)[0]->table_name, "w");
  // The single Delete removes the schema row; a view has no rows of its own to delete.
  EXPECT_EQ(all_of<insn::Delete>(drop).size(), 1u);
}

// Creating a view writes its schema row and reloads the schema through the
// connection's own statements; dropping it takes it away again.
TEST_F(Engine, CreatedViewsReachTheSchema) {
  EXPECT_TRUE(rows_of("CREATE VIEW v(x) AS SELECT code FROM crs WHERE code = 4326").empty());
  // The view must be known in memory as soon as the statement ends, and its row must be readable
  // from the schema table as well.
  EXPECT_TRUE(conn_->schema->schema.get_table("v"));
  EXPECT_EQ(rows_of("SELECT type, name, tbl_name FROM sqlite_schema WHERE name = 'v'"),
            (Rows{{text("view"), text("v"), text("v")}}));
  EXPECT_TRUE(rows_of("DROP VIEW v").empty());
  // Dropping has to undo both halves: the entry in memory and the row in the table.
  EXPECT_FALSE(conn_->schema->schema.get_table("v"));
  EXPECT_TRUE(rows_of("SELECT name FROM sqlite_schema WHERE name = 'v'").empty());
}

TEST(SchemaEntry, EmitsOneRowPerCall) {
  vdbe::ProgramBuilder b(vdbe::ProgramBuilderOptions{});
  // Two calls on one builder, one for each form: a view with root 0 and an SQL text, then an
  // automatic index with its root page in register 7 and no text.
  emit_schema_entry(b, 0, SchemaEntryType::View, "v", "v", 0, "CREATE VIEW v AS SELECT 1");
  emit_schema_entry(b, 0, SchemaEntryType::Index, "sqlite_autoindex_t_1", "t", 7, std::nullopt);
  std::vector<std::size_t> k;
  for (std::size_t i = 0; i < b.instruction_count(); ++i) k.push_back(b.insn_at(i).index());
  // Builds a default instruction of the wanted type just to learn its position in the variant, the
  // same number that index() gives for the emitted ones.
  const auto idx = [](auto tag) { return vdbe::Insn(decltype(tag){}).index(); };
  // With root 0 the page is written as a constant by Integer, and the SQL text is a fourth
  // String8.
  const std::vector<std::size_t> view_row = {idx(insn::NewRowid{}), idx(insn::String8{}), idx(insn::String8{}),
                                             idx(insn::String8{}), idx(insn::Integer{}), idx(insn::String8{}),
                                             idx(insn::MakeRecord{}), idx(insn::Insert{})};
  // Here the page number is known only at run time, so it is copied from a register, and the
  // missing SQL text becomes a Null.
  const std::vector<std::size_t> index_row = {idx(insn::NewRowid{}), idx(insn::String8{}), idx(insn::String8{}),
                                              idx(insn::String8{}), idx(insn::Copy{}), idx(insn::Null{}),
                                              idx(insn::MakeRecord{}), idx(insn::Insert{})};
  std::vector<std::size_t> both = view_row;
  both.insert(both.end(), index_row.begin(), index_row.end());
  EXPECT_EQ(k, both);
  // The view's row takes instructions 0 to 7, so the second row starts at 8. After its NewRowid
  // and three strings at 9 to 11, the Copy stands at 12.
  const auto* copy = std::get_if<insn::Copy>(&b.insn_at(12));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->src_reg, 7u);
  EXPECT_EQ(copy->amount, 1u);
  const auto* first = std::get_if<insn::NewRowid>(&b.insn_at(0));
  const auto* second = std::get_if<insn::NewRowid>(&b.insn_at(8));
  // Each call takes a rowid register of its own, so the second row does not reuse the first one's.
  EXPECT_NE(first->rowid_reg, second->rowid_reg);
}

TEST(ParameterNumbering, FollowsTheReferenceForms) {
  vdbe::Parameters p;
  // An unnamed parameter gets the number after the highest so far. A name seen before keeps its
  // number, and the leading sign is part of the name, so :a is 3 and @a is 4. A written number
  // stands for itself.
  EXPECT_EQ(*p.push(""), 1u);
  EXPECT_EQ(*p.push(""), 2u);
  EXPECT_EQ(*p.push(":a"), 3u);
  EXPECT_EQ(*p.push(":a"), 3u);
  EXPECT_EQ(*p.push("@a"), 4u);
  EXPECT_EQ(*p.push("5"), 5u);
  EXPECT_EQ(*p.push("$b"), 6u);
  // Going back to 2 does not lower the count: the highest is still 6, so the next unnamed
  // parameter is 7.
  EXPECT_EQ(*p.push("2"), 2u);
  EXPECT_EQ(*p.push(""), 7u);
  // Nine pushes give nine entries, the repeated :a included, although the highest number is 7.
  EXPECT_EQ(p.entries().size(), 9u);
  EXPECT_EQ(p.index_of(":a"), 3u);
  // Without its sign the name is unknown, and 0 stands for not found because numbers start at 1.
  EXPECT_EQ(p.index_of("a"), 0u);

  // Looking a numbered reference up again adds no entry; an unknown one
  // is pushed.
  EXPECT_EQ(*p.index_for(":a"), 3u);
  EXPECT_EQ(*p.index_for("__param_2"), 2u);
  EXPECT_EQ(*p.index_for("5"), 5u);
  EXPECT_EQ(p.entries().size(), 9u);
  // The highest number is 7, so a new name gets 8. __param_10 then states 10 and leaves 9 unused,
  // and the next unnamed one continues from there with 11. These three calls bring the entries
  // from 9 to 12.
  EXPECT_EQ(*p.index_for(":new"), 8u);
  EXPECT_EQ(*p.index_for("__param_10"), 10u);
  EXPECT_EQ(*p.index_for(""), 11u);
  EXPECT_EQ(p.entries().size(), 12u);

  // A numbered reference is written in the statement, so a number that is
  // no index is the statement's error; the "__param_" names are the
  // optimiser's own.
  const std::pair<const char*, const char*> bad[] = {
      {"0", "Parse error: failed to parse parameter index '0': number would be zero for non-zero type"},
      {"__param_", "Internal error: failed to parse parameter index '': cannot parse integer from empty string"},
      {"__param_x", "Internal error: failed to parse parameter index 'x': invalid digit found in string"},
      {"99999999999999999999", "Parse error: failed to parse parameter index '99999999999999999999': number too "
                               "large to fit in target type"},
  };
  // Zero, no digits, a character that is no digit and a number too large each have their own
  // message.
  for (const auto& [name, message] : bad) EXPECT_EQ(error_of(p.push(name)), message) << name;
}

}  // namespace
}  // namespace quern_core::engine_test
