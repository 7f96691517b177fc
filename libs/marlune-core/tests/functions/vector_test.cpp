/*
 * Checks the vector functions from SQL-style arguments to the exact value or error message they
 * give. Most tests pass literals through call, which wraps them in registers and runs the
 * executor; a few go straight to vector_type, parse_vector or exec_vector_extract. The byte
 * builders lay out vector blobs independently of the code under test, so constructors, extraction
 * and distance are all measured against the same stored format. Failures are compared by message,
 * which also fixes which of several possible complaints comes first.
 */
#include "quern_core/vector.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "value_helpers.hpp"

namespace quern_core {
namespace {

using namespace quern_core::testing;

std::vector<Register> regs(std::initializer_list<Value> values) {
  std::vector<Register> out;
  for (const Value& v : values) out.push_back(Register{v});
  return out;
}

QuernResult<Value> call(VectorFunc f, std::initializer_list<Value> args) {
  const std::vector<Register> r = regs(args);
  return exec_vector_func(f, r);
}

// The message of a failed call, or "ok".
std::string error_of(const QuernResult<Value>& r) { return r ? "ok" : r.error().message(); }

// Writes each single low byte first and adds no type byte: 1.0f has the bits 0x3f800000 and
// becomes 00 00 80 3f. The length is thus a multiple of 4, and the even length alone marks the
// blob as Float32.
Blob f32_blob(std::initializer_list<float> xs) {
  Blob out;
  for (float x : xs) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  return out;
}

// Same byte order with eight bytes per element, closed by the type byte 2. The length is 8n + 1,
// so an empty list still gives the one-byte blob {2}.
Blob f64_blob(std::initializer_list<double> xs) {
  Blob out;
  for (double x : xs) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  out.push_back(2);
  return out;
}

Value blob(Blob b) { return Value::from_blob(std::move(b)); }

// An even, non-empty length means Float32 without a type byte, even when it is no multiple of 4,
// as with 6 bytes. An odd length makes the last byte the type: after 1 the rest must divide by 4,
// after 2 by 8. So {0, 0, 1} has a known type but a bad length, while {0} and {0, 0, 3} name no
// known type.
TEST(VectorType, RecognisesBlobsByLengthAndTypeByte) {
  struct Case {
    Blob bytes;
    const char* want;
  } cases[] = {
      {{}, "Conversion error: Invalid vector value"},
      {{0, 0}, "Float32"},
      {{0, 0, 0, 0, 0, 0}, "Float32"},
      {{0, 0, 0, 0, 1}, "Float32"},
      {{1}, "Float32"},
      {{0, 0, 1}, "Conversion error: Invalid vector value"},
      {{2}, "Float64"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 2}, "Float64"},
      {{0, 0, 0, 0, 2}, "Conversion error: Invalid vector value"},
      {{0, 0, 3}, "Conversion error: Invalid vector type"},
      {{0}, "Conversion error: Invalid vector type"},
  };
  for (const auto& c : cases) {
    const auto r = vector_type(c.bytes);
    // Success and failure are folded into one string, so a single want column serves both.
    const std::string got = !r ? r.error().message() : *r == VectorType::Float32 ? "Float32" : "Float64";
    EXPECT_EQ(got, c.want) << c.bytes.size() << " bytes";
  }
}

// The long decimal below lies just above the midpoint between 1 and the next single. Read as a
// double first, it would land exactly on that midpoint and then round to even, giving 1.0 instead
// of the expected 1.0000001192....
TEST(VectorFunctions, BuildFloat32BlobsFromText) {
  EXPECT_TRUE(Same(*call(VectorFunc::Vector, {T("[1, 2 ,3]")}), blob(f32_blob({1, 2, 3}))));
  // The leading blank is a no-break space, so skipping ASCII blanks alone would not be enough.
  EXPECT_TRUE(Same(*call(VectorFunc::Vector32, {T(" \u00a0[ 0.5,-1e3 ]\n")}), blob(f32_blob({0.5f, -1000}))));
  // Each element is rounded once, straight to single precision.
  EXPECT_TRUE(Same(*call(VectorFunc::Vector, {T("[1.00000005960464477550]")}),
                   blob(f32_blob({1.00000011920928955078125f}))));
  for (const char* empty : {"[]", "[ ]", "  [\t]  "}) {
    // An empty list leaves no bytes at all in the Float32 format, but still the type byte in
    // Float64.
    EXPECT_TRUE(Same(*call(VectorFunc::Vector, {T(empty)}), B({}))) << empty;
    EXPECT_TRUE(Same(*call(VectorFunc::Vector64, {T(empty)}), B({2}))) << empty;
  }
  // 1e39 is beyond the largest single, about 3.4e38, so this passes only if the text is parsed as
  // a double all the way.
  EXPECT_TRUE(Same(*call(VectorFunc::Vector64, {T("[1e39, -0.25]")}), blob(f64_blob({1e39, -0.25}))));
}

// Malformed or out-of-range text is an invalid value, an argument neither text nor blob is an
// invalid type. A blob of the other precision is refused, not converted. The empty blob is refused
// too, although vector('[]') produces it and vector_extract reads it.
TEST(VectorFunctions, RefuseUnusableArguments) {
  struct Case {
    VectorFunc f;
    Value arg;
    const char* want;
  } cases[] = {
      {VectorFunc::Vector, T("[1,,2]"), "Conversion error: Invalid vector value"},
      {VectorFunc::Vector, T("[1,2,]"), "Conversion error: Invalid vector value"},
      {VectorFunc::Vector, T("1,2"), "Conversion error: Invalid vector value"},
      {VectorFunc::Vector, T("[1,x]"), "Conversion error: Invalid vector value"},
      {VectorFunc::Vector, T("[1"), "Conversion error: Invalid vector value"},
      {VectorFunc::Vector, T("["), "Conversion error: Invalid vector value"},
      {VectorFunc::Vector, T(""), "Conversion error: Invalid vector value"},
      {VectorFunc::Vector, T("[inf]"), "Conversion error: Invalid vector value"},
      {VectorFunc::Vector64, T("[NaN, 1]"), "Conversion error: Invalid vector value"},
      {VectorFunc::Vector, T("[1e39]"), "Conversion error: Invalid vector value"},  // beyond a single
      {VectorFunc::Vector64, T("[1e309]"), "Conversion error: Invalid vector value"},
      {VectorFunc::Vector, I(42), "Conversion error: Invalid vector type"},
      {VectorFunc::Vector32, N(), "Conversion error: Invalid vector type"},
      {VectorFunc::Vector64, F(1.5), "Conversion error: Invalid vector type"},
      {VectorFunc::Vector32, blob(f64_blob({1, 2})), "Conversion error: Invalid vector type"},
      {VectorFunc::Vector64, blob(f32_blob({1, 2})), "Conversion error: Invalid vector type"},
      {VectorFunc::Vector, B({}), "Conversion error: Invalid vector value"},
      {VectorFunc::Vector, B({0, 0, 7}), "Conversion error: Invalid vector type"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call(c.f, {c.arg})), c.want) << c.arg.debug();
}

TEST(VectorFunctions, ArgumentCountIsTestedFirst) {
  // vector reports its errors under the name vector32.
  EXPECT_EQ(error_of(call(VectorFunc::Vector, {})), "Conversion error: vector32 requires exactly one argument");
  EXPECT_EQ(error_of(call(VectorFunc::Vector32, {I(1), I(2)})),
            "Conversion error: vector32 requires exactly one argument");
  EXPECT_EQ(error_of(call(VectorFunc::Vector64, {})), "Conversion error: vector64 requires exactly one argument");
  // The integers would also fail as non-blobs, so this message shows that the count is looked at
  // before the kinds.
  EXPECT_EQ(error_of(call(VectorFunc::VectorExtract, {I(1), I(1)})),
            "Conversion error: vector_extract requires exactly one argument");
  EXPECT_EQ(error_of(call(VectorFunc::VectorDistanceCos, {T("[1]")})),
            "Conversion error: vector_distance_cos requires exactly two arguments");
}

TEST(VectorFunctions, BlobsPassThroughByteForByte) {
  // A 6-byte blob is one single plus two stray bytes, kept as they are.
  const Blob six = {0, 0, 0x80, 0x3f, 9, 9};
  EXPECT_TRUE(Same(*call(VectorFunc::Vector32, {blob(six)}), blob(six)));
  // Six bytes hold 6 / 4 = 1 whole element, 00 00 80 3f, and extraction ignores the rest.
  EXPECT_TRUE(Same(*call(VectorFunc::VectorExtract, {blob(six)}), T("[1]")));
  Blob tagged = f32_blob({2.5f});
  tagged.push_back(1);
  EXPECT_TRUE(Same(*call(VectorFunc::Vector, {blob(tagged)}), blob(tagged)));
  const Blob f64 = f64_blob({1, -2});
  EXPECT_TRUE(Same(*call(VectorFunc::Vector64, {blob(f64)}), blob(f64)));

  const auto p = parse_vector(Register{blob(tagged)}, std::nullopt);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->dims, 1u);
  // For Float32 the data keeps the type byte, five bytes here, and dims is still 5 / 4 = 1.
  // Float64 differs: its type byte is cut off below, leaving 16 of 17 bytes.
  EXPECT_EQ(p->data, tagged);
  EXPECT_EQ(p->to_f32_vec(), std::vector<float>{2.5f});
  const auto q = parse_vector(Register{blob(f64)}, VectorType::Float64);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->data.size(), 16u);
  EXPECT_EQ(q->to_f64_vec(), (std::vector<double>{1, -2}));
}

