// The oblique wrapper: which pole form a step selects, what it refuses, and
// that the rotation round-trips around forward-only and invertible inner
// projections.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "family_fixture.hpp"

namespace tervane_projections::testing::families {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(ObTran, BuildErrors) {
  struct Case {
    TestParams params;
    ProjError::Kind kind;
  };
  const std::vector<Case> cases = {
      {{{"o_lat_p", "30"}}, ProjError::MissingParameter},
      {{{"o_proj", std::nullopt}, {"o_lat_p", "30"}}, ProjError::MissingParameter},
      {{{"o_proj", "ob_tran"}, {"o_lat_p", "30"}}, ProjError::InvalidOperation},
      // Not a projection: the dispatcher's answer.
      {{{"o_proj", "helmert"}, {"o_lat_p", "30"}}, ProjError::InvalidOperation},
      {{{"o_proj", "Moll"}, {"o_lat_p", "30"}}, ProjError::InvalidOperation},
      // The inner projection's own error wins over missing o_ angles.
      {{{"o_proj", "labrd"}}, ProjError::IllegalParameterValue},
      {{{"o_proj", "moll"}, {"o_lat_p", std::nullopt}}, ProjError::MissingParameter},
      {{{"o_proj", "moll"}, {"o_alpha", "10"}, {"o_lon_c", "0"}}, ProjError::MissingParameter},
      {{{"o_proj", "moll"}, {"o_alpha", "10"}, {"o_lon_c", "0"}, {"o_lat_c", "90"}}, ProjError::IllegalParameterValue},
      {{{"o_proj", "moll"}, {"o_lon_1", "0"}, {"o_lat_1", "20"}, {"o_lon_2", "30"}}, ProjError::MissingParameter},
      // Two-point form: a pole, equal latitudes, the first point on the equator.
      {{{"o_proj", "moll"}, {"o_lon_1", "0"}, {"o_lat_1", "-90"}, {"o_lon_2", "30"}, {"o_lat_2", "10"}},
       ProjError::IllegalParameterValue},
      {{{"o_proj", "moll"}, {"o_lon_1", "0"}, {"o_lat_1", "10"}, {"o_lon_2", "30"}, {"o_lat_2", "90"}},
       ProjError::IllegalParameterValue},
      {{{"o_proj", "moll"}, {"o_lon_1", "0"}, {"o_lat_1", "10"}, {"o_lon_2", "30"}, {"o_lat_2", "10"}},
       ProjError::IllegalParameterValue},
      {{{"o_proj", "moll"}, {"o_lon_1", "0"}, {"o_lat_1", "0"}, {"o_lon_2", "30"}, {"o_lat_2", "30"}},
       ProjError::IllegalParameterValue},
  };
  for (const Case& c : cases) EXPECT_EQ(build_error("ob_tran", c.params), c.kind);
  // The first point off the equator, the second on it: accepted.
  EXPECT_TRUE(make("ob_tran", {{"o_proj", "moll"}, {"o_lon_1", "0"}, {"o_lat_1", "30"}, {"o_lon_2", "30"},
                               {"o_lat_2", "0"}})
                  .has_value());
}

TEST(ObTran, BuildResult) {
  // The inner build's overrides are dropped.
  auto b = make("ob_tran", {{"o_proj", "nzmg"}, {"o_lat_p", "40"}});
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->lam0 || b->k0 || b->x0 || b->y0 || b->phi0 || b->over || b->ad || b->is_latlong);
  EXPECT_EQ(b->left, IoUnits::Radians);
  EXPECT_EQ(b->right, IoUnits::Classic);
  EXPECT_EQ(b->op->debug().rfind("ObTranOblique { inner: Nzmg {", 0), 0u) << b->op->debug();

  auto ll = make("ob_tran", {{"o_proj", "latlong"}, {"o_lat_p", "0"}, {"o_lon_p", "20"}});
  ASSERT_TRUE(ll.has_value());
  EXPECT_EQ(ll->right, IoUnits::Whatever);
  EXPECT_FALSE(ll->is_latlong || ll->x0 || ll->y0);
  EXPECT_EQ(ll->op->debug(), "ObTranTransverse { inner: LatLong, lamp: 0.3490658503988659 }");
}

