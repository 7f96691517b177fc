// The CalCOFI line and station grid: a position as the line and station
// numbers of a Mercator grid turned by 30 degrees about the reference point
// O (line 80, station 60 at 121.15 W, 34.15 N). The output is grid numbers,
// not a length, so the engine neither scales it nor applies lon_0, x_0 or
// y_0.

#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "misc/misc.hpp"
#include "tervane_core/math/phi2.hpp"
#include "tervane_core/math/tsfn.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::calcofi {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kLineO = 80;
constexpr double kStationO = 60;
constexpr double kLambdaO = -2.11446638879113;
constexpr double kPhiO = 0.5960299395560635;
constexpr double kSinPhiO = 0.5613613999582491;
constexpr double kYoSphere = 0.6348187862237531;
constexpr double kCosR = 0.8660254037844387;
constexpr double kSinR = 0.49999999999999994;
constexpr double kTanR = 0.5773502691896257;
constexpr double kCosRSinR = 0.4330127018922193;
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kLinesPerDeg = 5;
constexpr double kStationsPerDeg = 15;
constexpr double kRadPerLine = 0.003490658503988659;
constexpr double kRadPerStation = 0.0011635528346628863;

class CalCOFI : public Projection<CalCOFI> {
 public:
  static constexpr const char* kName = "CalCOFI";

  CalCOFI(double e, bool is_sphere)
      : e_(e), is_sphere_(is_sphere), yo_(is_sphere ? kYoSphere : mercator_y(kPhiO, kSinPhiO)) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (std::fabs(std::fabs(phi) - kPi / 2) <= 1e-10) return fail(ProjError::OutsideProjectionDomain);
    const double y = mercator_y(phi, std::sin(phi));
    const double l1 = (y - yo_) * kTanR;
    const double l2 = -lam - l1 + kLambdaO;
    const double ry = l2 * kCosRSinR + y;
    const double lat_r =
        is_sphere_ ? kPi / 2 - 2 * std::atan(std::exp(-ry)) : tervane_core::pj_phi2(std::exp(-ry), e_);
    return Xy{kLineO - (lat_r - kPhiO) * kDegPerRad * kLinesPerDeg / kCosR,
              kStationO + (lat_r - phi) * kDegPerRad * kStationsPerDeg / kSinR};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double ry = kPhiO - (x - kLineO) * kRadPerLine * kCosR;
    const double phi = ry - (y - kStationO) * kRadPerStation * kSinR;
    const double yr = mercator_y(ry, std::sin(ry));
    const double yp = mercator_y(phi, std::sin(phi));
    return Xy{kLambdaO - ((yr - yp) / kCosRSinR + (yp - yo_) * kTanR), phi};
  }

  std::string fields() const { return FieldList().num("e", e_).flag("is_sphere", is_sphere_).str(); }

 private:
  // The Mercator ordinate (isometric latitude) of phi.
  double mercator_y(double phi, double sinphi) const noexcept {
    if (is_sphere_) return std::log(std::tan(kPi / 4 + phi / 2));
    return -std::log(tervane_core::pj_tsfn(phi, sinphi, e_));
  }

  double e_;
  bool is_sphere_;
  double yo_;  // cached Mercator ordinate of O
};

}  // namespace

ProjBuild new_(const ProjBuildContext& ctx) {
  const bool is_sphere = ctx.ellipsoid.es == 0.0;
  ProjBuild b = ProjBuild::make<CalCOFI>(ctx.ellipsoid.e, is_sphere);
  b.lam0 = 0.0;
  b.x0 = 0.0;
  b.y0 = 0.0;
  b.right = IoUnits::Projected;
  b.over = true;
  return b;
}

}  // namespace tervane_projections::calcofi
