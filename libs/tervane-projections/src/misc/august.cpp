// August epicycloidal, forward only.

#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "misc/misc.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::august {

namespace {

// Slightly below 4/3, as the published formula has it.
constexpr double kM = 1.333333333333333;

class August : public Projection<August> {
 public:
  static constexpr const char* kName = "August";
  ProjResult<Xy> fwd(double lam, double phi) const {
    const double t = std::tan(0.5 * phi);
    const double c1 = std::sqrt(1 - t * t);
    const double c = 1 + c1 * std::cos(0.5 * lam);
    const double x1 = std::sin(0.5 * lam) * c1 / c;
    const double y1 = t / c;
    const double x12 = x1 * x1;
    const double y12 = y1 * y1;
    return Xy{kM * x1 * (3 + x12 - 3 * y12), kM * y1 * (3 + 3 * x12 - y12)};
  }
  // No fields: the debug form is the name alone.
  std::string debug() const override { return kName; }
  std::string fields() const { return {}; }
};

}  // namespace

ProjBuild new_(const ProjBuildContext&) { return ProjBuild::make<August>(); }

}  // namespace tervane_projections::august
