#pragma once
// A plain complex number for the polynomial and series evaluations of the
// conformal projections.
//
// The operations are the textbook formulas, evaluated as written: unlike
// std::complex there is no rescaling in division and no special recovery of
// infinities from NaN parts, so results match the projections' published
// arithmetic bit for bit.

#include <cmath>
#include <string>

namespace tervane_core {

struct Complex {
  double r;  // real part
  double i;  // imaginary part

  friend constexpr Complex operator+(Complex a, Complex b) noexcept { return {a.r + b.r, a.i + b.i}; }
  friend constexpr Complex operator-(Complex a, Complex b) noexcept { return {a.r - b.r, a.i - b.i}; }
  friend constexpr Complex operator-(Complex a) noexcept { return {-a.r, -a.i}; }
  friend constexpr Complex operator*(Complex a, Complex b) noexcept {
    return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
  }
  friend constexpr Complex operator*(double s, Complex a) noexcept { return {s * a.r, s * a.i}; }
  friend constexpr Complex operator*(Complex a, double s) noexcept { return {a.r * s, a.i * s}; }
  // a conj(b) / |b|^2; a zero divisor gives infinities or NaN, never a trap.
  friend constexpr Complex operator/(Complex a, Complex b) noexcept {
    const double den = b.r * b.r + b.i * b.i;
    return {(a.r * b.r + a.i * b.i) / den, (a.i * b.r - a.r * b.i) / den};
  }
  friend constexpr bool operator==(Complex a, Complex b) noexcept = default;

  // "Complex { r: 1, i: -0.5 }"
  std::string debug() const;
};

constexpr Complex conj(Complex a) noexcept { return {a.r, -a.i}; }
// |a|^2
constexpr double norm_sqr(Complex a) noexcept { return a.r * a.r + a.i * a.i; }
// |a|, without overflow for large parts.
inline double abs(Complex a) noexcept { return std::hypot(a.r, a.i); }

}  // namespace tervane_core
