// The date and time functions, run through the client, against a model of
// their rules built on <chrono>'s civil calendar and nothing of the
// engine's: every input form, every strftime conversion with its flags,
// chains of modifiers in both month modes, numbers read as Julian days or
// Unix times up to the ends of their ranges, and a fixed local time zone.
// Cases are drawn on fixed seeds; a wrong answer prints its SQL with both
// answers, and every group ends with the count of its wrong answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "../../marlune-core/tests/functions/calendar_model.hpp"
#include "client_rows.hpp"
#include "empty_database.hpp"
#include "quern/quern.hpp"

namespace quern {
namespace {

using calendar_model::date_of;
using calendar_model::date_text;
using calendar_model::days_of;
using calendar_model::faithful;
using calendar_model::floor_div;
using calendar_model::Rng;
using calendar_model::shifted;
namespace chr = std::chrono;

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSec = 1'000'000'000;
constexpr std::int64_t kNsPerDay = 86'400 * kNsPerSec;
// Julian day 0 is this many days before 1970-01-01 00:00, plus half a day.
constexpr std::int64_t kJulianEpochDays = 2'440'588;

std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

int year_of(std::int64_t days) { return static_cast<int>(date_of(days).year()); }

// A day and a nanosecond of it.
struct Instant {
  std::int64_t days = 0;
  std::int64_t ns = 0;

  Instant plus_ns(std::int64_t d) const {
    const std::int64_t t = ns + floor_mod(d, kNsPerDay);
    return {days + floor_div(d, kNsPerDay) + floor_div(t, kNsPerDay), floor_mod(t, kNsPerDay)};
  }
  Instant plus_days(std::int64_t d) const { return {days + d, ns}; }
  std::int64_t unix_seconds() const { return days * 86400 + ns / kNsPerSec; }
  bool after(Instant o) const { return days != o.days ? days > o.days : ns > o.ns; }
};

Instant random_instant(Rng& rng, int first_year, int last_year, bool whole_ms = true) {
  Instant t{rng.in(days_of(first_year, 1, 1), days_of(last_year, 12, 31)), rng.in(0, kNsPerDay - 1)};
  if (whole_ms) t.ns -= t.ns % kNsPerMs;
  return t;
}

// Years 0 to 9999 with four digits, others with a sign and at least four.
std::string year_text(std::int64_t y) {
  char buf[32];
  if (y >= 0 && y <= 9999) std::snprintf(buf, sizeof buf, "%04d", static_cast<int>(y));
  else std::snprintf(buf, sizeof buf, "%c%04lld", y < 0 ? '-' : '+', static_cast<long long>(y < 0 ? -y : y));
  return buf;
}

std::string date_text(std::int64_t days) { return date_text(date_of(days)); }

std::string clock_text(std::int64_t ns, bool with_ms) {
  const std::int64_t s = ns / kNsPerSec;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60));
  std::string out = buf;
  if (with_ms) {
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(ns % kNsPerSec / kNsPerMs));
    out += buf;
  }
  return out;
}

std::string datetime_text(Instant t, bool with_ms) { return date_text(t.days) + " " + clock_text(t.ns, with_ms); }

std::string in_quotes(const std::string& s) { return "'" + s + "'"; }

