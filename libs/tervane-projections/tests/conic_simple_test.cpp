// The equidistant conic, the simple conics, the alternative Lambert conformal
// conic and the central conic.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "conic_fixture.hpp"

namespace tervane_projections::conic_test {
namespace {

// With both parallels at 20 degrees the secant quotient would be 0 / 0, so the cone constant has
// to come from its tangent limit, sin(lat_1). The secant case then checks the quotient itself.
TEST(Eqdc, ConeConstantAndApex) {
  auto tangent = build_key("eqdc", unit_sphere(), {{"lat_1", "20"}, {"lat_2", "20"}});
  ASSERT_TRUE(tangent.has_value());
  EXPECT_DOUBLE_EQ(as<conic::Eqdc>(*tangent)->n, std::sin(20 * kDeg));
  auto secant = build_key("eqdc", unit_sphere(), {{"lat_1", "20"}, {"lat_2", "60"}});
  ASSERT_TRUE(secant.has_value());
  // For 20 and 60 degrees this is (0.9397 - 0.5) / 0.6981, about 0.6298.
  EXPECT_DOUBLE_EQ(as<conic::Eqdc>(*secant)->n, (std::cos(20 * kDeg) - std::cos(60 * kDeg)) / (40 * kDeg));

  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    // The sign mirrors the whole setup into the other hemisphere: the parallels, the origin and
    // the pole expected at the apex all flip together.
    for (const double sign : {1.0, -1.0}) {
      const std::string lat1 = sign > 0 ? "20" : "-20";
      const std::string lat2 = sign > 0 ? "60" : "-60";
      const std::string lat0 = sign > 0 ? "40" : "-40";
      auto b = build_key("eqdc", *el, {{"lat_1", lat1}, {"lat_2", lat2}, {"lat_0", lat0}});
      ASSERT_TRUE(b.has_value());
      const auto* p = as<conic::Eqdc>(*b);
      // The origin is at (0, 0); the apex (rho = 0) is the pole on its side.
      auto o = b->op->forward_2d(0, sign * 40 * kDeg);
      EXPECT_NEAR((*o)[0], 0, 1e-15);
      EXPECT_NEAR((*o)[1], 0, 1e-15);
      // Passing rho0 itself as y makes the radius exactly 0, where the polar angle has no meaning.
      // Longitude 0 and the pole are therefore compared exactly rather than within a tolerance.
      auto apex = b->op->inverse_2d(0, p->rho0);
      EXPECT_EQ((*apex)[0], 0);
      EXPECT_EQ((*apex)[1], sign * kHalfPi);
    }
    // Parallels of 30 and -30 have equal cosines, so the cone constant would be 0 and the cone a
    // cylinder. The other two sets give no parallels at all and a latitude beyond the pole.
    for (const TestParams& bad : {TestParams{{"lat_1", "30"}, {"lat_2", "-30"}}, TestParams{},
                                  TestParams{{"lat_1", "95"}, {"lat_2", "30"}}}) {
      auto r = build_key("eqdc", *el, bad);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), ProjError::IllegalParameterValue);
    }
  }
}

TEST(Sconics, BuildErrors) {
  struct Case {
    const char* key;
    TestParams params;
  };
  const Case cases[] = {
      // A missing parallel is reported as a bad value.
      {"murd1", {{"lat_1", "30"}}},
      {"euler", {{"lat_2", "30"}}},
      {"vitk1", {}},
      // Equal parallels, or parallels summing to 0.
      {"euler", {{"lat_1", "30"}, {"lat_2", "-30"}}},
      {"tissot", {{"lat_1", "30"}, {"lat_2", "30"}}},
      // The perspective conic's origin more than a quarter turn from the mean parallel.
      {"pconic", {{"lat_1", "30"}, {"lat_2", "60"}, {"lat_0", "-50"}}},
  };
  for (const Case& c : cases) {
    auto r = build_key(c.key, unit_sphere(), c.params);
    ASSERT_FALSE(r.has_value()) << c.key;
    EXPECT_EQ(r.error().kind(), ProjError::IllegalParameterValue) << c.key;
  }
  // A parallel given without value counts as 0.
  EXPECT_TRUE(build_key("murd3", unit_sphere(), {{"lat_1", "30"}, {"lat_2", std::nullopt}}).has_value());
  // The mean parallel is 45 degrees: -40 lies 85 degrees from it and builds, while -50 in the
  // table above lies 95 degrees away and is refused.
  EXPECT_TRUE(build_key("pconic", unit_sphere(), {{"lat_1", "30"}, {"lat_2", "60"}, {"lat_0", "-40"}}).has_value());
}

TEST(Sconics, OriginMapsToZero) {
  for (const char* key : {"euler", "murd1", "murd2", "murd3", "pconic", "tissot", "vitk1"}) {
    // An origin at 40 lies between the parallels, one at -10 across the equator from both. The
    // second is still only 55 degrees from the mean parallel, so pconic accepts it too.
    for (const char* lat0 : {"40", "-10"}) {
      auto b = build_key(key, unit_sphere(), {{"lat_1", "30"}, {"lat_2", "60"}, {"lat_0", lat0}});
      ASSERT_TRUE(b.has_value()) << key;
      auto o = b->op->forward_2d(0, std::atof(lat0) * kDeg);
      ASSERT_TRUE(o.has_value());
      EXPECT_NEAR((*o)[0], 0, 1e-15) << key;
      EXPECT_NEAR((*o)[1], 0, 1e-15) << key << " lat_0 " << lat0;
    }
  }
}

