#pragma once
// Building projections of the interrupted and miscellaneous families in tests.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>

#include "test_params.hpp"
#include "tervane_projections/build.hpp"

namespace tervane_projections::testing::families {

using tervane_core::Xy;
using tervane_core::Xyz;
using tervane_core::Xyzt;

inline constexpr double kDeg = std::numbers::pi / 180;

inline const Ellipsoid& sphere() {
  static const Ellipsoid el = *Ellipsoid::sphere(1.0);
  return el;
}

// GRS80's eccentricity on a semi-major axis of 1.
inline const Ellipsoid& grs80() {
  static const Ellipsoid el = *Ellipsoid::from_a_rf(1.0, 298.257222101);
  return el;
}

inline ProjResult<ProjBuild> make(std::string_view key, const TestParams& params = {},
                                  const Ellipsoid& el = sphere(), double phi0 = 0.0, double k0 = 1.0) {
  return build(key, ProjBuildContext{el, params, phi0, k0});
}

// The projection, or a test failure.
inline std::unique_ptr<Operation> op(std::string_view key, const TestParams& params = {},
                                     const Ellipsoid& el = sphere(), double phi0 = 0.0, double k0 = 1.0) {
  auto b = make(key, params, el, phi0, k0);
  EXPECT_TRUE(b.has_value()) << key << ": " << (b ? std::string() : b.error().message());
  if (!b) return nullptr;
  return std::move(b->op);
}

// The error kind of a failed build, or a test failure.
inline ProjError::Kind build_error(std::string_view key, const TestParams& params = {},
                                   const Ellipsoid& el = sphere(), double phi0 = 0.0) {
  auto b = make(key, params, el, phi0);
  EXPECT_FALSE(b.has_value()) << key << " built";
  return b ? ProjError::Other : b.error().kind();
}

inline Xy fwd(const Operation& p, double lam, double phi) {
  auto r = p.forward_2d(lam, phi);
  EXPECT_TRUE(r.has_value()) << p.debug() << " forward (" << lam << ", " << phi << "): " << r.error();
  return r ? *r : Xy{NAN, NAN};
}

inline Xy inv(const Operation& p, double x, double y) {
  auto r = p.inverse_2d(x, y);
  EXPECT_TRUE(r.has_value()) << p.debug() << " inverse (" << x << ", " << y << "): " << r.error();
  return r ? *r : Xy{NAN, NAN};
}

// The error kind of a failing inverse, or a test failure.
inline ProjError::Kind inv_error(const Operation& p, double x, double y) {
  auto r = p.inverse_2d(x, y);
  EXPECT_FALSE(r.has_value()) << p.debug() << " inverse (" << x << ", " << y << ") gave " << (*r)[0] << ", "
                              << (*r)[1];
  return r ? ProjError::Other : r.error().kind();
}

// Forward then inverse over a grid of longitudes and latitudes (degrees,
// inclusive bounds); every point must come back within tol radians.
inline void round_trip(const Operation& p, double lon_lo, double lon_hi, double lat_lo, double lat_hi,
                       double step, double tol = 1e-9) {
  int failures = 0;
  for (double lon = lon_lo; lon <= lon_hi + 1e-9; lon += step) {
    for (double lat = lat_lo; lat <= lat_hi + 1e-9; lat += step) {
      const double lam = lon * kDeg;
      const double phi = lat * kDeg;
      auto xy = p.forward_2d(lam, phi);
      auto back = xy ? p.inverse_2d((*xy)[0], (*xy)[1]) : decltype(xy)(xy);
      const bool ok = back && std::fabs((*back)[0] - lam) <= tol && std::fabs((*back)[1] - phi) <= tol;
      if (!ok && ++failures <= 5) {
        ADD_FAILURE() << p.debug().substr(0, 60) << " at (" << lon << ", " << lat << "): "
                      << (back ? std::to_string((*back)[0] / kDeg) + ", " + std::to_string((*back)[1] / kDeg)
                               : back.error().message());
      }
    }
  }
}

}  // namespace tervane_projections::testing::families
