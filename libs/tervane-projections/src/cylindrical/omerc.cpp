// Oblique Mercator on the ellipsoid (through the aposphere), its central
// line given by a point and an azimuth or by two points, with the output
// optionally rectified (rotated back to grid north).

#include <cmath>

#include "../debug_fields.hpp"
#include "../great_circle.hpp"
#include "cylindrical.hpp"
#include "tervane_core/math/phi2.hpp"
#include "tervane_core/math/trig.hpp"
#include "tervane_core/math/tsfn.hpp"

namespace tervane_projections::cylindrical {
namespace {

using tervane_core::aasin;
using tervane_core::pj_tsfn;

constexpr double kTol = 1e-7;
constexpr double kEps = 1e-10;
// Two-point latitudes must stay this far from the poles: pi/2 - 1e-7.
constexpr double kMaxPointLat = 1.5707962267948965;
// D sin gamma beyond this gives no azimuth of the central line.
constexpr double kMaxSinAlpha = 1.00000000000001;

class Omerc final : public Projection<Omerc> {
 public:
  static constexpr const char* kName = "Omerc";

  double a_val;   // A
  double b_val;   // B
  double e;
  double e_big;   // E
  double arb;     // A / B
  double bra;     // B / A
  double rb;      // 1 / B
  double singam;  // of gamma0, the azimuth of the central line at the natural origin
  double cosgam;
  double sinrot;  // of the rectification angle
  double cosrot;
  double v_pole_n;
  double v_pole_s;
  double u_0;     // u of the projection centre; 0 without offsets
  bool no_rot;

  // On the aposphere the point is (cos(B lam), sin(B lam), sinh psi) / cosh psi;
  // U is its component along the axis of the central line and the other two
  // give u = atan2 of them and sqrt(1 - U^2), from which v = -atanh(U) keeps
  // its digits where U nears +-1 (next to the poles) and u needs no special
  // case where cos(B lam) vanishes.
  ProjResult<Xy> fwd(double lam, double phi) const {
    double u;
    double v;
    if (std::fabs(std::fabs(phi) - kHalfPi) <= 1e-15) {
      v = phi > 0 ? v_pole_n : v_pole_s;
      u = arb * phi;
    } else {
      const double w = e_big / std::pow(pj_tsfn(phi, std::sin(phi), e), b_val);
      const double s = 0.5 * (w - 1 / w);
      const double t = 0.5 * (w + 1 / w);
      const double vv = std::sin(b_val * lam);
      const double c = std::cos(b_val * lam);
      const double across = s * cosgam + vv * singam;
      const double uu = (s * singam - vv * cosgam) / t;
      const double h = std::hypot(c, across);
      // The two points on the axis (U = +-1) map to infinity.
      if (h < 1e-15 * t) return fail(ProjError::OutsideProjectionDomain);
      const double cos_u = h / t;
      v = arb * (uu >= 0 ? std::log(cos_u / (1 + uu)) : std::log((1 - uu) / cos_u));
      u = arb * std::atan2(across, c);
    }
    if (no_rot) return Xy{u, v};
    u = u - u_0;
    return Xy{v * cosrot + u * sinrot, u * cosrot - v * sinrot};
  }

  ProjResult<Xy> inv(double x, double y) const {
    double u;
    double v;
    if (no_rot) {
      u = x;
      v = y;
    } else {
      v = x * cosrot - y * sinrot;
      u = y * cosrot + x * sinrot + u_0;
    }
    const double qp = std::exp(-bra * v);
    if (qp == 0) return fail(ProjError::OutsideProjectionDomain);
    const double sp = 0.5 * (qp - 1 / qp);
    const double tp = 0.5 * (qp + 1 / qp);
    const double vp = std::sin(bra * u);
    const double cu = std::cos(bra * u);
    const double along = sp * cosgam - vp * singam;
    const double up = (vp * cosgam + sp * singam) / tp;
    // The latitude on the aposphere from its sine up and its cosine, the
    // rest of the unit vector, and sqrt((1 + up) / (1 - up)) without 1 - up.
    const double cos_chi = std::hypot(cu, along) / tp;
    if (cos_chi == 0) return Xy{0.0, up < 0 ? -kHalfPi : kHalfPi};
    const double ratio = up >= 0 ? (1 + up) / cos_chi : cos_chi / (1 - up);
    const double phi = tervane_core::pj_phi2(std::pow(e_big / ratio, 1 / b_val), e);
    const double lam = -rb * std::atan2(along, cu);
    return Xy{lam, phi};
  }

