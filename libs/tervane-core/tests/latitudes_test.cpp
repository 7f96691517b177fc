/*
 * Checks the latitude mathematics under the projections: series between auxiliary latitudes, the
 * conformal and authalic functions with their inverses, the Gauss sphere and a small complex type.
 * Where a closed form exists it serves as the reference; elsewhere a function is checked by
 * running its inverse and coming back to the start. Limits get their own cases: sphere, poles,
 * strong flattening, infinity and NaN.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "tervane_core/ellipsoid.hpp"
#include "tervane_core/math/authalic.hpp"
#include "tervane_core/math/auxlat.hpp"
#include "tervane_core/math/complex.hpp"
#include "tervane_core/math/gauss.hpp"
#include "tervane_core/math/phi2.hpp"
#include "tervane_core/math/tsfn.hpp"

namespace tervane_core {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Dereferences the lookup directly, so the name has to exist in the table.
Ellipsoid wgs84() { return *Ellipsoid::named("WGS84"); }

// Fails the running test without stopping it if the pair is unsupported, and then returns the
// array as it stands.
std::array<double, 6> coeffs(unsigned in, unsigned out, double n) {
  std::array<double, 6> F{};
  auto r = pj_auxlat_coeffs(in, out, F, n);
  EXPECT_TRUE(r.has_value()) << in << "->" << out;
  return F;
}

// Closed forms of the auxiliary latitudes, as references for the series.
double conformal(double phi, double e) { return 2 * std::atan(1 / pj_tsfn(phi, std::sin(phi), e)) - kPi / 2; }
// The ratio of q to its polar value is the sine of the authalic latitude, so phi = pi/2 gives
// asin(1) = pi/2.
double authalic(double phi, double e, double one_es) {
  return std::asin(pj_qsfn(std::sin(phi), e, one_es) / pj_qsfn(1, e, one_es));
}

TEST(AuxLat, UnsupportedPairsFailAndLeaveTheOutputAlone) {
  // Includes pairs with equal ends and, with 6, an index past the last kind of latitude.
  const unsigned pairs[][2] = {{0, 0}, {1, 0}, {0, 2}, {5, 3}, {3, 3}, {6, 0}, {0, 6}};
  for (const auto& p : pairs) {
    std::array<double, 6> F;
    // 7.0 is a marker: if a failing call wrote anything, even zeros, the loop below would see it.
    F.fill(7.0);
    auto r = pj_auxlat_coeffs(p[0], p[1], F, 0.0017);
    ASSERT_FALSE(r.has_value()) << p[0] << "->" << p[1];
    EXPECT_EQ(r.error().kind(), ProjError::IllegalParameterValue);
    for (double f : F) EXPECT_EQ(f, 7.0);
  }
}

TEST(AuxLat, SphereAndShortOutputs) {
  // Every coefficient carries a power of n, so all vanish on a sphere and the conversion becomes
  // the identity.
  for (double f : coeffs(AuxGeographic, AuxRectifying, 0.0)) EXPECT_EQ(f, 0.0);
  std::array<double, 6> F;
  F.fill(7.0);
  ASSERT_TRUE(pj_auxlat_coeffs(AuxGeographic, AuxConformal, std::span<double>(F).first(3), 0.0017).has_value());
  // The length of the span limits how many coefficients are written: the third is set, the fourth
  // keeps its marker.
  EXPECT_NE(F[2], 7.0);
  EXPECT_EQ(F[3], 7.0);
  EXPECT_EQ(F[5], 7.0);
  // Leading term of geographic -> rectifying: -3n/2.
  EXPECT_NEAR(coeffs(AuxGeographic, AuxRectifying, 1e-4)[0], -1.5e-4, 1e-12);
}

TEST(AuxLat, ConvertEdgeCases) {
  const double F[] = {0.1, 0.01};
  EXPECT_EQ(pj_auxlat_convert(0.3, F, 0), 0.3);
  // Terms past the end of F count as zero.
  EXPECT_EQ(pj_auxlat_convert(0.3, F, 2), pj_auxlat_convert(0.3, F, 5));
  // The series adds F[k] * sin(2(k + 1) * phi), hence the angles 0.6 and 1.2 for phi = 0.3.
  EXPECT_NEAR(pj_auxlat_convert(0.3, F, 2), 0.3 + 0.1 * std::sin(0.6) + 0.01 * std::sin(1.2), 1e-16);
  // The _sc form takes the sine and cosine from the caller and must give the same bits.
  EXPECT_EQ(pj_auxlat_convert(0.3, F, 2), pj_auxlat_convert_sc(0.3, std::sin(0.3), std::cos(0.3), F, 2));
}

// Every stored series against the closed forms (or against its partner
// series), on WGS84 and on a strongly flattened ellipsoid, so that a wrong
// table entry shows.
TEST(AuxLat, EverySeriesAgreesWithTheClosedForms) {
  for (double rf : {298.257223563, 30.0}) {
    const Ellipsoid el = *Ellipsoid::from_a_rf(1.0, rf);
    const double n = el.n;
    // The first harmonic left out is of order n^7. For rf = 30, n is about 0.017 and n^7 about
    // 4e-13, so truncation dominates; on WGS84 it is near 4e-20 and only rounding remains.
    const double tol = rf > 100 ? 5e-15 : 1e-11;
    const auto to_rect = coeffs(AuxGeographic, AuxRectifying, n);
    const auto from_rect = coeffs(AuxRectifying, AuxGeographic, n);
    const auto to_conf = coeffs(AuxGeographic, AuxConformal, n);
    const auto from_conf = coeffs(AuxConformal, AuxGeographic, n);
    const auto to_auth = coeffs(AuxGeographic, AuxAuthalic, n);
    const auto from_auth = coeffs(AuxAuthalic, AuxGeographic, n);
    const auto rect_conf = coeffs(AuxRectifying, AuxConformal, n);
    const auto conf_rect = coeffs(AuxConformal, AuxRectifying, n);
    for (int deg = -85; deg <= 85; deg += 17) {
      const double phi = deg * kPi / 180;
      const double chi = conformal(phi, el.e);
      const double beta = authalic(phi, el.e, el.one_es);
      // The rectifying latitude has no elementary closed form, so mu comes from one of the series
      // under test. It is then cross-checked by going back to phi and on to the conformal
      // latitude.
      const double mu = pj_auxlat_convert(phi, to_rect, 6);
      EXPECT_NEAR(pj_auxlat_convert(phi, to_conf, 6), chi, tol) << deg;
      EXPECT_NEAR(pj_auxlat_convert(chi, from_conf, 6), phi, tol) << deg;
      EXPECT_NEAR(pj_auxlat_convert(phi, to_auth, 6), beta, tol) << deg;
      EXPECT_NEAR(pj_auxlat_convert(beta, from_auth, 6), phi, tol) << deg;
      EXPECT_NEAR(pj_auxlat_convert(mu, from_rect, 6), phi, tol) << deg;
      EXPECT_NEAR(pj_auxlat_convert(mu, rect_conf, 6), chi, tol) << deg;
      EXPECT_NEAR(pj_auxlat_convert(chi, conf_rect, 6), mu, tol) << deg;
    }
  }
}

TEST(Tsfn, ValuesAndInverse) {
  const Ellipsoid el = wgs84();
  EXPECT_EQ(pj_tsfn(0.0, 0.0, el.e), 1.0);
  EXPECT_NEAR(pj_tsfn(kPi / 2, 1.0, el.e), 0.0, 1e-16);
  for (double phi : {-1.4, -0.5, 0.2, 1.1}) {
    // On a sphere the function is tan(pi/4 - phi/2). The tolerance is relative because the value
    // runs from about 0.09 to nearly 12 over these latitudes.
    const double ref = std::tan(kPi / 4 - phi / 2);
    EXPECT_NEAR(pj_tsfn(phi, std::sin(phi), 0.0), ref, 1e-15 * ref);
  }
  for (int deg = -89; deg <= 89; deg += 8) {
    const double phi = deg * kPi / 180;
    EXPECT_NEAR(pj_phi2(pj_tsfn(phi, std::sin(phi), el.e), el.e), phi, 2e-15) << deg;
  }
}

TEST(Phi2, LargeArgumentsSkipNewton) {
  const double e = wgs84().e;
  // Start value beyond 2^27: returned as it is.
  EXPECT_EQ(pj_sinhpsi2tanphi(1e10, e), 1e10 * std::exp(e * std::atanh(e)));
  // Infinity has to return at once and NaN has to pass through; neither may enter the Newton loop
  // and spoil or prolong it.
  EXPECT_EQ(pj_sinhpsi2tanphi(HUGE_VAL, e), HUGE_VAL);
  EXPECT_TRUE(std::isnan(pj_sinhpsi2tanphi(kNaN, e)));
  // Just above 70 the other start value is used and Newton still converges.
  const double tau = pj_sinhpsi2tanphi(100.0, e);
  // Puts the result back into the forward equation: tau * sqrt(1 + sig^2) - sig * sqrt(1 + tau^2)
  // must reproduce the 100 that went in.
  const double tau1 = std::sqrt(1 + tau * tau);
  const double sig = std::sinh(e * std::atanh(e * tau / tau1));
  EXPECT_NEAR(std::sqrt(1 + sig * sig) * tau - sig * tau1, 100.0, 1e-12);
}

TEST(Qsfn, SphereAndPole) {
  EXPECT_EQ(pj_qsfn(0.3, 0.0, 1.0), 0.6);
  // So small an e counts as a sphere, giving 2 * 0.3. NaN also ends in the spherical case, since
  // it compares false with any threshold.
  EXPECT_EQ(pj_qsfn(0.3, 1e-8, 1.0), 0.6);
  EXPECT_EQ(pj_qsfn(0.3, kNaN, 1.0), 0.6);
  // With e = 1 at the pole the denominator 1 - (e sin(phi))^2 is zero; the result is HUGE_VAL and
  // not NaN.
  EXPECT_EQ(pj_qsfn(1.0, 1.0, 0.0), HUGE_VAL);
}

TEST(Authalic, TerrestrialSeries) {
  const Ellipsoid el = wgs84();
  auto apa = pj_authalic_lat_compute_coeffs(el.n, el.e, el.es, el.one_es);
  ASSERT_TRUE(apa.has_value());
  // The flag tells the forward and inverse functions which route to take, so the coefficients and
  // the flag belong together.
  EXPECT_TRUE(apa->series_valid);
  const double qp = pj_qsfn(1, el.e, el.one_es);
  for (int deg = -90; deg <= 90; deg += 10) {
    const double phi = deg * kPi / 180;
    const double beta = pj_authalic_lat(phi, std::sin(phi), std::cos(phi), *apa, qp);
    if (std::abs(deg) < 90) {
      EXPECT_NEAR(beta, authalic(phi, el.e, el.one_es), 5e-15) << deg;
    }
    EXPECT_NEAR(pj_authalic_lat_inverse(beta, *apa, qp), phi, 5e-15) << deg;
  }
}

TEST(Authalic, StrongFlatteningUsesClosedFormAndNewton) {
  const Ellipsoid el = *Ellipsoid::from_a_rf(1.0, 25.0);  // n about 0.02
  auto apa = pj_authalic_lat_compute_coeffs(el.n, el.e, el.es, el.one_es);
  ASSERT_TRUE(apa.has_value());
  EXPECT_FALSE(apa->series_valid);
  // When the series is not used its coefficients stay zero, so they must not be applied without
  // looking at series_valid.
  for (double f : apa->fwd) EXPECT_EQ(f, 0.0);
  const double qp = pj_qsfn(1, el.e, el.one_es);
  EXPECT_EQ(pj_authalic_lat(kPi / 2, 1.0, 0.0, *apa, qp), kPi / 2);
  // A q slightly beyond qp is clamped, not NaN.
  EXPECT_EQ(pj_authalic_lat(kPi / 2, 1.0, 0.0, *apa, qp * (1 - 1e-15)), kPi / 2);
  for (int deg = -85; deg <= 85; deg += 10) {
    const double phi = deg * kPi / 180;
    const double beta = pj_authalic_lat(phi, std::sin(phi), std::cos(phi), *apa, qp);
    // Exact, because beyond the range of the series the library evaluates the same closed form as
    // the reference above.
    EXPECT_EQ(beta, authalic(phi, el.e, el.one_es));
    EXPECT_NEAR(pj_authalic_lat_inverse(beta, *apa, qp), phi, 1e-14) << deg;
  }
}

TEST(Gauss, RoundTrip) {
  const Ellipsoid el = *Ellipsoid::named("bessel");
  for (double phi0 : {0.9, -0.3, 0.0}) {
    auto setup = pj_gauss_ini(el.e, phi0);
    ASSERT_TRUE(setup.has_value());
    // rc is the geometric mean of the two principal radii of curvature at phi0, for a semimajor
    // axis of 1.
    EXPECT_NEAR(setup->rc, std::sqrt(el.one_es) / (1 - el.es * std::sin(phi0) * std::sin(phi0)), 1e-16);
    for (double phi : {-1.2, -0.1, 0.5, 1.4}) {
      // s holds longitude and latitude on the Gauss sphere. The inverse needs the same setup,
      // since its constants depend on phi0.
      const Xy s = pj_gauss(0.2, phi, setup->gauss);
      auto back = pj_inv_gauss(s[0], s[1], setup->gauss);
      ASSERT_TRUE(back.has_value());
      EXPECT_NEAR((*back)[0], 0.2, 1e-14);
      EXPECT_NEAR((*back)[1], phi, 1e-14);
    }
    // The origin maps to chi0.
    EXPECT_NEAR(pj_gauss(0.0, phi0, setup->gauss)[1], setup->chi0, 1e-15);
  }
}

TEST(Gauss, SouthPoleOriginAndFailures) {
  const double e = wgs84().e;
  auto setup = pj_gauss_ini(e, -kPi / 2);
  ASSERT_TRUE(setup.has_value());
  const Gauss& g = setup->gauss;
  // At the south pole sin(phi0) = -1, so the ratio (1 - e sin) / (1 + e sin) turns into (1 + e) /
  // (1 - e), and k is the reciprocal of its power.
  EXPECT_EQ(g.k, 1 / std::pow((1 + e) / (1 - e), g.ratexp));

  // e = 1 at a pole makes 1 - es * sin^2 zero, so rc and the other constants do not exist and the
  // setup is refused.
  auto degenerate = pj_gauss_ini(1.0, kPi / 2);
  ASSERT_FALSE(degenerate.has_value());
  EXPECT_EQ(degenerate.error().kind(), ProjError::IllegalParameterValue);

  // A NaN latitude can never satisfy the convergence test, so the inverse reports NoConvergence
  // instead of returning NaN as a result.
  auto nan = pj_inv_gauss(0.0, kNaN, pj_gauss_ini(e, 0.5)->gauss);
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().kind(), ProjError::NoConvergence);
}

TEST(Complex, TextbookArithmetic) {
  const Complex a{1, 2}, b{3, 4};
  EXPECT_EQ(a * b, (Complex{-5, 10}));
  // Multiplying by the conjugate gives (1 + 2i)(3 - 4i) = 11 + 2i, divided by the squared norm 9 +
  // 16 = 25.
  EXPECT_EQ(a / b, (Complex{11.0 / 25, 2.0 / 25}));
  EXPECT_EQ(a + b, (Complex{4, 6}));
  EXPECT_EQ(a - b, (Complex{-2, -2}));
  EXPECT_EQ(conj(a), (Complex{1, -2}));
  EXPECT_EQ(norm_sqr(b), 25.0);
  EXPECT_EQ(abs(b), 5.0);
  // Division by zero gives NaN parts rather than std::complex's infinities.
  const Complex z = a / Complex{0, 0};
  // The squared norm of the divisor is zero, so both parts become 0 / 0.
  EXPECT_TRUE(std::isnan(z.r) && std::isnan(z.i));
  EXPECT_EQ((Complex{1, -0.5}).debug(), "Complex { r: 1, i: -0.5 }");
}

}  // namespace
}  // namespace tervane_core
