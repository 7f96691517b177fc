// Lambert azimuthal equal-area projection: polar, equatorial and oblique
// aspects on the sphere, and on the ellipsoid through the authalic latitude.

#include <cmath>
#include <numbers>
#include <optional>
#include <type_traits>

#include "azimuthal/azimuthal.hpp"
#include "azimuthal/debug_fields.hpp"
#include "tervane_core/math/trig.hpp"
#include "tervane_core/autodiff.hpp"
#include "tervane_core/math/authalic.hpp"
#include "tervane_core/projection_generic.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::laea {

namespace {

using std::numbers::pi;
using tervane_core::Dual2;
using tervane_core::Dual2Xy;
using tervane_core::value_of;

class Laea final : public Projection<Laea> {
 public:
  static constexpr const char* kName = "Laea";

  ProjResult<Xy> fwd(double lam, double phi) const { return forward(lam, phi); }

  ProjResult<Xy> inv(double x, double y) const {
    if (spherical) {
      const double rho = std::hypot(x, y);
      if (rho / 2 > 1) return fail(ProjError::OutsideProjectionDomain);
      const double z = 2 * std::asin(rho / 2);
      const double sinz = std::sin(z);
      const double cosz = std::cos(z);
      switch (mode) {
        case Mode::Equit: {
          const double phi = std::fabs(rho) <= kEps10 ? 0.0 : tervane_core::aasin(y * sinz / rho);
          const double den = rho * cosz;
          return Xy{den == 0 ? 0.0 : std::atan2(x * sinz, den), phi};
        }
        case Mode::Obliq: {
          const double phi = std::fabs(rho) <= kEps10 ? phi0 : tervane_core::aasin(cosz * sinb1 + y * sinz * cosb1 / rho);
          const double d = rho * (cosz - sinb1 * std::sin(phi));
          return Xy{d == 0 ? 0.0 : std::atan2(x * sinz * cosb1, d), phi};
        }
        case Mode::NPole: return Xy{std::atan2(x, -y), kHalfPi - z};
        case Mode::SPole: return Xy{std::atan2(x, y), z - kHalfPi};
      }
    }
    if (mode == Mode::Equit || mode == Mode::Obliq) {
      const double xs = x / dd;
      const double ys = y * dd;
      const double rho = std::hypot(xs, ys);
      if (rho < kEps10) return Xy{0.0, phi0};
      const double s = rho / (2 * rq);
      if (s > 1) return fail(ProjError::OutsideProjectionDomain);
      const double sce = 2 * std::asin(s);
      const double sn = std::sin(sce);
      const double cs = std::cos(sce);
      double ab;
      double second;
      if (mode == Mode::Obliq) {
        ab = cs * sinb1 + ys * sn * cosb1 / rho;
        second = rho * cosb1 * cs - ys * sinb1 * sn;
      } else {
        ab = ys * sn / rho;
        second = rho * cs;
      }
      return Xy{std::atan2(xs * sn, second), tervane_core::pj_authalic_lat_inverse(tervane_core::aasin(ab), *apa, qp)};
    }
    if (mode == Mode::NPole) y = -y;
    const double q = x * x + y * y;
    if (q == 0) return Xy{0.0, phi0};
    double ab = 1 - q / qp;
    if (mode == Mode::SPole) ab = -ab;
    // Beyond the circle that is the image of the opposite pole no point of
    // the ellipsoid maps here.
    if (!(std::fabs(ab) <= 1)) return fail(ProjError::OutsideProjectionDomain);
    return Xy{std::atan2(x, y), tervane_core::pj_authalic_lat_inverse(std::asin(ab), *apa, qp)};
  }

  // The differentiable twin: the forward over dual numbers; no inverse.
  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const { return forward(lam, phi); }
  ProjResult<Dual2Xy> project_inv_dual2(Dual2, Dual2) const { return fail(ProjError::NotSupported); }

  std::string fields() const {
    return DebugFields{}
        .raw("mode", mode_name(mode))
        .flag("spherical", spherical)
        .num("phi0", phi0)
        .num("sinb1", sinb1)
        .num("cosb1", cosb1)
        .num("xmf", xmf)
        .num("ymf", ymf)
        .num("qp", qp)
        .num("dd", dd)
        .num("rq", rq)
        .raw("apa", apa ? "Some(" + apa->debug() + ")" : std::string("None"))
        .str();
  }

  Mode mode = Mode::Equit;
  bool spherical = true;
  double phi0 = 0;
  double sinb1 = 0, cosb1 = 0;
  double xmf = 0, ymf = 0;
  double qp = 0;
  double dd = 0;
  double rq = 0;
  std::optional<tervane_core::Apa> apa;

 private:
  // The authalic latitude. The twin takes it in closed form from q, whose
  // ratio to qp is clamped to [-1, 1] (a clamped value is a constant).
  template <class T>
  T authalic(T phi, T sinphi, T cosphi) const {
    if constexpr (std::is_same_v<T, double>) {
      return tervane_core::pj_authalic_lat(phi, sinphi, cosphi, *apa, qp);
    } else {
      const T ratio = tervane_core::pj_qsfn_g(sinphi, apa->e, apa->one_es) / qp;
      if (value_of(ratio) > 1) return T(kHalfPi);
      if (value_of(ratio) < -1) return T(-kHalfPi);
      using std::asin;
      return asin(ratio);
    }
  }

