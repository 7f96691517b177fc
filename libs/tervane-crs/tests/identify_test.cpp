// Registry codes proposed for a CRS.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "fake_authority_database.hpp"

namespace tervane_crs {
namespace {

using testing::crs_from;
using testing::FakeAuthorityDatabase;

using Row = std::tuple<std::string, std::string, std::int32_t>;  // code, name, score

std::vector<Row> rows(const std::vector<IdentifyCandidate>& list) {
  std::vector<Row> out;
  for (const auto& c : list) {
    EXPECT_EQ(c.authority, "EPSG");
    out.emplace_back(c.code, c.name, c.score);
  }
  return out;
}

Crs named(Crs crs, std::string name) {
  crs.set_name(std::move(name));
  return crs;
}

TEST(Identify, Cases) {
  FakeAuthorityDatabase db;
  db.datum_of_crs = {{"4326", "6326"}, {"9999", "9999"}, {"27700", "6277"}};
  const Crs vertical = VerticalCrs{"h", {}, CoordinateSystem::vertical_up_metre(), {}, {}};
  const Crs wgs84_geog = crs_from("+proj=longlat +datum=WGS84");

  const struct {
    const char* what;
    Crs crs;
    std::vector<Row> expected;
  } cases[] = {
      {"own code, datum code and the WGS 84 size",
       named(crs_from("+proj=longlat +datum=WGS84", "4326"), "WGS 84"),
       {{"4326", "WGS 84", 100}, {"6326", "WGS 84", 95}, {"4269", "NAD83", 50}}},
      {"guesses from the GRS80 size", crs_from("+proj=longlat +ellps=GRS80"),
       {{"4326", "WGS 84", 70}, {"4269", "NAD83", 50}}},
      {"projected on Airy 1830", crs_from("+proj=tmerc +ellps=airy"), {{"4277", "OSGB 1936", 40}}},
      {"own code and Airy", named(crs_from("+proj=tmerc +ellps=airy", "27700"), "BNG"),
       {{"27700", "BNG", 100}, {"6277", "BNG", 95}, {"4277", "OSGB 1936", 40}}},
      {"within a metre", crs_from("+proj=longlat +a=6378137.9 +rf=298.257223563"),
       {{"4326", "WGS 84", 70}, {"4269", "NAD83", 50}}},
      {"a metre off", crs_from("+proj=longlat +a=6378138.0 +rf=298.257223563"), {}},
      {"lower-case authority", crs_from("+proj=longlat +ellps=intl", "4022", "epsg"), {}},
      {"code the registry does not know", named(crs_from("+proj=longlat +ellps=intl", "4022"), "x"),
       {{"4022", "x", 100}}},
      {"bound CRS through its source", BoundCrs{"b", wgs84_geog, wgs84_geog, std::nullopt, std::nullopt},
       {{"4326", "WGS 84", 70}, {"4269", "NAD83", 50}}},
      {"vertical", vertical, {}},
      {"compound", Crs::compound("c", wgs84_geog, vertical), {}},
      {"datum code equal to the own code", named(crs_from("+proj=longlat +ellps=intl", "9999"), "y"),
       {{"9999", "y", 100}}},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(identify_crs(c.crs, db)), c.expected) << c.what;
}

TEST(Identify, AsksOnlyForTheDatumCode) {
  FakeAuthorityDatabase db;
  (void)identify_crs(crs_from("+proj=longlat +datum=WGS84", "4326"), db);
  EXPECT_EQ(db.log, std::vector<std::string>{"crs_datum_code(4326)"});
  db.log.clear();
  (void)identify_crs(crs_from("+proj=longlat +datum=WGS84"), db);
  EXPECT_TRUE(db.log.empty());
}

TEST(Identify, GuessesAreNotRepeated) {
  // A datum code that equals a guess's code keeps its place and score; the
  // guess is not added again.
  FakeAuthorityDatabase db;
  db.datum_of_crs = {{"1", "4269"}};
  const auto list = identify_crs(named(crs_from("+proj=longlat +ellps=GRS80", "1"), "n"), db);
  EXPECT_EQ(rows(list), (std::vector<Row>{{"1", "n", 100}, {"4269", "n", 95}, {"4326", "WGS 84", 70}}));
}

}  // namespace
}  // namespace tervane_crs
