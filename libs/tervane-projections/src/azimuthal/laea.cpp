// Lambert azimuthal equal-area projection: polar, equatorial and oblique
// aspects on the sphere, and on the ellipsoid through the authalic latitude.

#include <cmath>
#include <numbers>
#include <optional>
#include <type_traits>

#include "azimuthal/azimuthal.hpp"
#include "debug_fields.hpp"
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

// The ellipsoid is handled as a sphere of authalic latitudes, followed by a scaling of the axes:
// fwd converts the latitude first and scales last, and inv runs the same steps backwards. One
// template serves both plain and dual numbers, so a change to the formula reaches the derivatives
// too.
class Laea final : public Projection<Laea> {
 public:
  static constexpr const char* kName = "Laea";

  ProjResult<Xy> fwd(double lam, double phi) const { return forward(lam, phi); }

  ProjResult<Xy> inv(double x, double y) const {
    double rq_ = 1;
    if (!spherical) {
      // new_ leaves rq at 0 for the polar aspects, so their authalic radius is worked out here.
      rq_ = rq != 0 ? rq : std::sqrt(qp / 2);
      // Undoes the uneven part of xmf = rq dd and ymf = rq / dd, leaving a plain radius scaled by
      // rq.
      x /= dd;
      y *= dd;
    }
    // rho = 2 rq sin(c / 2), c the distance on the (authalic) sphere.
    const double rho = std::hypot(x, y);
    if (rho == 0) return Xy{0.0, phi0};
    const double s = rho / (2 * rq_);
    // s is sin(c / 2), so the image is a disc of radius 2 rq. Its rim, s = 1, stands for the
    // antipode and is accepted here although fwd refuses that point.
    if (s > 1) return fail(ProjError::OutsideProjectionDomain);
    // Double-angle formulas; the factored root keeps its digits near the rim. With s = 0.5, sinc =
    // 0.866 and cosc = 0.5, a distance of 60 degrees.
    const double sinc = 2 * s * std::sqrt((1 - s) * (1 + s));
    const double cosc = 1 - 2 * s * s;
    const Xy p = point_at(sinc, cosc, x, y, rho, centre_of(mode, sinb1, cosb1));
    if (spherical) return p;
    // Longitude is the same on both surfaces; only the latitude has to be converted back.
    return Xy{p[0], tervane_core::pj_authalic_lat_inverse(p[1], *apa, qp)};
  }

  // The differentiable twin: the forward over dual numbers; no inverse.
  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const { return forward(lam, phi); }
  ProjResult<Dual2Xy> project_inv_dual2(Dual2, Dual2) const { return fail(ProjError::NotSupported); }

  std::string fields() const {
    return FieldList{}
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
  // These stay 0 outside the oblique aspect, so the centre has to be obtained through centre_of
  // with the mode, not from these two alone.
  double sinb1 = 0, cosb1 = 0;
  double xmf = 0, ymf = 0;
  double qp = 0;
  double dd = 0;
  double rq = 0;
  // Set by new_ whenever spherical is false; the ellipsoidal paths dereference it without a check.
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
      // Rounding can carry the ratio just past 1 near a pole, where asin would return NaN.
      if (value_of(ratio) > 1) return T(kHalfPi);
      if (value_of(ratio) < -1) return T(-kHalfPi);
      using std::asin;
      return asin(ratio);
    }
  }

  // Every aspect is rho = 2 sin(c/2) = sin c sqrt(2 / (1 + cos c)) along the
  // azimuth, c the distance from the centre on the sphere or the authalic
  // sphere; 1 + cos c keeps its digits next to the antipode.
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
    const Centre centre = centre_of(mode, sinb1, cosb1);
    if (spherical) {
      const Bearing<T> b = bearing(sinlam, coslam, sinphi, cosphi, centre);
      // At the antipode 1 + cos c vanishes and k would be infinite; no single azimuth leads there.
      if (at_antipode(b)) return fail(ProjError::OutsideProjectionDomain);
      // At a quarter turn from the centre 1 + cos c = 1, so k = sqrt(2), the same as 2 sin 45
      // degrees.
      const T k = sqrt(2 / one_plus_cos(b));
      return Out{k * b.x, k * b.y};
    }
    const T beta = authalic(phi, sinphi, cosphi);
    const Bearing<T> b = bearing(sinlam, coslam, sin(beta), cos(beta), centre);
    if (at_antipode(b)) return fail(ProjError::OutsideProjectionDomain);
    const T k = sqrt(2 / one_plus_cos(b));
    // The polar aspects need their own scaling because xmf and ymf are left at 0 for them.
    if (mode == Mode::NPole || mode == Mode::SPole) {
      const double rq_ = std::sqrt(qp / 2);
      return Out{rq_ * k * b.x, rq_ * k * b.y};
    }
    return Out{xmf * k * b.x, ymf * k * b.y};
  }
};

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  const double phi0 = ctx.phi0;
  // The bound lies 1e-10 above pi/2, so a pole that rounding has pushed slightly too far is still
  // accepted.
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
  // q at the pole, the largest value it takes; sqrt(qp / 2) is the radius of the authalic sphere
  // in semi-major axes.
  l.qp = tervane_core::pj_qsfn(1, el.e, el.one_es);
  auto apa = tervane_core::pj_authalic_lat_compute_coeffs(el.n, el.e, el.es, el.one_es);
  if (!apa) return fail(std::move(apa).error());
  // Has to be stored before the switch, since the oblique case reads it to find beta1.
  l.apa = *apa;
  switch (l.mode) {
    case Mode::NPole:
    case Mode::SPole:
      l.dd = 1;
      break;
    case Mode::Equit:
      // The oblique formulas at phi0 = 0, where beta1 = 0: dd = 1 / rq, so rq dd = 1 and rq / dd =
      // qp / 2.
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
      // Makes the scale true in both directions at the centre. One axis is stretched by dd and the
      // other shrunk by it, so xmf ymf = rq^2 and areas are kept.
      l.dd = std::cos(phi0) / (std::sqrt(1 - el.es * sinphi0 * sinphi0) * l.rq * l.cosb1);
      l.xmf = l.rq * l.dd;
      l.ymf = l.rq / l.dd;
      break;
    }
  }
  return ProjBuild::projection_ad(std::move(l));
}

}  // namespace tervane_projections::azimuthal::laea
