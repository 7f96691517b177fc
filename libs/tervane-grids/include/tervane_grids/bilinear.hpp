#pragma once
// Bilinear interpolation of grid bands at a geographic position (degrees).
//
// A longitude is moved by at most one turn (+-360) when that brings it onto
// the band; a band that covers the whole circle reaches one spacing past its
// last column and wraps to its first. Points west or east of a band are
// accepted within 1e-7 degrees (slight extrapolation); latitude has no
// tolerance. A point next to a node without data (NaN or infinite) gives
// nothing, even where that node's weight is zero.

#include <optional>
#include <span>
#include <vector>

#include "tervane_grids/types.hpp"

namespace tervane_grids {

// The value of one band, or nothing when the point is off the band or a
// corner of its cell has no data.
std::optional<double> bilinear_interp(const GridBand& band, double lat, double lon) noexcept;

// One value per band, in band order, or nothing when the point is off the
// first band's extent or any band gives nothing. A grid without bands gives
// nothing.
std::optional<std::vector<double>> sample_grid(const GridSet& grid, double lat, double lon);

// The same without allocating: writes one value per band to out[0 ..
// bands.size()) and returns true, or returns false when the allocating form
// would give nothing or `out` is shorter than the band list. On false the
// contents of `out` are unspecified.
bool sample_grid(const GridSet& grid, double lat, double lon, std::span<double> out) noexcept;

}  // namespace tervane_grids
