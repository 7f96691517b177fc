// Azimuthal equidistant projection: distances and directions from the centre
// are true. On the sphere in closed form; on the ellipsoid through the
// geodesic solver (meridian distance in the polar aspects), with the Guam
// approximation as an option.

#include <cmath>
#include <numbers>
#include <string>

#include "azimuthal/azimuthal.hpp"
#include "debug_fields.hpp"
#include "tervane_core/math/mlfn.hpp"
#include "tervane_geodesic/geodesic.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::aeqd {

namespace {

using std::numbers::pi;
using tervane_core::EnFn;
using tervane_core::pj_inv_mlfn;
using tervane_core::pj_mlfn;
using tervane_geodesic::Geodesic;
using tervane_geodesic::kDegree;

class Aeqd final : public Projection<Aeqd> {
 public:
  static constexpr const char* kName = "Aeqd";

  Aeqd(const Geodesic& g_, const EnFn& en_) : en(en_), g(g_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (spherical) return fwd_sphere(lam, phi);
    const double sinphi = std::sin(phi);
    const double cosphi = std::cos(phi);
    if (guam) {
      const double w = std::sqrt(1 - es * sinphi * sinphi);
      return Xy{lam * cosphi / w, pj_mlfn(phi, sinphi, cosphi, en) - m1 + lam * lam * sinphi * cosphi / (2 * w)};
    }
    switch (mode) {
      case Mode::NPole:
      case Mode::SPole: {
        const double rho = std::fabs(mp - pj_mlfn(phi, sinphi, cosphi, en));
        const double y = rho * std::cos(lam);
        return Xy{rho * std::sin(lam), mode == Mode::NPole ? -y : y};
      }
      case Mode::Equit:
      case Mode::Obliq:
        if (lam == 0 && phi == phi0) return Xy{0.0, 0.0};
        return fwd_geodesic(lam, phi);
    }
    return fail(ProjError::OutsideProjectionDomain);
  }

  ProjResult<Xy> inv(double x, double y) const {
    if (spherical) return inv_sphere(x, y);
    if (guam) {
      // Three fixed passes of the latitude: the approximation is only good
      // near the origin, where they settle it.
      const double x2 = 0.5 * x * x;
      double phi = phi0;
      double t = 0;
      for (int i = 0; i < 3; ++i) {
        t = e * std::sin(phi);
        t = std::sqrt(1 - t * t);
        phi = pj_inv_mlfn(m1 + y - x2 * std::tan(phi) * t, en);
      }
      return Xy{x * t / std::cos(phi), phi};
    }
    double c = std::hypot(x, y);
    if (c == 0) return Xy{0.0, phi0};
    switch (mode) {
      case Mode::NPole:
      case Mode::SPole:
        // No point of the ellipsoid lies farther from the centre pole than
        // the opposite one.
        if (c > 2 * std::fabs(mp)) {
          if (c - 2 * std::fabs(mp) > kEps10) return fail(ProjError::OutsideProjectionDomain);
          c = 2 * std::fabs(mp);
        }
        if (mode == Mode::NPole) return Xy{std::atan2(x, -y), pj_inv_mlfn(mp - c, en)};
        return Xy{std::atan2(x, y), pj_inv_mlfn(c + mp, en)};
      case Mode::Equit:
      case Mode::Obliq: {
        const auto d = g.direct(phi0 / kDegree, 0, std::atan2(x, y) / kDegree, c);
        return Xy{d.lon2 * kDegree, d.lat2 * kDegree};
      }
    }
    return fail(ProjError::OutsideProjectionDomain);
  }

  std::string fields() const {
    return FieldList{}
        .raw("mode", mode_name(mode))
        .flag("spherical", spherical)
        .flag("guam", guam)
        .num("sinph0", sinph0)
        .num("cosph0", cosph0)
        .num("phi0", phi0)
        .raw("en", en.debug())
        .num("m1", m1)
        .num("mp", mp)
        .num("e", e)
        .num("es", es)
        .raw("g", g.debug())
        .str();
  }

  Mode mode = Mode::Equit;
  bool spherical = true;
  bool guam = false;
  double sinph0 = 0;
  double cosph0 = 1;
  double phi0 = 0;
  EnFn en;
  double m1 = 0;
  double mp = 0;
  double e = 0;
  double es = 0;
  Geodesic g;

 private:
  // Distance and azimuth of the geodesic from the centre.
  ProjResult<Xy> fwd_geodesic(double lam, double phi) const {
    const auto r = g.gen_inverse_int(phi0 / kDegree, 0, phi / kDegree, lam / kDegree);
    return Xy{r.s12 * r.salp1, r.s12 * r.calp1};
  }

  // c / sin c along the azimuth, c taken with atan2 from the sine and cosine
  // of the distance: exact near the centre and near the antipode alike.
  ProjResult<Xy> fwd_sphere(double lam, double phi) const {
    const Bearing<double> b = bearing(std::sin(lam), std::cos(lam), std::sin(phi), std::cos(phi), {sinph0, cosph0});
    if (at_antipode(b)) return fail(ProjError::OutsideProjectionDomain);
    const double h = std::hypot(b.x, b.y);
    const double k = h == 0 ? 1.0 : std::atan2(h, b.z) / h;
    return Xy{k * b.x, k * b.y};
  }

  ProjResult<Xy> inv_sphere(double x, double y) const {
    double c = std::hypot(x, y);
    if (c > pi) {
      if (c - kEps10 > pi) return fail(ProjError::OutsideProjectionDomain);
      c = pi;
    } else if (c == 0) {
      return Xy{0.0, phi0};
    }
    return point_at(std::sin(c), std::cos(c), x, y, std::hypot(x, y), {sinph0, cosph0});
  }
};

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  const double phi0 = ctx.phi0;
  if (std::fabs(phi0) > kHalfPi) return fail(ProjError::IllegalParameterValue);
  const Ellipsoid& el = ctx.ellipsoid;
  auto en = TRY(tervane_core::pj_enfn(el.n));
  Aeqd p(Geodesic(1, el.f), en);
  p.phi0 = phi0;
  p.mode = mode_of(phi0);
  switch (p.mode) {
    case Mode::NPole: p.sinph0 = 1; p.cosph0 = 0; break;
    case Mode::SPole: p.sinph0 = -1; p.cosph0 = 0; break;
    case Mode::Equit: p.sinph0 = 0; p.cosph0 = 1; break;
    case Mode::Obliq: p.sinph0 = std::sin(phi0); p.cosph0 = std::cos(phi0); break;
  }
  p.guam = ctx.params.get_bool("guam");
  p.e = el.e;
  p.es = el.es;
  p.spherical = el.es == 0.0;
  if (!p.spherical) {
    if (p.guam) {
      p.m1 = pj_mlfn(phi0, p.sinph0, p.cosph0, p.en);
    } else if (p.mode == Mode::NPole) {
      p.mp = pj_mlfn(kHalfPi, 1, 0, p.en);
    } else if (p.mode == Mode::SPole) {
      p.mp = pj_mlfn(-kHalfPi, -1, 0, p.en);
    }
  }
  return ProjBuild::make<Aeqd>(std::move(p));
}

}  // namespace tervane_projections::azimuthal::aeqd
