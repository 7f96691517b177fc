#pragma once
// The time value of the time extension: a UTC instant with nanosecond
// precision on the proleptic Gregorian calendar, and its 13-byte blob form.
//
// Blob layout: byte 0 is the version (1); bytes 1-8 are the seconds since
// 0001-01-01T00:00:00 UTC as a big-endian signed integer (Unix seconds plus
// 62135596800); bytes 9-12 are the stored nanosecond count, big-endian
// unsigned. A nanosecond count of 1e9 or more marks a leap second and is
// valid only in the 59th second of a minute; the seconds field never counts
// it.
//
// The calendar covers the years -32767 to 32767 (the range of std::chrono's
// civil dates); every operation that would leave it fails.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quern_ext/types.hpp"
#include "support/result.hpp"

namespace quern_time {

enum class TimeError : std::uint8_t {
  InvalidFormat,    // "invalid datetime format"
  InvalidSize,      // "invalid time blob size"
  MismatchVersion,  // "mismatch time blob version"
  RoundingError,    // "rounding error"
  CreationError,    // "time creation error"
};

std::string_view to_string(TimeError e) noexcept;

template <class T>
using TimeResult = support::Result<T, TimeError>;

// The fields that time_get reads. "second" and "epoch" are fractional.
enum class TimeField : std::uint8_t {
  Millennium, Century, Decade, Year, Quarter, Month, Day, Hour, Minute, Second,
  Millisecond, Milli, Microsecond, Micro, Nanosecond, Nano,
  IsoYear, IsoWeek, IsoDow, YearDay, WeekDay, Epoch,
};

// The fields that trunc_field truncates to.
enum class TruncField : std::uint8_t {
  Millennium, Century, Decade, Year, Quarter, Month, Week, Day, Hour, Minute, Second,
  Millisecond, Milli, Microsecond, Micro,
};

// The SQL field names, matched exactly (letter case included); none for any
// other text.
std::optional<TimeField> time_field_named(std::string_view name) noexcept;
std::optional<TruncField> trunc_field_named(std::string_view name) noexcept;

// Formatted text of a time. The longest form ("+32767-12-31T23:59:60.999999999+23:59")
// fits the fixed buffer, so formatting never allocates.
class TimeText {
 public:
  std::string_view view() const noexcept { return {buf_.data(), len_}; }
  void push(char c) noexcept { buf_[len_++] = c; }

 private:
  std::array<char, 48> buf_{};
  std::size_t len_ = 0;
};

class Time {
 public:
  static constexpr std::size_t kBlobSize = 13;
  static constexpr std::uint8_t kBlobVersion = 1;
  static constexpr std::int64_t kUnixToCommonEra = 62135596800;  // seconds from 0001-01-01 to 1970-01-01
  static constexpr std::int32_t kMinYear = -32767;
  static constexpr std::int32_t kMaxYear = 32767;

  // 1970-01-01T00:00:00Z.
  Time() = default;

  // Decodes a 13-byte time value (checks size, version, date range and the
  // nanosecond field in that order).
  static TimeResult<Time> try_from(std::span<const std::uint8_t> bytes) noexcept;
  // The instant of whole Unix seconds (any sign) and a nanosecond count;
  // none when the date is outside the calendar, nanos reaches 2e9, or a
  // leap-second count falls outside a 59th second.
  static std::optional<Time> from_unix(std::int64_t seconds, std::uint32_t nanos) noexcept;
  // The system's real-time clock.
  static Time now() noexcept;

  // The parts added as amounts to 0001-01-01T00:00:00, so out-of-range parts
  // carry over (month 13 is January of the next year, day 0 the last day of
  // the previous month); year 0 and month 0 count as 1. Never a leap second.
  static TimeResult<Time> time_date(std::int32_t year, std::int32_t month, std::int64_t day, std::int64_t hour,
                                    std::int64_t minute, std::int64_t second, std::int64_t nanosecond) noexcept;

  std::array<std::uint8_t, kBlobSize> to_bytes() const noexcept;
  // A Blob extension value holding to_bytes().
  quern_ext::types::Value into_blob() const;

