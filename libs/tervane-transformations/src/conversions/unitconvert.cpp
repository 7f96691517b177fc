// Rescales horizontal and vertical components between units and converts
// the time component between time scales.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include "tervane_core/units.hpp"
#include "tervane_transformations/conversions.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::conversions::unitconvert {
namespace {

using internal::Xy;
using internal::Xyz;
using internal::Xyzt;
using tervane_core::fail;

// Calendar arithmetic, in the proleptic Gregorian calendar and closed form,
// so that no input, however large, makes it loop. MJD 0 is 17 November 1858.

// Years whose day count still fits exactly in a double with room to spare.
constexpr double kYearLimit = 1e11;
// Just under the days in kYearLimit years (about 3.65e13). Whole numbers of this size are exact in
// a double, and the product with 400 in year_of_mjd stays within 64 bits.
constexpr double kDayLimit = 3.6e13;

// Rounds towards minus infinity where the built-in division cuts towards zero: -1 over 4 gives -1,
// not 0. The leap counts and the year estimate need this for early years and negative day numbers.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::int64_t days_in_year(std::int64_t y) { return is_leap(y) ? 366 : 365; }

// Leap years in [1, y] (negative counts for y < 0 keep the formula uniform).
std::int64_t leaps_through(std::int64_t y) { return floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400); }

// Leap years from 1859 to y - 1; negative (the leap years from y to 1858)
// for earlier years.
std::int64_t leaps_since_1859(std::int64_t y) { return leaps_through(y - 1) - leaps_through(1858); }

// MJD of 1 January of year y: 45 for 1859, -320 for 1858.
std::int64_t mjd_of_new_year(std::int64_t y) { return 365 * y - 678490 + leaps_since_1859(y); }

// The year holding day n (|n| within kDayLimit).
std::int64_t year_of_mjd(std::int64_t n) {
  // 146097 days make 400 Gregorian years exactly; the estimate is off by at
  // most one year either way.
  std::int64_t y = 1858 + floor_div((n + 320) * 400, 146097);
  while (mjd_of_new_year(y) > n) --y;
  while (mjd_of_new_year(y + 1) <= n) ++y;
  // Here the new year of y is at or before n and the next one is after it. For n = 45 the estimate
  // is 1858, and the second loop moves it to 1859.
  return y;
}

constexpr std::int64_t kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The month indexes the table unchecked, so callers must keep it within 1 to 12.
std::int64_t month_length(std::int64_t y, std::int64_t month) {  // month 1..12
  return kMonthLength[month - 1] + (month == 2 && is_leap(y) ? 1 : 0);
}

double decimal_year_to_mjd(double v) {
  // Years beyond 10000 either way, and NaN, give MJD 0 instead of an error.
  if (std::fabs(v) > 10000.0 || std::isnan(v)) return 0.0;
  const double yf = std::floor(v);
  const auto y = support::saturating_cast<std::int64_t>(yf);
  const double n = static_cast<double>(days_in_year(y));
  // New year's day plus the elapsed share of that year's own length: 1859.5 gives 45 + 0.5 * 365 =
  // 227.5.
  return 365.0 * yf - 678490.0 + (v - yf) * n + static_cast<double>(leaps_since_1859(y));
}

double mjd_to_decimal_year(double m) {
  // Before 1 January 1859 every year counts as 365 days. The branches meet at the border: -320
  // gives 1858.0, and 45 gives 1859.0 below.
  if (m < 45.0) return (m + 320.0) / 365.0 + 1858.0;
  // Written as a negation so that NaN fails it too and never reaches the integer cast.
  if (!(m <= kDayLimit)) return std::nan("");
  // Only the year search uses the whole day; the time of day stays in the fraction. Day 227.5
  // finds 1859, and (227.5 - 45) / 365 gives 1859.5.
  const std::int64_t y = year_of_mjd(support::saturating_cast<std::int64_t>(std::floor(m)));
  const double start = static_cast<double>(mjd_of_new_year(y));
  return static_cast<double>(y) + (m - start) / static_cast<double>(days_in_year(y));
}

double yyyymmdd_to_mjd(double v) {
  // Flooring keeps the remainder from going negative, also for years below zero. 20240315 splits
  // into year 2024 and remainder 315, then month 3 and day 15.
  const double yf = std::floor(v / 10000.0);
  if (!(std::fabs(yf) <= kYearLimit)) return std::nan("");
  const double r = v - 10000.0 * yf;
  const double mf = std::floor(r / 100.0);
  // A fraction of a day is dropped here.
  const double df = std::floor(r - 100.0 * mf);
  const auto y = support::saturating_cast<std::int64_t>(yf);
  // Month and day are pulled into range, not refused: month 0 counts as January, and 31 February
  // 2024 as the 29th. The month must be settled first, since it bounds the day and indexes the
  // length table.
  const std::int64_t month = std::clamp<std::int64_t>(support::saturating_cast<std::int64_t>(mf), 1, 12);
  const std::int64_t len = month_length(y, month);
  const std::int64_t day = std::clamp<std::int64_t>(support::saturating_cast<std::int64_t>(df), 1, len);
  std::int64_t day_of_year = day;
  for (std::int64_t m = 1; m < month; ++m) day_of_year += month_length(y, m);
  // The day of the year counts from 1, hence the - 1. For 20240315 it is 31 + 29 + 15 = 75, and
  // 60310 + 75 - 1 gives 60384.
  return static_cast<double>(mjd_of_new_year(y) + day_of_year - 1);
}

