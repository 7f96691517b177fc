/*
 * Implements calendar arithmetic, text, blob and rounding operations on a time held as a UTC day
 * count, a second of that day and nanoseconds, where a nanosecond part of one billion or more
 * marks a leap second. Blobs, the clock and the results of second-based moves pass through
 * from_unix, which enforces the range and the leap rule. Month moves check the year themselves and
 * carry the clock part over unchanged. from_parts chains these moves from 0001-01-01, and most
 * field truncations are built on it. Civil dates are derived from the day count on demand, and
 * offsets affect text output only.
 */
#include "quern_time/time.hpp"

#include <algorithm>
#include <chrono>

namespace quern_time {
namespace {

namespace chr = std::chrono;
using quern_ext::types::Value;

constexpr std::int64_t kNanosPerSec = 1'000'000'000;
constexpr std::uint32_t kLeapNanos = 1'000'000'000;
constexpr std::uint32_t kMaxNanos = 1'999'999'999;
// Durations are limited to what a millisecond count in 64 bits can hold.
constexpr std::int64_t kMaxDurationSeconds = INT64_MAX / 1000;

// C++ division rounds toward zero, which would put times before 1970 on the wrong day. Here -1 /
// 86400 gives -1, not 0, which leaves a remainder of 86399. The divisor must not be zero; callers
// pass positive ones.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days relative to 1970-01-01, negative before it. The date must exist and its year must fit
// std::chrono's year type, so callers check or clamp first.
constexpr std::int64_t days_from_civil(std::int32_t y, std::uint32_t m, std::uint32_t d) noexcept {
  return chr::sys_days{chr::year{y} / chr::month{m} / chr::day{d}}.time_since_epoch().count();
}

// Both bounds are inclusive. A day count must be compared with them before it goes to civil, whose
// narrow year type cannot represent far-off dates.
constexpr std::int64_t kMinDays = days_from_civil(Time::kMinYear, 1, 1);
constexpr std::int64_t kMaxDays = days_from_civil(Time::kMaxYear, 12, 31);
constexpr std::int64_t kCommonEraDays = days_from_civil(1, 1, 1);

constexpr bool days_in_range(std::int64_t days) noexcept { return days >= kMinDays && days <= kMaxDays; }

// Valid for in-range day counts only: std::chrono's civil year is 16 bits.
chr::year_month_day civil(std::int64_t days) noexcept { return chr::year_month_day{chr::sys_days{chr::days{days}}}; }

// Takes a plain integer so that it also works for a year just outside the calendar, as
// iso_week_date needs.
constexpr bool is_leap(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// secs × 1e9 + frac exactly, or none when it leaves 64 bits. frac may have
// either sign and any magnitude below 4e9.
std::optional<std::int64_t> to_nanos(std::int64_t secs, std::int64_t frac) noexcept {
  // Give both parts the same sign so that an overflowing product means an
  // overflowing sum.
  secs += frac / kNanosPerSec;
  frac %= kNanosPerSec;
  // Take secs = -9'223'372'037 and frac = 145'224'192, whose sum is exactly INT64_MIN. The product
  // alone would overflow, but after this step the parts are -9'223'372'036 and -854'775'808, and
  // the result fits. With secs at zero the product is zero, so frac may keep either sign.
  if (secs > 0 && frac < 0) {
    secs -= 1;
    frac += kNanosPerSec;
  } else if (secs < 0 && frac > 0) {
    secs += 1;
    frac -= kNanosPerSec;
  }
  std::int64_t out = 0;
  if (__builtin_mul_overflow(secs, kNanosPerSec, &out) || __builtin_add_overflow(out, frac, &out))
    return std::nullopt;
  return out;
}

// Whole seconds of a duration part, checked against the duration range.
std::optional<std::int64_t> scaled_seconds(std::int64_t n, std::int64_t unit) noexcept {
  std::int64_t s = 0;
  // The product is tested for overflow before its range, since a wrapped value could fall inside
  // the limits. The range is symmetric, so a part that passes can also be negated.
  if (__builtin_mul_overflow(n, unit, &s) || s > kMaxDurationSeconds || s < -kMaxDurationSeconds)
    return std::nullopt;
  return s;
}

// Pads with zeros up to width but does not cut longer numbers: 7 at width 2 gives 07, and 12345 at
// width 4 stays 12345.
void put_digits(TimeText& out, std::uint64_t v, int width) noexcept {
  // Twenty digits hold the largest unsigned 64-bit value. The digits are collected lowest first
  // and pushed in reverse.
  char tmp[20];
  int n = 0;
  // The body runs before the test so that zero still yields one digit.
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) out.push('0');
  while (n > 0) out.push(tmp[--n]);
}

// %F: a year outside 0 to 9999 carries its sign.
void put_date(TimeText& out, std::int32_t y, std::uint32_t m, std::uint32_t d) noexcept {
  // The sign is written apart from the digits so that padding applies to the magnitude: year -44
  // becomes -0044 and year 12345 becomes +12345.
  if (y < 0) out.push('-');
  else if (y > 9999) out.push('+');
  put_digits(out, static_cast<std::uint64_t>(y < 0 ? -static_cast<std::int64_t>(y) : y), 4);
  out.push('-');
  put_digits(out, m, 2);
  out.push('-');
  put_digits(out, d, 2);
}

// %T: a leap second shows as the next second of the minute (60 in UTC).
void put_clock(TimeText& out, std::uint32_t secs_of_day, std::uint32_t nanos) noexcept {
  put_digits(out, secs_of_day / 3600, 2);
  out.push(':');
  put_digits(out, secs_of_day / 60 % 60, 2);
  out.push(':');
  put_digits(out, secs_of_day % 60 + (nanos >= kLeapNanos ? 1 : 0), 2);
}

// %:z; seconds of an offset that is not whole minutes are not shown.
void put_offset(TimeText& out, std::int32_t offset) noexcept {
  // The sign is taken from the whole offset, because the hour part alone loses it for offsets
  // under an hour: -1800 gives -00:30. Widening before negation keeps INT32_MIN from overflowing.
  out.push(offset < 0 ? '-' : '+');
  const std::uint32_t a = offset < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(offset))
                                     : static_cast<std::uint32_t>(offset);
  put_digits(out, a / 3600, 2);
  out.push(':');
  put_digits(out, a / 60 % 60, 2);
}

// Iso joins date and clock with T and adds the fraction and the offset. The other layouts leave
// out both fraction and offset.
enum class Layout : std::uint8_t { Iso, DateTime, Date, Clock };

}  // namespace

