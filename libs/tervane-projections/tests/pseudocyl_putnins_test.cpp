// Putnins projections, Wagner II and III, Werenskiold I.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "pseudocyl_support.hpp"

namespace tervane_projections::testing {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = kPi / 2;

TEST(PseudocylPutnins, Forward) {
  const double py = 1.71848 * std::sin(kPi / 3);
  const double deg = kPi / 180;
  expect_points(true, {
      // Putnins P2 does not converge at the poles and takes theta = pi/3.
      {"putp2", {}, 2.0, kHalfPi, 0.0, py, 1e-15},
      {"putp2", {}, 2.0, -kHalfPi, 0.0, -py, 1e-15},
      {"putp3", {}, 2.0, 1.0, 0.79788456 * 2 * (1 - 0.4052847344), 0.79788456},
      {"putp3p", {}, 2.0, 1.0, 0.79788456 * 2 * (1 - 0.2026423672), 0.79788456},
      // Putnins P6 converges to p = sqrt(3) at the pole: a pointed pole.
      {"putp6", {}, 1.0, kHalfPi, 0.0, 0.9191 * std::sqrt(3.0), 1e-8},
      {"putp5", {}, 1.0, 0.0, 1.01346, 0.0},
      {"putp5p", {}, 1.0, 0.0, 1.01346, 0.0},
      {"wag3", {}, 1.0, 0.9, std::cos(0.6), 0.9},
      {"wag3", {{"lat_ts", "30"}}, 1.0, 0.0, std::cos(30 * deg) / std::cos(20 * deg), 0.0, 1e-15},
      {"wag2", {}, 1.0, 0.0, 0.92483, 0.0},
      {"weren", {}, 1.0, 0.0, 1.0, 0.0},
  });
}

TEST(PseudocylPutnins, Inverse) {
  const double py = 1.71848 * std::sin(kPi / 3);
  expect_points(false, {
      {"putp2", {}, 0.0, py, 0.0, kHalfPi, 1e-15},
      {"putp2", {}, 0.0, -py, 0.0, -kHalfPi, 1e-15},
      {"putp6", {}, 0.0, 0.9191 * std::sqrt(3.0), 0.0, kHalfPi, 1e-7},
      {"putp3", {}, 0.79788456 * 2 * (1 - 0.4052847344), 0.79788456, 2.0, 1.0, 1e-15},
  });
}

TEST(PseudocylPutnins, PrimedPutnins6ConvergesAtThePoles) {
  auto op = op_of("putp6p");
  for (double phi : {kHalfPi, -kHalfPi}) {
    auto f = op->forward_2d(0.5, phi);
    ASSERT_TRUE(f.has_value());
    auto i = op->inverse_2d((*f)[0], (*f)[1]);
    ASSERT_TRUE(i.has_value());
    EXPECT_NEAR((*i)[1], phi, 1e-7);
  }
}

// The inverse's factor is the reciprocal of the forward's 0.883883476;
// the rounded 1.13137085 put points near the poles up to 190 m off.
TEST(PseudocylPutnins, Putnins4pAndWerenskioldInversesNearThePoles) {
  for (const char* key : {"putp4p", "weren"}) {
    auto op = op_of(key);
    for (double lat : {89.0, 89.99, -89.999}) {
      const auto f = op->forward_2d(0.7, lat * kPi / 180);
      ASSERT_TRUE(f.has_value());
      const auto b = op->inverse_2d((*f)[0], (*f)[1]);
      ASSERT_TRUE(b.has_value());
      EXPECT_NEAR((*b)[1], lat * kPi / 180, 1e-11) << key << " " << lat;
    }
  }
}

// The two share one latitude mapping; only the factors differ.
TEST(PseudocylPutnins, WerenskioldAndPutnins4pAgreeInLatitude) {
  auto weren = op_of("weren");
  auto putp4p = op_of("putp4p");
  for (double t : {-0.9, -0.3, 0.1, 0.6, 0.95}) {
    auto a = weren->inverse_2d(0.0, t * 4.442882938);
    auto b = putp4p->inverse_2d(0.0, t * 3.883251825);
    ASSERT_TRUE(a && b);
    EXPECT_NEAR((*a)[1], (*b)[1], 1e-15) << t;
  }
}

}  // namespace
}  // namespace tervane_projections::testing
