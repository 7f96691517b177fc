/*
 * Reverses in place the differencing that TIFF applies to rows before compression. The shape of
 * the data is checked first, so a refusal leaves the bytes untouched. Predictor 2 then adds whole
 * samples, while 3 adds single bytes and puts each sample's scattered bytes together again. Every
 * row starts afresh.
 */
#include "tervane_grids/geotiff/predictor.hpp"

#include <algorithm>
#include <vector>

namespace tervane_grids::geotiff::predictor {
namespace {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;

template <class U>
U load(const std::uint8_t* p, bool big) noexcept {
  U v = 0;
  // Takes the most significant byte first in either order, by reversing the index for
  // little-endian data.
  for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>((v << 8) | p[big ? i : sizeof(U) - 1 - i]);
  return v;
}

template <class U>
void store(std::uint8_t* p, U v, bool big) noexcept {
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    // Peels off the lowest byte each time, so big-endian data is filled from its end.
    p[big ? sizeof(U) - 1 - i : i] = static_cast<std::uint8_t>(v);
    v = static_cast<U>(v >> 8);
  }
}

// Sample k += sample k - spp along each row, wrapping in the width of U.
template <class U>
void undo_horizontal(std::span<std::uint8_t> data, std::size_t row_length, std::size_t spp, bool big) noexcept {
  const std::size_t n = row_length / sizeof(U);
  for (std::size_t row = 0; row < data.size(); row += row_length) {
    std::uint8_t* r = data.data() + row;
    // Runs left to right because each sum needs its left neighbour already restored. With one
    // sample per pixel, 10, 2, 3 becomes 10, 12, 15. The first pixel is stored plain.
    for (std::size_t k = spp; k < n; ++k) {
      const U sum = static_cast<U>(load<U>(r + k * sizeof(U), big) + load<U>(r + (k - spp) * sizeof(U), big));
      store<U>(r + k * sizeof(U), sum, big);
    }
  }
}

}  // namespace

ProjResult<void> undo_predictor(std::span<std::uint8_t> data, std::uint16_t predictor, std::size_t row_length,
                                std::size_t samples_per_pixel, std::size_t bytes_per_sample, bool big_endian) {
  // Returns before the shape checks, so data without a predictor may have any row length.
  if (predictor == 1) return {};
  if (predictor != 2 && predictor != 3) return fail(ProjError::NotSupported);
  // The zero tests come first, since the remainders after them would divide by zero.
  if (row_length == 0 || bytes_per_sample == 0 || row_length % bytes_per_sample != 0 ||
      data.size() % row_length != 0 || samples_per_pixel < 1)
    return fail(ProjError::FileNotFoundOrInvalid);

  if (predictor == 2) {
    if (samples_per_pixel > row_length / bytes_per_sample) return fail(ProjError::FileNotFoundOrInvalid);
    switch (bytes_per_sample) {
      case 1: undo_horizontal<std::uint8_t>(data, row_length, samples_per_pixel, big_endian); break;
      case 2: undo_horizontal<std::uint16_t>(data, row_length, samples_per_pixel, big_endian); break;
      case 4: undo_horizontal<std::uint32_t>(data, row_length, samples_per_pixel, big_endian); break;
      case 8: undo_horizontal<std::uint64_t>(data, row_length, samples_per_pixel, big_endian); break;
      default: return fail(ProjError::FileNotFoundOrInvalid);
    }
    return {};
  }

  // The limit is in bytes here, because this predictor takes differences between bytes,
  // samples_per_pixel apart.
  if (samples_per_pixel > row_length) return fail(ProjError::FileNotFoundOrInvalid);
  const std::size_t n = row_length / bytes_per_sample;
  // Regathering reads from all over the row, so writing straight into it would destroy bytes still
  // needed.
  std::vector<std::uint8_t> scratch(row_length);
  for (std::size_t row = 0; row < data.size(); row += row_length) {
    std::uint8_t* r = data.data() + row;
    for (std::size_t i = samples_per_pixel; i < row_length; ++i)
      r[i] = static_cast<std::uint8_t>(r[i] + r[i - samples_per_pixel]);
    // Byte plane p (most significant bytes first) of sample l is r[p * n + l].
    for (std::size_t l = 0; l < n; ++l) {
      // With two 4-byte samples, n is 2 and sample 1 is collected from bytes 1, 3, 5 and 7 of the
      // row.
      std::uint8_t* s = scratch.data() + l * bytes_per_sample;
      for (std::size_t p = 0; p < bytes_per_sample; ++p)
        s[big_endian ? p : bytes_per_sample - 1 - p] = r[p * n + l];
    }
    std::copy(scratch.begin(), scratch.end(), r);
  }
  return {};
}

}  // namespace tervane_grids::geotiff::predictor