std::string_view to_string(TimeError e) noexcept {
  switch (e) {
    case TimeError::InvalidFormat: return "invalid datetime format";
    case TimeError::InvalidSize: return "invalid time blob size";
    case TimeError::MismatchVersion: return "mismatch time blob version";
    case TimeError::RoundingError: return "rounding error";
    case TimeError::CreationError: return "time creation error";
  }
  // Reached only by a value that matches no enumerator, so the function still returns text.
  return "invalid datetime format";
}

// The match is exact and case-sensitive, and an unknown name gives none. This table and the one
// for truncation differ: epoch can be read but not truncated to, while week can be truncated to
// but not read.
std::optional<TimeField> time_field_named(std::string_view name) noexcept {
  static constexpr std::pair<std::string_view, TimeField> kNames[] = {
      {"millennium", TimeField::Millennium}, {"century", TimeField::Century},
      {"decade", TimeField::Decade},         {"year", TimeField::Year},
      {"quarter", TimeField::Quarter},       {"month", TimeField::Month},
      {"day", TimeField::Day},               {"hour", TimeField::Hour},
      {"minute", TimeField::Minute},         {"second", TimeField::Second},
      {"millisecond", TimeField::Millisecond}, {"milli", TimeField::Milli},
      {"microsecond", TimeField::Microsecond}, {"micro", TimeField::Micro},
      {"nanosecond", TimeField::Nanosecond}, {"nano", TimeField::Nano},
      {"isoyear", TimeField::IsoYear},       {"isoweek", TimeField::IsoWeek},
      {"isodow", TimeField::IsoDow},         {"yearday", TimeField::YearDay},
      {"weekday", TimeField::WeekDay},       {"epoch", TimeField::Epoch},
  };
  for (const auto& [n, f] : kNames)
    if (n == name) return f;
  return std::nullopt;
}

