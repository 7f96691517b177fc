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
  EXPECT_EQ(support::saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(support::saturating_cast<std::int64_t>(-9.3e18), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(support::saturating_cast<std::uint8_t>(300.0), 255);
  EXPECT_EQ(support::saturating_cast<std::uint8_t>(-1.0), 0);
  EXPECT_EQ(support::saturating_cast<std::uint64_t>(1.9e19), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(support::saturating_cast<std::size_t>(-0.5), 0u);
}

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
  auto n = support::parse_f64("NaN");
  ASSERT_TRUE(n.has_value());
  EXPECT_TRUE(std::isnan(*n));
  EXPECT_TRUE(std::signbit(*support::parse_f64("-1e-400")));
}

TEST(ParseF64, RejectsEverythingElse) {
  for (const char* text : {"", "+", "-", ".", "e5", "1e", "1e+", " 1", "1 ", "0x10", "1.2.3",
                           "++1", "infx", "nan1", "1,5", "\xc2\xa0" "1"}) {
    EXPECT_FALSE(support::parse_f64(text).has_value()) << text;
  }
}

TEST(ParseI64, StrictWholeText) {
  EXPECT_EQ(support::parse_i64("+42"), 42);
  EXPECT_EQ(support::parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (const char* text : {"", "+", "+-1", "1.0", " 1", "9223372036854775808", "0x1", "1e3"})
    EXPECT_FALSE(support::parse_i64(text).has_value()) << text;
}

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
