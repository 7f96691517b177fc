// Aitoff and Winkel tripel projections (sphere). Winkel tripel is the mean
// of Aitoff and the equirectangular projection with standard parallel lat_1.

#include <cmath>
#include <numbers>

#include "azimuthal/azimuthal.hpp"
#include "debug_fields.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::aitoff {

namespace {

using std::numbers::pi;

enum class AitoffMode : std::uint8_t { Aitoff, WinkelTripel };

class Aitoff final : public Projection<Aitoff> {
 public:
  static constexpr const char* kName = "Aitoff";

  Aitoff(double cosphi1_, AitoffMode mode_) : cosphi1(cosphi1_), mode(mode_) {}

  ProjResult<Xy> fwd(double lam, double phi) const { return forward(lam, phi); }

  // Newton's method in passes; each pass ends with a check of the forward
  // image. Points that do not settle within the pass limits return the last
  // iterate.
  ProjResult<Xy> inv(double x, double y) const {
    constexpr double kTol = 1e-12;
    if (x == 0 && y == 0) return Xy{0.0, 0.0};
    double lam = x;
    double phi = y;
    for (int pass = 0; pass < 21; ++pass) {
      for (int step = 0; step < 11; ++step) {
        const double sl = std::sin(lam / 2);
        const double cl = std::cos(lam / 2);
        const double sp = std::sin(phi);
        const double cp = std::cos(phi);
        // C = sin^2 d, d the angle of the forward; q = d / sin d.
        const double c = sp * sp + cp * cp * sl * sl;
        if (c == 0) return fail(ProjError::OutsideProjectionDomain);
        const double sd = std::sqrt(c);
        const double d = std::atan2(sd, cp * cl);
        const double q = d / sd;
        double f1 = 2 * q * cp * sl;
        double f2 = q * sp;
        // (cos d - q) / C and (1 - q cos d) / C lose their digits for small
        // d; there they are their series, -2/3 - d^2/5 and 1/3 + 2 d^2/15.
        const double g = c < 1e-8 ? -2.0 / 3 - d * d / 5 : (cp * cl - q) / c;
        const double hh = c < 1e-8 ? 1.0 / 3 + 2 * d * d / 15 : (1 - q * cp * cl) / c;
        double f1p = 2 * sp * sl * g;
        double f1l = (cp * cp * sl * sl + q * cp * cl * sp * sp) / c;
        double f2p = (sp * sp * cl + q * sl * sl * cp) / c;
        double f2l = 0.5 * sp * cp * sl * hh;
        if (mode == AitoffMode::WinkelTripel) {
          f1 = (f1 + lam * cosphi1) / 2;
          f2 = (f2 + phi) / 2;
          f1p = f1p / 2;
          f1l = (f1l + cosphi1) / 2;
          f2p = (f2p + 1) / 2;
          f2l = f2l / 2;
        }
        f1 -= x;
        f2 -= y;
        const double den = f1p * f2l - f2p * f1l;
        double dl = (f2 * f1p - f1 * f2p) / den;
        const double dp = (f1 * f2l - f2 * f1l) / den;
        dl = std::fmod(dl, pi);
        phi -= dp;
        lam -= dl;
        if (!(std::fabs(dp) > kTol || std::fabs(dl) > kTol)) break;
      }
      if (phi > kHalfPi) phi -= 2 * (phi - kHalfPi);
      if (phi < -kHalfPi) phi -= 2 * (phi + kHalfPi);
      if (mode == AitoffMode::Aitoff && std::fabs(std::fabs(phi) - kHalfPi) < kTol) lam = 0;
      const Xy back = forward(lam, phi);
      if (!(std::fabs(x - back[0]) > kTol || std::fabs(y - back[1]) > kTol)) break;
    }
    // A degenerate Jacobian on the way leaves NaN behind: no point maps here.
    if (!std::isfinite(lam) || !std::isfinite(phi)) return fail(ProjError::OutsideProjectionDomain);
    return Xy{lam, phi};
  }

  std::string fields() const {
    return FieldList{}
        .num("cosphi1", cosphi1)
        .raw("mode", mode == AitoffMode::Aitoff ? "Aitoff" : "WinkelTripel")
        .str();
  }

 private:
  // d = the angle whose cosine is cos phi cos(lam/2), taken with atan2 so
  // that d / sin d keeps its digits next to the origin.
  Xy forward(double lam, double phi) const {
    const double sl = std::sin(lam / 2);
    const double cl = std::cos(lam / 2);
    const double sp = std::sin(phi);
    const double cp = std::cos(phi);
    const double sd = std::hypot(sp, cp * sl);
    const double q = sd == 0 ? 1.0 : std::atan2(sd, cp * cl) / sd;
    double x = 2 * q * cp * sl;
    double y = q * sp;
    if (mode == AitoffMode::WinkelTripel) {
      x = (x + lam * cosphi1) / 2;
      y = (y + phi) / 2;
    }
    return Xy{x, y};
  }

  double cosphi1;
  AitoffMode mode;
};

}  // namespace

ProjResult<ProjBuild> new_aitoff(const ProjBuildContext&) {
  return ProjBuild::make<Aitoff>(0.0, AitoffMode::Aitoff);
}

ProjResult<ProjBuild> new_wintri(const ProjBuildContext& ctx) {
  double cosphi1 = 0.6366197723675814;  // 2 / pi
  if (ctx.params.exists("lat_1")) {
    if (const auto lat1 = ctx.params.get_dms("lat_1")) {
      cosphi1 = std::cos(*lat1);
      // cos(+-90 degrees) comes out as about 6e-17, not 0: a tolerance makes
      // a standard parallel at a pole fail as it should.
      if (std::fabs(cosphi1) < kEps10) return fail(ProjError::IllegalParameterValue);
    } else {
      cosphi1 = 1;
    }
  }
  return ProjBuild::make<Aitoff>(cosphi1, AitoffMode::WinkelTripel);
}

}  // namespace tervane_projections::azimuthal::aitoff
