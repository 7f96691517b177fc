// Datum shift pipelines compiled from PROJ strings, run point by point over
// a million coordinates. Every run also counts heap allocations, which must
// stay at zero per point once the first run has warmed the thread's
// push/pop frames.

// The counting operator new below hands out malloc'ed memory and its
// operator delete frees it; GCC cannot pair the two across inlined library
// code and warns at every container in this file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tervane_engine/create.hpp"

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

using tervane_core::Xyzt;
constexpr double kDeg = 0.017453292519943295;
constexpr std::size_t kPoints = 1000000;

std::vector<Xyzt> make_points() {
  std::vector<Xyzt> pts;
  pts.reserve(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) {
    const double lon = -10.0 + 25.0 * static_cast<double>(i % 1000) / 1000.0;
    const double lat = 35.0 + 30.0 * static_cast<double>(i / 1000) / 1000.0;
    pts.push_back({lon * kDeg, lat * kDeg, static_cast<double>(i % 500), 2020.0});
  }
  return pts;
}

tervane_engine::Pj compile(const char* text) {
  auto r = tervane_engine::create::create(text);
  if (!r) throw std::runtime_error(std::string(text) + ": " + r.error().message());
  return std::move(r).value();
}

void run_pipeline(benchmark::State& state, const char* text) {
  const tervane_engine::Pj pj = compile(text);
  const std::vector<Xyzt> pts = make_points();
  double sink = 0.0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    const std::size_t before = g_allocations.load(std::memory_order_relaxed);
    for (const Xyzt& p : pts) {
      auto r = pj.forward(p);
      if (r) sink += (*r)[1];
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
  state.counters["allocs_per_point"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * kPoints);
}

// Geographic WGS 84 to the International ellipsoid through a seven-parameter
// shift with the exact rotation matrix.
void BM_CartHelmertInvCart(benchmark::State& state) {
  run_pipeline(state,
               "+proj=pipeline +step +proj=cart +ellps=WGS84 "
               "+step +proj=helmert +x=-81.07 +y=-89.36 +z=-115.75 +rx=0.485 +ry=0.024 +rz=0.413 +s=-0.54 "
               "+exact +convention=coordinate_frame "
               "+step +inv +proj=cart +ellps=intl");
}
BENCHMARK(BM_CartHelmertInvCart)->Unit(benchmark::kMillisecond);

// The same with the height kept aside on the push/pop stack and
// time-dependent parameters, which are evaluated for each point.
void BM_PushCartHelmertRatesInvCartPop(benchmark::State& state) {
  run_pipeline(state,
               "+proj=pipeline +step +proj=push +v_3 +step +proj=cart +ellps=GRS80 "
               "+step +proj=helmert +x=0.0007 +y=-0.0012 +z=0.0261 +rx=0.00009 +ry=0.0001 +rz=0.00011 "
               "+s=-0.0021 +dx=0.0001 +dy=0.0001 +dz=-0.0019 +drx=0.000011 +dry=0.000019 +drz=-0.000007 "
               "+ds=0.00011 +t_epoch=2010 +convention=position_vector "
               "+step +inv +proj=cart +ellps=GRS80 +step +proj=pop +v_3");
}
BENCHMARK(BM_PushCartHelmertRatesInvCartPop)->Unit(benchmark::kMillisecond);

}  // namespace
