#pragma once
// The series of the geodesic solution in the expansion parameter eps.
//
// eps = k2 / (2 (1 + sqrt(1 + k2)) + k2) with k2 = ep2 cos^2 alpha0 is small
// (below about f/2), so sixth-order truncations are exact to round-off. The
// coefficient arrays are indexed by the multiple l of the angle: sine series
// use entries 1..6 (entry 0 is left untouched), cosine series entries 0..5.

namespace tervane_geodesic::series {

inline constexpr int kOrder = 6;

// Horner evaluation of a polynomial of degree n, highest power first.
inline double polyval(int n, const double* p, double x) noexcept {
  double y = n < 0 ? 0 : *p++;
  while (--n >= 0) y = y * x + *p++;
  return y;
}

// The arc-length coefficient A1 - 1 and the reduced-length one A2 - 1.
inline double a1m1f(double eps) noexcept {
  const double eps2 = eps * eps;
  const double t = eps2 * (eps2 * (eps2 + 4) + 64) / 256;
  return (eps + t) / (1 - eps);
}

inline double a2m1f(double eps) noexcept {
  const double eps2 = eps * eps;
  const double t = eps2 * (eps2 * (-11 * eps2 - 28) - 192) / 256;
  return (t - eps) / (1 + eps);
}

// C1, C1' (the reversion of C1) and C2: c[1..6] = eps^l times a polynomial
// in eps^2.
void c1f(double eps, double* c) noexcept;
void c1pf(double eps, double* c) noexcept;
void c2f(double eps, double* c) noexcept;

// A3(eps) from the 6 coefficients a3x (eps^5 first); C3[1..5] from the 15
// coefficients c3x and C4[0..5] from the 21 coefficients c4x, each group a
// polynomial in eps, highest power first. The arrays are those of a
// `Geodesic`, which evaluates their dependence on n once.
inline double a3f(double eps, const double* a3x) noexcept { return polyval(5, a3x, eps); }
void c3f(double eps, const double* c3x, double* c) noexcept;
void c4f(double eps, const double* c4x, double* c) noexcept;

// Clenshaw summation from sin x and cos x: the sum of c[l] sin(2 l x) for
// l = 1..n when `sinp`, else the sum of c[l] cos((2 l + 1) x) for l = 0..n-1.
inline double sin_cos_series(bool sinp, double sinx, double cosx, const double* c, int n) noexcept {
  c += n + (sinp ? 1 : 0);
  const double ar = 2 * (cosx - sinx) * (cosx + sinx);
  double y0 = (n & 1) ? *--c : 0;
  double y1 = 0;
  n /= 2;
  while (n--) {
    y1 = ar * y0 - y1 + *--c;
    y0 = ar * y1 - y0 + *--c;
  }
  return sinp ? 2 * sinx * cosx * y0 : cosx * (y0 - y1);
}

struct Lengths {
  double s12b;  // distance
  double m12b;  // reduced length
  double m0;    // A1 - A2
  double M12;   // geodesic scales
  double M21;
};

// Distance, reduced length and geodesic scales of the arc sig12 from
// sigma1 to sigma2, for a unit semi-minor axis. Without `distance` s12b is
// 0 (and the two series are combined into one); without `scales` M12 and
// M21 are 0.
Lengths lengths(double ep2, double eps, double sig12, double ssig1, double csig1, double dn1, double ssig2,
                double csig2, double dn2, double cbet1, double cbet2, bool distance, bool scales) noexcept;

}  // namespace tervane_geodesic::series
