/*
 * Finds points along one geodesic that leaves a fixed start point at a fixed azimuth. The
 * constructor does the work that depends only on the start: it places the point on the auxiliary
 * sphere and evaluates the series that the requested capabilities call for. gen_position then
 * turns a distance or an arc length into sigma12 and derives the results from it, reading the
 * stored values without changing them. A result is filled in only if its capability was given at
 * construction.
 */
#include "tervane_geodesic/line.hpp"

#include <algorithm>
#include <cmath>

namespace tervane_geodesic {

using series::sin_cos_series;

namespace {
constexpr unsigned kOutputMask = 0x7f80;  // the output bits, without series bits

// True if at least one output in `what` was prepared. The mask drops the series bits, so two
// outputs that need the same series are not mistaken for each other.
inline bool wants(unsigned caps, unsigned what) { return (caps & what & kOutputMask) != 0; }

inline void norm2(double& s, double& c) {
  const double r = std::hypot(s, c);
  s /= r;
  c /= r;
}
}  // namespace

GeodesicLine::GeodesicLine(const Geodesic& g, double lat1, double lon1, double azi1, unsigned caps) noexcept
    : a_(g.a_), f_(g.f_), b_(g.b_), c2_(g.c2_), f1_(g.f1_) {
  azi1 = ang_round(ang_normalize(azi1));
  sincosd(azi1, salp1_, calp1_);
  caps_ = (caps != 0 ? caps : caps::kDistanceIn | caps::kLongitude) | caps::kLatitude | caps::kAzimuth |
          caps::kLongUnroll;
  lat1_ = lat_fix(lat1);
  // Kept as given, because unrolled longitudes count on from it.
  lon1_ = lon1;
  azi1_ = azi1;

  double sbet1;
  double cbet1;
  sincosd(ang_round(lat1_), sbet1, cbet1);
  sbet1 *= f1_;
  norm2(sbet1, cbet1);
  // At a pole the cosine stays just above zero, so that somg1_ and comg1_ still hold the direction
  // of departure instead of both vanishing.
  cbet1 = std::max(kTiny, cbet1);
  dn1_ = std::sqrt(1 + g.ep2_ * sbet1 * sbet1);

  // The azimuth where the geodesic crosses the equator northward, and the
  // arc lengths sigma (on the auxiliary sphere) and omega (longitude there)
  // measured from that crossing.
  salp0_ = salp1_ * cbet1;
  // hypot avoids the digits that sqrt(1 - salp0^2) would lose when salp0_ is close to 1.
  calp0_ = std::hypot(calp1_, salp1_ * sbet1);
  ssig1_ = sbet1;
  somg1_ = salp0_ * sbet1;
  // A start on the equator heading due east or west would give 0/0 in norm2; the 1 puts point 1 at
  // the crossing itself. The omega pair stays unnormalised, since it only feeds atan2.
  csig1_ = comg1_ = (sbet1 != 0 || calp1_ != 0) ? cbet1 * calp1_ : 1;
  norm2(ssig1_, csig1_);

  k2_ = calp0_ * calp0_ * g.ep2_;
  const double eps = k2_ / (2 * (1 + std::sqrt(1 + k2_)) + k2_);

  // tau is distance scaled to an angle, with tau1 = sigma1 + b11_. Its sine and cosine are kept so
  // that gen_position can add a distance to it.
  if (caps_ & caps::kC1) {
    a1m1_ = series::a1m1f(eps);
    series::c1f(eps, c1a_);
    b11_ = sin_cos_series(true, ssig1_, csig1_, c1a_, kN);
    const double s = std::sin(b11_);
    const double c = std::cos(b11_);
    stau1_ = ssig1_ * c + csig1_ * s;
    ctau1_ = csig1_ * c - ssig1_ * s;
  }
  if (caps_ & caps::kC1p) series::c1pf(eps, c1pa_);
  if (caps_ & caps::kC2) {
    a2m1_ = series::a2m1f(eps);
    series::c2f(eps, c2a_);
    b21_ = sin_cos_series(true, ssig1_, csig1_, c2a_, kN);
  }
  if (caps_ & caps::kC3) {
    series::c3f(eps, g.c3x_.data(), c3a_);
    a3c_ = -f_ * salp0_ * series::a3f(eps, g.a3x_.data());
    b31_ = sin_cos_series(true, ssig1_, csig1_, c3a_, kN - 1);
  }
  if (caps_ & caps::kC4) {
    series::c4f(eps, g.c4x_.data(), c4a_);
    a4_ = a_ * a_ * calp0_ * salp0_ * g.e2_;
    b41_ = sin_cos_series(false, ssig1_, csig1_, c4a_, kN);
  }
}

Position GeodesicLine::gen_position(unsigned mode, double s12_a12) const noexcept {
  const bool arcmode = (mode & kArcMode) != 0;
  const bool unroll = (mode & caps::kLongUnroll) != 0;
  const unsigned out = caps_;
  // A distance cannot be converted without the reverted series, so all fields are NaN; outputs
  // that were merely not prepared stay 0.
  if (!arcmode && !wants(out, caps::kDistanceIn)) return Position{NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};

  Position r{0, 0, 0, 0, 0, 0, 0, 0, 0};
  double sig12;
  double ssig12;
  double csig12;
  double b12 = 0;
  double ab1 = 0;
  if (arcmode) {
    sig12 = s12_a12 * kDegree;
    sincosd(s12_a12, ssig12, csig12);
  } else {
    // Distance to arc length through the reverted series, then (for large
    // flattenings, where the reversion is not exact enough) one Newton step.
    const double tau12 = s12_a12 / (b_ * (1 + a1m1_));
    const double s = std::sin(tau12);
    const double c = std::cos(tau12);
    // The reverted series gives sigma2 - tau2, which is -B1(sigma2); with the sign changed, b12
    // can be reused for ab1 below.
    b12 = -sin_cos_series(true, stau1_ * c + ctau1_ * s, ctau1_ * c - stau1_ * s, c1pa_, kN);
    sig12 = tau12 - (b12 - b11_);
    ssig12 = std::sin(sig12);
    csig12 = std::cos(sig12);
    if (std::fabs(f_) > 0.01) {
      const double ssig2 = ssig1_ * csig12 + csig1_ * ssig12;
      const double csig2 = csig1_ * csig12 - ssig1_ * ssig12;
      b12 = sin_cos_series(true, ssig2, csig2, c1a_, kN);
      const double serr = (1 + a1m1_) * (sig12 + (b12 - b11_)) - s12_a12 / b_;
      sig12 = sig12 - serr / std::sqrt(1 + k2_ * ssig2 * ssig2);
      ssig12 = std::sin(sig12);
      csig12 = std::cos(sig12);
    }
  }

  const double ssig2 = ssig1_ * csig12 + csig1_ * ssig12;
  double csig2 = csig1_ * csig12 - ssig1_ * ssig12;
  const double dn2 = std::sqrt(1 + k2_ * ssig2 * ssig2);
  if (wants(out, caps::kDistance | caps::kReducedLength | caps::kGeodesicScale)) {
    // In arc mode b12 is still 0, and after the Newton step it belongs to the earlier sigma2.
    if (arcmode || std::fabs(f_) > 0.01) b12 = sin_cos_series(true, ssig2, csig2, c1a_, kN);
    ab1 = (1 + a1m1_) * (b12 - b11_);
  }
  const double sbet2 = calp0_ * ssig2;
  double cbet2 = std::hypot(salp0_, calp0_ * csig2);
  if (cbet2 == 0) cbet2 = csig2 = kTiny;  // the line reaches a pole
  const double salp2 = salp0_;
  const double calp2 = calp0_ * csig2;

  if (wants(out, caps::kDistance)) r.s12 = arcmode ? b_ * ((1 + a1m1_) * sig12 + ab1) : s12_a12;

  if (wants(out, caps::kLongitude)) {
    const double e = std::copysign(1.0, salp0_);
    const double somg2 = salp0_ * ssig2;
    const double comg2 = csig2;
    // Unrolled, sig12 carries the full turns and the atan2 terms only correct within a turn; the
    // other form drops the turns.
    const double omg12 =
        unroll ? e * (sig12 - (std::atan2(ssig2, csig2) - std::atan2(ssig1_, csig1_)) +
                      (std::atan2(e * somg2, comg2) - std::atan2(e * somg1_, comg1_)))
               : std::atan2(somg2 * comg1_ - comg2 * somg1_, comg2 * comg1_ + somg2 * somg1_);
    const double lam12 = omg12 + a3c_ * (sig12 + (sin_cos_series(true, ssig2, csig2, c3a_, kN - 1) - b31_));
    const double lon12 = lam12 / kDegree;
    // Both parts are reduced before the sum, and the sum again: 170 + 20 = 190 becomes -170.
    r.lon2 = unroll ? lon1_ + lon12 : ang_normalize(ang_normalize(lon1_) + ang_normalize(lon12));
  }
  if (wants(out, caps::kLatitude)) r.lat2 = atan2d(sbet2, f1_ * cbet2);
  if (wants(out, caps::kAzimuth)) r.azi2 = atan2d(salp2, calp2);

  if (wants(out, caps::kReducedLength | caps::kGeodesicScale)) {
    const double b22 = sin_cos_series(true, ssig2, csig2, c2a_, kN);
    const double ab2 = (1 + a2m1_) * (b22 - b21_);
    const double j12 = (a1m1_ - a2m1_) * sig12 + (ab1 - ab2);
    if (wants(out, caps::kReducedLength))
      r.m12 = b_ * (dn2 * (csig1_ * ssig2) - dn1_ * (ssig1_ * csig2) - csig1_ * csig2 * j12);
    if (wants(out, caps::kGeodesicScale)) {
      // Equals dn2 - dn1_, written through a difference of squares to avoid cancellation.
      const double t = k2_ * (ssig2 - ssig1_) * (ssig2 + ssig1_) / (dn1_ + dn2);
      r.M12 = csig12 + (t * ssig2 - csig2 * j12) * ssig1_ / dn1_;
      r.M21 = csig12 - (t * ssig1_ - csig1_ * j12) * ssig2 / dn2;
    }
  }

  if (wants(out, caps::kArea)) {
    const double b42 = sin_cos_series(false, ssig2, csig2, c4a_, kN);
    double salp12;
    double calp12;
    // On the equator or a meridian the product in the other branch would be zero whatever the
    // azimuth change.
    if (calp0_ == 0 || salp0_ == 0) {
      // The azimuth change along the line; atan2 needs no normalised pair.
      salp12 = salp2 * calp1_ - calp2 * salp1_;
      calp12 = calp2 * calp1_ + salp2 * salp1_;
    } else {
      // The difference of the azimuths, rewritten so that it stays accurate
      // when the two are nearly equal or nearly opposite.
      salp12 = calp0_ * salp0_ *
               (csig12 <= 0 ? csig1_ * (1 - csig12) + ssig12 * ssig1_
                            : ssig12 * (csig1_ * ssig12 / (1 + csig12) + ssig1_));
      calp12 = salp0_ * salp0_ + calp0_ * calp0_ * csig1_ * csig2;
    }
    r.S12 = c2_ * std::atan2(salp12, calp12) + a4_ * (b42 - b41_);
  }

  r.a12 = arcmode ? s12_a12 : sig12 / kDegree;
  return r;
}

}  // namespace tervane_geodesic
