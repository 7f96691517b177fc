/*
 * Spherical conic projections that share one frame: a parallel becomes an arc whose radius depends
 * on latitude alone, and a meridian a ray at angle n * lam from the apex at (0, rho_0). setup
 * turns the two parallels and the origin latitude into constants once; fwd and inv then switch on
 * the same kind, so a change to a radius formula has to be made in setup, fwd and inv together.
 */
#include <cmath>
#include <numbers>

#include "conic.hpp"
#include "debug_fields.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::conic {

namespace {
constexpr double kHalfPi = std::numbers::pi / 2;
constexpr double kEps10 = 1e-10;
// How far rounding may push the sine of a Tissot latitude past 1 before the
// point counts as off the map.
constexpr double kTissotSinSlack = 1e-12;

// Tissot's conic is equal-area: rho^2 falls linearly with sin phi. Like
// every radius of these cones it carries the sign of n, so that a cone of
// the southern hemisphere keeps north up. (rho_c - 2 sin phi) / n is never
// negative: |rho_c| = |n / cos del + cos del / n| >= 2, with the sign of n.
double tissot_rho(double rho_c, double n, double phi) {
  return std::copysign(std::sqrt((rho_c - 2 * std::sin(phi)) / n), n);
}

const char* type_name(SconicsType t) {
  switch (t) {
    case SconicsType::Euler: return "Euler";
    case SconicsType::Murd1: return "Murd1";
    case SconicsType::Murd2: return "Murd2";
    case SconicsType::Murd3: return "Murd3";
    case SconicsType::Pconic: return "Pconic";
    case SconicsType::Tissot: return "Tissot";
    case SconicsType::Vitk1: return "Vitk1";
  }
  return "?";
}
}  // namespace

ProjResult<Xy> Sconics::fwd(double lam, double phi) const {
  double rho;
  switch (kind) {
    case SconicsType::Murd2: rho = rho_c + std::tan(sig - phi); break;
    case SconicsType::Pconic: rho = c2 * (c1 - std::tan(phi - sig)); break;
    case SconicsType::Tissot: rho = tissot_rho(rho_c, n, phi); break;
    // Euler, Murd1, Murd3 and Vitk1 share this radius, linear in latitude, and differ only in the
    // constants from setup.
    default: rho = rho_c - phi; break;
  }
  const double nlam = n * lam;
  return Xy{rho * std::sin(nlam), rho_0 - rho * std::cos(nlam)};
}

ProjResult<Xy> Sconics::inv(double x, double y) const {
  double dy = rho_0 - y;
  double rho = std::hypot(x, dy);
  // hypot drops the sign the radius had in fwd, so all three values are flipped back. With n =
  // -0.5, lam = 0 and rho = -2, dy arrives as -2; unflipped, atan2 would give pi instead of 0.
  if (n < 0) {
    rho = -rho;
    x = -x;
    dy = -dy;
  }
  const double lam = std::atan2(x, dy) / n;
  double phi;
  switch (kind) {
    case SconicsType::Murd2: phi = sig - std::atan(rho - rho_c); break;
    case SconicsType::Pconic: phi = std::atan(c1 - rho / c2) + sig; break;
    case SconicsType::Tissot: {
      // Solves tissot_rho for sin phi; squaring makes the sign of rho irrelevant.
      const double s = (rho_c - n * rho * rho) / 2;
      // The negated comparison also turns away a NaN.
      if (!(std::fabs(s) <= 1 + kTissotSinSlack)) return fail(ProjError::OutsideProjectionDomain);
      phi = tervane_core::aasin(s);
      break;
    }
    default: phi = rho_c - rho; break;
  }
  return Xy{lam, phi};
}

std::string Sconics::fields() const {
  return DebugFields()
      .num("n", n)
      .num("rho_c", rho_c)
      .num("rho_0", rho_0)
      .num("sig", sig)
      .num("c1", c1)
      .num("c2", c2)
      .raw("kind", type_name(kind))
      .str();
}

namespace sconics {

ProjResult<ProjBuild> setup(const ProjBuildContext& ctx, SconicsType kind) {
  const auto& p = ctx.params;
  // Both parallels are required; their absence is reported as a bad value.
  if (!p.exists("lat_1") || !p.exists("lat_2")) return fail(ProjError::IllegalParameterValue);
  const double phi1 = p.get_dms("lat_1").value_or(0.0);
  const double phi2 = p.get_dms("lat_2").value_or(0.0);
  // Half the difference and the mean: parallels of 30 and 60 degrees give del = 15 and sig = 45.
  // Swapping them only changes the sign of del, and the constants below are even in del, so the
  // order does not matter.
  const double del = 0.5 * (phi2 - phi1);
  const double sig = 0.5 * (phi2 + phi1);
  // Equal parallels would make del a zero divisor in several kinds; parallels mirrored about the
  // equator, such as -30 and 30, make sig zero and its tangent or sine a zero divisor.
  if (std::fabs(del) < kEps10 || std::fabs(sig) < kEps10) return fail(ProjError::IllegalParameterValue);

  const double phi0 = ctx.phi0;
  Sconics out;
  out.n = 0;
  out.rho_c = 0;
  out.rho_0 = 0;
  out.sig = sig;
  out.c1 = 0;
  out.c2 = 0;
  out.kind = kind;
  // In each case rho_0 is the radius fwd computes at phi0, which puts the origin at y = 0.
  switch (kind) {
    case SconicsType::Euler:
      out.n = std::sin(sig) * std::sin(del) / del;
      out.rho_c = del / 2 / (std::tan(del / 2) * std::tan(sig)) + sig;
      out.rho_0 = out.rho_c - phi0;
      break;
    case SconicsType::Murd1:
      out.rho_c = std::sin(del) / (del * std::tan(sig)) + sig;
      out.rho_0 = out.rho_c - phi0;
      out.n = std::sin(sig);
      break;
    case SconicsType::Murd2: {
      const double cs = std::sqrt(std::cos(del));
      out.rho_c = cs / std::tan(sig);
      out.rho_0 = out.rho_c + std::tan(sig - phi0);
      out.n = std::sin(sig) * cs;
      break;
    }
    case SconicsType::Murd3:
      out.rho_c = del / (std::tan(sig) * std::tan(del)) + sig;
      out.rho_0 = out.rho_c - phi0;
      out.n = std::sin(sig) * std::sin(del) * std::tan(del) / (del * del);
      break;
    case SconicsType::Pconic:
      out.n = std::sin(sig);
      out.c2 = std::cos(del);
      out.c1 = 1 / std::tan(sig);
      // The tangent stays on one branch only within 90 degrees of sig: with sig at 45, an origin
      // at -60 is 105 away and is refused.
      if (std::fabs(phi0 - sig) - kEps10 >= kHalfPi) return fail(ProjError::IllegalParameterValue);
      out.rho_0 = out.c2 * (out.c1 - std::tan(phi0 - sig));
      out.rho_c = 0;
      break;
    case SconicsType::Tissot: {
      out.n = std::sin(sig);
      const double cs = std::cos(del);
      out.rho_c = out.n / cs + cs / out.n;
      // Needs n and rho_c already set.
      out.rho_0 = tissot_rho(out.rho_c, out.n, phi0);
      break;
    }
    case SconicsType::Vitk1: {
      const double cs = std::tan(del);
      out.n = cs * std::sin(sig) / del;
      out.rho_c = del / (cs * std::tan(sig)) + sig;
      out.rho_0 = out.rho_c - phi0;
      break;
    }
  }
  return ProjBuild::make<Sconics>(std::move(out));
}

}  // namespace sconics

}  // namespace tervane_projections::conic
