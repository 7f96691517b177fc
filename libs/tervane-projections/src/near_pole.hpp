#pragma once
// Pieces of projection formulas that cancel near a pole, written so that
// they keep their digits there, and a root finder that converges where
// Newton's method alone crawls (the double roots at the poles of several
// world maps).
//
// A latitude arrives as the double nearest its value in radians; the
// double nearest +-pi/2 counts as the pole itself, so that a map's pole
// comes out exactly where its formula puts it.

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tervane_projections::near_pole {

inline constexpr double kHalfPi = std::numbers::pi / 2;

// pi/2 - |phi|, exact near a pole (the subtraction of two close doubles).
inline double colat(double phi) noexcept { return std::max(0.0, kHalfPi - std::fabs(phi)); }

// Whether a parameter's latitude (or an angle that acts as one) is a pole,
// up to the rounding that writing 90 degrees in another unit leaves, or
// beyond it. A parallel there has no length: a map whose scale along its
// standard parallel is the parallel's cosine collapses on it.
inline bool at_pole(double phi) noexcept { return colat(phi) <= 1e-12; }

// cos phi, through the colatitude near a pole.
inline double cos_lat(double phi) noexcept {
  return std::fabs(phi) > 0.75 ? std::sin(colat(phi)) : std::cos(phi);
}

// ln tan(pi/4 + phi/2), which is odd in phi. At the south pole the tangent
// rounds to 0, whose logarithm is -inf, while at the north pole it rounds
// to a finite 1.6e16: there the negated northern value keeps the poles
// alike (a map centred on the south pole then transforms as one centred on
// the north pole does).
inline double ln_tan_half(double phi) noexcept {
  const double v = std::log(std::tan(std::numbers::pi / 4 + 0.5 * phi));
  return std::isfinite(v) ? v : -std::log(std::tan(std::numbers::pi / 4 - 0.5 * phi));
}

// 1 - sin |phi|.
inline double one_minus_sin(double phi) noexcept {
  const double h = std::sin(colat(phi) / 2);
  return 2 * h * h;
}

// The angle of the complement d = 1 - sin a, for 0 <= d <= 1: pi/2 - a.
inline double colat_of(double d) noexcept { return 2 * std::asin(std::sqrt(std::clamp(d, 0.0, 2.0) / 2)); }

// u - sin u, by its series for small u.
inline double u_minus_sin(double u) noexcept {
  if (std::fabs(u) > 0.5) return u - std::sin(u);
  const double u2 = u * u;
  // u^3/3! - u^5/5! + ... - u^17/17!
  double s = -1.0 / 355687428096000.0;
  s = s * u2 + 1.0 / 1307674368000.0;
  s = s * u2 - 1.0 / 6227020800.0;
  s = s * u2 + 1.0 / 39916800.0;
  s = s * u2 - 1.0 / 362880.0;
  s = s * u2 + 1.0 / 5040.0;
  s = s * u2 - 1.0 / 120.0;
  s = s * u2 + 1.0 / 6.0;
  return s * u2 * u;
}

// The root of an increasing g(t) - target in [lo, hi] (g(lo) <= target <=
// g(hi)): Newton's method from t, kept inside the bracket by bisection, to
// the last few ulps. dg is the derivative.
template <class G, class D>
double solve_increasing(G g, D dg, double target, double lo, double hi, double t) noexcept {
  t = std::clamp(t, lo, hi);
  for (int i = 0; i < 200; ++i) {
    const double f = g(t) - target;
    if (f == 0) return t;
    if (f > 0) hi = t;
    else lo = t;
    const double d = dg(t);
    double next = d > 0 ? t - f / d : 0.5 * (lo + hi);
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (std::fabs(next - t) <= 4e-16 * std::max(1.0, std::fabs(t)) || !(hi - lo > 1e-300)) return next;
    t = next;
  }
  return t;
}

// Newton's method from t, `step(t)` giving f(t) / f'(t), for a root away
// from any double root: once a step falls below 1e-9 the quadratic
// convergence leaves ~1e-16 after it.
template <class Step>
double newton(Step step, double t) noexcept {
  for (int i = 0; i < 40; ++i) {
    const double v = step(t);
    t -= v;
    if (std::fabs(v) < 1e-9) break;
  }
  return t;
}

// Mollweide's auxiliary angle: psi + sin psi = c sin phi (c <= pi), given
// as delta = pi - |psi|, which keeps its digits at the pole where the
// equation has a triple root. Then cos(psi / 2) = sin(delta / 2).
inline double mollweide_delta(double c, double phi) noexcept {
  constexpr double kPi = std::numbers::pi;
  const double s = std::sin(std::fabs(phi));
  double psi = 1.6 * std::fabs(phi) * (c / kPi);  // a start a pass or two from the root
  if (s > 0.9) {
    // delta - sin delta = pi - c sin|phi| = (pi - c) + c (1 - sin|phi|)
    const double rhs = (kPi - c) + c * one_minus_sin(phi);
    if (rhs <= 0) return 0.0;
    const double start = std::cbrt(6 * rhs);
    // Within 0.02 of the triple root Newton's method on psi loses digits
    // (its slope 1 + cos psi vanishes like delta^2); there delta is solved
    // for itself.
    if (rhs < 1e-6)
      return solve_increasing(u_minus_sin, [](double d) { return 1 - std::cos(d); }, rhs, 0.0, kPi, start);
    psi = kPi - std::min(start, kPi);
  }
  const double k = c * s;
  return kPi - newton([k](double p) { return (p + std::sin(p) - k) / (1 + std::cos(p)); }, psi);
}

}  // namespace tervane_projections::near_pole
