// Spilhaus world-ocean map: the globe turned about a chosen centre and
// azimuth (on the conformal sphere of the ellipsoid), drawn with Adams'
// conformal world in a square (second form), then turned in the plane by
// `rot` and scaled. The inverse searches the square by Newton's method.

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>

#include "hardmisc.hpp"
#include "polish.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::hardmisc::spilhaus {
namespace {

using tervane_core::aacos;
using tervane_core::aasin;

constexpr double kQuarterPi = std::numbers::pi / 4;
constexpr double kDeg = std::numbers::pi / 180;

constexpr double kDefaultLonC = 1.1684927327799668;   // 66.94970198 deg
constexpr double kDefaultLatC = -0.865050047336962;   // -49.56371678 deg
constexpr double kDefaultAlpha = 0.7012424852484312;  // 40.17823482 deg

constexpr int kMaxSteps = 100;
constexpr double kTol = 1e-10;
constexpr double kJacobianTol = 1e-6;
constexpr double kStep = 1e-6;
constexpr double kMaxMove = 0.3;

// The conformal latitude of phi on an ellipsoid of eccentricity e.
double conformal(double phi, double e) {
  const double es = e * std::sin(phi);
  return 2 * std::atan(std::tan(kQuarterPi + phi / 2) * std::pow((1 - es) / (1 + es), e / 2)) - kHalfPi;
}

// The elliptic integral of the first kind for k^2 = 1/2 by an even
// Chebyshev series.
double ell_int(double u) {
  static constexpr std::array<double, 7> kC = {-8.58691003636495e-07, 2.02692115653689e-07, 3.12960480765314e-05,
                                               5.30394739921063e-05,  -0.0012804644680613,  -0.00575574836830288,
                                               0.0914203033408211};
  const double v = u * 0.6366197723675814;
  const double y = 2 * (v * v) - 1;
  double b1 = 0;
  double b2 = 0;
  for (double c : kC) {
    const double t = 2 * y * b1 - b2 + c;
    b2 = b1;
    b1 = t;
  }
  return u * (y * b1 - b2 + 1.09587285415519);
}

// Adams' world in a square, second form.
Xy adams_ws2(double lam, double phi) {
  // With a = acos s = pi/2 - asin s and b = acos q = pi/2 - asin q, the
  // published 1 + cos(a + b) and 1 - cos(b - a) are 2 sin^2 of half of
  // asin s + asin q and asin s - asin q: written so, they keep their
  // digits near the centre, where the differences from 1 vanish.
  const double s = std::tan(phi / 2);
  const double q = std::sin(lam / 2) * std::cos(aasin(s));
  const double as = aasin(s);
  const double aq = aasin(q);
  const double sum = as + aq;
  const double dif = as - aq;
  double m = std::cos(sum) <= 0 ? kHalfPi : aasin(1.4142135623730951 * std::fabs(std::sin(sum / 2)));
  if (s + q < 0) m = -m;
  double n = std::cos(dif) < 0 ? kHalfPi : aasin(1.4142135623730951 * std::fabs(std::sin(dif / 2)));
  if (s < q) n = -n;
  const double em = ell_int(m);
  const double en = ell_int(n);
  return Xy{(em - en) * 0.7071067811865475, (em + en) * 0.7071067811865475};
}

// The scale of the ellipsoid's parallel against the conformal sphere's,
// cos phi / (sqrt(1 - e^2 sin^2 phi) cos chi), next to a pole (its
// colatitude below 0.01), where both cosines vanish and the ratio tends to
// ((1 - e) / (1 + e))^(e/2) / sqrt(1 - e^2), 0.9967 on WGS 84. It is taken
// through the tangents of the half colatitudes, u = tan((pi/2 - |phi|) / 2)
// and its conformal v = u / g, g = ((1 - e sin|phi|) / (1 + e sin|phi|))^(e/2),
// as g (1 + v^2) / ((1 + u^2) sqrt(1 - e^2 sin^2 phi)).
double polar_parallel_scale(double phi, double e, double es) {
  const double s = std::fabs(std::sin(phi));
  const double g = std::pow((1 - e * s) / (1 + e * s), e / 2);
  const double u = std::tan(near_pole::colat(phi) / 2);
  const double v = u / g;
  return g * (1 + v * v) / ((1 + u * u) * std::sqrt(1 - es * (s * s)));
}

class Spilhaus final : public Projection<Spilhaus> {
 public:
  static constexpr const char* kName = "Spilhaus";

