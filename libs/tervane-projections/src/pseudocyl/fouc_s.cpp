// Foucaut sinusoidal: a blend, weighted by n, of the sinusoidal projection
// and the cylindrical equal-area one.

#include <cmath>

#include "near_pole.hpp"
#include "pseudocyl.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::pseudocyl::fouc_s {
namespace {

class FoucS final : public Projection<FoucS> {
 public:
  static constexpr const char* kName = "FoucS";

  explicit FoucS(double n_) : n(n_), n1(1 - n_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double c = std::cos(phi);
    return Xy{lam * c / (n + n1 * c), n * phi + n1 * std::sin(phi)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    double phi;
    if (n == 0) {
      phi = tervane_core::aasin(y);
    } else {
      // n phi + n1 sin phi rises steadily up to n pi/2 + n1 at the pole;
      // Newton's method from phi = y, kept inside that bracket, converges
      // for small n too (ten passes from y did not, near the poles).
      const double top = n * kHalfPi + n1;
      if (std::fabs(y) >= top) {
        phi = y < 0 ? -kHalfPi : kHalfPi;
      } else {
        phi = near_pole::solve_increasing([this](double p) { return n * p + n1 * std::sin(p); },
                                          [this](double p) { return n + n1 * std::cos(p); }, y, -kHalfPi, kHalfPi, y);
      }
    }
    const double c = near_pole::cos_lat(phi);
    // The poles are points: their own x (zero within rounding) gives the
    // pole back.
    if (c == 0) {
      if (std::fabs(x) > 1e-12) return fail(ProjError::OutsideProjectionDomain);
      return Xy{0.0, phi};
    }
    return Xy{x * (n + n1 * c) / c, phi};
  }

  std::string fields() const { return FieldList().add("n", n).add("n1", n1).str(); }

  double n;
  double n1;  // 1 - n
};

}  // namespace

Built make(const ProjBuildContext& ctx) {
  const double n = ctx.params.get_f64("n").value_or(0.0);
  if (!(n >= 0 && n <= 1)) return fail(ProjError::IllegalParameterValue);
  return ProjBuild::make<FoucS>(n);
}

}  // namespace tervane_projections::pseudocyl::fouc_s
