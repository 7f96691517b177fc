// Decompression and GeoTIFF decoding throughput: a 4 MiB sample of
// grid-like data (float32 values of a smooth field, predictor 3 shuffled)
// inflated from fixed-Huffman blocks and from a reference-style dynamic
// block, LZW-decoded, and a 1000 x 1000 two-band tiled GeoTIFF read whole.
// Reports bytes per second of decoded output.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "deflate_writer.hpp"
#include "pellor_deflate/inflate.hpp"
#include "pellor_deflate/zlib.hpp"
#include "pellor_lzw/decoder.hpp"
#include "tervane_grids/geotiff.hpp"
#include "tiff_files.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Float32 samples of a smooth field, stored with the floating-point predictor.
Bytes grid_like_bytes(std::size_t n_floats) {
  std::vector<std::uint8_t> raw;
  raw.reserve(n_floats * 4);
  for (std::size_t i = 0; i < n_floats; ++i) {
    // Treats the data as rows of 1000 samples: a sine along the row plus a small step per row,
    // where i / 1000 is an integer division. For i = 2500 this is sin(5.0) * 3 + 2 * 0.001, about
    // -2.875.
    const float v = static_cast<float>(std::sin(static_cast<double>(i % 1000) * 0.01) * 3 + (i / 1000) * 0.001);
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    // Writes the low byte first by shifting, so the byte order is the same on any host.
    for (int k = 0; k < 4; ++k) raw.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
  }
  // 4000 is the byte length of one row of 1000 floats and has to match the row length used above.
  tervane_grids::test_files::apply_predictor(raw, 3, 4000, 1, 4, false);
  return raw;
}

const Bytes& sample() {
  // 1 << 20 floats of 4 bytes make the 4 MiB. Built on first use and then shared, so benchmarks
  // must not alter it.
  static const Bytes data = grid_like_bytes(1 << 20);
  return data;
}

void BM_InflateFixed(benchmark::State& state) {
  const Bytes stream = pellor_deflate::testing::deflate_fixed(sample());
  for (auto _ : state) {
    auto out = pellor_deflate::inflate(stream);
    // Stops the run if decoding fails or gives the wrong length, so that no throughput is reported
    // for it. Only the size is compared, which costs next to nothing inside the timed loop.
    if (!out || out->size() != sample().size()) std::abort();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample().size()));
}
BENCHMARK(BM_InflateFixed)->Unit(benchmark::kMillisecond);

void BM_InflateDynamicLongCodes(benchmark::State& state) {
  // Every literal/length symbol 9 bits except a few 13-bit ones, so that the
  // second-level table is in use.
  std::vector<std::uint8_t> ll(286, 9);
  // Gives the literals 0 to 15 the long codes.
  for (int s = 0; s < 16; ++s) ll[s] = 13;
  // Length zero means that the symbol has no code, so the byte 16 cannot be written with this
  // table.
  ll[16] = 0;
  const pellor_deflate::testing::Code litlen(ll), dist(std::vector<std::uint8_t>(30, 5));
  pellor_deflate::testing::BitWriter w;
  pellor_deflate::testing::put_dynamic_header(w, true, litlen, dist);
  // Works on a copy, in which each 16 becomes 17 to suit the code table; sample() stays as it is
  // for the other benchmarks.
  Bytes data = sample();
  for (auto& b : data)
    if (b == 16) b = 17;
  // The tokens must be written with the same two codes that the header describes, or the decoder
  // would read other symbols.
  pellor_deflate::testing::put_tokens(w, pellor_deflate::testing::lz77_greedy(data), litlen, dist);
  const Bytes stream = w.finish();
  for (auto _ : state) {
    auto out = pellor_deflate::inflate(stream);
    // Compares the full content with the edited copy. The comparison runs inside the loop, so its
    // time counts towards the result.
    if (!out || *out != data) std::abort();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_InflateDynamicLongCodes)->Unit(benchmark::kMillisecond);

void BM_LzwTiff(benchmark::State& state) {
  const Bytes stream = tervane_grids::test_files::lzw(sample());
  for (auto _ : state) {
    auto out = pellor_lzw::decompress_tiff(stream, sample().size());
    if (!out || out->size() != sample().size()) std::abort();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample().size()));
}
BENCHMARK(BM_LzwTiff)->Unit(benchmark::kMillisecond);

void BM_GeoTiffTiled(benchmark::State& state) {
  namespace tf = tervane_grids::test_files;
  tf::GridTiffSpec s;
  s.width = 1000;
  s.height = 1000;
  s.spp = 2;
  s.pixel_scale = {0.01, 0.01, 0};
  // The samples are interleaved by pixel: first the sine of the column, then the cosine of the
  // row. That makes spp = 2 values per pixel, 2,000,000 in all.
  for (std::size_t i = 0; i < 1000 * 1000; ++i) {
    s.samples.push_back(std::sin(static_cast<double>(i % 1000) * 0.01));
    s.samples.push_back(std::cos(static_cast<double>(i / 1000) * 0.01));
  }
  // Tiles of 256 do not divide 1000: four are needed each way, 16 per band layout, and the last
  // ones reach past the image edge to 1024.
  s.tile_width = 256;
  s.tile_length = 256;
  s.compression = static_cast<std::uint16_t>(state.range(0));
  s.predictor = 3;
  const Bytes file = tf::grid_tiff_file(s);
  for (auto _ : state) {
    auto g = tervane_grids::geotiff::read_geotiff(file, "bench.tif");
    if (!g) std::abort();
    benchmark::DoNotOptimize(g->bands[1].values.data());
  }
  // Counts decoded bytes: 1000 * 1000 pixels, 2 bands and 4 bytes per sample, or 8,000,000 per
  // iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1000 * 1000 * 2 * 4));
}
// The argument is the TIFF compression code: 1 is uncompressed, 5 is LZW and 8 is Deflate.
BENCHMARK(BM_GeoTiffTiled)->Arg(1)->Arg(5)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