std::optional<TruncField> trunc_field_named(std::string_view name) noexcept {
  static constexpr std::pair<std::string_view, TruncField> kNames[] = {
      {"millennium", TruncField::Millennium}, {"century", TruncField::Century},
      {"decade", TruncField::Decade},         {"year", TruncField::Year},
      {"quarter", TruncField::Quarter},       {"month", TruncField::Month},
      {"week", TruncField::Week},             {"day", TruncField::Day},
      {"hour", TruncField::Hour},             {"minute", TruncField::Minute},
      {"second", TruncField::Second},         {"millisecond", TruncField::Millisecond},
      {"milli", TruncField::Milli},           {"microsecond", TruncField::Microsecond},
      {"micro", TruncField::Micro},
  };
  for (const auto& [n, f] : kNames)
    if (n == name) return f;
  return std::nullopt;
}

// Layout: one version byte, eight bytes of seconds counted from 0001-01-01, then four bytes of
// nanoseconds, both big-endian. to_bytes writes the same form, so a change here needs the matching
// change there.
TimeResult<Time> Time::try_from(std::span<const std::uint8_t> bytes) noexcept {
  // The size check must come first, as the reads below index the span without further checks.
  if (bytes.size() != kBlobSize) return support::unexpected(TimeError::InvalidSize);
  if (bytes[0] != kBlobVersion) return support::unexpected(TimeError::MismatchVersion);
  std::uint64_t raw = 0;
  for (std::size_t i = 1; i < 9; ++i) raw = raw << 8 | bytes[i];
  std::uint32_t nanos = 0;
  for (std::size_t i = 9; i < 13; ++i) nanos = nanos << 8 | bytes[i];
  // Any 64-bit pattern may arrive; the shift to the Unix epoch must not wrap.
  std::int64_t unix = 0;
  if (__builtin_sub_overflow(static_cast<std::int64_t>(raw), kUnixToCommonEra, &unix))
    return support::unexpected(TimeError::InvalidFormat);
  const auto t = from_unix(unix, nanos);
  // from_unix also rejects a date outside the calendar, too large a nanosecond part, and a leap
  // second that is not at second 59.
  if (!t) return support::unexpected(TimeError::InvalidFormat);
  return *t;
}

std::optional<Time> Time::from_unix(std::int64_t seconds, std::uint32_t nanos) noexcept {
  const std::int64_t days = floor_div(seconds, 86400);
  // The range check precedes days * 86400 so that the product and the second of the day stay
  // within their types.
  if (!days_in_range(days) || nanos > kMaxNanos) return std::nullopt;
  // Floored days make this 0 to 86399 even before 1970: seconds = -1 gives day -1 and second
  // 86399.
  const auto secs = static_cast<std::uint32_t>(seconds - days * 86400);
  // Keeps the leap rule: the extra billion nanoseconds is accepted only on the last second of a
  // minute.
  if (nanos >= kLeapNanos && secs % 60 != 59) return std::nullopt;
  return Time(days, secs, nanos);
}

Time Time::now() noexcept {
  const std::int64_t ns =
      chr::duration_cast<chr::nanoseconds>(chr::system_clock::now().time_since_epoch()).count();
  // Flooring keeps the nanosecond part non-negative for a clock set before 1970. If from_unix
  // refuses the reading, a default-constructed Time is returned.
  const std::int64_t secs = floor_div(ns, kNanosPerSec);
  return from_unix(secs, static_cast<std::uint32_t>(ns - secs * kNanosPerSec)).value_or(Time());
}


