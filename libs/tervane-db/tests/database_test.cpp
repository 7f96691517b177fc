// The registry handle: running SQL through its connection and mapping every
// failure of the access layer.

#include "tervane_db/database.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_connection.hpp"
#include "tervane_db/sql_helpers.hpp"

namespace tervane_db {
namespace {

using testing::FakeDb;
using testing::I;
using testing::T;

TEST(Database, BundledImageOpensIntoIndependentHandles) {
  auto first = Database::open_bundled();
  ASSERT_TRUE(first);
  auto second = Database::open_bundled();
  ASSERT_TRUE(second);
  for (const Database* db : {&*first, &*second}) {
    const auto rows = db->query("SELECT name FROM geodetic_crs WHERE auth_name = 'EPSG' AND code = 4326");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).values().at(0), T("WGS 84"));
  }
  // A statement the engine refuses is Other, and the handle goes on working.
  const auto bad = first->query("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), ProjError::Other);
  EXPECT_TRUE(first->query("SELECT 1"));
}

TEST(Database, BundledHandlesShareTheImageButNoState) {
  // No handle can write the image.
  {
    auto db = Database::open_bundled();
    ASSERT_TRUE(db);
    for (const char* write : {"CREATE TABLE t(a)", "DELETE FROM geodetic_crs", "PRAGMA user_version = 3"})
      EXPECT_EQ(db->query(write).error(), ProjError::Other) << write;
    EXPECT_EQ(db->query("SELECT count(*) FROM geodetic_crs WHERE code = 4326")->at(0).values().at(0), I(1));
    EXPECT_EQ(db->query("PRAGMA user_version")->at(0).values().at(0), I(0));
    // A handle left inside a transaction does not hand it to the next one.
    ASSERT_TRUE(db->query("BEGIN"));
  }
  for (int i = 0; i < 3; ++i) {
    auto db = Database::open_bundled();
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->query("BEGIN")) << i;
    EXPECT_TRUE(db->query("COMMIT")) << i;
  }

  // Handles on several threads at once.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&good, t] {
      for (int i = 0; i < 20; ++i) {
        auto db = Database::open_bundled();
        if (!db) return;
        const auto rows = db->query("SELECT name FROM geodetic_crs WHERE auth_name=$1 AND code=$2",
                                    {T("EPSG"), I((i + t) % 2 ? 4258 : 4326)});
        if (!rows || rows->size() != 1 || rows->at(0).values().at(0) != T((i + t) % 2 ? "ETRS89" : "WGS 84")) return;
      }
      ++good;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 4);
}

TEST(Database, BoundParametersReuseTheStatementOfTheText) {
  auto db = Database::open_bundled();
  ASSERT_TRUE(db);
  const char* sql = "SELECT name FROM geodetic_crs WHERE auth_name=$1 AND code=$2";
  const struct {
    calvet_core::Value code;
    const char* name;
  } cases[] = {{I(4326), "WGS 84"}, {I(4258), "ETRS89"}, {sql_helpers::code_value("4326"), "WGS 84"}};
  for (const auto& c : cases) {
    const auto rows = db->query(sql, {T("EPSG"), c.code});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).values().at(0), T(c.name));
  }
  // A text that is no code finds nothing; a code with leading zeros is the
  // integer it spells.
  EXPECT_TRUE(db->query(sql, {T("EPSG"), T("no such code")})->empty());
  EXPECT_EQ(db->query(sql, {T("EPSG"), sql_helpers::code_value("04326")})->size(), 1u);
  // Too few values for the text is a failure, not a NULL comparison.
  EXPECT_EQ(db->query(sql, {T("EPSG")}).error(), ProjError::Other);

  FakeDb f;
  f.answer(testing::bound("SELECT $1, $2", {I(1), T("a")}), {testing::row({I(1), T("a")})});
  ASSERT_TRUE(f.db.query("SELECT $1, $2", {I(1), T("a")}));
  EXPECT_EQ(f.script->params_passed, 2u);
}

TEST(SqlHelpers, CodesBindAsTheRegistryStoresThem) {
  EXPECT_EQ(sql_helpers::code_value("4326"), I(4326));
  EXPECT_EQ(sql_helpers::code_value("04326"), I(4326));
  EXPECT_EQ(sql_helpers::code_value(""), I(0));  // as the integer cast of an empty text
  EXPECT_EQ(sql_helpers::code_value("LAMB93"), T("LAMB93"));
  EXPECT_EQ(sql_helpers::code_value("99999999999999999999"), T("99999999999999999999"));
  EXPECT_EQ(sql_helpers::code_value("-5"), T("-5"));
}

TEST(Database, QueryDrivesTheStatementToItsEndWithoutParameters) {
  FakeDb f;
  f.answer("SELECT code FROM t", {testing::row({I(1)}), testing::row({T("x")})});
  const auto rows = f.db.query("SELECT code FROM t");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).values().at(0), I(1));
  EXPECT_EQ(rows->at(1).values().at(0), T("x"));
  EXPECT_EQ(f.received(), std::vector<std::string>{"SELECT code FROM t"});
  EXPECT_EQ(f.script->params_passed, 0u);

  f.answer("SELECT 1 WHERE 0", {});
  const auto none = f.db.query_raw("SELECT 1 WHERE 0");
  ASSERT_TRUE(none);  // no row is not a failure
  EXPECT_TRUE(none->empty());
}

TEST(Database, EveryAccessLayerFailureIsOtherAndTheHandleStaysUsable) {
  FakeDb f;
  f.fail("SELEC 1", calvet_core::CalvetError::engine("SQL execution failure: near \"SELEC\": syntax error"));
  f.fail("SELECT $1", calvet_core::CalvetError::other("parameter $1 is out of range (have 0 params)"));
  f.answer("SELECT 1", {testing::row({I(1)})});
  for (const char* sql : {"SELEC 1", "SELECT $1"}) {
    const auto q = f.db.query(sql);
    ASSERT_FALSE(q) << sql;
    EXPECT_EQ(q.error(), ProjError::Other);
    const auto raw = f.db.query_raw(sql);
    ASSERT_FALSE(raw) << sql;
    EXPECT_EQ(raw.error(), ProjError::Other);
  }
  EXPECT_TRUE(f.db.query("SELECT 1"));
}

TEST(Database, MovedFromHandleFailsInsteadOfCrashing) {
  FakeDb f;
  f.answer("SELECT 1", {testing::row({I(1)})});
  Database moved = std::move(f.db);
  EXPECT_TRUE(moved.query("SELECT 1"));
  const auto q = f.db.query("SELECT 1");  // NOLINT(bugprone-use-after-move)
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), ProjError::Other);
}

}  // namespace
}  // namespace tervane_db
