#pragma once
// Pieces shared by the grid-shift steps: the time gate of hgridshift and
// vgridshift, the sampling choice of the generic gridshift step, and the
// recognition of GeoTIFF files by their signature.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tervane_grids/types.hpp"
#include "tervane_transformations/build.hpp"
#include "tervane_transformations/grid_resolution.hpp"

namespace tervane_transformations::transformations::gridshift {

// Limits the application of a grid to coordinates older than t_epoch when
// t_final lies after it. 0 stands for an unset limit.
struct TimeGate {
  double t_epoch = 0.0;
  double t_final = 0.0;

  // Whether a coordinate of time t is shifted: always when a limit is
  // unset, else when t < t_epoch < t_final (a NaN time is not).
  bool applies(double t) const noexcept {
    return t_epoch == 0.0 || t_final == 0.0 || (t < t_epoch && t_final > t_epoch);
  }
};

// `t_epoch` and `t_final` of a step; `t_final` may be "now", the current
// UTC date as a decimal year (day of the year over 365).
TimeGate parse_time_gate(const TransParamLookup& params);

// A decimal year for a count of whole days since 1970-01-01, proleptic
// Gregorian: year + (day of the year counted from 0) / 365.
double decimal_year_of_days(std::int64_t days_since_epoch) noexcept;

enum class Interpolation : std::uint8_t { Bilinear = 0, Biquadratic = 1 };

// One value per band at (lat, lon) in degrees, or nothing off the grid or
// next to a node without data. Biquadratic interpolation fits a parabola
// through a 3 x 3 window of nodes; bands too narrow for it are sampled
// bilinearly.
std::optional<std::vector<double>> sample_with(Interpolation interp, const tervane_grids::GridSet& grid, double lat,
                                               double lon);

// "II*\0" or "MM\0*" at the start of at least four bytes.
bool has_tiff_signature(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace tervane_transformations::transformations::gridshift
