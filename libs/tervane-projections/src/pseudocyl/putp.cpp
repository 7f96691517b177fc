// Putnins P2, P3, P3', P4', P5, P5', P6 and P6', and Werenskiold I (which
// shares the P4' formula with other factors).

#include <cmath>

#include <algorithm>

#include "near_pole.hpp"
#include "pseudocyl.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::pseudocyl::putp {
namespace {

using tervane_core::aasin;

class Putp2 final : public Fieldless<Putp2> {
 public:
  static constexpr const char* kName = "Putp2";
  static constexpr double kCx = 1.8949;
  static constexpr double kCy = 1.71848;
  static constexpr double kCp = 0.6141848493043784;

  // theta + sin theta (cos theta - 1) = C_p sin phi has a double root at
  // the poles (theta = pi/3), where Newton's method on theta crawls. In the
  // complement delta = pi/3 - |theta| it reads
  //   C_p (1 - sin|phi|) = (delta - sin delta) / 2 + (2 delta - sin 2 delta) / 4
  //                        + sqrt(3) sin^2(delta / 2) cos delta,
  // whose right side rises steadily from 0 at the pole.
  static double rhs(double delta) {
    const double h = std::sin(delta / 2);
    return 0.5 * near_pole::u_minus_sin(delta) + 0.25 * near_pole::u_minus_sin(2 * delta) +
           kSqrt3 * h * h * std::cos(delta);
  }
  static double rhs_slope(double delta) {
    const double t = kThirdPi - delta;  // 1 + cos 2t - cos t, the slope in theta
    return 1 + std::cos(2 * t) - std::cos(t);
  }

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double s_abs = std::sin(std::fabs(phi));
    const double target = s_abs > 0.99 ? kCp * near_pole::one_minus_sin(phi) : 1.0;
    double delta;
    // Within 1e-3 of the double root Newton's method on theta loses digits
    // (its slope vanishes like delta); there delta is solved for itself.
    if (target < 1e-6) {
      delta = near_pole::solve_increasing(rhs, rhs_slope, target, 0.0, kThirdPi, std::sqrt(target / (kSqrt3 / 4)));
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
            return (t + s * (c - 1) - k) / (c * (c - 1) + 1 - s * s);
          },
          ap * (0.615709 + p2 * (0.00909953 + 0.0046292 * p2)));
      delta = std::max(kThirdPi - theta, 0.0);
    }
    const double t = kThirdPi - delta;
    // cos t - 1/2 = cos(pi/3 - delta) - cos(pi/3) = 2 sin(delta/2) sin(pi/3 - delta/2)
    const double cx = 2 * std::sin(delta / 2) * std::sin(kThirdPi - delta / 2);
    const double y = kCy * std::sin(t);
    return Xy{kCx * lam * cx, phi < 0 ? -y : y};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double theta = aasin(y / kCy);
    const double delta = std::max(kThirdPi - std::fabs(theta), 0.0);
    double phi = kHalfPi - near_pole::colat_of(rhs(delta) / kCp);
    if (y < 0) phi = -phi;
    const double cx = 2 * std::sin(delta / 2) * std::sin(kThirdPi - delta / 2);
    // The poles are points: every longitude lands there.
    if (cx == 0) return Xy{0.0, phi};
    return Xy{x / (kCx * cx), phi};
  }

 private:
  static constexpr double kThirdPi = 1.0471975511965979;
  static constexpr double kSqrt3 = 1.7320508075688772;
};

class Putp3 final : public Projection<Putp3> {
 public:
  static constexpr const char* kName = "Putp3";
  static constexpr double kF = 0.79788456;

  explicit Putp3(double a_) : a(a_) {}

  ProjResult<Xy> fwd(double lam, double phi) const { return Xy{kF * lam * (1 - a * phi * phi), kF * phi}; }
  ProjResult<Xy> inv(double x, double y) const {
    const double phi = y / kF;
    return Xy{x / (kF * (1 - a * phi * phi)), phi};
  }
  std::string fields() const { return FieldList().add("a", a).str(); }

  double a;
};

// Putnins P4' and Werenskiold I: one formula, two pairs of factors.
template <class Derived>
class Putp4pForm : public Fieldless<Derived> {
 public:
  ProjResult<Xy> fwd(double lam, double phi) const {
    const double theta = aasin(0.883883476 * std::sin(phi));
    const double t3 = theta / 3;
    return Xy{Derived::kFx * lam * std::cos(theta) / std::cos(t3), Derived::kFy * std::sin(t3)};
  }
  ProjResult<Xy> inv(double x, double y) const {
    const double u = aasin(y / Derived::kFy);
    // The reciprocal of the forward's factor itself: the rounded 1.13137085
    // put the poles' neighbourhood up to 190 m off.
    return Xy{x * std::cos(u) / Derived::kFx / std::cos(3 * u), aasin(std::sin(3 * u) / 0.883883476)};
  }
};

class Putp4p final : public Putp4pForm<Putp4p> {
 public:
  static constexpr const char* kName = "Putp4p";
  static constexpr double kFx = 0.874038744;
  static constexpr double kFy = 3.883251825;
};

