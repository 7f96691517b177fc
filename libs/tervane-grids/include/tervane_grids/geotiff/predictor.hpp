#pragma once
// Reversal of the TIFF Predictor tag on one decoded strip or tile.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tervane_core/error.hpp"

namespace tervane_grids::geotiff::predictor {

// Undoes predictor 1 (none), 2 (horizontal differencing, applied to the
// samples as unsigned integers of their width, wrapping) or 3 (floating-point
// predictor: byte differencing and byte planes) in place, leaving the
// samples in the file's byte order. `samples_per_pixel` is the count inside
// this chunk (1 for separate planes). NotSupported for another predictor;
// FileNotFoundOrInvalid when the row length, sample size, byte count and
// samples per pixel do not fit together (the bytes may then be partly
// processed).
tervane_core::ProjResult<void> undo_predictor(std::span<std::uint8_t> data, std::uint16_t predictor,
                                              std::size_t row_length, std::size_t samples_per_pixel,
                                              std::size_t bytes_per_sample, bool big_endian);

}  // namespace tervane_grids::geotiff::predictor
