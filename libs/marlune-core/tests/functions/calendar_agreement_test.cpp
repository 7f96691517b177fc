// The date and time functions checked against the calendar of <chrono>,
// which the engine's code does not use: random times drawn on fixed seeds,
// each run as SQL, each answer compared with one worked out here from
// year_month_day, sys_days and weekday alone. A wrong answer prints its SQL
// and both answers (the first few of each group in full); every group ends
// with the count of its wrong answers.

#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../engine/sql_fixture.hpp"
#include "calendar_model.hpp"

namespace quern_core::engine_test {
namespace {

using namespace calendar_model;

constexpr std::int64_t kMsPerDay = 86'400'000;
// The Julian day of 1970-01-01 00:00, in milliseconds.
constexpr std::int64_t kUnixEpochJulianMs = 210'866'760'000'000;

// A day and a millisecond of it.
struct Instant {
  std::int64_t days;
  std::int64_t ms;

  static Instant from_unix_ms(std::int64_t unix_ms) {
    const std::int64_t days = floor_div(unix_ms, kMsPerDay);
    return {days, unix_ms - days * kMsPerDay};
  }
  std::int64_t unix_ms() const { return days * kMsPerDay + ms; }
};

Instant random_instant(Rng& rng, int first_year, int last_year) {
  return {rng.in(days_of(first_year, 1, 1), days_of(last_year, 12, 31)), rng.in(0, kMsPerDay - 1)};
}

std::string clock_text(std::int64_t ms, bool with_ms) {
  char buf[32];
  const auto s = static_cast<int>(ms / 1000);
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  std::string out = buf;
  if (with_ms) {
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(ms % 1000));
    out += buf;
  }
  return out;
}

std::string datetime_text(Instant t, bool with_ms, char separator = ' ') {
  return date_text(date_of(t.days)) + separator + clock_text(t.ms, with_ms);
}

std::string in_quotes(const std::string& s) { return "'" + s + "'"; }

std::string real_text(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// Unix milliseconds written as seconds with three decimals.
std::string seconds_literal(std::int64_t unix_ms) {
  const std::uint64_t a = unix_ms < 0 ? -static_cast<std::uint64_t>(unix_ms) : static_cast<std::uint64_t>(unix_ms);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%" PRIu64 ".%03" PRIu64, unix_ms < 0 ? "-" : "", a / 1000, a % 1000);
  return buf;
}

// The exact Julian day of an instant, to within the precision of a long double.
long double julian_day(Instant t) {
  return static_cast<long double>(t.days) + 2440587.5L + static_cast<long double>(t.ms) / kMsPerDay;
}

// RFC 3339 with the milliseconds, when there are any, to three places as
// time_parse reads them or to nine as time_fmt_iso writes them.
std::string iso_text(Instant t, int places = 3) {
  std::string out = date_text(date_of(t.days)) + "T" + clock_text(t.ms, false);
  if (t.ms % 1000 != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(t.ms % 1000));
    out += buf;
    out.append(static_cast<std::size_t>(places - 3), '0');
  }
  return out + "Z";
}

class CalendarAgreement : public SqlTest {
 protected:
  // The answers of one kind within a test, counted apart so that each kind
  // of fault shows in its own figure.
  struct Tally {
    const char* name;
    int checks = 0;
    int wrong = 0;
  };

  void SetUp() override {
    SqlTest::SetUp();
    // Longer runs on demand; the seeds stay fixed.
    if (const char* n = std::getenv("CALENDAR_CASES")) cases_ = std::atoi(n);
  }

  std::vector<Value> row(const std::string& sql) {
    Rows rows = rows_of(sql);
    return rows.empty() ? std::vector<Value>{} : rows.front();
  }

  void check(Tally& t, const std::string& sql, bool ok, const std::string& got, const std::string& want) {
    ++t.checks;
    if (ok) return;
    if (++t.wrong <= 3) ADD_FAILURE() << t.name << ": " << sql << "\n  got:  " << got << "\n  want: " << want;
  }
  void check(Tally& t, const std::string& sql, const Value& got, const std::string& want) {
    const std::string g = render_value(got);
    check(t, sql, g == want, g, want);
  }

