#pragma once
// Conversions: steps that change the form of a coordinate without changing
// its datum (geocentric, axis order, units, the push/pop stack, ...).

#include <optional>
#include <string_view>

#include "tervane_transformations/build.hpp"

namespace tervane_transformations::conversions {

// The conversion named `name`: nothing when no conversion has that name,
// otherwise its constructor's result, error included.
std::optional<ProjResult<TransBuild>> build(std::string_view name, const TransBuildContext& ctx);

namespace axisswap {
// `order` (2 to 4 signed 1-based indices) or `axis` (three of e, w, n, s, u, d).
ProjResult<TransBuild> new_(const TransBuildContext& ctx);
}  // namespace axisswap

namespace unitconvert {
// `xy_in`, `xy_out`, `z_in`, `z_out` (unit ids or factors), `t_in`, `t_out`.
ProjResult<TransBuild> new_(const TransBuildContext& ctx);

enum class TimeUnit { Mjd, DecimalYear, GpsWeek, YyyyMmDd };

// A time in `unit` as a modified Julian date, and back. Calendar dates use
// the proleptic Gregorian calendar. Values too large for a calendar year or
// day to be resolved, and non-finite calendar values, give NaN; a decimal
// year beyond +-10000 or NaN gives MJD 0.
double to_mjd(TimeUnit unit, double v) noexcept;
double from_mjd(TimeUnit unit, double m) noexcept;
}  // namespace unitconvert

namespace push_pop {
// Flags `v_1` to `v_4` choose the components; none of them means all four.
ProjResult<TransBuild> new_push(const TransBuildContext& ctx);
ProjResult<TransBuild> new_pop(const TransBuildContext& ctx);
}  // namespace push_pop

namespace topocentric {
// Origin as `X_0`, `Y_0`, `Z_0` or as `lon_0`, `lat_0` and optional `h_0`.
ProjResult<TransBuild> new_(const TransBuildContext& ctx);
}  // namespace topocentric

}  // namespace tervane_transformations::conversions
