// libFuzzer harness for the GTX reader: every input is read as a whole file.
// Crashes and sanitizer reports are findings, and so is an input that breaks
// a promise checked here: the harness names it and aborts. The seed corpus
// keeps the inputs of fixed findings too.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "grid_checks.hpp"
#include "tervane_grids/gtx.hpp"

namespace tervane_grids::fuzz {
namespace {

using Bytes = std::span<const std::uint8_t>;

// GTX: one band, one value of the file (four bytes behind the 40-byte
// header) for each node; every refusal names the file.
const char* gtx_defect(Bytes in) {
  const auto grid = read_gtx(in, "fuzz.gtx");
  if (!grid) return is_file_refusal(grid.error()) ? nullptr : "a refusal that does not name the file";
  if (grid->bands.size() != 1) return "not one band";
  if (const char* d = grid_defect(*grid)) return d;
  if (40 + 4 * grid->bands.front().values.size() > in.size()) return "more nodes than the file holds";
  return nullptr;
}

}  // namespace
}  // namespace tervane_grids::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const char* defect = tervane_grids::fuzz::gtx_defect({data, size})) {
    std::fprintf(stderr, "gtx: %s\n", defect);
    std::abort();
  }
  return 0;
}
