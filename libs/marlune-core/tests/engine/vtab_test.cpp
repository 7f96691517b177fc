// Virtual tables of extension modules end to end: CREATE VIRTUAL TABLE, the
// module callbacks each statement reaches, constraints and ordering handed
// to best_idx, table-valued functions, failures of every callback, stored
// virtual tables across schema reloads.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "test_modules.hpp"

namespace quern_core::engine_test {
namespace {

namespace insn = vdbe::insn;

Value i64(std::int64_t v) { return Value::from_i64(v); }
Value text(const char* s) { return Value::build_text(s); }
const Value null;

template <class T>
std::size_t count_of(const vdbe::Program& p) {
  std::size_t n = 0;
  for (const auto& [i, f] : p.instructions) n += std::holds_alternative<T>(i) ? 1 : 0;
  return n;
}

Bytes base_image() {
  ImageBuilder b;
  b.table("t", "CREATE TABLE t(a INTEGER, b TEXT)",
          {{1, {i64(1), text("one")}}, {2, {i64(2), text("two")}}, {3, {i64(3), text("three")}}});
  b.table("log", "CREATE TABLE log(msg TEXT)", {});
  return b.bytes();
}

class VTab : public ConnectionTest {
 protected:
  void SetUp() override {
    reset_modules();
    open(base_image());
  }
  void TearDown() override {
    conn_.reset();
    db_.reset();
  }
  void open(const Bytes& image) {
    ConnectionTest::open(image);
    if (conn_) register_test_modules(conn_->registry);
  }
  void make_kv() {
    rows_of("CREATE VIRTUAL TABLE kv USING kv(a, 'b c')");
    rows_of("INSERT INTO kv VALUES ('b', 20), ('a', 10), ('c', 30)");
  }
};

TEST_F(VTab, CreateStoresTheTableAndPassesTheArgumentTexts) {
  const vdbe::Program program = compiled("CREATE VIRTUAL TABLE kv USING kv(a, 'b c')");
  EXPECT_EQ(count_of<insn::VCreate>(program), 1u);
  EXPECT_TRUE(modules().tables.empty()) << "compiling calls no module";

  rows_of("CREATE VIRTUAL TABLE kv USING kv(a, 'b c')");
  ASSERT_EQ(modules().tables.size(), 1u);
  EXPECT_EQ(modules().tables[0]->args, (std::vector<std::string>{"a", "'b c'"}));
  EXPECT_EQ(rows_of("SELECT type, name, tbl_name, rootpage, sql FROM sqlite_schema WHERE name = 'kv'"),
            (Rows{{text("table"), text("kv"), text("kv"), i64(0), text("CREATE VIRTUAL TABLE  kv USING kv(a, 'b c')")}}));
  const auto table = conn_->schema->schema.get_table("kv");
  ASSERT_TRUE(table && table->virtual_table());
  EXPECT_EQ(table->columns().size(), 2u);

  // Without arguments (or with empty parentheses) no argument record and no
  // parentheses in the stored text.
  rows_of("CREATE VIRTUAL TABLE IF NOT EXISTS bare USING kv()");
  EXPECT_EQ(rows_of("SELECT sql FROM sqlite_schema WHERE name = 'bare'"),
            (Rows{{text("CREATE VIRTUAL TABLE IF NOT EXISTS  bare USING kv")}}));
  EXPECT_EQ(modules().tables.back()->args, std::vector<std::string>{});
  // IF NOT EXISTS of an existing name touches neither module nor schema.
  const vdbe::Program again = compiled("CREATE VIRTUAL TABLE IF NOT EXISTS kv USING kv");
  EXPECT_EQ(count_of<insn::VCreate>(again), 0u);
  rows_of("CREATE VIRTUAL TABLE IF NOT EXISTS kv USING kv");
  EXPECT_EQ(modules().tables.size(), 2u);
}

TEST_F(VTab, CreateErrors) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"CREATE VIRTUAL TABLE x USING nope", "Parse error: no such module: nope"},
      {"CREATE VIRTUAL TABLE x USING KV", "Parse error: no such module: KV"},
      {"CREATE VIRTUAL TABLE x USING series", "Parse error: module series is not a virtual table"},
      {"CREATE VIRTUAL TABLE t USING kv", "Parse error: Table t already exists"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.sql), c.message) << c.sql;
  EXPECT_TRUE(modules().tables.empty());
}