// Only a zero year or month is replaced by 1. A zero day is left as it is and means the day before
// the first, so year 2024, month 3, day 0 gives 2024-02-29.
TimeResult<Time> Time::time_date(std::int32_t year, std::int32_t month, std::int64_t day, std::int64_t hour,
                                 std::int64_t minute, std::int64_t second, std::int64_t nanosecond) noexcept {
  return from_parts(year == 0 ? 1 : year, month == 0 ? 1 : month, day, hour, minute, second, nanosecond);
}

// Parts may exceed their usual ranges and carry over: month 14 of 2023 is February 2024, and hour
// 25 is 01:00 of the next day. Each step must land inside the calendar, so a part that leaves it
// fails even if a later one would lead back.
TimeResult<Time> Time::from_parts(std::int32_t year, std::int32_t month, std::int64_t day, std::int64_t hour,
                                  std::int64_t minute, std::int64_t second, std::int64_t nanosecond) noexcept {
  // The start is the first of a month, so neither month move can shorten the day. Widening before
  // the subtraction keeps the smallest 32-bit year from overflowing.
  std::optional<Time> t = Time(kCommonEraDays, 0, 0).add_months((static_cast<std::int64_t>(year) - 1) * 12);
  if (!t) return support::unexpected(TimeError::CreationError);
  t = t->add_months(static_cast<std::int64_t>(month) - 1);
  if (!t) return support::unexpected(TimeError::CreationError);

  std::int64_t day_offset = 0;
  // Day 1 means no move. The subtraction is checked because day can be INT64_MIN.
  if (__builtin_sub_overflow(day, 1, &day_offset)) return support::unexpected(TimeError::CreationError);
  const std::pair<std::int64_t, std::int64_t> parts[] = {{day_offset, 86400}, {hour, 3600}, {minute, 60}, {second, 1}};
  for (const auto& [n, unit] : parts) {
    const auto s = scaled_seconds(n, unit);
    if (!s) return support::unexpected(TimeError::CreationError);
    t = t->add(*s, 0);
    if (!t) return support::unexpected(TimeError::CreationError);
  }
  t = t->add_nanos(nanosecond);
  if (!t) return support::unexpected(TimeError::CreationError);
  return *t;
}

// Moves by months and keeps the time of day. A day the target month lacks becomes that month's
// last: 2024-01-31 plus one month is 2024-02-29.
std::optional<Time> Time::add_months(std::int64_t months) const noexcept {
  if (months == 0) return *this;
  const chr::year_month_day ymd = civil(days_);
  // Months are counted from January of year 0, with January as 0. For 2024-01 minus one month the
  // total is 24287, which floors to year 2023 and leaves 11, hence month 12.
  const std::int64_t total = static_cast<std::int64_t>(static_cast<int>(ymd.year())) * 12 +
                             static_cast<std::int64_t>(static_cast<unsigned>(ymd.month())) - 1 + months;
  const std::int64_t y = floor_div(total, 12);
  // Checked before the year is narrowed to std::chrono's type, where a larger value could turn
  // into another year.
  if (y < kMinYear || y > kMaxYear) return std::nullopt;
  const auto m = static_cast<std::uint32_t>(total - y * 12 + 1);
  const chr::year_month_day_last last{chr::year{static_cast<int>(y)}, chr::month_day_last{chr::month{m}}};
  const std::uint32_t d = std::min(static_cast<unsigned>(ymd.day()), static_cast<unsigned>(last.day()));
  return Time(days_from_civil(static_cast<std::int32_t>(y), m, d), secs_, nanos_);
}

std::array<std::uint8_t, Time::kBlobSize> Time::to_bytes() const noexcept {
  std::array<std::uint8_t, kBlobSize> out{};
  out[0] = kBlobVersion;
  // Seconds are stored relative to 0001-01-01, so earlier times are negative and are written as
  // their two's complement bits, which try_from casts back.
  const auto secs = static_cast<std::uint64_t>(unix_seconds() + kUnixToCommonEra);
  for (std::size_t i = 0; i < 8; ++i) out[1 + i] = static_cast<std::uint8_t>(secs >> (56 - 8 * i));
  for (std::size_t i = 0; i < 4; ++i) out[9 + i] = static_cast<std::uint8_t>(nanos_ >> (24 - 8 * i));
  return out;
}

