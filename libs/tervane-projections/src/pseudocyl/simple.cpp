// Parameterless single-formula pseudocylindricals: Boggs eumorphic,
// Collignon, Craster parabolic, Denoyer semi-elliptical, Fahey, Hatano
// asymmetrical equal-area, Nell and Nell-Hammer. Boggs and Denoyer have no
// inverse.

#include <cmath>

#include "near_pole.hpp"
#include "pseudocyl.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::pseudocyl::simple {
namespace {

using tervane_core::aasin;

// Newton's method on theta + sin theta = k from `theta`; the last iterate
// is kept when it does not converge.
inline double solve_aux(double k, double theta, int max_iter) {
  for (int i = 0; i < max_iter; ++i) {
    // The divisor is the derivative of theta + sin theta. It vanishes at theta = pi, where the sum
    // is pi; the callers keep |k| within 2.67595 (Hatano) and 2 (Nell), so the root lies short of
    // that point.
    const double v = (theta + std::sin(theta) - k) / (1 + std::cos(theta));
    theta -= v;
    // The test comes after the correction, so the returned theta already includes the last step.
    // With k = 0 and theta = 0 the first step is 0 and the loop ends at once.
    if (std::fabs(v) < 1e-7) break;
  }
  return theta;
}

class Boggs final : public Fieldless<Boggs> {
 public:
  static constexpr const char* kName = "Boggs";

  ProjResult<Xy> fwd(double lam, double phi) const {
    // The Mollweide auxiliary angle, to the last digit up to the poles;
    // x = 2.00276 lam / (1 / cos phi + 1.11072 / cos theta) written without
    // the reciprocals, which the poles make infinite.
    const double delta = near_pole::mollweide_delta(kPi, phi);
    // delta / 2 is the complement of |theta|, so sine and cosine change places. At delta = pi, cos
    // theta is 1 and sin theta 0. The sign of sin theta is taken from phi on the next line.
    const double cos_t = std::sin(delta / 2);
    const double sin_t = phi < 0 ? -std::cos(delta / 2) : std::cos(delta / 2);
    const double cos_p = near_pole::cos_lat(phi);
    const double den = cos_t + 1.11072 * cos_p;
    // Numerator and denominator are both multiplied by cos phi cos theta. On the equator den is
    // 2.11072 and x about 0.94885 lam; at a pole both cosines vanish, and the test gives x = 0 in
    // place of 0/0.
    const double x = den > 0 ? 2.00276 * lam * cos_p * cos_t / den : 0.0;
    return Xy{x, 0.49931 * (phi + 1.4142135623730951 * sin_t)};
  }
};

class Collg final : public Fieldless<Collg> {
 public:
  static constexpr const char* kName = "Collg";
  static constexpr double kFx = 1.1283791670955126;  // 2/sqrt(pi)
  static constexpr double kFy = 1.772453850905516;   // sqrt(pi)

  ProjResult<Xy> fwd(double lam, double phi) const {
    // Near the north pole 1 - sin phi would cancel almost all its digits, hence the helper. For
    // phi <= 0 the plain form adds two non-negative terms and loses nothing.
    const double t = phi > 0 ? near_pole::one_minus_sin(phi) : 1 - std::sin(phi);
    const double r = std::sqrt(t);
    // Both coordinates are linear in r, so meridians are straight lines. r runs from 0 at the
    // north pole, a point at y = sqrt(pi), to sqrt(2) at the south pole, a line at y of about
    // -0.734.
    return Xy{kFx * lam * r, kFy * (1 - r)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    // t^2 = 1 - sin phi: the latitude through its complement, which keeps
    // its digits near the north pole.
    const double t = y / kFy - 1;
    const double d = t * t;
    // d is exactly 2 at the south pole; the small excess lets through a y that rounding has pushed
    // just past it.
    if (d > 2.0000001) return fail(ProjError::OutsideProjectionDomain);
    const double phi = kHalfPi - near_pole::colat_of(d);
    // d = 0 is the north pole, where r is 0 and the longitude would be 0/0; 0 is returned for it.
    return Xy{d <= 0 ? 0.0 : x / (std::fabs(t) * kFx), phi};
  }
};

class Crast final : public Fieldless<Crast> {
 public:
  static constexpr const char* kName = "Crast";

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double t = phi * 0.3333333333333333;
    // At a pole t is pi/6, so 2 cos(pi/3) - 1 = 0 and the pole is a point, with |y| half of
    // 3.06998, about 1.535.
    return Xy{0.9772050238058398 * lam * (2 * std::cos(2 * t) - 1), 3.0699801238394655 * std::sin(t)};
  }
  ProjResult<Xy> inv(double x, double y) const {
    // y depends on phi alone, so the latitude is recovered first and then gives the factor by
    // which x is divided. Both leading constants are reciprocals of the forward's and must change
    // with them.
    const double phi = 3 * std::asin(0.32573500793527993 * y);
    return Xy{1.0233267079464885 * x / (2 * std::cos(2 * phi * 0.3333333333333333) - 1), phi};
  }
};

class Denoy final : public Fieldless<Denoy> {
 public:
  static constexpr const char* kName = "Denoy";

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double p2 = phi * phi;
    // The first factor is a cubic in |lam|, 0.95 - |lam|/12 + |lam|^3/600. The absolute value
    // keeps it even, so x changes sign with lam and the map is symmetric about the central
    // meridian.
    const double a = (0.95 + std::fabs(lam) * (-0.08333333333333333 + 0.0016666666666666666 * lam * lam)) *
                     (phi * (0.9 + 0.03 * (p2 * p2)));
    return Xy{lam * std::cos(a), phi};
  }
};

class Fahey final : public Fieldless<Fahey> {
 public:
  static constexpr const char* kName = "Fahey";

