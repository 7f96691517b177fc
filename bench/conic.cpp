// Per-point cost of conic projections called through the Operation
// interface, as the engine calls them: the closed-form Lambert, Albers and
// equidistant conics on an ellipsoid, and the iterative inverses (polyconic,
// alternative Lambert, bipolar, Krovak).

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "support/numeric.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_projections/build.hpp"

namespace {

using namespace tervane_projections;

// A few key/value pairs (a null value is a flag).
class Params final : public ProjParamLookup {
 public:
  using Pair = std::pair<std::string_view, const char*>;
  // Takes at most four pairs, the size of pairs_. Only the views and pointers are stored, not the
  // text, so the strings must outlive the object; the literals used below do.
  Params(std::initializer_list<Pair> pairs) {
    for (const Pair& p : pairs) pairs_[n_++] = p;
  }
  std::optional<double> get_dms(std::string_view k) const override {
    // A missing key and a flag without a value both come back as null here, and both give an empty
    // result.
    const char* v = value(k);
    if (v == nullptr) return std::nullopt;
    auto r = tervane_core::dmstor(v);
    return r ? std::optional<double>(*r) : std::nullopt;
  }
  std::optional<double> get_f64(std::string_view k) const override {
    const char* v = value(k);
    return v ? support::parse_f64(v) : std::nullopt;
  }
  std::optional<std::int64_t> get_int(std::string_view) const override { return std::nullopt; }
  std::optional<std::string_view> get_str(std::string_view k) const override {
    const Pair* p = find(k);
    if (p == nullptr) return std::nullopt;
    // A flag yields an empty view, which a caller can tell from the nullopt of a missing key. The
    // null test is needed because a string_view must not be built from a null pointer.
    return p->second ? std::string_view(p->second) : std::string_view();
  }
  bool get_bool(std::string_view k) const override { return find(k) != nullptr; }
  bool exists(std::string_view k) const override { return find(k) != nullptr; }

 private:
  // Linear search in which the first match wins. It stops at n_ because the unused slots hold
  // empty keys, which a search for an empty name would otherwise match.
  const Pair* find(std::string_view k) const {
    for (std::size_t i = 0; i < n_; ++i) {
      if (pairs_[i].first == k) return &pairs_[i];
    }
    return nullptr;
  }
  const char* value(std::string_view k) const {
    const Pair* p = find(k);
    return p ? p->second : nullptr;
  }
  std::array<Pair, 4> pairs_{};
  std::size_t n_ = 0;
};

constexpr std::size_t kPoints = 256;
constexpr double kDeg = 0.017453292519943295;

// Filled by position in the constants below, so the order of the members must not change without
// changing those too.
struct Setup {
  std::string_view key;
  Params params;
  double lat0;              // degrees, as the engine would fill the context
  double lon_lo, lon_hi;    // degrees relative to the central meridian
  double lat_lo, lat_hi;    // degrees
};

std::unique_ptr<Operation> make(const Setup& s) {
  static const Ellipsoid grs80 = *Ellipsoid::from_a_rf(1.0, 298.257222101);
  static const Ellipsoid sphere = *Ellipsoid::sphere(1.0);
  // Only bipc runs on the sphere; the other keys use the ellipsoid.
  const Ellipsoid& el = s.key == "bipc" ? sphere : grs80;
  // Takes just the operation out of the build result and lets the rest go. The result is not
  // checked, so the key and its parameters must be ones that build accepts.
  return std::move(build(s.key, ProjBuildContext{el, s.params, s.lat0 * kDeg, 1.0})->op);
}

std::array<tervane_core::Xy, kPoints> geographic(const Setup& s) {
  std::array<tervane_core::Xy, kPoints> out{};
  for (std::size_t i = 0; i < kPoints; ++i) {
    const double t = static_cast<double>(i) / (kPoints - 1);
    // 37 is odd and so shares no factor with 256, which means i * 37 % 256 takes each value from 0
    // to 255 once. Latitudes thus cover their whole range in scattered order while longitudes rise
    // steadily. For kLcc, i = 1 gives u = 37 / 255, a latitude of 20 + 40 * 0.145 = 25.8 degrees,
    // at longitude -29.8.
    const double u = static_cast<double>((i * 37) % kPoints) / (kPoints - 1);
    out[i] = {(s.lon_lo + (s.lon_hi - s.lon_lo) * t) * kDeg, (s.lat_lo + (s.lat_hi - s.lat_lo) * u) * kDeg};
  }
  return out;
}

const Setup kLcc{"lcc", {{"lat_1", "33"}, {"lat_2", "45"}}, 23, -30, 30, 20, 60};
const Setup kAea{"aea", {{"lat_1", "29.5"}, {"lat_2", "45.5"}}, 23, -30, 30, 20, 60};
const Setup kEqdc{"eqdc", {{"lat_1", "20"}, {"lat_2", "60"}}, 40, -30, 30, 20, 60};
const Setup kPoly{"poly", {}, 30, -30, 30, 20, 60};
const Setup kLcca{"lcca", {}, 35, -10, 10, 25, 45};
const Setup kBipc{"bipc", {}, 0, -120, -40, -40, 60};
const Setup kKrovak{"krovak", {}, 0, -12, -2, 47, 52};

void run_forward(benchmark::State& state, const Setup* s) {
  // The operation and the table are built on each entry but before the timed loop, so their cost
  // is not in the result.
  const auto op = make(*s);
  const auto pts = geographic(*s);
  std::size_t i = 0;
  for (auto _ : state) {
    // i is never reset; should it overflow, the sequence still continues correctly, because 256
    // divides the range of size_t.
    const auto& p = pts[i++ % kPoints];
    benchmark::DoNotOptimize(op->forward_2d(p[0], p[1]));
  }
}

void run_inverse(benchmark::State& state, const Setup* s) {
  const auto op = make(*s);
  auto pts = geographic(*s);
  for (auto& p : pts) {
    auto xy = op->forward_2d(p[0], p[1]);
    // Replaces the geographic point by its image in place, so that the timed loop reads plane
    // coordinates. A point without an image keeps its old values and the table stays full.
    if (xy) p = *xy;
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = pts[i++ % kPoints];
    benchmark::DoNotOptimize(op->inverse_2d(p[0], p[1]));
  }
}

BENCHMARK_CAPTURE(run_forward, lcc, &kLcc);
BENCHMARK_CAPTURE(run_inverse, lcc, &kLcc);
BENCHMARK_CAPTURE(run_forward, aea, &kAea);
BENCHMARK_CAPTURE(run_inverse, aea, &kAea);
BENCHMARK_CAPTURE(run_forward, eqdc, &kEqdc);
BENCHMARK_CAPTURE(run_inverse, eqdc, &kEqdc);
BENCHMARK_CAPTURE(run_forward, poly, &kPoly);
BENCHMARK_CAPTURE(run_inverse, poly, &kPoly);
BENCHMARK_CAPTURE(run_inverse, lcca, &kLcca);
BENCHMARK_CAPTURE(run_forward, bipc, &kBipc);
BENCHMARK_CAPTURE(run_inverse, bipc, &kBipc);
BENCHMARK_CAPTURE(run_forward, krovak, &kKrovak);
BENCHMARK_CAPTURE(run_inverse, krovak, &kKrovak);

}  // namespace
