// Laborde oblique Mercator: a series form of a conformal projection of the
// ellipsoid, centred on lat_0, with the central line turned by `azi`.

#include <cmath>

#include "hardmisc.hpp"
#include "near_pole.hpp"
#include "tervane_core/autodiff.hpp"
#include "tervane_core/newton_inverse.hpp"
#include "tervane_core/projection_generic.hpp"

namespace tervane_projections::hardmisc::labrd {
namespace {

using tervane_core::GenericXy;

constexpr double kQuarterPi = std::numbers::pi / 4;
constexpr int kMaxIter = 20;
constexpr double kTol = 1e-12;
// The Newton refinement of the inverse: at most kNewtonIter corrections,
// until the forward image lies within kNewtonTol (on the unit ellipsoid,
// 6.4 micrometres on the Earth) of the input.
constexpr std::size_t kNewtonIter = 20;
constexpr double kNewtonTol = 1e-12;

class Labrd final : public Projection<Labrd> {
 public:
  static constexpr const char* kName = "Labrd";

  Labrd(double phi0_, double k0_, double e_, double es, double one_es_, double azi)
      : phi0(phi0_), k0(k0_), e(e_), one_es(one_es_) {
    const double sinp = std::sin(phi0);
    const double t = 1 - es * (sinp * sinp);
    const double n = 1 / std::sqrt(t);
    const double r = one_es * n / t;
    k_rg = k0 * std::sqrt(n * r);
    p0s = std::atan(std::tan(phi0) * std::sqrt(r / n));
    a_coeff = sinp / std::sin(p0s);
    const double es_ = e * sinp;
    c_const = std::log((1 + es_) / (1 - es_)) * (0.5 * e * a_coeff) - a_coeff * near_pole::ln_tan_half(phi0) +
              near_pole::ln_tan_half(p0s);
    const double t2 = azi + azi;
    const double b = 1 / (k_rg * (12 * k_rg));
    ca = (1 - std::cos(t2)) * b;
    cb = std::sin(t2) * b;
    cc = (ca * ca - cb * cb) * 3;
    cd = cb * (ca * 6);
  }

  ProjResult<Xy> fwd(double lam, double phi) const { return project_fwd_generic(lam, phi); }

  // The forward formula for double and Dual2 (whose derivatives give the
  // Jacobian the inverse's Newton refinement uses).
  template <class T>
  ProjResult<GenericXy<T>> project_fwd_generic(T lam, T phi) const {
    using std::cos;
    using std::sin;
    const T ps = sphere_lat(phi);
    const T c = cos(ps);
    const T s = sin(ps);
    const T l = lam * lam;
    const T cs = c * c;
    const T ss = s * s;
    const double a2 = a_coeff * a_coeff;
    const T i4 = a_coeff * c;
    const T i5 = a2 * a_coeff * c * (cs - ss) / 6;
    const T i6 = a2 * a2 * a_coeff * c * (5 * cs * cs + ss * (ss - 18 * cs)) / 120;
    const T i2 = s * (a_coeff / 2 * i4);
    const T i3 = (5 * cs - ss) * a2 * i2 / 12;
    const T x = lam * k_rg * (i4 + l * (i5 + l * i6));
    const T y = k_rg * (ps - p0s + l * (i2 + l * i3));
    const T x2 = x * x;
    const T y2 = y * y;
    const T v1 = 3 * x * y2 - x * x2;
    const T v2 = y * y2 - 3 * x2 * y;
    return GenericXy<T>{x + (ca * v1 + cb * v2), y + (ca * v2 - cb * v1)};
  }

  // The series inverse, refined by Newton's method on the forward formula:
  // the two series are truncated independently, and the inverse series alone
  // misses by 6 cm at the corners of Madagascar. The result is the point
  // whose forward image lies within kNewtonTol of (x, y), or NoConvergence
  // (far off, thousands of kilometres from the centre).
  ProjResult<Xy> inv(double x, double y) const {
    const Xy start = series_inv(x, y);
    return tervane_core::newton_inverse(*this, tervane_core::NewtonOptions{kNewtonIter, kNewtonTol}, x, y, start[0],
                                        start[1]);
  }

