#pragma once
// Building pseudocylindrical projections in tests, on the unit sphere or
// the unit GRS80 ellipsoid.

#include <gtest/gtest.h>

#include <string_view>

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

}  // namespace tervane_projections::testing
