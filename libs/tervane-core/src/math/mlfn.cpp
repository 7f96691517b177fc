/*
 * Packs what meridian distance calculations need into one array, failing if either series is
 * unavailable.
 */
#include "tervane_core/math/mlfn.hpp"

#include <span>

#include "support/numeric.hpp"

namespace tervane_core {

// Slot 0 holds the rectifying radius, slots 1 to 6 the series from geographic to rectifying
// latitude, and slots 7 to 12 the way back. Readers depend on this layout.
ProjResult<EnFn> pj_enfn(double n) {
  EnFn en{};
  en.data[0] = pj_rectifying_radius(n);
  auto fwd = pj_auxlat_coeffs(AuxGeographic, AuxRectifying, std::span<double>(en.data).subspan(1, 6), n);
  if (!fwd) return fail(std::move(fwd).error());
  auto inv = pj_auxlat_coeffs(AuxRectifying, AuxGeographic, std::span<double>(en.data).subspan(7, 6), n);
  if (!inv) return fail(std::move(inv).error());
  return en;
}

std::string EnFn::debug() const {
  std::string out = "EnFn { data: [";
  for (std::size_t k = 0; k < data.size(); ++k) {
    if (k) out += ", ";
    support::append_f64_shortest(out, data[k]);
  }
  out += "] }";
  return out;
}

}  // namespace tervane_core
