// HEALPix and rHEALPix: equal-area global grids. An equatorial band in
// cylindrical equal-area form and four triangular caps per hemisphere; the
// rHEALPix form gathers each hemisphere's caps into one square. On the
// ellipsoid both work on the authalic latitude.

#include <cmath>
#include <numbers>
#include <optional>

#include "debug_fields.hpp"
#include "polyhedra/polyhedra.hpp"
#include "support/numeric.hpp"
#include "tervane_core/math/authalic.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::healpix {

namespace {

using tervane_core::Apa;
// Maps longitude and authalic latitude to a unit-sphere HEALPix plane and back, with two
// projection classes built on that pair of functions. Going forward, a class converts the
// latitude, calls sphere_forward, then rotates the plane (HealPix) or regroups the caps
// (RHealPix), and scales by rqda. The inverse undoes these steps in the opposite order. It must
// test the point against the image outline first, because sphere_inverse does not reject points in
// the gaps between caps. The constructors' authalic terms are computed once per build and kept in
// the instance.
constexpr double kPi = std::numbers::pi;
constexpr double kEps = 1e-15;
constexpr double kBandLimit = 0.7297276562269663;  // asin(2/3)
constexpr double k3PiOver8 = 1.1780972450961724;
constexpr double k3Pi = 9.42477796076938;

struct Point {
  double x;
  double y;
};

// The authalic-latitude terms shared by both forms.
struct Authalic {
  std::optional<Apa> apa;  // absent on the sphere
  double qp = 0;
  double rqda = 1;  // authalic radius / semi-major axis

