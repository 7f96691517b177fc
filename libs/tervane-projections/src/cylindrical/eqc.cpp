// Equidistant cylindrical projection (plate carree with a standard
// parallel); on the ellipsoid the northing is the meridian distance.

#include <cmath>

#include "../debug_fields.hpp"
#include "../near_pole.hpp"
#include "cylindrical.hpp"
#include "tervane_core/autodiff.hpp"
#include "tervane_core/math/mlfn.hpp"
#include "tervane_core/projection_generic.hpp"

namespace tervane_projections::cylindrical {
namespace {

using tervane_core::Dual2;
using tervane_core::Dual2Xy;
using tervane_core::EnFn;

class Eqc final : public Projection<Eqc> {
 public:
  static constexpr const char* kName = "Eqc";

  double rc;    // scale of the easting: the radius of the standard parallel
  double phi0;
  double m0;    // meridian distance of phi0; 0 on a sphere
  EnFn en;
  bool spherical;

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (spherical) return Xy{rc * lam, phi - phi0};
    return Xy{rc * lam, tervane_core::pj_mlfn(phi, std::sin(phi), std::cos(phi), en) - m0};
  }

  ProjResult<Xy> inv(double x, double y) const {
    if (spherical) return Xy{x / rc, y + phi0};
    return Xy{x / rc, tervane_core::pj_inv_mlfn(y + m0, en)};
  }

  std::string fields() const {
    return FieldList()
        .num("rc", rc)
        .num("phi0", phi0)
        .num("m0", m0)
        .raw("en", en.debug())
        .flag("spherical", spherical)
        .str();
  }

  // The twin covers the sphere only.
  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const {
    if (!spherical) return fail(ProjError::NotSupported);
    return Dual2Xy{rc * lam, phi - phi0};
  }
  ProjResult<Dual2Xy> project_inv_dual2(Dual2 x, Dual2 y) const {
    if (!spherical) return fail(ProjError::NotSupported);
    return Dual2Xy{x / rc, y + phi0};
  }
};

}  // namespace

namespace eqc {

Built make(const ProjBuildContext& ctx) {
  const Ellipsoid& el = ctx.ellipsoid;
  const double t = ctx.params.get_dms("lat_ts").value_or(0.0);
  Eqc p;
  // At a pole every meridian would run along x = 0.
  if (near_pole::at_pole(t)) return fail(ProjError::illegal_parameter_value("lat_ts"));
  p.rc = std::cos(t);
  p.en = TRY(tervane_core::pj_enfn(el.n));
  p.phi0 = ctx.phi0;
  p.m0 = 0.0;
  p.spherical = el.es == 0;
  if (!p.spherical) {
    const double s = std::sin(t);
    p.rc = p.rc / std::sqrt(1 - el.es * s * s);
    p.m0 = tervane_core::pj_mlfn(ctx.phi0, std::sin(ctx.phi0), std::cos(ctx.phi0), p.en);
  }
  return ProjBuild::projection_ad(std::move(p));
}

}  // namespace eqc

}  // namespace tervane_projections::cylindrical
