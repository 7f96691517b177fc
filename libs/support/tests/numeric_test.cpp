/*
 * Checks the numeric helpers with tables of inputs and exact expected results. The conversions are
 * probed at the limits of their target types, the readers with both accepted and rejected texts,
 * and the writers by comparing whole strings. NaN and negative zero get checks of their own where
 * == cannot tell them apart.
 */
#include "support/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SaturatingCast, ClampsAndMapsNaNToZero) {
  EXPECT_EQ(support::saturating_cast<int>(kNaN), 0);
  EXPECT_EQ(support::saturating_cast<int>(kInf), std::numeric_limits<int>::max());
  EXPECT_EQ(support::saturating_cast<int>(-kInf), std::numeric_limits<int>::min());
  EXPECT_EQ(support::saturating_cast<int>(3.9), 3);
  EXPECT_EQ(support::saturating_cast<int>(-3.9), -3);
  // 2^63 is about 9.22e18, so these values lie just outside the signed 64-bit range; 1.9e19 below
  // likewise exceeds 2^64, about 1.84e19.
  EXPECT_EQ(support::saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(support::saturating_cast<std::int64_t>(-9.3e18), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(support::saturating_cast<std::uint8_t>(300.0), 255);
  EXPECT_EQ(support::saturating_cast<std::uint8_t>(-1.0), 0);
  EXPECT_EQ(support::saturating_cast<std::uint64_t>(1.9e19), std::numeric_limits<std::uint64_t>::max());
  // The lower bound test catches this before truncation: -0.5 is below 0, so the minimum, 0, is
  // returned.
  EXPECT_EQ(support::saturating_cast<std::size_t>(-0.5), 0u);
}

// Out-of-range texts are settled by decimal magnitude: integer digits, minus the position of the
// first nonzero digit, plus the exponent. 1e400 gives 1 - 0 + 400 = 401, so infinity; 1e-400 gives
// -399, so zero.
TEST(ParseF64, AcceptsTheDecimalGrammarAndWords) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"1", 1.0},       {"+1.5", 1.5},   {"-.5", -0.5},     {"5.", 5.0},
      {"1e5", 1e5},     {"1E-2", 0.01},  {"+2.5e+3", 2500}, {"inf", kInf},
      {"-Infinity", -kInf}, {"INF", kInf}, {"1e400", kInf}, {"-1e400", -kInf},
      {"1e-400", 0.0},  {"0.000e999", 0.0},
  };
  for (const auto& c : cases) {
    auto v = support::parse_f64(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.want) << c.text;
  }
  // NaN compares unequal to itself, so it cannot be a row in the table.
  auto n = support::parse_f64("NaN");
  ASSERT_TRUE(n.has_value());
  EXPECT_TRUE(std::isnan(*n));
  // -0.0 == 0.0 holds, so only the sign bit shows that underflow kept the sign.
  EXPECT_TRUE(std::signbit(*support::parse_f64("-1e-400")));
}

TEST(ParseF64, RejectsEverythingElse) {
  // The last text starts with a UTF-8 no-break space. Its literal is split because a hex escape
  // would otherwise take in the following 1 as another digit.
  for (const char* text : {"", "+", "-", ".", "e5", "1e", "1e+", " 1", "1 ", "0x10", "1.2.3",
                           "++1", "infx", "nan1", "1,5", "\xc2\xa0" "1"}) {
    EXPECT_FALSE(support::parse_f64(text).has_value()) << text;
  }
}

TEST(ParseI64, StrictWholeText) {
  EXPECT_EQ(support::parse_i64("+42"), 42);
  EXPECT_EQ(support::parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // std::from_chars reads a minus but no plus, so the parser skips the plus itself and must then
  // refuse "+-1", which would otherwise read as -1. 9223372036854775808 is 2^63, one above the
  // maximum.
  for (const char* text : {"", "+", "+-1", "1.0", " 1", "9223372036854775808", "0x1", "1e3"})
    EXPECT_FALSE(support::parse_i64(text).has_value()) << text;
}

// 1e21 is exactly representable as a double, so its full binary value is also the round number;
// 0.1 + 0.2 needs 17 digits to read back.
TEST(FormatF64, ShortestPositional) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {1.0, "1"},         {-0.0, "-0"},  {0.5, "0.5"},   {298.257223563, "298.257223563"},
      {6378137.0, "6378137"}, {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"},
      {0.1 + 0.2, "0.30000000000000004"}, {kNaN, "NaN"}, {kInf, "inf"}, {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(support::format_f64_shortest(c.v), c.want);
}

}  // namespace

namespace {

TEST(ParseF32, RoundsOnceAtSinglePrecision) {
  // The nearest float to the text, not the float nearest to the nearest
  // double: this value lies just above a halfway point between two floats
  // but its nearest double is exactly on it (ties to even goes down).
  EXPECT_EQ(support::parse_f32("1.00000005960464477550"), 1.00000011920928955078125f);
  EXPECT_EQ(support::parse_f32("+0.1"), 0.1f);
  // The text is slightly above the largest float but rounds to it, so it must not become infinity.
  EXPECT_EQ(support::parse_f32("3.4028235e38"), std::numeric_limits<float>::max());
  EXPECT_EQ(support::parse_f32("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(support::parse_f32("-1e39"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(support::parse_f32("1e-50"), 0.0f);
  EXPECT_EQ(support::parse_f32("1e-40"), 1e-40f);  // subnormal, kept
  EXPECT_TRUE(std::isnan(*support::parse_f32("nan")));
  for (const char* text : {"", ".", "1e", " 1", "0x1", "1,5"})
    EXPECT_FALSE(support::parse_f32(text).has_value()) << text;
}

// The decimal exponent places the point. 123.456 has six digits and exponent 2, so three digits go
// before the point; 1e23 has one digit and gets 23 zeros.
TEST(ShortestDigits, PaddedWithZerosAtEitherPrecision) {
  struct Case {
    double v;
    const char* want;
  } doubles[] = {
      {1e23, "100000000000000000000000"}, {-1.5e-10, "-0.00000000015"}, {123.456, "123.456"},
      {0.0, "0"}, {-0.0, "-0"}, {1e21, "1000000000000000000000"}, {0.1 + 0.2, "0.30000000000000004"},
      {kNaN, "NaN"}, {-kInf, "-inf"},
  };
  for (const auto& c : doubles) {
    std::string s;
    support::append_shortest_digits(s, c.v);
    EXPECT_EQ(s, c.want);
  }
  // Kept as float to select the float overload; widened to double, 0.1f would print as
  // 0.10000000149011612.
  struct FloatCase {
    float v;
    // 1.5e-45f is stored as the smallest subnormal, about 1.4e-45, for which the single digit 1 is
    // enough to read back.
    const char* want;
  } floats[] = {
      {0.1f, "0.1"}, {-3.0f, "-3"}, {2.5f, "2.5"}, {1e-7f, "0.0000001"}, {1e20f, "100000000000000000000"},
      {3e10f, "30000000000"}, {16777216.0f, "16777216"}, {1.5e-45f, "0.000000000000000000000000000000000000000000001"},
      {std::numeric_limits<float>::infinity(), "inf"}, {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : floats) {
    std::string s;
    support::append_shortest_digits(s, c.v);
    EXPECT_EQ(s, c.want);
  }
}

}  // namespace
