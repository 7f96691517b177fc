// Winkel II and the oblated equal-area projection.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "pseudocyl_support.hpp"

namespace tervane_projections::testing {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180;

TEST(PseudocylWink2Oea, Points) {
  expect_points(true, {
      {"wink2", {}, 1.5, 0.0, 1.5, 0.0},
      {"wink2", {{"lat_1", "60"}}, 2.0, 0.0, 1.5, 0.0, 1e-15},
      {"oea", {{"n", "1"}, {"m", "2"}}, 0.0, 0.0, 0.0, 0.0},
  });
  expect_points(false, {
      // The first guess is already exact.
      {"wink2", {}, 0.0, 0.0, 0.0, 0.0, 0.0},
      {"wink2", {}, 10.0, 10.0, 0, 0, 0, outside()},
      {"oea", {{"n", "1"}, {"m", "2"}}, 0.0, 0.0, 0.0, 0.0},
  });
}

// The Newton inverse lands within 1e-10 of the target in both coordinates.
TEST(PseudocylWink2Oea, Winkel2InverseMatchesTheForward) {
  auto op = op_of("wink2", {{"lat_1", "50.4597"}});
  for (double lon = -179; lon <= 179; lon += 17.9) {
    for (double lat = -89; lat <= 89; lat += 8.9) {
      auto f = *op->forward_2d(lon * kDeg, lat * kDeg);
      auto i = op->inverse_2d(f[0], f[1]);
      ASSERT_TRUE(i.has_value()) << lon << " " << lat;
      auto g = *op->forward_2d((*i)[0], (*i)[1]);
      EXPECT_LT(std::fabs(g[0] - f[0]), 1e-10) << lon << " " << lat;
      EXPECT_LT(std::fabs(g[1] - f[1]), 1e-10) << lon << " " << lat;
    }
  }
}

// An oblique, rotated aspect round-trips around its centre.
TEST(PseudocylWink2Oea, ObliqueOblatedEqualArea) {
  auto op = op_of("oea", {{"m", "3"}, {"n", "2"}, {"theta", "20"}}, unit_sphere(), 30 * kDeg);
  ASSERT_TRUE(op);
  for (double lon = -170; lon <= 170; lon += 20) {
    for (double lat = -85; lat <= 85; lat += 10) {
      auto f = op->forward_2d(lon * kDeg, lat * kDeg);
      ASSERT_TRUE(f.has_value());
      auto i = op->inverse_2d((*f)[0], (*f)[1]);
      ASSERT_TRUE(i.has_value());
      EXPECT_NEAR((*i)[0], lon * kDeg, 1e-9) << lon << " " << lat;
      EXPECT_NEAR((*i)[1], lat * kDeg, 1e-9) << lon << " " << lat;
    }
  }
  // The centre of the aspect maps to the origin.
  auto c = op->forward_2d(0.0, 30 * kDeg);
  EXPECT_NEAR((*c)[0], 0.0, 1e-15);
  EXPECT_NEAR((*c)[1], 0.0, 1e-15);
}

}  // namespace
}  // namespace tervane_projections::testing
