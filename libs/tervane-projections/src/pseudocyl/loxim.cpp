// Loximuthal: straight loxodromes from the central point on the standard
// parallel lat_1.

#include <cmath>

#include "pseudocyl.hpp"

namespace tervane_projections::pseudocyl::loxim {
namespace {

constexpr double kEps = 1e-8;
constexpr double kQuarterPi = 0.7853981633974483;

// Whether t = phi/2 + pi/4 lies at a pole, where the logarithm diverges.
inline bool at_pole(double t) { return std::fabs(t) < kEps || std::fabs(std::fabs(t) - kHalfPi) < kEps; }

class Loxim final : public Projection<Loxim> {
 public:
  static constexpr const char* kName = "Loxim";

  Loxim(double p1, double c1, double t1) : phi1(p1), cosphi1(c1), tanphi1(t1) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double y = phi - phi1;
    if (std::fabs(y) < kEps) return Xy{lam * cosphi1, y};
    const double t = phi / 2 + kQuarterPi;
    if (at_pole(t)) return Xy{0.0, y};
    return Xy{lam * y / std::log(std::tan(t) / tanphi1), y};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double phi = y + phi1;
    if (std::fabs(y) < kEps) return Xy{x / cosphi1, phi};
    const double t = (y + phi1) / 2 + kQuarterPi;
    if (at_pole(t)) return Xy{0.0, phi};
    return Xy{x * std::log(std::tan(t) / tanphi1) / y, phi};
  }

  std::string fields() const {
    return FieldList().add("phi1", phi1).add("cosphi1", cosphi1).add("tanphi1", tanphi1).str();
  }

  double phi1;
  double cosphi1;
  double tanphi1;  // tan(pi/4 + phi1/2)
};

}  // namespace

Built make(const ProjBuildContext& ctx) {
  const double phi1 = ctx.params.get_dms("lat_1").value_or(0.0);
  const double cosphi1 = std::cos(phi1);
  if (cosphi1 < kEps) return fail(ProjError::IllegalParameterValue);
  return ProjBuild::make<Loxim>(phi1, cosphi1, std::tan(kQuarterPi + phi1 / 2));
}

}  // namespace tervane_projections::pseudocyl::loxim
