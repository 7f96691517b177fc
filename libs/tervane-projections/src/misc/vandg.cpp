// Van der Grinten I: the world in a circle, spherical. With `over`,
// longitudes beyond +-180 degrees are drawn outside the circle.

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <numbers>

#include "debug_fields.hpp"
#include "near_pole.hpp"
#include "polish.hpp"
#include "misc/misc.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::vandg {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTol = 1e-10;
// Below this the map is the identity to far better than a millimetre.
constexpr double kTiny = 1e-60;
constexpr double kPiSq = 9.869604401089358;
constexpr double kHalfPiSq = 4.934802200544679;
constexpr double kTwoPiSq = 19.739208802178716;
constexpr double kC2_27 = 0.07407407407407407;
constexpr double kThird = 0.3333333333333333;
constexpr double kFourPiThirds = 4.188790204786391;

class Vandg : public Projection<Vandg> {
 public:
  static constexpr const char* kName = "Vandg";

  explicit Vandg(bool over) : over_(over) {}

  // The published construction intersects two circles; its textbook
  // expressions subtract nearly equal terms near the centre, the central
  // meridian and the poles. Written as below, every subtraction that is
  // left takes place between quantities of different size.
  ProjResult<Xy> fwd(double lam, double phi) const {
    double p2 = std::fabs(phi / (kPi / 2));
    if (p2 - kTol > 1) return fail(ProjError::OutsideProjectionDomain);
    const double sign = (over_ && std::fabs(lam) > kPi) ? -1.0 : 1.0;
    if (p2 > 1) p2 = 1;
    if (std::fabs(phi) < kTiny) return Xy{lam, 0.0};
    const double colat = near_pole::colat(phi);
    if (std::fabs(lam) < kTiny || colat == 0) {
      // tan(asin(p2) / 2), with cos(asin p2) = sqrt((1 - p2)(1 + p2)).
      const double y = kPi * p2 / (1 + std::sqrt((1 - p2) * (1 + p2)));
      return Xy{0.0, phi < 0 ? -y : y};
    }
    const double al = 0.5 * sign * std::fabs(kPi / lam - lam / kPi);
    const double al2 = al * al;
    // sin theta = p2, cos theta = c; one_s = 1 - sin theta.
    const double one_s = (1 - p2);
    const double c = std::sqrt(one_s * (1 + p2));
    // G = c / (p2 + c - 1) = c / (c - one_s); P = G (2 / p2 - 1).
    const double g = c / (c - one_s);
    const double p = g * (2 - p2) / p2;
    const double pp = p * p;
    const double g2 = g * g;
    // P^2 - G^2 = 4 G^2 (1 - sin theta) / sin^2 theta.
    const double pp_gg = 4 * g2 * one_s / (p2 * p2);
    // K = A^2 (P^2 - 2G + 1) + P^2 - G^2, the common radicand.
    const double k = al2 * (pp - 2 * g + 1) + pp_gg;
    const double sk = std::sqrt(std::max(k, 0.0));
    const double den = pp + al2;
    const double gp = g - pp;
    double x;
    if (al * gp >= 0) x = kPi * (al * gp + p * sk) / den;
    else x = kPi * pp_gg / (p * sk - al * gp);
    // y = pi (P Q - A sqrt K) / (P^2 + A^2), Q = A^2 + G; its conjugate
    // form has the numerator Q^2 - A^2 (A^2 + 1) = A^2 (2G - 1) + G^2.
    const double q = al2 + g;
    const double direct = p * q - al * sk;
    const double conj = al2 * (2 * g - 1) + g2;
    double y;
    if (std::fabs(conj) / (std::fabs(al2 * (2 * g - 1)) + g2) > std::fabs(direct) / (std::fabs(p * q) + std::fabs(al * sk)))
      y = kPi * conj / (p * q + al * sk);
    else y = kPi * direct / den;
    if (lam < 0) x = -x;
    if (phi < 0) y = -y;
    return Xy{x, y};
  }

