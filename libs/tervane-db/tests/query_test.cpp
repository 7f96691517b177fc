// The transformer's area of use of a registry CRS: the first usage found in
// the CRS tables, in their fixed order.

#include "tervane_db/query.hpp"

#include <gtest/gtest.h>

#include "fake_connection.hpp"

namespace tervane_db {
namespace {

using testing::F;
using testing::FakeDb;
using testing::I;
using testing::N;
using testing::T;

// Runs EpsgRegistry against a scripted connection, then once against the bundled image. usage_sql
// and extent_sql rebuild the statements the registry is expected to send, and FakeDb ties each to
// rows or a failure. A lookup queries usage for up to four object tables, then reads the extent
// that the usage points to. A scripted answer stays in force until a later one for the same
// statement replaces it, so the order of steps within a test matters.
std::string usage_sql(std::string_view table, std::string_view auth, const calvet_core::Value& code) {
  return testing::bound("SELECT extent_auth_name, extent_code FROM usage WHERE object_table_name=$1 AND "
                        "object_auth_name=$2 AND object_code=$3 LIMIT 1",
                        {T(std::string(table)), T(std::string(auth)), code});
}
// Scripted rows must follow this column order: code, name, south, north, west, east.
std::string extent_sql(std::string_view auth, const calvet_core::Value& code) {
  return testing::bound("SELECT code, name, south_lat, north_lat, west_lon, east_lon FROM extent WHERE auth_name=$1 "
                        "AND code=$2",
                        {T(std::string(auth)), code});
}
const calvet_core::Value k4326 = I(4326);

struct Registry {
  // Declared before registry because members are initialised in declaration order and registry's
  // initialiser moves f.db out.
  FakeDb f;
  EpsgRegistry registry{std::move(f.db)};
};

TEST(EpsgRegistry, FirstUsageInTableOrder) {
  Registry r;
  r.f.answer_row(usage_sql("geodetic_crs", "EPSG", k4326), {T("EPSG"), I(1262)});
  r.f.answer_row(usage_sql("projected_crs", "EPSG", k4326), {T("EPSG"), I(1)});
  r.f.answer_row(extent_sql("EPSG", I(1262)), {I(1262), T("World"), I(-90), I(90), I(-180), F(180)});
  EXPECT_EQ(*r.registry.area_of_use("EPSG", "4326"), (ExtentRecord{"1262", "World", -90, 90, -180, 180}));

  // A failing or unreadable usage moves on to the next table.
  r.f.fail(usage_sql("geodetic_crs", "EPSG", k4326));
  r.f.answer_row(usage_sql("projected_crs", "EPSG", k4326), {T("EPSG"), N()});
  r.f.answer(usage_sql("vertical_crs", "EPSG", k4326), {});
  r.f.answer_row(usage_sql("compound_crs", "EPSG", k4326), {T("IAU_2015"), T("W_1")});
  r.f.answer_row(extent_sql("IAU_2015", T("W_1")), {T("W_1"), N(), F(-1), F(1), F(-2), F(2)});
  // Clears the log of received statements but keeps the scripted answers, so the count below
  // covers just the next call: four usage queries and one extent query.
  r.f.forget();
  EXPECT_EQ(*r.registry.area_of_use("EPSG", "4326"), (ExtentRecord{"W_1", "", -1, 1, -2, 2}));
  EXPECT_EQ(r.f.received().size(), 5u);
}

TEST(EpsgRegistry, MissesAndErrors) {
  Registry r;
  EXPECT_EQ(*r.registry.area_of_use("IAU_2015", "1000"), std::nullopt);  // accepted; no usage anywhere
  EXPECT_EQ(r.f.received().size(), 4u);
  r.f.forget();
  // Malformed codes give an error before any statement is sent, unlike a well-formed code without
  // a usage, which gives an empty result.
  for (const char* code : {"", "43 26", "4326'"})
    EXPECT_EQ(r.registry.area_of_use("EPSG", code).error(), ProjError::IllegalParameterValue) << code;
  EXPECT_TRUE(r.f.received().empty());

  const std::string usage = usage_sql("geodetic_crs", "EPSG", k4326);
  const std::string extent = extent_sql("EPSG", I(1262));
  r.f.answer_row(usage, {T("EPSG"), T("12 62")});
  EXPECT_EQ(*r.registry.area_of_use("EPSG", "4326"), std::nullopt);  // unsafe extent code
  r.f.answer_row(usage, {T("EPSG"), I(1262)});
  // A null bound discards the whole extent, whereas a null name becomes an empty string.
  r.f.answer_row(extent, {I(1262), T("World"), I(-90), N(), I(-180), I(180)});
  EXPECT_EQ(*r.registry.area_of_use("EPSG", "4326"), std::nullopt);  // a null bound
  r.f.answer_row(extent, {F(1262), T("World"), I(-90), I(90), I(-180), I(180)});
  EXPECT_EQ(*r.registry.area_of_use("EPSG", "4326"), std::nullopt);  // code of the wrong kind
  r.f.answer(extent, {});
  EXPECT_EQ(*r.registry.area_of_use("EPSG", "4326"), std::nullopt);
  // A failing usage query is passed over, but a failing extent query ends the lookup with an
  // error.
  r.f.fail(extent);
  EXPECT_EQ(r.registry.area_of_use("EPSG", "4326").error(), ProjError::Other);
}

TEST(EpsgRegistry, OpensOnTheBundledImage) {
  const auto r = EpsgRegistry::open();
  ASSERT_TRUE(r);
  const auto world = (*r)->area_of_use("EPSG", "4326");
  ASSERT_TRUE(world);
  ASSERT_TRUE(world->has_value());
  // The first usage of 4326 in the dataset.
  EXPECT_EQ((*world)->code, "2830");
  EXPECT_EQ((*world)->name, "World (by country)");
  EXPECT_EQ((*world)->west, -180.0);
  EXPECT_EQ((*world)->north, 90.0);
  // A code with letters is compared as quoted text.
  EXPECT_EQ(query::code_cmp("object_code", "LAMB93"), "object_code='LAMB93'");
}

}  // namespace
}  // namespace tervane_db
