// Per-call cost of the latitude functions on the per-point path of the
// projections, on WGS84. Each benchmark cycles through a fixed table of
// latitudes so that no call can be folded into a constant.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>

#include "tervane_core/ellipsoid.hpp"
#include "tervane_core/math/authalic.hpp"
#include "tervane_core/math/mdist.hpp"
#include "tervane_core/math/mlfn.hpp"
#include "tervane_core/math/phi2.hpp"
#include "tervane_core/math/tsfn.hpp"

namespace {

using namespace tervane_core;

// The table size is also the modulus of the running index in the loops, where i++ % kPoints
// repeats the table for as long as the library asks.
constexpr std::size_t kPoints = 256;

const Ellipsoid& wgs84() {
  // Built at the first call and shared by all benchmarks. The lookup result is dereferenced
  // unchecked, so the name has to be known to Ellipsoid.
  static const Ellipsoid el = *Ellipsoid::named("WGS84");
  return el;
}

std::array<double, kPoints> latitudes() {
  std::array<double, kPoints> out{};
  // Runs from -1.5 to 1.5 rad, about 86 degrees either side of the equator, in steps of 3 / 255 =
  // 0.0118. The ends stay short of the poles at 1.5708, where the tangent of the latitude grows
  // without bound.
  for (std::size_t i = 0; i < kPoints; ++i) out[i] = -1.5 + 3.0 * static_cast<double>(i) / (kPoints - 1);
  return out;
}

// Applies f to each table latitude in place. The inverse benchmarks use it to turn latitudes into
// valid inputs before timing starts, so both directions cover the same range.
template <class F>
std::array<double, kPoints> mapped(F f) {
  auto out = latitudes();
  for (double& v : out) v = f(v);
  return out;
}

void BM_MeridianDistance(benchmark::State& state) {
  // The coefficients depend only on the ellipsoid and are computed once, outside the measurement,
  // as a projection does at setup.
  const EnFn en = *pj_enfn(wgs84().n);
  const auto phi = latitudes();
  std::size_t i = 0;
  for (auto _ : state) {
    const double p = phi[i++ % kPoints];
    // The sine and cosine are computed inside the loop, so the reported time includes them as well
    // as the function itself.
    benchmark::DoNotOptimize(pj_mlfn(p, std::sin(p), std::cos(p), en));
  }
}
BENCHMARK(BM_MeridianDistance);

void BM_InverseMeridianDistance(benchmark::State& state) {
  const EnFn en = *pj_enfn(wgs84().n);
  // Must use the same en as the inverse below, or the distances would belong to another series.
  // The loop then needs no sine or cosine of its own.
  const auto m = mapped([&](double p) { return pj_mlfn(p, std::sin(p), std::cos(p), en); });
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(pj_inv_mlfn(m[i++ % kPoints], en));
}
BENCHMARK(BM_InverseMeridianDistance);

void BM_SeriesMeridianDistance(benchmark::State& state) {
  // This variant takes es where pj_enfn takes n, and its result is used directly, without a
  // dereference.
  const MDist md = proj_mdist_ini(wgs84().es);
  const auto phi = latitudes();
  std::size_t i = 0;
  for (auto _ : state) {
    const double p = phi[i++ % kPoints];
    benchmark::DoNotOptimize(proj_mdist(p, std::sin(p), std::cos(p), md));
  }
}
BENCHMARK(BM_SeriesMeridianDistance);

void BM_InverseSeriesMeridianDistance(benchmark::State& state) {
  const MDist md = proj_mdist_ini(wgs84().es);
  const auto d = mapped([&](double p) { return proj_mdist(p, std::sin(p), std::cos(p), md); });
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(proj_inv_mdist(d[i++ % kPoints], md));
}
BENCHMARK(BM_InverseSeriesMeridianDistance);

// Conformal latitude: ts = exp(-psi) forward, and latitude from ts.
void BM_ConformalTsfn(benchmark::State& state) {
  const double e = wgs84().e;
  const auto phi = latitudes();
  std::size_t i = 0;
  for (auto _ : state) {
    const double p = phi[i++ % kPoints];
    benchmark::DoNotOptimize(pj_tsfn(p, std::sin(p), e));
  }
}
BENCHMARK(BM_ConformalTsfn);

void BM_ConformalPhi2(benchmark::State& state) {
  const double e = wgs84().e;
  // The table is made with the same e that pj_phi2 receives, so the loop recovers the latitudes of
  // latitudes().
  const auto ts = mapped([&](double p) { return pj_tsfn(p, std::sin(p), e); });
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(pj_phi2(ts[i++ % kPoints], e));
}
BENCHMARK(BM_ConformalPhi2);

void BM_AuthalicLatitude(benchmark::State& state) {
  const Ellipsoid& el = wgs84();
  const Apa apa = *pj_authalic_lat_compute_coeffs(el.n, el.e, el.es, el.one_es);
  // The first argument is the sine of the latitude, so 1 stands for the pole. qp is constant for
  // the ellipsoid and is therefore computed once, next to the coefficients.
  const double qp = pj_qsfn(1, el.e, el.one_es);
  const auto phi = latitudes();
  std::size_t i = 0;
  for (auto _ : state) {
    const double p = phi[i++ % kPoints];
    benchmark::DoNotOptimize(pj_authalic_lat(p, std::sin(p), std::cos(p), apa, qp));
  }
}
BENCHMARK(BM_AuthalicLatitude);

void BM_AuthalicLatitudeInverse(benchmark::State& state) {
  const Ellipsoid& el = wgs84();
  const Apa apa = *pj_authalic_lat_compute_coeffs(el.n, el.e, el.es, el.one_es);
  const double qp = pj_qsfn(1, el.e, el.one_es);
  // Captures apa and qp by reference; the inverse in the loop gets the same two, which it needs to
  // undo this mapping.
  const auto beta = mapped([&](double p) { return pj_authalic_lat(p, std::sin(p), std::cos(p), apa, qp); });
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(pj_authalic_lat_inverse(beta[i++ % kPoints], apa, qp));
}
BENCHMARK(BM_AuthalicLatitudeInverse);

void BM_AuthalicQsfn(benchmark::State& state) {
  const Ellipsoid& el = wgs84();
  const auto phi = latitudes();
  std::size_t i = 0;
  // Only the sine is needed here, so the time covers one std::sin and one pj_qsfn.
  for (auto _ : state) benchmark::DoNotOptimize(pj_qsfn(std::sin(phi[i++ % kPoints]), el.e, el.one_es));
}
BENCHMARK(BM_AuthalicQsfn);

}  // namespace
