// The satellite-tracking family: orbit constants of the three space oblique
// Mercator keys, their build errors, and the peg point of the SCH
// coordinates.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

#include "../src/families.hpp"
#include "cylindrical_support.hpp"

namespace tervane_projections::testing::cyl {
namespace {

using tervane_core::Xyz;
using tervane_core::Xyzt;

TEST(Satellite, OrbitConstantsFixTheCentralMeridian) {
  struct Case {
    const char* key;
    TestParams params;
    double lam0;
  };
  const double two_pi = 2 * std::numbers::pi;
  const Case cases[] = {
      {"som", {{"asc_lon", "128.87"}, {"inc_angle", "99.092"}, {"ps_rev", "0.0717"}}, 128.87 * kDeg},
      // Landsat 1 to 3 have 251 paths, the later ones 233.
      {"lsat", {{"lsat", "3"}, {"path", "1"}}, 128.87 * kDeg - two_pi / 251},
      {"lsat", {{"lsat", "4"}, {"path", "1"}}, 129.3 * kDeg - two_pi / 233},
      {"lsat", {{"lsat", "7"}, {"path", "10"}}, 129.3 * kDeg - 10 * two_pi / 233},
      {"lsat", {{"lsat", "1"}, {"path", "0"}}, 128.87 * kDeg},
      {"lsat", {{"lsat", "5"}, {"path", "1000"}}, 129.3 * kDeg - 1000 * two_pi / 233},
      {"misrsom", {{"path", "1"}}, 129.3056 * kDeg - two_pi / 233},
  };
  for (const Case& c : cases) {
    auto b = build_setup(c.key, {.params = c.params, .el = &unit_grs80()});
    ASSERT_TRUE(b.has_value()) << c.key;
    ASSERT_TRUE(b->lam0.has_value());
    EXPECT_NEAR(*b->lam0, c.lam0, 1e-12) << c.key;
    EXPECT_FALSE(b->k0 || b->x0 || b->y0 || b->phi0 || b->over);
    EXPECT_EQ(b->ad, nullptr);
    EXPECT_TRUE(b->op->has_inverse());
  }
  // The path constants differ between the two Landsat generations.
  auto l3 = op_setup("lsat", {.params = {{"lsat", "3"}, {"path", "1"}}});
  auto l4 = op_setup("lsat", {.params = {{"lsat", "4"}, {"path", "1"}}});
  ASSERT_TRUE(l3 && l4);
  EXPECT_NE(l3->forward_2d(0.1, 0.5).value(), l4->forward_2d(0.1, 0.5).value());
}

TEST(Satellite, SomBuildErrors) {
  const TestParams missing[] = {
      {{"inc_angle", "99"}, {"ps_rev", "0.07"}},
      {{"asc_lon", "128"}, {"ps_rev", "0.07"}},
      {{"asc_lon", "128"}, {"inc_angle", "99"}},
      {{"asc_lon", "128"}, {"inc_angle", "99"}, {"ps_rev", "fast"}},
      {{"asc_lon", std::nullopt}, {"inc_angle", "99"}, {"ps_rev", "0.07"}},
  };
  for (const TestParams& p : missing) EXPECT_EQ(build_error("som", {.params = p}), ProjError::IllegalParameterValue);
  for (const TestParams& p : {TestParams{{"path", "1"}}, TestParams{{"lsat", "5"}}, TestParams{{"lsat", "5.5"}, {"path", "1"}},
                              TestParams{{"lsat", "5"}, {"path", "x"}}})
    EXPECT_EQ(build_error("lsat", {.params = p}), ProjError::IllegalParameterValue);
  EXPECT_EQ(build_error("misrsom", {}), ProjError::IllegalParameterValue);
}

TEST(Satellite, SomPolesAndPolarOrbit) {
  auto op = op_setup("lsat", {.params = {{"lsat", "5"}, {"path", "20"}}, .el = &unit_grs80()});
  ASSERT_TRUE(op);
  // A latitude beyond the pole is taken as the pole.
  EXPECT_EQ(op->forward_2d(0.2, 100 * kDeg).value(), op->forward_2d(0.2, kHalfPi).value());
  EXPECT_EQ(op->forward_2d(0.2, -100 * kDeg).value(), op->forward_2d(0.2, -kHalfPi).value());
  // A polar orbit: the cosine of the inclination is held at 1e-9.
  auto polar =
      op_setup("som", {.params = {{"asc_lon", "0"}, {"inc_angle", "90"}, {"ps_rev", "0.07"}}, .el = &unit_grs80()});
  ASSERT_TRUE(polar);
  auto f = polar->forward_2d(0.1, 0.4);
  ASSERT_TRUE(f.has_value());
  auto i = polar->inverse_2d((*f)[0], (*f)[1]);
  ASSERT_TRUE(i.has_value());
  EXPECT_NEAR((*i)[0], 0.1, 1e-8);
  EXPECT_NEAR((*i)[1], 0.4, 1e-8);
  // Iterations are bounded on input that has no answer.
  for (double bad : {std::nan(""), 1e300}) {
    auto r = op->inverse_2d(bad, 0.0);
    if (!r) {
      EXPECT_EQ(r.error().kind(), ProjError::NoConvergence);
    }
  }
  EXPECT_EQ(op->forward_2d(std::nan(""), 0.3).error().kind(), ProjError::NoConvergence);
}

const Ellipsoid& grs80() {
  static const Ellipsoid el = *Ellipsoid::from_a_rf(6378137.0, 298.257222101);
  return el;
}

TEST(Satellite, SchPegPoint) {
  const Ellipsoid& el = grs80();
  const double plat = 40 * kDeg;
  const double plon = -100 * kDeg;
  for (const char* h0 : {"0", "500"}) {
    const double h = std::stod(h0);
    TestParams params = {{"plat_0", "40"}, {"plon_0", "-100"}, {"phdg_0", "30"}, {"h_0", h0}};
    auto op = op_setup("sch", {.params = params, .el = &el});
    ASSERT_TRUE(op);
    // The peg point at the mean height is the origin, in all three coordinates.
    auto f = op->forward_3d({plon, plat, h});
    ASSERT_TRUE(f.has_value());
    EXPECT_NEAR((*f)[0], 0.0, 1e-15);
    EXPECT_NEAR((*f)[1], 0.0, 1e-15);
    EXPECT_NEAR((*f)[2], 0.0, 1e-8);
    auto i = op->inverse_3d({0.0, 0.0, 0.0});
    ASSERT_TRUE(i.has_value());
    EXPECT_NEAR((*i)[0], plon, 1e-15);
    EXPECT_NEAR((*i)[1], plat, 1e-15);
    EXPECT_NEAR((*i)[2], h, 1e-8);
    // Two components run the three-component formula at height 0; four
    // pass the time through.
    const Xyz at0 = op->forward_3d({plon + 0.01, plat - 0.02, 0.0}).value();
    const Xy two = op->forward_2d(plon + 0.01, plat - 0.02).value();
    EXPECT_EQ(two[0], at0[0]);
    EXPECT_EQ(two[1], at0[1]);
    const Xyzt four = op->forward_4d({plon + 0.01, plat - 0.02, 0.0, 2024.5}).value();
    EXPECT_EQ(four, (Xyzt{at0[0], at0[1], at0[2], 2024.5}));
    const Xyzt back = op->inverse_4d(four).value();
    EXPECT_NEAR(back[0], plon + 0.01, 1e-14);
    EXPECT_NEAR(back[1], plat - 0.02, 1e-14);
    EXPECT_NEAR(back[2], 0.0, 1e-8);
    EXPECT_EQ(back[3], 2024.5);
  }
  // The sphere osculates the ellipsoid along the heading: a short step
  // along a heading of 0 (north) covers the meridian's arc.
  auto north = op_setup("sch", {.params = {{"plat_0", "40"}, {"plon_0", "-100"}, {"phdg_0", "0"}}, .el = &el});
  ASSERT_TRUE(north);
  const double dphi = 1e-5;
  const double s = std::sin(plat);
  const double w = std::sqrt(1 - el.es * s * s);
  const double meridian_radius = el.one_es / (w * w * w);
  const Xy step = north->forward_2d(plon, plat + dphi).value();
  EXPECT_NEAR(std::hypot(step[0], step[1]) / (meridian_radius * dphi), 1.0, 1e-6);
}

TEST(Satellite, SchBuildAndDomain) {
  for (const TestParams& p : {TestParams{{"plat_0", "40"}, {"plon_0", "-100"}}, TestParams{{"plat_0", "40"}, {"phdg_0", "3"}},
                              TestParams{{"plon_0", "40"}, {"phdg_0", "3"}}, TestParams{}})
    EXPECT_EQ(build_error("sch", {.params = p}), ProjError::MissingParameter);
  EXPECT_EQ(build_error("sch", {.params = {{"plat_0", std::nullopt}, {"plon_0", "-100"}, {"phdg_0", "3"}}}),
            ProjError::MissingParameter);
  // With a heading of 0 the sphere's radius is the meridian's radius of
  // curvature; the sphere's centre lies that far below the peg point and has
  // no direction.
  const Ellipsoid& el = grs80();
  auto op = op_setup("sch", {.params = {{"plat_0", "40"}, {"plon_0", "-100"}, {"phdg_0", "0"}}, .el = &el});
  ASSERT_TRUE(op);
  EXPECT_TRUE(op->has_inverse());
  const double s = std::sin(40 * kDeg);
  const double w = std::sqrt(1 - el.es * s * s);
  const double depth = el.a * el.one_es / (w * w * w);
  auto centre = op->forward_3d({-100 * kDeg, 40 * kDeg, -depth});
  ASSERT_FALSE(centre.has_value());
  EXPECT_EQ(centre.error().kind(), ProjError::InvalidCoordinate);
}

TEST(Satellite, FamilyAnswersOnlyItsKeys) {
  const TestParams none;
  const ProjBuildContext ctx{unit_sphere_c(), none, 0.0, 1.0};
  for (const char* key : {"merc", "SOM", "sch ", "lsat2", ""}) EXPECT_FALSE(satellite::build(key, ctx).has_value()) << key;
  for (const char* key : {"som", "lsat", "misrsom", "sch"}) EXPECT_TRUE(satellite::build(key, ctx).has_value()) << key;
}

}  // namespace
}  // namespace tervane_projections::testing::cyl
