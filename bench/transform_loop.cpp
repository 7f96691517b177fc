// Per-point cost of the compiled pipelines of CRS-to-CRS transformers, run
// as a batch runs them: a loop over 65536 points of the target's area, each
// point through Transformer::transform (degrees in and out, axis handling,
// error and finiteness checks), and the same points through the compiled
// pipeline alone (Transformation::transform, radians in). The transformers
// are built once, from the bundled registry. Every run also counts heap
// allocations, which must stay at zero per point.

// The counting operator new below hands out malloc'ed memory and its
// operator delete frees it; GCC cannot pair the two across inlined library
// code and warns at every container in this file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tervane/transformer.hpp"
#include "tervane_db/database.hpp"

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::size_t kPoints = 65536;
constexpr double kDegToRad = 0.017453292519943295;

struct Case {
  unsigned source;
  unsigned target;
  double west, south, east, north;  // where the points fall, degrees
};

// Web Mercator, UTM zone 32N, Lambert-93 (a secant Lambert conic), WGS 84
// to OSGB36 (a seven-parameter Helmert through geocentric coordinates) and
// WGS 84 to the British National Grid (the shift and a Transverse Mercator).
constexpr Case kCases[] = {
    {4326, 3857, -170, -80, 170, 80},  {4326, 32632, 6, 0, 12, 80},    {4171, 2154, -4, 42, 8, 51},
    {4326, 4277, -7, 50, 1.5, 58.5}, {4326, 27700, -7, 50, 1.5, 58.5},
};

const tervane::Transformer& transformer(const Case& c) {
  static std::vector<std::unique_ptr<tervane::Transformer>> built(std::size(kCases));
  auto& slot = built[static_cast<std::size_t>(&c - kCases)];
  if (!slot) {
    auto f = std::move(*tervane_db::AuthorityFactory::open());
    auto t = tervane::Transformer::create(*f->from_epsg(c.source), *f->from_epsg(c.target));
    if (!t) {
      std::fprintf(stderr, "EPSG:%u to EPSG:%u: %s\n", c.source, c.target, t.error().message().c_str());
      std::abort();
    }
    // As built, a transformer takes and gives longitude first.
    slot = std::make_unique<tervane::Transformer>(std::move(*t));
  }
  return *slot;
}

// Longitude and latitude in degrees, spread over the case's box.
std::vector<std::array<double, 2>> points(const Case& c) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> lon(c.west, c.east), lat(c.south, c.north);
  std::vector<std::array<double, 2>> out(kPoints);
  for (auto& p : out) p = {lon(rng), lat(rng)};
  return out;
}

void report(benchmark::State& state, std::size_t allocations, double sum) {
  benchmark::DoNotOptimize(sum);
  const auto points = static_cast<double>(state.iterations() * kPoints);
  state.SetItemsProcessed(static_cast<std::int64_t>(points));
  state.counters["allocs_per_point"] = static_cast<double>(allocations) / points;
}

void BM_Transformer(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const tervane::Transformer& t = transformer(c);
  const auto in = points(c);
  double sum = 0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    const std::size_t before = g_allocations.load(std::memory_order_relaxed);
    for (const auto& p : in) {
      auto r = t.transform(p[0], p[1]);
      sum += r ? (*r)[0] : 0.0;
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  report(state, allocations, sum);
  state.SetLabel(std::to_string(c.source) + "->" + std::to_string(c.target) + " " + t.transformation().pipeline());
}

void BM_Pipeline(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const tervane_crs::Transformation& t = transformer(c).transformation();
  auto in = points(c);
  for (auto& p : in) p = {p[0] * kDegToRad, p[1] * kDegToRad};
  double sum = 0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    const std::size_t before = g_allocations.load(std::memory_order_relaxed);
    for (const auto& p : in) {
      auto r = t.transform({p[0], p[1], 0.0, INFINITY});
      sum += r ? (*r)[0] : 0.0;
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  report(state, allocations, sum);
  state.SetLabel(std::to_string(c.source) + "->" + std::to_string(c.target));
}

BENCHMARK(BM_Transformer)->DenseRange(0, std::size(kCases) - 1);
BENCHMARK(BM_Pipeline)->DenseRange(0, std::size(kCases) - 1);

}  // namespace