std::string real_text(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  std::string s = buf;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

// The exact Julian day of an instant, to within a long double.
long double julian_day(Instant t) {
  return static_cast<long double>(t.days + kJulianEpochDays) - 0.5L + static_cast<long double>(t.ns) / kNsPerDay;
}

// The instant at a number of milliseconds from Julian day 0.
Instant from_julian_ms(std::int64_t ms) {
  return Instant{-kJulianEpochDays, kNsPerDay / 2}.plus_days(floor_div(ms, 86'400'000))
      .plus_ns(floor_mod(ms, 86'400'000) * kNsPerMs);
}

// A real Julian day or Unix time is read to the nearest millisecond.
Instant from_julian_real(double x) {
  return from_julian_ms(static_cast<std::int64_t>(std::llround(static_cast<long double>(x) * 86'400'000)));
}
Instant from_unix_real(double x) {
  const auto ms = static_cast<std::int64_t>(std::llround(static_cast<long double>(x) * 1000));
  return Instant{floor_div(ms, 86'400'000), floor_mod(ms, 86'400'000) * kNsPerMs};
}

// A month shift, in days.
std::int64_t shifted_days(std::int64_t days, std::int64_t months, bool floor) {
  return shifted(date_of(days), months, floor).time_since_epoch().count();
}

// The last instant any function writes.
const Instant kEnd{days_of(10000, 1, 1), 0};

// ---------------------------------------------------------------------------
// strftime, conversion by conversion.

unsigned weekday_of(std::int64_t days) { return chr::weekday{chr::sys_days{chr::days{days}}}.c_encoding(); }
unsigned ordinal_of(std::int64_t days) {
  return static_cast<unsigned>(days - days_of(chr::year_month_day{date_of(days).year() / 1 / 1})) + 1;
}

// The ISO week: the Thursday of a day's Monday-to-Sunday week decides the
// year, and the week is the count of that year's Thursdays up to it.
struct IsoWeek {
  int year;
  unsigned week;
};
IsoWeek iso_week_of(std::int64_t days) {
  const std::int64_t thursday = days - (weekday_of(days) + 6) % 7 + 3;
  return {year_of(thursday), (ordinal_of(thursday) - 1) / 7 + 1};
}

// Weeks that begin on the given weekday: week 1 begins on its first such
// day of the year, the days before it are week 0.
unsigned week_starting(std::int64_t days, unsigned first_weekday) {
  const std::int64_t jan1 = days - ordinal_of(days) + 1;
  const std::int64_t first = jan1 + (first_weekday + 7 - weekday_of(jan1)) % 7;
  return days < first ? 0 : static_cast<unsigned>((days - first) / 7 + 1);
}

enum class Pad { Default, None, Zero, Space };

std::string padded(std::int64_t v, unsigned width, Pad pad) {
  std::string digits = std::to_string(v);
  if (pad == Pad::None || digits.size() >= width) return digits;
  return std::string(width - digits.size(), pad == Pad::Zero ? '0' : ' ') + digits;
}

// One conversion's text; none for a conversion that takes no flag given one.
std::optional<std::string> conversion(char c, Pad flag, Instant t) {
  const chr::year_month_day d = date_of(t.days);
  const std::int64_t s = t.ns / kNsPerSec;
  const unsigned hour = static_cast<unsigned>(s / 3600), minute = static_cast<unsigned>(s / 60 % 60);
  const unsigned hour12 = hour % 12 == 0 ? 12 : hour % 12;
  const auto num = [&](std::int64_t v, unsigned width, Pad def) {
    return padded(v, width, flag == Pad::Default ? def : flag);
  };
  const auto plain = [&](std::string text) -> std::optional<std::string> {
    if (flag != Pad::Default) return std::nullopt;
    return text;
  };
  const auto year = [&](int y) {
    return y >= 0 && y <= 9999 ? num(y, 4, Pad::Zero) : year_text(y);
  };
  switch (c) {
    case 'd': return num(static_cast<unsigned>(d.day()), 2, Pad::Zero);
    case 'e': return num(static_cast<unsigned>(d.day()), 2, Pad::Space);
    case 'f': return plain(clock_text(t.ns, true).substr(6));
    case 'F': return plain(date_text(t.days));
    case 'G': return year(iso_week_of(t.days).year);
    case 'g': return num(iso_week_of(t.days).year % 100, 2, Pad::Zero);
    case 'H': return num(hour, 2, Pad::Zero);
    case 'I': return num(hour12, 2, Pad::Zero);
    case 'j': return num(ordinal_of(t.days), 3, Pad::Zero);
    case 'k': return num(hour, 2, Pad::Space);
    case 'l': return num(hour12, 2, Pad::Space);
    case 'm': return num(static_cast<unsigned>(d.month()), 2, Pad::Zero);
    case 'M': return num(minute, 2, Pad::Zero);
    case 'p': return plain(hour < 12 ? "AM" : "PM");
    case 'P': return plain(hour < 12 ? "am" : "pm");
    case 'R': return plain(clock_text(t.ns, false).substr(0, 5));
    case 's': return num(t.unix_seconds(), 1, Pad::None);
    case 'S': return num(s % 60, 2, Pad::Zero);
    case 'T': return plain(clock_text(t.ns, false));
    case 'u': return num((weekday_of(t.days) + 6) % 7 + 1, 1, Pad::None);
    case 'U': return num(week_starting(t.days, 0), 2, Pad::Zero);
    case 'V': return num(iso_week_of(t.days).week, 2, Pad::Zero);
    case 'w': return num(weekday_of(t.days), 1, Pad::None);
    case 'W': return num(week_starting(t.days, 1), 2, Pad::Zero);
    case 'Y': return year(static_cast<int>(d.year()));
    case '%': return plain("%");
    default: return std::nullopt;
  }
}

constexpr char kConversions[] = "deFfGgHIjklmMpPRsSTuUVwWY%";

// ---------------------------------------------------------------------------
// Modifiers and their effect on the model.

struct Model {
  Instant t;
  bool floor = false;
  bool subsec = false;
  bool failed = false;
};

// One modifier: its text and what it does.
struct Modifier {
  std::string text;
  std::variant<std::monostate, std::function<void(Model&)>> apply;  // monostate: fails
  bool is_floor = false, is_ceiling = false;
};

std::string random_case(Rng& rng, std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z' && rng.one_in(3)) c = static_cast<char>(c - 32);
  return s;
}

std::string two(std::int64_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(v));
  return buf;
}