Value Time::into_blob() const {
  const auto bytes = to_bytes();
  return Value::from_blob(bytes.data(), bytes.size());
}

// seconds may be negative, while nanos always counts forward and is expected to be below one
// second. Hence -0.25 s is passed as -1 s and 750'000'000 ns.
std::optional<Time> Time::add(std::int64_t seconds, std::uint32_t nanos) const noexcept {
  std::int64_t base = unix_seconds();
  std::int64_t frac = nanos_;
  if (nanos_ >= kLeapNanos) {
    // Moving forward out of a leap second drops the extra billion without advancing base, as the
    // stored second is still 59: 23:59:60.5 plus 1 s becomes 00:00:00.5.
    if (seconds > 0 || (nanos > 0 && frac + nanos >= 2 * kNanosPerSec)) {
      frac -= kNanosPerSec;
    } else if (seconds < 0) {
      // Going back by whole seconds, the leap second has to be used up first, so base starts one
      // higher: 23:59:60.5 minus 1 s is 23:59:59.5.
      frac -= kNanosPerSec;
      base += 1;
    } else {
      // Still inside the leap second.
      return Time(days_, secs_, nanos_ + nanos);
    }
  }
  frac += nanos;
  // One carry is enough, since both parts are below a second here. It also keeps the sum from
  // passing for a leap second.
  if (frac >= kNanosPerSec) {
    frac -= kNanosPerSec;
    base += 1;
  }
  std::int64_t total = 0;
  if (__builtin_add_overflow(base, seconds, &total)) return std::nullopt;
  return from_unix(total, static_cast<std::uint32_t>(frac));
}

std::optional<Time> Time::add_nanos(std::int64_t nanos) const noexcept {
  // The remainder is taken directly: secs * kNanosPerSec would overflow
  // for nanos near INT64_MIN.
  std::int64_t rem = nanos % kNanosPerSec;
  // Pairs with the floored seconds below: nanos = -1 becomes -1 s and 999'999'999 ns, the form add
  // expects.
  if (rem < 0) rem += kNanosPerSec;
  return add(floor_div(nanos, kNanosPerSec), static_cast<std::uint32_t>(rem));
}

TimeResult<Time> Time::time_add_date(std::int32_t years, std::int32_t months, std::int64_t days) const noexcept {
  // One move by the whole count: a day cut short by the years must not stay
  // cut for the months (2024-02-29 + 1 year 1 month is 2025-03-29).
  std::optional<Time> t = add_months(static_cast<std::int64_t>(years) * 12 + months);
  if (!t) return support::unexpected(TimeError::CreationError);
  // Days are added after the months, so they count from the shortened day: 2024-01-31 plus 1 month
  // and 1 day is 2024-03-01.
  const auto s = scaled_seconds(days, 86400);
  if (!s) return support::unexpected(TimeError::CreationError);
  t = t->add(*s, 0);
  if (!t) return support::unexpected(TimeError::CreationError);
  return *t;
}

// Signed time elapsed from other to this one, or none when it does not fit 64 bits of nanoseconds,
// about 292 years either way.
std::optional<std::int64_t> Time::nanos_since(const Time& other) const noexcept {
  std::int64_t secs = unix_seconds() - other.unix_seconds();
  // A leap second lying between the two instants is elapsed time that the
  // second counts do not hold.
  if (secs > 0 && other.nanos_ >= kLeapNanos) secs += 1;
  else if (secs < 0 && nanos_ >= kLeapNanos) secs -= 1;
  // From 23:59:60.5 to 00:00:00.5 the seconds differ by 1, raised to 2 above, and the nanoseconds
  // by -1e9, giving exactly one second.
  return to_nanos(secs, static_cast<std::int64_t>(nanos_) - static_cast<std::int64_t>(other.nanos_));
}