TEST(Sconics, PerspectiveConicAtTheEdge) {
  auto b = build_key("pconic", unit_sphere(), {{"lat_1", "30"}, {"lat_2", "60"}});
  ASSERT_TRUE(b.has_value());
  // tan of a quarter turn: huge coordinates, not an error.
  auto xy = b->op->forward_2d(0.1, 45 * kDeg + kHalfPi);
  ASSERT_TRUE(xy.has_value());
  // kHalfPi is only the double nearest a quarter turn, so the tangent is finite but of the order
  // of 1e16. Rounding can put the angle on either side of the quarter turn, hence the absolute
  // value.
  EXPECT_GT(std::fabs((*xy)[1]), 1e10);
}

// Tissot's conic is equal-area: its areal scale is 1 everywhere, for cones
// of either hemisphere, and the inverse takes back the forward's radius.
TEST(Sconics, TissotIsEqualArea) {
  for (const TestParams& p : {TestParams{{"lat_1", "30"}, {"lat_2", "60"}, {"lat_0", "40"}},
                              TestParams{{"lat_1", "-10"}, {"lat_2", "-50"}}}) {
    auto b = build_key("tissot", unit_sphere(), p);
    ASSERT_TRUE(b.has_value());
    // The step balances two errors of the central differences: truncation grows with h squared,
    // about 1e-12, and rounding with 1 / h, about 1e-10. Both stay well below the 1e-8 allowed.
    const double h = 1e-6;
    for (const double lam : {-2.0, 0.0, 1.0}) {
      for (const double phi : {-1.2, -0.4, 0.0, 0.7, 1.4}) {
        auto fl = *b->op->forward_2d(lam + h, phi);
        auto fl_ = *b->op->forward_2d(lam - h, phi);
        auto fp = *b->op->forward_2d(lam, phi + h);
        auto fp_ = *b->op->forward_2d(lam, phi - h);
        const double xl = (fl[0] - fl_[0]) / (2 * h), yl = (fl[1] - fl_[1]) / (2 * h);
        const double xp = (fp[0] - fp_[0]) / (2 * h), yp = (fp[1] - fp_[1]) / (2 * h);
        // The determinant of the four partial derivatives is the map area per unit of lam and phi,
        // and cos(phi) is the sphere's own. Their ratio is the areal scale; the absolute value
        // drops the orientation. The latitudes stop at 1.4, short of the pole, where cos(phi)
        // would vanish.
        EXPECT_NEAR(std::fabs(xl * yp - xp * yl) / std::cos(phi), 1.0, 1e-8) << lam << " " << phi;
      }
    }
  }
  // Points off the map (beyond the poles' circles) have no latitude.
  auto b = build_key("tissot", unit_sphere(), {{"lat_1", "30"}, {"lat_2", "60"}});
  EXPECT_EQ(b->op->inverse_2d(0, -20).error().kind(), ProjError::OutsideProjectionDomain);
}

TEST(Lcca, OriginAndBuildErrors) {
  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    // The cone touches the sphere or ellipsoid at lat_0, so an origin on the equator leaves no
    // cone. Omitting lat_0 must give the same kind of error.
    for (const TestParams& bad : {TestParams{{"lat_0", "0"}}, TestParams{}}) {
      auto r = build_key("lcca", *el, bad);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), ProjError::IllegalParameterValue);
    }
    for (const char* lat0 : {"45", "-35"}) {
      auto b = build_key("lcca", *el, {{"lat_0", lat0}, {"k_0", "0.9999"}});
      ASSERT_TRUE(b.has_value());
      // The forward result is compared with 0 exactly, so this conversion has to give the same
      // radians as the build's own reading of lat_0; a difference in the last bit could leave a
      // tiny y.
      const double phi0 = std::atof(lat0) * kDeg;
      auto o = b->op->forward_2d(0, phi0);
      EXPECT_EQ((*o)[0], 0);
      EXPECT_EQ((*o)[1], 0);
      auto back = b->op->inverse_2d(0, 0);
      EXPECT_EQ((*back)[0], 0);
      EXPECT_NEAR((*back)[1], phi0, 1e-15);
    }
  }
}

TEST(Ccon, OriginAndBuildErrors) {
  // The second value is not 0 but about 1.7e-11 radians: parallels very close to the equator must
  // be refused as well, since the cone constant, the sine of lat_1, nearly vanishes there.
  for (const char* lat1 : {"0", "0.000000001"}) {
    auto r = build_key("ccon", unit_sphere(), {{"lat_1", lat1}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ProjError::IllegalParameterValue);
  }
  for (const char* lat1 : {"52", "-52"}) {
    auto b = build_key("ccon", unit_sphere(), {{"lat_1", lat1}});
    ASSERT_TRUE(b.has_value());
    // No lat_0 is given here: the point that maps to (0, 0) is the standard parallel's on the
    // central meridian.
    auto o = b->op->forward_2d(0, std::atof(lat1) * kDeg);
    EXPECT_NEAR((*o)[0], 0, 1e-15);
    EXPECT_NEAR((*o)[1], 0, 1e-15);
  }
}

}  // namespace
}  // namespace tervane_projections::conic_test
