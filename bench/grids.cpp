// Bilinear sampling of a two-band grid, point by point, in the form that
// writes into the caller's buffer (no allocation) and in the form that
// returns a new list; and reading GTX and NTv2 files of about 4 MB.

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "tervane_grids/bilinear.hpp"
#include "tervane_grids/gtx.hpp"
#include "tervane_grids/ntv2.hpp"

namespace {

using tervane_grids::GridBand;
using tervane_grids::GridExtent;
using tervane_grids::GridSet;

// 721 x 1440 nodes, quarter-degree, global in longitude.
GridSet global_grid() {
  // The east edge stops at 179.75 because 180 is the same meridian as -180 and would store that
  // column twice. The counts follow from the edges: (90 + 90) / 0.25 + 1 = 721 rows and (179.75 +
  // 180) / 0.25 + 1 = 1440 columns.
  const GridExtent e{-90, -180, 90, 179.75, 0.25, 0.25};
  GridSet g;
  for (int b = 0; b < 2; ++b) {
    GridBand band{e, {}, {}};
    band.values.resize(e.row_count() * e.column_count());
    // Values stay within 0 to 0.999, and b sets the bands one step apart: node 0 holds 0 in the
    // first band and 0.001 in the second.
    for (std::size_t i = 0; i < band.values.size(); ++i) band.values[i] = float((i * 7 + b) % 1000) * 0.001f;
    g.bands.push_back(std::move(band));
  }
  return g;
}

// Latitudes stay within -89.9 to 89.9, but longitudes run from -200 to 199.9, so some look-ups
// fall past the ±180 meridian. The multipliers scatter neighbouring samples over the grid: i = 1
// gives (-86.2, -194.7).
std::vector<std::pair<double, double>> points() {
  std::vector<std::pair<double, double>> p;
  for (int i = 0; i < 4096; ++i) p.emplace_back(-89.9 + (i * 37 % 1799) * 0.1, -200 + (i * 53 % 4000) * 0.1);
  return p;
}

void BM_SampleGridIntoBuffer(benchmark::State& state) {
  const GridSet g = global_grid();
  const auto pts = points();
  double out[2];
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask acts as a modulo only because points() returns 4096 entries, a power of two;
    // another count needs another mask.
    const auto& [lat, lon] = pts[i++ & 4095];
    benchmark::DoNotOptimize(tervane_grids::sample_grid(g, lat, lon, out));
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_SampleGridIntoBuffer);

void BM_SampleGridList(benchmark::State& state) {
  const GridSet g = global_grid();
  const auto pts = points();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [lat, lon] = pts[i++ & 4095];
    benchmark::DoNotOptimize(tervane_grids::sample_grid(g, lat, lon));
  }
}
BENCHMARK(BM_SampleGridList);

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // The highest byte goes first, as GTX is big-endian: 721 becomes 00 00 02 D1.
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_be64(std::vector<std::uint8_t>& out, double d) {
  const auto v = std::bit_cast<std::uint64_t>(d);
  put_be32(out, static_cast<std::uint32_t>(v >> 32));
  put_be32(out, static_cast<std::uint32_t>(v));
}

void BM_ReadGtx(benchmark::State& state) {
  std::vector<std::uint8_t> file;
  // The header is four doubles (south, west, latitude step, longitude step), then the row and
  // column counts: 40 bytes before the node values.
  for (double v : {-90.0, -180.0, 0.25, 0.25}) put_be64(file, v);
  put_be32(file, 721);
  put_be32(file, 1440);
  for (int i = 0; i < 721 * 1440; ++i) put_be32(file, std::bit_cast<std::uint32_t>(float(i % 100)));
  for (auto _ : state) benchmark::DoNotOptimize(tervane_grids::read_gtx(file, "bench.gtx"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ReadGtx);

void BM_ReadNtv2(benchmark::State& state) {
  // One little-endian sub-grid of 501 x 501 nodes.
  std::vector<std::uint8_t> file(176, 0);
  // Each header record is an 8-byte key and an 8-byte value, so record n has its value at 16n + 8.
  // This is record 0, the count of 11 overview records, which fill the 176 bytes.
  file[8] = 11;
  file[40] = 1;
  for (int i = 0; i < 7; ++i) file[56 + i] = static_cast<std::uint8_t>("SECONDS"[i]);
  std::vector<std::uint8_t> sub(176, ' ');
  auto put_le64 = [&](std::size_t at, double d) {
    const auto v = std::bit_cast<std::uint64_t>(d);
    for (int k = 0; k < 8; ++k) sub[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put_le64(72, 0);
  // The limits are in seconds and must agree with the node count: 30000 / 60 + 1 = 501 nodes along
  // each side.
  put_le64(88, 500 * 60.0);
  put_le64(104, 0);
  put_le64(120, 500 * 60.0);
  put_le64(136, 60);
  put_le64(152, 60);
  const std::uint32_t count = 501 * 501;
  // 251001 is 0x3D479, stored as 79 D4 03 00. The upper four bytes are set to 0 without shifting,
  // since shifting a 32-bit value by 32 or more is undefined.
  for (int k = 0; k < 8; ++k) sub[168 + k] = k < 4 ? static_cast<std::uint8_t>(count >> (8 * k)) : 0;
  file.insert(file.end(), sub.begin(), sub.end());
  file.resize(file.size() + 16 * std::size_t{count}, 0);
  for (auto _ : state) benchmark::DoNotOptimize(tervane_grids::read_ntv2(file, "bench.gsb"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ReadNtv2);

}  // namespace
