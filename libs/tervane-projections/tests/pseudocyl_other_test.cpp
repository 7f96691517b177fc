// Boggs, Collignon, Craster, Denoyer, Fahey, Hatano, loximuthal,
// McBryde-Thomas flat-polar projections, Nell, Nell-Hammer and Winkel I.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "pseudocyl_support.hpp"

namespace tervane_projections::testing {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = kPi / 2;
constexpr double kDeg = kPi / 180;

TEST(PseudocylOther, Forward) {
  const double boggs_pole = 0.49931 * (kHalfPi + 1.4142135623730951);
  const double sqrt_pi = std::sqrt(kPi);
  expect_points(true, {
      {"boggs", {}, 1.0, kHalfPi, 0.0, boggs_pole, 1e-15},
      {"boggs", {}, 1.0, -kHalfPi, 0.0, -boggs_pole, 1e-15},
      {"collg", {}, 1.0, kHalfPi, 0.0, sqrt_pi, 1e-15},
      {"collg", {}, 0.0, -kHalfPi, 0.0, sqrt_pi * (1 - std::sqrt(2.0)), 1e-15},
      {"collg", {}, 1.0, -kHalfPi, 1.1283791670955126 * std::sqrt(2.0), sqrt_pi * (1 - std::sqrt(2.0)), 1e-15},
      // At the standard parallel the loximuthal is the equirectangular.
      {"loxim", {{"lat_1", "40"}}, 2.0, 40 * kDeg, 2 * std::cos(40 * kDeg), 0.0, 1e-15},
      {"loxim", {}, 2.0, 0.0, 2.0, 0.0},
      // Without lat_ts Winkel I is the mean of the plate carree and the
      // sinusoidal projection.
      {"wink1", {}, 2.0, 1.0, (std::cos(1.0) + 1), 1.0, 1e-15},
      {"wink1", {{"lat_ts", "60"}}, 2.0, 0.0, 1.5, 0.0, 1e-15},
      {"denoy", {}, 0.0, 0.7, 0.0, 0.7},
      {"nell_h", {}, 1.0, 0.0, 1.0, 0.0},
  });
}

TEST(PseudocylOther, Inverse) {
  expect_points(false, {
      // Fahey's pole: 1 - t^2 within 1e-6 of 0 gives lam = 0.
      {"fahey", {}, 0.4, 1.819152, 0.0, kHalfPi, 1e-15},
      {"fahey", {}, 0.4, -1.819152 * (1 + 1e-7), 0.0, -kHalfPi, 1e-6},
      {"collg", {}, 0.3, -0.5 * 1.772453850905516, 0, 0, 0, outside()},
      {"collg", {}, 0.3, 1.772453850905516, 0.0, kHalfPi, 1e-15},
      {"hatano", {}, 0.3, 3.0, 0, 0, 0, outside()},
      {"hatano", {}, 0.3, -3.0, 0, 0, 0, outside()},
      {"mbtfpp", {}, 0.3, 4.0, 0, 0, 0, outside()},
      {"mbtfpq", {}, 0.3, 2.0, 0, 0, 0, outside()},
      // Nell-Hammer converges at once on the equator.
      {"nell_h", {}, 0.7, 0.0, 0.7, 0.0},
      {"loxim", {{"lat_1", "40"}}, 2 * std::cos(40 * kDeg), 0.0, 2.0, 40 * kDeg, 1e-15},
  });
}

// The southern hemisphere has its own constants.
TEST(PseudocylOther, HatanoIsAsymmetric) {
  auto op = op_of("hatano");
  auto n = *op->forward_2d(1.0, 0.5);
  auto s = *op->forward_2d(1.0, -0.5);
  EXPECT_GT(std::fabs(n[1] + s[1]), 1e-3);
  EXPECT_GT(std::fabs(n[0] - s[0]), 1e-3);
  auto in = *op->inverse_2d(0.5, 0.5);
  auto is = *op->inverse_2d(0.5, -0.5);
  EXPECT_GT(std::fabs(in[1] + is[1]), 1e-3);
}

// The flat-polar projections converge at the poles, where the pole is a
// line.
TEST(PseudocylOther, FlatPolesConverge) {
  for (const char* key : {"mbtfpq", "mbt_fps", "mbtfpp"}) {
    auto op = op_of(key);
    for (double phi : {kHalfPi, -kHalfPi}) {
      auto f = op->forward_2d(1.0, phi);
      ASSERT_TRUE(f.has_value()) << key;
      EXPECT_GT((*f)[0], 0.1) << key;
      auto i = op->inverse_2d((*f)[0], (*f)[1]);
      ASSERT_TRUE(i.has_value()) << key;
      EXPECT_NEAR((*i)[0], 1.0, 1e-6) << key;
      EXPECT_NEAR((*i)[1], phi, 1e-6) << key;
    }
  }
}

// Near the poles the auxiliary-angle equations have double or triple
// roots, where Newton's method stopped short or, from a poor start, found
// a spurious root. Expected values: the formulas at 40 digits (1e-10 is
// 0.6 mm on the Earth). Before: wink2 80 km off, eck4 164 m, putp2 40 m,
// moll 90 m, boggs 10 cm, gn_sinu 46,000 km.
TEST(PseudocylOther, AgreeWithTheFormulaNearThePoles) {
  std::vector<PointCase> cases = {
      {"wink2", {}, 150, 89.95, 1.3216217981948148, 1.5703234648067486},
      {"eck4", {}, 150, 89.999, 1.1054428025767202, 1.3265004278162904},
      {"putp2", {}, 150, 89.9999, 6.31461190485564e-06, 1.4882460729740499},
      {"moll", {}, 179.9, 89.999999, 2.0088566307507356e-05, 1.4142135623373862},
      {"boggs", {}, 150, 89.9999999, 9.139560672681465e-09, 1.4904452868881821},
      {"gn_sinu", {{"m", "0.076154"}, {"n", "0.433203"}}, 136.5377, -88.6249, 3.462135171525436, -0.6513662646398553},
      {"gn_sinu", {{"m", "0.076154"}, {"n", "0.433203"}}, 10, 85, 0.25372360736678923, 0.6489460025492818},
  };
  for (auto& c : cases) {
    c.in0 *= kDeg;
    c.in1 *= kDeg;
    c.tol = 1e-10;
  }
  expect_points(true, cases);
}

TEST(PseudocylOther, LoximuthalDefaults) {
  auto op = op_of("loxim");
  ASSERT_TRUE(op);
  EXPECT_EQ(op->debug().rfind("Loxim { phi1: 0, cosphi1: 1, tanphi1: ", 0), 0u) << op->debug();
}

}  // namespace
}  // namespace tervane_projections::testing
