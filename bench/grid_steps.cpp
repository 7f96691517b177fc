// The grid-based steps, built through the dispatcher over grids held in an
// engine context and run point by point over 65 536 coordinates. Every run
// also counts heap allocations, which must stay at zero per point.

// The counting operator new below hands out malloc'ed memory and its
// operator delete frees it; GCC cannot pair the two across inlined library
// code and warns at every container in this file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "grid_files.hpp"
#include "tervane_engine/context.hpp"
#include "tervane_transformations/build.hpp"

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
using Bytes = std::vector<std::uint8_t>;
constexpr double kDeg = 0.017453292519943295;
constexpr std::size_t kPoints = 65536;

// Parameters of one step: "key=value" tokens, keys without value are flags.
class Params final : public tervane_transformations::TransParamLookup {
 public:
  explicit Params(std::map<std::string, std::string> v) : v_(std::move(v)) {}
  std::optional<double> get_dms(std::string_view) const override { return std::nullopt; }
  std::optional<double> get_f64(std::string_view k) const override {
    const auto it = v_.find(std::string(k));
    if (it == v_.end()) return std::nullopt;
    return std::strtod(it->second.c_str(), nullptr);
  }
  std::optional<std::int64_t> get_int(std::string_view) const override { return std::nullopt; }
  std::optional<std::string_view> get_str(std::string_view k) const override {
    const auto it = v_.find(std::string(k));
    if (it == v_.end()) return std::nullopt;
    return std::string_view(it->second);
  }
  bool get_bool(std::string_view k) const override { return exists(k); }
  bool exists(std::string_view k) const override { return v_.count(std::string(k)) != 0; }

 private:
  std::map<std::string, std::string> v_;
};

// 10 x 10 degrees at 1/12 degree: 121 x 121 nodes of varying shifts.
tervane_grids::test_files::Ntv2SubGridSpec ten_degree_sub_grid(std::string name) {
  tervane_grids::test_files::Ntv2SubGridSpec s;
  s.name = std::move(name);
  s.s_lat = 40 * 3600;
  s.n_lat = 50 * 3600;
  s.e_long = -15 * 3600;
  s.w_long = -5 * 3600;
  s.lat_inc = s.long_inc = 300;
  for (int r = 0; r <= 120; ++r)
    for (int c = 0; c <= 120; ++c) s.nodes.emplace_back(float(r % 7) * 0.1f + 1.0f, float(c % 5) * 0.1f - 2.0f);
  return s;
}

Bytes ntv2_grid() { return tervane_grids::test_files::ntv2({ten_degree_sub_grid("BENCH")}); }

// A child of PARENT over 42..48 N, 7..13 E at 1/24 degree (150"): 145 by
// 145 nodes, without values yet.
tervane_grids::test_files::Ntv2SubGridSpec alpine_child(const char* name) {
  tervane_grids::test_files::Ntv2SubGridSpec child;
  child.name = name;
  child.parent = "PARENT";
  child.s_lat = 42 * 3600;
  child.n_lat = 48 * 3600;
  child.e_long = -13 * 3600;
  child.w_long = -7 * 3600;
  child.lat_inc = child.long_inc = 150;
  return child;
}

// The same grid as a parent, with a child over 42..48 N, 7..13 E at 1/24
// degree whose shifts differ from the parent's by up to 0.6" (about 20 m)
// at its border.
Bytes nested_ntv2_grid() {
  const tervane_grids::test_files::Ntv2SubGridSpec parent = ten_degree_sub_grid("PARENT");
  tervane_grids::test_files::Ntv2SubGridSpec child = alpine_child("CHILD");
  for (int r = 0; r <= 144; ++r)
    for (int c = 0; c <= 144; ++c) child.nodes.emplace_back(float(r % 5) * 0.15f + 1.0f, float(c % 3) * 0.2f - 2.2f);
  return tervane_grids::test_files::ntv2({parent, child});
}

