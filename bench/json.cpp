// JSON throughput: reading text into JSONB, rendering it back, and path
// look-ups and edits, on a document shaped like registry metadata (an array
// of objects with strings, numbers and a nested object each).

#include <benchmark/benchmark.h>

#include <string>

#include "quern_core/json/jsonb.hpp"
#include "quern_core/json/path.hpp"

namespace {

using namespace quern_core::json;

std::string document(int rows) {
  std::string s = "{\"type\":\"FeatureCollection\",\"rows\":[";
  for (int i = 0; i < rows; ++i) {
    if (i) s += ',';
    s += "{\"auth_name\":\"EPSG\",\"code\":" + std::to_string(4000 + i) + ",\"name\":\"Datum \\\"" +
         std::to_string(i) + "\\\" (2011)\",\"bbox\":[-180.0,-90.0,180.0,90.0],\"scale\":1.0000" +
         std::to_string(i % 97) + ",\"deprecated\":false,\"usage\":{\"scope\":\"Geodesy.\",\"area\":" +
         std::to_string(1262 + i) + "}}";
  }
  return s + "]}";
}

const std::string& doc() {
  static const std::string d = document(200);
  return d;
}

void BM_ReadText(benchmark::State& state) {
  for (auto _ : state) {
    auto v = Jsonb::from_str(doc());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc().size()));
}
BENCHMARK(BM_ReadText);

void BM_WriteText(benchmark::State& state) {
  const Jsonb v = *Jsonb::from_str(doc());
  for (auto _ : state) {
    auto t = v.to_string();
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc().size()));
}
BENCHMARK(BM_WriteText);

void BM_LookupLastRow(benchmark::State& state) {
  Jsonb v = *Jsonb::from_str(doc());
  const JsonPath path = *json_path("$.rows[#-1].usage.area");
  for (auto _ : state) {
    auto r = navigate_path(v, path, PathMode::ReplaceOnly);
    SearchOperation search;
    auto ok = search.execute(v, std::move(*r));
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_LookupLastRow);

void BM_SetInFirstRow(benchmark::State& state) {
  const Jsonb base = *Jsonb::from_str(doc());
  const JsonPath path = *json_path("$.rows[0].usage.note");
  const Jsonb value = *Jsonb::from_str("\"superseded by a later realization\"");
  for (auto _ : state) {
    Jsonb v = base;
    auto r = navigate_path(v, path, PathMode::InsertOrReplace);
    auto ok = SetOperation(value.data()).execute(v, std::move(*r));
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_SetInFirstRow);

}  // namespace
