#include "quern_core/functions/datetime.hpp"

#include <time.h>

#include <chrono>
#include <cmath>
#include <tuple>

#include "support/numeric.hpp"
#include "support/unicode.hpp"

namespace quern_core {
namespace {

constexpr std::int64_t kNanosPerSec = 1'000'000'000;
constexpr double kMaxJulianDay = 5373484.5;  // 10000-01-01 00:00:00
constexpr double kMinAutoUnix = -210866760000.0;
constexpr double kMaxAutoUnix = 253402300799.0;

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) noexcept { return a - floor_div(a, b) * b; }

Value empty_text() { return Value::build_text(std::string_view()); }

// A date-time from whole Unix seconds and nanoseconds; none when the date is
// out of range or a leap-second count falls outside a 59th second.
std::optional<DateTime> from_unix_parts(std::int64_t whole, std::int64_t nanos) noexcept {
  const std::int64_t days = floor_div(whole, 86400);
  if (!DateTime::days_in_range(days) || nanos < 0 || nanos >= 2 * kNanosPerSec) return std::nullopt;
  const auto secs = static_cast<std::uint32_t>(floor_mod(whole, 86400));
  if (nanos >= kNanosPerSec && secs % 60 != 59) return std::nullopt;
  return DateTime{days, secs, static_cast<std::uint32_t>(nanos)};
}

// A real Julian day or Unix time holds its instant only to some tens of
// microseconds, so it is read to the nearest millisecond: cut to the second,
// a third of all whole-second times would read back one second early, while
// rounded every time written to the millisecond reads back from its Julian
// day. The whole part is floored, so before 1970 the fraction stays positive
// and counts forward from the earlier second. It is scaled apart from the
// fraction, exactly.
std::optional<DateTime> from_real(double x, std::int64_t ms_per_unit, std::int64_t ms_offset) noexcept {
  // Far beyond the calendar's range (about 8.3e12 s either way), and small
  // enough that the scaled whole part cannot overflow.
  if (!std::isfinite(x) || std::fabs(x) > 1e15) return std::nullopt;
  const double whole = std::floor(x);
  const auto frac_ms = static_cast<std::int64_t>(std::llround((x - whole) * static_cast<double>(ms_per_unit)));
  const std::int64_t ms = static_cast<std::int64_t>(whole) * ms_per_unit + frac_ms - ms_offset;
  return from_unix_parts(floor_div(ms, 1000), floor_mod(ms, 1000) * 1'000'000);
}

std::optional<DateTime> from_unix_value(double x) noexcept { return from_real(x, 1000, 0); }

std::optional<DateTime> from_julian_day(double x) noexcept {
  if (!std::isfinite(x) || x < 0 || x >= kMaxJulianDay) return std::nullopt;
  // The Julian day of 1970-01-01 00:00, 2440587.5, in milliseconds.
  return from_real(x, 86'400'000, 210'866'760'000'000);
}

DateTime now_utc() noexcept {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return from_unix_parts(floor_div(ns, kNanosPerSec), floor_mod(ns, kNanosPerSec)).value_or(DateTime{});
}

// Adds whole seconds and milliseconds of one sign; none on overflow or out
// of range. A leap second counts as the start of the following second once
// time moves.
std::optional<DateTime> add_time(const DateTime& dt, std::int64_t secs, std::int64_t millis) noexcept {
  if (secs == 0 && millis == 0) return dt;
  std::int64_t base = 0, total = 0;
  std::int64_t nanos = dt.nanos;
  if (__builtin_mul_overflow(dt.days, std::int64_t{86400}, &base)) return std::nullopt;
  base += dt.secs;
  if (nanos >= kNanosPerSec) {
    nanos -= kNanosPerSec;
    base += 1;
  }
  nanos += millis * 1'000'000;
  const std::int64_t carry = floor_div(nanos, kNanosPerSec);
  nanos = floor_mod(nanos, kNanosPerSec);
  if (__builtin_add_overflow(base, secs, &total) || __builtin_add_overflow(total, carry, &total)) return std::nullopt;
  return from_unix_parts(total, nanos);
}

std::optional<DateTime> add_seconds(const DateTime& dt, std::int64_t n) noexcept { return add_time(dt, n, 0); }

std::optional<DateTime> add_scaled(const DateTime& dt, std::int64_t n, std::int64_t unit) noexcept {
  std::int64_t secs = 0;
  if (__builtin_mul_overflow(n, unit, &secs)) return std::nullopt;
  return add_seconds(dt, secs);
}

// ---------------------------------------------------------------------------
// Reading time texts.

struct Scanner {
  std::string_view s;
  std::size_t i = 0;

