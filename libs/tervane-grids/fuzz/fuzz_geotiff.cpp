// libFuzzer harness for the GeoTIFF grid reader: every input is read as a
// whole file by the three entry points and the metadata reader. Crashes and
// sanitizer reports are findings, and so is an input that breaks a promise
// checked here: the harness names it and aborts. The seed corpus keeps the
// inputs of fixed findings too.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "grid_checks.hpp"
#include "tervane_grids/geotiff.hpp"

namespace tervane_grids::fuzz {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Equality with NaN values compared by their bits.
bool same(const GridSet& a, const GridSet& b) {
  if (a.bands.size() != b.bands.size() || !(a.source == b.source)) return false;
  for (std::size_t i = 0; i < a.bands.size(); ++i) {
    const auto &x = a.bands[i], &y = b.bands[i];
    if (!(x.extent == y.extent) || !(x.semantics == y.semantics) || x.values.size() != y.values.size() ||
        (!x.values.empty() && std::memcmp(x.values.data(), y.values.data(), x.values.size() * sizeof(float)) != 0))
      return false;
  }
  return true;
}

// Every grid read keeps the grid model's promises; the first directory's
// grid leads the chain of all of them, and the hierarchy holds as many.
const char* geotiff_defect(Bytes in) {
  namespace gt = geotiff;
  const auto first = gt::read_geotiff(in, "fuzz.tif");
  if (first)
    if (const char* d = grid_defect(*first)) return d;
  const auto all = gt::read_geotiff_all(in, "fuzz.tif");
  // A later directory that cannot say what it means refuses the chain.
  if (first && !all && !is_file_refusal(all.error())) return "the first grid reads alone but not in the chain";
  if (all) {
    if (all->empty()) return "a file without grids read";
    for (const GridSet& g : *all)
      if (const char* d = grid_defect(g)) return d;
    if (first && !same(all->front(), *first)) return "the first grid does not lead the chain";
    const auto ordered = gt::read_geotiff_hierarchy(in, "fuzz.tif");
    if (!ordered || ordered->size() != all->size()) return "the hierarchy does not hold every grid";
  }
  (void)gt::read_geotiff_gdal_metadata(in);
  return nullptr;
}

}  // namespace
}  // namespace tervane_grids::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const char* defect = tervane_grids::fuzz::geotiff_defect({data, size})) {
    std::fprintf(stderr, "geotiff: %s\n", defect);
    std::abort();
  }
  return 0;
}