  std::string fields() const {
    return FieldList()
        .num("a_val", a_val)
        .num("b_val", b_val)
        .num("e", e)
        .num("e_big", e_big)
        .num("arb", arb)
        .num("bra", bra)
        .num("rb", rb)
        .num("singam", singam)
        .num("cosgam", cosgam)
        .num("sinrot", sinrot)
        .num("cosrot", cosrot)
        .num("v_pole_n", v_pole_n)
        .num("v_pole_s", v_pole_s)
        .num("u_0", u_0)
        .flag("no_rot", no_rot)
        .str();
  }
};

}  // namespace

namespace omerc {

// Every build failure of this projection is InvalidOperation.
Built make(const ProjBuildContext& ctx) {
  const Ellipsoid& el = ctx.ellipsoid;
  const ProjParamLookup& params = ctx.params;
  const double phi0 = ctx.phi0;
  const double es = el.es;
  const double e = el.e;
  const double one_es = el.one_es;
  constexpr ProjError::Kind kBad = ProjError::InvalidOperation;

  Omerc p;
  p.e = e;
  p.no_rot = params.get_bool("no_rot");

  const bool has_alpha = params.exists("alpha");
  const bool has_gamma = params.exists("gamma");
  const bool azimuth = has_alpha || has_gamma;

  double alpha = 0, gamma = 0, lonc = 0;
  double lon1 = 0, lat1 = 0, lon2 = 0, lat2 = 0;
  bool no_off = false;
  if (azimuth) {
    if (has_alpha) {
      auto a = params.get_dms("alpha");
      if (!a) return fail(kBad);
      alpha = *a;
    }
    if (has_gamma) {
      auto g = params.get_dms("gamma");
      if (!g) return fail(kBad);
      gamma = *g;
    }
    lonc = params.get_dms("lonc").value_or(0.0);
    no_off = params.get_bool("no_uoff") || params.get_bool("no_off");
  } else {
    lon1 = params.get_dms("lon_1").value_or(0.0);
    lat1 = params.get_dms("lat_1").value_or(0.0);
    lon2 = params.get_dms("lon_2").value_or(0.0);
    lat2 = params.get_dms("lat_2").value_or(0.0);
    if (!(std::fabs(lat1) <= kMaxPointLat) || !(std::fabs(lat2) <= kMaxPointLat) ||
        std::fabs(lat1 - lat2) <= kTol || std::fabs(lat1) <= kTol ||
        std::fabs(std::fabs(phi0) - kHalfPi) <= kTol)
      return fail(kBad);
    if (!great_circle::named_by(lat1, lon1, lat2, lon2)) return fail(kBad);
  }

  const double com = std::sqrt(one_es);
  double a_big, b_big, d, f, e_big;
  if (std::fabs(phi0) > kEps) {
    const double s = std::sin(phi0);
    const double c = std::cos(phi0);
    const double con = 1 - es * s * s;
    const double c2 = c * c;
    b_big = std::sqrt(1 + es * c2 * c2 / one_es);
    a_big = b_big * ctx.k0 * com / con;
    d = b_big * com / (c * std::sqrt(con));
    f = d * d - 1;
    if (f > 0) {
      f = std::sqrt(f);
      if (phi0 < 0) f = -f;
    } else {
      f = 0;
    }
    f = f + d;
    e_big = f * std::pow(pj_tsfn(phi0, s, e), b_big);
  } else {
    b_big = 1 / com;
    a_big = ctx.k0;
    d = f = e_big = 1;
  }

  double gamma0, alpha_c, rot, lam0;
  if (azimuth) {
    if (has_alpha) {
      gamma0 = aasin(std::sin(alpha) / d);
      rot = has_gamma ? gamma : alpha;
      alpha_c = alpha;
    } else {
      if (std::fabs(d * std::sin(gamma)) > kMaxSinAlpha) return fail(kBad);
      gamma0 = gamma;
      alpha_c = aasin(d * std::sin(gamma));
      rot = gamma;
    }
    if (std::fabs(std::fabs(phi0) - kHalfPi) <= kTol) return fail(kBad);
    // asin(G tan gamma0) with G = (F - 1/F) / 2, written as the angle whose
    // cosine is |cos alpha_c| (1 - G^2 tan^2 gamma0 = cos^2 alpha_c / cos^2
    // gamma0). The sine form loses half the digits where its argument
    // nears 1: a central line of azimuth 90 degrees (the Hungarian grid)
    // would move every point by about a decimetre.
    lam0 = lonc - std::atan2(0.5 * (f - 1 / f) * std::sin(gamma0), std::fabs(std::cos(alpha_c))) / b_big;
  } else {
    const double h = std::pow(pj_tsfn(lat1, std::sin(lat1), e), b_big);
    const double l = std::pow(pj_tsfn(lat2, std::sin(lat2), e), b_big);
    f = e_big / h;
    const double pp = (l - h) / (l + h);
    if (pp == 0) return fail(kBad);
    const double j = (e_big * e_big - l * h) / (e_big * e_big + l * h);
    if (lon1 - lon2 < -kPi) lon2 = lon2 - 2 * kPi;
    else if (lon1 - lon2 > kPi) lon2 = lon2 + 2 * kPi;
    lam0 = adjlon(0.5 * (lon1 + lon2) - std::atan(j * std::tan(0.5 * b_big * (lon1 - lon2)) / pp) / b_big);
    const double fd = f - 1 / f;
    if (fd == 0) return fail(kBad);
    gamma0 = std::atan(2 * std::sin(b_big * adjlon(lon1 - lam0)) / fd);
    alpha_c = aasin(d * std::sin(gamma0));
    rot = alpha_c;
  }

  p.a_val = a_big;
  p.b_val = b_big;
  p.e_big = e_big;
  p.singam = std::sin(gamma0);
  p.cosgam = std::cos(gamma0);
  p.sinrot = std::sin(rot);
  p.cosrot = std::cos(rot);
  p.rb = 1 / b_big;
  p.arb = a_big * p.rb;
  p.bra = 1 / p.arb;
  if (no_off) {
    p.u_0 = 0;
  } else {
    const double dd = d * d - 1;
    p.u_0 = dd > 0 ? std::fabs(p.arb * std::atan(std::sqrt(dd) / std::cos(alpha_c))) : 0.0;
    if (phi0 < 0) p.u_0 = -p.u_0;
  }
  p.v_pole_n = p.arb * std::log(std::tan(kQuarterPi - gamma0 / 2));
  p.v_pole_s = p.arb * std::log(std::tan(kQuarterPi + gamma0 / 2));

  ProjBuild b = ProjBuild::make<Omerc>(std::move(p));
  b.lam0 = lam0;
  return b;
}

}  // namespace omerc

}  // namespace tervane_projections::cylindrical
