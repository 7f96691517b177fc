#include <cmath>
#include <numbers>

#include "conic.hpp"
#include "debug_fields.hpp"

namespace tervane_projections::conic {

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = kPi / 2;
constexpr double kEps10 = 1e-10;

// The fixed geometry of the two cones (radians).
constexpr double kLamB = -0.3489497672625068;  // used as lamB - lam
constexpr double kN = 0.6305584488127469;      // cone constant of both cones
constexpr double kRn = 1.585895806935677;      // 1 / kN
constexpr double kF = 1.8972474256746104;      // radius factor
constexpr double kAzab = 0.8165004367468637;   // azimuth from pole A to pole B
constexpr double kAzba = 1.8226184385618593;   // azimuth from pole B to pole A
constexpr double kT = 1.27246578267089;        // normalises the transformation-line angle
constexpr double kRhoc = 1.2070912152156872;   // distance of each pole from the map's centre
constexpr double kCAzc = 0.6969152303867837;   // skew rotation
constexpr double kSAzc = 0.7171535133114361;
constexpr double kC45 = 0.7071067811865476;
constexpr double kS45 = 0.7071067811865476;
constexpr double kC20 = 0.9396926207859084;
constexpr double kS20 = -0.3420201433256687;
constexpr double kR110 = 1.9198621771937625;
constexpr double kR104 = 1.8151424220741028;
// Cosines up to this magnitude are taken as rounding and clamped.
constexpr double kOneEps = 1.000000001;
// How far (in units of the semi-major axis) the forward image of an inverse
// result may lie from the point given.
constexpr double kCheckTol = 1e-8;

// acos with rounding slack; nothing when v lies clearly outside [-1, 1].
bool clamped_acos(double v, double& out) {
  if (std::fabs(v) > 1) {
    if (std::fabs(v) > kOneEps) return false;
    out = v < 0 ? kPi : 0.0;
  } else {
    out = std::acos(v);
  }
  return true;
}
}  // namespace

ProjResult<Xy> Bipc::fwd(double lam, double phi) const {
  const double sphi = std::sin(phi);
  const double cphi = std::cos(phi);
  double d = kLamB - lam;
  const double sdlam = std::sin(d);
  const double cdlam = std::cos(d);
  double tphi;
  double az;
  if (std::fabs(std::fabs(phi) - kHalfPi) < kEps10) {
    az = phi < 0 ? kPi : 0.0;
    tphi = HUGE_VAL;
  } else {
    tphi = sphi / cphi;
    az = std::atan2(sdlam, kC45 * (tphi - cdlam));
  }
  // Points beyond the line where the cones meet belong to the second cone.
  const bool tag = az > kAzba;
  double z;
  double av;
  double y0;
  // z, the distance from the cone's pole, from its sine and cosine: its
  // arccosine lost half a metre next to the poles.
  if (tag) {
    d = lam + kR110;
    const double cd = std::cos(d);
    const double sd = std::sin(d);
    z = std::atan2(std::hypot(cphi * sd, kC20 * sphi - kS20 * cphi * cd), kS20 * sphi + kC20 * cphi * cd);
    if (std::isfinite(tphi)) az = std::atan2(sd, kC20 * tphi - kS20 * cd);
    av = kAzab;
    y0 = kRhoc;
  } else {
    z = std::atan2(std::hypot(cphi * sdlam, kC45 * sphi - kS45 * cphi * cdlam), kS45 * (sphi + cphi * cdlam));
    av = kAzba;
    y0 = -kRhoc;
  }
  double t = std::pow(std::tan(0.5 * z), kN);
  double r = kF * t;
  const double h = 0.5 * (kR104 - z);
  if (h < 0) return fail(ProjError::OutsideProjectionDomain);
  double al;
  if (!clamped_acos((t + std::pow(std::tan(h), kN)) / kT, al)) return fail(ProjError::OutsideProjectionDomain);
  t = kN * (tag ? std::remainder(av - az, 2 * kPi) : av - az);
  if (std::fabs(t) < al) r /= std::cos(al + (tag ? t : -t));
  double x = r * std::sin(t);
  double y = y0 + (tag ? -r : r) * std::cos(t);
  if (noskew) {
    const double xs = x;
    x = -xs * kCAzc - y * kSAzc;
    y = xs * kSAzc - y * kCAzc;
  }
  return Xy{x, y};
}

