// Mercator on sphere and ellipsoid, the web form that always uses the
// sphere, and Tobler's variant with the easting shrunk by cos^2 phi.

#include <cmath>

#include "../debug_fields.hpp"
#include "../near_pole.hpp"
#include "cylindrical.hpp"
#include "tervane_core/autodiff.hpp"
#include "tervane_core/math/phi2.hpp"
#include "tervane_core/projection_generic.hpp"

namespace tervane_projections::cylindrical {
namespace {

using tervane_core::Dual2;
using tervane_core::Dual2Xy;

// sinh over dual numbers, with the value of std::sinh.
Dual2 sinh_dual(const Dual2& u) {
  Dual2 out(std::sinh(u.val));
  const double d = std::cosh(u.val);
  for (std::size_t k = 0; k < out.der.size(); ++k) out.der[k] = d * u.der[k];
  return out;
}

class Merc final : public Projection<Merc> {
 public:
  static constexpr const char* kName = "Merc";

  double k0;       // scale on the equator, or the one the standard parallel implies
  double e;        // eccentricity
  bool spherical;  // the sphere's formulas apply

  Merc(double k0_, double e_, bool spherical_) : k0(k0_), e(e_), spherical(spherical_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (spherical) return Xy{k0 * lam, k0 * std::asinh(std::tan(phi))};
    const double s = std::sin(phi);
    const double c = std::cos(phi);
    // the isometric latitude
    return Xy{k0 * lam, k0 * (std::asinh(s / c) - e * 0.5 * std::log1p(2 * e * s / (1 - e * s)))};
  }

  ProjResult<Xy> inv(double x, double y) const {
    double tau = std::sinh(y / k0);
    if (!spherical) tau = tervane_core::pj_sinhpsi2tanphi(tau, e);
    return Xy{x / k0, std::atan(tau)};
  }

  std::string fields() const { return FieldList().num("k0", k0).num("e", e).flag("spherical", spherical).str(); }

  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const {
    using std::log;
    using std::sin;
    using std::sqrt;
    using std::tan;
    const Dual2 t = tan(phi);
    Dual2 y = k0 * log(t + sqrt(t * t + 1));
    if (!spherical) {
      const Dual2 s = sin(phi);
      y = y - 0.5 * k0 * e * log((1 + e * s) / (1 - e * s));
    }
    return Dual2Xy{k0 * lam, y};
  }

  // The ellipsoidal inverse has no closed form to differentiate.
  ProjResult<Dual2Xy> project_inv_dual2(Dual2 x, Dual2 y) const {
    using std::atan;
    if (!spherical) return fail(ProjError::NotSupported);
    return Dual2Xy{x / k0, atan(sinh_dual(y / k0))};
  }
};

// The spherical Mercator applied to coordinates of any ellipsoid; its
// scale is always 1.
class WebMerc final : public Projection<WebMerc> {
 public:
  static constexpr const char* kName = "WebMerc";

  double k0 = 1.0;

  ProjResult<Xy> fwd(double lam, double phi) const { return Xy{k0 * lam, k0 * std::asinh(std::tan(phi))}; }
  ProjResult<Xy> inv(double x, double y) const { return Xy{x / k0, std::atan(std::sinh(y / k0))}; }
  std::string fields() const { return FieldList().num("k0", k0).str(); }
};

class Tobmerc final : public Projection<Tobmerc> {
 public:
  static constexpr const char* kName = "Tobmerc";

  double k0;

  explicit Tobmerc(double k0_) : k0(k0_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (std::fabs(phi) >= kHalfPi) return fail(ProjError::OutsideProjectionDomain);
    const double c = std::cos(phi);
    return Xy{k0 * lam * c * c, k0 * std::asinh(std::tan(phi))};
  }
  ProjResult<Xy> inv(double x, double y) const {
    const double phi = std::atan(std::sinh(y / k0));
    const double c = std::cos(phi);
    return Xy{x / k0 / (c * c), phi};
  }
  std::string fields() const { return FieldList().num("k0", k0).str(); }
};

}  // namespace

namespace merc {

Built make(const ProjBuildContext& ctx) {
  const Ellipsoid& el = ctx.ellipsoid;
  double k0 = ctx.k0;
  bool spherical = el.es == 0;
  if (ctx.params.exists("lat_ts")) {
    // The sign of the standard parallel does not matter.
    const double t = std::fabs(ctx.params.get_dms("lat_ts").value_or(0.0));
    if (near_pole::at_pole(t)) return fail(ProjError::illegal_parameter_value("lat_ts"));
    if (el.es == 0) {
      k0 = std::cos(t);
      spherical = true;
    } else {
      const double s = std::sin(t);
      k0 = std::cos(t) / std::sqrt(1 - el.es * s * s);
      spherical = false;
    }
  }
  return ProjBuild::projection_ad(Merc(k0, el.e, spherical));
}

Built make_webmerc(const ProjBuildContext&) { return ProjBuild::make<WebMerc>(); }

Built make_tobmerc(const ProjBuildContext& ctx) { return ProjBuild::make<Tobmerc>(ctx.k0); }

}  // namespace merc

}  // namespace tervane_projections::cylindrical
