#pragma once
// Forward-mode dual numbers.
//
// A Dual1<N> carries a value and its N partial derivatives. Evaluating a
// formula on dual numbers gives the formula's value together with its
// derivatives with respect to the chosen variables, exact up to rounding.
// Projections use N = 2: component 0 is d/dlam, component 1 is d/dphi.
//
// No operation fails; a domain error shows as NaN or infinity in the value
// or the components, exactly as with plain doubles. Everything lives on the
// stack.
//
// Generic code written once for double and Dual1<N> calls the functions
// unqualified after `using std::sin;` (and so on), so that argument-dependent
// lookup finds the overloads below; `value_of` reads the plain value for
// comparisons.

#include <array>
#include <cmath>
#include <cstddef>

namespace tervane_core {

template <std::size_t N>
struct Dual1 {
  std::array<double, N> der{};  // partial derivatives
  double val = 0.0;             // value

  constexpr Dual1() = default;
  // A constant: every derivative 0. Implicit, so that plain numbers mix
  // freely with dual ones.
  constexpr Dual1(double v) noexcept : val(v) {}  // NOLINT(google-explicit-constructor)
  constexpr Dual1(double v, const std::array<double, N>& d) noexcept : der(d), val(v) {}

  // The k-th independent variable at v: derivative 1 in component k.
  static constexpr Dual1 variable(double v, std::size_t k) noexcept {
    Dual1 out(v);
    out.der[k] = 1.0;
    return out;
  }

  constexpr Dual1& operator+=(const Dual1& b) noexcept { return *this = *this + b; }
  constexpr Dual1& operator-=(const Dual1& b) noexcept { return *this = *this - b; }
  constexpr Dual1& operator*=(const Dual1& b) noexcept { return *this = *this * b; }
  constexpr Dual1& operator/=(const Dual1& b) noexcept { return *this = *this / b; }

