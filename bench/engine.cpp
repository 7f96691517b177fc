// Running compiled steps over one million points: UTM forwards and
// backwards, and a three-step pipeline (UTM zone 32 to geographic to UTM
// zone 33 in US feet). Reports nanoseconds per point.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tervane_engine/create.hpp"

namespace {

using tervane_core::Xyzt;
using tervane_engine::Pj;

constexpr std::size_t kPoints = 1'000'000;
constexpr double kDeg = 0.017453292519943295;

// Prints the message and aborts on a bad definition, so callers always receive a usable Pj.
Pj compile(const char* text) {
  auto r = tervane_engine::create::create(text);
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", text, r.error().message().c_str());
    std::abort();
  }
  return std::move(r).value();
}

// Geographic points spread over zone 32 (6..12 E) between 30 S and 70 N.
std::vector<Xyzt> geographic_points() {
  std::vector<Xyzt> pts(kPoints);
  // A fixed seed gives the same points in every run. It must not be zero, because the xor and
  // shift steps below would then return zero forever.
  std::uint64_t s = 0x9E3779B97F4A7C15u;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53 to a
    // value in [0, 1).
    return static_cast<double>(s >> 11) * 0x1p-53;
  };
  // Braced initialisers are evaluated left to right, so the draws go to longitude, latitude and
  // height in that order. A draw of 0.5 gives 9 E, 20 N and height 50.
  for (auto& p : pts) p = Xyzt{(6 + 6 * next()) * kDeg, (-30 + 100 * next()) * kDeg, 100 * next(), 0.0};
  return pts;
}

std::vector<Xyzt> projected(const Pj& pj, const std::vector<Xyzt>& geo) {
  std::vector<Xyzt> out(geo.size());
  // Dereferences each result unchecked, so pj must be able to transform all points of geo
  // forwards.
  for (std::size_t i = 0; i < geo.size(); ++i) out[i] = *tervane_engine::create::trans(pj, 1, geo[i]);
  return out;
}

// The counter divides the elapsed time by iterations times points: an iteration of 95.9 ms over a
// million points prints as 95.9n.
void run(benchmark::State& state, const Pj& pj, int direction, const std::vector<Xyzt>& in) {
  std::vector<Xyzt> out(in.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      auto r = tervane_engine::create::trans(pj, direction, in[i]);
      // A failed point leaves its slot unchanged, but its time is still counted.
      if (r) out[i] = *r;
    }
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume that the memory of out is read, so the stores of each pass cannot
    // be removed.
    benchmark::ClobberMemory();
  }
  // Seconds per point, printed with an SI prefix ("95.9n" is 95.9 ns).
  state.counters["per_point"] = benchmark::Counter(static_cast<double>(in.size()),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

void BM_UtmForward(benchmark::State& state) {
  // Static, because the library may call this function several times; the compilation and the
  // million points are then made only once.
  static const Pj pj = compile("+proj=utm +zone=32 +ellps=WGS84");
  static const std::vector<Xyzt> geo = geographic_points();
  run(state, pj, 1, geo);
}

void BM_UtmInverse(benchmark::State& state) {
  static const Pj pj = compile("+proj=utm +zone=32 +ellps=WGS84");
  static const std::vector<Xyzt> xy = projected(pj, geographic_points());
  run(state, pj, -1, xy);
}

void BM_UtmForwardAuto(benchmark::State& state) {
  // Differs from BM_UtmForward only in +algo=auto and uses the same points, so the two times can
  // be compared directly.
  static const Pj pj = compile("+proj=utm +zone=32 +ellps=WGS84 +algo=auto");
  static const std::vector<Xyzt> geo = geographic_points();
  run(state, pj, 1, geo);
}

// The third step uses the parameters of UTM zone 33 (central meridian 15 E, scale 0.9996, false
// easting 500000) and undoes the second. Forwards, the pipeline thus takes zone 32 coordinates and
// ends in geographic ones.
const char* const kPipeline =
    "+proj=pipeline +ellps=WGS84 +step +inv +proj=utm +zone=32 +step +proj=utm +zone=33 +units=us-ft "
    "+step +inv +proj=tmerc +lon_0=15 +k_0=0.9996 +x_0=500000 +units=us-ft";

void BM_PipelineForward(benchmark::State& state) {
  static const Pj pj = compile(kPipeline);
  static const std::vector<Xyzt> xy = projected(compile("+proj=utm +zone=32 +ellps=WGS84"), geographic_points());
  run(state, pj, 1, xy);
}

void BM_PipelineInverse(benchmark::State& state) {
  static const Pj pj = compile(kPipeline);
  // Geographic points are the right input here, since the pipeline run backwards starts from its
  // geographic end.
  static const std::vector<Xyzt> geo = geographic_points();
  run(state, pj, -1, geo);
}

BENCHMARK(BM_UtmForward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UtmInverse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UtmForwardAuto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineForward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineInverse)->Unit(benchmark::kMillisecond);

}  // namespace