// The same parent, with a child over 42..48 N, 7..13 E at 1/24 degree
// (150") whose shifts jump by 240" from node to node: the map folds
// everywhere on the child, and the inverse searches its cells for each
// point there.
Bytes folded_ntv2_grid() {
  const tervane_grids::test_files::Ntv2SubGridSpec parent = ten_degree_sub_grid("PARENT");
  tervane_grids::test_files::Ntv2SubGridSpec child = alpine_child("FOLDED");
  for (int r = 0; r <= 144; ++r)
    for (int c = 0; c <= 144; ++c)
      child.nodes.emplace_back(float((r + c) % 3) * 120.0f - 120.0f, float((r * 2 + c) % 3) * 120.0f - 120.0f);
  return tervane_grids::test_files::ntv2({parent, child});
}

Bytes gtx_grid() {
  std::vector<float> v;
  for (int r = 0; r <= 120; ++r)
    for (int c = 0; c <= 120; ++c) v.push_back(float((r * 3 + c) % 11) + 40.0f);
  return tervane_grids::test_files::gtx(40, 5, 1.0 / 12, 1.0 / 12, 121, 121, v);
}

// A regular mesh of 100 x 100 squares split in two triangles each.
Bytes tin_file() {
  std::string s = R"({"file_type": "triangulation_file", "format_version": "1.0",
    "transformed_components": ["horizontal"],
    "vertices_columns": ["source_x", "source_y", "target_x", "target_y"],
    "triangles_columns": ["idx_vertex1", "idx_vertex2", "idx_vertex3"], "vertices": [)";
  for (int j = 0; j <= 100; ++j)
    for (int i = 0; i <= 100; ++i) {
      if (i || j) s += ", ";
      s += "[" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(i + 0.01 * (j % 3)) + ", " +
           std::to_string(j + 0.01 * (i % 4)) + "]";
    }
  s += R"(], "triangles": [)";
  for (int j = 0; j < 100; ++j)
    for (int i = 0; i < 100; ++i) {
      const int v = j * 101 + i;
      if (i || j) s += ", ";
      s += "[" + std::to_string(v) + ", " + std::to_string(v + 1) + ", " + std::to_string(v + 101) + "], [" +
           std::to_string(v + 1) + ", " + std::to_string(v + 102) + ", " + std::to_string(v + 101) + "]";
    }
  s += "]}";
  return Bytes(s.begin(), s.end());
}

const tervane_engine::Context& grids() {
  static const tervane_engine::Context ctx(std::map<std::string, Bytes, std::less<>>{
      {"bench.gsb", ntv2_grid()}, {"nested.gsb", nested_ntv2_grid()}, {"folded.gsb", folded_ntv2_grid()},
      {"bench.gtx", gtx_grid()},
      {"bench.json", tin_file()}});
  return ctx;
}

tervane_transformations::TransBuild build(const char* name, std::map<std::string, std::string> params) {
  static const tervane_core::Ellipsoid ell = *tervane_core::Ellipsoid::named("GRS80");
  const Params p(std::move(params));
  auto r = tervane_transformations::build(name, {ell, p, &grids()});
  if (!r) throw std::runtime_error(std::string(name) + ": " + r.error().message());
  return std::move(r).value();
}

// Points over the 10 x 10 degree area, in radians (or in the TIN's units).
std::vector<Xyzt> points(double scale) {
  std::vector<Xyzt> pts;
  pts.reserve(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) {
    const double x = 0.05 + 9.9 * static_cast<double>(i % 256) / 256.0;
    const double y = 0.05 + 9.9 * static_cast<double>(i / 256) / 256.0;
    pts.push_back({(5 + x) * scale, (40 + y) * scale, 100.0, 2020.0});
  }
  return pts;
}

void run(benchmark::State& state, const tervane_transformations::TransBuild& step, const std::vector<Xyzt>& pts,
         bool forward) {
  double sink = 0.0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    const std::size_t before = g_allocations.load(std::memory_order_relaxed);
    for (const Xyzt& p : pts) {
      auto r = forward ? step.op->forward_4d(p) : step.op->inverse_4d(p);
      if (r) sink += (*r)[1] + (*r)[2];
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pts.size()));
  state.counters["allocs_per_point"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * pts.size());
}

