// Conformal maps in a square or diamond built on the elliptic integral of
// the first kind with modulus squared 1/2: Guyou, Peirce quincuncial (six
// layouts), Adams' hemisphere in a square and Adams' world in a square I
// and II. All spherical.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "debug_fields.hpp"
#include "ellipticconf/ellipticconf.hpp"
#include "tervane_core/math/trig.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::adams {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = kPi / 2;
constexpr double kQuarterPi = kPi / 4;
constexpr double kTol = 1e-9;
constexpr double kK = 1.8540746773013719;  // complete elliptic integral, k^2 = 1/2
constexpr double k2K = 3.7081493546027438;
constexpr double k4K = 7.4162987092054875;
constexpr double kRootHalf = 0.7071067811865476;

enum class PeirceShape : std::uint8_t { Diamond, Square, NHemisphere, SHemisphere, Horizontal, Vertical };
enum class Mode : std::uint8_t { Guyou, PeirceQ, AdamsHemi, AdamsWs1, AdamsWs2 };

const char* shape_name(PeirceShape s) {
  switch (s) {
    case PeirceShape::Diamond: return "Diamond";
    case PeirceShape::Square: return "Square";
    case PeirceShape::NHemisphere: return "NHemisphere";
    case PeirceShape::SHemisphere: return "SHemisphere";
    case PeirceShape::Horizontal: return "Horizontal";
    case PeirceShape::Vertical: return "Vertical";
  }
  return "Diamond";
}

// The mode, with the Peirce layout and scroll fields used only by PeirceQ.
struct AdamsMode {
  Mode kind;
  PeirceShape shape = PeirceShape::Diamond;
  double scrollx = 0;
  double scrolly = 0;
};

// F(p) for modulus squared 1/2, as a Chebyshev series in p.
double ell_int_5(double p) noexcept {
  constexpr double kC[] = {-8.58691003636495e-07, 2.02692115653689e-07, 3.12960480765314e-05,
                           5.30394739921063e-05,  -0.0012804644680613,  -0.00575574836830288,
                           0.0914203033408211};
  double t = p * 0.6366197723675814;
  t = 2 * t * t - 1;
  const double t2 = 2 * t;
  double d1 = 0;
  double d2 = 0;
  for (double c : kC) {
    const double tmp = d1;
    d1 = t2 * d1 - d2 + c;
    d2 = tmp;
  }
  return p * (t * d1 - d2 + 1.09587285415519);
}

Xy rotate45(double x, double y) noexcept { return {(x - y) * kRootHalf, (x + y) * kRootHalf}; }

// p with F(p) = v, by Newton's method with the integrand 1 / sqrt(1 - sin^2 p / 2)
// for F' (the series' own derivative differs from it by 1e-7 at most, which
// only slows the convergence to ten digits a step). Nothing beyond F(pi/2).
std::optional<double> ell_int_5_inverse(double v) noexcept {
  static const double top = ell_int_5(kHalfPi);
  const double av = std::fabs(v);
  if (av >= top) {
    if (av - top > 1e-9) return std::nullopt;
    return std::copysign(kHalfPi, v);
  }
  double p = av * kHalfPi / top;
  for (int i = 0; i < 20; ++i) {
    const double s = std::sin(p);
    const double d = (ell_int_5(p) - av) * std::sqrt(1 - 0.5 * s * s);
    p = std::clamp(p - d, 0.0, kHalfPi);
    if (std::fabs(d) < 1e-16) break;
  }
  return std::copysign(p, v);
}

// A great-circle distance by its sine and cosine.
struct Arc {
  double s = 0;
  double c = 1;
};

// The distance of (phi, lam) from (phi1, lam1), given the sines and cosines
// of phi, phi1 and lam - lam1.
Arc arc(double sp, double cp, double sdl, double cdl, double sp1, double cp1) noexcept {
  return Arc{std::hypot(cp * sdl, cp1 * sp - sp1 * cp * cdl), sp1 * sp + cp1 * cp * cdl};
}

class Adams : public Projection<Adams> {
 public:
  static constexpr const char* kName = "Adams";

  explicit Adams(AdamsMode mode) : mode_(mode) {}

