#pragma once
// Shared pieces of the world-map, polyhedral and conformal family tests:
// building a key through the dispatcher on the unit sphere or a unit
// ellipsoid, and round-trip sweeps over a grid of points.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <string_view>

#include "test_params.hpp"
#include "tervane_projections/build.hpp"

namespace tervane_projections::testing {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kRad = std::numbers::pi / 180;

inline const Ellipsoid& sphere() {
  static const Ellipsoid el = *Ellipsoid::sphere(1.0);
  return el;
}
inline const Ellipsoid& wgs84() {
  static const Ellipsoid el = *Ellipsoid::from_a_rf(1.0, 298.257223563);
  return el;
}

// Builds `key` through the dispatcher, with lat_0 in degrees handed over as
// the engine would.
inline ProjResult<ProjBuild> make(std::string_view key, const TestParams& params = {},
                                  const Ellipsoid& el = sphere(), double lat0_deg = 0.0) {
  const ProjBuildContext ctx{el, params, lat0_deg * kRad, 1.0};
  return build(key, ctx);
}

// Forward then inverse at every grid point (lon, lat in degrees, offset by
// half a step from the round values) that `keep` accepts; each must come
// back within `tol` radians (longitude measured along the parallel).
// Returns the number of points checked.
inline int round_trip(const tervane_core::Operation& op, double step, double tol,
                      const std::function<bool(double, double)>& keep, const std::string& what) {
  int n = 0;
  for (double lat = -90 + step / 2; lat < 90; lat += step) {
    for (double lon = -180 + step / 2; lon < 180; lon += step) {
      if (!keep(lon, lat)) continue;
      const double lam = lon * kRad;
      const double phi = lat * kRad;
      auto xy = op.forward_2d(lam, phi);
      if (!xy) {
        ADD_FAILURE() << what << ": forward failed at " << lon << ", " << lat << ": " << xy.error();
        return n;
      }
      auto back = op.inverse_2d((*xy)[0], (*xy)[1]);
      if (!back) {
        ADD_FAILURE() << what << ": inverse failed at " << lon << ", " << lat << ": " << back.error();
        return n;
      }
      const double dphi = (*back)[1] - phi;
      const double dlam = std::remainder((*back)[0] - lam, 2 * kPi) * std::cos(phi);
      if (!(std::fabs(dphi) <= tol && std::fabs(dlam) <= tol)) {
        ADD_FAILURE() << what << ": round trip at " << lon << ", " << lat << " off by " << dlam << ", "
                      << dphi;
        return n;
      }
      ++n;
    }
  }
  return n;
}

inline bool everywhere(double, double) { return true; }

}  // namespace tervane_projections::testing