TEST(ObTran, PoleForms) {
  // o_lat_p = 90 turns nothing but the longitude.
  auto turn = op("ob_tran", {{"o_proj", "latlong"}, {"o_lat_p", "90"}, {"o_lon_p", "25"}});
  Xy r = fwd(*turn, 0.3, 0.4);
  EXPECT_NEAR(r[0], 0.3 + 25 * kDeg, 1e-15);
  EXPECT_NEAR(r[1], 0.4, 1e-15);
  // A longitude landing on pi stays there; beyond pi + 1e-12 it is folded.
  auto at_pi = op("ob_tran", {{"o_proj", "latlong"}, {"o_lat_p", "90"}, {"o_lon_p", "180"}});
  EXPECT_EQ(fwd(*at_pi, 0, 0.2)[0], kPi);
  auto past = op("ob_tran", {{"o_proj", "latlong"}, {"o_lat_p", "90"}, {"o_lon_p", "3.1415926536r"}});
  EXPECT_NEAR(fwd(*past, 0, 0.2)[0], 3.1415926536 - 2 * kPi, 1e-15);

  // The azimuth form wins over the pole form.
  const TestParams azimuth{{"o_proj", "latlong"}, {"o_alpha", "30"}, {"o_lon_c", "10"}, {"o_lat_c", "40"}};
  const TestParams both{{"o_proj", "latlong"}, {"o_alpha", "30"}, {"o_lon_c", "10"}, {"o_lat_c", "40"},
                        {"o_lat_p", "5"}};
  EXPECT_EQ(op("ob_tran", azimuth)->debug(), op("ob_tran", both)->debug());

  // The other forms come down to the pole they compute, placed at its own
  // longitude: the pole form with lon_0 = lamp - 180 degrees, whatever
  // lon_0 the step gives.
  auto same_as_pole = [](TestParams form, double lamp, double phip) {
    char lon[40], lat[40];
    std::snprintf(lon, sizeof lon, "%.17gr", lamp);
    std::snprintf(lat, sizeof lat, "%.17gr", phip);
    auto b = op("ob_tran", {{"o_proj", "latlong"}, {"o_lon_p", lon}, {"o_lat_p", lat}});
    for (double lon0 : {0.0, 75.0, -160.0}) {
      form.set("lon_0", std::to_string(lon0));
      auto a = op("ob_tran", form);
      for (Xy q : std::vector<Xy>{{0.3, 0.4}, {-2.0, -1.1}, {3.0, 0.05}}) {
        const Xy ra = fwd(*a, q[0], q[1]);
        const Xy rb = fwd(*b, q[0] + lon0 * kDeg + kPi - lamp, q[1]);
        EXPECT_NEAR(ra[0], rb[0], 1e-14);
        EXPECT_NEAR(ra[1], rb[1], 1e-14);
      }
    }
  };
  const double lc = 10 * kDeg, pc = 40 * kDeg, al = 30 * kDeg;
  same_as_pole(azimuth, lc + std::atan2(-std::cos(al), -std::sin(al) * std::sin(pc)),
               std::asin(std::cos(pc) * std::sin(al)));
  const double l1 = -30 * kDeg, p1 = 20 * kDeg, l2 = 50 * kDeg, p2 = 45 * kDeg;
  const double lamp = std::atan2(std::cos(p1) * std::sin(p2) * std::cos(l1) - std::sin(p1) * std::cos(p2) * std::cos(l2),
                                 std::sin(p1) * std::cos(p2) * std::sin(l2) - std::cos(p1) * std::sin(p2) * std::sin(l1));
  same_as_pole({{"o_proj", "latlong"}, {"o_lon_1", "-30"}, {"o_lat_1", "20"}, {"o_lon_2", "50"}, {"o_lat_2", "45"}},
               lamp, std::atan(-std::cos(lamp - l1) / std::tan(p1)));

  // A pole on the equator selects the transverse type.
  EXPECT_EQ(op("ob_tran", {{"o_proj", "moll"}, {"o_lat_p", "0"}, {"o_lon_p", "40"}})->debug().rfind(
                "ObTranTransverse", 0),
            0u);
}

// Rotated latitude of the geographic point (lon, lat) in degrees, for a
// step whose central meridian is lon_0.
double rotated_lat(const TestParams& params, double lon_0, double lon, double lat) {
  TestParams p = params;
  p.set("o_proj", "latlong");
  p.set("lon_0", std::to_string(lon_0));
  return fwd(*op("ob_tran", p), (lon - lon_0) * kDeg, lat * kDeg)[1];
}

TEST(ObTran, GivenPointsLieOnTheNewEquator) {
  // Before, the azimuth and two-point forms turned about a pole at lon_0 +
  // 180 degrees instead of the one they computed: the points landed up to
  // 87 degrees off the new equator.
  const TestParams two{{"o_lon_1", "20"}, {"o_lat_1", "30"}, {"o_lon_2", "80"}, {"o_lat_2", "50"}};
  const TestParams two_b{{"o_lon_1", "-170"}, {"o_lat_1", "-12"}, {"o_lon_2", "95"}, {"o_lat_2", "64"}};
  const TestParams centre{{"o_alpha", "30"}, {"o_lon_c", "0"}, {"o_lat_c", "40"}};
  const TestParams centre_b{{"o_alpha", "-115"}, {"o_lon_c", "140"}, {"o_lat_c", "-55"}};
  for (double lon_0 : {0.0, 33.0, -120.0, 180.0}) {
    EXPECT_NEAR(rotated_lat(two, lon_0, 20, 30), 0, 1e-12);
    EXPECT_NEAR(rotated_lat(two, lon_0, 80, 50), 0, 1e-12);
    EXPECT_NEAR(rotated_lat(two_b, lon_0, -170, -12), 0, 1e-12);
    EXPECT_NEAR(rotated_lat(two_b, lon_0, 95, 64), 0, 1e-12);
    EXPECT_NEAR(rotated_lat(centre, lon_0, 0, 40), 0, 1e-12);
    EXPECT_NEAR(rotated_lat(centre_b, lon_0, 140, -55), 0, 1e-12);
    // The central line leaves the centre at azimuth o_alpha: points along
    // that great circle stay on the new equator.
    for (const auto& [c, lonc, latc, alpha] :
         {std::tuple{centre, 0.0, 40.0, 30.0}, std::tuple{centre_b, 140.0, -55.0, -115.0}}) {
      for (double d : {0.001, 0.3, 1.2}) {
        const double pc = latc * kDeg, al = alpha * kDeg;
        const double p2 = std::asin(std::sin(pc) * std::cos(d) + std::cos(pc) * std::sin(d) * std::cos(al));
        const double l2 = std::atan2(std::sin(al) * std::sin(d) * std::cos(pc), std::cos(d) - std::sin(pc) * std::sin(p2));
        EXPECT_NEAR(rotated_lat(c, lon_0, lonc + l2 / kDeg, p2 / kDeg), 0, 1e-12) << alpha << " " << d;
      }
    }
  }
}

