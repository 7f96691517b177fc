#include "tmerc.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <type_traits>

#include "support/numeric.hpp"
#include "tervane_core/math/auxlat.hpp"
#include "tervane_core/math/phi2.hpp"
#include "tervane_core/newton_inverse.hpp"

namespace tervane_projections::cylindrical {
namespace {

using tervane_core::GenericXy;
using tervane_core::ProjError;

constexpr double kHalfPi = 1.5707963267948966;

// Beyond this the exact series no longer converges.
constexpr double kMaxCe = 2.623395162778;

// The approximate series' fractions, as stored doubles.
constexpr double FC1 = 0.16666666666666666;   // 1/6
constexpr double FC2 = 0.08333333333333333;   // 1/12
constexpr double FC3 = 0.05;                  // 1/20
constexpr double FC4 = 0.03333333333333333;   // 1/30
constexpr double FC5 = 0.023809523809523808;  // 1/42
constexpr double FC6 = 0.017857142857142856;  // 1/56

// The automatic variant switches to the exact series beyond 3 degrees of
// longitude from the central meridian.
constexpr double kAutoMaxLam = 0.05235987755982989;

// Adds sum c_k sin(2 k (Cn + i Ce)) to (Cn, Ce), by Clenshaw's recurrence in
// complex arithmetic. The doubled-angle functions are the caller's.
inline void complex_series(const std::array<double, 6>& c, double sin2cn, double cos2cn, double sinh2ce,
                           double cosh2ce, double& cn, double& ce) noexcept {
  // sin(w) and 2 cos(w) for w = 2 (Cn + i Ce)
  const double sin_r = sin2cn * cosh2ce;
  const double sin_i = cos2cn * sinh2ce;
  const double tcos_r = 2 * cos2cn * cosh2ce;
  const double tcos_i = -2 * sin2cn * sinh2ce;
  double b1r = 0.0, b1i = 0.0, b2r = 0.0, b2i = 0.0;
  for (int k = 5; k >= 0; --k) {
    const double nr = tcos_r * b1r - tcos_i * b1i - b2r + c[static_cast<std::size_t>(k)];
    const double ni = tcos_r * b1i + tcos_i * b1r - b2i;
    b2r = b1r;
    b2i = b1i;
    b1r = nr;
    b1i = ni;
  }
  cn += b1r * sin_r - b1i * sin_i;
  ce += b1r * sin_i + b1i * sin_r;
}

void append_array(std::string& out, const char* name, const std::array<double, 6>& v) {
  out += name;
  out += ": [";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    support::append_f64_shortest(out, v[i]);
  }
  out += "]";
}

void append_field(std::string& out, const char* name, double v) {
  out += name;
  out += ": ";
  support::append_f64_shortest(out, v);
}

Dual2Xy constant_pair(const Xy& v) { return Dual2Xy{Dual2(v[0]), Dual2(v[1])}; }

ProjResult<ApproxTmerc> setup_approx(const Ellipsoid& el, double phi0, double k0) {
  auto en = TRY(tervane_core::pj_enfn(el.n));
  ApproxTmerc p;
  p.es = el.es;
  p.k0 = k0;
  p.esp = el.es / (1 - el.es);
  p.ml0 = tervane_core::pj_mlfn(phi0, std::sin(phi0), std::cos(phi0), en);
  p.en = en;
  return p;
}

}  // namespace

// ---- exact ----