  ProjResult<Xy> fwd(double lam, double phi) const {
    // sqrt(1 - tan^2(phi/2)) = sqrt(cos phi) / cos(phi/2)
    const double t = std::tan(phi / 2);
    return Xy{0.819152 * lam * std::sqrt(near_pole::cos_lat(phi)) / std::cos(phi / 2), 1.819152 * t};
  }
  ProjResult<Xy> inv(double x, double y) const {
    const double t = y / 1.819152;
    // This is 1 - t^2 in factored form, which keeps its digits as |t| nears 1, the pole. There w
    // reaches 0 and the longitude is set to 0 instead of dividing by zero.
    const double w = (1 - std::fabs(t)) * (1 + std::fabs(t));
    return Xy{w <= 0 ? 0.0 : x / (std::sqrt(w) * 0.819152), 2 * std::atan(t)};
  }
};

// The northern and southern hemispheres use different constants.
class Hatano final : public Fieldless<Hatano> {
 public:
  static constexpr const char* kName = "Hatano";

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double k = std::sin(phi) * (phi < 0 ? 2.43763 : 2.67595);
    // The equation is solved for twice theta, starting from phi, and then halved. At the north
    // pole k = 2.67595 gives about 1.682, so cos theta is about 0.667 and the pole is a line two
    // thirds as long as the equator.
    const double theta = solve_aux(k, phi, 20) / 2;
    return Xy{0.85 * lam * std::cos(theta), std::sin(theta) * (theta < 0 ? 1.93052 : 1.75859)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const bool south = y < 0;
    // The two factors are the reciprocals of 1.93052 and 1.75859. The hemisphere is read from the
    // sign of y, which agrees with that of phi in the forward.
    const double t = y * (south ? 0.5179951515653813 : 0.5686373742600607);
    double theta;
    if (std::fabs(t) > 1) {
      if (std::fabs(t) > 1.000001) return fail(ProjError::OutsideProjectionDomain);
      theta = t > 0 ? kHalfPi : -kHalfPi;
    } else {
      theta = std::asin(t);
    }
    const double lam = 1.1764705882352942 * x / std::cos(theta);
    const double u = (2 * theta + std::sin(2 * theta)) * (south ? 0.4102345310814193 : 0.3736990601468637);
    double phi;
    // u is sin phi. The north pole already lies at t of about 0.745, so a y beyond the pole line
    // can pass the test on t and is refused here; an excess within 1e-6 is taken as the pole.
    if (std::fabs(u) > 1) {
      if (std::fabs(u) > 1.000001) return fail(ProjError::OutsideProjectionDomain);
      phi = u > 0 ? kHalfPi : -kHalfPi;
    } else {
      phi = std::asin(u);
    }
    return Xy{lam, phi};
  }
};

class Nell final : public Fieldless<Nell> {
 public:
  static constexpr const char* kName = "Nell";

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double p2 = phi * phi;
    // A polynomial starting value close to the root: at the pole it gives about 1.1050, where the
    // solution of theta + sin theta = 2 is about 1.1061.
    const double guess = phi * (1.00371 + p2 * (-0.0935382 - 0.011412 * p2));
    const double theta = solve_aux(2 * std::sin(phi), guess, 10);
    return Xy{0.5 * lam * (1 + std::cos(theta)), theta};
  }
  ProjResult<Xy> inv(double x, double y) const {
    // No iteration is needed this way round: y is theta itself, and half of theta + sin theta is
    // sin phi.
    return Xy{2 * x / (1 + std::cos(y)), aasin((y + std::sin(y)) / 2)};
  }
};

class NellH final : public Fieldless<NellH> {
 public:
  static constexpr const char* kName = "NellH";

  ProjResult<Xy> fwd(double lam, double phi) const {
    return Xy{0.5 * lam * (1 + std::cos(phi)), 2 * (phi - std::tan(phi / 2))};
  }

  // phi - tan(phi/2) rises from 0 to pi/2 - 1 at the pole, where its slope
  // vanishes: Newton's method is kept inside that bracket.
  ProjResult<Xy> inv(double x, double y) const {
    const double p = std::fabs(y / 2);
    double phi = kHalfPi;
    // At or beyond the pole's value pi/2 - 1 there is nothing to solve and phi stays at pi/2.
    // Below it p serves as the starting value too, and is never above the root because tan(f/2) is
    // not negative in the bracket.
    if (p < kHalfPi - 1) {
      phi = near_pole::solve_increasing([](double f) { return f - std::tan(f / 2); },
                                        [](double f) {
                                          const double c = std::cos(f / 2);
                                          return 1 - 0.5 / (c * c);
                                        },
                                        p, 0.0, kHalfPi, p);
    }
    if (y < 0) phi = -phi;
    // With |phi| at most pi/2 the divisor is at least about 1, so the poles, lines half as long as
    // the equator, need no special case.
    return Xy{2 * x / (1 + std::cos(phi)), phi};
  }
};

}  // namespace

Built make_boggs(const ProjBuildContext&) { return ProjBuild::make<Boggs>(); }
Built make_collg(const ProjBuildContext&) { return ProjBuild::make<Collg>(); }
Built make_crast(const ProjBuildContext&) { return ProjBuild::make<Crast>(); }
Built make_denoy(const ProjBuildContext&) { return ProjBuild::make<Denoy>(); }
Built make_fahey(const ProjBuildContext&) { return ProjBuild::make<Fahey>(); }
Built make_hatano(const ProjBuildContext&) { return ProjBuild::make<Hatano>(); }
Built make_nell(const ProjBuildContext&) { return ProjBuild::make<Nell>(); }
Built make_nell_h(const ProjBuildContext&) { return ProjBuild::make<NellH>(); }

}  // namespace tervane_projections::pseudocyl::simple
