// Points carried between registry CRSs along the routes the transformer
// builds: each CRS's own conversion runs as it does alone, the two
// directions of a pair run inverse routes, and no point inside both areas
// comes out infinite.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>

#include "registry_sweep.hpp"
#include "tervane/crs.hpp"
#include "tervane/transformer.hpp"

namespace tervane {
namespace {

// Longitude (or the east-west axis) first on both sides.
Transformer between(std::uint32_t source, std::uint32_t target) {
  return sweep::registry_transformer(source, target, true);
}

// Metres between two points given in degrees, near enough.
double ground_distance(const Xy& a, const Xy& b) {
  const double lat = a[1] * 0.017453292519943295;
  return std::hypot((a[0] - b[0]) * 111320.0 * std::cos(lat), (a[1] - b[1]) * 110540.0);
}

// There and back between a geographic CRS and another CRS: the second
// transformer, built for the other direction, brings the point back.
TEST(Routes, BothDirectionsRunInverseRoutes) {
  const struct {
    std::uint32_t geographic, other;
    double lon, lat;
  } cases[] = {
      // Krovak with south and west axes: one direction located its points
      // wrongly and took another operation.
      {4326, 5513, 19.7, 49.4},
      // Through the Madrid polynomial, whose formula reads the height that
      // the Helmert step of the chain leaves.
      {4326, 4903, -6.18, 37.918},
      {4326, 2062, -6.18, 37.918},
      {4230, 4903, -6.18, 37.918},
      // Where the height a shift gives moves the point most: away from the
      // middle of the operation's area, and outside every operation's area
      // (a route through WGS 84 taken there all the same).
      {4326, 30179, 153.98, 24.29},
      {4248, 7041, -51.0109293809, 7.52855261463},
      // A chain whose Molodensky-Badekas step turns by seconds of arc.
      {4326, 5132, 149.367, 24.1455},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.geographic << " <-> " << c.other);
    const Transformer there = between(c.geographic, c.other);
    const Transformer back = between(c.other, c.geographic);
    auto p = there.transform(c.lon, c.lat);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    auto q = back.transform((*p)[0], (*p)[1]);
    ASSERT_TRUE(q.has_value()) << q.error().message();
    EXPECT_LT(ground_distance(Xy{c.lon, c.lat}, *q), 0.005);
  }
}

// A projected CRS's own conversion runs in every route as it runs alone:
// P -> G lands where P -> (its base) -> G does, and G -> P inverts it. The
// pseudo Mercator's spherical formulas sit on the WGS 84 ellipsoid; taken
// as a sphere's, its points moved by kilometres on the way to other datums.
TEST(Routes, ProjectedSidesRunTheirOwnConversion) {
  const struct {
    std::uint32_t projected, base, geographic;
    double x, y;
  } cases[] = {
      {3857, 4326, 27700, -11000.0, 6700000.0},
      {3857, 4326, 4269, -7631396.37, 6254524.38},
      {3857, 4326, 4258, 1000000.0, 6500000.0},
      {3857, 4326, 4230, 1000000.0, 6500000.0},
      {3857, 4326, 4322, 1113212.04, 6446280.65},
      {27700, 4277, 4326, 530269.9, 179640.72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.projected << " -> " << c.geographic);
    auto direct = between(c.projected, c.geographic).transform(c.x, c.y);
    ASSERT_TRUE(direct.has_value()) << direct.error().message();
    auto on_base = between(c.projected, c.base).transform(c.x, c.y);
    ASSERT_TRUE(on_base.has_value());
    auto stepwise = between(c.base, c.geographic).transform((*on_base)[0], (*on_base)[1]);
    ASSERT_TRUE(stepwise.has_value());
    EXPECT_NEAR((*direct)[0], (*stepwise)[0], 1e-3);
    EXPECT_NEAR((*direct)[1], (*stepwise)[1], 1e-3);
    auto back = between(c.geographic, c.projected).transform((*direct)[0], (*direct)[1]);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_NEAR((*back)[0], c.x, 0.01);
    EXPECT_NEAR((*back)[1], c.y, 0.01);
  }
}

// Between CRSs of one datum the CRSs' own conversions are the operation:
// exact, not a ballpark.
TEST(Routes, OneDatumIsAConversion) {
  for (const auto& [source, target] : {std::pair{4326u, 32632u}, std::pair{3857u, 4326u}, std::pair{4810u, 29701u},
                                       std::pair{4326u, 4979u}, std::pair{5714u, 5715u}}) {
    const Transformer t = between(source, target);
    EXPECT_FALSE(t.operation_info().is_ballpark) << source << " -> " << target << ": " << t.operation_info().name;
    EXPECT_EQ(t.operation_info().accuracy, 0.0) << source << " -> " << target;
  }
}

// A compound CRS reaches a geocentric CRS as a 3D point: its height, which
// is gravity-related, taken over as the ellipsoidal height of the
// geocentric CRS's datum, then X, Y, Z: where the road to the geographic 3D
// CRS of that datum and its conversion land, whatever the datum shift; and
// it comes back from one.
TEST(Routes, CompoundToGeocentricTakesTheHeightOver) {
  const struct {
    std::uint32_t compound, horizontal, geocentric, geographic;
    double x, y, h;
  } cases[] = {
      {7405, 27700, 4978, 4979, 530269.90, 179640.72, 50.0},
      {5498, 4269, 4978, 4979, -77.0, 39.0, 120.0},
      {9518, 4326, 4978, 4979, 10.0, 50.0, 300.0},
      {7405, 27700, 4936, 4937, 530269.90, 179640.72, -5.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.compound << " -> " << c.geocentric);
    auto xyz = between(c.compound, c.geocentric).transform_3d(c.x, c.y, c.h);
    ASSERT_TRUE(xyz.has_value()) << xyz.error().message();
    auto on = between(c.compound, c.geographic).transform_3d(c.x, c.y, c.h);
    ASSERT_TRUE(on.has_value());
    EXPECT_EQ((*on)[2], c.h);
    auto same = between(c.geographic, c.geocentric).transform_3d((*on)[0], (*on)[1], (*on)[2]);
    ASSERT_TRUE(same.has_value());
    EXPECT_LT(std::hypot((*xyz)[0] - (*same)[0], (*xyz)[1] - (*same)[1], (*xyz)[2] - (*same)[2]), 1e-3);
    auto back = between(c.geocentric, c.compound).transform_3d((*xyz)[0], (*xyz)[1], (*xyz)[2]);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_NEAR((*back)[2], c.h, 1e-6);
    if (c.horizontal == 27700) {
      EXPECT_NEAR((*back)[0], c.x, 0.01);
      EXPECT_NEAR((*back)[1], c.y, 0.01);
    } else {
      EXPECT_LT(ground_distance(Xy{c.x, c.y}, Xy{(*back)[0], (*back)[1]}), 0.01);
    }
  }
}

// Between vertical CRSs depths run as heights do, with each axis's
// direction applied: by the registry's offsets (those of the other CRSs of
// each side's vertical datum, heights or depths, serve too), or by taking
// the height over. Depth to depth failed where the two turns cancelled.
TEST(Routes, DepthsRunAsHeights) {
  const struct {
    std::uint32_t source, target;
    double value, expected;
  } cases[] = {
      {5715, 5862, 10.0, 10.0},    // MSL depth to LLWLT depth: taken over
      {5831, 5715, 10.0, 10.0},
      {11451, 10549, 10.0, 10.0},
      {5714, 5715, 10.0, -10.0},   // MSL height to MSL depth
      {5705, 5611, 10.0, 38.0},    // Baltic 1977 to Caspian: 28 m
      {5612, 5706, 10.0, -18.0},   // the same as depths
      {5705, 5706, 10.0, -38.0},
      {5612, 5611, 10.0, 18.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.target);
    auto h = between(c.source, c.target).transform_3d(50.0, 42.0, c.value);
    ASSERT_TRUE(h.has_value()) << h.error().message();
    EXPECT_NEAR((*h)[2], c.expected, 1e-9);
    auto back = between(c.target, c.source).transform_3d(50.0, 42.0, (*h)[2]);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_NEAR((*back)[2], c.value, 1e-9);
  }
}

// Points inside the areas of CRSs whose axes point west or south.
TEST(Routes, WestAndSouthAxesStayFinite) {
  const struct {
    std::uint32_t source, target;
    double lon, lat;
  } cases[] = {
      {4326, 3052, -21.9, 64.1},
      {4326, 8352, 19.0, 48.7},
      {4326, 22287, 27.361, -29.829},
      {4326, 2050, 27.361, -29.829},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.target);
    const Transformer t = between(c.source, c.target);
    auto p = t.transform(c.lon, c.lat);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_TRUE(std::isfinite((*p)[0]) && std::isfinite((*p)[1]));
    auto back = between(c.target, c.source).transform((*p)[0], (*p)[1]);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_LT(ground_distance(Xy{c.lon, c.lat}, *back), 0.01);
  }
}

}  // namespace
}  // namespace tervane
