// Constants, moves, arithmetic, comparisons and control flow.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include "../vdbe_fixture.hpp"

namespace quern_core::vdbe {
namespace {

using testing::at;
using testing::Exec;
using testing::fault_of;

Value i64(std::int64_t v) { return Value::from_i64(v); }
Value f64(double v) { return Value::from_f64(v); }
Value text(const char* s) { return Value::build_text(s); }

// Lies far from the address that follows a single instruction, so a jump that was taken cannot be
// mistaken for falling through.
const BranchOffset kTarget = at(100);

TEST(VdbeArith, ConstantsAndMoves) {
  Exec x;
  ASSERT_TRUE(x(insn::Integer{-3, 1}));
  // The register is the second field and the value the last. INT64_MIN checks that the whole
  // 64-bit range survives.
  ASSERT_TRUE(x(insn::Int64{0, 2, 0, INT64_MIN}));
  ASSERT_TRUE(x(insn::Real{2.5, 3}));
  ASSERT_TRUE(x(insn::String8{"hi", 4}));
  ASSERT_TRUE(x(insn::Blob{{1, 2}, 5}));
  EXPECT_EQ(x.get(1), i64(-3));
  EXPECT_EQ(x.get(2), i64(INT64_MIN));
  EXPECT_EQ(x.get(3), f64(2.5));
  EXPECT_EQ(x.get(4), text("hi"));
  EXPECT_EQ(x.get(5), Value::from_blob(Blob{1, 2}));
  // Still 1 after five instructions: each call runs its instruction at address 0 unless another
  // address is passed, as the Gosub test does.
  EXPECT_EQ(x.state.pc, 1u);

  // Copy takes amount + 1 registers.
  ASSERT_TRUE(x(insn::Copy{1, 10, 0}));
  EXPECT_EQ(x.get(10), i64(-3));
  // An amount of 0 copies just register 1, so register 11 has to stay untouched.
  EXPECT_TRUE(x.get(11).is_null());
  // Registers 3 and 4 go to 10 and 11, so the text "hi" arrives in 11, where the checks on the
  // Null range rely on it later.
  ASSERT_TRUE(x(insn::Copy{3, 10, 1}));
  EXPECT_EQ(x.get(11), text("hi"));

  // Move leaves NULL behind.
  ASSERT_TRUE(x(insn::Move{4, 12, 2}));
  EXPECT_EQ(x.get(12), text("hi"));
  EXPECT_EQ(x.get(13), Value::from_blob(Blob{1, 2}));
  EXPECT_TRUE(x.get(4).is_null());
  EXPECT_TRUE(x.get(5).is_null());

  // Null over a range, one register, or none when the range is empty.
  ASSERT_TRUE(x(insn::Null{1, 3}));
  EXPECT_TRUE(x.get(1).is_null() && x.get(2).is_null() && x.get(3).is_null());
  // Without an end register only register 10 is cleared, and 11 keeps its text.
  ASSERT_TRUE(x(insn::BeginSubrtn{10, std::nullopt}));
  EXPECT_TRUE(x.get(10).is_null());
  EXPECT_EQ(x.get(11), text("hi"));
  // The range ends before it starts, so it is empty and nothing is cleared, not even register 11
  // that it names first.
  ASSERT_TRUE(x(insn::Null{11, 10}));
  EXPECT_EQ(x.get(11), text("hi"));
  ASSERT_TRUE(x(insn::SoftNull{11}));
  EXPECT_TRUE(x.get(11).is_null());
}

TEST(VdbeArith, Arithmetic) {
  struct Case {
    // Each instruction reads a from register 1 and b from register 2 and writes to register 3, so
    // these numbers must match the registers set in the loop below.
    Insn insn;
    Value a, b, out;
  };
  // Integer results that do not fit turn real: INT64_MAX + 1 gives 9223372036854775808.0.
  // Remainder works on integers, so 7.5 % 2 is 7 % 2 = 1, given back as 1.0 because an operand was
  // real. A negative shift count shifts the other way: -8 << -2 is -8 >> 2 = -2. Going right past
  // 63 bits leaves only the sign, so -8 << -70 is -1.
  const Case cases[] = {
      {insn::Add{1, 2, 3}, i64(2), i64(3), i64(5)},
      {insn::Add{1, 2, 3}, i64(INT64_MAX), i64(1), f64(9223372036854775808.0)},
      {insn::Add{1, 2, 3}, text("1.5"), i64(1), f64(2.5)},
      {insn::Add{1, 2, 3}, Value(), i64(1), Value()},
      {insn::Subtract{1, 2, 3}, i64(2), i64(5), i64(-3)},
      {insn::Multiply{1, 2, 3}, i64(4), f64(0.5), f64(2.0)},
      {insn::Divide{1, 2, 3}, i64(7), i64(2), i64(3)},
      {insn::Divide{1, 2, 3}, i64(7), i64(0), Value()},
      {insn::Divide{1, 2, 3}, i64(INT64_MIN), i64(-1), f64(9223372036854775808.0)},
      {insn::Remainder{1, 2, 3}, f64(7.5), i64(2), f64(1.0)},
      {insn::Remainder{1, 2, 3}, i64(-7), i64(2), i64(-1)},
      {insn::Remainder{1, 2, 3}, i64(INT64_MIN), i64(-1), i64(0)},
      {insn::Remainder{1, 2, 3}, i64(7), i64(0), Value()},
      {insn::Remainder{1, 2, 3}, Value(), i64(3), Value()},
      {insn::BitAnd{1, 2, 3}, i64(6), i64(3), i64(2)},
      {insn::BitOr{1, 2, 3}, i64(6), text("3"), i64(7)},
      {insn::BitOr{1, 2, 3}, i64(6), Value(), Value()},
      {insn::ShiftLeft{1, 2, 3}, i64(1), i64(3), i64(8)},
      {insn::ShiftLeft{1, 2, 3}, i64(1), i64(64), i64(0)},
      {insn::ShiftLeft{1, 2, 3}, i64(-8), i64(-2), i64(-2)},
      {insn::ShiftLeft{1, 2, 3}, i64(-8), i64(-70), i64(-1)},
      {insn::ShiftLeft{1, 2, 3}, i64(8), i64(INT64_MIN), i64(0)},
      {insn::ShiftRight{1, 2, 3}, i64(-8), i64(1), i64(-4)},
      {insn::ShiftRight{1, 2, 3}, i64(-8), i64(99), i64(-1)},
      {insn::ShiftRight{1, 2, 3}, i64(1), i64(-3), i64(8)},
      {insn::ShiftRight{1, 2, 3}, i64(1), i64(-64), i64(0)},
      {insn::And{1, 2, 3}, i64(0), Value(), i64(0)},
      {insn::And{1, 2, 3}, i64(1), Value(), Value()},
      {insn::And{1, 2, 3}, f64(0.5), text("2"), i64(1)},
      {insn::Or{1, 2, 3}, Value(), i64(1), i64(1)},
      {insn::Or{1, 2, 3}, Value(), i64(0), Value()},
      {insn::Or{1, 2, 3}, i64(0), f64(0.0), i64(0)},
      {insn::Concat{1, 2, 3}, text("a"), i64(1), text("a1")},
      {insn::ZeroOrNull{1, 2, 3}, i64(4), i64(5), i64(0)},
      {insn::ZeroOrNull{1, 2, 3}, i64(4), Value(), Value()},
  };
  for (const Case& c : cases) {
    // A new Exec for each case keeps register 3 free of the previous result, which could otherwise
    // hide an instruction that wrote nothing.
    Exec x;
    x.set(1, c.a);
    x.set(2, c.b);
    ASSERT_TRUE(x(c.insn)) << c.insn.debug();
    // An integer 1 and a real 1.0 are different answers here, so the type is compared apart from
    // the value.
    EXPECT_EQ(x.get(3).value_type(), c.out.value_type()) << c.insn.debug() << " " << c.a << ", " << c.b;
    EXPECT_EQ(x.get(3), c.out) << c.insn.debug() << " " << c.a << ", " << c.b;
  }
  // The destination may be an operand.
  Exec x;
  x.set(1, i64(2));
  // Register 1 is both operands and the destination, so both must be read before the result is
  // stored: 2 + 2 = 4.
  ASSERT_TRUE(x(insn::Add{1, 1, 1}));
  EXPECT_EQ(x.get(1), i64(4));
  // Flipping all bits of 4 gives -5, which is then the non-zero input that Not turns into 0.
  ASSERT_TRUE(x(insn::BitNot{1, 2}));
  EXPECT_EQ(x.get(2), i64(-5));
  ASSERT_TRUE(x(insn::Not{2, 3}));
  EXPECT_EQ(x.get(3), i64(0));
  x.set(4, Value());
  // NULL is neither true nor false, so its negation stays NULL instead of becoming 1.
  ASSERT_TRUE(x(insn::Not{4, 5}));
  EXPECT_TRUE(x.get(5).is_null());
  ASSERT_TRUE(x(insn::BitNot{4, 5}));
  EXPECT_TRUE(x.get(5).is_null());
}

// The default of 0 stands for no affinity, so flags() compares the values as they are stored.
CmpInsFlags flags(char affinity = 0) { return CmpInsFlags{}.with_affinity(affinity); }

TEST(VdbeArith, ComparisonsWithNulls) {
  Exec x;
  x.set(1, Value());
  x.set(2, Value());
  x.set(3, i64(1));
  // With null_eq a NULL is an ordinary value for Eq and Ne: it equals another NULL and differs
  // from 1, and both questions get a definite answer.
  EXPECT_TRUE(x.jumped(insn::Eq{1, 2, kTarget, CmpInsFlags{}.null_eq(), {}}));
  EXPECT_FALSE(x.jumped(insn::Eq{1, 3, kTarget, CmpInsFlags{}.null_eq(), {}}));
  EXPECT_FALSE(x.jumped(insn::Ne{1, 2, kTarget, CmpInsFlags{}.null_eq(), {}}));
  EXPECT_TRUE(x.jumped(insn::Ne{1, 3, kTarget, CmpInsFlags{}.null_eq(), {}}));
  // Without null_eq a comparison with NULL has no answer, so neither Eq nor Ne jumps. A caller
  // cannot treat one as the opposite of the other.
  EXPECT_FALSE(x.jumped(insn::Eq{1, 2, kTarget, CmpInsFlags{}, {}}));
  EXPECT_FALSE(x.jumped(insn::Ne{1, 3, kTarget, CmpInsFlags{}, {}}));
  // Under jump_if_null the missing answer itself takes the jump, whatever the operator; Eq jumps
  // here although NULL is not equal to 1.
  EXPECT_TRUE(x.jumped(insn::Eq{1, 3, kTarget, CmpInsFlags{}.jump_if_null(), {}}));
  EXPECT_TRUE(x.jumped(insn::Lt{3, 1, kTarget, CmpInsFlags{}.jump_if_null(), {}}));
  EXPECT_FALSE(x.jumped(insn::Ge{3, 1, kTarget, CmpInsFlags{}, {}}));
  EXPECT_EQ(x.state.pc, 1u);
  ASSERT_TRUE(x(insn::Lt{3, 1, kTarget, CmpInsFlags{}.jump_if_null(), {}}));
  EXPECT_EQ(x.state.pc, 100u);
}

TEST(VdbeArith, ComparisonAffinityConvertsForTheComparisonOnly) {
  // The registers keep their values: a constant computed once for a whole
  // run, compared with a text under TEXT affinity, was once left a text for
  // every later row, whatever their values.
  Exec x;
  // NUMERIC: the text '10' compares as the integer 10, which is not < 9.
  x.set(1, text("10"));
  x.set(2, i64(9));
  // As text '10' would sort below '9' and the jump would be taken, so not jumping proves that the
  // conversion took place.
  EXPECT_FALSE(x.jumped(insn::Lt{1, 2, kTarget, flags('C'), {}}));
  EXPECT_EQ(x.get(1), text("10"));
  // TEXT: the integer 9 compares as '9', and '10' < '9'.
  EXPECT_TRUE(x.jumped(insn::Lt{1, 2, kTarget, flags('B'), {}}));
  EXPECT_EQ(x.get(2), i64(9));
  EXPECT_EQ(x.get(1), text("10"));
  // ... but only against a text: two numbers compare as numbers.
  x.set(1, f64(9.0));
  // Had both been turned into text, '9.0' and '9' would differ and the jump would be missed.
  EXPECT_TRUE(x.jumped(insn::Eq{1, 2, kTarget, flags('B'), {}}));
  // Two numeric-looking texts under NUMERIC compare as numbers.
  x.set(1, text("10"));
  x.set(2, text("9"));
  EXPECT_TRUE(x.jumped(insn::Gt{1, 2, kTarget, flags('C'), {}}));
  EXPECT_EQ(x.get(2), text("9"));
  // Without affinity the same texts compare as text.
  EXPECT_TRUE(x.jumped(insn::Lt{1, 2, kTarget, flags(), {}}));
  // REAL: integers compare as floats.
  x.set(1, i64(3));
  x.set(2, text("3.0"));
  // The integer 3 and the text '3.0' both compare as the real 3.0, yet the two checks below find
  // the registers as they were.
  EXPECT_TRUE(x.jumped(insn::Eq{1, 2, kTarget, flags('E'), {}}));
  EXPECT_EQ(x.get(1), i64(3));
  EXPECT_EQ(x.get(2), text("3.0"));
  // INTEGER with two numbers: nothing changes; an unknown letter converts
  // nothing.
  x.set(1, f64(2.5));
  x.set(2, i64(2));
  EXPECT_TRUE(x.jumped(insn::Gt{1, 2, kTarget, flags('D'), {}}));
  x.set(1, text("1"));
  x.set(2, i64(1));
  // Nothing is converted, so a text meets an integer and the kinds decide: any text is above any
  // number, even '1' against 1.
  EXPECT_TRUE(x.jumped(insn::Gt{1, 2, kTarget, flags('F'), {}}));
}

TEST(VdbeArith, ComparisonCollationsAndOrder) {
  Exec x;
  x.set(1, text("abc"));
  x.set(2, text("ABC"));
  EXPECT_FALSE(x.jumped(insn::Eq{1, 2, kTarget, flags(), {}}));
  EXPECT_TRUE(x.jumped(insn::Eq{1, 2, kTarget, flags(), CollationSeq::NoCase}));
  EXPECT_TRUE(x.jumped(insn::Le{1, 2, kTarget, flags(), CollationSeq::NoCase}));
  // Numbers < text < blob; integers and floats by value.
  x.set(1, i64(5));
  x.set(2, text("1"));
  // The kind decides before the content does: 5 is below the text '1' simply because it is a
  // number.
  EXPECT_TRUE(x.jumped(insn::Lt{1, 2, kTarget, flags(), {}}));
  x.set(1, Value::from_blob(Blob{0}));
  EXPECT_TRUE(x.jumped(insn::Gt{1, 2, kTarget, flags(), {}}));
  x.set(1, i64(2));
  x.set(2, f64(2.0));
  EXPECT_TRUE(x.jumped(insn::Eq{1, 2, kTarget, flags(), {}}));
  // A NaN satisfies no order and equals nothing.
  x.set(1, f64(NAN));
  // All four order tests and Eq must refuse to jump; Ne, checked after the loop, is the only one
  // that holds for a NaN.
  for (const Insn& i : {Insn(insn::Lt{1, 2, kTarget, flags(), {}}), Insn(insn::Le{1, 2, kTarget, flags(), {}}),
                        Insn(insn::Gt{1, 2, kTarget, flags(), {}}), Insn(insn::Ge{1, 2, kTarget, flags(), {}}),
                        Insn(insn::Eq{1, 2, kTarget, flags(), {}})})
    EXPECT_FALSE(x.jumped(i)) << i.debug();
  EXPECT_TRUE(x.jumped(insn::Ne{1, 2, kTarget, flags(), {}}));
  // An order it leaves undefined takes the jump asked for on NULL, as the
  // end test of a rowid range does; equality is answered all the same, and
  // against a text a NaN is a number, below it.
  CmpInsFlags on_null = flags('D');
  // The call changes on_null itself, so its result can be dropped here.
  on_null.jump_if_null();
  // Gt and Ge are given their operands the other way round, so the NaN is tried on both sides of a
  // comparison.
  for (const Insn& i : {Insn(insn::Lt{1, 2, kTarget, on_null, {}}), Insn(insn::Le{1, 2, kTarget, on_null, {}}),
                        Insn(insn::Gt{2, 1, kTarget, on_null, {}}), Insn(insn::Ge{2, 1, kTarget, on_null, {}}),
                        Insn(insn::Ne{1, 2, kTarget, on_null, {}})})
    EXPECT_TRUE(x.jumped(i)) << i.debug();
  EXPECT_FALSE(x.jumped(insn::Eq{1, 2, kTarget, on_null, {}}));
  x.set(2, text("a"));
  // With a text on the other side the order is defined again, so the NULL flag plays no part: the
  // NaN is a number and lies below "a", which makes Lt true and Gt false.
  EXPECT_TRUE(x.jumped(insn::Lt{1, 2, kTarget, on_null, {}}));
  EXPECT_FALSE(x.jumped(insn::Gt{1, 2, kTarget, on_null, {}}));
  // Two integers ignore affinity and NULL rules.
  x.set(1, i64(-1));
  x.set(2, i64(1));
  EXPECT_TRUE(x.jumped(insn::Lt{1, 2, kTarget, flags('B'), {}}));
  EXPECT_EQ(x.get(1), i64(-1));
}

TEST(VdbeArith, CompareAndJump) {
  Exec x;
  // The targets are for less, equal and greater, in that order, and the resulting pc of 10, 20 or
  // 30 tells which one was chosen.
  const Insn jump = insn::Jump{at(10), at(20), at(30)};
  x.set(1, i64(1));
  x.set(2, text("a"));
  x.set(3, i64(1));
  x.set(4, text("A"));
  // Compares registers 1 and 2 with 3 and 4, pair by pair. The first pair is equal, 1 against 1,
  // so the letters decide.
  ASSERT_TRUE(x(insn::Compare{1, 3, 2, std::nullopt}));
  ASSERT_TRUE(x(jump));
  EXPECT_EQ(x.state.pc, 30u);  // 'a' > 'A'
  ASSERT_TRUE(x(insn::Compare{1, 3, 2, CollationSeq::NoCase}));
  ASSERT_TRUE(x(jump));
  EXPECT_EQ(x.state.pc, 20u);
  // Jump takes the comparison.
  auto again = x(jump);
  // The first Jump used up the stored result, so every Jump needs a Compare of its own before it.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Internal error: Jump without compare");
  // No columns leave no comparison.
  ASSERT_TRUE(x(insn::Compare{1, 3, 0, std::nullopt}));
  EXPECT_FALSE(x(jump).has_value());
  // Two columns from register 1 and two from register 2 share register 2, which is refused with an
  // error.
  auto overlap = x(insn::Compare{1, 2, 2, std::nullopt});
  ASSERT_FALSE(overlap);
  EXPECT_EQ(overlap.error().message(), "Internal error: Compare registers overlap");
  // A NaN sorts below the other numbers and equals another NaN.
  x.set(1, f64(NAN));
  x.set(3, i64(-5));
  // Compare must always choose one of three ways, so here a NaN has a fixed place, unlike in Lt
  // and the other comparison jumps, where it has no order against a number.
  ASSERT_TRUE(x(insn::Compare{1, 3, 1, std::nullopt}));
  ASSERT_TRUE(x(jump));
  EXPECT_EQ(x.state.pc, 10u);
  x.set(3, f64(NAN));
  ASSERT_TRUE(x(insn::Compare{1, 3, 1, std::nullopt}));
  ASSERT_TRUE(x(jump));
  EXPECT_EQ(x.state.pc, 20u);
}

TEST(VdbeArith, SubroutinesAndConditionalJumps) {
  Exec x;
  // The instruction is run as if it stood at address 7, so the return address stored in register 1
  // is 8, the one after it.
  ASSERT_TRUE(x(insn::Gosub{at(40), 1}, 7));
  EXPECT_EQ(x.state.pc, 40u);
  EXPECT_EQ(x.get(1), i64(8));
  ASSERT_TRUE(x(insn::Return{1, false}, 45));
  EXPECT_EQ(x.state.pc, 8u);
  x.set(1, Value());
  // With the flag set, a register that holds no return address lets control fall through to 46.
  // The same code can thus be entered without a Gosub; without the flag this is an error.
  ASSERT_TRUE(x(insn::Return{1, true}, 45));
  EXPECT_EQ(x.state.pc, 46u);
  auto r = x(insn::Return{1, false}, 45);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Internal error: Return register is not an integer");
  x.set(1, i64(-1));
  // A negative integer passes the type check but cannot be an address, and this one is a fault
  // rather than a returned error.
  EXPECT_EQ(fault_of([&] { (void)x(insn::Return{1, false}); }), "Return register is negative: -1");

  ASSERT_TRUE(x(insn::Goto{at(3)}));
  EXPECT_EQ(x.state.pc, 3u);
  ASSERT_TRUE(x(insn::Init{at(9)}));
  EXPECT_EQ(x.state.pc, 9u);

  // The three registers stand for true, false and unknown: 0.5 is not zero, the text "0" reads as
  // zero, and NULL is neither.
  x.set(2, f64(0.5));
  x.set(3, text("0"));
  x.set(4, Value());
  EXPECT_TRUE(x.jumped(insn::If{2, kTarget, false}));
  EXPECT_FALSE(x.jumped(insn::If{3, kTarget, false}));
  EXPECT_FALSE(x.jumped(insn::If{4, kTarget, false}));
  // For NULL the last field alone decides, in If and IfNot alike, so both can be made to jump on
  // it.
  EXPECT_TRUE(x.jumped(insn::If{4, kTarget, true}));
  EXPECT_TRUE(x.jumped(insn::IfNot{3, kTarget, false}));
  EXPECT_FALSE(x.jumped(insn::IfNot{2, kTarget, false}));
  EXPECT_TRUE(x.jumped(insn::IfNot{4, kTarget, true}));
  EXPECT_TRUE(x.jumped(insn::IsNull{4, kTarget}));
  EXPECT_FALSE(x.jumped(insn::IsNull{3, kTarget}));
  EXPECT_TRUE(x.jumped(insn::NotNull{3, kTarget}));
  EXPECT_FALSE(x.jumped(insn::NotNull{4, kTarget}));
  // An aggregate that is still running is not a value, but IsNull must accept such a register and
  // treat it as not NULL.
  x.state.registers[5].content = AggBox(AggContext{});
  EXPECT_FALSE(x.jumped(insn::IsNull{5, kTarget}));
}

TEST(VdbeArith, CountersAndLimits) {
  Exec x;
  x.set(1, i64(3));
  // The test comes first and the subtraction after: 3 is positive, so it jumps and leaves 3 - 2 =
  // 1.
  EXPECT_TRUE(x.jumped(insn::IfPos{1, kTarget, 2}));
  EXPECT_EQ(x.get(1), i64(1));
  x.set(1, i64(0));
  EXPECT_FALSE(x.jumped(insn::IfPos{1, kTarget, 1}));
  // A value that is not positive is left alone, so the counter does not drift below zero when no
  // jump is taken.
  EXPECT_EQ(x.get(1), i64(0));
  x.set(1, text("3"));
  // The text "3" is not read as a number here; counters have to be real integers.
  auto r = x(insn::IfPos{1, kTarget, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Internal error: IfPos: the value in the register is not an integer");

  x.set(2, i64(1));
  // The order is the reverse of IfPos: it decrements first and then tests for zero. So 1 becomes 0
  // and jumps, while 0 becomes -1 and falls through.
  EXPECT_TRUE(x.jumped(insn::DecrJumpZero{2, kTarget}));
  EXPECT_EQ(x.get(2), i64(0));
  EXPECT_FALSE(x.jumped(insn::DecrJumpZero{2, kTarget}));
  EXPECT_EQ(x.get(2), i64(-1));
  x.set(2, f64(1.0));
  EXPECT_EQ(fault_of([&] { (void)x(insn::DecrJumpZero{2, kTarget}); }), "DecrJumpZero on non-integer register");

  struct Case {
    Value limit, offset;
    std::int64_t combined;
  };
  // The result is how many rows to visit in all, limit plus offset, with -1 for no bound. A limit
  // of 0 or less gives -1, a negative offset counts as 0 (5 and -3 give 5), and 5 and 3 give 8. A
  // sum that overflows, as INT64_MAX + 1 does, is unbounded as well.
  const Case cases[] = {{i64(0), i64(3), -1},
                        {i64(-2), i64(3), -1},
                        {i64(5), i64(-3), 5},
                        {i64(5), i64(3), 8},
                        {i64(INT64_MAX), i64(1), -1}};
  for (const Case& c : cases) {
    x.set(3, c.limit);
    x.set(5, c.offset);
    // Reads the limit from register 3 and the offset from register 5, and writes the combined
    // value to register 4 between them.
    ASSERT_TRUE(x(insn::OffsetLimit{3, 4, 5}));
    EXPECT_EQ(x.get(4), i64(c.combined)) << c.limit << " " << c.offset;
  }
  x.set(3, Value());
  EXPECT_EQ(x(insn::OffsetLimit{3, 4, 5}).error().message(),
            "Internal error: OffsetLimit: the value in limit_reg is not an integer");
  // The limit has to be valid again, or its own check would fail first and the offset would never
  // be looked at.
  x.set(3, i64(1));
  x.set(5, f64(1.0));
  EXPECT_EQ(x(insn::OffsetLimit{3, 4, 5}).error().message(),
            "Internal error: OffsetLimit: the value in offset_reg is not an integer");
}

TEST(VdbeArith, MustBeInt) {
  // The value and the integer it becomes: only one it equals exactly, in the
  // whole 64-bit range; anything else fails rather than be truncated or
  // saturated into another number.
  const std::pair<Value, std::optional<std::int64_t>> cases[] = {
      {i64(4), 4},
      {f64(3.0), 3},
      {f64(-3.0), -3},
      {f64(-0.0), 0},
      {f64(3.5), std::nullopt},
      {f64(2251799813685248.0), 2251799813685248},
      {f64(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
      {f64(9223372036854775808.0), std::nullopt},
      {f64(1e19), std::nullopt},
      {f64(std::nan("")), std::nullopt},
      {f64(std::numeric_limits<double>::infinity()), std::nullopt},
      {text("3.9"), std::nullopt},
      {text("2.5"), std::nullopt},
      {text("-2.5"), std::nullopt},
      {text("3.0"), 3},
      {text("1e3"), 1000},
      {text("12"), 12},
      {text("-9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
      {text("9223372036854775808"), std::nullopt},
      {text("18446744073709551616.0"), std::nullopt},
      // A text is the integer its digits make, not the one its real is.
      {text("2.0000000000000001"), std::nullopt},
      {text("4.61168601842739e+18"), 4611686018427390000},
      {text("9223372036854775807.0"), std::numeric_limits<std::int64_t>::max()},
      {text("abc"), std::nullopt},
      {text("1ab"), std::nullopt},  // not wholly a number
      {text(" 7 "), 7},
      {Value(), std::nullopt},
      {Value::from_blob(Blob{'1'}), std::nullopt},
  };
  // Texts are judged by their digits, not by way of a double: "9223372036854775807.0" would round
  // up to 2^63 and fall out of range, but it is accepted as INT64_MAX. Likewise
  // "2.0000000000000001" would round to 2.0, yet it is refused.
  for (const auto& [in, out] : cases) {
    Exec x;
    x.set(1, in);
    auto r = x(insn::MustBeInt{1});
    if (out) {
      ASSERT_TRUE(r) << in;
      // On success the register itself is rewritten, so a real 3.0 or a text " 7 " is an integer
      // for whatever reads it next.
      EXPECT_EQ(x.get(1), i64(*out)) << in;
    } else {
      ASSERT_FALSE(r) << in;
      EXPECT_EQ(r.error().message(), "Parse error: datatype mismatch");
    }
  }
}

TEST(VdbeArith, AffinityInstructions) {
  Exec x;
  x.set(1, text("12"));
  x.set(2, i64(3));
  x.set(3, text("x"));
  // One letter per register, in order: C makes the text "12" an integer, B makes 3 a text, and D
  // leaves "x" alone because it does not spell a number.
  ASSERT_TRUE(x(insn::Affinity{1, 3, "CBD"}));
  EXPECT_EQ(x.get(1), i64(12));
  EXPECT_EQ(x.get(2), text("3"));
  EXPECT_EQ(x.get(3), text("x"));
  auto r = x(insn::Affinity{1, 2, "C"});
  EXPECT_EQ(r.error().message(), "Internal error: Affinity: the length of affinities does not match the count");
  x.set(1, text("7"));
  // Letters are applied one at a time, so register 1 is already converted when Z is refused for
  // register 2, and an error does not undo it.
  r = x(insn::Affinity{1, 2, "CZ"});
  EXPECT_EQ(r.error().message(), "Internal error: Invalid affinity character: Z");
  EXPECT_EQ(x.get(1), i64(7));  // converted before the failure

  x.set(4, i64(5));
  ASSERT_TRUE(x(insn::RealAffinity{4}));
  // The type is what matters here, as the number stays 5.
  EXPECT_EQ(x.get(4).value_type(), ValueType::Float);
  x.set(4, text("5"));
  ASSERT_TRUE(x(insn::RealAffinity{4}));
  // Only numbers are made real; a text stays as it is even if it looks like a number.
  EXPECT_EQ(x.get(4), text("5"));
}

TEST(VdbeArith, NullRowOnCursorsWithoutANullRowIsAnError) {
  // The order of the slots gives the cursor numbers used below, 0 for the pseudo cursor and 1 for
  // the sorter.
  Exec x(4, {testing::pseudo_slot(), testing::sorter_slot()});
  EXPECT_EQ(x(insn::NullRow{0}).error().message(), "Internal error: NullRow on pseudo cursor");
  EXPECT_EQ(x(insn::NullRow{1}).error().message(), "Internal error: NullRow on sorter cursor");
}

}  // namespace
}  // namespace quern_core::vdbe
