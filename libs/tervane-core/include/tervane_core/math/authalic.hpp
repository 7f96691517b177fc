#pragma once
// The authalic (equal-area) latitude.
//
// pj_qsfn is the area function q(phi); the authalic latitude is
// beta = asin(q(phi) / q(pi/2)). For terrestrial ellipsoids both directions
// are evaluated as sixth-order Fourier series (the Apa record); for strongly
// flattened ones (|n| >= 0.01), where the series lose accuracy, the forward
// uses the closed form and the inverse refines the series by Newton's method.

#include <array>
#include <cmath>
#include <string>

#include "tervane_core/error.hpp"
#include "tervane_core/math/auxlat.hpp"
#include "tervane_core/math/tsfn.hpp"

namespace tervane_core {

struct Apa {
  std::array<double, 6> inv;  // authalic -> geographic
  std::array<double, 6> fwd;  // geographic -> authalic; zero unless series_valid
  bool series_valid;          // |n| < 0.01
  double n;
  double e;
  double es;
  double one_es;

  // "Apa { inv: [...], fwd: [...], series_valid: true, n: ..., ... }"
  std::string debug() const;
};

// The area function q for sin phi; 2 sin phi on a sphere (e below 1e-7),
// +infinity where 1 - (e sin phi)^2 vanishes.
inline double pj_qsfn(double sinphi, double e, double one_es) noexcept {
  constexpr double kEps = 1e-7;
  if (!(e >= kEps)) return 2 * sinphi;
  const double con = e * sinphi;
  const double div = 1 - con * con;
  if (div == 0) return HUGE_VAL;
  return one_es * (sinphi / div + atanh_log1p(con) / e);
}

ProjResult<Apa> pj_authalic_lat_compute_coeffs(double n, double e, double es, double one_es);

// The authalic latitude of phi, with sin phi and cos phi supplied; qp is
// pj_qsfn(1, e, one_es).
inline double pj_authalic_lat(double phi, double sinphi, double cosphi, const Apa& apa,
                              double qp) noexcept {
  if (apa.series_valid) return pj_auxlat_convert_sc(phi, sinphi, cosphi, apa.fwd, 6);
  const double q = pj_qsfn(sinphi, apa.e, apa.one_es);
  double ratio = q / qp;
  if (ratio > 1) ratio = 1;
  else if (ratio < -1) ratio = -1;
  return std::asin(ratio);
}

// The geodetic latitude of authalic latitude beta; qp as above.
double pj_authalic_lat_inverse(double beta, const Apa& apa, double qp) noexcept;

}  // namespace tervane_core
