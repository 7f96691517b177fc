// Van der Grinten I: the world in a circle, spherical. With `over`,
// longitudes beyond +-180 degrees are drawn outside the circle.

#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "misc/misc.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::vandg {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTol = 1e-10;
constexpr double kPiSq = 9.869604401089358;
constexpr double kHalfPiSq = 4.934802200544679;
constexpr double kTwoPiSq = 19.739208802178716;
constexpr double kC2_27 = 0.07407407407407407;
constexpr double kThird = 0.3333333333333333;
constexpr double kFourPiThirds = 4.188790204786391;

class Vandg : public Projection<Vandg> {
 public:
  static constexpr const char* kName = "Vandg";

  explicit Vandg(bool over) : over_(over) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    double p2 = std::fabs(phi / (kPi / 2));
    if (p2 - kTol > 1) return fail(ProjError::OutsideProjectionDomain);
    const double sign = (over_ && std::fabs(lam) > kPi) ? -1.0 : 1.0;
    if (p2 > 1) p2 = 1;
    if (std::fabs(phi) <= kTol) return Xy{lam, 0.0};
    if (std::fabs(lam) <= kTol || std::fabs(p2 - 1) < kTol) {
      const double y = kPi * std::tan(std::asin(p2) / 2);
      return Xy{0.0, phi < 0 ? -y : y};
    }
    const double al = 0.5 * sign * std::fabs(kPi / lam - lam / kPi);
    const double al2 = al * al;
    double g = std::sqrt(1 - p2 * p2);
    g = g / (p2 + g - 1);
    const double g2 = g * g;
    double p = g * (2 / p2 - 1);
    p = p * p;
    const double xx = g - p;
    const double gg = p + al2;
    double x = kPi * std::fabs(al * xx + std::sqrt(al2 * xx * xx - gg * (g2 - p))) / gg;
    if (lam < 0) x = -x;
    const double t = std::fabs(x / kPi);
    const double w = 1 - t * (t + 2 * al);
    if (w < -kTol) return fail(ProjError::OutsideProjectionDomain);
    double y = w < 0 ? 0.0 : std::sqrt(w) * kPi;
    if (phi < 0) y = -y;
    return Xy{x, y};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double x2 = x * x;
    if (std::fabs(y) < kTol) {
      if (std::fabs(x) <= kTol) return Xy{0.0, 0.0};
      return Xy{0.5 * (x2 - kPiSq + std::sqrt(x2 * x2 + kTwoPiSq * (x2 + kHalfPiSq))) / x, 0.0};
    }
    const double ay = std::fabs(y);
    const double y2 = y * y;
    const double r = x2 + y2;
    const double r2 = r * r;
    const double c1 = -kPi * ay * (r + kPiSq);
    const double c3 = r2 + 2 * kPi * (ay * r + kPi * (y2 + kPi * (ay + kPi / 2)));
    const double c2 = (c1 + kPiSq * (r - 3 * y2)) / c3;
    const double c0 = kPi * ay;
    const double al = c1 / c3 - c2 * c2 * kThird;
    const double m = 2 * std::sqrt(-al * kThird);
    if (std::fabs(al * m) < 1e-16) return fail(ProjError::OutsideProjectionDomain);
    const double d = 3 * (kC2_27 * c2 * c2 * c2 + (c0 * c0 - c1 * c2 * kThird) / c3) / (al * m);
    if (std::fabs(d) - kTol > 1) return fail(ProjError::OutsideProjectionDomain);
    double t = std::fabs(d) <= 1 ? std::acos(d) : (d > 1 ? 0.0 : kPi);
    // A point drawn outside the circle (longitude beyond 180 degrees).
    if (r > kPiSq) t = 2 * kPi - t;
    double phi = kPi * (m * std::cos(t * kThird + kFourPiThirds) - c2 * kThird);
    if (y < 0) phi = -phi;
    double lam = 0.0;
    if (std::fabs(x) > kTol) {
      const double s = r2 + kTwoPiSq * (x2 - y2 + kHalfPiSq);
      lam = 0.5 * (r - kPiSq + (s <= 0 ? 0.0 : std::sqrt(s))) / x;
    }
    return Xy{lam, phi};
  }

  std::string fields() const { return FieldList().flag("over", over_).str(); }

 private:
  bool over_;
};

}  // namespace

ProjBuild new_(const ProjBuildContext& ctx) { return ProjBuild::make<Vandg>(ctx.params.get_bool("over")); }

}  // namespace tervane_projections::vandg