  Spilhaus(double phic, double alpha, double rot, double k, double e_, double es) : e(e_) {
    const double chi = e != 0 ? conformal(phic, e) : phic;
    sin_alpha = -std::cos(chi) * std::cos(alpha);
    cos_alpha = std::sqrt(1 - sin_alpha * sin_alpha);
    lambda_0 = std::atan2(std::tan(alpha), -std::sin(chi));
    beta = std::atan2(-std::sin(alpha), -std::tan(chi)) + kPi;
    const double sp = std::sin(phic);
    // Next to a pole both cosines vanish: their ratio is taken in closed
    // form, not from their roundings (at the pole itself it was taken as 1,
    // which enlarged the map by a third of a percent).
    if (e != 0 && near_pole::colat(phic) < 0.01)
      factor = k * polar_parallel_scale(phic, e, es);
    else
      factor = std::cos(chi) > 1e-14 ? k * (std::cos(phic) / std::sqrt(1 - es * (sp * sp))) / std::cos(chi) : k;
    cos_rot = std::cos(rot);
    sin_rot = std::sin(rot);
  }

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (e != 0) phi = conformal(phi, e);
    const double d = adjlon(lam - lambda_0);
    const double sp = std::sin(phi);
    const double cp = std::cos(phi);
    const double cd = std::cos(d);
    const double phia = std::asin(std::clamp(sp * sin_alpha - cd * (cp * cos_alpha), -1.0, 1.0));
    const double lama = std::atan2(cp * std::sin(d), cd * (cp * sin_alpha) + sp * cos_alpha);
    const Xy a = adams_ws2(adjlon(beta + lama), phia);
    return Xy{-factor * (a[0] * cos_rot + a[1] * sin_rot), -factor * (a[1] * cos_rot - a[0] * sin_rot)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double tx = -x / factor * cos_rot + y / factor * sin_rot;
    const double ty = -x / factor * sin_rot - y / factor * cos_rot;

    double phi = std::clamp(ty / 2.62181347, -1.0, 1.0) * kHalfPi;
    double lam = std::fabs(phi) >= kHalfPi ? 0.0 : std::clamp(tx / 2.6220576 / std::cos(phi), -1.0, 1.0) * kPi;
    Xy p = adams_ws2(lam, phi);
    double a11 = 0, a12 = 0, a21 = 0, a22 = 0;
    bool have_jacobian = false;
    for (int step = 0;; ++step) {
      const double rx = p[0] - tx;
      const double ry = p[1] - ty;
      if (std::fabs(rx) < kTol && std::fabs(ry) < kTol) break;
      if (step == kMaxSteps - 1) return fail(ProjError::OutsideProjectionDomain);
      if (!have_jacobian || std::fabs(rx) > kJacobianTol || std::fabs(ry) > kJacobianTol) {
        const double hl = lam > 0 ? -kStep : kStep;
        const double hp = phi > 0 ? -kStep : kStep;
        const Xy pl = adams_ws2(lam + hl, phi);
        const Xy pp = adams_ws2(lam, phi + hp);
        a11 = (pl[0] - p[0]) / hl;
        a21 = (pl[1] - p[1]) / hl;
        a12 = (pp[0] - p[0]) / hp;
        a22 = (pp[1] - p[1]) / hp;
        have_jacobian = true;
      }
      const double det = a11 * a22 - a21 * a12;
      double dl = 0;
      double dp = 0;
      if (det != 0) {
        dl = (a22 * rx - a12 * ry) / det;
        dp = (a11 * ry - a21 * rx) / det;
      }
      dl = std::clamp(dl, -kMaxMove, kMaxMove);
      dp = std::clamp(dp, -kMaxMove, kMaxMove);
      lam = std::clamp(lam - dl, -kPi, kPi);
      phi = std::clamp(phi - dp, -kHalfPi, kHalfPi);
      p = adams_ws2(lam, phi);
    }
    // The search stops at 1e-10 of the square (0.6 mm on the Earth's
    // square), which near its corners, where the map is compressed, leaves
    // more than a millimetre on the ground.
    Xy g{lam, phi};
    polish_inverse([](double l, double f) { return std::optional<Xy>(adams_ws2(l, f)); }, tx, ty, g, 3, 1e-12);
    lam = g[0];
    phi = g[1];

    const double d = adjlon(lam - beta);
    const double sp = std::sin(phi);
    const double cp = std::cos(phi);
    const double cd = std::cos(d);
    // The latitude from the turned unit vector by atan2: asin of a value
    // near 1 lost half the digits near the poles.
    const double ex = cp * std::sin(d);
    const double ey = cd * (cp * sin_alpha) - sp * cos_alpha;
    const double chi = std::atan2(sp * sin_alpha + cd * (cp * cos_alpha), std::hypot(ex, ey));
    const double lon = adjlon(std::atan2(ex, ey) + lambda_0);
    if (e == 0) return Xy{lon, chi};
    // The conformal latitude's inverse, a fixed number of passes.
    const double t = std::tan(kQuarterPi + chi / 2);
    double lat = chi;
    for (int i = 0; i < 10; ++i) {
      const double es = e * std::sin(lat);
      lat = 2 * std::atan(t * std::pow((1 + es) / (1 - es), e / 2)) - kHalfPi;
    }
    return Xy{lon, lat};
  }

