// Oblique cylindrical equal-area projection on the sphere; the oblique pole
// is given by a point and an azimuth or by two points on the central line.

#include <algorithm>
#include <cmath>

#include "../debug_fields.hpp"
#include "../great_circle.hpp"
#include "cylindrical.hpp"

namespace tervane_projections::cylindrical {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

class Ocea final : public Projection<Ocea> {
 public:
  static constexpr const char* kName = "Ocea";

  double rok;     // 1 / k0
  double rtk;     // k0
  double sinphi;  // of the latitude of the oblique pole
  double cosphi;

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double t = std::cos(lam);
    if (std::fabs(t) < kEpsilon) return fail(ProjError::OutsideProjectionDomain);
    const double sl = std::sin(lam);
    const double x = rtk * (std::atan((std::tan(phi) * cosphi + sinphi * sl) / t) + (t < 0 ? kPi : 0.0));
    const double y = rok * (sinphi * std::sin(phi) - cosphi * std::cos(phi) * sl);
    return Xy{x, y};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double yy = y / rok;
    const double xx = x / rtk;
    const double h = std::sqrt(std::max(1 - yy * yy, 0.0));
    const double s = std::sin(xx);
    const double w = yy * sinphi + h * cosphi * s;
    if (!(std::fabs(w) <= 1)) return fail(ProjError::OutsideProjectionDomain);
    // Latitude from the whole unit vector rather than the arcsine of w.
    const double east = h * sinphi * s - yy * cosphi;
    const double north = h * std::cos(xx);
    return Xy{std::atan2(east, north), std::atan2(w, std::hypot(east, north))};
  }

  std::string fields() const {
    return FieldList().num("rok", rok).num("rtk", rtk).num("sinphi", sinphi).num("cosphi", cosphi).str();
  }
};

}  // namespace

namespace ocea {

Built make(const ProjBuildContext& ctx) {
  const ProjParamLookup& params = ctx.params;
  const double phi0 = ctx.phi0;
  double lam_p;
  double phi_p;
  if (params.exists("alpha")) {
    const double ac = params.get_dms("alpha").value_or(0.0) + kPi;
    const double lonc = params.get_dms("lonc").value_or(0.0);
    // The longitude of the pole of the great circle through both points;
    // atan2 puts it in the right quadrant for every pair of points, so no
    // meridian needs special treatment.
    lam_p = std::atan2(-std::cos(ac), -std::sin(phi0) * std::sin(ac)) + lonc;
    const double w = std::cos(phi0) * std::sin(ac);
    if (!(std::fabs(w) <= 1)) return fail(ProjError::OutsideProjectionDomain);
    phi_p = std::asin(w);
  } else {
    auto lat1 = params.get_dms("lat_1");
    auto lat2 = params.get_dms("lat_2");
    if (!lat1 || !lat2) return fail(ProjError::MissingParameter);
    const double phi1 = *lat1;
    const double phi2 = *lat2;
    const double lon1 = params.get_dms("lon_1").value_or(0.0);
    const double lon2 = params.get_dms("lon_2").value_or(0.0);
    if (!great_circle::named_by(phi1, lon1, phi2, lon2)) return fail(ProjError::illegal_parameter_value("lat_2"));
    // The longitude of the pole of the great circle through both points;
    // atan2 puts it in the right quadrant for every pair of points, so no
    // meridian needs special treatment.
    lam_p = std::atan2(
        std::cos(phi1) * std::sin(phi2) * std::cos(lon1) - std::sin(phi1) * std::cos(phi2) * std::cos(lon2),
        std::sin(phi1) * std::cos(phi2) * std::sin(lon2) - std::cos(phi1) * std::sin(phi2) * std::sin(lon1));
    // The pole is 90 degrees from either point; a point on the equator
    // leaves its latitude open, so the other point decides, and the pole is
    // a geographic one only when both points lie on the equator.
    const double t1 = std::tan(phi1);
    const double t2 = std::tan(phi2);
    if (std::fabs(t1) >= 1e-10) phi_p = std::atan(-std::cos(lam_p - lon1) / t1);
    else if (std::fabs(t2) >= 1e-10) phi_p = std::atan(-std::cos(lam_p - lon2) / t2);
    else phi_p = std::cos(lam_p - lon1) < 0 ? kHalfPi : -kHalfPi;
  }
  Ocea p;
  p.rok = 1 / ctx.k0;
  p.rtk = ctx.k0;
  p.sinphi = std::sin(phi_p);
  p.cosphi = std::cos(phi_p);
  ProjBuild b = ProjBuild::make<Ocea>(p);
  b.lam0 = lam_p + kHalfPi;
  return b;
}

}  // namespace ocea

}  // namespace tervane_projections::cylindrical
