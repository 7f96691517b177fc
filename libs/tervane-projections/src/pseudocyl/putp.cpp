// Putnins P2, P3, P3', P4', P5, P5', P6 and P6', and Werenskiold I (which
// shares the P4' formula with other factors).

#include <cmath>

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

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double k = kCp * std::sin(phi);
    const double p2 = phi * phi;
    double theta = phi * (0.615709 + p2 * (0.00909953 + 0.0046292 * p2));
    bool converged = false;
    for (int i = 0; i < 10; ++i) {
      const double c = std::cos(theta);
      const double s = std::sin(theta);
      const double v = (theta + s * (c - 1) - k) / (c * (c - 1) + 1 - s * s);
      theta -= v;
      if (std::fabs(v) < 1e-10) {
        converged = true;
        break;
      }
    }
    if (!converged) theta = theta < 0 ? -1.0471975511965979 : 1.0471975511965979;  // +-pi/3
    return Xy{kCx * lam * (std::cos(theta) - 0.5), kCy * std::sin(theta)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double theta = aasin(y / kCy);
    const double c = std::cos(theta);
    const double phi = aasin((theta + std::sin(theta) * (c - 1)) / kCp);
    return Xy{x / (kCx * (c - 0.5)), phi};
  }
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
    return Xy{x * std::cos(u) / Derived::kFx / std::cos(3 * u), aasin(1.13137085 * std::sin(3 * u))};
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

  Putp6(double cx, double cy, double a_, double b_, double d_) : c_x(cx), c_y(cy), a(a_), b(b_), d(d_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double k = b * std::sin(phi);
    double p = 1.10265779 * phi;
    bool converged = false;
    for (int i = 0; i < 10; ++i) {
      const double r = std::sqrt(1 + p * p);
      const double v = (p * (a - r) - std::log(p + r) - k) / (a - 2 * r);
      p -= v;
      if (std::fabs(v) < 1e-10) {
        converged = true;
        break;
      }
    }
    if (!converged) p = k < 0 ? -1.7320508075688772 : 1.7320508075688772;  // +-sqrt(3)
    const double r = std::sqrt(1 + p * p);
    return Xy{c_x * lam * (d - r), c_y * p};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double p = y / c_y;
    const double r = std::sqrt(1 + p * p);
    return Xy{x / (c_x * (d - r)), aasin((p * (a - r) - std::log(p + r)) / b)};
  }

  std::string fields() const {
    return FieldList().add("c_x", c_x).add("c_y", c_y).add("a", a).add("b", b).add("d", d).str();
  }

  double c_x;
  double c_y;
  double a;
  double b;
  double d;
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
