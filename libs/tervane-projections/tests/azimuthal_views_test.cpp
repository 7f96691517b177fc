// Orthographic, near-sided (nsper) and geostationary (geos) views of the globe.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

#include "azimuthal_fixture.hpp"

namespace tervane_projections::azimuthal_test {
namespace {

using std::numbers::pi;

constexpr const char* kGeosHeight = "35785831";

TEST(AzimuthalViews, RoundTripsOnSphereAndEllipsoid) {
  struct Case {
    const char* key;
    double lat0;
    TestParams params;
    double max_arc;
    double k0 = 1;
  };
  // Heights in units of the (unit) semi-major axis.
  const Case cases[] = {
      {"ortho", 90, {}, 89},
      {"ortho", -90, {}, 89},
      {"ortho", 0, {}, 89},
      {"ortho", 37, {}, 89},
      {"ortho", -61, {{"alpha", "30"}}, 89, 2},
      {"nsper", 90, {{"h", "3"}}, 70},
      {"nsper", 0, {{"h", "0.5"}}, 45},
      {"nsper", -45, {{"h", "5.6"}}, 75},
      {"tpers", 40, {{"h", "0.8"}, {"tilt", "30"}, {"azi", "20"}}, 30},
      {"tpers", -10, {{"h", "5"}, {"tilt", "-15"}, {"azi", "-120"}}, 50},
      {"geos", 0, {{"h", "5.6"}}, 75},
      {"geos", 0, {{"h", "5.6"}, {"sweep", "x"}}, 75},
  };
  for (const Case& c : cases) {
    for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
      auto b = build_key(c.key, *el, c.params, c.lat0, c.k0);
      ASSERT_TRUE(b.has_value()) << c.key;
      EXPECT_TRUE(b->op->has_inverse());
      const std::string what = std::string(c.key) + " " + std::to_string(el->es) + " " + std::to_string(c.lat0);
      EXPECT_GT(round_trip_sweep(*b->op, c.lat0, c.max_arc, 5, 1e-9, what), 100) << what;
    }
  }
}

TEST(AzimuthalOrtho, KnownValuesAndRotation) {
  // Sphere: the sine of the arc from the centre.
  auto eq = build_key("ortho", unit_sphere(), {}, 0);
  EXPECT_NEAR((*eq->op->forward_2d(pi / 6, 0))[0], 0.5, 1e-15);
  EXPECT_NEAR((*eq->op->forward_2d(0, pi / 6))[1], 0.5, 1e-15);
  // alpha = 90 and k_0 = 2 turn (x0, y0) into (-2 y0, 2 x0).
  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    auto plain = build_key("ortho", *el, {}, 40);
    auto rot = build_key("ortho", *el, {{"alpha", "90"}}, 40, 2);
    for (const auto& [lam, phi] : {std::pair{0.3, 0.5}, {-1.0, 0.1}, {0.0, 40 * kDeg}}) {
      const auto p = *plain->op->forward_2d(lam, phi);
      const auto r = *rot->op->forward_2d(lam, phi);
      EXPECT_NEAR(r[0], -2 * p[1], 1e-15);
      EXPECT_NEAR(r[1], 2 * p[0], 1e-15);
      const auto back = *rot->op->inverse_2d(r[0], r[1]);
      EXPECT_NEAR(back[0], lam, 1e-12);
      EXPECT_NEAR(back[1], phi, 1e-12);
    }
  }
  // Ellipsoid, centred on the equator: (0, b/a) is the north pole.
  const Ellipsoid& el = unit_wgs84();
  auto e0 = build_key("ortho", el, {}, 0);
  EXPECT_EQ(*e0->op->inverse_2d(0, el.b / el.a), (tervane_core::Xy{0.0, pi / 2}));
}

TEST(AzimuthalOrtho, HiddenHemisphereAndOutsideTheDisc) {
  auto np = build_key("ortho", unit_sphere(), {}, 90);
  EXPECT_TRUE(np->op->forward_2d(0.3, 0).has_value());  // the equator is the limb
  EXPECT_EQ(np->op->forward_2d(0.3, -1e-9).error().kind(), ProjError::OutsideProjectionDomain);
  struct Case {
    const Ellipsoid* el;
    double lat0;
    double x, y;
  };
  const Case cases[] = {
      {&unit_sphere(), 30, 1.0000001, 0},
      {&unit_wgs84(), 90, 0.7072, 0.7072},
      {&unit_wgs84(), 0, 0, 0.9967},
      {&unit_wgs84(), 45, 1.00001, 0},
  };
  for (const Case& c : cases) {
    auto b = build_key("ortho", *c.el, {}, c.lat0);
    auto r = b->op->inverse_2d(c.x, c.y);
    ASSERT_FALSE(r.has_value()) << c.lat0 << " " << c.x << " " << c.y;
    EXPECT_EQ(r.error().kind(), ProjError::OutsideProjectionDomain);
  }
  // Near the limb of the oblique ellipsoidal view the Newton inverse
  // still settles.
  auto ob = build_key("ortho", unit_wgs84(), {}, 45);
  for (double lon : {89.9, -89.99}) {
    const auto xy = *ob->op->forward_2d(lon * kDeg, 0.01 * kDeg);
    const auto back = ob->op->inverse_2d(xy[0], xy[1]);
    ASSERT_TRUE(back.has_value()) << lon;
    EXPECT_NEAR((*back)[0], lon * kDeg, 1e-8);
  }
}

