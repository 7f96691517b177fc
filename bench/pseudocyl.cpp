// Per-point cost of pseudocylindrical projections called through the
// Operation interface, as the engine calls them: iterative forwards
// (Mollweide, Eckert IV), the Robinson table, Equal Earth on an ellipsoid,
// and the iterative inverses (Robinson, Natural Earth, Winkel II).

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "tervane_projections/build.hpp"

namespace {

using namespace tervane_projections;

// Answers each look-up as "not given": nullopt differs from a value of 0, so a projection that
// asks for an optional parameter sees it as absent.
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

// Both ellipsoids have a semi-major axis of 1 and are static, so they are built once and shared by
// later calls. The second argument of from_a_rf is the inverse flattening.
std::unique_ptr<Operation> make(std::string_view key, bool ellipsoid) {
  static const Ellipsoid sphere = *Ellipsoid::sphere(1.0);
  static const Ellipsoid grs80 = *Ellipsoid::from_a_rf(1.0, 298.257222101);
  NoParams params;
  // The build result is dereferenced unchecked, so key must name a projection that builds without
  // parameters. The params object dies on return, so the operation must not refer to it
  // afterwards.
  return std::move(build(key, ProjBuildContext{ellipsoid ? grs80 : sphere, params, 0.0, 1.0})->op);
}

// (lam, phi) over the map, away from the poles and the edge meridians.
std::array<tervane_core::Xy, kPoints> geographic() {
  std::array<tervane_core::Xy, kPoints> out{};
  for (std::size_t i = 0; i < kPoints; ++i) {
    const double t = static_cast<double>(i) / (kPoints - 1);
    // As 37 is odd, i * 37 % 256 takes each value from 0 to 255 once, which spreads phi evenly
    // while lam rises steadily. For i = 1 the point is about (-2.976, -1.065).
    out[i] = {-3.0 + 6.0 * t, -1.5 + 3.0 * ((i * 37) % kPoints) / (kPoints - 1)};
  }
  return out;
}

void run_forward(benchmark::State& state, std::string_view key, bool ellipsoid) {
  const auto op = make(key, ellipsoid);
  const auto pts = geographic();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = pts[i++ % kPoints];
    benchmark::DoNotOptimize(op->forward_2d(p[0], p[1]));
  }
}

void run_inverse(benchmark::State& state, std::string_view key, bool ellipsoid) {
  const auto op = make(key, ellipsoid);
  auto pts = geographic();
  // The inverse gets points its own forward produced, so they lie on the map. This happens before
  // timing starts, and the forward must succeed for all 256 points because its result is
  // dereferenced.
  for (auto& p : pts) p = *op->forward_2d(p[0], p[1]);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = pts[i++ % kPoints];
    benchmark::DoNotOptimize(op->inverse_2d(p[0], p[1]));
  }
}

BENCHMARK_CAPTURE(run_forward, moll, "moll", false);
BENCHMARK_CAPTURE(run_forward, eck4, "eck4", false);
BENCHMARK_CAPTURE(run_forward, robin, "robin", false);
// The last argument selects GRS80 instead of the unit sphere; it has to be set here for the
// ellipsoidal formulas to be the ones measured.
BENCHMARK_CAPTURE(run_forward, eqearth_ellipsoid, "eqearth", true);
BENCHMARK_CAPTURE(run_forward, sinu_ellipsoid, "sinu", true);
BENCHMARK_CAPTURE(run_inverse, robin, "robin", false);
BENCHMARK_CAPTURE(run_inverse, natearth, "natearth", false);
BENCHMARK_CAPTURE(run_inverse, eqearth_ellipsoid, "eqearth", true);
BENCHMARK_CAPTURE(run_inverse, wink2, "wink2", false);

}  // namespace
