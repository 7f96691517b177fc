#pragma once
// The SQL date and time functions: date, time, datetime, julianday,
// strftime, unixepoch and timediff. Times are a date and a time of day
// without zone, UTC unless the localtime modifier applied. No function here
// reports an error: an unusable input or modifier gives the empty text
// (timediff gives NULL).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quern_core/error.hpp"
#include "quern_core/functions/strftime.hpp"
#include "quern_core/types.hpp"

namespace quern_core {

// What the calling function makes of the resulting date-time.
struct TimeOutputKind {
  enum Kind : std::uint8_t { Date, Time, DateTime, Format, JulianDay };
  Kind kind = DateTime;
  std::string_view format;  // Format only
};

// The parsed form of one modifier text.
struct DateModifier {
  enum Kind : std::uint8_t {
    AddDays, AddHours, AddMinutes, AddSeconds, AddMonths, AddYears, AddTime, AddDate, AddDateTime,
    Ceiling, Floor, StartOfMonth, StartOfYear, StartOfDay, Weekday, UnixEpoch, JulianDay, Auto,
    LocalTime, Utc, Subsec,
  };
  Kind kind = Ceiling;
  std::int64_t count = 0;    // the Add* units, the weekday
  std::int32_t years = 0;    // AddDate, AddDateTime (signed)
  std::int32_t months = 0;
  std::int32_t days = 0;
  std::int64_t seconds = 0;  // AddTime, AddDateTime (signed, whole)
  std::int32_t millis = 0;   // AddTime, AddDateTime: the written fraction (signed as seconds)

  friend bool operator==(const DateModifier&, const DateModifier&) = default;
};

// The time value a SQL value stands for: a Julian day number (an integer
// 0 to 5373484 or any real in range, read to the nearest millisecond), a
// text that reads as a real, "now", or a date, date-time or time text with
// an optional UTC offset or "Z".
std::optional<DateTime> parse_naive_date_time(const Value& v);

// A modifier text, or InvalidModifier.
QuernResult<DateModifier> parse_modifier(std::string_view text);

// Month and year arithmetic, years × 12 + months moved at once: the day
// stays when the new month has it; otherwise, in ceiling mode (floor off)
// the missing days carry into the next month, in floor mode it is cut to
// the month's last day. The time of day, its fraction included, stays.
// None on a leap second or out of range.
std::optional<DateTime> add_years_and_months(const DateTime& dt, std::int32_t years, std::int32_t months,
                                             bool floor);

// The core of date(), time(), datetime(), julianday() and strftime(): the
// first argument is the time value, the rest modifiers.
Value exec_datetime(std::span<const Value> args, TimeOutputKind kind);

// The Unix time of a time value in whole seconds (rounded down), an integer;
// the empty text when there is none.
Value exec_unixepoch(const Value& v);

// The text "+YYYY-00-DD HH:MM:SS.SSS" of a - b; NULL when either is no time value.
Value exec_timediff(const Value& a, const Value& b);

// The SQL-level entry points with their argument conventions:
// strftime(F, ...) is NULL without arguments or for a NULL or blob format;
// unixepoch() reads "now" and ignores arguments after the first; timediff
// is NULL unless called with two arguments.
Value exec_strftime(std::span<const Value> args);
Value exec_unixepoch(std::span<const Value> args);
Value exec_timediff(std::span<const Value> args);

}  // namespace quern_core
