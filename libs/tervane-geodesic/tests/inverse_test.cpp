// The inverse problem: special cases, agreement with lines, and round trips
// with the direct problem.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>

#include "tervane_geodesic/geodesic.hpp"
#include "tervane_geodesic/line.hpp"

namespace tervane_geodesic {
namespace {

constexpr double kPi = std::numbers::pi;
const Geodesic kWgs84(6378137, 1 / 298.257223563);

// Difference of two angles in degrees, modulo 360.
double ang_err(double x, double y) { return std::fabs(std::remainder(x - y, 360.0)); }

TEST(GeodesicInverse, QuarterMeridianAndPoleToPole) {
  const InverseResult q = kWgs84.inverse(0, 0, 90, 0);
  EXPECT_NEAR(q.s12, 10001965.7293, 5e-5);
  EXPECT_EQ(q.azi1, 0);
  EXPECT_EQ(q.azi2, 0);

  const InverseResult p = kWgs84.inverse(-90, 0, 90, 0);
  EXPECT_NEAR(p.s12, 2 * q.s12, 1e-8);
  EXPECT_EQ(p.azi1, 0);

  // The sphere's quarter meridian is a pi / 2.
  const Geodesic sphere(6371000, 0);
  EXPECT_NEAR(sphere.inverse(0, 0, 90, 0).s12, 6371000 * kPi / 2, 1e-8);
}

TEST(GeodesicInverse, CoincidentPointsAndSameMeridian) {
  const GenInverseResult z = kWgs84.gen_inverse(30, 40, 30, 40);
  EXPECT_EQ(z.s12, 0);
  EXPECT_FALSE(std::signbit(z.s12));
  EXPECT_EQ(z.a12, 0);
  EXPECT_EQ(z.m12, 0);
  EXPECT_EQ(z.M12, 1);

  // Longitudes 0 and 360 are the same meridian.
  const InverseResult m = kWgs84.inverse(10, 0, 50, 360);
  const InverseResult m0 = kWgs84.inverse(10, 0, 50, 0);
  EXPECT_EQ(m.s12, m0.s12);
  EXPECT_EQ(m.azi1, 0);
  EXPECT_EQ(m.azi2, 0);
  // Southward along the meridian.
  const InverseResult s = kWgs84.inverse(50, 7, 10, 7);
  EXPECT_EQ(s.s12, m0.s12);
  EXPECT_EQ(std::fabs(s.azi1), 180);
}

TEST(GeodesicInverse, EquatorialLines) {
  // Up to (1 - f) 180 degrees of longitude the equator is the shortest path.
  const InverseResult e = kWgs84.inverse(0, 0, 0, 170);
  EXPECT_NEAR(e.s12, kWgs84.a() * 170 * kDegree, 1e-6);
  EXPECT_EQ(e.azi1, 90);
  EXPECT_EQ(e.azi2, 90);
  const InverseResult w = kWgs84.inverse(0, 10, 0, -20);
  EXPECT_EQ(w.azi1, -90);
  EXPECT_EQ(w.azi2, -90);

  // Nearly antipodal equatorial points: the shortest path leaves the equator
  // (over one of the poles' sides) and is shorter than the equatorial arc.
  const InverseResult a = kWgs84.inverse(0, 0, 0, 179.5);
  EXPECT_GT(std::fabs(a.azi1), 0.0);
  EXPECT_LT(std::fabs(a.azi1), 90.0);
  EXPECT_LT(a.s12, kWgs84.a() * 179.5 * kDegree);
  const DirectResult back = kWgs84.direct(0, 0, a.azi1, a.s12);
  EXPECT_NEAR(back.lat2, 0, 1e-12);
  EXPECT_NEAR(back.lon2, 179.5, 1e-12);

  // Exactly antipodal on the equator: the meridian over a pole.
  const InverseResult anti = kWgs84.inverse(0, 0, 0, 180);
  EXPECT_NEAR(anti.s12, 2 * 10001965.7293, 1e-4);
  EXPECT_EQ(std::fabs(anti.azi1), 0);
}

TEST(GeodesicInverse, NanInputsEndWithNanResults) {
  for (const auto& pts : {std::array<double, 4>{10, 20, NAN, 30}, std::array<double, 4>{NAN, 20, 10, 30},
                          std::array<double, 4>{10, NAN, 20, 30}, std::array<double, 4>{95, 0, 10, 30}}) {
    const GenInverseResult r = kWgs84.gen_inverse(pts[0], pts[1], pts[2], pts[3]);
    EXPECT_TRUE(std::isnan(r.s12));
    EXPECT_TRUE(std::isnan(r.azi1));
    EXPECT_TRUE(std::isnan(r.azi2));
  }
}

// Every output of the general inverse agrees with the line it describes.
TEST(GeodesicInverse, AgreesWithTheLineItDescribes) {
  struct Case {
    double lat1, lon1, lat2, lon2;
  };
  const Case cases[] = {
      {40.64, -73.78, 1.36, 103.99},  // long line
      {-30, 0, 29.9, 179.8},          // nearly antipodal
      {0, 0, 0.5, 179.5},             // nearly antipodal, astroid start
      {89.9, 10, 89.95, -120},        // across the pole
      {12, 34, 12.0001, 34.0001},     // short line, solved without iteration
      {-41, 175, -37, 179},
      {0, 0, 1e-10, 90},
  };
  for (const Geodesic& g : {kWgs84, Geodesic(6378137, -1 / 150.0), Geodesic(1, 1 / 30.0)}) {
    for (const Case& k : cases) {
      const GenInverseResult r = g.gen_inverse(k.lat1, k.lon1, k.lat2, k.lon2);
      const GeodesicLine l = g.line(k.lat1, k.lon1, r.azi1, caps::kAll);
      const Position p = l.gen_position(0, r.s12);
      const double scale = g.a();
      EXPECT_NEAR(p.lat2, k.lat2, 1e-11) << k.lat1 << " " << k.lon2 << " f " << g.f();
      EXPECT_LT(ang_err(p.lon2, k.lon2), 1e-11) << k.lat1 << " " << k.lon2 << " f " << g.f();
      EXPECT_LT(ang_err(p.azi2, r.azi2), 1e-9) << k.lat1 << " " << k.lon2 << " f " << g.f();
      EXPECT_NEAR(p.a12, r.a12, 1e-11) << k.lat1 << " " << k.lon2;
      EXPECT_NEAR(p.m12, r.m12, 1e-9 * scale) << k.lat1 << " " << k.lon2 << " f " << g.f();
      EXPECT_NEAR(p.M12, r.M12, 1e-9) << k.lat1 << " " << k.lon2;
      EXPECT_NEAR(p.M21, r.M21, 1e-9) << k.lat1 << " " << k.lon2;
      EXPECT_NEAR(p.S12, r.S12, 1e-8 * scale * scale) << k.lat1 << " " << k.lon2 << " f " << g.f();
    }
  }
}

struct Sweep {
  double max_ds = 0;       // distance error
  double max_dazi = 0;     // azimuth error (degrees) on well-conditioned lines
  double max_lateral = 0;  // azimuth error times the reduced length, per unit a
};

// Random lines, each solved by the direct problem and back by the inverse:
// a tenth start near a pole, a tenth are nearly antipodal, a tenth short.
//
// The end point is only known to the rounding of its coordinates in degrees
// (about 1e-16 of the radius), so an azimuth recovered from it is uncertain
// by that much over the reduced length m12: short and nearly antipodal lines
// are checked by the displacement their azimuth errors cause at the far end,
// the others (s12 and m12 above a tenth of the radius) directly.
Sweep direct_then_inverse(const Geodesic& g, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  // Shorter than every geodesic's cut point: pi b on an oblate ellipsoid,
  // somewhat below pi a on a prolate one.
  const double smax = (g.f() < 0 ? 0.99 : 0.999) * kPi * std::min(g.a(), g.b());
  Sweep out;
  for (int i = 0; i < 20000; ++i) {
    double lat1 = 180 * std::asin(2 * u(rng) - 1) / kPi;
    if (i % 10 == 0) lat1 = std::copysign(90 - std::pow(10.0, -6 * u(rng)), lat1);
    const double lon1 = 360 * u(rng) - 180;
    const double azi1 = 360 * u(rng) - 180;
    double s12 = smax * u(rng);
    if (i % 10 == 1) s12 = smax * (1 - 1e-3 * u(rng));
    if (i % 10 == 2) s12 = g.a() * std::pow(10.0, -6 * u(rng));
    const DirectResult d = g.direct(lat1, lon1, azi1, s12);
    const GenInverseResult r = g.gen_inverse(lat1, lon1, d.lat2, d.lon2);
    const double dazi = std::max(ang_err(r.azi1, azi1), ang_err(r.azi2, d.azi2));
    out.max_ds = std::max(out.max_ds, std::fabs(r.s12 - s12));
    out.max_lateral = std::max(out.max_lateral, dazi * kDegree * std::fabs(r.m12) / g.a());
    if (s12 > 0.1 * g.a() && std::fabs(r.m12) > 0.1 * g.a()) out.max_dazi = std::max(out.max_dazi, dazi);
  }
  return out;
}

TEST(GeodesicRoundTrip, DirectThenInverse) {
  // The unit ellipsoid, as the projections use it.
  const Sweep unit = direct_then_inverse(Geodesic(1, 1 / 298.257223563), 7);
  EXPECT_LT(unit.max_ds, 1e-14);
  EXPECT_LT(unit.max_dazi, 1e-12);
  EXPECT_LT(unit.max_lateral, 1e-14);

  // In metres, distances of up to 2e7 are themselves represented only to
  // about 4e-9: the round trip holds to a few units in their last place.
  for (const Geodesic& g : {kWgs84, Geodesic(6378137, -1 / 297.0)}) {
    const Sweep m = direct_then_inverse(g, 11);
    EXPECT_LT(m.max_ds, 2e-8) << g.f();
    EXPECT_LT(m.max_dazi, 1e-12) << g.f();
    EXPECT_LT(m.max_lateral, 1e-14) << g.f();
  }
}

TEST(GeodesicRoundTrip, InverseThenDirectNearTheAntipode) {
  // Point 2 within a fraction of a degree of the antipode of point 1, where
  // the start value comes from the astroid and the iteration is hardest.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const Geodesic& g : {kWgs84, Geodesic(6378137, -1 / 297.0)}) {
    for (int i = 0; i < 5000; ++i) {
      const double lat1 = 90 * u(rng);
      const double lon1 = 180 * u(rng);
      const double spread = std::pow(10.0, -1 - 5 * std::fabs(u(rng)));
      const double lat2 = std::clamp(-lat1 + spread * u(rng), -90.0, 90.0);
      const double lon2 = lon1 + 180 + spread * u(rng);
      const InverseResult r = g.inverse(lat1, lon1, lat2, lon2);
      ASSERT_TRUE(std::isfinite(r.s12)) << lat1 << " " << lon1 << " " << lat2 << " " << lon2;
      const DirectResult d = g.direct(lat1, lon1, r.azi1, r.s12);
      // Positions compared in metres along the ground.
      const double dlat = (d.lat2 - lat2) * kDegree * g.a();
      const double dlon = ang_err(d.lon2, lon2) * kDegree * g.a() * std::cos(lat2 * kDegree);
      EXPECT_LT(std::hypot(dlat, dlon), 1e-8) << lat1 << " " << lon1 << " " << lat2 << " " << lon2;
      EXPECT_LT(ang_err(d.azi2, r.azi2), 1e-9) << lat1 << " " << lon1 << " " << lat2 << " " << lon2;
    }
  }
}

// Far outside the flattenings the series are made for, the iteration still
// ends (by its bounded count if need be) with a finite answer.
TEST(GeodesicRoundTrip, StrongFlatteningEnds) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const Geodesic& g : {Geodesic(1, 0.3), Geodesic(1, -0.5), Geodesic(1, 0.9)}) {
    for (int i = 0; i < 2000; ++i) {
      const double lat1 = 90 * u(rng);
      const double lat2 = i % 2 ? -lat1 + 1e-3 * u(rng) : 90 * u(rng);
      const double lon2 = i % 2 ? 180 + 1e-3 * u(rng) : 180 * u(rng);
      const InverseResult r = g.inverse(lat1, 0, lat2, lon2);
      EXPECT_TRUE(std::isfinite(r.s12) && std::isfinite(r.azi1) && std::isfinite(r.azi2))
          << g.f() << ": " << lat1 << " " << lat2 << " " << lon2;
    }
  }
}

}  // namespace
}  // namespace tervane_geodesic