class Weren final : public Putp4pForm<Weren> {
 public:
  static constexpr const char* kName = "Weren";
  static constexpr double kFx = 1.0;
  static constexpr double kFy = 4.442882938;
};

class Putp5 final : public Projection<Putp5> {
 public:
  static constexpr const char* kName = "Putp5";
  static constexpr double kF = 1.01346;
  static constexpr double kK = 1.2158542;

  Putp5(double a_, double b_) : a(a_), b(b_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    return Xy{kF * lam * (a - b * std::sqrt(1 + kK * phi * phi)), kF * phi};
  }
  ProjResult<Xy> inv(double x, double y) const {
    const double phi = y / kF;
    return Xy{x / (kF * (a - b * std::sqrt(1 + kK * phi * phi))), phi};
  }
  std::string fields() const { return FieldList().add("a", a).add("b", b).str(); }

  double a;
  double b;
};

class Putp6 final : public Projection<Putp6> {
 public:
  static constexpr const char* kName = "Putp6";

  Putp6(double cx, double cy, double a_, double b_, double d_)
      : c_x(cx),
        c_y(cy),
        a(a_),
        b(b_),
        d(d_),
        r_top(a_ / 2),
        p_top(std::sqrt(a_ * a_ / 4 - 1)),
        g_top(p_top * (a_ - r_top) - std::asinh(p_top)),
        curv(2 * p_top / r_top) {}

  // p (a - r) - asinh p = b sin phi, r = sqrt(1 + p^2), rises up to its
  // top at p* = sqrt(a^2/4 - 1); for P6 the poles sit on that top, a double
  // root where Newton's method on p crawls. The equation is solved for
  // delta = p* - |p| in the form D(delta) = g(p*) - g(p*) + ..., with the
  // difference g(p*) - g(p) written without cancellation.
  double drop(double delta) const {
    const double p = p_top - delta;
    const double r = std::sqrt(1 + p * p);
    const double e = delta * (2 * p_top - delta);  // p*^2 - p^2
    return a * delta - e * (1 + p * p + p_top * p_top) / (p * r + p_top * r_top) -
           std::asinh(e / (p * r_top + p_top * r));
  }

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double target = (g_top - b) + b * near_pole::one_minus_sin(phi);
    double delta = p_top;
    if (target < g_top) {
      delta = near_pole::solve_increasing([this](double t) { return drop(t); },
                                          [this](double t) { return a - 2 * std::sqrt(1 + (p_top - t) * (p_top - t)); },
                                          target, 0.0, p_top, std::min(std::sqrt(2 * target / curv), p_top));
    }
    const double p = p_top - delta;
    const double r = std::sqrt(1 + p * p);
    return Xy{c_x * lam * (d - r), c_y * (phi < 0 ? -p : p)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double p = y / c_y;
    const double r = std::sqrt(1 + p * p);
    double phi;
    if (std::fabs(p) > p_top / 2 && std::fabs(p) <= p_top) {
      phi = kHalfPi - near_pole::colat_of(((b - g_top) + drop(p_top - std::fabs(p))) / b);
      if (p < 0) phi = -phi;
    } else {
      phi = aasin((p * (a - r) - std::log(p + r)) / b);
    }
    return Xy{x / (c_x * (d - r)), phi};
  }

  std::string fields() const {
    return FieldList().add("c_x", c_x).add("c_y", c_y).add("a", a).add("b", b).add("d", d).str();
  }

  double c_x;
  double c_y;
  double a;
  double b;
  double d;

 private:
  // The top of the left side: p*, its r, its value and |g''| there.
  double r_top;
  double p_top;
  double g_top;
  double curv;
};

}  // namespace

Built make_putp2(const ProjBuildContext&) { return ProjBuild::make<Putp2>(); }
// Ten-decimal constants, not 4/pi^2 and 2/pi^2 to full precision.
Built make_putp3(const ProjBuildContext&) { return ProjBuild::make<Putp3>(0.4052847344); }
Built make_putp3p(const ProjBuildContext&) { return ProjBuild::make<Putp3>(0.2026423672); }
Built make_putp4p(const ProjBuildContext&) { return ProjBuild::make<Putp4p>(); }
Built make_weren(const ProjBuildContext&) { return ProjBuild::make<Weren>(); }
Built make_putp5(const ProjBuildContext&) { return ProjBuild::make<Putp5>(2.0, 1.0); }
Built make_putp5p(const ProjBuildContext&) { return ProjBuild::make<Putp5>(1.5, 0.5); }
Built make_putp6(const ProjBuildContext&) {
  return ProjBuild::make<Putp6>(1.01346, 0.9191, 4.0, 2.147143718212938, 2.0);
}
Built make_putp6p(const ProjBuildContext&) {
  return ProjBuild::make<Putp6>(0.44329, 0.80404, 6.0, 5.61125, 3.0);
}

}  // namespace tervane_projections::pseudocyl::putp
