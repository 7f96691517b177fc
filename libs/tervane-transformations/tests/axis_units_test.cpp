// Axis swap and unit conversion.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "step_params.hpp"
#include "tervane_transformations/conversions.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations {
namespace {

using conversions::unitconvert::from_mjd;
using conversions::unitconvert::TimeUnit;
using conversions::unitconvert::to_mjd;
using internal::Xyzt;
using testing::build_error;
using testing::build_step;

// Four different magnitudes, so a wrong swap or a lost sign cannot give the expected result by
// chance.
const Xyzt kProbe{1, 2, 4, 8};

TEST(AxisSwap, Permutations) {
  struct Case {
    const char* params;
    Xyzt forward;
  };
  // An order of two or three entries leaves the remaining coordinates in place. The axis letters
  // work the same way: "wsd" names west, south and down, the opposites of "enu", so it negates the
  // first three values and keeps the time.
  const Case cases[] = {
      {"order=2,1", {2, 1, 4, 8}},     {"order=-2,1", {-2, 1, 4, 8}},   {"order=2,-1", {2, -1, 4, 8}},
      {"order=1,2,3,4", {1, 2, 4, 8}}, {"order=1,2,-3", {1, 2, -4, 8}}, {"order=4,3,2,1", {8, 4, 2, 1}},
      {"order=+2,1", {2, 1, 4, 8}}, {"axis=neu", {2, 1, 4, 8}},      {"axis=enu", {1, 2, 4, 8}},
      {"axis=wsd", {-1, -2, -4, 8}},   {"axis=une", {4, 2, 1, 8}},
  };
  for (const Case& c : cases) {
    auto s = build_step("axisswap", c.params);
    ASSERT_TRUE(s) << c.params;
    EXPECT_EQ(*s->op->forward_4d(kProbe), c.forward) << c.params;
    // Exact comparison is right here, since swapping and negating do not round.
    EXPECT_EQ(*s->op->inverse_4d(c.forward), kProbe) << c.params;
  }
}

TEST(AxisSwap, BadParameters) {
  EXPECT_EQ(build_error("axisswap", ""), ProjError::MissingParameter);
  // Giving both order and axis reports the same error as giving neither.
  EXPECT_EQ(build_error("axisswap", "order=2,1 axis=neu"), ProjError::MissingParameter);
  // The number 4294967298 is 2^32 + 2: cut to 32 bits it would read as the valid axis 2, so it
  // must be refused before any narrowing. The other entries cover repeated axes, lists of the
  // wrong length, empty or trailing characters, unknown or upper-case letters, and keys without a
  // value.
  for (const char* params : {"order=3,1", "order=0,1", "order=5,1", "order=1,2,3,4,1", "order=1,,2", "order=1",
                             "order=1,1", "order", "order=1,2x", "order=-,1", "order=4294967298,1", "axis=nnu",
                             "axis=enux", "axis=en", "axis=enz", "axis=ENU", "axis"})
    EXPECT_EQ(build_error("axisswap", params), ProjError::IllegalParameterValue) << params;
}

TEST(AxisSwap, OnlyFourDimensionalSlots) {
  auto s = build_step("axisswap", "order=2,1");
  // The two directions report an absent slot differently: InvalidOperation going forward,
  // NoInverse going back.
  EXPECT_EQ(s->op->forward_3d({1, 2, 3}).error(), ProjError::InvalidOperation);
  EXPECT_EQ(s->op->inverse_2d(1, 2).error(), ProjError::NoInverse);
}

TEST(UnitConvert, Factors) {
  auto km = build_step("unitconvert", "xy_in=m xy_out=km z_in=ft z_out=m");
  ASSERT_TRUE(km);
  const Xyzt out = *km->op->forward_4d({1500, -2500, 10, 7});
  EXPECT_EQ(out, (Xyzt{1.5, -2.5, 10 * 0.3048, 7}));
  const Xyzt back = *km->op->inverse_4d(out);
  // Going back may round in the last place, hence the tolerant comparison, unlike the forward
  // check.
  EXPECT_DOUBLE_EQ(back[0], 1500);
  EXPECT_DOUBLE_EQ(back[2], 10);

  auto rad = build_step("unitconvert", "xy_in=deg xy_out=rad");
  ASSERT_TRUE(rad);
  EXPECT_EQ((*rad->op->forward_2d(1, 2))[1], 2 * 0.017453292519943295);
  EXPECT_EQ(rad->left, IoUnits::Degrees);
  EXPECT_EQ(rad->right, IoUnits::Radians);

  // A bare number is a factor of no declared kind, so its side is Whatever and it may be paired
  // with degrees, whereas metres with degrees is refused. The input is multiplied by 2 and divided
  // by the radians in a degree.
  auto number = build_step("unitconvert", "xy_in=2 xy_out=deg");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->left, IoUnits::Whatever);
  EXPECT_EQ(number->right, IoUnits::Degrees);
  EXPECT_EQ((*number->op->forward_3d({1, 1, 1}))[0], 2 / 0.017453292519943295);
}

