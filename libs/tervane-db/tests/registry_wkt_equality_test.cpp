// Every current CRS of the bundled registry (geographic 2D and 3D,
// geocentric, projected, vertical, compound) equals what its WKT reads back
// as, in WKT2:2019, WKT2:2015 and WKT1, both ways round; and a handful of
// CRSs that differ in one thing stay unequal through the same texts.
//
// Under the sanitizers every fifth code of each kind is taken.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tervane_crs/crs.hpp"
#include "registry_fixture.hpp"
#include "tervane_db/database.hpp"

namespace tervane_db {
namespace {

using tervane_crs::Crs;

#ifdef TERVANE_SANITIZED
constexpr std::size_t kStride = 5;
#else
constexpr std::size_t kStride = 1;
#endif

constexpr std::uint8_t kVersions[] = {0, 1, 2};
constexpr const char* kVersionNames[] = {"WKT2:2019", "WKT2:2015", "WKT1"};

class RegistryWktEquality : public RegistryFixture {};

// The CRS read back from its own text in the version, or a reason why not.
std::optional<Crs> read_back(const Crs& crs, std::uint8_t version, std::string& why) {
  const auto text = crs.to_wkt(version);
  if (!text) {
    why = "not written: " + text.error().message();
    return std::nullopt;
  }
  auto back = Crs::from_wkt(*text);
  if (!back) {
    why = "not read: " + back.error().message();
    return std::nullopt;
  }
  return std::move(*back);
}

TEST_F(RegistryWktEquality, EveryCrsEqualsItsWktReadBack) {
  struct Kind {
    const char* label;
    std::string table, where;
  };
  const Kind kinds[] = {
      {"geographic 2D", "geodetic_crs", " AND type='geographic 2D'"},
      {"geographic 3D", "geodetic_crs", " AND type='geographic 3D'"},
      {"geocentric", "geodetic_crs", " AND type='geocentric'"},
      {"projected", "projected_crs", ""},
      {"vertical", "vertical_crs", ""},
      {"compound", "compound_crs", ""},
  };
  std::string misses;
  std::size_t total_checked = 0, total_missed = 0;
  for (const Kind& k : kinds) {
    std::size_t listed = 0, built = 0, missed = 0;
    for (const std::string& code : codes(k.table, k.where, kStride)) {
      ++listed;
      const auto crs = factory().create_crs("EPSG", code);
      if (!crs) continue;  // the few CRSs the README lists as not built
      ++built;
      bool all = true;
      for (const std::uint8_t version : kVersions) {
        std::string why;
        const std::optional<Crs> back = read_back(*crs, version, why);
        if (back && !(crs->is_equivalent(*back) && back->is_equivalent(*crs))) why = "unequal";
        if (why.empty()) continue;
        all = false;
        misses += code + " (" + k.label + ") in " + kVersionNames[version] + ": " + why + "\n";
      }
      if (!all) ++missed;
    }
    std::printf("[ sweep ] %s: %zu current, %zu built, %zu equal to their WKT in every version\n", k.label, listed,
                built, built - missed);
    EXPECT_GT(built, 0u) << k.label;
    total_checked += built;
    total_missed += missed;
  }
  EXPECT_EQ(total_missed, 0u) << total_missed << " of " << total_checked << " CRSs:\n" << misses;
}

TEST_F(RegistryWktEquality, CrssThatDifferInOneThingStayUnequalThroughTheirWkt) {
  const struct {
    const char* a;
    const char* b;
    const char* what;
  } pairs[] = {
      {"32633", "32634", "the central meridian of a UTM zone"},
      {"32633", "32733", "the false northing of the southern zone"},
      {"2263", "32118", "US feet and metres on the same projection"},
      {"4326", "4979", "two and three dimensions"},
      {"4326", "4258", "the ellipsoid"},
      {"4978", "4936", "the ellipsoid of a geocentric CRS"},
      {"4807", "4275", "the prime meridian and angular unit"},
      {"5703", "5701", "the vertical datum"},
      {"5714", "5715", "height and depth"},
      {"5703", "6360", "metres and US feet"},
      {"5498", "7405", "the components of a compound CRS"},
  };
  for (const auto& p : pairs) {
    const auto a = factory().create_crs("EPSG", p.a);
    const auto b = factory().create_crs("EPSG", p.b);
    ASSERT_TRUE(a && b) << p.a << ", " << p.b;
    EXPECT_FALSE(a->is_equivalent(*b)) << p.what;
    for (const std::uint8_t version : kVersions) {
      std::string why;
      const std::optional<Crs> back_b = read_back(*b, version, why);
      ASSERT_TRUE(back_b) << p.b << ": " << why;
      EXPECT_FALSE(a->is_equivalent(*back_b)) << p.what << " in " << kVersionNames[version];
      EXPECT_FALSE(back_b->is_equivalent(*a)) << p.what << " in " << kVersionNames[version];
    }
  }
}

}  // namespace
}  // namespace tervane_db
