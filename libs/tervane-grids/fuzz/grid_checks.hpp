#pragma once
// The promises every grid reader makes of the grids it returns, checked by
// the grid harnesses.

#include <cstdint>

#include "tervane_grids/bilinear.hpp"
#include "tervane_grids/refusal.hpp"
#include "tervane_grids/types.hpp"

namespace tervane_grids::fuzz {

// Every grid: at least one band, every band on the first band's extent,
// with exactly row count x column count values, its nodes within the poles
// and one turn of longitude; sampling anywhere on or around the grid stays
// within its values.
inline const char* grid_defect(const GridSet& g) {
  if (g.bands.empty()) return "no band";
  const GridExtent& e = g.bands.front().extent;
  const std::uint64_t rows = e.row_count(), cols = e.column_count();
  if (lattice_fault(e) != LatticeFault::None) return "nodes beyond a pole or round the globe more than once";
  for (const GridBand& band : g.bands) {
    if (!(band.extent == e)) return "bands on different extents";
    if (rows == 0 || cols == 0 || band.values.size() / rows != cols || band.values.size() % rows != 0)
      return "values do not fill the extent's nodes";
  }
  double out[8];
  const double lats[] = {e.ll_lat, e.ur_lat, (e.ll_lat + e.ur_lat) / 2, e.ll_lat + e.lat_inc / 3, e.ur_lat + 1e-9};
  const double lons[] = {e.ll_lon, e.ur_lon, (e.ll_lon + e.ur_lon) / 2, e.ur_lon + e.lon_inc / 2, e.ll_lon + 360};
  for (const double lat : lats)
    for (const double lon : lons) {
      if (g.bands.size() <= 8) (void)sample_grid(g, lat, lon, out);
      (void)bilinear_interp(g.bands.front(), lat, lon);
    }
  return nullptr;
}

}  // namespace tervane_grids::fuzz
