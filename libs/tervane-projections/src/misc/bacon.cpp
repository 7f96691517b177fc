// The Bacon globular, Apian globular I and Ortelius oval projections, forward
// only: one formula whose two flags bend the parallels (Bacon) and replace
// the outer meridians by straight continuations (Ortelius).

#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "near_pole.hpp"
#include "misc/misc.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::bacon {

namespace {

constexpr double kHalfPi = std::numbers::pi / 2;
constexpr double kQuarterPiSq = 2.4674011002723395;  // pi^2 / 4

class Bacon : public Projection<Bacon> {
 public:
  static constexpr const char* kName = "Bacon";
  Bacon(bool bacn, bool ortl) : bacn_(bacn), ortl_(ortl) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double y = bacn_ ? kHalfPi * std::sin(phi) : phi;
    const double ax = std::fabs(lam);
    double x = 0.0;
    if (ax > 0) {
      if (ortl_ && ax >= kHalfPi) {
        // pi^2/4 - phi^2, factored so that it stays exact up to the pole.
        const double c = near_pole::colat(phi);
        x = std::sqrt(c * (kHalfPi + std::fabs(phi))) + ax - kHalfPi;
      } else {
        // f - sqrt(f^2 - y^2) = y^2 / (f + sqrt(f^2 - y^2)): for small ax,
        // f is huge and the two terms agree to many digits.
        const double f = 0.5 * (kQuarterPiSq / ax + ax);
        x = std::isinf(f) ? ax : ax - y * y / (f + std::sqrt((f - y) * (f + y)));
      }
      if (lam < 0) x = -x;
    }
    return Xy{x, y};
  }
  std::string fields() const { return FieldList().flag("bacn", bacn_).flag("ortl", ortl_).str(); }

 private:
  bool bacn_;
  bool ortl_;
};

}  // namespace

ProjBuild new_bacon(const ProjBuildContext&) { return ProjBuild::make<Bacon>(true, false); }
ProjBuild new_apian(const ProjBuildContext&) { return ProjBuild::make<Bacon>(false, false); }
ProjBuild new_ortel(const ProjBuildContext&) { return ProjBuild::make<Bacon>(false, true); }

}  // namespace tervane_projections::bacon
