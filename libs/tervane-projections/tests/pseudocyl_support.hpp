#pragma once
// Building pseudocylindrical projections in tests, on the unit sphere or
// the unit GRS80 ellipsoid.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_params.hpp"
#include "tervane_projections/build.hpp"

namespace tervane_projections::testing {

inline const Ellipsoid& unit_sphere() {
  static const Ellipsoid el = *Ellipsoid::sphere(1.0);
  return el;
}

// GRS80's eccentricity on a semi-major axis of 1.
inline const Ellipsoid& unit_ellipsoid() {
  static const Ellipsoid el = *Ellipsoid::from_a_rf(1.0, 298.257222101);
  return el;
}

inline ProjResult<ProjBuild> build_key(std::string_view key, const TestParams& params = {},
                                       const Ellipsoid& el = unit_sphere(), double phi0 = 0.0) {
  return build(key, ProjBuildContext{el, params, phi0, 1.0});
}

// The projection, or a test failure.
inline std::unique_ptr<Operation> op_of(std::string_view key, const TestParams& params = {},
                                        const Ellipsoid& el = unit_sphere(), double phi0 = 0.0) {
  auto b = build_key(key, params, el, phi0);
  EXPECT_TRUE(b.has_value()) << key << ": " << (b ? std::string() : b.error().message());
  if (!b) return nullptr;
  return std::move(b->op);
}

// One forward or inverse evaluation and its expected outcome: the two
// output coordinates within `tol`, or the error kind.
struct PointCase {
  const char* key;
  TestParams params;
  double in0, in1;
  double out0, out1;
  double tol = 1e-15;
  std::optional<ProjError::Kind> error = std::nullopt;
};

inline void expect_points(bool forward, const std::vector<PointCase>& cases) {
  for (const auto& c : cases) {
    auto op = op_of(c.key, c.params);
    if (!op) continue;
    auto r = forward ? op->forward_2d(c.in0, c.in1) : op->inverse_2d(c.in0, c.in1);
    const std::string where = std::string(c.key) + (forward ? " forward (" : " inverse (") +
                              std::to_string(c.in0) + ", " + std::to_string(c.in1) + ")";
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << where << " gave " << (*r)[0] << ", " << (*r)[1];
      EXPECT_EQ(r.error().kind(), *c.error) << where;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << where << ": " << r.error().message();
    EXPECT_NEAR((*r)[0], c.out0, c.tol) << where;
    EXPECT_NEAR((*r)[1], c.out1, c.tol) << where;
  }
}

inline ProjError::Kind outside() { return ProjError::OutsideProjectionDomain; }

}  // namespace tervane_projections::testing
