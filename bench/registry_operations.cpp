// The candidate operations between registry CRSs, with the registry opened
// once: the registry's operations, the routes through WGS 84 (one per pair
// of legs that hold somewhere together) and the transformer's per-point
// list made from them. Opening the registry is left out. Then transformers
// as callers build them again and again between the same CRSs, which the
// process keeps once built.

#include <benchmark/benchmark.h>

#include <vector>

#include "tervane/selection.hpp"
#include "tervane/transformer.hpp"
#include "tervane_crs/factory.hpp"
#include "tervane_db/database.hpp"

namespace {

const tervane_db::AuthorityFactory& registry() {
  static const auto factory = std::move(*tervane_db::AuthorityFactory::open());
  return *factory;
}

void candidates(benchmark::State& state, unsigned source_code, unsigned target_code) {
  const auto source = *registry().from_epsg(source_code);
  const auto target = *registry().from_epsg(target_code);
  for (auto _ : state) {
    auto ops = tervane_crs::CoordinateOperationFactory::create_operations(source, target, {}, &registry());
    std::vector<tervane::SelectionCandidate> list;
    for (auto& op : ops) list.push_back(tervane::SelectionCandidate::from_op(std::move(op), &registry()));
    benchmark::DoNotOptimize(list);
  }
}

// No route through a hub: OSGB36's own transformations.
void BM_CandidatesWgs84ToBritishNationalGrid(benchmark::State& state) { candidates(state, 4326, 27700); }
BENCHMARK(BM_CandidatesWgs84ToBritishNationalGrid)->Unit(benchmark::kMillisecond);

// Routes through WGS 84: NAD27's regional legs with NAD83's.
void BM_CandidatesNad27ToNad83(benchmark::State& state) { candidates(state, 4267, 4269); }
BENCHMARK(BM_CandidatesNad27ToNad83)->Unit(benchmark::kMillisecond);

// ED50 to ETRS89: the registry's own transformations and the routes.
void BM_CandidatesEd50ToEtrs89(benchmark::State& state) { candidates(state, 4230, 4258); }
BENCHMARK(BM_CandidatesEd50ToEtrs89)->Unit(benchmark::kMillisecond);

// ED50 to WGS 84: the registry's many regional transformations, and WGS 84
// with its geographic 3D and geocentric CRSs.
void BM_CandidatesEd50ToWgs84(benchmark::State& state) { candidates(state, 4230, 4326); }
BENCHMARK(BM_CandidatesEd50ToWgs84)->Unit(benchmark::kMillisecond);

// WGS 72 to ED50: world-wide legs on one side, regional on the other.
void BM_CandidatesWgs72ToEd50(benchmark::State& state) { candidates(state, 4322, 4230); }
BENCHMARK(BM_CandidatesWgs72ToEd50)->Unit(benchmark::kMillisecond);

// A compound CRS's first build beside its horizontal CRS's: RD + NAP
// height and RD to ED79 (routes through WGS 84), D96 + SVS2010 height and
// D96 / Slovene National Grid to MGI 1901 / Balkans zone 5 (the registry's
// regional transformations).
void BM_CandidatesRdNapHeightToEd79(benchmark::State& state) { candidates(state, 7415, 4668); }
BENCHMARK(BM_CandidatesRdNapHeightToEd79)->Unit(benchmark::kMillisecond);

void BM_CandidatesRdToEd79(benchmark::State& state) { candidates(state, 28992, 4668); }
BENCHMARK(BM_CandidatesRdToEd79)->Unit(benchmark::kMillisecond);

void BM_CandidatesD96SvsHeightToBalkans5(benchmark::State& state) { candidates(state, 10246, 2493); }
BENCHMARK(BM_CandidatesD96SvsHeightToBalkans5)->Unit(benchmark::kMillisecond);

void BM_CandidatesD96ToBalkans5(benchmark::State& state) { candidates(state, 3794, 2493); }
BENCHMARK(BM_CandidatesD96ToBalkans5)->Unit(benchmark::kMillisecond);

void transformer(benchmark::State& state, unsigned source_code, unsigned target_code) {
  const auto source = *registry().from_epsg(source_code);
  const auto target = *registry().from_epsg(target_code);
  for (auto _ : state) {
    auto t = tervane::Transformer::create(source, target);
    benchmark::DoNotOptimize(t);
  }
}

void BM_TransformerWgs84ToBritishNationalGrid(benchmark::State& state) { transformer(state, 4326, 27700); }
BENCHMARK(BM_TransformerWgs84ToBritishNationalGrid)->Unit(benchmark::kMicrosecond);

void BM_TransformerEd50ToWgs84(benchmark::State& state) { transformer(state, 4230, 4326); }
BENCHMARK(BM_TransformerEd50ToWgs84)->Unit(benchmark::kMicrosecond);

// Projected to projected across datums, with routes through WGS 84.
void BM_TransformerBelgianLambertToUtm31Ed50(benchmark::State& state) { transformer(state, 31370, 23031); }
BENCHMARK(BM_TransformerBelgianLambertToUtm31Ed50)->Unit(benchmark::kMicrosecond);

}  // namespace