  std::string fields() const {
    return FieldList()
        .add("sin_alpha", sin_alpha)
        .add("cos_alpha", cos_alpha)
        .add("lambda_0", lambda_0)
        .add("beta", beta)
        .add("factor", factor)
        .add("cos_rot", cos_rot)
        .add("sin_rot", sin_rot)
        .add("e", e)
        .str();
  }

 private:
  double sin_alpha = 0, cos_alpha = 0, lambda_0 = 0, beta = 0, factor = 1, cos_rot = 1, sin_rot = 0;
  double e;
};

// The first of the names that gives a value.
std::optional<double> first_dms(const ProjParamLookup& params, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (auto v = params.get_dms(name)) return v;
  return std::nullopt;
}

}  // namespace

Built make(const ProjBuildContext& ctx) {
  const ProjParamLookup& params = ctx.params;
  const double lamc = first_dms(params, {"lon_0", "o_lon_c"}).value_or(kDefaultLonC);
  const double phic = first_dms(params, {"lat_0", "o_lat_c"}).value_or(kDefaultLatC);
  const double alpha = first_dms(params, {"azi", "azimuth", "o_alpha"}).value_or(kDefaultAlpha);
  const auto rot_deg = params.get_f64("rot");
  const double rot = rot_deg ? *rot_deg * kDeg : kQuarterPi;
  auto k0 = params.get_f64("k_0");
  if (!k0) k0 = params.get_f64("k");
  const double k = k0.value_or(ctx.k0);
  const Ellipsoid& el = ctx.ellipsoid;

  ProjBuild b = ProjBuild::make<Spilhaus>(phic, alpha, rot, k, el.e, el.es);
  b.lam0 = lamc;
  b.k0 = k;
  b.phi0 = phic;
  return b;
}

}  // namespace tervane_projections::hardmisc::spilhaus
