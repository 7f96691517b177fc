// The CRSs of the bundled registry through the two ways back to them: the
// WKT (each version) of every projected CRS read back transforms like the
// CRS itself, and a CRS without its code, as the WKT read back or as a PROJ
// string, is identified as that code (or as another registry CRS of the
// same definition), never as another CRS.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tervane_crs/factory.hpp"
#include "tervane_crs/operation.hpp"
#include "registry_fixture.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/sql_helpers.hpp"

namespace tervane_db {
namespace {

using tervane_crs::Crs;
using tervane_crs::CrsKind;

constexpr double kDeg = 0.017453292519943295;

class RegistryRoundTrip : public RegistryFixture {};

// Every CRS of the registry is checked; under the sanitizers every step
// takes far longer and a regular sample stands for the whole.
#ifdef TERVANE_SANITIZED
constexpr std::size_t kIdentifyStride = 97;
constexpr std::size_t kWktStride = 5;
#else
constexpr std::size_t kIdentifyStride = 1;
constexpr std::size_t kWktStride = 1;
#endif

std::string identified(const Crs& crs, const AuthorityFactory& factory) {
  const auto list = tervane_crs::identify_crs(crs, factory);
  return list.empty() || list.front().score < 70 ? std::string("none") : list.front().code;
}

Crs without_identifier(Crs crs) {
  crs.set_identifier(tervane_crs::Identifier{"", ""});
  return crs;
}

TEST_F(RegistryRoundTrip, CrsWithoutCodeIsIdentifiedInFull) {
  auto read = [](const char* text) { return *Crs::from_proj_string(text); };
  const struct {
    const char* proj;
    const char* code;
  } cases[] = {
      {"+proj=utm +zone=32 +datum=WGS84 +type=crs", "32632"},
      {"+proj=longlat +datum=WGS84 +type=crs", "4326"},
      // A datum of the datum table whose shift to WGS 84 is one of the
      // registry's for that datum (MGI's, NZGD49's in the other rotation
      // convention); but the table's OSGB36, whose rotations and scale have
      // a digit more than the registry's, the grids of its NAD27, and
      // another shift are no registry CRS's.
      {"+proj=longlat +datum=hermannskogel +type=crs", "4312"},
      {"+proj=longlat +datum=nzgd49 +type=crs", "4272"},
      {"+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 +datum=OSGB36 +type=crs", "none"},
      {"+proj=longlat +ellps=WGS84 +towgs84=100,200,300 +type=crs", "none"},
      {"+proj=longlat +datum=NAD27 +towgs84=100,200,300 +type=crs", "none"},
      {"+proj=longlat +datum=NAD27 +type=crs", "none"},
      {"+proj=longlat +datum=NAD83 +type=crs", "4269"},
      {"+proj=geocent +datum=WGS84 +units=km +type=crs", "none"},
      {"+proj=cart +datum=WGS84 +units=ft +type=crs", "none"},
      {"+proj=geocent +datum=WGS84 +type=crs", "4978"},
      // A projected CRS is not its geographic base; nothing the registry
      // does not hold is guessed from the ellipsoid. Without a datum, an
      // ellipsoid is no datum the registry knows (its CRSs take the
      // ballpark, which WGS 84's do not), but the WGS 84 ellipsoid with
      // zeros to WGS 84 is WGS 84.
      {"+proj=utm +zone=32 +ellps=WGS84 +type=crs", "none"},
      {"+proj=utm +zone=32 +ellps=WGS84 +towgs84=0,0,0 +type=crs", "32632"},
      {"+proj=longlat +ellps=WGS84 +towgs84=0,0,0 +pm=paris +type=crs", "none"},
      {"+proj=utm +zone=32 +ellps=WGS84 +towgs84=1,2,3 +type=crs", "none"},
      {"+proj=utm +zone=32 +ellps=intl +type=crs", "none"},
      {"+proj=merc +a=6378137 +b=6378137 +type=crs", "none"},
      {"+proj=longlat +ellps=GRS80 +type=crs", "none"},
      {"+proj=utm +zone=32 +datum=WGS84 +units=ft +type=crs", "none"},
      // The same zone with its axes turned, or another false easting.
      {"+proj=utm +zone=32 +datum=WGS84 +axis=neu +type=crs", "none"},
      {"+proj=utm +zone=32 +datum=WGS84 +axis=wsu +type=crs", "none"},
      {"+proj=tmerc +lon_0=9 +k=0.9996 +x_0=500000 +axis=neu +datum=WGS84 +type=crs", "none"},
      {"+proj=tmerc +lon_0=9 +k=0.9996 +x_0=500001 +datum=WGS84 +type=crs", "none"},
      {"+proj=tmerc +lon_0=9 +k=0.9996 +x_0=500000 +datum=WGS84 +type=crs", "32632"},
  };
  for (const auto& c : cases) EXPECT_EQ(identified(read(c.proj), factory()), c.code) << c.proj;
}

// Every CRS of the registry, deprecated ones and those of deprecated datums
// included, is the registry CRS of its own code, as built and through its
// WKT with the code.
TEST_F(RegistryRoundTrip, EveryCrsIsItsOwnCode) {
  std::size_t checked = 0;
  std::string misses;
  for (const char* table : {"geodetic_crs", "projected_crs", "vertical_crs", "compound_crs"}) {
    const auto rows = factory().database().query("SELECT code FROM " + std::string(table) + " ORDER BY code");
    ASSERT_TRUE(rows);
    for (std::size_t i = 0; i < rows->size(); i += kIdentifyStride) {
      const std::string code = *sql_helpers::row_code((*rows)[i], 0);
      auto crs = factory().create_crs("EPSG", code);
      if (!crs) continue;
      ++checked;
      auto back = Crs::from_wkt(*crs->to_wkt(static_cast<std::uint8_t>(i % 3)));
      for (const Crs* c : {&*crs, back ? &*back : nullptr}) {
        const auto list = c ? tervane_crs::identify_crs(*c, factory()) : std::vector<tervane_crs::IdentifyCandidate>{};
        if (list.empty() || list.front().code != code || list.front().score != 100)
          misses += code + (c == &*crs ? "" : " through its WKT") + "\n";
      }
    }
  }
  EXPECT_GT(checked, 8000u / kIdentifyStride);
  EXPECT_TRUE(misses.empty()) << misses;
}

TEST_F(RegistryRoundTrip, CrsOfARegistryMethodWrittenAsAnotherIsIdentified) {
  // The registry writes the Lambert conic of Belgium (its central meridian
  // moved by the turn of its cone) and the polar stereographic of variant C
  // as methods of the WKT table; read back, they are still found.
  for (const char* code : {"31300", "2985", "2986"}) {
    auto crs = factory().create_crs("EPSG", code);
    ASSERT_TRUE(crs) << code;
    for (std::uint8_t version : {0, 1, 2})
      EXPECT_EQ(identified(without_identifier(*Crs::from_wkt(*crs->to_wkt(version))), factory()), code)
          << code << " in version " << static_cast<int>(version);
  }
}

TEST_F(RegistryRoundTrip, EveryCrsIsIdentifiedByItsDefinition) {
  std::vector<std::string> all = codes("projected_crs", "", 1);
  for (const auto& c : codes("geodetic_crs", " AND type='geographic 2D'", 1)) all.push_back(c);
  const std::size_t step = kIdentifyStride;
  std::size_t built = 0, identified_count = 0;
  std::vector<std::string> misses;
  for (std::size_t i = 0; i < all.size(); i += step) {
    const std::string& code = all[i];
    auto crs = factory().create_crs("EPSG", code);
    if (!crs) continue;  // a method the registry cannot express
    ++built;
    // As a PROJ string and as its WKT read back, without the code.
    auto proj = crs->to_proj_string();
    ASSERT_TRUE(proj) << code;
    const std::string from_proj = identified(*Crs::from_proj_string(*proj), factory());
    // Through each WKT version in turn.
    const auto version = static_cast<std::uint8_t>(i / step % 3);
    const std::string from_wkt = identified(without_identifier(*Crs::from_wkt(*crs->to_wkt(version))), factory());
    // Another registry CRS of the same definition is an answer too.
    auto same = [&](const std::string& other) {
      if (other == code) return true;
      auto o = factory().create_crs("EPSG", other);
      return o && tervane_crs::same_definition(*o, *crs);
    };
    // A PROJ string names few datums: it may identify nothing, but never
    // another CRS.
    if ((from_proj == "none" || same(from_proj)) && same(from_wkt))
      ++identified_count;
    else
      misses.push_back(code + " -> " + from_proj + " / " + from_wkt);
  }
  EXPECT_GT(built, 0u);
  EXPECT_EQ(identified_count + misses.size(), built);
  std::string all_misses;
  for (const auto& m : misses) all_misses += m + "\n";
  EXPECT_TRUE(misses.empty()) << misses.size() << " of " << built << ":\n" << all_misses;
}

// The largest distance, in metres, between what two operations from
// geographic WGS 84 give over a grid of points in the box.
double largest_difference(const tervane_crs::Transformation& a, const tervane_crs::Transformation& b,
                          const tervane_crs::AreaOfUse& box, double unit) {
  double worst = 0;
  for (int i = 0; i <= 4; ++i) {
    for (int j = 0; j <= 4; ++j) {
      const double lon = box.west + (box.east - box.west) * (0.1 + 0.2 * i);
      const double lat = box.south + (box.north - box.south) * (0.1 + 0.2 * j);
      const tervane_core::Xyzt p{lon * kDeg, lat * kDeg, 0, HUGE_VAL};
      auto ra = a.transform(p);
      auto rb = b.transform(p);
      if (!ra || !std::isfinite((*ra)[0]) || !std::isfinite((*ra)[1])) continue;  // outside the projection
      if (!rb) return HUGE_VAL;
      const double d = std::hypot((*ra)[0] - (*rb)[0], (*ra)[1] - (*rb)[1]) * unit;
      worst = std::isnan(d) ? HUGE_VAL : std::max(worst, d);
    }
  }
  return worst;
}

TEST_F(RegistryRoundTrip, EveryProjectedCrsSurvivesItsWkt) {
  const std::vector<std::string> all = codes("projected_crs", "", 1);
  const std::size_t step = kWktStride;
  const Crs wgs84 = *Crs::from_proj_string("+proj=longlat +datum=WGS84 +type=crs");
  std::size_t checked = 0;
  std::string misses;
  for (std::size_t i = 0; i < all.size(); i += step) {
    const std::string& code = all[i];
    auto crs = factory().create_crs("EPSG", code);
    if (!crs || crs->kind() != CrsKind::Projected || !crs->area_of_use()) continue;
    auto reference = tervane_crs::create_operation(wgs84, *crs);
    if (!reference) continue;
    ++checked;
    const double unit = std::get<tervane_crs::ProjectedCrs>(crs->value).cs.axes.at(0).unit.factor;
    for (std::uint8_t version : {0, 1, 2}) {
      auto back = Crs::from_wkt(*crs->to_wkt(version));
      auto again = back ? tervane_crs::create_operation(wgs84, *back) : decltype(reference)(tervane_core::fail(ProjError::Other));
      const double d = again ? largest_difference(*reference, *again, *crs->area_of_use(), unit) : HUGE_VAL;
      if (!(d < 0.001)) misses += code + " in version " + std::to_string(version) + ": " + std::to_string(d) + " m\n";
    }
  }
  EXPECT_GT(checked, 0u);
  EXPECT_TRUE(misses.empty()) << misses;
}

TEST_F(RegistryRoundTrip, EveryGeographicCrsKeepsItsAxesUnitsAndDatumThroughItsWkt) {
  std::size_t checked = 0;
  std::string misses;
  for (const auto& code : codes("geodetic_crs", " AND type LIKE 'geographic%'", kWktStride)) {
    auto crs = factory().create_crs("EPSG", code);
    if (!crs) continue;
    ++checked;
    const auto& g = std::get<tervane_crs::GeographicCrs>(crs->value);
    for (std::uint8_t version : {0, 1, 2}) {
      auto back = Crs::from_wkt(*crs->to_wkt(version));
      const auto* bg = back ? back->get_if<tervane_crs::GeographicCrs>() : nullptr;
      bool same = bg != nullptr && bg->cs.axes.size() == g.cs.axes.size() &&
                  std::fabs(bg->datum.ellipsoid.a - g.datum.ellipsoid.a) < 1e-3 &&
                  std::fabs(bg->datum.ellipsoid.es - g.datum.ellipsoid.es) < 1e-12 &&
                  std::fabs(bg->datum.prime_meridian.longitude - g.datum.prime_meridian.longitude) < 1e-12;
      // Directions and units: WKT1 gives the unit once, as the GEOGCS's.
      for (std::size_t i = 0; same && i < g.cs.axes.size(); ++i)
        same = bg->cs.axes[i].direction == g.cs.axes[i].direction &&
               std::fabs(bg->cs.axes[i].unit.factor - g.cs.axes[i].unit.factor) <= 1e-12 * g.cs.axes[i].unit.factor;
      if (!same) misses += code + " in version " + std::to_string(version) + "\n";
    }
  }
  EXPECT_GT(checked, 0u);
  EXPECT_TRUE(misses.empty()) << misses;
}

}  // namespace
}  // namespace tervane_db
