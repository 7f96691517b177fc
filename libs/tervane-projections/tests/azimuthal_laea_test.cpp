// Lambert azimuthal equal-area projection.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "azimuthal_fixture.hpp"
#include "tervane_core/autodiff.hpp"
#include "tervane_core/projection_generic.hpp"

namespace tervane_projections::azimuthal_test {
namespace {

using std::numbers::pi;

TEST(AzimuthalLaea, RoundTripsOnSphereAndEllipsoid) {
  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    for (double lat0 : {90.0, -90.0, 0.0, 52.0, -10.0}) {
      auto b = build_key("laea", *el, {}, lat0);
      ASSERT_TRUE(b.has_value());
      const std::string what = "laea " + std::to_string(el->es) + " " + std::to_string(lat0);
      EXPECT_GT(round_trip_sweep(*b->op, lat0, 170, 5, 1e-9, what), 500) << what;
    }
  }
}

// Equal area: the Jacobian determinant equals the area element of the unit
// ellipsoid, (1 - es) cos phi / (1 - es sin^2 phi)^2, in every aspect.
TEST(AzimuthalLaea, IsEqualArea) {
  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    const double es = el->es;
    for (double lat0 : {90.0, -90.0, 0.0, 52.0}) {
      auto b = build_key("laea", *el, {}, lat0);
      for (double lat : {-70.0, -20.0, 0.0, 35.0, 80.0}) {
        for (double lon : {-150.0, -5.0, 60.0}) {
          if (arc_deg(0, lat0, lon, lat) > 150) continue;
          const double lam = lon * kDeg, phi = lat * kDeg, d = 1e-6;
          const auto pl = *b->op->forward_2d(lam + d, phi), ml = *b->op->forward_2d(lam - d, phi);
          const auto pp = *b->op->forward_2d(lam, phi + d), mp = *b->op->forward_2d(lam, phi - d);
          const double det = ((pl[0] - ml[0]) * (pp[1] - mp[1]) - (pp[0] - mp[0]) * (pl[1] - ml[1])) / (4 * d * d);
          const double w = 1 - es * std::sin(phi) * std::sin(phi);
          EXPECT_NEAR(std::fabs(det), (1 - es) * std::cos(phi) / (w * w), 2e-8) << es << " " << lat0 << " " << lon << " " << lat;
        }
      }
    }
  }
}

TEST(AzimuthalLaea, KnownValues) {
  // Sphere: chord lengths from the centre.
  auto eq = build_key("laea", unit_sphere(), {}, 0);
  EXPECT_NEAR((*eq->op->forward_2d(pi / 2, 0))[0], std::sqrt(2.0), 1e-15);
  auto np = build_key("laea", unit_sphere(), {}, 90);
  EXPECT_NEAR((*np->op->forward_2d(0, 0))[1], -std::sqrt(2.0), 1e-15);
  // Ellipsoidal polar aspect: the equator lies at sqrt(qp) from the pole,
  // the centre pole at the origin.
  const Ellipsoid& el = unit_wgs84();
  const double e = el.e;
  const double qp = (1 - el.es) * (1 / (1 - el.es) + std::atanh(e) / e);
  auto ell = build_key("laea", el, {}, 90);
  const auto xy = *ell->op->forward_2d(pi / 2, 0);
  EXPECT_NEAR(xy[0], std::sqrt(qp), 1e-14);
  // (cos(pi/2) in doubles is 6e-17, so the pole lands that close to it.)
  const auto c = *ell->op->forward_2d(0.2, pi / 2);
  EXPECT_NEAR(c[0], 0, 1e-16);
  EXPECT_NEAR(c[1], 0, 1e-16);
  // 1e-6 degrees from the pole, 0.11 m from it: a shortcut to the origin
  // for q < 1e-15 used to put it there.
  const auto near_pole = *ell->op->forward_2d(0, (90 - 1e-6) * kDeg);
  EXPECT_NEAR(near_pole[1] * 6378137, -0.1117, 1e-4);
  // The oblique inverse of the origin is the centre.
  auto ob = build_key("laea", el, {}, 52);
  EXPECT_EQ(*ob->op->inverse_2d(0, 0), (tervane_core::Xy{0.0, 52 * kDeg}));
}