  void report(std::uint64_t seed, std::initializer_list<const Tally*> tallies) {
    for (const Tally* t : tallies) {
      std::printf("[calendar] seed %" PRIu64 " %-44s %5d of %5d wrong\n", seed, t->name, t->wrong, t->checks);
      EXPECT_EQ(t->wrong, 0) << t->name << " (seed " << seed << "): " << t->wrong << " of " << t->checks << " wrong";
    }
  }

  int cases_ = 5000;
};

// Answers that disagreed with the calendar before, as a user writes them.
TEST_F(CalendarAgreement, FoundDisagreements) {
  static constexpr std::pair<const char*, const char*> kCases[] = {
      {"SELECT datetime(julianday('2024-06-01 00:14:14'))", "'2024-06-01 00:14:14'"},
      {"SELECT strftime('%H:%M:%f', julianday('2024-06-01 00:14:14'))", "'00:14:14.000'"},
      {"SELECT datetime(-1.5, 'unixepoch', 'subsec')", "'1969-12-31 23:59:58.500'"},
      {"SELECT datetime(julianday('1969-06-01 12:00:00.700'), 'subsec')", "'1969-06-01 12:00:00.700'"},
      {"SELECT datetime(julianday('-0100-06-01 12:00:00'))", "'-0100-06-01 12:00:00'"},
      {"SELECT date('2023-01-31', '+2 months', 'floor')", "'2023-03-31'"},
      {"SELECT date('2023-01-31', '+2 months')", "'2023-03-31'"},
      {"SELECT date('2024-01-15', '+4294967297 months')", "''"},
      {"SELECT unixepoch('2024-01-01') = 1704067200", "1"},
      {"SELECT unixepoch('2024-01-01') > 2000000000", "0"},
      {"SELECT typeof(unixepoch()), unixepoch('x')", "'integer'|''"},
      {"SELECT time_fmt_iso(time_trunc(time_parse('2024-12-30T12:00:00Z'), 'week'))", "'2024-12-30T00:00:00Z'"},
      {"SELECT time_fmt_iso(time_trunc(time_parse('2021-06-14T08:00:00Z'), 'week'))", "'2021-06-14T00:00:00Z'"},
      {"SELECT time_fmt_iso(time_parse('0000-09-30'))", "'0000-09-30T00:00:00Z'"},
      {"SELECT time_date(2024, 4294967297, 1)", "error: Extension error: time creation error"},
      {"SELECT datetime('2024-01-01', '+00:00:01.500', 'subsec')", "'2024-01-01 00:00:01.500'"},
      {"SELECT datetime('2024-01-01', '-00:00:00.999', 'subsec')", "'2023-12-31 23:59:59.001'"},
      {"SELECT timediff('2000-01-01', '0000-01-01')", "'+2000-00-00 00:00:00.000'"},
      {"SELECT timediff('2024-03-31', '2024-02-29')", "'+0000-01-02 00:00:00.000'"},
      {"SELECT timediff('2024-02-29', '2024-03-31')", "'-0000-01-02 00:00:00.000'"},
      {"SELECT datetime('2024-02-29', timediff('2024-03-31', '2024-02-29'))", "'2024-03-31 00:00:00'"},
      {"SELECT timediff('9999-12-31 23:59:59.999', 0)", "'+14712-01-07 11:59:59.999'"},
      {"SELECT datetime(0, timediff('9999-12-31 23:59:59.999', 0), 'subsec')", "'9999-12-31 23:59:59.999'"},
      {"SELECT datetime('2024-01-01 12:34:60')", "''"},
      {"SELECT datetime('2024-01-01 12:34:60', '+1 second')", "''"},
      {"SELECT datetime('2024-01-01 23:59:60', 'weekday 3')", "''"},
  };
  for (const auto& [sql, want] : kCases) EXPECT_EQ(q(sql), want) << sql;
}

// A time written to the second or to the millisecond reads back from its
// Julian day, and a Julian day that the engine made reads back as itself.
TEST_F(CalendarAgreement, JulianDaysReadBack) {
  const std::uint64_t seed = 4701;
  Tally whole{"datetime(julianday(T)) = T, whole seconds"}, milli{"datetime(julianday(T), 'subsec') = T"},
      value{"julianday(T) against <chrono>"}, itself{"julianday(julianday(T)) = julianday(T)"};
  Rng rng{seed};
  for (int i = 0; i < cases_; ++i) {
    Instant x = random_instant(rng, 0, 9999);
    const bool with_ms = rng.one_in(2);
    if (!with_ms) x.ms -= x.ms % 1000;
    const std::string text = in_quotes(datetime_text(x, with_ms));
    const std::string sql = "SELECT datetime(julianday(" + text + ")" + (with_ms ? ", 'subsec')" : ")") +
                            ", julianday(" + text + "), julianday(julianday(" + text + "))";
    const std::vector<Value> r = row(sql);
    if (r.size() != 3) continue;
    check(with_ms ? milli : whole, sql, r[0], text);
    const bool jd_ok = r[1].is_float() && faithful(r[1].as_float(), julian_day(x));
    check(value, sql, jd_ok, render_value(r[1]), real_text(static_cast<double>(julian_day(x))));
    const bool same = r[1].is_float() && r[2].is_float() && r[1].as_float() == r[2].as_float();
    check(itself, sql, same, r[2].is_float() ? real_text(r[2].as_float()) : render_value(r[2]),
          r[1].is_float() ? real_text(r[1].as_float()) : "a real");
  }
  report(seed, {&whole, &milli, &value, &itself});
}

// Any real Julian day is read to the nearest millisecond, so that its own
// Julian day lies within half a millisecond (and the rounding of a double).
TEST_F(CalendarAgreement, RealJulianDays) {
  const std::uint64_t seed = 4702;
  Tally text{"datetime(x, 'subsec') of a real x"}, near{"julianday(x) within 0.5 ms of x"};
  Rng rng{seed};
  for (int i = 0; i < cases_; ++i) {
    const double x = rng.unit() * 5373484.5;
    const std::string sql = "SELECT datetime(" + real_text(x) + ", 'subsec'), julianday(" + real_text(x) + ")";
    const std::vector<Value> r = row(sql);
    if (r.size() != 2) continue;
    const auto ms = static_cast<std::int64_t>(std::llround(static_cast<long double>(x) * kMsPerDay));
    const Instant want = Instant::from_unix_ms(ms - kUnixEpochJulianMs);
    check(text, sql, r[0], in_quotes(datetime_text(want, true)));
    const double tolerance = 0.5 / kMsPerDay + (std::nextafter(x, HUGE_VAL) - x);
    const bool within = r[1].is_float() && std::fabs(r[1].as_float() - x) <= tolerance;
    check(near, sql, within, render_value(r[1]), "within half a millisecond of " + real_text(x));
  }
  report(seed, {&text, &near});
}

// Unix times with a fraction of a second on both sides of 1970, read by
// 'unixepoch' and 'auto', and unixepoch() of the same time's text.
TEST_F(CalendarAgreement, UnixTimes) {
  const std::uint64_t seed = 4703;
  Tally before{"datetime(s, 'unixepoch', 'subsec'), s < 0"}, after{"datetime(s, 'unixepoch', 'subsec'), s >= 0"},
      by_auto{"datetime(s, 'auto', 'subsec')"}, whole{"datetime(whole s, 'unixepoch')"},
      epoch{"unixepoch(T), an integer"};
  Rng rng{seed};
  const std::int64_t first = Instant{days_of(0, 1, 1), 0}.unix_ms();
  const std::int64_t last = Instant{days_of(9999, 12, 31), kMsPerDay - 1}.unix_ms();
  for (int i = 0; i < cases_; ++i) {
    // A quarter of them within ten days of 1970, where the sign changes.
    const std::int64_t unix_ms = rng.one_in(4) ? rng.in(-10 * kMsPerDay, 10 * kMsPerDay) : rng.in(first, last);
    const Instant x = Instant::from_unix_ms(unix_ms);
    const std::int64_t secs = floor_div(unix_ms, 1000);
    const std::string literal = seconds_literal(unix_ms);
    std::string sql = "SELECT datetime(" + literal + ", 'unixepoch', 'subsec'), unixepoch(" +
                      in_quotes(datetime_text(x, true)) + "), datetime(" + std::to_string(secs) + ", 'unixepoch')";
    // Numbers from 0 to 5373484.5 are Julian days for 'auto'.
    const bool auto_reads_unix = unix_ms < 0 || unix_ms >= 5'373'484'500;
    if (auto_reads_unix) sql += ", datetime(" + literal + ", 'auto', 'subsec')";
    const std::vector<Value> r = row(sql);
    if (r.size() != (auto_reads_unix ? 4u : 3u)) continue;
    check(unix_ms < 0 ? before : after, sql, r[0], in_quotes(datetime_text(x, true)));
    check(epoch, sql, r[1], std::to_string(secs));
    check(whole, sql, r[2], in_quotes(datetime_text(Instant::from_unix_ms(secs * 1000), false)));
    if (auto_reads_unix) check(by_auto, sql, r[3], in_quotes(datetime_text(x, true)));
  }
  report(seed, {&before, &after, &by_auto, &whole, &epoch});
}

// Julian days of years before the common era, century years that are not
// leap years among them, and their reading back where the day is positive.
TEST_F(CalendarAgreement, JulianDaysOfNegativeYears) {
  const std::uint64_t seed = 4704;
  Tally century{"julianday(T), T in a century year"}, other{"julianday(T), T in another year"},
      back{"datetime(julianday(T), 'subsec') = T"};
  Rng rng{seed};
  for (int i = 0; i < cases_; ++i) {
    int year = 0;
    switch (rng.in(0, 3)) {
      case 0: year = static_cast<int>(rng.in(-47, -1)) * 100; break;
      case 1: year = static_cast<int>(rng.in(-327, -48)) * 100; break;  // negative Julian days
      default: year = static_cast<int>(rng.in(-4712, -1)); break;
    }
    const Instant x = random_instant(rng, year, year);
    const std::string text = in_quotes(datetime_text(x, true));
    const std::string sql = "SELECT julianday(" + text + "), datetime(julianday(" + text + "), 'subsec')";
    const std::vector<Value> r = row(sql);
    if (r.size() != 2) continue;
    const long double jd = julian_day(x);
    check(year % 100 == 0 ? century : other, sql, r[0].is_float() && faithful(r[0].as_float(), jd),
          render_value(r[0]), real_text(static_cast<double>(jd)));
    // A negative real is no Julian day.
    check(back, sql, r[1], jd >= 0 ? text : "''");
  }
  report(seed, {&century, &other, &back});
}

// Shifts by months, years and "+YYYY-MM-DD HH:MM" in both modes, and the
// time extension's time_add_date, against <chrono>'s month arithmetic with
// the day cut or carried.
TEST_F(CalendarAgreement, MonthAndYearShifts) {
  const std::uint64_t seed = 4705;
  Tally tallies[2][3] = {
      {{"'N months', ceiling"}, {"'N years', ceiling"}, {"'+YYYY-MM-DD HH:MM', ceiling"}},
      {{"'N months', floor"}, {"'N years', floor"}, {"'+YYYY-MM-DD HH:MM', floor"}},
  };
  Tally adder{"time_add_date(T, years, months, days)"};
  Rng rng{seed};
  for (int i = 0; i < cases_; ++i) {
    Instant x = random_instant(rng, 100, 9899);
    chr::year_month_day d = date_of(x.days);
    // Half of them on the days that months lack.
    if (rng.one_in(2)) {
      const chr::year_month_day_last last{d.year(), chr::month_day_last{d.month()}};
      d = d.year() / d.month() / chr::day{static_cast<unsigned>(rng.in(28, static_cast<unsigned>(last.day())))};
      x.days = days_of(d);
    }
    if (rng.one_in(4)) {
      // The time extension's adder, which always cuts the day; whole seconds,
      // which its ISO form writes without a fraction.
      x.ms -= x.ms % 1000;
      const std::int64_t years = rng.in(-50, 50), months = rng.in(-600, 600), days = rng.in(-1000, 1000);
      const std::string sql = "SELECT time_fmt_iso(time_add_date(time_parse(" + in_quotes(iso_text(x)) + "), " +
                              std::to_string(years) + ", " + std::to_string(months) + ", " + std::to_string(days) +
                              "))";
      const std::vector<Value> r = row(sql);
      if (r.size() != 1) continue;
      const chr::sys_days moved = shifted(d, years * 12 + months, true) + chr::days{days};
      check(adder, sql, r[0], in_quotes(iso_text(Instant{moved.time_since_epoch().count(), x.ms})));
      continue;
    }
    const int mode = static_cast<int>(rng.in(0, 2));  // default, 'ceiling', 'floor'
    const bool floor = mode == 2;
    const int sign = rng.one_in(2) ? 1 : -1;
    const int kind = static_cast<int>(rng.in(0, 2));
    std::string modifier;
    std::int64_t months = 0, days = 0, seconds = 0;
    switch (kind) {
      case 0:
        months = rng.in(0, 1200);
        modifier = std::to_string(months) + (rng.one_in(2) ? " months" : " month");
        break;
      case 1: {
        const std::int64_t years = rng.in(0, 99);
        months = years * 12;
        modifier = std::to_string(years) + " years";
        break;
      }
      default: {
        const std::int64_t y = rng.in(0, 9), m = rng.in(1, 12);
        days = rng.in(1, 28);
        seconds = rng.in(0, 23) * 3600 + rng.in(0, 59) * 60;
        months = y * 12 + m;
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", static_cast<int>(y), static_cast<int>(m),
                      static_cast<int>(days), static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60));
        modifier = buf;
        break;
      }
    }
    modifier = (sign > 0 ? "+" : "-") + modifier;
    const std::string sql = "SELECT datetime(" + in_quotes(datetime_text(x, true)) + ", " + in_quotes(modifier) +
                            (mode == 0 ? "" : mode == 1 ? ", 'ceiling'" : ", 'floor'") + ", 'subsec')";
    const std::vector<Value> r = row(sql);
    if (r.size() != 1) continue;
    // The time of day moves with the date, its milliseconds included.
    const chr::sys_days moved = shifted(d, sign * months, floor) + chr::days{sign * days};
    const Instant want =
        Instant::from_unix_ms(Instant{moved.time_since_epoch().count(), x.ms}.unix_ms() + sign * seconds * 1000);
    check(tallies[floor][kind], sql, r[0], in_quotes(datetime_text(want, true)));
  }
  report(seed, {&tallies[0][0], &tallies[0][1], &tallies[0][2], &tallies[1][0], &tallies[1][1], &tallies[1][2],
                &adder});
}

