// Oblique Mercator, oblique cylindrical equal-area and the oblique
// conformal cylindrical (somerc): the variants of their central lines,
// offsets and rectification, build failures and domain errors.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "cylindrical_support.hpp"

namespace tervane_projections::testing::cyl {
namespace {

ProjError::Kind outside() { return ProjError::OutsideProjectionDomain; }

// The forward image of (lon, lat) relative to the build's own central
// meridian.
Xy forward_at(const ProjBuild& b, double lon, double lat) {
  auto r = b.op->forward_2d(lon - b.lam0.value_or(0.0), lat);
  EXPECT_TRUE(r.has_value()) << lon << " " << lat;
  return r ? *r : Xy{NAN, NAN};
}

TEST(CylindricalOblique, OmercAlongTheEquatorIsMercator) {
  // A central line along the equator through lat_0 = 0 turns the oblique
  // Mercator into the normal one (rectified back to north up).
  for (const Ellipsoid* el : {&unit_sphere_c(), &unit_grs80()}) {
    auto om = build_setup("omerc", {.params = {{"alpha", "90"}}, .el = el, .k0 = 0.9});
    auto me = build_setup("merc", {.el = el, .k0 = 0.9});
    ASSERT_TRUE(om && me);
    EXPECT_EQ(om->lam0, 0.0);
    for (double lon : {-60.0, -1.0, 0.0, 30.0, 80.0}) {
      for (double lat : {-80.0, -20.0, 0.0, 45.0, 89.0}) {
        const Xy o = forward_at(*om, lon * kDeg, lat * kDeg);
        const Xy m = forward_at(*me, lon * kDeg, lat * kDeg);
        EXPECT_NEAR(o[0], m[0], 1e-12) << lon << " " << lat;
        EXPECT_NEAR(o[1], m[1], 1e-12) << lon << " " << lat;
      }
    }
  }
}

TEST(CylindricalOblique, OmercAzimuthAndRectification) {
  const Ellipsoid* el = &unit_grs80();
  const double phi0 = 45 * kDeg;
  auto alpha = build_setup("omerc", {.params = {{"alpha", "30"}, {"lonc", "10"}}, .el = el, .phi0 = phi0});
  auto both = build_setup("omerc", {.params = {{"alpha", "30"}, {"gamma", "30"}, {"lonc", "10"}}, .el = el, .phi0 = phi0});
  auto rot10 = build_setup("omerc", {.params = {{"alpha", "30"}, {"gamma", "10"}, {"lonc", "10"}}, .el = el, .phi0 = phi0});
  ASSERT_TRUE(alpha && both && rot10);
  // The centre of the projection is the origin of the output.
  const Xy c = forward_at(*alpha, 10 * kDeg, phi0);
  EXPECT_NEAR(c[0], 0.0, 1e-15);
  EXPECT_NEAR(c[1], 0.0, 1e-15);
  for (double lon : {0.0, 14.0}) {
    // alpha alone rectifies by alpha; an explicit gamma replaces only the
    // rectification angle, so the outputs are rotations of each other.
    const Xy a = forward_at(*alpha, lon * kDeg, 50 * kDeg);
    const Xy b = forward_at(*both, lon * kDeg, 50 * kDeg);
    const Xy r = forward_at(*rot10, lon * kDeg, 50 * kDeg);
    EXPECT_EQ(a, b);
    EXPECT_GT(std::fabs(a[0] - r[0]), 1e-3);
    EXPECT_NEAR(std::hypot(a[0], a[1]), std::hypot(r[0], r[1]), 1e-15);
  }
  // Through lat_0 = 0 the central line's azimuth is the same everywhere, so
  // alpha and gamma give the same projection.
  auto a0 = build_setup("omerc", {.params = {{"alpha", "30"}}, .el = el});
  auto g0 = build_setup("omerc", {.params = {{"gamma", "30"}}, .el = el});
  ASSERT_TRUE(a0 && g0);
  const Xy pa = forward_at(*a0, 0.2, 0.3);
  const Xy pg = forward_at(*g0, 0.2, 0.3);
  EXPECT_NEAR(pa[0], pg[0], 1e-15);
  EXPECT_NEAR(pa[1], pg[1], 1e-15);
}

TEST(CylindricalOblique, OmercCentreWithAzimuthOf90Degrees) {
  // A central line crossing the centre due east (the Hungarian EOV grid:
  // azimuth and rectification 90 degrees on the GRS 1967 ellipsoid) keeps
  // the centre at the origin; the rounding of sin(90 degrees) / D once
  // moved it by 0.13 m.
  auto el = Ellipsoid::from_a_rf(6378160.0, 298.247167427);
  ASSERT_TRUE(el);
  const double phi0 = 47.14439372222222 * kDeg;
  auto eov = build_setup("omerc", {.params = {{"alpha", "90"}, {"gamma", "90"}, {"lonc", "19.04857177777778"}},
                                   .el = &*el,
                                   .phi0 = phi0,
                                   .k0 = 0.99993});
  ASSERT_TRUE(eov);
  const Xy c = forward_at(*eov, 19.04857177777778 * kDeg, phi0);
  EXPECT_NEAR(c[0] * el->a, 0.0, 1e-6);
  EXPECT_NEAR(c[1] * el->a, 0.0, 1e-6);
  // Just off 90 degrees the centre is where it was.
  auto near = build_setup("omerc", {.params = {{"alpha", "89.999"}, {"lonc", "19"}}, .el = &*el, .phi0 = phi0});
  ASSERT_TRUE(near);
  const Xy n = forward_at(*near, 19 * kDeg, phi0);
  EXPECT_NEAR(n[0] * el->a, 0.0, 1e-6);
  EXPECT_NEAR(n[1] * el->a, 0.0, 1e-6);
}

TEST(CylindricalOblique, OmercOffsets) {
  const Ellipsoid* el = &unit_grs80();
  const double phi0 = -45 * kDeg;
  auto with = build_setup("omerc", {.params = {{"alpha", "30"}}, .el = el, .phi0 = phi0});
  ASSERT_TRUE(with);
  const Xy centre = forward_at(*with, 0.0, phi0);
  EXPECT_NEAR(std::hypot(centre[0], centre[1]), 0.0, 1e-15);
  // Either flag disables the offset: the centre moves off the origin by u_0.
  std::optional<Xy> moved;
  for (const char* flag : {"no_uoff", "no_off"}) {
    auto b = build_setup("omerc", {.params = {{"alpha", "30"}, {flag, std::nullopt}}, .el = el, .phi0 = phi0});
    ASSERT_TRUE(b) << flag;
    const Xy p = forward_at(*b, 0.0, phi0);
    EXPECT_GT(std::hypot(p[0], p[1]), 1e-3) << flag;
    if (moved) {
      EXPECT_EQ(p, *moved);
    }
    moved = p;
  }
  // A flag whose value is false keeps the offset.
  auto kept = build_setup("omerc", {.params = {{"alpha", "30"}, {"no_uoff", "false"}}, .el = el, .phi0 = phi0});
  ASSERT_TRUE(kept);
  EXPECT_NEAR(std::hypot(forward_at(*kept, 0.0, phi0)[0], forward_at(*kept, 0.0, phi0)[1]), 0.0, 1e-15);
  // The two-point method does not read them.
  const TestParams two = {{"lon_1", "-10"}, {"lat_1", "35"}, {"lon_2", "20"}, {"lat_2", "50"}};
  const TestParams two_no_off = {{"lon_1", "-10"}, {"lat_1", "35"}, {"lon_2", "20"},
                                 {"lat_2", "50"},  {"no_off", std::nullopt}};
  auto t1 = build_setup("omerc", {.params = two, .el = el, .phi0 = 40 * kDeg});
  auto t2 = build_setup("omerc", {.params = two_no_off, .el = el, .phi0 = 40 * kDeg});
  ASSERT_TRUE(t1 && t2);
  EXPECT_EQ(forward_at(*t1, 0.1, 0.7), forward_at(*t2, 0.1, 0.7));
}

TEST(CylindricalOblique, OmercBuildFailuresAreInvalidOperation) {
  const Ellipsoid* el = &unit_grs80();
  struct Case {
    TestParams params;
    double phi0;
  };
  const Case cases[] = {
      {{{"lat_1", "30"}, {"lat_2", "30"}, {"lon_2", "10"}}, 0.5},                 // the same latitude
      {{{"lat_1", "30"}, {"lat_2", "30.000001"}, {"lon_2", "10"}}, 0.5},          // within 1e-7
      {{{"lat_2", "30"}, {"lon_2", "10"}}, 0.5},                                  // lat_1 = 0
      {{{"lat_1", "30"}, {"lat_2", "90"}, {"lon_2", "10"}}, 0.5},                 // a pole
      {{{"lat_1", "30"}, {"lat_2", "89.99999999"}, {"lon_2", "10"}}, 0.5},        // within 1e-7 of it
      {{{"lat_1", "30"}, {"lat_2", "40"}, {"lon_2", "10"}}, kHalfPi},             // lat_0 at a pole
      {{{"alpha", "30"}}, kHalfPi},                                               // lat_0 at a pole
      {{{"alpha", "30"}}, -kHalfPi + 1e-8},
      {{{"gamma", "80"}}, 80 * kDeg},                                             // |D sin gamma| > 1
      {{{"alpha", std::nullopt}}, 0.5},                                           // no angle
      {{{"alpha", "30"}, {"gamma", "abc"}}, 0.5},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto b = build_setup("omerc", {.params = cases[i].params, .el = el, .phi0 = cases[i].phi0});
    ASSERT_FALSE(b.has_value()) << "case " << i;
    EXPECT_EQ(b.error().kind(), ProjError::InvalidOperation) << "case " << i;
  }
}

TEST(CylindricalOblique, PointsAndDomainErrors) {
  const Ctx along_meridian{.params = {{"alpha", "0"}}};
  const Ctx no_rot{.params = {{"alpha", "30"}, {"no_rot", std::nullopt}}, .el = &unit_grs80(), .phi0 = 0.5};
  const Ctx ocea_pole{.params = {{"alpha", "90"}}, .phi0 = 45 * kDeg};
  // The oblique Mercator has finite values at the poles...
  auto om = op_setup("omerc", no_rot);
  ASSERT_TRUE(om);
  for (double pole : {kHalfPi, -kHalfPi}) {
    auto r = om->forward_2d(0.3, pole);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(std::isfinite((*r)[0]) && std::isfinite((*r)[1]));
    auto back = om->inverse_2d((*r)[0], (*r)[1]);
    ASSERT_TRUE(back.has_value());
    EXPECT_NEAR((*back)[1], pole, 1e-9);
  }
  expect_points({
      // ...but not 90 degrees from a meridian central line.
      {"omerc", along_meridian, true, kHalfPi, 0.0, 0, 0, 0, outside()},
      {"omerc", along_meridian, true, -kHalfPi, 0.0, 0, 0, 0, outside()},
      {"omerc", no_rot, false, 0.0, 1e4, 0, 0, 0, outside()},
      {"ocea", ocea_pole, true, kHalfPi, 0.3, 0, 0, 0, outside()},
      {"ocea", ocea_pole, false, 0.0, 10.0, 0, 0, 0, outside()},
      {"ocea", ocea_pole, false, std::nan(""), 0.0, 0, 0, 0, outside()},
  });
}

TEST(CylindricalOblique, OceaBuild) {
  EXPECT_EQ(build_error("ocea", {}), ProjError::MissingParameter);
  EXPECT_EQ(build_error("ocea", {.params = {{"lat_1", "10"}}}), ProjError::MissingParameter);
  EXPECT_EQ(build_error("ocea", {.params = {{"lat_1", "10"}, {"lat_2", "abc"}}}), ProjError::MissingParameter);
  // A scale factor stretches one axis and shrinks the other: the area stays.
  auto k1 = build_setup("ocea", {.params = {{"alpha", "40"}, {"lonc", "30"}}, .phi0 = 0.3});
  auto k2 = build_setup("ocea", {.params = {{"alpha", "40"}, {"lonc", "30"}}, .phi0 = 0.3, .k0 = 2.0});
  ASSERT_TRUE(k1 && k2);
  EXPECT_EQ(k1->lam0, k2->lam0);
  const Xy a = forward_at(*k1, 0.5, 0.6);
  const Xy b = forward_at(*k2, 0.5, 0.6);
  EXPECT_NEAR(b[0], 2 * a[0], 1e-15);
  EXPECT_NEAR(b[1], a[1] / 2, 1e-15);
  EXPECT_EQ(k1->ad, nullptr);
}

TEST(CylindricalOblique, Somerc) {
  // Through the equator on a sphere the oblique sphere is the sphere
  // itself: the normal Mercator.
  auto so = build_setup("somerc", {.k0 = 0.8});
  auto me = build_setup("merc", {.k0 = 0.8});
  ASSERT_TRUE(so && me);
  for (double lon : {-80.0, 0.0, 45.0}) {
    for (double lat : {-70.0, 0.0, 30.0}) {
      const Xy s = so->op->forward_2d(lon * kDeg, lat * kDeg).value();
      const Xy m = me->op->forward_2d(lon * kDeg, lat * kDeg).value();
      EXPECT_NEAR(s[0], m[0], 1e-14);
      EXPECT_NEAR(s[1], m[1], 1e-14);
    }
  }
  // The origin maps to (0, 0) with scale k0 there.
  const Ellipsoid& el = unit_grs80();
  const double phi0 = 46.95240555555556 * kDeg;
  auto ch = build_setup("somerc", {.el = &el, .phi0 = phi0, .k0 = 0.9});
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->lam0, std::nullopt);
  const Xy o = ch->op->forward_2d(0.0, phi0).value();
  EXPECT_NEAR(o[0], 0.0, 1e-15);
  EXPECT_NEAR(o[1], 0.0, 1e-15);
  const double dlam = 1e-7;
  const double s = std::sin(phi0);
  const double parallel_radius = std::cos(phi0) / std::sqrt(1 - el.es * s * s);
  EXPECT_NEAR(ch->op->forward_2d(dlam, phi0).value()[0] / (dlam * parallel_radius), 0.9, 1e-9);
}

}  // namespace
}  // namespace tervane_projections::testing::cyl
