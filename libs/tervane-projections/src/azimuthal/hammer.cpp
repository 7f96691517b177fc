// Hammer projection (sphere) and its generalisation by W and M: W scales the
// longitude before the azimuthal equal-area formula and M stretches the
// result along x and shrinks it along y, keeping areas.

#include <cmath>
#include <numbers>

#include "azimuthal/azimuthal.hpp"
#include "debug_fields.hpp"
#include "tervane_core/math/trig.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::hammer {

namespace {

class Hammer final : public Projection<Hammer> {
 public:
  static constexpr const char* kName = "Hammer";

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double cosphi = std::cos(phi);
    const double c = cosphi * std::cos(w * lam);
    if (1 + c == 0) return fail(ProjError::OutsideProjectionDomain);
    const double d = std::sqrt(2 / (1 + c));
    return Xy{m * d * cosphi * std::sin(w * lam), rm * d * std::sin(phi)};
  }

  // The forward with M is the one with M = 1 followed by (x M, y / M), so
  // the inverse undoes that first.
  ProjResult<Xy> inv(double x, double y) const {
    const double x1 = x * rm;
    const double y1 = y / rm;
    const double z2 = 1 - 0.25 * w * w * x1 * x1 - 0.25 * y1 * y1;
    // Beyond the circle z2 < 0 no point of the globe maps here.
    if (!(z2 >= 0)) return fail(ProjError::OutsideProjectionDomain);
    const double z = std::sqrt(z2);
    // d is cos(phi) cos(w lam) of the point sought; at the poles it vanishes
    // with w x z, and its sign is a matter of rounding there (it would turn
    // longitude 0 into 2 pi), so that within 1e-12 of a pole it counts as 0.
    const double d0 = 2 * z * z - 1;
    const double d = std::fabs(d0) < 1e-12 && std::fabs(w * x1 * z) < 1e-12 ? 0 : d0;
    const double lam = tervane_core::aatan2(w * x1 * z, d) / w;
    // Outside the outline (for W = 1/2 where d < 0) the longitude comes out
    // beyond +-pi.
    if (std::fabs(lam) - kEps10 > std::numbers::pi) return fail(ProjError::OutsideProjectionDomain);
    // sin phi = y z and cos phi = hypot(w x z, d): the latitude from both,
    // not from an arcsine near the poles.
    return Xy{lam, std::atan2(y1 * z, std::hypot(w * x1 * z, d0))};
  }

  std::string fields() const { return FieldList{}.num("w", w).num("m", m).num("rm", rm).str(); }

  double w = 0.5;
  double m = 1;
  double rm = 1;
};

// The magnitude of W or M, or `fallback` when the key is absent. A value that
// is present must be a non-zero number.
ProjResult<double> read_factor(const ProjParamLookup& params, std::string_view name, double fallback) {
  if (!params.exists(name)) return fallback;
  const double v = std::fabs(params.get_f64(name).value_or(0.0));
  if (!(v > 0)) return fail(ProjError::IllegalParameterValue);
  return v;
}

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  auto w = read_factor(ctx.params, "W", 0.5);
  if (!w) return fail(std::move(w).error());
  auto big_m = read_factor(ctx.params, "M", 1.0);
  if (!big_m) return fail(std::move(big_m).error());
  Hammer h;
  h.w = *w;
  h.m = *big_m / *w;
  h.rm = 1 / *big_m;
  return ProjBuild::make<Hammer>(std::move(h));
}

}  // namespace tervane_projections::azimuthal::hammer
