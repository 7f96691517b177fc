// The general sinusoidal series: m theta + sin theta = n sin phi, with the
// McBryde-Thomas flat-polar sinusoidal and Eckert VI as fixed members.

#include <cmath>

#include "near_pole.hpp"
#include "pseudocyl.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::pseudocyl {
namespace {

using tervane_core::aasin;

template <class Derived>
class GnSinuForm : public Projection<Derived> {
 public:
  GnSinuForm(double m_, double n_, double cx, double cy) : m(m_), n(n_), c_x(cx), c_y(cy) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    double theta;
    if (m != 0) {
      // m theta + sin theta rises while cos theta > -m, up to theta_max; a
      // latitude whose n sin phi lies beyond its value there has no
      // parallel on this map. Newton's method alone, from theta = phi, can
      // leave that branch for a spurious root or fail to settle.
      const double k = n * std::sin(phi);
      const double top = m < 1 ? std::acos(-m) : (n + 1) / m + 1;
      const auto g = [this](double t) { return m * t + std::sin(t); };
      if (std::fabs(k) > g(top)) return fail(ProjError::OutsideProjectionDomain);
      theta = near_pole::solve_increasing(g, [this](double t) { return m + std::cos(t); }, k, -top, top, phi);
    } else {
      theta = n == 1 ? phi : aasin(n * std::sin(phi));
    }
    return Xy{c_x * lam * (m + std::cos(theta)), c_y * theta};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double theta = y / c_y;
    double phi;
    if (m == 0) phi = n == 1 ? theta : aasin(std::sin(theta) / n);
    else phi = aasin((m * theta + std::sin(theta)) / n);
    return Xy{x / (c_x * (m + std::cos(theta))), phi};
  }

  std::string fields() const {
    return FieldList().add("m", m).add("n", n).add("c_x", c_x).add("c_y", c_y).str();
  }

  double m;
  double n;
  double c_x;
  double c_y;
};

class GnSinu final : public GnSinuForm<GnSinu> {
 public:
  static constexpr const char* kName = "GnSinu";
  using GnSinuForm::GnSinuForm;
};

class Eck6 final : public GnSinuForm<Eck6> {
 public:
  static constexpr const char* kName = "Eck6";
  Eck6() : GnSinuForm(1.0, 2.5707963267948966, 0.4410127717245515, 0.882025543449103) {}
};

}  // namespace

namespace gn_sinu {

Built make(const ProjBuildContext& ctx) {
  const auto m = ctx.params.get_f64("m");
  const auto n = ctx.params.get_f64("n");
  if (!m || !n) return fail(ProjError::MissingParameter);
  if (*m < 0 || *n <= 0) return fail(ProjError::IllegalParameterValue);
  const double c_y = std::sqrt((*m + 1) / *n);
  return ProjBuild::make<GnSinu>(*m, *n, c_y / (*m + 1), c_y);
}

Built make_mbtfps(const ProjBuildContext&) {
  return ProjBuild::make<GnSinu>(0.5, 1.7853981633974483, 0.6110641829418343, 0.9165962744127515);
}

}  // namespace gn_sinu

namespace eck6 {
Built make(const ProjBuildContext&) { return ProjBuild::make<Eck6>(); }
}  // namespace eck6

}  // namespace tervane_projections::pseudocyl
