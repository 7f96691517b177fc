// Sinusoidal, Mollweide, Wagner IV and V, the general sine series, Urmaev
// and Foucaut sinusoidal.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "pseudocyl_support.hpp"
#include "tervane_core/projection_generic.hpp"

namespace tervane_projections::testing {
namespace {

using tervane_core::Dual2;

constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = kPi / 2;

TEST(PseudocylSinusoidal, Forward) {
  expect_points(true, {
      {"sinu", {}, 1.0, 0.5, std::cos(0.5), 0.5},
      // The pole within 1e-10 (x is c_x lam cos theta with theta a few
      // 1e-6 short of pi/2 when the slow iteration stops).
      {"moll", {}, 0.5, kHalfPi, 0.0, 1.4142135623730951, 1e-5},
      {"moll", {}, 0.5, -kHalfPi, 0.0, -1.4142135623730951, 1e-5},
      {"moll", {}, 1.0, 0.0, 0.9003163161571062, 0.0},
      // Wagner IV's pole line lies at theta = pi/3.
      {"wag4", {}, 1.0, kHalfPi, 0.8630951398862577 / 2, 1.5654814159993378 * std::sqrt(3.0) / 2, 1e-9},
      {"wag5", {}, -2.0, 0.0, -2 * 0.90977, 0.0},
      // With m = 0 and n = 1 the series is the sinusoidal projection.
      {"gn_sinu", {{"m", "0"}, {"n", "1"}}, 1.0, 0.5, std::cos(0.5), 0.5},
      {"urmfps", {{"n", "1"}}, 1.0, 0.5, 0.8773826753 * std::cos(0.5), 1.139753528477 * 0.5},
      // Without n the Foucaut sinusoidal is the cylindrical equal-area.
      {"fouc_s", {}, 0.7, 0.5, 0.7, std::sin(0.5)},
      {"fouc_s", {{"n", "1"}}, 0.7, 0.5, 0.7 * std::cos(0.5), 0.5},
  });
}

TEST(PseudocylSinusoidal, MollweidePoleNorthing) {
  auto op = op_of("moll");
  for (double phi : {kHalfPi, -kHalfPi})
    EXPECT_NEAR((*op->forward_2d(0.5, phi))[1], std::copysign(1.4142135623730951, phi), 1e-10);
}

TEST(PseudocylSinusoidal, Inverse) {
  const double cx = 0.9003163161571062;
  expect_points(false, {
      {"sinu", {}, std::cos(0.5), 0.5, 1.0, 0.5},
      // Mollweide's equator ends at lam = pi, which is already outside.
      {"moll", {}, cx * (kPi - 1e-9), 0.0, kPi - 1e-9, 0.0, 1e-15},
      {"moll", {}, cx * kPi, 0.0, 0, 0, 0, outside()},
      {"moll", {}, -cx * 4, 0.0, 0, 0, 0, outside()},
      {"fouc_s", {}, 0.7, std::sin(0.5), 0.7, 0.5, 1e-15},
      // At the pole no longitude can be recovered.
      {"fouc_s", {}, 0.1, 1.0, 0, 0, 0, outside()},
      {"fouc_s", {{"n", "0.5"}}, 0.1, 0.5 * kHalfPi + 0.5, 0, 0, 0, outside()},
  });
}

TEST(PseudocylSinusoidal, SinusoidalOnTheEllipsoid) {
  const auto& el = unit_ellipsoid();
  auto b = build_key("sinu", {}, el);
  ASSERT_TRUE(b.has_value());
  const auto& op = *b->op;
  const double d = Dual2::variable(0.3, 0).val;
  EXPECT_EQ(b->ad->project_fwd_dual2(Dual2(d), Dual2(d)).error().kind(), ProjError::NotSupported);
  EXPECT_EQ(b->ad->project_inv_dual2(Dual2(d), Dual2(d)).error().kind(), ProjError::NotSupported);

  // The quarter meridian is shorter than pi/2 on the ellipsoid.
  const double quarter = (*op.forward_2d(0.0, kHalfPi))[1];
  EXPECT_LT(quarter, kHalfPi);
  // Just past it (within 1e-10 of the pole in latitude) the longitude is 0.
  auto near = op.inverse_2d(0.3, quarter * (1 + 1e-12));
  ASSERT_TRUE(near.has_value());
  EXPECT_EQ((*near)[0], 0.0);
  EXPECT_NEAR((*near)[1], kHalfPi, 1e-10);
  EXPECT_EQ(op.inverse_2d(0.3, quarter * (1 + 1e-8)).error().kind(), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(op.inverse_2d(0.3, std::nan("")).error().kind(), ProjError::OutsideProjectionDomain);
}

// The twins give the plain formulas' values with derivatives that agree
// with finite differences of the plain forward, and invert it.
TEST(PseudocylSinusoidal, TwinsOnTheSphere) {
  for (const char* key : {"sinu", "moll"}) {
    auto b = build_key(key);
    ASSERT_TRUE(b.has_value() && b->ad) << key;
    for (auto [lam, phi] : {std::pair{0.3, 0.4}, {-2.5, -1.2}, {1.0, 0.0}, {3.0, 1.5}}) {
      auto g = b->ad->project_fwd_dual2(Dual2::variable(lam, 0), Dual2::variable(phi, 1));
      ASSERT_TRUE(g.has_value()) << key;
      const double h = 1e-6;
      for (int k = 0; k < 2; ++k) {
        auto plus = *b->op->forward_2d(lam + (k == 0 ? h : 0), phi + (k == 1 ? h : 0));
        auto minus = *b->op->forward_2d(lam - (k == 0 ? h : 0), phi - (k == 1 ? h : 0));
        EXPECT_NEAR((*g)[0].der[k], (plus[0] - minus[0]) / (2 * h), 1e-6) << key << " d/d" << k;
        EXPECT_NEAR((*g)[1].der[k], (plus[1] - minus[1]) / (2 * h), 1e-6) << key << " d/d" << k;
      }
      auto inv = b->ad->project_inv_dual2(Dual2((*g)[0].val), Dual2((*g)[1].val));
      ASSERT_TRUE(inv.has_value()) << key << " " << lam << " " << phi;
      EXPECT_NEAR((*inv)[0].val, lam, 1e-9) << key;
      EXPECT_NEAR((*inv)[1].val, phi, 1e-9) << key;
    }
  }
  // At the sinusoidal's (1, 0.5): dx/dlam = cos phi, dx/dphi = -lam sin phi.
  auto sinu = build_key("sinu");
  auto g = sinu->ad->project_fwd_dual2(Dual2::variable(1.0, 0), Dual2::variable(0.5, 1));
  EXPECT_DOUBLE_EQ((*g)[0].der[0], std::cos(0.5));
  EXPECT_DOUBLE_EQ((*g)[0].der[1], -std::sin(0.5));
  EXPECT_EQ((*g)[1].der[1], 1.0);
}

TEST(PseudocylSinusoidal, DebugForms) {
  EXPECT_EQ(op_of("moll")->debug(), "Moll { c_x: 0.9003163161571062, c_y: 1.4142135623730951, c_p: 3.141592653589793 }");
  EXPECT_EQ(op_of("urmfps", {{"n", "0.5"}})->debug(), "Urmfps { n: 0.5, c_y: 2.279507056954 }");
  EXPECT_EQ(op_of("urm5", {{"n", "0.5"}, {"q", "0.3"}})->debug(), "Urm5 { n: 0.5, m: 1, rmn: 2, q3: 0.09999999999999999 }");
  const std::string sinu = op_of("sinu")->debug();
  EXPECT_EQ(sinu.rfind("Sinu { es: 0, en: EnFn", 0), 0u) << sinu;
  EXPECT_NE(sinu.find("spherical: true }"), std::string::npos) << sinu;
}

}  // namespace
}  // namespace tervane_projections::testing
