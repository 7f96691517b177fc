// The inverse problem: a start value for the azimuth at the first point from
// a spherical (or, for nearly antipodal points, an astroid) approximation,
// refined by Newton's method on the longitude difference, safeguarded by
// bisection.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "tervane_geodesic/geodesic.hpp"
#include "tervane_geodesic/series.hpp"

namespace tervane_geodesic {

namespace {

using series::sin_cos_series;

constexpr double kPi = std::numbers::pi;
constexpr double kEps0 = 2.220446049250313e-16;  // 2^-52
constexpr double kTol1 = 200 * kEps0;
constexpr double kTol2 = 1.4901161193847656e-8;  // 2^-26
constexpr double kXthresh = 1000 * kTol2;
constexpr int kMaxNewton = 20;  // Newton steps allowed before bisection only
constexpr int kMaxIter = 83;    // evaluations in all: Newton plus one bisection per bit
constexpr int kN = series::kOrder;

inline void norm2(double& s, double& c) {
  const double r = std::hypot(s, c);
  s /= r;
  c /= r;
}

inline double eps_of(double k2) { return k2 / (2 * (1 + std::sqrt(1 + k2)) + k2); }

// u + v exactly as s + t, s the rounded sum.
inline double sum_err(double u, double v, double& t) {
  const double s = u + v;
  double up = s - v;
  double vpp = s - up;
  up -= u;
  vpp -= v;
  t = s != 0 ? 0.0 - (up + vpp) : s;
  return s;
}

// y - x reduced to [-180, 180] as d + e, e the rounding error, so that the
// difference of two nearly antipodal longitudes keeps its last bits. A
// result of 0 or +-180 takes its sign from the unreduced difference (or
// from the error).
inline double ang_diff(double x, double y, double& e) {
  double t;
  double d = sum_err(std::remainder(-x, 360.0), std::remainder(y, 360.0), t);
  d = sum_err(std::remainder(d, 360.0), t, e);
  if (d == 0 || std::fabs(d) == 180) d = std::copysign(d, e == 0 ? y - x : -e);
  return d;
}

// The non-negative root k of k^4 + 2 k^3 - (x^2 + y^2 - 1) k^2 - 2 y^2 k - y^2
// = 0, which gives the start azimuth for nearly antipodal points.
double astroid(double x, double y) {
  const double p = x * x;
  const double q = y * y;
  const double r = (p + q - 1) / 6;
  if (q == 0 && r <= 0) return 0;
  const double s = p * q / 4;
  const double r2 = r * r;
  const double r3 = r * r2;
  const double disc = s * (s + 2 * r3);
  double u = r;
  if (disc >= 0) {
    double t3 = s + r3;
    // The root of the larger magnitude avoids cancellation.
    t3 += t3 < 0 ? -std::sqrt(disc) : std::sqrt(disc);
    const double t = std::cbrt(t3);
    u += t + (t != 0 ? r2 / t : 0);
  } else {
    const double ang = std::atan2(std::sqrt(-disc), -(s + r3));
    u += 2 * r * std::cos(ang / 3);
  }
  const double v = std::sqrt(u * u + q);
  const double uv = u < 0 ? q / (v - u) : u + v;
  const double w = (uv - q) / (2 * v);
  return uv / (std::sqrt(uv + w * w) + w);
}

struct Reduced {
  double sbet1, cbet1, dn1;
  double sbet2, cbet2, dn2;
};

struct Start {
  double sig12;  // >= 0 when the short line was solved at once, else -1
  double salp1, calp1;
  double salp2, calp2;
  double dnm;
};

Start inverse_start(const Geodesic& g, const Reduced& rb, double lam12, double slam12, double clam12) {
  const auto& [sbet1, cbet1, dn1, sbet2, cbet2, dn2] = rb;
  const double f = g.f();
  const double n = g.n();
  Start st{-1, 0, 0, 0, 0, 0};
  const double sbet12 = sbet2 * cbet1 - cbet2 * sbet1;
  const double cbet12 = cbet2 * cbet1 + sbet2 * sbet1;
  const double sbet12a = sbet2 * cbet1 + cbet2 * sbet1;
  const bool shortline = cbet12 >= 0 && sbet12 < 0.5 && cbet2 * lam12 < 0.5;
  double somg12;
  double comg12;
  if (shortline) {
    // The longitude difference on the auxiliary sphere, scaled by the
    // ellipsoid's curvature at the mean latitude.
    double sbetm2 = (sbet1 + sbet2) * (sbet1 + sbet2);
    sbetm2 /= sbetm2 + (cbet1 + cbet2) * (cbet1 + cbet2);
    st.dnm = std::sqrt(1 + g.ep2() * sbetm2);
    const double omg12 = lam12 / (g.f1() * st.dnm);
    somg12 = std::sin(omg12);
    comg12 = std::cos(omg12);
  } else {
    somg12 = slam12;
    comg12 = clam12;
  }

  st.salp1 = cbet2 * somg12;
  st.calp1 = comg12 >= 0 ? sbet12 + cbet2 * sbet1 * somg12 * somg12 / (1 + comg12)
                         : sbet12a - cbet2 * sbet1 * somg12 * somg12 / (1 - comg12);
  const double ssig12 = std::hypot(st.salp1, st.calp1);
  const double csig12 = sbet1 * sbet2 + cbet1 * cbet2 * comg12;

  if (shortline && ssig12 < g.etol2()) {
    st.salp2 = cbet1 * somg12;
    st.calp2 = sbet12 - cbet1 * sbet2 * (comg12 >= 0 ? somg12 * somg12 / (1 + comg12) : 1 - comg12);
    norm2(st.salp2, st.calp2);
    st.sig12 = std::atan2(ssig12, csig12);
  } else if (std::fabs(n) > 0.1 || csig12 >= 0 || ssig12 >= 6 * std::fabs(n) * kPi * cbet1 * cbet1) {
    // The spherical estimate is good enough.
  } else {
    // Nearly antipodal: scale the problem about the antipode of point 1 and
    // take the start from the astroid.
    const double lam12x = std::atan2(-slam12, -clam12);
    double x;
    double y;
    double lamscale;
    double betscale;
    if (f >= 0) {
      const double k2 = sbet1 * sbet1 * g.ep2();
      const double eps = eps_of(k2);
      lamscale = f * cbet1 * series::a3f(eps, g.a3x().data()) * kPi;
      betscale = lamscale * cbet1;
      x = lam12x / lamscale;
      y = sbet12a / betscale;
    } else {
      const double cbet12a = cbet2 * cbet1 - sbet2 * sbet1;
      const double bet12a = std::atan2(sbet12a, cbet12a);
      const series::Lengths l = series::lengths(g.ep2(), n, kPi + bet12a, sbet1, -cbet1, dn1, sbet2, cbet2, dn2,
                                                cbet1, cbet2, false, false);
      x = -1 + l.m12b / (cbet1 * cbet2 * l.m0 * kPi);
      betscale = x < -0.01 ? sbet12a / x : -f * cbet1 * cbet1 * kPi;
      lamscale = betscale / cbet1;
      y = lam12x / lamscale;
    }

    if (y > -kTol1 && x > -1 - kXthresh) {
      if (f >= 0) {
        st.salp1 = std::min(1.0, -x);
        st.calp1 = -std::sqrt(1 - st.salp1 * st.salp1);
      } else {
        st.calp1 = std::max(x > -kTol1 ? 0.0 : -1.0, x);
        st.salp1 = std::sqrt(1 - st.calp1 * st.calp1);
      }
    } else {
      const double k = astroid(x, y);
      const double omg12a = lamscale * (f >= 0 ? -x * k / (1 + k) : -y * (1 + k) / k);
      const double s = std::sin(omg12a);
      const double c = -std::cos(omg12a);
      st.salp1 = cbet2 * s;
      st.calp1 = sbet12a - cbet2 * sbet1 * s * s / (1 - c);
    }
  }
  // A NaN estimate (from NaN input) is normalised, not replaced: replacing
  // it would turn an undefined problem into a finite, meaningless answer.
  if (!(st.salp1 <= 0)) {
    norm2(st.salp1, st.calp1);
  } else {
    st.salp1 = 1;
    st.calp1 = 0;
  }
  return st;
}

struct Lambda {
  double v;  // longitude difference reached minus the one wanted
  double dv;
  double salp2, calp2;
  double sig12;
  double ssig1, csig1, ssig2, csig2;
  double eps;
  double domg12;
};

// The longitude difference reached by the geodesic leaving point 1 with
// azimuth (salp1, calp1) when it arrives at the latitude of point 2, minus
// the wanted one; with `diffp` also its derivative with respect to alpha1.
Lambda lambda12(const Geodesic& g, const Reduced& rb, double salp1, double calp1, double slam12, double clam12,
                bool diffp, double* c3a) {
  const auto& [sbet1, cbet1, dn1, sbet2, cbet2, dn2] = rb;
  Lambda r{};
  if (sbet1 == 0 && calp1 == 0) calp1 = -kTiny;  // break the degeneracy of an equatorial start

  const double salp0 = salp1 * cbet1;
  const double calp0 = std::hypot(calp1, salp1 * sbet1);
  r.ssig1 = sbet1;
  const double somg1 = salp0 * sbet1;
  r.csig1 = calp1 * cbet1;
  const double comg1 = r.csig1;
  norm2(r.ssig1, r.csig1);

  // Azimuth at point 2 from Clairaut's relation, computed so that it stays
  // accurate near the poles and for the symmetric cases.
  r.salp2 = cbet2 != cbet1 ? salp0 / cbet2 : salp1;
  r.calp2 = cbet2 != cbet1 || std::fabs(sbet2) != -sbet1
                ? std::sqrt(calp1 * cbet1 * (calp1 * cbet1) +
                            (cbet1 < -sbet1 ? (cbet2 - cbet1) * (cbet1 + cbet2) : (sbet1 - sbet2) * (sbet1 + sbet2))) /
                      cbet2
                : std::fabs(calp1);
  r.ssig2 = sbet2;
  const double somg2 = salp0 * sbet2;
  r.csig2 = r.calp2 * cbet2;
  const double comg2 = r.csig2;
  norm2(r.ssig2, r.csig2);

  r.sig12 = std::atan2(std::max(0.0, r.csig1 * r.ssig2 - r.ssig1 * r.csig2), r.csig1 * r.csig2 + r.ssig1 * r.ssig2);
  const double somg12 = std::max(0.0, comg1 * somg2 - somg1 * comg2);
  const double comg12 = comg1 * comg2 + somg1 * somg2;
  // omg12 - lam12 without the cancellation of subtracting two angles.
  const double eta = std::atan2(somg12 * clam12 - comg12 * slam12, comg12 * clam12 + somg12 * slam12);
  const double k2 = calp0 * calp0 * g.ep2();
  r.eps = eps_of(k2);
  series::c3f(r.eps, g.c3x().data(), c3a);
  const double b312 =
      sin_cos_series(true, r.ssig2, r.csig2, c3a, kN - 1) - sin_cos_series(true, r.ssig1, r.csig1, c3a, kN - 1);
  r.domg12 = -g.f() * series::a3f(r.eps, g.a3x().data()) * salp0 * (r.sig12 + b312);
  r.v = eta + r.domg12;

  if (diffp) {
    if (r.calp2 == 0) {
      r.dv = -2 * g.f1() * dn1 / sbet1;
    } else {
      const series::Lengths l = series::lengths(g.ep2(), r.eps, r.sig12, r.ssig1, r.csig1, dn1, r.ssig2, r.csig2,
                                                dn2, cbet1, cbet2, false, false);
      r.dv = l.m12b * g.f1() / (r.calp2 * cbet2);
    }
  }
  return r;
}

}  // namespace

GenInverseIntResult Geodesic::gen_inverse_int(double lat1, double lon1, double lat2, double lon2) const noexcept {
  // Reduce to lon12 >= 0 and lat1 <= 0 with |lat1| >= |lat2|; the symmetries
  // are undone at the end.
  double lon12s;
  double lon12 = ang_diff(lon1, lon2, lon12s);
  const double lonsign = std::copysign(1.0, lon12);
  lon12 *= lonsign;
  lon12s *= lonsign;
  const double lam12 = lon12 * kDegree;
  double slam12;
  double clam12;
  sincosde(lon12, lon12s, slam12, clam12);
  lon12s = (180 - lon12) - lon12s;  // the longitude difference's distance from 180

  lat1 = ang_round(lat_fix(lat1));
  lat2 = ang_round(lat_fix(lat2));
  const double swapp = std::fabs(lat1) < std::fabs(lat2) || std::isnan(lat2) ? -1 : 1;
  if (swapp < 0) std::swap(lat1, lat2);
  const double latsign = std::copysign(1.0, -lat1);
  lat1 *= latsign;
  lat2 *= latsign;

  Reduced rb{};
  sincosd(lat1, rb.sbet1, rb.cbet1);
  rb.sbet1 *= f1_;
  norm2(rb.sbet1, rb.cbet1);
  rb.cbet1 = std::max(kTiny, rb.cbet1);
  sincosd(lat2, rb.sbet2, rb.cbet2);
  rb.sbet2 *= f1_;
  norm2(rb.sbet2, rb.cbet2);
  rb.cbet2 = std::max(kTiny, rb.cbet2);
  // Make equal (or opposite) latitudes exactly equal after the rounding of
  // the reduction, so that the symmetric cases below are detected.
  if (rb.cbet1 < -rb.sbet1) {
    if (rb.cbet2 == rb.cbet1) rb.sbet2 = std::copysign(rb.sbet1, rb.sbet2);
  } else if (std::fabs(rb.sbet2) == -rb.sbet1) {
    rb.cbet2 = rb.cbet1;
  }
  rb.dn1 = std::sqrt(1 + ep2_ * rb.sbet1 * rb.sbet1);
  rb.dn2 = std::sqrt(1 + ep2_ * rb.sbet2 * rb.sbet2);
  const double sbet1 = rb.sbet1, cbet1 = rb.cbet1, dn1 = rb.dn1;
  const double sbet2 = rb.sbet2, cbet2 = rb.cbet2, dn2 = rb.dn2;

  double a12 = 0;
  double sig12 = 0;
  double salp1 = 0, calp1 = 0, salp2 = 0, calp2 = 0;
  double s12x = 0, m12x = 0, M12 = 0, M21 = 0;
  double omg12 = 0, somg12 = 0, comg12 = 0;
  bool omg_set = false;

  bool meridian = lat1 == -90 || slam12 == 0;
  if (meridian) {
    // Along a meridian (or from the south pole) the azimuths are known.
    calp1 = clam12;
    salp1 = slam12;
    calp2 = 1;
    salp2 = 0;
    const double ssig1 = sbet1, csig1 = calp1 * cbet1;
    const double ssig2 = sbet2, csig2 = calp2 * cbet2;
    sig12 = std::atan2(std::max(0.0, csig1 * ssig2 - ssig1 * csig2), csig1 * csig2 + ssig1 * ssig2);
    const series::Lengths l =
        series::lengths(ep2_, n_, sig12, ssig1, csig1, dn1, ssig2, csig2, dn2, cbet1, cbet2, true, true);
    s12x = l.s12b;
    m12x = l.m12b;
    M12 = l.M12;
    M21 = l.M21;
    // A negative reduced length means the meridian passes a conjugate point
    // (a prolate ellipsoid, or the long way over a pole): it is then not the
    // shortest path and the general solution takes over.
    if (sig12 < kTol2 || m12x >= 0) {
      if (sig12 < 3 * kTiny || (sig12 < kEps0 && (s12x < 0 || m12x < 0))) sig12 = m12x = s12x = 0;
      m12x *= b_;
      s12x *= b_;
      a12 = sig12 / kDegree;
    } else {
      meridian = false;
    }
  }

  double c3a[kN];
  if (!meridian && sbet1 == 0 && (f_ <= 0 || lon12s >= f_ * 180)) {
    // Along the equator, which is the shortest path up to (1 - f) 180
    // degrees of longitude on an oblate ellipsoid.
    calp1 = calp2 = 0;
    salp1 = salp2 = 1;
    s12x = a_ * lam12;
    sig12 = omg12 = lam12 / f1_;
    m12x = b_ * std::sin(sig12);
    M12 = M21 = std::cos(sig12);
    a12 = lon12 / f1_;
  } else if (!meridian) {
    const Start st = inverse_start(*this, rb, lam12, slam12, clam12);
    salp1 = st.salp1;
    calp1 = st.calp1;
    if (st.sig12 >= 0) {
      // A short line, solved on the sphere of the mean latitude's radius.
      salp2 = st.salp2;
      calp2 = st.calp2;
      sig12 = st.sig12;
      const double dnm = st.dnm;
      s12x = sig12 * b_ * dnm;
      m12x = dnm * dnm * b_ * std::sin(sig12 / dnm);
      M12 = M21 = std::cos(sig12 / dnm);
      a12 = sig12 / kDegree;
      omg12 = lam12 / (f1_ * dnm);
    } else {
      // Newton's method on alpha1 within a bracket that always holds the
      // root; a step that leaves it is replaced by bisection. The bracket
      // starts as the full range (0, pi).
      double salp1a = kTiny, calp1a = 1, salp1b = kTiny, calp1b = -1;
      bool tripn = false;
      bool tripb = false;
      Lambda lam{};
      for (int numit = 0;; ++numit) {
        lam = lambda12(*this, rb, salp1, calp1, slam12, clam12, numit < kMaxNewton, c3a);
        const double v = lam.v;
        if (tripb || !(std::fabs(v) >= (tripn ? 8 : 1) * kEps0) || numit == kMaxIter) break;
        if (v > 0 && (numit > kMaxNewton || calp1 / salp1 > calp1b / salp1b)) {
          salp1b = salp1;
          calp1b = calp1;
        } else if (v < 0 && (numit > kMaxNewton || calp1 / salp1 < calp1a / salp1a)) {
          salp1a = salp1;
          calp1a = calp1;
        }
        if (numit < kMaxNewton && lam.dv > 0) {
          const double dalp1 = -v / lam.dv;
          if (std::fabs(dalp1) < kPi) {
            const double sdalp1 = std::sin(dalp1), cdalp1 = std::cos(dalp1);
            const double nsalp1 = salp1 * cdalp1 + calp1 * sdalp1;
            if (nsalp1 > 0) {
              calp1 = calp1 * cdalp1 - salp1 * sdalp1;
              salp1 = nsalp1;
              norm2(salp1, calp1);
              // Once this close, the last step may only have been limited by
              // round-off: accept a slightly larger residual next time.
              tripn = std::fabs(v) <= 16 * kEps0;
              tripb = false;
              continue;
            }
          }
        }
        salp1 = (salp1a + salp1b) / 2;
        calp1 = (calp1a + calp1b) / 2;
        norm2(salp1, calp1);
        tripn = false;
        tripb = std::fabs(salp1a - salp1) + (calp1a - calp1) < kEps0 ||
                std::fabs(salp1 - salp1b) + (calp1 - calp1b) < kEps0;
      }
      salp2 = lam.salp2;
      calp2 = lam.calp2;
      sig12 = lam.sig12;
      const series::Lengths l = series::lengths(ep2_, lam.eps, sig12, lam.ssig1, lam.csig1, dn1, lam.ssig2,
                                                lam.csig2, dn2, cbet1, cbet2, true, true);
      s12x = l.s12b * b_;
      m12x = l.m12b * b_;
      M12 = l.M12;
      M21 = l.M21;
      a12 = sig12 / kDegree;
      const double sdomg12 = std::sin(lam.domg12), cdomg12 = std::cos(lam.domg12);
      somg12 = slam12 * cdomg12 - clam12 * sdomg12;
      comg12 = clam12 * cdomg12 + slam12 * sdomg12;
      omg_set = true;
    }
  }

  // Area between the geodesic and the equator.
  double S12 = 0;
  {
    const double salp0 = salp1 * cbet1;
    const double calp0 = std::hypot(calp1, salp1 * sbet1);
    if (calp0 != 0 && salp0 != 0) {
      double ssig1 = sbet1, csig1 = calp1 * cbet1;
      double ssig2 = sbet2, csig2 = calp2 * cbet2;
      const double eps = eps_of(calp0 * calp0 * ep2_);
      const double a4 = a_ * a_ * calp0 * salp0 * e2_;
      norm2(ssig1, csig1);
      norm2(ssig2, csig2);
      double c4a[kN];
      series::c4f(eps, c4x_.data(), c4a);
      S12 = a4 * (sin_cos_series(false, ssig2, csig2, c4a, kN) - sin_cos_series(false, ssig1, csig1, c4a, kN));
    }
    if (!meridian && !omg_set) {
      somg12 = std::sin(omg12);
      comg12 = std::cos(omg12);
    }
    double alp12;
    if (!meridian && comg12 > -0.7071 && sbet2 - sbet1 < 1.75) {
      // The spherical excess of the quadrilateral, in a form accurate for
      // short lines.
      const double domg12 = 1 + comg12, dbet1 = 1 + cbet1, dbet2 = 1 + cbet2;
      alp12 = 2 * std::atan2(somg12 * (sbet1 * dbet2 + sbet2 * dbet1), domg12 * (sbet1 * sbet2 + dbet1 * dbet2));
    } else {
      double salp12 = salp2 * calp1 - calp2 * salp1;
      double calp12 = calp2 * calp1 + salp2 * salp1;
      // An azimuth change of exactly 180 degrees takes its sign from alpha1.
      if (salp12 == 0 && calp12 < 0) {
        salp12 = kTiny * calp1;
        calp12 = -1;
      }
      alp12 = std::atan2(salp12, calp12);
    }
    S12 += c2_ * alp12;
  }

  if (swapp < 0) {
    std::swap(salp1, salp2);
    std::swap(calp1, calp2);
    std::swap(M12, M21);
  }
  salp1 *= lonsign;
  calp1 *= swapp * latsign;
  salp2 *= lonsign;
  calp2 *= swapp * latsign;
  S12 *= lonsign * latsign;

  return GenInverseIntResult{a12, 0 + s12x, salp1, calp1, salp2, calp2, 0 + m12x, M12, M21, 0 + S12};
}

GenInverseResult Geodesic::gen_inverse(double lat1, double lon1, double lat2, double lon2) const noexcept {
  const GenInverseIntResult r = gen_inverse_int(lat1, lon1, lat2, lon2);
  return GenInverseResult{r.a12, r.s12, atan2d(r.salp1, r.calp1), atan2d(r.salp2, r.calp2), r.m12, r.M12, r.M21, r.S12};
}

InverseResult Geodesic::inverse(double lat1, double lon1, double lat2, double lon2) const noexcept {
  const GenInverseIntResult r = gen_inverse_int(lat1, lon1, lat2, lon2);
  return InverseResult{r.s12, atan2d(r.salp1, r.calp1), atan2d(r.salp2, r.calp2)};
}

}  // namespace tervane_geodesic
