// Near-sided perspective: the globe seen from a finite height above the
// origin, optionally with the view plane tilted (tpers).

#include <cmath>

#include "azimuthal/azimuthal.hpp"
#include "debug_fields.hpp"
#include "tervane_core/math/trig.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::nsper {

namespace {

class Nsper final : public Projection<Nsper> {
 public:
  static constexpr const char* kName = "Nsper";

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double sinphi = std::sin(phi);
    const double cosphi = std::cos(phi);
    const double coslam = std::cos(lam);
    double x;
    double y;
    switch (mode) {
      case Mode::NPole: {
        if (sinphi < rp) return fail(ProjError::OutsideProjectionDomain);
        const double k = pn1 / (p - sinphi);
        x = k * cosphi * std::sin(lam);
        y = -k * cosphi * coslam;
        break;
      }
      case Mode::SPole: {
        if (rp > -sinphi) return fail(ProjError::OutsideProjectionDomain);
        const double k = pn1 / (p + sinphi);
        x = k * cosphi * std::sin(lam);
        y = k * cosphi * coslam;
        break;
      }
      case Mode::Equit: {
        const double cz = cosphi * coslam;
        if (cz < rp) return fail(ProjError::OutsideProjectionDomain);
        const double k = pn1 / (p - cz);
        x = k * cosphi * std::sin(lam);
        y = k * sinphi;
        break;
      }
      case Mode::Obliq:
      default: {
        const double cz = sinph0 * sinphi + cosph0 * cosphi * coslam;
        if (cz < rp) return fail(ProjError::OutsideProjectionDomain);
        const double k = pn1 / (p - cz);
        x = k * cosphi * std::sin(lam);
        y = k * (cosph0 * sinphi - sinph0 * cosphi * coslam);
        break;
      }
    }
    if (tilt) {
      const double yt = y * cg + x * sg;
      // A point behind the tilted view plane has no image; on it the image
      // lies at infinity.
      const double den = yt * sw * h + cw;
      if (den <= 0) return fail(ProjError::OutsideProjectionDomain);
      const double ba = 1 / den;
      x = (x * cg - y * sg) * cw * ba;
      y = yt * ba;
    }
    return Xy{x, y};
  }

  ProjResult<Xy> inv(double x, double y) const {
    if (tilt) {
      // Images lie on the side of the vanishing line where this product is
      // positive; the line itself and the far side are images of nothing.
      const double den = pn1 - y * sw;
      if (den * cw <= 0) return fail(ProjError::OutsideProjectionDomain);
      const double yt = 1 / den;
      const double bm = pn1 * x * yt;
      const double bq = pn1 * y * cw * yt;
      x = bm * cg + bq * sg;
      y = bq * cg - bm * sg;
    }
    const double rh = std::hypot(x, y);
    if (rh == 0) return Xy{0.0, phi0};
    const double s = 1 - rh * rh * pfact;
    if (s < 0) return fail(ProjError::OutsideProjectionDomain);
    const double sinz = (p - std::sqrt(s)) / (pn1 / rh + rh / pn1);
    const double cosz = std::sqrt((1 - sinz) * (1 + sinz));
    return point_at(sinz, cosz, x, y, rh, centre_of(mode, sinph0, cosph0));
  }

  std::string fields() const {
    return FieldList{}
        .num("sinph0", sinph0)
        .num("cosph0", cosph0)
        .num("p", p)
        .num("rp", rp)
        .num("pn1", pn1)
        .num("pfact", pfact)
        .num("h", h)
        .num("cg", cg)
        .num("sg", sg)
        .num("sw", sw)
        .num("cw", cw)
        .raw("mode", mode_name(mode))
        .flag("tilt", tilt)
        .num("phi0", phi0)
        .str();
  }

  double sinph0 = 0, cosph0 = 0;
  double p = 0, rp = 0, pn1 = 0, pfact = 0, h = 0;
  double cg = 0, sg = 0, sw = 0, cw = 0;
  Mode mode = Mode::Obliq;
  bool tilt = false;
  double phi0 = 0;
};

ProjResult<Nsper> setup(const ProjBuildContext& ctx) {
  const std::optional<double> height = ctx.params.get_f64("h");
  if (!height) return fail(ProjError::IllegalParameterValue);
  Nsper n;
  n.phi0 = ctx.phi0;
  n.mode = mode_of(ctx.phi0);
  if (n.mode == Mode::Obliq) {
    n.sinph0 = std::sin(ctx.phi0);
    n.cosph0 = std::cos(ctx.phi0);
  }
  n.pn1 = *height / ctx.ellipsoid.a;
  // Written so that a NaN height is refused as well.
  if (!(n.pn1 > 0 && n.pn1 <= 1e10)) return fail(ProjError::IllegalParameterValue);
  n.p = 1 + n.pn1;
  n.rp = 1 / n.p;
  n.h = 1 / n.pn1;
  n.pfact = (n.p + 1) * n.h;
  return n;
}

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  auto n = setup(ctx);
  if (!n) return fail(std::move(n).error());
  return ProjBuild::make<Nsper>(std::move(*n));
}

ProjResult<ProjBuild> new_tpers(const ProjBuildContext& ctx) {
  const double tilt = ctx.params.get_dms("tilt").value_or(0.0);
  const double azi = ctx.params.get_dms("azi").value_or(0.0);
  // Tilted by a quarter turn the view plane holds the line of sight, and
  // every visible point lands on one line; beyond that it faces away. The
  // bound is a quarter turn up to the rounding of its writing in degrees.
  if (!(std::cos(tilt) > 1e-12)) return fail(ProjError::illegal_parameter_value("tilt"));
  auto n = setup(ctx);
  if (!n) return fail(std::move(n).error());
  n->cg = std::cos(azi);
  n->sg = std::sin(azi);
  n->cw = std::cos(tilt);
  n->sw = std::sin(tilt);
  n->tilt = true;
  return ProjBuild::make<Nsper>(std::move(*n));
}

}  // namespace tervane_projections::azimuthal::nsper