TEST(AzimuthalNsper, KnownValuesAndTilt) {
  // From one radius up (p = 2) the horizon is 60 degrees away and lies at
  // 1/sqrt(3) on the tangent plane.
  auto eq = build_key("nsper", unit_sphere(), {{"h", "1"}}, 0);
  EXPECT_NEAR((*eq->op->forward_2d(pi / 3, 0))[0], 1 / std::sqrt(3.0), 1e-15);
  EXPECT_EQ(eq->op->forward_2d(pi / 3 + 1e-9, 0).error().kind(), ProjError::OutsideProjectionDomain);
  // Without tilt and azimuth, tpers is nsper.
  auto n = build_key("nsper", unit_wgs84(), {{"h", "0.7"}}, 35);
  auto t = build_key("tpers", unit_wgs84(), {{"h", "0.7"}, {"tilt", "0"}, {"azi", "0"}}, 35);
  for (const auto& [lam, phi] : {std::pair{0.3, 0.5}, {-0.4, 0.9}}) {
    EXPECT_EQ(*n->op->forward_2d(lam, phi), *t->op->forward_2d(lam, phi));
  }
  // A tilted view: points behind the view plane have no image (they used
  // to come out mirrored), and the inverse refuses the far side of the
  // vanishing line.
  // Tilted by 80 degrees from one radius up, the view plane cuts the
  // meridian below the camera between 79.5 and 80 degrees of latitude.
  auto tilted = build_key("tpers", unit_sphere(), {{"h", "1"}, {"tilt", "80"}}, 90);
  EXPECT_TRUE(tilted->op->forward_2d(0, 80 * kDeg).has_value());
  auto behind = tilted->op->forward_2d(0, 79.5 * kDeg);
  ASSERT_FALSE(behind.has_value()) << (*behind)[0] << ", " << (*behind)[1];
  EXPECT_EQ(behind.error().kind(), ProjError::OutsideProjectionDomain);
  auto far = tilted->op->inverse_2d(0, 1 / std::sin(80 * kDeg) + 0.1);
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(far.error().kind(), ProjError::OutsideProjectionDomain);
}

TEST(AzimuthalGeos, FarSideIsHidden) {
  // The satellite at 5.6 radii sees up to acos(1 / 6.6) = 81.3 degrees from
  // the sub-satellite point, on the sphere as on the ellipsoid.
  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    auto b = build_key("geos", *el, {{"h", "5.6"}});
    EXPECT_TRUE(b->op->forward_2d(81 * kDeg, 0).has_value());
    for (const auto& [lon, lat] : {std::pair{82.0, 0.0}, {180.0, 0.0}, {0.0, 85.0}, {120.0, -40.0}}) {
      auto r = b->op->forward_2d(lon * kDeg, lat * kDeg);
      ASSERT_FALSE(r.has_value()) << el->es << " " << lon << " " << lat;
      EXPECT_EQ(r.error().kind(), ProjError::OutsideProjectionDomain);
    }
    // Beyond the disc of the globe as seen from the satellite.
    EXPECT_EQ(b->op->inverse_2d(1, 0).error().kind(), ProjError::OutsideProjectionDomain);
  }
}

TEST(AzimuthalViews, BuildErrors) {
  struct Case {
    const char* key;
    TestParams params;
  };
  const Case cases[] = {
      {"nsper", {}},
      {"nsper", {{"h", "0"}}},
      {"nsper", {{"h", "-5"}}},
      {"nsper", {{"h", "nan"}}},
      {"nsper", {{"h", "1e11"}}},
      {"tpers", {{"tilt", "10"}}},
      {"geos", {}},
      {"geos", {{"h", "0"}}},
      {"geos", {{"h", kGeosHeight}, {"sweep", "z"}}},
      {"geos", {{"h", kGeosHeight}, {"sweep", "xy"}}},
      {"geos", {{"h", kGeosHeight}, {"sweep", std::nullopt}}},
  };
  for (const Case& c : cases) {
    auto b = build_key(c.key, unit_sphere(), c.params);
    ASSERT_FALSE(b.has_value()) << c.key;
    EXPECT_EQ(b.error().kind(), ProjError::IllegalParameterValue) << c.key;
  }
  EXPECT_TRUE(build_key("geos", unit_sphere(), {{"h", "1e10"}, {"sweep", "y"}}).has_value());
  EXPECT_TRUE(build_key("ortho", unit_sphere(), {{"alpha", "junk"}}).has_value());
}

}  // namespace
}  // namespace tervane_projections::azimuthal_test
