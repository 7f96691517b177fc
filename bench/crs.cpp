// Running an operation between two CRSs point by point, and building one.

#include <benchmark/benchmark.h>

#include "tervane_crs/operation.hpp"

namespace {

using tervane_crs::Crs;

constexpr double kDeg = 0.017453292519943295;

void BM_DatumShiftAndProjectionPerPoint(benchmark::State& state) {
  const Crs source = *Crs::from_proj_string("+proj=longlat +ellps=intl +towgs84=-87,-98,-121");
  const Crs target = *Crs::from_proj_string("+proj=utm +zone=32 +datum=WGS84");
  // Built once before the loop, so that only the transformation is timed; BM_CreateOperation
  // measures the building.
  const auto op = tervane_crs::create_operation(source, target);
  double lon = 9 * kDeg;
  for (auto _ : state) {
    auto r = op->transform({lon, 52 * kDeg, 0, 0});
    benchmark::DoNotOptimize(r);
    // Gives every call a new input. A million iterations move the point by only 0.001 rad, about
    // 0.06 degrees, so it stays near 9 E, the central meridian of zone 32.
    lon += 1e-9;
  }
}
BENCHMARK(BM_DatumShiftAndProjectionPerPoint);

void BM_CreateOperation(benchmark::State& state) {
  const Crs source = *Crs::from_proj_string("+proj=longlat +ellps=intl +towgs84=-87,-98,-121");
  const Crs target = *Crs::from_proj_string("+proj=utm +zone=32 +datum=WGS84");
  for (auto _ : state) {
    // Both CRSs are parsed beforehand and reused, so the time holds no string parsing of the two
    // definitions.
    auto op = tervane_crs::create_operation(source, target);
    benchmark::DoNotOptimize(op);
  }
}
BENCHMARK(BM_CreateOperation);

void BM_ProjStringReadWrite(benchmark::State& state) {
  for (auto _ : state) {
    // Parsing is inside the loop on purpose of the measurement: each iteration covers one read and
    // one write.
    auto crs = Crs::from_proj_string("+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 "
                                     "+datum=OSGB36");
    auto text = crs->to_proj_string();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ProjStringReadWrite);

}  // namespace
