// Per-point cost of the cylindrical and satellite-tracking projections with
// iterations or series, called through the Operation interface as the
// engine calls them: the ellipsoidal Mercator inverse, the Cassini inverse
// (series plus numerical refinement), the oblique Mercator, somerc's
// inverse and the space oblique Mercator in both directions.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "tervane_engine/create.hpp"

namespace {

using tervane_core::Xy;

constexpr std::size_t kPoints = 256;
constexpr double kDeg = 0.017453292519943295;

struct Subject {
  tervane_engine::Pj pj;
  std::array<Xy, kPoints> geo;   // relative to the central meridian, radians
  std::array<Xy, kPoints> proj;  // their forward images, units of a
};

// Points in a box of the given half sizes (degrees) around (lon, lat).
Subject make(const std::string& text, double lon, double lat, double dlon, double dlat) {
  auto pj = tervane_engine::create::create(text);
  if (!pj) throw std::runtime_error(text);
  Subject s{std::move(*pj), {}, {}};
  for (std::size_t i = 0; i < kPoints; ++i) {
    const double t = static_cast<double>(i) / (kPoints - 1);
    const double u = static_cast<double>((i * 37) % kPoints) / (kPoints - 1);
    s.geo[i] = {(lon + dlon * (2 * t - 1)) * kDeg - s.pj.lam0, (lat + dlat * (2 * u - 1)) * kDeg};
    s.proj[i] = *s.pj.operation->forward_2d(s.geo[i][0], s.geo[i][1]);
  }
  return s;
}

void run(benchmark::State& state, const std::string& text, bool forward, double lon, double lat, double dlon,
         double dlat) {
  const Subject s = make(text, lon, lat, dlon, dlat);
  const auto& pts = forward ? s.geo : s.proj;
  const tervane_core::Operation& op = *s.pj.operation;
  std::size_t i = 0;
  for (auto _ : state) {
    const Xy& p = pts[i++ % kPoints];
    benchmark::DoNotOptimize(forward ? op.forward_2d(p[0], p[1]) : op.inverse_2d(p[0], p[1]));
  }
}

const std::string kMerc = "+proj=merc +ellps=GRS80";
const std::string kCass = "+proj=cass +lat_0=40 +ellps=GRS80";
const std::string kOmerc = "+proj=omerc +lat_0=45 +lonc=10 +alpha=30 +ellps=GRS80";
const std::string kSomerc = "+proj=somerc +lat_0=46.95 +lon_0=7.44 +ellps=bessel";
const std::string kLsat = "+proj=lsat +lsat=5 +path=20 +ellps=GRS80";

BENCHMARK_CAPTURE(run, merc_fwd, kMerc, true, 0, 0, 170, 80);
BENCHMARK_CAPTURE(run, merc_inv, kMerc, false, 0, 0, 170, 80);
BENCHMARK_CAPTURE(run, cass_fwd, kCass, true, 0, 40, 10, 30);
BENCHMARK_CAPTURE(run, cass_inv, kCass, false, 0, 40, 10, 30);
BENCHMARK_CAPTURE(run, omerc_fwd, kOmerc, true, 10, 45, 20, 20);
BENCHMARK_CAPTURE(run, omerc_inv, kOmerc, false, 10, 45, 20, 20);
BENCHMARK_CAPTURE(run, somerc_inv, kSomerc, false, 7.44, 46.95, 5, 5);
BENCHMARK_CAPTURE(run, lsat_fwd, kLsat, true, -50, 0, 50, 60);
BENCHMARK_CAPTURE(run, lsat_inv, kLsat, false, -50, 0, 50, 60);

}  // namespace