TEST(VectorFunctions, ExtractWritesTheShortestPlainText) {
  const auto extract = [](const QuernResult<Value>& v) { return call(VectorFunc::VectorExtract, {*v}); };
  // The digits are the shortest that identify the stored single. Widened to double first, 0.1f
  // would print as 0.10000000149011612.
  EXPECT_TRUE(Same(*extract(call(VectorFunc::Vector, {T("[0.1, 2.5, 3]")})), T("[0.1,2.5,3]")));
  EXPECT_TRUE(Same(*extract(call(VectorFunc::Vector64, {T("[1e20]")})), T("[100000000000000000000]")));
  EXPECT_TRUE(Same(*extract(call(VectorFunc::Vector, {T("[1e20, -1e-7, -3, 0.1]")})),
                   T("[100000000000000000000,-0.0000001,-3,0.1]")));
  // The double nearest to 1e23 is really 99999999999999991611392; the text pads the shortest
  // digits with zeros instead of printing that expansion, and uses no exponent.
  EXPECT_TRUE(Same(*extract(call(VectorFunc::Vector64, {T("[0.1, 1e-7, 1e23]")})),
                   T("[0.1,0.0000001,100000000000000000000000]")));
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Text input refuses infinities and NaN, but a blob can carry them, so extraction must be able
  // to write them.
  EXPECT_TRUE(Same(*call(VectorFunc::VectorExtract, {blob(f32_blob({kInf, -kInf, std::nanf("")}))}),
                   T("[inf,-inf,NaN]")));
  EXPECT_TRUE(Same(*call(VectorFunc::VectorExtract, {B({})}), T("[]")));
  EXPECT_TRUE(Same(*call(VectorFunc::VectorExtract, {B({2})}), T("[]")));
  EXPECT_EQ(error_of(call(VectorFunc::VectorExtract, {B({0, 0, 1})})), "Conversion error: Invalid vector value");
  EXPECT_EQ(error_of(call(VectorFunc::VectorExtract, {B({0, 0, 3})})), "Conversion error: Invalid vector type");
  // Unlike the constructors and the distance, extraction does not parse text.
  EXPECT_EQ(error_of(call(VectorFunc::VectorExtract, {T("[1]")})), "Conversion error: Expected blob value");
  EXPECT_EQ(error_of(call(VectorFunc::VectorExtract, {N()})), "Conversion error: Expected blob value");
}

