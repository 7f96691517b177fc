// Van der Grinten IV, forward only.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "near_pole.hpp"
#include "misc/misc.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::vandg4 {

namespace {

constexpr double kHalfPi = std::numbers::pi / 2;
// Below this the map is the identity to far better than a millimetre.
constexpr double kTiny = 1e-60;

class Vandg4 : public Projection<Vandg4> {
 public:
  static constexpr const char* kName = "Vandg4";

  // Meridians and parallels are circular arcs. In units of pi/2, the
  // parallel of bt = |2 phi / pi| is the circle through (0, bt) whose centre
  // lies ct above it, and the meridian of u = 2 lam / pi the circle through
  // the poles (0, +-1) whose centre is (dt / 2, 0), dt = u - 1/u. The
  // published closed form of their intersection grows like 1/bt^2 and
  // cancels to many digits near the centre; below it is solved as a
  // quadratic in x whose roots are taken without cancellation, and y from
  // the sagitta of the parallel.
  ProjResult<Xy> fwd(double lam, double phi) const {
    if (std::fabs(phi) < kTiny) return Xy{lam, 0.0};
    if (std::fabs(lam) < kTiny) return Xy{0.0, phi};
    const double bt = std::min(std::fabs(2 * phi / std::numbers::pi), 1.0);
    const double one_bt = near_pole::colat(phi) / kHalfPi;  // 1 - bt
    if (one_bt == 0) return Xy{0.0, phi};
    // ct = 0.5 (bt (8 - bt (2 + bt^2)) - 5) / (bt^2 (bt - 1)), factored.
    const double ct = one_bt * (5 + bt * (2 + bt)) / (2 * bt * bt);
    const double c = bt + ct;
    const double au = std::fabs(2 * lam / std::numbers::pi);
    const double dt = au - 1 / au;
    const double m = one_bt * (1 + bt);  // 1 - bt^2
    const double qa = 4 * c * c + dt * dt;
    const double qb = dt * (m - 2 * c * ct);
    const double e = 4 * c * ct - m;  // > 0
    const double s = 2 * c * std::sqrt(dt * dt * ct * ct + m * e);
    const double x1 = qb <= 0 ? (s - qb) / qa : m * e / (qb + s);
    double y1;
    if (dt >= 0) {
      y1 = bt + (m + dt * x1) / (2 * c);
    } else {
      y1 = bt + x1 * x1 / (ct + std::sqrt(std::max((ct - x1) * (ct + x1), 0.0)));
    }
    double x = kHalfPi * x1;
    double y = kHalfPi * y1;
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