  bool has_inverse() const override {
    return mode_.kind == Mode::AdamsWs2 ||
           (mode_.kind == Mode::PeirceQ &&
            (mode_.shape == PeirceShape::Diamond || mode_.shape == PeirceShape::Square));
  }

  // a and b are great-circle distances from two fixed points 90 degrees
  // apart (of the sphere, or for Adams' world maps of the sphere of latitude
  // asin(tan(phi/2)) and longitude lam/2), each from its sine and cosine;
  // p3 is the point's component along the axis perpendicular to both. Then
  // sin m = sqrt(2) |cos((a + b)/2)| and cos m = sqrt(-cos(a + b)),
  // sin n = sqrt(2) |sin((a - b)/2)| and cos n = sqrt(cos(a - b)), where
  // cos(a - b) cos(a + b) = -p3^2 gives whichever of the two cosines
  // cancels from the other. The published forms, arccosines for a and b and
  // the arcsines of sqrt(1 + cos(a + b)) and sqrt(1 - cos(a - b)), lost up
  // to a kilometre next to the fixed points and the square's edges.
  ProjResult<Xy> fwd(double lam, double phi) const {
    Arc a;
    Arc b;
    double p3 = 0;
    bool sm = false;
    bool sn = false;
    const double sl = std::sin(lam);
    const double cl = std::cos(lam);
    const double sp = std::sin(phi);
    const double cp = std::cos(phi);
    switch (mode_.kind) {
      case Mode::Guyou:
        if (std::fabs(lam) - kTol > kHalfPi) return fail(ProjError::OutsideProjectionDomain);
        // From (-45, 90) and (45, 90) degrees: sin(lam - 90) = -cos lam.
        a = arc(sp, cp, -cl, sl, -kRootHalf, kRootHalf);
        b = arc(sp, cp, -cl, sl, kRootHalf, kRootHalf);
        p3 = cp * cl;
        sm = lam < 0;
        sn = phi < 0;
        break;
      case Mode::PeirceQ: {
        if (mode_.shape == PeirceShape::NHemisphere && phi < -kTol) return fail(ProjError::OutsideProjectionDomain);
        if (mode_.shape == PeirceShape::SHemisphere && phi >= 0) return fail(ProjError::OutsideProjectionDomain);
        // From (0, 45) and (0, 135) degrees on the equator.
        a = arc(sp, cp, (sl - cl) * kRootHalf, (sl + cl) * kRootHalf, 0.0, 1.0);
        b = arc(sp, cp, -(sl + cl) * kRootHalf, (sl - cl) * kRootHalf, 0.0, 1.0);
        p3 = sp;
        sm = sl < 0;
        sn = cl > 0;
        break;
      }
      case Mode::AdamsHemi: {
        if (std::fabs(lam) - kTol > kHalfPi) return fail(ProjError::OutsideProjectionDomain);
        const double s = cp * sl;
        sm = sp + s < 0;
        sn = sp < s;
        a = arc(sp, cp, -cl, sl, 0.0, 1.0);  // from (0, 90) degrees
        b = Arc{cp, sp};                     // from the north pole
        p3 = cp * cl;
        break;
      }
      case Mode::AdamsWs1:
      case Mode::AdamsWs2: {
        const double t = std::tan(0.5 * phi);  // sine of the latitude on the auxiliary sphere
        const double ct = std::sqrt((1 - t) * (1 + t));
        const double sl2 = std::sin(0.5 * lam);
        const double cl2 = std::cos(0.5 * lam);
        p3 = ct * cl2;
        if (mode_.kind == Mode::AdamsWs1) {
          a = arc(t, ct, -cl2, sl2, -kRootHalf, kRootHalf);
          b = arc(t, ct, -cl2, sl2, kRootHalf, kRootHalf);
          sm = lam < 0;
          sn = phi < 0;
        } else {
          const double c = ct * sl2;
          sm = t + c < 0;
          sn = t < c;
          a = arc(t, ct, -cl2, sl2, 0.0, 1.0);
          b = Arc{ct, t};
        }
        break;
      }
    }

    const double angle_a = std::atan2(a.s, a.c);
    const double angle_b = std::atan2(b.s, b.c);
    const double ss = a.s * b.s;
    const double cc = a.c * b.c;
    double cos_diff;      // cos(a - b)
    double neg_cos_sum;   // -cos(a + b)
    if (cc >= 0) {
      cos_diff = ss + cc;
      neg_cos_sum = cos_diff > 0 ? p3 * p3 / cos_diff : 0.0;
    } else {
      neg_cos_sum = ss - cc;
      cos_diff = p3 * p3 / neg_cos_sum;
    }
    double m = std::atan2(std::sqrt(2.0) * std::fabs(std::cos(0.5 * (angle_a + angle_b))),
                          std::sqrt(std::fmax(0.0, neg_cos_sum)));
    if (sm) m = -m;
    double n = std::atan2(std::sqrt(2.0) * std::fabs(std::sin(0.5 * (angle_a - angle_b))),
                          std::sqrt(std::fmax(0.0, cos_diff)));
    if (sn) n = -n;
    double x = ell_int_5(m);
    double y = ell_int_5(n);

    switch (mode_.kind) {
      case Mode::AdamsHemi:
      case Mode::AdamsWs2: return rotate45(x, y);
      case Mode::PeirceQ:
        switch (mode_.shape) {
          case PeirceShape::Diamond:
          case PeirceShape::Square:
            // The southern hemisphere is folded out into the triangles
            // around the northern square, by longitude.
            if (phi < 0) {
              if (lam < -3 * kQuarterPi) y = k2K - y;
              else if (lam < -kQuarterPi) x = -k2K - x;
              else if (lam < kQuarterPi) y = -k2K - y;
              else if (lam < 3 * kQuarterPi) x = k2K - x;
              else y = k2K - y;
            }
            if (mode_.shape == PeirceShape::Square) return rotate45(x, y);
            return Xy{x, y};
          case PeirceShape::Horizontal:
            x = (phi < 0 ? k2K - x : x) - kK;
            if (mode_.scrollx != 0) x = scroll(x + k4K * mode_.scrollx);
            return Xy{x, y};
          case PeirceShape::Vertical:
            y = (phi < 0 ? k2K - y : y) - kK;
            if (mode_.scrolly != 0) y = scroll(y + k4K * mode_.scrolly);
            return Xy{x, y};
          default: return Xy{x, y};
        }
      default: return Xy{x, y};
    }
  }

