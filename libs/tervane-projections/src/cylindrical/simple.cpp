// Parameterless spherical cylindricals defined by fixed formulas: Miller,
// Gall stereographic, central cylindrical and its transverse form, The
// Times, compact Miller and Patterson. On an ellipsoid they apply the
// spherical formula to the normalized coordinates.

#include <cmath>
#include <numbers>

#include "../debug_fields.hpp"
#include "cylindrical.hpp"

namespace tervane_projections::cylindrical {
namespace {

constexpr int kMaxNewton = 100;
constexpr double kNewtonTol = 1e-11;

class Mill final : public Fieldless<Mill> {
 public:
  static constexpr const char* kName = "Mill";

  ProjResult<Xy> fwd(double lam, double phi) const {
    return Xy{lam, 1.25 * std::log(std::tan(0.4 * phi + kQuarterPi))};
  }
  ProjResult<Xy> inv(double x, double y) const {
    return Xy{x, 2.5 * (std::atan(std::exp(0.8 * y)) - kQuarterPi)};
  }
};

class Gall final : public Fieldless<Gall> {
 public:
  static constexpr const char* kName = "Gall";

  ProjResult<Xy> fwd(double lam, double phi) const {
    return Xy{0.7071067811865476 * lam, 1.7071067811865475 * std::tan(phi / 2)};
  }
  ProjResult<Xy> inv(double x, double y) const {
    return Xy{1.4142135623730951 * x, 2 * std::atan(0.5857864376269049 * y)};
  }
};

class Cc final : public Fieldless<Cc> {
 public:
  static constexpr const char* kName = "Cc";

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (std::fabs(std::fabs(phi) - kHalfPi) <= 1e-10) return fail(ProjError::OutsideProjectionDomain);
    return Xy{lam, std::tan(phi)};
  }
  ProjResult<Xy> inv(double x, double y) const { return Xy{x, std::atan(y)}; }
};

// Forward only: the inverse operations answer NoInverse.
class Tcc final : public Fieldless<Tcc> {
 public:
  static constexpr const char* kName = "Tcc";

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double b = std::cos(phi) * std::sin(lam);
    const double bt = 1 - b * b;
    if (bt < 1e-10) return fail(ProjError::OutsideProjectionDomain);
    return Xy{b / std::sqrt(bt), std::atan2(std::tan(phi), std::cos(lam))};
  }
};

class Times final : public Fieldless<Times> {
 public:
  static constexpr const char* kName = "Times";

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double t = std::tan(phi / 2);
    const double s = std::sin(kQuarterPi * t);
    return Xy{lam * (0.74482 - 0.34588 * s * s), 1.70711 * t};
  }
  ProjResult<Xy> inv(double x, double y) const {
    const double t = y / 1.70711;
    const double s = std::sin(kQuarterPi * t);
    return Xy{x / (0.74482 - 0.34588 * s * s), 2 * std::atan(t)};
  }
};

class Comill final : public Fieldless<Comill> {
 public:
  static constexpr const char* kName = "Comill";
  // The northing of the poles.
  static constexpr double kMaxY = 1.8850208335653647;

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double p2 = phi * phi;
    return Xy{lam, phi * (0.9902 + p2 * (0.1604 - 0.03054 * p2))};
  }

  // Newton's method on the odd polynomial; a northing beyond the poles'
  // is taken as the pole's.
  ProjResult<Xy> inv(double x, double y) const {
    constexpr double kD1 = 3 * 0.1604;
    constexpr double kD2 = 5 * 0.03054;
    const double target = limit(y, -kMaxY, kMaxY);
    double phi = target;
    for (int i = 0; i < kMaxNewton; ++i) {
      const double p2 = phi * phi;
      const double f = phi * (0.9902 + p2 * (0.1604 - 0.03054 * p2)) - target;
      const double fder = 0.9902 + p2 * (kD1 - kD2 * p2);
      const double d = f / fder;
      phi = phi - d;
      if (std::fabs(d) < kNewtonTol) return Xy{x, phi};
    }
    return fail(ProjError::OutsideProjectionDomain);
  }
};

class Patterson final : public Fieldless<Patterson> {
 public:
  static constexpr const char* kName = "Patterson";
  ProjResult<Xy> fwd(double lam, double phi) const { return Xy{lam, northing(phi)}; }

  // Newton's method from the unlimited northing towards the limited one. The
  // limit is the forward's own northing of the poles: the rounded
  // 1.790857183 lay 5e-10 short of it, 3 mm off at the poles.
  ProjResult<Xy> inv(double x, double y) const {
    static const double max_y = northing(std::numbers::pi / 2);
    const double target = limit(y, -max_y, max_y);
    double phi = y;
    for (int i = 0; i < kMaxNewton; ++i) {
      const double p2 = phi * phi;
      const double p4 = p2 * p2;
      const double f = phi * (1.0148 + p4 * (0.23185 + p2 * (-0.14499 + 0.02406 * p2))) - target;
      const double fder = 1.0148 + p4 * (1.15925 + p2 * (-1.01493 + 0.21654 * p2));
      const double d = f / fder;
      phi = phi - d;
      if (std::fabs(d) < kNewtonTol) return Xy{x, phi};
    }
    return fail(ProjError::OutsideProjectionDomain);
  }

 private:
  static double northing(double phi) {
    const double p2 = phi * phi;
    return phi * (1.0148 + p2 * p2 * (0.23185 + p2 * (-0.14499 + 0.02406 * p2)));
  }
};

}  // namespace

namespace simple {
Built make_mill(const ProjBuildContext&) { return ProjBuild::make<Mill>(); }
Built make_gall(const ProjBuildContext&) { return ProjBuild::make<Gall>(); }
Built make_cc(const ProjBuildContext&) { return ProjBuild::make<Cc>(); }
Built make_tcc(const ProjBuildContext&) { return ProjBuild::make<Tcc>(); }
Built make_times(const ProjBuildContext&) { return ProjBuild::make<Times>(); }
Built make_comill(const ProjBuildContext&) { return ProjBuild::make<Comill>(); }
Built make_patterson(const ProjBuildContext&) { return ProjBuild::make<Patterson>(); }
}  // namespace simple

}  // namespace tervane_projections::cylindrical