TEST(VectorDistance, CosineOfTextsAndBlobs) {
  EXPECT_TRUE(Same(*call(VectorFunc::VectorDistanceCos, {T("[1,0]"), T("[0,1]")}), F(1.0)));
  // The dot product is -2 and the squares sum to 1 and 4, so the result is 1 - (-2 / 2) = 2,
  // whatever the lengths of the vectors.
  EXPECT_TRUE(Same(*call(VectorFunc::VectorDistanceCos, {T("[1,0]"), T("[-2,0]")}), F(2.0)));
  // Text operands are parsed as Float32, which is why the blob beside one must be Float32 as well.
  const auto same = call(VectorFunc::VectorDistanceCos, {T("[0.3,-1.7,4]"), blob(f32_blob({0.3f, -1.7f, 4}))});
  ASSERT_TRUE(same);
  EXPECT_NEAR(same->as_float(), 0.0, 1e-6);
  const auto same64 = call(VectorFunc::VectorDistanceCos, {blob(f64_blob({0.3, -1.7, 4})), blob(f64_blob({0.3, -1.7, 4}))});
  ASSERT_TRUE(same64);
  EXPECT_NEAR(same64->as_float(), 0.0, 1e-15);

  // Single precision throughout: the quotient is a float widened at the end.
  const auto r = call(VectorFunc::VectorDistanceCos, {T("[1,2,3]"), T("[4,5,6]")});
  ASSERT_TRUE(r);
  // 4 + 10 + 18 = 32, 1 + 4 + 9 = 14 and 16 + 25 + 36 = 77. Being floats, they select the
  // single-precision sqrt, and the result must match to the last bit, so a different order of
  // operations in the function can break this.
  const float dot = 32, sa = 14, sb = 77;
  EXPECT_TRUE(Same(*r, F(1.0 - static_cast<double>(dot / std::sqrt(sa * sb)))));
  const auto r64 = call(VectorFunc::VectorDistanceCos, {blob(f64_blob({1, 2, 3})), blob(f64_blob({4, 5, 6}))});
  ASSERT_TRUE(r64);
  EXPECT_TRUE(Same(*r64, F(1.0 - 32.0 / std::sqrt(14.0 * 77.0))));
}

