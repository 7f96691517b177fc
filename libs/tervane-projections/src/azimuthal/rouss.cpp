// Roussilhe oblique stereographic projection (ellipsoid), evaluated as
// power series in the meridian distance and the reduced longitude around
// the origin.

#include <cmath>

#include "azimuthal/azimuthal.hpp"
#include "debug_fields.hpp"
#include "near_pole.hpp"
#include "tervane_core/math/mdist.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::rouss {

namespace {

// The a and b coefficients shape x and y in fwd; the c and d ones only feed the starting point of
// inv. new_ fills them all once, and both directions then just read them.
class Rouss final : public Projection<Rouss> {
 public:
  static constexpr const char* kName = "Rouss";

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double sinphi = std::sin(phi);
    const double cosphi = std::cos(phi);
    // w reaches 0 only with es = 1 at a pole, where the division by its root below would blow up.
    const double w = 1 - es * sinphi * sinphi;
    if (w == 0) return fail(ProjError::OutsideProjectionDomain);
    // al is the arc along the parallel from the central meridian, lam times the parallel's radius
    // for a unit semi-major axis. It shrinks to 0 at a pole whatever lam is.
    const double al = lam * cosphi / std::sqrt(w);
    // Taken relative to s0, so that s is 0 at the origin's latitude and positive north of it.
    const double s = tervane_core::proj_mdist(phi, sinphi, cosphi, en) - s0;
    const double al2 = al * al;
    const double s2 = s * s;
    // Odd in al, so points east and west of the central meridian mirror each other, and x is 0 on
    // the meridian itself.
    const double x = k0 * al * (1 + s2 * (a1 + s2 * a4) - al2 * (a2 + s * a3 + s2 * a5 + al2 * a6));
    // Even in al; b1 gives the parallels their curvature. On the central meridian only s, b2 and
    // b8 remain: on a sphere with the origin on the equator s = 0.1 gives 0.1 + 0.001/12 +
    // 0.00001/120 = 0.1000834, which is 2 tan(s/2).
    const double y = k0 * (al2 * (b1 + al2 * b4) +
                           s * (1 + al2 * (b3 - al2 * b6) + s2 * (b2 + s2 * b8) + s * al2 * (b5 + s * b7)));
    return Xy{x, y};
  }

