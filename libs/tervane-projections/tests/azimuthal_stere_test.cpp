// Stereographic projections: stere, ups and sterea.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "azimuthal_fixture.hpp"
#include "tervane_core/autodiff.hpp"
#include "tervane_core/math/gauss.hpp"
#include "tervane_core/projection_generic.hpp"

namespace tervane_projections::azimuthal_test {
namespace {

using std::numbers::pi;

// Scale factors of a forward at (lam, phi) on the unit ellipsoid with
// squared eccentricity es, by central differences: h along the meridian, k
// along the parallel, and the cosine of the angle between their images.
struct Scales {
  double h, k, cos_theta;
};
Scales scales(const tervane_core::Operation& op, double es, double lam, double phi) {
  constexpr double d = 1e-6;
  const auto e = [&](double l, double p) { return *op.forward_2d(l, p); };
  const auto pl = e(lam + d, phi), ml = e(lam - d, phi), pp = e(lam, phi + d), mp = e(lam, phi - d);
  const double xl = (pl[0] - ml[0]) / (2 * d), yl = (pl[1] - ml[1]) / (2 * d);
  const double xp = (pp[0] - mp[0]) / (2 * d), yp = (pp[1] - mp[1]) / (2 * d);
  const double w = 1 - es * std::sin(phi) * std::sin(phi);
  const double big_m = (1 - es) / (w * std::sqrt(w));  // meridian radius of curvature
  const double big_n = 1 / std::sqrt(w);                // prime vertical radius of curvature
  const double h = std::hypot(xp, yp) / big_m;
  const double k = std::hypot(xl, yl) / (big_n * std::cos(phi));
  return {h, k, (xl * xp + yl * yp) / (std::hypot(xl, yl) * std::hypot(xp, yp))};
}

TEST(AzimuthalStere, RoundTripsOnSphereAndEllipsoid) {
  struct Case {
    const char* key;
    bool sphere;
    double lat0;
    TestParams params;
    double max_arc;
  };
  const Case cases[] = {
      {"stere", true, 90, {}, 150},
      {"stere", true, -90, {{"lat_ts", "-71"}}, 150},
      {"stere", true, 0, {}, 150},
      {"stere", true, 40, {}, 150},
      {"stere", false, 90, {}, 150},
      {"stere", false, -90, {{"lat_ts", "-71"}}, 150},
      {"stere", false, 0, {}, 150},
      {"stere", false, -35, {}, 150},
      {"ups", false, 0, {}, 60},
      {"ups", false, 0, {{"south", std::nullopt}}, 60},
      {"sterea", false, 52, {}, 120},
      {"sterea", false, -20, {}, 120},
  };
  for (const Case& c : cases) {
    const Ellipsoid& el = c.sphere ? unit_sphere() : unit_wgs84();
    auto b = build_key(c.key, el, c.params, c.lat0, 0.9996);
    ASSERT_TRUE(b.has_value()) << c.key;
    EXPECT_TRUE(b->op->has_inverse());
    const double centre = b->phi0 ? *b->phi0 / kDeg : c.lat0;
    const std::string what = std::string(c.key) + (c.sphere ? " sphere " : " ellipsoid ") + std::to_string(c.lat0);
    EXPECT_GT(round_trip_sweep(*b->op, centre, c.max_arc, 5, 1e-9, what), 100) << what;
  }
}

// Conformality on the ellipsoid and the sphere: equal scale in all
// directions, a right angle between meridian and parallel; and the polar
// scale factor at the pole is k_0, or 1 on the latitude of true scale.
TEST(AzimuthalStere, IsConformalWithTheExpectedScale) {
  struct Case {
    bool sphere;
    double lat0;
    std::optional<double> lat_ts;
  };
  const Case cases[] = {{true, 90, std::nullopt}, {false, 90, std::nullopt}, {false, -90, -71.0},
                        {false, 0, std::nullopt}, {false, 50, std::nullopt}, {true, -30, std::nullopt}};
  for (const Case& c : cases) {
    const Ellipsoid& el = c.sphere ? unit_sphere() : unit_wgs84();
    TestParams params;
    if (c.lat_ts) params = TestParams{{"lat_ts", std::to_string(*c.lat_ts)}};
    auto b = build_key("stere", el, params, c.lat0, 0.97);
    ASSERT_TRUE(b.has_value());
    for (double lat : {-60.0, -10.0, 0.0, 25.0, 70.0}) {
      for (double lon : {-120.0, -3.0, 45.0}) {
        if (arc_deg(0, c.lat0, lon, lat) > 120) continue;
        const Scales s = scales(*b->op, el.es, lon * kDeg, lat * kDeg);
        EXPECT_NEAR(s.h / s.k, 1.0, 1e-7) << c.lat0 << " " << lon << " " << lat;
        EXPECT_NEAR(s.cos_theta, 0.0, 1e-7) << c.lat0 << " " << lon << " " << lat;
      }
    }
    if (c.lat_ts) {
      const double phi = *c.lat_ts * kDeg;
      EXPECT_NEAR(scales(*b->op, el.es, 0.3, phi).k, 1.0, 1e-8);
    } else if (c.lat0 != 0 && std::fabs(c.lat0) != 90) {
      EXPECT_NEAR(scales(*b->op, el.es, 0.0, c.lat0 * kDeg).k, 0.97, 1e-8);
    }
  }
}

TEST(AzimuthalStere, KnownValues) {
  // Sphere: the equator seen from the pole and from the equator, at twice
  // the tangent of half the arc.
  auto np = build_key("stere", unit_sphere(), {}, 90);
  EXPECT_NEAR((*np->op->forward_2d(0, 0))[1], -2, 1e-15);
  auto eq = build_key("stere", unit_sphere(), {}, 0);
  EXPECT_NEAR((*eq->op->forward_2d(pi / 2, 0))[0], 2, 1e-15);
  EXPECT_NEAR((*eq->op->forward_2d(0, pi / 3))[1], 2 * std::tan(pi / 6), 1e-15);

  // Ellipsoidal north polar aspect against the textbook form
  // rho = 2 k0 t / sqrt((1+e)^(1+e) (1-e)^(1-e)),
  // t = tan(pi/4 - phi/2) / ((1 - e sin phi) / (1 + e sin phi))^(e/2).
  const Ellipsoid& el = unit_wgs84();
  const double e = el.e;
  auto ell = build_key("stere", el, {}, 90, 0.994);
  for (double lat : {89.0, 80.0, 60.0, 10.0}) {
    const double phi = lat * kDeg;
    const double t = std::tan(pi / 4 - phi / 2) / std::pow((1 - e * std::sin(phi)) / (1 + e * std::sin(phi)), e / 2);
    const double rho = 2 * 0.994 * t / std::sqrt(std::pow(1 + e, 1 + e) * std::pow(1 - e, 1 - e));
    const auto xy = *ell->op->forward_2d(pi / 6, phi);
    EXPECT_NEAR(xy[0], rho * 0.5, 1e-14) << lat;
    EXPECT_NEAR(xy[1], -rho * std::cos(pi / 6), 1e-14) << lat;
  }
  // The pole itself is the origin, and back.
  const auto at_pole = *ell->op->forward_2d(0.4, pi / 2);
  EXPECT_EQ(at_pole[0], 0);
  EXPECT_EQ(at_pole[1], 0);
  const auto pole = *ell->op->inverse_2d(0, 0);
  EXPECT_EQ(pole[0], 0);
  EXPECT_EQ(pole[1], pi / 2);
}

TEST(AzimuthalStere, LatitudeOfTrueScaleSignDoesNotMatter) {
  auto a = build_key("stere", unit_wgs84(), {{"lat_ts", "-71"}}, -90);
  auto b = build_key("stere", unit_wgs84(), {{"lat_ts", "71"}}, -90);
  EXPECT_EQ(a->op->debug(), b->op->debug());
  // An unreadable lat_ts counts as absent.
  auto c = build_key("stere", unit_wgs84(), {{"lat_ts", "abc"}}, -90);
  auto d = build_key("stere", unit_wgs84(), {}, -90);
  EXPECT_EQ(c->op->debug(), d->op->debug());
}

TEST(AzimuthalStere, AspectSelection) {
  struct Case {
    double phi0;  // radians
    const char* mode;
  };
  const Case cases[] = {
      {1e-11, "mode: Equit"},       {1e-9, "mode: Obliq"},        {pi / 2 - 5e-11, "mode: NPole"},
      {-pi / 2 + 5e-11, "mode: SPole"}, {pi / 2 - 2e-10, "mode: Obliq"}, {0.0, "mode: Equit"},
  };
  for (const Case& c : cases) {
    for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
      TestParams none;
      const ProjBuildContext ctx{*el, none, c.phi0, 1.0};
      auto b = build("stere", ctx);
      ASSERT_TRUE(b.has_value());
      EXPECT_NE(b->op->debug().find(c.mode), std::string::npos) << c.phi0 << " " << b->op->debug();
    }
  }
}

TEST(AzimuthalStere, PointsWithoutImageFail) {
  struct Case {
    bool sphere;
    double lat0;
    double lon, lat;  // degrees
  };
  const Case cases[] = {
      {true, 90, 0, -90},     // opposite pole
      {true, -90, 10, 90},
      {true, 40, 180, -40},   // antipode, oblique
      {true, 0, 180, 0},      // antipode, equatorial
      {false, 0, 180, 0},     // ellipsoidal equatorial antipode: was y = +inf as a success
      {false, 0, -180, 0},
      {false, 45, 180, -45},  // ellipsoidal oblique antipodes: were plausible finite numbers
      {false, 1, 180, -1},
      {false, 90, 30, -90},   // ellipsoidal opposite pole: was a huge finite number
      {false, -90, 30, 90},
  };
  for (const Case& c : cases) {
    auto b = build_key("stere", c.sphere ? unit_sphere() : unit_wgs84(), {}, c.lat0);
    auto r = b->op->forward_2d(c.lon * kDeg, c.lat * kDeg);
    ASSERT_FALSE(r.has_value()) << c.sphere << " " << c.lat0 << " " << c.lon << " " << c.lat << " gave "
                                << (*r)[0] << ", " << (*r)[1];
    EXPECT_EQ(r.error().kind(), ProjError::OutsideProjectionDomain);
    // The twin refuses the same points.
    auto t = b->ad->project_fwd_dual2(c.lon * kDeg, c.lat * kDeg);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().kind(), ProjError::OutsideProjectionDomain);
  }
  // Spherical polar: the centre pole is the origin.
  auto np = build_key("stere", unit_sphere(), {}, 90);
  const auto c = *np->op->forward_2d(0.0, pi / 2);
  EXPECT_NEAR(c[0], 0, 1e-16);
  EXPECT_NEAR(c[1], 0, 1e-16);
}

