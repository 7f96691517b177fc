// Airy, Roussilhe, Hammer, Aitoff, Winkel tripel and Wagner VII, and the
// family's key table.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "azimuthal_fixture.hpp"

namespace tervane_projections::azimuthal_test {
namespace {

using std::numbers::pi;

// Every key gets the same ellipsoid, centre latitude and h, so a key that needs a parameter still
// builds and one that ignores it is unaffected. Only nsper, tpers and geos refuse to build without
// h. A key newly added to the family belongs in this list, and in the two exception checks below
// if it lacks an inverse or has a twin.
TEST(AzimuthalFamily, EveryKeyBuilds) {
  const TestParams height{{"h", "3"}};
  for (const char* key : {"ups", "stere", "sterea", "laea", "aeqd", "gnom", "ortho", "nsper", "tpers", "geos", "airy",
                          "rouss", "hammer", "aitoff", "wintri", "wag7"}) {
    auto b = build_key(key, unit_wgs84(), height, 30);
    ASSERT_TRUE(b.has_value()) << key << ": " << b.error();
    EXPECT_EQ(b->left, IoUnits::Radians);
    EXPECT_EQ(b->right, IoUnits::Classic);
    EXPECT_FALSE(b->is_latlong);
    const bool forward_only = std::string_view(key) == "airy" || std::string_view(key) == "wag7";
    EXPECT_EQ(b->op->has_inverse(), !forward_only) << key;
    // The ad twin exists just for these two keys; ups and sterea have none, although they are
    // stereographic too.
    const bool twin = std::string_view(key) == "stere" || std::string_view(key) == "laea";
    EXPECT_EQ(static_cast<bool>(b->ad), twin) << key;
  }
  // Differently spelt keys are not the family's.
  for (const char* key : {"Aeqd", "Stere", "LAEA", "stere "}) {
    // Lookup is by exact spelling: case counts, and the trailing space in "stere " is not trimmed.
    // The error is InvalidOperation, which keeps an unknown key apart from a known key with a bad
    // parameter.
    auto b = build_key(key, unit_wgs84(), {});
    ASSERT_FALSE(b.has_value()) << key;
    EXPECT_EQ(b.error().kind(), ProjError::InvalidOperation) << key;
  }
}

// airy and wag7 have no inverse: they say so before any coordinate is
// transformed (they used to claim one that failed on every call).
TEST(AzimuthalFamily, ForwardOnlyProjectionsSaySo) {
  for (const char* key : {"airy", "wag7"}) {
    auto b = build_key(key, unit_sphere(), {});
    EXPECT_FALSE(b->op->has_inverse());
    EXPECT_EQ(b->op->inverse_2d(0.1, 0.2).error().kind(), ProjError::NoInverse);
    EXPECT_EQ(b->op->inverse_3d({0.1, 0.2, 0}).error().kind(), ProjError::NoInverse);
    EXPECT_EQ(b->op->inverse_4d({0.1, 0.2, 0, 0}).error().kind(), ProjError::NoInverse);
    // z and t pass the forward unchanged, bit for bit.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto c = *b->op->forward_4d({0.1, 0.2, nan, -std::numeric_limits<double>::infinity()});
    // NaN compares unequal to itself, so z needs isnan, while the infinity in t can be compared
    // directly.
    EXPECT_TRUE(std::isnan(c[2]));
    EXPECT_EQ(c[3], -std::numeric_limits<double>::infinity());
  }
  auto w = build_key("wag7", unit_sphere(), {});
  EXPECT_EQ(w->op->debug(), "Wag7");
  const auto o = *w->op->forward_2d(0, 0);
  EXPECT_EQ(o[0], 0);
  EXPECT_EQ(o[1], 0);
  // Negating both coordinates must only flip signs in the arithmetic, so the comparison is exact
  // rather than within a tolerance.
  const auto p = *w->op->forward_2d(2.0, 0.6), q = *w->op->forward_2d(-2.0, -0.6);
  EXPECT_EQ(p[0], -q[0]);
  EXPECT_EQ(p[1], -q[1]);
}

// The arc limit follows each projection's reach. With W = -1, taken as 1, the Hammer denominator 1
// + cos(phi) cos(W lam) vanishes at (180, 0), so that case stops at 175 degrees. The rouss cases
// cover only 2 degrees and need the quarter-degree step to visit enough points.
TEST(AzimuthalWorld, RoundTrips) {
  struct Case {
    const char* key;
    TestParams params;
    double lat0;
    double max_arc;
    double step;
  };
  const Case cases[] = {
      {"hammer", {}, 0, 180, 5},
      {"hammer", {{"W", "0.25"}, {"M", "2"}}, 0, 180, 5},  // with M != 1: the inverse used to ignore M
      {"hammer", {{"W", "-1"}, {"M", "0.5"}}, 0, 175, 5},
      {"aitoff", {}, 0, 180, 5},
      {"wintri", {}, 0, 180, 5},
      {"wintri", {{"lat_1", "50.467"}}, 0, 180, 5},
      // A series around the origin: within 2 degrees it inverts to 1e-10.
      {"rouss", {}, 49, 2, 0.25},
      {"rouss", {}, -20, 2, 0.25},
  };
  for (const Case& c : cases) {
    const Ellipsoid& el = std::string_view(c.key) == "rouss" ? unit_wgs84() : unit_sphere();
    auto b = build_key(c.key, el, c.params, c.lat0, 0.9999);
    ASSERT_TRUE(b.has_value()) << c.key;
    const std::string what = std::string(c.key) + " " + b->op->debug();
    EXPECT_GT(round_trip_sweep(*b->op, c.lat0, c.max_arc, c.step, 1e-9, what), 80) << what;
  }
}

TEST(AzimuthalHammer, KnownValuesPolesAndOutline) {
  auto b = build_key("hammer", unit_sphere(), {});
  // With the default W = 0.5 and M = 1, the factor sqrt(2 / (1 + cos(pi/2))) is sqrt(2), and
  // dividing by W doubles it in x. The outline is therefore an ellipse with half-axes 2 sqrt(2)
  // and sqrt(2).
  EXPECT_NEAR((*b->op->forward_2d(pi, 0))[0], 2 * std::sqrt(2.0), 1e-15);
  EXPECT_NEAR((*b->op->forward_2d(0, pi / 2))[1], std::sqrt(2.0), 1e-15);
  // The poles and the outline invert (they used to fail as if outside).
  for (double lon : {0.0, 100.0, -180.0}) {
    for (double pole : {-pi / 2, pi / 2}) {
      const auto xy = *b->op->forward_2d(lon * kDeg, pole);
      const auto back = b->op->inverse_2d(xy[0], xy[1]);
      ASSERT_TRUE(back.has_value()) << lon << " " << pole;
      // Latitude is poorly determined here: a sine that falls 1e-15 short of 1 already moves the
      // angle by about 4.5e-8. Longitude is not compared, since all meridians meet at the pole.
      EXPECT_NEAR((*back)[1], pole, 1e-7);
    }
  }
  for (double lat : {0.0, 30.0, -75.0}) {
    const auto xy = *b->op->forward_2d(pi, lat * kDeg);
    const auto back = *b->op->inverse_2d(xy[0], xy[1]);
    EXPECT_NEAR(back[0], pi, 1e-9) << lat;
    EXPECT_NEAR(back[1], lat * kDeg, 1e-9) << lat;
  }
  // Outside the outline and beyond the circle where no point maps.
  for (const auto& [x, y] : {std::pair{2.9, 0.0}, {0.0, 1.5}, {5.0, 0.0}, {2.0, 1.2}}) {
    // In terms of (x/2)^2 + y^2 the outline lies at 2 and the outer circle at 4. The point (2.9,
    // 0) gives 2.10, (0, 1.5) gives 2.25 and (2, 1.2) gives 2.44, all between the two; (5, 0)
    // gives 6.25, beyond both.
    auto r = b->op->inverse_2d(x, y);
    ASSERT_FALSE(r.has_value()) << x << " " << y << " gave " << (*r)[0] << ", " << (*r)[1];
    EXPECT_EQ(r.error().kind(), ProjError::OutsideProjectionDomain);
  }
  // M stretches x and shrinks y by the same factor.
  auto m = build_key("hammer", unit_sphere(), {{"M", "2"}});
  const auto p = *b->op->forward_2d(1.0, 0.5), q = *m->op->forward_2d(1.0, 0.5);
  EXPECT_NEAR(q[0], 2 * p[0], 1e-15);
  EXPECT_NEAR(q[1], p[1] / 2, 1e-15);
  const auto back = *m->op->inverse_2d(q[0], q[1]);
  EXPECT_NEAR(back[0], 1.0, 1e-14);
  EXPECT_NEAR(back[1], 0.5, 1e-14);
}

// Text that is not a number and a key without a value are errors here, unlike lat_1 of wintri,
// where junk is accepted.
TEST(AzimuthalHammer, FactorsMustBeNonZeroNumbers) {
  for (const TestParams& p : {TestParams{{"W", "0"}}, TestParams{{"M", "0"}}, TestParams{{"W", "abc"}},
                              TestParams{{"M", std::nullopt}}, TestParams{{"W", "nan"}}}) {
    auto b = build_key("hammer", unit_sphere(), p);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().kind(), ProjError::IllegalParameterValue);
  }
  auto neg = build_key("hammer", unit_sphere(), {{"W", "-0.5"}});
  // The sign of W is dropped. The printed m is already M / |W| = 1 / 0.5 = 2, and rm is 1 / M.
  EXPECT_EQ(neg->op->debug(), "Hammer { w: 0.5, m: 2, rm: 1 }");
}

TEST(AzimuthalAitoff, KnownValuesAndSpecialPoints) {
  auto a = build_key("aitoff", unit_sphere(), {});
  EXPECT_NEAR((*a->op->forward_2d(pi, 0))[0], pi, 1e-15);
  EXPECT_NEAR((*a->op->forward_2d(0, pi / 2))[1], pi / 2, 1e-15);
  const auto o = *a->op->inverse_2d(0, 0);
  EXPECT_EQ(o[0], 0);
  EXPECT_EQ(o[1], 0);
  const auto pole = *a->op->inverse_2d(0, pi / 2);
  EXPECT_EQ(pole[0], 0);
  EXPECT_NEAR(pole[1], pi / 2, 1e-12);

  auto w = build_key("wintri", unit_sphere(), {});
  // Without lat_1 the cosine is 2/pi. Winkel tripel averages Aitoff with an equirectangular grid,
  // so at (pi, 0) x is (pi + pi * 2/pi) / 2 = (pi + 2) / 2.
  EXPECT_EQ(w->op->debug(), "Aitoff { cosphi1: 0.6366197723675814, mode: WinkelTripel }");
  EXPECT_NEAR((*w->op->forward_2d(pi, 0))[0], (pi + 2) / 2, 1e-15);
  EXPECT_EQ(a->op->debug(), "Aitoff { cosphi1: 0, mode: Aitoff }");
  auto junk = build_key("wintri", unit_sphere(), {{"lat_1", "junk"}});
  // An unreadable lat_1 counts as 0 degrees, whose cosine is 1, and not as absent, which would
  // give 2/pi.
  EXPECT_EQ(junk->op->debug(), "Aitoff { cosphi1: 1, mode: WinkelTripel }");
  // The cosine of lat_1 would be zero at either pole.
  for (const char* lat1 : {"90", "-90"}) {
    auto b = build_key("wintri", unit_sphere(), {{"lat_1", lat1}});
    ASSERT_FALSE(b.has_value()) << lat1;
    EXPECT_EQ(b.error().kind(), ProjError::IllegalParameterValue);
  }
}

TEST(AzimuthalAiry, IsAzimuthalInEveryAspect) {
  // Its radius depends on the arc from the centre alone: 2 ln 2 at 90 degrees
  // with the default lat_b, whatever the aspect and direction.
  for (double lat0 : {90.0, -90.0, 0.0, 40.0}) {
    auto b = build_key("airy", unit_sphere(), {}, lat0);
    for (double az : {0.0, 70.0, 180.0, -120.0}) {
      // The point 90 degrees from (0, lat0) in direction az.
      const double c0 = std::cos(lat0 * kDeg), s0 = std::sin(lat0 * kDeg);
      // Great-circle formulas for an arc of exactly 90 degrees, where the terms with cos(arc) drop
      // out. For lat0 = 40 and az = 0 they give latitude 50 on longitude 180, which is over the
      // pole. Rounding may put such a point just past 90 degrees, so the unchecked dereference
      // below relies on the tolerance of the hemisphere cut.
      const double lat = std::asin(c0 * std::cos(az * kDeg));
      const double lon = std::atan2(std::sin(az * kDeg), -s0 * std::cos(az * kDeg));
      const auto xy = *b->op->forward_2d(lon, lat);
      EXPECT_NEAR(std::hypot(xy[0], xy[1]), 2 * std::log(2.0), 1e-12) << lat0 << " " << az;
    }
  }
  auto b = build_key("airy", unit_sphere(), {{"lat_b", "90"}});
  // This is the limit of ln(cos b) / tan(b)^2 as b goes to 0; evaluated directly at lat_b = 90 the
  // expression would be 0/0.
  EXPECT_NE(b->op->debug().find("cb: -0.5"), std::string::npos) << b->op->debug();
}

TEST(AzimuthalAiry, HemisphereCut) {
  auto cut = build_key("airy", unit_sphere(), {});
  // The cut has a small tolerance: 1e-9 radians past the limb is refused and 1e-11 is still
  // accepted.
  EXPECT_EQ(cut->op->forward_2d(pi / 2 + 1e-9, 0).error().kind(), ProjError::OutsideProjectionDomain);
  EXPECT_TRUE(cut->op->forward_2d(pi / 2 + 1e-11, 0).has_value());
  auto np = build_key("airy", unit_sphere(), {}, 90);
  EXPECT_EQ(np->op->forward_2d(0, -0.01).error().kind(), ProjError::OutsideProjectionDomain);
  for (double lat0 : {0.0, 90.0}) {
    auto no_cut = build_key("airy", unit_sphere(), {{"no_cut", std::nullopt}}, lat0);
    // The point lies about 113 degrees from the equatorial centre and 107 from the pole, so the
    // default cut would refuse it in both aspects.
    EXPECT_TRUE(no_cut->op->forward_2d(2.0, -0.3).has_value()) << lat0;
  }
}

TEST(AzimuthalRouss, OriginAndConformalSphereAgreement) {
  for (double lat0 : {0.0, 49.0}) {
    auto b = build_key("rouss", unit_wgs84(), {}, lat0);
    const auto o = *b->op->forward_2d(0, lat0 * kDeg);
    EXPECT_NEAR(o[0], 0, 1e-16);
    EXPECT_NEAR(o[1], 0, 1e-16);
  }
  // A series for the oblique stereographic projection: near the origin it
  // agrees with the stereographic projection of the conformal sphere.
  auto r = build_key("rouss", unit_wgs84(), {}, 49, 0.9998);
  // The reference must share the ellipsoid, lat0 and k_0 with the series. The offsets stay within
  // about 1.3 degrees because the agreement holds only near the origin; 1e-10 of the semi-major
  // axis is about 0.6 mm on the Earth.
  auto s = build_key("sterea", unit_wgs84(), {}, 49, 0.9998);
  for (const auto& [dlon, dlat] : {std::pair{0.7, -0.5}, {-1.0, 0.8}, {0.2, 1.0}}) {
    const auto a = *r->op->forward_2d(dlon * kDeg, (49 + dlat) * kDeg);
    const auto b = *s->op->forward_2d(dlon * kDeg, (49 + dlat) * kDeg);
    EXPECT_NEAR(a[0], b[0], 1e-10);
    EXPECT_NEAR(a[1], b[1], 1e-10);
  }
}

}  // namespace
}  // namespace tervane_projections::azimuthal_test