  // In closed form. With m and n recovered from x and y (each by inverting
  // F, which is monotonic), the point's components in the frame of the two
  // fixed points and their perpendicular are p1 + p2 = sin m sqrt(1 + cos^2 n),
  // p1 - p2 = -sin n sqrt(1 + cos^2 m) and p3 = cos m cos n, the inverse of
  // the forward's m and n. Newton's method from fixed starting points, the
  // published way, left about a tenth of the map unsolved after 15 passes.
  ProjResult<Xy> inv(double x, double y) const {
    if (!has_inverse()) return fail(ProjError::NoInverse);
    if (mode_.kind == Mode::AdamsWs2 || mode_.shape == PeirceShape::Square) {
      const double xs = x;
      x = (xs + y) * kRootHalf;
      y = (y - xs) * kRootHalf;
    }
    bool south = false;
    if (mode_.kind == Mode::PeirceQ) {
      // The southern hemisphere is folded out across the edges of the
      // northern square. F(pi/2) of the series exceeds K by 4e-8, so that the
      // folds overlap the square by that much: the middle of the overlap
      // decides.
      static const double edge = 0.5 * (kK + ell_int_5(kHalfPi));
      const bool out_x = std::fabs(x) > edge;
      const bool out_y = std::fabs(y) > edge;
      if (out_x && out_y) return fail(ProjError::OutsideProjectionDomain);
      if (out_y) {
        y = (y > 0 ? k2K : -k2K) - y;
        south = true;
      } else if (out_x) {
        x = (x > 0 ? k2K : -k2K) - x;
        south = true;
      }
    }
    const auto m = ell_int_5_inverse(x);
    const auto n = ell_int_5_inverse(y);
    if (!m || !n) return fail(ProjError::OutsideProjectionDomain);
    const double sm = std::sin(*m);
    const double cm = std::cos(*m);
    const double sn = std::sin(*n);
    const double cn = std::cos(*n);
    const double sum = sm * std::sqrt(1 + cn * cn);
    const double dif = -sn * std::sqrt(1 + cm * cm);
    const double p3 = cm * cn;
    if (mode_.kind == Mode::AdamsWs2) {
      // p1 = cos phi' sin lam', p2 = sin phi', p3 = cos phi' cos lam' on the
      // auxiliary sphere, whose sin phi' is tan(phi/2) and lam' is lam/2.
      const double p1 = 0.5 * (sum + dif);
      const double p2 = 0.5 * (sum - dif);
      const double lam = 2 * std::atan2(p1, p3);
      const double phi = 2 * std::atan(std::sin(std::atan2(p2, std::hypot(p1, p3))));
      return Xy{lam, phi};
    }
    // Peirce: p1 + p2 = sqrt(2) cos phi sin lam, p1 - p2 = sqrt(2) cos phi cos lam,
    // p3 = |sin phi|.
    const double lam = std::atan2(sum, dif);
    const double phi = std::atan2(p3, kRootHalf * std::hypot(sum, dif));
    return Xy{lam, south ? -phi : phi};
  }

