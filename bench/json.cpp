// JSON throughput: reading text into JSONB, rendering it back, and path
// look-ups and edits, on a document shaped like registry metadata (an array
// of objects with strings, numbers and a nested object each).

#include <benchmark/benchmark.h>

#include <string>

#include "quern_core/json/cache.hpp"
#include "quern_core/json/json.hpp"
#include "quern_core/json/jsonb.hpp"
#include "quern_core/json/path.hpp"
#include "quern_core/types.hpp"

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

// json_extract(doc, path) once per row with the document as a constant: the
// statement cache converts it on the first row and copies it out on every
// later one.
void BM_SqlExtractCachedDocument(benchmark::State& state) {
  using quern_core::Value;
  JsonCacheCell cache;
  const Value args[] = {Value::build_text(doc()), Value::build_text("$.rows[#-1].usage.area")};
  for (auto _ : state) {
    auto r = exec_json_function(quern_core::JsonFunc::JsonExtract, args, cache);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SqlExtractCachedDocument);

// The same call where every row brings another document, so each is read.
void BM_SqlExtractNewDocument(benchmark::State& state) {
  using quern_core::Value;
  const Value args[] = {Value::build_text(doc()), Value::build_text("$.rows[#-1].usage.area")};
  for (auto _ : state) {
    JsonCacheCell cache;
    auto r = exec_json_function(quern_core::JsonFunc::JsonExtract, args, cache);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SqlExtractNewDocument);

// json_object('auth_name', 'EPSG', 'code', 4326, 'name', 'WGS 84', 'scale', 1.0)
// for one row.
void BM_SqlObjectOfARow(benchmark::State& state) {
  using quern_core::Value;
  const Value args[] = {Value::build_text("auth_name"), Value::build_text("EPSG"),  Value::build_text("code"),
                        Value::from_i64(4326),          Value::build_text("name"),  Value::build_text("WGS 84"),
                        Value::build_text("scale"),     Value::from_f64(1.0)};
  JsonCacheCell cache;
  for (auto _ : state) {
    auto r = exec_json_function(quern_core::JsonFunc::JsonObject, args, cache);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SqlObjectOfARow);

// json_group_array(code) over 1000 rows, final step included.
void BM_SqlGroupArray1000(benchmark::State& state) {
  for (auto _ : state) {
    quern_core::Blob acc;
    for (int i = 0; i < 1000; ++i) {
      auto ok = json_group_array_step(acc, quern_core::Value::from_i64(4000 + i));
      benchmark::DoNotOptimize(ok);
    }
    auto r = json_from_raw_bytes_agg(acc, false);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SqlGroupArray1000);

}  // namespace
