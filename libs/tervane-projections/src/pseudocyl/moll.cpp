// Mollweide and Wagner IV and V: parallels placed by the auxiliary angle
// theta of 2 theta + sin 2 theta = c_p sin phi. The three keys differ only in
// their constants; Mollweide also serves as a differentiable twin.

#include <cmath>

#include "pseudocyl.hpp"
#include "tervane_core/autodiff.hpp"
#include "tervane_core/math/trig.hpp"
#include "tervane_core/newton_inverse.hpp"
#include "tervane_core/projection_generic.hpp"

namespace tervane_projections::pseudocyl {
namespace {

using tervane_core::aasin;
using tervane_core::Dual2;
using tervane_core::Dual2Xy;
using tervane_core::GenericXy;

constexpr int kMaxIter = 30;
constexpr double kTol = 1e-7;

// Newton's method on psi + sin psi = k from psi = phi. Returns whether it
// converged; psi holds the last iterate either way.
inline bool solve_aux(double k, double& psi) {
  for (int i = 0; i < kMaxIter; ++i) {
    const double v = (psi + std::sin(psi) - k) / (1 + std::cos(psi));
    psi -= v;
    if (std::fabs(v) < kTol) return true;
  }
  return false;
}

template <class Derived>
class MollweideForm : public Projection<Derived> {
 public:
  MollweideForm(double cx, double cy, double cp) : c_x(cx), c_y(cy), c_p(cp) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    double psi = phi;
    double theta;
    if (solve_aux(c_p * std::sin(phi), psi)) theta = psi / 2;
    else theta = psi < 0 ? -kHalfPi : kHalfPi;  // the pole; not halved
    return Xy{c_x * lam * std::cos(theta), c_y * std::sin(theta)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double theta = aasin(y / c_y);
    const double lam = x / (c_x * std::cos(theta));
    if (!(std::fabs(lam) < kPi)) return fail(ProjError::OutsideProjectionDomain);
    return Xy{lam, aasin((2 * theta + std::sin(2 * theta)) / c_p)};
  }

  std::string fields() const { return FieldList().add("c_x", c_x).add("c_y", c_y).add("c_p", c_p).str(); }

  double c_x;
  double c_y;
  double c_p;
};

class Moll final : public MollweideForm<Moll> {
 public:
  static constexpr const char* kName = "Moll";
  Moll() : MollweideForm(0.9003163161571062, 1.4142135623730951, 3.141592653589793) {}

  // The forward over double or dual numbers. The auxiliary angle is solved
  // on the values alone; its derivative follows from differentiating
  // psi + sin psi = c_p sin phi.
  template <class T>
  ProjResult<GenericXy<T>> project_fwd_generic(T lam, T phi) const {
    using std::cos;
    using std::sin;
    const double p = tervane_core::value_of(phi);
    double psi = p;
    double theta_v;
    double dtheta;
    if (solve_aux(c_p * std::sin(p), psi)) {
      theta_v = psi / 2;
      dtheta = c_p * std::cos(p) / (2 * (1 + std::cos(psi)));
    } else {
      theta_v = p < 0 ? -kHalfPi : kHalfPi;
      dtheta = c_p * std::cos(p) / 2;
    }
    T theta(theta_v);
    if constexpr (!std::is_same_v<T, double>) {
      for (std::size_t k = 0; k < theta.der.size(); ++k) theta.der[k] = dtheta * phi.der[k];
    }
    return GenericXy<T>{c_x * lam * cos(theta), c_y * sin(theta)};
  }

  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const {
    return project_fwd_generic<Dual2>(lam, phi);
  }

  ProjResult<Dual2Xy> project_inv_dual2(Dual2 x, Dual2 y) const {
    const double theta0 = aasin(y.val / c_y);
    const double c0 = std::cos(theta0);
    const double lam0 = std::fabs(c0) > 1e-10 ? x.val / (c_x * c0) : 0.0;
    const double phi0 = aasin((2 * theta0 + std::sin(2 * theta0)) / c_p);
    // Converged when the squared residual is below 1e-20.
    auto r = TRY(tervane_core::newton_inverse(*this, {50, 1e-10}, x.val, y.val, lam0, phi0));
    return Dual2Xy{Dual2(r[0]), Dual2(r[1])};
  }
};

class Wag4 final : public MollweideForm<Wag4> {
 public:
  static constexpr const char* kName = "Wag4";
  Wag4() : MollweideForm(0.8630951398862577, 1.5654814159993378, 2.960420506177634) {}
};

class Wag5 final : public MollweideForm<Wag5> {
 public:
  static constexpr const char* kName = "Wag5";
  Wag5() : MollweideForm(0.90977, 1.65014, 3.00896) {}
};

}  // namespace

namespace moll {
Built make(const ProjBuildContext&) { return ProjBuild::projection_ad(Moll()); }
}  // namespace moll
namespace wag4 {
Built make(const ProjBuildContext&) { return ProjBuild::make<Wag4>(); }
}  // namespace wag4
namespace wag5 {
Built make(const ProjBuildContext&) { return ProjBuild::make<Wag5>(); }
}  // namespace wag5

}  // namespace tervane_projections::pseudocyl