Modifier random_modifier(Rng& rng) {
  Modifier m;
  const int kind = static_cast<int>(rng.in(0, 13));
  const bool minus = rng.one_in(2);
  const std::string sign = minus ? "-" : rng.one_in(2) ? "+" : "";
  const std::int64_t s = minus ? -1 : 1;
  switch (kind) {
    case 0: case 1: case 2: case 3: {  // days, hours, minutes, seconds
      static constexpr std::int64_t kUnit[] = {86400, 3600, 60, 1};
      static constexpr const char* kName[] = {" day", " hour", " minute", " second"};
      static constexpr std::int64_t kMax[] = {40000, 500000, 5000000, 500000000};
      const std::int64_t n = rng.one_in(3) ? rng.in(0, 3) : rng.in(0, kMax[kind]);
      m.text = sign + std::to_string(n) + kName[kind] + (rng.one_in(2) ? "s" : "");
      if (rng.one_in(12)) {
        // A fraction is no count.
        m.text = sign + std::to_string(n) + "." + std::to_string(rng.in(1, 9)) + kName[kind] + "s";
        return m;
      }
      const std::int64_t unit = kUnit[kind];
      m.apply = [=](Model& x) {
        x.t = kind == 0 ? x.t.plus_days(s * n) : x.t.plus_ns(s * n * unit * kNsPerSec);
      };
      break;
    }
    case 4: case 5: {  // months, years
      const std::int64_t n = kind == 4 ? rng.in(0, 1300) : rng.in(0, 120);
      m.text = sign + std::to_string(n) + (kind == 4 ? " month" : " year") + (rng.one_in(2) ? "s" : "");
      const std::int64_t months = s * n * (kind == 4 ? 1 : 12);
      m.apply = [=](Model& x) { x.t.days = shifted_days(x.t.days, months, x.floor); };
      break;
    }
    case 6: {  // +HH:MM, +HH:MM:SS, +HH:MM:SS.SSS
      // A duration may be written with 60 seconds.
      const std::int64_t h = rng.in(0, 23), mi = rng.in(0, 59), se = rng.in(0, 60), ms = rng.in(0, 999);
      const int form = static_cast<int>(rng.in(0, 2));
      m.text = (minus ? "-" : "+") + two(h) + ":" + two(mi);
      std::int64_t ns = (h * 3600 + mi * 60) * kNsPerSec;
      if (form >= 1) {
        m.text += ":" + two(se);
        ns += se * kNsPerSec;
      }
      if (form == 2) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(ms));
        m.text += buf;
        ns += ms * kNsPerMs;
      }
      m.apply = [=](Model& x) { x.t = x.t.plus_ns(s * ns); };
      break;
    }
    case 7: case 8: {  // +YYYY-MM-DD, alone or with a time, moving months as the mode says
      const std::int64_t y = rng.in(0, 30), mo = rng.in(0, 12), d = rng.in(0, 31);
      char buf[24];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(mo),
                    static_cast<int>(d));
      m.text = (minus ? "-" : "+") + std::string(buf);
      std::int64_t ns = 0;
      if (kind == 8) {
        const std::int64_t h = rng.in(0, 23), mi = rng.in(0, 59), se = rng.in(0, 60);
        m.text += " " + two(h) + ":" + two(mi);
        ns = (h * 3600 + mi * 60) * kNsPerSec;
        if (rng.one_in(2)) {
          m.text += ":" + two(se);
          ns += se * kNsPerSec;
        }
      }
      m.apply = [=](Model& x) {
        x.t.days = shifted_days(x.t.days, s * (y * 12 + mo), x.floor) + s * d;
        x.t = x.t.plus_ns(s * ns);
      };
      break;
    }
    case 9: {
      static constexpr const char* kStarts[] = {"start of day", "start of month", "start of year"};
      const int which = static_cast<int>(rng.in(0, 2));
      m.text = random_case(rng, kStarts[which]);
      m.apply = [=](Model& x) {
        const chr::year_month_day d = date_of(x.t.days);
        if (which == 1) x.t.days = days_of(d.year() / d.month() / 1);
        if (which == 2) x.t.days = days_of(d.year() / 1 / 1);
        x.t.ns = 0;
      };
      break;
    }
    case 10: {
      const std::int64_t n = rng.one_in(10) ? rng.in(7, 9) : rng.in(0, 6);
      m.text = random_case(rng, "weekday ") + std::to_string(n);
      if (n > 6) return m;
      m.apply = [=](Model& x) {
        x.t.days += (n + 7 - weekday_of(x.t.days)) % 7;
      };
      break;
    }
    case 11: {
      m.is_floor = rng.one_in(2);
      m.is_ceiling = !m.is_floor;
      m.text = random_case(rng, m.is_floor ? "floor" : "ceiling");
      const bool f = m.is_floor;
      m.apply = [=](Model& x) { x.floor = f; };
      break;
    }
    case 12:
      m.text = random_case(rng, rng.one_in(2) ? "subsec" : "subsecond");
      m.apply = [](Model& x) { x.subsec = true; };
      break;
    default:
      // Not numeric input, so these fail.
      m.text = rng.pick({"unixepoch", "julianday", "auto", "bogus", "+1 fortnight", "+1:2", "weekday", ""});
      if (m.text == "auto") m.apply = [](Model&) {};
      return m;
  }
  // White space around a modifier is no part of it.
  if (rng.one_in(8)) m.text = " " + m.text + "  ";
  return m;
}

// The modifiers applied in order to a time. 'floor' and 'ceiling' take
// effect one modifier early, so that they govern the one just before them.
Model applied(Instant start, const std::vector<Modifier>& mods) {
  Model x{start};
  for (std::size_t k = 0; k < mods.size() && !x.failed; ++k) {
    if (k + 1 < mods.size()) {
      if (mods[k + 1].is_floor) x.floor = true;
      if (mods[k + 1].is_ceiling) x.floor = false;
    }
    if (auto* f = std::get_if<std::function<void(Model&)>>(&mods[k].apply)) (*f)(x);
    else x.failed = true;
  }
  return x;
}

// The model's answer for a function of an instant.
std::string answer(const std::string& function, Instant t, bool subsec, const std::string& format = {}) {
  if (t.after(kEnd)) return "''";
  if (function == "date") return in_quotes(date_text(t.days));
  if (function == "time") return in_quotes(clock_text(t.ns, subsec));
  if (function == "datetime") return in_quotes(datetime_text(t, subsec));
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    Pad flag = Pad::Default;
    if (i + 1 < format.size() && (format[i + 1] == '-' || format[i + 1] == '0' || format[i + 1] == '_')) {
      flag = format[i + 1] == '-' ? Pad::None : format[i + 1] == '0' ? Pad::Zero : Pad::Space;
      ++i;
    }
    if (i + 1 >= format.size()) return "''";
    const auto part = conversion(format[++i], flag, t);
    if (!part) return "''";
    out += *part;
  }
  return in_quotes(out);
}

// The local time zone, set by a POSIX rule for the life of this object.
class LocalZone {
 public:
  explicit LocalZone(const char* rule) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", rule, 1);
  }
  ~LocalZone() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

class DateFunctions : public ::testing::Test {
 protected:
  struct Tally {
    const char* name;
    int checks = 0;
    int wrong = 0;
  };

  void SetUp() override {
    OpenedDatabase opened = open_empty_database();
    db_.emplace(std::move(opened.db));
    conn_.emplace(std::move(opened.conn));
    if (const char* n = std::getenv("CALENDAR_CASES")) cases_ = std::atoi(n);
  }