namespace {

using Complex = std::complex<double>;

// Beyond |Ce| = 1 the series' truncation grows past 1e-13 (a kilometre and
// more at the edge of the domain): there the far-field evaluation takes over.
constexpr double kFarCe = 1.0;

// The isometric latitude psi = atanh(sin phi) - e atanh(e sin phi), and its
// derivative, at a complex latitude.
Complex isometric(Complex phi, double e) { return std::atanh(std::sin(phi)) - e * std::atanh(e * std::sin(phi)); }

// The latitude whose isometric latitude is w, by Newton's method from the
// conformal sphere's gd(w); nothing if it does not settle.
bool latitude_of(Complex w, double e, Complex& phi) {
  phi = std::atan(std::sinh(w));
  for (int i = 0; i < 20; ++i) {
    const Complex s = std::sin(phi);
    const Complex d = (isometric(phi, e) - w) * (1.0 - e * e * s * s) * std::cos(phi) / (1 - e * e);
    phi -= d;
    // A few units in the last place of |phi| (up to about 3 here).
    if (!(std::abs(d) > 2e-15 * (1 + std::abs(phi)))) return std::isfinite(phi.real()) && std::isfinite(phi.imag());
  }
  return false;
}

// The meridian arc's integrand (1 - es) / (1 - es sin^2 phi)^(3/2).
Complex arc_rate(Complex phi, double e) {
  const Complex s = std::sin(phi);
  const Complex w = std::sqrt(1.0 - e * e * s * s);
  return (1 - e * e) / (w * w * w);
}

// i times the integral of the integrand from x to x + i y: composite
// eight-point Gauss-Legendre on pieces of at most 1/4 (the integrand is
// analytic well beyond them, and decays like e^(-3|t|) far out).
Complex vertical_arc(double x, double y, double e) {
  static constexpr double kNode[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                                      0.9602898564975363};
  static constexpr double kWeight[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                        0.1012285362903763};
  const double top = std::fmax(-12.0, std::fmin(12.0, y));
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(top) / 0.25)));
  const double h = top / pieces;
  Complex sum = 0;
  for (int k = 0; k < pieces; ++k) {
    const double mid = (k + 0.5) * h;
    for (int j = 0; j < 4; ++j) {
      const double off = 0.5 * h * kNode[j];
      sum += kWeight[j] * (arc_rate(Complex(x, mid - off), e) + arc_rate(Complex(x, mid + off), e));
    }
  }
  return Complex(0, 1) * sum * (0.5 * h);
}

}  // namespace

// (Cn, Ce) = M(phi_c) / A, where phi_c is the complex latitude whose
// isometric latitude is psi + i lam and M the meridian arc, continued to it
// along the real axis (by the series) and then parallel to the imaginary one
// (by quadrature). Longitudes past 90 degrees are the mirror image in the
// northing of the pole of those short of it.
bool ExactTmerc::far_forward(double lam, double phi, double& cn, double& ce) const {
  const bool back = std::fabs(lam) > kHalfPi;
  if (back && phi == 0) return false;  // the equator past 90 degrees: the cut of the map
  const double l = back ? std::copysign(std::numbers::pi, lam) - lam : lam;
  const double psi = std::asinh(std::tan(phi)) - e * std::atanh(e * std::sin(phi));
  Complex pc;
  if (!latitude_of(Complex(psi, l), e, pc)) return false;
  const double mu_real = tervane_core::pj_auxlat_convert(tervane_core::pj_auxlat_convert(pc.real(), cbg, 6), gtu, 6);
  const Complex m = Complex(mu_real, 0) + vertical_arc(pc.real(), pc.imag(), e) / rr;
  cn = m.real();
  ce = m.imag();
  if (back) cn = std::copysign(std::numbers::pi, phi) - cn;
  return std::isfinite(cn) && std::isfinite(ce);
}

bool ExactTmerc::far_inverse(double cn, double ce, double lam_start, double phi_start, double& lam, double& phi) const {
  const bool back = std::fabs(cn) > kHalfPi;
  const double c = back ? std::copysign(std::numbers::pi, cn) - cn : cn;
  if (back) lam_start = std::copysign(std::numbers::pi, lam_start) - lam_start;
  const double psi0 = std::asinh(std::tan(phi_start)) - e * std::atanh(e * std::sin(phi_start));
  Complex pc;
  if (!latitude_of(Complex(psi0, lam_start), e, pc)) return false;
  const Complex target(c, ce);
  bool settled = false;
  for (int i = 0; i < 20 && !settled; ++i) {
    const double mu_real =
        tervane_core::pj_auxlat_convert(tervane_core::pj_auxlat_convert(pc.real(), cbg, 6), gtu, 6);
    const Complex m = Complex(mu_real, 0) + vertical_arc(pc.real(), pc.imag(), e) / rr;
    const Complex d = (m - target) * rr / arc_rate(pc, e);
    pc -= d;
    settled = !(std::abs(d) > 2e-15 * (1 + std::abs(pc)));
  }
  if (!settled) return false;
  const Complex w = isometric(pc, e);
  lam = w.imag();
  phi = std::atan(tervane_core::pj_sinhpsi2tanphi(std::sinh(w.real()), e));
  if (back) lam = std::copysign(std::numbers::pi, lam) - lam;
  return std::isfinite(lam) && std::isfinite(phi);
}

