// Time extension functions as the engine calls them once per row: decode
// the 13-byte argument, compute, and hand back a freshly allocated result.
#include <benchmark/benchmark.h>

#include "quern_time/functions.hpp"
#include "quern_time/time.hpp"

namespace {

using quern_ext::types::Value;

// The arguments stay the caller's and are reused on every iteration, while each result is released
// here, so memory does not grow with the iteration count. The time measured therefore includes
// that release.
template <class F>
void call_and_release(F fn, const Value* args, std::int32_t argc) {
  Value out = fn(argc, args);
  benchmark::DoNotOptimize(out);
  out.free_internal_type();
}

// Each call builds a new blob that the caller must release with free_internal_type.
Value sample_time() { return quern_time::Time::time_date(2024, 3, 5, 6, 7, 8, 123'456'789).value().into_blob(); }

// The text carries nine fraction digits and a +02:00 offset, so the instant it names is
// 04:07:08.123456789 UTC.
void BM_TimeParseRfc3339(benchmark::State& state) {
  Value arg = Value::from_text("2024-03-05T06:07:08.123456789+02:00");
  for (auto _ : state) call_and_release(time_parse, &arg, 1);
  arg.free_internal_type();
}
BENCHMARK(BM_TimeParseRfc3339);

void BM_TimeFmtIsoWithOffset(benchmark::State& state) {
  Value args[] = {sample_time(), Value::from_integer(3600)};
  for (auto _ : state) call_and_release(time_fmt_iso, args, 2);
  args[0].free_internal_type();
}
BENCHMARK(BM_TimeFmtIsoWithOffset);

void BM_TimeAdd(benchmark::State& state) {
  // A negative amount too large for 32 bits.
  Value args[] = {sample_time(), Value::from_integer(-3'600'000'000'123)};
  for (auto _ : state) call_and_release(time_add, args, 2);
  args[0].free_internal_type();
}
BENCHMARK(BM_TimeAdd);

void BM_TimeTruncWeek(benchmark::State& state) {
  Value args[] = {sample_time(), Value::from_text("week")};
  for (auto _ : state) call_and_release(time_trunc, args, 2);
  // The text argument is released along with the blob, unlike the integers above.
  for (Value& a : args) a.free_internal_type();
}
BENCHMARK(BM_TimeTruncWeek);

// 2024-03-05 is day 65 of a year that began on a Monday, hence ISO week 10.
void BM_TimeGetIsoWeek(benchmark::State& state) {
  Value arg = sample_time();
  for (auto _ : state) call_and_release(time_get_isoweek, &arg, 1);
  arg.free_internal_type();
}
BENCHMARK(BM_TimeGetIsoWeek);

}  // namespace