  // The values of the statement's one row; none after an error.
  std::optional<std::vector<Value>> row(const std::string& sql, const std::vector<Value>& params = {}) {
    auto stmt = conn_->prepare(sql);
    if (!stmt) {
      ADD_FAILURE() << sql << ": " << stmt.error().message();
      return std::nullopt;
    }
    auto rows = stmt->query(params.empty() ? Params{} : Params{Params::Positional(params)});
    if (!rows) {
      ADD_FAILURE() << sql << ": " << rows.error().message();
      return std::nullopt;
    }
    auto r = rows->next();
    if (!r || !*r) {
      ADD_FAILURE() << sql << ": no row";
      return std::nullopt;
    }
    std::vector<Value> out;
    for (std::size_t i = 0; i < (*r)->size(); ++i) out.push_back((*r)->get_value(i));
    return out;
  }

  std::string one(const std::string& sql, const std::vector<Value>& params = {}) {
    const auto r = row(sql, params);
    return r && !r->empty() ? render((*r)[0]) : "no answer";
  }

  void check(Tally& t, const std::string& sql, bool ok, const std::string& got, const std::string& want) {
    ++t.checks;
    if (ok) return;
    if (++t.wrong <= 3) ADD_FAILURE() << t.name << ": " << sql << "\n  got:  " << got << "\n  want: " << want;
  }
  void check(Tally& t, const std::string& sql, const Value& got, const std::string& want) {
    const std::string g = render(got);
    check(t, sql, g == want, g, want);
  }
  void check_julian(Tally& t, const std::string& sql, const Value& got, Instant want) {
    if (want.after(kEnd)) return check(t, sql, got, "''");
    const bool ok = std::holds_alternative<double>(got.repr) && faithful(std::get<double>(got.repr), julian_day(want));
    check(t, sql, ok, render(got), real_text(static_cast<double>(julian_day(want))));
  }

  void report(std::uint64_t seed, std::initializer_list<const Tally*> tallies) {
    for (const Tally* t : tallies) {
      std::printf("[dates] seed %" PRIu64 " %-46s %5d of %5d wrong\n", seed, t->name, t->wrong, t->checks);
      EXPECT_EQ(t->wrong, 0) << t->name << " (seed " << seed << "): " << t->wrong << " of " << t->checks << " wrong";
    }
  }

  std::optional<Database> db_;
  std::optional<Connection> conn_;
  int cases_ = 3000;
};

// Answers that disagreed with the calendar before, as a user writes them.
TEST_F(DateFunctions, FoundDisagreements) {
  static constexpr std::pair<const char*, const char*> kCases[] = {
      // 60 seconds of an amount of time counted as 59.
      {"SELECT datetime('2024-01-01', '+00:00:60')", "'2024-01-01 00:01:00'"},
      {"SELECT datetime('2024-01-01', '-00:00:60.500', 'subsec')", "'2023-12-31 23:58:59.500'"},
      {"SELECT datetime('2024-01-01', '+0000-00-00 23:59:60')", "'2024-01-02 00:00:00'"},
      // '+YYYY-MM-DD' cut the day where the same amount with a time carried it.
      {"SELECT date('2023-01-31', '+0000-01-00'), date('2023-01-31', '+0000-01-00 00:00'), "
       "date('2023-01-31', '+1 month')",
       "'2023-03-03'|'2023-03-03'|'2023-03-03'"},
      {"SELECT date('2023-01-31', '+0000-01-00', 'floor'), date('2024-03-31', '-0001-01-00', 'floor')",
       "'2023-02-28'|'2023-02-28'"},
      // A number read anew after a move dropped the move.
      {"SELECT datetime(86400, '+1 day', 'unixepoch')", "''"},
      {"SELECT datetime(2451545, 'start of day', 'julianday')", "''"},
      {"SELECT datetime(86400, 'localtime', 'unixepoch')", "''"},
      {"SELECT datetime(86400, 'unixepoch', '+1 day'), datetime(1.5, 'subsec', 'unixepoch')",
       "'1970-01-03 00:00:00'|'1970-01-01 00:00:01.500'"},
  };
  for (const auto& [sql, want] : kCases) EXPECT_EQ(q(*conn_, sql), want) << sql;
}