// A leap second shares its stamps with the second after it: 23:59:60.5 and 00:00:00.5 give the
// same number. None is returned when the stamp leaves 64 bits, roughly before 1677 or after 2262.
std::optional<std::int64_t> Time::unix_nanos() const noexcept { return to_nanos(unix_seconds(), nanos_); }

namespace {

// offset is in seconds east of UTC and must be shorter than a day. The time 1970-01-01 00:00 at
// offset -3600 has local count -3600, which floors to day -1 and second 82800, so it prints as
// 23:00 on 1969-12-31.
TimeResult<TimeText> format(const Time& t, std::int32_t offset, Layout layout) noexcept {
  std::int64_t days = t.days();
  std::uint32_t secs = t.seconds_of_day();
  if (offset != 0) {
    if (offset < -86399 || offset > 86399) return support::unexpected(TimeError::InvalidFormat);
    const std::int64_t local = t.unix_seconds() + offset;
    days = floor_div(local, 86400);
    // The local date may fall just beyond the calendar.
    if (!days_in_range(days)) return support::unexpected(TimeError::InvalidFormat);
    secs = static_cast<std::uint32_t>(local - days * 86400);
  }
  TimeText out;
  if (layout != Layout::Clock) {
    const chr::year_month_day ymd = civil(days);
    put_date(out, static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
             static_cast<unsigned>(ymd.day()));
    if (layout == Layout::Date) return out;
    out.push(layout == Layout::Iso ? 'T' : ' ');
  }
  put_clock(out, secs, t.nanos());
  if (layout != Layout::Iso) return out;
  // The fraction is left out only when the nanoseconds are zero; otherwise nine digits are
  // written, trailing zeros included. The remainder strips the leap marker, which put_clock has
  // already shown in the seconds.
  if (t.nanos() != 0) {
    out.push('.');
    put_digits(out, t.nanos() % kLeapNanos, 9);
  }
  if (offset == 0) out.push('Z');
  else put_offset(out, offset);
  return out;
}

}  // namespace

TimeResult<TimeText> Time::fmt_iso(std::int32_t offset) const noexcept { return format(*this, offset, Layout::Iso); }
TimeResult<TimeText> Time::fmt_datetime(std::int32_t offset) const noexcept {
  return format(*this, offset, Layout::DateTime);
}
TimeResult<TimeText> Time::fmt_date(std::int32_t offset) const noexcept { return format(*this, offset, Layout::Date); }
TimeResult<TimeText> Time::fmt_time(std::int32_t offset) const noexcept { return format(*this, offset, Layout::Clock); }

std::int32_t Time::year() const noexcept { return static_cast<int>(civil(days_).year()); }
std::uint32_t Time::month() const noexcept { return static_cast<unsigned>(civil(days_).month()); }
std::uint32_t Time::day() const noexcept { return static_cast<unsigned>(civil(days_).day()); }

// Sunday is 0 and Saturday is 6. The Monday-based calculations in this code shift it with (weekday
// + 6) % 7.
std::uint32_t Time::weekday() const noexcept { return chr::weekday{chr::sys_days{chr::days{days_}}}.c_encoding(); }

// Counts from 1, so 1 January is day 1 and 31 December is 365 or 366.
std::uint32_t Time::yearday() const noexcept {
  return static_cast<std::uint32_t>(days_ - days_from_civil(year(), 1, 1) + 1);
}

