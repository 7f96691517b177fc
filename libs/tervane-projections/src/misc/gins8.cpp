// Ginzburg VIII, forward only.

#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "misc/misc.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::gins8 {

namespace {

class Gins8 : public Projection<Gins8> {
 public:
  static constexpr const char* kName = "Gins8";
  ProjResult<Xy> fwd(double lam, double phi) const {
    const double p2 = phi * phi;
    const double l2 = lam * lam;
    return Xy{lam * (1 - 0.162388 * p2) * (0.87 - 0.000952426 * (l2 * l2)),
              phi * (1 + p2 * 0.08333333333333333)};
  }
  // No fields: the debug form is the name alone.
  std::string debug() const override { return kName; }
  std::string fields() const { return {}; }
};

}  // namespace

ProjBuild new_(const ProjBuildContext&) { return ProjBuild::make<Gins8>(); }

}  // namespace tervane_projections::gins8