void BM_HGridShiftForward(benchmark::State& state) {
  run(state, build("hgridshift", {{"grids", "bench.gsb"}}), points(kDeg), true);
}
BENCHMARK(BM_HGridShiftForward);

void BM_HGridShiftInverse(benchmark::State& state) {
  run(state, build("hgridshift", {{"grids", "bench.gsb"}}), points(kDeg), false);
}
BENCHMARK(BM_HGridShiftInverse);

void BM_HGridShiftInverseSubGrids(benchmark::State& state) {
  run(state, build("hgridshift", {{"grids", "nested.gsb"}}), points(kDeg), false);
}
BENCHMARK(BM_HGridShiftInverseSubGrids);

void BM_HGridShiftInverseFolds(benchmark::State& state) {
  run(state, build("hgridshift", {{"grids", "folded.gsb"}}), points(kDeg), false);
}
BENCHMARK(BM_HGridShiftInverseFolds);

// Points off bench.gsb that its shifts carry points of its edges to: north
// of it (its latitude shifts run from 1.0" to 1.6" north) and west of it
// (its longitude shifts from 1.6" to 2.0" west), half each; every one has
// its preimage on the grid.
std::vector<Xyzt> outer_band_points() {
  std::vector<Xyzt> pts;
  pts.reserve(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) {
    const double along = 0.05 + 9.9 * static_cast<double>(i % 256) / 256.0;
    const double across = (0.05 + 0.9 * static_cast<double>(i / 256 % 128) / 128.0) / 3600;
    const double lon = i < kPoints / 2 ? 5 + along : 5 - 1.6 * across;
    const double lat = i < kPoints / 2 ? 50 + 1.0 * across : 40 + along;
    pts.push_back({lon * kDeg, lat * kDeg, 100.0, 2020.0});
  }
  return pts;
}

void BM_HGridShiftInverseOuterBand(benchmark::State& state) {
  run(state, build("hgridshift", {{"grids", "bench.gsb"}}), outer_band_points(), false);
}
BENCHMARK(BM_HGridShiftInverseOuterBand);

// Points 0.5 to 10.5 degrees north of the grids, beyond their shifts' reach:
// each is refused.
void BM_HGridShiftInverseOffTheGrids(benchmark::State& state) {
  std::vector<Xyzt> pts = points(kDeg);
  for (Xyzt& p : pts) p[1] += 10.5 * kDeg;
  run(state, build("hgridshift", {{"grids", "nested.gsb"}}), pts, false);
}
BENCHMARK(BM_HGridShiftInverseOffTheGrids);

void BM_VGridShiftForward(benchmark::State& state) {
  run(state, build("vgridshift", {{"grids", "bench.gtx"}}), points(kDeg), true);
}
BENCHMARK(BM_VGridShiftForward);

void BM_GridShiftBiquadratic(benchmark::State& state) {
  run(state, build("gridshift", {{"grids", "bench.gsb"}, {"interpolation", "biquadratic"}}), points(kDeg), true);
}
BENCHMARK(BM_GridShiftBiquadratic);

void BM_TinShiftForward(benchmark::State& state) {
  // 20 000 triangles; x and y in the mesh's own units.
  std::vector<Xyzt> pts = points(1.0);
  for (Xyzt& p : pts) p[0] = (p[0] - 5) * 10, p[1] = (p[1] - 40) * 10;
  run(state, build("tinshift", {{"file", "bench.json"}}), pts, true);
}
BENCHMARK(BM_TinShiftForward);

void BM_ReadTinShiftFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build("tinshift", {{"file", "bench.json"}}));
}
BENCHMARK(BM_ReadTinShiftFile)->Unit(benchmark::kMillisecond);

}  // namespace
