#include <gtest/gtest.h>

#include <cmath>

#include "step_params.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations {
namespace {

using internal::cartesian_to_geodetic;
using internal::Xyz;
using internal::Xyzt;
using testing::build_error;
using testing::build_step;
using testing::grs80;

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kDeg = 0.017453292519943295;

// Far from the surface too: a single closed-form step of the inverse missed
// by 0.3 m at 40,000 km up and by 120 m at 6,000 km down.
TEST(Cart, RoundTripToRoundingFromTheDeepInteriorToHighOrbits) {
  for (const char* name : {"cart", "geocent"}) {
    auto step = build_step(name, "");
    ASSERT_TRUE(step);
    const Operation& op = *step->op;
    for (double lat = -90.0; lat <= 90.0; lat += 7.5) {
      for (double lon = -180.0; lon <= 180.0; lon += 45.0) {
        for (double h : {-6.0e6, -1.0e6, -10000.0, -100.0, 0.0, 1.5, 2500.0, 10000.0, 1.0e7, 2.0e7, 4.0e7}) {
          const Xyzt in{lon * kDeg, lat * kDeg, h, 2020.5};
          auto xyz = op.forward_4d(in);
          ASSERT_TRUE(xyz);
          EXPECT_EQ((*xyz)[3], 2020.5);
          auto back = op.inverse_4d(*xyz);
          ASSERT_TRUE(back);
          EXPECT_NEAR((*back)[1], in[1], 2e-15) << lat << ' ' << lon << ' ' << h;
          EXPECT_NEAR((*back)[2], h, 2e-15 * (6378137.0 + std::fabs(h))) << lat << ' ' << lon << ' ' << h;
          if (std::fabs(lat) < 90.0) {
            EXPECT_NEAR(std::remainder((*back)[0] - in[0], 2 * M_PI), 0.0, 1e-12) << lat << ' ' << lon;
          }
        }
      }
    }
  }
}

TEST(Cart, ForwardValuesOnTheAxes) {
  auto step = build_step("cart", "");
  ASSERT_TRUE(step);
  const Ellipsoid& e = grs80();
  auto eq = step->op->forward_3d({0.0, 0.0, 100.0});
  ASSERT_TRUE(eq);
  EXPECT_DOUBLE_EQ((*eq)[0], e.a + 100.0);
  EXPECT_EQ((*eq)[1], 0.0);
  EXPECT_EQ((*eq)[2], 0.0);
  auto pole = step->op->forward_3d({0.0, kHalfPi, 0.0});
  ASSERT_TRUE(pole);
  EXPECT_NEAR((*pole)[2], e.b, 1e-6);
}

TEST(Cart, TwoDimensionalSlotsDropAndAssumeHeight) {
  auto step = build_step("cart", "");
  ASSERT_TRUE(step);
  const double lam = 0.3, phi = 0.7;
  auto xy = step->op->forward_2d(lam, phi);
  auto xyz = step->op->forward_3d({lam, phi, 0.0});
  ASSERT_TRUE(xy && xyz);
  EXPECT_EQ((*xy)[0], (*xyz)[0]);
  EXPECT_EQ((*xy)[1], (*xyz)[1]);
  // The 2D inverse reads (X, Y) as a point of the equatorial plane.
  auto g = step->op->inverse_2d(4000000.0, 3000000.0);
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)[1], 0.0);
  EXPECT_NEAR((*g)[0], std::atan2(3.0, 4.0), 1e-15);
}

TEST(CartesianToGeodetic, PointsOnThePolarAxis) {
  const Ellipsoid& e = grs80();
  Xyz g = cartesian_to_geodetic(0.0, 0.0, 0.0, e);
  EXPECT_EQ(g[1], kHalfPi);
  EXPECT_DOUBLE_EQ(g[2], -e.b);

  const Ellipsoid sphere = *Ellipsoid::sphere(6371000.0);
  g = cartesian_to_geodetic(0.0, 0.0, 0.0, sphere);
  EXPECT_EQ(g[1], kHalfPi);
  EXPECT_DOUBLE_EQ(g[2], -6371000.0);

  g = cartesian_to_geodetic(0.0, 0.0, -(e.b + 1234.5), e);
  EXPECT_EQ(g[1], -kHalfPi);
  EXPECT_NEAR(g[2], 1234.5, 1e-6);

  g = cartesian_to_geodetic(0.0, 0.0, e.b + 10.0, e);
  EXPECT_EQ(g[1], kHalfPi);
  EXPECT_NEAR(g[2], 10.0, 1e-6);

  // Six metres off the axis the height along the normal is 2.813 micrometres
  // (evaluated at 50 digits); |Z| - b, which is right on the axis only, gave 0.
  g = cartesian_to_geodetic(6.0, 0.0, e.b, e);
  EXPECT_NEAR(g[2], 2.8129747590768704e-06, 1e-9);
}