  template <class T>
  ProjResult<tervane_core::GenericXy<T>> forward(T lam, T phi) const {
    using std::cos;
    using std::sin;
    using std::sqrt;
    using Out = tervane_core::GenericXy<T>;
    const T sinlam = sin(lam);
    const T coslam = cos(lam);
    const T sinphi = sin(phi);
    const T cosphi = cos(phi);
    if (spherical) {
      switch (mode) {
        case Mode::Equit:
        case Mode::Obliq: {
          const T a = mode == Mode::Equit ? 1 + cosphi * coslam : 1 + sinb1 * sinphi + cosb1 * cosphi * coslam;
          if (value_of(a) <= kEps10) return fail(ProjError::OutsideProjectionDomain);
          const T k = sqrt(2 / a);
          if (mode == Mode::Equit) return Out{k * cosphi * sinlam, k * sinphi};
          return Out{k * cosphi * sinlam, k * (cosb1 * sinphi - sinb1 * cosphi * coslam)};
        }
        case Mode::NPole:
        case Mode::SPole: {
          if (std::fabs(value_of(phi) + phi0) < kEps10) return fail(ProjError::OutsideProjectionDomain);
          if (mode == Mode::NPole) {
            const T r = 2 * sin(pi / 4 - phi / 2);
            return Out{r * sinlam, -r * coslam};
          }
          const T r = 2 * cos(pi / 4 - phi / 2);
          return Out{r * sinlam, r * coslam};
        }
      }
    }
    const T beta = authalic(phi, sinphi, cosphi);
    const T sinb = sin(beta);
    const T cosb = cos(beta);
    switch (mode) {
      case Mode::Equit:
      case Mode::Obliq: {
        const T a = mode == Mode::Equit ? 1 + cosb * coslam : 1 + sinb1 * sinb + cosb1 * cosb * coslam;
        if (std::fabs(value_of(a)) < kEps10) return fail(ProjError::OutsideProjectionDomain);
        const T b = sqrt(2 / a);
        if (mode == Mode::Equit) return Out{xmf * b * cosb * sinlam, ymf * b * sinb};
        return Out{xmf * b * cosb * sinlam, ymf * b * (cosb1 * sinb - sinb1 * cosb * coslam)};
      }
      case Mode::NPole:
      case Mode::SPole:
        break;
    }
    if (std::fabs(value_of(phi) + phi0) < kEps10) return fail(ProjError::OutsideProjectionDomain);
    const T q = mode == Mode::NPole ? qp - qp * sinb : qp + qp * sinb;
    if (value_of(q) >= 1e-15) {
      const T r = sqrt(q);
      return Out{r * sinlam, mode == Mode::NPole ? -r * coslam : r * coslam};
    }
    if (std::isnan(value_of(q))) return Out{q, q};
    return Out{T(0.0), T(0.0)};
  }
};

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  const double phi0 = ctx.phi0;
  if (std::fabs(phi0) > 1.5707963268948966) return fail(ProjError::IllegalParameterValue);
  const Ellipsoid& el = ctx.ellipsoid;
  Laea l;
  l.mode = mode_of(phi0);
  l.phi0 = phi0;
  l.spherical = el.es == 0.0;
  if (l.spherical) {
    if (l.mode == Mode::Obliq) {
      l.sinb1 = std::sin(phi0);
      l.cosb1 = std::cos(phi0);
    }
    return ProjBuild::projection_ad(std::move(l));
  }
  l.qp = tervane_core::pj_qsfn(1, el.e, el.one_es);
  auto apa = tervane_core::pj_authalic_lat_compute_coeffs(el.n, el.e, el.es, el.one_es);
  if (!apa) return fail(std::move(apa).error());
  l.apa = *apa;
  switch (l.mode) {
    case Mode::NPole:
    case Mode::SPole:
      l.dd = 1;
      break;
    case Mode::Equit:
      l.rq = std::sqrt(l.qp / 2);
      l.dd = 1 / l.rq;
      l.xmf = 1;
      l.ymf = l.qp / 2;
      break;
    case Mode::Obliq: {
      l.rq = std::sqrt(l.qp / 2);
      const double sinphi0 = std::sin(phi0);
      const double beta1 = tervane_core::pj_authalic_lat(phi0, sinphi0, std::cos(phi0), *l.apa, l.qp);
      l.sinb1 = std::sin(beta1);
      l.cosb1 = std::cos(beta1);
      l.dd = std::cos(phi0) / (std::sqrt(1 - el.es * sinphi0 * sinphi0) * l.rq * l.cosb1);
      l.xmf = l.rq * l.dd;
      l.ymf = l.rq / l.dd;
      break;
    }
  }
  return ProjBuild::projection_ad(std::move(l));
}

}  // namespace tervane_projections::azimuthal::laea