// "+HH:MM:SS.SSS" and "+YYYY-MM-DD HH:MM:SS.SSS" move a time by their
// written fraction too, with the modifier's sign.
TEST_F(CalendarAgreement, TimeModifiersWithFractions) {
  const std::uint64_t seed = 4708;
  Tally time{"'+HH:MM:SS.SSS'"}, date_time{"'+YYYY-MM-DD HH:MM:SS.SSS'"};
  Rng rng{seed};
  for (int i = 0; i < cases_; ++i) {
    const Instant x = random_instant(rng, 100, 9899);
    const int sign = rng.one_in(2) ? 1 : -1;
    const std::int64_t clock_ms = rng.one_in(4) ? rng.in(0, 1999) : rng.in(0, kMsPerDay - 1);
    const bool with_date = rng.one_in(2);
    std::string modifier = std::string(sign > 0 ? "+" : "-");
    std::int64_t months = 0, days = 0;
    if (with_date) {
      const std::int64_t y = rng.in(0, 9), m = rng.in(1, 12);
      days = rng.in(1, 28);
      months = y * 12 + m;
      char buf[24];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d ", static_cast<int>(y), static_cast<int>(m),
                    static_cast<int>(days));
      modifier += buf;
    }
    modifier += clock_text(clock_ms, true);
    const std::string sql =
        "SELECT datetime(" + in_quotes(datetime_text(x, true)) + ", " + in_quotes(modifier) + ", 'subsec')";
    const std::vector<Value> r = row(sql);
    if (r.size() != 1) continue;
    const chr::sys_days moved = shifted(date_of(x.days), sign * months, false) + chr::days{sign * days};
    const Instant want =
        Instant::from_unix_ms(Instant{moved.time_since_epoch().count(), x.ms}.unix_ms() + sign * clock_ms);
    check(with_date ? date_time : time, sql, r[0], in_quotes(datetime_text(want, true)));
  }
  report(seed, {&time, &date_time});
}

