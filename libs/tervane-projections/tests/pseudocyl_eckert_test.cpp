// The Eckert III family, the sine-tangent family and Eckert I, II, IV, V.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "pseudocyl_support.hpp"

namespace tervane_projections::testing {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = kPi / 2;

TEST(PseudocylEckert, Forward) {
  const double cx4 = 0.4222382003157712, cy4 = 1.3265004281770023;
  expect_points(true, {
      // Eckert III: 1 - b phi^2 is exactly 0 at the poles.
      {"eck3", {}, 2.0, kHalfPi, 0.4222382003157712 * 2, 0.8444764006315424 * kHalfPi},
      {"eck3", {}, 2.0, -kHalfPi, 0.4222382003157712 * 2, -0.8444764006315424 * kHalfPi},
      // Wagner VI and Kavraisky VII: the pole line is half the equator.
      {"wag6", {}, 2.0, kHalfPi, 1.0, kHalfPi, 1e-15},
      {"kav7", {}, 2.0, kHalfPi, 0.8660254037844, kHalfPi, 1e-15},
      // Putnins P1: a pointed pole.
      {"putp1", {}, 2.0, kHalfPi, 0.0, 0.94745 * kHalfPi, 1e-15},
      // Quartic authalic and Foucaut differ in sine and tangent form.
      {"qua_aut", {}, 0.0, 1.0, 0.0, 2 * std::sin(0.5)},
      {"fouc", {}, 0.0, 1.0, 0.0, 2 * std::tan(0.5)},
      {"fouc", {}, 1.0, 0.0, 1.0, 0.0},
      {"eck1", {}, 1.0, kPi / 4, 0.9213177319235613 * 0.75, 0.9213177319235613 * kPi / 4, 1e-15},
      {"eck2", {}, 1.0, kHalfPi, 0.46065886596178063, 1.4472025091165353, 1e-15},
      {"eck2", {}, 1.0, -kHalfPi, 0.46065886596178063, -1.4472025091165353, 1e-15},
      // Eckert IV does not converge at the poles and answers the pole line.
      {"eck4", {}, 1.5, kHalfPi, cx4 * 1.5, cy4, 0.0},
      {"eck4", {}, 1.5, -kHalfPi, cx4 * 1.5, -cy4, 0.0},
      {"eck4", {}, 1.0, 0.0, cx4 * 2, 0.0},
      {"eck5", {}, 1.0, 0.0, 2 * 0.4410127717245515, 0.0},
  });
}

TEST(PseudocylEckert, Inverse) {
  const double cx4 = 0.4222382003157712, cy4 = 1.3265004281770023;
  const double fy2 = 1.4472025091165353;
  expect_points(false, {
      // Where the parallel has no length no longitude can be recovered:
      // off the pole point of putp1, and beyond sqrt(1/b) for wag6 and
      // kav7. The pole point itself is the pole, with longitude 0.
      {"putp1", {}, 0.5, 0.94745 * kHalfPi, 0, 0, 0, outside()},
      {"putp1", {}, -0.5, -0.94745 * kHalfPi, 0, 0, 0, outside()},
      {"putp1", {}, 0.0, 0.94745 * kHalfPi, 0.0, kHalfPi, 1e-15},
      {"putp1", {}, 0.0, -0.94745 * kHalfPi, 0.0, -kHalfPi, 1e-15},
      {"wag6", {}, 0.2, 1.9, 0, 0, 0, outside()},
      {"kav7", {}, -0.2, -2.0, 0, 0, 0, outside()},
      {"wag6", {}, 1.0, kHalfPi, 2.0, kHalfPi, 1e-15},
      // Eckert II snaps v up to 1.0000001 to the pole.
      {"eck2", {}, 0.2, fy2 * (1 + 7.5e-8), 0.2 / 0.46065886596178063, kHalfPi, 1e-6},
      {"eck2", {}, 0.2, -fy2 * (1 + 7.5e-8), 0.2 / 0.46065886596178063, -kHalfPi, 1e-6},
      {"eck2", {}, 0.2, fy2 * (1 + 1.5e-6), 0, 0, 0, outside()},
      // Eckert IV: the pole line, the edge meridian snapped within 1e-10.
      {"eck4", {}, cx4 * 1.5, cy4, 1.5, kHalfPi, 1e-15},
      {"eck4", {}, cx4 * 1.5, -cy4, 1.5, -kHalfPi, 1e-15},
      {"eck4", {}, 2 * cx4 * (kPi + 5e-11), 0.0, kPi, 0.0, 0.0},
      {"eck4", {}, -2 * cx4 * (kPi + 5e-11), 0.0, -kPi, 0.0, 0.0},
      {"eck4", {}, 2 * cx4 * (kPi + 1e-9), 0.0, 0, 0, 0, outside()},
      {"eck4", {}, 0.1, cy4 * 1.001, 0, 0, 0, outside()},
  });
}

TEST(PseudocylEckert, NotANumberIsNoPoint) {
  const double nan = std::nan("");
  auto eck4 = op_of("eck4");
  EXPECT_EQ(eck4->inverse_2d(0.1, nan).error().kind(), ProjError::OutsideProjectionDomain);
  auto putp1 = op_of("putp1");
  auto r = putp1->inverse_2d(nan, 0.3);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(std::isnan((*r)[0]));
}

TEST(PseudocylEckert, Constants) {
  EXPECT_EQ(op_of("kav7")->debug(), "Eck3 { c_x: 0.8660254037844, c_y: 1, a: 0, b: 0.3039635509270133 }");
  EXPECT_EQ(op_of("kav5")->debug(),
            "Sts { c_x: 0.899998670990378, c_y: 1.50488, c_p: 0.7383397691949881, tan_mode: false }");
  EXPECT_EQ(op_of("qua_aut")->debug(), "Sts { c_x: 1, c_y: 2, c_p: 0.5, tan_mode: false }");
}

}  // namespace
}  // namespace tervane_projections::testing
