// Identification of CRSs without a code against the bundled registry: the
// narrowing queries and the few registry CRSs built for the final
// comparison, with the registry opened once.

#include <benchmark/benchmark.h>

#include "tervane_crs/factory.hpp"
#include "tervane_db/database.hpp"

namespace {

using tervane_crs::Crs;

const tervane_db::AuthorityFactory& registry() {
  static const auto factory = std::move(*tervane_db::AuthorityFactory::open());
  return *factory;
}

void identify(benchmark::State& state, const char* proj) {
  const Crs crs = *Crs::from_proj_string(proj);
  for (auto _ : state) {
    auto candidates = tervane_crs::identify_crs(crs, registry());
    benchmark::DoNotOptimize(candidates);
  }
}

void BM_IdentifyGeographic(benchmark::State& state) { identify(state, "+proj=longlat +datum=WGS84 +type=crs"); }
BENCHMARK(BM_IdentifyGeographic)->Unit(benchmark::kMillisecond);

void BM_IdentifyUtmZone(benchmark::State& state) { identify(state, "+proj=utm +zone=32 +datum=WGS84 +type=crs"); }
BENCHMARK(BM_IdentifyUtmZone)->Unit(benchmark::kMillisecond);

void BM_IdentifyStatePlaneInFeet(benchmark::State& state) {
  identify(state,
           "+proj=lcc +lat_1=33.96666666666667 +lat_2=32.13333333333333 +lat_0=31.66666666666667 +lon_0=-98.5 "
           "+x_0=600000 +y_0=2000000 +datum=NAD83 +units=us-ft +type=crs");
}
BENCHMARK(BM_IdentifyStatePlaneInFeet)->Unit(benchmark::kMillisecond);

// A CRS the registry does not hold: the narrowing alone.
void BM_IdentifyUnknownZone(benchmark::State& state) {
  identify(state, "+proj=tmerc +lon_0=11.5 +k=0.9996 +x_0=500000 +datum=WGS84 +type=crs");
}
BENCHMARK(BM_IdentifyUnknownZone)->Unit(benchmark::kMillisecond);

}  // namespace