ProjResult<Xy> ExactTmerc::fwd(double lam, double phi) const {
  const double chi = tervane_core::pj_auxlat_convert(phi, cbg, 6);
  const double s = std::sin(chi);
  const double c = std::cos(chi);
  const double cl = c * std::cos(lam);
  double cn = std::atan2(s, cl);
  const double d = 1 / std::hypot(s, cl);
  const double tan_ce = std::sin(lam) * c * d;
  double ce = std::asinh(tan_ce);
  const double sin2cn = 2 * s * cl * d * d;
  const double cos2cn = 2 * cl * cl * d * d - 1;
  const double sinh2ce = 2 * tan_ce * d;
  const double cosh2ce = 2 * d * d - 1;
  complex_series(gtu, sin2cn, cos2cn, sinh2ce, cosh2ce, cn, ce);
  if (std::fabs(ce) > kFarCe) far_forward(lam, phi, cn, ce);
  if (!(std::fabs(ce) <= kMaxCe)) return fail(ProjError::OutsideProjectionDomain);
  return Xy{qn * ce, qn * cn + zb};
}

ProjResult<Xy> ExactTmerc::inv(double x, double y) const {
  double ce = x / qn;
  if (!(std::fabs(ce) <= kMaxCe)) return fail(ProjError::OutsideProjectionDomain);
  double cn = (y - zb) / qn;
  const double ce0 = ce;
  const double cn0 = cn;
  const double sin2cn = std::sin(2 * cn);
  const double cos2cn = std::cos(2 * cn);
  const double big_e = std::exp(2 * ce);
  const double sinh2ce = 0.5 * big_e - 0.5 / big_e;
  const double cosh2ce = 0.5 * big_e + 0.5 / big_e;
  complex_series(utg, sin2cn, cos2cn, sinh2ce, cosh2ce, cn, ce);
  const double scn = std::sin(cn);
  const double ccn = std::cos(cn);
  const double sh = std::sinh(ce);
  const double lam = std::atan2(sh, ccn);
  const double m = std::hypot(sh, ccn);
  const double chi = std::atan2(scn, m);
  const double h = std::hypot(scn, m);
  const double phi = tervane_core::pj_auxlat_convert_sc(chi, scn / h, m / h, cgb, 6);
  if (std::fabs(ce0) > kFarCe) {
    double lam_far;
    double phi_far;
    if (far_inverse(cn0, ce0, lam, phi, lam_far, phi_far)) return Xy{lam_far, phi_far};
  }
  return Xy{lam, phi};
}

std::string ExactTmerc::fields() const {
  std::string out;
  append_field(out, "qn", qn);
  out += ", ";
  append_field(out, "zb", zb);
  out += ", ";
  append_array(out, "cgb", cgb);
  out += ", ";
  append_array(out, "cbg", cbg);
  out += ", ";
  append_array(out, "utg", utg);
  out += ", ";
  append_array(out, "gtu", gtu);
  return out;
}

ProjResult<Dual2Xy> ExactTmerc::project_fwd_dual2(Dual2, Dual2) const { return fail(ProjError::NotSupported); }

ProjResult<Dual2Xy> ExactTmerc::project_inv_dual2(Dual2 x, Dual2 y) const {
  auto r = TRY(inv(x.val, y.val));
  return constant_pair(r);
}

// ---- approximate ----

