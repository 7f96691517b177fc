// Built-in SQL function bodies as the interpreter calls them once per row.
#include <benchmark/benchmark.h>

#include "quern_core/functions/datetime.hpp"
#include "quern_core/functions/like.hpp"
#include "quern_core/types.hpp"
#include "quern_core/vector.hpp"

namespace {

using quern_core::Value;

void BM_LikeCached(benchmark::State& state) {
  quern_core::LikeCache cache;
  const std::string subject = "EPSG:4326 WGS 84 geographic 2D";
  for (auto _ : state) benchmark::DoNotOptimize(Value::exec_like(&cache, "%wgs%2d", subject));
}
BENCHMARK(BM_LikeCached);

void BM_LikeUncached(benchmark::State& state) {
  const std::string subject = "EPSG:4326 WGS 84 geographic 2D";
  for (auto _ : state) benchmark::DoNotOptimize(Value::exec_like(nullptr, "%wgs%2d", subject));
}
BENCHMARK(BM_LikeUncached);

void BM_RoundAndAbs(benchmark::State& state) {
  const Value x = Value::from_f64(-1234.56789), digits = Value::from_i64(2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(x.exec_round(&digits));
    benchmark::DoNotOptimize(x.exec_abs());
  }
}
BENCHMARK(BM_RoundAndAbs);

void BM_Lower(benchmark::State& state) {
  const Value x = Value::build_text("Nouvelle Triangulation Fran\xC3\xA7" "aise");
  for (auto _ : state) benchmark::DoNotOptimize(x.exec_lower());
}
BENCHMARK(BM_Lower);

void BM_DatetimeWithModifiers(benchmark::State& state) {
  const Value args[] = {Value::build_text("2024-03-10T12:00:00+02:00"), Value::build_text("+1 month"),
                        Value::build_text("start of day")};
  for (auto _ : state)
    benchmark::DoNotOptimize(quern_core::exec_datetime(args, {quern_core::TimeOutputKind::DateTime, {}}));
}
BENCHMARK(BM_DatetimeWithModifiers);

// A 384-element embedding, as stored, against a query vector: the per-row
// cost of ranking by cosine distance.
void BM_VectorDistanceCos(benchmark::State& state) {
  std::string text = "[";
  for (int i = 0; i < 384; ++i) text += (i ? "," : "") + std::to_string((i * 37 % 101) / 50.0 - 1.0);
  text += "]";
  const quern_core::Register one[] = {quern_core::Register{Value::build_text(text)}};
  const Value stored = *quern_core::exec_vector32(one);
  const quern_core::Register args[] = {quern_core::Register{stored}, quern_core::Register{stored}};
  for (auto _ : state) benchmark::DoNotOptimize(quern_core::exec_vector_distance_cos(args));
}
BENCHMARK(BM_VectorDistanceCos);

void BM_VectorFromText(benchmark::State& state) {
  const quern_core::Register arg[] = {quern_core::Register{Value::build_text("[0.25, -1.5, 3.125, 1e-3, 42, 7.75]")}};
  for (auto _ : state) benchmark::DoNotOptimize(quern_core::exec_vector32(arg));
}
BENCHMARK(BM_VectorFromText);

}  // namespace
