// Chamberlin trimetric: a point is placed where its distances to three
// control points best agree, as the mean of the three intersections of arcs
// drawn around pairs of control points. Spherical and forward-only.
//
// The plane triangle of the control points is laid out with point 3 on the
// clockwise side of the line from point 1 to point 2, and the signed angles
// of the intersections follow that turn. Control points given in the other
// turn are handled on the mirror image of the sphere (longitudes negated),
// and the result is mirrored back across the line of points 1 and 2, so the
// map keeps its orientation and the control points keep their places.

#include <array>
#include <cmath>

#include "great_circle.hpp"
#include "hardmisc.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::hardmisc::chamb {
namespace {

using tervane_core::aacos;
using tervane_core::aasin;

constexpr double kThird = 0.3333333333333333;

// An arc length and the azimuth at its start.
struct Vect {
  double r;
  double az;
};

// The arc between two points on the sphere. Short arcs use the haversine
// form, long ones atan2 of the sine and cosine: the arccosine of a value
// near -1 lost half the digits near the antipodes.
Vect arc(double dphi, double c1, double s1, double c2, double s2, double dlam) {
  double r;
  if (std::fabs(dphi) > 1 || std::fabs(dlam) > 1) {
    r = std::atan2(std::hypot(c2 * std::sin(dlam), c1 * s2 - s1 * c2 * std::cos(dlam)), s1 * s2 + c1 * c2 * std::cos(dlam));
  } else {
    const double a = std::sin(dphi / 2);
    const double b = std::sin(dlam / 2);
    r = 2 * aasin(std::sqrt(a * a + c1 * c2 * (b * b)));
  }
  // Only the point itself has no azimuth: a tolerance of 1e-9 put points
  // within 6 mm of a control point on it.
  if (r > 0) return Vect{r, std::atan2(c2 * std::sin(dlam), c1 * s2 - s1 * c2 * std::cos(dlam))};
  return Vect{0, 0};
}

// The angle at the vertex between sides a and b of a triangle with third
// side c, by the half-angle formula: the law of cosines' arccosine of a
// value near 1 lost half the digits where the triangle is nearly flat (a
// point near a control point or on the line of two).
double law_of_cosines(double a, double b, double c) {
  const double s = 0.5 * (a + b + c);
  const double num = (s - a) * (s - b);
  const double den = s * (s - c);
  if (!(den > 0)) return num > 0 ? kPi : 0.0;
  if (!(num > 0)) return 0.0;
  return 2 * std::atan(std::sqrt(num / den));
}

struct CtrlPoint {
  double phi, lam;
  double cosphi, sinphi;
  Vect v;  // to the next control point
  double px, py;

  std::string debug() const {
    return "CtrlPoint { " +
           FieldList()
               .add("phi", phi)
               .add("lam", lam)
               .add("cosphi", cosphi)
               .add("sinphi", sinphi)
               .add_text("v", "Vect { " + FieldList().add("r", v.r).add("az", v.az).str() + " }")
               .add("px", px)
               .add("py", py)
               .str() +
           " }";
  }
};

class Chamb final : public Projection<Chamb> {
 public:
  static constexpr const char* kName = "Chamb";

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (mirrored) lam = -lam;
    const double sphi = std::sin(phi);
    const double cphi = std::cos(phi);
    std::array<Vect, 3> v;
    for (std::size_t i = 0; i < 3; ++i) {
      const CtrlPoint& p = c[i];
      v[i] = arc(phi - p.phi, p.cosphi, p.sinphi, cphi, sphi, lam - p.lam);
      if (v[i].r == 0) return place(p.px, p.py);
      v[i].az = adjlon(v[i].az - p.v.az);
    }
    double a1 = law_of_cosines(v[0].r, c[0].v.r, v[1].r);
    if (v[0].az < 0) a1 = -a1;
    double a2 = law_of_cosines(v[1].r, c[1].v.r, v[2].r);
    if (v[1].az < 0) a2 = -a2;
    double a3 = law_of_cosines(v[2].r, c[2].v.r, v[0].r);
    if (v[2].az < 0) a3 = -a3;
    a2 = beta_1 - a2;
    a3 = beta_2 - a3;
    const double x = (px + v[0].r * std::cos(a1) - v[1].r * std::cos(a2) + v[2].r * std::cos(a3)) * kThird;
    const double y = (py - v[0].r * std::sin(a1) - v[1].r * std::sin(a2) + v[2].r * std::sin(a3)) * kThird;
    return place(x, y);
  }