TEST(ObTran, LatitudesHoldTheirDigitsUpToTheNewPoles) {
  // The pole form puts its pole at (lon_0 + 180, o_lat_p). Its neighbours,
  // a colatitude c away along the pole's meridian, have rotated latitude
  // pi/2 - c; asin of a value near 1 put the pole itself 0.1 m short.
  for (const char* lat_p : {"40", "46", "-72.5"}) {
    const double pp = std::stod(lat_p) * kDeg;
    auto p = op("ob_tran", {{"o_proj", "latlong"}, {"o_lat_p", lat_p}, {"o_lon_p", "0"}});
    EXPECT_NEAR(fwd(*p, kPi, pp)[1], kPi / 2, 1e-15);
    for (double c : {1e-12, 1e-9, 1e-6, 1e-3}) {
      const Xy r = fwd(*p, kPi, pp - c);
      EXPECT_NEAR(r[1], kPi / 2 - c, 5e-16) << lat_p << " " << c;
      const Xy back = inv(*p, r[0], r[1]);
      EXPECT_NEAR(back[1], pp - c, 5e-16) << lat_p << " " << c;
    }
  }
}

TEST(ObTran, RoundTripsAroundInvertibleInnerProjections) {
  struct Case {
    TestParams params;
    const Ellipsoid* el;
  };
  const std::vector<Case> cases = {
      {{{"o_proj", "latlong"}, {"o_lat_p", "40"}, {"o_lon_p", "-30"}}, &sphere()},
      {{{"o_proj", "moll"}, {"o_lat_p", "40"}, {"o_lon_p", "-30"}}, &sphere()},
      {{{"o_proj", "sinu"}, {"o_lat_p", "0"}, {"o_lon_p", "60"}}, &sphere()},
      {{{"o_proj", "tmerc"}, {"o_lat_p", "60"}}, &grs80()},
      {{{"o_proj", "imw_p"}, {"lat_1", "44"}, {"lat_2", "48"}, {"o_lat_p", "89.9"}}, &grs80()},
  };
  for (const Case& c : cases) {
    auto p = op("ob_tran", c.params, *c.el);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->has_inverse());
    // The grid misses the rotated graticule's poles, where the longitude is
    // undefined.
    const bool narrow = c.params.exists("lat_1") || c.params.get_str("o_proj") == "tmerc";
    if (narrow) round_trip(*p, -3, 3, 44, 48, 0.5);
    else round_trip(*p, -165, 165, -80, 80, 10, 1e-9);
  }
}

TEST(ObTran, ThirdAndFourthComponentsPassThrough) {
  auto p = op("ob_tran", {{"o_proj", "moll"}, {"o_lat_p", "40"}});
  const Xyzt in{0.2, 0.3, NAN, -2.5};
  auto f = p->forward_4d(in);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(std::isnan((*f)[2]));
  EXPECT_EQ((*f)[3], -2.5);
  auto b = p->inverse_4d({(*f)[0], (*f)[1], INFINITY, 12});
  ASSERT_TRUE(b.has_value());
  EXPECT_NEAR((*b)[0], 0.2, 1e-12);
  EXPECT_EQ((*b)[2], INFINITY);
  EXPECT_EQ((*b)[3], 12);
  auto f3 = p->forward_3d({0.2, 0.3, -7});
  ASSERT_TRUE(f3.has_value());
  EXPECT_EQ((*f3)[2], -7);
}

TEST(ObTran, ForwardOnlyInnerProjection) {
  for (const char* lat_p : {"40", "0"}) {
    auto p = op("ob_tran", {{"o_proj", "chamb"}, {"lat_1", "30"}, {"lon_1", "-20"}, {"lat_2", "35"},
                            {"lon_2", "20"}, {"lat_3", "55"}, {"o_lat_p", lat_p}});
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->has_inverse());
    EXPECT_TRUE(p->forward_2d(0.1, 0.2).has_value());
    EXPECT_EQ(inv_error(*p, 0.1, 0.2), ProjError::NoInverse);
  }
}

}  // namespace
}  // namespace tervane_projections::testing::families
