// Per-solution cost of the geodesic problems on WGS84. Each benchmark cycles
// through a fixed table of point pairs (or start points, azimuths and
// distances) so that no call can be folded into a constant.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <random>

#include "tervane_geodesic/geodesic.hpp"
#include "tervane_geodesic/line.hpp"

namespace {

using namespace tervane_geodesic;

constexpr std::size_t kCases = 256;

const Geodesic& wgs84() {
  static const Geodesic g(6378137, 1 / 298.257223563);
  return g;
}

struct Pair {
  double lat1, lon1, lat2, lon2;
};

// Random pairs over the globe, or pairs within a degree of being antipodal.
std::array<Pair, kCases> pairs(bool antipodal) {
  std::mt19937_64 rng(antipodal ? 2 : 1);
  std::uniform_real_distribution<double> u(-1, 1);
  std::array<Pair, kCases> out{};
  for (Pair& p : out) {
    p.lat1 = 90 * u(rng);
    p.lon1 = 180 * u(rng);
    p.lat2 = antipodal ? -p.lat1 + u(rng) : 90 * u(rng);
    p.lon2 = antipodal ? p.lon1 + 180 + u(rng) : 180 * u(rng);
  }
  return out;
}

void BM_Inverse(benchmark::State& state) {
  const auto cases = pairs(false);
  std::size_t i = 0;
  for (auto _ : state) {
    const Pair& p = cases[i++ % kCases];
    benchmark::DoNotOptimize(wgs84().inverse(p.lat1, p.lon1, p.lat2, p.lon2));
  }
}
BENCHMARK(BM_Inverse);

void BM_InverseNearlyAntipodal(benchmark::State& state) {
  const auto cases = pairs(true);
  std::size_t i = 0;
  for (auto _ : state) {
    const Pair& p = cases[i++ % kCases];
    benchmark::DoNotOptimize(wgs84().inverse(p.lat1, p.lon1, p.lat2, p.lon2));
  }
}
BENCHMARK(BM_InverseNearlyAntipodal);

void BM_Direct(benchmark::State& state) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  std::array<std::array<double, 3>, kCases> cases{};
  for (auto& c : cases) c = {90 * u(rng), 180 * u(rng), 1e7 * (1 + u(rng))};
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& c = cases[i++ % kCases];
    benchmark::DoNotOptimize(wgs84().direct(c[0], 10, c[1], c[2]));
  }
}
BENCHMARK(BM_Direct);

// A point on a line built once, by distance.
void BM_LinePosition(benchmark::State& state) {
  const GeodesicLine line = wgs84().line(40, 10, 30, caps::kLatitude | caps::kLongitude | caps::kDistanceIn);
  std::size_t i = 0;
  for (auto _ : state) {
    const double s = 1e5 * static_cast<double>(i++ % kCases);
    benchmark::DoNotOptimize(line.position(s));
  }
}
BENCHMARK(BM_LinePosition);

}  // namespace
