// Orthographic projection: the globe seen from infinitely far away, on the
// sphere and on the ellipsoid, with an optional rotation of the plane.

#include <cmath>
#include <numbers>

#include "azimuthal/azimuthal.hpp"
#include "debug_fields.hpp"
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
    return ellipsoidal_inv(xp, yp);
  }

  std::string fields() const {
    return FieldList{}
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
    if (rh == 0) return Xy{0.0, phi0};
    const double cosc = std::sqrt((1 - sinc) * (1 + sinc));
    return point_at(sinc, cosc, xp, yp, rh, centre_of(mode, sinph0, cosph0));
  }

  // The ellipsoidal inverse in closed form, every aspect alike: (x, y) are
  // the east and north components of the point in the frame of the origin's
  // normal; its height u along that normal is the nearer root of the
  // ellipsoid's equation, and on the surface tan phi = Z / ((1 - es) p).
  ProjResult<Xy> ellipsoidal_inv(double xp, double yp) const {
    const double n = yp - y_shift;  // the north component from the centre of the ellipsoid
    const double qa = cosph0 * cosph0 + sinph0 * sinph0 / one_es;
    const double qb = n * sinph0 * cosph0 * (1 / one_es - 1);
    const double qc = n * n * (sinph0 * sinph0 + cosph0 * cosph0 / one_es) + xp * xp - 1;
    double disc = qb * qb - qa * qc;
    if (disc < 0) {
      // Just beyond the limb by rounding: take the limb.
      if (disc < -1e-11 * qa) return fail(ProjError::OutsideProjectionDomain);
      disc = 0;
    }
    const double root = std::sqrt(disc);
    // u = (-qb + root) / qa, written without cancellation.
    const double u = qb <= 0 ? (root - qb) / qa : -qc / (qb + root);
    const double gx = u * cosph0 - n * sinph0;
    const double gz = u * sinph0 + n * cosph0;
    return Xy{std::atan2(xp, gx), std::atan2(gz, one_es * std::hypot(gx, xp))};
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
