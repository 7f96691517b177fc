// Oblique conformal cylindrical projection through an intermediate sphere
// centred on the latitude of origin (the Swiss grid's projection).

#include <cmath>

#include "../debug_fields.hpp"
#include "../near_pole.hpp"
#include "cylindrical.hpp"
#include "tervane_core/math/gauss.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::cylindrical {
namespace {

using tervane_core::aasin;

constexpr int kMaxIter = 6;
// In radians, about 0.6 mm on an Earth-sized ellipsoid; it bounds the last latitude step in inv,
// not a residual.
constexpr double kTol = 1e-10;

// fwd goes from ellipsoid to sphere, turns the sphere so that the origin lies on its new equator,
// then applies a spherical Mercator; inv undoes these in reverse order. Both rely on constants
// that make() derives together, so none can be changed alone.
class Somerc final : public Projection<Somerc> {
 public:
  static constexpr const char* kName = "Somerc";

  double k_field;  // K of the ellipsoid-to-sphere mapping
  double c;        // its exponent
  double hlf_e;    // e / 2
  double k_r;      // scaled radius of the sphere
  double cosp0;    // of the origin's latitude on the sphere
  double sinp0;
  double e;
  double rone_es;

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double sp = e * std::sin(phi);
    const double phip =
        2 * std::atan(std::exp(c * (std::log(std::tan(kQuarterPi + 0.5 * phi)) -
                                    hlf_e * std::log((1 + sp) / (1 - sp))) +
                               k_field)) -
        kHalfPi;
    const double lamp = c * lam;
    const double cp = std::cos(phip);
    // At the origin lam is 0 and phip equals the origin's sphere latitude, so the argument is the
    // sine of a zero difference and y comes out as 0.
    const double phipp = aasin(cosp0 * std::sin(phip) - sinp0 * cp * std::cos(lamp));
    const double lampp = aasin(cp * std::sin(lamp) / std::cos(phipp));
    return Xy{k_r * lampp, k_r * std::log(std::tan(kQuarterPi + 0.5 * phipp))};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double phipp = 2 * (std::atan(std::exp(y / k_r)) - kQuarterPi);
    const double lampp = x / k_r;
    const double cp = std::cos(phipp);
    double phip = aasin(cosp0 * std::sin(phipp) + sinp0 * cp * std::cos(lampp));
    const double lamp = aasin(cp * std::sin(lampp) / std::cos(phip));
    // Minus the isometric latitude sought on the ellipsoid; the loop drives its sum with that of
    // the trial latitude to zero, starting from the sphere latitude.
    const double con = (k_field - std::log(std::tan(kQuarterPi + 0.5 * phip))) / c;
    for (int i = 0; i < kMaxIter; ++i) {
      const double esp = e * std::sin(phip);
      // Newton step: the second and third lines are the reciprocal of the isometric latitude's
      // derivative.
      const double delp = (con + std::log(std::tan(kQuarterPi + 0.5 * phip)) -
                           hlf_e * std::log((1 + esp) / (1 - esp))) *
                          (1 - esp * esp) * std::cos(phip) * rone_es;
      phip = phip - delp;
      // Tested after the step is applied, so the result includes it. A NaN step fails the test and
      // ends in NoConvergence.
      if (std::fabs(delp) < kTol) return Xy{lamp / c, phip};
    }
    return fail(ProjError::NoConvergence);
  }

  std::string fields() const {
    return FieldList()
        .num("k_field", k_field)
        .num("c", c)
        .num("hlf_e", hlf_e)
        .num("k_r", k_r)
        .num("cosp0", cosp0)
        .num("sinp0", sinp0)
        .num("e", e)
        .num("rone_es", rone_es)
        .str();
  }
};

}  // namespace

namespace somerc {

Built make(const ProjBuildContext& ctx) {
  const Ellipsoid& el = ctx.ellipsoid;
  const double phi0 = ctx.phi0;
  const double cp = std::cos(phi0);
  const double cp2 = cp * cp;
  Somerc p;
  p.e = el.e;
  p.rone_es = el.rone_es;
  p.hlf_e = 0.5 * el.e;
  // With es = 0.0067 and phi0 at 45 degrees, cp2 is 0.5 and c about 1.00084; on a sphere it is
  // exactly 1.
  p.c = std::sqrt(1 + el.es * cp2 * cp2 * el.rone_es);
  p.sinp0 = std::sin(phi0) / p.c;
  const double phip0 = tervane_core::conformal_sphere_latitude(std::sin(phi0), cp, el.es, el.one_es);
  p.cosp0 = std::cos(phip0);
  const double sp = el.e * std::sin(phi0);
  // Fixes the constant so that fwd sends phi0 to phip0; needs c and hlf_e set above.
  p.k_field = near_pole::ln_tan_half(phip0) -
              p.c * (near_pole::ln_tan_half(phi0) - p.hlf_e * std::log((1 + sp) / (1 - sp)));
  // Geometric mean of the two principal radii of curvature at phi0, for a unit semi-major axis,
  // times k0.
  p.k_r = ctx.k0 * std::sqrt(el.one_es) / (1 - sp * sp);
  return ProjBuild::make<Somerc>(p);
}

}  // namespace somerc

}  // namespace tervane_projections::cylindrical
