// PRAGMA statements end to end on an image built by the B-tree code.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"

namespace quern_core::engine_test {
namespace {

Value i64(std::int64_t v) { return Value::from_i64(v); }
Value text(const char* s) { return Value::build_text(s); }

// The unit row stores NULL for code, because an INTEGER PRIMARY KEY lives in the rowid: the row
// reads back as code 9001. The table op has no rows and serves only for its foreign keys, one
// naming its parent column and one, over two columns, naming none.
Bytes pragma_image() {
  ImageBuilder b;
  b.table("unit", "CREATE TABLE unit(code INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'metre', factor REAL)",
          {{9001, {Value(), text("metre"), Value::from_f64(1.0)}}});
  b.table("op", "CREATE TABLE op(code INTEGER, unit_code INTEGER REFERENCES unit(code) ON DELETE CASCADE, x, y, "
                "FOREIGN KEY (x, y) REFERENCES other)",
          {});
  return b.bytes();
}

class Pragma : public ConnectionTest {
 protected:
  // Every test starts on a fresh connection to the two-table image. A test that needs another
  // starting state calls open() again, which replaces conn_.
  void SetUp() override { open(pragma_image()); }
};

TEST_F(Pragma, ListAndNames) {
  auto [names, rows] = result("PRAGMA PRAGMA_LIST");
  EXPECT_EQ(names, std::vector<std::string>{"pragma_list"});
  ASSERT_EQ(rows.size(), 14U);
  EXPECT_EQ(rows.front(), (std::vector<Value>{text("application_id")}));
  EXPECT_EQ(rows.back(), (std::vector<Value>{text("wal_checkpoint")}));
  EXPECT_EQ(error_of(conn_->prepare("PRAGMA PAGE_SIZE")), "Parse error: Not a valid pragma name");
  EXPECT_EQ(error_of(conn_->prepare("PRAGMA nosuch")), "Parse error: Not a valid pragma name");
}

TEST_F(Pragma, ReadForms) {
  // Asking for journal_mode = delete is no error, yet the row returned still says wal. A schema
  // prefix such as main. does not become part of the column name.
  const std::vector<std::tuple<const char*, const char*, Rows>> cases = {
      {"PRAGMA journal_mode", "journal_mode", {{text("wal")}}},
      {"PRAGMA journal_mode = delete", "journal_mode", {{text("wal")}}},
      {"PRAGMA page_size", "page_size", {{i64(4096)}}},
      {"PRAGMA cache_size", "cache_size", {{i64(2000)}}},
      {"PRAGMA user_version", "user_version", {{i64(0)}}},
      {"PRAGMA application_id", "application_id", {{i64(0)}}},
      {"PRAGMA main.schema_version", "schema_version", {{i64(0)}}},
  };
  for (const auto& [sql, name, rows] : cases) {
    auto [names, got] = result(sql);
    EXPECT_EQ(names, std::vector<std::string>{name}) << sql;
    EXPECT_EQ(got, rows) << sql;
  }
  // Only the number of rows is checked, since the page count itself depends on how the image was
  // laid out.
  EXPECT_EQ(rows_of("PRAGMA page_count").size(), 1U);
  EXPECT_TRUE(rows_of("PRAGMA legacy_file_format").empty());
}

TEST_F(Pragma, TableInfoAndForeignKeyList) {
  const std::vector<std::string> info = {"cid", "name", "type", "notnull", "dflt_value", "pk"};
  // The quoted, upper-case name must still find the table unit.
  auto [names, rows] = result("PRAGMA table_info(\"UNIT\")");
  EXPECT_EQ(names, info);
  // The primary key column reports notnull 0, because only a written NOT NULL counts here. The
  // default is the SQL source text, so 'metre' keeps its quotes.
  EXPECT_EQ(rows, (Rows{{i64(0), text("code"), text("INTEGER"), i64(0), Value(), i64(1)},
                        {i64(1), text("name"), text("TEXT"), i64(1), text("'metre'"), i64(0)},
                        {i64(2), text("factor"), text("REAL"), i64(0), Value(), i64(0)}}));
  // An unknown table, no argument and a number as argument all give an empty result with the usual
  // column names, not an error.
  for (const char* sql : {"PRAGMA table_info(gone)", "PRAGMA table_info", "PRAGMA table_info(1)"}) {
    auto [n, r] = result(sql);
    EXPECT_EQ(n, info) << sql;
    EXPECT_TRUE(r.empty()) << sql;
  }
  auto [fk_names, fks] = result("PRAGMA foreign_key_list(op)");
  EXPECT_EQ(fk_names,
            (std::vector<std::string>{"id", "seq", "table", "from", "to", "on_update", "on_delete", "match"}));
  // There is one row per column of a key: one for unit_code and two for (x, y), which makes three.
  ASSERT_EQ(fks.size(), 3U);
  // Only the two-column key can give two rows with the same id, so this also requires it to be
  // listed before the key on unit.
  EXPECT_EQ(fks[0][0], fks[1][0]);
  for (const auto& row : fks) {
    if (row[2] == text("unit")) {
      // The expected row borrows row[0], so the id's value is left open while every other column
      // is pinned.
      EXPECT_EQ(row, (std::vector<Value>{row[0], i64(0), text("unit"), text("unit_code"), text("code"),
                                         text("NO ACTION"), text("CASCADE"), text("NONE")}));
    } else {
      EXPECT_EQ(row[2], text("other"));
      EXPECT_EQ(row[4], Value());  // no parent columns named
    }
  }
}

TEST_F(Pragma, CookiesAreSetByTheProgram) {
  // A fraction is cut off, not rounded: 7.9 is stored as 7. The parenthesized form below sets a
  // value just as the equals sign does.
  EXPECT_TRUE(rows_of("PRAGMA user_version = 7.9").empty());
  EXPECT_EQ(rows_of("PRAGMA user_version"), (Rows{{i64(7)}}));
  EXPECT_TRUE(rows_of("PRAGMA application_id(-12)").empty());
  EXPECT_EQ(rows_of("PRAGMA application_id"), (Rows{{i64(-12)}}));
  // Prepared and never run: nothing changes.
  ASSERT_TRUE(conn_->prepare("PRAGMA user_version = 99"));
  EXPECT_EQ(rows_of("PRAGMA user_version"), (Rows{{i64(7)}}));
  EXPECT_EQ(error_of(conn_->prepare("PRAGMA user_version = abc")),
            "Invalid argument supplied: signed-number must follow the format: ([+|-] numeric-literal)");
}

// PRAGMA cache_size reports the size in force: the value read, written
// back, leaves the page cache as it was, from a new connection on (whose
// cache holds 2000 pages, whatever the file's header suggests) and after
// each setting, in pages or in KiB.
TEST_F(Pragma, CacheSizeReadBackIsTheSizeInForce) {
  // The lambda reads conn_ anew at each call, so it stays valid after open() has replaced the
  // connection.
  const auto capacity = [&] { return conn_->pager->page_cache()->read()->capacity(); };
  for (const std::int32_t suggested : {0, 100, -12345}) {
    SCOPED_TRACE(suggested);
    Bytes image = pragma_image();
    // Writes the suggested cache size into the header's big-endian field at offset 48. The shifts
    // are 24, 16, 8 and 0, so 100 becomes the bytes 0, 0, 0, 100, and -12345 becomes FF FF CF C7.
    for (int k = 0; k < 4; ++k) image[48 + k] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(suggested) >> (24 - 8 * k));
    open(image);
    EXPECT_EQ(rows_of("PRAGMA cache_size"), (Rows{{i64(2000)}}));
    EXPECT_EQ(capacity(), 2000u);
  }
  // (setting, pages it gives at 4096 bytes a page)
  const std::vector<std::pair<const char*, std::size_t>> settings = {
      {nullptr, 2000}, {"300", 300}, {"-1000", 250}, {"-8000", 2000}, {"5", 10}, {"-20", 10}, {"2000", 2000}};
  for (const auto& [setting, pages] : settings) {
    SCOPED_TRACE(setting ? setting : "new connection");
    open(pragma_image());
    if (setting) {
      ASSERT_TRUE(conn_->prepare(std::string("PRAGMA cache_size = ") + setting));
    }
    EXPECT_EQ(capacity(), pages);
    const Rows read = rows_of("PRAGMA cache_size");
    ASSERT_EQ(read.size(), 1u);
    // Whichever unit the value was reported in, writing it back must give the same capacity and
    // the same reading.
    ASSERT_TRUE(conn_->prepare("PRAGMA cache_size = " + std::to_string(read[0][0].as_integer())));
    EXPECT_EQ(capacity(), pages);
    EXPECT_EQ(rows_of("PRAGMA cache_size"), read);
  }
}

TEST_F(Pragma, SettingsChangedWhenPrepared) {
  ASSERT_TRUE(conn_->prepare("PRAGMA cache_size = -2000"));
  // The connection keeps a KiB setting in its negative form, whereas a setting below the floor is
  // stored already raised, as 10.
  EXPECT_EQ(conn_->cache_size, -2000);
  ASSERT_TRUE(conn_->prepare("PRAGMA cache_size = 5"));
  EXPECT_EQ(conn_->cache_size, 10);
  ASSERT_TRUE(conn_->prepare("PRAGMA cache_size = 300"));
  EXPECT_EQ(rows_of("PRAGMA cache_size"), (Rows{{i64(300)}}));
  EXPECT_EQ(error_of(conn_->prepare("PRAGMA cache_size = big")), "Parse error: Invalid value for cache size pragma");

  ASSERT_TRUE(conn_->prepare("PRAGMA synchronous = FULL"));
  EXPECT_EQ(rows_of("PRAGMA synchronous"), (Rows{{i64(2)}}));
  ASSERT_TRUE(conn_->prepare("PRAGMA synchronous = 0"));
  EXPECT_EQ(conn_->pager->synchronous(), 0);
  EXPECT_EQ(error_of(conn_->prepare("PRAGMA synchronous = 4")), "Invalid argument supplied: invalid synchronous mode value: 4");
  EXPECT_EQ(error_of(conn_->prepare("PRAGMA synchronous = -1")),
            "Invalid argument supplied: invalid synchronous mode value: -1");
  EXPECT_EQ(error_of(conn_->prepare("PRAGMA synchronous = Loud")), "Invalid argument supplied: invalid synchronous mode: Loud");
  // The three refused settings must have left the earlier value 0 in force.
  EXPECT_EQ(conn_->pager->synchronous(), 0);
}

TEST_F(Pragma, RefusedSetForms) {
  // All of these fail in prepare(), before anything runs. A checkpoint mode that is known but
  // unsupported gets a different message from an unknown word, and auto_vacuum takes no number,
  // although reading it gives one.
  const std::pair<const char*, const char*> cases[] = {
      {"PRAGMA page_size = 1024", "Parse error: updating page_size is not yet implemented"},
      {"PRAGMA integrity_check = 1", "Parse error: integrity_check cannot be set"},
      {"PRAGMA auto_vacuum = 1", "Invalid argument supplied: invalid auto vacuum mode"},
      {"PRAGMA auto_vacuum = sometimes", "Invalid argument supplied: invalid auto vacuum mode"},
      {"PRAGMA wal_checkpoint(TRUNCATE)", "Parse error: only Passive mode supported"},
      {"PRAGMA wal_checkpoint(\"full\")", "Parse error: only Passive mode supported"},
      {"PRAGMA wal_checkpoint(sideways)", "Parse error: Unknown Checkpoint Mode: Matching variant not found"},
  };
  for (const auto& [sql, message] : cases) EXPECT_EQ(error_of(conn_->prepare(sql)), message) << sql;
  EXPECT_EQ(rows_of("PRAGMA page_size"), (Rows{{i64(4096)}}));
}

TEST_F(Pragma, CheckpointAndIntegrity) {
  const Rows checkpoint = rows_of("PRAGMA wal_checkpoint");
  ASSERT_EQ(checkpoint.size(), 1U);
  EXPECT_EQ(checkpoint.front().size(), 3U);
  EXPECT_EQ(rows_of("PRAGMA integrity_check"), (Rows{{text("ok")}}));
}

// The auto-vacuum mode changes only while the database holds no table, in
// the statement's transaction, and every connection keeps the pointer maps
// it names. Set on a database that held tables, it had the next table's
// pointer-map entry written over page 2, a table's root, and the rows were
// lost.
TEST_F(Pragma, AutoVacuumTakesEffectOnlyBeforeTheFirstTable) {
  // This image holds two tables: the mode stays, whoever asks.
  for (const char* mode : {"full", "incremental", "none"}) {
    // On a database with tables the setting is passed over without an error, so only reading the
    // mode back shows that it had no effect.
    EXPECT_EQ(failure(std::string("PRAGMA auto_vacuum = ") + mode), "no error");
    EXPECT_EQ(rows_of("PRAGMA auto_vacuum"), (Rows{{i64(0)}}));
  }
  EXPECT_EQ(failure("CREATE TABLE u(x)"), "no error");
  EXPECT_EQ(rows_of("SELECT code, name FROM unit"), (Rows{{i64(9001), text("metre")}}));
  EXPECT_EQ(rows_of("PRAGMA integrity_check"), (Rows{{text("ok")}}));

  open(ImageBuilder().bytes());
  // The second connection is opened before the mode changes, so it has to learn of the change from
  // what the two share.
  auto other = db_->connect();
  ASSERT_TRUE(other);
  // Compiling alone changes nothing; a rolled-back change is undone.
  ASSERT_TRUE(conn_->prepare("PRAGMA auto_vacuum = full"));
  EXPECT_EQ(rows_of("PRAGMA auto_vacuum"), (Rows{{i64(0)}}));
  for (const char* sql : {"BEGIN", "PRAGMA auto_vacuum = full", "ROLLBACK"}) EXPECT_EQ(failure(sql), "no error");
  EXPECT_EQ(rows_of("PRAGMA auto_vacuum"), (Rows{{i64(0)}}));
  // Mode names are matched in any case. Full comes last on purpose: the rest of the test needs the
  // database left in mode 1.
  const std::pair<const char*, std::int64_t> modes[] = {{"INCREMENTAL", 2}, {"none", 0}, {"Full", 1}};
  for (const auto& [mode, shown] : modes) {
    EXPECT_EQ(failure(std::string("PRAGMA auto_vacuum = ") + mode), "no error");
    EXPECT_EQ(rows_of("PRAGMA auto_vacuum"), (Rows{{i64(shown)}})) << mode;
  }
  // With no table yet, the largest root is page 1, the schema's own. It must reach 4 once a and b
  // have been created below.
  EXPECT_EQ(conn_->header->lock()->vacuum_mode_largest_root_page, 1U);

  // The other connection, which never ran the pragma, keeps the pointer map
  // too: page 2 is the map, the roots follow it.
  auto on_other = [&](const char* sql) {
    auto s = (*other)->prepare(sql);
    if (!s) return s.error().message();
    Ran r = run(*s);
    return r.error ? r.error->message() : std::string("no error");
  };
  EXPECT_EQ(on_other("CREATE TABLE a(x)"), "no error");
  EXPECT_EQ(on_other("INSERT INTO a VALUES (1), (2)"), "no error");
  EXPECT_EQ(failure("CREATE TABLE b(x)"), "no error");
  EXPECT_EQ(failure("INSERT INTO b VALUES (3)"), "no error");
  // Page 1 is the schema and page 2 the pointer map, so a, made by the other connection, gets root
  // 3, and b, made by this one, gets 4.
  EXPECT_EQ(rows_of("SELECT name, rootpage FROM sqlite_schema"), (Rows{{text("a"), i64(3)}, {text("b"), i64(4)}}));
  EXPECT_EQ(conn_->header->lock()->vacuum_mode_largest_root_page, 4U);
  // Tables exist now, so this is accepted without effect and the mode stays 1.
  EXPECT_EQ(failure("PRAGMA auto_vacuum = none"), "no error");
  EXPECT_EQ(rows_of("PRAGMA auto_vacuum"), (Rows{{i64(1)}}));
  EXPECT_EQ(rows_of("SELECT x FROM a"), (Rows{{i64(1)}, {i64(2)}}));
  EXPECT_EQ(rows_of("PRAGMA integrity_check"), (Rows{{text("ok")}}));
}

}  // namespace
}  // namespace quern_core::engine_test