TEST(AzimuthalStere, TwinMatchesTheForwardAndItsDerivatives) {
  using tervane_core::Dual2;
  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    for (double lat0 : {90.0, -90.0, 0.0, 33.0}) {
      auto b = build_key("stere", *el, {}, lat0);
      ASSERT_TRUE(b->ad);
      EXPECT_EQ(b->ad->debug(), b->op->debug());
      EXPECT_EQ(b->ad->project_inv_dual2(0.0, 0.0).error().kind(), ProjError::NotSupported);
      const double lam = 0.3;
      const double phi = lat0 < 0 ? -0.7 : 0.7;
      const auto t = *b->ad->project_fwd_dual2(Dual2::variable(lam, 0), Dual2::variable(phi, 1));
      const auto p = *b->op->forward_2d(lam, phi);
      EXPECT_NEAR(t[0].val, p[0], 1e-14);
      EXPECT_NEAR(t[1].val, p[1], 1e-14);
      constexpr double d = 1e-6;
      const auto pl = *b->op->forward_2d(lam + d, phi), ml = *b->op->forward_2d(lam - d, phi);
      const auto pp = *b->op->forward_2d(lam, phi + d), mp = *b->op->forward_2d(lam, phi - d);
      EXPECT_NEAR(t[0].der[0], (pl[0] - ml[0]) / (2 * d), 1e-8);
      EXPECT_NEAR(t[1].der[0], (pl[1] - ml[1]) / (2 * d), 1e-8);
      EXPECT_NEAR(t[0].der[1], (pp[0] - mp[0]) / (2 * d), 1e-8);
      EXPECT_NEAR(t[1].der[1], (pp[1] - mp[1]) / (2 * d), 1e-8);
    }
  }
}