// The calendar difference of two instants, later minus earlier, as
// "+YYYY-MM-DD HH:MM:SS.SSS": the most whole months the earlier can move by
// without passing the later (a day the month lacks carried into the next,
// as <chrono> carries it), then the days and the time of day.
std::string calendar_difference(Instant later, Instant earlier) {
  const chr::year_month_day a = date_of(later.days), b = date_of(earlier.days);
  std::int64_t months = (static_cast<int>(a.year()) - static_cast<int>(b.year())) * 12 +
                        (static_cast<int>(static_cast<unsigned>(a.month())) -
                         static_cast<int>(static_cast<unsigned>(b.month())));
  const auto moved_by = [&](std::int64_t m) {
    return Instant{shifted(b, m, false).time_since_epoch().count(), earlier.ms}.unix_ms();
  };
  while (months > 0 && moved_by(months) > later.unix_ms()) --months;
  if (months < 0) months = 0;
  const std::int64_t rest = later.unix_ms() - moved_by(months);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d ", static_cast<int>(months / 12), static_cast<int>(months % 12),
                static_cast<int>(rest / kMsPerDay));
  return buf + clock_text(rest % kMsPerDay, true);
}

// timediff(A, B) is the calendar difference, and as a modifier it takes B
// to A.
TEST_F(CalendarAgreement, TimeDifferences) {
  const std::uint64_t seed = 4709;
  Tally diff{"timediff(A, B) against the calendar"}, back{"datetime(B, timediff(A, B)) = A, A >= B"};
  Rng rng{seed};
  for (int i = 0; i < cases_; ++i) {
    const Instant a = random_instant(rng, 0, 9999);
    Instant b;
    switch (rng.in(0, 3)) {
      case 0: b = random_instant(rng, 0, 9999); break;
      case 1:  // within a few months, where month ends matter
        b = Instant::from_unix_ms(a.unix_ms() + rng.in(-100, 100) * kMsPerDay + rng.in(-kMsPerDay, kMsPerDay));
        break;
      case 2: {  // on the last days of a month
        const chr::year_month_day d = date_of(random_instant(rng, 1, 9998).days);
        const chr::year_month_day_last last{d.year(), chr::month_day_last{d.month()}};
        b = {days_of(last) - rng.in(0, 3), rng.in(0, kMsPerDay - 1)};
        break;
      }
      default: b = Instant::from_unix_ms(a.unix_ms() + rng.in(-3 * kMsPerDay, 3 * kMsPerDay)); break;
    }
    const int year_b = static_cast<int>(date_of(b.days).year());
    if (year_b < 0 || year_b > 9999) continue;
    const std::string ta = in_quotes(datetime_text(a, true)), tb = in_quotes(datetime_text(b, true));
    const std::string sql = "SELECT timediff(" + ta + ", " + tb + "), datetime(" + tb + ", timediff(" + ta + ", " +
                            tb + "), 'subsec')";
    const std::vector<Value> r = row(sql);
    if (r.size() != 2) continue;
    const bool later = a.unix_ms() >= b.unix_ms();
    const std::string want = later ? "+" + calendar_difference(a, b) : "-" + calendar_difference(b, a);
    check(diff, sql, r[0], in_quotes(want));
    if (later) check(back, sql, r[1], ta);
  }
  report(seed, {&diff, &back});
}

