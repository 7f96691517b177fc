/*
 * Calls the numeric SQL functions directly as exec_ methods of Value, with no SQL text parsed.
 * Most tests build a table of Call rows and pass it to run, which evaluates each row and compares
 * the result with the expected Value through Same. The overflow error of exec_abs and the
 * exceptions for misused math calls are checked outside the tables, and random draws are checked
 * for type and variation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "quern_core/function.hpp"
#include "quern_core/types.hpp"
#include "value_helpers.hpp"

namespace quern_core {
namespace {

using namespace quern_core::testing;

// The value is computed when run invokes call, so a lambda may capture the test's locals by
// reference. This works because run finishes before those locals go out of scope; rows kept longer
// would hold dangling references.
struct Call {
  const char* what;
  std::function<Value()> call;
  Value want;
};

void run(std::initializer_list<Call> calls) {
  for (const Call& c : calls) EXPECT_TRUE(Same(c.call(), c.want)) << c.what;
}

constexpr double kInf = HUGE_VAL;

// Text and blobs are not read as numbers here: '-5' gives 0.0, not 5. Integers stay integers and
// reals stay reals.
TEST(ScalarNumeric, Abs) {
  const std::pair<Value, Value> cases[] = {
      {I(-5), I(5)}, {F(-2.5), F(2.5)}, {T("-5"), F(0.0)}, {N(), N()}, {F(-0.0), F(-0.0)}, {B({1}), F(0.0)},
  };
  for (const auto& [in, want] : cases) {
    auto r = in.exec_abs();
    // The result holds either a value or an error, so it must be checked before *r; EXPECT would
    // carry on and dereference an error.
    ASSERT_TRUE(r) << in.debug();
    EXPECT_TRUE(Same(*r, want)) << in.debug();
  }
  // The magnitude of INT64_MIN is 9223372036854775808, one more than INT64_MAX, so it must be
  // reported as an error instead of wrapping.
  auto overflow = I(INT64_MIN).exec_abs();
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message(), "Runtime error: integer overflow");
}

TEST(ScalarNumeric, SignAndRound) {
  // The digit count is passed by pointer, and a null pointer means it was left out. A pointer to a
  // NULL value is different: it makes the result NULL.
  const Value two = I(2), nul = N(), neg1 = I(-1), f09 = F(0.9), t2 = T("2"), tx = T("x"), blob = B({});
  // sign needs the whole text to be a number, so the leading space in ' 1' gives NULL; the blob
  // X'2D31' is read as the text '-1'. round takes halves away from zero and reads its digits as an
  // integer: 0.9 and 'x' become 0, and -1 acts as 0. 1.255 gives 1.25 because the nearest double
  // lies just below 1.255.
  run({
      {"sign('-12')", [] { return T("-12").exec_sign(); }, I(-1)},
      {"sign('2.5e3')", [] { return T("2.5e3").exec_sign(); }, I(1)},
      {"sign(' 1')", [] { return T(" 1").exec_sign(); }, N()},
      {"sign('abc')", [] { return T("abc").exec_sign(); }, N()},
      {"sign(X'2D31')", [] { return B({0x2D, 0x31}).exec_sign(); }, I(-1)},
      {"sign(X'FF')", [] { return B({0xFF}).exec_sign(); }, N()},
      {"sign(0.0)", [] { return F(0.0).exec_sign(); }, I(0)},
      {"sign('nan')", [] { return T("nan").exec_sign(); }, I(0)},
      {"sign(NULL)", [] { return N().exec_sign(); }, N()},
      {"round(2.5)", [] { return F(2.5).exec_round(nullptr); }, F(3.0)},
      {"round(-2.5)", [] { return F(-2.5).exec_round(nullptr); }, F(-3.0)},
      {"round(1.2345,2)", [&] { return F(1.2345).exec_round(&two); }, F(1.23)},
      {"round(5)", [] { return I(5).exec_round(nullptr); }, F(5.0)},
      {"round('7.6')", [] { return T("7.6").exec_round(nullptr); }, F(8.0)},
      {"round('x')", [] { return T("x").exec_round(nullptr); }, F(0.0)},
      {"round(NULL)", [] { return N().exec_round(nullptr); }, F(0.0)},
      {"round(1.5,NULL)", [&] { return F(1.5).exec_round(&nul); }, N()},
      {"round(1.5,X'')", [&] { return F(1.5).exec_round(&blob); }, N()},
      {"round(1.25,-1)", [&] { return F(1.25).exec_round(&neg1); }, F(1.0)},
      {"round(1.25,0.9)", [&] { return F(1.25).exec_round(&f09); }, F(1.0)},
      {"round(1.255,'2')", [&] { return F(1.255).exec_round(&t2); }, F(1.25)},
      {"round(1.5,'x')", [&] { return F(1.5).exec_round(&tx); }, F(2.0)},
      // More digits than a double holds leave the number alone instead of
      // giving not-a-number.
      {"round(1.5,400)", [] {
         // 10 to the 400th exceeds the largest double, about 1.8e308, so scaling by it would give
         // infinity.
         const Value d = I(400);
         return F(1.5).exec_round(&d);
       }, F(1.5)},
      {"round(1e300,20)", [] {
         const Value d = I(20);
         return F(1e300).exec_round(&d);
       }, F(1e300)},
  });
}

TEST(ScalarNumeric, MaxMinNullif) {
  // max skips NULLs while min returns NULL when one is present, hence 3 and NULL for args1.
  // Numbers sort below text and text below blobs, so 'a' beats 2 and X'00' beats 'z'.
  const Value args1[] = {I(1), N(), I(3)};
  const Value args2[] = {N(), N()};
  const Value args3[] = {I(2), T("a")};
  const Value args4[] = {B({0}), T("z")};
  const Value args5[] = {I(1), F(1.0)};
  run({
      {"max(1,NULL,3)", [&] { return Value::exec_max(args1); }, I(3)},
      {"min(1,NULL,3)", [&] { return Value::exec_min(args1); }, N()},
      {"max(NULL,NULL)", [&] { return Value::exec_max(args2); }, N()},
      {"max(2,'a')", [&] { return Value::exec_max(args3); }, T("a")},
      {"max(X'00','z')", [&] { return Value::exec_max(args4); }, B({0})},
      {"max(1,1.0)", [&] { return Value::exec_max(args5); }, F(1.0)},
      {"min(1,1.0)", [&] { return Value::exec_min(args5); }, I(1)},
      {"max()", [] { return Value::exec_max({}); }, N()},
      {"nullif(1,1)", [] { return I(1).exec_nullif(I(1)); }, N()},
      {"nullif(1,2)", [] { return I(1).exec_nullif(I(2)); }, I(1)},
      {"nullif(NULL,1)", [] { return N().exec_nullif(I(1)); }, N()},
      {"nullif(1,1.0)", [] { return I(1).exec_nullif(F(1.0)); }, N()},
      {"likelihood('a',7)", [] { return T("a").exec_likelihood(I(7)); }, T("a")},
      {"likely(NULL)", [] { return N().exec_likely(); }, N()},
  });
  // The two arguments are equal as text and differ in subtype, so getting Json back shows that min
  // returned the first with its subtype intact.
  const Value json = Value::from_text(Text{"[]", TextSubtype::Json});
  const Value args6[] = {json, T("[]")};
  EXPECT_EQ(Value::exec_min(args6).as_text().subtype, TextSubtype::Json);
}

// Under a collation only two texts compare otherwise: NULLs and equal
// arguments keep their rule (max NULL only when every argument
// is, the last of equal ones; min NULL when any is, the first).
TEST(ScalarNumeric, MaxMinUnderACollation) {
  // NOCASE makes these equal, so max takes the last, 'A', and min the first, 'a'. By bytes 'A'
  // (0x41) sorts below 'a' (0x61) and both answers swap, which exposes an ignored collation.
  const Value texts[] = {T("a"), T("A")};
  const Value nulls[] = {N(), I(5)};
  const Value numbers[] = {I(1), F(1.0)};
  const Value spaced[] = {T("b "), N(), T("b")};
  const CollationSeq nocase = CollationSeq::NoCase;
  const CollationSeq rtrim = CollationSeq::Rtrim;
  run({
      {"max('a','A') under NOCASE", [&] { return Value::exec_max(texts, nocase); }, T("A")},
      {"min('a','A') under NOCASE", [&] { return Value::exec_min(texts, nocase); }, T("a")},
      {"max('a','A')", [&] { return Value::exec_max(texts); }, T("a")},
      {"min('a','A')", [&] { return Value::exec_min(texts); }, T("A")},
      {"max(NULL,5) under NOCASE", [&] { return Value::exec_max(nulls, nocase); }, I(5)},
      {"min(NULL,5) under NOCASE", [&] { return Value::exec_min(nulls, nocase); }, N()},
      {"max(1,1.0) under NOCASE", [&] { return Value::exec_max(numbers, nocase); }, F(1.0)},
      {"min(1,1.0) under NOCASE", [&] { return Value::exec_min(numbers, nocase); }, I(1)},
      {"max('b ',NULL,'b') under RTRIM", [&] { return Value::exec_max(spaced, rtrim); }, T("b")},
      {"min('b ',NULL,'b') under RTRIM", [&] { return Value::exec_min(spaced, rtrim); }, N()},
  });
}

TEST(ScalarNumeric, MathFunctions) {
  using M = MathFunc;
  // Arguments outside a function's domain, such as sqrt(-1), give NULL, and so does the blob
  // X'31', but infinite results are kept. mod takes the sign of the dividend: mod(7,-3) is 1.0 and
  // mod(-7,3) is -1.0.
  run({
      {"ceil(5)", [] { return I(5).exec_math_unary(M::Ceil); }, I(5)},
      {"ceil(5.2)", [] { return F(5.2).exec_math_unary(M::Ceiling); }, F(6.0)},
      {"ceil('5')", [] { return T("5").exec_math_unary(M::Ceil); }, F(5.0)},
      {"floor(-0.5)", [] { return F(-0.5).exec_math_unary(M::Floor); }, F(-1.0)},
      {"trunc(-1.7)", [] { return F(-1.7).exec_math_unary(M::Trunc); }, F(-1.0)},
      {"sqrt(' 4')", [] { return T(" 4").exec_math_unary(M::Sqrt); }, N()},
      {"sqrt('4')", [] { return T("4").exec_math_unary(M::Sqrt); }, F(2.0)},
      {"sqrt(-1)", [] { return I(-1).exec_math_unary(M::Sqrt); }, N()},
      {"acos(2)", [] { return I(2).exec_math_unary(M::Acos); }, N()},
      {"ln(0)", [] { return I(0).exec_math_unary(M::Ln); }, F(-kInf)},
      {"exp(1000)", [] { return I(1000).exec_math_unary(M::Exp); }, F(kInf)},
      {"degrees(pi())", [] { return F(std::numbers::pi).exec_math_unary(M::Degrees); }, F(180.0)},
      {"radians(180)", [] { return I(180).exec_math_unary(M::Radians); }, F(std::numbers::pi)},
      {"log2(8)", [] { return I(8).exec_math_unary(M::Log2); }, F(3.0)},
      {"sin(NULL)", [] { return N().exec_math_unary(M::Sin); }, N()},
      {"cos(X'31')", [] { return B({0x31}).exec_math_unary(M::Cos); }, N()},
      {"tan('1e0')", [] { return T("1e0").exec_math_unary(M::Tan); }, F(std::tan(1.0))},
      {"mod(7,-3)", [] { return I(7).exec_math_binary(I(-3), M::Mod); }, F(1.0)},
      {"mod(-7,3)", [] { return I(-7).exec_math_binary(I(3), M::Mod); }, F(-1.0)},
      {"mod(1,0)", [] { return I(1).exec_math_binary(I(0), M::Mod); }, N()},
      {"pow(2,10)", [] { return I(2).exec_math_binary(I(10), M::Pow); }, F(1024.0)},
      {"pow(0,-1)", [] { return I(0).exec_math_binary(I(-1), M::Power); }, F(kInf)},
      {"pow('x',1)", [] { return T("x").exec_math_binary(I(1), M::Pow); }, N()},
      {"atan2(1,0)", [] { return I(1).exec_math_binary(I(0), M::Atan2); }, F(std::numbers::pi / 2)},
  });
  const Value two = I(2), one = I(1), ten = I(10), nul = N();
  // The receiver is the number and the pointer is the base, null meaning base 10, so log(2,8) is
  // I(8) with &two. Base 1 gives NULL because its logarithm, the divisor, is 0. log(10,1000)
  // expects the double quotient ln(1000)/ln(10); log10 would give 3.0 and fail.
  run({
      {"log(0)", [] { return I(0).exec_math_log(nullptr); }, N()},
      {"log(-1)", [] { return I(-1).exec_math_log(nullptr); }, N()},
      {"log(1,10)", [&] { return I(10).exec_math_log(&one); }, N()},
      {"log(2,0)", [&] { return I(0).exec_math_log(&two); }, N()},
      {"log(NULL)", [] { return N().exec_math_log(nullptr); }, N()},
      {"log(NULL,8)", [&] { return I(8).exec_math_log(&nul); }, N()},
      {"log(100)", [] { return I(100).exec_math_log(nullptr); }, F(2.0)},
      {"log(2,8)", [&] { return I(8).exec_math_log(&two); }, F(3.0)},
      {"log(10,1000)", [&] { return I(1000).exec_math_log(&ten); }, F(2.9999999999999996)},
  });
  // Using a function with the wrong number of arguments is a programming error and throws, so it
  // cannot be mistaken for a domain error's NULL.
  EXPECT_THROW(I(1).exec_math_unary(M::Pow), InternalFault);
  EXPECT_THROW(I(1).exec_math_binary(I(1), M::Sin), InternalFault);
}

TEST(ScalarNumeric, Random) {
  // Sixteen draws from the random source are not all equal.
  const Value first = Value::exec_random();
  bool differs = false;
  // One differing draw is enough, so an occasional repeat does not fail the test.
  for (int i = 0; i < 16; ++i) differs |= !(Value::exec_random() == first);
  EXPECT_TRUE(first.is_integer());
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace quern_core
