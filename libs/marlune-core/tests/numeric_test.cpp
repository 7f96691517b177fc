/*
 * Tables of literal inputs are run through str_to_i64, str_to_f64, Numeric and NullableInteger,
 * and the results are compared with written-out expectations. The first two turn text into a
 * number. Numeric and NullableInteger do the same for a Value of whatever kind, the former
 * choosing between integer, real and null and the latter keeping an integer or null. The cases
 * crowd around the edges of the 64-bit integer and double ranges, where saturation, promotion to
 * real and null part ways. A failing row prints its input, so the table can be extended without
 * naming the cases.
 */
#include "quern_core/numeric.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace quern_core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// White space is trimmed, then a sign and the longest run of digits are taken and the rest is
// ignored. "0x10" stops at the x and gives 0, and "1e5" stops at the e and gives 1. Without digits
// the result is 0, not an error. Past the range it saturates: "9223372036854775808" is one above
// kMax and yields kMax.
TEST(StrToI64, NumericPrefix) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"00012", 12},
      {"-0", 0},
      {"+7", 7},
      {"-", 0},
      {"+", 0},
      {"--5", 0},
      {"1 2", 1},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {" \t\n\v\f\r", 0},
      {"\t\n 42 \r\n", 42},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"0x10", 0},
      {"1e5", 1},
      {"\xC2\xA0" "5", 0},  // only ASCII white space is trimmed
  };
  for (auto [text, want] : cases) EXPECT_EQ(str_to_i64(text), want) << '"' << text << '"';
}

// The kind describes the prefix that was read, not the whole text. A complete exponent, or a point
// with a digit beside it, makes it Fractional, while a lone "." stays Integral. An exponent
// without digits is dropped, so "1e+" is Integral 1.0. Text that starts with the exponent letter
// is NotNumber, yet "" and "-" count as Integral zeros.
TEST(StrToF64, Classification) {
  using K = StrToF64::Kind;
  struct Case {
    const char* text;
    K kind;
    double value;
  };
  const Case cases[] = {
      {" -1.5e3 ", K::Fractional, -1500.0},
      {"1e400", K::Fractional, kInf},
      {"-1e400", K::Fractional, -kInf},
      {"1e-400", K::Fractional, 0.0},
      {"0x10", K::Integral, 0.0},
      {"e5", K::NotNumber, 0.0},
      {"+E", K::NotNumber, 0.0},
      {"1.5.3", K::Fractional, 1.5},
      {"12abc", K::Integral, 12.0},
      {".", K::Integral, 0.0},
      {"-.5", K::Fractional, -0.5},
      {"5.", K::Fractional, 5.0},
      {"1e", K::Integral, 1.0},
      {"1e+", K::Integral, 1.0},
      {"1e99999", K::Fractional, kInf},
      {"", K::Integral, 0.0},
      {"-", K::Integral, -0.0},
      {"123456789012345678901234567890", K::Integral, 1.2345678901234568e29},
      {"9007199254740993", K::Integral, 9007199254740992.0},
      {"9223372036854775808", K::Integral, 9223372036854775808.0},
      {"18446744073709551616", K::Integral, 18446744073709551616.0},
      {"0.000000000000000000000000000001e30", K::Fractional, 1.0},
  };
  for (const Case& c : cases) {
    const StrToF64 r = str_to_f64(c.text);
    EXPECT_EQ(r.kind, c.kind) << '"' << c.text << '"';
    // Bits are compared because 0.0 == -0.0 holds for doubles: "-" must give negative zero and ""
    // positive zero, which EXPECT_EQ on the values could not tell apart.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.value), std::bit_cast<std::uint64_t>(c.value))
        << '"' << c.text << "\" gives " << r.value;
  }
  // The value underflows to zero but has to keep its sign.
  EXPECT_TRUE(std::signbit(str_to_f64("-1e-400").value));
}

// The expected doubles are the nearest ones to the same decimals, so exact equality is the right
// check and an error of one unit in the last place fails. The table reaches the largest finite
// double, the smallest normal one and the smallest subnormal one, and has 1e23, which no double
// holds exactly.
TEST(StrToF64, RoundsCorrectlyInTheOrdinaryRange) {
  const std::pair<const char*, double> cases[] = {
      {"0.1", 0.1},
      {"0.3", 0.3},
      {"1.1", 1.1},
      {"3.14159", 3.14159},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"4.9e-324", 4.9e-324},
      {"123.456e-2", 1.23456},
      {"6.02214076e23", 6.02214076e23},
      {"1e22", 1e22},
      {"1e23", 1e23},
  };
  for (auto [text, want] : cases) EXPECT_EQ(str_to_f64(text).value, want) << text;
}

