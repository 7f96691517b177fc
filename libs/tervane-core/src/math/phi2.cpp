/*
 * Recovers the tangent of the geographic latitude from that of the conformal latitude by Newton's
 * method, working on tangents throughout.
 */
#include "tervane_core/math/phi2.hpp"

namespace tervane_core {

double pj_sinhpsi2tanphi(double taup, double e) noexcept {
  constexpr double kLarge = 134217728.0;  // 2^27: tau^2 no longer adds to 1
  constexpr double kTolFactor = 1.4901161193847657e-9;
  constexpr int kMaxPasses = 5;

  const double e2m = 1 - e * e;
  // Beyond 70 the limit for steep angles is the better first guess; below it, the small-angle
  // ratio is used.
  double tau = std::fabs(taup) > 70 ? taup * std::exp(e * std::atanh(e)) : taup / e2m;
  // Written as a negation so that NaN and infinity also return here at once.
  if (!(std::fabs(tau) < kLarge)) return tau;
  // fmax ignores a NaN |taup|.
  const double stol = kTolFactor * std::fmax(std::fabs(taup), 1.0);
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const double tau1 = std::sqrt(1 + tau * tau);
    const double sig = std::sinh(e * std::atanh(e * tau / tau1));
    const double taupa = std::sqrt(1 + sig * sig) * tau - sig * tau1;
    const double dtau = (taup - taupa) * (1 + e2m * tau * tau) / (e2m * tau1 * std::sqrt(1 + taupa * taupa));
    tau += dtau;
    if (std::fabs(dtau) < stol) break;
  }
  return tau;
}

}  // namespace tervane_core