  std::string fields() const {
    std::string mode;
    switch (mode_.kind) {
      case Mode::Guyou: mode = "Guyou"; break;
      case Mode::PeirceQ: {
        FieldList f;
        f.raw("shape", shape_name(mode_.shape)).num("scrollx", mode_.scrollx).num("scrolly", mode_.scrolly);
        mode = "PeirceQ { " + f.str() + " }";
        break;
      }
      case Mode::AdamsHemi: mode = "AdamsHemi"; break;
      case Mode::AdamsWs1: mode = "AdamsWs1"; break;
      case Mode::AdamsWs2: mode = "AdamsWs2"; break;
    }
    return FieldList().raw("mode", mode).str();
  }

 private:
  // Brings a scrolled coordinate back into [-2K, 2K).
  static double scroll(double v) noexcept {
    if (v >= k2K) return v - k4K;
    if (v < -k2K) return v + k4K;
    return v;
  }

  AdamsMode mode_;
};

}  // namespace

ProjBuild new_guyou(const ProjBuildContext&) { return ProjBuild::make<Adams>(AdamsMode{Mode::Guyou}); }
ProjBuild new_adams_hemi(const ProjBuildContext&) { return ProjBuild::make<Adams>(AdamsMode{Mode::AdamsHemi}); }
ProjBuild new_adams_ws1(const ProjBuildContext&) { return ProjBuild::make<Adams>(AdamsMode{Mode::AdamsWs1}); }
ProjBuild new_adams_ws2(const ProjBuildContext&) { return ProjBuild::make<Adams>(AdamsMode{Mode::AdamsWs2}); }

ProjResult<ProjBuild> new_peirce_q(const ProjBuildContext& ctx) {
  const std::string_view text = ctx.params.get_str("shape").value_or("diamond");
  AdamsMode mode{Mode::PeirceQ};
  if (text == "diamond") mode.shape = PeirceShape::Diamond;
  else if (text == "square") mode.shape = PeirceShape::Square;
  else if (text == "nhemisphere") mode.shape = PeirceShape::NHemisphere;
  else if (text == "shemisphere") mode.shape = PeirceShape::SHemisphere;
  else if (text == "horizontal") mode.shape = PeirceShape::Horizontal;
  else if (text == "vertical") mode.shape = PeirceShape::Vertical;
  else return fail(ProjError::InvalidOperation);
  if (mode.shape == PeirceShape::Horizontal) {
    mode.scrollx = ctx.params.get_f64("scrollx").value_or(0.0);
    if (!(std::fabs(mode.scrollx) <= 1)) return fail(ProjError::IllegalParameterValue);
  } else if (mode.shape == PeirceShape::Vertical) {
    mode.scrolly = ctx.params.get_f64("scrolly").value_or(0.0);
    if (!(std::fabs(mode.scrolly) <= 1)) return fail(ProjError::IllegalParameterValue);
  }
  return ProjBuild::make<Adams>(mode);
}

}  // namespace tervane_projections::adams