TEST(AzimuthalLaea, LatitudeOfOrigin) {
  TestParams none;
  for (double phi0 : {pi / 2, pi / 2 + 5e-11}) {
    const ProjBuildContext ctx{unit_wgs84(), none, phi0, 1.0};
    auto b = build("laea", ctx);
    ASSERT_TRUE(b.has_value()) << phi0;
    EXPECT_NE(b->op->debug().find("mode: NPole"), std::string::npos);
  }
  for (double lat0 : {90.0001, -90.0001}) {
    auto b = build_key("laea", unit_sphere(), {}, lat0);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().kind(), ProjError::IllegalParameterValue);
  }
}

TEST(AzimuthalLaea, PointsWithoutImageFail) {
  struct Case {
    bool sphere;
    double lat0;
    bool inverse;
    double a, b;  // lon, lat in degrees, or x, y
  };
  const Case cases[] = {
      {false, 90, false, 10, -90},  // opposite pole
      {true, -90, false, 10, 90},
      {true, 0, false, 180, 0},     // antipode
      {false, 0, false, 180, 0},
      {true, 30, false, 180, -30},
      {false, 30, false, 180, -30},
      {true, 0, true, 2.0000001, 0},   // beyond the circle of radius 2
      {false, 0, true, 0, 2.1},
      {false, 25, true, 2.1, 0},
      {false, 90, true, 1.5, 1.5},      // polar, beyond the limiting circle: was a NaN latitude
      {false, -90, true, -2.0, 0.2},
  };
  for (const Case& c : cases) {
    auto b = build_key("laea", c.sphere ? unit_sphere() : unit_wgs84(), {}, c.lat0);
    auto r = c.inverse ? b->op->inverse_2d(c.a, c.b) : b->op->forward_2d(c.a * kDeg, c.b * kDeg);
    ASSERT_FALSE(r.has_value()) << c.sphere << " " << c.lat0 << " " << c.a << " " << c.b << " gave " << (*r)[0]
                                << ", " << (*r)[1];
    EXPECT_EQ(r.error().kind(), ProjError::OutsideProjectionDomain);
  }
  // On the sphere the circle of radius 2 itself is the antipode.
  auto eq = build_key("laea", unit_sphere(), {}, 0);
  const auto anti = *eq->op->inverse_2d(2, 0);
  EXPECT_NEAR(std::fabs(anti[0]), pi, 1e-15);
  EXPECT_NEAR(anti[1], 0, 1e-15);
}

TEST(AzimuthalLaea, TwinMatchesTheForwardAndItsDerivatives) {
  using tervane_core::Dual2;
  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    for (double lat0 : {90.0, -90.0, 0.0, 33.0}) {
      auto b = build_key("laea", *el, {}, lat0);
      ASSERT_TRUE(b->ad);
      EXPECT_EQ(b->ad->debug(), b->op->debug());
      EXPECT_EQ(b->ad->project_inv_dual2(0.0, 0.0).error().kind(), ProjError::NotSupported);
      const double lam = 0.3;
      const double phi = lat0 < 0 ? -0.7 : 0.7;
      const auto t = *b->ad->project_fwd_dual2(Dual2::variable(lam, 0), Dual2::variable(phi, 1));
      const auto p = *b->op->forward_2d(lam, phi);
      EXPECT_NEAR(t[0].val, p[0], 1e-12);
      EXPECT_NEAR(t[1].val, p[1], 1e-12);
      constexpr double d = 1e-6;
      const auto pl = *b->op->forward_2d(lam + d, phi), ml = *b->op->forward_2d(lam - d, phi);
      const auto pp = *b->op->forward_2d(lam, phi + d), mp = *b->op->forward_2d(lam, phi - d);
      EXPECT_NEAR(t[0].der[0], (pl[0] - ml[0]) / (2 * d), 1e-8);
      EXPECT_NEAR(t[1].der[0], (pl[1] - ml[1]) / (2 * d), 1e-8);
      EXPECT_NEAR(t[0].der[1], (pp[0] - mp[0]) / (2 * d), 1e-8);
      EXPECT_NEAR(t[1].der[1], (pp[1] - mp[1]) / (2 * d), 1e-8);
      // The twin refuses what the forward refuses.
      auto bad = b->ad->project_fwd_dual2(lat0 == 0 ? pi : 0.0, lat0 == 0 ? 0.0 : -lat0 * kDeg);
      if (lat0 == 0 || std::fabs(lat0) == 90) {
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error().kind(), ProjError::OutsideProjectionDomain);
      }
    }
  }
}

}  // namespace
}  // namespace tervane_projections::azimuthal_test
