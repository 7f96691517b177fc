// Azimuthal equidistant and gnomonic projections.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <tuple>

#include "azimuthal_fixture.hpp"
#include "tervane_core/math/mlfn.hpp"

namespace tervane_projections::testing {
namespace {

using namespace tervane_projections::azimuthal_test;

using std::numbers::pi;
using tervane_core::Xy;

constexpr double kWgs84A = 6378137;

TEST(AzimuthalAeqdGnom, RoundTripsAcrossTheirDomains) {
  struct Case {
    const char* key;
    double lat0;
    double max_arc;
  };
  // aeqd up to near the antipode, gnom up to near its horizon.
  const Case cases[] = {
      {"aeqd", 90, 179}, {"aeqd", -90, 179}, {"aeqd", 0, 179}, {"aeqd", 45, 179}, {"aeqd", -71, 179},
      {"gnom", 90, 80},  {"gnom", -90, 80},  {"gnom", 0, 80},  {"gnom", 45, 80},  {"gnom", -71, 80},
  };
  for (const Case& c : cases) {
    for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
      auto b = build_key(c.key, *el, {}, c.lat0);
      ASSERT_TRUE(b.has_value()) << c.key;
      EXPECT_TRUE(b->op->has_inverse());
      const std::string what = std::string(c.key) + " " + std::to_string(el->es) + " " + std::to_string(c.lat0);
      EXPECT_GT(round_trip_sweep(*b->op, c.lat0, c.max_arc, 5, 1e-9, what), 150) << what;
    }
  }
}

// The defining property: the distance from the centre is kept, the geodesic
// (great-circle or meridian) distance in units of the semi-major axis.
TEST(AzimuthalAeqd, DistanceFromTheCentreIsTrue) {
  auto sph = build_key("aeqd", unit_sphere(), {}, 30);
  for (auto [lon, lat] : {std::pair{10.0, 20.0}, {-120.0, -50.0}, {179.0, -29.0}}) {
    const Xy xy = *sph->op->forward_2d(lon * kDeg, lat * kDeg);
    EXPECT_NEAR(std::hypot(xy[0], xy[1]), arc_deg(0, 30, lon, lat) * kDeg, 1e-12) << lon << " " << lat;
  }

  // WGS84, centred at 45 N: the meridian distance from 45 N to 45 S.
  auto ell = build_key("aeqd", unit_wgs84(), {}, 45);
  const Xy s = *ell->op->forward_2d(0, -45 * kDeg);
  EXPECT_NEAR(s[0] * kWgs84A, 0, 1e-9);
  EXPECT_NEAR(s[1] * kWgs84A, -9969888.756, 1e-3);
  // Polar aspect: the meridian distance from the pole.
  const auto en = *tervane_core::pj_enfn(unit_wgs84().n);
  auto np = build_key("aeqd", unit_wgs84(), {}, 90);
  const Xy e = *np->op->forward_2d(pi / 2, 0);
  EXPECT_NEAR(e[0], tervane_core::pj_mlfn(pi / 2, 1, 0, en), 1e-15);
  EXPECT_EQ(e[1], -e[0] * std::cos(pi / 2));
}

TEST(AzimuthalAeqd, SphereCentreAntipodeAndLimit) {
  const double phi0 = 45 * kDeg;
  auto b = build_key("aeqd", unit_sphere(), {}, 45);
  const auto& op = *b->op;
  // Next to the origin the image keeps every digit (a shortcut to (0, 0)
  // within 1e-10 of it put points half a millimetre off).
  const Xy tiny = *op.forward_2d(5e-11, phi0 + 5e-11);
  EXPECT_NEAR(tiny[0], 5e-11 * std::cos(phi0), 1e-16);
  EXPECT_NEAR(tiny[1], 5e-11, 1e-16);
  EXPECT_EQ(*op.forward_2d(0, phi0), (Xy{0.0, 0.0}));
  // 1e-8 from the origin the geodesic keeps the full precision that
  // c / sin(c) from an arccosine would lose.
  const Xy near = *op.forward_2d(1e-8 / std::cos(phi0), phi0);
  EXPECT_NEAR(near[0], 1e-8, 1e-17);
  EXPECT_NEAR(near[1], 0, 1e-16);
  const double phi = phi0 + 1e-8;
  const Xy north = *op.forward_2d(0, phi);
  EXPECT_EQ(north[0], 0);
  EXPECT_NEAR(north[1], phi - phi0, 2e-16);
  // The antipode has no single image.
  EXPECT_EQ(op.forward_2d(pi, -phi0).error(), ProjError::OutsideProjectionDomain);

  // Inverse: up to pi + 1e-10 from the centre is the antipode.
  const Xy anti = *op.inverse_2d(0, pi + 5e-11);
  EXPECT_NEAR(anti[1], -phi0, 1e-12);
  EXPECT_EQ(op.inverse_2d(0, pi + 2e-10).error(), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(op.inverse_2d(3, -2).error(), ProjError::OutsideProjectionDomain);
  const Xy back = *op.inverse_2d(1e-11, 0);
  EXPECT_NEAR(back[0] * std::cos(phi0), 1e-11, 1e-16);
  EXPECT_NEAR(back[1], phi0, 1e-16);
  EXPECT_EQ(*op.inverse_2d(0, 0), (Xy{0.0, phi0}));

  // Polar aspects: the opposite pole fails.
  auto n = build_key("aeqd", unit_sphere(), {}, 90);
  EXPECT_EQ(n->op->forward_2d(0.3, -pi / 2).error(), ProjError::OutsideProjectionDomain);
  auto s = build_key("aeqd", unit_sphere(), {}, -90);
  EXPECT_EQ(s->op->forward_2d(0.3, pi / 2).error(), ProjError::OutsideProjectionDomain);
  EXPECT_NEAR((*s->op->forward_2d(0, 0))[1], pi / 2, 1e-15);
}

TEST(AzimuthalAeqd, EllipsoidInverseOfTheOriginIsTheCentre) {
  for (double lat0 : {90.0, -90.0, 0.0, 33.0}) {
    auto b = build_key("aeqd", unit_wgs84(), {}, lat0);
    EXPECT_EQ(*b->op->inverse_2d(0, 0), (Xy{0.0, lat0 * kDeg})) << lat0;
    auto g = build_key("aeqd", unit_wgs84(), {{"guam", std::nullopt}}, lat0);
    const Xy c = *g->op->inverse_2d(0, 0);
    EXPECT_EQ(c[0], 0) << lat0;
    EXPECT_NEAR(c[1], lat0 * kDeg, 1e-14) << lat0;
  }
}

TEST(AzimuthalAeqd, GuamForm) {
  // On the ellipsoid the Guam formulas replace every aspect, polar included.
  const Ellipsoid& el = unit_wgs84();
  const auto en = *tervane_core::pj_enfn(el.n);
  for (double lat0 : {90.0, 13.5}) {
    const double phi0 = lat0 * kDeg;
    auto g = build_key("aeqd", el, {{"guam", std::nullopt}}, lat0);
    const double lam = 0.01;
    const double phi = phi0 - 0.02;
    const double w = std::sqrt(1 - el.es * std::sin(phi) * std::sin(phi));
    const Xy xy = *g->op->forward_2d(lam, phi);
    EXPECT_NEAR(xy[0], lam * std::cos(phi) / w, 1e-16) << lat0;
    const double m1 = tervane_core::pj_mlfn(phi0, std::sin(phi0), std::cos(phi0), en);
    EXPECT_NEAR(xy[1],
                tervane_core::pj_mlfn(phi, std::sin(phi), std::cos(phi), en) - m1 +
                    lam * lam * std::sin(phi) * std::cos(phi) / (2 * w),
                1e-16)
        << lat0;
    EXPECT_NE(g->op->debug().find("guam: true"), std::string::npos);
  }
  // Near Guam the three fixed passes of the inverse come back to within a
  // millimetre over some 50 km.
  auto guam = build_key("aeqd", el, {{"guam", std::nullopt}}, 13.47);
  for (double dlon : {-0.4, 0.0, 0.3}) {
    for (double dlat : {-0.4, 0.1, 0.45}) {
      const double lam = dlon * kDeg, phi = (13.47 + dlat) * kDeg;
      const Xy xy = *guam->op->forward_2d(lam, phi);
      const Xy back = *guam->op->inverse_2d(xy[0], xy[1]);
      EXPECT_NEAR(back[0], lam, 1e-3 / kWgs84A) << dlon << " " << dlat;
      EXPECT_NEAR(back[1], phi, 1e-3 / kWgs84A) << dlon << " " << dlat;
    }
  }
  // On the sphere the flag changes nothing.
  auto plain = build_key("aeqd", unit_sphere(), {}, 20);
  auto flagged = build_key("aeqd", unit_sphere(), {{"guam", std::nullopt}}, 20);
  EXPECT_EQ(*plain->op->forward_2d(0.7, -0.2), *flagged->op->forward_2d(0.7, -0.2));
  EXPECT_EQ(*plain->op->inverse_2d(0.7, -0.2), *flagged->op->inverse_2d(0.7, -0.2));
}

TEST(AzimuthalAeqd, LatitudeOfOriginBeyondThePole) {
  TestParams none;
  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    const ProjBuildContext ctx{*el, none, pi / 2 + 1e-12, 1.0};
    EXPECT_EQ(build("aeqd", ctx).error(), ProjError::IllegalParameterValue);
    // gnom accepts it (and takes it as the north pole).
    const ProjBuildContext g{*el, none, pi / 2 + 1e-12, 1.0};
    EXPECT_TRUE(build("gnom", g).has_value());
  }
}

TEST(AzimuthalGnom, SphereHorizonAndStraightGreatCircles) {
  auto np = build_key("gnom", unit_sphere(), {}, 90);
  EXPECT_EQ(np->op->forward_2d(0.2, 0).error(), ProjError::OutsideProjectionDomain);
  EXPECT_TRUE(np->op->forward_2d(0.2, 1e-9).has_value());
  auto sp = build_key("gnom", unit_sphere(), {}, -90);
  EXPECT_EQ(sp->op->forward_2d(0.2, 0).error(), ProjError::OutsideProjectionDomain);
  auto eq = build_key("gnom", unit_sphere(), {}, 0);
  EXPECT_EQ(eq->op->forward_2d(pi / 2, 0).error(), ProjError::OutsideProjectionDomain);
  EXPECT_NEAR((*eq->op->forward_2d(pi / 4, 0))[0], 1, 1e-15);
  auto ob = build_key("gnom", unit_sphere(), {}, 50);
  EXPECT_EQ(ob->op->forward_2d(0, -40 * kDeg).error(), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(*ob->op->inverse_2d(0, 0), (Xy{0.0, 50 * kDeg}));

  // Three points of a great circle that misses the centre are collinear.
  // The circle through (lon, lat) = (-20, 10) and (30, 35):
  const double a[3] = {std::cos(10 * kDeg) * std::cos(-20 * kDeg), std::cos(10 * kDeg) * std::sin(-20 * kDeg),
                       std::sin(10 * kDeg)};
  const double b[3] = {std::cos(35 * kDeg) * std::cos(30 * kDeg), std::cos(35 * kDeg) * std::sin(30 * kDeg),
                       std::sin(35 * kDeg)};
  Xy pts[3];
  for (int i = 0; i < 3; ++i) {
    const double t = 0.3 + 0.4 * i;
    double p[3];
    for (int k = 0; k < 3; ++k) p[k] = (1 - t) * a[k] + t * b[k];
    pts[i] = *ob->op->forward_2d(std::atan2(p[1], p[0]), std::atan2(p[2], std::hypot(p[0], p[1])));
  }
  const double cross = (pts[1][0] - pts[0][0]) * (pts[2][1] - pts[0][1]) -
                       (pts[1][1] - pts[0][1]) * (pts[2][0] - pts[0][0]);
  EXPECT_NEAR(cross, 0, 1e-15);
}

TEST(AzimuthalGnom, EllipsoidHorizonAndNewtonInverse) {
  auto eq = build_key("gnom", unit_wgs84(), {}, 0);
  // The geodesic horizon: along the equator the geodesic scale reaches 0
  // before 90 degrees of longitude, along the meridian only beyond the pole.
  for (auto [lon, lat, inside] : {std::tuple{90.0, 0.0, false}, {89.0, 0.0, true}, {0.0, -90.0, true},
                                  {120.0, 10.0, false}, {-60.0, 60.0, true}}) {
    const auto r = eq->op->forward_2d(lon * kDeg, lat * kDeg);
    EXPECT_EQ(r.has_value(), inside) << lon << " " << lat;
    if (!r) {
      EXPECT_EQ(r.error(), ProjError::OutsideProjectionDomain);
    }
  }
  EXPECT_EQ(*eq->op->inverse_2d(0, 0), (Xy{0.0, 0.0}));

  auto ob = build_key("gnom", unit_wgs84(), {}, -33);
  const Xy origin = *ob->op->inverse_2d(0, 0);
  EXPECT_EQ(origin[0], 0);
  EXPECT_NEAR(origin[1], -33 * kDeg, 1e-15);
  // Far out on the plane the iteration still settles near the horizon...
  const Xy far = *ob->op->inverse_2d(300, 400);
  const Xy again = *ob->op->forward_2d(far[0], far[1]);
  EXPECT_NEAR(again[0], 300, 1e-4);
  EXPECT_NEAR(again[1], 400, 1e-4);
  // ...and a step that cannot settle is reported.
  EXPECT_EQ(ob->op->inverse_2d(NAN, 1).error(), ProjError::OutsideProjectionDomain);

  EXPECT_EQ(ob->op->debug().rfind("GnomEllipsoidal { g: Geodesic { a: 1, f: 0.00335281066474", 0), 0u)
      << ob->op->debug();
  EXPECT_NE(ob->op->debug().find("lat0_deg: -33"), std::string::npos);
  auto sph = build_key("gnom", unit_sphere(), {}, 90);
  EXPECT_EQ(sph->op->debug().rfind("Gnom { mode: NPole, sinph0: 1, cosph0: ", 0), 0u) << sph->op->debug();
  auto aeqd = build_key("aeqd", unit_wgs84(), {}, 0);
  EXPECT_EQ(aeqd->op->debug().rfind("Aeqd { mode: Equit, spherical: false, guam: false, sinph0: 0, cosph0: 1, "
                                    "phi0: 0, en: EnFn { data: [",
                                    0),
            0u)
      << aeqd->op->debug();
}

}  // namespace
}  // namespace tervane_projections::testing