  // The inverse series (the published reverse formulas).
  Xy series_inv(double x, double y) const {
    const double x2 = x * x;
    const double y2 = y * y;
    const double v1 = 3 * x * y2 - x * x2;
    const double v2 = y * y2 - 3 * x2 * y;
    const double v3 = x * (5 * y2 * y2 + x2 * (x2 - 10 * y2));
    const double v4 = y * (5 * x2 * x2 + y2 * (y2 - 10 * x2));
    const double ps = p0s + (y + (cc * v4 + (cb * v1 - ca * v2 - cd * v3))) / k_rg;
    double pe = phi0 + ps - p0s;
    // The sphere latitude's inverse; at most kMaxIter passes, the last
    // estimate kept.
    for (int i = 0; i < kMaxIter; ++i) {
      const double d = ps - 2 * (std::atan(std::exp(isometric(pe))) - kQuarterPi);
      pe += d;
      if (std::fabs(d) < kTol) break;
    }
    const double xp = x - ca * v1 - cb * v2 + cc * v3 + cd * v4;
    const double t = std::tan(ps);
    const double f = t * t;
    const double g = k_rg * k_rg;
    const double d = a_coeff * k_rg * std::cos(ps);
    const double es_pe = e * std::sin(pe);
    const double bp = 1 - es_pe * es_pe;
    const double re = one_es / (bp * std::sqrt(bp));
    const double d2 = k_rg * re * k0;
    const double xp2 = xp * xp;
    const double lam =
        xp * (1 / d + xp2 * (xp2 * (5 + f * (28 + 24 * f)) / (120 * d * g * g) - (1 + 2 * f) / (6 * d * g)));
    const double phi = pe + xp2 * (xp2 * t * (5 + 3 * f) / (24 * d2 * g) - t / (2 * d2));
    return Xy{lam, phi};
  }

  std::string fields() const {
    return FieldList()
        .add("k_rg", k_rg)
        .add("p0s", p0s)
        .add("a_coeff", a_coeff)
        .add("c_const", c_const)
        .add("ca", ca)
        .add("cb", cb)
        .add("cc", cc)
        .add("cd", cd)
        .add("phi0", phi0)
        .add("k0", k0)
        .add("e", e)
        .add("one_es", one_es)
        .str();
  }

 private:
  // C + A ln tan(pi/4 + phi/2) - A e/2 ln((1 + e sin phi) / (1 - e sin phi)):
  // the isometric latitude of the conformal sphere.
  template <class T>
  T isometric(T phi) const {
    using std::log;
    using std::sin;
    using std::tan;
    const T es_ = e * sin(phi);
    return c_const + (a_coeff * log(tan(0.5 * phi + kQuarterPi)) - a_coeff * (0.5 * e) * log((1 + es_) / (1 - es_)));
  }
  template <class T>
  T sphere_lat(T phi) const {
    using std::atan;
    using std::exp;
    return 2 * (atan(exp(isometric(phi))) - kQuarterPi);
  }

  double k_rg = 0, p0s = 0, a_coeff = 0, c_const = 0;
  double ca = 0, cb = 0, cc = 0, cd = 0;
  double phi0, k0, e, one_es;
};

}  // namespace

Built make(const ProjBuildContext& ctx) {
  if (ctx.phi0 == 0) return fail(ProjError::IllegalParameterValue);
  const double azi = ctx.params.get_dms("azi").value_or(0.0);
  const Ellipsoid& el = ctx.ellipsoid;
  return ProjBuild::make<Labrd>(ctx.phi0, ctx.k0, el.e, el.es, el.one_es, azi);
}

}  // namespace tervane_projections::hardmisc::labrd