// A zero or empty vector has no direction, so no cosine exists. Infinity and NaN pass parsing when
// they come in a blob and are refused by the distance itself. Arguments are parsed left to right,
// then dimensions are compared, then types, and the first failure decides the message.
TEST(VectorDistance, Errors) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    Value a, b;
    const char* want;
  } cases[] = {
      {T("[0,0]"), T("[1,1]"), "Conversion error: Invalid vector value"},
      {T("[1,1]"), T("[0,0]"), "Conversion error: Invalid vector value"},
      {T("[1,2]"), T("[1,2,3]"), "Conversion error: Invalid vector dimensions"},
      {T("[]"), T("[]"), "Conversion error: Invalid vector value"},
      {T("[1,2]"), blob(f64_blob({1, 2})), "Conversion error: Invalid vector type"},
      // Dimensions are compared before types.
      {T("[1]"), blob(f64_blob({1, 2})), "Conversion error: Invalid vector dimensions"},
      {blob(f32_blob({1, kInf})), T("[1,1]"), "Conversion error: Invalid vector value"},
      {T("[1,1]"), blob(f32_blob({std::nanf(""), 1})), "Conversion error: Invalid vector value"},
      {I(1), T("[1]"), "Conversion error: Invalid vector type"},
      {T("[1]"), T("[x]"), "Conversion error: Invalid vector value"},
      {T("[x]"), I(1), "Conversion error: Invalid vector value"},  // first argument first
      {B({0, 0, 5}), T("[1]"), "Conversion error: Invalid vector type"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(call(VectorFunc::VectorDistanceCos, {c.a, c.b})), c.want) << c.a.debug() << " " << c.b.debug();
}