TEST(UnitConvert, BadUnits) {
  // A factor must be finite and not zero, because one direction divides by it; "-0" counts as
  // zero. Unit names are matched exactly, so "MJD" fails where "mjd" works, and linear units
  // cannot be mixed with angular ones.
  for (const char* params : {"xy_in=m xy_out=deg", "z_in=rad z_out=ft", "xy_in=0", "xy_in=inf", "xy_in=nan",
                             "xy_in=metre", "xy_in", "z_out=-0", "t_in=years", "t_out=MJD", "t_in"})
    EXPECT_EQ(build_error("unitconvert", params), ProjError::IllegalParameterValue) << params;
}

TEST(UnitConvert, TimeScales) {
  struct Case {
    const char* params;
    double in;
    double out;
  };
  // MJD 0 is 17 November 1858, the 321st day of that year, which is why 1858.0 gives -320 and MJD
  // 0 gives 1858 + 320/365. Half of the leap year 2000 is 183 days. A year as far out as 20000
  // gives 0 instead of an error. Dates round to the nearest day, so 51603.4 is still 29 February
  // and 51603.5 is 1 March. When one of t_in and t_out is missing, that side is MJD, as the last
  // two cases show.
  const Case cases[] = {
      {"t_in=decimalyear t_out=mjd", 2000.0, 51544},
      {"t_in=decimalyear t_out=mjd", 20000.0, 0},
      {"t_in=decimalyear t_out=mjd", 1858.0, -320},
      {"t_in=decimalyear t_out=mjd", 2000.5, 51544 + 183},
      {"t_in=mjd t_out=yyyymmdd", 51544, 20000101},
      {"t_in=mjd t_out=yyyymmdd", 0, 18581117},
      {"t_in=mjd t_out=yyyymmdd", 51603.4, 20000229},
      {"t_in=mjd t_out=yyyymmdd", 51603.5, 20000301},
      {"t_in=gps_week t_out=mjd", 0, 44244},
      {"t_in=gps_week t_out=decimalyear", 0, 1980 + 5.0 / 366},
      {"t_in=yyyymmdd t_out=mjd", 18590101, 45},
      {"t_in=yyyymmdd t_out=mjd", 18581117, 0},
      {"t_in=yyyymmdd t_out=mjd", 20000231, 51603},  // day clamped to the month
      {"t_in=yyyymmdd t_out=mjd", 20001399, 51909},  // month clamped to December
      {"t_in=yyyymmdd t_out=decimalyear", 20240701, 2024 + 182.0 / 366},
      {"t_in=mjd t_out=decimalyear", 0, 1858 + 320.0 / 365},
      {"t_out=decimalyear", 45, 1859},
      {"t_in=yyyymmdd", 19000301, 15079},
  };
  for (const Case& c : cases) {
    auto s = build_step("unitconvert", c.params);
    ASSERT_TRUE(s) << c.params;
    EXPECT_NEAR((*s->op->forward_4d({0, 0, 0, c.in}))[3], c.out, 1e-9) << c.params << ' ' << c.in;
  }
  // The inverse converts back.
  auto s = build_step("unitconvert", "t_in=yyyymmdd t_out=decimalyear");
  // Exact although the input is a rounded fraction, because the date is rounded to a whole day.
  EXPECT_EQ((*s->op->inverse_4d({0, 0, 0, 2024 + 182.0 / 366}))[3], 20240701);
}

