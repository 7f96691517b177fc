// Equal Earth: a polynomial in the auxiliary angle theta, sin theta =
// (sqrt 3 / 2) sin beta, with beta the authalic latitude on an ellipsoid.

#include <cmath>
#include <optional>

#include "pseudocyl.hpp"
#include "tervane_core/math/authalic.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::pseudocyl::eqearth {
namespace {

using tervane_core::aasin;
using tervane_core::Apa;

constexpr double kM = 0.8660254037844386;  // sqrt(3)/2
constexpr double kA1 = 1.340264;
constexpr double kA2 = -0.081106;
constexpr double kA3 = 0.000893;
constexpr double kA4 = 0.003796;
// 3 A2, 7 A3 and 9 A4 as stored for the derivative.
constexpr double kA23 = -0.24331799999999998;
constexpr double kA37 = 0.0062510000000000005;
constexpr double kA49 = 0.034164;
constexpr double kMaxY = 1.3173627591574;  // y of the pole on the unit sphere

inline double value(double theta, double t2, double t6) { return theta * (kA1 + kA2 * t2 + t6 * (kA3 + kA4 * t2)); }
inline double slope(double t2, double t6) { return kA1 + kA23 * t2 + t6 * (kA37 + kA49 * t2); }

class EqEarth final : public Projection<EqEarth> {
 public:
  static constexpr const char* kName = "EqEarth";

  EqEarth(double qp_, double rqda_, std::optional<Apa> apa_) : qp(qp_), rqda(rqda_), apa(apa_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    double s = std::sin(phi);
    if (apa) {
      s = tervane_core::pj_qsfn(s, apa->e, apa->one_es) / qp;
      if (std::fabs(s) > 1) s = s > 0 ? 1.0 : -1.0;
    }
    const double theta = aasin(kM * s);
    const double t2 = theta * theta;
    const double t6 = t2 * t2 * t2;
    const double x = rqda * lam * std::cos(theta) / (kM * slope(t2, t6));
    return Xy{x, rqda * value(theta, t2, t6)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double yc = y / rqda;
    double theta = yc > kMaxY ? kMaxY : yc < -kMaxY ? -kMaxY : yc;
    bool converged = false;
    for (int i = 0; i < 12; ++i) {
      const double t2 = theta * theta;
      const double t6 = t2 * t2 * t2;
      const double v = (value(theta, t2, t6) - yc) / slope(t2, t6);
      theta -= v;
      if (std::fabs(v) < 1e-11) {
        converged = true;
        break;
      }
    }
    if (!converged) return fail(ProjError::OutsideProjectionDomain);
    const double t2 = theta * theta;
    const double t6 = t2 * t2 * t2;
    double lam = kM * (x / rqda) * slope(t2, t6) / std::cos(theta);
    // Rounding may carry the edge meridian just past pi.
    const double alam = std::fabs(lam);
    if (alam > kPi && alam < 3.141592663589793) lam = lam > 0 ? kPi : -kPi;
    const double beta = aasin(std::sin(theta) / kM);
    const double phi = apa ? tervane_core::pj_authalic_lat_inverse(beta, *apa, qp) : beta;
    return Xy{lam, phi};
  }

  std::string fields() const {
    return FieldList()
        .add("qp", qp)
        .add("rqda", rqda)
        .add_text("apa", apa ? "Some(" + apa->debug() + ")" : std::string("None"))
        .str();
  }

  double qp;    // q at the pole; 0 on the sphere
  double rqda;  // sqrt(qp / 2); 1 on the sphere
  std::optional<Apa> apa;
};

}  // namespace

Built make(const ProjBuildContext& ctx) {
  const auto& el = ctx.ellipsoid;
  if (el.es == 0) return ProjBuild::make<EqEarth>(0.0, 1.0, std::nullopt);
  auto apa = TRY(tervane_core::pj_authalic_lat_compute_coeffs(el.n, el.e, el.es, el.one_es));
  const double qp = tervane_core::pj_qsfn(1, el.e, el.one_es);
  return ProjBuild::make<EqEarth>(qp, std::sqrt(qp * 0.5), apa);
}

}  // namespace tervane_projections::pseudocyl::eqearth
