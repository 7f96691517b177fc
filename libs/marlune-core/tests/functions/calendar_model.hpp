#pragma once
// The proleptic Gregorian calendar of <chrono>, which the engine's code
// does not use, for the generated checks of the date and time functions:
// day counts and dates, month shifts with the day cut or carried, dates
// written as the functions write them, and a random sequence that is the
// same on every standard library.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace calendar_model {

namespace chr = std::chrono;

// The same sequence on every standard library, which <random>'s
// distributions do not promise.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  std::int64_t in(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool one_in(std::uint64_t n) { return next() % n == 0; }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[next() % N];
  }
};

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

inline std::int64_t days_of(chr::year_month_day d) { return chr::sys_days{d}.time_since_epoch().count(); }
inline std::int64_t days_of(int y, unsigned m, unsigned d) {
  return days_of(chr::year{y} / chr::month{m} / chr::day{d});
}
inline chr::year_month_day date_of(std::int64_t days) { return chr::year_month_day{chr::sys_days{chr::days{days}}}; }

// Years 0 to 9999 with four digits, others with a sign and at least four.
inline std::string date_text(chr::year_month_day d) {
  const int y = static_cast<int>(d.year());
  char buf[32];
  if (y >= 0 && y <= 9999) std::snprintf(buf, sizeof buf, "%04d", y);
  else std::snprintf(buf, sizeof buf, "%c%04d", y < 0 ? '-' : '+', std::abs(y));
  std::string out = buf;
  std::snprintf(buf, sizeof buf, "-%02u-%02u", static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return out + buf;
}

// Whether a double is the nearest or a neighbour of the nearest to x.
inline bool faithful(double got, long double x) {
  const double near = static_cast<double>(x);
  return got == near || got == std::nextafter(near, HUGE_VAL) || got == std::nextafter(near, -HUGE_VAL);
}

// A month and year shift as <chrono> does it, the day then put back into
// range: cut to the month's last day (floor) or carried past it (ceiling).
inline chr::sys_days shifted(chr::year_month_day d, std::int64_t months, bool floor) {
  const chr::year_month_day moved = d + chr::months{months};
  if (moved.ok()) return moved;
  const chr::year_month_day_last last{moved.year(), chr::month_day_last{moved.month()}};
  if (floor) return last;
  return chr::sys_days{last} + chr::days{static_cast<unsigned>(d.day()) - static_cast<unsigned>(last.day())};
}

}  // namespace calendar_model
