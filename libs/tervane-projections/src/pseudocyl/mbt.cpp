// McBryde-Thomas flat-polar parabolic, quartic and sinusoidal projections.

#include <cmath>

#include "pseudocyl.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::pseudocyl::mbt {
namespace {

using tervane_core::aasin;

// asin for a sine computed up to `tol` past +-1: the excess within tol is
// taken as rounding, anything beyond is outside the map.
inline ProjResult<double> asin_tol(double v, double tol, bool at_one_inclusive) {
  // tol is the largest magnitude accepted, not the excess: with 1.0000001, a sine of 1.00000005
  // gives pi/2 and 1.0000002 fails. at_one_inclusive decides whether exactly 1 is answered here or
  // by aasin.
  const double a = std::fabs(v);
  if (at_one_inclusive ? a >= 1 : a > 1) {
    if (a > tol) return fail(ProjError::OutsideProjectionDomain);
    return v < 0 ? -kHalfPi : kHalfPi;
  }
  return aasin(v);
}

// Closed form both ways through theta = asin(kCs sin phi). At a pole theta is about 1.2616, so the
// x factor 2 cos(2 theta / 3) - 1 falls from 1 at the equator to 1/3: the pole is a line, not a
// point.
class MbtFpp final : public Fieldless<MbtFpp> {
 public:
  static constexpr const char* kName = "MbtFpp";
  static constexpr double kCx = 0.9258200997725514;
  static constexpr double kCy = 3.401680257083045;
  static constexpr double kCs = 0.9525793444156804;

  ProjResult<Xy> fwd(double lam, double phi) const {
    // kCs below 1 keeps the argument inside the range of asin, so the forward needs no domain
    // check.
    const double theta = std::asin(kCs * std::sin(phi));
    return Xy{kCx * lam * (2 * std::cos(0.6666666666666666 * theta) - 1),
              kCy * std::sin(0.3333333333333333 * theta)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double c = TRY(asin_tol(y / kCy, 1.0000001, true));
    const double theta = 3 * c;
    // At the pole line this quotient should be exactly 1 and rounding can carry it just past,
    // hence the second tolerance.
    const double phi = TRY(asin_tol(std::sin(theta) / kCs, 1.0000001, true));
    return Xy{x / ((2 * std::cos(0.6666666666666666 * theta) - 1) * kCx), phi};
  }
};

// Solves sin(theta / 2) + sin theta = k for theta. At a pole theta is +-pi/2, since sin 45 degrees
// + 1 = 1.7071, so the start theta = phi is already the root there and at the equator.
class MbtFpq final : public Fieldless<MbtFpq> {
 public:
  static constexpr const char* kName = "MbtFpq";

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double k = 1.7071067811865475 * std::sin(phi);  // 1 + sqrt(2)/2
    double theta = phi;
    bool converged = false;
    for (int i = 0; i < 20; ++i) {
      const double h = theta / 2;
      // Newton step. The slope is still about 0.354 at theta = pi/2, so the poles are simple
      // roots.
      const double v = (std::sin(h) + std::sin(theta) - k) / (0.5 * std::cos(h) + std::cos(theta));
      theta -= v;
      if (std::fabs(v) < 1e-7) {
        converged = true;
        break;
      }
    }
    // A NaN latitude also ends here, because its step never compares below 1e-7.
    if (!converged) return fail(ProjError::OutsideProjectionDomain);
    const double h = theta / 2;
    return Xy{0.3124597141037825 * lam * (1 + 2 * std::cos(theta) / std::cos(h)), 1.874758284622695 * std::sin(h)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    // The factor is 1 / 1.874758..., so t is sin(theta / 2); 0.585786... and 3.200412... below are
    // likewise reciprocals of the forward's factors and must change with them.
    double t = 0.533402096794177 * y;
    double theta;
    if (std::fabs(t) > 1) {
      if (std::fabs(t) > 1.000001) return fail(ProjError::OutsideProjectionDomain);
      t = t < 0 ? -1.0 : 1.0;
      theta = t * kPi;
    } else {
      theta = 2 * aasin(t);
    }
    const double phi = TRY(asin_tol((t + std::sin(theta)) * 0.585786437626905, 1.000001, false));
    return Xy{3.2004125807650623 * x / (1 + 2 * std::cos(theta) / std::cos(theta / 2)), phi};
  }
};

class MbtFps final : public Fieldless<MbtFps> {
 public:
  static constexpr const char* kName = "MbtFps";
  // kC1 / kC2 is 1/3, the factor written out in the Newton slope below. kC3 matches 1 + kC1 sin(pi
  // / (2 kC2)), which puts theta at about pi/2 for the pole.
  static constexpr double kC1 = 0.45503, kC2 = 1.36509, kC3 = 1.41546;
  static constexpr double kCx = 0.22248, kCy = 1.44492;

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double k = kC3 * std::sin(phi);
    double theta = phi;
    bool converged = false;
    for (int i = 0; i < 10; ++i) {
      const double v = (std::sin(theta) + kC1 * std::sin(theta / kC2) - k) /
                       (std::cos(theta) + std::cos(theta / kC2) * 0.3333333333333333);
      theta -= v;
      if (std::fabs(v) < 1e-7) {
        converged = true;
        break;
      }
    }
    if (!converged) return fail(ProjError::OutsideProjectionDomain);
    const double t = theta / kC2;
    // The factor is 4 at the equator and about 1 at the poles, where cos theta nearly vanishes.
    return Xy{kCx * lam * (1 + 3 * std::cos(theta) / std::cos(t)), kCy * std::sin(t)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    // y gives theta / kC2 directly, so the forward's equation is only evaluated here, not
    // iterated.
    const double t = aasin(y / kCy);
    const double theta = kC2 * t;
    const double phi = aasin((kC1 * std::sin(t) + std::sin(theta)) / kC3);
    return Xy{x / (kCx * (1 + 3 * std::cos(theta) / std::cos(t))), phi};
  }
};

}  // namespace

Built make_mbtfpp(const ProjBuildContext&) { return ProjBuild::make<MbtFpp>(); }
Built make_mbtfpq(const ProjBuildContext&) { return ProjBuild::make<MbtFpq>(); }
Built make_mbt_fps(const ProjBuildContext&) { return ProjBuild::make<MbtFps>(); }

}  // namespace tervane_projections::pseudocyl::mbt