TEST_F(VTab, RowsGoInAndComeOutThroughTheModule) {
  make_kv();
  EXPECT_EQ(conn_->last_insert_rowid, 3);
  EXPECT_EQ(rows_of("SELECT key, value FROM kv"),
            (Rows{{text("a"), i64(10)}, {text("b"), i64(20)}, {text("c"), i64(30)}}));
  EXPECT_EQ(rows_of("SELECT rowid, key FROM kv WHERE key = 'b'"), (Rows{{i64(1), text("b")}}));

  rows_of("INSERT INTO kv(value, key) VALUES (40, 'd')");
  EXPECT_EQ(conn_->changes, 1);
  EXPECT_EQ(rows_of("SELECT last_insert_rowid()"), (Rows{{i64(4)}}));

  rows_of("UPDATE kv SET value = value + 1 WHERE key = 'a' OR key = 'd'");
  EXPECT_EQ(conn_->changes, 2);
  rows_of("DELETE FROM kv WHERE value = 20");
  EXPECT_EQ(rows_of("SELECT key, value FROM kv"), (Rows{{text("a"), i64(11)}, {text("c"), i64(30)}, {text("d"), i64(41)}}));
  // The module filters the rows a DELETE or an UPDATE visits.
  rows_of("DELETE FROM kv WHERE key = 'c'");
  EXPECT_EQ(modules().filter_args, std::vector<std::string>{"c"});
  rows_of("UPDATE kv SET key = 'e' WHERE key = 'd'");
  EXPECT_EQ(rows_of("SELECT key, value FROM kv"), (Rows{{text("a"), i64(11)}, {text("e"), i64(41)}}));
  // Views and subqueries over a virtual table.
  rows_of("CREATE VIEW big AS SELECT key FROM kv WHERE value > 20");
  EXPECT_EQ(rows_of("SELECT * FROM big"), (Rows{{text("e")}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM (SELECT key FROM kv) AS s WHERE s.key IN (SELECT key FROM big)"),
            (Rows{{i64(1)}}));
  EXPECT_FALSE(rows_of("EXPLAIN SELECT key FROM kv WHERE key = 'a'").empty());

  EXPECT_EQ(failure("INSERT INTO kv SELECT b, a FROM t"),
            "Parse error: Virtual tables only support VALUES clause in INSERT");
}

TEST_F(VTab, ConstraintsAndOrderingReachBestIdx) {
  make_kv();
  // key = ? is used and omitted: the module filters on its argument.
  EXPECT_EQ(rows_of("SELECT value FROM kv WHERE key = 'c'"), (Rows{{i64(30)}}));
  ASSERT_EQ(modules().constraints.size(), 1u);
  EXPECT_EQ(modules().constraints[0].column_index, 0);
  EXPECT_EQ(modules().constraints[0].op, 2);
  EXPECT_EQ(modules().constraints[0].usable, 1);
  EXPECT_EQ(modules().constraints[0].plan_info, 0u);
  EXPECT_EQ(modules().filter_args, std::vector<std::string>{"c"});
  EXPECT_EQ(modules().idx_num, 1);
  EXPECT_EQ(modules().idx_str, "kv-index");

  // 15 < value is offered as value > 15 (the column on the right); the
  // module's answer is checked again by the engine.
  EXPECT_EQ(rows_of("SELECT key FROM kv WHERE 15 < value AND value != 30"), (Rows{{text("b")}}));
  ASSERT_EQ(modules().constraints.size(), 2u);
  EXPECT_EQ(modules().constraints[0].op, 4);
  EXPECT_EQ(modules().constraints[0].plan_info, 1u);
  EXPECT_EQ(modules().constraints[1].op, 68);
  EXPECT_EQ(modules().constraints[1].plan_info, 2u);
  EXPECT_EQ(modules().filter_args, std::vector<std::string>{"15"});

  // Each operator as "column OP value".
  const std::pair<const char*, std::uint8_t> ops[] = {{"value > 1", 4},  {"value <= 1", 8}, {"value < 1", 16},
                                                      {"value >= 1", 32}, {"1 >= value", 8}, {"1 > value", 16}};
  for (const auto& [where, op] : ops) {
    rows_of(std::string("SELECT key FROM kv WHERE ") + where);
    ASSERT_EQ(modules().constraints.size(), 1u) << where;
    EXPECT_EQ(modules().constraints[0].op, op) << where;
  }
  // A value computed from a non-deterministic function is not usable.
  rows_of("SELECT key FROM kv WHERE key = random()");
  ASSERT_EQ(modules().constraints.size(), 1u);
  EXPECT_EQ(modules().constraints[0].usable, 0);

  // ORDER BY key is delivered by the module: the rows skip the sorter.
  const vdbe::Program by_key = compiled("SELECT key FROM kv ORDER BY key");
  EXPECT_EQ(count_of<insn::SorterInsert>(by_key), 0u);
  EXPECT_EQ(count_of<insn::SorterInsert>(compiled("SELECT key FROM kv ORDER BY value")), 1u);
  EXPECT_EQ(rows_of("SELECT key FROM kv ORDER BY key"), (Rows{{text("a")}, {text("b")}, {text("c")}}));
  ASSERT_EQ(modules().order_by.size(), 1u);
  EXPECT_EQ(modules().order_by[0].column_index, 0);
  // Any other ordering is sorted by the engine.
  EXPECT_EQ(rows_of("SELECT key FROM kv ORDER BY key DESC"), (Rows{{text("c")}, {text("b")}, {text("a")}}));
  EXPECT_EQ(rows_of("SELECT key FROM kv ORDER BY value DESC"), (Rows{{text("c")}, {text("b")}, {text("a")}}));
  // A grouped query's output order comes from its grouping: the module's
  // order does not spare the ORDER BY sorter.
  rows_of("INSERT INTO kv VALUES ('a', 100)");
  EXPECT_EQ(rows_of("SELECT key, sum(value) FROM kv GROUP BY key ORDER BY sum(value)"),
            (Rows{{text("b"), i64(20)}, {text("c"), i64(30)}, {text("a"), i64(110)}}));
  EXPECT_EQ(rows_of("SELECT key, count(*) FROM kv GROUP BY value > 15 ORDER BY key"),
            (Rows{{text("a"), i64(1)}, {text("a"), i64(3)}}));
}

TEST_F(VTab, JoinsWithOrdinaryTables) {
  rows_of("CREATE VIRTUAL TABLE kv USING kv");
  rows_of("INSERT INTO kv VALUES ('one', 10), ('three', 30), ('four', 40)");
  EXPECT_EQ(rows_of("SELECT t.a, kv.value FROM t JOIN kv ON kv.key = t.b ORDER BY t.a"),
            (Rows{{i64(1), i64(10)}, {i64(3), i64(30)}}));
  EXPECT_EQ(rows_of("SELECT t.a, kv.value FROM t LEFT JOIN kv ON kv.key = t.b ORDER BY t.a"),
            (Rows{{i64(1), i64(10)}, {i64(2), null}, {i64(3), i64(30)}}));
  EXPECT_EQ(rows_of("SELECT kv.key, t.a FROM kv LEFT JOIN t ON t.b = kv.key ORDER BY kv.key"),
            (Rows{{text("four"), null}, {text("one"), i64(1)}, {text("three"), i64(3)}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM kv, t WHERE kv.value > t.a * 10"), (Rows{{i64(5)}}));
}

TEST_F(VTab, TableValuedFunctions) {
  EXPECT_EQ(rows_of("SELECT value FROM series(2, 4)"), (Rows{{i64(2)}, {i64(3)}, {i64(4)}}));
  EXPECT_EQ(modules().series_create_args, (std::vector<std::string>{"2", "4"}));
  EXPECT_EQ(modules().series_destroys, 1) << "the instance is destroyed with its statement";
  EXPECT_EQ(rows_of("SELECT t.b, s.value FROM t JOIN series(2, 3) AS s ON s.value = t.a"),
            (Rows{{text("two"), i64(2)}, {text("three"), i64(3)}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM series(1, 10) WHERE value % 2 = 0"), (Rows{{i64(5)}}));
  // The hidden argument columns are not part of *.
  auto s = conn_->prepare("SELECT * FROM series(1, 1)");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->num_columns(), 1u);

  EXPECT_EQ(failure("SELECT * FROM nope(1)"), "Parse error: No such table-valued function: nope");
  EXPECT_EQ(failure("SELECT * FROM kv(1)"), "Extension error: kv is not a table-valued function module");
  EXPECT_EQ(failure("INSERT INTO series VALUES (1)"), "Parse error: no such table: series");
}

TEST_F(VTab, AFailingCallbackGivesItsErrorAndTheConnectionGoesOn) {
  make_kv();
  struct Case {
    const char* fail;
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"create", "CREATE VIRTUAL TABLE k2 USING kv", "Extension error: Error"},
      {"open", "SELECT * FROM kv", "Extension error: VirtualTableCursor: cursor is null"},
      {"filter", "SELECT * FROM kv", "Extension error: Invalid Argument"},
      {"next", "SELECT * FROM kv", "Extension error: Next failed"},
      {"column", "SELECT key FROM kv", "Extension error: column broke"},
      {"update", "INSERT INTO kv VALUES ('x', 1)",
       "Extension error: Virtual table update failed: Extension error: Permission Denied"},
      {"destroy", "DROP TABLE kv", "Extension error: Busy"},
  };
  for (const Case& c : cases) {
    modules().fail = c.fail;
    EXPECT_EQ(failure(c.sql), c.message) << c.fail;
    modules().fail.clear();
    EXPECT_EQ(rows_of("SELECT count(*) FROM t"), (Rows{{i64(3)}})) << c.fail;
  }
  EXPECT_EQ(rows_of("SELECT count(*) FROM kv"), (Rows{{i64(3)}}));
  EXPECT_EQ(conn_->schema->schema.get_table("k2"), nullptr);

  // A close that fails is only logged; the cursor is released anyway.
  modules().fail = "close";
  const int closes = modules().closes;
  EXPECT_EQ(rows_of("SELECT count(*) FROM kv"), (Rows{{i64(3)}}));
  EXPECT_EQ(modules().closes, closes + 1);
  modules().fail.clear();
}

TEST_F(VTab, AWrongBestIdxAnswerIsRefusedOrIgnored) {
  make_kv();
  struct Case {
    const char* fault;
    const char* sql;
    const char* message;
  };
  // Positions past the arguments, taken twice or given to a constraint
  // whose value is not known yet would hand filter unset registers.
  const Case refused[] = {
      {"past", "SELECT * FROM kv WHERE key = 'a'",
       "Extension error: best_idx of kv gave the argument position 7 among 1 arguments"},
      {"twice", "SELECT * FROM kv WHERE key = 'a' AND value > 1",
       "Extension error: best_idx of kv gave the argument position 1 twice"},
      {"unusable", "SELECT * FROM kv WHERE key = random()",
       "Extension error: best_idx of kv gave an argument position to constraint 0, which is not usable"},
  };
  for (const Case& c : refused) {
    modules().best_idx_fault = c.fault;
    EXPECT_EQ(failure(c.sql), c.message) << c.fault;
  }
  // Position 0, or a count without an array: no constraint is used, and the
  // engine tests every one itself.
  for (const char* fault : {"zero", "no array"}) {
    modules().best_idx_fault = fault;
    EXPECT_EQ(rows_of("SELECT key FROM kv WHERE key = 'b' AND value > 1"), (Rows{{text("b")}})) << fault;
    EXPECT_EQ(modules().filter_args, std::vector<std::string>{}) << fault;
  }
  modules().best_idx_fault.clear();
  EXPECT_EQ(rows_of("SELECT count(*) FROM kv WHERE key = 'b'"), (Rows{{i64(1)}}));
}

TEST_F(VTab, MalformedSchemaTextsAreRefused) {
  struct Case {
    const char* schema;  // null: the module answers success without a text
    const char* message;
  };
  const Case cases[] = {
      {"SELECT 1", "Parse error: Failed to parse schema from virtual table module"},
      {"", "Parse error: Failed to parse schema from virtual table module"},
      {nullptr, "Parse error: Failed to parse schema from virtual table module"},
      {"CREATE TABLE x AS SELECT 1", "Parse error: CREATE TABLE body must contain columns and constraints"},
      {"CREATE TABLE x(a COLLATE nosuch)", "no such collation"},
      // The module would number v 2 where the engine numbers it 1.
      {"CREATE TABLE x(k, h HIDDEN, v)", "Parse error: virtual table column v follows the hidden column h"},
  };
  for (const Case& c : cases) {
    modules().schema = c.schema ? c.schema : "";
    modules().null_schema = c.schema == nullptr;
    const std::string message = failure("CREATE VIRTUAL TABLE bad USING kv");
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(conn_->schema->schema.get_table("bad"), nullptr);
  }
  const auto destroys = modules().destroys;
  modules().schema = "CREATE TABLE x(a, b";
  EXPECT_NE(failure("CREATE VIRTUAL TABLE bad USING kv"), "no error");
  EXPECT_EQ(modules().destroys, destroys + 1) << "a table the engine cannot use is destroyed";

  // Only the first statement counts.
  modules().schema = "CREATE TABLE x(k, v INTEGER, h TEXT HIDDEN); SELECT 1";
  modules().null_schema = false;
  rows_of("CREATE VIRTUAL TABLE good USING kv");
  const auto table = conn_->schema->schema.get_table("good");
  ASSERT_TRUE(table);
  ASSERT_EQ(table->columns().size(), 3u);
  EXPECT_EQ(table->columns()[1].name, std::optional<std::string>("v"));
  EXPECT_FALSE(table->columns()[1].hidden);
  EXPECT_TRUE(table->columns()[2].hidden);
  EXPECT_EQ(table->columns()[2].ty_str, "TEXT");  // the type word HIDDEN is no part of the type
}

TEST_F(VTab, HiddenColumnsCanBeNamed) {
  // A function's declared hidden columns read what the module gives them.
  EXPECT_EQ(rows_of("SELECT value, start, stop FROM series(2, 3)"),
            (Rows{{i64(2), i64(2), i64(3)}, {i64(3), i64(2), i64(3)}}));
  EXPECT_EQ(rows_of("SELECT s.value FROM series(1, 5) AS s WHERE s.stop - s.value = 1"), (Rows{{i64(4)}}));
  // They join nothing by name.
  EXPECT_EQ(rows_of("SELECT count(*) FROM (SELECT 2 AS value, 9 AS stop) NATURAL JOIN series(1, 3)"),
            (Rows{{i64(1)}}));

  // A created table's hidden column: left out of *, of an INSERT without
  // a column list and of table_info, written when named.
  modules().schema = "CREATE TABLE x(k, v INTEGER, h HIDDEN)";
  rows_of("CREATE VIRTUAL TABLE hk USING kv");
  rows_of("INSERT INTO hk VALUES ('a', 1)");
  rows_of("INSERT INTO hk(k, v, h) VALUES ('b', 2, 'x')");
  const auto [names, rows] = result("SELECT * FROM hk ORDER BY k");
  EXPECT_EQ(names, (std::vector<std::string>{"k", "v"}));
  EXPECT_EQ(rows, (Rows{{text("a"), i64(1)}, {text("b"), i64(2)}}));
  EXPECT_EQ(rows_of("SELECT k, h FROM hk ORDER BY k"), (Rows{{text("a"), null}, {text("b"), null}}));
  EXPECT_EQ(rows_of("SELECT name FROM pragma_table_info('hk')"), (Rows{{text("k")}, {text("v")}}));
  EXPECT_EQ(failure("INSERT INTO hk VALUES ('c', 3, 'x')"),
            "Parse error: table hk has 2 columns but 3 values were supplied");
}

TEST_F(VTab, BadRegistrationsAreRefused) {
  const quern_ext::ExtensionApi api = make_extension_api(conn_->registry);
  EXPECT_EQ(api.register_vtab_module(api.ctx, nullptr, &kv_module(), quern_ext::VTabKind::VirtualTable),
            ResultCode::Error);
  EXPECT_EQ(api.register_vtab_module(api.ctx, c_string("bad\xFF"), &kv_module(), quern_ext::VTabKind::VirtualTable),
            ResultCode::Error);
  char* name = c_string("nomodule");  // refused at once: the name stays the caller's
  EXPECT_EQ(api.register_vtab_module(api.ctx, name, nullptr, quern_ext::VTabKind::VirtualTable), ResultCode::Error);
  std::free(name);
  EXPECT_EQ(conn_->registry.vtab_module("nomodule"), nullptr);

  // The registry keeps its own copy of the callbacks.
  quern_ext::VTabModuleImpl copy = kv_module();
  EXPECT_EQ(api.register_vtab_module(api.ctx, c_string("copy"), &copy, static_cast<quern_ext::VTabKind>(7)), ResultCode::OK);
  copy = {};
  ASSERT_TRUE(conn_->registry.vtab_module("copy"));
  EXPECT_EQ(conn_->registry.vtab_module("copy")->kind, quern_ext::VTabKind::TableValuedFunction);
  EXPECT_EQ(rows_of("SELECT count(*) FROM copy()"), (Rows{{i64(0)}}));

  // A module without the callbacks a statement needs fails that statement.
  quern_ext::VTabModuleImpl bare{};
  bare.create = kv_create;
  api.register_vtab_module(api.ctx, c_string("bare"), &bare, quern_ext::VTabKind::VirtualTable);
  rows_of("CREATE VIRTUAL TABLE b USING bare");
  EXPECT_EQ(failure("SELECT * FROM b"), "Extension error: virtual table module has no open callback");
  EXPECT_EQ(failure("INSERT INTO b VALUES (1, 2)"),
            "Extension error: Virtual table update failed: Database Connection is read-only");
}

TEST_F(VTab, AModuleRunsSqlOnItsConnection) {
  rows_of("CREATE VIRTUAL TABLE m USING mirror");
  EXPECT_EQ(rows_of("SELECT a, b FROM m WHERE a >= 2"), (Rows{{i64(2), text("two")}, {i64(3), text("three")}}));
  // The module's INSERT ran inside the outer statement's transaction, which
  // committed it at its end.
  EXPECT_EQ(rows_of("SELECT msg FROM log"), (Rows{{text("opened")}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM m AS x, m AS y"), (Rows{{i64(9)}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM log"), (Rows{{i64(3)}}));
}

TEST_F(VTab, DropDestroysTheTable) {
  make_kv();
  rows_of("DROP TABLE kv");
  EXPECT_EQ(modules().destroys, 1);
  EXPECT_TRUE(modules().tables.empty());
  EXPECT_EQ(conn_->schema->schema.get_table("kv"), nullptr);
  EXPECT_EQ(rows_of("SELECT count(*) FROM sqlite_schema WHERE name = 'kv'"), (Rows{{i64(0)}}));
  EXPECT_EQ(failure("SELECT * FROM kv"), "Parse error: Table kv not found");
}

TEST_F(VTab, AStoredVirtualTableSurvivesASchemaReload) {
  make_kv();
  const auto before = conn_->schema->schema.get_table("kv");
  ASSERT_TRUE(before);
  rows_of("CREATE TABLE other(x)");
  rows_of("ANALYZE");  // reloads the whole schema
  const auto after = conn_->schema->schema.get_table("kv");
  ASSERT_TRUE(after && after->virtual_table());
  EXPECT_EQ(*after->virtual_table(), *before->virtual_table()) << "the connection's instance is kept";
  EXPECT_EQ(rows_of("SELECT count(*) FROM kv"), (Rows{{i64(3)}}));
  EXPECT_EQ(modules().tables.size(), 1u);
}

// An image whose schema holds a virtual table of a module nobody registered
// before its other tables.
Bytes image_with_stored_virtual_table() {
  ImageBuilder b;
  b.schema_row({text("table"), text("kv"), text("kv"), i64(0), text("CREATE VIRTUAL TABLE  kv USING kv(x, 'y')")});
  b.table("t", "CREATE TABLE t(a INTEGER, b TEXT)", {{1, {i64(1), text("one")}}});
  return b.bytes();
}

TEST_F(VTab, AnUnregisteredModuleWarnsAndTheRestOfTheSchemaLoads) {
  const Bytes image = image_with_stored_virtual_table();
  ::testing::internal::CaptureStderr();
  auto db = Database::open_from_bytes(image, false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(err, "\tWarning: Virtual table module not found: kv\n");
  db_ = *db;
  conn_ = *db_->connect();
  register_test_modules(conn_->registry);
  EXPECT_EQ(conn_->schema->schema.get_table("kv"), nullptr);
  EXPECT_EQ(rows_of("SELECT b FROM t"), (Rows{{text("one")}}));

  // Once the module is registered, a reload makes the table from its stored
  // text.
  rows_of("ANALYZE");
  ASSERT_TRUE(conn_->schema->schema.get_table("kv"));
  ASSERT_EQ(modules().tables.size(), 1u);
  EXPECT_EQ(modules().tables[0]->args, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM kv"), (Rows{{i64(0)}}));
  // The connection now holds it: DROP TABLE destroys it.
  rows_of("DROP TABLE kv");
  EXPECT_EQ(modules().destroys, 1);
  EXPECT_EQ(conn_->schema->schema.get_table("kv"), nullptr);
}

TEST_F(VTab, ATableOfAMissingModuleKeepsItsNameAndItsRow) {
  ImageBuilder b;
  b.schema_row({text("table"), text("gone"), text("gone"), i64(0), text("CREATE VIRTUAL TABLE  gone USING nomodule")});
  b.table("t", "CREATE TABLE t(a INTEGER, b TEXT)", {});
  ::testing::internal::CaptureStderr();
  open(b.bytes());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\tWarning: Virtual table module not found: nomodule\n");

  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT * FROM gone", "Parse error: no such module: nomodule"},
      {"INSERT INTO gone VALUES (1)", "Parse error: no such module: nomodule"},
      {"UPDATE gone SET x = 1", "Parse error: no such module: nomodule"},
      {"DELETE FROM gone", "Parse error: no such module: nomodule"},
      // Without its module the table cannot be destroyed, so its row stays.
      {"DROP TABLE gone", "Parse error: no such module: nomodule"},
      {"DROP TABLE IF EXISTS \"GONE\"", "Parse error: no such module: nomodule"},
      // A second row of the same name would make the schema ambiguous.
      {"CREATE TABLE gone(x)", "Parse error: Table gone already exists"},
      {"CREATE VIEW Gone AS SELECT 1", "Parse error: Table Gone already exists"},
      {"CREATE VIRTUAL TABLE gone USING kv", "Parse error: Table gone already exists"},
      {"ALTER TABLE t RENAME TO gone",
       "Parse error: there is already another table or index with this name: gone"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.sql), c.message) << c.sql;
  rows_of("CREATE TABLE IF NOT EXISTS gone(x)");
  EXPECT_EQ(rows_of("SELECT count(*) FROM sqlite_schema WHERE name = 'gone'"), (Rows{{i64(1)}}));
  EXPECT_EQ(rows_of("SELECT count(*) FROM t"), (Rows{{i64(0)}}));
}

TEST_F(VTab, TheSchemaKeepsATableMadeByAnotherConnection) {
  make_kv();
  // The schema is the database's, the module and its table this
  // connection's: another connection reads the table through it.
  auto other = db_->connect();
  ASSERT_TRUE(other);
  const auto run_on_other = [&](const char* sql) {
    auto s = (*other)->prepare(sql);
    if (!s) return s.error().message();
    Ran r = run(*s);
    return r.error ? r.error->message() : std::to_string(r.rows.size()) + " rows";
  };
  EXPECT_EQ(run_on_other("SELECT * FROM kv"), "3 rows");
  // A reload there, where the module is unknown, keeps the table for all.
  EXPECT_EQ(run_on_other("ANALYZE"), "0 rows");
  EXPECT_EQ(rows_of("SELECT count(*) FROM kv"), (Rows{{i64(3)}}));
  // Only the connection that made it can destroy it.
  EXPECT_EQ(run_on_other("DROP TABLE kv"),
            "Parse error: virtual table kv was made by another connection and cannot be dropped on this one");
  EXPECT_EQ(modules().destroys, 0);
  rows_of("DROP TABLE kv");
  EXPECT_EQ(modules().destroys, 1);
  EXPECT_EQ(run_on_other("SELECT * FROM kv"), "Parse error: Table kv not found");
}

}  // namespace
}  // namespace quern_core::engine_test
