#pragma once
// Vertical-offset grids in the GTX layout: a 40-byte big-endian header
// (south latitude, west longitude, latitude and longitude spacing in
// degrees, row and column counts) and one band of binary32 values, rows
// from the south northwards, each row from west to east.

#include <cstdint>
#include <span>
#include <string_view>

#include "tervane_core/error.hpp"
#include "tervane_grids/types.hpp"

namespace tervane_grids {

// The file's one band as a grid, rows flipped to north first; values beyond
// +-1000 and the -88.8888 marker become NaN (no data). Every defect of the
// file is ProjError::FileNotFoundOrInvalid. `name` becomes the source path.
tervane_core::ProjResult<GridSet> read_gtx(std::span<const std::uint8_t> bytes, std::string_view name);

}  // namespace tervane_grids