TEST(VectorDistance, ExtremeMagnitudesGiveNoFalseResult) {
  // The product of the sums of squares leaves the range of a single
  // (1e40 or 1e-40) although each sum is in range: equal vectors are still
  // at distance 0 and orthogonal ones at 1.
  for (const char* v : {"[1e10,1e10]", "[1e-10,1e-10]"}) {
    // For 1e10 each sum of squares is 2e20 and their product 4e40. If that became infinity in
    // single precision, 2e20 divided by it would be 0 and equal vectors would appear to be at
    // distance 1.
    const auto r = call(VectorFunc::VectorDistanceCos, {T(v), T(v)});
    ASSERT_TRUE(r) << v;
    EXPECT_NEAR(r->as_float(), 0.0, 1e-6) << v;
  }
  const auto ortho = call(VectorFunc::VectorDistanceCos, {T("[1e10,0]"), T("[0,1e10]")});
  ASSERT_TRUE(ortho);
  EXPECT_TRUE(Same(*ortho, F(1.0)));
  // A sum of squares beyond a single has no usable quotient.
  EXPECT_EQ(error_of(call(VectorFunc::VectorDistanceCos, {T("[1e20,1]"), T("[1e20,1]")})),
            "Conversion error: Invalid vector value");
}

TEST(VectorFunctions, ReachedThroughTheCatalogue) {
  struct Case {
    const char* name;
    // The array behind this list lives as long as the cases array because it is initialised in
    // place; a Case copied out of this scope would be left with a dangling list.
    std::initializer_list<Value> args;
    const char* want;
  } cases[] = {
      {"vector", {T("[1]")}, "Blob([0, 0, 128, 63])"},
      {"vector32", {T("[1]")}, "Blob([0, 0, 128, 63])"},
      {"vector64", {T("[1]")}, "Blob([0, 0, 0, 0, 0, 0, 240, 63, 2])"},
      {"vector_extract", {B({0, 0, 128, 63})}, "Text(Text { value: \"[1]\", subtype: Text })"},
      {"vector_distance_cos", {T("[1,0]"), T("[0,1]")}, "Float(1.0)"},
  };
  for (const auto& c : cases) {
    // Lookup takes the argument count along with the name, so each case must list as many
    // arguments as the function accepts.
    const auto f = Func::resolve_function(c.name, c.args.size());
    ASSERT_TRUE(f) << c.name;
    ASSERT_NE(f->get_if<VectorFunc>(), nullptr) << c.name;
    const auto r = call(*f->get_if<VectorFunc>(), c.args);
    ASSERT_TRUE(r) << c.name;
    // The debug text shows the kind as well as the content. In vector64, 240, 63 are the high
    // bytes of 1.0 (0x3ff0...), followed by the type byte 2.
    EXPECT_EQ(r->debug(), c.want) << c.name;
  }
}

// A register holding aggregate state instead of a value is a broken program, not bad user input,
// so it throws rather than returning a conversion error.
TEST(VectorFunctions, NonValueRegisterIsAnInternalFault) {
  const Register agg{AggBox(AggContext{})};
  EXPECT_THROW((void)parse_vector(agg, std::nullopt), InternalFault);
  const Register args[] = {Register{AggBox(AggContext{})}};
  EXPECT_THROW((void)exec_vector_extract(args), InternalFault);
}

}  // namespace
}  // namespace quern_core
