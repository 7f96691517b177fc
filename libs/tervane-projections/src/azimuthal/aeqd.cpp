// Azimuthal equidistant projection: distances and directions from the centre
// are true. On the sphere in closed form; on the ellipsoid through the
// geodesic solver (meridian distance in the polar aspects), with the Guam
// approximation as an option.

#include <cmath>
#include <numbers>
#include <string>

#include "azimuthal/azimuthal.hpp"
#include "azimuthal/debug_fields.hpp"
#include "tervane_core/math/mlfn.hpp"
#include "tervane_core/math/trig.hpp"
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
        if (std::fabs(lam) < kEps10 && std::fabs(phi - phi0) < kEps10) return Xy{0.0, 0.0};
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
    const double c = std::hypot(x, y);
    if (c < kEps10) return Xy{0.0, phi0};
    switch (mode) {
      case Mode::NPole: return Xy{std::atan2(x, -y), pj_inv_mlfn(mp - c, en)};
      case Mode::SPole: return Xy{std::atan2(x, y), pj_inv_mlfn(c + mp, en)};
      case Mode::Equit:
      case Mode::Obliq: {
        const auto d = g.direct(phi0 / kDegree, 0, std::atan2(x, y) / kDegree, c);
        return Xy{d.lon2 * kDegree, d.lat2 * kDegree};
      }
    }
    return fail(ProjError::OutsideProjectionDomain);
  }

  std::string fields() const {
    return DebugFields{}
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

  ProjResult<Xy> fwd_sphere(double lam, double phi) const {
    if (mode == Mode::NPole || mode == Mode::SPole) {
      const double p = mode == Mode::NPole ? -phi : phi;
      if (std::fabs(p - kHalfPi) < kEps10) return fail(ProjError::OutsideProjectionDomain);
      const double rho = p + kHalfPi;
      const double y = rho * std::cos(lam);
      return Xy{rho * std::sin(lam), mode == Mode::NPole ? -y : y};
    }
    const double sinphi = std::sin(phi);
    const double cosphi = std::cos(phi);
    const double coslam = std::cos(lam);
    const double cz = mode == Mode::Equit ? cosphi * coslam : sinph0 * sinphi + cosph0 * cosphi * coslam;
    if (std::fabs(std::fabs(cz) - 1) < 1e-14) {
      if (cz < 0) return fail(ProjError::OutsideProjectionDomain);  // the antipode
      if (std::fabs(lam) < kEps10 && std::fabs(phi - phi0) < kEps10) return Xy{0.0, 0.0};
      // Too close to the centre for c / sin c from acos: the geodesic on the
      // sphere keeps full precision.
      return fwd_geodesic(lam, phi);
    }
    const double c = std::acos(cz);
    const double k = c / std::sin(c);
    const double x = k * cosphi * std::sin(lam);
    const double y = mode == Mode::Equit ? k * sinphi : k * (cosph0 * sinphi - sinph0 * cosphi * coslam);
    return Xy{x, y};
  }

  ProjResult<Xy> inv_sphere(double x, double y) const {
    double c = std::hypot(x, y);
    if (c > pi) {
      if (c - kEps10 > pi) return fail(ProjError::OutsideProjectionDomain);
      c = pi;
    } else if (c < kEps10) {
      return Xy{0.0, phi0};
    }
    switch (mode) {
      case Mode::Equit: {
        const double sinc = std::sin(c);
        const double ccosc = c * std::cos(c);
        const double phi = tervane_core::aasin(y * sinc / c);
        return Xy{ccosc == 0 ? 0.0 : std::atan2(x * sinc, ccosc), phi};
      }
      case Mode::Obliq: {
        const double sinc = std::sin(c);
        const double cosc = std::cos(c);
        const double phi = tervane_core::aasin(cosc * sinph0 + y * sinc * cosph0 / c);
        const double d = c * (cosc - sinph0 * std::sin(phi));
        return Xy{d == 0 ? 0.0 : std::atan2(x * sinc * cosph0, d), phi};
      }
      case Mode::NPole: return Xy{std::atan2(x, -y), kHalfPi - c};
      case Mode::SPole: return Xy{std::atan2(x, y), c - kHalfPi};
    }
    return fail(ProjError::OutsideProjectionDomain);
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
