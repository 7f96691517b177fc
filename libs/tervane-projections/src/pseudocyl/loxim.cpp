// Loximuthal: straight loxodromes from the central point on the standard
// parallel lat_1.

#include <cmath>

#include "near_pole.hpp"
#include "pseudocyl.hpp"

namespace tervane_projections::pseudocyl::loxim {
namespace {

constexpr double kEps = 1e-8;
constexpr double kQuarterPi = 0.7853981633974483;

// ln tan(pi/4 + phi/2), through the colatitude near the poles, where the
// tangent's argument nears pi/2 and the logarithm diverges.
inline double isometric(double phi) {
  if (std::fabs(phi) <= kQuarterPi) return std::asinh(std::tan(phi));
  const double v = -std::log(std::tan(near_pole::colat(phi) / 2));
  return phi < 0 ? -v : v;
}

// isometric(phi) - isometric(phi1) = atanh((sin phi - sin phi1) / (1 - sin phi sin phi1)),
// with both sides written as products, so that a small y = phi - phi1
// keeps its digits (the quotient y / difference tends to cos phi1).
inline double isometric_gap(double phi, double phi1) {
  const double s = std::sin((phi - phi1) / 2);
  const double c = std::cos((phi + phi1) / 2);
  const double t = 2 * c * s / (s * s + c * c);
  // Near +-1 the arc-tangent's argument has lost the digits the difference
  // keeps.
  return std::fabs(t) <= 0.5 ? std::atanh(t) : isometric(phi) - isometric(phi1);
}

class Loxim final : public Projection<Loxim> {
 public:
  static constexpr const char* kName = "Loxim";

  Loxim(double p1, double c1, double t1) : phi1(p1), cosphi1(c1), tanphi1(t1) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double y = phi - phi1;
    if (y == 0) return Xy{lam * cosphi1, y};
    const double gap = isometric_gap(phi, phi1);
    return Xy{std::isinf(gap) ? 0.0 : lam * y / gap, y};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double phi = y + phi1;
    if (y == 0) return Xy{x / cosphi1, phi};
    const double gap = isometric_gap(phi, phi1);
    // At a pole every longitude lands on the point x = 0.
    return Xy{std::isinf(gap) ? 0.0 : x * gap / y, phi};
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