ProjResult<Xy> ApproxTmerc::fwd(double lam, double phi) const {
  if (!(std::fabs(lam) <= kHalfPi)) return fail(ProjError::OutsideProjectionDomain);
  const double s = std::sin(phi);
  const double c = std::cos(phi);
  double t = std::fabs(c) > 1e-10 ? s / c : 0.0;
  t = t * t;
  double al = c * lam;
  const double als = al * al;
  al = al / std::sqrt(1 - es * s * s);
  const double n = esp * c * c;
  const double x =
      k0 * al *
      (1 + FC1 * als *
               (1 - t + n +
                FC3 * als *
                    (5 + t * (t - 18) + n * (14 - 58 * t) + FC5 * als * (61 + t * (t * (179 - t) - 479)))));
  const double y =
      k0 * (tervane_core::pj_mlfn(phi, s, c, en) - ml0 +
            s * al * lam * 0.5 *
                (1 + FC2 * als *
                         (5 - t + n * (9 + 4 * n) +
                          FC4 * als *
                              (61 + t * (t - 58) + n * (270 - 330 * t) +
                               FC6 * als * (1385 + t * (t * (543 - t) - 3111))))));
  return Xy{x, y};
}

ProjResult<Xy> ApproxTmerc::inv(double x, double y) const {
  double phi = tervane_core::pj_inv_mlfn(ml0 + y / k0, en);
  if (std::fabs(phi) >= kHalfPi) return Xy{0.0, y < 0 ? -kHalfPi : kHalfPi};
  const double s = std::sin(phi);
  const double c = std::cos(phi);
  double t = std::fabs(c) > 1e-10 ? s / c : 0.0;
  const double n = esp * c * c;
  double con = 1 - es * s * s;
  const double d = x * std::sqrt(con) / k0;
  con = con * t;
  t = t * t;
  const double ds = d * d;
  phi = phi - (con * ds / (1 - es)) * 0.5 *
                  (1 - ds * FC2 *
                           (5 + t * (3 - 9 * n) + n * (1 - 4 * n) -
                            ds * FC4 *
                                (61 + t * (90 - 252 * n + 45 * t) + 46 * n -
                                 ds * FC6 * (1385 + t * (3633 + t * (4095 + 1575 * t))))));
  const double lam = d *
                     (1 - ds * FC1 *
                              (1 + 2 * t + n -
                               ds * FC3 *
                                   (5 + t * (28 + 24 * t + 8 * n) + 6 * n -
                                    ds * FC5 * (61 + t * (662 + t * (1320 + 720 * t)))))) /
                     c;
  return Xy{lam, phi};
}

std::string ApproxTmerc::fields() const {
  std::string out;
  append_field(out, "es", es);
  out += ", ";
  append_field(out, "k0", k0);
  out += ", ";
  append_field(out, "esp", esp);
  out += ", ";
  append_field(out, "ml0", ml0);
  out += ", en: ";
  out += en.debug();
  return out;
}

ProjResult<Dual2Xy> ApproxTmerc::project_fwd_dual2(Dual2, Dual2) const { return fail(ProjError::NotSupported); }

ProjResult<Dual2Xy> ApproxTmerc::project_inv_dual2(Dual2 x, Dual2 y) const {
  auto r = TRY(inv(x.val, y.val));
  return constant_pair(r);
}

// ---- spherical ----

ProjResult<Xy> SphericalTmerc::fwd(double lam, double phi) const { return project_fwd_generic(lam, phi); }

// The point's unit vector in the transverse frame: cos phi cos lam =
// cos D / cosh x', cos phi sin lam = tanh x', sin phi = sin D / cosh x', with
// x' = x / k0 and D = y / k0 + phi0; no arcsine near 1 on the way.
ProjResult<Xy> SphericalTmerc::inv(double x, double y) const {
  const double sh = std::sinh(x / esp);
  if (!std::isfinite(sh)) return fail(ProjError::OutsideProjectionDomain);
  const double d = phi0 + y / esp;
  const double c = std::cos(d);
  return Xy{std::atan2(sh, c), std::atan2(std::sin(d), std::hypot(sh, c))};
}

