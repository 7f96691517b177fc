// libFuzzer harness for the TIN-shift reader: every input is read as a whole file.
// Crashes and sanitizer reports are findings, and so is an input that breaks
// a promise checked here: the harness names it and aborts. The seed corpus
// keeps the inputs of fixed findings too.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "grid_checks.hpp"
#include "tervane_grids/tinshift.hpp"

namespace tervane_grids::fuzz {
namespace {

using Bytes = std::span<const std::uint8_t>;

// TIN shift: triangles name vertices that exist; the first vertices and
// triangles interpolate forwards and backwards, and so does a point far
// away. In a file whose values are all of moderate size, every point that
// gets a result gets finite numbers, even through the fallback's
// extrapolation.
const char* tinshift_defect(Bytes in) {
  const auto index = read_tinshift(in);
  if (!index) return nullptr;
  const TinShiftFile& f = index->file;
  if (f.vertices_column_count == 0 || f.vertices.size() % f.vertices_column_count != 0)
    return "vertex values in no whole rows";
  for (const auto& t : f.triangles)
    for (const std::size_t v : t)
      if (v >= f.vertex_count()) return "a triangle names a vertex that does not exist";

  bool moderate = true;
  for (const double v : f.vertices)
    if (!(std::fabs(v) < 1e6)) moderate = false;
  bool bad = false;
  const auto check = [&](const std::optional<tervane_core::Xyz>& r) {
    if (r && moderate)
      for (const double v : *r)
        if (!std::isfinite(v)) bad = true;
  };
  const std::size_t n = f.vertex_count() < 4 ? f.vertex_count() : 4;
  for (std::size_t v = 0; v < n; ++v) {
    check(index->forward(f.x(v, false), f.y(v, false), 1.0));
    if (f.transform_horizontal) check(index->inverse(f.x(v, true), f.y(v, true), 1.0));
  }
  const std::size_t m = f.triangles.size() < 4 ? f.triangles.size() : 4;
  for (std::size_t i = 0; i < m; ++i) {
    const auto& t = f.triangles[i];
    const double x = (f.x(t[0], false) + f.x(t[1], false) + f.x(t[2], false)) / 3;
    const double y = (f.y(t[0], false) + f.y(t[1], false) + f.y(t[2], false)) / 3;
    check(index->forward(x, y, 0.0));
    check(index->inverse(x, y, 0.0));
  }
  check(index->forward(1e5, -1e5, 0.0));
  check(index->inverse(0.0, 0.0, 0.0));
  return bad ? "a result that is not a number" : nullptr;
}

}  // namespace
}  // namespace tervane_grids::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const char* defect = tervane_grids::fuzz::tinshift_defect({data, size})) {
    std::fprintf(stderr, "tinshift: %s\n", defect);
    std::abort();
  }
  return 0;
}
