// Lagrange's conformal projection of the world in a circle (spherical).

#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "ellipticconf/ellipticconf.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::lagrng {

namespace {

constexpr double kHalfPi = std::numbers::pi / 2;
constexpr double kTol = 1e-10;

class Lagrng : public Projection<Lagrng> {
 public:
  static constexpr const char* kName = "Lagrng";

  // s is the sine of the latitude lat_1 whose parallel is straight.
  Lagrng(double w, double s) {
    w_ = w;
    rw_ = 1 / w;
    hrw_ = rw_ / 2;
    hw_ = w / 2;
    a1_ = std::pow((1 - s) / (1 + s), hrw_);
    a2_ = a1_ * a1_;
  }

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double s = std::sin(phi);
    const double cp = std::cos(phi);
    // Only the poles themselves are the points (0, +-2); (1 + s) / (1 - s)
    // is (1 + s)^2 / cos^2 phi, or cos^2 phi / (1 - s)^2, whichever does not
    // cancel (a tolerance of 1e-10 on |s| put points 37 km from a pole on it).
    if (std::fabs(phi) >= kHalfPi) return Xy{0.0, phi < 0 ? -2.0 : 2.0};
    const double ratio = s >= 0 ? (1 + s) / std::fabs(cp) : std::fabs(cp) / (1 - s);  // sqrt((1 + s) / (1 - s))
    const double v = a1_ * std::pow(ratio, 2 * hrw_);
    const double lr = lam * rw_;
    const double c = 0.5 * (v + 1 / v) + std::cos(lr);
    if (c < kTol) return fail(ProjError::OutsideProjectionDomain);
    return Xy{2 * std::sin(lr) / c, (v - 1 / v) / c};
  }

  ProjResult<Xy> inv(double x, double y) const {
    if (x == 0 && std::fabs(y) == 2) return Xy{0.0, y < 0 ? -kHalfPi : kHalfPi};
    const double yp = 2 + y;
    const double ym = 2 - y;
    const double x2 = x * x;
    const double c = yp * ym - x2;
    // c vanishes on the circle through the poles' images, where atan2 gives
    // the longitude as well as elsewhere.
    if (c == 0 && x == 0) return fail(ProjError::OutsideProjectionDomain);
    const double phi = 2 * std::atan(std::pow((x2 + yp * yp) / (a2_ * (x2 + ym * ym)), hw_)) - kHalfPi;
    return Xy{w_ * std::atan2(4 * x, c), phi};
  }

  std::string fields() const {
    FieldList f;
    f.num("a1", a1_).num("a2", a2_).num("hrw", hrw_).num("hw", hw_).num("rw", rw_).num("w", w_);
    return f.str();
  }

 private:
  double a1_ = 0;
  double a2_ = 0;
  double hrw_ = 0;
  double hw_ = 0;
  double rw_ = 0;
  double w_ = 0;
};

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  const double w = ctx.params.get_f64("W").value_or(2.0);
  if (!(w > 0)) return fail(ProjError::InvalidOperation);
  const double s = std::sin(ctx.params.get_dms("lat_1").value_or(0.0));
  if (std::fabs(std::fabs(s) - 1) < kTol) return fail(ProjError::InvalidOperation);
  return ProjBuild::make<Lagrng>(w, s);
}

}  // namespace tervane_projections::lagrng
