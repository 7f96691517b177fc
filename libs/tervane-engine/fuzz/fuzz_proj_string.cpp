// libFuzzer harness for PROJ strings and pipelines. Crashes and sanitizer
// reports are findings, and so is an input that breaks a promise checked here:
// the harness names it and aborts. The seed corpus keeps the inputs of fixed
// findings too.
//
// A text that compiles runs a few points, fitting each kind of input side
// (longitude and latitude in radians, plane metres, geocentric metres),
// forwards and backwards, and the forward results back again. A run either
// fails or gives numbers: positive infinity is the engine's "no result",
// but a NaN reported as a success is a fault.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tervane_engine/create.hpp"

namespace tervane_engine::fuzz {
namespace {

const char* proj_string_defect(std::string_view text) {
  using tervane_core::Xyzt;
  static constexpr Xyzt kPoints[] = {
      {0.1, 0.5, 10.0, 2000.0},
      {-2.0, -1.2, 0.0, 0.0},
      {500000.0, 4000000.0, 100.0, 2020.0},
      {4200000.0, 1100000.0, 4700000.0, 2010.0},
  };
  const auto pj = create::create(text);
  if (!pj) return nullptr;
  const auto is_nan = [](const tervane_core::ProjResult<Xyzt>& r) {
    if (!r) return false;
    for (const double v : *r)
      if (std::isnan(v)) return true;
    return false;
  };
  for (const Xyzt& p : kPoints) {
    const auto fwd = pj->forward(p);
    if (is_nan(fwd)) return "forward gives NaN";
    if (is_nan(pj->inverse(p))) return "inverse gives NaN";
    if (fwd && std::isfinite((*fwd)[0]) && std::isfinite((*fwd)[1]) && is_nan(pj->inverse(*fwd)))
      return "inverse of a forward result gives NaN";
  }
  return nullptr;
}

}  // namespace
}  // namespace tervane_engine::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  if (const char* defect = tervane_engine::fuzz::proj_string_defect({reinterpret_cast<const char*>(data), size})) {
    std::fprintf(stderr, "proj_string: %s\n", defect);
    std::abort();
  }
  return 0;
}
