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
  // The registry offers its CRSs as the registry builds them.
  db.registry_crss = {
      {"4326", named(crs_from("+proj=longlat +datum=WGS84"), "WGS 84")},
      {"32632", named(crs_from("+proj=utm +zone=32 +datum=WGS84"), "WGS 84 / UTM zone 32N")},
      {"3857", named(crs_from("+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1"),
                     "WGS 84 / Pseudo-Mercator")},
      {"2276", named(crs_from("+proj=lcc +lat_0=31.66666666666666 +lon_0=-98.5 +lat_1=33.96666666666667 "
                              "+lat_2=32.13333333333333 +x_0=600000 +y_0=2000000.0001016 +datum=NAD83 +units=us-ft"),
                     "NAD83 / Texas North Central (ftUS)")},
      {"4978", named(crs_from("+proj=geocent +datum=WGS84"), "WGS 84 (geocentric)")},
  };
  const Crs vertical = VerticalCrs{"h", {}, CoordinateSystem::vertical_up_metre(), {}, {}};
  const Crs wgs84_geog = crs_from("+proj=longlat +datum=WGS84");
  const BoundCrs to_wgs84{"b", crs_from("+proj=utm +zone=32 +datum=WGS84"), wgs84_geog, std::nullopt, std::nullopt};

  const struct {
    const char* what;
    Crs crs;
    std::vector<Row> expected;
  } cases[] = {
      {"own code and datum code", named(crs_from("+proj=longlat +datum=WGS84", "4326"), "WGS 84"),
       {{"4326", "WGS 84", 100}, {"6326", "WGS 84", 95}}},
      {"own code and Airy", named(crs_from("+proj=tmerc +ellps=airy", "27700"), "BNG"),
       {{"27700", "BNG", 100}, {"6277", "BNG", 95}}},
      {"code the registry does not know", named(crs_from("+proj=longlat +ellps=intl", "4022"), "x"),
       {{"4022", "x", 100}}},
      {"datum code equal to the own code", named(crs_from("+proj=longlat +ellps=intl", "9999"), "y"),
       {{"9999", "y", 100}}},
      // Without an identifier: the whole CRS must be a registry CRS.
      {"geographic", crs_from("+proj=longlat +datum=WGS84"), {{"4326", "WGS 84", 90}}},
      {"projected, not its geographic base", crs_from("+proj=utm +zone=32 +datum=WGS84"),
       {{"32632", "WGS 84 / UTM zone 32N", 90}}},
      {"the same zone written out", crs_from("+proj=tmerc +lon_0=9 +k=0.9996 +x_0=500000 +ellps=WGS84"),
       {{"32632", "WGS 84 / UTM zone 32N", 90}}},
      {"parameters within their tolerances, in US feet",
       crs_from("+proj=lcc +lat_1=33.96666666666667 +lat_2=32.13333333333333 +lat_0=31.66666666666667 "
                "+lon_0=-98.5 +x_0=600000 +y_0=2000000 +datum=NAD83 +units=us-ft"),
       {{"2276", "NAD83 / Texas North Central (ftUS)", 90}}},
      {"the same zone in metres is another CRS",
       crs_from("+proj=lcc +lat_1=33.96666666666667 +lat_2=32.13333333333333 +lat_0=31.66666666666667 "
                "+lon_0=-98.5 +x_0=600000 +y_0=2000000 +datum=NAD83"),
       {}},
      {"another zone", crs_from("+proj=utm +zone=33 +datum=WGS84"), {}},
      {"a spherical Mercator is not the geographic CRS", crs_from("+proj=merc +a=6378137 +b=6378137"), {}},
      {"geocentric", crs_from("+proj=geocent +datum=WGS84"), {{"4978", "WGS 84 (geocentric)", 90}}},
      {"another ellipsoid", crs_from("+proj=longlat +ellps=GRS67"), {}},
      {"bound CRS through its source", Crs(to_wgs84), {{"32632", "WGS 84 / UTM zone 32N", 90}}},
      {"lower-case authority", crs_from("+proj=longlat +datum=WGS84", "4022", "epsg"), {{"4326", "WGS 84", 90}}},
      {"vertical", vertical, {}},
      {"compound", Crs::compound("c", wgs84_geog, vertical), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(identify_crs(c.crs, db)), c.expected) << c.what;
}

TEST(Identify, AnOwnCodeAsksOnlyForTheDatumCode) {
  FakeAuthorityDatabase db;
  (void)identify_crs(crs_from("+proj=longlat +datum=WGS84", "4326"), db);
  EXPECT_EQ(db.log, std::vector<std::string>{"crs_datum_code(4326)"});
}

TEST(Identify, EqualRegistryCrssAfterTheFirstScoreLess) {
  FakeAuthorityDatabase db;
  const Crs utm = crs_from("+proj=utm +zone=32 +datum=WGS84");
  db.registry_crss = {{"32632", named(utm, "first")}, {"99999", named(utm, "second")}};
  EXPECT_EQ(rows(identify_crs(utm, db)), (std::vector<Row>{{"32632", "first", 90}, {"99999", "second", 85}}));
}

}  // namespace
}  // namespace tervane_crs