namespace {

struct IsoWeekDate {
  std::int32_t year;
  std::uint32_t week;
};

// The ISO week holds the Thursday of the same Monday-based week. Year
// lengths are summed by hand because the week-numbering year may lie one
// beyond the calendar's civil years.
IsoWeekDate iso_week_date(const Time& t) noexcept {
  const std::int32_t y = t.year();
  const std::int64_t iso_dow = (t.weekday() + 6) % 7 + 1;  // Monday 1 to Sunday 7
  // 2021-01-01 is a Friday, so its Thursday is 2020-12-31. That is day index 365 of 2020, and 365
  // / 7 + 1 gives week 53 of 2020.
  const std::int64_t thursday = t.days() + 4 - iso_dow;
  const std::int64_t jan1 = days_from_civil(y, 1, 1);
  const std::int64_t next_jan1 = jan1 + (is_leap(y) ? 366 : 365);
  if (thursday < jan1) {
    const std::int64_t start = jan1 - (is_leap(y - 1) ? 366 : 365);
    return {y - 1, static_cast<std::uint32_t>((thursday - start) / 7 + 1)};
  }
  // For Monday 2024-12-30 the Thursday is 2025-01-02, so the date belongs to week 1 of 2025.
  if (thursday >= next_jan1) return {y + 1, static_cast<std::uint32_t>((thursday - next_jan1) / 7 + 1)};
  return {y, static_cast<std::uint32_t>((thursday - jan1) / 7 + 1)};
}

}  // namespace

std::int32_t Time::iso_year() const noexcept { return iso_week_date(*this).year; }
std::uint32_t Time::iso_week() const noexcept { return iso_week_date(*this).week; }

Value Time::time_get(TimeField field) const noexcept {
  const auto integer = [](std::int64_t v) { return Value::from_integer(v); };
  switch (field) {
    // These three are plain quotients that round toward zero, not ordinal counts: 2024 gives
    // millennium 2, century 20 and decade 202.
    case TimeField::Millennium: return integer(year() / 1000);
    case TimeField::Century: return integer(year() / 100);
    case TimeField::Decade: return integer(year() / 10);
    case TimeField::Year: return integer(year());
    // Adding 2 makes each quarter's first month reach the next multiple of 3: March gives 5 / 3 =
    // 1, April gives 6 / 3 = 2.
    case TimeField::Quarter: return integer((month() + 2) / 3);
    case TimeField::Month: return integer(month());
    case TimeField::Day: return integer(day());
    case TimeField::Hour: return integer(hour());
    case TimeField::Minute: return integer(minute());
    case TimeField::Second:
      // In a leap second the nanoseconds contribute at least 1.0, so the value runs past 60
      // instead of repeating second 59.
      return Value::from_float(static_cast<double>(second()) + static_cast<double>(nanos_) / 1e9);
    case TimeField::Millisecond:
    case TimeField::Milli: return integer(nanos_ / 1'000'000 % 1000);
    case TimeField::Microsecond:
    // Counts within the whole second, not within the millisecond: 123'456'789 ns gives 123456. The
    // remainder removes the leap marker.
    case TimeField::Micro: return integer(nanos_ / 1000 % 1'000'000);
    case TimeField::Nanosecond:
    case TimeField::Nano: return integer(nanos_ % kLeapNanos);
    case TimeField::IsoYear: return integer(iso_year());
    case TimeField::IsoWeek: return integer(iso_week());
    case TimeField::IsoDow:
    case TimeField::WeekDay: return integer(weekday());
    case TimeField::YearDay: return integer(yearday());
    case TimeField::Epoch:
      // A double near today's epoch values resolves only about a quarter of a microsecond, so the
      // nanoseconds do not survive in full.
      return Value::from_float(static_cast<double>(nanos_) / 1e9 + static_cast<double>(unix_seconds()));
  }
  return Value::null();
}