ProjResult<Xy> Bipc::inv(double x_in, double y_in) const {
  double x = x_in;
  double y = y_in;
  if (noskew) {
    const double xs = x;
    x = -xs * kCAzc + y * kSAzc;
    y = -y * kCAzc - xs * kSAzc;
  }
  const bool neg = x < 0;
  double s;
  double c;
  double av;
  if (neg) {
    y = kRhoc - y;
    s = kS20;
    c = kC20;
    av = kAzab;
  } else {
    y += kRhoc;
    s = kS45;
    c = kC45;
    av = kAzba;
  }
  const double rp = std::hypot(x, y);
  double az = std::atan2(x, y);
  const double faz = std::fabs(az);
  const double signed_az = neg ? az : -az;
  // The cone's radius r of the point: rp itself where no correction applies,
  // else the root of g(r) = r - rp cos(al(r) + signed) in (0, rp]. The
  // published fixed-point iteration settles most points in a few passes; next
  // to the poles, where al changes steeply with r, it crawls (it gave up after
  // 10 passes on about 1% of the map), and regula falsi (Illinois) kept inside
  // the bracket takes over.
  const auto al_of = [](double rr) {
    const double zz = 2 * std::atan(std::pow(rr / kF, kRn));
    const double v = (std::pow(std::tan(0.5 * zz), kN) + std::pow(std::tan(0.5 * (kR104 - zz)), kN)) / kT;
    return std::acos(std::fmin(1.0, v));
  };
  // A cone reaches R104 from its pole, where tan((R104 - z)/2) turns
  // negative: its radius there bounds the search.
  static const double r_reach = kF * std::pow(std::tan(0.5 * kR104), kN);
  double r = rp;
  bool settled = false;
  for (int pass = 0; pass < 10 && !settled; ++pass) {
    const double al = al_of(std::fmin(r, r_reach));
    const double r_new = faz < al ? rp * std::cos(al + signed_az) : rp;
    settled = std::fabs(r - r_new) <= 1e-15 * rp;
    r = r_new;
  }
  if (!settled && rp > 0) {
    const auto g = [&](double rr) { return rr - rp * std::cos(al_of(rr) + signed_az); };
    double lo = 0;
    double hi = std::fmin(rp, r_reach);
    double glo = g(lo);
    double ghi = g(hi);
    r = rp;
    if (glo < 0 && ghi > 0) {
      int side = 0;
      double root = 0.5 * (lo + hi);
      double prev = -1;
      for (int i = 0; i < 100 && std::fabs(root - prev) > 1e-15 * rp; ++i) {
        prev = root;
        root = (lo * ghi - hi * glo) / (ghi - glo);
        if (!(root > lo && root < hi)) root = 0.5 * (lo + hi);
        const double gm = g(root);
        if (gm == 0) break;
        if (gm < 0) {
          lo = root;
          glo = gm;
          if (side == -1) ghi /= 2;
          side = -1;
        } else {
          hi = root;
          ghi = gm;
          if (side == 1) glo /= 2;
          side = 1;
        }
      }
      if (faz < al_of(root)) r = root;
    } else if (ghi == 0 && faz < al_of(hi)) {
      r = hi;
    }
  }
  const double z = 2 * std::atan(std::pow(r / kF, kRn));
  az = av - az / kN;
  const double phi = std::asin(s * std::cos(z) + c * std::sin(z) * std::cos(az));
  double lam = std::atan2(std::sin(az), c / std::tan(z) - s * std::cos(az));
  lam = neg ? lam - kR110 : kLamB - lam;
  // Near the line where the cones meet the radius correction is steep, and
  // the iteration can settle on a radius (even the uncorrected one, when the
  // first estimate lies beyond the cone's reach) that belongs to another
  // point. Such a result is refused rather than returned as the answer.
  const auto back = fwd(lam, phi);
  if (!back || std::hypot((*back)[0] - x_in, (*back)[1] - y_in) > kCheckTol) {
    return fail(ProjError::OutsideProjectionDomain);
  }
  return Xy{lam, phi};
}

std::string Bipc::fields() const { return FieldList().flag("noskew", noskew).str(); }

namespace bipc {

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  Bipc out;
  out.noskew = ctx.params.get_bool("ns");
  return ProjBuild::make<Bipc>(std::move(out));
}

}  // namespace bipc

}  // namespace tervane_projections::conic
