// Eckert III and its relatives Putnins P1, Wagner VI and Kavraisky VII:
// x = c_x lam (a + sqrt(1 - b phi^2)), y = c_y phi.

#include <cmath>

#include "pseudocyl.hpp"

namespace tervane_projections::pseudocyl::eck3 {
namespace {

class Eck3 final : public Projection<Eck3> {
 public:
  static constexpr const char* kName = "Eck3";

  Eck3(double cx, double cy, double a_, double b_) : c_x(cx), c_y(cy), a(a_), b(b_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    return Xy{c_x * lam * (a + root(phi)), c_y * phi};
  }

  // Where the parallel has zero length (the pole line of putp1, or beyond
  // the map for the others) no longitude can be recovered, so the point is
  // reported as outside rather than answered with an infinite longitude.
  ProjResult<Xy> inv(double x, double y) const {
    const double phi = y / c_y;
    const double d = c_x * (a + root(phi));
    // Where the pole is a point (putp1), every longitude lands on it: its
    // own x (zero within rounding) gives the pole back rather than a
    // refusal.
    if (std::fabs(d) < 1e-12) {
      if (std::fabs(x) <= 1e-9) return Xy{0.0, phi};
      return fail(ProjError::OutsideProjectionDomain);
    }
    return Xy{x / d, phi};
  }

  std::string fields() const {
    return FieldList().add("c_x", c_x).add("c_y", c_y).add("a", a).add("b", b).str();
  }

  double c_x;
  double c_y;
  double a;
  double b;

 private:
  double root(double phi) const {
    const double t = 1 - b * phi * phi;
    return t > 0 ? std::sqrt(t) : 0.0;
  }
};

}  // namespace

Built make_eck3(const ProjBuildContext&) {
  return ProjBuild::make<Eck3>(0.4222382003157712, 0.8444764006315424, 1.0, 0.4052847345693511);
}
Built make_putp1(const ProjBuildContext&) {
  return ProjBuild::make<Eck3>(1.8949, 0.94745, -0.5, 0.3039635509270133);
}
Built make_wag6(const ProjBuildContext&) {
  return ProjBuild::make<Eck3>(1.0, 1.0, 0.0, 0.3039635509270133);
}
Built make_kav7(const ProjBuildContext&) {
  // The 13-decimal factor, not sqrt(3)/2 to full precision.
  return ProjBuild::make<Eck3>(0.8660254037844, 1.0, 0.0, 0.3039635509270133);
}

}  // namespace tervane_projections::pseudocyl::eck3
