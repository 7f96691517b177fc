// Transformers between a geographic CRS and a projected CRS on another datum
// apply the registry's datum transformation between the geodetic bases.

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "tervane/crs.hpp"
#include "registry_sweep.hpp"
#include "tervane/transformer.hpp"

namespace tervane {
namespace {

Transformer between(std::uint32_t source, std::uint32_t target) { return sweep::registry_transformer(source, target); }

// WGS 84 -> British National Grid must equal WGS 84 -> OSGB36 (the
// registry's Helmert) followed by the grid's projection, and go back.
TEST(ProjectedDatumShift, WgsToBritishNationalGridGoesThroughOsgb36) {
  const Transformer to_grid = between(4326, 27700);
  EXPECT_FALSE(to_grid.operation_info().is_ballpark) << to_grid.operation_info().name;
  EXPECT_EQ(to_grid.operation_info().method, "Helmert");
  const Transformer to_osgb = between(4326, 4277);
  const Transformer project = between(4277, 27700);
  const Transformer from_grid = between(27700, 4326);
  const Transformer from_osgb_grid = between(27700, 4277);
  const Transformer from_osgb = between(4277, 4326);
  EXPECT_FALSE(from_grid.operation_info().is_ballpark) << from_grid.operation_info().name;

  struct Point {
    double lon, lat;
  };
  for (const Point p : {Point{-0.1276, 51.5072}, Point{-3.1883, 55.9533}, Point{-5.7, 50.07}, Point{1.75, 52.6}}) {
    SCOPED_TRACE(testing::Message() << p.lon << " " << p.lat);
    auto direct = to_grid.transform(p.lon, p.lat);
    ASSERT_TRUE(direct.has_value()) << direct.error().message();
    auto osgb = to_osgb.transform(p.lon, p.lat);
    ASSERT_TRUE(osgb.has_value());
    auto stepwise = project.transform((*osgb)[0], (*osgb)[1]);
    ASSERT_TRUE(stepwise.has_value());
    EXPECT_NEAR((*direct)[0], (*stepwise)[0], 1e-3);
    EXPECT_NEAR((*direct)[1], (*stepwise)[1], 1e-3);

    // The way back is the inverse projection followed by OSGB36 -> WGS 84.
    auto back = from_grid.transform((*direct)[0], (*direct)[1]);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    auto unprojected = from_osgb_grid.transform((*direct)[0], (*direct)[1]);
    ASSERT_TRUE(unprojected.has_value());
    auto wgs = from_osgb.transform((*unprojected)[0], (*unprojected)[1]);
    ASSERT_TRUE(wgs.has_value());
    EXPECT_NEAR((*back)[0], (*wgs)[0], 1e-11);
    EXPECT_NEAR((*back)[1], (*wgs)[1], 1e-11);
    // The round trip keeps the point within the few millimetres that the
    // 2D shift's dropped height change costs.
    EXPECT_NEAR((*back)[0], p.lon, 5e-8);
    EXPECT_NEAR((*back)[1], p.lat, 5e-8);
  }
  // Without the shift London would land near E 529930, N 180412.
  auto london = to_grid.transform(-0.1276, 51.5072);
  ASSERT_TRUE(london.has_value());
  EXPECT_GT((*london)[0] - 529930.27, 100.0);
  EXPECT_LT((*london)[1] - 180412.11, -50.0);
}

// Two projected sides: both bases are looked through.
TEST(ProjectedDatumShift, UtmToBritishNationalGridMatchesTheWayThroughWgs84) {
  const Transformer direct = between(32630, 27700);
  EXPECT_FALSE(direct.operation_info().is_ballpark) << direct.operation_info().name;
  const Transformer unproject = between(32630, 4326);
  const Transformer to_grid = between(4326, 27700);
  for (const auto& [e, n] : {std::pair{699316.0, 5710164.0}, std::pair{500000.0, 6200000.0}}) {
    auto a = direct.transform(e, n);
    ASSERT_TRUE(a.has_value()) << a.error().message();
    auto geo = unproject.transform(e, n);
    ASSERT_TRUE(geo.has_value());
    auto b = to_grid.transform((*geo)[0], (*geo)[1]);
    ASSERT_TRUE(b.has_value());
    EXPECT_NEAR((*a)[0], (*b)[0], 1e-3);
    EXPECT_NEAR((*a)[1], (*b)[1], 1e-3);
  }
}

}  // namespace
}  // namespace tervane
