/*
 * Checks the readers that turn angles written as text or packed into decimal digits into plain
 * numbers. dmstor takes a whole text and gives radians, while parse_leading_f64 takes only the
 * numeric beginning and reports its length. The sexagesimal functions split the digits of a number
 * into degrees, minutes and seconds and give arcseconds or degrees. Many comparisons are exact on
 * purpose, because digits as written must not pick up binary rounding.
 */
#include "tervane_core/dms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tervane_core {
namespace {

// pi / 180 as a double. The exact comparisons below need the same factor, bit for bit, as the one
// dmstor applies.
constexpr double kDeg = 0.017453292519943295;

// A failed parse is recorded with its text and yields NaN, which also fails the caller's
// comparison, so the remaining cases still run.
double angle(std::string_view text) {
  auto r = dmstor(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r.has_value() ? *r : std::nan("");
}

TEST(Dmstor, DegreesMinutesSecondsAndHemispheres) {
  // A hemisphere letter decides the sign and overrides a written minus: "-10N" is +10 and "-5e" is
  // +5. An e followed by digits is an exponent, so "1e1d" is 10. Units may be skipped: "10d30\""
  // is 10 degrees and 30 seconds, without minutes.
  struct Case {
    std::string text;
    double degrees;
  } cases[] = {
      {"10", 10},          {"10d", 10},        {"+10D", 10},         {"10\xC2\xB0", 10},
      {"10d30", 10.5},     {"10d30'36", 10.51}, {"30'", 0.5},        {"36\"", 0.01},
      {"-10N", 10},        {"10S", -10},       {"-10", -10},         {"10d30\"", 10 + 30.0 / 3600},
      {"-5e", 5},          {"1e1d", 10},       {"  \t10d\r ", 10}, {"10d30'36\"W", -10.51},
      {"10\xC2\xB0" "30'", 10.5}, {"10dN", 10},  {".5", 0.5},
  };
  for (const auto& c : cases) EXPECT_NEAR(angle(c.text), c.degrees * kDeg, 1e-15) << c.text;
  EXPECT_EQ(angle("10"), 10 * kDeg);
}

TEST(Dmstor, RadiansAreTakenUnchanged) {
  EXPECT_EQ(angle("1.5r"), 1.5);
  // The r suffix turns off the conversion from degrees, but the hemisphere letter after it still
  // sets the sign.
  EXPECT_EQ(angle("1.5rW"), -1.5);
  EXPECT_EQ(angle("1.5R"), 1.5);
}

TEST(Dmstor, PrimeMeridianTexts) {
  EXPECT_GT(angle("2d20'14.025\"E"), 0.0);
  EXPECT_LT(angle("9d07'54.862\"W"), 0.0);
  EXPECT_NEAR(angle("17d40'W"), -(17 + 40.0 / 60) * kDeg, 1e-15);
}

// Only the whole text is an angle: a typo or anything else behind a valid
// beginning is refused, not cut off.
TEST(Dmstor, RejectsMalformedTexts) {
  // Covers repeated or misordered units, incomplete bytes of the degree sign, doubled signs,
  // overflow and the words nan and inf. "\xC2" "10" is written as two literals because a hex
  // escape would otherwise swallow the digits after it.
  for (const char* text : {"10d5d", "5'10d", "10'5'", "d", "-", "+", "x10", "", "   ", "10d5r",
                           "\xC2" "10", "10\xB0", "10\xC2", "\xB0", "10d30'40'", "4O", "12.5.3", "10dxyz",
                           "nan", "inf", "10 20", "5\"3'", "10NN", "1r5", "--5", "+-5", "1e+", "10d-5", "1,5",
                           "1e999", "10d30'36\"x", "10N\xC2\xB0"}) {
    auto r = dmstor(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().kind(), ProjError::IllegalParameterValue) << text;
  }
}

TEST(Dmstor, ReadsLongTextsWhole) {
  // Seventy digits, so a reader working through a short fixed buffer would cut the number and miss
  // the stod value.
  const std::string seventy(70, '1');
  EXPECT_EQ(angle(seventy), std::stod(seventy) * kDeg);
}

TEST(ParseLeadingF64, LongestNumericPrefix) {
  // len counts the characters consumed. An exponent without digits is left to the rest: "1e" gives
  // 1 with length 1, while "1e+2" uses all four characters.
  struct Case {
    const char* text;
    double value;
    std::size_t len;
  } cases[] = {{"12.5abc", 12.5, 4}, {"-.5", -0.5, 3}, {"1e5x", 1e5, 3}, {"1e", 1, 1},
               {"5.", 5, 2},         {"+7", 7, 2},     {"1e+2", 100, 4}, {"2E-1rest", 0.2, 4}};
  for (const auto& c : cases) {
    auto r = parse_leading_f64(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(r->first, c.value) << c.text;
    EXPECT_EQ(r->second, c.len) << c.text;
  }
  for (const char* text : {"+", "", "abc", ".", "-.", "e5"}) EXPECT_FALSE(parse_leading_f64(text)) << text;
}

TEST(DecodeSexagesimal, PackedDegreesMinutesSeconds) {
  // 12.3030 means 12 degrees 30 minutes 30 seconds: 12 + 30/60 + 30/3600 = 12.50833.
  EXPECT_NEAR(decode_sexagesimal_dms(12.3030), 12.508333333333333, 1e-12);
  EXPECT_NEAR(decode_sexagesimal_dms(-0.3), -0.5, 1e-15);
  EXPECT_EQ(decode_sexagesimal_dms(45.0), 45.0);
  EXPECT_NEAR(decode_sexagesimal_dms(10.213045), 10 + 21 / 60.0 + 30.45 / 3600, 1e-12);
}

// Values whose minutes or seconds digits have no exact binary form: taken
// apart arithmetically, 17.4 reads as 17 degrees 39 minutes 99.99 seconds.
TEST(DecodeSexagesimal, DigitsAsWritten) {
  struct Case {
    double packed;
    SexagesimalForm form;
    double arcseconds;
  };
  // Dms packs DD.MMSS, so -17.4 is 17 degrees 40 minutes: 61200 + 2400 = 63600 arcseconds,
  // negated. Dm packs DD.MMm: 10.305 is 10 degrees 30.5 minutes, 37830. DmsIntegral packs
  // DDDMMSS.s: 3015.25 is 30 minutes 15.25 seconds, 1815.25.
  const Case cases[] = {
      {-17.4, SexagesimalForm::Dms, -63600.0},
      {0.4, SexagesimalForm::Dms, 2400.0},
      {10.59, SexagesimalForm::Dms, 39540.0},
      {2.5959, SexagesimalForm::Dms, 7200.0 + 3540.0 + 59.0},
      {0.596, SexagesimalForm::Dms, 3600.0},  // 59'60" carries into the degree
      {0.5960, SexagesimalForm::Dms, 3600.0},
      {-0.0001, SexagesimalForm::Dms, -1.0},
      {12.3030, SexagesimalForm::Dms, 45030.0},
      {45.0, SexagesimalForm::Dms, 162000.0},
      {10.305, SexagesimalForm::Dm, 37830.0},
      {-0.4, SexagesimalForm::Dm, -2400.0},
      {1793000.5, SexagesimalForm::DmsIntegral, 179 * 3600.0 + 1800.0 + 0.5},
      {3015.25, SexagesimalForm::DmsIntegral, 1815.25},
      {-45.0, SexagesimalForm::DmsIntegral, -45.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sexagesimal_arcseconds(c.packed, c.form), c.arcseconds) << c.packed;
    EXPECT_EQ(decode_sexagesimal(c.packed, c.form), c.arcseconds / 3600.0) << c.packed;
  }
  EXPECT_EQ(decode_sexagesimal_dms(-17.4), -63600.0 / 3600.0);
  EXPECT_EQ(sexagesimal_form_of_unit("9110"), SexagesimalForm::Dms);
  EXPECT_EQ(sexagesimal_form_of_unit("9111"), SexagesimalForm::Dm);
  EXPECT_EQ(sexagesimal_form_of_unit("9121"), SexagesimalForm::DmsIntegral);
  EXPECT_EQ(sexagesimal_form_of_unit("9107"), std::nullopt);  // a text representation
  EXPECT_EQ(sexagesimal_form_of_unit("9102"), std::nullopt);
}

TEST(DecodeSexagesimal, NonFiniteGivesNaN) {
  EXPECT_TRUE(std::isnan(decode_sexagesimal_dms(std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(std::isnan(decode_sexagesimal_dms(-std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(std::isnan(decode_sexagesimal_dms(std::nan(""))));
  // Only non-finite input becomes NaN; a huge finite number still gives a finite result.
  EXPECT_TRUE(std::isfinite(decode_sexagesimal_dms(1e300)));
  EXPECT_TRUE(std::isnan(sexagesimal_arcseconds(std::nan(""), SexagesimalForm::DmsIntegral)));
  // The smallest subnormal double must stay next to zero and not be misread as digits.
  EXPECT_LT(decode_sexagesimal(5e-324, SexagesimalForm::Dms), 1e-300);
}

}  // namespace
}  // namespace tervane_core