// Second 60 names no instant: alone or under any modifier it gives the
// empty text, and timediff NULL.
TEST_F(CalendarAgreement, SecondSixtyStaysInvalid) {
  const std::uint64_t seed = 4710;
  Tally date_functions{"a :60 second under modifiers"}, differences{"timediff of a :60 second"};
  static constexpr const char* kModifiers[] = {
      "+1 second", "-1 second", "+1 minute", "+3 hours", "+1 day", "-2 days", "+1 month", "-1 year",
      "+00:00:01", "-00:00:00.500", "+0000-00-01", "+0000-01-00 00:00:01.250", "weekday 3", "start of day",
      "start of month", "start of year", "floor", "ceiling", "subsec", "utc", "auto", "julianday", "unixepoch",
  };
  static constexpr const char* kFunctions[] = {"date", "time", "datetime", "julianday", "unixepoch"};
  Rng rng{seed};
  for (int i = 0; i < cases_; ++i) {
    Instant x = random_instant(rng, 0, 9999);
    x.ms -= x.ms % 60000;
    std::string text = datetime_text(x, false);
    text.replace(text.size() - 2, 2, rng.one_in(2) ? "60" : "60." + std::to_string(rng.in(100, 999)));
    // unixepoch() takes no modifiers.
    const int function = static_cast<int>(rng.in(0, 4));
    std::string sql = "SELECT " + std::string(kFunctions[function]) + "(" + in_quotes(text);
    const int n = function == 4 ? 0 : static_cast<int>(rng.in(0, 3));
    for (int k = 0; k < n; ++k) sql += ", '" + std::string(kModifiers[rng.in(0, std::size(kModifiers) - 1)]) + "'";
    sql += ")";
    const std::vector<Value> r = row(sql);
    if (r.size() != 1) continue;
    check(date_functions, sql, r[0], "''");
    const std::string other = in_quotes(datetime_text(random_instant(rng, 0, 9999), true));
    const std::string diff_sql = rng.one_in(2) ? "SELECT timediff(" + in_quotes(text) + ", " + other + ")"
                                               : "SELECT timediff(" + other + ", " + in_quotes(text) + ")";
    const std::vector<Value> d = row(diff_sql);
    if (d.size() == 1) check(differences, diff_sql, d[0], "NULL");
  }
  report(seed, {&date_functions, &differences});
}

