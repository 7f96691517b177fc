// Natural Earth I and II: polynomials in latitude for both axes; the
// inverse solves the northing polynomial by Newton's method.

#include <cmath>

#include "pseudocyl.hpp"

namespace tervane_projections::pseudocyl::natearth {
namespace {

// Expects limit >= 0; a NaN fails both comparisons and is returned unchanged.
inline double clamp_abs(double v, double limit) { return v > limit ? limit : v < -limit ? -limit : v; }

// Northing depends on latitude alone and easting is lam times a factor of latitude, so the inverse
// first solves y for phi and then divides x by that factor.
class NatEarth final : public Fieldless<NatEarth> {
 public:
  static constexpr const char* kName = "NatEarth";
  static constexpr double kA0 = 0.8707, kA1 = -0.131979, kA2 = -0.013791, kA3 = 0.003971, kA4 = -0.001529;
  static constexpr double kB0 = 1.007226, kB1 = 0.015085, kB2 = -0.044475, kB3 = 0.028874, kB4 = -0.005916;
  // 3 B1, 7 B2, 9 B3 and 11 B4 as stored for the derivative.
  static constexpr double kC1 = 0.045255, kC2 = -0.311325, kC3 = 0.259866, kC4 = -0.06507600000000001;
  // This is the northing of the pole: fwd at phi = pi/2 gives about 1.4224.
  static constexpr double kMaxY = 1.4224000562099293;  // 0.8707 * 0.52 * pi

  // Takes phi squared, not phi. The powers are 0, 2, 4, 10 and 12; the factor falls from 0.8707 at
  // the equator to about 0.479 at the pole.
  static double xfactor(double p2) {
    const double p4 = p2 * p2;
    return kA0 + p2 * (kA1 + p2 * (kA2 + p4 * p2 * (kA3 + kA4 * p2)));
  }

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double p2 = phi * phi;
    const double p4 = p2 * p2;
    return Xy{lam * xfactor(p2), phi * (kB0 + p2 * (kB1 + p4 * (kB2 + kB3 * p2 + kB4 * p4)))};
  }

  // The clamp bounds only the start; the target is y itself.
  ProjResult<Xy> inv(double x, double y) const {
    double phi = clamp_abs(y, kMaxY);
    for (int i = 0; i < 100; ++i) {
      const double p2 = phi * phi;
      const double p4 = p2 * p2;
      // Newton step: northing residual over its derivative. kC1 to kC4 must follow any change to
      // kB1 to kB4.
      const double v = (phi * (kB0 + p2 * (kB1 + p4 * (kB2 + kB3 * p2 + kB4 * p4))) - y) /
                       (kB0 + p2 * (kC1 + p4 * (kC2 + kC3 * p2 + kC4 * p4)));
      phi -= v;
      // Tested after phi is updated, so the last correction is kept. Running out of passes is not
      // an error; the latest phi is used.
      if (std::fabs(v) < 1e-11) break;
    }
    return Xy{x / xfactor(phi * phi), phi};
  }
};

class NatEarth2 final : public Fieldless<NatEarth2> {
 public:
  static constexpr const char* kName = "NatEarth2";
  // Northing of the pole again, here from this class's own polynomial at phi = pi/2.
  static constexpr double kMaxY = 1.424229168755982;

  static double xfactor(double p2) {
    const double p4 = p2 * p2;
    const double p6 = p2 * p4;
    // The bracket is scaled by phi^12, so it counts only at high latitudes: about 0.00024 at phi =
    // 0.5 but 226 at the pole.
    return 0.84719 - 0.13063 * p2 + p6 * p6 * (-0.04515 + 0.05494 * p2 - 0.02326 * p4 + 0.00331 * p6);
  }

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double p2 = phi * phi;
    const double p4 = p2 * p2;
    const double p8 = p4 * p4;
    return Xy{lam * xfactor(p2), phi * (1.01183 + p8 * (-0.02625 + 0.01926 * p2 - 0.00396 * p4))};
  }

  ProjResult<Xy> inv(double x, double y) const {
    double phi = clamp_abs(y, kMaxY);
    for (int i = 0; i < 100; ++i) {
      const double p2 = phi * phi;
      const double p4 = p2 * p2;
      const double p8 = p4 * p4;
      // The divisor is the northing's derivative, its coefficients multiplied by the powers 9, 11
      // and 13: 9 * 0.02625 = 0.23625. Change both lines together.
      const double v = (phi * (1.01183 + p8 * (-0.02625 + 0.01926 * p2 - 0.00396 * p4)) - y) /
                       (1.01183 + p8 * (-0.23625 + 0.21186 * p2 - 0.05148 * p4));
      phi -= v;
      if (std::fabs(v) < 1e-11) break;
    }
    return Xy{x / xfactor(phi * phi), phi};
  }
};

}  // namespace

Built make_natearth(const ProjBuildContext&) { return ProjBuild::make<NatEarth>(); }
Built make_natearth2(const ProjBuildContext&) { return ProjBuild::make<NatEarth2>(); }

}  // namespace tervane_projections::pseudocyl::natearth
