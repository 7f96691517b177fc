// Transverse cylindrical equal-area projection, on the sphere only.

#include <cmath>

#include "../debug_fields.hpp"
#include "cylindrical.hpp"

namespace tervane_projections::cylindrical {
namespace {

class Tcea final : public Projection<Tcea> {
 public:
  static constexpr const char* kName = "Tcea";

  double k0;
  double phi0;

  Tcea(double k0_, double phi0_) : k0(k0_), phi0(phi0_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    return Xy{std::cos(phi) * std::sin(lam) / k0, k0 * (std::atan2(std::tan(phi), std::cos(lam)) - phi0)};
  }

  // |x k0| > 1 lies off the map and gives NaN coordinates.
  ProjResult<Xy> inv(double x, double y) const {
    const double d = y / k0 + phi0;
    const double xk = x * k0;
    const double h = std::sqrt((1 - xk) * (1 + xk));
    // Latitude from the whole unit vector rather than an arcsine near 1.
    const double c = h * std::cos(d);
    return Xy{std::atan2(xk, c), std::atan2(h * std::sin(d), std::hypot(xk, c))};
  }

  std::string fields() const { return FieldList().num("k0", k0).num("phi0", phi0).str(); }
};

}  // namespace

namespace tcea {
Built make(const ProjBuildContext& ctx) { return ProjBuild::make<Tcea>(ctx.k0, ctx.phi0); }
}  // namespace tcea

}  // namespace tervane_projections::cylindrical
