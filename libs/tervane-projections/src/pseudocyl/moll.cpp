// Mollweide and Wagner IV and V: parallels placed by the auxiliary angle
// theta of 2 theta + sin 2 theta = c_p sin phi. The three keys differ only in
// their constants; Mollweide also serves as a differentiable twin.

#include <cmath>

#include <algorithm>

#include "near_pole.hpp"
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

// The auxiliary angle theta of 2 theta + sin 2 theta = c_p sin phi, as its
// cosine and sine. Near a pole the equation has a triple root, which
// Newton's method on theta itself approaches too slowly to reach a
// millimetre; the complement delta = pi - 2 |theta| keeps the digits.
struct Aux {
  double cos_t;
  double sin_t;
  double delta;
};

inline Aux aux_angle(double c_p, double phi) {
  const double delta = near_pole::mollweide_delta(c_p, phi);
  const double s = std::cos(delta / 2);
  return Aux{std::sin(delta / 2), phi < 0 ? -s : s, delta};
}

// The latitude of the auxiliary angle theta given by its sine v = y / c_y,
// through the complements near a pole (where asin of a value near 1 would
// lose half the digits).
inline double lat_of_aux(double c_p, double v) {
  const double av = std::fabs(v);
  const double theta = std::asin(av);
  const double t = (2 * theta + std::sin(2 * theta)) / c_p;
  if (t < 0.99) return v < 0 ? -std::asin(t) : std::asin(t);
  // delta = pi - 2 |theta|; c_p sin|phi| = pi - (delta - sin delta).
  const double delta = 2 * near_pole::colat_of(1 - av);
  const double d = (c_p - kPi + near_pole::u_minus_sin(delta)) / c_p;
  const double phi = kHalfPi - near_pole::colat_of(d);
  return v < 0 ? -phi : phi;
}

template <class Derived>
class MollweideForm : public Projection<Derived> {
 public:
  MollweideForm(double cx, double cy, double cp) : c_x(cx), c_y(cy), c_p(cp) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const Aux a = aux_angle(c_p, phi);
    return Xy{c_x * lam * a.cos_t, c_y * a.sin_t};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double v = std::clamp(y / c_y, -1.0, 1.0);
    const double cos_t = std::sqrt((1 - std::fabs(v)) * (1 + std::fabs(v)));
    const double lam = x / (c_x * cos_t);
    if (!(std::fabs(lam) < kPi)) {
      // The pole is a point: any x within rounding of 0 is on it.
      if (!(cos_t == 0 && std::fabs(x) <= 1e-12)) return fail(ProjError::OutsideProjectionDomain);
      return Xy{0.0, v < 0 ? -kHalfPi : kHalfPi};
    }
    return Xy{lam, lat_of_aux(c_p, v)};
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
    const Aux a = aux_angle(c_p, p);
    const double theta_v = std::atan2(a.sin_t, a.cos_t);
    // 1 + cos psi = 1 - cos delta; at the pole itself the derivative of
    // the two sides is taken as it stood (the map has no tangent there).
    const double one_cos = 2 * a.cos_t * a.cos_t;
    const double dtheta = one_cos > 0 ? c_p * std::cos(p) / (2 * one_cos) : c_p * std::cos(p) / 2;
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
