// The miscellaneous family: New Zealand map grid, Gauss-Schreiber transverse
// Mercator, two-point equidistant, Chamberlin trimetric, Laborde and
// Spilhaus (the oblique wrapper has its own file).

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "../src/families.hpp"
#include "family_fixture.hpp"

namespace tervane_projections::testing::families {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(MiscFamily, BuilderKeys) {
  const TestParams none;
  const ProjBuildContext ctx{sphere(), none, 0.0, 1.0};
  for (const char* key : {"nzmg", "tpeqd", "chamb", "labrd", "ob_tran", "gstmerc", "spilhaus"})
    EXPECT_TRUE(hardmisc::build(key, ctx).has_value()) << key;
  for (const char* key : {"NZMG", "nzmg ", "ob", "ob_tran_", "", "spilhau"})
    EXPECT_FALSE(hardmisc::build(key, ctx).has_value()) << key;
  EXPECT_TRUE(op("nzmg")->has_inverse());
  EXPECT_TRUE(op("gstmerc")->has_inverse());
}

TEST(Nzmg, OriginOverridesAndScale) {
  auto b = make("nzmg", {{"lon_0", "10"}, {"lat_0", "5"}, {"x_0", "1"}, {"y_0", "2"}}, grs80());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->lam0, 3.01941960595019);
  EXPECT_EQ(b->phi0, -0.7155849933176751);
  EXPECT_EQ(b->x0, 2510000);
  EXPECT_EQ(b->y0, 6023150);
  EXPECT_FALSE(b->k0 || b->over || b->ad);
  // The polynomial vanishes at the origin.
  EXPECT_EQ(fwd(*b->op, 0, -0.7155849933176751), (Xy{0, 0}));
  // Output scaled to a semi-major axis of 6378388 m whatever the ellipsoid.
  const Ellipsoid intl = *Ellipsoid::from_a_rf(6378388, 297);
  const Ellipsoid wgs = *Ellipsoid::from_a_rf(6378137, 298.257223563);
  auto a = op("nzmg", {}, intl);
  auto w = op("nzmg", {}, wgs);
  const Xy pa = fwd(*a, 0.03, -0.72);
  const Xy pw = fwd(*w, 0.03, -0.72);
  EXPECT_NEAR(pa[0] * intl.a, pw[0] * wgs.a, 1e-8);
  EXPECT_NEAR(pa[1] * intl.a, pw[1] * wgs.a, 1e-8);
}

TEST(Nzmg, InverseByNewton) {
  const Ellipsoid intl = *Ellipsoid::from_a_rf(6378388, 297);
  auto p = op("nzmg", {}, intl);
  const double lat0 = -41 * kDeg;
  // The two directions' latitude series are truncated independently.
  const Xy near = inv(*p, fwd(*p, 0.001, lat0 + 0.001)[0], fwd(*p, 0.001, lat0 + 0.001)[1]);
  EXPECT_NEAR(near[0], 0.001, 1e-11);
  EXPECT_NEAR(near[1], lat0 + 0.001, 1e-10);
  for (auto [dlon, lat] : std::vector<Xy>{{-7, -46}, {5, -35}, {2, -41}, {-4, -44}}) {
    const Xy xy = fwd(*p, dlon * kDeg, lat * kDeg);
    const Xy back = inv(*p, xy[0], xy[1]);
    EXPECT_NEAR(back[0], dlon * kDeg, 1e-8) << dlon << ", " << lat;
    EXPECT_NEAR(back[1], lat * kDeg, 1e-8) << dlon << ", " << lat;
  }
  EXPECT_EQ(inv_error(*p, NAN, 0), ProjError::NoConvergence);
}

TEST(Gstmerc, SphereAtEquatorIsTransverseMercator) {
  const double k0 = 0.9996;
  auto p = op("gstmerc", {}, sphere(), 0.0, k0);
  EXPECT_EQ(p->debug(), "Gstmerc { n1: 1, n2: 0.9996, c: 0, xs: 0, ys: -0, e: 0 }");
  for (auto [lam, phi] : std::vector<Xy>{{0.3, 0.5}, {-1.2, -0.4}, {0.01, 1.5}}) {
    const Xy xy = fwd(*p, lam, phi);
    const double b = std::cos(phi) * std::sin(lam);
    EXPECT_NEAR(xy[0], k0 * std::atanh(b), 1e-14);
    EXPECT_NEAR(xy[1], k0 * std::atan(std::tan(phi) / std::cos(lam)), 1e-14);
  }
}

