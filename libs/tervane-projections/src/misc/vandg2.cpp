// Van der Grinten II and III, forward only.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "near_pole.hpp"
#include "misc/misc.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::vandg2 {

namespace {

constexpr double kPi = std::numbers::pi;

class Vandg2 : public Projection<Vandg2> {
 public:
  static constexpr const char* kName = "Vandg2";
  explicit Vandg2(bool vdg3) : vdg3_(vdg3) {}

  // The published expressions subtract nearly equal terms near the
  // central meridian, the equator and the poles; below they are rearranged
  // (with s = sqrt(1 + at^2)) so that no such subtraction is left.
  ProjResult<Xy> fwd(double lam, double phi) const {
    const double bt = std::min(std::fabs(phi * 0.6366197723675814), 1.0);
    const double one_bt = near_pole::colat(phi) * 0.6366197723675814;  // 1 - bt
    const double ct = std::sqrt(one_bt * (1 + bt));
    double x;
    double y;
    if (lam == 0) {
      x = 0;
      y = kPi * bt / (1 + ct);
    } else {
      const double at = 0.5 * std::fabs(kPi / lam - lam / kPi);
      if (vdg3_) {
        const double x1 = bt / (1 + ct);
        // 1 - x1^2 = (1 - x1)(1 + x1), 1 - x1 = (1 + ct - bt) / (1 + ct).
        const double one_x1 = (one_bt + ct) / (1 + ct);
        const double r = one_x1 * (1 + x1);
        const double den = std::sqrt(at * at + r) + at;
        x = den > 0 ? kPi * r / den : 0.0;  // the poles of the outer meridians
        y = kPi * x1;
      } else {
        const double s = std::hypot(1.0, at);
        const double d = 1 + at * at * bt * bt;
        // s - at ct = 1 / (s + at) + at bt^2 / (1 + ct)
        const double s_atct = 1 / (s + at) + at * bt * bt / (1 + ct);
        const double x1 = ct * s_atct / d;
        x = kPi * x1;
        // 1 - x1 (x1 + 2 at) = s^2 bt^2 (s - at ct) (d + ct + at bt^2 s) / ((1 + ct)(at + s) d^2)
        const double w = s * s * bt * bt * s_atct * (d + ct + at * bt * bt * s) / ((1 + ct) * (at + s) * d * d);
        y = kPi * std::sqrt(w);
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