// Some 40 km from the centre, off the polar axis but outside the evolute,
// the update from the point's own parametric latitude leaves the quadrant;
// it used to answer the pole, 40 km from the point. The feet of the normals
// were found apart, by bisection at 40 digits on the condition that the
// point lies on the normal at latitude phi.
TEST(CartesianToGeodetic, PointsNearTheCentreOutsideTheEvolute) {
  const Ellipsoid wgs84 = *Ellipsoid::from_a_rf(6378137.0, 298.257223563);
  struct Case {
    double p, z, lat_deg, h;
  };
  const Case cases[] = {
      {40000.0, 1000.0, 27.0777605818961, -6337641.06698724},
      {30000.0, 10000.0, 56.7753482162959, -6338376.98785786},
      {42000.0, 100.0, 13.2156072595843, -6336110.5374465},
      {30000.0, 5000.0, 52.3413066461176, -6342455.91819596},
  };
  for (const Case& c : cases) {
    for (const double lon : {0.0, 90.0, -135.0}) {
      for (const double sign : {1.0, -1.0}) {
        const double l = lon * kDeg;
        const Xyz g = cartesian_to_geodetic(c.p * std::cos(l), c.p * std::sin(l), sign * c.z, wgs84);
        EXPECT_NEAR(g[1] / kDeg, sign * c.lat_deg, 1e-12) << c.p << ' ' << c.z << ' ' << lon;
        EXPECT_NEAR(g[2], c.h, 1e-7) << c.p << ' ' << c.z << ' ' << lon;
        EXPECT_NEAR(std::remainder(g[0] - l, 2 * M_PI), 0.0, 1e-15);
      }
    }
  }
}

// Geographic points far below the surface, down to a kilometre above the
// centre of curvature of their meridian, come back through the forward and
// the inverse conversion where they lie outside the evolute (the normal
// enters it before it touches it there). (The forward conversion's N + h
// loses a nanometre there, which turns the latitude a kilometre away by a
// picoradian.)
TEST(CartesianToGeodetic, RoundTripDownToTheCentreOfCurvature) {
  const Ellipsoid& e = grs80();
  const double reach = e.a * e.es;  // the evolute's reach along the equator
  int count = 0;
  for (double lat = -89.5; lat <= 89.5; lat += 0.5) {
    const double s = std::sin(lat * kDeg);
    const double w2 = 1.0 - e.es * s * s;
    const double m = e.a * e.one_es / (w2 * std::sqrt(w2));  // radius of curvature of the meridian
    for (const double above : {1000.0, 5000.0, 20000.0, 45000.0, 100000.0}) {
      const double h = above - m;
      const Xyz xyz = internal::geodetic_to_cartesian(0.3, lat * kDeg, h, e);
      const double astroid = std::cbrt(std::pow(std::hypot(xyz[0], xyz[1]) / reach, 2)) +
                             std::cbrt(std::pow(xyz[2] * (1.0 - e.f) / reach, 2));
      if (astroid < 1.01) continue;
      ++count;
      const Xyz g = cartesian_to_geodetic(xyz[0], xyz[1], xyz[2], e);
      EXPECT_NEAR(g[1] / kDeg, lat, 1e-9) << lat << ' ' << above;
      EXPECT_NEAR(g[2], h, 1e-6) << lat << ' ' << above;
      EXPECT_NEAR(g[0], 0.3, 1e-14) << lat << ' ' << above;
    }
  }
  EXPECT_GT(count, 500);
}

