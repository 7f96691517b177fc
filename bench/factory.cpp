// The candidate search over a small in-memory registry: the cost of
// building, filtering and ranking a typical list of candidates.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tervane_crs/factory.hpp"

namespace {

using namespace tervane_crs;

// Twenty Helmert transformations between the two codes, every other one
// with an extent that contains the area of interest.
class Registry : public AuthorityDatabase {
 public:
  Registry() {
    for (int i = 0; i < 20; ++i) {
      HelmertOpRecord r;
      r.code = std::to_string(i);
      r.name = "op " + r.code;
      // Every third record has no accuracy, so ranking must handle unknown values; the others get
      // 1 to 4, for example 1.0 + 5 % 4 = 2 for i = 5. The explicit optional gives both branches a
      // common type.
      r.accuracy = (i % 3 == 0) ? std::nullopt : std::optional<double>(1.0 + i % 4);
      // Shifts from -87 to -68 make each record a different transformation.
      r.tx = -87 + i;
      r.ty = -98;
      r.tz = -121;
      // Even records name the extent that extent_bbox knows; odd ones keep the default of
      // extent_code.
      if (i % 2 == 0) r.extent_code = "in";
      records_.push_back(r);
    }
  }
  std::vector<HelmertOpRecord> helmert_operations(std::string_view s, std::string_view) const override {
    // Answers only when the first code is "1000", whatever the second one is. A query with the
    // codes swapped gets an empty list. The list is returned by value, so each search also pays
    // for copying twenty records.
    return s == "1000" ? records_ : std::vector<HelmertOpRecord>{};
  }
  std::vector<GridOpRecord> grid_operations(std::string_view, std::string_view) const override { return {}; }
  std::vector<ConcatOpRecord> concat_operations(std::string_view, std::string_view) const override { return {}; }
  std::vector<OtherOpRecord> other_operations(std::string_view, std::string_view) const override { return {}; }
  std::optional<OtherOpRecord> other_op_by_code(std::string_view) const override { return {}; }
  std::vector<PivotRecord> datum_hub_candidates(std::string_view, std::string_view) const override { return {}; }
  std::optional<std::string> crs_datum_code(std::string_view) const override { return {}; }
  std::optional<GeoBox> extent_bbox(std::string_view code) const override {
    // The box encloses the area of interest set in the benchmark, 5 to 15 by 45 to 55.
    if (code == "in") return GeoBox{-10, 30, 40, 70};
    return {};
  }
  std::optional<HelmertOpRecord> helmert_op_by_code(std::string_view) const override { return {}; }
  std::optional<GridOpRecord> grid_op_by_code(std::string_view) const override { return {}; }
  std::optional<ConcatOpRecord> concat_op_by_code(std::string_view) const override { return {}; }

 private:
  std::vector<HelmertOpRecord> records_;
};

void BM_CreateOperationsRegistry(benchmark::State& state) {
  Crs source = *Crs::from_proj_string("+proj=longlat +ellps=intl");
  // The code must be the one that helmert_operations tests for; with another, the registry would
  // offer no candidates.
  source.set_identifier({"EPSG", "1000"});
  Crs target = *Crs::from_proj_string("+proj=utm +zone=32 +datum=WGS84");
  target.set_identifier({"EPSG", "2000"});
  // The registry is filled before the loop and stays constant, so each iteration repeats the same
  // search.
  const Registry registry;
  OperationContext context;
  context.area_of_interest = GeoBox{5, 45, 15, 55};
  for (auto _ : state) {
    // Filtering and ranking use the context, and the registry is passed by address, so it must
    // outlive the call.
    auto ops = CoordinateOperationFactory::create_operations(source, target, context, &registry);
    benchmark::DoNotOptimize(ops);
  }
}
BENCHMARK(BM_CreateOperationsRegistry);

}  // namespace
