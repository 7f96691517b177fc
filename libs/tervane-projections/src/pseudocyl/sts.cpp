// The sine-tangent family: Kavraisky V, McBryde-Thomas sine, Foucaut and
// quartic authalic, one formula with three constants in sine or tangent
// form.

#include <cmath>

#include "pseudocyl.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::pseudocyl::sts {
namespace {

class Sts final : public Projection<Sts> {
 public:
  static constexpr const char* kName = "Sts";

  Sts(double cx, double cy, double cp, bool tan) : c_x(cx), c_y(cy), c_p(cp), tan_mode(tan) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double phip = c_p * phi;
    const double g = c_x * lam * std::cos(phi);
    if (tan_mode) {
      const double c = std::cos(phip);
      return Xy{g * (c * c), c_y * std::tan(phip)};
    }
    // The largest c_p used with the sine form is about 0.7383, which puts phip at about 1.16 at
    // the pole; its cosine is still about 0.4, so the division holds up to the poles.
    return Xy{g / std::cos(phip), c_y * std::sin(phip)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    // y depends on latitude alone, so phip and phi come from it first. d then rebuilds the
    // forward's factor of lam at that latitude, in the same mode.
    const double v = y / c_y;
    double phi;
    double d;
    if (tan_mode) {
      const double phip = std::atan(v);
      phi = phip / c_p;
      const double c = std::cos(phip);
      d = c_x * std::cos(phi) * (c * c);
    } else {
      const double phip = tervane_core::aasin(v);
      phi = phip / c_p;
      d = c_x * std::cos(phi) / std::cos(phip);
    }
    // A zero factor maps every longitude to x = 0, so none can be recovered.
    if (d == 0) return fail(ProjError::OutsideProjectionDomain);
    return Xy{x / d, phi};
  }

  std::string fields() const {
    return FieldList().add("c_x", c_x).add("c_y", c_y).add("c_p", c_p).add("tan_mode", tan_mode).str();
  }

  double c_x;
  double c_y;
  double c_p;
  bool tan_mode;
};

}  // namespace

// Each is (c_x, c_y, c_p) = (q/p, p, 1/q) for the key's (p, q).
Built make_kav5(const ProjBuildContext&) {
  return ProjBuild::make<Sts>(0.899998670990378, 1.50488, 0.7383397691949881, false);
}
Built make_mbt_s(const ProjBuildContext&) {
  return ProjBuild::make<Sts>(0.9169370277078085, 1.48875, 0.732552432440352, false);
}
// Here p = q = 2. This key and the next share all three constants and differ only in the flag: at
// the pole phip is pi/4, so y is 2 in tangent form and about 1.414 in sine form.
Built make_fouc(const ProjBuildContext&) { return ProjBuild::make<Sts>(1.0, 2.0, 0.5, true); }
Built make_qua_aut(const ProjBuildContext&) { return ProjBuild::make<Sts>(1.0, 2.0, 0.5, false); }

}  // namespace tervane_projections::pseudocyl::sts
