/*
 * Tests the guarded inverse trigonometric functions and two meridian-arc series, one built from n
 * by pj_enfn and one built from es by proj_mdist_ini. Each builder returns a coefficient record
 * that the forward and inverse functions then need alongside the latitude or arc. Arcs are in
 * units of the semi-major axis, so a test multiplies by el.a to get metres. The results are held
 * against the sphere, published lengths, a numerical integral and, at the end, each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "tervane_core/ellipsoid.hpp"
#include "tervane_core/math/mdist.hpp"
#include "tervane_core/math/mlfn.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_core {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Ellipsoid wgs84() { return *Ellipsoid::named("WGS84"); }

TEST(Trig, GuardedInverses) {
  // An argument rounded slightly past 1 must give exactly pi/2, where std::asin would return NaN.
  EXPECT_EQ(aasin(1.0000000001), kPi / 2);
  EXPECT_EQ(aasin(-1.0), -kPi / 2);
  EXPECT_EQ(aasin(0.5), std::asin(0.5));
  EXPECT_EQ(aacos(-1.5), kPi);
  EXPECT_EQ(aacos(1.0), 0.0);
  EXPECT_EQ(aacos(0.5), std::acos(0.5));
  EXPECT_TRUE(std::isnan(aasin(kNaN)));
  EXPECT_TRUE(std::isnan(aacos(kNaN)));
}

TEST(Trig, Atan2IsZeroOnlyBelow1e50OnBothAxes) {
  // Both arguments are under the threshold, so the result is 0 although std::atan2 would give 3
  // pi/4 for this direction. One larger argument is enough to restore the ordinary result.
  EXPECT_EQ(aatan2(1e-51, -1e-51), 0.0);
  EXPECT_EQ(aatan2(1e-49, -1e-49), 3 * kPi / 4);
  EXPECT_EQ(aatan2(1e-51, -1e-49), std::atan2(1e-51, -1e-49));
  // The bound itself is not below the threshold: 1e-50 still gives pi/2.
  EXPECT_EQ(aatan2(1e-50, 0.0), kPi / 2);
  EXPECT_TRUE(std::isnan(aatan2(kNaN, 0.0)));
}

TEST(Mlfn, SphereIsIdentity) {
  auto en = pj_enfn(0.0);
  ASSERT_TRUE(en.has_value());
  EXPECT_EQ(en->data[0], 1.0);
  for (double phi : {-1.5, -0.3, 0.0, 0.7, 1.5707963267948966}) {
    // Equality is exact because with n = 0 the correction terms must vanish entirely, not merely
    // become small.
    EXPECT_EQ(pj_mlfn(phi, std::sin(phi), std::cos(phi), *en), phi);
    EXPECT_EQ(pj_inv_mlfn(phi, *en), phi);
  }
}

// Published arcs of the WGS84 meridian: 45 degrees to 0.1 mm; the quarter
// meridian is published rounded to the millimetre (10001965.7293 m).
TEST(Mlfn, Wgs84MeridianArcs) {
  const Ellipsoid el = wgs84();
  auto en = pj_enfn(el.n);
  ASSERT_TRUE(en.has_value());
  const double phi45 = kPi / 4;
  EXPECT_NEAR(el.a * pj_mlfn(phi45, std::sin(phi45), std::cos(phi45), *en), 4984944.378, 1e-4);
  const double pole = kPi / 2;
  const double quarter = pj_mlfn(pole, std::sin(pole), std::cos(pole), *en);
  EXPECT_NEAR(el.a * quarter, 10001965.729, 5e-4);
  EXPECT_NEAR(el.a * quarter, 10001965.7293, 1e-4);
  // At the pole the periodic part of the series has to fade out, leaving the leading coefficient
  // times pi/2.
  EXPECT_NEAR(quarter, en->data[0] * kPi / 2, 1e-15);
  EXPECT_EQ(en->data[0], pj_rectifying_radius(el.n));
}

// Against a direct quadrature of the meridian radius of curvature
// M = (1 - es) / (1 - es sin^2)^(3/2), so that a wrong coefficient shows.
TEST(Mlfn, AgreesWithQuadratureAndInvertsToMachinePrecision) {
  const Ellipsoid el = wgs84();
  auto en = *pj_enfn(el.n);
  // The integrand for a semi-major axis of 1, so its integral compares directly with pj_mlfn.
  auto M = [&](double p) {
    const double s = std::sin(p);
    return el.one_es / std::pow(1 - el.es * s * s, 1.5);
  };
  for (double phi : {0.1, 0.5, 1.0, 1.3, 1.5, kPi / 2}) {
    // Composite Simpson with 2000 panels: error far below 1e-13.
    const int n = 2000;
    double sum = M(0) + M(phi);
    // Simpson weights are 1 at both ends, 4 at odd and 2 at even points, which requires an even n.
    // The step is phi / n, hence the final factor phi / (3 * n).
    for (int i = 1; i < n; ++i) sum += (i % 2 ? 4 : 2) * M(phi * i / n);
    const double ref = sum * phi / (3 * n);
    EXPECT_NEAR(pj_mlfn(phi, std::sin(phi), std::cos(phi), en), ref, 1e-13) << phi;
  }
  double worst = 0;
  // Covers pole to pole in steps of 0.09 degrees, both poles and the equator included.
  for (int i = -1000; i <= 1000; ++i) {
    const double phi = kPi / 2 * i / 1000;
    const double m = pj_mlfn(phi, std::sin(phi), std::cos(phi), en);
    worst = std::fmax(worst, std::fabs(pj_inv_mlfn(m, en) - phi));
  }
  EXPECT_LE(worst, 1e-15);
  EXPECT_TRUE(std::isfinite(pj_inv_mlfn(1e300, en)));
}

TEST(Mdist, SphereRecord) {
  const MDist md = proj_mdist_ini(0.0);
  // nb is the index of the last coefficient in use, so coefficients() holds nb + 1 entries: one
  // here, seven when nb is 6.
  EXPECT_EQ(md.nb, 0u);
  EXPECT_EQ(md.big_e, 1.0);
  EXPECT_EQ(md.b[0], 0.0);
  EXPECT_EQ(md.coefficients().size(), 1u);
  EXPECT_EQ(md.debug(), "MDist { nb: 0, es: 0, big_e: 1, b: [0] }");
  EXPECT_EQ(proj_inv_mdist(0.75, md), 0.75);
  EXPECT_EQ(proj_mdist(0.75, std::sin(0.75), std::cos(0.75), md), 0.75);
}

TEST(Mdist, Grs80StopsAtSevenTermsAndMatchesTheOtherSeries) {
  const Ellipsoid el = *Ellipsoid::named("GRS80");
  const MDist md = proj_mdist_ini(el.es);
  EXPECT_EQ(md.nb, 6u);
  EXPECT_EQ(md.coefficients().size(), 7u);
  // Entries past nb must stay zero.
  for (std::size_t k = 7; k < MDist::kMaxCoeffs; ++k) EXPECT_EQ(md.b[k], 0.0);
  const EnFn en = *pj_enfn(el.n);
  for (int i = -90; i <= 90; i += 5) {
    const double phi = i * kPi / 180;
    const double s = std::sin(phi), c = std::cos(phi);
    const double d = proj_mdist(phi, s, c, md);
    // Two independent series for the same arc.
    EXPECT_NEAR(d, pj_mlfn(phi, s, c, en), 2e-13) << i;
    EXPECT_NEAR(proj_inv_mdist(d, md), phi, 1e-14) << i;
  }
}

TEST(Mdist, StrongFlatteningUsesMoreTermsAndStillInverts) {
  // es = 0.5 means b/a is about 0.707, far flatter than the Earth, so the series needs more terms
  // to settle.
  const MDist md = proj_mdist_ini(0.5);
  EXPECT_GT(md.nb, 6u);
  EXPECT_LE(md.nb, 19u);
  for (double phi : {-1.2, 0.4, 1.0}) {
    const double d = proj_mdist(phi, std::sin(phi), std::cos(phi), md);
    EXPECT_NEAR(proj_inv_mdist(d, md), phi, 1e-13);
  }
}

TEST(Mlfn, DebugForm) {
  const EnFn en{{1, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -2}};
  EXPECT_EQ(en.debug(), "EnFn { data: [1, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -2] }");
}

}  // namespace
}  // namespace tervane_core