TEST(Numeric, ViewOfValues) {
  struct Case {
    Value v;
    Numeric want;
  };
  // A blob is read as if its bytes were text, so these three give 3.5.
  const std::uint8_t blob[] = {'3', '.', '5'};
  // A NaN turns into null, but text without a number turns into integer 0. Text with a point or a
  // full exponent is a real even when its value is whole, as with "12.0" and "1e3". Whole text
  // outside the 64-bit range becomes a real instead of saturating as str_to_i64 does.
  const Case cases[] = {
      {Value::null(), Numeric::null()},
      {Value::from_i64(7), Numeric::integer(7)},
      {Value::from_f64(2.5), Numeric::real(2.5)},
      {Value::from_f64(std::nan("")), Numeric::null()},
      {Value::build_text("12"), Numeric::integer(12)},
      {Value::build_text("12.0"), Numeric::real(12.0)},
      {Value::build_text("1e3"), Numeric::real(1000.0)},
      {Value::build_text("abc"), Numeric::integer(0)},
      {Value::build_text(""), Numeric::integer(0)},
      {Value::build_text("  7x"), Numeric::integer(7)},
      {Value::build_text("99999999999999999999"), Numeric::real(1e20)},
      {Value::build_text(" +5 "), Numeric::integer(5)},
      {Value::build_text("-"), Numeric::integer(0)},
      {Value::build_text(".5"), Numeric::real(0.5)},
      {Value::build_text("5."), Numeric::real(5.0)},
      {Value::build_text("e5"), Numeric::integer(0)},
      {Value::build_text("1e"), Numeric::integer(1)},
      // Past the integers: a real, not the largest integer.
      {Value::build_text("9223372036854775808"), Numeric::real(9223372036854775808.0)},
      {Value::build_text("9223372036854775807"), Numeric::integer(kMax)},
      {Value::build_text("-9223372036854775809"), Numeric::real(-9223372036854775808.0)},
      // More digits than the significand holds, still the nearest real.
      {Value::build_text("9007199254740993.00000000001"), Numeric::real(9007199254740994.0)},
      // Read as the double 9007199254740992.0, whose integer is within reach.
      {Value::build_text("9007199254740993"), Numeric::integer(9007199254740993)},
      {Value::build_text("18446744073709551616"), Numeric::real(18446744073709551616.0)},
      {Value::build_text("-0"), Numeric::integer(0)},
      {Value::from_blob(blob), Numeric::real(3.5)},
  };
  for (const Case& c : cases) EXPECT_EQ(Numeric::from(c.v), c.want) << c.v;
}

TEST(Numeric, Arithmetic) {
  const Numeric N = Numeric::null();
  auto I = Numeric::integer;
  auto F = Numeric::real;
  struct Case {
    char op;
    Numeric a, b, want;
  };
  // Integer results that do not fit are redone as reals: kMax + 1 gives about 9.22e18, and kMin /
  // -1 would be 2^63, one above kMax. Division by zero of either kind is null, and so is a result
  // that would be NaN, such as infinity minus infinity. Infinity itself is kept. Integer division
  // truncates towards zero, so -7 / 2 is -3.
  const Case cases[] = {
      {'+', I(kMax), I(1), F(9.223372036854776e18)},
      {'+', I(2), I(3), I(5)},
      {'-', I(kMin), I(1), F(-9.223372036854776e18)},
      {'*', I(kMax), I(2), F(1.8446744073709552e19)},
      {'*', I(-4), I(3), I(-12)},
      {'/', I(kMin), I(-1), F(9.223372036854776e18)},
      {'/', I(5), I(0), N},
      {'/', F(5.0), F(0.0), N},
      {'/', F(5.0), F(-0.0), N},
      {'/', I(5), F(0.0), N},
      {'/', I(-7), I(2), I(-3)},
      {'/', I(1), I(2), I(0)},
      {'/', I(1), F(2.0), F(0.5)},
      {'-', F(kInf), F(kInf), N},
      {'*', F(0.0), F(kInf), N},
      {'+', F(kInf), I(1), F(kInf)},
      {'*', F(1e300), F(1e300), F(kInf)},
      {'+', N, I(1), N},
      {'*', F(1.5), N, N},
      {'-', I(3), F(0.5), F(2.5)},
  };
  for (const Case& c : cases) {
    Numeric r;
    switch (c.op) {
      case '+': r = c.a + c.b; break;
      case '-': r = c.a - c.b; break;
      case '*': r = c.a * c.b; break;
      // The table holds four operators, so what is left here is '/'.
      default: r = c.a / c.b; break;
    }
    EXPECT_EQ(r, c.want) << c.a << ' ' << c.op << ' ' << c.b << " gave " << r;
  }
}

TEST(NullableInteger, ViewOfValues) {
  const std::uint8_t blob[] = {'4', '2', 0xFF};
  // Reals are cut towards zero and clamped to the integer range. A NaN becomes 0 here, whereas
  // Numeric makes it null. The blob's last byte is no digit, so reading ends after "42".
  const std::pair<Value, NullableInteger> cases[] = {
      {Value::null(), NullableInteger::null()},
      {Value::from_i64(-9), NullableInteger::integer(-9)},
      {Value::from_f64(-3.9), NullableInteger::integer(-3)},
      {Value::from_f64(1e300), NullableInteger::integer(kMax)},
      {Value::from_f64(-1e300), NullableInteger::integer(kMin)},
      {Value::from_f64(std::nan("")), NullableInteger::integer(0)},
      {Value::build_text("12abc"), NullableInteger::integer(12)},
      {Value::build_text("abc"), NullableInteger::integer(0)},
      {Value::from_blob(blob), NullableInteger::integer(42)},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(NullableInteger::from(v), want) << v;
}

}  // namespace
}  // namespace quern_core