double mjd_to_yyyymmdd(double m) {
  // Goes to the nearest day, so a time past noon lands on the next date: 60384.6 gives 20240316.
  const double nf = std::round(m);
  if (!(std::fabs(nf) <= kDayLimit)) return std::nan("");
  const auto n = support::saturating_cast<std::int64_t>(nf);
  const std::int64_t y = year_of_mjd(n);
  std::int64_t month = 1;
  // First day of the current month. The loop adds whole months until n falls inside one: for 60384
  // it moves from 60310 to 60341 and 60370, leaving March and day 15.
  std::int64_t start = mjd_of_new_year(y);
  while (month < 12 && n >= start + month_length(y, month)) start += month_length(y, month++);
  // Years below zero read back correctly because the parser floors: 15 March of year -1 is -9685,
  // which splits into -1 and 315.
  return static_cast<double>(10000 * y + 100 * month + (n - start + 1));
}

enum class UnitKind { None, Linear, Angular };

// The defaults stand for an absent key: a factor of 1 and no kind. The name is filled only for
// angular units, where io_units_of needs it.
struct ResolvedUnit {
  double factor = 1.0;
  UnitKind kind = UnitKind::None;
  std::string_view angular_name;
};

// A unit id of either table, or a plain factor.
ProjResult<ResolvedUnit> resolve_unit(const TransParamLookup& params, std::string_view key) {
  const auto text = params.get_str(key);
  if (!text) return ResolvedUnit{};
  if (const auto* u = tervane_core::find_linear_unit(*text)) return ResolvedUnit{u->factor, UnitKind::Linear, {}};
  if (const auto* u = tervane_core::find_angular_unit(*text)) return ResolvedUnit{u->factor, UnitKind::Angular, u->name};
  const auto v = support::parse_f64(*text);
  // Zero is refused because factors end up as divisors, both between units and in the inverse.
  // Negative factors are accepted.
  if (!v || !std::isfinite(*v) || *v == 0.0) return fail(ProjError::IllegalParameterValue);
  return ResolvedUnit{*v, UnitKind::None, {}};
}

// The two pointers hand the resolved units back to a caller that needs them; the vertical pair
// leaves them null. Factors of 1000 and 1 give 1000, so 5 becomes 5000.
ProjResult<double> factor_between(const TransParamLookup& params, std::string_view in_key, std::string_view out_key,
                                  ResolvedUnit* in_out = nullptr, ResolvedUnit* out_out = nullptr) {
  const ResolvedUnit in = TRY(resolve_unit(params, in_key));
  const ResolvedUnit out = TRY(resolve_unit(params, out_key));
  // Mixing a length with an angle is refused, but a plain number or an absent key has no kind and
  // goes with either.
  if (in.kind != UnitKind::None && out.kind != UnitKind::None && in.kind != out.kind)
    return fail(ProjError::IllegalParameterValue);
  if (in_out) *in_out = in;
  if (out_out) *out_out = out;
  return in.factor / out.factor;
}

// An absent key is a valid answer, an empty optional, while an unknown name is an error. Names
// must match exactly.
ProjResult<std::optional<TimeUnit>> read_time_unit(const TransParamLookup& params, std::string_view key) {
  const auto text = params.get_str(key);
  if (!text) return std::optional<TimeUnit>();
  if (*text == "mjd") return std::optional<TimeUnit>(TimeUnit::Mjd);
  if (*text == "decimalyear") return std::optional<TimeUnit>(TimeUnit::DecimalYear);
  if (*text == "gps_week") return std::optional<TimeUnit>(TimeUnit::GpsWeek);
  if (*text == "yyyymmdd") return std::optional<TimeUnit>(TimeUnit::YyyyMmDd);
  return fail(ProjError::IllegalParameterValue);
}

// Only degrees and radians are reported; other angular units, lengths and plain factors leave the
// units open. The match is on the unit's table name, so renaming an entry there would change the
// result.
IoUnits io_units_of(const ResolvedUnit& u) {
  if (u.kind != UnitKind::Angular) return IoUnits::Whatever;
  if (u.angular_name == "Degree") return IoUnits::Degrees;
  if (u.angular_name == "Radian") return IoUnits::Radians;
  return IoUnits::Whatever;
}

