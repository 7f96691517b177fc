// Per-point cost of the interrupted and miscellaneous projections called through
// the Operation interface, as the engine calls them: the lobe searches of
// the interrupted inverses, the iterative inverses (imw_p, nzmg, spilhaus)
// and the oblique wrapper around Mollweide.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "tervane_engine/create.hpp"

namespace {

using tervane_core::Xy;

constexpr std::size_t kPoints = 256;

tervane_engine::Pj compile(std::string_view text) { return std::move(*tervane_engine::create::create(text)); }

// (lam, phi) relative to the central meridian over a box of the given half
// widths (radians) around (0, lat).
std::array<Xy, kPoints> geographic(double half_lon, double lat, double half_lat) {
  std::array<Xy, kPoints> out{};
  for (std::size_t i = 0; i < kPoints; ++i) {
    const double t = static_cast<double>(i) / (kPoints - 1);
    const double u = static_cast<double>((i * 37) % kPoints) / (kPoints - 1);
    out[i] = {half_lon * (2 * t - 1), lat + half_lat * (2 * u - 1)};
  }
  return out;
}

void run(benchmark::State& state, std::string_view text, bool forward, double half_lon, double lat,
         double half_lat) {
  const auto pj = compile(text);
  const auto& op = *pj.operation;
  auto pts = geographic(half_lon, lat, half_lat);
  if (!forward)
    for (auto& p : pts) p = *op.forward_2d(p[0], p[1]);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = pts[i++ % kPoints];
    benchmark::DoNotOptimize(forward ? op.forward_2d(p[0], p[1]) : op.inverse_2d(p[0], p[1]));
  }
}

}  // namespace

BENCHMARK_CAPTURE(run, igh_fwd, "+proj=igh +R=1", true, 3.1, 0, 1.5);
BENCHMARK_CAPTURE(run, igh_inv, "+proj=igh +R=1", false, 3.1, 0, 1.5);
BENCHMARK_CAPTURE(run, imoll_o_inv, "+proj=imoll_o +R=1", false, 3.1, 0, 1.5);
BENCHMARK_CAPTURE(run, imw_p_inv, "+proj=imw_p +lat_1=44 +lat_2=48 +ellps=GRS80", false, 0.1, 0.803, 0.035);
BENCHMARK_CAPTURE(run, nzmg_inv, "+proj=nzmg +ellps=intl", false, 0.1, -0.72, 0.1);
BENCHMARK_CAPTURE(run, spilhaus_fwd, "+proj=spilhaus +ellps=WGS84", true, 2.5, 0, 1.0);
BENCHMARK_CAPTURE(run, spilhaus_inv, "+proj=spilhaus +ellps=WGS84", false, 2.5, 0, 1.0);
BENCHMARK_CAPTURE(run, ob_tran_moll_fwd, "+proj=ob_tran +o_proj=moll +o_lat_p=45 +R=1", true, 3.0, 0, 1.4);
BENCHMARK_CAPTURE(run, ob_tran_moll_inv, "+proj=ob_tran +o_proj=moll +o_lat_p=45 +R=1", false, 3.0, 0, 1.4);
