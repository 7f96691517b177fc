// Set-up, angle helpers, the direct problem and lines.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "tervane_geodesic/geodesic.hpp"
#include "tervane_geodesic/line.hpp"
#include "tervane_geodesic/series.hpp"

namespace tervane_geodesic {
namespace {

constexpr double kPi = std::numbers::pi;
// WGS84 with its semi-major axis in metres, so distances used with it below are in metres too.
const Geodesic kWgs84(6378137, 1 / 298.257223563);

TEST(GeodesicSetup, Wgs84ConstantsAndDebugForm) {
  EXPECT_EQ(kWgs84.n(), 0.0016792203863837047);
  EXPECT_DOUBLE_EQ(kWgs84.b(), 6356752.314245179);
  // The authalic radius squared.
  EXPECT_NEAR(std::sqrt(kWgs84.c2()), 6371007.1809, 1e-4);

  const std::string d = kWgs84.debug();
  // rfind from position 0 can only match at the start, which makes this a prefix test.
  EXPECT_EQ(d.rfind("Geodesic { a: 6378137, f: ", 0), 0u) << d;
  // Searching on from the last hit makes the order of the fields part of the check.
  std::size_t pos = 0;
  for (const char* name : {"a:", "f:", "f1:", "e2:", "ep2:", "n:", "b:", "c2:", "etol2:", "a3x: [", "c3x: [",
                           "c4x: ["}) {
    const std::size_t at = d.find(std::string(" ") + name, pos);
    // Fatal, because npos + 1 wraps to 0 and the later searches would start over.
    ASSERT_NE(at, std::string::npos) << name << " in " << d;
    pos = at + 1;
  }
}

TEST(GeodesicSetup, SphereAndProlateCoefficients) {
  // With radius 2 rather than 1, c2 = 4 shows that the radius is squared.
  const Geodesic sphere(2, 0);
  EXPECT_EQ(sphere.n(), 0);
  EXPECT_EQ(sphere.c2(), 4);
  EXPECT_EQ(sphere.ep2(), 0);
  // With n = 0 the series in eps vanish beyond the leading A3 term.
  EXPECT_EQ(sphere.a3x()[5], 1);
  EXPECT_EQ(sphere.a3x()[4], -0.5);

  // A prolate ellipsoid: the authalic radius lies between the two axes.
  const Geodesic prolate(1, -1.0 / 150);
  EXPECT_LT(prolate.n(), 0);
  EXPECT_GT(prolate.c2(), 1);
  EXPECT_LT(prolate.c2(), prolate.b() * prolate.b());
}

TEST(GeodesicAngles, NormalizeRoundAndExactTrigonometry) {
  // A half turn keeps the sign of its input, so 540 gives 180 but -540 gives -180.
  EXPECT_EQ(ang_normalize(-180), -180);
  EXPECT_EQ(ang_normalize(180), 180);
  EXPECT_EQ(ang_normalize(540), 180);
  EXPECT_EQ(ang_normalize(-540), -180);
  EXPECT_EQ(ang_normalize(370), 10);
  EXPECT_TRUE(std::isnan(ang_normalize(INFINITY)));

  // Small angles snap to a grid of 2^-57 degrees: 1e-10 lies nearest to 14411519 steps, which is
  // the value expected, and 1e-20 falls to 0.
  EXPECT_EQ(ang_round(1e-20), 0);
  EXPECT_EQ(ang_round(1e-10), 1.000000013351432e-10);
  EXPECT_EQ(ang_round(-1e-10), -1.000000013351432e-10);
  EXPECT_EQ(ang_round(0.1), 0.1);

  EXPECT_TRUE(std::isnan(lat_fix(91)));
  EXPECT_EQ(lat_fix(-90), -90);

  struct Case {
    double x, s, c;
  };
  // EXPECT_DOUBLE_EQ takes -0.0 and 0 as equal, so the sign of a zero sine is checked separately
  // below; a zero cosine must not be negative.
  for (const Case& k : {Case{0, 0, 1}, Case{90, 1, 0}, Case{180, 0, -1}, Case{270, -1, 0}, Case{-90, -1, 0},
                        Case{360, 0, 1}, Case{-720, -0.0, 1}, Case{30, 0.5, std::sqrt(3.0) / 2}}) {
    double s;
    double c;
    sincosd(k.x, s, c);
    EXPECT_DOUBLE_EQ(s, k.s) << k.x;
    EXPECT_DOUBLE_EQ(c, k.c) << k.x;
    EXPECT_FALSE(std::signbit(c) && c == 0) << k.x;
  }
  double s;
  double c;
  sincosd(-0.0, s, c);
  EXPECT_TRUE(std::signbit(s));
  sincosd(-180, s, c);
  EXPECT_TRUE(std::signbit(s));
  sincosd(30, s, c);
  double s2;
  double c2;
  sincosd(-30, s2, c2);
  EXPECT_EQ(s, -s2);
  EXPECT_EQ(c, c2);

  EXPECT_EQ(atan2d(1, 1), 45);
  EXPECT_EQ(atan2d(1, -1), 135);
  EXPECT_EQ(atan2d(-1, -1), -135);
  // The sign of a zero y picks the side of the cut at 180 degrees.
  EXPECT_EQ(atan2d(0.0, -1), 180);
  EXPECT_EQ(atan2d(-0.0, -1), -180);
  EXPECT_EQ(atan2d(1, 0), 90);
  EXPECT_EQ(atan2d(-1, 0), -90);
}

TEST(GeodesicSeries, ClenshawSumsMatchDirectSums) {
  // Seven entries serve both sums: the sine series reads c[1] to c[6], the cosine series c[0] to
  // c[5].
  const double c[7] = {0.3, 0.2, -0.1, 0.05, 0.02, -0.01, 0.004};
  const double x = 0.7;
  double sin_sum = 0;
  double cos_sum = 0;
  for (int l = 1; l <= 6; ++l) sin_sum += c[l] * std::sin(2 * l * x);
  for (int l = 0; l < 6; ++l) cos_sum += c[l] * std::cos((2 * l + 1) * x);
  EXPECT_NEAR(series::sin_cos_series(true, std::sin(x), std::cos(x), c, 6), sin_sum, 1e-15);
  EXPECT_NEAR(series::sin_cos_series(false, std::sin(x), std::cos(x), c, 6), cos_sum, 1e-15);
  // Odd lengths take the extra leading term.
  double sin5 = 0;
  for (int l = 1; l <= 5; ++l) sin5 += c[l] * std::sin(2 * l * x);
  EXPECT_NEAR(series::sin_cos_series(true, std::sin(x), std::cos(x), c, 5), sin5, 1e-15);
}

TEST(GeodesicDirect, SphereQuarterEquatorAndMeridian) {
  const double a = 6371000;
  const Geodesic sphere(a, 0);
  const DirectResult e = sphere.direct(0, 0, 90, a * kPi / 2);
  EXPECT_NEAR(e.lat2, 0, 1e-13);
  EXPECT_NEAR(e.lon2, 90, 1e-13);
  EXPECT_NEAR(e.azi2, 90, 1e-13);

  const DirectResult m = sphere.direct(0, 10, 0, a * kPi / 4);
  EXPECT_NEAR(m.lat2, 45, 1e-13);
  // Longitude and azimuth do not change along this meridian, so they are compared exactly.
  EXPECT_EQ(m.lon2, 10);
  EXPECT_EQ(m.azi2, 0);

  // Reduced length and scale take their spherical values.
  const GeodesicLine l = sphere.line(20, 30, 40, caps::kAll);
  // The distance a is an arc of one radian, about 57.3 degrees, so m12 is a sin 1 and both scales
  // are cos 1.
  const Position p = l.gen_position(0, a);
  EXPECT_NEAR(p.m12, a * std::sin(1.0), 1e-6);
  EXPECT_NEAR(p.M12, std::cos(1.0), 1e-15);
  EXPECT_NEAR(p.M21, std::cos(1.0), 1e-15);
  EXPECT_NEAR(p.a12, 1 / kDegree, 1e-12);
}

TEST(GeodesicDirect, InvalidInputsGiveNan) {
  // lat_fix turns a latitude beyond the pole into NaN, which must reach all three results.
  const DirectResult d = kWgs84.direct(91, 0, 30, 1000);
  EXPECT_TRUE(std::isnan(d.lat2));
  EXPECT_TRUE(std::isnan(d.lon2));
  EXPECT_TRUE(std::isnan(d.azi2));
  const DirectResult n = kWgs84.direct(10, 0, NAN, 1000);
  EXPECT_TRUE(std::isnan(n.lat2) && std::isnan(n.lon2) && std::isnan(n.azi2));
  const DirectResult inf = kWgs84.direct(10, 0, 30, INFINITY);
  EXPECT_TRUE(std::isnan(inf.lat2));
}

TEST(GeodesicLineTest, DistanceInputNeedsItsCapability) {
  const GeodesicLine l = kWgs84.line(10, 20, 30, caps::kLatitude | caps::kLongitude);
  // This line cannot turn a distance into an arc, so all nine fields are NaN, even the latitude
  // and longitude it was prepared for.
  const Position byDistance = l.gen_position(0, 1e6);
  for (double v : {byDistance.a12, byDistance.lat2, byDistance.lon2, byDistance.azi2, byDistance.s12,
                   byDistance.m12, byDistance.M12, byDistance.M21, byDistance.S12})
    EXPECT_TRUE(std::isnan(v));

  // An arc length needs no reverted series, so the same line works here.
  const Position byArc = l.gen_position(kArcMode, 9);
  EXPECT_EQ(byArc.a12, 9);
  EXPECT_TRUE(std::isfinite(byArc.lat2));
  EXPECT_TRUE(std::isfinite(byArc.lon2));
  EXPECT_EQ(byArc.s12, 0);  // not prepared

  // The same point as a line prepared for everything.
  const GeodesicLine full = kWgs84.line(10, 20, 30, caps::kAll);
  const Position ref = full.gen_position(kArcMode, 9);
  // Exact equality: preparing more outputs must not change the shared ones by a single bit.
  EXPECT_EQ(byArc.lat2, ref.lat2);
  EXPECT_EQ(byArc.lon2, ref.lon2);
  // The distance found for 9 degrees of arc must lead back to 9 degrees through the reverted
  // series.
  const Position back = full.gen_position(0, ref.s12);
  EXPECT_NEAR(back.a12, 9, 1e-13);
  EXPECT_NEAR(back.lat2, ref.lat2, 1e-13);

  // Caps 0 prepares latitude, longitude, azimuth and positions by distance.
  const GeodesicLine dflt = kWgs84.line(10, 20, 30, 0);
  const Position p = dflt.position(ref.s12);
  EXPECT_NEAR(p.lat2, ref.lat2, 1e-13);
  EXPECT_NEAR(p.lon2, ref.lon2, 1e-13);
  EXPECT_EQ(p.m12, 0);
}

TEST(GeodesicLineTest, UnrolledLongitudesCountTurns) {
  const GeodesicLine eastward = kWgs84.line(0, 0, 90, caps::kAll);
  // Two turns and 1e6 m more. The excess is 1e6 / a radians, about 8.98 degrees, so lon2 is near
  // 728.98 unrolled and 8.98 reduced.
  const double twice = 2 * 2 * kPi * kWgs84.a() + 1e6;
  const Position unrolled = eastward.gen_position(caps::kLongUnroll, twice);
  const Position reduced = eastward.gen_position(0, twice);
  EXPECT_GT(unrolled.lon2, 720);
  EXPECT_GE(reduced.lon2, -180);
  EXPECT_LE(reduced.lon2, 180);
  EXPECT_NEAR(unrolled.lon2 - 720, reduced.lon2, 1e-9);

  // A line inclined to the equator, twice around: the unrolled longitude
  // grows steadily and agrees with the reduced one modulo 360.
  const GeodesicLine inclined = kWgs84.line(-30, 170, 70, caps::kAll);
  double previous = 170;
  // Steps of 5000 km, about 45 degrees of arc, stay well below a turn; 18 of them make 90000 km,
  // somewhat over two circuits of about 40000 km.
  for (int k = 1; k <= 18; ++k) {
    const double s = k * 5e6;
    const Position u = inclined.gen_position(caps::kLongUnroll, s);
    const Position r = inclined.gen_position(0, s);
    EXPECT_GT(u.lon2, previous);
    previous = u.lon2;
    EXPECT_NEAR(std::remainder(u.lon2 - r.lon2, 360.0), 0, 1e-9);
  }
  EXPECT_GT(previous, 170 + 720);
}

}  // namespace
}  // namespace tervane_geodesic
