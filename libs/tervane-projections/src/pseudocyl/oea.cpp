// Oblated equal-area: an oblique azimuthal construction stretched by the
// shape parameters m and n, centred on (lon_0, lat_0) and rotated by theta.

#include <cmath>

#include "pseudocyl.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::pseudocyl::oea {
namespace {

using tervane_core::aacos;
using tervane_core::aasin;

class Oea final : public Projection<Oea> {
 public:
  static constexpr const char* kName = "Oea";

  Oea(double theta_, double m_, double n_, double phi0)
      : theta(theta_),
        m(m_),
        n(n_),
        two_r_m(2 / m_),
        two_r_n(2 / n_),
        rm(1 / m_),
        rn(1 / n_),
        hm(m_ / 2),
        hn(n_ / 2),
        cp0(std::cos(phi0)),
        sp0(std::sin(phi0)),
        lat0(phi0) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double cp = std::cos(phi);
    const double sp = std::sin(phi);
    const double cl = std::cos(lam);
    const double az = std::atan2(std::sin(lam) * cp, cp0 * sp - sp0 * cp * cl) + theta;
    // sin(z / 2) of the arc z from the centre, by the haversine: the
    // arccosine of a value near 1 lost half the digits near the centre.
    const double hp = std::sin(0.5 * (phi - lat0));
    const double hl = std::sin(0.5 * lam);
    const double shz = std::min(std::sqrt(hp * hp + cp * cp0 * hl * hl), 1.0);
    const double mm = aasin(shz * std::sin(az));
    const double nn = aasin(shz * std::cos(az) * std::cos(mm) / std::cos(mm * two_r_m));
    return Xy{m * std::sin(mm * two_r_m) * std::cos(nn) / std::cos(nn * two_r_n), n * std::sin(nn * two_r_n)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double nn = hn * aasin(y * rn);
    const double mm = hm * aasin(x * rm * std::cos(nn * two_r_n) / std::cos(nn));
    const double xp = 2 * std::sin(mm);
    const double yp = 2 * std::sin(nn) * std::cos(mm * two_r_m) / std::cos(mm);
    const double az = std::atan2(xp, yp) - theta;
    const double z = 2 * aasin(0.5 * std::hypot(xp, yp));
    const double sz = std::sin(z);
    const double cz = std::cos(z);
    // The latitude from the rotated unit vector, by atan2: the arcsine of a
    // value near 1 lost half the digits near the poles.
    const double pz = sp0 * cz + cp0 * sz * std::cos(az);
    const double phi = std::atan2(pz, std::hypot(sz * std::sin(az), cp0 * cz - sp0 * sz * std::cos(az)));
    const double lam = std::atan2(sz * std::sin(az), cp0 * cz - sp0 * sz * std::cos(az));
    return Xy{lam, phi};
  }

  std::string fields() const {
    return FieldList()
        .add("theta", theta)
        .add("m", m)
        .add("n", n)
        .add("two_r_m", two_r_m)
        .add("two_r_n", two_r_n)
        .add("rm", rm)
        .add("rn", rn)
        .add("hm", hm)
        .add("hn", hn)
        .add("cp0", cp0)
        .add("sp0", sp0)
        .str();
  }

  double theta;  // rotation
  double m;
  double n;
  double two_r_m;  // 2/m
  double two_r_n;  // 2/n
  double rm;       // 1/m
  double rn;       // 1/n
  double hm;       // m/2
  double hn;       // n/2
  double cp0;      // cos lat_0
  double sp0;      // sin lat_0

 private:
  double lat0;  // lat_0 itself, for the haversine
};

}  // namespace

// A missing or non-positive shape parameter is reported as
// OutsideProjectionDomain (NaN passes the tests).
Built make(const ProjBuildContext& ctx) {
  const auto n = ctx.params.get_f64("n");
  if (!n || *n <= 0) return fail(ProjError::OutsideProjectionDomain);
  const auto m = ctx.params.get_f64("m");
  if (!m || *m <= 0) return fail(ProjError::OutsideProjectionDomain);
  const double theta = ctx.params.get_dms("theta").value_or(0.0);
  return ProjBuild::make<Oea>(theta, *m, *n, ctx.phi0);
}

}  // namespace tervane_projections::pseudocyl::oea
