// Eckert I, II, IV and V: parameterless pseudocylindricals with their
// constants built into the formulas.

#include <cmath>

#include "near_pole.hpp"
#include "pseudocyl.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::pseudocyl::eckert {
namespace {

using tervane_core::aasin;

class Eck1 final : public Fieldless<Eck1> {
 public:
  static constexpr const char* kName = "Eck1";
  static constexpr double kF = 0.9213177319235613;
  static constexpr double kR = 0.3183098861837907;  // 1/pi

  ProjResult<Xy> fwd(double lam, double phi) const {
    return Xy{kF * lam * (1 - kR * std::fabs(phi)), kF * phi};
  }
  ProjResult<Xy> inv(double x, double y) const {
    const double phi = y / kF;
    return Xy{x / (kF * (1 - kR * std::fabs(phi))), phi};
  }
};

class Eck2 final : public Fieldless<Eck2> {
 public:
  static constexpr const char* kName = "Eck2";
  static constexpr double kFx = 0.46065886596178063;
  static constexpr double kFy = 1.4472025091165353;

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double s = std::sqrt(4 - 3 * std::sin(std::fabs(phi)));
    const double y = kFy * (2 - s);
    return Xy{kFx * lam * s, phi < 0 ? -y : y};
  }
  ProjResult<Xy> inv(double x, double y) const {
    const double c = 2 - std::fabs(y) / kFy;
    const double v = (4 - c * c) * 0.3333333333333333;
    double phi;
    if (std::fabs(v) >= 1) {
      if (std::fabs(v) > 1.0000001) return fail(ProjError::OutsideProjectionDomain);
      phi = v < 0 ? -kHalfPi : kHalfPi;
    } else {
      phi = std::asin(v);
    }
    return Xy{x / (kFx * c), y < 0 ? -phi : phi};
  }
};

class Eck4 final : public Fieldless<Eck4> {
 public:
  static constexpr const char* kName = "Eck4";
  static constexpr double kCx = 0.4222382003157712;
  static constexpr double kCy = 1.3265004281770023;
  static constexpr double kRCy = 0.7538633073600218;
  static constexpr double kCp = 3.5707963267948966;  // 2 + pi/2
  static constexpr double kRCp = 0.2800495767557787;

  // theta + sin theta (cos theta + 2) = C_p sin phi has a double root at
  // the poles, where Newton's method on theta crawls. In the complement
  // delta = pi/2 - |theta| the equation reads
  //   C_p (1 - sin|phi|) = (2 delta - sin 2 delta) / 2 + 4 sin^2(delta / 2),
  // whose right side rises steadily from 0 at the pole to C_p at the equator.
  static double rhs(double delta) {
    const double h = std::sin(delta / 2);
    return 0.5 * near_pole::u_minus_sin(2 * delta) + 4 * h * h;
  }

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double s_abs = std::sin(std::fabs(phi));
    const double target = s_abs > 0.99 ? kCp * near_pole::one_minus_sin(phi) : 1.0;
    double delta;
    // Within 1e-3 of the double root Newton's method on theta loses digits
    // (its slope vanishes like delta); there delta is solved for itself.
    if (target < 1e-6) {
      delta = near_pole::solve_increasing(rhs, [](double d) { return 2 * std::sin(d) * (std::sin(d) + 1); }, target,
                                          0.0, kHalfPi, std::sqrt(target));
    } else {
      // Away from the poles Newton's method on theta itself, from the
      // published first guess, converges in a few passes.
      const double k = kCp * s_abs;
      const double ap = std::fabs(phi);
      const double p2 = ap * ap;
      const double theta = near_pole::newton(
          [k](double t) {
            const double c = std::cos(t);
            const double s = std::sin(t);
            return (t + s * (c + 2) - k) / (c * (c + 2) + 1 - s * s);
          },
          ap * (0.895168 + p2 * (0.0218849 + 0.00826809 * p2)));
      delta = kHalfPi - theta;
    }
    const double y = kCy * std::cos(delta);
    return Xy{kCx * lam * (1 + std::sin(delta)), phi < 0 ? -y : y};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double s = y * kRCy;
    if (!(std::fabs(s) <= 1.00000000000001)) return fail(ProjError::OutsideProjectionDomain);
    double phi;
    double den;
    if (std::fabs(s) <= 0.5) {
      const double theta = std::asin(s);
      const double g = std::cos(theta);
      phi = aasin((theta + s * (g + 2)) * kRCp);
      den = kCx * (g + 1);
    } else {
      // Near the poles through the complements, which keep their digits.
      const double delta = near_pole::colat_of(1 - std::fabs(s));
      phi = kHalfPi - near_pole::colat_of(rhs(delta) * kRCp);  // from 1 - sin|phi|
      if (s < 0) phi = -phi;
      den = kCx * (1 + std::sin(delta));
    }
    double lam = x / den;
    const double over = std::fabs(lam) - kPi;
    if (over > 0) {
      if (over > 1e-10) return fail(ProjError::OutsideProjectionDomain);
      lam = lam > 0 ? kPi : -kPi;
    }
    return Xy{lam, phi};
  }
};

class Eck5 final : public Fieldless<Eck5> {
 public:
  static constexpr const char* kName = "Eck5";

  ProjResult<Xy> fwd(double lam, double phi) const {
    return Xy{0.4410127717245515 * (1 + std::cos(phi)) * lam, 0.882025543449103 * phi};
  }
  ProjResult<Xy> inv(double x, double y) const {
    const double phi = 1.133754013619113 * y;
    return Xy{2.267508027238226 * x / (1 + std::cos(phi)), phi};
  }
};

}  // namespace

Built make_eck1(const ProjBuildContext&) { return ProjBuild::make<Eck1>(); }
Built make_eck2(const ProjBuildContext&) { return ProjBuild::make<Eck2>(); }
Built make_eck4(const ProjBuildContext&) { return ProjBuild::make<Eck4>(); }
Built make_eck5(const ProjBuildContext&) { return ProjBuild::make<Eck5>(); }

}  // namespace tervane_projections::pseudocyl::eckert
