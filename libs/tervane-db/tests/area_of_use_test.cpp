// Areas of use of registry CRSs: the usage chosen, its extent and scope.

#include "tervane_db/area_of_use.hpp"

#include <gtest/gtest.h>

#include "fake_connection.hpp"

namespace tervane_db {
namespace {

using calvet_core::Value;
using testing::F;
using testing::FakeDb;
using testing::I;
using testing::N;
using testing::T;
using tervane_crs::AreaOfUse;

// Gives the statement with its values bound, which is the key the fake database answers by. The
// text must match what the lookup sends, down to the column order: south, north, west, east.
std::string extent_sql(std::string_view auth, std::int64_t code) {
  return testing::bound(
      "SELECT description, south_lat, north_lat, west_lon, east_lon FROM extent WHERE auth_name=$1 AND code=$2",
      {T(std::string(auth)), I(code)});
}
std::string scope_sql(std::string_view auth, std::int64_t code) {
  return testing::bound("SELECT scope FROM scope WHERE auth_name=$1 AND code=$2", {T(std::string(auth)), I(code)});
}
// The columns come in pairs of authority and code for the extent, the scope and the usage itself.
// The rows built by usage() follow this order.
std::string usage_sql(std::string_view table, std::string_view auth, std::int64_t code) {
  return testing::bound("SELECT extent_auth_name, extent_code, scope_auth_name, scope_code, auth_name, code FROM "
                        "usage WHERE object_table_name=$1 AND object_auth_name=$2 AND object_code=$3",
                        {T(std::string(table)), T(std::string(auth)), I(code)});
}
// This is the code of the CRS whose usages are scripted, not the code of a usage row.
constexpr std::int64_t kUsage2154 = 2154;

TEST(AreaOfUseHelpers, FactoryTextsRefuseTheUnderscore) {
  EXPECT_TRUE(factory_is_safe_code("EPSG"));
  EXPECT_TRUE(factory_is_safe_code("LAMB93"));
  for (const char* bad : {"", "IAU_2015", "43 26", "a'"}) EXPECT_FALSE(factory_is_safe_code(bad)) << bad;
  // A code of digits alone is compared as an integer, and other codes as quoted text. The empty
  // code counts as text, not as a number.
  EXPECT_EQ(factory_code_cmp("code", "4326"), "code=CAST('4326' AS INTEGER)");
  EXPECT_EQ(factory_code_cmp("code", "LAMB93"), "code='LAMB93'");
  EXPECT_EQ(factory_code_cmp("code", ""), "code=''");
  const std::vector<Value> v = {I(4326), T("EPSG")};
  EXPECT_EQ(value_text(v, 0), "4326");
  // An index past the end of the row gives no value. Below, value_code reads the second value, so
  // a row with one value has no code.
  EXPECT_EQ(value_text(v, 2), std::nullopt);
  EXPECT_EQ(value_code(v), "EPSG");
  EXPECT_EQ(value_code(std::vector<Value>{T("x")}), std::nullopt);
}

TEST(AreaOfUse, Wgs84GeographicGetsTheWorld) {
  FakeDb f;
  // The bounds are scripted as south, north, west, east and expected below as west, south, east,
  // north, so a mix-up of the two orders would show.
  f.answer_row(extent_sql("EPSG", 1262), {T("World."), I(-90), I(90), I(-180), I(180)});
  f.answer_row(scope_sql("EPSG", 1183), {T("Horizontal component of 3D system.")});
  EXPECT_EQ(usage_for(f.db, "geodetic_crs", "EPSG", "4326"),
            (AreaOfUse{"World.", "Horizontal component of 3D system.", -180, -90, 180, 90}));
  // The two statements are the extent and the scope.
  EXPECT_EQ(f.received().size(), 2u);  // its own usage rows are not read
  // Losing the scope costs only the scope, while losing the extent, as scripted next, costs the
  // whole area.
  f.fail(scope_sql("EPSG", 1183));
  EXPECT_EQ(usage_for(f.db, "geodetic_crs", "EPSG", "4326"), (AreaOfUse{"World.", std::nullopt, -180, -90, 180, 90}));
  f.answer(extent_sql("EPSG", 1262), {});
  EXPECT_EQ(usage_for(f.db, "geodetic_crs", "EPSG", "4326"), std::nullopt);
}

// A usage row: extent, scope, usage authority and code.
calvet_core::Row usage(Value extent, Value scope, Value usage_auth, Value usage_code) {
  // Extent and scope are fixed to EPSG; tests that need another authority build the row
  // themselves.
  return testing::row({T("EPSG"), std::move(extent), T("EPSG"), std::move(scope), std::move(usage_auth),
                       std::move(usage_code)});
}

// The bounds follow from the extent code so that each area is recognisable. Extent 2 has south 2,
// north 3, west -2 and east 4, and is expected as -2, 2, 4, 3.
FakeDb extents_and_scopes() {
  FakeDb f;
  for (int e : {1, 2, 3}) {
    f.answer_row(extent_sql("EPSG", e),
                 {T("extent " + std::to_string(e)), F(e), F(e + 1.0), F(-e), F(e + 2.0)});
  }
  // Has neither a description nor a north bound, for the case of an extent that cannot be used.
  f.answer_row(extent_sql("EPSG", 4), {N(), F(0), N(), F(0), F(0)});
  f.answer_row(scope_sql("EPSG", 10), {T("Engineering survey, topographic mapping.")});
  // The capitals show that the words are found in any case.
  f.answer_row(scope_sql("EPSG", 11), {T("Cadastre, LARGE SCALE mapping.")});
  return f;
}

TEST(AreaOfUse, LargeScaleUsageWinsThenTheSmallestUsageIdentifier) {
  FakeDb f = extents_and_scopes();
  const std::string sql = usage_sql("projected_crs", "EPSG", kUsage2154);
  // Usage 100 has the smaller identifier, so usage 200 can win only by its large scale scope. Both
  // row orders are tried to show that position plays no part.
  for (bool large_first : {false, true}) {
    std::vector<calvet_core::Row> rows = {usage(I(1), I(10), T("EPSG"), I(100)), usage(I(2), I(11), T("EPSG"), I(200))};
    if (large_first) std::swap(rows[0], rows[1]);
    f.answer(sql, rows);
    EXPECT_EQ(usage_for(f.db, "projected_crs", "EPSG", "2154"),
              (AreaOfUse{"extent 2", "Cadastre, LARGE SCALE mapping.", -2, 2, 4, 3}));
  }
  // Equal ranks: usage codes compare as texts, so "10" beats "9".
  f.answer(sql, {usage(I(1), I(10), T("EPSG"), I(9)), usage(I(2), I(10), T("EPSG"), I(10))});
  // As texts "10" sorts before "9" because '1' is less than '9'; compared as numbers the result
  // would be extent 1.
  EXPECT_EQ(usage_for(f.db, "projected_crs", "EPSG", "2154")->description, "extent 2");
  // A null usage authority and code compete as empty texts.
  f.answer(sql, {usage(I(1), I(10), T("EPSG"), I(1)), usage(I(2), I(10), N(), N())});
  // The empty authority sorts before "EPSG", so the row without an identifier wins.
  EXPECT_EQ(usage_for(f.db, "projected_crs", "EPSG", "2154")->description, "extent 2");
  // An equal candidate does not replace the earlier one.
  f.answer(sql, {usage(I(1), I(10), T("EPSG"), I(1)), usage(I(2), I(10), T("EPSG"), I(1))});
  // The two usages tie on rank, authority and code and differ only in extent, so the row order
  // decides.
  EXPECT_EQ(usage_for(f.db, "projected_crs", "EPSG", "2154")->description, "extent 1");
}

TEST(AreaOfUse, UnusableUsagesAreSkipped) {
  FakeDb f = extents_and_scopes();
  const std::string sql = usage_sql("projected_crs", "EPSG", kUsage2154);
  // Stands last in the first list, so it is found only if each row before it is skipped and does
  // not end the lookup.
  const calvet_core::Row good = usage(I(3), I(12), T("EPSG"), I(300));
  // Unknown extent or scope, a null bound, an extent that is not there.
  f.answer(sql, {testing::row({T("PROJ"), T("EXTENT_UNKNOWN"), T("EPSG"), I(11), T("EPSG"), I(1)}),
                 testing::row({T("EPSG"), I(2), T("PROJ"), T("SCOPE_UNKNOWN"), T("EPSG"), I(1)}),
                 usage(I(4), I(11), T("EPSG"), I(1)), usage(I(5), I(11), T("EPSG"), I(1)), good});
  // The scope 12 has no row: the area has no scope and rank 1.
  EXPECT_EQ(usage_for(f.db, "projected_crs", "EPSG", "2154"), (AreaOfUse{"extent 3", std::nullopt, -3, 3, 5, 4}));
  // The same null bound as above, now without a usable row after it: skipping leaves nothing to
  // return.
  f.answer(sql, {usage(I(4), I(11), T("EPSG"), I(1))});
  EXPECT_EQ(usage_for(f.db, "projected_crs", "EPSG", "2154"), std::nullopt);
  // A row whose extent or scope cannot be read ends the lookup.
  f.answer(sql, {good, usage(I(1), N(), T("EPSG"), I(1))});
  // The good row comes first and would have won. The result is still empty, so an unreadable
  // extent code is treated differently from an unusable extent.
  EXPECT_EQ(usage_for(f.db, "projected_crs", "EPSG", "2154"), std::nullopt);
  f.fail(sql);
  EXPECT_EQ(usage_for(f.db, "projected_crs", "EPSG", "2154"), std::nullopt);
  f.answer(sql, {});
  EXPECT_EQ(usage_for(f.db, "projected_crs", "EPSG", "2154"), std::nullopt);
  // Clears the record of statements, so the last check covers only the calls from here on. Each of
  // these has a refused table, authority or code.
  f.forget();
  EXPECT_EQ(usage_for(f.db, "geodetic_crs", "IAU_2015", "1000"), std::nullopt);
  EXPECT_EQ(usage_for(f.db, "geodetic_crs", "EPSG", ""), std::nullopt);
  EXPECT_EQ(usage_for(f.db, "projected_crs' OR 1=1 --", "EPSG", "2154"), std::nullopt);
  EXPECT_EQ(extent_area(f.db, "EPSG", "1_2"), std::nullopt);
  EXPECT_EQ(scope_text(f.db, "EP SG", "1"), std::nullopt);
  // The refusal must come before anything is sent; an empty result alone would not prove that.
  EXPECT_TRUE(f.received().empty());
}

}  // namespace
}  // namespace tervane_db