  double beta(double phi) const noexcept {
    if (!apa) return phi;
    return tervane_core::pj_authalic_lat(phi, std::sin(phi), std::cos(phi), *apa, qp);
  }
  double phi(double beta) const noexcept {
    if (!apa) return beta;
    return tervane_core::pj_authalic_lat_inverse(beta, *apa, qp);
  }
  void fields(FieldList& f) const {
    f.raw("apa", apa ? "Some(" + apa->debug() + ")" : std::string("None"));
    f.num("qp", qp).num("rqda", rqda);
  }
};

ProjResult<Authalic> authalic_of(const Ellipsoid& el) {
  Authalic a;
  if (el.es == 0.0) return a;
  auto apa = tervane_core::pj_authalic_lat_compute_coeffs(el.n, el.e, el.es, el.one_es);
  if (!apa) return fail(std::move(apa).error());
  a.apa = *apa;
  // The value of q at the pole, where the sine is 1. A sphere has 2 there, so sqrt(qp / 2) is the
  // radius of the sphere of equal area.
  a.qp = tervane_core::pj_qsfn(1.0, el.e, el.one_es);
  a.rqda = std::sqrt(a.qp * 0.5);
  return a;
}

// The cap (0 to 3) whose centre is nearest in longitude. Longitudes beyond
// +-pi (allowed with `over`) and non-finite values are held to the outer caps.
int cap_of(double lam) noexcept {
  // Quarter turns counted from -pi: lam = 0 gives 2, and lam = pi gives 4, which the clamp brings
  // back to cap 3.
  const int c = support::saturating_cast<int>(std::floor(2 * lam / kPi + 2));
  return c < 0 ? 0 : (c > 3 ? 3 : c);
}

// Band and caps join without a step at sin beta = 2/3: the band gives y = 3 pi / 8 * 2/3 = pi/4,
// and a cap there has sigma = sqrt(3 * (1 - 2/3)) = 1, so its y is also pi/4 and x is still lam.
Point sphere_forward(double lam, double beta) noexcept {
  const double z = std::sin(beta);
  if (std::fabs(beta) <= kBandLimit) return {lam, k3PiOver8 * z};
  // 1 - |z| as cos^2 beta / (1 + |z|): near the poles the difference lost
  // centimetres.
  const double cb = std::cos(beta);
  const double sigma = std::sqrt(3 * cb * cb / (1 + std::fabs(z)));
  const double lamc = -3 * kPi / 4 + cap_of(lam) * (kPi / 2);
  const double s = beta > 0 ? 1.0 : (beta < 0 ? -1.0 : 0.0);
  // sigma scales the offset from the cap's centre line, from full width at the band down to
  // nothing at the pole, so all longitudes of a cap meet at its tip, |y| = pi/2.
  return {lamc + (lam - lamc) * sigma, s * (kPi / 4) * (2 - sigma)};
}

// (lambda, authalic latitude) of a point inside the image.
ProjResult<Point> sphere_inverse(double x, double y) noexcept {
  const double ay = std::fabs(y);
  if (ay <= kPi / 4) return Point{x, std::asin(y * 8 / k3Pi)};
  if (ay < kPi / 2) {
    // The forward sigma read back from y: 1 at |y| = pi/4 and 0 at pi/2. The check after it keeps
    // the later division by tau from blowing up just short of the tip.
    const double tau = ay * (-4) / kPi + 2;
    if (std::fabs(tau) < kEps) return fail(ProjError::NoConvergence);
    const double xc = -3 * kPi / 4 + cap_of(x) * (kPi / 2);
    // sin beta = 1 - tau^2/3 and cos beta = tau sqrt((2 - tau^2/3) / 3).
    const double beta = std::atan2(1 - tau * tau / 3, std::fabs(tau) * std::sqrt((2 - tau * tau / 3) / 3));
    return Point{xc + (x - xc) / tau, y > 0 ? beta : -beta};
  }
  // At |y| = pi/2 and beyond the point is taken as the pole. Longitude has no meaning there, so a
  // fixed -pi is returned; the padded outlines let such points through.
  return Point{-kPi, y > 0 ? kPi / 2 : (y < 0 ? -kPi / 2 : 0.0)};
}

// Closed-polygon test: vertices count as inside, otherwise crossing parity.
template <std::size_t N>
bool in_image(double x, double y, const Point (&v)[N]) noexcept {
  for (const Point& p : v) {
    if (p.x == x && p.y == y) return true;
  }
  int crossings = 0;
  Point p1 = v[0];
  // Index N wraps to the first vertex, which closes the polygon.
  for (std::size_t i = 1; i <= N; ++i) {
    const Point p2 = v[i % N];
    // Counts the edges met by a ray from the point towards +x. An edge owns its upper end but not
    // its lower one, so a vertex shared by two rising edges counts once; horizontal edges are
    // skipped.
    if (p1.y != p2.y && y > std::fmin(p1.y, p2.y) && y <= std::fmax(p1.y, p2.y) &&
        x <= std::fmax(p1.x, p2.x)) {
      if (p1.x == p2.x) {
        ++crossings;
      } else {
        const double xi = p1.x + (y - p1.y) * (p2.x - p1.x) / (p2.y - p1.y);
        if (x <= xi) ++crossings;
      }
    }
    p1 = p2;
  }
  return crossings % 2 == 1;
}

// Border coordinates are pushed out by about 1e-15 so that points rounded just past the true edge
// still pass in_image. k5QuarterPi is not padded: it places the diagonals in RHealPix::inv.
constexpr double kPiE = 3.141592653589794;       // pi + eps
constexpr double kHalfPiE = 1.5707963267948977;  // pi/2 + eps
constexpr double kQuarterPiE = 0.7853981633974493;
constexpr double k3QuarterPiE = 2.3561944901923457;
constexpr double k5QuarterPi = 3.9269908169872414;

// Runs clockwise from the upper left corner of the band. Tips lie at odd multiples of pi/4 and the
// notches between caps at multiples of pi/2.
constexpr Point kHealpixOutline[] = {
    {-kPiE, kPi / 4},           {-3 * kPi / 4, kHalfPiE}, {-kPi / 2, kQuarterPiE},
    {-kPi / 4, kHalfPiE},       {0, kQuarterPiE},         {kPi / 4, kHalfPiE},
    {kPi / 2, kQuarterPiE},     {3 * kPi / 4, kHalfPiE},  {kPiE, kPi / 4},
    {kPiE, -kPi / 4},           {3 * kPi / 4, -kHalfPiE}, {kPi / 2, -kQuarterPiE},
    {kPi / 4, -kHalfPiE},       {0, -kQuarterPiE},        {-kPi / 4, -kHalfPiE},
    {-kPi / 2, -kQuarterPiE},   {-3 * kPi / 4, -kHalfPiE}, {-kPiE, -kPi / 4},
};

// Turns (dx, dy) anticlockwise by k quarter turns.
Point quarter_turns(int k, double dx, double dy) noexcept {
  // The double remainder makes negative counts valid: k = -1 becomes 3, one clockwise turn.
  switch (((k % 4) + 4) % 4) {
    case 1: return {-dy, dx};
    case 2: return {-dx, -dy};
    case 3: return {dy, -dx};
    default: return {dx, dy};
  }
}

class HealPix : public Projection<HealPix> {
 public:
  static constexpr const char* kName = "HealPix";

