#pragma once
// Shared pieces of the azimuthal family's tests: building a key on the unit
// sphere or unit ellipsoid, and round-trip sweeps.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "test_params.hpp"
#include "tervane_projections/build.hpp"

namespace tervane_projections::azimuthal_test {

using testing::TestParams;

inline constexpr double kDeg = std::numbers::pi / 180;

inline const Ellipsoid& unit_sphere() {
  static const Ellipsoid el = *Ellipsoid::sphere(1.0);
  return el;
}
inline const Ellipsoid& unit_wgs84() {
  static const Ellipsoid el = *Ellipsoid::from_a_rf(1.0, 298.257223563);
  return el;
}

// Builds `key` with lat_0 (degrees) and k_0 as the engine would hand them over.
inline ProjResult<ProjBuild> build_key(std::string_view key, const Ellipsoid& el, const TestParams& params,
                                       double lat0_deg = 0.0, double k0 = 1.0) {
  const ProjBuildContext ctx{el, params, lat0_deg * kDeg, k0};
  return build(key, ctx);
}

// Angular distance in degrees between two points given in degrees (sphere).
inline double arc_deg(double lon1, double lat1, double lon2, double lat2) {
  const double c = std::sin(lat1 * kDeg) * std::sin(lat2 * kDeg) +
                   std::cos(lat1 * kDeg) * std::cos(lat2 * kDeg) * std::cos((lon2 - lon1) * kDeg);
  return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) / kDeg;
}

// Forward then inverse over a grid of longitudes in (-180, 180) and
// latitudes in (-90, 90), both offset by half a step from the round values,
// for every point within `max_arc` degrees of (0, lat0). Every such point
// must project and come back within `tol` (radians of arc). Returns the
// number of points checked.
//
// The poles themselves are left to the tests of each aspect: where a pole
// is not the centre, the inverse takes its latitude from an arcsine near
// +-1, which turns a rounding error of 1e-16 into about 1e-8.
inline int round_trip_sweep(const tervane_core::Operation& op, double lat0, double max_arc, double step,
                            double tol, const std::string& what) {
  int n = 0;
  for (double lat = -90 + step / 2; lat < 90; lat += step) {
    for (double lon = -180 + step / 2; lon < 180; lon += step) {
      if (arc_deg(0, lat0, lon, lat) > max_arc) continue;
      const double lam = lon * kDeg;
      const double phi = lat * kDeg;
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
      const double dlam = std::remainder((*back)[0] - lam, 2 * std::numbers::pi) * std::cos(phi);
      if (!(std::fabs(dphi) <= tol && std::fabs(dlam) <= tol)) {
        ADD_FAILURE() << what << ": round trip at " << lon << ", " << lat << " off by " << dlam << ", " << dphi;
        return n;
      }
      ++n;
    }
  }
  return n;
}

}  // namespace tervane_projections::azimuthal_test
