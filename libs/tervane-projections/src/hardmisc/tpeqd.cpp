// Two-point equidistant: distances from two control points on the sphere are
// true. The central meridian is halfway between the control points' and is
// handed to the engine as its lon_0.

#include <algorithm>
#include <array>
#include <cmath>

#include "great_circle.hpp"
#include "hardmisc.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::hardmisc::tpeqd {
namespace {

using tervane_core::aacos;
using tervane_core::aasin;

constexpr double kEpsilon = 2.220446049250313e-16;

using Vec3 = std::array<double, 3>;

class Tpeqd final : public Projection<Tpeqd> {
 public:
  static constexpr const char* kName = "Tpeqd";

  static double arc(double sp, double cp, double sa, double ca, double dl) {
    return std::atan2(std::hypot(cp * std::sin(dl), ca * sp - sa * cp * std::cos(dl)), sp * sa + cp * ca * std::cos(dl));
  }

  // The published forms take the height y from z2^2 4 z0^2 - (z0^2 - z1^2
  // + z2^2)^2 and the inverse's latitude from an arccosine: both lose half
  // the digits near the great circle through the two points, where the
  // plane triangle of sides z0, z1, z2 is nearly flat. Below, its height
  // comes from Heron's product, whose small factors (the triangle's
  // slacks) are taken from the point's distance d from that great circle
  // and its place s along it (z - |s| = 2 asin(cos s sin^2(d/2) /
  // sin((z + |s|)/2))); the inverse builds the point from the spherical
  // triangle with the same sides.
  ProjResult<Xy> fwd(double lam, double phi) const {
    const double sp = std::sin(phi);
    const double cp = std::cos(phi);
    const double z1 = arc(sp, cp, sp1, cp1, lam + dlam2);
    const double z2 = arc(sp, cp, sp2, cp2, lam - dlam2);
    const double x = r2z0 * (z1 - z2) * (z1 + z2);
    const Vec3 v{cp * std::cos(lam), cp * std::sin(lam), sp};
    const Slacks f = forward_slacks(v, z1, z2);
    const double h = f.f1 * f.f2 * f.f3 * (2 * hz0 + z1 + z2);
    double y = h > 0 ? r2z0 * std::sqrt(h) : 0.0;
    if (dot(normal, v) < 0) y = -y;
    return Xy{x, y};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double z0 = 2 * hz0;
    const double u1 = x + hz0;
    const double u2 = x - hz0;
    const double z1 = std::hypot(y, u1);
    const double z2 = std::hypot(y, u2);
    // z - |u| for each point, and the slacks from them.
    const double g1 = z1 > 0 ? y * y / (z1 + std::fabs(u1)) : 0.0;
    const double g2 = z2 > 0 ? y * y / (z2 + std::fabs(u2)) : 0.0;
    const Slacks f = place_slacks(u1 < 0, u2 > 0, 2 * u1, -2 * u2, -2 * u1, 2 * u2, z0, g1, g2);
    // The angle at point 1 of the spherical triangle (half-angle formula).
    const double s = 0.5 * (z0 + z1 + z2);
    const double num = std::sin(0.5 * f.f1) * std::sin(0.5 * f.f3);
    const double den = std::sin(s) * std::sin(0.5 * f.f2);
    double a = 0;
    if (den > 0) a = 2 * std::atan(std::sqrt(std::max(num, 0.0) / den));
    else if (num > 0) a = kPi;
    // From point 1, the arc z1 at angle a off the way to point 2, on the
    // side of the sign of y.
    const double ca_ = std::cos(a), sa_ = std::sin(a) * (y < 0 ? -1.0 : 1.0);
    const double cz = std::cos(z1), sz = std::sin(z1);
    Vec3 v;
    for (int i = 0; i < 3; ++i) v[i] = point1[i] * cz + (tangent1[i] * ca_ + normal[i] * sa_) * sz;
    return Xy{std::atan2(v[1], v[0]), std::atan2(v[2], std::hypot(v[0], v[1]))};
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

  // Point 1, the unit normal of the great circle from point 1 to point 2,
  // and the way along it at point 1, in the frame of the central meridian.
  Vec3 point1{}, normal{}, tangent1{};

 private:
  struct Slacks {
    double f1, f2, f3;  // z1 + z2 - z0, z0 + z1 - z2, z0 + z2 - z1
  };

  static double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

  // The slacks from the parts of z1 and z2 along the line (e1 = z1 - |s1|,
  // e2 = z2 - |s2|, s1 + s2 = z0): the larger parts cancel exactly by the
  // case the point's foot falls in (before point 1, beyond point 2, or
  // between them).
  static Slacks place_slacks(bool before, bool beyond, double two_s1, double two_s2, double m_two_s1,
                             double m_two_s2, double z0, double e1, double e2) {
    if (before) return Slacks{m_two_s1 + e1 + e2, e1 - e2, 2 * z0 + e2 - e1};
    if (beyond) return Slacks{m_two_s2 + e1 + e2, 2 * z0 + e1 - e2, e2 - e1};
    return Slacks{e1 + e2, two_s1 + e1 - e2, two_s2 + e2 - e1};
  }

  Slacks forward_slacks(const Vec3& v, double z1, double z2) const {
    const double z0 = 2 * hz0;
    const double s1 = std::atan2(dot(tangent1, v), dot(point1, v));  // along the circle from point 1
    const double s2 = z0 - s1;
    // Beyond a half turn along the circle no slack is small: the plain
    // differences serve.
    if (s1 < 0 ? s2 > kPi : false) return Slacks{z1 + z2 - z0, z0 + z1 - z2, z0 + z2 - z1};
    const double pa = dot(point1, v);
    const double pt = dot(tangent1, v);
    const double hd = std::sin(0.5 * std::atan2(dot(normal, v), std::hypot(pa, pt)));
    const double hd2 = hd * hd;
    auto excess = [hd2](double z, double s) {
      const double den = std::sin(0.5 * (z + std::fabs(s)));
      return den > 0 ? 2 * std::asin(std::clamp(std::cos(s) * hd2 / den, -1.0, 1.0)) : 0.0;
    };
    return place_slacks(s1 < 0, s2 < 0, 2 * s1, 2 * s2, -2 * s1, -2 * s2, z0, excess(z1, s1), excess(z2, s2));
  }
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
    return fail(ProjError::illegal_parameter_value("lat_2"));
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
  // Points within 6 mm of each other, or of each other's antipode, name no
  // great circle: the map would collapse onto the line through them, or
  // turn about it with the last digits of their coordinates.
  if (!great_circle::arc_names_one(z)) return fail(ProjError::illegal_parameter_value("lat_2"));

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

  // The frame of the great circle: point 1, the way to point 2 there (by
  // its azimuth a, which also serves points on opposite sides of the
  // globe) and the normal on the side of positive y.
  const double d2 = dlam / 2;
  const Vec3 va{p->cp1 * std::cos(d2), -p->cp1 * std::sin(d2), p->sp1};
  const Vec3 east{std::sin(d2), std::cos(d2), 0.0};
  const Vec3 north{-p->sp1 * std::cos(d2), p->sp1 * std::sin(d2), p->cp1};
  Vec3 t;
  for (int i = 0; i < 3; ++i) t[i] = std::cos(a) * north[i] + std::sin(a) * east[i];
  p->point1 = va;
  p->tangent1 = t;
  p->normal = Vec3{va[1] * t[2] - va[2] * t[1], va[2] * t[0] - va[0] * t[2], va[0] * t[1] - va[1] * t[0]};

  ProjBuild b = ProjBuild::projection(std::move(p));
  b.lam0 = lam0;
  return b;
}

}  // namespace tervane_projections::hardmisc::tpeqd
