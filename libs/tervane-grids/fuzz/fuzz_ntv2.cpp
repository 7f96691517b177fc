// libFuzzer harness for the NTv2 reader: every input is read as a whole file.
// Crashes and sanitizer reports are findings, and so is an input that breaks
// a promise checked here: the harness names it and aborts. The seed corpus
// keeps the inputs of fixed findings too.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "grid_checks.hpp"
#include "tervane_grids/ntv2.hpp"

namespace tervane_grids::fuzz {
namespace {

using Bytes = std::span<const std::uint8_t>;

// NTv2: every sub-grid a grid of two bands (latitude and longitude shifts)
// whose extent is a whole number of cells; every refusal names the file.
const char* ntv2_defect(Bytes in) {
  const auto grids = read_ntv2(in, "fuzz.gsb");
  if (!grids) return is_file_refusal(grids.error()) ? nullptr : "a refusal that does not name the file";
  if (grids->empty()) return "a file without sub-grids read";
  for (const GridSet& g : *grids) {
    if (g.bands.size() != 2) return "a sub-grid without two bands";
    if (const char* d = grid_defect(g)) return d;
    const GridExtent& e = g.bands.front().extent;
    if (!whole_cells(e.ur_lat - e.ll_lat, e.lat_inc) || !whole_cells(e.ur_lon - e.ll_lon, e.lon_inc))
      return "an extent that is not a whole number of cells";
  }
  return nullptr;
}

}  // namespace
}  // namespace tervane_grids::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const char* defect = tervane_grids::fuzz::ntv2_defect({data, size})) {
    std::fprintf(stderr, "ntv2: %s\n", defect);
    std::abort();
  }
  return 0;
}
