#include "tervane_grids/bilinear.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "support/numeric.hpp"

namespace tervane_grids {
namespace {

constexpr double kLonTolerance = 1e-7;

// What the sampling derives from an extent alone.
struct Lattice {
  std::uint64_t rows;
  std::uint64_t columns;
  bool global;  // covers the whole circle of longitude
  double east;  // the easternmost longitude still on the band
};

Lattice lattice(const GridExtent& e) noexcept {
  Lattice g;
  g.rows = e.row_count();
  g.columns = e.column_count();
  g.global = (e.ur_lon - e.ll_lon) + e.lon_inc >= 359.9999999;
  // A global band reaches one spacing past its last column, where it wraps;
  // but no further than a full turn: a band whose last column repeats the
  // first meridian would otherwise take the cell between the two copies of
  // that meridian for the one east of it.
  g.east = g.global ? std::min(e.ll_lon + e.lon_inc * static_cast<double>(g.columns), e.ll_lon + 360) : e.ur_lon;
  return g;
}

// The longitude moved by one turn where that brings it onto the band; NaN
// compares false everywhere and so stays off the band.
double place(const GridExtent& e, const Lattice& g, double lon) noexcept {
  if (lon < e.ll_lon && lon + 360 <= g.east + kLonTolerance) return lon + 360;
  if (lon > g.east && lon - 360 >= e.ll_lon - kLonTolerance) return lon - 360;
  return lon;
}

bool inside(const GridExtent& e, const Lattice& g, double lat, double placed_lon) noexcept {
  return e.ll_lon - kLonTolerance <= placed_lon && placed_lon <= g.east + kLonTolerance && e.ll_lat <= lat &&
         lat <= e.ur_lat;
}

// The four corner nodes around a point and their weights; the same for
// every band that shares the extent.
struct Cell {
  std::uint64_t i00, i01, i10, i11;
  double w00, w01, w10, w11;
};

// The floor of a quotient as an index; negative values give 0.
std::uint64_t floor_index(double f) noexcept {
  return f < 0 ? 0 : support::saturating_cast<std::uint64_t>(std::floor(f));
}

bool node_index(std::uint64_t row, std::uint64_t col, std::uint64_t columns, std::uint64_t& index) noexcept {
  return !__builtin_mul_overflow(row, columns, &index) && !__builtin_add_overflow(index, col, &index);
}

std::optional<Cell> locate(const GridExtent& e, const Lattice& g, double lat, double placed_lon) noexcept {
  const double fx = (placed_lon - e.ll_lon) / e.lon_inc;
  const double fy = (e.ur_lat - lat) / e.lat_inc;  // rows count from the north
  if (g.rows == 0) return std::nullopt;
  const std::uint64_t col0 = std::min(floor_index(fx), g.columns == 0 ? 0 : g.columns - 1);
  const std::uint64_t row0 = floor_index(fy);
  if (col0 >= g.columns || row0 >= g.rows) return std::nullopt;
  const std::uint64_t row1 = std::min(row0 + 1, g.rows - 1);
  const std::uint64_t col1 = (col0 + 1 >= g.columns && g.global) ? 0 : std::min(col0 + 1, g.columns - 1);

  Cell c;
  if (!node_index(row0, col0, g.columns, c.i00) || !node_index(row0, col1, g.columns, c.i01) ||
      !node_index(row1, col0, g.columns, c.i10) || !node_index(row1, col1, g.columns, c.i11)) {
    return std::nullopt;
  }
  // Inside the tolerance margins tx may lie a little outside 0..1.
  const double tx = fx - static_cast<double>(col0);
  const double ty = fy - static_cast<double>(row0);
  c.w00 = (1 - tx) * (1 - ty);
  c.w01 = tx * (1 - ty);
  c.w10 = (1 - tx) * ty;
  c.w11 = tx * ty;
  return c;
}

std::optional<double> combine(const GridBand& band, const Cell& c) noexcept {
  const std::size_t n = band.values.size();
  if (c.i00 >= n || c.i01 >= n || c.i10 >= n || c.i11 >= n) return std::nullopt;
  const double z00 = band.values[c.i00];
  const double z01 = band.values[c.i01];
  const double z10 = band.values[c.i10];
  const double z11 = band.values[c.i11];
  // A corner without data spoils the cell even where its weight is zero.
  if (!std::isfinite(z00) || !std::isfinite(z01) || !std::isfinite(z10) || !std::isfinite(z11)) return std::nullopt;
  return ((c.w00 * z00 + c.w01 * z01) + c.w10 * z10) + c.w11 * z11;
}

}  // namespace

std::optional<double> bilinear_interp(const GridBand& band, double lat, double lon) noexcept {
  const GridExtent& e = band.extent;
  const Lattice g = lattice(e);
  const double placed = place(e, g, lon);
  if (!inside(e, g, lat, placed)) return std::nullopt;
  const auto cell = locate(e, g, lat, placed);
  if (!cell) return std::nullopt;
  return combine(band, *cell);
}

bool sample_grid(const GridSet& grid, double lat, double lon, std::span<double> out) noexcept {
  if (grid.bands.empty() || out.size() < grid.bands.size()) return false;
  const GridExtent& e0 = grid.bands.front().extent;
  const Lattice g0 = lattice(e0);
  const double placed = place(e0, g0, lon);
  if (!inside(e0, g0, lat, placed)) return false;

  // Bands that share the first band's extent share its lattice and, for the
  // same placed longitude, its cell: both are worked out once.
  std::optional<Cell> cell;
  double cell_lon = 0;
  for (std::size_t i = 0; i < grid.bands.size(); ++i) {
    const GridBand& band = grid.bands[i];
    std::optional<double> v;
    if (band.extent == e0) {
      const double again = place(e0, g0, placed);
      if (!inside(e0, g0, lat, again)) return false;
      if (!cell || cell_lon != again) {
        cell = locate(e0, g0, lat, again);
        cell_lon = again;
        if (!cell) return false;
      }
      v = combine(band, *cell);
    } else {
      v = bilinear_interp(band, lat, placed);
    }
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
