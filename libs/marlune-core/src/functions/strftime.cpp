/*
 * Expands a strftime-style format into text for one date and time, on top of conversions between
 * calendar dates and day counts from 1970-01-01. format_strftime() pulls items one at a time from
 * CustomStrftimeItems::next(), which cuts the format into literals and directives, and hands them
 * to write_item() with the DateTime. A compound directive such as %F is queued as simpler items
 * and drained before more of the format is read. A directive that cannot be parsed becomes an
 * error item, and the whole result is then empty rather than partial.
 */
#include "quern_core/functions/strftime.hpp"

#include <charconv>
#include <cmath>

#include "quern_core/value_length.hpp"

namespace quern_core {
namespace {

// Rounds toward minus infinity where plain division truncates toward zero: floor_div(-1, 400) is
// -1, not 0. The calendar conversions need this so that the remainder within a 400-year cycle is
// not negative.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The day of the year, 1 to 366.
unsigned ordinal(const DateTime& dt) noexcept {
  const std::int64_t y = dt.civil().year;
  return static_cast<unsigned>(dt.days - DateTime::days_from_civil(y, 1, 1) + 1);
}

// An ISO year has 53 weeks when 1 January is a Thursday, or a Wednesday in a leap year, since it
// then holds 53 Thursdays.
unsigned iso_weeks_in_year(std::int64_t y) noexcept {
  const DateTime jan1{DateTime::days_from_civil(y, 1, 1), 0, 0};
  const unsigned wd = jan1.weekday();  // Thursday = 4
  return (wd == 4 || (wd == 3 && DateTime::is_leap_year(y))) ? 53 : 52;
}

// The year is the one that owns the week, which around 1 January can differ from the calendar
// year.
struct IsoWeek {
  std::int64_t year;
  unsigned week;
};

// A result of 0 means the last week of the year before, and one past the year's count means week 1
// of the next. Friday 2021-01-01 gives (1 - 5 + 10) / 7 = 0, so it falls in week 53 of 2020.
IsoWeek iso_week(const DateTime& dt) noexcept {
  const std::int64_t y = dt.civil().year;
  const unsigned iso_wd = (dt.weekday() + 6) % 7 + 1;  // Monday = 1
  const int w = (static_cast<int>(ordinal(dt)) - static_cast<int>(iso_wd) + 10) / 7;
  if (w < 1) return {y - 1, iso_weeks_in_year(y - 1)};
  if (static_cast<unsigned>(w) > iso_weeks_in_year(y)) return {y + 1, 1};
  return {y, static_cast<unsigned>(w)};
}

// Writes a number padded to `width` (the sign counts toward the width).
void append_padded(std::string& out, std::int64_t v, unsigned width, StrftimeItem::Pad pad, bool force_sign) {
  char digits[24];
  // Negating after the cast to unsigned keeps the most negative value from overflowing.
  const auto r = std::to_chars(digits, digits + sizeof digits, v < 0 ? -static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
  const std::size_t n = static_cast<std::size_t>(r.ptr - digits);
  const char sign = v < 0 ? '-' : (force_sign ? '+' : 0);
  const std::size_t used = n + (sign ? 1 : 0);
  const std::size_t fill = pad == StrftimeItem::PadNone || used >= width ? 0 : width - used;
  // Spaces go before the sign and zeros after it: -5 in width 4 is "  -5" or "-005".
  if (pad == StrftimeItem::PadSpace) out.append(fill, ' ');
  if (sign) out += sign;
  if (pad == StrftimeItem::PadZero) out.append(fill, '0');
  out.append(digits, n);
}

// Years outside 0 to 9999 carry an explicit sign and one more place.
void append_year(std::string& out, std::int64_t y, StrftimeItem::Pad pad) {
  // Year 10000 is written +10000 and year -1 is written -0001.
  if (y >= 0 && y <= 9999) append_padded(out, y, 4, pad, false);
  else append_padded(out, y, 5, pad, true);
}

// The width and default padding of a numeric specifier; width 0 for a
// specifier that is not numeric.
struct NumericField {
  unsigned width;
  StrftimeItem::Pad pad;
};

// next() takes a width of 0 as the sign to look the letter up among the other directives, so a new
// numeric letter needs an entry both here and in write_item().
NumericField numeric_field(char c) noexcept {
  using P = StrftimeItem::Pad;
  switch (c) {
    case 'd': case 'G': case 'g': case 'H': case 'I': case 'm': case 'M': case 'S': case 'U': case 'V':
    case 'W': case 'Y': case 'j':
      return {c == 'j' ? 3u : (c == 'G' || c == 'Y') ? 4u : 2u, P::PadZero};
    case 'e': case 'k': case 'l': return {2, P::PadSpace};
    case 's': case 'u': case 'w': return {1, P::PadNone};
    default: return {0, P::PadNone};
  }
}

StrftimeItem numeric(char letter, StrftimeItem::Pad pad) {
  StrftimeItem it;
  it.kind = StrftimeItem::Numeric;
  it.letter = letter;
  it.pad = pad;
  return it;
}

StrftimeItem literal(std::string_view s) {
  StrftimeItem it;
  it.kind = StrftimeItem::Literal;
  it.literal = s;
  return it;
}

StrftimeItem fixed(char letter) {
  StrftimeItem it;
  it.kind = StrftimeItem::Fixed;
  it.letter = letter;
  return it;
}

// Relies on a default StrftimeItem having the kind Error, which is what stops format_strftime().
StrftimeItem error_item() { return StrftimeItem{}; }

void write_item(std::string& out, const StrftimeItem& it, const DateTime& dt) {
  switch (it.kind) {
    case StrftimeItem::Space:
    case StrftimeItem::Literal: out += it.literal; return;
    case StrftimeItem::Text: out += it.text; return;
    case StrftimeItem::Fixed:
      switch (it.letter) {
        case 'p': out += dt.secs / 3600 < 12 ? "AM" : "PM"; return;
        case 'P': out += dt.secs / 3600 < 12 ? "am" : "pm"; return;
        default:  // the milliseconds of %f
          out += '.';
          // The modulo drops a whole extra second from nanos, so the fraction stays at three
          // digits.
          append_padded(out, (dt.nanos % 1'000'000'000) / 1'000'000, 3, StrftimeItem::PadZero, false);
          return;
      }
    case StrftimeItem::Numeric: break;
    default: return;
  }
  const DateTime::Civil c = dt.civil();
  const unsigned hour = dt.secs / 3600, minute = dt.secs / 60 % 60;
  const unsigned second = dt.secs % 60 + (dt.is_leap_second() ? 1 : 0);
  // Hours 0 and 12 both show as 12.
  const unsigned hour12 = hour % 12 == 0 ? 12 : hour % 12;
  const unsigned wd = dt.weekday();
  const unsigned yday0 = ordinal(dt) - 1;
  const unsigned width = numeric_field(it.letter).width;
  std::int64_t v = 0;
  switch (it.letter) {
    case 'Y': append_year(out, c.year, it.pad); return;
    case 'G': append_year(out, iso_week(dt).year, it.pad); return;
    // The second modulo keeps the result in 0 to 99 for negative years: -1 gives 99.
    case 'g': v = ((iso_week(dt).year % 100) + 100) % 100; break;
    case 'm': v = c.month; break;
    case 'd': case 'e': v = c.day; break;
    case 'H': case 'k': v = hour; break;
    case 'I': case 'l': v = hour12; break;
    case 'M': v = minute; break;
    case 'S': v = second; break;
    case 'j': v = yday0 + 1; break;
    case 's': v = dt.unix_seconds(); break;
    case 'u': v = (wd + 6) % 7 + 1; break;
    case 'w': v = wd; break;
    // Weeks start on Sunday here and on Monday for W; days before the first such day are week 0.
    // If 1 January is a Monday, U gives (0 + 7 - 1) / 7 = 0 and W gives 1.
    case 'U': v = (yday0 + 7 - wd) / 7; break;
    case 'W': v = (yday0 + 7 - (wd + 6) % 7) / 7; break;
    case 'V': v = iso_week(dt).week; break;
    default: return;
  }
  append_padded(out, v, width, it.pad, false);
}

}  // namespace

// Counts years from March, so the leap day comes last and month lengths follow one formula. For
// 1970-01-01 the year becomes 1969, era 4 and year 369 of it; doy is 306 and doe 135080, and 4 *
// 146097 + 135080 - 719468 = 0.
std::int64_t DateTime::days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil(), through the same March-based year; January and February get
// their year back at the end.
DateTime::Civil DateTime::civil_from_days(std::int64_t z) noexcept {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take out the leap days before dividing by 365. The last term matters only on the
  // final day of the cycle, 146096, where it keeps the year at 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// The month must be 1 to 12, as it indexes the table.
unsigned DateTime::days_in_month(std::int64_t y, unsigned m) noexcept {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

std::optional<DateTime> DateTime::from_ymd(std::int64_t y, unsigned m, unsigned d) noexcept {
  // The month is tested before days_in_month() is called, which depends on that order.
  if (y < kMinYear || y > kMaxYear || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
  return DateTime{days_from_civil(y, m, d), 0, 0};
}

bool DateTime::days_in_range(std::int64_t days) noexcept {
  static const std::int64_t lo = days_from_civil(kMinYear, 1, 1);
  static const std::int64_t hi = days_from_civil(kMaxYear, 12, 31);
  return days >= lo && days <= hi;
}

unsigned DateTime::weekday() const noexcept {
  // Sunday is 0. Adding 7 lifts the negative remainder of days before 1970: day -1 gives 10 % 7 =
  // 3, a Wednesday.
  return static_cast<unsigned>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

double to_julian_day_exact(const DateTime& dt) noexcept {
  // Counted from the day number, which already divides by floor: every
  // year, negative ones included, has its true length. 1970-01-01 00:00 is
  // Julian day 2440587.5.
  const double day_fraction = (static_cast<double>(dt.secs) + static_cast<double>(dt.nanos) / 1e9) / 86400;
  return static_cast<double>(dt.days) + 2440587.5 + day_fraction;
}

std::string format_julian_day(StrftimeItem::Pad pad, double jd) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, jd, std::chars_format::fixed, 9);
  std::string s(buf, r.ptr);
  if (s.size() >= 19 || pad == StrftimeItem::PadNone) return s;
  const std::size_t fill = 19 - s.size();
  if (pad == StrftimeItem::PadSpace) return std::string(fill, ' ') + s;
  const std::size_t at = !s.empty() && s[0] == '-' ? 1 : 0;
  s.insert(at, fill, '0');
  return s;
}

// Hands out queued items first, and resets the queue once it is drained. After that, the call
// consumes one run of white space, one run of plain text or one directive; nothing is returned at
// the end of the format.
std::optional<StrftimeItem> CustomStrftimeItems::next() {
  if (queue_pos_ < queued_) return std::move(queue_[queue_pos_++]);
  queued_ = queue_pos_ = 0;
  if (rest_.empty()) return std::nullopt;

  if (is_space(rest_[0])) {
    std::size_t n = 1;
    while (n < rest_.size() && is_space(rest_[n])) ++n;
    StrftimeItem it;
    it.kind = StrftimeItem::Space;
    it.literal = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return it;
  }
  if (rest_[0] != '%') {
    std::size_t n = 1;
    while (n < rest_.size() && rest_[n] != '%' && !is_space(rest_[n])) ++n;
    StrftimeItem it = literal(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return it;
  }

  // A specifier: "%", an optional padding flag, a letter.
  std::size_t i = 1;
  std::optional<StrftimeItem::Pad> flag;
  if (i < rest_.size()) {
    switch (rest_[i]) {
      case '-': flag = StrftimeItem::PadNone; ++i; break;
      case '0': flag = StrftimeItem::PadZero; ++i; break;
      case '_': flag = StrftimeItem::PadSpace; ++i; break;
      default: break;
    }
  }
  // A lone "%" or a "%" with only a flag ends the format. Clearing the rest keeps a later call
  // from reading it again.
  if (i >= rest_.size()) {
    rest_ = {};
    return error_item();
  }
  const char letter = rest_[i];
  rest_.remove_prefix(i + 1);

  const NumericField ns = numeric_field(letter);
  if (ns.width > 0) return numeric(letter, flag.value_or(ns.pad));
  if (letter == 'J') {
    StrftimeItem it;
    it.kind = StrftimeItem::Text;
    it.text = format_julian_day(flag.value_or(StrftimeItem::PadNone), julian_day_);
    return it;
  }
  // From here on a padding flag is an error, so "%-F" fails while "%-d" is accepted.
  if (flag) return error_item();
  // Stores the whole expansion and returns its first item. The queue is empty at this point, so
  // writing starts at slot 0; the longest expansion takes five slots.
  const auto queue = [&](std::initializer_list<StrftimeItem> items) {
    for (const StrftimeItem& it : items) queue_[queued_++] = it;
    return std::move(queue_[queue_pos_++]);
  };
  const auto zero = StrftimeItem::PadZero;
  switch (letter) {
    case 'p':
    case 'P': return fixed(letter);
    case 'F': return queue({numeric('Y', zero), literal("-"), numeric('m', zero), literal("-"), numeric('d', zero)});
    case 'R': return queue({numeric('H', zero), literal(":"), numeric('M', zero)});
    case 'T':
      return queue({numeric('H', zero), literal(":"), numeric('M', zero), literal(":"), numeric('S', zero)});
    // Seconds followed by a fixed item for the fraction, as in 07.250.
    case 'f': return queue({numeric('S', zero), fixed('f')});
    case '%': {
      StrftimeItem it;
      it.kind = StrftimeItem::Text;
      it.text.push_back('%');
      return it;
    }
    default: return error_item();
  }
}

// The Julian day is computed once, up front, for any %J in the format. An error item discards what
// was already written.
std::optional<std::string> format_strftime(std::string_view format, const DateTime& dt) {
  CustomStrftimeItems items(format, to_julian_day_exact(dt));
  std::string out;
  while (auto it = items.next()) {
    if (it->kind == StrftimeItem::Error) return std::nullopt;
    write_item(out, *it, dt);
    // A two-character directive may write twenty.
    check_value_length(out.size());
  }
  return out;
}

}  // namespace quern_core
