// libFuzzer harness for the master file of the deformation-model step. Crashes
// and sanitizer reports are findings, and so is an input that breaks a promise
// checked here: the harness names it and aborts. The seed corpus keeps the
// inputs of fixed findings too.
//
// The input is the master file "model.json" of a step built through the
// engine, next to three small grids the file may name: "one.gtx" (one
// vertical band), "enu.tif" (east, north and up bands) and "en.tif" (east
// and north bands), all over 10 degrees around (0, 0). A step that builds
// runs a few points at times inside and outside the model's time extent,
// forwards and backwards: each run fails or gives numbers.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>

#include "grid_fixtures.hpp"
#include "tervane_engine/create.hpp"

namespace tervane_transformations::fuzz {
namespace {

const char* defmodel_defect(std::span<const std::uint8_t> master) {
  namespace tt = testing;
  static const tt::Files grids = [] {
    const tt::Lattice g{-10, -10, 5, 5, 5};
    return tt::Files{
        {"one.gtx", tt::gtx_file(g, [](double lat, double lon) { return static_cast<float>(lat - lon) / 100; })},
        {"enu.tif", tt::tiff_file(g, 3, [](std::uint32_t b, double lat, double) { return b + lat / 10; })},
        {"en.tif", tt::tiff_file(g, 2, [](std::uint32_t b, double, double lon) { return b - lon / 10; })},
    };
  }();
  tt::Files files = grids;
  files.emplace("model.json", tt::Bytes(master.begin(), master.end()));
  const tervane_engine::Context context(std::move(files));
  const auto params = tervane_engine::params::parse("+proj=defmodel +model=model.json +ellps=GRS80");
  const auto pj = tervane_engine::create::create_single(params, context);
  if (!pj) return nullptr;
  const auto is_nan = [](const tervane_core::ProjResult<tervane_core::Xyzt>& r) {
    if (!r) return false;
    for (const double v : *r)
      if (std::isnan(v)) return true;
    return false;
  };
  for (const double t : {2000.0, 2010.5, 2030.0, 1990.0, 0.0})
    for (const double lat : {5.0, -9.9, 40.0}) {
      const tervane_core::Xyzt c{3 * tt::kDeg, lat * tt::kDeg, 100.0, t};
      if (is_nan(pj->forward(c))) return "forward gives NaN";
      if (is_nan(pj->inverse(c))) return "inverse gives NaN";
    }
  return nullptr;
}

}  // namespace
}  // namespace tervane_transformations::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  if (const char* defect = tervane_transformations::fuzz::defmodel_defect({data, size})) {
    std::fprintf(stderr, "defmodel: %s\n", defect);
    std::abort();
  }
  return 0;
}
