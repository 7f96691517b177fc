// Wagner VII (sphere, forward only).

#include <cmath>

#include "azimuthal/azimuthal.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::wag7 {

namespace {

class Wag7 final : public Projection<Wag7> {
 public:
  static constexpr const char* kName = "Wag7";

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double s = 0.9063077870366499 * std::sin(phi);  // sin 65 degrees
    const double c0 = std::cos(std::asin(s));
    const double t = lam / 3;
    const double d = 1 / std::sqrt((1 + c0 * std::cos(t)) / 2);
    return Xy{2.66723 * c0 * std::sin(t) * d, 1.24104 * s * d};
  }

  // No fields: the debug form is the bare name.
  std::string debug() const override { return kName; }
  std::string fields() const { return {}; }
};

}  // namespace

// There is no inverse: the type has no `inv`, so it answers has_inverse false
// and NoInverse, and a pipeline refuses to run it backwards when it is built.
ProjResult<ProjBuild> new_(const ProjBuildContext&) { return ProjBuild::make<Wag7>(); }

}  // namespace tervane_projections::azimuthal::wag7