  HealPix(double rot_xy, Authalic auth)
      : rot_xy_(rot_xy), auth_(std::move(auth)), cos_rot_(std::cos(rot_xy)), sin_rot_(std::sin(rot_xy)) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const Point p = sphere_forward(lam, auth_.beta(phi));
    const double r = auth_.rqda;
    // Turns the plane clockwise by rot_xy; inv applies the opposite turn after dividing by rqda.
    return Xy{r * (p.x * cos_rot_ + p.y * sin_rot_), r * (p.y * cos_rot_ - p.x * sin_rot_)};
  }

  ProjResult<Xy> inv(double x_in, double y_in) const {
    const double x0 = x_in / auth_.rqda;
    const double y0 = y_in / auth_.rqda;
    const double x = x0 * cos_rot_ - y0 * sin_rot_;
    const double y = y0 * cos_rot_ + x0 * sin_rot_;
    // Tested after scale and rotation are undone, so one fixed outline serves every rot_xy and
    // ellipsoid.
    if (!in_image(x, y, kHealpixOutline)) return fail(ProjError::OutsideProjectionDomain);
    auto p = sphere_inverse(x, y);
    if (!p) return fail(std::move(p).error());
    return Xy{p->x, auth_.phi(p->y)};
  }

  std::string fields() const {
    FieldList f;
    f.num("rot_xy", rot_xy_);
    auth_.fields(f);
    return f.str();
  }

 private:
  double rot_xy_;
  Authalic auth_;
  double cos_rot_;  // cached terms of rot_xy
  double sin_rot_;
};

// Each cap is turned about its tip, the pole, and the tip is moved to the centre of the chosen
// square. The four caps then fill that square's four quadrants, and the cap numbered like the
// square stays where it was.
class RHealPix : public Projection<RHealPix> {
 public:
  static constexpr const char* kName = "RHealPix";