  bool at_end() const noexcept { return i == s.size(); }
  bool eat(char c) noexcept {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // An unsigned number of min to max digits.
  std::optional<std::int64_t> digits(std::size_t min, std::size_t max) noexcept {
    std::size_t n = 0;
    std::int64_t v = 0;
    while (i + n < s.size() && n < max && s[i + n] >= '0' && s[i + n] <= '9') v = v * 10 + (s[i + n++] - '0');
    if (n < min) return std::nullopt;
    i += n;
    return v;
  }
};

struct Fields {
  std::int64_t year = 2000;
  unsigned month = 1, day = 1;
  unsigned hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
};

bool scan_date(Scanner& sc, Fields& f) {
  const bool negative = sc.eat('-');
  if (!negative) sc.eat('+');
  const auto y = sc.digits(1, 9);
  if (!y || !sc.eat('-')) return false;
  const auto m = sc.digits(1, 2);
  if (!m || !sc.eat('-')) return false;
  const auto d = sc.digits(1, 2);
  if (!d) return false;
  f.year = negative ? -*y : *y;
  f.month = static_cast<unsigned>(*m);
  f.day = static_cast<unsigned>(*d);
  return true;
}

enum class TimeShape { HourMinute, Seconds, Fraction };

bool scan_time(Scanner& sc, Fields& f, TimeShape shape) {
  const auto h = sc.digits(1, 2);
  if (!h || !sc.eat(':')) return false;
  const auto m = sc.digits(1, 2);
  if (!m) return false;
  f.hour = static_cast<unsigned>(*h);
  f.minute = static_cast<unsigned>(*m);
  if (shape == TimeShape::HourMinute) return true;
  if (!sc.eat(':')) return false;
  const auto s = sc.digits(1, 2);
  if (!s) return false;
  f.second = static_cast<unsigned>(*s);
  if (shape == TimeShape::Fraction && sc.eat('.')) {
    // A point and digits, of which the first nine count.
    std::uint32_t nanos = 0;
    std::size_t n = 0;
    while (!sc.at_end() && sc.s[sc.i] >= '0' && sc.s[sc.i] <= '9') {
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(sc.s[sc.i] - '0');
      ++n;
      ++sc.i;
    }
    if (n == 0) return false;
    for (; n < 9; ++n) nanos *= 10;
    f.nanos = nanos;
  }
  return true;
}

// "+HH:MM" or "-HH:MM" as signed seconds.
std::optional<std::int64_t> scan_offset(Scanner& sc) {
  const bool negative = sc.eat('-');
  if (!negative && !sc.eat('+')) return std::nullopt;
  const auto h = sc.digits(2, 2);
  if (!h || !sc.eat(':')) return std::nullopt;
  const auto m = sc.digits(2, 2);
  if (!m || *h > 23 || *m > 59) return std::nullopt;
  const std::int64_t secs = *h * 3600 + *m * 60;
  return negative ? -secs : secs;
}

// Validates the fields; a second of 60 is a leap second.
std::optional<DateTime> from_fields(const Fields& f) {
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  auto dt = DateTime::from_ymd(f.year, f.month, f.day);
  if (!dt) return std::nullopt;
  const bool leap = f.second == 60;
  dt->secs = f.hour * 3600 + f.minute * 60 + (leap ? 59 : f.second);
  dt->nanos = f.nanos + (leap ? kNanosPerSec : 0);
  return dt;
}

// One of the nine date-time and time forms (numbered from 1), optionally
// followed by a UTC offset.
std::optional<DateTime> match_form(std::string_view text, int form, bool with_offset) {
  Scanner sc{text};
  Fields f;
  const bool has_date = form <= 6;
  if (has_date) {
    if (!scan_date(sc, f) || !sc.eat(form <= 3 ? ' ' : 'T')) return std::nullopt;
  }
  const int shape = (form - 1) % 3;
  if (!scan_time(sc, f, static_cast<TimeShape>(shape))) return std::nullopt;
  std::int64_t offset = 0;
  if (with_offset) {
    const auto o = scan_offset(sc);
    if (!o) return std::nullopt;
    offset = *o;
  }
  if (!sc.at_end()) return std::nullopt;
  auto dt = from_fields(f);
  if (!dt || offset == 0) return dt;
  return add_seconds(*dt, -offset);
}

std::optional<DateTime> parse_time_text(std::string_view text) {
  {
    Scanner sc{text};
    Fields f;
    if (scan_date(sc, f) && sc.at_end()) return from_fields(f);
  }
  const std::string_view without_z = !text.empty() && text.back() == 'Z' ? text.substr(0, text.size() - 1) : text;
  for (int form = 1; form <= 9; ++form) {
    if (auto dt = match_form(text, form, true)) return dt;
    if (auto dt = match_form(without_z, form, false)) return dt;
  }
  return std::nullopt;
}

bool equals_now(std::string_view s) noexcept {
  s = support::trim_white_space(s);
  if (s.size() != 3) return false;
  return (s[0] | 0x20) == 'n' && (s[1] | 0x20) == 'o' && (s[2] | 0x20) == 'w';
}

// ---------------------------------------------------------------------------
// The local time zone.

std::optional<std::int64_t> local_offset_at(std::int64_t unix_seconds) noexcept {
  const auto t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm.tm_gmtoff;
}

// The offsets under which a local date-time (its fields read as if UTC)
// occurs: none in a gap, two in an overlap.
int local_offsets_of(std::int64_t local, std::int64_t& single) noexcept {
  tzset();
  std::int64_t found[2];
  int n = 0;
  for (std::int64_t probe : {local - 86400, local + 86400}) {
    const auto guess = local_offset_at(probe);
    if (!guess) continue;
    const auto actual = local_offset_at(local - *guess);
    if (!actual || *actual != *guess) continue;
    if (n == 0 || found[0] != *guess) found[n++] = *guess;
  }
  if (n == 1) single = found[0];
  return n;
}

// ---------------------------------------------------------------------------
// Modifiers.

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

QuernError invalid_modifier(std::string text) { return QuernError(QuernError::InvalidModifier, std::move(text)); }

QuernResult<std::int64_t> modifier_number(std::string_view s) {
  s = support::trim_white_space(s);
  if (auto v = support::parse_i64(s)) return *v;
  return fail(invalid_modifier("Invalid number: " + std::string(s)));
}

bool ends_with(std::string_view s, std::string_view suffix) noexcept {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

struct OffsetTime {
  std::int64_t seconds;
  std::int32_t millis;
};

// The time part of a "+"/"-" modifier, by its length.
std::optional<OffsetTime> offset_time(std::string_view s) {
  Scanner sc{s};
  unsigned h = 0, m = 0, sec = 0;
  const auto two = [&](unsigned& out, unsigned max) {
    const auto v = sc.digits(2, 2);
    if (!v || *v > max) return false;
    out = static_cast<unsigned>(*v);
    return true;
  };
  if (s.size() != 5 && s.size() != 8 && s.size() != 12) return std::nullopt;
  if (!two(h, 23) || !sc.eat(':') || !two(m, 59)) return std::nullopt;
  if (s.size() >= 8 && (!sc.eat(':') || !two(sec, 60))) return std::nullopt;
  std::int64_t ms = 0;
  if (s.size() == 12) {
    const auto frac = sc.eat('.') ? sc.digits(3, 3) : std::nullopt;
    if (!frac) return std::nullopt;
    ms = *frac;
  }
  if (!sc.at_end()) return std::nullopt;
  // An amount of time, not a time of day: 60 seconds are a minute.
  return OffsetTime{static_cast<std::int64_t>(h) * 3600 + m * 60 + sec, static_cast<std::int32_t>(ms)};
}

// The date part of a "+"/"-" modifier, an amount of years, months and days:
// four digits of years (more where timediff spans more than 9999 years),
// months 00 to 12 and days 00 to 31, as timediff writes them.
std::optional<Fields> offset_date(std::string_view s) {
  Scanner sc{s};
  const auto y = sc.digits(4, 6);
  if (!y || !sc.eat('-')) return std::nullopt;
  const auto m = sc.digits(2, 2);
  if (!m || *m > 12 || !sc.eat('-')) return std::nullopt;
  const auto d = sc.digits(2, 2);
  if (!d || *d > 31 || !sc.at_end()) return std::nullopt;
  Fields f;
  f.year = *y;
  f.month = static_cast<unsigned>(*m);
  f.day = static_cast<unsigned>(*d);
  return f;
}

Value format_dt(const DateTime& dt, const TimeOutputKind& kind, bool subsec) {
  const auto fmt = [&](std::string_view f) { return Value::build_text(format_strftime(f, dt).value_or("")); };
  switch (kind.kind) {
    case TimeOutputKind::Date: return fmt("%Y-%m-%d");
    case TimeOutputKind::Time: return fmt(subsec ? "%H:%M:%f" : "%H:%M:%S");
    case TimeOutputKind::DateTime: return fmt(subsec ? "%Y-%m-%d %H:%M:%f" : "%Y-%m-%d %H:%M:%S");
    case TimeOutputKind::JulianDay: return Value::from_f64(to_julian_day_exact(dt));
    default: {
      auto text = format_strftime(kind.format, dt);
      return text ? Value::build_text(std::move(*text)) : empty_text();
    }
  }
}

bool parses_as(const Value& v, DateModifier::Kind kind) {
  if (!v.is_text()) return false;
  auto m = parse_modifier(v.text_view());
  return m && m->kind == kind;
}

Value modify_dt(DateTime dt, std::span<const Value> mods, const TimeOutputKind& kind, bool numeric, double x) {
  // Second 60 names no instant: no modifier may turn it into one (moved on,
  // it would count from the wrong second).
  if (dt.is_leap_second()) return empty_text();
  // 'unixepoch' and 'julianday' read the input number anew, which would
  // silently undo any move made before them: they hold only while the time
  // is still the input's own.
  const DateTime input = dt;
  bool floor = false, is_local = false, subsec = false;
  for (std::size_t k = 0; k < mods.size(); ++k) {
    if (!mods[k].is_text()) return empty_text();
    if (k + 1 < mods.size()) {
      if (parses_as(mods[k + 1], DateModifier::Ceiling)) floor = false;
      else if (parses_as(mods[k + 1], DateModifier::Floor)) floor = true;
    }
    auto parsed = parse_modifier(mods[k].text_view());
    if (!parsed) return empty_text();
    const DateModifier& m = *parsed;
    std::optional<DateTime> next = dt;
    switch (m.kind) {
      case DateModifier::AddDays: next = add_scaled(dt, m.count, 86400); break;
      case DateModifier::AddHours: next = add_scaled(dt, m.count, 3600); break;
      case DateModifier::AddMinutes: next = add_scaled(dt, m.count, 60); break;
      case DateModifier::AddSeconds: next = add_seconds(dt, m.count); break;
      case DateModifier::AddMonths:
      case DateModifier::AddYears: {
        const auto n = static_cast<std::int32_t>(m.count);
        // A count beyond 32 bits gives no date rather than a wrapped one.
        if (n != m.count) next = std::nullopt;
        else if (m.kind == DateModifier::AddYears) next = add_years_and_months(dt, n, 0, floor);
        else next = add_years_and_months(dt, 0, n, floor);
        break;
      }
      case DateModifier::AddTime: next = add_time(dt, m.seconds, m.millis); break;
      // With or without a time, the same amount moves months as '+N months'
      // does in the current mode.
      case DateModifier::AddDate:
      case DateModifier::AddDateTime:
        next = add_years_and_months(dt, m.years, m.months, floor);
        if (next) next = add_scaled(*next, m.days, 86400);
        if (next) next = add_time(*next, m.seconds, m.millis);
        break;
      case DateModifier::Ceiling: floor = false; break;
      case DateModifier::Floor: floor = true; break;
      case DateModifier::StartOfMonth: {
        const DateTime::Civil c = dt.civil();
        next = DateTime{DateTime::days_from_civil(c.year, c.month, 1), 0, 0};
        break;
      }
      case DateModifier::StartOfYear:
        next = DateTime{DateTime::days_from_civil(dt.civil().year, 1, 1), 0, 0};
        break;
      case DateModifier::StartOfDay: next = DateTime{dt.days, 0, 0}; break;
      case DateModifier::Weekday: {
        const std::int64_t d = (m.count - dt.weekday() + 7) % 7;
        next = add_scaled(dt, d, 86400);
        break;
      }
      case DateModifier::UnixEpoch:
        next = numeric && dt == input && !is_local ? from_unix_value(x) : std::nullopt;
        break;
      case DateModifier::JulianDay:
        next = numeric && dt == input && !is_local ? from_julian_day(x) : std::nullopt;
        break;
      case DateModifier::Auto:
        if (!numeric || (x >= 0 && x < kMaxJulianDay)) break;
        if (!(x >= kMinAutoUnix && x <= kMaxAutoUnix)) next = std::nullopt;
        else next = from_unix_value(x);
        break;
      case DateModifier::LocalTime:
        if (is_local) break;
        tzset();
        if (auto off = local_offset_at(dt.unix_seconds())) next = add_seconds(dt, *off);
        else next = std::nullopt;
        is_local = true;
        break;
      case DateModifier::Utc: {
        if (!is_local) break;
        std::int64_t off = 0;
        if (local_offsets_of(dt.unix_seconds(), off) != 1) next = std::nullopt;
        else next = add_seconds(dt, -off);
        is_local = false;
        break;
      }
      case DateModifier::Subsec:
        if (dt.nanos > 1'999'999'999) next = std::nullopt;
        subsec = true;
        break;
    }
    if (!next) return empty_text();
    dt = *next;
  }
  static const DateTime kEnd{DateTime::days_from_civil(10000, 1, 1), 0, 0};
  if (dt.is_leap_second()) return empty_text();
  if (dt.days > kEnd.days || (dt.days == kEnd.days && (dt.secs > 0 || dt.nanos > 0))) return empty_text();
  return format_dt(dt, kind, subsec);
}

}  // namespace

std::optional<DateTime> parse_naive_date_time(const Value& v) {
  switch (v.value_type()) {
    case ValueType::Integer: {
      const std::int64_t i = v.as_integer();
      if (i < 0 || i > 5373484) return std::nullopt;
      return from_julian_day(static_cast<double>(i));
    }
    case ValueType::Float: return from_julian_day(v.as_float());
    case ValueType::Text: {
      const std::string_view s = v.text_view();
      if (equals_now(s)) return now_utc();
      if (auto x = support::parse_f64(s)) return from_julian_day(*x);
      return parse_time_text(s);
    }
    default: return std::nullopt;
  }
}

QuernResult<DateModifier> parse_modifier(std::string_view text) {
  const std::string s = lower_ascii(support::trim_white_space(text));
  using K = DateModifier::Kind;
  const auto simple = [](K k) { return DateModifier{k}; };
  static constexpr std::pair<std::string_view, K> kWords[] = {
      {"floor", K::Floor},           {"ceiling", K::Ceiling},       {"start of day", K::StartOfDay},
      {"start of year", K::StartOfYear}, {"start of month", K::StartOfMonth}, {"utc", K::Utc},
      {"auto", K::Auto},             {"subsec", K::Subsec},         {"unixepoch", K::UnixEpoch},
      {"julianday", K::JulianDay},   {"localtime", K::LocalTime},   {"subsecond", K::Subsec},
  };
  for (const auto& [word, kind] : kWords)
    if (s == word) return simple(kind);

  if (s.starts_with("weekday ")) {
    const std::int64_t n = TRY(modifier_number(std::string_view(s).substr(8)));
    if (n < 0 || n > 6) return fail(invalid_modifier("Weekday must be between 0 and 6"));
    DateModifier m{K::Weekday};
    m.count = n;
    return m;
  }

  static constexpr std::pair<std::string_view, K> kUnits[] = {
      {" day", K::AddDays},       {" days", K::AddDays},       {" hour", K::AddHours},
      {" hours", K::AddHours},    {" minute", K::AddMinutes},  {" minutes", K::AddMinutes},
      {" second", K::AddSeconds}, {" seconds", K::AddSeconds}, {" month", K::AddMonths},
      {" months", K::AddMonths},  {" year", K::AddYears},      {" years", K::AddYears},
  };
  for (const auto& [suffix, kind] : kUnits) {
    if (!ends_with(s, suffix)) continue;
    const std::int64_t n = TRY(modifier_number(std::string_view(s).substr(0, s.size() - suffix.size())));
    DateModifier m{kind};
    m.count = n;
    return m;
  }

  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    const std::int64_t sign = s[0] == '-' ? -1 : 1;
    const std::string_view rest = std::string_view(s).substr(1);
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) {
      if (rest.find('-') != std::string_view::npos) {
        const auto d = offset_date(rest);
        if (!d) return fail(invalid_modifier("Invalid date format"));
        DateModifier m{K::AddDate};
        m.years = static_cast<std::int32_t>(sign * d->year);
        m.months = static_cast<std::int32_t>(sign * d->month);
        m.days = static_cast<std::int32_t>(sign * d->day);
        return m;
      }
      const auto t = offset_time(rest);
      if (!t) return fail(invalid_modifier("Invalid time format: " + std::string(rest)));
      DateModifier m{K::AddTime};
      m.seconds = sign * t->seconds;
      m.millis = static_cast<std::int32_t>(sign * t->millis);
      return m;
    }
    const std::string_view date_part = rest.substr(0, space), time_part = rest.substr(space + 1);
    if (time_part.find(' ') != std::string_view::npos)
      return fail(invalid_modifier("Invalid date/time offset format"));
    const auto d = offset_date(date_part);
    if (!d) return fail(invalid_modifier("Invalid date format"));
    const auto t = offset_time(time_part);
    if (!t) return fail(invalid_modifier("Invalid time format: " + std::string(time_part)));
    DateModifier m{K::AddDateTime};
    m.years = static_cast<std::int32_t>(sign * d->year);
    m.months = static_cast<std::int32_t>(sign * d->month);
    m.days = static_cast<std::int32_t>(sign * d->day);
    m.seconds = sign * t->seconds;
    m.millis = static_cast<std::int32_t>(sign * t->millis);
    return m;
  }
  return fail(invalid_modifier("Invalid date/time offset format"));
}

std::optional<DateTime> add_years_and_months(const DateTime& dt, std::int32_t years, std::int32_t months,
                                             bool floor) {
  if (years == 0 && months == 0) return dt;
  if (dt.is_leap_second()) return std::nullopt;
  const DateTime::Civil c = dt.civil();
  // The whole count moves at once: a day cut short in a month passed on the
  // way must not stay cut (Jan 31 + 2 months is Mar 31).
  const std::int64_t index =
      c.year * 12 + (c.month - 1) + static_cast<std::int64_t>(years) * 12 + static_cast<std::int64_t>(months);
  const std::int64_t y = floor_div(index, 12);
  const auto m = static_cast<unsigned>(floor_mod(index, 12) + 1);
  if (y < DateTime::kMinYear || y > DateTime::kMaxYear) return std::nullopt;
  const unsigned last = DateTime::days_in_month(y, m);
  std::int64_t days = DateTime::days_from_civil(y, m, c.day <= last ? c.day : last);
  // A day the month lacks: its last day in floor mode; in ceiling mode the
  // missing days carry into the next month.
  if (c.day > last && !floor) days += c.day - last;
  if (!DateTime::days_in_range(days)) return std::nullopt;
  return DateTime{days, dt.secs, dt.nanos};
}

Value exec_datetime(std::span<const Value> args, TimeOutputKind kind) {
  if (args.empty()) return format_dt(now_utc(), kind, false);
  const Value& v = args[0];
  const bool numeric = v.is_integer() || v.is_float();
  const double x = v.is_integer() ? static_cast<double>(v.as_integer()) : v.is_float() ? v.as_float() : 0.0;
  if (auto dt = parse_naive_date_time(v)) return modify_dt(*dt, args.subspan(1), kind, numeric, x);
  if (!numeric) return modify_dt(now_utc(), args, kind, false, 0.0);

  // A number that is no Julian day needs "auto" or "unixepoch" next.
  if (args.size() < 2 || !args[1].is_text()) return empty_text();
  const auto m = parse_modifier(args[1].text_view());
  if (!m) return empty_text();
  std::optional<DateTime> dt;
  if (m->kind == DateModifier::Auto) {
    if (x >= kMinAutoUnix && x <= kMaxAutoUnix) dt = from_unix_value(x);
  } else if (m->kind == DateModifier::UnixEpoch) {
    dt = from_unix_value(x);
  }
  if (!dt) return empty_text();
  return modify_dt(*dt, args.subspan(2), kind, false, x);
}

Value exec_unixepoch(const Value& v) {
  const auto dt = parse_naive_date_time(v);
  if (!dt || dt->is_leap_second()) return empty_text();
  return Value::from_i64(dt->unix_seconds());
}

Value exec_timediff(const Value& a, const Value& b) {
  auto x = parse_naive_date_time(a), y = parse_naive_date_time(b);
  // Second 60 names no instant, as for the other date and time functions.
  if (!x || !y || x->is_leap_second() || y->is_leap_second()) return Value::null();
  const auto before = [](const DateTime& p, const DateTime& q) {
    return std::tie(p.days, p.secs, p.nanos) < std::tie(q.days, q.secs, q.nanos);
  };
  const bool negative = before(*x, *y);
  if (negative) std::swap(x, y);
  // From the earlier instant y to the later x: the most whole months that y
  // can move by, as the "+YYYY-MM-DD HH:MM:SS.SSS" modifier moves it (a day
  // the month lacks carries into the next), without passing x; then the
  // days and time that remain. Written as that modifier, it takes y to x.
  const DateTime::Civil cx = x->civil(), cy = y->civil();
  std::int64_t months = (cx.year - cy.year) * 12 + (static_cast<std::int64_t>(cx.month) - cy.month);
  std::optional<DateTime> moved;
  for (; months > 0; --months) {
    moved = add_years_and_months(*y, 0, static_cast<std::int32_t>(months), false);
    if (moved && !before(*x, *moved)) break;
  }
  if (months <= 0) {
    months = 0;
    moved = y;
  }
  std::int64_t secs = x->unix_seconds() - moved->unix_seconds();
  std::int64_t nanos = static_cast<std::int64_t>(x->nanos) - static_cast<std::int64_t>(moved->nanos);
  secs += floor_div(nanos, kNanosPerSec);
  nanos = floor_mod(nanos, kNanosPerSec);
  char buf[96];
  const int n = std::snprintf(buf, sizeof buf, "%c%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld",
                              negative ? '-' : '+', static_cast<long long>(months / 12),
                              static_cast<long long>(months % 12), static_cast<long long>(secs / 86400),
                              static_cast<long long>(secs % 86400 / 3600), static_cast<long long>(secs % 3600 / 60),
                              static_cast<long long>(secs % 60), static_cast<long long>(nanos / 1'000'000));
  return Value::build_text(std::string_view(buf, static_cast<std::size_t>(n)));
}

Value exec_strftime(std::span<const Value> args) {
  if (args.empty() || args[0].is_null() || args[0].is_blob()) return Value::null();
  const std::string format = args[0].to_string();
  return exec_datetime(args.subspan(1), TimeOutputKind{TimeOutputKind::Format, format});
}

Value exec_unixepoch(std::span<const Value> args) {
  return exec_unixepoch(args.empty() ? Value::build_text("now") : args[0]);
}

Value exec_timediff(std::span<const Value> args) {
  if (args.size() != 2) return Value::null();
  return exec_timediff(args[0], args[1]);
}

}  // namespace quern_core
