#pragma once
// Meridian distance as a power series in the squared eccentricity, with an
// iterative inverse.
//
// The series distance is
//   D(phi) = E phi - es s c / sqrt(1 - es s^2) + s c P(s^2),
// s = sin phi, c = cos phi, P a polynomial whose degree grows until the
// terms of E no longer change it (7 coefficients for terrestrial
// ellipsoids, at most 20).

#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>

namespace tervane_core {

struct MDist {
  static constexpr std::size_t kMaxCoeffs = 20;

  std::size_t nb;    // index of the last coefficient in b (at most 19)
  double es;         // squared eccentricity of the series
  double big_e;      // factor E of the linear term
  // b[0..nb]; entries past nb are 0. Stored in place so that the record is
  // a plain value that projections copy without allocating.
  std::array<double, kMaxCoeffs> b;

  std::span<const double> coefficients() const noexcept { return {b.data(), nb + 1}; }

  // "MDist { nb: 6, es: ..., big_e: ..., b: [...] }"
  std::string debug() const;
};

// The series for squared eccentricity es; infallible.
MDist proj_mdist_ini(double es) noexcept;

// The series distance D(phi), with sin phi and cos phi supplied.
inline double proj_mdist(double phi, double sphi, double cphi, const MDist& md) noexcept {
  const double sc = sphi * cphi;
  const double s2 = sphi * sphi;
  double P = md.b[md.nb];
  for (std::size_t j = md.nb; j > 0; --j) P = md.b[j - 1] + s2 * P;
  return phi * md.big_e - md.es * sc / std::sqrt(1 - md.es * s2) + sc * P;
}

// The latitude whose series distance is dist: Newton's method, at most 20
// passes; the last iterate is returned when it does not settle.
double proj_inv_mdist(double dist, const MDist& md) noexcept;

}  // namespace tervane_core
