// The cylindrical and satellite-tracking keys compiled from PROJ strings:
// every key builds, and every invertible one takes a grid of points over
// its domain forwards and back again.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tervane_engine/create.hpp"

namespace tervane_engine {
namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;

// The unit sphere and GRS80's shape on a unit semi-major axis, so that
// projected coordinates are in units of a.
constexpr const char* kSphere = " +R=1";
constexpr const char* kEllipsoid = " +a=1 +rf=298.257222101";

struct KeyCase {
  std::string params;  // the PROJ string without its ellipsoid
  bool sphere;         // round trip on the unit sphere
  bool ellipsoid;      // and on the unit ellipsoid
  // the grid of the round trip, degrees
  double lon_min, lon_max, lat_min, lat_max;
  // The space oblique Mercator stops its iterations at 1e-7 in the
  // transformed longitude, which leaves some 1e-8 in the round trip.
  double tol = 1e-9;
};

const std::vector<KeyCase>& invertible_keys() {
  static const std::vector<KeyCase> cases = {
      {"+proj=merc", true, true, -179, 179, -85, 85},
      {"+proj=merc +lat_ts=-30 +lon_0=10", true, true, -169, 189, -85, 85},
      {"+proj=webmerc", true, true, -179, 179, -85, 85},
      {"+proj=tobmerc +k_0=0.5", true, true, -179, 179, -85, 85},
      {"+proj=mill", true, true, -179, 179, -89, 89},
      {"+proj=gall", true, true, -179, 179, -89, 89},
      {"+proj=cc", true, true, -179, 179, -85, 85},
      {"+proj=comill", true, true, -179, 179, -90, 90},
      {"+proj=patterson", true, true, -179, 179, -90, 90},
      {"+proj=times", true, true, -179, 179, -89, 89},
      {"+proj=cea", true, true, -179, 179, -89.9, 89.9},
      {"+proj=cea +lat_ts=30", true, true, -179, 179, -89.9, 89.9},
      {"+proj=tcea +lat_0=10 +k_0=0.8", true, true, -80, 80, -80, 80},
      {"+proj=eqc +lat_ts=30 +lat_0=20", true, true, -179, 179, -90, 90},
      {"+proj=cass +lat_0=40 +lon_0=-75", true, true, -105, -45, -80, 80},
      {"+proj=cass +lat_0=40 +lon_0=-75 +hyperbolic", true, true, -85, -65, 20, 60},
      {"+proj=omerc +lat_0=45 +lonc=10 +alpha=30 +k_0=0.9996", true, true, -10, 30, 25, 65},
      {"+proj=omerc +lat_0=45 +lonc=10 +gamma=30", true, true, -10, 30, 25, 65},
      {"+proj=omerc +lat_0=-45 +lonc=10 +alpha=30 +gamma=10 +no_uoff", true, true, -10, 30, -65, -25},
      {"+proj=omerc +lat_0=45 +lonc=10 +alpha=30 +no_rot", true, true, -10, 30, 25, 65},
      {"+proj=omerc +lat_0=40 +lon_1=-10 +lat_1=35 +lon_2=20 +lat_2=50", true, true, -20, 30, 25, 60},
      {"+proj=ocea +lat_0=20 +lonc=30 +alpha=40 +k_0=1.2", true, true, 0, 60, -20, 60},
      {"+proj=ocea +lon_1=-10 +lat_1=10 +lon_2=30 +lat_2=40", true, true, -30, 50, -20, 60},
      {"+proj=somerc +lat_0=46.9524055555556 +lon_0=7.43958333333333 +k_0=1", true, true, -3, 17, 36, 56},
      {"+proj=somerc +lat_0=-30 +lon_0=20 +k_0=0.9", true, true, 5, 35, -50, -10},
      {"+proj=som +inc_angle=99.092 +ps_rev=0.071713 +asc_lon=128.87", true, true, -50, 50, -60, 60, 2e-8},
      {"+proj=lsat +lsat=5 +path=20", true, true, -100, 0, -60, 60, 2e-8},
      {"+proj=lsat +lsat=2 +path=100", true, true, -100, 0, -60, 60, 2e-8},
      {"+proj=misrsom +path=1", true, true, -100, 0, -60, 60, 2e-8},
      {"+proj=sch +plat_0=40 +plon_0=-100 +phdg_0=30 +h_0=500", true, true, -110, -90, 30, 50},
  };
  return cases;
}

Pj compile(const std::string& text) {
  auto r = create::create(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? std::string() : r.error().message());
  if (!r) throw std::runtime_error(text);
  return std::move(r).value();
}

double lon_diff(double a, double b) {
  double d = std::fmod(a - b, 2 * kPi);
  if (d > kPi) d -= 2 * kPi;
  if (d < -kPi) d += 2 * kPi;
  return d;
}

TEST(CylindricalKeys, EveryInvertibleKeyRoundTrips) {
  constexpr int kSteps = 12;
  for (const KeyCase& c : invertible_keys()) {
    for (int shape = 0; shape < 2; ++shape) {
      if (shape == 0 ? !c.sphere : !c.ellipsoid) continue;
      const std::string text = c.params + (shape == 0 ? kSphere : kEllipsoid);
      const Pj pj = compile(text);
      ASSERT_TRUE(pj.operation->has_inverse()) << text;
      int failures = 0;
      for (int i = 0; i <= kSteps; ++i) {
        for (int j = 0; j <= kSteps; ++j) {
          const double lon = (c.lon_min + (c.lon_max - c.lon_min) * i / kSteps) * kDeg;
          const double lat = (c.lat_min + (c.lat_max - c.lat_min) * j / kSteps) * kDeg;
          auto f = create::trans(pj, 1, {lon, lat, 0, 0});
          ASSERT_TRUE(f.has_value()) << text << " forward " << lon / kDeg << " " << lat / kDeg << ": "
                                     << f.error().message();
          auto b = create::trans(pj, -1, *f);
          ASSERT_TRUE(b.has_value()) << text << " inverse of " << lon / kDeg << " " << lat / kDeg << ": "
                                     << b.error().message();
          const bool ok = std::fabs(lon_diff((*b)[0], lon)) * std::cos(lat) <= c.tol &&
                          std::fabs((*b)[1] - lat) <= c.tol && std::fabs((*b)[2]) <= 1e-9;
          if (!ok && ++failures <= 3)
            ADD_FAILURE() << text << " at " << lon / kDeg << " " << lat / kDeg << " came back as "
                          << (*b)[0] / kDeg << " " << (*b)[1] / kDeg << " " << (*b)[2];
        }
      }
    }
  }
}

}  // namespace
}  // namespace tervane_engine
