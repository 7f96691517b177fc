#include "tervane/transformer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tervane/crs.hpp"

namespace tervane {
namespace {

tervane_crs::Crs proj(const char* text) {
  auto c = tervane_crs::Crs::from_proj_string(text);
  EXPECT_TRUE(c.has_value()) << text;
  return std::move(*c);
}

const char* kWgs84 = "+proj=longlat +datum=WGS84 +no_defs +type=crs";
const char* kUtm32 = "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs +type=crs";

TEST(Transformer, GeographicToProjectedBothWays) {
  auto t = Transformer::create(proj(kWgs84), proj(kUtm32));
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_FALSE(t->options.per_point_selection);
  EXPECT_TRUE(t->candidates().empty());
  auto p = t->transform(9.0, 52.0);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_NEAR((*p)[0], 500000.0, 1e-6);
  EXPECT_NEAR((*p)[1], 5761038.212590415, 1e-6);
  auto p3 = t->transform_3d(9.0, 52.0, 100.0);
  ASSERT_TRUE(p3.has_value());
  EXPECT_EQ((*p3)[2], 100.0);

  auto back = Transformer::create(proj(kWgs84), proj(kUtm32));
  back->options.inverse = true;
  auto q = back->transform((*p)[0], (*p)[1]);
  ASSERT_TRUE(q.has_value());
  EXPECT_NEAR((*q)[0], 9.0, 1e-12);
  EXPECT_NEAR((*q)[1], 52.0, 1e-12);
  EXPECT_EQ(back->last_used(), std::nullopt);
}

TEST(Transformer, BuiltAgainOnlyForTheSameCrss) {
  // Unnamed CRSs without identifiers that differ only in their shift to
  // WGS 84: each transformer runs its own source's shift, however often
  // and in whatever order they are built.
  const char* kShiftedA = "+proj=longlat +ellps=GRS80 +towgs84=100,0,0 +no_defs +type=crs";
  const char* kShiftedB = "+proj=longlat +ellps=GRS80 +towgs84=0,100,0 +no_defs +type=crs";
  std::vector<Xy> results;
  for (const char* text : {kShiftedA, kShiftedB, kShiftedA, kShiftedB}) {
    auto t = Transformer::create(proj(text), proj(kWgs84));
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(t->source_crs(), proj(text));
    auto p = t->transform(9.0, 52.0);
    ASSERT_TRUE(p.has_value());
    results.push_back(*p);
  }
  EXPECT_GT(std::abs(results[0][0] - results[1][0]), 1e-4);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(results[i][0], results[i + 2][0]);
    EXPECT_EQ(results[i][1], results[i + 2][1]);
  }
}

TEST(Transformer, FailuresAreProjectionErrors) {
  auto t = Transformer::create(proj(kWgs84), proj(kUtm32));
  ASSERT_TRUE(t.has_value());
  auto bad = t->transform(9.0, 95.0);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), TransformError::Projection);
  EXPECT_EQ(bad.error().message(), "projection error: invalid coordinate");
  EXPECT_EQ(TransformError::projection(ProjError::GenericTransformError).message(),
            "projection error: generic error of coordinate transformation");
  EXPECT_EQ(TransformError::outside_area_of_use().message(), "coordinate is outside the area of use");
}

TEST(Transformer, AreaOfUseCheckWhenAsked) {
  auto t = Transformer::create(proj(kWgs84), proj(kUtm32));
  ASSERT_TRUE(t.has_value());
  // Without a registry the area comes from nothing, so no point is refused.
  t->options.reject_outside_area = true;
  EXPECT_TRUE(t->transform(9.0, 52.0).has_value());
  // The registry's area of UTM zone 32N: 6 to 12 degrees east, north of the
  // equator.
  auto moved = Transformer::with_area_of_use_from_epsg_code(std::move(*t), 32632);
  ASSERT_TRUE(moved.has_value());
  moved->options.reject_outside_area = true;
  EXPECT_TRUE(moved->transform(9.0, 52.0).has_value());
  const auto outside = moved->transform(20.0, 52.0);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().message(), TransformError::outside_area_of_use().message());
  // A code the registry does not know leaves the transformer without area.
  auto unknown = Transformer::create(proj(kWgs84), proj(kUtm32));
  ASSERT_TRUE(unknown.has_value());
  auto none = Transformer::with_area_of_use_from_epsg_code(std::move(*unknown), 1);
  ASSERT_TRUE(none.has_value());
  none->options.reject_outside_area = true;
  EXPECT_TRUE(none->transform(20.0, 52.0).has_value());
}

