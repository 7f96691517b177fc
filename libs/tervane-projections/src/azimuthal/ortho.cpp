// Orthographic projection: the globe seen from infinitely far away, on the
// sphere and on the ellipsoid, with an optional rotation of the plane.

#include <cmath>
#include <numbers>

#include "azimuthal/azimuthal.hpp"
#include "azimuthal/debug_fields.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::ortho {

namespace {

using std::numbers::pi;

class Ortho final : public Projection<Ortho> {
 public:
  static constexpr const char* kName = "Ortho";

  Ortho(const ProjBuildContext& ctx, double alpha) {
    const Ellipsoid& el = ctx.ellipsoid;
    phi0 = ctx.phi0;
    spherical = el.es == 0.0;
    sinph0 = std::sin(phi0);
    cosph0 = std::cos(phi0);
    nu0 = 1 / std::sqrt(1 - el.es * sinph0 * sinph0);
    y_shift = el.es * nu0 * sinph0 * cosph0;
    y_scale = 1 / std::sqrt(1 - el.es * cosph0 * cosph0);
    sinalpha = std::sin(alpha);
    cosalpha = std::cos(alpha);
    k0 = ctx.k0;
    es = el.es;
    one_es = el.one_es;
    a = el.a;
    b = el.b;
    // Unlike the other azimuthal projections the tests are inclusive.
    if (std::fabs(std::fabs(phi0) - kHalfPi) <= kEps10) mode = phi0 < 0 ? Mode::SPole : Mode::NPole;
    else if (std::fabs(phi0) <= kEps10) mode = Mode::Equit;
    else mode = Mode::Obliq;
  }

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double sinphi = std::sin(phi);
    const double cosphi = std::cos(phi);
    const double sinlam = std::sin(lam);
    const double coslam = std::cos(lam);
    double x0 = 0;
    double y0 = 0;
    if (spherical) {
      switch (mode) {
        case Mode::Equit:
          if (cosphi * coslam < -kEps10) return fail(ProjError::OutsideProjectionDomain);
          x0 = cosphi * sinlam;
          y0 = sinphi;
          break;
        case Mode::Obliq:
          if (sinph0 * sinphi + cosph0 * cosphi * coslam < -kEps10) {
            return fail(ProjError::OutsideProjectionDomain);
          }
          x0 = cosphi * sinlam;
          y0 = cosph0 * sinphi - sinph0 * cosphi * coslam;
          break;
        case Mode::NPole:
        case Mode::SPole: {
          const double c = mode == Mode::NPole ? -coslam : coslam;
          if (std::fabs(phi - phi0) - kEps10 > kHalfPi) return fail(ProjError::OutsideProjectionDomain);
          x0 = cosphi * sinlam;
          y0 = cosphi * c;
          break;
        }
      }
    } else {
      if (sinph0 * sinphi + cosph0 * cosphi * coslam < -kEps10) {
        return fail(ProjError::OutsideProjectionDomain);
      }
      const Xy p = ellipsoidal_xy(lam, phi);
      x0 = p[0];
      y0 = p[1];
    }
    return Xy{k0 * (x0 * cosalpha - y0 * sinalpha), k0 * (x0 * sinalpha + y0 * cosalpha)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double xp = (x * cosalpha + y * sinalpha) / k0;
    const double yp = (y * cosalpha - x * sinalpha) / k0;
    if (spherical) return spherical_inv(xp, yp);
    switch (mode) {
      case Mode::NPole:
      case Mode::SPole: {
        const double r2 = xp * xp + yp * yp;
        double phi = 0;
        if (r2 >= 0.999999999999999) {
          if (r2 - 1 > kEps10) return fail(ProjError::OutsideProjectionDomain);
        } else {
          phi = std::acos(std::sqrt(r2 * one_es / (1 - r2 * es)));
          if (mode == Mode::SPole) phi = -phi;
        }
        const double lam = mode == Mode::NPole ? std::atan2(xp, -yp) : std::atan2(xp, yp);
        return Xy{lam, phi};
      }
      case Mode::Equit: {
        const double ys = yp * a / b;
        if (xp * xp + ys * ys > 1.00000000001) return fail(ProjError::OutsideProjectionDomain);
        double s2 = 0;
        if (yp != 0) {
          const double r = (1 - es) / yp;
          s2 = 1 / (es + r * r);
        }
        if (s2 > 0.99999999999) return Xy{0.0, yp > 0 ? kHalfPi : -kHalfPi};
        double phi = std::asin(std::sqrt(s2));
        if (!(yp > 0)) phi = -phi;
        const double t = xp * std::sqrt((1 - es * s2) / (1 - s2));
        double lam;
        if (std::fabs(t) - 1 <= -1e-15) lam = std::asin(t);
        else lam = xp > 0 ? kHalfPi : -kHalfPi;
        return Xy{lam, phi};
      }
      case Mode::Obliq:
        break;
    }
    const double yq = (yp - y_shift) / y_scale;
    if (xp * xp + yq * yq > 1.00000000001) return fail(ProjError::OutsideProjectionDomain);
    auto start = spherical_inv(xp, yq);
    if (!start) return start;
    double lam = (*start)[0];
    double phi = (*start)[1];
    // Newton's method on the ellipsoidal forward, started from the sphere.
    for (int i = 0; i < 20; ++i) {
      const double sinphi = std::sin(phi);
      const double cosphi = std::cos(phi);
      const double sinlam = std::sin(lam);
      const double coslam = std::cos(lam);
      const double w = 1 - es * sinphi * sinphi;
      const double nu = 1 / std::sqrt(w);
      const double rho = (1 - es) * nu / w;
      const Xy p = ellipsoidal_xy(lam, phi);
      const double j11 = -rho * sinphi * sinlam;
      const double j12 = nu * cosphi * coslam;
      const double j21 = rho * (cosph0 * cosphi + sinph0 * sinphi * coslam);
      const double j22 = nu * sinph0 * cosphi * sinlam;
      const double d = j11 * j22 - j12 * j21;
      const double dx = xp - p[0];
      const double dy = yp - p[1];
      const double dphi = (j22 * dx - j12 * dy) / d;
      phi += dphi;
      bool flipped = false;
      if (phi > kHalfPi) {
        phi = pi - phi;
        lam += pi;
        flipped = true;
      } else if (phi < -kHalfPi) {
        phi = -pi - phi;
        lam += pi;
        flipped = true;
      }
      if (flipped && std::fabs(lam) >= 3.141592653590793) {
        lam = ((lam + pi) - 2 * pi * std::floor((lam + pi) / (2 * pi))) - pi;
      }
      const double dlam = (j11 * dy - j21 * dx) / d;
      lam += dlam;
      if (std::fabs(dphi) < 1e-12 && std::fabs(dlam) < 1e-12) return Xy{lam, phi};
    }
    return fail(ProjError::OutsideProjectionDomain);
  }

