// Per-point cost of the world-map, conformal and polyhedral projections
// called through the Operation interface, as the engine calls them. Each
// benchmark cycles through 256 points of a box inside the projection's
// domain (degrees, relative to the central meridian).

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "tervane_projections/build.hpp"

namespace {

using namespace tervane_projections;

// Times single-point forward and inverse calls on projections built by key with no parameters set,
// so every lookup here answers that the parameter is absent. For each benchmark, make builds the
// operation and geographic samples a box of degrees into radians, keeping the points the
// projection accepts. run_forward times those points directly, while run_inverse first projects
// them and times the way back. All of this preparation happens before the timed loop.
class NoParams final : public ProjParamLookup {
 public:
  std::optional<double> get_dms(std::string_view) const override { return std::nullopt; }
  std::optional<double> get_f64(std::string_view) const override { return std::nullopt; }
  std::optional<std::int64_t> get_int(std::string_view) const override { return std::nullopt; }
  std::optional<std::string_view> get_str(std::string_view) const override { return std::nullopt; }
  bool get_bool(std::string_view) const override { return false; }
  bool exists(std::string_view) const override { return false; }
};

constexpr std::size_t kPoints = 256;
constexpr double kDeg = 0.017453292519943295;

struct Box {
  double lon_lo, lon_hi, lat_lo, lat_hi;
};

std::unique_ptr<Operation> make(std::string_view key, bool ellipsoid) {
  // Both figures have a semi-major axis of 1, so projected coordinates come out on that scale
  // rather than in metres.
  static const Ellipsoid sphere = *Ellipsoid::sphere(1.0);
  static const Ellipsoid wgs84 = *Ellipsoid::from_a_rf(1.0, 298.257223563);
  NoParams params;
  return std::move(build(key, ProjBuildContext{ellipsoid ? wgs84 : sphere, params, 0.0, 1.0})->op);
}

std::vector<tervane_core::Xy> geographic(const Operation& op, Box b) {
  std::vector<tervane_core::Xy> out;
  for (std::size_t i = 0; i < kPoints; ++i) {
    // Dividing by kPoints - 1 makes the last point reach 1 exactly, so both edges of the box are
    // sampled.
    const double s = static_cast<double>(i) / (kPoints - 1);
    // 37 shares no factor with 256, so the latitudes take each of the 256 steps once, in scattered
    // order. For i = 7, 259 % 256 = 3, which in kWorld gives longitude -169.2 and latitude -83.
    const double t = static_cast<double>((i * 37) % kPoints) / (kPoints - 1);
    const double lam = (b.lon_lo + (b.lon_hi - b.lon_lo) * s) * kDeg;
    const double phi = (b.lat_lo + (b.lat_hi - b.lat_lo) * t) * kDeg;
    // Rejected points are dropped, so the result may hold fewer than kPoints.
    if (op.forward_2d(lam, phi)) out.push_back({lam, phi});
  }
  return out;
}

void run_forward(benchmark::State& state, std::string_view key, bool ellipsoid, Box box) {
  const auto op = make(key, ellipsoid);
  const auto pts = geographic(*op, box);
  std::size_t i = 0;
  for (auto _ : state) {
    // The size is the divisor here, so a box must yield at least one accepted point.
    const auto& p = pts[i++ % pts.size()];
    benchmark::DoNotOptimize(op->forward_2d(p[0], p[1]));
  }
}

void run_inverse(benchmark::State& state, std::string_view key, bool ellipsoid, Box box) {
  const auto op = make(key, ellipsoid);
  auto pts = geographic(*op, box);
  // Replaces each point by its projection in place. The dereference relies on geographic having
  // kept just the points for which this same operation gave a result.
  for (auto& p : pts) p = *op->forward_2d(p[0], p[1]);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = pts[i++ % pts.size()];
    benchmark::DoNotOptimize(op->inverse_2d(p[0], p[1]));
  }
}

constexpr Box kWorld{-179, 179, -85, 85};
// Stays within one cube face for qsc and s2: on a sphere, at longitude 40 the face ends near
// latitude 37.5, above the 35 used here.
constexpr Box kFace{-40, 40, -35, 35};
constexpr Box kNorth{-150, 150, 3, 80};
constexpr Box kRegion{-25, 25, -20, 20};

// The second argument becomes part of the benchmark's name and the third is the key passed to
// build. Names ending in _ellipsoid go with true, the others with the sphere.
BENCHMARK_CAPTURE(run_forward, healpix_ellipsoid, "healpix", true, kWorld);
BENCHMARK_CAPTURE(run_inverse, healpix_ellipsoid, "healpix", true, kWorld);
BENCHMARK_CAPTURE(run_forward, rhealpix_ellipsoid, "rhealpix", true, kWorld);
BENCHMARK_CAPTURE(run_inverse, rhealpix_ellipsoid, "rhealpix", true, kWorld);
BENCHMARK_CAPTURE(run_forward, qsc_ellipsoid, "qsc", true, kFace);
BENCHMARK_CAPTURE(run_inverse, qsc_ellipsoid, "qsc", true, kFace);
BENCHMARK_CAPTURE(run_forward, s2_ellipsoid, "s2", true, kFace);
BENCHMARK_CAPTURE(run_inverse, s2_ellipsoid, "s2", true, kFace);
BENCHMARK_CAPTURE(run_forward, isea, "isea", false, kWorld);
BENCHMARK_CAPTURE(run_inverse, isea, "isea", false, kWorld);
BENCHMARK_CAPTURE(run_forward, airocean_ellipsoid, "airocean", true, kWorld);
BENCHMARK_CAPTURE(run_inverse, airocean_ellipsoid, "airocean", true, kWorld);
BENCHMARK_CAPTURE(run_forward, vandg, "vandg", false, kWorld);
BENCHMARK_CAPTURE(run_inverse, vandg, "vandg", false, kWorld);
BENCHMARK_CAPTURE(run_forward, bertin1953, "bertin1953", false, kWorld);
BENCHMARK_CAPTURE(run_forward, calcofi_ellipsoid, "calcofi", true, kWorld);
BENCHMARK_CAPTURE(run_inverse, calcofi_ellipsoid, "calcofi", true, kWorld);
BENCHMARK_CAPTURE(run_forward, gs50_ellipsoid, "gs50", true, kRegion);
BENCHMARK_CAPTURE(run_inverse, gs50_ellipsoid, "gs50", true, kRegion);
BENCHMARK_CAPTURE(run_forward, guyou, "guyou", false, Box{-89, 89, -85, 85});
BENCHMARK_CAPTURE(run_forward, peirce_q, "peirce_q", false, kNorth);
BENCHMARK_CAPTURE(run_inverse, peirce_q, "peirce_q", false, kNorth);
// Even with the inverse alone registered, the forward projection must work, since it produces the
// input points.
BENCHMARK_CAPTURE(run_inverse, adams_ws2, "adams_ws2", false, kWorld);
BENCHMARK_CAPTURE(run_forward, lagrng, "lagrng", false, kWorld);
BENCHMARK_CAPTURE(run_inverse, lagrng, "lagrng", false, kWorld);

}  // namespace