TEST(Gstmerc, RoundTripAndFold) {
  auto p = op("gstmerc", {}, grs80(), 45 * kDeg, 1.0);
  round_trip(*p, -60, 60, -80, 80, 5);
  auto s = op("gstmerc", {}, sphere(), -20 * kDeg, 0.9);
  round_trip(*s, -60, 60, -80, 80, 5);
  // Past 90 degrees from the central meridian the northing folds, and the
  // inverse answers the mirrored longitude.
  const Xy xy = fwd(*p, 120 * kDeg, 30 * kDeg);
  const Xy back = inv(*p, xy[0], xy[1]);
  EXPECT_LT(std::fabs(back[0]), 90 * kDeg);
}

TEST(Tpeqd, ControlPointsAndMidpoint) {
  auto b = make("tpeqd", {{"lat_1", "0"}, {"lon_1", "0"}, {"lat_2", "0"}, {"lon_2", "90"}});
  ASSERT_TRUE(b.has_value());
  EXPECT_DOUBLE_EQ(*b->lam0, kPi / 4);
  EXPECT_FALSE(b->x0 || b->y0 || b->k0 || b->phi0 || b->ad);
  const Operation& p = *b->op;
  Xy xy = fwd(p, -kPi / 4, 0);
  EXPECT_NEAR(xy[0], -kPi / 4, 1e-15);
  EXPECT_NEAR(xy[1], 0, 1e-15);
  xy = fwd(p, kPi / 4, 0);
  EXPECT_NEAR(xy[0], kPi / 4, 1e-15);
  EXPECT_NEAR(xy[1], 0, 1e-15);
  xy = fwd(p, 0, 0);
  EXPECT_NEAR(xy[0], 0, 1e-15);
  EXPECT_NEAR(xy[1], 0, 1e-15);
  xy = fwd(p, 0, 10 * kDeg);
  EXPECT_NEAR(xy[0], 0, 1e-15);
  EXPECT_NEAR(xy[1], 0.1546403, 5e-8);
  xy = fwd(p, 0, -10 * kDeg);
  EXPECT_NEAR(xy[1], -0.1546403, 5e-8);
}

// Control points 20 degrees apart across the antimeridian: the map is
// centred on 180 degrees, not on the mean 0 of the two longitudes, where
// the control points would land far from their places.
TEST(Tpeqd, AcrossTheAntimeridian) {
  for (auto [lon_1, lon_2] : {std::pair{"170", "-170"}, std::pair{"-170", "170"}}) {
    auto b = make("tpeqd", {{"lat_1", "10"}, {"lon_1", lon_1}, {"lat_2", "10"}, {"lon_2", lon_2}});
    ASSERT_TRUE(b.has_value());
    EXPECT_NEAR(std::fabs(*b->lam0), kPi, 1e-15);
    // Longitudes relative to the central meridian, as the engine hands them.
    const double rel_1 = std::remainder(std::stod(lon_1) * kDeg - *b->lam0, 2 * kPi);
    const double rel_2 = std::remainder(std::stod(lon_2) * kDeg - *b->lam0, 2 * kPi);
    EXPECT_NEAR(std::fabs(rel_1), 10 * kDeg, 1e-14);
    const Xy p1 = fwd(*b->op, rel_1, 10 * kDeg);
    const Xy p2 = fwd(*b->op, rel_2, 10 * kDeg);
    // y is the root of a difference of squares that vanishes here.
    EXPECT_NEAR(p1[1], 0, 1e-7);
    EXPECT_NEAR(p2[1], 0, 1e-7);
    // Half the arc between them on either side of the origin.
    const double arc = std::acos(std::sin(10 * kDeg) * std::sin(10 * kDeg) +
                                 std::cos(10 * kDeg) * std::cos(10 * kDeg) * std::cos(20 * kDeg));
    EXPECT_NEAR(p1[0], -arc / 2, 1e-14);
    EXPECT_NEAR(p2[0], arc / 2, 1e-14);
  }
  // Without a crossing the central meridian stays the plain mean.
  auto b = make("tpeqd", {{"lat_1", "10"}, {"lon_1", "-80"}, {"lat_2", "10"}, {"lon_2", "60"}});
  EXPECT_EQ(*b->lam0, (-80 * kDeg + 60 * kDeg) * 0.5);
  b = make("tpeqd", {{"lat_1", "10"}, {"lon_1", "-170"}, {"lat_2", "10"}, {"lon_2", "150"}});
  EXPECT_NEAR(*b->lam0, 170 * kDeg, 1e-15);
}

TEST(Tpeqd, ErrorsAndRoundTrip) {
  EXPECT_EQ(build_error("tpeqd", {{"lat_1", "10"}}), ProjError::MissingParameter);
  EXPECT_EQ(build_error("tpeqd", {{"lat_2", "10"}}), ProjError::MissingParameter);
  EXPECT_EQ(build_error("tpeqd", {{"lat_1", "10"}, {"lat_2", "10"}, {"lon_1", "5"}, {"lon_2", "5"}}),
            ProjError::IllegalParameterValue);
  // The same point twice, written differently: no arc between them.
  EXPECT_EQ(build_error("tpeqd", {{"lat_1", "10"}, {"lat_2", "10"}, {"lon_1", "5"}, {"lon_2", "365"}}),
            ProjError::IllegalParameterValue);
  for (const Ellipsoid* el : {&sphere(), &grs80()}) {
    auto p = op("tpeqd", {{"lat_1", "40"}, {"lon_1", "-10"}, {"lat_2", "55"}, {"lon_2", "30"}}, *el);
    round_trip(*p, -100, 100, -80, 80, 5);
  }
}

