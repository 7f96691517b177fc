// Bertin 1953: a rotated, Hammer-based world map with local stretches near
// the oceans, forward only.

#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "misc/misc.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::bertin1953 {

namespace {

class Bertin1953 : public Projection<Bertin1953> {
 public:
  static constexpr const char* kName = "Bertin1953";

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double lamp = lam - 0.2879793265790644;  // 16.5 degrees
    const double cphi = std::cos(phi);
    const double xx = std::cos(lamp) * cphi;
    const double yc = std::sin(lamp) * cphi;
    const double zz = std::sin(phi);
    // The point is turned as a unit vector, which brings 16.5 E, 42 N to the centre: there lamp =
    // 0, so z0 = 0.669 * 0.743 - 0.743 * 0.669 = 0 and both rotated angles are 0.
    const double z0 = zz * cos_delta_phi_ + xx * sin_delta_phi_;
    double lam_r = std::atan2(yc * cos_delta_gamma_ - z0 * sin_delta_gamma_, xx * cos_delta_phi_ - zz * sin_delta_phi_);
    double phi_r = std::asin(z0 * cos_delta_gamma_ + yc * sin_delta_gamma_);

    if (lam_r + phi_r < -1.4) {
      // The second factor is zero on the line lam_r + phi_r = -1.4, so the stretch starts without
      // a tear. For (-2, 0), u = -0.4 * -0.6 / 8 = 0.03, giving (-1.97, -0.024).
      const double u = (lam_r - phi_r + 1.6) * (lam_r + phi_r + 1.4) / 8;
      const double cos_before = std::cos(phi_r);
      lam_r += u;
      phi_r -= 0.8 * u * cos_before;
    }

    const double cpr = std::cos(phi_r);
    const double d = std::sqrt(2 / (1 + cpr * std::cos(lam_r / 2)));
    // The Hammer projection has 2 where this has 1.68, so the map is narrower.
    double x = 1.68 * d * cpr * std::sin(lam_r / 2);
    double y = d * std::sin(phi_r);

    // k runs from 0 to 1/6 and vanishes on both rotated axes, so the upper half, stretched in y,
    // and the lower half, stretched in x, still meet at y = 0.
    const double k = (1 - std::cos(lam_r * phi_r)) / 12;
    if (y > 0) y *= 1 + (k / 1.5) * x * x;
    else if (y < 0) x *= 1 + k;
    return Xy{x, y};
  }

  std::string fields() const {
    FieldList f;
    f.num("cos_delta_phi", cos_delta_phi_).num("sin_delta_phi", sin_delta_phi_);
    f.num("cos_delta_gamma", cos_delta_gamma_).num("sin_delta_gamma", sin_delta_gamma_);
    return f.str();
  }

 private:
  // The fixed rotation: -42 degrees in latitude, none in azimuth.
  double cos_delta_phi_ = 0.7431448254773942;
  double sin_delta_phi_ = -0.6691306063588582;
  // An angle of zero makes the second turn an identity; each cosine and sine must stay a matching
  // pair.
  double cos_delta_gamma_ = 1;
  double sin_delta_gamma_ = 0;
};

}  // namespace

ProjBuild new_(const ProjBuildContext&) { return ProjBuild::make<Bertin1953>(); }

}  // namespace tervane_projections::bertin1953
