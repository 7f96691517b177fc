/*
 * Pins down how values are rendered as text, compared, added, divided, copied and printed for
 * debugging. Most tests run tables of inputs and wanted results through the operators, and the
 * comparison rules matter twice over, since the arithmetic tests use value equality to judge their
 * own results. Because an integer equals a float of the same value, those tests check the type
 * separately where it matters. The limits of the 64-bit integer range recur throughout, as that is
 * where wrapping, rounding and division behave differently.
 */
#include "quern_core/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quern_core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The function under test appends, so starting from an empty string leaves just the number's own
// text.
std::string float_text(double x) {
  std::string s;
  append_float_text(s, x);
  return s;
}

TEST(FloatText, Forms) {
  // Text carries at most 15 significant digits, so 99.99999999999999 rounds to 100.0. A whole
  // number keeps a trailing .0 until 1e15, where exponent form begins; 123456789012345.6 rounds to
  // 15 digits and gets no point at all. Negative exponents have a zero put before their digits,
  // giving e-05 but also e-010, and NaN becomes empty text.
  const std::pair<double, const char*> cases[] = {
      {5.0, "5.0"},
      {-0.0, "0.0"},
      {0.1, "0.1"},
      {1e15, "1e+15"},
      {-1.5e20, "-1.5e+20"},
      {1.5e-7, "1.5e-07"},
      {1e-5, "1e-05"},
      {1e-10, "1e-010"},
      {1e-100, "1e-0100"},
      {0.00009, "9e-05"},
      {1.7976931348623157e308, "1.79769313486232e+308"},
      {123456789012345.0, "123456789012345.0"},
      {100000000000000.0, "100000000000000.0"},
      {0.0001, "0.0001"},
      {100000000000000.25, "100000000000000"},
      {123456789012345.6, "123456789012346"},
      {2.000000000000001, "2.0"},
      {-3.0, "-3.0"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {3.3000000000000003, "3.3"},
      {0.00012345, "0.00012345"},
      {-2.5, "-2.5"},
      {99.99999999999999, "100.0"},
      {kInf, "Inf"},
      {-kInf, "-Inf"},
      {std::nan(""), ""},
  };
  for (auto [x, want] : cases) EXPECT_EQ(float_text(x), want) << x;
}

TEST(Value, TextForms) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  // 0xFF can never start a sequence, and 0xE2 0x82 is a three-byte sequence cut short by the c, so
  // its two bytes share one replacement. The four bytes from 0xF0 are valid and pass through.
  const std::uint8_t broken[] = {'a', 0xFF, 'b', 0xE2, 0x82, 'c', 0xF0, 0x9F, 0x98, 0x80, 0xED, 0xA0, 0x80};
  EXPECT_EQ(Value::null().to_string(), "");
  EXPECT_EQ(Value::from_i64(kMin).to_string(), "-9223372036854775808");
  EXPECT_EQ(Value::from_f64(5.0).to_string(), "5.0");
  EXPECT_EQ(Value::build_text("h\xC3\xA9").to_string(), "h\xC3\xA9");
  EXPECT_EQ(Value::from_blob(abc).to_string(), "abc");
  // Each broken sequence becomes one U+FFFD; a surrogate encoding is three.
  EXPECT_EQ(Value::from_blob(broken).to_string(),
            "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_string(ValueType::Integer), "INT");
  EXPECT_EQ(to_string(ValueType::Float), "REAL");
  EXPECT_EQ(to_string(ValueType::Error), "ERROR");
}

TEST(Value, EqualityAndOrder) {
  const std::uint8_t one[] = {'1'};
  EXPECT_EQ(Value::from_i64(1), Value::from_f64(1.0));
  EXPECT_NE(Value::build_text("1"), Value::from_i64(1));
  EXPECT_NE(Value::build_text("1"), Value::from_blob(one));
  EXPECT_EQ(Value::null(), Value::null());
  EXPECT_NE(Value::null(), Value::from_i64(0));
  EXPECT_NE(Value::from_f64(std::nan("")), Value::from_f64(std::nan("")));
  // The JSON subtype plays no part in equality; only the characters count.
  Text json{"1", TextSubtype::Json};
  EXPECT_EQ(Value::from_text(json), Value::build_text("1"));

  // Strictly increasing.
  const Value chain[] = {Value::null(),          Value::from_f64(-1e300), Value::from_i64(kMin),
                         Value::from_i64(0),     Value::from_f64(0.5),    Value::from_i64(1),
                         Value::build_text(""),  Value::build_text("ab"), Value::build_text("abc"),
                         Value::build_text("b"), Value::from_blob(Blob{}), Value::from_blob(one)};
  // Neighbours are compared in both directions. The chain fixes the ranking of types: null, then
  // numbers, then text, then blobs, so even an empty blob sorts after any text here.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_TRUE(chain[i] < chain[i + 1]) << chain[i] << " < " << chain[i + 1];
    EXPECT_TRUE(chain[i + 1] > chain[i]);
  }
  const Value nan = Value::from_f64(std::nan(""));
  EXPECT_EQ(nan <=> Value::from_i64(1), std::partial_ordering::unordered);
  // NaN is unordered only against numbers. Against another type the type ranking decides, so it
  // still sorts after null and before text.
  EXPECT_TRUE(nan < Value::build_text(""));
  EXPECT_TRUE(Value::null() < nan);
  // Integers and floats meet by their exact values: an integer beyond 2^53
  // is not equal to the double it would round to.
  constexpr std::int64_t k53 = std::int64_t{1} << 53;
  // Converting the integer to double would give wrong answers here: 2^53 + 1 rounds to 2^53, and
  // kMax rounds up to 2^63, making unequal pairs look equal. Converting the double to an integer
  // is no way out for 2^63, infinity or NaN, which do not fit.
  const struct {
    std::int64_t i;
    double f;
    std::partial_ordering want;
  } mixed[] = {
      {k53 + 1, 9007199254740992.0, std::partial_ordering::greater},
      {k53 + 1, 9007199254740994.0, std::partial_ordering::less},
      {k53, 9007199254740992.0, std::partial_ordering::equivalent},
      {kMax, 9223372036854775808.0, std::partial_ordering::less},
      {kMax - 512, 9223372036854774784.0, std::partial_ordering::greater},
      {kMax - 1023, 9223372036854774784.0, std::partial_ordering::equivalent},
      {kMin, -9223372036854775808.0, std::partial_ordering::equivalent},
      {kMin + 1, -9223372036854775808.0, std::partial_ordering::greater},
      {kMin, -9223372036854777856.0, std::partial_ordering::greater},
      {-k53 - 1, -9007199254740992.0, std::partial_ordering::less},
      {kMax, HUGE_VAL, std::partial_ordering::less},
      {kMin, -HUGE_VAL, std::partial_ordering::greater},
      {3, 2.5, std::partial_ordering::greater},
      {-3, -2.5, std::partial_ordering::less},
      {kMax, std::nan(""), std::partial_ordering::unordered},
  };
  for (const auto& c : mixed) {
    EXPECT_EQ(Value::from_i64(c.i) <=> Value::from_f64(c.f), c.want) << c.i << " against " << c.f;
    // Putting the zero on the left reverses the wanted result: less becomes greater, while
    // equivalent and unordered stay as they are.
    EXPECT_EQ(Value::from_f64(c.f) <=> Value::from_i64(c.i), 0 <=> c.want) << c.f << " against " << c.i;
    EXPECT_EQ(Value::from_i64(c.i) == Value::from_f64(c.f), c.want == 0) << c.i << " against " << c.f;
  }
  // Both integers round to the same double, so two integers must be compared as integers.
  EXPECT_EQ(Value::from_i64(kMax) <=> Value::from_i64(kMax - 1), std::partial_ordering::greater);
}

