/*
 * Builds a transverse Mercator setup for one UTM zone and finds the zone of a longitude. Zone
 * numbers run from 1 to 60, but make works with an index from 0; without "zone" it derives that
 * from lon_0, or from longitude 0.
 */
#include <cmath>

#include "support/numeric.hpp"
#include "tervane_projections/utm_zone.hpp"
#include "tmerc.hpp"

namespace tervane_projections::cylindrical::utm {

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kK0 = 0.9996;
}  // namespace

ProjResult<ProjBuild> make(const ProjBuildContext& ctx) {
  const Ellipsoid& el = ctx.ellipsoid;
  if (el.es == 0) return fail(ProjError::IllegalParameterValue);

  const double y0 = ctx.params.get_bool("south") ? 10000000.0 : 0.0;

  std::int64_t zone_index;
  if (ctx.params.exists("zone")) {
    auto zone = ctx.params.get_int("zone");
    if (!zone || !is_utm_zone(*zone)) return fail(ProjError::illegal_parameter_value("zone"));
    zone_index = *zone - 1;
  } else {
    zone_index = utm_zone_of_longitude(ctx.params.get_dms("lon_0").value_or(0.0)) - 1;
  }

  const TmercAlgo algo = TRY(tmerc::get_algo_from_params(ctx.params, el.es, 0.0, kK0));
  ProjBuild b = ProjBuild::projection(TRY(tmerc::make_ellipsoidal(algo, el, 0.0, kK0)));
  // Central meridian in radians: zone 31 has index 30, so 30.5 * 6 - 180 gives 3 degrees east.
  b.lam0 = (static_cast<double>(zone_index) + 0.5) * kPi / 30 - kPi;
  b.k0 = kK0;
  b.x0 = 500000.0;
  b.y0 = y0;
  b.phi0 = 0.0;
  return b;
}

}  // namespace tervane_projections::cylindrical::utm

namespace tervane_projections {

std::int64_t utm_zone_of_longitude(double lon) noexcept {
  constexpr double kPi = 3.141592653589793;
  // The bound is pi plus 1e-12, so longitude 180 is not wrapped to -180: its index 60 is clamped
  // to 59, giving zone 60 instead of 1.
  if (std::fabs(lon) >= 3.141592653590793) lon = (lon + kPi) - 2 * kPi * std::floor((lon + kPi) / (2 * kPi)) - kPi;
  const auto index = support::saturating_cast<std::int64_t>(std::floor((lon + kPi) * 30 / kPi));
  return (index < 0 ? 0 : index > 59 ? 59 : index) + 1;
}

}  // namespace tervane_projections
