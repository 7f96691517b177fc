// Laskowski tri-optimal: a polynomial world map, forward only.

#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "misc/misc.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::lask {

namespace {

class Lask : public Projection<Lask> {
 public:
  static constexpr const char* kName = "Lask";
  ProjResult<Xy> fwd(double lam, double phi) const {
    const double l2 = lam * lam;
    const double p2 = phi * phi;
    return Xy{lam * (0.975534 + p2 * (-0.119161 - 0.0143059 * l2 - 0.0547009 * p2)),
              phi * (1.00384 + l2 * (0.0802894 - 0.02855 * p2 + 0.000199025 * l2) +
                     p2 * (0.0998909 - 0.0491032 * p2))};
  }
  // No fields: the debug form is the name alone.
  std::string debug() const override { return kName; }
  std::string fields() const { return {}; }
};

}  // namespace

ProjBuild new_(const ProjBuildContext&) { return ProjBuild::make<Lask>(); }

}  // namespace tervane_projections::lask
