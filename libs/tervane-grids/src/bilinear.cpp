#include "tervane_grids/bilinear.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "support/numeric.hpp"

namespace tervane_grids {
namespace {

constexpr double kLonTolerance = 1e-7;

struct Placement {
  double lon;  // the longitude moved onto the band, if a turn helps
  double east;  // the easternmost longitude still on the band
  std::uint64_t columns;
  bool global;
  bool inside;
};

Placement place(const GridExtent& e, double lat, double lon) noexcept {
  Placement p;
  p.columns = e.column_count();
  p.global = (e.ur_lon - e.ll_lon) + e.lon_inc >= 359.9999999;
  p.east = p.global ? e.ll_lon + e.lon_inc * static_cast<double>(p.columns) : e.ur_lon;
  p.lon = lon;
  if (lon < e.ll_lon && lon + 360 <= p.east + kLonTolerance) {
    p.lon = lon + 360;
  } else if (lon > p.east && lon - 360 >= e.ll_lon - kLonTolerance) {
    p.lon = lon - 360;
  }
  p.inside = e.ll_lon - kLonTolerance <= p.lon && p.lon <= p.east + kLonTolerance && e.ll_lat <= lat &&
             lat <= e.ur_lat;
  return p;
}

// Node (row, col) widened to double; nothing when its index lies beyond the
// values or does not fit in 64 bits.
std::optional<double> node(const GridBand& band, std::uint64_t row, std::uint64_t col, std::uint64_t columns) noexcept {
  std::uint64_t index;
  if (__builtin_mul_overflow(row, columns, &index) || __builtin_add_overflow(index, col, &index)) return std::nullopt;
  if (index >= band.values.size()) return std::nullopt;
  return static_cast<double>(band.values[index]);
}

// The floor of a non-negative quotient as an index; negative values give 0.
std::uint64_t floor_index(double f) noexcept { return f < 0 ? 0 : support::saturating_cast<std::uint64_t>(std::floor(f)); }

}  // namespace

std::optional<double> bilinear_interp(const GridBand& band, double lat, double lon) noexcept {
  const GridExtent& e = band.extent;
  const Placement p = place(e, lat, lon);
  if (!p.inside) return std::nullopt;

  const double fx = (p.lon - e.ll_lon) / e.lon_inc;
  const double fy = (e.ur_lat - lat) / e.lat_inc;  // rows count from the north
  const std::uint64_t rows = e.row_count();
  if (rows == 0) return std::nullopt;
  const std::uint64_t columns = p.columns;

  const std::uint64_t col0 = std::min(floor_index(fx), columns == 0 ? 0 : columns - 1);
  const std::uint64_t row0 = floor_index(fy);
  if (col0 >= columns || row0 >= rows) return std::nullopt;
  const std::uint64_t row1 = std::min(row0 + 1, rows - 1);
  const std::uint64_t col1 = (col0 + 1 >= columns && p.global) ? 0 : std::min(col0 + 1, columns - 1);

  const auto z00 = node(band, row0, col0, columns);
  const auto z01 = node(band, row0, col1, columns);
  const auto z10 = node(band, row1, col0, columns);
  const auto z11 = node(band, row1, col1, columns);
  if (!z00 || !z01 || !z10 || !z11) return std::nullopt;
  if (!std::isfinite(*z00) || !std::isfinite(*z01) || !std::isfinite(*z10) || !std::isfinite(*z11)) {
    return std::nullopt;
  }

  const double tx = fx - static_cast<double>(col0);
  const double ty = fy - static_cast<double>(row0);
  const double w00 = (1 - tx) * (1 - ty);
  const double w01 = tx * (1 - ty);
  const double w10 = (1 - tx) * ty;
  const double w11 = tx * ty;
  return ((w00 * *z00 + w01 * *z01) + w10 * *z10) + w11 * *z11;
}

bool sample_grid(const GridSet& grid, double lat, double lon, std::span<double> out) noexcept {
  if (grid.bands.empty() || out.size() < grid.bands.size()) return false;
  const Placement p = place(grid.bands.front().extent, lat, lon);
  if (!p.inside) return false;
  for (std::size_t i = 0; i < grid.bands.size(); ++i) {
    const auto v = bilinear_interp(grid.bands[i], lat, p.lon);
    if (!v) return false;
    out[i] = *v;
  }
  return true;
}

std::optional<std::vector<double>> sample_grid(const GridSet& grid, double lat, double lon) {
  std::vector<double> values(grid.bands.size());
  if (!sample_grid(grid, lat, lon, std::span<double>(values))) return std::nullopt;
  return values;
}

}  // namespace tervane_grids