  RHealPix(int north_square, int south_square, Authalic auth)
      : north_square_(north_square), south_square_(south_square), auth_(std::move(auth)) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    Point p = sphere_forward(lam, auth_.beta(phi));
    if (p.y > kPi / 4 || p.y < -kPi / 4) {
      int c;
      double xc;
      if (p.x < -kPi / 2) {
        c = 0;
        xc = -3 * kPi / 4;
      } else if (p.x < 0) {
        c = 1;
        xc = -kPi / 4;
      } else if (p.x < kPi / 2) {
        c = 2;
        xc = kPi / 4;
      } else {
        c = 3;
        xc = 3 * kPi / 4;
      }
      const bool north = p.y > kPi / 4;
      // With north_square 0, cap 1 turns once anticlockwise: its base midpoint, offset (0, -pi/4)
      // from the tip, becomes (pi/4, 0), the middle of the square's right side. Southern caps
      // point down, so their turns run the other way.
      const int k = north ? c - north_square_ : south_square_ - c;
      const double yc = north ? kPi / 2 : -kPi / 2;
      const int s = north ? north_square_ : south_square_;
      const Point d = quarter_turns(k, p.x - xc, p.y - yc);
      p = {-3 * kPi / 4 + s * (kPi / 2) + d.x, yc + d.y};
    }
    return Xy{auth_.rqda * p.x, auth_.rqda * p.y};
  }

  ProjResult<Xy> inv(double x_in, double y_in) const {
    double x = x_in / auth_.rqda;
    double y = y_in / auth_.rqda;
    const int ns = north_square_;
    const int ss = south_square_;
    // Padded sides of square n, which spans pi/2 from n * pi/2 - pi: square 1 covers -pi/2 to 0.
    const auto left = [](int n) { return (n * (kPi / 2) - kPi) - kEps; };
    const auto right = [](int n) { return (n * (kPi / 2) - kPi) + kEps; };
    const Point outline[] = {
        {-kPiE, kQuarterPiE},        {left(ns), kQuarterPiE},       {left(ns), k3QuarterPiE},
        {right(ns + 1), k3QuarterPiE}, {right(ns + 1), kQuarterPiE}, {kPiE, kQuarterPiE},
        {kPiE, -kQuarterPiE},        {right(ss + 1), -kQuarterPiE}, {right(ss + 1), -k3QuarterPiE},
        {left(ss), -k3QuarterPiE},   {left(ss), -kQuarterPiE},      {-kPiE, -kQuarterPiE},
    };
    if (!in_image(x, y, outline)) return fail(ProjError::OutsideProjectionDomain);

    if (y > kPi / 4 || y < -kPi / 4) {
      const bool north = y > kPi / 4;
      int cn;
      int k;
      Point centre;
      if (north) {
        // Shifts the chosen square onto square 0, so the same two diagonals through (-3 pi / 4,
        // pi/2) split it whatever ns is.
        const double xp = x - ns * (kPi / 2);
        // In order: right quadrant, top, left, and otherwise the bottom one, which is the unturned
        // cap. The kEps offsets settle which quadrant takes points on a diagonal.
        if (y >= -xp - kPi / 4 - kEps && y < xp + k5QuarterPi - kEps) cn = (ns + 1) % 4;
        else if (y > -xp - kPi / 4 + kEps && y >= xp + k5QuarterPi - kEps) cn = (ns + 2) % 4;
        else if (y <= -xp - kPi / 4 + kEps && y > xp + k5QuarterPi + kEps) cn = (ns + 3) % 4;
        else cn = ns;
        // The negative of the forward turn count, so the cap swings back.
        k = ns - cn;
        centre = {ns * (kPi / 2) - 3 * kPi / 4, kPi / 2};
      } else {
        const double xp = x - ss * (kPi / 2);
        if (y <= xp + kPi / 4 + kEps && y > -xp - k5QuarterPi + kEps) cn = (ss + 1) % 4;
        else if (y < xp + kPi / 4 - kEps && y <= -xp - k5QuarterPi + kEps) cn = (ss + 2) % 4;
        else if (y >= xp + kPi / 4 - kEps && y < -xp - k5QuarterPi - kEps) cn = (ss + 3) % 4;
        else cn = ss;
        k = cn - ss;
        centre = {ss * (kPi / 2) - 3 * kPi / 4, -kPi / 2};
      }
      const Point d = quarter_turns(k, x - centre.x, y - centre.y);
      // Puts the tip back at the centre of the cap's own column, which restores the plain HEALPix
      // plane that sphere_inverse expects.
      x = -3 * kPi / 4 + cn * (kPi / 2) + d.x;
      y = (north ? kPi / 2 : -kPi / 2) + d.y;
    }
    auto p = sphere_inverse(x, y);
    if (!p) return fail(std::move(p).error());
    return Xy{p->x, auth_.phi(p->y)};
  }

  std::string fields() const {
    FieldList f;
    f.integer("north_square", north_square_).integer("south_square", south_square_);
    auth_.fields(f);
    return f.str();
  }

 private:
  int north_square_;
  int south_square_;
  Authalic auth_;
};

// A square number: 0 to 3, checked on the full integer before narrowing.
ProjResult<int> square_number(const ProjParamLookup& params, std::string_view name) {
  const std::int64_t v = params.get_int(name).value_or(0);
  // Narrowing first would let 4294967297 pass as 1.
  if (v < 0 || v > 3) return fail(ProjError::illegal_parameter_value(std::string(name)));
  return static_cast<int>(v);
}

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  // rot_xy is given in degrees.
  const double rot_xy = ctx.params.get_f64("rot_xy").value_or(0.0) * (kPi / 180);
  auto auth = authalic_of(ctx.ellipsoid);
  if (!auth) return fail(std::move(auth).error());
  return ProjBuild::make<HealPix>(rot_xy, std::move(*auth));
}

ProjResult<ProjBuild> new_rhealpix(const ProjBuildContext& ctx) {
  auto ns = square_number(ctx.params, "north_square");
  if (!ns) return fail(std::move(ns).error());
  auto ss = square_number(ctx.params, "south_square");
  if (!ss) return fail(std::move(ss).error());
  auto auth = authalic_of(ctx.ellipsoid);
  if (!auth) return fail(std::move(auth).error());
  return ProjBuild::make<RHealPix>(*ns, *ss, std::move(*auth));
}

}  // namespace tervane_projections::healpix