std::string_view time_unit_name(TimeUnit u) {
  switch (u) {
    case TimeUnit::Mjd: return "Mjd";
    case TimeUnit::DecimalYear: return "DecimalYear";
    case TimeUnit::GpsWeek: return "GpsWeek";
    case TimeUnit::YyyyMmDd: return "YyyyMmDd";
  }
  return "";
}

class UnitConvert final : public internal::Step {
 public:
  UnitConvert(double xy_factor, double z_factor, std::optional<TimeUnit> t_in, std::optional<TimeUnit> t_out)
      : xy_factor_(xy_factor), z_factor_(z_factor), t_in_(t_in), t_out_(t_out) {}

  std::string debug() const override {
    auto time = [](const std::optional<TimeUnit>& u) {
      return u ? "Some(" + std::string(time_unit_name(*u)) + ")" : std::string("None");
    };
    return internal::DebugFields("UnitConvert")
        .num("xy_factor", xy_factor_)
        .num("z_factor", z_factor_)
        .text("t_in", time(t_in_))
        .text("t_out", time(t_out_))
        .finish();
  }

  ProjResult<Xy> forward_2d(double x, double y) const override { return Xy{x * xy_factor_, y * xy_factor_}; }
  ProjResult<Xy> inverse_2d(double x, double y) const override { return Xy{x / xy_factor_, y / xy_factor_}; }
  ProjResult<Xyz> forward_3d(Xyz c) const override {
    return Xyz{c[0] * xy_factor_, c[1] * xy_factor_, c[2] * z_factor_};
  }
  ProjResult<Xyz> inverse_3d(Xyz c) const override {
    return Xyz{c[0] / xy_factor_, c[1] / xy_factor_, c[2] / z_factor_};
  }
  // A time that is not finite stands for "no time" and stays as it is: a
  // calendar conversion would make a date of it.
  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    double t = c[3];
    // Time goes through MJD in two steps. With only t_in set the output is MJD; with only t_out
    // set the input is taken as MJD.
    if (t_in_ && std::isfinite(t)) t = to_mjd(*t_in_, t);
    // Tested again because the first step can itself yield NaN for a date out of range.
    if (t_out_ && std::isfinite(t)) t = from_mjd(*t_out_, t);
    return Xyzt{c[0] * xy_factor_, c[1] * xy_factor_, c[2] * z_factor_, t};
  }
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    double t = c[3];
    // The inverse swaps the roles: t_out is read first and t_in written last.
    if (t_out_ && std::isfinite(t)) t = to_mjd(*t_out_, t);
    if (t_in_ && std::isfinite(t)) t = from_mjd(*t_in_, t);
    return Xyzt{c[0] / xy_factor_, c[1] / xy_factor_, c[2] / z_factor_, t};
  }

 private:
  double xy_factor_;
  double z_factor_;
  std::optional<TimeUnit> t_in_;
  std::optional<TimeUnit> t_out_;
};

}  // namespace

double to_mjd(TimeUnit unit, double v) noexcept {
  switch (unit) {
    case TimeUnit::Mjd: return v;
    // Week 0 begins at MJD 44244, and fractions of a week are kept: week 2000 gives 58244, week
    // 0.5 gives 44247.5.
    case TimeUnit::GpsWeek: return 7.0 * v + 44244.0;
    case TimeUnit::DecimalYear: return decimal_year_to_mjd(v);
    case TimeUnit::YyyyMmDd: return yyyymmdd_to_mjd(v);
  }
  return v;
}

double from_mjd(TimeUnit unit, double m) noexcept {
  switch (unit) {
    case TimeUnit::Mjd: return m;
    case TimeUnit::GpsWeek: return (m - 44244.0) / 7.0;
    case TimeUnit::DecimalYear: return mjd_to_decimal_year(m);
    case TimeUnit::YyyyMmDd: return mjd_to_yyyymmdd(m);
  }
  return m;
}

// The horizontal units also decide what the step reports as its input and output units; the
// vertical and time units affect only the values.
ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  ResolvedUnit xy_in;
  ResolvedUnit xy_out;
  const double xy_factor = TRY(factor_between(ctx.params, "xy_in", "xy_out", &xy_in, &xy_out));
  const double z_factor = TRY(factor_between(ctx.params, "z_in", "z_out"));
  const std::optional<TimeUnit> t_in = TRY(read_time_unit(ctx.params, "t_in"));
  const std::optional<TimeUnit> t_out = TRY(read_time_unit(ctx.params, "t_out"));
  return TransBuild{std::make_unique<UnitConvert>(xy_factor, z_factor, t_in, t_out), io_units_of(xy_in),
                    io_units_of(xy_out)};
}

}  // namespace tervane_transformations::conversions::unitconvert