std::string SphericalTmerc::fields() const {
  std::string out;
  append_field(out, "esp", esp);
  out += ", ";
  append_field(out, "ml0", ml0);
  out += ", ";
  append_field(out, "phi0", phi0);
  return out;
}

// x = k0 atanh(b), b = cos phi sin lam, and y = k0 (atan2(tan phi, cos lam) -
// phi0), with 1 - b^2 = sin^2 phi + (cos phi cos lam)^2 so that neither
// cancels: next to the central meridian and the equator the arccosine of a
// number near 1 lost centimetres. Only the two points 90 degrees from the
// central meridian on the equator (within the rounding of the input) have
// no image.
template <class T>
ProjResult<GenericXy<T>> SphericalTmerc::project_fwd_generic(T lam, T phi) const {
  using std::atan2;
  using std::cos;
  using std::log;
  using std::sin;
  using std::sqrt;
  using tervane_core::value_of;
  const T c = cos(phi);
  const T s = sin(phi);
  const T b = c * sin(lam);
  const T cc = c * cos(lam);
  const T r = sqrt(s * s + cc * cc);
  if (value_of(r) < 1e-15) return fail(ProjError::OutsideProjectionDomain);
  T x;
  if constexpr (std::is_same_v<T, double>) {
    x = 2 * ml0 * std::asinh(b / r);
  } else {
    const T ax = log((1 + (value_of(b) < 0 ? -b : b)) / r);
    x = 2 * ml0 * (value_of(b) < 0 ? -ax : ax);
  }
  const T y = esp * (atan2(s, cc) - phi0);
  return GenericXy<T>{x, y};
}

template ProjResult<GenericXy<double>> SphericalTmerc::project_fwd_generic<double>(double, double) const;
template ProjResult<GenericXy<Dual2>> SphericalTmerc::project_fwd_generic<Dual2>(Dual2, Dual2) const;

ProjResult<Dual2Xy> SphericalTmerc::project_fwd_dual2(Dual2 lam, Dual2 phi) const {
  return project_fwd_generic(lam, phi);
}

ProjResult<Dual2Xy> SphericalTmerc::project_inv_dual2(Dual2 x, Dual2 y) const {
  if (std::exp(x.val / esp) == 0) return fail(ProjError::OutsideProjectionDomain);
  auto start = TRY(inv(x.val, y.val));
  auto r = TRY(tervane_core::newton_inverse(*this, tervane_core::NewtonOptions{50, 1e-10}, x.val, y.val, start[0],
                                            start[1]));
  return constant_pair(r);
}

// ---- automatic ----

ProjResult<AutoTmerc> AutoTmerc::make(const Ellipsoid& ellipsoid, double phi0, double k0) {
  auto approx = TRY(setup_approx(ellipsoid, phi0, k0));
  auto exact = TRY(tmerc::setup_exact(ellipsoid, phi0, k0));
  AutoTmerc p;
  p.approx = approx;
  p.exact = exact;
  return p;
}

ProjResult<Xy> AutoTmerc::fwd(double lam, double phi) const {
  if (!(std::fabs(lam) <= kAutoMaxLam)) return exact.fwd(lam, phi);
  return approx.fwd(lam, phi);
}

ProjResult<Xy> AutoTmerc::inv(double x, double y) const {
  if (!(std::fabs(x) <= 0.053 - 0.022 * y * y)) return exact.inv(x, y);
  return approx.inv(x, y);
}

std::string AutoTmerc::fields() const { return "approx: " + approx.debug() + ", exact: " + exact.debug(); }

ProjResult<Dual2Xy> AutoTmerc::project_fwd_dual2(Dual2, Dual2) const { return fail(ProjError::NotSupported); }

ProjResult<Dual2Xy> AutoTmerc::project_inv_dual2(Dual2 x, Dual2 y) const {
  auto r = TRY(inv(x.val, y.val));
  return constant_pair(r);
}

