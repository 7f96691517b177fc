/*
 * Pins down the date and time functions by running them on literal arguments and comparing the
 * results with literal expected values. Thin wrappers pack the arguments into a vector and call
 * the engine, each table row is worked out while its list is being built, and check then compares
 * the finished pairs. Input that cannot be read is expected to give empty text, not an error,
 * while timediff and a strftime format that is NULL or a blob give NULL. A few direct calls to the
 * parser look at what the tables cannot show, such as error messages and the parsed count. The
 * local time tests change the process-wide TZ variable, so they hold a guard object for as long as
 * their rows are evaluated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "quern_core/functions/datetime.hpp"
#include "value_helpers.hpp"

namespace quern_core {
namespace {

using namespace quern_core::testing;
using K = TimeOutputKind;

// Common path of the four wrappers below, which differ only in the kind they pass. The second
// member of TimeOutputKind is left value-initialised, so a row that wants milliseconds asks for
// them with the subsec modifier among its arguments.
Value call(K::Kind kind, std::vector<Value> args) { return exec_datetime(args, TimeOutputKind{kind, {}}); }
Value date(std::vector<Value> a) { return call(K::Date, std::move(a)); }
// The trailing underscore keeps the name apart from the C library's time function.
Value time_(std::vector<Value> a) { return call(K::Time, std::move(a)); }
Value datetime(std::vector<Value> a) { return call(K::DateTime, std::move(a)); }
// Gives a real number for a readable time but empty text for an unreadable one, so the rows expect
// F(...) in one case and T("") in the other.
Value julianday(std::vector<Value> a) { return call(K::JulianDay, std::move(a)); }
// Within this namespace the name hides the C library's strftime, so the unqualified calls below
// reach this one. The format is the first element of the vector, followed by the time value and
// then its modifiers.
Value strftime(std::vector<Value> a) { return exec_strftime(a); }

// One table row. Both values are already computed when the row exists, so a call that crashes does
// so before check prints any label. The label is a borrowed pointer, which is fine for the string
// literals used here.
struct Case {
  const char* what;
  Value got;
  Value want;
};

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the ones after it. Every failure
// is reported at the same source line, which makes the label the only way to tell which row
// failed.
void check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_TRUE(Same(c.got, c.want)) << c.what;
}

// Runs the body with the local time zone set to `tz`, then restores it.
struct ScopedTz {
  // The old value has to be read before setenv replaces it. The tables call the functions while
  // they are being built, so the guard must be a named local declared ahead of them; a temporary
  // would restore the zone at once.
  explicit ScopedTz(const char* tz) {
    // Copies the text, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    if (const char* old = std::getenv("TZ")) saved = old, had = true;
    setenv("TZ", tz, 1);
    // Makes the C library take up the new TZ; changing the variable alone need not affect
    // conversions that follow.
    tzset();
  }
  // Runs on every way out of the scope, so later tests in the same process see the zone they
  // started with.
  ~ScopedTz() {
    // A variable that was not set is removed again and not set to empty text, since an empty TZ
    // does not mean the same as a missing one.
    if (had) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string saved;
  // Tells a TZ that was set to empty text from one that was not set; saved is empty in both cases.
  bool had = false;
};

// A month shift keeps the day number and then deals with a day the new month lacks. 2023-01-31 +1
// month is February 31, three days past the 28th, so it carries to 2023-03-03; floor after the
// shift cuts it to 2023-02-28 instead. In a leap year the carry is one day shorter, so 2024-03-31
// -1 month gives 2024-03-02.
TEST(DateTime, MonthAndYearArithmetic) {
  // The rows with 2^32 guard against narrowing the count: 4294967297 cut to 32 bits would be 1 and
  // give 2024-02-15, and -4294967296 would be 0 and leave the date unchanged. Both must give empty
  // text, as must a count that fits 32 bits but leaves the supported years.
  check({
      {"2024-02-29 +1 year", date({T("2024-02-29"), T("+1 year")}), T("2025-03-01")},
      {"2024-02-29 +1 year floor", date({T("2024-02-29"), T("+1 year"), T("floor")}), T("2025-02-28")},
      {"2023-01-31 +1 month", date({T("2023-01-31"), T("+1 month")}), T("2023-03-03")},
      {"2023-01-31 +1 month floor", date({T("2023-01-31"), T("+1 month"), T("floor")}), T("2023-02-28")},
      {"floor then ceiling", date({T("2023-01-31"), T("floor"), T("+1 month"), T("ceiling")}), T("2023-03-03")},
      // The whole count moves at once: a day cut short in February is not
      // left short in March.
      {"2023-01-31 +2 months", date({T("2023-01-31"), T("+2 months")}), T("2023-03-31")},
      {"2023-01-31 +2 months floor", date({T("2023-01-31"), T("+2 months"), T("floor")}), T("2023-03-31")},
      {"2024-03-31 -2 months", date({T("2024-03-31"), T("-2 months")}), T("2024-01-31")},
      {"2023-10-31 +4 months", date({T("2023-10-31"), T("+4 months")}), T("2024-03-02")},
      {"2024-02-29 +2 years", date({T("2024-02-29"), T("+2 years"), T("floor")}), T("2026-02-28")},
      {"+0001-01-01 00:00", datetime({T("2023-01-31 06:00"), T("+0001-01-01 00:00")}), T("2024-03-03 06:00:00")},
      {"2^32 + 1 months", date({T("2024-01-15"), T("+4294967297 months")}), T("")},
      {"2^32 years", date({T("2024-01-15"), T("-4294967296 years")}), T("")},
      {"2^31 - 1 months", date({T("2024-01-15"), T("+2147483647 months")}), T("")},
      {"2024-03-31 -1 month", date({T("2024-03-31"), T("-1 month")}), T("2024-03-02")},
      {"2024-01-31 -1 month", date({T("2024-01-31"), T("-1 month")}), T("2023-12-31")},
      {"2024-05-31 -13 months", date({T("2024-05-31"), T("-13 months")}), T("2023-05-01")},
      {"+14 months", date({T("2024-05-15"), T("+14 MONTHS")}), T("2025-07-15")},
      {"month keeps the time of day", datetime({T("2024-01-15 10:30:45.678"), T("+1 month")}), T("2024-02-15 10:30:45")},
      {"month keeps the fraction",
       datetime({T("2024-01-15 10:30:45.678"), T("+1 month"), T("subsec")}), T("2024-02-15 10:30:45.678")},
      {"year keeps the fraction",
       datetime({T("2024-02-29 23:59:59.999"), T("-1 year"), T("floor"), T("subsec")}), T("2023-02-28 23:59:59.999")},
      {"subsec", datetime({T("2024-01-15 10:30:45.678"), T("subsec")}), T("2024-01-15 10:30:45.678")},
      {"subsecond time", time_({T("2024-01-15 10:30:45.6789"), T("subsecond")}), T("10:30:45.678")},
      {"+1000000 years", date({T("2024-01-01"), T("+1000000 years")}), T("")},
  });
  // Calls the shift directly with 0 years, 1 month and the cutting behaviour chosen by true:
  // January 31 becomes February 29, where carrying would give March 2.
  EXPECT_EQ(add_years_and_months(*parse_naive_date_time(T("2024-01-31")), 0, 1, true),
            parse_naive_date_time(T("2024-02-29")));
}

TEST(DateTime, OffsetsAndUnits) {
  // In a date offset the months move first and the days are added after the day is settled. From
  // 2024-01-31, +0000-01-01 goes to February 31, carries to March 2 and ends on March 3; with a
  // floor written after it, the cut still comes before the added day, so February 29 becomes March
  // 1. Counts must be whole numbers, and one too large for the range gives empty text. A weekday
  // modifier moves forward to the next such day, with 0 for Sunday, and stays put if the date
  // already falls on it.
  check({
      {"-1 seconds", datetime({T("2024-01-01 00:00"), T("-1 seconds")}), T("2023-12-31 23:59:59")},
      {"+1.5 days", datetime({T("2024-01-01"), T("+1.5 days")}), T("")},
      {"+36 hours", datetime({T("2024-01-01"), T(" +36 Hours ")}), T("2024-01-02 12:00:00")},
      {"-90 minutes", datetime({T("2024-01-01"), T("-90 minutes")}), T("2023-12-31 22:30:00")},
      {"huge days", datetime({T("2024-01-01"), T("9223372036854775807 days")}), T("")},
      {"+0001-02-03", date({T("2024-05-15"), T("+0001-02-03")}), T("2025-07-18")},
      {"-0000-01-01", date({T("2024-05-15"), T("-0000-01-01")}), T("2024-04-14")},
      {"+0000-00-05", date({T("2024-05-15"), T("+0000-00-05")}), T("2024-05-20")},
      {"+0000-01-01 as '+1 month'", date({T("2024-01-31"), T("+0000-01-01")}), T("2024-03-03")},
      {"+0000-01-01 floor", date({T("2024-01-31"), T("+0000-01-01"), T("floor")}), T("2024-03-01")},
      {"+12:30", datetime({T("2024-01-01"), T("+12:30")}), T("2024-01-01 12:30:00")},
      {"-01:00:30.999", datetime({T("2024-01-01"), T("-01:00:30.999")}), T("2023-12-31 22:59:29")},
      {"+1:00", datetime({T("2024-01-01"), T("+1:00")}), T("")},
      {"+25:00", datetime({T("2024-01-01"), T("+25:00")}), T("")},
      {"datetime offset", datetime({T("2024-01-31 10:00"), T("+0000-01-00 01:00")}), T("2024-03-02 11:00:00")},
      {"day 32", datetime({T("2024-01-31 10:00"), T("+0000-01-32 01:00")}), T("")},
      {"datetime offset ok", datetime({T("2024-01-31 10:00"), T("+0000-01-01 01:00")}),
       T("2024-03-03 11:00:00")},
      {"three parts", datetime({T("2024-01-01"), T("+2024-01-01 01:00 x")}), T("")},
      {"weekday 0", date({T("2024-05-15"), T("weekday 0")}), T("2024-05-19")},
      {"weekday 0 on Sunday", date({T("2024-05-19"), T("weekday 0")}), T("2024-05-19")},
      {"weekday 3", datetime({T("2024-05-19 08:00"), T("weekday 3")}), T("2024-05-22 08:00:00")},
      {"weekday 7", date({T("2024-05-15"), T("weekday 7")}), T("")},
      {"start of month", date({T("2024-05-15"), T("start of month")}), T("2024-05-01")},
      {"start of year", datetime({T("2024-05-15 13:14:15"), T("start of year")}), T("2024-01-01 00:00:00")},
      {"start of day", datetime({T("2024-05-15 13:14:15.5"), T("start of day"), T("subsec")}),
       T("2024-05-15 00:00:00.000")},
      {"unknown", date({T("2024-05-15"), T("fortnight")}), T("")},
      {"non-text modifier", date({T("2024-05-15"), I(1)}), T("")},
      {"NULL modifier", date({T("2024-01-01"), N()}), T("")},
  });
  EXPECT_EQ(parse_modifier("weekday 9").error().message(), "Modifier parsing error: Weekday must be between 0 and 6");
  EXPECT_EQ(parse_modifier("1.5 days").error().message(), "Modifier parsing error: Invalid number: 1.5");
  // The message quotes the time without its sign, so +1:0 is reported as 1:0.
  EXPECT_EQ(parse_modifier("+1:0").error().message(), "Modifier parsing error: Invalid time format: 1:0");
  EXPECT_EQ(parse_modifier("+2024-13-01").error().message(), "Modifier parsing error: Invalid date format");
  EXPECT_EQ(parse_modifier("x").error().message(), "Modifier parsing error: Invalid date/time offset format");
  // The parser keeps the full 64-bit count, here 2^32 + 1. The same count gives empty text in the
  // month arithmetic table, so it is turned down when the shift is applied and not while the
  // modifier is read.
  EXPECT_EQ(parse_modifier("4294967297 months")->count, 4294967297);
}

TEST(DateTime, ReadingTimeValues) {
  // A bare time falls on 2000-01-01, and a zone offset is subtracted to reach UTC, so 23:30-01:30
  // becomes 01:00 the next day. Julian days begin at noon, which is why 2451545 is 12:00 and
  // 2451545.5 the following midnight. The two julianday values for years -101 and -100 differ by
  // 60, that is 31 + 28 + 1, so February of year -100 has 28 days. As a number 5373484.5 is
  // refused, yet the same instant, +10000-01-01 00:00:00, is reached by adding a second to the
  // last one of 9999.
  check({
      {"time('12:34')", time_({T("12:34")}), T("12:34:00")},
      {"datetime('12:34')", datetime({T("12:34")}), T("2000-01-01 12:34:00")},
      {"bare time with seconds", datetime({T("23:59:59.5")}), T("2000-01-01 23:59:59")},
      {"offset", datetime({T("2024-03-10T12:00:00+02:00")}), T("2024-03-10 10:00:00")},
      {"negative offset", datetime({T("2024-03-10 23:30-01:30")}), T("2024-03-11 01:00:00")},
      {"Z", datetime({T("2024-03-10T12:00:00Z")}), T("2024-03-10 12:00:00")},
      {"fraction", datetime({T("2024-03-10 12:00:00.1234567891"), T("subsec")}), T("2024-03-10 12:00:00.123")},
      {"not a date", date({T("2024-02-30")}), T("")},
      {"single digits", date({T("2024-1-5")}), T("2024-01-05")},
      {"julianday", julianday({T("2000-01-01 12:00:00")}), F(2451545.0)},
      {"datetime(2451545)", datetime({I(2451545)}), T("2000-01-01 12:00:00")},
      {"datetime(2451545.5)", datetime({F(2451545.5)}), T("2000-01-02 00:00:00")},
      {"datetime('2451545.5')", datetime({T("2451545.5")}), T("2000-01-02 00:00:00")},
      {"julian 0", date({I(0)}), T("-4713-11-24")},
      // A real Julian day is read to the nearest millisecond, so a time reads
      // back from its own Julian day, before 1970 and in century years that
      // are not leap years too.
      {"julian round trip", datetime({julianday({T("2024-06-01 00:14:14")})}), T("2024-06-01 00:14:14")},
      {"julian round trip, %f", strftime({T("%H:%M:%f"), julianday({T("2024-06-01 00:14:14")})}), T("00:14:14.000")},
      {"julian before 1970", datetime({julianday({T("1969-06-01 12:00:00.700")}), T("subsec")}),
       T("1969-06-01 12:00:00.700")},
      {"julian year -100", datetime({julianday({T("-0100-06-01 12:00:00")})}), T("-0100-06-01 12:00:00")},
      {"julianday year -100", julianday({T("-0100-03-01 12:00")}), F(1684595.0)},
      {"julianday year -101", julianday({T("-0101-12-31 12:00")}), F(1684535.0)},
      {"negative julian", date({F(-1.0)}), T("")},
      {"julian past the end", date({F(5373484.5)}), T("")},
      {"NaN", date({F(std::nan(""))}), T("")},
      {"date(NULL)", date({N()}), T("")},
      {"date('garbage')", date({T("garbage")}), T("")},
      {"julianday('x')", julianday({T("x")}), T("")},
      {"date(X'00')", date({B({0})}), T("")},
      {"end of range", datetime({T("9999-12-31 23:59:59"), T("+1 second")}), T("+10000-01-01 00:00:00")},
      {"past the end", datetime({T("9999-12-31 23:59:59"), T("+2 seconds")}), T("")},
      {"leap second in", datetime({T("2016-12-31 23:59:60")}), T("")},
      {"leap second moved", datetime({T("2016-12-31 23:59:60"), T("+1 second")}), T("")},
      {"negative years", date({T("-0044-03-15")}), T("-0044-03-15")},
  });
  // A text that is not a modifier and no time value is read as a modifier of now.
  EXPECT_EQ(date({T("+1 day")}).text_view(), date({T("now"), T("+1 day")}).text_view());
  // The word is matched whatever its case and surrounding spaces, and an empty argument list means
  // the same. Each side reads the clock for itself, so dates are compared and not times.
  EXPECT_EQ(date({T(" NoW ")}).text_view(), date({}).text_view());
}

TEST(DateTime, UnixSecondsAndAuto) {
  // A bare number is a Julian day, so 1700000000 alone is out of range and needs unixepoch or
  // auto. With auto, a number that fits the Julian day range is taken as one, as 2451545 is, and
  // others as Unix seconds. These modifiers apply to numbers only, not to text that looks like
  // one, and julianday is refused once another modifier has moved the time.
  check({
      {"unixepoch", datetime({I(1700000000), T("unixepoch")}), T("2023-11-14 22:13:20")},
      {"unixepoch of text", datetime({T("1700000000"), T("unixepoch")}), T("")},
      {"86400 unixepoch", datetime({I(86400), T("unixepoch")}), T("1970-01-02 00:00:00")},
      {"float unixepoch", datetime({F(1.5), T("unixepoch"), T("subsec")}), T("1970-01-01 00:00:01.500")},
      {"negative unixepoch", datetime({I(-1), T("unixepoch")}), T("1969-12-31 23:59:59")},
      // Before 1970 the second is floored and the fraction counts forward from it.
      {"negative fraction", datetime({F(-1.5), T("unixepoch"), T("subsec")}), T("1969-12-31 23:59:58.500")},
      {"negative fraction auto", datetime({F(-0.001), T("auto"), T("subsec")}), T("1969-12-31 23:59:59.999")},
      // Read to the nearest millisecond.
      {"unixepoch rounds", datetime({F(1.9996), T("unixepoch"), T("subsec")}), T("1970-01-01 00:00:02.000")},
      {"auto unix", datetime({I(1700000000), T("auto")}), T("2023-11-14 22:13:20")},
      {"auto julian", datetime({I(2451545), T("auto")}), T("2000-01-01 12:00:00")},
      {"auto out of range", datetime({F(1e12), T("auto")}), T("")},
      {"number without modifier", datetime({I(1700000000)}), T("")},
      {"number with other modifier", datetime({I(1700000000), T("+1 day")}), T("")},
      {"then modifiers", datetime({I(1700000000), T("unixepoch"), T("start of day")}), T("2023-11-14 00:00:00")},
      {"julianday modifier", datetime({I(2451545), T("julianday"), T("+1 day")}), T("2000-01-02 12:00:00")},
      {"julianday after a move", datetime({I(2451545), T("+1 day"), T("julianday")}), T("")},
      {"julianday of text", datetime({T("2451545"), T("julianday")}), T("")},
  });
  // The seconds are floored, not cut toward zero: a tenth of a second before 1970 gives -1, where
  // cutting would give 0.
  check({
      {"unixepoch", exec_unixepoch(T("1970-01-02")), I(86400)},
      {"unixepoch before 1970", exec_unixepoch(T("1969-12-31 23:59:59.9")), I(-1)},
      {"unixepoch of no time", exec_unixepoch(T("x")), T("")},
      {"unixepoch of a leap second", exec_unixepoch(T("2016-12-31 23:59:60")), T("")},
  });
  const Value args[] = {T("2024-01-01"), T("+1 day")};
  EXPECT_TRUE(Same(exec_unixepoch(args), I(1704067200)));
  // No time is given here, so only the type of the result is fixed and not its value.
  EXPECT_TRUE(exec_unixepoch(std::span<const Value>{}).is_integer());
}

TEST(DateTime, LocalTime) {
  // In a POSIX zone text the sign counts westward, so CET-1 is one hour ahead of UTC. Summer time
  // runs from the last Sunday of March at 02:00, the default hour, to the last Sunday of October
  // at 03:00. Spelling the rules out keeps the test independent of the zone files installed on the
  // machine.
  ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
  // The time remembers whether it is already local, so a second localtime changes nothing and utc
  // on a UTC time does nothing. In the gap row 00:30 UTC becomes 01:30 local, and the added hour
  // lands on 02:30, which has no UTC equivalent. In the overlap row 00:30 UTC becomes 02:30 local,
  // which could be either of two instants, so utc gives empty text and does not pick one.
  check({
      {"localtime", datetime({T("2024-01-15 12:00"), T("localtime")}), T("2024-01-15 13:00:00")},
      {"localtime twice", datetime({T("2024-07-15 12:00"), T("localtime"), T("localtime")}), T("2024-07-15 14:00:00")},
      {"round trip", datetime({T("2024-07-15 12:00"), T("localtime"), T("utc")}), T("2024-07-15 12:00:00")},
      {"utc when not local", datetime({T("2024-01-01"), T("utc")}), T("2024-01-01 00:00:00")},
      // 02:30 on the last Sunday of March does not exist; 02:30 on the last
      // Sunday of October happens twice.
      {"gap", datetime({T("2024-03-31 00:30"), T("localtime"), T("+1 hour"), T("utc")}), T("")},
      {"overlap", datetime({T("2024-10-27 00:30"), T("localtime"), T("utc")}), T("")},
  });
}

TEST(DateTime, Timediff) {
  const auto td = [](Value a, Value b) { return exec_timediff(a, b); };
  // The result is the offset that leads from the second value to the first, with one sign for all
  // its parts. From 2024-01-31 12:00, 29 days reach February 29 12:00 and 12 hours more reach
  // March 1, so no whole month is counted. Failure here is NULL, unlike the empty text of the
  // other functions.
  check({
      {"one day", td(T("2024-01-02 00:00:00"), T("2024-01-01 00:00:00")), T("+0000-00-01 00:00:00.000")},
      {"negative", td(T("2024-01-01"), T("2024-01-02 12:00:00.250")), T("-0000-00-01 12:00:00.250")},
      {"leap year", td(T("2025-01-01"), T("2024-01-01")), T("+0001-00-00 00:00:00.000")},
      {"month ends", td(T("2024-03-01"), T("2024-01-31 12:00")), T("+0000-00-29 12:00:00.000")},
      {"a leap second", td(T("2024-01-01 12:34:60"), T("2024-01-01")), N()},
      {"unreadable", td(T("x"), T("now")), N()},
      {"sub-second", td(T("12:00:00.1"), T("12:00:00.35")), T("-0000-00-00 00:00:00.250")},
  });
  const Value one[] = {T("2024-01-01")};
  // A single argument leaves nothing to compare with, and the span overload answers NULL even
  // though the value itself is readable.
  EXPECT_TRUE(exec_timediff(one).is_null());
}

TEST(Strftime, Specifiers) {
  // 2024-01-01 is a Monday, which separates the week counts: %U starts weeks on Sunday and is
  // still at 00, while %W and the ISO week %V are at 01. 2021-01-03 is a Sunday and shows the
  // reverse, with %G giving 2020 because the ISO year follows the week. The flags -, _ and 0
  // choose no padding, spaces or zeros; a padded %J is 19 characters wide, and a negative year has
  // its sign on top of the four digits. An unknown specifier, a flag on %F or a lone % makes the
  // whole result empty text.
  check({
      {"%f", strftime({T("%Y-%m-%d %H:%M:%f"), T("2024-03-05 07:08:09.123")}), T("2024-03-05 07:08:09.123")},
      {"spaces", strftime({T("%e|%k|%l|%I|%p|%P"), T("2024-03-05 17:08:09")}), T(" 5|17| 5|05|PM|pm")},
      {"midnight", strftime({T("%I %l %p"), T("2024-03-05 00:08:09")}), T("12 12 AM")},
      {"no padding", strftime({T("%-m/%-d"), T("2024-03-05")}), T("3/5")},
      {"space padding", strftime({T("%_m"), T("2024-03-05")}), T(" 3")},
      {"zero padding", strftime({T("%0e"), T("2024-03-05")}), T("05")},
      {"weeks", strftime({T("%j %u %w %U %W %V %G %g"), T("2024-01-01")}), T("001 1 1 00 01 01 2024 24")},
      {"iso previous year", strftime({T("%G-W%V-%u %U %W"), T("2021-01-03")}), T("2020-W53-7 01 00")},
      {"iso next year", strftime({T("%G %V"), T("2024-12-30")}), T("2025 01")},
      {"%s", strftime({T("%s"), T("1970-01-02")}), T("86400")},
      {"%s negative", strftime({T("%s"), T("1969-12-31 23:59:59")}), T("-1")},
      {"%J", strftime({T("%J"), T("2000-01-01 12:00")}), T("2451545.000000000")},
      {"%0J", strftime({T("%0J"), T("2000-01-01 12:00")}), T("002451545.000000000")},
      {"%_J", strftime({T("%_J"), T("2000-01-01 12:00")}), T("  2451545.000000000")},
      {"%F %T", strftime({T("%F %T"), T("2024-03-05 07:08:09")}), T("2024-03-05 07:08:09")},
      {"%R", strftime({T("%R"), T("2024-03-05 07:08:09")}), T("07:08")},
      {"%%", strftime({T("%%")}), T("%")},
      {"literal and spaces", strftime({T("at\t%H h  x"), T("2024-03-05 07:08")}), T("at\t07 h  x")},
      {"%Q", strftime({T("%Q"), T("now")}), T("")},
      {"%-F", strftime({T("%-F"), T("now")}), T("")},
      {"%", strftime({T("%"), T("now")}), T("")},
      {"%-", strftime({T("%-"), T("now")}), T("")},
      {"%.3f", strftime({T("%.3f"), T("now")}), T("")},
      {"+10000", strftime({T("%Y"), T("9999-12-31"), T("+1 day")}), T("+10000")},
      {"negative year", strftime({T("%Y|%-Y|%_Y"), T("-0001-06-01")}), T("-0001|-1|   -1")},
      {"small year", strftime({T("%Y|%-Y|%_Y"), T("0042-06-01")}), T("0042|42|  42")},
      {"NULL format", strftime({N(), T("now")}), N()},
      {"blob format", strftime({B({0x25}), T("now")}), N()},
      {"no arguments", strftime({}), N()},
      {"numeric format", strftime({I(12), T("2024-01-01")}), T("12")},
      {"bad time", strftime({T("%Y"), T("x")}), T("")},
  });
}

}  // namespace
}  // namespace quern_core
