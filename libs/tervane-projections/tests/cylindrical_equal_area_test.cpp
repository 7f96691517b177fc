// Cylindrical equal-area (normal and transverse), equidistant cylindrical
// and Cassini: standard parallels, the poles, the twins and the
// ellipsoidal Cassini inverse.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cylindrical_support.hpp"
#include "tervane_core/autodiff.hpp"

namespace tervane_projections::testing::cyl {
namespace {

using tervane_core::Dual2;

// GRS80's authalic and rectifying radii over its semi-major axis.
constexpr double kGrs80A = 6378137.0;
constexpr double kGrs80Authalic = 6371007.1810;
constexpr double kGrs80QuarterMeridian = 10001965.7293;

TEST(CylindricalEqualArea, StandardParallelsAndPoles) {
  const double cos30 = std::cos(30 * kDeg);
  const Ctx ts30{.params = {{"lat_ts", "30"}}, .k0 = 5.0};  // k_0 gives way to lat_ts
  expect_points({
      {"cea", ts30, true, 1.0, kHalfPi, cos30, 1 / cos30},
      {"cea", ts30, false, cos30, 0.5 / cos30, 1.0, 30 * kDeg, 1e-15},
      // At the pole exactly, and a rounding error beyond it.
      {"cea", {}, false, 0.0, 1.0, 0.0, kHalfPi},
      {"cea", {}, false, 0.0, -1.0 - 5e-11, 0.0, -kHalfPi},
      {"cea", {}, false, 0.0, 1.0 + 2e-10, 0, 0, 0, ProjError::OutsideProjectionDomain},
      {"cea", {}, false, 0.0, std::nan(""), 0, 0, 0, ProjError::OutsideProjectionDomain},
      {"cea", {.k0 = 2.0}, false, 0.0, 0.5, 0.0, kHalfPi},
      // The pole of the ellipsoid: the authalic sphere has the same area.
      {"cea", {.el = &unit_grs80()}, true, 0.0, kHalfPi, 0.0,
       (kGrs80Authalic / kGrs80A) * (kGrs80Authalic / kGrs80A), 1e-10},
      {"cea", {.el = &unit_grs80()}, false, 0.0, (kGrs80Authalic / kGrs80A) * (kGrs80Authalic / kGrs80A), 0.0,
       kHalfPi, 1e-7},
      // Equidistant: the northing is the distance from lat_0 along the meridian.
      {"eqc", {.params = {{"lat_ts", "60"}}, .phi0 = 40 * kDeg}, true, 1.0, 50 * kDeg, 0.5, 10 * kDeg, 1e-15},
      {"eqc", {.params = {{"lat_ts", "60"}}, .phi0 = 40 * kDeg}, false, 0.5, 10 * kDeg, 1.0, 50 * kDeg, 1e-15},
      {"eqc", {.el = &unit_grs80()}, true, 0.0, kHalfPi, 0.0, kGrs80QuarterMeridian / kGrs80A, 2e-11},
      {"eqc", {.el = &unit_grs80()}, false, 0.0, kGrs80QuarterMeridian / kGrs80A, 0.0, kHalfPi, 2e-11},
      {"eqc", {.el = &unit_grs80(), .phi0 = kHalfPi}, true, 0.0, kHalfPi, 0.0, 0.0, 1e-15},
      // Transverse equal-area: spherical formulas whatever the ellipsoid.
      {"tcea", {.el = &unit_grs80(), .k0 = 2.0}, true, kHalfPi, 0.0, 0.5, 0.0},
      {"tcea", {.phi0 = 0.5}, true, 0.0, 0.7, 0.0, 0.2, 1e-15},
      {"tcea", {.phi0 = 0.5}, false, 0.0, 0.2, 0.0, 0.7, 1e-15},
      // Spherical Cassini: the transverse plate carree.
      {"cass", {}, true, kHalfPi, 0.0, kHalfPi, 0.0},
      {"cass", {.params = {{"hyperbolic", std::nullopt}}, .phi0 = 0.3}, true, 0.0, 0.7, 0.0, 0.4, 1e-15},
      {"cass", {}, false, 0.3, 0.0, 0.3, 0.0},
  });
  // Near-misses of the standard parallel limits build.
  for (const char* key : {"cea", "eqc"}) {
    EXPECT_TRUE(build_setup(key, {.params = {{"lat_ts", "89.9"}}})) << key;
    EXPECT_TRUE(build_setup(key, {.params = {{"lat_ts", "-89.9"}}, .el = &unit_grs80()})) << key;
  }
}

TEST(CylindricalEqualArea, BuildErrors) {
  EXPECT_EQ(build_error("cea", {.params = {{"lat_ts", "120"}}}), ProjError::IllegalParameterValue);
  EXPECT_EQ(build_error("cea", {.params = {{"lat_ts", "-95"}}, .el = &unit_grs80()}),
            ProjError::IllegalParameterValue);
  EXPECT_EQ(build_error("eqc", {.params = {{"lat_ts", "100"}}}), ProjError::IllegalParameterValue);
  EXPECT_EQ(build_error("eqc", {.params = {{"lat_ts", "-100"}}, .el = &unit_grs80()}),
            ProjError::IllegalParameterValue);
  // A standard parallel at a pole has no length: x would be 6e-17 of the
  // longitude (and cea's y its reciprocal).
  for (const char* key : {"cea", "eqc"})
    for (const char* pole : {"90", "-90", "1.5707963267948966r"})
      EXPECT_EQ(build_error(key, {.params = {{"lat_ts", pole}}}), ProjError::IllegalParameterValue) << key << pole;
}

TEST(CylindricalEqualArea, CassiniHyperbolicAndInverse) {
  const Ellipsoid& el = unit_grs80();
  auto plain = op_setup("cass", {.el = &el, .phi0 = 40 * kDeg});
  auto hyper = op_setup("cass", {.params = {{"hyperbolic", std::nullopt}}, .el = &el, .phi0 = 40 * kDeg});
  auto sph = op_setup("cass", {.phi0 = 40 * kDeg});
  auto sph_h = op_setup("cass", {.params = {{"hyperbolic", std::nullopt}}, .phi0 = 40 * kDeg});
  ASSERT_TRUE(plain && hyper && sph && sph_h);
  const double lam = 4 * kDeg;
  const double phi = 55 * kDeg;
  // The hyperbolic correction changes the ellipsoidal northing only.
  const Xy p = plain->forward_2d(lam, phi).value();
  const Xy h = hyper->forward_2d(lam, phi).value();
  EXPECT_EQ(p[0], h[0]);
  EXPECT_NE(p[1], h[1]);
  // y - y^3 / (6 rho nu), rho and nu the radii of curvature at phi
  const double nu2 = 1 / (1 - el.es * std::sin(phi) * std::sin(phi));
  EXPECT_NEAR(p[1] - h[1], p[1] * p[1] * p[1] / (6 * el.one_es * nu2 * nu2), 1e-15);
  EXPECT_EQ(sph->forward_2d(lam, phi).value(), sph_h->forward_2d(lam, phi).value());
  // Each inverse matches its own forward.
  for (const auto& op : {plain, hyper}) {
    const Xy f = op->forward_2d(lam, phi).value();
    const Xy i = op->inverse_2d(f[0], f[1]).value();
    EXPECT_NEAR(i[0], lam, 1e-12);
    EXPECT_NEAR(i[1], phi, 1e-12);
  }
  // The refinement is bounded: a point far off the map fails cleanly.
  EXPECT_EQ(plain->inverse_2d(50.0, 0.0).error().kind(), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(plain->inverse_2d(std::nan(""), 0.0).error().kind(), ProjError::OutsideProjectionDomain);
}

TEST(CylindricalEqualArea, Twins) {
  const Dual2 lam = Dual2::variable(0.2, 0);
  const Dual2 phi = Dual2::variable(0.6, 1);
  // eqc on the sphere: both directions; the derivatives are constants.
  auto eqc = build_setup("eqc", {.params = {{"lat_ts", "60"}}, .phi0 = 0.1});
  ASSERT_TRUE(eqc && eqc->ad);
  auto ef = eqc->ad->project_fwd_dual2(lam, phi).value();
  EXPECT_NEAR(ef[0].val, 0.1, 1e-15);
  EXPECT_NEAR(ef[0].der[0], 0.5, 1e-15);
  EXPECT_NEAR(ef[1].val, 0.5, 1e-15);
  EXPECT_EQ(ef[1].der[1], 1.0);
  auto ei = eqc->ad->project_inv_dual2(Dual2::variable(0.1, 0), Dual2::variable(0.5, 1)).value();
  EXPECT_NEAR(ei[0].val, 0.2, 1e-15);
  EXPECT_NEAR(ei[0].der[0], 2.0, 1e-15);
  EXPECT_NEAR(ei[1].val, 0.6, 1e-15);

  // cass on the sphere: the forward agrees with the plain projection; its
  // derivative dx/dlam at phi is cos phi cos lam / sqrt(1 - (cos phi sin lam)^2).
  auto cass = build_setup("cass", {.phi0 = 0.1});
  ASSERT_TRUE(cass && cass->ad);
  auto cf = cass->ad->project_fwd_dual2(lam, phi).value();
  const Xy plain = cass->op->forward_2d(0.2, 0.6).value();
  EXPECT_NEAR(cf[0].val, plain[0], 1e-15);
  EXPECT_NEAR(cf[1].val, plain[1], 1e-15);
  const double b = std::cos(0.6) * std::sin(0.2);
  EXPECT_NEAR(cf[0].der[0], std::cos(0.6) * std::cos(0.2) / std::sqrt(1 - b * b), 1e-15);
  EXPECT_EQ(cass->ad->project_inv_dual2(0.1, 0.1).error().kind(), ProjError::NotSupported);

  // On the ellipsoid neither twin differentiates.
  for (const char* key : {"eqc", "cass"}) {
    auto e = build_setup(key, {.el = &unit_grs80()});
    ASSERT_TRUE(e && e->ad) << key;
    EXPECT_EQ(e->ad->project_fwd_dual2(lam, phi).error().kind(), ProjError::NotSupported) << key;
    EXPECT_EQ(e->ad->project_inv_dual2(lam, phi).error().kind(), ProjError::NotSupported) << key;
  }
  for (const char* key : {"cea", "tcea"}) {
    auto e = build_setup(key, {});
    ASSERT_TRUE(e) << key;
    EXPECT_EQ(e->ad, nullptr) << key;
  }
}

}  // namespace
}  // namespace tervane_projections::testing::cyl