double great_circle(Xy a, Xy b) {
  return std::acos(std::sin(a[1]) * std::sin(b[1]) + std::cos(a[1]) * std::cos(b[1]) * std::cos(a[0] - b[0]));
}

TEST(Chamb, ForwardOnly) {
  EXPECT_EQ(build_error("chamb"), ProjError::IllegalParameterValue);
  EXPECT_EQ(build_error("chamb", {{"lat_1", "10"}, {"lat_2", "10"}, {"lat_3", "40"}}),
            ProjError::IllegalParameterValue);
  auto b = make("chamb", {{"lon_0", "-100"}, {"lat_1", "30"}, {"lon_1", "-120"}, {"lat_2", "35"},
                          {"lon_2", "-80"}, {"lat_3", "55"}, {"lon_3", "-100"}});
  ASSERT_TRUE(b.has_value());
  EXPECT_DOUBLE_EQ(*b->lam0, -100 * kDeg);
  EXPECT_FALSE(b->op->has_inverse());
  EXPECT_EQ(inv_error(*b->op, 0, 0), ProjError::NoInverse);
  EXPECT_EQ(b->op->inverse_3d({0, 0, 0}).error().kind(), ProjError::NoInverse);
  EXPECT_EQ(b->op->inverse_4d({0, 0, 0, 0}).error().kind(), ProjError::NoInverse);
}

// Control points in either turn (west, east, north and west, north, east)
// give a consistent map: points 1 and 2 on one horizontal line r1 apart,
// points near a control point next to it, and distances from the control
// points close to the true ones.
TEST(Chamb, ControlPointsInEitherTurn) {
  const std::vector<Xy> turns[] = {
      {{-20, 30}, {20, 35}, {0, 55}},
      {{-20, 30}, {0, 55}, {20, 35}},
  };
  for (const auto& ctrl : turns) {
    std::vector<Xy> pts;
    for (Xy c : ctrl) pts.push_back({c[0] * kDeg, c[1] * kDeg});
    auto str = [](double v) { return std::to_string(v); };
    auto p = op("chamb", {{"lat_1", str(ctrl[0][1])}, {"lon_1", str(ctrl[0][0])}, {"lat_2", str(ctrl[1][1])},
                          {"lon_2", str(ctrl[1][0])}, {"lat_3", str(ctrl[2][1])}, {"lon_3", str(ctrl[2][0])}});
    ASSERT_TRUE(p);
    std::vector<Xy> places;
    for (Xy c : pts) places.push_back(fwd(*p, c[0], c[1]));
    EXPECT_EQ(places[0][0], -places[1][0]);
    EXPECT_EQ(places[0][1], places[1][1]);
    EXPECT_NEAR(places[1][0], great_circle(pts[0], pts[1]) / 2, 1e-15);
    for (std::size_t i = 0; i < 3; ++i) {
      const Xy near = fwd(*p, pts[i][0] + 1e-4, pts[i][1] - 1e-4);
      EXPECT_LT(std::hypot(near[0] - places[i][0], near[1] - places[i][1]), 2e-4) << ctrl[i][0];
    }
    for (Xy t : std::vector<Xy>{{0, 40}, {5, 45}, {-10, 35}, {30, 60}}) {
      const Xy q{t[0] * kDeg, t[1] * kDeg};
      const Xy xy = fwd(*p, q[0], q[1]);
      for (std::size_t i = 0; i < 3; ++i) {
        const double truth = great_circle(q, pts[i]);
        EXPECT_NEAR(std::hypot(xy[0] - places[i][0], xy[1] - places[i][1]), truth, 0.02 * truth)
            << t[0] << ", " << t[1] << " from " << i;
      }
    }
  }
}

