// libFuzzer harness for the NADCON reader: every input is read as both files
// of a pair. Crashes and sanitizer reports are findings, and so is an input
// that breaks a promise checked here: the harness names it and aborts. The
// seed corpus keeps the inputs of fixed findings too.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "grid_checks.hpp"
#include "tervane_grids/nadcon.hpp"

namespace tervane_grids::fuzz {
namespace {

using Bytes = std::span<const std::uint8_t>;

// NADCON: one grid of two bands (latitude and longitude shifts), one value
// of a row record for each node; every refusal names the file.
const char* nadcon_defect(Bytes in) {
  const auto grid = read_nadcon(in, "fuzz.las", in, "fuzz.los");
  if (!grid) return is_file_refusal(grid.error()) ? nullptr : "a refusal that does not name the file";
  if (grid->bands.size() != 2) return "not two bands";
  if (const char* d = grid_defect(*grid)) return d;
  const GridExtent& e = grid->bands.front().extent;
  if ((e.column_count() + 1) * (e.row_count() + 1) * 4 > in.size()) return "more nodes than the file holds";
  return nullptr;
}

}  // namespace
}  // namespace tervane_grids::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const char* defect = tervane_grids::fuzz::nadcon_defect({data, size})) {
    std::fprintf(stderr, "nadcon: %s\n", defect);
    std::abort();
  }
  return 0;
}
