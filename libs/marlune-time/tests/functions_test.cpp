/*
 * Calls the scalar functions with the engine's convention, an argument count plus a pointer to
 * Values, and compares a printed form of each result with a literal. A table row becomes a Case;
 * check passes it to call, which runs the function, releases the arguments, prints the result with
 * describe and then releases the result. Small builders make the arguments, and a time argument
 * carries a payload that has to be released after use. The registration test replaces the engine
 * with a recording callback and compares the names and pointers that arrive, in order.
 */
#include "quern_time/functions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quern_time/time.hpp"

namespace {

using quern_ext::ResultCode;
using quern_ext::ScalarFunction;
using quern_ext::types::ExtValueType;
using quern_ext::types::Value;
using quern_time::Time;

Value i(std::int64_t v) { return Value::from_integer(v); }
Value f(double v) { return Value::from_float(v); }
Value s(std::string_view v) { return Value::from_text(v); }
Value null() { return Value::null(); }

// The parts go through time_date, so they carry over and a year of 0 comes out as year 1. The
// returned Value holds a blob payload that its receiver must release; in the tables call does
// that.
Value at(std::int32_t y, std::int32_t mo, std::int64_t d, std::int64_t h = 0, std::int64_t mi = 0,
         std::int64_t sec = 0, std::int64_t ns = 0) {
  return Time::time_date(y, mo, d, h, mi, sec, ns).value().into_blob();
}

// Passing 1'000'000'000 nanoseconds to time_date would just carry into the next second. The leap
// second is therefore made in two steps: the Unix seconds of 23:59:59, then from_unix with a full
// second of nanoseconds, which stands for 23:59:60.
Value leap_at_midnight(std::int32_t y, std::int32_t mo, std::int64_t d) {
  const std::int64_t secs = Time::time_date(y, mo, d, 23, 59, 59, 0).value().unix_seconds();
  return Time::from_unix(secs, 1'000'000'000).value().into_blob();
}

// A time value carried as a Text whose bytes are the 13-byte form.
Value as_text(Value blob) {
  // The length is given explicitly because the 13 bytes contain zeros that would end a C string
  // early. The view points into the blob's payload, so the text has to be built before the blob is
  // released. The blob is used up here and must not be released again by the caller.
  Value out = Value::from_text(std::string_view(reinterpret_cast<const char*>(blob.blob_payload->data), 13));
  blob.free_internal_type();
  return out;
}

// A readable form of a result: "i:<n>", "f:<x>", "t:<text>", a time value
// as "T:<ISO text>", "e<code>" or "e14:<message>", "null".
std::string describe(const Value& v) {
  switch (v.value_type) {
    case ExtValueType::Null: return "null";
    case ExtValueType::Integer: return "i:" + std::to_string(v.int_value);
    // std::to_string prints six decimals, so 7.25 becomes "f:7.250000", and differences smaller
    // than a millionth do not show.
    case ExtValueType::Float: return "f:" + std::to_string(v.float_value);
    case ExtValueType::Text: return "t:" + std::string(v.text_view().value_or(""));
    case ExtValueType::Blob: {
      // Bytes that do not decode print as "blob" instead of failing, so a malformed result shows
      // up as a plain mismatch. The ISO text leaves the fraction out when the nanoseconds are zero
      // and otherwise prints nine digits, which is why expected strings end either in "08Z" or in
      // "08.000000009Z".
      const auto t = Time::try_from(std::span(v.blob_payload->data, v.blob_payload->size));
      return t ? "T:" + std::string(t->fmt_iso(0).value().view()) : "blob";
    }
    case ExtValueType::Error: {
      // The message is optional. In the tables a wrong argument count gives a bare "e2", while
      // "e14" comes with text that the rows compare word for word.
      const auto d = v.to_error_details().value();
      std::string out = "e" + std::to_string(static_cast<int>(d.first));
      if (d.second) out += ":" + *d.second;
      return out;
    }
  }
  // Reached only when value_type holds none of the values listed above.
  return "?";
}

// Calls f the way the engine does: the arguments stay the caller's and are
// released after the call, the result is taken over and released.
std::string call(ScalarFunction fn, std::vector<Value> args) {
  // With no arguments data() may be a null pointer, so a function has to look at the count before
  // it reads an argument.
  const Value out = fn(static_cast<std::int32_t>(args.size()), args.data());
  // The arguments are gone before the result is read, so a result must not point into an
  // argument's payload.
  for (Value& a : args) a.free_internal_type();
  std::string text = describe(out);
  // out is const, so the release goes through a temporary made from it. The text has already been
  // taken from the payload, and out must not be read after this.
  Value(out).free_internal_type();
  return text;
}

// One table row. name only labels a failure, expected is written in the notation of describe, and
// args are consumed when the row runs, so a row can run once.
struct Case {
  const char* name;
  ScalarFunction fn;
  std::vector<Value> args;
  const char* expected;
};

// Takes the rows by value so that their arguments can be moved into call. EXPECT_EQ rather than
// ASSERT_EQ lets the remaining rows run after a mismatch.
void check(std::vector<Case> cases) {
  for (Case& c : cases) EXPECT_EQ(call(c.fn, std::move(c.args)), c.expected) << c.name;
}

// time_date takes 3, 6, 7 or 8 arguments, while make_date takes just 3 and make_timestamp just 6.
// The eighth is an offset in seconds that is subtracted to reach UTC: 12:00 with 3600 is 11:00Z.
// Years and months are range checked instead of cut to 32 bits: 4294967297 is 2^32 + 1, whose low
// bits would pass as January, and 4294969320 is 2^32 + 2024.
TEST(TimeFunctions, Construction) {
  // For time_unix, a nanosecond count of 1'000'000'000 is accepted only on a second that ends a
  // minute: 86399 is 23:59:59 and works, 86398 does not. Counts before 1970 are split by rounding
  // down, so -1 millisecond is second -1 plus 999 milliseconds, printed as 23:59:59.999. In the
  // time_micro row, 1'500'001 splits into 1 second and 500'001 microseconds.
  check({
      {"time_date 3", time_date, {i(2024), i(3), i(5)}, "T:2024-03-05T00:00:00Z"},
      {"time_date 6", time_date, {i(2024), i(3), i(5), i(6), i(7), i(8)}, "T:2024-03-05T06:07:08Z"},
      {"time_date 7", time_date, {i(2024), i(3), i(5), i(6), i(7), i(8), i(9)}, "T:2024-03-05T06:07:08.000000009Z"},
      {"time_date offset", time_date, {i(2024), i(1), i(1), i(12), i(0), i(0), i(0), i(3600)},
       "T:2024-01-01T11:00:00Z"},
      // The offset is read as its low 32 bits: 2^32 - 3600 is -3600.
      {"time_date offset low bits", time_date, {i(2024), i(1), i(1), i(12), i(0), i(0), i(0), i(4294963696)},
       "T:2024-01-01T13:00:00Z"},
      // A year or month count beyond 32 bits is no date, not its low bits.
      {"time_date 2^32 month", time_date, {i(2024), i(4294967297), i(1)}, "e14:time creation error"},
      {"time_date 2^32 year", make_date, {i(4294969320), i(1), i(1)}, "e14:time creation error"},
      {"time_date 2^31 year", make_timestamp, {i(-2147483649), i(1), i(1), i(0), i(0), i(0)},
       "e14:time creation error"},
      {"time_date year 0", time_date, {i(0), i(0), i(1)}, "T:0001-01-01T00:00:00Z"},
      {"time_date 4", time_date, {i(2024), i(1), i(1), i(1)}, "e2"},
      {"time_date 5", time_date, {i(2024), i(1), i(1), i(1), i(1)}, "e2"},
      {"time_date 9", time_date, {i(1), i(1), i(1), i(1), i(1), i(1), i(1), i(1), i(1)}, "e2"},
      {"time_date text", time_date, {i(2024), s("1"), i(1)}, "e14:all parameters should be integers"},
      {"time_date range", time_date, {i(40000), i(1), i(1)}, "e14:time creation error"},
      {"time_date offset overflow", time_date, {i(1), i(1), i(1), i(0), i(0), i(INT64_MIN), i(0), i(1)},
       "e14:time creation error"},
      {"make_date", make_date, {i(2023), i(14), i(1)}, "T:2024-02-01T00:00:00Z"},
      {"make_date float", make_date, {i(2024), i(1), f(1.0)}, "e14:all parameters should be integers"},
      {"make_date 6", make_date, {i(2024), i(1), i(1), i(0), i(0), i(0)}, "e2"},
      {"make_timestamp", make_timestamp, {i(2024), i(1), i(31), i(25), i(0), i(0)}, "T:2024-02-01T01:00:00Z"},
      {"make_timestamp 3", make_timestamp, {i(2024), i(1), i(1)}, "e2"},
      {"time_unix", time_unix, {i(1709618828)}, "T:2024-03-05T06:07:08Z"},
      {"time_unix nanos", time_unix, {i(-1), i(5)}, "T:1969-12-31T23:59:59.000000005Z"},
      {"time_unix leap", time_unix, {i(86399), i(1'000'000'000)}, "T:1970-01-01T23:59:60.000000000Z"},
      {"time_unix leap off :59", time_unix, {i(86398), i(1'000'000'000)}, "e1"},
      {"time_unix nanos 2e9", time_unix, {i(86399), i(2'000'000'000)}, "e1"},
      // Nanoseconds are read as their low 32 bits, unsigned.
      {"time_unix nanos low bits", time_unix, {i(0), i(4294967296 + 7)}, "T:1970-01-01T00:00:00.000000007Z"},
      {"time_unix range", time_unix, {i(INT64_MAX)}, "e1"},
      {"time_unix float", time_unix, {i(0), f(1)}, "e14:all parameters should be integers"},
      {"time_unix 3", time_unix, {i(0), i(0), i(0)}, "e2"},
      {"to_timestamp", to_timestamp, {i(0)}, "T:1970-01-01T00:00:00Z"},
      {"to_timestamp 2", to_timestamp, {i(0), i(0)}, "e2"},
      {"to_timestamp text", to_timestamp, {s("0")}, "e14:all parameters should be integers"},
      {"time_milli -1", time_milli, {i(-1)}, "T:1969-12-31T23:59:59.999000000Z"},
      {"time_micro", time_micro, {i(1'500'001)}, "T:1970-01-01T00:00:01.500001000Z"},
      {"time_nano min", time_nano, {i(INT64_MIN)}, "T:1677-09-21T00:12:43.145224192Z"},
      {"time_milli range", time_milli, {i(INT64_MAX)}, "e1"},
      {"time_milli float", time_milli, {f(1)}, "e14:parameter should be an integer"},
      {"time_nano 0", time_nano, {}, "e2"},
      {"time_now 1", time_now, {null()}, "e2"},
  });
}

// A time argument may be a blob or a text holding the same 13 bytes. Any text passes the type
// check, so "2024-03-05" with its 10 bytes fails on size and not on type. After the size comes the
// version byte, then the range of the contents: the bad nanosecond bytes 0x77359400 are
// 2'000'000'000, one more than the largest leap second value.
TEST(TimeFunctions, TimeArgumentsAndTheirErrors) {
  // Functions of one argument say "parameter should be", while those that can take more name the
  // position. time_fmt_iso uses the positional wording even when it is called with one argument,
  // because a second one is possible.
  check({
      {"blob", time_get_year, {at(2024, 3, 5)}, "i:2024"},
      {"text bytes", time_get_year, {as_text(at(2024, 3, 5))}, "i:2024"},
      {"null", time_get_year, {null()}, "e14:parameter should be a time blob"},
      {"integer", time_to_unix, {i(0)}, "e14:parameter should be a time blob"},
      {"float", time_since, {f(0)}, "e14:parameter should be a time blob"},
      {"short blob", time_get_month, {Value::from_blob(std::vector<std::uint8_t>(12, 1))},
       "e14:invalid time blob size"},
      {"ordinary text", time_get_month, {s("2024-03-05")}, "e14:invalid time blob size"},
      {"version", time_get_month,
       {Value::from_blob(std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
       "e14:mismatch time blob version"},
      {"bad nanos", time_get_month,
       {Value::from_blob(std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0x77, 0x35, 0x94, 0x00})},
       "e14:invalid datetime format"},
      {"first of two", time_sub, {null(), at(2024, 1, 1)}, "e14:1st parameter: should be a time blob"},
      {"second of two", time_after, {at(2024, 1, 1), i(1)}, "e14:2nd parameter: should be a time blob"},
      // The first failing argument decides.
      {"both bad", time_compare, {i(1), i(1)}, "e14:1st parameter: should be a time blob"},
      {"fmt with one", time_fmt_iso, {null()}, "e14:1st parameter: should be a time blob"},
      {"get count", time_get_year, {}, "e2"},
      {"get count 2", time_get_year, {at(2024, 1, 1), at(2024, 1, 1)}, "e2"},
      {"to count", time_to_nano, {}, "e2"},
  });
}

// time_get picks the field by an exact, case-sensitive name and returns a float for second and
// epoch; the quarter and year rows give integers. The time is checked before the field name, so a
// null time with a bad field reports the 1st parameter. "week" is refused here although time_trunc
// accepts it.
TEST(TimeFunctions, Getters) {
  // The separate getters show the stored parts of a leap second: second 59 and nano 1000000000.
  // Conversions to Unix counts round down, so one nanosecond before 1970 is -1 in seconds and in
  // milliseconds. The leap second at the end of 1969 gives to_nano 0, as second -1 plus
  // 1'000'000'000 nanoseconds is the same count as the epoch. The year 2300 does not fit in 64
  // bits of nanoseconds, which end in 2262.
  check({
      {"time_get year", time_get, {at(2024, 4, 7, 12, 0, 7, 250'000'000), s("year")}, "i:2024"},
      {"time_get second", time_get, {at(2024, 4, 7, 12, 0, 7, 250'000'000), s("second")}, "f:7.250000"},
      {"time_get quarter", time_get, {at(2024, 4, 30), s("quarter")}, "i:2"},
      {"time_get epoch", time_get, {at(1970, 1, 1, 0, 0, 1, 500'000'000), s("epoch")}, "f:1.500000"},
      {"time_get Year", time_get, {at(2024, 1, 1), s("Year")}, "e14:Matching variant not found"},
      {"time_get week", time_get, {at(2024, 1, 1), s("week")}, "e14:Matching variant not found"},
      {"time_get integer field", time_get, {at(2024, 1, 1), i(1)}, "e14:2nd parameter: should be a field name"},
      {"time_get bad time first", time_get, {null(), i(1)}, "e14:1st parameter: should be a time blob"},
      {"time_get 1", time_get, {at(2024, 1, 1)}, "e2"},
      {"month", time_get_month, {at(2024, 4, 7)}, "i:4"},
      {"day", time_get_day, {at(2024, 4, 7)}, "i:7"},
      {"hour", time_get_hour, {at(2024, 4, 7, 13, 14, 15)}, "i:13"},
      {"minute", time_get_minute, {at(2024, 4, 7, 13, 14, 15)}, "i:14"},
      {"second", time_get_second, {at(2024, 4, 7, 13, 14, 15, 999)}, "i:15"},
      {"nano", time_get_nano, {at(2024, 4, 7, 13, 14, 15, 999)}, "i:999"},
      {"weekday", time_get_weekday, {at(2024, 4, 7)}, "i:0"},
      {"yearday", time_get_yearday, {at(2024, 12, 31)}, "i:366"},
      {"isoyear", time_get_isoyear, {at(2021, 1, 3)}, "i:2020"},
      {"isoweek", time_get_isoweek, {at(2021, 1, 3)}, "i:53"},
      {"leap second", time_get_second, {leap_at_midnight(2016, 12, 31)}, "i:59"},
      {"leap nano", time_get_nano, {leap_at_midnight(2016, 12, 31)}, "i:1000000000"},
      {"to_unix", time_to_unix, {at(1969, 12, 31, 23, 59, 59, 999'999'999)}, "i:-1"},
      {"to_milli", time_to_milli, {at(1969, 12, 31, 23, 59, 59, 999'999'999)}, "i:-1"},
      {"to_micro", time_to_micro, {at(2024, 3, 5, 6, 7, 8, 123'456'789)}, "i:1709618828123456"},
      {"to_nano", time_to_nano, {at(2024, 3, 5, 6, 7, 8, 123'456'789)}, "i:1709618828123456789"},
      {"to_nano leap", time_to_nano, {leap_at_midnight(1969, 12, 31)}, "i:0"},
      {"to_nano overflow", time_to_nano, {at(2300, 1, 1)}, "e1"},
  });
}

// A leap second sorts after 23:59:59 and before the next midnight, although its nanosecond count
// since 1970 equals that of the midnight. Ordering by that count alone would turn the "compare
// leap next day" row into 0. The equality row also mixes a blob with a text argument, which must
// compare by the time they hold.
TEST(TimeFunctions, Comparisons) {
  check({
      {"after", time_after, {at(2024, 1, 2), at(2024, 1, 1)}, "i:1"},
      {"after equal", time_after, {at(2024, 1, 1), at(2024, 1, 1)}, "i:0"},
      {"before", time_before, {at(2024, 1, 1), at(2024, 1, 1, 0, 0, 0, 1)}, "i:1"},
      {"compare self", time_compare, {at(2024, 1, 1), at(2024, 1, 1)}, "i:0"},
      {"compare earlier", time_compare, {at(-5, 1, 1), at(2024, 1, 1)}, "i:-1"},
      {"compare leap", time_compare, {leap_at_midnight(2016, 12, 31), at(2016, 12, 31, 23, 59, 59)}, "i:1"},
      {"compare leap next day", time_compare, {leap_at_midnight(2016, 12, 31), at(2017, 1, 1)}, "i:-1"},
      {"equal", time_equal, {at(2024, 1, 1), as_text(at(2024, 1, 1))}, "i:1"},
      {"equal no", time_equal, {at(2024, 1, 1), at(2024, 1, 1, 0, 0, 0, 1)}, "i:0"},
      {"equal 3", time_equal, {at(2024, 1, 1), at(2024, 1, 1), at(2024, 1, 1)}, "e2"},
  });
}

// time_add counts nanoseconds, while time_add_date takes years and then optional months and days,
// cutting the day to the month's end: January 31 plus one month is February 29 in 2024. Its years
// and months are range checked: 4294967297 and -4294967295 both have low 32 bits of 1 and would
// otherwise move the date by one.
TEST(TimeFunctions, Durations) {
  // A sum past the calendar's end is a bare "e1" from time_add but "e14" with a message from
  // time_add_date. time_sub does not fail when the difference is too large; it stops at the
  // smallest or largest 64-bit integer. Midnight minus the start of the leap second before it is
  // one full second.
  check({
      {"dur_ns", dur_ns, {}, "i:1"},
      {"dur_us", dur_us, {}, "i:1000"},
      {"dur_ms", dur_ms, {}, "i:1000000"},
      {"dur_s", dur_s, {}, "i:1000000000"},
      {"dur_m", dur_m, {}, "i:60000000000"},
      {"dur_h", dur_h, {}, "i:3600000000000"},
      {"dur_h 1", dur_h, {i(1)}, "e2"},
      {"add", time_add, {at(2024, 1, 1), i(-1)}, "T:2023-12-31T23:59:59.999999999Z"},
      {"add hour", time_add, {at(2024, 1, 1), i(3'600'000'000'000)}, "T:2024-01-01T01:00:00Z"},
      {"add past end", time_add, {at(32767, 12, 31, 23, 59, 59, 999'999'999), i(1)}, "e1"},
      {"add float", time_add, {at(2024, 1, 1), f(1)}, "e14:2nd parameter: should be an integer"},
      {"add text", time_add, {at(2024, 1, 1), s("1")}, "e14:2nd parameter: should be an integer"},
      {"add_date 2", time_add_date, {at(2024, 2, 29), i(1)}, "T:2025-02-28T00:00:00Z"},
      {"add_date 3", time_add_date, {at(2024, 1, 31), i(0), i(1)}, "T:2024-02-29T00:00:00Z"},
      {"add_date 4", time_add_date, {at(2024, 1, 31), i(0), i(0), i(-31)}, "T:2023-12-31T00:00:00Z"},
      {"add_date 2^32 years", time_add_date, {at(2024, 1, 1), i(4294967297)}, "e14:time creation error"},
      {"add_date 2^32 months", time_add_date, {at(2024, 1, 1), i(0), i(-4294967295)}, "e14:time creation error"},
      {"add_date range", time_add_date, {at(2024, 1, 1), i(40000)}, "e14:time creation error"},
      {"add_date 3rd", time_add_date, {at(2024, 1, 1), i(0), null()}, "e14:3rd parameter: should be an integer"},
      {"add_date 4th", time_add_date, {at(2024, 1, 1), i(0), i(0), f(1)},
       "e14:4th parameter: should be an integer"},
      {"add_date 1", time_add_date, {at(2024, 1, 1)}, "e2"},
      {"sub", time_sub, {at(2024, 1, 1), at(2023, 12, 31, 23, 59, 59)}, "i:1000000000"},
      {"sub negative", time_sub, {at(2023, 12, 31, 23, 59, 59), at(2024, 1, 1)}, "i:-1000000000"},
      {"sub saturates low", time_sub, {at(1, 1, 1), at(9999, 12, 31)}, "i:-9223372036854775808"},
      {"sub saturates high", time_sub, {at(9999, 12, 31), at(1, 1, 1)}, "i:9223372036854775807"},
      {"sub leap", time_sub, {at(2017, 1, 1), leap_at_midnight(2016, 12, 31)}, "i:1000000000"},
  });
}

// The results depend on the current time, so only their signs are compared, except where the value
// saturates.
TEST(TimeFunctions, SinceAndUntilReadTheClock) {
  const std::string since = call(time_since, {at(2000, 1, 1)});
  // Stops here if an error came back, since std::stoll would throw on the rest of such a text.
  ASSERT_EQ(since.substr(0, 2), "i:");
  EXPECT_GT(std::stoll(since.substr(2)), 0);
  const std::string until = call(time_until, {at(2000, 1, 1)});
  ASSERT_EQ(until.substr(0, 2), "i:");
  EXPECT_LT(std::stoll(until.substr(2)), 0);
  // 64 bits of nanoseconds cover about 292 years on either side of zero. Year 1 is much further
  // back than that, so both functions return the limit on their side.
  EXPECT_EQ(call(time_until, {at(1, 1, 1)}), "i:-9223372036854775808");
  EXPECT_EQ(call(time_since, {at(1, 1, 1)}), "i:9223372036854775807");
  EXPECT_EQ(call(time_since, {}), "e2");
  EXPECT_EQ(call(time_until, {i(5)}), "e14:parameter should be a time blob");

  // Called directly with a count of zero and a null pointer, so the argument pointer must not be
  // read. As call is not involved, the result has to be released by hand below, after its text is
  // taken.
  const Value now = time_now(0, nullptr);
  const std::string text = describe(now);
  Value(now).free_internal_type();
  ASSERT_EQ(text.substr(0, 2), "T:");
  // ISO texts with four-digit years sort in time order, so comparing them as strings is enough.
  EXPECT_GT(text.substr(2), "2024-01-01");
}

// The second argument of time_trunc selects the mode: a text names a field, an integer is a step
// in nanoseconds, and float or null gets the field name message. time_round takes only an integer,
// so "hour" is refused there.
TEST(TimeFunctions, TruncAndRound) {
  // Truncation goes down before 1970 too: 23:30 on 1969-12-31 becomes 23:00 and not midnight.
  // Rounding sends an exact half up, so 5 nanoseconds with a step of 10 becomes 10. Steps of zero
  // or less are errors, as is a time such as 2300 whose nanosecond count does not fit in 64 bits.
  check({
      {"trunc field", time_trunc, {at(2024, 8, 17, 13, 45), s("quarter")}, "T:2024-07-01T00:00:00Z"},
      {"trunc week", time_trunc, {at(2021, 1, 7), s("week")}, "T:2021-01-04T00:00:00Z"},
      {"trunc nano", time_trunc, {at(2024, 1, 1), s("nano")}, "e14:Matching variant not found"},
      {"trunc float", time_trunc, {at(2024, 1, 1), f(1)}, "e14:2nd parameter: should be a field name"},
      {"trunc null", time_trunc, {at(2024, 1, 1), null()}, "e14:2nd parameter: should be a field name"},
      {"trunc hour", time_trunc, {at(1969, 12, 31, 23, 30), i(3'600'000'000'000)}, "T:1969-12-31T23:00:00Z"},
      {"trunc zero", time_trunc, {at(2024, 1, 1), i(0)}, "e14:rounding error"},
      {"trunc 2300", time_trunc, {at(2300, 1, 1), i(1)}, "e14:rounding error"},
      {"round", time_round, {at(2024, 1, 1, 0, 0, 0, 5), i(10)}, "T:2024-01-01T00:00:00.000000010Z"},
      {"round negative", time_round, {at(2024, 1, 1), i(-10)}, "e14:rounding error"},
      {"round text", time_round, {at(2024, 1, 1), s("hour")}, "e14:2nd parameter: should be an integer"},
      {"round 3", time_round, {at(2024, 1, 1), i(1), i(1)}, "e2"},
  });
}

// The optional offset is in seconds and is added to the UTC time before printing, so 00:30 with
// -3600 falls on the previous day. Only the ISO form shows the offset and the fraction. The offset
// is read as its low 32 bits, making 2^32 the same as 0, and a full day of 86400 is refused.
TEST(TimeFunctions, Formatting) {
  check({
      {"iso", time_fmt_iso, {at(2024, 3, 5, 6, 7, 8)}, "t:2024-03-05T06:07:08Z"},
      {"iso offset", time_fmt_iso, {at(2024, 3, 5, 6, 7, 8, 500), i(3600)}, "t:2024-03-05T07:07:08.000000500+01:00"},
      {"iso offset low bits", time_fmt_iso, {at(2024, 3, 5, 6, 7, 8), i(4294967296)}, "t:2024-03-05T06:07:08Z"},
      {"iso offset range", time_fmt_iso, {at(2024, 3, 5), i(86400)}, "e14:invalid datetime format"},
      {"iso offset float", time_fmt_iso, {at(2024, 3, 5), f(0)}, "e14:2nd parameter: should be an integer"},
      {"datetime", time_fmt_datetime, {at(2024, 3, 5, 6, 7, 8, 1)}, "t:2024-03-05 06:07:08"},
      {"date", time_fmt_date, {at(10000, 1, 1)}, "t:+10000-01-01"},
      {"date offset", time_fmt_date, {at(2024, 1, 1, 0, 30), i(-3600)}, "t:2023-12-31"},
      {"time", time_fmt_time, {leap_at_midnight(2016, 12, 31)}, "t:23:59:60"},
      {"fmt 0", time_fmt_time, {}, "e2"},
      {"fmt 3", time_fmt_date, {at(2024, 1, 1), i(0), i(0)}, "e2"},
  });
}

// An offset in the text is subtracted to reach UTC: 06:07:08+02:00 is 04:07:08Z, and
// 06:07:08.5-01:30 is 07:37:08.5Z. Fraction digits after the ninth are dropped, and a dot without
// digits is an error. The form with a space between date and time takes no fraction.
TEST(TimeFunctions, Parse) {
  // A date alone means midnight, and a time alone is placed on 0001-01-01. The whole text has to
  // match, so one trailing space is an error. An argument that is not text gives a bare "e1", even
  // when it is a valid time blob.
  check({
      {"rfc3339 offset", time_parse, {s("2024-03-05T06:07:08+02:00")}, "T:2024-03-05T04:07:08Z"},
      {"rfc3339 fraction", time_parse, {s("2024-03-05T06:07:08.5-01:30")}, "T:2024-03-05T07:37:08.500000000Z"},
      {"rfc3339 long fraction", time_parse, {s("2024-03-05t06:07:08.1234567891z")},
       "T:2024-03-05T06:07:08.123456789Z"},
      {"rfc3339 leap", time_parse, {s("2016-12-31T23:59:60Z")}, "T:2016-12-31T23:59:60.000000000Z"},
      {"rfc3339 day range", time_parse, {s("2023-02-29T00:00:00Z")}, "e14:error parsing datetime string"},
      {"rfc3339 empty fraction", time_parse, {s("2024-03-05T06:07:08.Z")}, "e14:error parsing datetime string"},
      {"datetime", time_parse, {s("2024-03-05 06:07:08")}, "T:2024-03-05T06:07:08Z"},
      {"datetime fraction", time_parse, {s("2024-03-05 06:07:08.5")}, "e14:error parsing datetime string"},
      {"date", time_parse, {s("2024-03-05")}, "T:2024-03-05T00:00:00Z"},
      {"date short fields", time_parse, {s("2024-3-5")}, "T:2024-03-05T00:00:00Z"},
      {"date negative year", time_parse, {s("-0044-03-15")}, "T:-0044-03-15T00:00:00Z"},
      // Year 0 is read as itself in every form.
      {"date year 0", time_parse, {s("0000-09-30")}, "T:0000-09-30T00:00:00Z"},
      {"rfc3339 year 0", time_parse, {s("0000-02-29T12:00:00+01:00")}, "T:0000-02-29T11:00:00Z"},
      {"datetime year 0", time_parse, {s("0000-01-01 00:00:00")}, "T:0000-01-01T00:00:00Z"},
      {"time", time_parse, {s("06:07:08")}, "T:0001-01-01T06:07:08Z"},
      {"hour 24", time_parse, {s("24:00:00")}, "e14:error parsing datetime string"},
      {"trailing", time_parse, {s("2024-03-05 ")}, "e14:error parsing datetime string"},
      {"empty", time_parse, {s("")}, "e14:error parsing datetime string"},
      {"words", time_parse, {s("yesterday")}, "e14:error parsing datetime string"},
      {"integer", time_parse, {i(20240305)}, "e1"},
      {"blob", time_parse, {at(2024, 1, 1)}, "e1"},
      {"parse 2", time_parse, {s("2024-03-05"), s("x")}, "e2"},
  });
}

// Records the names handed to the registration callback.
struct Recorder {
  // Filled in step with functions: the same index in both belongs to the same registration.
  std::vector<std::string> names;
  std::vector<ScalarFunction> functions;
};

// The api struct holds this as a plain function pointer, and ctx is the Recorder whose address was
// put in the struct's first field. It must point to a live Recorder for as long as registration
// runs.
extern "C" ResultCode record_scalar(void* ctx, const char* name, ScalarFunction fn) {
  static_cast<Recorder*>(ctx)->names.emplace_back(name);
  static_cast<Recorder*>(ctx)->functions.push_back(fn);
  return ResultCode::Error;  // not examined
}

TEST(TimeRegistration, RegistersEveryNameInOrder) {
  Recorder rec;
  // Only the context and the scalar callback are set. Registration has to work without the other
  // entries, which are null or zero.
  const quern_ext::ExtensionApi api{&rec, record_scalar, nullptr, nullptr, nullptr, nullptr, 0};
  // The callback answers Error each time, so an OK here shows that its answer does not stop
  // registration or change the result.
  ASSERT_EQ(quern_time::register_extension_static(&api), ResultCode::OK);
  // The order is part of the check. Second names come directly after the function they share, such
  // as "now" after "time_now" and "age" after "time_sub", so a new function has to be added here
  // at the place where it is registered.
  const std::vector<std::string> expected{
      "time_now", "now", "time_date", "make_date", "make_timestamp", "time_get", "date_part", "time_get_year",
      "time_get_month", "time_get_day", "time_get_hour", "time_get_minute", "time_get_second", "time_get_nano",
      "time_get_weekday", "time_get_yearday", "time_get_isoyear", "time_get_isoweek", "time_unix", "to_timestamp",
      "time_milli", "time_micro", "time_nano", "time_to_unix", "time_to_milli", "time_to_micro", "time_to_nano",
      "time_after", "time_before", "time_compare", "time_equal", "dur_ns", "dur_us", "dur_ms", "dur_s", "dur_m",
      "dur_h", "time_add", "date_add", "time_add_date", "time_sub", "age", "time_since", "time_until",
      "time_trunc", "date_trunc", "time_round", "time_fmt_iso", "time_fmt_datetime", "time_fmt_date",
      "time_fmt_time", "time_parse"};
  EXPECT_EQ(rec.names, expected);
  EXPECT_EQ(rec.functions[1], &time_now);
  // The index counts from zero in the list above; adding a name before "age" moves it.
  EXPECT_EQ(rec.functions[41], &time_sub);  // "age"

  // The single-function entry points can also be called on their own, and two calls on one api
  // append to the same recorder. time_trunc brings its second name "date_trunc" with it, which
  // gives three names from two calls.
  Recorder single;
  const quern_ext::ExtensionApi api2{&single, record_scalar, nullptr, nullptr, nullptr, nullptr, 0};
  EXPECT_EQ(register_make_date(&api2), ResultCode::OK);
  EXPECT_EQ(register_time_trunc(&api2), ResultCode::OK);
  EXPECT_EQ(single.names, (std::vector<std::string>{"make_date", "time_trunc", "date_trunc"}));

  // A null api is answered with Error and not dereferenced, in the full registration and in a
  // single one.
  EXPECT_EQ(quern_time::register_extension_static(nullptr), ResultCode::Error);
  EXPECT_EQ(register_time_parse(nullptr), ResultCode::Error);
}

}  // namespace
