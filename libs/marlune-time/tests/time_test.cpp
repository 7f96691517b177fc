/*
 * Tests the Time class directly, below the scalar functions: its byte form, date arithmetic,
 * differences, formatting, field access and truncation. Most tests are tables whose outcome, a
 * time or an error, is turned into text, so one expected column covers success and failure. Inputs
 * come from three builders: calendar parts, a day count that keeps year 0, and leap seconds. Many
 * rows rest on how a leap second is held: as second 59 with nanoseconds from 1'000'000'000 to
 * 1'999'999'999.
 */
#include "quern_time/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quern_time {
namespace {

Time at(std::int32_t y, std::int32_t mo, std::int64_t d, std::int64_t h = 0, std::int64_t mi = 0, std::int64_t s = 0,
        std::int64_t ns = 0) {
  const auto t = Time::time_date(y, mo, d, h, mi, s, ns);
  // A function that returns a value cannot use ASSERT, so a bad date is recorded as a failure and
  // the test goes on with the Unix epoch in its place.
  EXPECT_TRUE(t.has_value()) << y << "-" << mo << "-" << d;
  return t.value_or(Time());
}

// A time counted straight from its calendar day, for the years (year 0)
// that time_date does not build as themselves.
Time on_day(int y, unsigned mo, unsigned d, std::int64_t h = 0) {
  // sys_days counts days from 1970-01-01 and is negative before it, so multiplying by 86400 gives
  // Unix seconds directly. std::chrono has a year 0, which time_date would turn into year 1. The
  // result is dereferenced unchecked, so the date has to lie inside the calendar.
  const std::chrono::sys_days day{std::chrono::year{y} / std::chrono::month{mo} / std::chrono::day{d}};
  return *Time::from_unix(day.time_since_epoch().count() * 86400 + h * 3600, 0);
}

// 23:59:59 of the day plus `extra` nanoseconds of leap second.
Time leap(std::int32_t y, std::int32_t mo, std::int64_t d, std::uint32_t extra = 0) {
  // extra has to stay below 1'000'000'000, or from_unix returns no time to dereference. With
  // 500'000'000 the result reads 23:59:60.5.
  return *Time::from_unix(at(y, mo, d, 23, 59, 59).unix_seconds(), 1'000'000'000 + extra);
}

// Gives the error's message in place of the time when formatting fails, so callers compare a
// single string either way.
std::string iso(const Time& t, std::int32_t offset = 0) {
  const auto text = t.fmt_iso(offset);
  return text ? std::string(text->view()) : std::string(to_string(text.error()));
}

std::string iso(const TimeResult<Time>& t) { return t ? iso(*t) : std::string(to_string(t.error())); }

// Writes the stored layout by hand: one version byte, eight bytes of seconds since 0001-01-01 and
// four of nanoseconds, highest byte first, 13 in all. Going around Time makes it possible to build
// contents that Time itself refuses.
std::vector<std::uint8_t> blob(std::int64_t common_era_secs, std::uint32_t nanos, std::uint8_t version = 1) {
  std::vector<std::uint8_t> b{version};
  // Shifting the unsigned form keeps the two's complement bytes of negative seconds: -1 becomes
  // eight bytes of 0xFF.
  const auto secs = static_cast<std::uint64_t>(common_era_secs);
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(secs >> (8 * i)));
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(nanos >> (8 * i)));
  return b;
}

std::string decode(const std::vector<std::uint8_t>& b) {
  const auto t = Time::try_from(b);
  return t ? iso(*t) : std::string(to_string(t.error()));
}

