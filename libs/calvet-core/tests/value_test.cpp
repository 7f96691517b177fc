/*
 * Pins down the kinds of values, their exact debug text and the UUID byte order. Several tests
 * walk an enum by its numeric value, so reordering an enum or its name table makes them fail.
 * Debug texts are compared whole, so a change in spacing, quoting or number format shows up too.
 */
#include "calvet_core/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace calvet_core {
namespace {

// The array holds one value of each kind in declaration order, so every position must equal the
// numeric value of its kind. A new kind needs an entry at its own place.
TEST(CalvetValue, KindsFollowTheVariantOrder) {
  const Value values[] = {
      Value::null(),          Value::boolean(true), Value::i64(1),   Value::f64(1),
      Value::text("t"),       Value::blob({1}),     Value::timestamp(1), Value::date(1),
      Value::time(1),         Value::uuid({0, 1}),  Value::json("{}"), Value::decimal("1.50"),
      Value::array({}),       Value::typed_array(ArrayElementType::Int4, {}),
  };
  for (std::size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(static_cast<std::size_t>(values[i].kind()), i);
  // Kinds with the same payload type stay apart.
  EXPECT_NE(Value::text("x"), Value::json("x"));
  // Both carry the number 5, yet compare unequal because the variant alternative takes part in the
  // comparison.
  EXPECT_NE(Value::timestamp(5), Value::time(5));
  EXPECT_NE(Value::i64(5), Value::timestamp(5));
  EXPECT_EQ(Value::decimal("1.50").as_decimal(), "1.50");
  // Json holds a string too, but as_text accepts only the Text alternative and throws for others.
  EXPECT_THROW((void)Value::json("x").as_text(), std::bad_variant_access);
}

TEST(CalvetValue, DebugText) {
  // Comparing text instead of values lets NaN be tested, which never equals itself, and tells -0.0
  // from 0.0, which compare equal as numbers. The UUID cases cover the low half alone, the carry
  // into the high half (2 to the power 64) and the largest 128-bit number.
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {Value::null(), "Null"},
      {Value::boolean(false), "Bool(false)"},
      {Value::i64(5), "I64(5)"},
      {Value::i64(std::numeric_limits<std::int64_t>::min()), "I64(-9223372036854775808)"},
      {Value::f64(1.5), "F64(1.5)"},
      {Value::f64(2), "F64(2.0)"},
      {Value::f64(-0.0), "F64(-0.0)"},
      {Value::f64(std::numeric_limits<double>::infinity()), "F64(inf)"},
      {Value::f64(std::nan("")), "F64(NaN)"},
      {Value::text("a\"b\\c\n"), "Text(\"a\\\"b\\\\c\\n\")"},
      {Value::blob({1, 2}), "Blob([1, 2])"},
      {Value::blob({}), "Blob([])"},
      {Value::timestamp(-1), "Timestamp(-1)"},
      {Value::date(-719162), "Date(-719162)"},
      {Value::time(86399999999), "Time(86399999999)"},
      {Value::uuid({0, 42}), "Uuid(42)"},
      {Value::uuid({1, 0}), "Uuid(18446744073709551616)"},
      {Value::uuid({~0ull, ~0ull}), "Uuid(340282366920938463463374607431768211455)"},
      {Value::json("{\"a\":1}"), "Json(\"{\\\"a\\\":1}\")"},
      {Value::decimal("0.10"), "Decimal(\"0.10\")"},
      {Value::array({}), "Array([])"},
      {Value::array({Value::i64(1), Value::null(), Value::array({Value::text("x")})}),
       "Array([I64(1), Null, Array([Text(\"x\")])])"},
      {Value::typed_array(ArrayElementType::TimestampTz, {Value::timestamp(3), Value::timestamp(4)}),
       "TypedArray { element_type: TimestampTz, values: [Timestamp(3), Timestamp(4)] }"},
      {Value::typed_array(ArrayElementType::Jsonb, {}), "TypedArray { element_type: Jsonb, values: [] }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.debug(), c.want);
}

TEST(CalvetValue, DebugList) {
  // An empty list still prints its brackets.
  EXPECT_EQ(debug_list({}), "[]");
  const Value list[] = {Value::i64(1), Value::text("a")};
  EXPECT_EQ(debug_list(list), "[I64(1), Text(\"a\")]");
}

TEST(CalvetValue, ElementTypeNames) {
  const char* names[] = {"Bool", "Int2",  "Int4", "Int8",      "Float4", "Float8", "Text",  "Bytea",
                         "Date", "Time", "Timestamp", "TimestampTz", "Uuid", "Json", "Jsonb", "Decimal"};
  // Casting each index to the enum checks that the name table follows the enum's order.
  for (std::size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(to_string(static_cast<ArrayElementType>(i)), names[i]);
}

TEST(CalvetUuid, FirstByteIsMostSignificant) {
  const std::uint8_t bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                  0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  const Uuid u = Uuid::from_bytes(bytes);
  // The first eight bytes fill the high half, with 0x01 in its top byte; the rest fill the low
  // half in the same way.
  EXPECT_EQ(u.high, 0x0123456789abcdefull);
  EXPECT_EQ(u.low, 0xfedcba9876543210ull);
  const auto back = u.to_bytes();
  EXPECT_TRUE(std::equal(back.begin(), back.end(), std::begin(bytes)));
}

}  // namespace
}  // namespace calvet_core