TEST(Value, Accumulation) {
  const std::uint8_t b[] = {1};
  const Value blob = Value::from_blob(b);
  struct Case {
    Value a, b, want;
  };
  // Null acts as the identity, even beside a blob. Text joined with a number concatenates, integer
  // overflow wraps from kMax to kMin, and a blob with any non-null operand shown gives 0.0.
  const Case cases[] = {
      {Value::null(), Value::from_i64(5), Value::from_i64(5)},
      {Value::from_i64(5), Value::null(), Value::from_i64(5)},
      {Value::from_i64(1), Value::build_text(","), Value::build_text("1,")},
      {Value::build_text("1,"), Value::from_i64(2), Value::build_text("1,2")},
      {Value::from_f64(2.5), Value::build_text("x"), Value::build_text("2.5x")},
      {Value::build_text("x"), Value::from_f64(1e20), Value::build_text("x1e+20")},
      {Value::build_text("a"), Value::build_text("b"), Value::build_text("ab")},
      {Value::from_i64(kMax), Value::from_i64(1), Value::from_i64(kMin)},
      {Value::from_i64(1), Value::from_f64(0.5), Value::from_f64(1.5)},
      {Value::from_f64(0.5), Value::from_f64(0.25), Value::from_f64(0.75)},
      {blob, Value::from_i64(1), Value::from_f64(0.0)},
      {Value::build_text("a"), blob, Value::from_f64(0.0)},
      {Value::null(), blob, blob},
      {blob, Value::null(), blob},
  };
  for (const Case& c : cases) {
    const Value r = c.a + c.b;
    // Equality alone would accept Integer 1 where Float 1.0 is wanted, so the type is checked too.
    EXPECT_EQ(r.value_type(), c.want.value_type()) << c.a << " + " << c.b;
    EXPECT_EQ(r, c.want) << c.a << " + " << c.b << " gave " << r;
  }
  Value json = Value::from_text(Text{"[1]", TextSubtype::Json});
  // Appending to JSON text need not leave valid JSON, so the result drops back to plain text.
  json += Value::from_i64(2);
  EXPECT_EQ(json.as_text().subtype, TextSubtype::Text);
}

