#pragma once
// The date-time value of the date and time functions, and the strftime
// dialect that formats it: a fixed set of specifiers with padding flags
// ("-" none, "0" zeros, "_" spaces) and the Julian-day specifier %J.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quern_core {

// A proleptic Gregorian date and a time of day, without time zone. A
// nanosecond count of 1e9 or more marks a leap second and is valid only in
// the 59th second of a minute.
struct DateTime {
  std::int64_t days = 0;    // since 1970-01-01
  std::uint32_t secs = 0;   // of the day, 0 to 86399
  std::uint32_t nanos = 0;  // 0 to 1,999,999,999

  struct Civil {
    std::int64_t year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
  };
  // The years the calendar represents.
  static constexpr std::int64_t kMinYear = -262143;
  static constexpr std::int64_t kMaxYear = 262142;

  static std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept;
  static Civil civil_from_days(std::int64_t days) noexcept;
  static bool is_leap_year(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
  static unsigned days_in_month(std::int64_t y, unsigned m) noexcept;
  // A valid calendar date within the representable years, or none.
  static std::optional<DateTime> from_ymd(std::int64_t y, unsigned m, unsigned d) noexcept;
  // Day counts whose date lies within the representable years.
  static bool days_in_range(std::int64_t days) noexcept;

  Civil civil() const noexcept { return civil_from_days(days); }
  bool is_leap_second() const noexcept { return nanos >= 1'000'000'000; }
  // Sunday = 0.
  unsigned weekday() const noexcept;
  // Seconds since 1970-01-01 00:00:00.
  std::int64_t unix_seconds() const noexcept { return days * 86400 + secs; }

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The Julian day number of a date-time, as a real.
double to_julian_day_exact(const DateTime& dt) noexcept;

// One item of a strftime format.
struct StrftimeItem {
  enum Kind : std::uint8_t { Space, Literal, Numeric, Fixed, Text, Error };
  enum Pad : std::uint8_t { PadNone, PadZero, PadSpace };
  Kind kind = Error;
  std::string_view literal;  // Space and Literal
  char letter = 0;             // Numeric and Fixed: the specifier letter
  Pad pad = PadZero;         // Numeric
  std::string text;          // Text
};

// Splits a format text into items, one at a time; composite specifiers
// (%F, %R, %T, %f) are queued as their parts.
class CustomStrftimeItems {
 public:
  CustomStrftimeItems(std::string_view format, double julian_day) noexcept
      : rest_(format), julian_day_(julian_day) {}

  std::optional<StrftimeItem> next();

 private:
  std::string_view rest_;
  double julian_day_;
  StrftimeItem queue_[5];
  int queued_ = 0;
  int queue_pos_ = 0;
};

// The text of %J: nine digits after the point; zero- or space-padded on the
// left to 19 characters with the "0" and "_" flags.
std::string format_julian_day(StrftimeItem::Pad pad, double julian_day);

// Expands a format for a date-time; none when the format holds an error item.
std::optional<std::string> format_strftime(std::string_view format, const DateTime& dt);

}  // namespace quern_core