TEST(TimeBlob, EncodesSecondsSinceCommonEraAndNanos) {
  // The eight bytes after the version are 0x0E7791F700, or 62135596800: the 719162 days from
  // 0001-01-01 to 1970-01-01 times 86400.
  const auto epoch = Time().to_bytes();
  EXPECT_EQ(std::vector<std::uint8_t>(epoch.begin(), epoch.end()),
            (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x00, 0x0E, 0x77, 0x91, 0xF7, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // Skips the version byte and compares the eight bytes of seconds, which are zero on the first
  // day of year 1.
  const auto first = at(1, 1, 1).to_bytes();
  EXPECT_EQ(std::vector<std::uint8_t>(first.begin() + 1, first.begin() + 9), std::vector<std::uint8_t>(8, 0));

  // The round trip covers both ends of the calendar, years before 1 and the last nanosecond of a
  // leap second.
  for (const Time t : {Time(), at(1, 1, 1), at(2024, 3, 5, 6, 7, 8, 500), at(-4713, 11, 24, 12, 0, 0, 999'999'999),
                       at(32767, 12, 31, 23, 59, 59, 1), at(-32767, 1, 1), leap(2016, 12, 31, 999'999'999)}) {
    const auto bytes = t.to_bytes();
    const auto back = Time::try_from(bytes);
    // Has to stop the test on failure, since the next line dereferences the decoded time.
    ASSERT_TRUE(back) << iso(t);
    EXPECT_EQ(*back, t) << iso(t);
    const auto value = t.into_blob();
    ASSERT_EQ(value.value_type, quern_ext::types::ExtValueType::Blob);
    EXPECT_EQ(std::vector<std::uint8_t>(value.blob_payload->data, value.blob_payload->data + 13),
              std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // value is const, so the payload is released through a temporary, and only after its bytes
    // have been compared.
    quern_ext::types::Value(value).free_internal_type();
  }
}

TEST(TimeBlob, DecodingChecksInOrder) {
  // The seconds in a blob count from year 1, so the Unix second 86399 has to be shifted before it
  // is encoded.
  const std::int64_t day_end = Time::kUnixToCommonEra + 86399;  // 1970-01-01T23:59:59
  // Size is checked first, then version, then contents. The 12 and 14 byte rows start with a valid
  // version byte, so only their length is wrong, and the row with version 2 and bad nanoseconds
  // reports the version. Leap nanoseconds pass on 23:59:59 but not one second earlier. Second -1
  // is a valid time, the last second of year 0.
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* expected;
  } cases[] = {
      {std::vector<std::uint8_t>(12, 1), "invalid time blob size"},
      {std::vector<std::uint8_t>(14, 1), "invalid time blob size"},
      {{}, "invalid time blob size"},
      {blob(0, 0, 2), "mismatch time blob version"},
      {blob(0, 2'000'000'000, 2), "mismatch time blob version"},
      {blob(day_end, 1'000'000'000), "1970-01-01T23:59:60.000000000Z"},
      {blob(day_end, 1'999'999'999), "1970-01-01T23:59:60.999999999Z"},
      {blob(day_end - 1, 1'000'000'000), "invalid datetime format"},
      {blob(day_end, 2'000'000'000), "invalid datetime format"},
      {blob(day_end, 0xFFFFFFFF), "invalid datetime format"},
      {blob(-1, 0), "0000-12-31T23:59:59Z"},
      // Seconds far outside the calendar, including ones whose shift to the
      // Unix epoch would wrap.
      {blob(INT64_MIN, 0), "invalid datetime format"},
      {blob(INT64_MAX, 0), "invalid datetime format"},
      {blob(at(32767, 12, 31, 23, 59, 59).unix_seconds() + Time::kUnixToCommonEra + 1, 0), "invalid datetime format"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << c.expected;
}

TEST(TimeDate, PartsCarryOver) {
  // Parts outside their range carry into the next larger one: month 14 of 2023 is February 2024,
  // and day 0 of March is the last day of February. Zero is special for year and month, where it
  // reads as 1, while -1 is counted on: month -1 of 2023 is November 2022. Large inputs have to
  // give an error instead of wrapping, but INT64_MIN nanoseconds is a valid shift of about 292
  // years back.
  struct Case {
    TimeResult<Time> t;
    const char* expected;
  } cases[] = {
      {Time::time_date(0, 1, 1, 0, 0, 0, 0), "0001-01-01T00:00:00Z"},
      {Time::time_date(2024, 0, 15, 0, 0, 0, 0), "2024-01-15T00:00:00Z"},
      {Time::time_date(2024, 3, 0, 0, 0, 0, 0), "2024-02-29T00:00:00Z"},
      {Time::time_date(2024, 3, -1, 0, 0, 0, 0), "2024-02-28T00:00:00Z"},
      {Time::time_date(2023, 14, 1, 0, 0, 0, 0), "2024-02-01T00:00:00Z"},
      {Time::time_date(2023, -1, 1, 0, 0, 0, 0), "2022-11-01T00:00:00Z"},
      {Time::time_date(2024, 1, 31, 25, 0, 0, 0), "2024-02-01T01:00:00Z"},
      {Time::time_date(2024, 1, 1, 0, 0, 60, 0), "2024-01-01T00:01:00Z"},
      {Time::time_date(2024, 1, 1, 0, 0, 0, -1), "2023-12-31T23:59:59.999999999Z"},
      {Time::time_date(2024, 1, 1, 0, 0, 0, 1'500'000'000), "2024-01-01T00:00:01.500000000Z"},
      {Time::time_date(-1, 1, 1, 0, 0, 0, 0), "-0001-01-01T00:00:00Z"},
      {Time::time_date(32768, 1, 1, 0, 0, 0, 0), "time creation error"},
      {Time::time_date(INT32_MAX, INT32_MAX, 1, 0, 0, 0, 0), "time creation error"},
      {Time::time_date(INT32_MIN, 1, 1, 0, 0, 0, 0), "time creation error"},
      {Time::time_date(2024, 1, INT64_MIN, 0, 0, 0, 0), "time creation error"},
      {Time::time_date(2024, 1, 1, INT64_MAX, 0, 0, 0), "time creation error"},
      // Beyond the duration range even though the calendar would catch it later.
      {Time::time_date(2024, 1, 1, 0, 0, INT64_MAX / 1000 + 1, 0), "time creation error"},
      {Time::time_date(2024, 1, 1, 0, 0, 0, INT64_MIN), "1731-09-22T00:12:43.145224192Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(iso(c.t), c.expected) << c.expected;
}

TEST(TimeAddDate, ClampsToMonthEnd) {
  // Days are added after the month step: 2024-01-01 less 13 months is 2022-12-01, and one day less
  // is 2022-11-30. For February 29 plus a year and a month, a single step of 13 months keeps day
  // 29 in March; going through 2025-02-28 would give the 28th. The time of day is kept, including
  // a leap second, which can land on a day such as 2017-06-30.
  struct Case {
    Time from;
    std::int32_t years, months;
    std::int64_t days;
    const char* expected;
  } cases[] = {
      {at(2024, 1, 31, 12), 0, 1, 0, "2024-02-29T12:00:00Z"},
      {at(2023, 1, 31), 0, 1, 0, "2023-02-28T00:00:00Z"},
      {at(2024, 2, 29), 1, 0, 0, "2025-02-28T00:00:00Z"},
      // Years and months move as one count: the day cut by the year is not kept cut.
      {at(2024, 2, 29), 1, 1, 0, "2025-03-29T00:00:00Z"},
      {at(2024, 1, 31), 1, 1, 0, "2025-02-28T00:00:00Z"},
      {at(2024, 3, 31), 0, -1, 0, "2024-02-29T00:00:00Z"},
      {at(2024, 1, 1), -1, -1, -1, "2022-11-30T00:00:00Z"},
      {at(2024, 1, 1), 0, 0, 366, "2025-01-01T00:00:00Z"},
      {leap(2016, 12, 31, 5), 0, 0, 0, "2016-12-31T23:59:60.000000005Z"},
      {leap(2016, 12, 31), 0, 6, 0, "2017-06-30T23:59:60.000000000Z"},
      {at(2024, 1, 1), 40000, 0, 0, "time creation error"},
      {at(2024, 1, 1), 0, INT32_MIN, 0, "time creation error"},
      {at(2024, 1, 1), 0, 0, INT64_MAX, "time creation error"},
  };
  for (const Case& c : cases) EXPECT_EQ(iso(c.from.time_add_date(c.years, c.months, c.days)), c.expected) << c.expected;
}

TEST(TimeAdd, LeavingALeapSecondSkipsIt) {
  const Time l = leap(2016, 12, 31, 500'000'000);  // 23:59:60.5
  // Still inside the leap second: the stored nanoseconds go from 1'500'000'000 to 1'900'000'000,
  // below the limit of 2'000'000'000.
  EXPECT_EQ(iso(*l.add(0, 400'000'000)), "2016-12-31T23:59:60.900000000Z");
  // Half a second is left until midnight, so adding 0.6 seconds ends 0.1 seconds into the next
  // day.
  EXPECT_EQ(iso(*l.add(0, 600'000'000)), "2017-01-01T00:00:00.100000000Z");
  EXPECT_EQ(iso(*l.add(1, 0)), "2017-01-01T00:00:00.500000000Z");
  // Going back one second from 23:59:60.5 counts the leap second as a real one and lands on
  // 23:59:59.5, not on 23:59:58.5.
  EXPECT_EQ(iso(*l.add_nanos(-1'000'000'000)), "2016-12-31T23:59:59.500000000Z");
  // The next three sums have no result: one nanosecond past either end of the calendar, and a
  // count of seconds near the 64-bit limit that must not wrap.
  EXPECT_FALSE(at(32767, 12, 31, 23, 59, 59, 999'999'999).add(0, 1));
  EXPECT_FALSE(at(-32767, 1, 1).add_nanos(-1));
  EXPECT_FALSE(Time().add(INT64_MAX, 999'999'999));
}

TEST(TimeDifference, CountsLeapSecondsAndDetectsOverflow) {
  const Time l = leap(2016, 12, 31, 500'000'000);
  EXPECT_EQ(at(2017, 1, 1).nanos_since(l), 500'000'000);
  EXPECT_EQ(l.nanos_since(at(2017, 1, 1)), -500'000'000);
  // The leap second counts when one operand lies in it: 1 second up to 23:59:60 plus half a
  // second.
  EXPECT_EQ(l.nanos_since(at(2016, 12, 31, 23, 59, 59)), 1'500'000'000);
  // With neither operand inside a leap second the same midnight is just one second away, so
  // differences do not consult a list of past leap seconds.
  EXPECT_EQ(at(2017, 1, 1).nanos_since(at(2016, 12, 31, 23, 59, 59)), 1'000'000'000);
  EXPECT_EQ(Time().nanos_since(at(1969, 12, 31, 23, 59, 59, 1)), 999'999'999);
  // A difference that does not fit in 64 bits gives no value here, where the scalar time_sub
  // saturates instead.
  EXPECT_FALSE(at(1, 1, 1).nanos_since(at(9999, 12, 31)));
  // Just inside the 64-bit range on both sides.
  const Time lo = *Time::from_unix(INT64_MIN / 1'000'000'000 - 1, 145'224'192);
  EXPECT_EQ(lo.unix_nanos(), INT64_MIN);
  // Stepping one nanosecond further still gives a valid time, as the calendar reaches far beyond
  // this point; only its conversion to a 64-bit count has no value.
  EXPECT_FALSE(lo.add_nanos(-1)->unix_nanos());
  const Time hi = *Time::from_unix(INT64_MAX / 1'000'000'000, 854'775'807);
  EXPECT_EQ(hi.unix_nanos(), INT64_MAX);
  EXPECT_FALSE(hi.add_nanos(1)->unix_nanos());
  EXPECT_EQ(hi.nanos_since(Time()), INT64_MAX);
}

TEST(TimeFormat, LayoutsAndOffsets) {
  const Time t = at(2024, 3, 5, 6, 7, 8);
  const Time frac = at(2024, 3, 5, 6, 7, 8, 500);
  // An offset has to be shorter than a day either way. 86399 shifts the clock by its full
  // 23:59:59, giving 06:07:07 on the next day, but prints as +23:59 because the suffix has no
  // seconds. -19800 is five and a half hours back. Years above 9999 get a plus sign, and negative
  // ones keep at least four digits. An offset that moves the local date past the calendar's end is
  // an error, although the time itself is valid.
  struct Case {
    TimeResult<TimeText> text;
    const char* expected;
  } cases[] = {
      {t.fmt_iso(0), "2024-03-05T06:07:08Z"},
      {frac.fmt_iso(0), "2024-03-05T06:07:08.000000500Z"},
      {t.fmt_iso(3600), "2024-03-05T07:07:08+01:00"},
      {frac.fmt_iso(-19800), "2024-03-05T00:37:08.000000500-05:30"},
      {at(2024, 1, 1, 0, 30).fmt_iso(-3600), "2023-12-31T23:30:00-01:00"},
      {t.fmt_iso(86399), "2024-03-06T06:07:07+23:59"},
      {t.fmt_iso(86400), "invalid datetime format"},
      {t.fmt_iso(-86400), "invalid datetime format"},
      {t.fmt_datetime(0), "2024-03-05 06:07:08"},
      {frac.fmt_datetime(7200), "2024-03-05 08:07:08"},
      {t.fmt_date(0), "2024-03-05"},
      {t.fmt_date(-86399), "2024-03-04"},
      {t.fmt_time(0), "06:07:08"},
      {t.fmt_time(86400), "invalid datetime format"},
      {at(10000, 1, 1).fmt_date(0), "+10000-01-01"},
      {at(-1, 1, 1).fmt_date(0), "-0001-01-01"},
      {at(0, 1, 1).fmt_date(0), "0001-01-01"},
      {at(-32767, 1, 1).fmt_date(0), "-32767-01-01"},
      {leap(2016, 12, 31).fmt_time(0), "23:59:60"},
      {leap(2016, 12, 31, 999'999'999).fmt_iso(0), "2016-12-31T23:59:60.999999999Z"},
      // The local date would leave the calendar.
      {at(32767, 12, 31, 23).fmt_iso(3600), "invalid datetime format"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text ? std::string(c.text->view()) : std::string(to_string(c.text.error())), c.expected)
        << c.expected;
}

std::string field(const Time& t, TimeField f) {
  quern_ext::types::Value v = t.time_get(f);
  // The "f" prefix makes the kind of number part of the comparison. Other kinds are read from
  // int_value, so this suits only fields that give a float or an integer.
  if (v.value_type == quern_ext::types::ExtValueType::Float) return "f" + std::to_string(v.float_value);
  return std::to_string(v.int_value);
}

TEST(TimeGet, Fields) {
  const Time t = at(2024, 4, 7, 12, 0, 7, 250'000'000);  // a Sunday
  // Millennium, century and decade are plain divisions toward zero, so -1999 gives -1 and -19.
  // Sunday is 0 for both weekday fields. In a leap second, Second reads 60.25 while the smaller
  // units count from the start of that second, giving 250 milliseconds. Days near New Year can
  // belong to a neighbouring ISO year: 2024-12-30 is in week 1 of 2025, and 2021-01-01 in week 53
  // of 2020.
  struct Case {
    Time t;
    TimeField f;
    const char* expected;
  } cases[] = {
      {t, TimeField::Quarter, "2"},
      {t, TimeField::Second, "f7.250000"},
      {t, TimeField::WeekDay, "0"},
      {t, TimeField::IsoDow, "0"},
      {t, TimeField::YearDay, "98"},
      {t, TimeField::Millisecond, "250"},
      {t, TimeField::Micro, "250000"},
      {t, TimeField::Nano, "250000000"},
      {t, TimeField::IsoWeek, "14"},
      {t, TimeField::Month, "4"},
      {t, TimeField::Day, "7"},
      {t, TimeField::Hour, "12"},
      {at(1999, 1, 1), TimeField::Millennium, "1"},
      {at(-1999, 1, 1), TimeField::Millennium, "-1"},
      {at(-1999, 1, 1), TimeField::Century, "-19"},
      {at(1999, 1, 1), TimeField::Decade, "199"},
      {at(2021, 1, 1), TimeField::IsoYear, "2020"},
      {at(2021, 1, 1), TimeField::IsoWeek, "53"},
      {at(2024, 12, 30), TimeField::IsoYear, "2025"},
      {at(2024, 12, 30), TimeField::IsoWeek, "1"},
      {at(1970, 1, 1, 0, 0, 1, 500'000'000), TimeField::Epoch, "f1.500000"},
      {at(1969, 12, 31, 23, 59, 59, 500'000'000), TimeField::Epoch, "f-0.500000"},
      {leap(2016, 12, 31, 250'000'000), TimeField::Second, "f60.250000"},
      {leap(2016, 12, 31, 250'000'000), TimeField::Milli, "250"},
      {leap(2016, 12, 31, 250'000'000), TimeField::Nanosecond, "250000000"},
      // The ISO year of the calendar's first days lies before it.
      {at(-32767, 1, 1), TimeField::IsoYear, "-32768"},
      {at(-32767, 1, 1), TimeField::IsoWeek, "53"},
      {at(32767, 12, 31), TimeField::IsoYear, "32767"},
  };
  for (const Case& c : cases) EXPECT_EQ(field(c.t, c.f), c.expected) << iso(c.t) << " " << static_cast<int>(c.f);
}

TEST(TimeTrunc, Fields) {
  const Time t = at(2024, 8, 17, 13, 45, 56, 123'456'789);
  // Years are cut toward zero, so -1234 becomes -1000 for the millennium, which is later than the
  // input. Weeks go back to Monday even across a year: 2021-01-01 is a Friday and gives
  // 2020-12-28. For the calendar's first day that Monday lies before the calendar, which is an
  // error. A quarter starts at month 1, 4, 7 or 10, so August gives July 1.
  struct Case {
    Time t;
    TruncField f;
    const char* expected;
  } cases[] = {
      {t, TruncField::Millennium, "2000-01-01T00:00:00Z"},
      {t, TruncField::Century, "2000-01-01T00:00:00Z"},
      {t, TruncField::Decade, "2020-01-01T00:00:00Z"},
      {t, TruncField::Year, "2024-01-01T00:00:00Z"},
      {t, TruncField::Quarter, "2024-07-01T00:00:00Z"},
      {t, TruncField::Month, "2024-08-01T00:00:00Z"},
      {t, TruncField::Day, "2024-08-17T00:00:00Z"},
      {t, TruncField::Hour, "2024-08-17T13:00:00Z"},
      {t, TruncField::Minute, "2024-08-17T13:45:00Z"},
      {t, TruncField::Second, "2024-08-17T13:45:56Z"},
      {t, TruncField::Milli, "2024-08-17T13:45:56.123000000Z"},
      {t, TruncField::Microsecond, "2024-08-17T13:45:56.123456000Z"},
      // 00:00 of the Monday of the ISO week, whatever day and year it is in.
      {at(2021, 1, 7), TruncField::Week, "2021-01-04T00:00:00Z"},
      {at(2021, 1, 1), TruncField::Week, "2020-12-28T00:00:00Z"},
      {at(2021, 6, 14, 8), TruncField::Week, "2021-06-14T00:00:00Z"},
      {at(2024, 12, 30, 12), TruncField::Week, "2024-12-30T00:00:00Z"},
      {at(2025, 1, 5, 23, 59, 59, 999'999'999), TruncField::Week, "2024-12-30T00:00:00Z"},
      {on_day(0, 1, 2), TruncField::Week, "-0001-12-27T00:00:00Z"},
      // Year 0 stays year 0.
      {at(999, 6, 1), TruncField::Millennium, "0000-01-01T00:00:00Z"},
      {at(-99, 6, 1), TruncField::Century, "0000-01-01T00:00:00Z"},
      {on_day(0, 9, 30, 12), TruncField::Year, "0000-01-01T00:00:00Z"},
      {on_day(0, 9, 30, 12), TruncField::Day, "0000-09-30T00:00:00Z"},
      {on_day(0, 9, 30, 12), TruncField::Hour, "0000-09-30T12:00:00Z"},
      {at(-1234, 6, 1), TruncField::Millennium, "-1000-01-01T00:00:00Z"},
      {at(-32767, 1, 1), TruncField::Week, "time creation error"},
  };
  for (const Case& c : cases) EXPECT_EQ(iso(c.t.trunc_field(c.f)), c.expected) << c.expected;
}

TEST(TimeTrunc, Durations) {
  // 23:30 is 1800 seconds before the epoch. Truncation goes down to -3600, while rounding sends
  // the exact half up to 0.
  EXPECT_EQ(iso(at(1969, 12, 31, 23, 30).trunc_duration(3600, 0)), "1969-12-31T23:00:00Z");
  EXPECT_EQ(iso(at(1969, 12, 31, 23, 30).round_duration(3600, 0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso(at(2024, 1, 1, 0, 0, 0, 15).round_duration(0, 10)), "2024-01-01T00:00:00.000000020Z");
  EXPECT_EQ(iso(at(2024, 1, 1, 0, 0, 0, 14).round_duration(0, 10)), "2024-01-01T00:00:00.000000010Z");
  // This is -5 nanoseconds from the epoch, an exact half that goes up to 0; the next case is -6
  // and goes down to -10.
  EXPECT_EQ(iso(at(1969, 12, 31, 23, 59, 59, 999'999'995).round_duration(0, 10)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso(at(1969, 12, 31, 23, 59, 59, 999'999'994).round_duration(0, 10)),
            "1969-12-31T23:59:59.999999990Z");
  EXPECT_EQ(iso(at(2024, 1, 1, 0, 7).trunc_duration(300, 0)), "2024-01-01T00:05:00Z");
  // A time already on a multiple of the step stays as it is.
  EXPECT_EQ(iso(at(2024, 1, 1, 0, 5).trunc_duration(300, 0)), "2024-01-01T00:05:00Z");
  // -1 second plus 999'999'999 nanoseconds is a step of -1 nanosecond. The step has to be greater
  // than zero and, like the time itself, fit in 64 bits of nanoseconds, which reach from 1677 to
  // 2262. The cases below break each of these limits in turn.
  EXPECT_EQ(iso(at(2024, 1, 1).round_duration(-1, 999'999'999)), "rounding error");
  EXPECT_EQ(iso(at(2024, 1, 1).round_duration(0, 0)), "rounding error");
  EXPECT_EQ(iso(at(2024, 1, 1).trunc_duration(INT64_MAX, 0)), "rounding error");
  EXPECT_EQ(iso(at(2300, 1, 1).trunc_duration(1, 0)), "rounding error");
  EXPECT_EQ(iso(at(1600, 1, 1).round_duration(1, 0)), "rounding error");
}

// Names match exactly, without folding case or trimming spaces. The two sets differ: "week" can
// only be truncated to, while "epoch" can only be read.
TEST(TimeFields, NamesAreExact) {
  EXPECT_EQ(time_field_named("year"), TimeField::Year);
  EXPECT_EQ(time_field_named("epoch"), TimeField::Epoch);
  EXPECT_FALSE(time_field_named("Year"));
  EXPECT_FALSE(time_field_named("week"));
  EXPECT_FALSE(time_field_named("year "));
  EXPECT_EQ(trunc_field_named("week"), TruncField::Week);
  EXPECT_FALSE(trunc_field_named("nano"));
  EXPECT_FALSE(trunc_field_named("epoch"));
}

}  // namespace
}  // namespace quern_time