  // Adds a duration given as whole seconds and nanoseconds (0 to 999999999).
  // Leaving a leap second does not count its length: moving forward starts
  // from the 59th second, moving back from the following one. None when the
  // result leaves the calendar.
  std::optional<Time> add(std::int64_t seconds, std::uint32_t nanos) const noexcept;
  // add() of a signed nanosecond count, split toward minus infinity.
  std::optional<Time> add_nanos(std::int64_t nanos) const noexcept;

  // Calendar years and months moved as one count of months (the day clamped
  // to the end of the month, the time of day kept), then days × 86400 seconds.
  TimeResult<Time> time_add_date(std::int32_t years, std::int32_t months, std::int64_t days) const noexcept;

  // this − other in nanoseconds, a leap second between them counted; none
  // when it does not fit in 64 bits.
  std::optional<std::int64_t> nanos_since(const Time& other) const noexcept;
  // Unix seconds × 1e9 + stored nanoseconds; none on overflow.
  std::optional<std::int64_t> unix_nanos() const noexcept;

  // The date-time at `offset` seconds east of UTC. Offset 0 is UTC ("Z" in
  // the ISO form); any other offset must lie within ±86399.
  TimeResult<TimeText> fmt_iso(std::int32_t offset) const noexcept;
  TimeResult<TimeText> fmt_datetime(std::int32_t offset) const noexcept;
  TimeResult<TimeText> fmt_date(std::int32_t offset) const noexcept;
  TimeResult<TimeText> fmt_time(std::int32_t offset) const noexcept;

  // An Integer value, or a Float one for Second and Epoch; read in UTC.
  quern_ext::types::Value time_get(TimeField field) const noexcept;
  // The start of the year, quarter, month, day... holding the time, built
  // from its fields above `field` (year 0 stays year 0); for Week, 00:00 of
  // the Monday of its ISO week. Millennium, century and decade divide the
  // year toward zero.
  TimeResult<Time> trunc_field(TruncField field) const noexcept;
  // The multiple of the span (counted from the Unix epoch) not after the
  // instant, or the nearest one (halfway cases go up). The span is whole
  // seconds plus nanoseconds 0 to 999999999; a span that is not positive
  // or overflows, and an instant beyond ±2^63 ns from the epoch, fail.
  TimeResult<Time> trunc_duration(std::int64_t seconds, std::uint32_t nanos) const noexcept;
  TimeResult<Time> round_duration(std::int64_t seconds, std::uint32_t nanos) const noexcept;

  std::int64_t days() const noexcept { return days_; }  // since 1970-01-01
  std::uint32_t seconds_of_day() const noexcept { return secs_; }
  std::uint32_t nanos() const noexcept { return nanos_; }  // stored, leap excess kept
  std::int64_t unix_seconds() const noexcept { return days_ * 86400 + secs_; }

  std::int32_t year() const noexcept;
  std::uint32_t month() const noexcept;
  std::uint32_t day() const noexcept;
  std::uint32_t hour() const noexcept { return secs_ / 3600; }
  std::uint32_t minute() const noexcept { return secs_ / 60 % 60; }
  std::uint32_t second() const noexcept { return secs_ % 60; }
  std::uint32_t weekday() const noexcept;  // Sunday 0 to Saturday 6
  std::uint32_t yearday() const noexcept;  // 1 to 366
  std::int32_t iso_year() const noexcept;
  std::uint32_t iso_week() const noexcept;  // 1 to 53

  // By date, then second of day, then stored nanoseconds: a leap second
  // sorts after the 59th second it extends.
  friend auto operator<=>(const Time&, const Time&) = default;

 private:
  Time(std::int64_t days, std::uint32_t secs, std::uint32_t nanos) noexcept
      : days_(days), secs_(secs), nanos_(nanos) {}

  // time_date without its year-0 and month-0 rules: every year and month
  // counts as itself.
  static TimeResult<Time> from_parts(std::int32_t year, std::int32_t month, std::int64_t day, std::int64_t hour,
                                     std::int64_t minute, std::int64_t second, std::int64_t nanosecond) noexcept;

  // Calendar months added (negative: taken), the day clamped to the end of
  // the resulting month and the time of day kept.
  std::optional<Time> add_months(std::int64_t months) const noexcept;

  std::int64_t days_ = 0;
  std::uint32_t secs_ = 0;
  std::uint32_t nanos_ = 0;
};

}  // namespace quern_time
