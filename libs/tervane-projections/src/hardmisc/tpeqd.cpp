// Two-point equidistant: distances from two control points on the sphere are
// true. The central meridian is halfway between the control points' and is
// handed to the engine as its lon_0.

#include <cmath>

#include "hardmisc.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::hardmisc::tpeqd {
namespace {

using tervane_core::aacos;
using tervane_core::aasin;

constexpr double kEpsilon = 2.220446049250313e-16;

class Tpeqd final : public Projection<Tpeqd> {
 public:
  static constexpr const char* kName = "Tpeqd";

  static double arc(double sp, double cp, double sa, double ca, double dl) {
    return std::atan2(std::hypot(cp * std::sin(dl), ca * sp - sa * cp * std::cos(dl)), sp * sa + cp * ca * std::cos(dl));
  }

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double sp = std::sin(phi);
    const double cp = std::cos(phi);
    // The arcs to the two points by atan2: the arccosine of a value near
    // +-1 lost half the digits near the points and their antipodes.
    double z1 = arc(sp, cp, sp1, cp1, lam + dlam2);
    double z2 = arc(sp, cp, sp2, cp2, lam - dlam2);
    z1 *= z1;
    z2 *= z2;
    const double t = z1 - z2;
    const double x = r2z0 * t;
    const double u = z02 - t;
    const double h = z2 * (4 * z02) - u * u;
    double y = h > 0 ? r2z0 * std::sqrt(h) : 0.0;
    if (sp * ccs < cp * (std::sin(lam + dlam2) * cs - std::sin(lam - dlam2) * sc)) y = -y;
    return Xy{x, y};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double c1 = std::cos(std::hypot(y, x + hz0));
    const double c2 = std::cos(std::hypot(y, x - hz0));
    const double s = c1 + c2;
    const double d = c1 - c2;
    const double xx = thz0 * s;
    const double alpha = std::atan2(d, xx);
    double phi = aacos(std::hypot(xx, d) * rhshz0);
    if (y < 0) phi = -phi;
    const double lam = -alpha - lp;
    const double sphi = std::sin(phi);
    const double cphi = std::cos(phi);
    const double cl = std::cos(lam);
    return Xy{std::atan2(cphi * std::sin(lam), sa * cphi * cl - sphi * ca) + lamc,
              aasin(sa * sphi + cl * (cphi * ca))};
  }

  std::string fields() const {
    return FieldList()
        .add("cp1", cp1)
        .add("sp1", sp1)
        .add("cp2", cp2)
        .add("sp2", sp2)
        .add("ccs", ccs)
        .add("cs", cs)
        .add("sc", sc)
        .add("r2z0", r2z0)
        .add("z02", z02)
        .add("dlam2", dlam2)
        .add("hz0", hz0)
        .add("thz0", thz0)
        .add("rhshz0", rhshz0)
        .add("ca", ca)
        .add("sa", sa)
        .add("lp", lp)
        .add("lamc", lamc)
        .str();
  }

  double cp1 = 0, sp1 = 0, cp2 = 0, sp2 = 0;
  double ccs = 0, cs = 0, sc = 0;
  double r2z0 = 0, z02 = 0, dlam2 = 0;
  double hz0 = 0, thz0 = 0, rhshz0 = 0;
  double ca = 0, sa = 0, lp = 0, lamc = 0;
};

}  // namespace

Built make(const ProjBuildContext& ctx) {
  const auto phi1 = ctx.params.get_dms("lat_1");
  if (!phi1) return fail(ProjError::MissingParameter);
  const double lam1 = ctx.params.get_dms("lon_1").value_or(0.0);
  const auto phi2 = ctx.params.get_dms("lat_2");
  if (!phi2) return fail(ProjError::MissingParameter);
  const double lam2 = ctx.params.get_dms("lon_2").value_or(0.0);

  if (std::fabs(*phi1 - *phi2) < kEpsilon && std::fabs(lam1 - lam2) < kEpsilon)
    return fail(ProjError::IllegalParameterValue);
  // The central meridian lies halfway along the shorter way between the
  // control meridians; when that way crosses the antimeridian the plain mean
  // of the two longitudes is the meridian opposite to it.
  const double raw = lam2 - lam1;
  const double dlam = adjlon(raw);
  const double lam0 = dlam == raw ? adjlon((lam1 + lam2) * 0.5) : adjlon(lam1 + dlam * 0.5);

  auto p = std::make_unique<Tpeqd>();
  p->cp1 = std::cos(*phi1);
  p->sp1 = std::sin(*phi1);
  p->cp2 = std::cos(*phi2);
  p->sp2 = std::sin(*phi2);
  p->cs = p->cp1 * p->sp2;
  p->sc = p->sp1 * p->cp2;
  p->ccs = p->cp1 * p->cp2 * std::sin(dlam);
  const double sd = std::sin(dlam);
  const double cd = std::cos(dlam);
  const double z = std::atan2(std::hypot(p->cp2 * sd, p->cs - p->sc * cd), p->sp1 * p->sp2 + p->cp1 * p->cp2 * cd);
  if (z == 0) return fail(ProjError::IllegalParameterValue);

  p->hz0 = z / 2;
  const double a = std::atan2(p->cp2 * sd, p->cs - p->sc * cd);
  const double pp = aasin(p->cp1 * std::sin(a));
  p->ca = std::cos(pp);
  p->sa = std::sin(pp);
  p->lp = adjlon(std::atan2(p->cp1 * std::cos(a), p->sp1) - p->hz0);
  p->dlam2 = dlam / 2;
  p->lamc = kHalfPi - std::atan2(std::sin(a) * p->sp1, std::cos(a)) - p->dlam2;
  p->thz0 = std::tan(p->hz0);
  p->rhshz0 = 0.5 / std::sin(p->hz0);
  p->r2z0 = 0.5 / z;
  p->z02 = z * z;

  ProjBuild b = ProjBuild::projection(std::move(p));
  b.lam0 = lam0;
  return b;
}

}  // namespace tervane_projections::hardmisc::tpeqd
