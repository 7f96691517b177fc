// Mercator variants and the parameterless spherical cylindricals: values
// at the places where the formulas have limits, build errors and the
// Mercator twin.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cylindrical_support.hpp"
#include "tervane_core/autodiff.hpp"

namespace tervane_projections::testing::cyl {
namespace {

using tervane_core::Dual2;

ProjError::Kind outside() { return ProjError::OutsideProjectionDomain; }

TEST(CylindricalMercator, ValuesAndDomainLimits) {
  const Ctx sphere{};
  const Ctx sphere_k2{.k0 = 2.0};
  const double cos30 = std::cos(30 * kDeg);
  expect_points({
      // Mercator at 45 degrees: asinh(1).
      {"merc", sphere, true, 1.0, 45 * kDeg, 1.0, 0.881373587019543},
      {"merc", sphere_k2, true, 1.0, 45 * kDeg, 2.0, 2 * 0.881373587019543},
      // A standard parallel replaces k_0; its sign does not matter.
      {"merc", {.params = {{"lat_ts", "-30"}}, .k0 = 2.0}, true, 1.0, 45 * kDeg, cos30, cos30 * 0.881373587019543},
      {"merc", {.params = {{"lat_ts", "30"}}}, false, cos30, 0.0, 1.0, 0.0},
      // The web form ignores k_0 and the ellipsoid.
      {"webmerc", {.el = &unit_grs80(), .k0 = 2.0}, true, 1.0, 45 * kDeg, 1.0, 0.881373587019543},
      {"webmerc", {.el = &unit_grs80()}, false, 1.0, 0.881373587019543, 1.0, 45 * kDeg},
      {"tobmerc", sphere, true, 1.0, kHalfPi, 0, 0, 0, outside()},
      {"tobmerc", sphere, true, 1.0, -kHalfPi, 0, 0, 0, outside()},
      {"tobmerc", sphere_k2, true, 1.0, 60 * kDeg, 0.5, 2 * std::asinh(std::tan(60 * kDeg)), 1e-15},
      // Miller and Gall at the pole.
      {"mill", sphere, true, 0.0, kHalfPi, 0.0, 2.303412543376391, 1e-15},
      {"mill", sphere, false, 0.0, 2.303412543376391, 0.0, kHalfPi, 1e-15},
      {"gall", sphere, true, 2.0, kHalfPi, 1.4142135623730951, 1.7071067811865475, 1e-15},
      {"gall", sphere, false, 1.4142135623730951, 1.7071067811865475, 2.0, kHalfPi, 1e-15},
      {"cc", sphere, true, 1.0, 45 * kDeg, 1.0, 1.0},
      {"cc", sphere, true, 1.0, kHalfPi, 0, 0, 0, outside()},
      {"cc", sphere, true, 1.0, -kHalfPi + 5e-11, 0, 0, 0, outside()},
      {"cc", sphere, false, 1.0, 1.0, 1.0, 45 * kDeg},
      {"tcc", sphere, true, 0.0, 45 * kDeg, 0.0, 45 * kDeg},
      {"tcc", sphere, true, 90 * kDeg, 0.0, 0, 0, 0, outside()},
      {"tcc", sphere, true, -90 * kDeg, 0.0, 0, 0, 0, outside()},
      // The Times' northing factor is 1.70711, not Gall's 1 + 1/sqrt 2.
      {"times", sphere, true, 0.0, kHalfPi, 0.0, 1.70711, 1e-15},
      {"times", sphere, true, 1.0, 0.0, 0.74482, 0.0},
      // The polynomial projections put the poles at their limits, and a
      // northing beyond the limit is read as the pole.
      {"comill", sphere, true, 0.0, kHalfPi, 0.0, 1.8850208335653647},
      {"comill", sphere, false, 0.5, 2.0, 0.5, kHalfPi, 1e-12},
      {"comill", sphere, false, 0.5, -2.0, 0.5, -kHalfPi, 1e-12},
      {"comill", sphere, false, 0.5, std::numeric_limits<double>::infinity(), 0.5, kHalfPi, 1e-12},
      {"patterson", sphere, true, 0.0, kHalfPi, 0.0, 1.7908571832532723},
      {"patterson", sphere, false, 0.5, 2.0, 0.5, kHalfPi, 1e-9},
      {"patterson", sphere, false, 0.5, -2.0, 0.5, -kHalfPi, 1e-9},
      // Newton's method from an infinite start never settles.
      {"patterson", sphere, false, 0.5, std::numeric_limits<double>::infinity(), 0, 0, 0, outside()},
      {"comill", sphere, false, 0.5, std::nan(""), 0, 0, 0, outside()},
  });
}

TEST(CylindricalMercator, BuildErrors) {
  for (const char* lat_ts : {"90", "-90", "100"})
    EXPECT_EQ(build_error("merc", {.params = {{"lat_ts", lat_ts}}}), ProjError::IllegalParameterValue) << lat_ts;
  EXPECT_EQ(build_error("merc", {.params = {{"lat_ts", "90"}}, .el = &unit_grs80()}),
            ProjError::IllegalParameterValue);
  // A standard parallel without a readable angle is the equator.
  auto op = op_setup("merc", {.params = {{"lat_ts", "abc"}}, .k0 = 3.0});
  ASSERT_TRUE(op);
  EXPECT_EQ(op->forward_2d(1.0, 0.0).value()[0], 1.0);
}

TEST(CylindricalMercator, EllipsoidalMercator) {
  const Ellipsoid& el = unit_grs80();
  // On the ellipsoid the scale is k0 on the standard parallel.
  for (double lat_ts : {0.0, 30.0, -60.0}) {
    auto op = op_setup("merc", {.params = {{"lat_ts", std::to_string(lat_ts)}}, .el = &el});
    ASSERT_TRUE(op);
    const double phi = std::fabs(lat_ts) * kDeg;
    const double s = std::sin(phi);
    const double x = op->forward_2d(1e-3, phi).value()[0];
    EXPECT_NEAR(x / 1e-3 * std::sqrt(1 - el.es * s * s) / std::cos(phi), 1.0, 1e-14) << lat_ts;
  }
  // The northing is the isometric latitude, evaluated here in its other
  // closed form, and the inverse recovers the latitude.
  auto op = op_setup("merc", {.el = &el});
  for (double lat : {-89.0, -45.0, -1e-3, 0.0, 10.0, 60.0, 85.0}) {
    const double phi = lat * kDeg;
    const double es = el.e * std::sin(phi);
    const double psi = std::log(std::tan(kHalfPi / 2 + phi / 2) * std::pow((1 - es) / (1 + es), el.e / 2));
    auto f = op->forward_2d(0.25, phi);
    ASSERT_TRUE(f);
    EXPECT_NEAR((*f)[1], psi, 1e-13) << lat;
    auto i = op->inverse_2d((*f)[0], (*f)[1]);
    ASSERT_TRUE(i);
    EXPECT_NEAR((*i)[1], phi, 1e-15) << lat;
    EXPECT_NEAR((*i)[0], 0.25, 1e-16);
  }
}

TEST(CylindricalMercator, Twin) {
  // Sphere: both directions, with the derivatives of the closed forms.
  auto sph = build_setup("merc", {.k0 = 2.0});
  ASSERT_TRUE(sph && sph->ad);
  const double phi = 0.7;
  auto f = sph->ad->project_fwd_dual2(Dual2::variable(0.3, 0), Dual2::variable(phi, 1));
  ASSERT_TRUE(f);
  EXPECT_NEAR((*f)[0].val, 0.6, 1e-15);
  EXPECT_NEAR((*f)[1].val, 2 * std::asinh(std::tan(phi)), 1e-14);
  EXPECT_EQ((*f)[0].der[0], 2.0);
  EXPECT_EQ((*f)[0].der[1], 0.0);
  EXPECT_NEAR((*f)[1].der[1], 2 / std::cos(phi), 1e-14);
  auto i = sph->ad->project_inv_dual2(Dual2::variable(0.6, 0), Dual2::variable((*f)[1].val, 1));
  ASSERT_TRUE(i);
  EXPECT_NEAR((*i)[1].val, phi, 1e-15);
  EXPECT_NEAR((*i)[1].der[1], std::cos(phi) / 2, 1e-15);
  EXPECT_NEAR((*i)[0].der[0], 0.5, 1e-15);

  // Ellipsoid: the forward twin works, the inverse one does not exist.
  const Ellipsoid& el = unit_grs80();
  auto ell = build_setup("merc", {.el = &el});
  ASSERT_TRUE(ell && ell->ad);
  auto fe = ell->ad->project_fwd_dual2(Dual2::variable(0.3, 0), Dual2::variable(phi, 1));
  ASSERT_TRUE(fe);
  const double s = std::sin(phi);
  EXPECT_NEAR((*fe)[1].val, ell->op->forward_2d(0.3, phi).value()[1], 1e-14);
  EXPECT_NEAR((*fe)[1].der[1], el.one_es / ((1 - el.es * s * s) * std::cos(phi)), 1e-13);
  EXPECT_EQ(ell->ad->project_inv_dual2(0.1, 0.1).error().kind(), ProjError::NotSupported);

  // Only merc among these keys has a twin.
  for (const char* key : {"webmerc", "tobmerc", "mill", "gall", "cc", "tcc", "times", "comill", "patterson"}) {
    auto b = build_setup(key, {});
    ASSERT_TRUE(b) << key;
    EXPECT_EQ(b->ad, nullptr) << key;
  }
}

TEST(CylindricalMercator, ThreeAndFourComponentsPassThrough) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  for (const char* key : {"merc", "webmerc", "tobmerc", "mill", "gall", "cc", "tcc", "times", "comill", "patterson"}) {
    auto op = op_setup(key, {});
    ASSERT_TRUE(op);
    auto r3 = op->forward_3d({0.1, 0.2, -inf});
    auto r4 = op->forward_4d({0.1, 0.2, nan, 12.5});
    auto r2 = op->forward_2d(0.1, 0.2);
    ASSERT_TRUE(r2 && r3 && r4) << key;
    EXPECT_EQ((*r3)[0], (*r2)[0]) << key;
    EXPECT_EQ((*r3)[1], (*r2)[1]) << key;
    EXPECT_EQ((*r3)[2], -inf) << key;
    EXPECT_EQ((*r4)[0], (*r2)[0]) << key;
    EXPECT_TRUE(std::isnan((*r4)[2])) << key;
    EXPECT_EQ((*r4)[3], 12.5) << key;
    // Errors of the plane formula come through unchanged.
    if (std::string_view(key) == "tcc") {
      EXPECT_FALSE(op->has_inverse());
      EXPECT_EQ(op->inverse_2d(0, 0).error().kind(), ProjError::NoInverse);
      EXPECT_EQ(op->inverse_3d({0, 0, 0}).error().kind(), ProjError::NoInverse);
      EXPECT_EQ(op->inverse_4d({0, 0, 0, 0}).error().kind(), ProjError::NoInverse);
      EXPECT_EQ(op->forward_4d({kHalfPi, 0, 0, 0}).error().kind(), ProjError::OutsideProjectionDomain);
    } else {
      EXPECT_TRUE(op->has_inverse()) << key;
      auto i4 = op->inverse_4d({(*r2)[0], (*r2)[1], nan, -inf});
      ASSERT_TRUE(i4) << key;
      EXPECT_NEAR((*i4)[1], 0.2, 1e-12) << key;
      EXPECT_TRUE(std::isnan((*i4)[2]));
      EXPECT_EQ((*i4)[3], -inf);
    }
  }
}

}  // namespace
}  // namespace tervane_projections::testing::cyl
