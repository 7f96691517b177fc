#include "tervane_geodesic/series.hpp"

namespace tervane_geodesic::series {

namespace {

// Per entry l = 1..6: the coefficients of a polynomial in eps^2 of degree
// (6 - l) / 2, highest power first, followed by the denominator.
constexpr double kC1[] = {
    -1, 6, -16, 32,            // l = 1
    -9, 64, -128, 2048,        // l = 2
    9, -16, 768,               // l = 3
    3, -5, 512,                // l = 4
    -7, 1280,                  // l = 5
    -7, 2048,                  // l = 6
};
constexpr double kC1p[] = {
    205, -432, 768, 1536,      // l = 1
    4005, -4736, 3840, 12288,  // l = 2
    -225, 116, 384,            // l = 3
    -7173, 2695, 7680,         // l = 4
    3467, 7680,                // l = 5
    38081, 61440,              // l = 6
};
constexpr double kC2[] = {
    1, 2, 16, 32,              // l = 1
    35, 64, 384, 2048,         // l = 2
    15, 80, 768,               // l = 3
    7, 35, 512,                // l = 4
    63, 1280,                  // l = 5
    77, 2048,                  // l = 6
};

void even_series(const double* coeff, double eps, double* c) noexcept {
  const double eps2 = eps * eps;
  double d = eps;
  int o = 0;
  for (int l = 1; l <= kOrder; ++l) {
    const int m = (kOrder - l) / 2;
    c[l] = d * polyval(m, coeff + o, eps2) / coeff[o + m + 1];
    o += m + 2;
    d *= eps;
  }
}

}  // namespace

void c1f(double eps, double* c) noexcept { even_series(kC1, eps, c); }
void c1pf(double eps, double* c) noexcept { even_series(kC1p, eps, c); }
void c2f(double eps, double* c) noexcept { even_series(kC2, eps, c); }

void c3f(double eps, const double* c3x, double* c) noexcept {
  double mult = 1;
  int o = 0;
  for (int l = 1; l < kOrder; ++l) {
    const int m = kOrder - l - 1;
    mult *= eps;
    c[l] = mult * polyval(m, c3x + o, eps);
    o += m + 1;
  }
}

void c4f(double eps, const double* c4x, double* c) noexcept {
  double mult = 1;
  int o = 0;
  for (int l = 0; l < kOrder; ++l) {
    const int m = kOrder - l - 1;
    c[l] = mult * polyval(m, c4x + o, eps);
    o += m + 1;
    mult *= eps;
  }
}

Lengths lengths(double ep2, double eps, double sig12, double ssig1, double csig1, double dn1, double ssig2,
                double csig2, double dn2, double cbet1, double cbet2, bool distance, bool scales) noexcept {
  double ca[kOrder + 1];
  double cb[kOrder + 1];
  c1f(eps, ca);
  c2f(eps, cb);
  const double a1m1 = a1m1f(eps);
  const double a2m1 = a2m1f(eps);
  // A1 - A2 from the two small parts directly: forming 1 + A1m1 and 1 + A2m1
  // first would cancel away the leading digits of a quantity of order eps.
  const double m0 = a1m1 - a2m1;
  const double a1 = 1 + a1m1;
  const double a2 = 1 + a2m1;

  Lengths out{0, 0, m0, 0, 0};
  double j12;
  if (distance) {
    const double b1 = sin_cos_series(true, ssig2, csig2, ca, kOrder) - sin_cos_series(true, ssig1, csig1, ca, kOrder);
    const double b2 = sin_cos_series(true, ssig2, csig2, cb, kOrder) - sin_cos_series(true, ssig1, csig1, cb, kOrder);
    out.s12b = a1 * (sig12 + b1);
    j12 = m0 * sig12 + (a1 * b1 - a2 * b2);
  } else {
    for (int l = 1; l <= kOrder; ++l) cb[l] = a1 * ca[l] - a2 * cb[l];
    j12 = m0 * sig12 + (sin_cos_series(true, ssig2, csig2, cb, kOrder) - sin_cos_series(true, ssig1, csig1, cb, kOrder));
  }
  out.m12b = dn2 * (csig1 * ssig2) - dn1 * (ssig1 * csig2) - csig1 * csig2 * j12;
  if (scales) {
    const double csig12 = csig1 * csig2 + ssig1 * ssig2;
    const double t = ep2 * (cbet1 - cbet2) * (cbet1 + cbet2) / (dn1 + dn2);
    out.M12 = csig12 + (t * ssig2 - csig2 * j12) * ssig1 / dn1;
    out.M21 = csig12 - (t * ssig1 - csig1 * j12) * ssig2 / dn2;
  }
  return out;
}

}  // namespace tervane_geodesic::series
