#pragma once
// Latitude from conformal quantities: the inverses of pj_tsfn and of
// sinh(psi).

#include <cmath>

namespace tervane_core {

// tan phi from taup = sinh psi (psi the isometric latitude) by Newton's
// method on tan phi: at most 5 passes, the last iterate returned. Start
// values of magnitude 2^27 or more (and infinite or NaN ones) are returned
// as they are.
double pj_sinhpsi2tanphi(double taup, double e) noexcept;

// The latitude of a ts value (exp(-psi)).
inline double pj_phi2(double ts, double e) noexcept {
  return std::atan(pj_sinhpsi2tanphi((1 / ts - ts) / 2, e));
}

}  // namespace tervane_core