TEST(Value, CounterAndDivision) {
  Value count = Value::from_i64(kMax);
  // The counter step has to wrap explicitly, since signed overflow is undefined in C++.
  count += 1;
  EXPECT_EQ(count, Value::from_i64(kMin));
  Value f = Value::from_f64(0.5);
  f += 2;
  EXPECT_EQ(f, Value::from_f64(2.5));
  Value t = Value::build_text("x");
  EXPECT_THROW(t += 1, InternalFault);

  // Two integers divide with truncation, so 7 / 2 gives 3; one float operand is enough to make it
  // 3.5.
  EXPECT_EQ(Value::from_i64(7) / Value::from_i64(2), Value::from_i64(3));
  EXPECT_EQ(Value::from_i64(3) / Value::from_i64(2), Value::from_i64(1));
  EXPECT_EQ(Value::from_f64(7.0) / Value::from_i64(2), Value::from_f64(3.5));
  EXPECT_EQ(Value::from_f64(1.0) / Value::from_f64(0.0), Value::from_f64(kInf));
  const Value z = Value::null() / Value::from_i64(2);
  // A null or text operand gives a float zero, and the text "6" is not read as a number. The type
  // is tested because Integer 0 would compare equal.
  EXPECT_TRUE(z.is_float());
  EXPECT_EQ(z, Value::from_f64(0.0));
  EXPECT_EQ(Value::build_text("6") / Value::from_i64(2), Value::from_f64(0.0));
  EXPECT_THROW(Value::from_i64(1) / Value::from_i64(0), InternalFault);
  // The quotient would be 2^63, one past kMax, so this is refused like integer division by zero.
  // Float division by zero yields infinity instead.
  EXPECT_THROW(Value::from_i64(kMin) / Value::from_i64(-1), InternalFault);
}

TEST(Value, CopiesAreDeep) {
  Value a = Value::from_text(Text{"abc", TextSubtype::Json});
  Value b = a;
  // Overwriting the source after the copy shows that b keeps its own characters and subtype.
  a = Value::null();
  EXPECT_EQ(b.text_view(), "abc");
  EXPECT_EQ(b.as_text().subtype, TextSubtype::Json);
}

TEST(Value, DebugForms) {
  EXPECT_EQ(Value::null().debug(), "Null");
  EXPECT_EQ(Value::from_i64(-2).debug(), "Integer(-2)");
  EXPECT_EQ(Value::from_f64(1.0).debug(), "Float(1.0)");
  EXPECT_EQ(Value::from_text(Text{"a\"", TextSubtype::Json}).debug(),
            "Text(Text { value: \"a\\\"\", subtype: Json })");
  EXPECT_EQ(Value::from_blob(Blob{1, 2}).debug(), "Blob([1, 2])");
  // A fresh Max holds no value yet and prints None, which keeps it distinct from one holding a
  // Null value.
  AggContext agg{AggContext::Max{}};
  EXPECT_EQ(agg.debug(), "Max(None)");
  agg.state = AggContext::Avg{Value::from_i64(3), Value::from_i64(2)};
  EXPECT_EQ(agg.debug(), "Avg(Integer(3), Integer(2))");
}

}  // namespace
}  // namespace quern_core