  friend constexpr Dual1 operator-(const Dual1& a) noexcept {
    Dual1 out(-a.val);
    for (std::size_t k = 0; k < N; ++k) out.der[k] = -a.der[k];
    return out;
  }
  friend constexpr Dual1 operator+(const Dual1& a, const Dual1& b) noexcept {
    Dual1 out(a.val + b.val);
    for (std::size_t k = 0; k < N; ++k) out.der[k] = a.der[k] + b.der[k];
    return out;
  }
  friend constexpr Dual1 operator+(const Dual1& a, double b) noexcept { return Dual1(a.val + b, a.der); }
  friend constexpr Dual1 operator+(double a, const Dual1& b) noexcept { return Dual1(a + b.val, b.der); }
  friend constexpr Dual1 operator-(const Dual1& a, const Dual1& b) noexcept {
    Dual1 out(a.val - b.val);
    for (std::size_t k = 0; k < N; ++k) out.der[k] = a.der[k] - b.der[k];
    return out;
  }
  friend constexpr Dual1 operator-(const Dual1& a, double b) noexcept { return Dual1(a.val - b, a.der); }
  friend constexpr Dual1 operator-(double a, const Dual1& b) noexcept {
    Dual1 out(a - b.val);
    for (std::size_t k = 0; k < N; ++k) out.der[k] = -b.der[k];
    return out;
  }
  friend constexpr Dual1 operator*(const Dual1& a, const Dual1& b) noexcept {
    Dual1 out(a.val * b.val);
    for (std::size_t k = 0; k < N; ++k) out.der[k] = a.der[k] * b.val + a.val * b.der[k];
    return out;
  }
  friend constexpr Dual1 operator*(const Dual1& a, double b) noexcept {
    Dual1 out(a.val * b);
    for (std::size_t k = 0; k < N; ++k) out.der[k] = a.der[k] * b;
    return out;
  }
  friend constexpr Dual1 operator*(double a, const Dual1& b) noexcept {
    Dual1 out(a * b.val);
    for (std::size_t k = 0; k < N; ++k) out.der[k] = a * b.der[k];
    return out;
  }
  // (u' v - u v') / v^2
  friend constexpr Dual1 operator/(const Dual1& a, const Dual1& b) noexcept {
    Dual1 out(a.val / b.val);
    const double b2 = b.val * b.val;
    for (std::size_t k = 0; k < N; ++k) out.der[k] = (a.der[k] * b.val - a.val * b.der[k]) / b2;
    return out;
  }
  friend constexpr Dual1 operator/(const Dual1& a, double b) noexcept {
    Dual1 out(a.val / b);
    for (std::size_t k = 0; k < N; ++k) out.der[k] = a.der[k] / b;
    return out;
  }
  friend constexpr Dual1 operator/(double a, const Dual1& b) noexcept {
    Dual1 out(a / b.val);
    const double b2 = b.val * b.val;
    for (std::size_t k = 0; k < N; ++k) out.der[k] = -a * b.der[k] / b2;
    return out;
  }
};

using Dual2 = Dual1<2>;

constexpr double value_of(double x) noexcept { return x; }
template <std::size_t N>
constexpr double value_of(const Dual1<N>& x) noexcept {
  return x.val;
}

namespace detail {
// f(u) with derivative f'(u) u'.
template <std::size_t N>
constexpr Dual1<N> chain(const Dual1<N>& u, double f, double df) noexcept {
  Dual1<N> out(f);
  for (std::size_t k = 0; k < N; ++k) out.der[k] = df * u.der[k];
  return out;
}
}  // namespace detail

template <std::size_t N>
Dual1<N> sin(const Dual1<N>& u) noexcept {
  return detail::chain(u, std::sin(u.val), std::cos(u.val));
}
template <std::size_t N>
Dual1<N> cos(const Dual1<N>& u) noexcept {
  return detail::chain(u, std::cos(u.val), -std::sin(u.val));
}
template <std::size_t N>
Dual1<N> tan(const Dual1<N>& u) noexcept {
  const double t = std::tan(u.val);
  return detail::chain(u, t, 1 + t * t);
}
template <std::size_t N>
Dual1<N> asin(const Dual1<N>& u) noexcept {
  return detail::chain(u, std::asin(u.val), 1 / std::sqrt(1 - u.val * u.val));
}
template <std::size_t N>
Dual1<N> acos(const Dual1<N>& u) noexcept {
  return detail::chain(u, std::acos(u.val), -1 / std::sqrt(1 - u.val * u.val));
}
template <std::size_t N>
Dual1<N> atan(const Dual1<N>& u) noexcept {
  return detail::chain(u, std::atan(u.val), 1 / (1 + u.val * u.val));
}
// d atan2(y, x) = (x dy - y dx) / (x^2 + y^2)
template <std::size_t N>
Dual1<N> atan2(const Dual1<N>& y, const Dual1<N>& x) noexcept {
  Dual1<N> out(std::atan2(y.val, x.val));
  const double r2 = x.val * x.val + y.val * y.val;
  for (std::size_t k = 0; k < N; ++k) out.der[k] = (x.val * y.der[k] - y.val * x.der[k]) / r2;
  return out;
}
template <std::size_t N>
Dual1<N> atan2(const Dual1<N>& y, double x) noexcept {
  return atan2(y, Dual1<N>(x));
}
template <std::size_t N>
Dual1<N> atan2(double y, const Dual1<N>& x) noexcept {
  return atan2(Dual1<N>(y), x);
}
template <std::size_t N>
Dual1<N> exp(const Dual1<N>& u) noexcept {
  const double v = std::exp(u.val);
  return detail::chain(u, v, v);
}
template <std::size_t N>
Dual1<N> log(const Dual1<N>& u) noexcept {
  return detail::chain(u, std::log(u.val), 1 / u.val);
}
// u^p for a constant exponent: p u^(p-1) u'.
template <std::size_t N>
Dual1<N> pow(const Dual1<N>& u, double p) noexcept {
  return detail::chain(u, std::pow(u.val, p), p * std::pow(u.val, p - 1));
}
template <std::size_t N>
Dual1<N> sqrt(const Dual1<N>& u) noexcept {
  const double v = std::sqrt(u.val);
  return detail::chain(u, v, 1 / (2 * v));
}

// The conformal ts function (see math/tsfn.hpp) over double or dual
// numbers. atanh is taken as 0.5 ln((1 + x) / (1 - x)), which has a plain
// derivative rule; the cosine of phi is the number type's own.
template <class T>
T pj_tsfn_g(T phi, T sinphi, double e) {
  using std::cos;
  using std::exp;
  using std::log;
  const T x = e * sinphi;
  const T atanh_x = 0.5 * log((1 + x) / (1 - x));
  const T f = exp(e * atanh_x);
  if (value_of(sinphi) > 0) return f * (cos(phi) / (1 + sinphi));
  return f * ((1 - sinphi) / cos(phi));
}

// The authalic q function (see math/authalic.hpp) over double or dual
// numbers; unlike pj_qsfn there is no test for a zero denominator.
template <class T>
T pj_qsfn_g(T sinphi, double e, double one_es) {
  using std::log;
  constexpr double kEps = 1e-7;
  if (!(e >= kEps)) return 2 * sinphi;
  const T con = e * sinphi;
  const T atanh_con = 0.5 * log((1 + con) / (1 - con));
  return one_es * (sinphi / (1 - con * con) + atanh_con / e);
}

}  // namespace tervane_core
