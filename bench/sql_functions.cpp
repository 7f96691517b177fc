// Built-in SQL function bodies as the interpreter calls them once per row.
#include <benchmark/benchmark.h>

#include "quern_core/functions/datetime.hpp"
#include "quern_core/functions/like.hpp"
#include "quern_core/types.hpp"
#include "quern_core/vdbe/likeop.hpp"
#include "quern_core/vdbe/printf.hpp"
#include "quern_core/vdbe/sorter.hpp"
#include "quern_core/vector.hpp"

namespace {

using quern_core::Value;

// The cache is declared outside the timed loop and passed to each call, so later calls can use
// what earlier ones left in it. BM_LikeUncached makes the same call with a null cache; keep
// pattern and subject equal in both, or their times can no longer be compared.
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

// The pattern fits the subject piece by piece: [0-9] takes the 4, the first star takes "326 ", WGS
// stands for itself, and the second star takes " 84 geographic " before 2D.
void BM_GlobCached(benchmark::State& state) {
  quern_core::vdbe::RegexMap cache;
  const std::string subject = "EPSG:4326 WGS 84 geographic 2D";
  for (auto _ : state) benchmark::DoNotOptimize(quern_core::vdbe::exec_glob(&cache, "EPSG:[0-9]*WGS*2D", subject));
}
BENCHMARK(BM_GlobCached);

// In the C++ literal "\\b" reaches the regex engine as \b, a word boundary. The part of the
// subject that fits is "WGS 84", by the second alternative.
void BM_RegexpCached(benchmark::State& state) {
  quern_core::vdbe::RegexMap cache;
  const std::string subject = "EPSG:4326 WGS 84 geographic 2D";
  for (auto _ : state) benchmark::DoNotOptimize(quern_core::vdbe::exec_regexp(&cache, "\\bWGS ?(72|84)\\b", subject));
}
BENCHMARK(BM_RegexpCached);

void BM_RegexpUncached(benchmark::State& state) {
  const std::string subject = "EPSG:4326 WGS 84 geographic 2D";
  for (auto _ : state) benchmark::DoNotOptimize(quern_core::vdbe::exec_regexp(nullptr, "\\bWGS ?(72|84)\\b", subject));
}
BENCHMARK(BM_RegexpUncached);

void BM_Printf(benchmark::State& state) {
  // The format comes first, then one argument per conversion: EPSG for %s, 4326 for %d and
  // 6378137.0 for %f. They are built before the loop, so only the formatting is timed.
  const quern_core::Register args[] = {{Value::build_text("%s:%d (%f)")}, {Value::build_text("EPSG")},
                                       {Value::from_i64(4326)}, {Value::from_f64(6378137.0)}};
  for (auto _ : state) benchmark::DoNotOptimize(quern_core::vdbe::exec_printf(args));
}
BENCHMARK(BM_Printf);

// Sorts the rows and takes each of them out, as SorterSort and SorterNext do.
std::size_t sort_and_drain(const std::vector<quern_core::ImmutableRecord>& rows,
                           std::span<const quern_core::vdbe::SortOrder> order) {
  // A sorter carries its rows and its position, so each call makes a new one; the measured time
  // therefore covers the inserts as well as the sort and the drain.
  quern_core::vdbe::Sorter sorter(order, {});
  for (const auto& r : rows) sorter.insert(r);
  std::size_t n = 0;
  // A true result from sort() means the first row is already at hand, so it is counted before
  // next() is asked for another. On false the loop is skipped and 0 is returned.
  if (sorter.sort()) do ++n; while (sorter.next());
  return n;
}

// Sorting a batch of (integer, text) rows by both columns, then draining.
void BM_Sorter(benchmark::State& state) {
  std::vector<quern_core::ImmutableRecord> rows;
  for (int i = 0; i < 1000; ++i) {
    // 7919 and 1000 share no factor, so the first column takes each value from 0 to 999 once, in
    // scattered order: 0, 919, 838 and so on.
    const Value values[] = {Value::from_i64((i * 7919) % 1000), Value::build_text("crs-" + std::to_string(i))};
    rows.push_back(quern_core::ImmutableRecord::from_values(values));
  }
  const quern_core::vdbe::SortOrder order[] = {quern_core::vdbe::SortOrder::Asc, quern_core::vdbe::SortOrder::Desc};
  for (auto _ : state) benchmark::DoNotOptimize(sort_and_drain(rows, order));
}
BENCHMARK(BM_Sorter);

// Sorting a batch of one-column rows of numbers: integers only (Arg 0),
// reals only (Arg 1), and both kinds mixed near 2^53, where an integer meets
// a real by exact value (Arg 2).
void BM_SorterNumbers(benchmark::State& state) {
  std::vector<quern_core::ImmutableRecord> rows;
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t k = (i * 7919) % 1000;
    Value v = Value::from_i64(k);
    if (state.range(0) == 1) v = Value::from_f64(static_cast<double>(k) + 0.5);
    // Doubles from 2^53 up to 2^54 are 2 apart, so the reals, at even offsets, are exact. For odd
    // i, k is odd too, and the integer lies between two doubles: i = 1 gives 2^53 + 919, which
    // would round to 2^53 + 920, the value of the real row with k = 460. Only an exact comparison
    // keeps such rows apart.
    if (state.range(0) == 2)
      v = i % 2 ? Value::from_i64((std::int64_t{1} << 53) + k) : Value::from_f64(0x1p53 + static_cast<double>(2 * k));
    rows.push_back(quern_core::ImmutableRecord::from_values(std::span(&v, 1)));
  }
  const quern_core::vdbe::SortOrder order[] = {quern_core::vdbe::SortOrder::Asc};
  for (auto _ : state) benchmark::DoNotOptimize(sort_and_drain(rows, order));
}
BENCHMARK(BM_SorterNumbers)->Arg(0)->Arg(1)->Arg(2);

void BM_RoundAndAbs(benchmark::State& state) {
  // The value is negative so that exec_abs has a sign to remove. Both calls run in each iteration,
  // so the reported time is their sum.
  const Value x = Value::from_f64(-1234.56789), digits = Value::from_i64(2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(x.exec_round(&digits));
    benchmark::DoNotOptimize(x.exec_abs());
  }
}
BENCHMARK(BM_RoundAndAbs);

void BM_Lower(benchmark::State& state) {
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // break, the "a" of "aise" would become part of \xA7.
  const Value x = Value::build_text("Nouvelle Triangulation Fran\xC3\xA7" "aise");
  for (auto _ : state) benchmark::DoNotOptimize(x.exec_lower());
}
BENCHMARK(BM_Lower);

void BM_DatetimeWithModifiers(benchmark::State& state) {
  // The first argument is the time, the others are modifiers applied in order. By SQLite's rules
  // the offset makes it 10:00 UTC, the month moves it to 10 April, and the last modifier gives
  // 2024-04-10 00:00:00.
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
  // i * 37 % 101 runs from 0 to 100, so the elements lie between -1.0 and 1.0: i = 0 gives -1.0, i
  // = 1 gives -0.26.
  for (int i = 0; i < 384; ++i) text += (i ? "," : "") + std::to_string((i * 37 % 101) / 50.0 - 1.0);
  text += "]";
  const quern_core::Register one[] = {quern_core::Register{Value::build_text(text)}};
  // The text is converted once, ahead of the loop, so the distance is timed without the parsing,
  // which BM_VectorFromText measures by itself.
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