// Where a pole is not the centre, the inverse's arcsine argument may round
// beyond -1 or 1; the pole must still come back (it used to give NaN, and
// sterea then failed to converge).
TEST(AzimuthalStere, PolesInvertInEveryAspect) {
  struct Case {
    const char* key;
    bool sphere;
    double lat0;
  };
  const Case cases[] = {{"stere", true, 40},  {"stere", true, 0},     {"stere", false, 40},
                        {"stere", false, 0},  {"sterea", false, -20}, {"sterea", false, 52}};
  for (const Case& c : cases) {
    auto b = build_key(c.key, c.sphere ? unit_sphere() : unit_wgs84(), {}, c.lat0);
    for (double lon : {-177.5, -122.5, 0.0, 30.0, 162.5}) {
      for (double pole : {-pi / 2, pi / 2}) {
        const auto xy = b->op->forward_2d(lon * kDeg, pole);
        ASSERT_TRUE(xy.has_value());
        const auto back = b->op->inverse_2d((*xy)[0], (*xy)[1]);
        ASSERT_TRUE(back.has_value()) << c.key << " " << c.lat0 << " " << lon << " " << pole << ": " << back.error();
        EXPECT_NEAR((*back)[1], pole, 1e-7) << c.key << " " << c.lat0 << " " << lon;
      }
    }
  }
}

