/*
 * Maps geographic coordinates to a conformal sphere and back. pj_gauss_ini derives the constants
 * for an origin latitude, and the forward and inverse functions then read them without changing
 * them. The forward mapping is closed form, while the inverse has to iterate.
 */
#include "tervane_core/math/gauss.hpp"

#include <cmath>
#include <numbers>

#include "support/numeric.hpp"

namespace tervane_core {
namespace {
constexpr double kFortPi = std::numbers::pi / 4;
constexpr double kHalfPi = std::numbers::pi / 2;

double srat(double esinp, double ratexp) { return std::pow((1 - esinp) / (1 + esinp), ratexp); }
}  // namespace

ProjResult<GaussSetup> pj_gauss_ini(double e, double phi0) {
  const double es = e * e;
  const double s = std::sin(phi0);
  const double cos_phi0 = std::cos(phi0);
  const double c = cos_phi0 * cos_phi0;
  const double C2 = 1 + es * c * c / (1 - es);
  if (C2 == 0) return fail(ProjError::IllegalParameterValue);
  GaussSetup out{};
  Gauss& g = out.gauss;
  g.e = e;
  g.c = std::sqrt(C2);
  out.chi0 = conformal_sphere_latitude(s, cos_phi0, es, 1 - es);
  g.ratexp = 0.5 * g.c * e;
  const double sr = srat(e * s, g.ratexp);
  if (sr == 0) return fail(ProjError::IllegalParameterValue);
  // Near the south pole both tangents tend to zero and their quotient would be meaningless.
  if (0.5 * phi0 + kFortPi < 1e-10) {
    g.k = 1 / sr;
  } else {
    // Chosen so that pj_gauss sends phi0 exactly to chi0, apart from rounding.
    g.k = std::tan(0.5 * out.chi0 + kFortPi) / (std::pow(std::tan(0.5 * phi0 + kFortPi), g.c) * sr);
  }
  // The geometric mean of the two radii of curvature at phi0, for a semi-major axis of 1.
  out.rc = std::sqrt(1 - es) / (1 - es * s * s);
  return out;
}

Xy pj_gauss(double lam, double phi, const Gauss& g) noexcept {
  const double y = 2 * std::atan(g.k * std::pow(std::tan(0.5 * phi + kFortPi), g.c) *
                                 srat(g.e * std::sin(phi), g.ratexp)) -
                   kHalfPi;
  return {g.c * lam, y};
}

// k and the power c can be undone directly, but the eccentricity factor depends on the unknown
// latitude. It is therefore evaluated at the previous estimate until two estimates agree; 20
// passes without agreement give NoConvergence.
ProjResult<Xy> pj_inv_gauss(double lam, double phi, const Gauss& g) {
  constexpr int kMaxPasses = 20;
  constexpr double kTol = 1e-14;
  const double lam_e = lam / g.c;
  const double num = std::pow(std::tan(0.5 * phi + kFortPi) / g.k, 1 / g.c);
  double p = phi;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const double next = 2 * std::atan(num * srat(g.e * std::sin(p), -0.5 * g.e)) - kHalfPi;
    if (std::fabs(next - p) < kTol) return Xy{lam_e, next};
    p = next;
  }
  return fail(ProjError::NoConvergence);
}

std::string Gauss::debug() const {
  std::string out = "Gauss { c: ";
  support::append_f64_shortest(out, c);
  out += ", k: ";
  support::append_f64_shortest(out, k);
  out += ", e: ";
  support::append_f64_shortest(out, e);
  out += ", ratexp: ";
  support::append_f64_shortest(out, ratexp);
  out += " }";
  return out;
}

}  // namespace tervane_core
