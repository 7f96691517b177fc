// Column affinity, the numeric text scanner and the integer views the
// interpreter converts registers with.
#include "quern_core/vdbe/execute/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>

namespace quern_core::vdbe {
namespace {

// Puts values into registers, runs the conversion functions on them in place, and checks both the
// returned flag and the value left behind. The affinity tables compare the value type apart from
// the value, so a result of the right size but the wrong type fails. Later tests call the scanner
// and the exact integer reading directly on texts, first on fixed tables and then on random texts
// whose integer is known beforehand. One test runs the two conversion paths, key and comparison,
// side by side. No test keeps state for another, so they can run in any order.
Register reg(Value v) { return Register{std::move(v)}; }
// The register must hold a plain value: std::get throws when it holds a record or an aggregate.
// The reference points into the register, so it is good only while that register lives and is not
// converted again.
const Value& val(const Register& r) { return std::get<Value>(r.content); }
Value text(const char* s) { return Value::build_text(s); }

// The second argument says whether a real with a whole value may become an integer. With false,
// the spelling decides the type: "+7" gives an integer, while "5." and "1.5e3" stay reals. Blanks
// around the number do no harm.
TEST(VdbeNumeric, NumericAffinityConvertsOnlyWholeNumbers) {
  struct Case {
    const char* in;
    Value out;
  };
  const Case cases[] = {
      {" 12 ", Value::from_i64(12)},
      {"1.5e3", Value::from_f64(1500.0)},
      {"-0.0", Value::from_f64(0.0)},
      {"+7", Value::from_i64(7)},
      {"5.", Value::from_f64(5.0)},
      {".5", Value::from_f64(0.5)},
      {"-9223372036854775808", Value::from_i64(INT64_MIN)},
      {"1e-400", Value::from_f64(0.0)},
  };
  for (const Case& c : cases) {
    Register r = reg(text(c.in));
    EXPECT_TRUE(apply_numeric_affinity(r, false)) << c.in;
    EXPECT_EQ(val(r).value_type(), c.out.value_type()) << c.in;
    EXPECT_EQ(val(r), c.out) << c.in;
  }
  // Negative zero equals zero as a double, so comparing values does not show which one came back.
  // Only signbit tells that the minus was dropped.
  Register zero = reg(text("-0.0"));
  ASSERT_TRUE(apply_numeric_affinity(zero, false));
  EXPECT_FALSE(std::signbit(val(zero).as_float()));

  // Not wholly a number, or an integer text beyond 64 bits: left as text.
  for (const char* s : {"0x1A", "12abc", "e5", "5e", "5e+", "", "   ", "+", ".", "-.e1", "1 2",
                        "1234567890123456789012345", "9223372036854775808", "18446744073709551615"}) {
    // A refusal must leave the text untouched, blanks and all, because the register is converted
    // in place and the caller goes on with what it holds.
    Register r = reg(text(s));
    EXPECT_FALSE(apply_numeric_affinity(r, false)) << s;
    EXPECT_EQ(val(r), text(s)) << s;
  }
  // With the flag set, a whole real goes one step further: "3.0" ends as the integer 3, where "5."
  // above stayed 5.0.
  Register narrowed = reg(text("3.0"));
  ASSERT_TRUE(apply_numeric_affinity(narrowed, true));
  EXPECT_EQ(val(narrowed).value_type(), ValueType::Integer);
}

TEST(VdbeNumeric, ColumnAffinities) {
  struct Case {
    Value in;
    Affinity affinity;
    Value out;
    // The flag does not mean that something changed. Under INTEGER the text 2.5 becomes a real yet
    // the call gives false, while a blob comes back as it was with true. For the texts that are no
    // number, false goes with an unchanged register.
    bool ok;
  };
  const Case cases[] = {
      {text("1.5e3"), Affinity::Numeric, Value::from_i64(1500), true},
      {text("0x1A"), Affinity::Numeric, text("0x1A"), false},
      {text("abc"), Affinity::Integer, text("abc"), false},
      // A number followed by other text is no number: the text stays.
      {text("1ab"), Affinity::Integer, text("1ab"), false},
      {text("2.5x"), Affinity::Real, text("2.5x"), false},
      {text(" 3 "), Affinity::Numeric, Value::from_i64(3), true},
      // INTEGER takes a text as NUMERIC does (it once kept 3.0 a real).
      {text("3.0"), Affinity::Integer, Value::from_i64(3), true},
      {text("1e2"), Affinity::Integer, Value::from_i64(100), true},
      {text("2.5"), Affinity::Integer, Value::from_f64(2.5), false},
      {text("3.0"), Affinity::Numeric, Value::from_i64(3), true},
      {text("2.5"), Affinity::Numeric, Value::from_f64(2.5), false},
      // REAL makes a real of an integer text as of an integer, also where
      // the real is not that integer exactly.
      {text("5"), Affinity::Real, Value::from_f64(5.0), true},
      {text(" -7 "), Affinity::Real, Value::from_f64(-7.0), true},
      {text("1000000000000000001"), Affinity::Real, Value::from_f64(1e18), true},
      {text("9007199254740993"), Affinity::Real, Value::from_f64(9007199254740992.0), true},
      {text("-9223372036854775808"), Affinity::Real, Value::from_f64(-9223372036854775808.0), true},
      {text("2.5"), Affinity::Real, Value::from_f64(2.5), true},
      {Value::from_i64(5), Affinity::Real, Value::from_f64(5.0), true},
      {Value::from_f64(2.5), Affinity::Text, text("2.5"), true},
      {Value::from_i64(-4), Affinity::Text, text("-4"), true},
      {Value::from_f64(7.0), Affinity::Integer, Value::from_i64(7), true},
      {Value::from_f64(7.5), Affinity::Integer, Value::from_f64(7.5), false},
      {Value::from_blob(Blob{1, 2}), Affinity::Integer, Value::from_blob(Blob{1, 2}), true},
      {Value(), Affinity::Text, Value(), true},
      {text("12"), Affinity::Blob, text("12"), true},
  };
  for (const Case& c : cases) {
    Register r = reg(c.in);
    EXPECT_EQ(apply_affinity_char(r, c.affinity), c.ok) << c.in.debug();
    EXPECT_EQ(val(r).value_type(), c.out.value_type()) << c.in.debug();
    EXPECT_EQ(val(r), c.out) << c.in.debug();
  }
  // A register holding a whole record has no single value to convert. The call must report success
  // and leave the record in place, not turn it into text.
  Register record{ImmutableRecord::from_values(std::vector<Value>{Value::from_i64(1)})};
  EXPECT_TRUE(apply_affinity_char(record, Affinity::Text));
  EXPECT_TRUE(std::holds_alternative<ImmutableRecord>(record.content));
}

// A seek key is converted by the Affinity instruction, a row's operand by
// the comparison: under each affinity both must give the same value, or an
// index would find other rows than a scan. (Under TEXT the key meets the
// text an index on a TEXT column holds.)
TEST(VdbeNumeric, KeyAffinityConvertsAsTheComparison) {
  // The list gathers the places where the two paths could part: both ends of the 64-bit range,
  // 2^51 and 2^63 as reals, both zeros, the infinities, and texts that are numbers, nearly numbers
  // or too long for an integer.
  const Value values[] = {
      Value(), Value::from_i64(0), Value::from_i64(5), Value::from_i64(-5), Value::from_i64(9007199254740993),
      Value::from_i64(INT64_MAX), Value::from_i64(INT64_MIN), Value::from_f64(0.0), Value::from_f64(-0.0),
      Value::from_f64(2.5), Value::from_f64(3.0), Value::from_f64(2251799813685248.0), Value::from_f64(1e18),
      Value::from_f64(9223372036854775808.0), Value::from_f64(1e300), Value::from_f64(HUGE_VAL),
      Value::from_f64(-HUGE_VAL), text(""), text("5"), text(" 5 "), text("+5"), text("05"), text("5.0"),
      text("2.5"), text("1e3"), text("-0.0"), text("9007199254740993"), text("1000000000000000001"),
      text("9223372036854775807"), text("9223372036854775808"), text("18446744073709551616"),
      text("1234567890123456789012345"), text("0x10"), text("abc"), text("5x"), text("."), text("e5"),
      Value::from_blob(Blob{'5'}),
  };
  for (const Value& v : values) {
    for (const Affinity a : {Affinity::Blob, Affinity::Text, Affinity::Numeric, Affinity::Integer, Affinity::Real}) {
      Register key = reg(v);
      // The returned flag is ignored here, because only the value left in the key register decides
      // what a seek finds.
      apply_affinity_char(key, a);
      // An empty result means that the operand is compared as it stands, so the original value is
      // then the one the key has to match.
      const std::optional<Value> compared = comparison_operand(v, a, true);
      const Value& want = compared ? *compared : v;
      // The test asks for equal order and not for equal type, since order is what places a key in
      // an index. The message prints both results, as one failing pair is hard to find among so
      // many.
      EXPECT_TRUE((val(key) <=> want) == 0) << v.debug() << " affinity " << static_cast<int>(a) << ": key "
                                            << val(key).debug() << ", compared " << want.debug();
    }
  }
}

// The bound is exclusive: 2251799813685247 is 2^51 - 1 and converts, while 2^51 itself stays a
// real although it is whole.
TEST(VdbeNumeric, FloatsBecomeIntegersOnlyBelowTwoToThe51) {
  Value v;
  EXPECT_TRUE(try_float_to_integer_affinity(v, 2251799813685247.0));
  EXPECT_EQ(v, Value::from_i64(2251799813685247));
  // The variable still holds the integer of the first call. Finding a real in it afterwards shows
  // that a refusal also writes its argument, so a caller may use the value whatever the flag says.
  EXPECT_FALSE(try_float_to_integer_affinity(v, 2251799813685248.0));
  EXPECT_TRUE(v.is_float());
  EXPECT_FALSE(try_float_to_integer_affinity(v, NAN));
  EXPECT_TRUE(v.is_float());

  // INTEGER affinity on a register reaches further than 2^51. This real is 2^63 - 1024, the
  // largest double below 2^63, and so the last one that fits a signed 64-bit integer.
  Register big = reg(Value::from_f64(9223372036854774784.0));
  apply_integer_affinity(big);
  EXPECT_EQ(val(big), Value::from_i64(9223372036854774784));
  // One double further is 2^63, which no signed 64-bit integer holds. The register has to keep the
  // real and must not wrap or clamp it.
  Register too_big = reg(Value::from_f64(9223372036854775808.0));
  apply_integer_affinity(too_big);
  EXPECT_TRUE(val(too_big).is_float());
}

// Reals are written without an exponent and without a needless ".0": 3.0 gives "3", and 1e20 gives
// all 21 digits.
TEST(VdbeNumeric, StringifyUsesShortestPositionalText) {
  const std::pair<Value, const char*> cases[] = {
      {Value::from_f64(2.5), "2.5"},          {Value::from_f64(3.0), "3"},
      {Value::from_f64(1e20), "100000000000000000000"},
      {Value::from_f64(INFINITY), "inf"},      {Value::from_f64(-INFINITY), "-inf"},
      {Value::from_f64(NAN), "NaN"},           {Value::from_i64(-12), "-12"},
  };
  for (const auto& [in, out] : cases) {
    Register r = reg(in);
    EXPECT_TRUE(stringify_register(r));
    EXPECT_EQ(val(r), text(out));
  }
  // False tells that the register already held text and nothing was done. An aggregate in progress
  // has no text form at all, and asking for one raises InternalFault.
  Register t = reg(text("x"));
  EXPECT_FALSE(stringify_register(t));
  Register agg{AggBox(AggContext{})};
  EXPECT_THROW(stringify_register(agg), InternalFault);
}

// Texts are read strictly: an optional sign and digits up to the end, or else 0, so " 42" and
// "4.0" both give 0. Out of range differs by type, as a text of 2^63 gives 0 but a real of 1e30
// clamps to INT64_MAX. Reals are cut toward zero, -4.7 to -4, and a blob is read as the text its
// bytes spell.
TEST(VdbeNumeric, ExtractIntValue) {
  const std::pair<Value, std::int64_t> cases[] = {
      {text("+42"), 42},
      {text(" 42"), 0},
      {text("9223372036854775808"), 0},
      {text("-9223372036854775808"), INT64_MIN},
      {text("4.0"), 0},
      {text("-"), 0},
      {text(""), 0},
      {Value::from_f64(1e30), INT64_MAX},
      {Value::from_f64(-1e30), INT64_MIN},
      {Value::from_f64(-4.7), -4},
      {Value::from_f64(NAN), 0},
      {Value::from_blob(Blob{'1', '7'}), 17},
      {Value::from_blob(Blob{0xff}), 0},
      {Value(), 0},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(extract_int_value(in), out) << in.debug();
}

TEST(VdbeNumeric, SignificandBuildsIntegersAndFloats) {
  // The sign is passed apart from the digits, so a zero marked negative could come out as -0.0. It
  // has to come out as plain zero.
  auto r = create_result_from_significand(0, true, 0, true, false, NumericTextKind::Float);
  EXPECT_EQ(r.value, Value::from_f64(0.0));
  EXPECT_FALSE(std::signbit(r.value.as_float()));
  r = create_result_from_significand(0, false, 0, false, false, NumericTextKind::Integer);
  EXPECT_EQ(r.value, Value::from_i64(0));
  // The third argument is a power of ten: 15 with -1 is 1.5, and the sign flag makes it -1.5.
  r = create_result_from_significand(15, true, -1, true, false, NumericTextKind::Float);
  EXPECT_EQ(r.value, Value::from_f64(-1.5));
  // Ten to the 400th is past the largest double, about 1.8e308. The result is infinity and not a
  // failure.
  r = create_result_from_significand(1, false, 400, false, true, NumericTextKind::Float);
  EXPECT_EQ(r.value, Value::from_f64(INFINITY));
  r = create_result_from_significand(123, false, 0, false, false, NumericTextKind::Integer);
  EXPECT_EQ(r.value, Value::from_i64(123));
}

// Every decimal text reads as the double nearest to its value, whatever the
// number of digits on either side of the point.
TEST(VdbeNumeric, DecimalTextReadsAsTheNearestDouble) {
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"298.257223563", 298.257223563},
      {"0.017453292519943278", 0.017453292519943278},
      {"6378137.0", 6378137.0},
      {"0.1", 0.1},
      {"-2.5e-3", -2.5e-3},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"123456789012345678.5", 123456789012345678.5},
      {"1e400", INFINITY},
      {"-1e400", -INFINITY},
      {"1e-400", 0.0},
  };
  for (const auto& c : cases) {
    const std::optional<Value> v = numeric_text_value(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    // The type is checked before as_float is used. It also shows that "6378137.0" stays a real in
    // the scanner, although its value is whole.
    ASSERT_TRUE(v->is_float()) << c.text;
    // The comparison is exact, with no tolerance: being off by the last bit fails, since such an
    // error would make a stored number unequal to the same number written again.
    EXPECT_EQ(v->as_float(), c.expected) << c.text;
  }
}

// The integer a text is exactly, decided by its digits and not by the real
// nearest to it: past 2^53 the two differ.
TEST(VdbeNumeric, ExactIntegerOfText) {
  const struct {
    const char* text;
    // Empty stands for three different outcomes: a fraction that is not zero, a whole number
    // beyond 64 bits, and a text that is no number. A caller cannot tell them apart from this
    // result alone.
    std::optional<std::int64_t> integer;
  } cases[] = {
      {"3", 3},
      {" 7 ", 7},
      {"\r\n\t\f7", 7},
      {"+7", 7},
      {"-0", 0},
      {"-0.0", 0},
      {"00.00", 0},
      {"3.0", 3},
      {"5.", 5},
      {"1e3", 1000},
      {"1E+03", 1000},
      {"2.5e1", 25},
      {"250e-1", 25},
      {"0.000e-5", 0},
      {"0e999999999999999999999999", 0},
      {"000000000000000000000000012", 12},
      {"12000000000000000000000e-21", 12},
      {"1e18", 1000000000000000000},
      {"9223372036854775807.0", INT64_MAX},
      {"-9223372036854775808.000", INT64_MIN},
      {"-9.223372036854775808e18", INT64_MIN},
      // Integers past 2^53 whose real is another integer.
      {"9223372036854774934.0", 9223372036854774934},
      {"4.61168601842739e+18", 4611686018427390000},
      {"-9.2233720368547758e+18", -9223372036854775800},
      {"\r-100000000000.0000002E7", -1000000000000000002},
      {"9007199254740993.0", 9007199254740993},
      // A fraction that is not zero, however far down.
      {".5", std::nullopt},
      {"2.5", std::nullopt},
      {"2.55e1", std::nullopt},
      {"2.0000000000000001", std::nullopt},
      {"-2.0000000000000001", std::nullopt},
      {"9007199254740993.5", std::nullopt},
      {"1e-1", std::nullopt},
      {"1e-999", std::nullopt},
      {"100000000000000000000000001e-26", std::nullopt},
      // Beyond 64 bits.
      {"9223372036854775808", std::nullopt},
      {"9223372036854775808.0", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616.0", std::nullopt},
      {"1e19", std::nullopt},
      {"1e999", std::nullopt},
      {"1e99999999999999999999999", std::nullopt},
      // No number.
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"-.e1", std::nullopt},
      {"5e", std::nullopt},
      {"5e+", std::nullopt},
      {"e5", std::nullopt},
      {"1 2", std::nullopt},
      {"1ab", std::nullopt},
      {"0x10", std::nullopt},
      {"\v7", std::nullopt},
      {"inf", std::nullopt},
  };
  // Digits and exponent count together. "12000000000000000000000e-21" has too many digits for 64
  // bits, but the exponent takes 21 zeros away and leaves 12. "0e999999999999999999999999" is 0
  // whatever its exponent, and "1e-999" is refused because it is small but not zero.
  for (const auto& c : cases) EXPECT_EQ(exact_integer_of_text(c.text), c.integer) << c.text;
}

// Texts built around a known integer, in every spelling the scanner takes
// (blanks, sign, leading and trailing zeros, the point anywhere, an exponent
// that moves it back), with or without a digit below the units: the exact
// reading gives the integer when it fits 64 bits and no fraction was added,
// and agrees with the scanner that the text is a number and which real it
// is.
TEST(VdbeNumeric, ExactIntegerOfTextFollowsHowTheTextWasBuilt) {
  // Magnitudes run up to 2^64 and slightly above, and 2^63 must be negated, so 64 bits are not
  // enough for the expected side. The keyword keeps pedantic builds quiet about the 128-bit types.
  __extension__ using UInt128 = unsigned __int128;
  __extension__ using Int128 = __int128;
  // A fixed seed makes a failing text come up again on the next run with the same library.
  std::mt19937_64 rng(69);
  // Gives 0 to n - 1. The argument must be at least 1, because n - 1 would wrap around at zero.
  auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
  const char* const blanks[] = {"", " ", "\t", "\r", "\n ", "\f"};
  constexpr UInt128 kTwo63 = UInt128{1} << 63;
  for (int round = 0; round < 20000; ++round) {
    UInt128 magnitude = 0;
    // Evenly drawn 64-bit numbers would almost never meet an edge, so half of the rounds aim at
    // one. The third case covers 2^63 - 8 to 2^63 + 7, and the last one the neighbourhood of each
    // power of two from 2^53 to 2^64, where doubles skip integers.
    switch (below(4)) {
      case 0: magnitude = below(1000); break;
      case 1: magnitude = rng(); break;
      case 2: magnitude = kTwo63 - 8 + below(16); break;  // at the edges of the range
      default: magnitude = (UInt128{1} << (53 + below(12))) + below(4096) - 2048; break;
    }
    const bool negative = below(2) == 1;
    std::string digits;
    // The standard library's to_string takes no 128-bit number, so digits are split off from the
    // low end and put in front. Zero never enters the loop and gets its single digit afterwards.
    for (UInt128 m = magnitude; m != 0; m /= 10) digits.insert(digits.begin(), static_cast<char>('0' + m % 10));
    if (digits.empty()) digits = "0";
    const std::size_t trailing = below(4);
    std::string mantissa = std::string(below(3), '0') + digits + std::string(trailing, '0');
    // The point after `point` digits; the exponent takes back the shift.
    const std::size_t point = below(mantissa.size() + 1);
    // For 12 with one trailing zero the mantissa is "120". With the point after one digit the text
    // is "1.20" and the exponent is (3 - 1) - 1 = 1, and 1.20e1 is 12 again.
    const auto exponent =
        static_cast<std::int64_t>(mantissa.size() - point) - static_cast<std::int64_t>(trailing);
    const bool fraction = below(4) == 0;
    // The last digit is 1 to 9 and never 0, so the fraction cannot vanish. Up to two zeros before
    // it push it further down.
    std::string fraction_digits = fraction ? std::string(below(3), '0') + static_cast<char>('1' + below(9)) : "";
    std::string text = blanks[below(std::size(blanks))];
    text += negative ? "-" : (below(4) == 0 ? "+" : "");
    text += mantissa.substr(0, point);
    const std::string after = mantissa.substr(point) + fraction_digits;
    // Both bare forms arise here: "5." when nothing follows the point and ".5" when nothing
    // precedes it. A lone point cannot occur, since the mantissa has at least one digit.
    if (!after.empty() || below(2) == 0) text += "." + after;
    const std::int64_t written_exponent = exponent - static_cast<std::int64_t>(fraction_digits.size());
    // A zero exponent is left out in most cases but sometimes written, so that "e0", "e+0" and
    // "e00" are read too.
    if (written_exponent != 0 || below(3) == 0) {
      text += below(2) == 0 ? "e" : "E";
      if (written_exponent < 0) {
        text += "-";
      } else if (below(2) == 0) {
        text += "+";
      }
      text += std::string(below(2), '0') + std::to_string(written_exponent < 0 ? -written_exponent : written_exponent);
    }
    text += blanks[below(std::size(blanks))];

    std::optional<std::int64_t> want;
    // The range is lopsided: 2^63 fits only with a minus. The negation is done in 128 bits because
    // 2^63 has no positive signed 64-bit form to start from.
    if (!fraction && (negative ? magnitude <= kTwo63 : magnitude < kTwo63))
      want = negative ? static_cast<std::int64_t>(-static_cast<Int128>(magnitude)) : static_cast<std::int64_t>(magnitude);
    const std::optional<std::int64_t> got = exact_integer_of_text(text);
    ASSERT_EQ(got, want) << '"' << text << '"';
    const std::optional<Value> number = numeric_text_value(text);
    // Integer digits alone beyond 64 bits are no number to the scanner.
    const bool beyond = text.find_first_of(".eE") == std::string::npos && !want;
    // A text without point or exponent carries no added fraction, so a missing integer can only
    // mean that it is too large. "9223372036854775808" is therefore no number here, while
    // "9223372036854775808.0" is a real.
    ASSERT_EQ(number.has_value(), !beyond) << '"' << text << '"';
    if (beyond) continue;
    if (got) {
      // The scanner may answer with an integer or a real, depending on the spelling. Turning both
      // sides into doubles lets them be compared, as the exact integer must round to the very real
      // the scanner chose.
      const double real = number->is_integer() ? static_cast<double>(number->as_integer()) : number->as_float();
      ASSERT_EQ(real, static_cast<double>(*got)) << '"' << text << '"';
      // Rounding hides differences past 2^53, so an integer from the scanner is compared once more
      // without it.
      if (number->is_integer()) {
        ASSERT_EQ(number->as_integer(), *got) << '"' << text << '"';
      }
    }
  }
}

// The number packs three parts as major times 1000000, minor times 1000 and patch: 3045001 is 3,
// 45 and 1. Leading zeros of a part are not printed.
TEST(VdbeNumeric, VersionText) {
  EXPECT_EQ(execute_sqlite_version(1002003), "1.2.3");
  EXPECT_EQ(execute_sqlite_version(3045001), "3.45.1");
}

// Letters outside A to E, the zero byte among them, give no affinity at all and not a default one.
TEST(VdbeNumeric, AffinityLetters) {
  EXPECT_EQ(affinity_from_letter('A'), Affinity::Blob);
  EXPECT_EQ(affinity_from_letter('B'), Affinity::Text);
  EXPECT_EQ(affinity_from_letter('C'), Affinity::Numeric);
  EXPECT_EQ(affinity_from_letter('D'), Affinity::Integer);
  EXPECT_EQ(affinity_from_letter('E'), Affinity::Real);
  EXPECT_EQ(affinity_from_letter('F'), std::nullopt);
  EXPECT_EQ(affinity_from_letter(0), std::nullopt);
}

}  // namespace
}  // namespace quern_core::vdbe