  std::string fields() const {
    return DebugFields{}
        .raw("mode", mode_name(mode))
        .flag("spherical", spherical)
        .num("sinph0", sinph0)
        .num("cosph0", cosph0)
        .num("nu0", nu0)
        .num("y_shift", y_shift)
        .num("y_scale", y_scale)
        .num("sinalpha", sinalpha)
        .num("cosalpha", cosalpha)
        .num("k0", k0)
        .num("es", es)
        .num("one_es", one_es)
        .num("a", a)
        .num("b", b)
        .num("phi0", phi0)
        .str();
  }

 private:
  // The unrotated, unscaled ellipsoidal forward, without visibility test.
  Xy ellipsoidal_xy(double lam, double phi) const {
    const double sinphi = std::sin(phi);
    const double cosphi = std::cos(phi);
    const double coslam = std::cos(lam);
    const double nu = 1 / std::sqrt(1 - es * sinphi * sinphi);
    return Xy{nu * cosphi * std::sin(lam),
              nu * (cosph0 * sinphi - sinph0 * cosphi * coslam) + es * cosph0 * (nu0 * sinph0 - nu * sinphi)};
  }

  // The spherical inverse of already unrotated and unscaled coordinates.
  ProjResult<Xy> spherical_inv(double xp, double yp) const {
    const double rh = std::hypot(xp, yp);
    double sinc = rh;
    if (rh > 1) {
      if (rh - 1 > kEps10) return fail(ProjError::OutsideProjectionDomain);
      sinc = 1;
    }
    if (std::fabs(rh) <= kEps10) return Xy{0.0, phi0};
    switch (mode) {
      case Mode::NPole: return Xy{std::atan2(xp, -yp), std::acos(sinc)};
      case Mode::SPole: return Xy{std::atan2(xp, yp), -std::acos(sinc)};
      case Mode::Equit:
      case Mode::Obliq: break;
    }
    const double cosc = std::sqrt(1 - sinc * sinc);
    double t;
    double bx;
    double by;
    if (mode == Mode::Equit) {
      t = yp * sinc / rh;
      bx = xp * sinc;
      by = rh * cosc;
    } else {
      t = cosc * sinph0 + yp * sinc * cosph0 / rh;
      bx = xp * sinc * cosph0;
      by = rh * (cosc - sinph0 * t);
    }
    double phi;
    if (std::fabs(t) < 1) phi = std::asin(t);
    else phi = t < 0 ? -kHalfPi : kHalfPi;
    double lam;
    if (by == 0) lam = bx == 0 ? 0.0 : (bx < 0 ? -kHalfPi : kHalfPi);
    else lam = std::atan2(bx, by);
    return Xy{lam, phi};
  }

  Mode mode;
  bool spherical;
  double sinph0, cosph0;
  double nu0, y_shift, y_scale;
  double sinalpha, cosalpha;
  double k0;
  double es, one_es;
  double a, b;
  double phi0;
};

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  const double alpha = ctx.params.get_dms("alpha").value_or(0.0);
  return ProjBuild::make<Ortho>(ctx, alpha);
}

}  // namespace tervane_projections::azimuthal::ortho