// Every form a time is written in: a date alone, a date and a time with a
// space or a T, a time alone on 2000-01-01, to the minute, second or any
// fraction, with Z or a UTC offset, and a Julian day written as text.
TEST_F(DateFunctions, InputForms) {
  const std::uint64_t seed = 5101;
  Tally dated{"date forms, datetime(T, 'subsec')"}, timed{"time forms, datetime(T, 'subsec')"},
      julian{"julianday(T)"}, epoch{"unixepoch(T)"}, parts{"date(T) and time(T)"},
      text_jd{"a Julian day as text"};
  Rng rng{seed};
  for (int i = 0; i < cases_; ++i) {
    Instant t = rng.one_in(10) ? random_instant(rng, -200, 99, false) : random_instant(rng, 0, 9999, false);
    if (rng.one_in(20)) t.days = rng.one_in(2) ? days_of(0, 1, 1) : days_of(9999, 12, 31);
    const int form = static_cast<int>(rng.in(0, 10));
    std::string text;
    Instant want = t;
    bool jd_text = false;
    if (form == 10) {
      // A Julian day with six decimals, read to the nearest millisecond.
      char buf[40];
      const long double jd = julian_day(t);
      if (jd < 0 || jd >= 5373484.5L) continue;
      std::snprintf(buf, sizeof buf, "%.6Lf", jd);
      text = buf;
      want = from_julian_real(std::strtod(buf, nullptr));
      jd_text = true;
    } else {
      const bool time_only = form >= 7;
      const int shape = form == 0 ? -1 : (form - 1) % 3;  // minutes, seconds, fraction
      if (time_only) want.days = t.days = days_of(2000, 1, 1);
      if (shape <= 0) want.ns = t.ns -= t.ns % (60 * kNsPerSec);
      if (shape == 1) want.ns = t.ns -= t.ns % kNsPerSec;
      if (shape == -1) want.ns = t.ns = 0;
      if (!time_only) text = date_text(t.days);
      if (shape >= 0) {
        if (!time_only) text += form <= 3 ? " " : "T";
        text += clock_text(t.ns, false).substr(0, shape == 0 ? 5 : 8);
      }
      if (shape == 2) {
        // One to twelve digits; the first nine count.
        char buf[16];
        std::snprintf(buf, sizeof buf, "%09lld", static_cast<long long>(t.ns % kNsPerSec));
        const int digits = static_cast<int>(rng.in(1, 12));
        std::string frac = std::string(buf).substr(0, static_cast<std::size_t>(std::min(digits, 9)));
        for (int k = 9; k < digits; ++k) frac += static_cast<char>('0' + rng.in(0, 9));
        text += "." + frac;
        std::int64_t kept = 0;
        for (int k = 0; k < 9; ++k) kept = kept * 10 + (k < static_cast<int>(frac.size()) ? frac[k] - '0' : 0);
        want.ns = t.ns = t.ns - t.ns % kNsPerSec + kept;
      }
      if (shape >= 0) {
        switch (rng.in(0, 2)) {
          case 0: break;
          case 1: text += "Z"; break;
          default: {
            const std::int64_t h = rng.in(0, 23), m = rng.in(0, 59);
            const bool west = rng.one_in(2);
            text += (west ? "-" : "+") + two(h) + ":" + two(m);
            want = t.plus_ns((west ? 1 : -1) * (h * 3600 + m * 60) * kNsPerSec);
            break;
          }
        }
      }
    }
    const std::string lit = in_quotes(text);
    const std::string sql = "SELECT datetime(" + lit + ", 'subsec'), julianday(" + lit + "), unixepoch(" + lit +
                            "), date(" + lit + "), time(" + lit + ")";
    const auto r = row(sql);
    if (!r || r->size() != 5) continue;
    const Instant ms_want{want.days, want.ns - want.ns % kNsPerMs};
    check(jd_text ? text_jd : form >= 7 ? timed : dated, sql, (*r)[0], answer("datetime", ms_want, true));
    check_julian(julian, sql, (*r)[1], want);
    check(epoch, sql, (*r)[2], std::to_string(want.unix_seconds()));
    check(parts, sql, (*r)[3], answer("date", want, false));
    check(parts, sql, (*r)[4], answer("time", want, false));
  }
  report(seed, {&dated, &timed, &text_jd, &julian, &epoch, &parts});
}

