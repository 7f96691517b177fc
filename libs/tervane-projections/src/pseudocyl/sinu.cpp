// Sinusoidal projection: x = lam cos phi on the sphere, the meridian
// distance as y on the ellipsoid. The spherical form carries a
// differentiable twin; the ellipsoidal one has none.

#include <cmath>

#include "pseudocyl.hpp"
#include "tervane_core/autodiff.hpp"
#include "tervane_core/math/mlfn.hpp"
#include "tervane_core/projection_generic.hpp"

namespace tervane_projections::pseudocyl::sinu {
namespace {

using tervane_core::Dual2;
using tervane_core::Dual2Xy;
using tervane_core::EnFn;

class Sinu final : public Projection<Sinu> {
 public:
  static constexpr const char* kName = "Sinu";

  Sinu(double es_, EnFn en_) : es(es_), en(en_), spherical(es_ == 0.0) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (spherical) return Xy{lam * std::cos(phi), phi};
    const double s = std::sin(phi);
    const double c = std::cos(phi);
    const double y = tervane_core::pj_mlfn(phi, s, c, en);
    return Xy{lam * c / std::sqrt(1 - es * s * s), y};
  }

  ProjResult<Xy> inv(double x, double y) const {
    if (spherical) return Xy{x / std::cos(y), y};
    const double phi = tervane_core::pj_inv_mlfn(y, en);
    const double s = std::fabs(phi);
    if (s < kHalfPi) {
      const double sp = std::sin(phi);
      return Xy{x * std::sqrt(1 - es * sp * sp) / std::cos(phi), phi};
    }
    // Within rounding of the pole every longitude is the same point.
    if (s - 1e-10 < kHalfPi) return Xy{0.0, phi};
    return fail(ProjError::OutsideProjectionDomain);
  }

  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const {
    if (!spherical) return fail(ProjError::NotSupported);
    using std::cos;
    return Dual2Xy{lam * cos(phi), phi};
  }

  ProjResult<Dual2Xy> project_inv_dual2(Dual2 x, Dual2 y) const {
    if (!spherical) return fail(ProjError::NotSupported);
    using std::cos;
    return Dual2Xy{x / cos(y), y};
  }

  std::string fields() const {
    return FieldList().add("es", es).add_text("en", en.debug()).add("spherical", spherical).str();
  }

  double es;
  EnFn en;
  bool spherical;
};

}  // namespace

Built make(const ProjBuildContext& ctx) {
  auto en = TRY(tervane_core::pj_enfn(ctx.ellipsoid.n));
  return ProjBuild::projection_ad(Sinu(ctx.ellipsoid.es, en));
}

}  // namespace tervane_projections::pseudocyl::sinu
