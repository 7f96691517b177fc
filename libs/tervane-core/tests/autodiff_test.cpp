/*
 * Exercises dual numbers that carry a value with two partial derivatives, first alone and then in
 * the code that depends on them. By convention slot 0 holds the derivative by lam and slot 1 the
 * one by phi, and Dual2::variable seeds one slot. Those derivatives then pass through the generic
 * conformal and authalic functions, and through small maps that stand for real projections. The
 * maps feed the Newton inverse, which needs a Jacobian, and the scale factors, which are computed
 * both from an exact Jacobian and from numerical differences so that the two can be compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "tervane_core/autodiff.hpp"
#include "tervane_core/ellipsoid.hpp"
#include "tervane_core/factors.hpp"
#include "tervane_core/factors_exact.hpp"
#include "tervane_core/math/authalic.hpp"
#include "tervane_core/math/tsfn.hpp"
#include "tervane_core/newton_inverse.hpp"
#include "tervane_core/projection_generic.hpp"

namespace tervane_core {
namespace {

constexpr double kPi = std::numbers::pi;

// Each function's derivative against its closed form, through a chain
// u = 2 lam + 3 phi at a point where all of them are defined.
TEST(Dual1, ChainRuleOfEachFunction) {
  const Dual2 lam = Dual2::variable(0.1, 0);
  const Dual2 phi = Dual2::variable(0.05, 1);
  const Dual2 u = 2.0 * lam + 3.0 * phi;  // 0.35, du = (2, 3)
  // Written as a literal, while u.val comes from 2 * 0.1 + 3 * 0.05; the 1e-15 tolerance on values
  // absorbs a last-bit difference between the two.
  const double v = 0.35;
  // The derivative is taken with respect to u alone; the loop applies the inner factors 2 and 3.
  struct Case {
    const char* name;
    Dual2 got;
    double value;
    double derivative;
  };
  const Case cases[] = {
      {"sin", sin(u), std::sin(v), std::cos(v)},
      {"cos", cos(u), std::cos(v), -std::sin(v)},
      {"tan", tan(u), std::tan(v), 1 / (std::cos(v) * std::cos(v))},
      {"asin", asin(u), std::asin(v), 1 / std::sqrt(1 - v * v)},
      {"acos", acos(u), std::acos(v), -1 / std::sqrt(1 - v * v)},
      {"atan", atan(u), std::atan(v), 1 / (1 + v * v)},
      {"exp", exp(u), std::exp(v), std::exp(v)},
      {"log", log(u), std::log(v), 1 / v},
      {"sqrt", sqrt(u), std::sqrt(v), 0.5 / std::sqrt(v)},
      {"pow", pow(u, 2.5), std::pow(v, 2.5), 2.5 * std::pow(v, 1.5)},
      {"quotient", 1.0 / u, 1 / v, -1 / (v * v)},
      {"product", u * u, v * v, 2 * v},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.got.val, c.value, 1e-15) << c.name;
    // For the product u * u the derivative by u is 2 * 0.35 = 0.7, so the slots must hold 1.4 and
    // 2.1. Different inner factors make swapped slots show up.
    EXPECT_NEAR(c.got.der[0], 2 * c.derivative, 1e-13) << c.name;
    EXPECT_NEAR(c.got.der[1], 3 * c.derivative, 1e-13) << c.name;
  }
  // u / v with both varying, and atan2.
  const Dual2 q = lam / phi;  // d/dlam = 1/phi, d/dphi = -lam/phi^2
  // 1 / 0.05 = 20, and -0.1 / 0.05^2 = -0.1 / 0.0025 = -40.
  EXPECT_NEAR(q.der[0], 20.0, 1e-12);
  EXPECT_NEAR(q.der[1], -40.0, 1e-12);
  const Dual2 a = atan2(phi, lam);  // d/dlam = -phi/r2, d/dphi = lam/r2
  EXPECT_EQ(a.val, std::atan2(0.05, 0.1));
  // r2 = 0.1^2 + 0.05^2 = 0.0125, which gives -4 here and 8 below. The first argument of atan2 is
  // the ordinate, as in the standard function.
  EXPECT_NEAR(a.der[0], -0.05 / 0.0125, 1e-12);
  EXPECT_NEAR(a.der[1], 0.1 / 0.0125, 1e-12);
  EXPECT_EQ((-lam).der[0], -1.0);
  EXPECT_EQ((1.0 - phi).der[1], -1.0);
}

TEST(Dual1, DomainErrorsShowAsNaN) {
  const Dual2 x = Dual2::variable(2.0, 0);
  // 2 lies outside the domain [-1, 1] of asin. Nothing is thrown, so callers have to look at the
  // value itself.
  EXPECT_TRUE(std::isnan(asin(x).val));
  EXPECT_TRUE(std::isnan(sqrt(-x).val));
  const Dual2 z = Dual2::variable(0.0, 1);
  // Dividing by a zero value follows IEEE rules and gives infinity, not NaN, so a check for NaN
  // alone does not catch this case.
  EXPECT_TRUE(std::isinf((1.0 / z).val));
}

// The generic conformal and authalic functions agree with the plain ones and
// their derivatives with central differences.
TEST(Dual1, GenericTsfnAndQsfn) {
  const Ellipsoid el = *Ellipsoid::named("WGS84");
  for (double p : {-1.2, -0.3, 0.0, 0.4, 1.3}) {
    EXPECT_NEAR(pj_tsfn_g(p, std::sin(p), el.e), pj_tsfn(p, std::sin(p), el.e), 1e-15);
    EXPECT_NEAR(pj_qsfn_g(std::sin(p), el.e, el.one_es), pj_qsfn(std::sin(p), el.e, el.one_es), 1e-15);
    const Dual2 phi = Dual2::variable(p, 1);
    const Dual2 ts = pj_tsfn_g(phi, sin(phi), el.e);
    const Dual2 q = pj_qsfn_g(sin(phi), el.e, el.one_es);
    // The truncation error of a central difference is of order h^2 = 1e-12 and its rounding error
    // about 1e-16 / 1e-6 = 1e-10, so the tolerance of 1e-8 leaves room for both.
    const double h = 1e-6;
    const double dts = (pj_tsfn(p + h, std::sin(p + h), el.e) - pj_tsfn(p - h, std::sin(p - h), el.e)) / (2 * h);
    const double dq = (pj_qsfn(std::sin(p + h), el.e, el.one_es) - pj_qsfn(std::sin(p - h), el.e, el.one_es)) / (2 * h);
    // phi was seeded in slot 1 only, so slot 0 has to stay exactly zero through the whole
    // computation.
    EXPECT_EQ(ts.der[0], 0.0);
    EXPECT_NEAR(ts.der[1], dts, 1e-8);
    EXPECT_NEAR(q.der[1], dq, 1e-8);
  }
  // With e = 0 the function reduces to the spherical 2 sin(phi), here 2 * 0.3, and must do so
  // exactly.
  EXPECT_EQ(pj_qsfn_g(0.3, 0.0, 1.0), 0.6);
}

// A small differentiable map for the Newton inverse: sinusoidal-like, with
// a counter of evaluations and the last latitude evaluated.
struct Sinusoid {
  // The counters are mutable because project_fwd_generic is const, yet the tests need to see how
  // often and where it was evaluated.
  mutable int calls = 0;
  mutable double last_phi = 0;
  bool fail_always = false;

  template <class T>
  ProjResult<GenericXy<T>> project_fwd_generic(T lam, T phi) const {
    using std::cos;
    // Counted before the failure check, so a failing evaluation counts too.
    ++calls;
    last_phi = value_of(phi);
    if (fail_always) return fail(ProjError::OutsideProjectionDomain);
    // The Jacobian is dx/dlam = cos(phi), dx/dphi = -lam sin(phi), dy/dlam = 0, dy/dphi = 1. Its
    // determinant is cos(phi), which vanishes at the poles; the singular case below uses this.
    return GenericXy<T>{lam * cos(phi), phi};
  }
};
static_assert(ProjectGeneric<Sinusoid>);

TEST(NewtonInverse, ConvergesToTheForwardPreimage) {
  Sinusoid s;
  // The braces give the iteration limit and the tolerance, followed by the target x and y and then
  // the starting lam and phi. The target is the forward image of (0.3, 0.8), so that point must
  // come back.
  auto r = newton_inverse(s, {50, 1e-12}, 0.3 * std::cos(0.8), 0.8, 0.0, 0.0);
  ASSERT_TRUE(r.has_value());
  EXPECT_NEAR((*r)[0], 0.3, 1e-12);
  EXPECT_NEAR((*r)[1], 0.8, 1e-12);
}

TEST(NewtonInverse, ZeroIterationsAndStartAlreadyThere) {
  Sinusoid s;
  // A limit of zero gives NoConvergence before the map is evaluated even once.
  auto none = newton_inverse(s, {0, 1e-10}, 0.1, 0.1, 0.1, 0.1);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind(), ProjError::NoConvergence);
  EXPECT_EQ(s.calls, 0);

  const double lam = 0.2, phi = 0.3;
  // The x residual of 1e-12 is below the tolerance of 1e-10, so the start is returned without a
  // correction. That is why the results are compared exactly and one evaluation is enough.
  auto there = newton_inverse(s, {5, 1e-10}, lam * std::cos(phi) + 1e-12, phi, lam, phi);
  ASSERT_TRUE(there.has_value());
  EXPECT_EQ((*there)[0], lam);
  EXPECT_EQ((*there)[1], phi);
  EXPECT_EQ(s.calls, 1);
}

TEST(NewtonInverse, FailuresAndPoleClamp) {
  // A target beyond the pole: the correction is clamped and the iteration
  // runs out of corrections without evaluating the last point.
  Sinusoid s;
  auto beyond = newton_inverse(s, {2, 1e-10}, 0.0, 3.0, 0.0, 0.0);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind(), ProjError::NoConvergence);
  EXPECT_EQ(s.calls, 2);
  // This is pi/2 - 1e-10: the first evaluation is at phi = 0, the step towards 3.0 is cut back to
  // just short of the pole, and the second evaluation happens there.
  EXPECT_EQ(s.last_phi, 1.5707963266948965);

  // At the clamped pole x no longer depends on lam: singular Jacobian.
  Sinusoid p;
  // Starting at pi/2 the determinant cos(phi) is only about 6e-17, so no usable step exists. The
  // error is OutsideProjectionDomain, which keeps it apart from running out of iterations.
  auto singular = newton_inverse(p, {5, 1e-10}, 0.5, 0.0, 0.0, kPi / 2);
  ASSERT_FALSE(singular.has_value());
  EXPECT_EQ(singular.error().kind(), ProjError::OutsideProjectionDomain);

  Sinusoid f;
  f.fail_always = true;
  auto err = newton_inverse(f, {5, 1e-10}, 0.5, 0.0, 0.0, 0.0);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().kind(), ProjError::OutsideProjectionDomain);
}

// The Jacobian is the identity, so on the unit sphere the scale along the meridian is 1 and along
// the parallel 1 / cos(phi).
ProjResult<Xy> plate_carree(double lam, double phi) { return Xy{lam, phi}; }

TEST(Factors, PlateCarreeOnTheSphere) {
  for (double phi : {0.0, 0.5, -1.2}) {
    const double c = std::cos(phi);
    // The first four arguments are dx/dlam, dx/dphi, dy/dlam and dy/dphi, in that order; the
    // latitude and, last, es follow.
    const FactorsExact ex = FactorsExact::from_jacobian_es(1, 0, 0, 1, phi, 1, 0);
    EXPECT_DOUBLE_EQ(ex.meridional_scale, 1.0);
    EXPECT_DOUBLE_EQ(ex.parallel_scale, 1 / c);
    EXPECT_DOUBLE_EQ(ex.areal_scale, 1 / c);
    EXPECT_EQ(ex.meridian_convergence, 0.0);
    // The maximum angular distortion is 2 asin((a - b) / (a + b)) for the Tissot semiaxes a and b.
    // With a = 1/c and b = 1 the fraction becomes (1 - c) / (1 + c).
    EXPECT_NEAR(ex.angular_distortion, 2 * std::asin((1 - c) / (1 + c)), 1e-15);
    EXPECT_TRUE(ex.from_jacobian);

    auto num = Factors::compute(phi, 0.08, 0, 1, plate_carree);
    ASSERT_TRUE(num.has_value());
    EXPECT_NEAR(num->meridional_scale, 1.0, 1e-9);
    EXPECT_NEAR(num->parallel_scale, 1 / c, 1e-9);
    EXPECT_NEAR(num->areal_scale, 1 / c, 1e-9);
    EXPECT_NEAR(num->meridian_convergence, 0.0, 1e-9);
    EXPECT_NEAR(num->angular_distortion, ex.angular_distortion, 1e-9);
    EXPECT_NEAR(num->tissot_semimajor, 1 / c, 1e-9);
    EXPECT_NEAR(num->tissot_semiminor, 1.0, 1e-9);
    EXPECT_NEAR(num->meridian_parallel_angle, kPi / 2, 1e-4);
  }
  EXPECT_EQ(FactorsExact::from_jacobian_es(1, 0, 0, 1, 0, 1, 0).angular_distortion, 0.0);
}

TEST(Factors, PoleHandling) {
  auto near = Factors::compute(kPi / 2 + 1e-13, 0, 0, 1, plate_carree);
  ASSERT_TRUE(near.has_value());
  // A latitude 1e-13 past the pole is accepted, but the result is that of pi/2 - 1e-5, where the
  // parallel scale is about 1e5. Against that size 1e-3 is a relative tolerance of 1e-8.
  EXPECT_NEAR(near->parallel_scale, 1 / std::cos(1.5707863267948965), 1e-3);
  // 1e-11 past the pole is already too far, so the accepted overshoot ends somewhere between 1e-13
  // and 1e-11.
  auto beyond = Factors::compute(kPi / 2 + 1e-11, 0, 0, 1, plate_carree);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind(), ProjError::InvalidCoordinate);

  const FactorsExact ex = FactorsExact::from_jacobian_es(1, 0, 0, 1, kPi / 2, 1, 0);
  // The exact route caps the scale at 1e10 at the pole, where 1 / cos(kPi / 2) would give about
  // 1.6e16; the distortion stays finite with it.
  EXPECT_EQ(ex.parallel_scale, 1e10);
  EXPECT_TRUE(std::isfinite(ex.angular_distortion));

  int calls = 0;
  auto err = Factors::compute(0.3, 0, 0, 1, [&](double, double) -> ProjResult<Xy> {
    return ++calls == 2 ? ProjResult<Xy>(fail(ProjError::OutsideProjectionDomain)) : ProjResult<Xy>(Xy{0, 0});
  });
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().kind(), ProjError::OutsideProjectionDomain);
  // The second evaluation fails and no third one follows, so the first error ends the differencing
  // and reaches the caller unchanged.
  EXPECT_EQ(calls, 2);
}

// Ellipsoidal Mercator (conformal) and cylindrical equal-area on WGS84,
// written once over double and dual numbers: the exact factors from the
// dual Jacobian, the numerical ones from differences, and the known values
// (h = k for Mercator, s = 1 for the equal-area map) must all agree.
TEST(Factors, EllipsoidalConformalAndEqualAreaMaps) {
  const Ellipsoid el = *Ellipsoid::named("WGS84");
  // The using declarations let one body serve both types: double finds the std functions, Dual2
  // its own through argument-dependent lookup.
  auto merc = [&](auto lam, auto phi) {
    using std::log;
    using std::sin;
    return GenericXy<decltype(lam)>{lam, -log(pj_tsfn_g(phi, sin(phi), el.e))};
  };
  auto cea = [&](auto lam, auto phi) {
    using std::sin;
    // Half of q has the derivative by phi that exactly offsets the stretching of the parallels,
    // which makes the areal scale 1.
    return GenericXy<decltype(lam)>{lam, 0.5 * pj_qsfn_g(sin(phi), el.e, el.one_es)};
  };
  for (double phi : {0.5, -0.7, 1.1}) {
    const double lam = 0.08;
    const auto m = merc(Dual2::variable(lam, 0), Dual2::variable(phi, 1));
    const auto ex = FactorsExact::from_jacobian_es(m[0].der[0], m[0].der[1], m[1].der[0], m[1].der[1], phi, 1, el.es);
    const double s = std::sin(phi);
    // Closed form of the Mercator scale for a semimajor axis of 1; being conformal, the map has
    // this scale in both directions.
    const double k = std::sqrt(1 - el.es * s * s) / std::cos(phi);
    EXPECT_NEAR(ex.parallel_scale, k, 1e-14);
    EXPECT_NEAR(ex.meridional_scale, k, 1e-14);
    EXPECT_NEAR(ex.angular_distortion, 0.0, 1e-7);
    auto num = Factors::compute(phi, lam, el.es, el.one_es, [&](double l, double p) -> ProjResult<Xy> { return merc(l, p); });
    ASSERT_TRUE(num.has_value());
    // The tolerance grows with the scale: at phi = 1.1 the scale is about 2.2, which allows about
    // 3.2e-6.
    EXPECT_NEAR(num->meridional_scale, ex.meridional_scale, (std::fabs(ex.meridional_scale) + 1) * 1e-6);
    EXPECT_NEAR(num->parallel_scale, ex.parallel_scale, (std::fabs(ex.parallel_scale) + 1) * 1e-6);

    const auto c = cea(Dual2::variable(lam, 0), Dual2::variable(phi, 1));
    const auto exa = FactorsExact::from_jacobian_es(c[0].der[0], c[0].der[1], c[1].der[0], c[1].der[1], phi, 1, el.es);
    EXPECT_NEAR(exa.areal_scale, 1.0, 1e-14);
    auto numa = Factors::compute(phi, lam, el.es, el.one_es, [&](double l, double p) -> ProjResult<Xy> { return cea(l, p); });
    ASSERT_TRUE(numa.has_value());
    EXPECT_NEAR(numa->areal_scale, 1.0, 1e-8);
  }
}

}  // namespace
}  // namespace tervane_core