// The Madagascar grid (lat_0 -18d54', azi 18d54', k 0.9995, International
// 1924, a = 1): the inverse returns the point whose forward image it was
// given, within 0.1 mm on the ground (1.6e-11 on the unit ellipsoid). The
// inverse series alone misses by 6 cm at the island's corners and 7 cm in
// the Mozambique Channel.
TEST(Labrd, InverseIsExactOverMadagascarAndBeyond) {
  EXPECT_EQ(build_error("labrd"), ProjError::IllegalParameterValue);
  const Ellipsoid intl = *Ellipsoid::from_a_es(1.0, 0.0067226700223333);
  const double lat0 = -18.9 * kDeg;
  const double lon0 = 46.43722916666667;  // degrees east of Greenwich
  auto p = op("labrd", {{"azi", "18.9"}}, intl, lat0, 0.9995);
  ASSERT_TRUE(p);
  EXPECT_EQ(fwd(*p, 0, lat0)[1], 0);
  const auto miss = [&](double lon, double lat) {
    const double lam = (lon - lon0) * kDeg, phi = lat * kDeg;
    const Xy xy = fwd(*p, lam, phi);
    const Xy back = inv(*p, xy[0], xy[1]);
    return std::hypot((back[0] - lam) * std::cos(phi), back[1] - phi);
  };
  constexpr double kTenthMm = 1e-4 / 6378388;
  // The worst points of the series: the south-east corner of the island's
  // box and a point in the channel west of it.
  EXPECT_LT(miss(50.56, -25.64), kTenthMm);
  EXPECT_LT(miss(41.4872, -22.5), kTenthMm);
  // The whole box of the island, edges and corners included.
  constexpr int kSteps = 24;
  for (int i = 0; i <= kSteps; ++i)
    for (int j = 0; j <= kSteps; ++j) {
      const double lon = 43.18 + (50.56 - 43.18) * i / kSteps, lat = -25.64 + (-11.89 + 25.64) * j / kSteps;
      EXPECT_LT(miss(lon, lat), kTenthMm) << lon << ", " << lat;
    }
  // Far beyond (12,000 km off) the refinement does not converge, and says
  // so.
  EXPECT_EQ(inv_error(*p, 2, 2), ProjError::NoConvergence);

  // Without azimuth the series correction is off.
  auto plain = op("labrd", {}, intl, lat0, 0.9995);
  EXPECT_NE(plain->debug().find("ca: 0, cb: 0, cc: 0, cd: 0,"), std::string::npos) << plain->debug();
}

TEST(Spilhaus, DefaultsAndOverrides) {
  auto b = make("spilhaus");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->lam0, 1.1684927327799668);
  EXPECT_EQ(b->phi0, -0.865050047336962);
  EXPECT_EQ(b->k0, 1.0);
  EXPECT_FALSE(b->x0 || b->y0 || b->ad);
  const Xy xy = fwd(*b->op, 0.1, 0.2);
  EXPECT_NEAR(xy[0], 0.065262, 1e-6);
  EXPECT_NEAR(xy[1], 0.601769, 1e-6);
  const Xy back = inv(*b->op, xy[0], xy[1]);
  EXPECT_NEAR(back[0], 0.1, 1e-9);
  EXPECT_NEAR(back[1], 0.2, 1e-9);

  auto k = make("spilhaus", {{"k", "2"}}, sphere(), 0, 3);
  EXPECT_EQ(k->k0, 2.0);
  EXPECT_EQ(make("spilhaus", {}, sphere(), 0, 3)->k0, 3.0);
}

TEST(Spilhaus, ParameterSpellingsAndRotation) {
  const TestParams own{{"lon_0", "20"}, {"lat_0", "-30"}, {"azi", "35"}};
  const TestParams oblique{{"o_lon_c", "20"}, {"o_lat_c", "-30"}, {"o_alpha", "35"}};
  const TestParams both{{"o_lon_c", "50"}, {"lon_0", "20"}, {"lat_0", "-30"}, {"azimuth", "35"}};
  const Xy a = fwd(*op("spilhaus", own, grs80()), 0.3, 0.1);
  EXPECT_EQ(a, fwd(*op("spilhaus", oblique, grs80()), 0.3, 0.1));
  EXPECT_EQ(a, fwd(*op("spilhaus", both, grs80()), 0.3, 0.1));
  EXPECT_EQ(make("spilhaus", both)->lam0, 20 * kDeg);

  // rot turns the square in the plane.
  const Xy r0 = fwd(*op("spilhaus", {{"rot", "0"}}), 0.3, 0.1);
  const Xy r45 = fwd(*op("spilhaus"), 0.3, 0.1);
  const double c = std::cos(kPi / 4), s = std::sin(kPi / 4);
  EXPECT_NEAR(r45[0], r0[0] * c + r0[1] * s, 1e-15);
  EXPECT_NEAR(r45[1], r0[1] * c - r0[0] * s, 1e-15);
}

TEST(Spilhaus, RoundTrip) {
  for (const Ellipsoid* el : {&sphere(), &grs80()}) {
    auto p = op("spilhaus", {}, *el);
    // Away from the square's corners and edges, where the map is singular
    // or cut.
    round_trip(*p, -150, 150, -60, 60, 10);
  }
  auto p = op("spilhaus");
  EXPECT_EQ(inv_error(*p, 50, 50), ProjError::OutsideProjectionDomain);
}

}  // namespace
}  // namespace tervane_projections::testing::families