TEST(Geoc, ConvertsLatitudesAwayFromThePoles) {
  auto step = build_step("geoc", "");
  ASSERT_TRUE(step);
  const Operation& op = *step->op;
  const Xyzt in{0.1, 0.8, 5.0, 7.0};
  auto fwd = op.forward_4d(in);
  ASSERT_TRUE(fwd);
  EXPECT_EQ((*fwd)[1], std::atan(grs80().one_es * std::tan(0.8)));
  EXPECT_EQ((*fwd)[0], 0.1);
  EXPECT_EQ((*fwd)[2], 5.0);
  EXPECT_EQ((*fwd)[3], 7.0);
  auto back = op.inverse_4d(*fwd);
  ASSERT_TRUE(back);
  EXPECT_NEAR((*back)[1], 0.8, 1e-15);

  for (double phi : {kHalfPi, -kHalfPi, kHalfPi - 1e-10}) {
    auto r = op.forward_4d({0.0, phi, 0.0, 0.0});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[1], phi);
  }
  // Only the 4D slots exist.
  EXPECT_EQ(op.forward_2d(0.0, 0.0).error(), ProjError::InvalidOperation);
  EXPECT_EQ(op.inverse_3d({0.0, 0.0, 0.0}).error(), ProjError::NoInverse);

  auto on_sphere = build_step("geoc", "", *Ellipsoid::sphere(1.0));
  ASSERT_TRUE(on_sphere);
  EXPECT_EQ((*on_sphere->op->forward_4d(in))[1], 0.8);
}

TEST(Topocentric, OriginForms) {
  EXPECT_EQ(build_error("topocentric", "X_0=1 Y_0=2 Z_0=3 lat_0=4"), ProjError::MutuallyExclusiveArguments);
  EXPECT_EQ(build_error("topocentric", "Y_0=2 Z_0=3"), ProjError::MissingParameter);
  EXPECT_EQ(build_error("topocentric", "X_0=1 Z_0=3"), ProjError::MissingParameter);
  EXPECT_EQ(build_error("topocentric", "X_0=a Y_0=2 Z_0=3"), ProjError::MissingParameter);
  EXPECT_EQ(build_error("topocentric", "lon_0=5"), ProjError::MissingParameter);
  EXPECT_EQ(build_error("topocentric", "lat_0=5"), ProjError::MissingParameter);
  EXPECT_EQ(build_error("topocentric", ""), ProjError::MissingParameter);

  // The same origin given both ways gives the same conversion.
  auto cart = build_step("cart", "");
  const Xyz origin = *cart->op->forward_3d({5.0 * kDeg, 50.0 * kDeg, 0.0});
  auto geographic = build_step("topocentric", "lon_0=5 lat_0=50");
  auto cartesian = build_step("topocentric", "X_0=" + support::format_f64_shortest(origin[0]) +
                                                 " Y_0=" + support::format_f64_shortest(origin[1]) +
                                                 " Z_0=" + support::format_f64_shortest(origin[2]));
  ASSERT_TRUE(geographic && cartesian);
  const Xyz p{origin[0] + 100.0, origin[1] - 200.0, origin[2] + 300.0};
  auto a = geographic->op->forward_3d(p);
  auto b = cartesian->op->forward_3d(p);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((*a)[i], (*b)[i], 1e-6);
}

TEST(Topocentric, OriginMapsToZeroAndUpIsUp) {
  auto cart = build_step("cart", "");
  auto topo = build_step("topocentric", "lon_0=5 lat_0=50 h_0=100");
  ASSERT_TRUE(cart && topo);
  const Xyz origin = *cart->op->forward_3d({5.0 * kDeg, 50.0 * kDeg, 100.0});
  auto zero = topo->op->forward_3d(origin);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((*zero)[i], 0.0, 1e-8);

  const Xyz above = *cart->op->forward_3d({5.0 * kDeg, 50.0 * kDeg, 1100.0});
  auto up = topo->op->forward_3d(above);
  EXPECT_NEAR((*up)[0], 0.0, 1e-8);
  EXPECT_NEAR((*up)[1], 0.0, 1e-8);
  EXPECT_NEAR((*up)[2], 1000.0, 1e-8);

  auto back = topo->op->inverse_3d(*up);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((*back)[i], above[i], 1e-8);
}

}  // namespace
}  // namespace tervane_transformations