// The text time_parse reads: RFC 3339 with milliseconds where the year has
// four digits, "YYYY-MM-DD HH:MM:SS" otherwise.
std::string parse_text(Instant& x) {
  const int year = static_cast<int>(date_of(x.days).year());
  if (year >= 0 && year <= 9999) return iso_text(x);
  x.ms -= x.ms % 1000;
  return datetime_text(x, false);
}

// Week truncation lands on 00:00 of the Monday of the ISO week, by
// <chrono>'s weekday.
TEST_F(CalendarAgreement, WeekTruncation) {
  const std::uint64_t seed = 4706;
  Tally week{"time_trunc(T, 'week')"};
  Rng rng{seed};
  for (int i = 0; i < cases_; ++i) {
    // One in eight around year 0.
    Instant x = rng.one_in(8) ? random_instant(rng, -1, 1) : random_instant(rng, 1, 9999);
    const std::string text = parse_text(x);
    const std::string sql = "SELECT time_fmt_iso(time_trunc(time_parse(" + in_quotes(text) + "), 'week'))";
    const std::vector<Value> r = row(sql);
    if (r.size() != 1) continue;
    const chr::sys_days day{chr::days{x.days}};
    const chr::sys_days monday = day - (chr::weekday{day} - chr::Monday);
    check(week, sql, r[0], in_quotes(iso_text(Instant{monday.time_since_epoch().count(), 0})));
  }
  report(seed, {&week});
}

