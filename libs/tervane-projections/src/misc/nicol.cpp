// Nicolosi globular, forward only.

#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "misc/misc.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::nicol {

namespace {

constexpr double kHalfPi = std::numbers::pi / 2;
constexpr double kTol = 1e-10;

class Nicol : public Projection<Nicol> {
 public:
  static constexpr const char* kName = "Nicol";

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (std::fabs(lam) < kTol) return Xy{0.0, phi};
    if (std::fabs(phi) < kTol) return Xy{lam, 0.0};
    if (std::fabs(std::fabs(lam) - kHalfPi) < kTol) return Xy{lam * std::cos(phi), kHalfPi * std::sin(phi)};
    if (std::fabs(std::fabs(phi) - kHalfPi) < kTol) return Xy{0.0, phi};
    const double tb = kHalfPi / lam - lam / kHalfPi;
    const double c = phi / kHalfPi;
    const double sp = std::sin(phi);
    const double d = (1 - c * c) / (sp - c);
    const double r2 = (tb / d) * (tb / d);
    const double m = (tb * sp / d - 0.5 * tb) / (1 + r2);
    const double n = (sp / r2 + 0.5 * d) / (1 + 1 / r2);
    const double cp = std::cos(phi);
    double s = std::sqrt(m * m + cp * cp / (1 + r2));
    if (lam < 0) s = -s;
    double q = std::sqrt(n * n - (sp * sp / r2 + d * sp - 1) / (1 + 1 / r2));
    if (phi >= 0) q = -q;
    return Xy{kHalfPi * (m + s), kHalfPi * (n + q)};
  }
  // No fields: the debug form is the name alone.
  std::string debug() const override { return kName; }
  std::string fields() const { return {}; }
};

}  // namespace

ProjBuild new_(const ProjBuildContext&) { return ProjBuild::make<Nicol>(); }

}  // namespace tervane_projections::nicol