TimeResult<Time> Time::trunc_field(TruncField field) const noexcept {
  // Built from the time's own year: the year-0-to-1 rule of time_date would
  // move a time of year 0 (and a millennium, century or decade truncated to
  // year 0) forward.
  const std::int32_t y = year();
  const auto mo = static_cast<std::int32_t>(month());
  const std::int64_t d = day(), h = hour(), mi = minute(), s = second();
  switch (field) {
    case TruncField::Millennium: return from_parts(y / 1000 * 1000, 1, 1, 0, 0, 0, 0);
    case TruncField::Century: return from_parts(y / 100 * 100, 1, 1, 0, 0, 0, 0);
    case TruncField::Decade: return from_parts(y / 10 * 10, 1, 1, 0, 0, 0, 0);
    case TruncField::Year: return from_parts(y, 1, 1, 0, 0, 0, 0);
    // The zero-based month is cut to a multiple of 3: August gives 7 / 3 * 3 + 1 = 7, so July.
    case TruncField::Quarter: return from_parts(y, (mo - 1) / 3 * 3 + 1, 1, 0, 0, 0, 0);
    case TruncField::Month: return from_parts(y, mo, 1, 0, 0, 0, 0);
    case TruncField::Week: {
      // The Monday of the ISO week, which may lie in the year before.
      const std::int64_t monday = days_ - (weekday() + 6) % 7;
      if (!days_in_range(monday)) return support::unexpected(TimeError::CreationError);
      // Built straight from the day count, so the range check above stands in for the one
      // from_parts would make.
      return Time(monday, 0, 0);
    }
    case TruncField::Day: return from_parts(y, mo, d, 0, 0, 0, 0);
    case TruncField::Hour: return from_parts(y, mo, d, h, 0, 0, 0);
    case TruncField::Minute: return from_parts(y, mo, d, h, mi, 0, 0);
    case TruncField::Second: return from_parts(y, mo, d, h, mi, s, 0);
    case TruncField::Millisecond:
    case TruncField::Milli: return from_parts(y, mo, d, h, mi, s, nanos_ / 1'000'000 * 1'000'000);
    case TruncField::Microsecond:
    case TruncField::Micro: return from_parts(y, mo, d, h, mi, s, nanos_ / 1000 * 1000);
  }
  return support::unexpected(TimeError::CreationError);
}

namespace {

struct SpanRemainder {
  std::int64_t span;
  std::int64_t rem;  // has the sign of the stamp
};

// Measures how far the stamp lies from a multiple of the span, counted from the Unix epoch. A zero
// or negative span is refused, which also rules out division by zero; so is a span or stamp that
// does not fit 64-bit nanoseconds.
std::optional<SpanRemainder> span_remainder(const Time& t, std::int64_t seconds, std::uint32_t nanos) noexcept {
  const auto span = to_nanos(seconds, nanos);
  if (!span || *span <= 0) return std::nullopt;
  const auto stamp = t.unix_nanos();
  if (!stamp) return std::nullopt;
  return SpanRemainder{*span, *stamp % *span};
}

}  // namespace

// Goes to the multiple of the span at or before this time. Multiples count from 1970-01-01 in UTC,
// so a seven-day span starts on Thursdays.
TimeResult<Time> Time::trunc_duration(std::int64_t seconds, std::uint32_t nanos) const noexcept {
  const auto sr = span_remainder(*this, seconds, nanos);
  if (!sr) return support::unexpected(TimeError::RoundingError);
  if (sr->rem == 0) return *this;
  // The remainder is negative before 1970, so the distance down is the span plus it: a stamp of -3
  // s with a 10 s span has remainder -3, moves back 7 s and lands on -10 s.
  const auto t = add_nanos(-(sr->rem > 0 ? sr->rem : sr->span + sr->rem));
  if (!t) return support::unexpected(TimeError::RoundingError);
  return *t;
}

TimeResult<Time> Time::round_duration(std::int64_t seconds, std::uint32_t nanos) const noexcept {
  const auto sr = span_remainder(*this, seconds, nanos);
  if (!sr) return support::unexpected(TimeError::RoundingError);
  if (sr->rem == 0) return *this;
  // down and up are both positive and add up to the span, whichever sign the remainder has.
  const std::int64_t down = sr->rem > 0 ? sr->rem : sr->span + sr->rem;
  const std::int64_t up = sr->rem > 0 ? sr->span - sr->rem : -sr->rem;
  // A tie goes to the later time on both sides of the epoch: with a 10 s span, 15 s becomes 20 s
  // and -15 s becomes -10 s.
  const auto t = down < up ? add_nanos(-down) : add_nanos(up);
  if (!t) return support::unexpected(TimeError::RoundingError);
  return *t;
}

}  // namespace quern_time
