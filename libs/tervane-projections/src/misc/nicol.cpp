// Nicolosi globular, forward only.

#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "near_pole.hpp"
#include "misc/misc.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::nicol {

namespace {

constexpr double kHalfPi = std::numbers::pi / 2;
// Below this the map is the identity to far better than a millimetre.
constexpr double kTiny = 1e-100;

class Nicol : public Projection<Nicol> {
 public:
  static constexpr const char* kName = "Nicol";

  // The published expressions subtract nearly equal terms near the
  // poles (1 - c^2 and sin phi - c both vanish there, and the radicand of q
  // cancels to nothing), near the equator (y = n + q of two large terms)
  // and near the central meridian. Below, with R = (tb / d)^2, they are
  // rearranged into sums of terms of one sign; the map is odd in phi, so
  // the work is done for |phi|.
  ProjResult<Xy> fwd(double lam, double phi) const {
    if (std::fabs(lam) < kTiny) return Xy{0.0, phi};
    if (std::fabs(phi) < kTiny) return Xy{lam, 0.0};
    const double colat = near_pole::colat(phi);
    if (colat == 0) return Xy{0.0, phi};
    if (std::fabs(lam) == kHalfPi) return Xy{lam * std::cos(phi), kHalfPi * std::sin(phi)};
    const double ap = std::fabs(phi);
    const double tb = kHalfPi / lam - lam / kHalfPi;
    const double c = ap / kHalfPi;
    const double one_c = colat / kHalfPi;  // 1 - c
    const double sp = std::sin(ap);
    const double cp = near_pole::cos_lat(phi);
    const double sp_c = one_c - near_pole::one_minus_sin(phi);  // sin|phi| - c > 0
    const double d = one_c * (1 + c) / sp_c;
    const double r = (tb / d) * (tb / d);
    // x: (pi/2) (m +- s), s = sqrt(m^2 + t), through t / (s -+ m) where the
    // sum would cancel.
    // h = d/2 - sin|phi| = (cos^2 phi - (sin|phi| - c)^2) / (2 (sin|phi| - c))
    const double h = (cp - sp_c) * (cp + sp_c) / (2 * sp_c);
    const double m = -tb * h / (d * (1 + r));  // tb (sin|phi| / d - 1/2) / (1 + R)
    const double t = cp * cp / (1 + r);
    const double s = std::sqrt(m * m + t);
    double x;
    if (lam > 0) x = m >= 0 ? m + s : t / (s - m);
    else x = m <= 0 ? m - s : -t / (m + s);
    // y: (pi/2) (n - |q|) = (pi/2) X / (n + |q|), with
    // X = n^2 - q^2 = (sp^2 + R c (1 - c sp) / (sp - c)) / (R + 1) and
    // q^2 = R (R (d/2 - sp)^2 + (R + 1) cos^2 phi) / (R + 1)^2.
    const double n = (sp + d * r / 2) / (r + 1);
    const double q = std::sqrt(r * (r * h * h + (r + 1) * cp * cp)) / (r + 1);
    const double one_csp = one_c + c * near_pole::one_minus_sin(phi);  // 1 - c sin|phi|
    const double big_x = (sp * sp + r * c * one_csp / sp_c) / (r + 1);
    const double y = big_x / (n + q);
    return Xy{kHalfPi * x, kHalfPi * (phi < 0 ? -y : y)};
  }
  // No fields: the debug form is the name alone.
  std::string debug() const override { return kName; }
  std::string fields() const { return {}; }
};

}  // namespace

ProjBuild new_(const ProjBuildContext&) { return ProjBuild::make<Nicol>(); }

}  // namespace tervane_projections::nicol