TEST(AzimuthalUps, FixedGridWhateverTheStepSays) {
  TestParams params{{"south", std::nullopt}, {"k_0", "0.5"}, {"lon_0", "20"}, {"lat_ts", "60"}};
  const ProjBuildContext ctx{unit_wgs84(), params, 0.3, 0.5};
  auto b = build("ups", ctx);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->lam0, 0.0);
  EXPECT_EQ(b->k0, 0.994);
  EXPECT_EQ(b->x0, 2000000.0);
  EXPECT_EQ(b->y0, 2000000.0);
  EXPECT_EQ(b->phi0, -pi / 2);
  EXPECT_FALSE(b->ad);
  EXPECT_EQ(b->left, IoUnits::Radians);
  EXPECT_EQ(b->right, IoUnits::Classic);
  // The south pole is the grid's origin (2000000, 2000000 after the false
  // origin), and the scale there is 0.994.
  const auto o = *b->op->forward_2d(1.0, -pi / 2);
  EXPECT_NEAR(o[0], 0, 1e-16);
  EXPECT_NEAR(o[1], 0, 1e-16);
  auto ref = build_key("stere", unit_wgs84(), {}, -90, 0.994);
  EXPECT_EQ(b->op->debug(), ref->op->debug());

  auto north = build_key("ups", unit_wgs84(), {});
  EXPECT_EQ(north->phi0, pi / 2);
  EXPECT_NE(north->op->debug().find("mode: NPole"), std::string::npos);
}

TEST(AzimuthalUps, SphereIsRefused) {
  auto b = build_key("ups", unit_sphere(), {});
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().kind(), ProjError::IllegalParameterValue);
}

TEST(AzimuthalSterea, OriginAndConformality) {
  auto b = build_key("sterea", unit_wgs84(), {}, 52.156160556, 0.9999079);
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->ad);
  const auto o = *b->op->inverse_2d(0, 0);
  EXPECT_NEAR(o[0], 0, 1e-15);
  EXPECT_NEAR(o[1], 52.156160556 * kDeg, 1e-14);
  const auto f = *b->op->forward_2d(0, 52.156160556 * kDeg);
  EXPECT_NEAR(f[0], 0, 1e-15);
  EXPECT_NEAR(f[1], 0, 1e-12);
  // The antipode of the origin on the conformal sphere has no image; the
  // plain test for a zero denominator let it through as plausible numbers.
  const auto g = *tervane_core::pj_gauss_ini(unit_wgs84().e, 52.156160556 * kDeg);
  const auto anti = *tervane_core::pj_inv_gauss(pi, -g.chi0, g.gauss);
  auto r = b->op->forward_2d(anti[0], anti[1]);
  ASSERT_FALSE(r.has_value()) << (*r)[0] << ", " << (*r)[1];
  EXPECT_EQ(r.error().kind(), ProjError::OutsideProjectionDomain);
  // Conformal, with scale k_0 at the origin.
  const double es = unit_wgs84().es;
  EXPECT_NEAR(scales(*b->op, es, 0, 52.156160556 * kDeg).k, 0.9999079, 1e-9);
  for (double lat : {40.0, 55.0, 70.0}) {
    const Scales s = scales(*b->op, es, 0.2, lat * kDeg);
    EXPECT_NEAR(s.h / s.k, 1, 1e-7);
    EXPECT_NEAR(s.cos_theta, 0, 1e-7);
  }
}

}  // namespace
}  // namespace tervane_projections::azimuthal_test