  // The inverse series gives a start only: its truncation differs from the
  // forward's by metres a few degrees out. Newton's method on the forward
  // polynomial in (al, s), whose derivatives are exact, then inverts the
  // forward itself.
  ProjResult<Xy> inv(double x, double y) const {
    // With k0 divided out here, the start series and the Newton residuals below both work at unit
    // scale.
    const double bx = x / k0;
    const double by = y / k0;
    const double y2 = by * by;
    const double x2 = bx * bx;
    // The series yields a meridian distance from the origin; s0 must be added before it can be
    // turned into a latitude.
    const double phi_start = tervane_core::proj_inv_mdist(
        s0 + by * (1 - y2 * (d2 - y2 * d8)) + x2 * (-d1 + by * (-d3 + by * (-d5 + by * (-d7 + by * d11)))) +
            x2 * x2 * (d4 + by * (d6 + by * d10) - x2 * d9),
        en);
    const double cos_start = std::cos(phi_start);
    // The starting longitude divides by this cosine, and at a pole no longitude could be recovered
    // from al.
    if (std::fabs(cos_start) < 1e-12) return fail(ProjError::OutsideProjectionDomain);
    const double sin_start = std::sin(phi_start);
    const double w_start = std::sqrt(1 - es * sin_start * sin_start);
    const double lam_start = bx * (1 - y2 * c1 + x2 * (c2 + by * c3 - x2 * c4 + y2 * c5 - by * x2 * c7) +
                                   y2 * (y2 * c6 - by * x2 * c8)) *
                             w_start / cos_start;
    // Newton works in al and s, not in angles, so the start is carried over with the same two
    // formulas as in fwd.
    double al = lam_start * cos_start / w_start;
    double s = tervane_core::proj_mdist(phi_start, sin_start, cos_start, en) - s0;
    bool settled = false;
    // Convergence is judged by the size of the step in both unknowns; a NaN fails the comparison
    // and so can never count as settled.
    for (int i = 0; i < 20 && !settled; ++i) {
      const double al2 = al * al;
      const double s2 = s * s;
      // These residuals repeat the polynomials of fwd without k0. A change to a term there must be
      // made here and in the four derivatives too, or inv stops matching fwd.
      const double fx = al * (1 + s2 * (a1 + s2 * a4) - al2 * (a2 + s * a3 + s2 * a5 + al2 * a6)) - bx;
      const double fy =
          al2 * (b1 + al2 * b4) + s * (1 + al2 * (b3 - al2 * b6) + s2 * (b2 + s2 * b8) + s * al2 * (b5 + s * b7)) - by;
      // Derivative of x by al: the cubic terms gain a factor 3 and the fifth-power term a factor
      // 5.
      const double xa = 1 + s2 * (a1 + s2 * a4) - 3 * al2 * (a2 + s * a3 + s2 * a5) - 5 * al2 * al2 * a6;
      const double xs = al * (2 * s * (a1 + 2 * s2 * a4) - al2 * (a3 + 2 * s * a5));
      // Derivative of y by al. Each term is even in al, so 2 al factors out and this is 0 on the
      // central meridian.
      const double ya = 2 * al * (b1 + 2 * al2 * b4 + s * (b3 - 2 * al2 * b6) + s2 * (b5 + s * b7));
      const double ys = 1 + al2 * (b3 - al2 * b6) + 3 * s2 * b2 + 5 * s2 * s2 * b8 + al2 * s * (2 * b5 + 3 * s * b7);
      // At the origin the matrix is the identity and det is 1. A zero or non-finite value means
      // the polynomial cannot be inverted from here.
      const double det = xa * ys - xs * ya;
      if (det == 0 || !std::isfinite(det)) return fail(ProjError::OutsideProjectionDomain);
      // Cramer's rule for the two-by-two system. Both steps are computed before either unknown
      // changes, so they belong to the same point.
      const double dal = (fx * ys - fy * xs) / det;
      const double ds = (fy * xa - fx * ya) / det;
      al -= dal;
      s -= ds;
      settled = std::fabs(dal) < 1e-14 && std::fabs(ds) < 1e-14;
    }
    if (!settled) return fail(ProjError::OutsideProjectionDomain);
    // Latitude comes first, from s alone, because turning al back into a longitude needs its
    // cosine.
    const double phi = tervane_core::proj_inv_mdist(s + s0, en);
    const double cosphi = std::cos(phi);
    if (std::fabs(cosphi) < 1e-12) return fail(ProjError::OutsideProjectionDomain);
    const double sinphi = std::sin(phi);
    return Xy{al * std::sqrt(1 - es * sinphi * sinphi) / cosphi, phi};
  }

  std::string fields() const {
    FieldList f;
    f.raw("en", en.debug()).num("s0", s0).num("k0", k0).num("es", es);
    f.num("a1", a1).num("a2", a2).num("a3", a3).num("a4", a4).num("a5", a5).num("a6", a6);
    f.num("b1", b1).num("b2", b2).num("b3", b3).num("b4", b4).num("b5", b5).num("b6", b6).num("b7", b7).num("b8", b8);
    f.num("c1", c1).num("c2", c2).num("c3", c3).num("c4", c4).num("c5", c5).num("c6", c6).num("c7", c7).num("c8", c8);
    f.num("d1", d1).num("d2", d2).num("d3", d3).num("d4", d4).num("d5", d5).num("d6", d6).num("d7", d7).num("d8", d8);
    f.num("d9", d9).num("d10", d10).num("d11", d11);
    return f.str();
  }

