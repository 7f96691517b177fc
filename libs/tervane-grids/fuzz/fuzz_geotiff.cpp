// libFuzzer harness for the GeoTIFF grid reader.
//
// Every input is read as a whole file by the three entry points and the
// metadata reader. Crashes and sanitizer reports are findings, and so is a
// returned grid that breaks the grid model's promises: at least one band,
// every band on the same extent, exactly row count x column count values.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "tervane_grids/geotiff.hpp"

namespace {

void check(const tervane_grids::GridSet& g) {
  if (g.bands.empty()) std::abort();
  const auto& extent = g.bands.front().extent;
  const std::uint64_t rows = extent.row_count(), cols = extent.column_count();
  for (const auto& band : g.bands) {
    if (!(band.extent == extent)) std::abort();
    if (rows == 0 || cols == 0 || band.values.size() / rows != cols || band.values.size() % rows != 0) std::abort();
  }
}

// Equality with NaN values compared by their bits.
bool same(const tervane_grids::GridSet& a, const tervane_grids::GridSet& b) {
  if (a.bands.size() != b.bands.size() || !(a.source == b.source)) return false;
  for (std::size_t i = 0; i < a.bands.size(); ++i) {
    const auto &x = a.bands[i], &y = b.bands[i];
    if (!(x.extent == y.extent) || !(x.semantics == y.semantics) || x.values.size() != y.values.size() ||
        (!x.values.empty() && std::memcmp(x.values.data(), y.values.data(), x.values.size() * sizeof(float)) != 0))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace gt = tervane_grids::geotiff;
  const std::span<const std::uint8_t> in(data, size);
  auto first = gt::read_geotiff(in, "fuzz.tif");
  if (first) check(*first);
  auto all = gt::read_geotiff_all(in, "fuzz.tif");
  if (all) {
    for (const auto& g : *all) check(g);
    // The first directory's grid, when it decodes, leads the chain.
    if (first && !same(all->front(), *first)) std::abort();
    auto ordered = gt::read_geotiff_hierarchy(in, "fuzz.tif");
    if (!ordered || ordered->size() != all->size()) std::abort();
  }
  (void)gt::read_geotiff_gdal_metadata(in);
  return 0;
}
