/*
 * Computes meridian distance coefficients for a unit semi-major axis and inverts that distance.
 * proj_mdist_ini must run first, since the inverse evaluates proj_mdist with its coefficients on
 * each pass.
 */
#include "tervane_core/math/mdist.hpp"

#include "support/numeric.hpp"

namespace tervane_core {

MDist proj_mdist_ini(double es) noexcept {
  constexpr std::size_t kMaxTerms = MDist::kMaxCoeffs;
  // Terms E[1..] of the linear factor, until adding one no longer changes
  // the partial sum.
  double E[kMaxTerms + 1] = {};
  double ens = es;
  double numf = 1;
  double twon1 = 1;
  double denf = 1;
  double denfi = 1;
  double twon = 4;
  double El = 1;
  double Es = 1;
  std::size_t i = 1;
  // For es = 0 the first term is zero, so the loop breaks at i = 1, leaving nb = 0, b[0] = 0 and
  // big_e = 1. For small es the sum starts as 1 - es / 4.
  for (; i < kMaxTerms; ++i) {
    numf *= twon1 * twon1;
    E[i] = ens * numf / (twon * denf * denf * twon1);
    Es = El - E[i];
    denfi += 1;
    if (Es == El) break;
    twon1 += 2;
    denf *= denfi;
    twon *= 4;
    ens *= es;
    El = Es;
  }
  const std::size_t N = i;

  MDist md{};
  double S = 1 - Es;
  md.b[0] = S;
  numf = 1;
  denf = 1;
  double numfi = 2;
  denfi = 3;
  for (std::size_t j = 1; j < N; ++j) {
    S -= E[j];
    numf *= numfi;
    denf *= denfi;
    md.b[j] = S * numf / denf;
    numfi += 2;
    denfi += 2;
  }
  // The index of the last coefficient, not their count, which is why debug() loops up to and
  // including nb.
  md.nb = N - 1;
  md.es = es;
  md.big_e = Es;
  return md;
}

double proj_inv_mdist(double dist, const MDist& md) noexcept {
  constexpr int kMaxPasses = 20;
  constexpr double kTol = 1e-14;
  const double k = 1 / (1 - md.es);
  double phi = dist;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const double s = std::sin(phi);
    const double c = std::cos(phi);
    const double t = 1 - md.es * (s * s);
    // A Newton step: the error in distance divided by the meridian radius of curvature, (1 - es) /
    // t^1.5. Running out of passes is not reported; the last estimate is returned.
    const double delta = (proj_mdist(phi, s, c, md) - dist) * t * std::sqrt(t) * k;
    phi -= delta;
    if (std::fabs(delta) < kTol) break;
  }
  return phi;
}

std::string MDist::debug() const {
  std::string out = "MDist { nb: ";
  out += std::to_string(nb);
  out += ", es: ";
  support::append_f64_shortest(out, es);
  out += ", big_e: ";
  support::append_f64_shortest(out, big_e);
  out += ", b: [";
  for (std::size_t k = 0; k <= nb; ++k) {
    if (k) out += ", ";
    support::append_f64_shortest(out, b[k]);
  }
  out += "] }";
  return out;
}

}  // namespace tervane_core
