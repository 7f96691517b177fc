// Van der Grinten II and III, forward only.

#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "misc/misc.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::vandg2 {

namespace {

constexpr double kPi = std::numbers::pi;

class Vandg2 : public Projection<Vandg2> {
 public:
  static constexpr const char* kName = "Vandg2";
  explicit Vandg2(bool vdg3) : vdg3_(vdg3) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double bt = std::fabs(phi * 0.6366197723675814);
    double ct = 1 - bt * bt;
    ct = ct >= 0 ? std::sqrt(ct) : 0.0;
    double x;
    double y;
    if (std::fabs(lam) < 1e-10) {
      x = 0;
      y = kPi * bt / (1 + ct);
    } else {
      const double at = 0.5 * std::fabs(kPi / lam - lam / kPi);
      if (vdg3_) {
        const double x1 = bt / (1 + ct);
        x = kPi * (std::sqrt(at * at + 1 - x1 * x1) - at);
        y = kPi * x1;
      } else {
        const double x1 = (ct * std::sqrt(1 + at * at) - at * ct * ct) / (1 + at * at * bt * bt);
        x = kPi * x1;
        y = kPi * std::sqrt(1 - x1 * (x1 + 2 * at) + 1e-10);
      }
      if (lam < 0) x = -x;
    }
    if (phi < 0) y = -y;
    return Xy{x, y};
  }
  std::string fields() const { return FieldList().flag("vdg3", vdg3_).str(); }

 private:
  bool vdg3_;
};

}  // namespace

ProjBuild new_vandg2(const ProjBuildContext&) { return ProjBuild::make<Vandg2>(false); }
ProjBuild new_vandg3(const ProjBuildContext&) { return ProjBuild::make<Vandg2>(true); }

}  // namespace tervane_projections::vandg2
