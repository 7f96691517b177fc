// Urmaev flat-polar sinusoidal, and Wagner I as its member with
// n = sqrt(3)/2.

#include <cmath>

#include "pseudocyl.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::pseudocyl::urmfps {
namespace {

using tervane_core::aasin;

constexpr double kCx = 0.8773826753;

class Urmfps final : public Projection<Urmfps> {
 public:
  static constexpr const char* kName = "Urmfps";

  Urmfps(double n_, double cy) : n(n_), c_y(cy) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double theta = n == 1 ? phi : aasin(n * std::sin(phi));
    return Xy{kCx * lam * std::cos(theta), c_y * theta};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double theta = y / c_y;
    const double phi = n == 1 ? theta : aasin(std::sin(theta) / n);
    const double c = std::cos(theta);
    if (c == 0) return fail(ProjError::OutsideProjectionDomain);
    return Xy{x / (kCx * c), phi};
  }

  std::string fields() const { return FieldList().add("n", n).add("c_y", c_y).str(); }

  double n;
  double c_y;
};

}  // namespace

Built make(const ProjBuildContext& ctx) {
  const auto n = ctx.params.get_f64("n");
  if (!n) return fail(ProjError::MissingParameter);
  // n divides the y factor and, in the inverse, sin theta, so it cannot be 0; above 1, n sin phi
  // would leave the arcsine's range.
  if (*n <= 0 || *n > 1) return fail(ProjError::IllegalParameterValue);
  // This numerator is the reciprocal of kCx, so kCx * c_y * n = 1, which makes the map equal-area
  // for every n. Change neither constant alone.
  return ProjBuild::make<Urmfps>(*n, 1.139753528477 / *n);
}

Built make_wag1(const ProjBuildContext&) {
  return ProjBuild::make<Urmfps>(0.8660254037844386, 1.3160740129520434);
}

}  // namespace tervane_projections::pseudocyl::urmfps