// time_parse keeps every year, year 0 included, and so does truncation to
// the day, month or year.
TEST_F(CalendarAgreement, ParseAndTruncate) {
  const std::uint64_t seed = 4707;
  Tally parsed{"time_parse(T)"}, truncated{"time_trunc(T, 'day' | 'month' | 'year')"};
  Rng rng{seed};
  static constexpr const char* kFields[] = {"day", "month", "year"};
  for (int i = 0; i < cases_; ++i) {
    Instant x = rng.one_in(4) ? random_instant(rng, -1, 1) : random_instant(rng, -100, 9999);
    const std::string text = parse_text(x);
    const int field = static_cast<int>(rng.in(0, 2));
    const std::string sql = "SELECT time_fmt_iso(time_parse(" + in_quotes(text) +
                            ")), time_fmt_iso(time_trunc(time_parse(" + in_quotes(text) + "), '" + kFields[field] +
                            "'))";
    const std::vector<Value> r = row(sql);
    if (r.size() != 2) continue;
    check(parsed, sql, r[0], in_quotes(iso_text(x, 9)));
    const chr::year_month_day d = date_of(x.days);
    const chr::year_month_day start = field == 0 ? d : field == 1 ? d.year() / d.month() / 1 : d.year() / 1 / 1;
    check(truncated, sql, r[1], in_quotes(iso_text(Instant{days_of(start), 0})));
  }
  report(seed, {&parsed, &truncated});
}

}  // namespace
}  // namespace quern_core::engine_test
