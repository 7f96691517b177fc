// Urmaev V: forward only.

#include <cmath>

#include "pseudocyl.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::pseudocyl::urm5 {
namespace {

class Urm5 final : public Projection<Urm5> {
 public:
  static constexpr const char* kName = "Urm5";

  Urm5(double n_, double m_, double rmn_, double q3_) : n(n_), m(m_), rmn(rmn_), q3(q3_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double theta = tervane_core::aasin(n * std::sin(phi));
    return Xy{m * lam * std::cos(theta), rmn * theta * (1 + q3 * theta * theta)};
  }

  std::string fields() const {
    return FieldList().add("n", n).add("m", m).add("rmn", rmn).add("q3", q3).str();
  }

  double n;
  double m;    // factor of x
  double rmn;  // factor of y
  double q3;   // cubic coefficient of y
};

}  // namespace

Built make(const ProjBuildContext& ctx) {
  const auto n = ctx.params.get_f64("n");
  if (!n) return fail(ProjError::MissingParameter);
  if (!(*n > 0 && *n <= 1)) return fail(ProjError::IllegalParameterValue);
  const auto q = ctx.params.get_f64("q");
  const double alpha = ctx.params.get_dms("alpha").value_or(0.0);
  // At a quarter turn (up to the rounding of its writing in degrees) the
  // factor of x, cos alpha, vanishes: every meridian on the central one.
  if (!(std::fabs(std::cos(alpha)) > 1e-12)) return fail(ProjError::illegal_parameter_value("alpha"));
  const double ns = *n * std::sin(alpha);
  const double t = 1 - ns * ns;
  if (t == 0) return fail(ProjError::IllegalParameterValue);
  const double m = std::cos(alpha) / std::sqrt(t);
  if (m * *n == 0) return fail(ProjError::IllegalParameterValue);
  return ProjBuild::make<Urm5>(*n, m, 1 / (m * *n), q ? *q / 3 : 0.0);
}

}  // namespace tervane_projections::pseudocyl::urm5