  std::string fields() const {
    return FieldList()
        .add_text("c", "[" + c[0].debug() + ", " + c[1].debug() + ", " + c[2].debug() + "]")
        .add("beta_1", beta_1)
        .add("beta_2", beta_2)
        .add("px", px)
        .add("py", py)
        .add_text("mirrored", mirrored ? "true" : "false")
        .str();
  }

  std::array<CtrlPoint, 3> c{};
  double beta_1 = 0, beta_2 = 0;
  double px = 0, py = 0;
  bool mirrored = false;

 private:
  // A point of the layout; for mirrored control points reflected across the
  // line y = py / 2 through points 1 and 2.
  Xy place(double x, double y) const { return Xy{x, mirrored ? py - y : y}; }
};

}  // namespace

Built make(const ProjBuildContext& ctx) {
  const double lon_0 = ctx.params.get_dms("lon_0").value_or(0.0);
  auto p = std::make_unique<Chamb>();
  static constexpr const char* kNames[3][2] = {{"lat_1", "lon_1"}, {"lat_2", "lon_2"}, {"lat_3", "lon_3"}};
  for (std::size_t i = 0; i < 3; ++i) {
    CtrlPoint& cp = p->c[i];
    cp.phi = ctx.params.get_dms(kNames[i][0]).value_or(0.0);
    cp.lam = adjlon(ctx.params.get_dms(kNames[i][1]).value_or(0.0) - lon_0);
    cp.cosphi = std::cos(cp.phi);
    cp.sinphi = std::sin(cp.phi);
  }
  {
    const CtrlPoint& a = p->c[0];
    const CtrlPoint& b = p->c[1];
    const CtrlPoint& d = p->c[2];
    const double az12 = arc(b.phi - a.phi, a.cosphi, a.sinphi, b.cosphi, b.sinphi, b.lam - a.lam).az;
    const double az13 = arc(d.phi - a.phi, a.cosphi, a.sinphi, d.cosphi, d.sinphi, d.lam - a.lam).az;
    p->mirrored = adjlon(az13 - az12) < 0;
    if (p->mirrored)
      for (CtrlPoint& cp : p->c) cp.lam = -cp.lam;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    CtrlPoint& a = p->c[i];
    const CtrlPoint& b = p->c[(i + 1) % 3];
    a.v = arc(b.phi - a.phi, a.cosphi, a.sinphi, b.cosphi, b.sinphi, b.lam - a.lam);
    // Closer than 1e-9 rad, or as close to antipodal: every great circle
    // through a point runs through its antipode, so the arc between the two
    // has no direction and the triangle no shape.
    if (!great_circle::arc_names_one(a.v.r))
      return fail(ProjError::illegal_parameter_value(kNames[(i + 1) % 3][0]));
  }
  const double r1 = p->c[0].v.r, r2 = p->c[1].v.r, r3 = p->c[2].v.r;
  const double beta_0 = law_of_cosines(r1, r3, r2);
  p->beta_1 = law_of_cosines(r1, r2, r3);
  p->beta_2 = kPi - beta_0;
  const double h = r3 * std::sin(beta_0);
  const double base = r3 * std::cos(beta_0) - r1 / 2;
  p->c[0].px = -r1 / 2;
  p->c[0].py = h;
  p->c[1].px = r1 / 2;
  p->c[1].py = h;
  p->c[2].px = base;
  p->c[2].py = 0;
  p->px = base;
  p->py = 2 * h;

  ProjBuild b = ProjBuild::projection(std::move(p));
  b.lam0 = lon_0;
  return b;
}

}  // namespace tervane_projections::hardmisc::chamb
