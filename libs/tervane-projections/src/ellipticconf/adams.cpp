// Conformal maps in a square or diamond built on the elliptic integral of
// the first kind with modulus squared 1/2: Guyou, Peirce quincuncial (six
// layouts), Adams' hemisphere in a square and Adams' world in a square I
// and II. All spherical.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "debug_fields.hpp"
#include "ellipticconf/ellipticconf.hpp"
#include "tervane_core/math/trig.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::adams {

namespace {

using tervane_core::aacos;
using tervane_core::aasin;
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

class Adams : public Projection<Adams> {
 public:
  static constexpr const char* kName = "Adams";

  explicit Adams(AdamsMode mode) : mode_(mode) {}

  bool has_inverse() const override {
    return mode_.kind == Mode::AdamsWs2 ||
           (mode_.kind == Mode::PeirceQ &&
            (mode_.shape == PeirceShape::Diamond || mode_.shape == PeirceShape::Square));
  }

  ProjResult<Xy> fwd(double lam, double phi) const {
    double a = 0;
    double b = 0;
    bool sm = false;
    bool sn = false;
    switch (mode_.kind) {
      case Mode::Guyou:
        if (std::fabs(lam) - kTol > kHalfPi) return fail(ProjError::OutsideProjectionDomain);
        if (std::fabs(std::fabs(phi) - kHalfPi) < kTol) return Xy{0.0, phi < 0 ? -1.85407 : 1.85407};
        {
          const double sl = std::sin(lam);
          const double cp = std::cos(phi);
          const double sp = std::sin(phi);
          a = aacos((cp * sl - sp) * kRootHalf);
          b = aacos((cp * sl + sp) * kRootHalf);
        }
        sm = lam < 0;
        sn = phi < 0;
        break;
      case Mode::PeirceQ: {
        if (mode_.shape == PeirceShape::NHemisphere && phi < -kTol) return fail(ProjError::OutsideProjectionDomain);
        if (mode_.shape == PeirceShape::SHemisphere && phi > -kTol) return fail(ProjError::OutsideProjectionDomain);
        const double sl = std::sin(lam);
        const double cl = std::cos(lam);
        const double cp = std::cos(phi);
        a = aacos(cp * (sl + cl) * kRootHalf);
        b = aacos(cp * (sl - cl) * kRootHalf);
        sm = sl < 0;
        sn = cl > 0;
        break;
      }
      case Mode::AdamsHemi: {
        if (std::fabs(lam) - kTol > kHalfPi) return fail(ProjError::OutsideProjectionDomain);
        const double s = std::cos(phi) * std::sin(lam);
        const double sp = std::sin(phi);
        sm = sp + s < 0;
        sn = sp < s;
        a = aacos(s);
        b = kHalfPi - phi;
        break;
      }
      case Mode::AdamsWs1: {
        const double sp = std::tan(0.5 * phi);
        const double c = std::cos(aasin(sp)) * std::sin(0.5 * lam);
        a = aacos((c - sp) * kRootHalf);
        b = aacos((c + sp) * kRootHalf);
        sm = lam < 0;
        sn = phi < 0;
        break;
      }
      case Mode::AdamsWs2: {
        const double sp = std::tan(0.5 * phi);
        const double c = std::cos(aasin(sp)) * std::sin(0.5 * lam);
        sm = sp + c < 0;
        sn = sp < c;
        a = aacos(c);
        b = aacos(sp);
        break;
      }
    }

    double m = aasin(std::sqrt(1 + std::min(std::cos(a + b), 0.0)));
    if (sm) m = -m;
    double n = aasin(std::sqrt(std::fabs(1 - std::max(std::cos(a - b), 0.0))));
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

  // Newton's method on the forward, with a forward-difference Jacobian.
  ProjResult<Xy> inv(double x, double y) const {
    if (!has_inverse()) return fail(ProjError::NoInverse);
    double lam = 0;
    double phi = 0;
    start(x, y, lam, phi);
    double ij00 = 0;  // the inverse Jacobian in use
    double ij01 = 0;
    double ij10 = 0;
    double ij11 = 0;
    for (int pass = 0; pass < 15; ++pass) {
      auto f = fwd(lam, phi);
      if (!f) return f;
      const double dx = (*f)[0] - x;
      const double dy = (*f)[1] - y;
      if (std::fabs(dx) < 1e-10 && std::fabs(dy) < 1e-10) return Xy{lam, phi};
      if (pass == 0 || std::fabs(dx) > 1e-6 || std::fabs(dy) > 1e-6) {
        const double hl = lam > 0 ? -1e-6 : 1e-6;
        const double hp = phi > 0 ? -1e-6 : 1e-6;
        auto fl = fwd(lam + hl, phi);
        if (!fl) return fl;
        auto fp = fwd(lam, phi + hp);
        if (!fp) return fp;
        const double j00 = ((*fl)[0] - (*f)[0]) / hl;
        const double j10 = ((*fl)[1] - (*f)[1]) / hl;
        const double j01 = ((*fp)[0] - (*f)[0]) / hp;
        const double j11 = ((*fp)[1] - (*f)[1]) / hp;
        const double det = j00 * j11 - j01 * j10;
        if (det != 0) {
          ij00 = j11 / det;
          ij01 = -j01 / det;
          ij10 = -j10 / det;
          ij11 = j00 / det;
        }
      }
      const double dlam = std::clamp(ij00 * dx + ij01 * dy, -0.3, 0.3);
      const double dphi = std::clamp(ij10 * dx + ij11 * dy, -0.3, 0.3);
      lam = std::clamp(lam - dlam, -kPi, kPi);
      phi = std::clamp(phi - dphi, -kHalfPi, kHalfPi);
    }
    return fail(ProjError::OutsideProjectionDomain);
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

  // The Newton start for (x, y), by layout.
  void start(double x, double y, double& lam, double& phi) const noexcept {
    lam = 0;
    phi = 0;
    if (mode_.kind == Mode::AdamsWs2) {
      phi = std::clamp(y / 2.62181347, -1.0, 1.0) * kHalfPi;
      lam = std::fabs(phi) >= kHalfPi ? 0.0 : std::clamp(x / 2.6220576 / std::cos(phi), -1.0, 1.0) * kPi;
      return;
    }
    if (mode_.shape == PeirceShape::Square) {
      if (x == 0 && y < 0) {
        lam = -kQuarterPi;
        phi = std::fabs(y) < 2.622057580396 ? kQuarterPi : 0.0;
      } else if (x > 0 && std::fabs(y) < 1e-7) {
        lam = kQuarterPi;
      } else if (x < 0 && std::fabs(y) < 1e-7) {
        lam = -3 * kQuarterPi;
        phi = kHalfPi + 0.5990701128138938 * x;
      } else if (std::fabs(x) < 1e-7 && y > 0) {
        lam = 3 * kQuarterPi;
      } else if (x < 0 && y < 0) {
        lam = -kHalfPi;
      } else if (x < 0 && y >= 0) {
        lam = std::fabs(x) < std::fabs(y) ? 2.827433388230814 : -2.827433388230814;
      } else if (x >= 0 && y <= 0) {
        phi = (x == 0 && y == 0) ? kHalfPi : 0.0;
      } else if (x >= 0 && y > 0) {
        lam = kHalfPi;
      }
      return;
    }
    // Diamond.
    const double g = std::max(std::fabs(x), std::fabs(y)) > 1.855074677301372 ? -kQuarterPi : 0.0;
    if (x < 0) {
      lam = y >= 0 ? -3 * kQuarterPi : -kQuarterPi;
      phi = g;
    } else if (x >= 0 && y > 0) {
      lam = 3 * kQuarterPi;
      phi = g;
    } else if (x > 0 && y == 0) {
      lam = kHalfPi;
    } else if (x > 0 && y < 0) {
      lam = kQuarterPi;
      phi = g;
    } else if (x == 0 && y < 0) {
      phi = kQuarterPi;
    } else if (x == 0 && y == 0) {
      phi = kHalfPi;
    }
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
