// Van der Grinten IV, forward only.

#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "misc/misc.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::vandg4 {

namespace {

constexpr double kHalfPi = std::numbers::pi / 2;
constexpr double kTol = 1e-10;

class Vandg4 : public Projection<Vandg4> {
 public:
  static constexpr const char* kName = "Vandg4";

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (std::fabs(phi) < kTol) return Xy{lam, 0.0};
    if (std::fabs(lam) < kTol || std::fabs(std::fabs(phi) - kHalfPi) < kTol) return Xy{0.0, phi};
    const double bt = std::fabs(2 * phi / std::numbers::pi);
    const double bt2 = bt * bt;
    const double ct = 0.5 * (bt * (8 - bt * (2 + bt2)) - 5) / (bt2 * (bt - 1));
    const double ct2 = ct * ct;
    const double u = 2 * lam / std::numbers::pi;
    double dt = std::sqrt((u + 1 / u) * (u + 1 / u) - 4);
    if (std::fabs(lam) < kHalfPi) dt = -dt;
    const double dt2 = dt * dt;
    double x1 = bt + ct;
    x1 *= x1;
    const double t = bt + 3 * ct;
    const double ft = x1 * (bt2 + ct2 * dt2 - 1) + (1 - bt2) * (bt2 * (t * t + 4 * ct2) + ct2 * (12 * bt * ct + 4 * ct2));
    x1 = (dt * (x1 + ct2 - 1) + 2 * std::sqrt(ft)) / (4 * x1 + dt2);
    double x = kHalfPi * x1;
    double y = kHalfPi * std::sqrt(1 + dt * std::fabs(x1) - x1 * x1);
    if (lam < 0) x = -x;
    if (phi < 0) y = -y;
    return Xy{x, y};
  }
  // No fields: the debug form is the name alone.
  std::string debug() const override { return kName; }
  std::string fields() const { return {}; }
};

}  // namespace

ProjBuild new_(const ProjBuildContext&) { return ProjBuild::make<Vandg4>(); }

}  // namespace tervane_projections::vandg4
