// Per-point cost of the azimuthal projections through the Operation
// interface, on the unit WGS84 ellipsoid or the unit sphere. Each benchmark
// cycles through a fixed table of points inside the projection's domain.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/numeric.hpp"
#include "tervane_projections/build.hpp"

namespace {

using namespace tervane_projections;

// The benchmark loops wrap their index with % kPoints, and make divides by kPoints - 1 so that the
// last entry lands exactly on the end of the range.
constexpr std::size_t kPoints = 256;

// A fixed parameter set: key=value pairs, numbers only.
class Params final : public ProjParamLookup {
 public:
  explicit Params(std::vector<std::pair<std::string, std::string>> kv) : kv_(std::move(kv)) {}
  std::optional<double> get_dms(std::string_view name) const override {
    // Degrees only: enough for these benchmarks.
    auto v = get_f64(name);
    // Converts degrees to radians; a missing key leaves the optional empty and skips the
    // multiplication.
    if (v) *v *= 0.017453292519943295;
    return v;
  }
  std::optional<double> get_f64(std::string_view name) const override {
    for (const auto& [k, v] : kv_)
      if (k == name) return support::parse_f64(v);
    return std::nullopt;
  }
  // Integers are reported as absent even when the key exists, so a projection that asks for one
  // sees no value.
  std::optional<std::int64_t> get_int(std::string_view) const override { return std::nullopt; }
  std::optional<std::string_view> get_str(std::string_view name) const override {
    // The returned view points into kv_, so it is valid only while this object lives. With
    // duplicate keys the first pair wins.
    for (const auto& [k, v] : kv_)
      if (k == name) return std::string_view{v};
    return std::nullopt;
  }
  // Presence alone makes a flag true: a pair such as {"x", "0"} still reads as true.
  bool get_bool(std::string_view name) const override { return exists(name); }
  bool exists(std::string_view name) const override {
    for (const auto& kv : kv_)
      if (kv.first == name) return true;
    return false;
  }

 private:
  std::vector<std::pair<std::string, std::string>> kv_;
};

struct Setup {
  ProjBuild b;
  std::array<tervane_core::Xy, kPoints> geo{};
  std::array<tervane_core::Xy, kPoints> plane{};
};

// Points within about 40 degrees of (0, lat0) and their images.
Setup make(std::string_view key, bool sphere, double lat0_deg, std::vector<std::pair<std::string, std::string>> kv) {
  // A semi-major axis of 1 keeps plane coordinates in units of that axis. Both ellipsoids are
  // static, so they outlive every context that refers to them.
  static const Ellipsoid wgs = *Ellipsoid::from_a_rf(1.0, 298.257223563);
  static const Ellipsoid unit = *Ellipsoid::sphere(1.0);
  // params and ctx end with this call, while the built operation lives on in the returned Setup.
  // An operation must therefore take what it needs from them during build.
  const Params params(std::move(kv));
  const ProjBuildContext ctx{sphere ? unit : wgs, params, lat0_deg * 0.017453292519943295, 1.0};
  Setup s{*build(key, ctx)};
  for (std::size_t i = 0; i < kPoints; ++i) {
    const double u = static_cast<double>(i) / (kPoints - 1);
    // Longitude sweeps from -0.6 to 0.6 rad. The latitude offset changes sign with the parity of
    // i: i = 0 gives 0.6 * -0.5 * -1 = +0.3 rad, i = 1 about -0.298 rad, so neighbouring calls get
    // clearly different latitudes.
    s.geo[i] = {-0.6 + 1.2 * u, ctx.phi0 + 0.6 * (u - 0.5) * (i % 2 ? 1 : -1)};
    // The result is dereferenced without a check, so each table point must be one the projection
    // accepts. These images are the input of run_inverse.
    s.plane[i] = *s.b.op->forward_2d(s.geo[i][0], s.geo[i][1]);
  }
  return s;
}

void run_forward(benchmark::State& state, const Setup& s) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = s.b.op->forward_2d(s.geo[i][0], s.geo[i][1]);
    // Makes the compiler treat the result as used; without it the call could be dropped as dead
    // code.
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kPoints;
  }
}

void run_inverse(benchmark::State& state, const Setup& s) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = s.b.op->inverse_2d(s.plane[i][0], s.plane[i][1]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kPoints;
  }
}

// Each generated function keeps its own static Setup. The library may enter a function several
// times with different iteration counts, and the static builds the table once, before the timed
// loop. The parameter list has to be variadic because the preprocessor splits {{"h", "0.8"},
// {"tilt", "20"}} at its commas, and __VA_ARGS__ joins the pieces again. The last line has no
// semicolon; the place of use supplies it.
#define AZ_BENCH(NAME, KEY, SPHERE, LAT0, ...)                                          \
  void BM_##NAME##_fwd(benchmark::State& state) {                                       \
    static const Setup s = make(KEY, SPHERE, LAT0, __VA_ARGS__);                        \
    run_forward(state, s);                                                               \
  }                                                                                      \
  void BM_##NAME##_inv(benchmark::State& state) {                                       \
    static const Setup s = make(KEY, SPHERE, LAT0, __VA_ARGS__);                        \
    run_inverse(state, s);                                                               \
  }                                                                                      \
  BENCHMARK(BM_##NAME##_fwd);                                                            \
  BENCHMARK(BM_##NAME##_inv)

AZ_BENCH(SterePolar, "stere", false, 90, {});
AZ_BENCH(StereOblique, "stere", false, 50, {});
AZ_BENCH(Sterea, "sterea", false, 52, {});
AZ_BENCH(LaeaOblique, "laea", false, 52, {});
AZ_BENCH(AeqdOblique, "aeqd", false, 45, {});
AZ_BENCH(AeqdPolar, "aeqd", false, 90, {});
AZ_BENCH(AeqdSphere, "aeqd", true, 45, {});
AZ_BENCH(GnomOblique, "gnom", false, 45, {});
AZ_BENCH(OrthoOblique, "ortho", false, 45, {});
AZ_BENCH(Tpers, "tpers", true, 40, {{"h", "0.8"}, {"tilt", "20"}, {"azi", "30"}});
AZ_BENCH(Geos, "geos", false, 0, {{"h", "5.6"}});
AZ_BENCH(Rouss, "rouss", false, 49, {});
AZ_BENCH(Hammer, "hammer", true, 0, {{"M", "2"}});
AZ_BENCH(Aitoff, "aitoff", true, 0, {});
AZ_BENCH(Wintri, "wintri", true, 0, {});

}  // namespace