  tervane_core::MDist en{};
  // s0 is the meridian distance of the origin's latitude, measured with en; the two must come from
  // the same ellipsoid.
  double s0 = 0, k0 = 0, es = 0;
  double a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0, a6 = 0;
  double b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, b7 = 0, b8 = 0;
  double c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0, c6 = 0, c7 = 0, c8 = 0;
  double d1 = 0, d2 = 0, d3 = 0, d4 = 0, d5 = 0, d6 = 0, d7 = 0, d8 = 0, d9 = 0, d10 = 0, d11 = 0;
};

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  const Ellipsoid& el = ctx.ellipsoid;
  const double phi0 = ctx.phi0;
  // The series are in the meridian distance and the reduced longitude from
  // the origin, with coefficients in powers of tan(lat_0) up to the fifth:
  // they hold within about the origin's distance from the pole, and at the
  // pole (where the reduced longitude of every point near it is 0) nowhere,
  // answering some 1e24 metres a metre from the origin.
  if (near_pole::at_pole(phi0)) return fail(ProjError::illegal_parameter_value("lat_0"));
  Rouss r;
  r.es = el.es;
  r.k0 = ctx.k0;
  // en has to be ready before s0 is measured with it.
  r.en = tervane_core::proj_mdist_ini(el.es);
  const double s = std::sin(phi0);
  r.s0 = tervane_core::proj_mdist(phi0, s, std::cos(phi0), r.en);
  const double es2 = el.es * s * s;
  const double n0 = 1 / std::sqrt(1 - es2);
  // The reciprocal of the product of the two principal radii of curvature at the origin, for a
  // unit semi-major axis; it is 1 on the sphere, as n0 is.
  const double r2 = (1 - es2) * (1 - es2) / el.one_es;
  const double r4 = r2 * r2;
  // For an origin on the equator t is 0, so a3, b1, b4 and b5 vanish and the forward is symmetric
  // about the equator.
  const double t = std::tan(phi0);
  const double t2 = t * t;
  // The lowest-order terms are shared with the inverse series, which applies them with the
  // opposite sign: fwd adds a1 s^2 where inv subtracts c1 y^2. The higher terms differ and are set
  // separately.
  r.a1 = r.c1 = r2 / 4;
  r.a2 = r.c2 = r2 * (2 * t2 - 1 - 2 * es2) / 12;
  r.a3 = r2 * t * (1 + 4 * t2) / (12 * n0);
  r.a4 = r4 / 24;
  r.a5 = r4 * (-1 + t2 * (11 + 12 * t2)) / 24;
  r.a6 = r4 * (-2 + t2 * (11 - 2 * t2)) / 240;
  r.b1 = r.d1 = t / (2 * n0);
  r.b2 = r.d2 = r2 / 12;
  r.b3 = r.d3 = r2 * (1 + 2 * t2 - 2 * es2) / 4;
  r.b4 = r2 * t * (2 - t2) / (24 * n0);
  r.b5 = r2 * t * (5 + 4 * t2) / (8 * n0);
  r.b6 = r4 * (-2 + t2 * (-5 + 6 * t2)) / 48;
  r.b7 = r4 * (5 + t2 * (19 + 12 * t2)) / 24;
  r.b8 = r4 / 120;
  r.c3 = r2 * t * (1 + t2) / (3 * n0);
  r.c4 = r4 * (-3 + t2 * (34 + 22 * t2)) / 240;
  r.c5 = r4 * (4 + t2 * (13 + 12 * t2)) / 24;
  r.c6 = r4 / 16;
  r.c7 = r4 * t * (11 + t2 * (33 + 16 * t2)) / (48 * n0);
  r.c8 = r4 * t * (1 + 4 * t2) / (36 * n0);
  r.d4 = r2 * t * (1 + t2) / (8 * n0);
  r.d5 = r2 * t * (1 + 2 * t2) / (4 * n0);
  r.d6 = r4 * (1 + t2 * (6 + 6 * t2)) / 16;
  r.d7 = r4 * t2 * (3 + 4 * t2) / 8;
  r.d8 = r4 / 80;
  r.d9 = r4 * t * (-21 + t2 * (178 - 26 * t2)) / 720;
  r.d10 = r4 * t * (29 + t2 * (86 + 48 * t2)) / (96 * n0);
  r.d11 = r4 * t * (37 + 44 * t2) / (96 * n0);
  return ProjBuild::make<Rouss>(std::move(r));
}

}  // namespace tervane_projections::azimuthal::rouss