TEST(Transformer, NoOperationSaysSoWithAMessage) {
  tervane_crs::Crs unnamed = tervane_crs::TemporalCrs{};
  std::vector<std::pair<int, std::string>> got;
  DiagnosticSink sink{[&](int level, std::string_view m) { got.emplace_back(level, std::string(m)); }, 0};
  auto t = Transformer::new_with_operation_context(unnamed, unnamed, &sink, nullptr);
  if (t.has_value()) GTEST_SKIP() << "the factory found an operation between two temporal CRSs";
  EXPECT_EQ(t.error().message(), "no operation found matching criteria");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 1);
  EXPECT_EQ(got[0].second, "no coordinate operation found from <unnamed> to <unnamed>");
}

TEST(CrsWrapper, EpsgCodesNamesAndAxes) {
  struct Case {
    const char* authority;
    const char* code;
    std::optional<std::uint32_t> want;
  } cases[] = {{"EPSG", "4326", 4326}, {"epsg", "4326", 4326}, {"EpSg", "+4326", 4326},
               {"EPSG", "4326a", std::nullopt}, {"EPSG", "", std::nullopt}, {"EPSG", "+", std::nullopt},
               {"EPSG", "-4326", std::nullopt}, {"EPSG", " 4326", std::nullopt},
               {"EPSG", "4294967295", 4294967295u}, {"EPSG", "4294967296", std::nullopt},
               {"ESRI", "4326", std::nullopt}};
  for (const auto& c : cases) {
    tervane_crs::Crs value = proj(kWgs84);
    value.set_identifier({c.authority, c.code});
    EXPECT_EQ(crs::Crs(value).epsg_code(), c.want) << c.authority << ":" << c.code;
  }
  tervane_crs::Crs named = proj(kWgs84);
  named.set_name("unknown");
  EXPECT_EQ(crs::Crs(named).name(), std::nullopt);
  named.set_name("Unknown");
  EXPECT_EQ(crs::Crs(named).name(), "Unknown");

  crs::Crs geo(proj(kWgs84));
  EXPECT_EQ(geo.axis_count(), 2u);
  EXPECT_TRUE(geo.axis_info(1).has_value());
  EXPECT_FALSE(geo.axis_info(2).has_value());
  crs::Crs compound(tervane_crs::Crs::compound("c", proj(kWgs84), proj(kWgs84)));
  EXPECT_EQ(compound.axis_count(), 0u);
  EXPECT_FALSE(compound.axis_info(0).has_value());

  auto wkt = geo.to_wkt();
  ASSERT_TRUE(wkt.has_value());
  EXPECT_EQ(wkt->rfind("GEOGCRS[", 0), 0u);
  // CRSs by EPSG code come from the bundled registry.
  const auto osgb = crs::Crs::from_epsg(4277);
  ASSERT_TRUE(osgb.has_value());
  EXPECT_EQ(osgb->name(), "OSGB36");
  EXPECT_EQ(osgb->epsg_code(), 4277u);
  const auto unknown = crs::Crs::from_epsg(1);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), ProjError::FileNotFoundOrInvalid);
}

}  // namespace
}  // namespace tervane

