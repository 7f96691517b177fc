#include <cmath>
#include <numbers>
#include <type_traits>

#include "../near_pole.hpp"
#include "conic.hpp"
#include "debug_fields.hpp"

namespace tervane_projections::conic {

namespace {
constexpr double kHalfPi = std::numbers::pi / 2;
constexpr double kEps10 = 1e-10;
constexpr double kEps7 = 1e-7;

// The plain authalic q for double, the dual form for the twin.
template <class T>
T qsfn(T sinphi, double e, double one_es) {
  if constexpr (std::is_same_v<T, double>) return tervane_core::pj_qsfn(sinphi, e, one_es);
  else return tervane_core::pj_qsfn_g(sinphi, e, one_es);
}
// q at the pole less q at |phi| (s = |sin phi|, its cosine c), written so
// that nothing cancels near the pole: 1 - s = c^2 / (1 + s), and
// atanh(e) - atanh(e s) = atanh(e (1 - s) / (1 - e^2 s)).
template <class T>
T q_below_pole(T s, T c, double e, double one_es) {
  using std::log;
  const T d = c * c / (1 + s);
  if (e == 0) return 2 * d;
  const T z = e * d / (1 - e * e * s);
  // 2 atanh(z) for the small z of the pole; the twin's dual numbers have no
  // atanh, and their value part is not what the twin is for.
  T two_atanh;
  if constexpr (std::is_same_v<T, double>) two_atanh = 2 * std::atanh(z);
  else two_atanh = log((1 + z) / (1 - z));
  return d * (1 + e * e * s) / (1 - e * e * s * s) + one_es * two_atanh / (2 * e);
}
}  // namespace

// r = C - n q. Towards a pole q nears +-qp, and C - n q is taken as
// (C -+ n qp) + -n (qp - |q|) with the second difference in closed form: at
// an apex (leac, or a standard parallel at the pole) r vanishes there, and
// the difference of two numbers near C lost centimetres.
template <class T>
T AlbersFormulas::radius2(T phi) const {
  using std::cos;
  using std::sin;
  using tervane_core::value_of;
  const T s = sin(phi);
  const double nq = ellips ? n : n2 / 2;
  if (std::fabs(value_of(s)) < 0.5) return ellips ? c - n * qsfn(s, e, one_es) : c - n2 * s;
  const T as = value_of(s) < 0 ? -s : s;
  const T d = q_below_pole(as, cos(phi), ellips ? e : 0.0, one_es);
  if (value_of(s) > 0) return c_north + nq * d;
  return c_south - nq * d;
}

template double AlbersFormulas::radius2(double) const;

template <class T>
ProjResult<GenericXy<T>> AlbersFormulas::fwd_generic(T lam, T phi) const {
  using std::cos;
  using std::sin;
  using std::sqrt;
  using tervane_core::value_of;
  const T r = radius2(phi);
  if (value_of(r) < 0) return fail(ProjError::OutsideProjectionDomain);
  const T rho = dd * sqrt(r);
  const T nlam = n * lam;
  return GenericXy<T>{rho * sin(nlam), rho0 - rho * cos(nlam)};
}

template ProjResult<GenericXy<double>> AlbersFormulas::fwd_generic(double, double) const;
template ProjResult<Dual2Xy> AlbersFormulas::fwd_generic(Dual2, Dual2) const;

ProjResult<Xy> AlbersFormulas::inv(double x, double y) const {
  double dy = rho0 - y;
  double rho = std::hypot(x, dy);
  if (rho == 0) return Xy{0.0, n > 0 ? kHalfPi : -kHalfPi};
  if (n < 0) {
    rho = -rho;
    x = -x;
    dy = -dy;
  }
  const double r2 = (rho / dd) * (rho / dd);
  const double q0 = c - r2;
  const double qpole = ellips ? qp : 1.0;
  const double q = ellips ? q0 / n : q0 / n2;
  // The authalic latitude from its sine and cosine: near a pole 1 - |sin|
  // comes from the distance to the pole's image, (r2 - (C -+ n qp)) / (n qp),
  // which at an apex keeps every digit that 1 - q / qp would lose.
  double beta;
  if (std::fabs(q) >= 0.5 * qpole) {
    const double nq = ellips ? n * qp : n2;
    const double u = q > 0 ? (r2 - c_north) / nq : (c_south - r2) / nq;
    if (u < 0) {
      // Beyond the pole's image by rounding only: the pole (the ellipsoid's
      // former tolerance on q was 1e-7, a kilometre of latitude).
      if (u < -kEps7) return fail(ProjError::OutsideProjectionDomain);
      beta = q < 0 ? -kHalfPi : kHalfPi;
    } else {
      beta = std::atan2(1 - u, std::sqrt(u * (2 - u)));
      if (q < 0) beta = -beta;
    }
  } else {
    beta = std::asin(q / qpole);
  }
  double phi = beta;
  if (ellips) {
    phi = tervane_core::pj_authalic_lat_inverse(beta, apa, qp);
    if (!std::isfinite(phi)) return fail(ProjError::OutsideProjectionDomain);
  }
  return Xy{std::atan2(x, dy) / n, phi};
}

std::string AlbersFormulas::fields() const {
  return FieldList()
      .num("ec", ec)
      .num("n", n)
      .num("c", c)
      .num("dd", dd)
      .num("n2", n2)
      .num("rho0", rho0)
      .num("qp", qp)
      .num("e", e)
      .num("one_es", one_es)
      .flag("ellips", ellips)
      .raw("apa", apa.debug())
      .str();
}

ProjResult<AlbersFormulas> albers_setup(double phi1, double phi2, const ProjBuildContext& ctx) {
  const auto& el = ctx.ellipsoid;
  const double sinphi1 = std::sin(phi1);
  const double cosphi1 = std::cos(phi1);
  AlbersFormulas f{};
  f.apa = TRY(tervane_core::pj_authalic_lat_compute_coeffs(el.n, el.e, el.es, el.one_es));
  f.qp = tervane_core::pj_qsfn(1.0, el.e, el.one_es);
  f.e = el.e;
  f.one_es = el.one_es;
  f.ellips = el.es > 0;
  const bool secant = std::fabs(phi1 - phi2) >= kEps10;
  const double phi0 = ctx.phi0;
  if (f.ellips) {
    const double es = el.es;
    const double m1 = cosphi1 / std::sqrt(1 - es * sinphi1 * sinphi1);
    const double ml1 = tervane_core::pj_qsfn(sinphi1, el.e, el.one_es);
    double n = sinphi1;
    if (secant) {
      const double sinphi2 = std::sin(phi2);
      const double m2 = std::cos(phi2) / std::sqrt(1 - es * sinphi2 * sinphi2);
      const bool pole1 = near_pole::at_pole(phi1);
      if (pole1 || near_pole::at_pole(phi2)) {
        // With one parallel at a pole (leac's, or aea's given there) q is
        // +-qp there, and n = -m^2 / (q - q_pole) of the other parallel is
        // taken with that difference in closed form: as a difference of two
        // numbers near qp it lost every digit next to the pole (at 89.999999
        // degrees points moved by a thousand kilometres).
        const double pole = pole1 ? phi1 : phi2;
        const double other = pole1 ? phi2 : phi1;
        const double m = pole1 ? m2 : m1;
        const double s = std::sin(other);
        const double below = q_below_pole(std::fabs(s), std::cos(other), el.e, el.one_es);
        const double towards = (pole > 0) == (s >= 0) ? -below : below - 2 * f.qp;
        n = -m * m / (pole > 0 ? towards : -towards);
      } else {
        const double ml2 = tervane_core::pj_qsfn(sinphi2, el.e, el.one_es);
        if (ml2 == ml1) return fail(ProjError::IllegalParameterValue);
        n = (m1 * m1 - m2 * m2) / (ml2 - ml1);
      }
      if (n == 0) return fail(ProjError::IllegalParameterValue);
    }
    f.n = n;
    f.ec = 1 - 0.5 * el.one_es * std::log((1 - el.e) / (1 + el.e)) / el.e;
    f.c = m1 * m1 + n * ml1;
    // C -+ n qp = m1^2 + n (q1 -+ qp), the difference taken in closed form:
    // at an apex (a standard parallel at the pole) it is 0 to the last bit.
    const double below = q_below_pole(std::fabs(sinphi1), cosphi1, el.e, el.one_es);
    f.c_north = m1 * m1 - n * (sinphi1 >= 0 ? below : 2 * f.qp - below);
    f.c_south = m1 * m1 + n * (sinphi1 <= 0 ? below : 2 * f.qp - below);
    f.dd = 1 / n;
    f.n2 = 0;
    f.rho0 = f.dd * std::sqrt(f.radius2(phi0));
  } else {
    double n = sinphi1;
    if (secant) n = (sinphi1 + std::sin(phi2)) / 2;
    f.n = n;
    f.n2 = 2 * n;
    f.c = cosphi1 * cosphi1 + sinphi1 * f.n2;
    const double below = q_below_pole(std::fabs(sinphi1), cosphi1, 0.0, 1.0) / 2;  // 1 - |sin phi1|
    f.c_north = cosphi1 * cosphi1 - f.n2 * (sinphi1 >= 0 ? below : 2 - below);
    f.c_south = cosphi1 * cosphi1 + f.n2 * (sinphi1 <= 0 ? below : 2 - below);
    f.dd = 1 / n;
    f.ec = 0;
    f.rho0 = f.dd * std::sqrt(f.radius2(phi0));
  }
  return f;
}

namespace aea {

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  const double phi1 = ctx.params.get_dms("lat_1").value_or(0.0);
  const double phi2 = ctx.params.get_dms("lat_2").value_or(0.0);
  if (std::fabs(phi1) > kHalfPi || std::fabs(phi2) > kHalfPi || std::fabs(phi1 + phi2) < kEps10) {
    return fail(ProjError::IllegalParameterValue);
  }
  return ProjBuild::projection_ad(Aea(TRY(albers_setup(phi1, phi2, ctx))));
}

}  // namespace aea

namespace leac {

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  const double phi2 = ctx.params.get_dms("lat_1").value_or(0.0);
  const double phi1 = ctx.params.get_bool("south") ? -kHalfPi : kHalfPi;
  // A standard parallel at the opposite pole leaves no cone.
  if (std::fabs(phi2) > kHalfPi || std::fabs(phi1 + phi2) < kEps10) return fail(ProjError::IllegalParameterValue);
  return ProjBuild::make<Leac>(TRY(albers_setup(phi1, phi2, ctx)));
}

}  // namespace leac

}  // namespace tervane_projections::conic
