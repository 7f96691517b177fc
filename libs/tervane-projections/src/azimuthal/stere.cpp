/*
 * Maps longitude and latitude to the stereographic plane and back, on the sphere directly and on
 * the ellipsoid by way of the conformal latitude. build_op chooses the aspect once and reduces the
 * set-up to a scale akm1 and the centre's sine and cosine; forward and inv then branch on the same
 * mode and spherical flag, so the two must stay in step. sinx1 and cosx1 stay 0 for the polar
 * aspects and the spherical equatorial one, which is why centre passes the aspect along with them.
 * The ellipsoid's polar aspects bypass the centre and work from the pole.
 */
#include "azimuthal/stere.hpp"

#include <cmath>
#include <numbers>
#include <type_traits>

#include "debug_fields.hpp"
#include "tervane_core/math/trig.hpp"
#include "tervane_core/autodiff.hpp"
#include "tervane_core/math/tsfn.hpp"

namespace tervane_projections::azimuthal::stere {

namespace {

using std::numbers::pi;
using tervane_core::value_of;

std::string_view name_of(Stere::Mode m) {
  switch (m) {
    case Stere::Mode::SPole: return "SPole";
    case Stere::Mode::NPole: return "NPole";
    case Stere::Mode::Obliq: return "Obliq";
    case Stere::Mode::Equit: return "Equit";
  }
  return "?";
}

// Conformal latitude of phi (sin phi supplied).
template <class T>
T conformal_lat(T phi, T sinphi, double e) {
  using std::atan;
  using std::pow;
  using std::tan;
  // With e = 0 the power is 1 and phi comes back unchanged. The unqualified calls let double use
  // the std functions and dual numbers their own.
  return 2 * atan(tan((phi + kHalfPi) / 2) * pow((1 - e * sinphi) / (1 + e * sinphi), e / 2)) - kHalfPi;
}

}  // namespace

Stere Stere::build_op(const tervane_core::Ellipsoid& el, double phi0, double k0, double lat_ts) {
  Stere s;
  s.spherical = el.es == 0.0;
  s.e = el.e;
  s.phi0 = phi0;
  const double e = el.e;
  if (std::fabs(std::fabs(phi0) - kHalfPi) < kEps10) {
    s.mode = phi0 < 0 ? Mode::SPole : Mode::NPole;
    // The sign of lat_ts is dropped, so 70 and -70 degrees give the same scale at either pole.
    const double ts = std::fabs(lat_ts);
    if (s.spherical) {
      // Chosen so that the parallel ts keeps its true radius cos ts: for 30 degrees 0.8660 /
      // 0.5774 = 1.5. At 90 degrees the quotient would be 0/0, so its limit 2 is used, and only
      // there does k0 enter.
      s.akm1 = std::fabs(ts - kHalfPi) >= kEps10 ? std::cos(lat_ts) / std::tan(pi / 4 - ts / 2) : 2 * k0;
    } else if (std::fabs(ts - kHalfPi) < kEps10) {
      // The ellipsoid's limit at the pole; with e = 0 the root is 1 and this too becomes 2 k0.
      s.akm1 = 2 * k0 / std::sqrt(std::pow(1 + e, 1 + e) * std::pow(1 - e, 1 - e));
    } else {
      const double sints = std::sin(ts);
      const double es_sin = e * sints;
      // The parallel's true radius divided by its pj_tsfn value, so that akm1 times pj_tsfn in
      // forward gives back that radius at ts.
      s.akm1 = std::cos(lat_ts) / tervane_core::pj_tsfn(ts, sints, e) / std::sqrt(1 - es_sin * es_sin);
    }
    return s;
  }
  s.mode = std::fabs(phi0) > kEps10 ? Mode::Obliq : Mode::Equit;
  if (s.spherical) {
    s.akm1 = 2 * k0;
    if (s.mode == Mode::Obliq) {
      s.sinx1 = std::sin(phi0);
      s.cosx1 = std::cos(phi0);
    }
  } else {
    const double sinphi0 = std::sin(phi0);
    // The centre moves to the conformal sphere as well. This is done for the equatorial aspect
    // too, because forward divides by cosx1.
    const double x1 = conformal_lat(phi0, sinphi0, e);
    s.sinx1 = std::sin(x1);
    s.cosx1 = std::cos(x1);
    const double es_sin = e * sinphi0;
    // Twice k0 times the radius of the centre's parallel. Divided by cosx1 and by 1 + cos c = 2 in
    // forward, it leaves k0 at an equatorial centre.
    s.akm1 = 2 * k0 * std::cos(phi0) / std::sqrt(1 - es_sin * es_sin);
  }
  return s;
}

// The centre of each aspect on the sphere, or on the conformal sphere.
Centre Stere::centre() const {
  using Aspect = azimuthal::Mode;
  const Aspect aspect = mode == Mode::NPole   ? Aspect::NPole
                        : mode == Mode::SPole ? Aspect::SPole
                        : mode == Mode::Equit ? Aspect::Equit
                                              : Aspect::Obliq;
  return centre_of(aspect, sinx1, cosx1);
}

// Written once for the plain forward and the twin, which share every test.
// Every aspect is rho = akm1 tan(c/2) along the azimuth, c the angular
// distance from the centre on the sphere or the conformal sphere, written as
// x = akm1 X / (1 + cos c) with X = sin c times the azimuth's east component.
template <class T>
ProjResult<tervane_core::GenericXy<T>> Stere::forward(T lam, T phi) const {
  using std::cos;
  using std::sin;
  using Out = tervane_core::GenericXy<T>;
  const T sinlam = sin(lam);
  const T coslam = cos(lam);
  if (spherical) {
    const Bearing<T> b = bearing(sinlam, coslam, sin(phi), cos(phi), centre());
    // At the antipode 1 + cos c is 0, so the test has to precede the division.
    if (at_antipode(b)) return fail(ProjError::OutsideProjectionDomain);
    const T k = akm1 / one_plus_cos(b);
    return Out{k * b.x, k * b.y};
  }
  const T sinphi = sin(phi);
  switch (mode) {
    case Mode::Equit:
    case Mode::Obliq: {
      // Here x is the conformal latitude, not an easting.
      const T x = conformal_lat(phi, sinphi, e);
      const Bearing<T> b = bearing(sinlam, coslam, sin(x), cos(x), centre());
      if (at_antipode(b)) return fail(ProjError::OutsideProjectionDomain);
      const T a = akm1 / (cosx1 * one_plus_cos(b));
      return Out{a * b.x, a * b.y};
    }
    case Mode::NPole:
    case Mode::SPole:
      break;
  }
  T p = phi;
  T sp = sinphi;
  T cl = coslam;
  // The south aspect is computed as the north one mirrored in the equator. Flipping cl as well
  // makes lam = 0 point to positive y, where in the north it points to negative y.
  if (mode == Mode::SPole) {
    p = -p;
    sp = -sp;
    cl = -cl;
  }
  // The pole opposite the centre maps to infinity; at the pole itself the
  // formula would return a large finite number made of rounding errors.
  if (std::fabs(value_of(p) + kHalfPi) < 1e-15) return fail(ProjError::OutsideProjectionDomain);
  T r = 0.0;
  // At the centre pole r keeps its exact 0 instead of a rounding remainder from pj_tsfn.
  if (std::fabs(value_of(p) - kHalfPi) >= 1e-15) {
    if constexpr (std::is_same_v<T, double>) r = akm1 * tervane_core::pj_tsfn(p, sp, e);
    else r = akm1 * tervane_core::pj_tsfn_g(p, sp, e);
  }
  return Out{r * sinlam, -r * cl};
}

ProjResult<Xy> Stere::fwd(double lam, double phi) const { return forward(lam, phi); }

ProjResult<tervane_core::Dual2Xy> Stere::project_fwd_dual2(tervane_core::Dual2 lam,
                                                           tervane_core::Dual2 phi) const {
  return forward(lam, phi);
}

ProjResult<tervane_core::Dual2Xy> Stere::project_inv_dual2(tervane_core::Dual2, tervane_core::Dual2) const {
  return fail(ProjError::NotSupported);
}

ProjResult<Xy> Stere::inv(double x, double y) const {
  const double rho = std::hypot(x, y);
  if (spherical) {
    // The centre has no azimuth, so it is answered before anything is divided by rho.
    if (rho == 0) return Xy{0.0, phi0};
    const double c = 2 * std::atan(rho / akm1);
    return point_at(std::sin(c), std::cos(c), x, y, rho, centre());
  }
  double t;
  double phi_l;
  double lam;
  double halfpi;
  double halfe;
  if (mode == Mode::Obliq || mode == Mode::Equit) {
    double chi = phi0;
    lam = 0;
    if (rho != 0) {
      // cosx1 cancels the division by it in forward, leaving tan(c/2) as the quotient.
      const double c = 2 * std::atan2(rho * cosx1, akm1);
      const Xy p = point_at(std::sin(c), std::cos(c), x, y, rho, centre());
      lam = p[0];
      chi = p[1];
    } else {
      // The loop below starts from a conformal latitude, so the centre's is recovered here; phi0
      // is the geodetic one.
      chi = std::atan2(sinx1, cosx1);
    }
    phi_l = chi;
    t = std::tan((kHalfPi + chi) / 2);
    halfpi = kHalfPi;
    halfe = e / 2;
  } else {
    // Undoes the minus sign of the north aspect's y, so that atan2(x, y) gives lam for both poles.
    if (mode == Mode::NPole) y = -y;
    // The negative t goes with the negated halfpi and halfe below: together they turn the loop's
    // formula into pi/2 - 2 atan(...), so one loop serves all aspects.
    t = -rho / akm1;
    // This start lies past the pole by as much as the point lies short of it, but the first pass
    // uses only its sine, which is the same for both.
    phi_l = kHalfPi - 2 * std::atan(t);
    lam = (x == 0 && y == 0) ? 0.0 : std::atan2(x, y);
    halfpi = -kHalfPi;
    halfe = -e / 2;
  }
  // The latitude from the conformal one: each pass gains a factor of about
  // e^2, so that 1e-14 is reached in a handful.
  for (int i = 0; i < 15; ++i) {
    const double esin = e * std::sin(phi_l);
    double phi = 2 * std::atan(t * std::pow((1 + esin) / (1 - esin), halfe)) - halfpi;
    if (std::fabs(phi_l - phi) < 1e-14) {
      // Only the returned value is mirrored back to the south; the iteration itself must stay in
      // the northern frame.
      if (mode == Mode::SPole) phi = -phi;
      return Xy{lam, phi};
    }
    phi_l = phi;
  }
  // Reached when 15 passes do not settle, which includes a NaN, since it fails the comparison each
  // time.
  return fail(ProjError::OutsideProjectionDomain);
}

std::string Stere::fields() const {
  return FieldList{}
      .raw("mode", name_of(mode))
      .flag("spherical", spherical)
      .num("e", e)
      .num("akm1", akm1)
      .num("sinx1", sinx1)
      .num("cosx1", cosx1)
      .num("phi0", phi0)
      .str();
}

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  double lat_ts = kHalfPi;
  // A missing or unreadable lat_ts becomes 90 degrees, the case in which k0 sets the scale at the
  // pole.
  if (ctx.params.exists("lat_ts")) lat_ts = ctx.params.get_dms("lat_ts").value_or(kHalfPi);
  return ProjBuild::projection_ad(Stere::build_op(ctx.ellipsoid, ctx.phi0, ctx.k0, lat_ts));
}

}  // namespace tervane_projections::azimuthal::stere
