// Robinson, Equal Earth and Natural Earth I and II.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "pseudocyl_support.hpp"

namespace tervane_projections::testing {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = kPi / 2;
constexpr double kRobinPoleX0 = 0.5321999788284302;  // 0.5322 as a float
constexpr double kEqEarthPoleY = 1.3173627591574;

TEST(PseudocylTables, Forward) {
  constexpr double m = 0.8660254037844386;  // sqrt(3)/2
  constexpr double a1 = 1.340264, a2 = -0.081106, a3 = 0.000893, a4 = 0.003796;
  constexpr double t2 = kPi * kPi / 9, t6 = t2 * t2 * t2;
  const double robin_y0 = 1.3523 * static_cast<double>(-5.20417e-18f);
  const double eq_pole_x = std::cos(kPi / 3) / (m * (a1 + 3 * a2 * t2 + t6 * (7 * a3 + 9 * a4 * t2)));
  expect_points(true, {
      // Robinson's first row does not start at exactly 0.
      {"robin", {}, 1.0, 0.0, 0.8487, robin_y0, 0.0},
      {"robin", {}, 1.0, kHalfPi, 0.8487 * kRobinPoleX0, 1.3523, 1e-15},
      {"robin", {}, 1.0, -kHalfPi, 0.8487 * kRobinPoleX0, -1.3523, 1e-15},
      {"eqearth", {}, 1.0, 0.0, 1 / (m * a1), 0.0},
      // The pole is a line.
      {"eqearth", {}, 2.0, kHalfPi, 2 * eq_pole_x, kEqEarthPoleY, 1e-12},
      {"eqearth", {}, 2.0, -kHalfPi, 2 * eq_pole_x, -kEqEarthPoleY, 1e-12},
      {"natearth", {}, 1.0, 0.0, 0.8707, 0.0},
      {"natearth2", {}, 1.0, 0.0, 0.84719, 0.0},
  });
}

TEST(PseudocylTables, Inverse) {
  const double pole_lam = 0.5 / 0.8487 / kRobinPoleX0;
  constexpr double m = 0.8660254037844386;
  expect_points(false, {
      // Robinson's pole line, accepted up to 1e-6 beyond it.
      {"robin", {}, 0.5, 1.3523, pole_lam, kHalfPi, 1e-15},
      {"robin", {}, 0.5, -1.3523 * 1.0000009, pole_lam, -kHalfPi, 1e-15},
      {"robin", {}, 0.5, 1.3523 * 1.000002, 0, 0, 0, outside()},
      {"robin", {}, 0.8487 * (kPi + 1e-9), 0.0, 0, 0, 0, outside()},
      {"robin", {}, 0.8487 * kPi, 0.0, kPi, 0.0, 1e-15},
      // Equal Earth snaps a longitude up to 1e-8 beyond the edge to it.
      {"eqearth", {}, (kPi + 5e-9) / (m * 1.340264), 0.0, kPi, 0.0, 0.0},
      {"eqearth", {}, -(kPi + 5e-9) / (m * 1.340264), 0.0, -kPi, 0.0, 0.0},
      {"eqearth", {}, 0.0, 10.0, 0, 0, 0, outside()},
      // Near the pole the latitude is an arcsine of a value near 1, so the
      // 13-digit pole northing gives the pole to about 1e-7.
      {"eqearth", {}, 0.0, kEqEarthPoleY, 0.0, kHalfPi, 1e-6},
  });
}

TEST(PseudocylTables, RobinsonRowsStayInsideTheTable) {
  auto op = op_of("robin");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(op->forward_2d(0.5, nan).error().kind(), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(op->inverse_2d(0.5, nan).error().kind(), ProjError::OutsideProjectionDomain);
  // A NaN longitude passes through to x.
  auto r = op->forward_2d(nan, 0.5);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(std::isnan((*r)[0]));
  // Beyond 90 degrees the last row is extrapolated; far beyond, the row
  // index saturates rather than running off the table.
  const double u = 10;  // degrees past the last node
  const double y100 = (1 + u * (0.00328947f + u * (-0.000319159f + u * -4.2106e-06f))) * 1.3523;
  auto f = op->forward_2d(0.0, 100 * kPi / 180);
  ASSERT_TRUE(f.has_value());
  EXPECT_NEAR((*f)[1], y100, 1e-12);
  for (double phi : {1e3, -1e300, inf, -inf}) {
    auto g = op->forward_2d(0.5, phi);
    ASSERT_TRUE(g.has_value()) << phi;
    EXPECT_FALSE(std::isfinite((*g)[1]) && std::fabs((*g)[1]) < 1.3523) << phi;
  }
}

// Each row's cubic misses the next node's value by up to 3 m, and the y of
// a node itself, divided by 1.3523 and back, falls in that gap: the
// inverse gave the node 2 m off (20.0000176 degrees for 20) by
// extrapolating the row below.
TEST(PseudocylTables, RobinsonNodesComeBack) {
  auto op = op_of("robin");
  for (double lat : {5.0, 20.0, -45.0, 60.0, 85.0}) {
    for (double lon : {-170.0, 3.0, 100.0}) {
      const auto f = op->forward_2d(lon * kPi / 180, lat * kPi / 180);
      ASSERT_TRUE(f.has_value());
      const auto b = op->inverse_2d((*f)[0], (*f)[1]);
      ASSERT_TRUE(b.has_value());
      EXPECT_NEAR((*b)[0], lon * kPi / 180, 1e-12) << lon << " " << lat;
      EXPECT_NEAR((*b)[1], lat * kPi / 180, 1e-12) << lon << " " << lat;
    }
  }
}

TEST(PseudocylTables, EqualEarthOnTheEllipsoid) {
  auto op = op_of("eqearth", {}, unit_ellipsoid());
  auto f = op->forward_2d(0.0, kHalfPi);
  ASSERT_TRUE(f.has_value());
  EXPECT_LT((*f)[1], kEqEarthPoleY);  // rqda < 1
  auto i = op->inverse_2d(0.0, (*f)[1]);
  ASSERT_TRUE(i.has_value());
  EXPECT_NEAR((*i)[1], kHalfPi, 1e-9);
  EXPECT_EQ(op_of("eqearth")->debug(), "EqEarth { qp: 0, rqda: 1, apa: None }");
}

// The clamp bounds only the start of the iteration: a northing beyond the
// map still gives an answer, never an error.
TEST(PseudocylTables, NaturalEarthInverseBeyondTheClamp) {
  for (const char* key : {"natearth", "natearth2"}) {
    auto op = op_of(key);
    for (double y : {1.5, -1.6, 1e6})
      EXPECT_TRUE(op->inverse_2d(0.2, y).has_value()) << key << " " << y;
    // Close to the pole the latitude is recovered in full.
    auto f = op->forward_2d(0.3, 1.5);
    auto i = op->inverse_2d((*f)[0], (*f)[1]);
    ASSERT_TRUE(i.has_value());
    EXPECT_NEAR((*i)[1], 1.5, 1e-11) << key;
  }
}

}  // namespace
}  // namespace tervane_projections::testing
