#pragma once
// Fourier series between auxiliary latitudes.
//
// A conversion from one latitude kind to another is
//   zeta' = zeta + sum_k F_k sin(2 k zeta),
// with coefficients F_k that depend only on the ellipsoid's third flattening
// n. They are computed once (pj_auxlat_coeffs) and evaluated per point with
// Clenshaw's recurrence (pj_auxlat_convert).

#include <cmath>
#include <cstddef>
#include <span>

#include "tervane_core/error.hpp"

namespace tervane_core {

// Latitude kinds, numbered as the coefficient table indexes them. Kinds 1
// and 2 have no series.
enum AuxLatKind : unsigned {
  AuxGeographic = 0,
  AuxRectifying = 3,
  AuxConformal = 4,
  AuxAuthalic = 5,
};

// Writes min(6, F.size()) coefficients F1, F2, ... of the conversion from
// kind `in` to kind `out` for third flattening n. Supported pairs: 3->0,
// 4->0, 5->0, 0->3, 4->3, 0->4, 3->4, 0->5; any other pair fails with
// IllegalParameterValue and leaves F untouched.
ProjResult<void> pj_auxlat_coeffs(unsigned in, unsigned out, std::span<double> F, double n);

// Clenshaw sum u_1 of sum_{k=1..K} F[k-1] sin(2 k zeta) = 2 s c u_1, given
// s = sin zeta and c = cos zeta. Entries past the end of F count as 0.
inline double clenshaw_sin2(double s, double c, const double* F, std::size_t size,
                            std::size_t K) noexcept {
  const double X = 2 * (c - s) * (c + s);
  double u1 = 0.0;
  double u2 = 0.0;
  for (std::size_t k = K; k >= 1; --k) {
    const double f = k - 1 < size ? F[k - 1] : 0.0;
    const double u0 = X * u1 - u2 + f;
    u2 = u1;
    u1 = u0;
  }
  return u1;
}

// zeta + sum_{k=1..K} F[k-1] sin(2 k zeta), with sin and cos of zeta given.
inline double pj_auxlat_convert_sc(double zeta, double sin_zeta, double cos_zeta,
                                   std::span<const double> F, std::size_t K) noexcept {
  if (K == 0) return zeta;
  return zeta + 2 * sin_zeta * cos_zeta * clenshaw_sin2(sin_zeta, cos_zeta, F.data(), F.size(), K);
}

// zeta + sum_{k=1..K} F[k-1] sin(2 k zeta). K = 0 returns zeta.
inline double pj_auxlat_convert(double zeta, std::span<const double> F, std::size_t K) noexcept {
  if (K == 0) return zeta;
  return pj_auxlat_convert_sc(zeta, std::sin(zeta), std::cos(zeta), F, K);
}

}  // namespace tervane_core