namespace tervane {
namespace {

// Between two registry CRSs the registry offers many regional Helmert
// transformations (ED50 to WGS 84 has over thirty): each point is carried by
// the most accurate one whose extent contains it, not by the best-ranked
// one everywhere.
TEST(Transformer, RegionalRegistryOperationsAreChosenPerPoint) {
  auto ed50 = crs::Crs::from_epsg(4230);
  auto wgs84 = crs::Crs::from_epsg(4326);
  ASSERT_TRUE(ed50 && wgs84);
  auto t = Transformer::create(ed50->value(), wgs84->value());
  ASSERT_TRUE(t.has_value());
  ASSERT_TRUE(t->options.per_point_selection);
  const struct Case {
    double lat, lon;
  } points[] = {{40.4, -3.7}, {56.0, 3.0}, {50.0, 10.0}, {38.0, 23.7}};
  std::vector<std::string> used;
  for (const Case& p : points) {
    SCOPED_TRACE(p.lat);
    auto out = t->transform(p.lon, p.lat);  // this level takes longitude first
    ASSERT_TRUE(out.has_value());
    const auto name = t->last_used();
    ASSERT_TRUE(name);
    used.push_back(*name);
    // The chosen candidate's box holds the point, and no candidate whose
    // box holds it states a better accuracy.
    const SelectionCandidate* chosen = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const SelectionCandidate& c : t->candidates()) {
      if (!c.bbox) continue;
      const tervane_crs::GeoBox& b = *c.bbox;
      if (p.lat < b.south || p.lat > b.north || p.lon < b.west || p.lon > b.east) continue;
      if (c.accuracy) best = std::min(best, *c.accuracy);
      if (c.name == *name) chosen = &c;
    }
    ASSERT_TRUE(chosen) << *name;
    ASSERT_TRUE(chosen->accuracy);
    EXPECT_EQ(*chosen->accuracy, best) << *name;
    // The shift is ED50's: tens to a few hundred metres, never none.
    EXPECT_GT(std::hypot((*out)[0] - p.lon, (*out)[1] - p.lat), 1e-4);
    EXPECT_LT(std::hypot((*out)[0] - p.lon, (*out)[1] - p.lat), 1e-2);
  }
  // Different regions, different operations.
  EXPECT_NE(used[0], used[1]);
  EXPECT_NE(used[0], used[3]);
}

// A copy runs the same operations (the compiled ones are shared) and keeps
// its own options and its own record of the candidate it used last.
TEST(Transformer, CopiesRunTheSameOperations) {
  auto ed50 = crs::Crs::from_epsg(4230);
  auto wgs84 = crs::Crs::from_epsg(4326);
  ASSERT_TRUE(ed50 && wgs84);
  auto original = Transformer::create(ed50->value(), wgs84->value());
  ASSERT_TRUE(original && original->options.per_point_selection);
  Transformer copy = *original;
  Transformer assigned = Transformer::create(wgs84->value(), wgs84->value()).value();
  assigned = copy;
  ASSERT_EQ(copy.candidates().size(), original->candidates().size());
  EXPECT_EQ(copy.transformation().pipeline(), original->transformation().pipeline());
  copy.options.inverse = true;
  for (const auto& [lon, lat] : {std::pair{-3.7, 40.4}, std::pair{3.0, 56.0}, std::pair{23.7, 38.0}}) {
    auto a = original->transform(lon, lat);
    auto b = assigned.transform(lon, lat);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(assigned.last_used(), original->last_used());
    // The copy runs backwards, the original still forwards: the point comes
    // back to the millimetres that leaving the height out allows.
    auto back = copy.transform((*a)[0], (*a)[1]);
    ASSERT_TRUE(back);
    EXPECT_NEAR((*back)[0], lon, 1e-7);
    EXPECT_NEAR((*back)[1], lat, 1e-7);
    EXPECT_EQ(copy.last_used(), original->last_used());
  }
  auto again = original->transform(-3.7, 40.4);
  ASSERT_TRUE(again);
  EXPECT_NE(original->last_used(), copy.last_used());
}

// NAD27 to NAD83 without grids runs through WGS 84 on the legs of each
// point's region, also backwards and between projected CRSs (whose points
// are placed through their inverse projection): in Kansas NAD27 to WGS 84
// (6), not the most accurate leg of all (Panama's, which the best-ranked
// route carries).
TEST(Transformer, RoutesThroughAHubAreChosenPerPointBothWaysAndOnProjectedSides) {
  const auto from = [](unsigned code) { return crs::Crs::from_epsg(code)->value(); };
  auto geographic = Transformer::create(from(4267), from(4269));
  ASSERT_TRUE(geographic);
  const double lon = -98.0, lat = 38.5;
  auto shifted = geographic->transform(lon, lat);
  ASSERT_TRUE(shifted);
  EXPECT_EQ(geographic->last_used(), "NAD27 to WGS 84 (6) + NAD83 to WGS 84 (1) (via hub 4326)");
  EXPECT_NE(geographic->operation_info().name, *geographic->last_used());

  // Backwards, the same route: the point comes back (to the 0.1 mm that a
  // height left out of the round trip through geocentric coordinates
  // allows; another route would miss it by metres).
  auto backwards = Transformer::create(from(4267), from(4269));
  ASSERT_TRUE(backwards);
  backwards->options.inverse = true;
  auto back = backwards->transform((*shifted)[0], (*shifted)[1]);
  ASSERT_TRUE(back);
  EXPECT_NEAR((*back)[0], lon, 1e-8);
  EXPECT_NEAR((*back)[1], lat, 1e-8);
  EXPECT_EQ(backwards->last_used(), geographic->last_used());

  // UTM zone 14N on both datums: the projected point moves as the
  // geographic one does.
  auto to_utm27 = Transformer::create(from(4267), from(26714));
  auto to_utm83 = Transformer::create(from(4269), from(26914));
  auto projected = Transformer::create(from(26714), from(26914));
  ASSERT_TRUE(to_utm27 && to_utm83 && projected);
  EXPECT_TRUE(projected->options.per_point_selection);
  const auto p27 = to_utm27->transform(lon, lat);
  const auto p83 = to_utm83->transform((*shifted)[0], (*shifted)[1]);
  ASSERT_TRUE(p27 && p83);
  auto moved = projected->transform((*p27)[0], (*p27)[1]);
  ASSERT_TRUE(moved);
  EXPECT_NEAR((*moved)[0], (*p83)[0], 1e-3);
  EXPECT_NEAR((*moved)[1], (*p83)[1], 1e-3);
  EXPECT_EQ(projected->last_used(), geographic->last_used());
}

// Projected CRSs whose projections refine a series inverse, from their base
// CRS (grads from Paris, degrees from Ferro) and back: the point returns
// within 0.1 mm, at a corner of the area of use and at a point well beyond
// it, where the series alone missed by 7 cm (Laborde) and 9 mm (Krovak
// Modified).
TEST(Transformer, BaseToProjectedAndBackOverSeriesInverses) {
  struct Case {
    unsigned base, projected;
    double lon, lat;  // in the base CRS's unit
    double unit;      // that unit in radians
  };
  const double grad = 3.141592653589793 / 200, degree = 3.141592653589793 / 180;
  const Case cases[] = {
      {4810, 29701, (50.56 - 2.33722917) / 0.9, -25.64 / 0.9, grad},  // south-east corner of Madagascar
      {4810, 29701, 43.5, -25.0, grad},                               // in the Mozambique Channel
      {5229, 5224, 18.86 + 17.666666666666668, 48.58, degree},        // south-east corner of Czechia
      {5229, 5224, 12.09, 48.58, degree},                             // off Brittany
      {5229, 5225, 12.09, 48.58, degree},
  };
  for (const Case& c : cases) {
    const auto base = crs::Crs::from_epsg(c.base);
    const auto projected = crs::Crs::from_epsg(c.projected);
    ASSERT_TRUE(base && projected) << c.projected;
    auto there = Transformer::create(base->value(), projected->value());
    auto back = Transformer::create(base->value(), projected->value());
    ASSERT_TRUE(there && back) << c.projected;
    back->options.inverse = true;
    const auto p = there->transform(c.lon, c.lat);
    ASSERT_TRUE(p) << c.projected;
    const auto q = back->transform((*p)[0], (*p)[1]);
    ASSERT_TRUE(q) << c.projected << ": " << q.error().message();
    // Metres on a sphere of the Earth's size.
    const double miss = 6.371e6 * c.unit * std::hypot(((*q)[0] - c.lon) * std::cos(c.lat * c.unit), (*q)[1] - c.lat);
    EXPECT_LT(miss, 1e-4) << "EPSG:" << c.projected << " at (" << c.lon << ", " << c.lat << ")";
  }
}

}  // namespace
}  // namespace tervane
