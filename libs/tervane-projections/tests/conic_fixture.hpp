#pragma once
// Helpers shared by the conic family's tests: building a key the way the
// engine hands it over, and round-trip sweeps.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "../src/conic/conic.hpp"
#include "test_params.hpp"
#include "tervane_projections/build.hpp"

namespace tervane_projections::conic_test {

using testing::TestParams;

inline constexpr double kDeg = std::numbers::pi / 180;
inline constexpr double kHalfPi = std::numbers::pi / 2;

inline const Ellipsoid& unit_sphere() {
  static const Ellipsoid el = *Ellipsoid::sphere(1.0);
  return el;
}
inline const Ellipsoid& unit_wgs84() {
  static const Ellipsoid el = *Ellipsoid::from_a_rf(1.0, 298.257223563);
  return el;
}

// Builds `key` with the context the engine would fill from the parameters:
// phi0 from lat_0 (default 0), k0 from k_0, else k (default 1).
inline ProjResult<ProjBuild> build_key(std::string_view key, const Ellipsoid& el, const TestParams& params) {
  const double phi0 = params.get_dms("lat_0").value_or(0.0);
  const double k0 = params.get_f64("k_0").value_or(params.get_f64("k").value_or(1.0));
  return build(key, ProjBuildContext{el, params, phi0, k0});
}

// The projection value behind a build result, or null if it is another type.
template <class P>
const P* as(const ProjBuild& b) {
  return dynamic_cast<const P*>(b.op.get());
}

struct SweepBox {
  double lon_lo, lon_hi;  // degrees, relative to the central meridian
  double lat_lo, lat_hi;  // degrees
};

// Forward then inverse over an n x n grid covering the box, corners
// included. Every point must project and come back within `tol` radians,
// unless `skip_failures` is set, in which case points where either
// direction fails are left out (and at least one must remain). Returns the
// number of points compared.
inline int round_trip_sweep(const tervane_core::Operation& op, SweepBox box, double tol, const std::string& what,
                            bool skip_failures = false, int n = 21) {
  int compared = 0;
  for (int i = 0; i < n; ++i) {
    const double lat = box.lat_lo + (box.lat_hi - box.lat_lo) * i / (n - 1);
    for (int j = 0; j < n; ++j) {
      const double lon = box.lon_lo + (box.lon_hi - box.lon_lo) * j / (n - 1);
      const double lam = lon * kDeg;
      const double phi = lat * kDeg;
      auto xy = op.forward_2d(lam, phi);
      if (!xy) {
        if (skip_failures) continue;
        ADD_FAILURE() << what << ": forward fails at (" << lon << ", " << lat << "): " << xy.error();
        return compared;
      }
      auto lp = op.inverse_2d((*xy)[0], (*xy)[1]);
      if (!lp) {
        if (skip_failures) continue;
        ADD_FAILURE() << what << ": inverse fails at (" << lon << ", " << lat << "): " << lp.error();
        return compared;
      }
      ++compared;
      if (std::fabs((*lp)[0] - lam) > tol || std::fabs((*lp)[1] - phi) > tol) {
        ADD_FAILURE() << what << ": (" << lon << ", " << lat << ") comes back as (" << (*lp)[0] / kDeg << ", "
                      << (*lp)[1] / kDeg << ")";
        return compared;
      }
    }
  }
  EXPECT_GT(compared, 0) << what;
  return compared;
}

}  // namespace tervane_projections::conic_test