TEST(UnitConvert, CalendarRoundTripsOverCenturies) {
  // Covers roughly the years 1311 to 2406. The step of 997 days is no multiple of a week or a
  // year, so the samples fall on varying months and days, in leap and common years.
  for (double m = -200000; m <= 200000; m += 997) {
    const double date = from_mjd(TimeUnit::YyyyMmDd, m);
    EXPECT_EQ(to_mjd(TimeUnit::YyyyMmDd, date), m) << m << ' ' << date;
    const double year = from_mjd(TimeUnit::DecimalYear, m);
    // The round trip through decimal years is checked from MJD 45, which is 1 January 1859,
    // onwards.
    if (m >= 45) {
      EXPECT_NEAR(to_mjd(TimeUnit::DecimalYear, year), m, 1e-6) << m;
    }
  }
}

// These inputs used to walk the calendar one year at a time (or forever).
TEST(UnitConvert, HugeAndInfiniteTimesFinishAtOnce) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double v : {inf, -inf, nan, 1e300, -1e300, 1e18}) {
    EXPECT_TRUE(std::isnan(from_mjd(TimeUnit::YyyyMmDd, v))) << v;
    EXPECT_TRUE(std::isnan(to_mjd(TimeUnit::YyyyMmDd, v))) << v;
    // Large negative values are left out because they do not give NaN here: negative infinity
    // comes back as itself, as checked after the loop.
    if (v > 0 || std::isnan(v)) {
      EXPECT_TRUE(std::isnan(from_mjd(TimeUnit::DecimalYear, v))) << v;
    }
    // Decimal years out of range, NaN included, become MJD 0, as 20000.0 does in the table of time
    // scales.
    EXPECT_EQ(to_mjd(TimeUnit::DecimalYear, v), 0.0) << v;
  }
  EXPECT_EQ(from_mjd(TimeUnit::DecimalYear, -inf), -inf);
  // Large but resolvable values still convert.
  EXPECT_EQ(to_mjd(TimeUnit::YyyyMmDd, from_mjd(TimeUnit::YyyyMmDd, 1e12)), 1e12);
  // An estimate from the mean Gregorian year: 1858.88 is MJD 0 as a decimal year. It ignores where
  // the leap days fall, hence the tolerance of a whole year.
  EXPECT_NEAR(from_mjd(TimeUnit::DecimalYear, 1e12), 1858.88 + 1e12 / 365.2425, 1.0);
  // In a step a time that is not finite is "no time" and passes unchanged:
  // converting it would make a date of it.
  auto s = build_step("unitconvert", "t_in=decimalyear t_out=yyyymmdd");
  EXPECT_EQ((*s->op->inverse_4d({0, 0, 0, inf}))[3], inf);
  EXPECT_EQ((*s->op->forward_4d({0, 0, 0, inf}))[3], inf);
  EXPECT_TRUE(std::isnan((*s->op->forward_4d({0, 0, 0, nan}))[3]));
  // A finite time in the same step still converts: half of 366 days is 183, and 183 days after 1
  // January 2020 is 2 July.
  EXPECT_EQ((*s->op->forward_4d({0, 0, 0, 2020.5}))[3], 20200702.0);
}

}  // namespace
}  // namespace tervane_transformations