  // The closed-form inverse solves a cubic whose trigonometric solution
  // loses digits near the centre and the central meridian; a few Newton
  // steps on the forward bring it back to the point.
  ProjResult<Xy> inv(double x, double y) const {
    const auto cubic = inv_cubic(x, y);
    // Over most of the map the cubic is right to the last digits already.
    if (cubic && misfit(x, y, *cubic) <= 1e-11) return *cubic;
    // Near the centre the map is nearly the identity: (x, y) itself is the
    // better start where the cubic has gone astray.
    const Xy near_centre{x, std::clamp(y, -kPi / 2, kPi / 2)};
    Xy first = near_centre;
    Xy second = cubic ? *cubic : near_centre;
    if (cubic && misfit(x, y, *cubic) <= misfit(x, y, near_centre)) std::swap(first, second);
    if (polish(x, y, first)) return first;
    if (polish(x, y, second)) return second;
    if (cubic) return *cubic;
    return fail(ProjError::OutsideProjectionDomain);
  }

  double misfit(double x, double y, const Xy& g) const {
    const auto f = fwd(g[0], g[1]);
    return f ? std::hypot((*f)[0] - x, (*f)[1] - y) : HUGE_VAL;
  }

  ProjResult<Xy> inv_cubic(double x, double y) const {
    const double x2 = x * x;
    if (std::fabs(y) < kTol) {
      if (std::fabs(x) <= kTol) return Xy{0.0, 0.0};
      return Xy{0.5 * (x2 - kPiSq + std::sqrt(x2 * x2 + kTwoPiSq * (x2 + kHalfPiSq))) / x, 0.0};
    }
    const double ay = std::fabs(y);
    const double y2 = y * y;
    const double r = x2 + y2;
    const double r2 = r * r;
    const double c1 = -kPi * ay * (r + kPiSq);
    const double c3 = r2 + 2 * kPi * (ay * r + kPi * (y2 + kPi * (ay + kPi / 2)));
    const double c2 = (c1 + kPiSq * (r - 3 * y2)) / c3;
    const double c0 = kPi * ay;
    const double al = c1 / c3 - c2 * c2 * kThird;
    const double m = 2 * std::sqrt(-al * kThird);
    if (std::fabs(al * m) < 1e-16) return fail(ProjError::OutsideProjectionDomain);
    const double d = 3 * (kC2_27 * c2 * c2 * c2 + (c0 * c0 - c1 * c2 * kThird) / c3) / (al * m);
    if (std::fabs(d) - kTol > 1) return fail(ProjError::OutsideProjectionDomain);
    double t = std::fabs(d) <= 1 ? std::acos(d) : (d > 1 ? 0.0 : kPi);
    // A point drawn outside the circle (longitude beyond 180 degrees).
    if (r > kPiSq) t = 2 * kPi - t;
    double phi = kPi * (m * std::cos(t * kThird + kFourPiThirds) - c2 * kThird);
    if (y < 0) phi = -phi;
    double lam = 0.0;
    if (std::fabs(x) > kTol) {
      const double s = r2 + kTwoPiSq * (x2 - y2 + kHalfPiSq);
      lam = 0.5 * (r - kPiSq + (s <= 0 ? 0.0 : std::sqrt(s))) / x;
    }
    return Xy{lam, phi};
  }

  // Newton's method on the forward from g (the best point met stays in g);
  // whether it reached the point. Near a pole the last ulp of the latitude
  // moves the point by more than a tight residual test allows.
  bool polish(double x, double y, Xy& g) const {
    const auto f = [this](double l, double p) -> std::optional<Xy> {
      const auto r = fwd(l, p);
      return r ? std::optional<Xy>(*r) : std::nullopt;
    };
    return polish_inverse(f, x, y, g, 60, 2e-15) < 1e-9;
  }

  std::string fields() const { return FieldList().flag("over", over_).str(); }

 private:
  bool over_;
};

}  // namespace

ProjBuild new_(const ProjBuildContext& ctx) { return ProjBuild::make<Vandg>(ctx.params.get_bool("over")); }

}  // namespace tervane_projections::vandg