// ---- construction ----

namespace tmerc {

ProjResult<TmercAlgo> get_algo_from_params(const ProjParamLookup& params, double es, double phi0, double k0) {
  if (params.get_bool("approx")) return TmercAlgo::Approx;
  auto algo = params.get_str("algo");
  if (!algo) return TmercAlgo::Exact;
  if (*algo == "auto") {
    if (!(es <= 0.1) || phi0 != 0 || !(std::fabs(k0 - 1) <= 0.01)) return TmercAlgo::Exact;
    return TmercAlgo::Auto;
  }
  if (*algo == "evenden_snyder") return TmercAlgo::Approx;
  if (*algo == "poder_engsager") return TmercAlgo::Exact;
  return fail(ProjError::IllegalParameterValue);
}

ProjResult<ExactTmerc> setup_exact(const Ellipsoid& ellipsoid, double phi0, double k0) {
  using namespace tervane_core;
  const double n = ellipsoid.n;
  ExactTmerc p;
  TRY_VOID(pj_auxlat_coeffs(AuxConformal, AuxGeographic, p.cgb, n));
  TRY_VOID(pj_auxlat_coeffs(AuxGeographic, AuxConformal, p.cbg, n));
  TRY_VOID(pj_auxlat_coeffs(AuxRectifying, AuxConformal, p.utg, n));
  TRY_VOID(pj_auxlat_coeffs(AuxConformal, AuxRectifying, p.gtu, n));
  p.qn = k0 * pj_rectifying_radius(n);
  p.rr = pj_rectifying_radius(n);
  p.e = ellipsoid.e;
  const double chi0 = pj_auxlat_convert(phi0, p.cbg, 6);
  const double mu0 = pj_auxlat_convert(chi0, p.gtu, 6);
  p.zb = -p.qn * mu0;
  return p;
}

ProjResult<std::unique_ptr<Operation>> make_ellipsoidal(TmercAlgo algo, const Ellipsoid& ellipsoid, double phi0,
                                                        double k0) {
  switch (algo) {
    case TmercAlgo::Approx:
      return std::unique_ptr<Operation>(std::make_unique<ApproxTmerc>(TRY(setup_approx(ellipsoid, phi0, k0))));
    case TmercAlgo::Exact:
      return std::unique_ptr<Operation>(std::make_unique<ExactTmerc>(TRY(setup_exact(ellipsoid, phi0, k0))));
    case TmercAlgo::Auto:
      return std::unique_ptr<Operation>(std::make_unique<AutoTmerc>(TRY(AutoTmerc::make(ellipsoid, phi0, k0))));
  }
  return fail(ProjError::IllegalParameterValue);
}

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  const Ellipsoid& el = ctx.ellipsoid;
  const TmercAlgo algo = TRY(get_algo_from_params(ctx.params, el.es, ctx.phi0, ctx.k0));
  if (el.es == 0) {
    SphericalTmerc p;
    p.esp = ctx.k0;
    p.ml0 = 0.5 * ctx.k0;
    p.phi0 = ctx.phi0;
    return ProjBuild::projection_ad(p);
  }
  switch (algo) {
    case TmercAlgo::Approx: return ProjBuild::projection_ad(TRY(setup_approx(el, ctx.phi0, ctx.k0)));
    case TmercAlgo::Exact: return ProjBuild::projection_ad(TRY(setup_exact(el, ctx.phi0, ctx.k0)));
    case TmercAlgo::Auto: return ProjBuild::projection_ad(TRY(AutoTmerc::make(el, ctx.phi0, ctx.k0)));
  }
  return fail(ProjError::IllegalParameterValue);
}

ProjResult<ProjBuild> make_etmerc(const ProjBuildContext& ctx) {
  if (ctx.ellipsoid.es == 0) return fail(ProjError::IllegalParameterValue);
  return ProjBuild::projection_ad(TRY(setup_exact(ctx.ellipsoid, ctx.phi0, ctx.k0)));
}

}  // namespace tmerc

}  // namespace tervane_projections::cylindrical