// Every conversion with every flag, alone and among literal text, over
// years 0 to 9999 with the days around New Year (where the week numbers
// turn) drawn often.
TEST_F(DateFunctions, StrftimeConversions) {
  const std::uint64_t seed = 5102;
  Tally single{"one conversion"}, mixed{"several conversions and text"}, julian{"%J"};
  Rng rng{seed};
  static constexpr const char* kLiterals[] = {"", "-", ":", " ", "  ", "x", "T", "\xc3\xa9", "\t", "[", "%%"};
  static constexpr const char* kFlags[] = {"", "", "", "-", "0", "_"};
  for (int i = 0; i < cases_; ++i) {
    Instant t = random_instant(rng, 0, 9999);
    if (rng.one_in(3)) {
      // December 25 to January 7.
      const int y = static_cast<int>(rng.in(0, 9998));
      t.days = days_of(y, 12, 25) + rng.in(0, 13);
    }
    const bool several = rng.one_in(2);
    std::string format;
    const int n = several ? static_cast<int>(rng.in(2, 6)) : 1;
    for (int k = 0; k < n; ++k) {
      if (several) format += rng.pick(kLiterals);
      format += "%" + std::string(rng.pick(kFlags)) + kConversions[rng.in(0, sizeof kConversions - 2)];
    }
    if (several) format += rng.pick(kLiterals);
    const std::string lit = in_quotes(datetime_text(t, true));
    const std::string sql = "SELECT strftime('" + format + "', " + lit + ")";
    const auto r = row(sql);
    if (!r || r->size() != 1) continue;
    check(several ? mixed : single, sql, (*r)[0], answer("strftime", t, false, format));

    // %J: nine decimals of the Julian day (of the double, so the last may
    // differ by the double's rounding), padded to 19 by the flag.
    const char* flag = rng.pick(kFlags);
    const std::string jd_sql = "SELECT strftime('%" + std::string(flag) + "J', " + lit + ")";
    const auto j = row(jd_sql);
    if (!j || j->size() != 1) continue;
    const std::string got = render((*j)[0]);
    const long double jd = julian_day(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9Lf", jd);
    std::string want = buf;
    const std::string inner = got.size() >= 2 ? got.substr(1, got.size() - 2) : got;
    std::string digits = inner;
    const char fill = *flag == '0' ? '0' : *flag == '_' ? ' ' : 0;
    bool shape_ok = true;
    if (fill) {
      shape_ok = inner.size() == std::max<std::size_t>(19, want.size());
      const std::size_t lead = inner.find_first_not_of(fill);
      digits = lead == std::string::npos ? "" : inner.substr(lead);
    }
    const std::size_t point = digits.find('.');
    const bool ok = shape_ok && point != std::string::npos && digits.size() - point == 10 &&
                    std::fabs(std::strtold(digits.c_str(), nullptr) - jd) <= 1e-9L;
    check(julian, jd_sql, ok, got, "'" + want + "' padded to 19 by the flag");
  }
  report(seed, {&single, &mixed, &julian});
}

// Negative years and years past 9999 (reached by modifiers) in every
// conversion that writes a year or counts days.
TEST_F(DateFunctions, StrftimeOfOtherYears) {
  const std::uint64_t seed = 5103;
  Tally tally{"strftime of years -9999 to -1"};
  Rng rng{seed};
  static constexpr const char* kFormats[] = {"%Y-%m-%d %H:%M:%S", "%F %T", "%G-W%V-%u", "%j %U %W %w",
                                             "%s", "%Y|%e|%k|%l|%I|%p", "%f %R"};
  for (int i = 0; i < cases_ / 3; ++i) {
    const Instant t = random_instant(rng, -9999, -1);
    const std::string format = rng.pick(kFormats);
    const std::string sql = "SELECT strftime('" + format + "', " + in_quotes(datetime_text(t, true)) + ")";
    const auto r = row(sql);
    if (!r || r->size() != 1) continue;
    check(tally, sql, (*r)[0], answer("strftime", t, false, format));
  }
  report(seed, {&tally});
}

// Chains of up to five modifiers: counts of every unit (a fraction is no
// count), months and years with the day cut or carried as 'floor' and
// 'ceiling' (which also govern the modifier just before them) say, time
// and date offsets, starts of day, month and year, weekdays, subsec, and
// modifiers that fail.
TEST_F(DateFunctions, ModifierChains) {
  const std::uint64_t seed = 5104;
  Tally tallies[4] = {{"date(T, mods)"}, {"time(T, mods)"}, {"datetime(T, mods)"}, {"strftime('%F %T %j %W', T, mods)"}};
  Tally julian{"julianday(T, mods)"};
  static constexpr const char* kFunctions[] = {"date", "time", "datetime", "strftime"};
  Rng rng{seed};
  for (int i = 0; i < cases_; ++i) {
    // A tenth of them near the end of the range, a tenth before year 0.
    const Instant start = rng.one_in(10)   ? random_instant(rng, 9990, 9999)
                          : rng.one_in(9) ? random_instant(rng, -500, -1)
                                          : random_instant(rng, 0, 9999);
    std::vector<Modifier> mods;
    const int n = static_cast<int>(rng.in(1, 5));
    for (int k = 0; k < n; ++k) mods.push_back(random_modifier(rng));
    const Model x = applied(start, mods);
    const int function = static_cast<int>(rng.in(0, 4));
    std::string sql = "SELECT " + std::string(function == 4 ? "julianday" : kFunctions[function]) + "(" +
                      (function == 3 ? "'%F %T %j %W', " : "") + in_quotes(datetime_text(start, true));
    for (const Modifier& m : mods) sql += ", " + in_quotes(m.text);
    sql += ")";
    const auto r = row(sql);
    if (!r || r->size() != 1) continue;
    if (function == 4) {
      if (x.failed || x.t.after(kEnd)) check(julian, sql, (*r)[0], "''");
      else check_julian(julian, sql, (*r)[0], x.t);
      continue;
    }
    const std::string want =
        x.failed ? "''" : answer(kFunctions[function], x.t, x.subsec, function == 3 ? "%F %T %j %W" : "");
    check(tallies[function], sql, (*r)[0], want);
  }
  report(seed, {&tallies[0], &tallies[1], &tallies[2], &tallies[3], &julian});
}

// Numbers: integers and reals as Julian days (0 to 5373484.5, the ends
// included), and, after 'unixepoch' or 'auto', as Unix times across the
// whole calendar, up to and past the ends of their ranges; both as literals
// and as bound values.
TEST_F(DateFunctions, NumbersAsTimes) {
  const std::uint64_t seed = 5105;
  Tally jd_int{"datetime(integer Julian day)"}, jd_real{"datetime(real Julian day, 'subsec')"},
      unix_int{"datetime(integer, 'unixepoch')"}, unix_real{"datetime(real, 'unixepoch', 'subsec')"},
      automatic{"datetime(x, 'auto', 'subsec')"}, bound{"the same, bound"};
  Rng rng{seed};
  constexpr std::int64_t kMinUnix = -210'866'760'000, kMaxUnix = 253'402'300'799;
  const std::int64_t first_day = days_of(-32000, 1, 1);
  for (int i = 0; i < cases_; ++i) {
    const int kind = static_cast<int>(rng.in(0, 4));
    std::string sql;
    std::string want;
    Value param;
    Tally* tally = nullptr;
    switch (kind) {
      case 0: {
        const std::int64_t jd = rng.one_in(5) ? rng.pick({-1, 0, 1, 5373483, 5373484, 5373485}) : rng.in(0, 5373484);
        sql = "SELECT datetime(" + std::to_string(jd) + ")";
        param = Value{jd};
        want = jd < 0 || jd > 5373484 ? "''" : answer("datetime", from_julian_ms(jd * 86'400'000), false);
        tally = &jd_int;
        break;
      }
      case 1: {
        double jd = static_cast<double>(rng.in(0, 5373484)) + static_cast<double>(rng.next() >> 11) * 0x1p-53;
        if (rng.one_in(5)) jd = rng.pick({0.0, 1e-9, 5373484.4999999, 5373484.5, -0.0, -1e-9, 5373484.49999999});
        sql = "SELECT datetime(" + real_text(jd) + ", 'subsec')";
        param = Value{jd};
        want = jd < 0 || jd >= 5373484.5 ? "''" : answer("datetime", from_julian_real(jd), true);
        tally = &jd_real;
        break;
      }
      case 2: {
        // Back to year -32000, as far as <chrono> reaches; 'unixepoch' reads
        // a Julian day number as Unix seconds too.
        std::int64_t s = rng.in(first_day * 86400, kMaxUnix);
        if (rng.one_in(5)) s = kMaxUnix + rng.in(-2, 2);
        if (rng.one_in(5)) s = rng.in(-1000, 5373484);
        const bool huge = rng.one_in(8);
        if (huge) s = rng.in(9'000'000'000'000, 9'000'000'000'000'000) * (rng.one_in(2) ? 1 : -1);
        sql = "SELECT datetime(" + std::to_string(s) + ", 'unixepoch')";
        param = Value{s};
        want = huge ? "''" : answer("datetime", Instant{floor_div(s, 86400), floor_mod(s, 86400) * kNsPerSec}, false);
        tally = &unix_int;
        break;
      }
      case 3: {
        double s = static_cast<double>(rng.in(kMinUnix, kMaxUnix)) + static_cast<double>(rng.in(0, 999)) / 1000;
        if (rng.one_in(6)) s = std::ldexp(1.0, 53) + static_cast<double>(rng.in(-4, 4)) * (rng.one_in(2) ? 1 : -1);
        if (rng.one_in(6)) s = static_cast<double>(kMaxUnix) + rng.pick({0.0, 0.5, 0.999, 0.9996, 1.0, -0.25});
        sql = "SELECT datetime(" + real_text(s) + ", 'unixepoch', 'subsec')";
        param = Value{s};
        want = std::fabs(s) > 1e14 ? "''" : answer("datetime", from_unix_real(s), true);
        tally = &unix_real;
        break;
      }
      default: {
        double s = static_cast<double>(rng.in(kMinUnix - 1000, kMaxUnix + 1000)) +
                   (rng.one_in(2) ? static_cast<double>(rng.in(0, 999)) / 1000 : 0.0);
        if (rng.one_in(5)) s = rng.pick({-210866760000.0, -210866760000.5, -210866760001.0, 253402300799.0,
                                         253402300799.5, 253402300800.0, 5373484.5, 5373484.25, -0.5});
        sql = "SELECT datetime(" + real_text(s) + ", 'auto', 'subsec')";
        param = Value{s};
        if (s >= 0 && s < 5373484.5) want = answer("datetime", from_julian_real(s), true);
        else if (s < kMinUnix || s > kMaxUnix) want = "''";
        else want = answer("datetime", from_unix_real(s), true);
        tally = &automatic;
        break;
      }
    }
    const std::string got_literal = one(sql);
    check(*tally, sql, got_literal == want, got_literal, want);
    // The value bound in place of the literal.
    std::string bound_sql = sql;
    const std::size_t open = bound_sql.find('(') + 1;
    bound_sql.replace(open, bound_sql.find_first_of(",)", open) - open, "?");
    const std::string got = one(bound_sql, {param});
    check(bound, bound_sql + " with " + render(param), got == want, got, want);
  }
  report(seed, {&jd_int, &jd_real, &unix_int, &unix_real, &automatic, &bound});
}

// 'unixepoch' and 'julianday' read the input number anew, so they stand
// before any modifier that moves the time: after one, the number read anew
// would silently drop the move, and the answer is the empty text.
TEST_F(DateFunctions, NumbersReadAnew) {
  const std::uint64_t seed = 5108;
  Tally first{"x, 'unixepoch' | 'julianday', mods"}, later{"x, mods, 'unixepoch' | 'julianday', mods"};
  Rng rng{seed};
  for (int i = 0; i < cases_; ++i) {
    const bool integer = rng.one_in(2);
    const std::int64_t whole = rng.in(0, integer ? 5373484 : 5373483);
    const double x = integer ? static_cast<double>(whole) : static_cast<double>(whole) + rng.in(0, 999) / 1000.0;
    const Instant as_julian = from_julian_real(x);
    std::vector<Modifier> mods;
    const int n = static_cast<int>(rng.in(0, 3));
    while (static_cast<int>(mods.size()) < n) {
      Modifier m = random_modifier(rng);
      if (m.text != "unixepoch" && m.text != "julianday") mods.push_back(std::move(m));
    }
    const std::size_t at = static_cast<std::size_t>(rng.in(0, n));
    const bool as_unix = rng.one_in(2);
    Modifier again;
    again.text = as_unix ? "unixepoch" : "julianday";
    again.apply = [=](Model& m) {
      if (m.t.after(as_julian) || as_julian.after(m.t)) m.failed = true;
      else m.t = as_unix ? from_unix_real(x) : as_julian;
    };
    mods.insert(mods.begin() + static_cast<std::ptrdiff_t>(at), again);
    const Model model = applied(as_julian, mods);
    std::string sql = "SELECT datetime(" + (integer ? std::to_string(whole) : real_text(x));
    for (const Modifier& m : mods) sql += ", " + in_quotes(m.text);
    sql += ", 'subsec')";
    const std::string got = one(sql);
    const std::string want = model.failed ? "''" : answer("datetime", model.t, true);
    check(at == 0 ? first : later, sql, got == want, got, want);
  }
  report(seed, {&first, &later});
}

// 'localtime' and 'utc' under a fixed zone without daylight saving: the
// offset added once however often 'localtime' is given, and taken away
// again by 'utc'.
TEST_F(DateFunctions, FixedLocalZone) {
  const std::uint64_t seed = 5106;
  Tally local{"datetime(T, 'localtime')"}, back{"datetime(T, 'localtime', ..., 'utc')"}, utc{"datetime(T, 'utc')"};
  const LocalZone zone("<+0530>-05:30");
  Rng rng{seed};
  constexpr std::int64_t kOffset = (5 * 3600 + 30 * 60) * kNsPerSec;
  for (int i = 0; i < cases_ / 3; ++i) {
    const Instant t = random_instant(rng, 1, 9998);
    const std::string lit = in_quotes(datetime_text(t, true));
    const int repeats = static_cast<int>(rng.in(1, 3));
    std::string locals;
    for (int k = 0; k < repeats; ++k) locals += ", 'localtime'";
    const std::string sql_local = "SELECT datetime(" + lit + locals + ", 'subsec')";
    const std::string got_local = one(sql_local), want_local = answer("datetime", t.plus_ns(kOffset), true);
    check(local, sql_local, got_local == want_local, got_local, want_local);
    const std::string sql_back = "SELECT datetime(" + lit + locals + ", '+1 hour', 'utc', 'utc', 'subsec')";
    const std::string want_back = answer("datetime", t.plus_ns(3600 * kNsPerSec), true);
    const std::string got_back = one(sql_back);
    check(back, sql_back, got_back == want_back, got_back, want_back);
    const std::string sql_utc = "SELECT datetime(" + lit + ", 'utc', 'subsec')";
    const std::string got_utc = one(sql_utc);
    check(utc, sql_utc, got_utc == answer("datetime", t, true), got_utc, answer("datetime", t, true));
  }
  report(seed, {&local, &back, &utc});
}

// A zone with daylight saving by a fixed rule (UTC-5, and UTC-4 from the
// second Sunday of March at 02:00 to the first Sunday of November at 02:00
// local time): 'localtime' takes the offset in force at the instant, and
// 'utc' takes a local time back only when exactly one instant shows it; one
// in the hour skipped in March or repeated in November gives the empty text.
TEST_F(DateFunctions, DaylightSavingZone) {
  const std::uint64_t seed = 5107;
  Tally local{"datetime(T, 'localtime')"}, back{"datetime(L, 'localtime', 'utc') for local L"};
  const LocalZone zone("EST5EDT,M3.2.0,M11.1.0");
  constexpr std::int64_t kHour = 3600 * kNsPerSec;
  // The offset in force at a UTC instant, in hours.
  const auto offset_at = [](Instant t) -> std::int64_t {
    const chr::year y = date_of(t.days).year();
    const std::int64_t start = days_of(chr::year_month_day{chr::sys_days{y / chr::March / chr::Sunday[2]}});
    const std::int64_t end = days_of(chr::year_month_day{chr::sys_days{y / chr::November / chr::Sunday[1]}});
    const Instant from{start, 7 * kHour}, until{end, 6 * kHour};  // 02:00 EST, 02:00 EDT
    return !from.after(t) && until.after(t) ? -4 : -5;
  };
  Rng rng{seed};
  for (int i = 0; i < cases_ / 3; ++i) {
    // The C library applies a zone's rule only from 1970 on.
    Instant t = random_instant(rng, 1971, 9998);
    if (rng.one_in(2)) {
      // Within a day of a change.
      const chr::year y{year_of(t.days)};
      const std::int64_t day =
          days_of(chr::year_month_day{chr::sys_days{rng.one_in(2) ? y / chr::March / chr::Sunday[2]
                                                                   : y / chr::November / chr::Sunday[1]}});
      t = Instant{day, 0}.plus_ns(rng.in(-24, 24) * kHour / 2 + rng.in(0, kHour / 2 / kNsPerMs) * kNsPerMs);
    }
    const std::string sql_local = "SELECT datetime(" + in_quotes(datetime_text(t, true)) + ", 'localtime', 'subsec')";
    const std::string got_local = one(sql_local);
    const std::string want_local = answer("datetime", t.plus_ns(offset_at(t) * kHour), true);
    check(local, sql_local, got_local == want_local, got_local, want_local);

    // The same fields as a local time: 'localtime' marks the time local,
    // and taking away the offset it added leaves the fields for 'utc'.
    std::vector<Instant> instants;
    for (const std::int64_t h : {-5, -4}) {
      const Instant u = t.plus_ns(-h * kHour);
      if (offset_at(u) == h) instants.push_back(u);
    }
    const std::string sql = "SELECT datetime(" + in_quotes(datetime_text(t, true)) + ", 'localtime', '+" +
                            std::to_string(-offset_at(t)) + " hours', 'utc', 'subsec')";
    const std::string got = one(sql);
    const std::string want = instants.size() == 1 ? answer("datetime", instants[0], true) : "''";
    check(back, sql, got == want, got, want);
  }
  report(seed, {&local, &back});
}

// Inputs that name no time, and arguments that are no modifier.
TEST_F(DateFunctions, NoTime) {
  static constexpr std::pair<const char*, const char*> kCases[] = {
      {"SELECT date(NULL), time(NULL), julianday(NULL), unixepoch(NULL)", "''|''|''|''"},
      {"SELECT strftime(NULL, '2024-01-01'), strftime(x'25', '2024-01-01'), strftime('%Y', NULL)", "NULL|NULL|''"},
      {"SELECT date('2023-02-29'), date('2024-13-01'), date('2024-00-10'), date('2024-04-31')", "''|''|''|''"},
      {"SELECT time('24:00'), time('12:60'), time('12:00:61'), time('12:00:00.')", "''|''|''|''"},
      {"SELECT datetime('2024-01-01 12:00+24:00'), datetime('2024-01-01 12:00+01:60')", "''|''"},
      {"SELECT datetime('2024-01-01T12:00z'), datetime('2024-01-01ZZ'), datetime('2024-01-01Z')", "''|''|''"},
      {"SELECT date(x'323032342d30312d3031'), date('2024-01-01', 1), date('2024-01-01', NULL)", "''|''|''"},
      {"SELECT date(5373485), date(-1), date(5373484.5), date('5373484.5'), date('nan'), date('inf')",
       "''|''|''|''|''|''"},
      {"SELECT date('2024-01-01', '+1.5 days'), date('2024-01-01', '1e3 days'), date('2024-01-01', 'weekday -1')",
       "''|''|''"},
      {"SELECT date('2024-01-01', '+99999999999999999999 days'), date('2024-01-01', '+9223372036854775807 days')",
       "''|''"},
      {"SELECT datetime(9007199254740993, 'unixepoch'), datetime(9007199254740992.0, 'auto')", "''|''"},
      {"SELECT datetime(1e300, 'unixepoch'), datetime(-1e300, 'unixepoch'), datetime(1e300)", "''|''|''"},
      {"SELECT datetime('1700000000', 'unixepoch'), datetime('2451545', 'auto', 'unixepoch')", "''|''"},
      {"SELECT timediff(NULL, '2024-01-01'), timediff('2024-01-01', 'x')", "NULL|NULL"},
      {"SELECT strftime('%Q', '2024-01-01'), strftime('%-F', '2024-01-01'), strftime('%', '2024-01-01'), "
       "strftime('%_', '2024-01-01'), strftime('%.3f', '2024-01-01'), strftime('%0T', '2024-01-01')",
       "''|''|''|''|''|''"},
  };
  for (const auto& [sql, want] : kCases) EXPECT_EQ(q(*conn_, sql), want) << sql;
}

}  // namespace
}  // namespace quern
