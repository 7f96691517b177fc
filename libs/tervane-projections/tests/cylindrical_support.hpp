#pragma once
// Building cylindrical and satellite-tracking projections in tests, with
// the context values (ellipsoid, lat_0, k_0) the engine would pass.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_params.hpp"
#include "tervane_projections/build.hpp"

namespace tervane_projections::testing::cyl {

using tervane_core::Xy;

inline constexpr double kDeg = 0.017453292519943295;
inline constexpr double kHalfPi = 1.5707963267948966;

inline const Ellipsoid& unit_sphere_c() {
  static const Ellipsoid el = *Ellipsoid::sphere(1.0);
  return el;
}

// GRS80's shape on a semi-major axis of 1.
inline const Ellipsoid& unit_grs80() {
  static const Ellipsoid el = *Ellipsoid::from_a_rf(1.0, 298.257222101);
  return el;
}

struct Ctx {
  TestParams params{};
  const Ellipsoid* el = &unit_sphere_c();
  double phi0 = 0.0;
  double k0 = 1.0;
};

inline ProjResult<ProjBuild> build_setup(std::string_view key, const Ctx& s) {
  return build(key, ProjBuildContext{*s.el, s.params, s.phi0, s.k0});
}

// The build's projection, or a test failure.
inline std::shared_ptr<Operation> op_setup(std::string_view key, const Ctx& s) {
  auto b = build_setup(key, s);
  EXPECT_TRUE(b.has_value()) << key << ": " << (b ? std::string() : b.error().message());
  if (!b) return nullptr;
  return std::shared_ptr<Operation>(std::move(b->op));
}

inline ProjError::Kind build_error(std::string_view key, const Ctx& s) {
  auto b = build_setup(key, s);
  EXPECT_FALSE(b.has_value()) << key << " built";
  return b ? ProjError::Other : b.error().kind();
}

// One evaluation and its expected outcome: both output coordinates within
// `tol`, or the error kind.
struct PointCase {
  const char* key;
  Ctx setup;
  bool forward;
  double in0, in1;
  double out0, out1;
  double tol = 1e-15;
  std::optional<ProjError::Kind> error = std::nullopt;
};

inline void expect_points(const std::vector<PointCase>& cases) {
  for (const auto& c : cases) {
    auto op = op_setup(c.key, c.setup);
    if (!op) continue;
    auto r = c.forward ? op->forward_2d(c.in0, c.in1) : op->inverse_2d(c.in0, c.in1);
    const std::string where = std::string(c.key) + (c.forward ? " forward (" : " inverse (") +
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

}  // namespace tervane_projections::testing::cyl
