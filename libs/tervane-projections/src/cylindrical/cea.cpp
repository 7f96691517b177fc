// Lambert's cylindrical equal-area projection on sphere and ellipsoid, with
// an optional standard parallel.

#include <cmath>
#include <optional>

#include "../debug_fields.hpp"
#include "../near_pole.hpp"
#include "cylindrical.hpp"
#include "tervane_core/math/authalic.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::cylindrical {
namespace {

using tervane_core::Apa;

class Cea final : public Projection<Cea> {
 public:
  static constexpr const char* kName = "Cea";

  double k0;               // scale along the standard parallels
  double qp;               // authalic q at the pole; 0 on a sphere
  double e;
  double one_es;
  std::optional<Apa> apa;  // present exactly on an ellipsoid
  bool spherical;

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (spherical) return Xy{k0 * lam, std::sin(phi) / k0};
    return Xy{k0 * lam, 0.5 * tervane_core::pj_qsfn(std::sin(phi), e, one_es) / k0};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double lam = x / k0;
    if (spherical) {
      const double t = y * k0;
      // A rounding error beyond the pole is tolerated, more is not.
      if (!(std::fabs(t) - 1e-10 <= 1)) return fail(ProjError::OutsideProjectionDomain);
      if (std::fabs(t) >= 1) return Xy{lam, t < 0 ? -kHalfPi : kHalfPi};
      return Xy{lam, std::asin(t)};
    }
    const double beta = tervane_core::aasin(2 * y * k0 / qp);
    return Xy{lam, tervane_core::pj_authalic_lat_inverse(beta, *apa, qp)};
  }

  std::string fields() const {
    return FieldList()
        .num("k0", k0)
        .num("qp", qp)
        .num("e", e)
        .num("one_es", one_es)
        .raw("apa", apa ? "Some(" + apa->debug() + ")" : std::string("None"))
        .flag("spherical", spherical)
        .str();
  }
};

}  // namespace

namespace cea {

Built make(const ProjBuildContext& ctx) {
  const Ellipsoid& el = ctx.ellipsoid;
  double k0 = ctx.k0;
  double t = 0.0;
  if (ctx.params.exists("lat_ts")) {
    t = ctx.params.get_dms("lat_ts").value_or(0.0);
    if (near_pole::at_pole(t)) return fail(ProjError::illegal_parameter_value("lat_ts"));
    k0 = std::cos(t);
  }
  Cea p;
  p.e = el.e;
  p.one_es = el.one_es;
  if (el.es == 0) {
    p.k0 = k0;
    p.qp = 0.0;
    p.spherical = true;
    return ProjBuild::make<Cea>(std::move(p));
  }
  p.apa = TRY(tervane_core::pj_authalic_lat_compute_coeffs(el.n, el.e, el.es, el.one_es));
  const double s = std::sin(t);
  p.k0 = k0 / std::sqrt(1 - el.es * s * s);
  p.qp = tervane_core::pj_qsfn(1, el.e, el.one_es);
  p.spherical = false;
  return ProjBuild::make<Cea>(std::move(p));
}

}  // namespace cea

}  // namespace tervane_projections::cylindrical
