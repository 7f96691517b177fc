/*
 * Ties each kind of virtual machine instruction, addressed by its number in the variant, to its
 * handler, its name and its debug text. The handler test builds one default instruction per number
 * and compares function pointers, so it notices a reordered kind as well as a changed handler. Two
 * other tests call a handler directly, outside the step loop, and look at what it did to the
 * program counter. The rest cover the small operand types that instructions carry.
 */
#include "quern_core/vdbe/insn.hpp"

#include <gtest/gtest.h>

#include <set>

#include "quern_core/vdbe/execute/handlers.hpp"
#include "quern_core/vdbe/program.hpp"

namespace quern_core::vdbe {
namespace {

// Picks the alternative by number and passes no arguments, so a kind that cannot be built from
// nothing stops the test from compiling.
template <std::size_t K>
Insn default_of_kind() {
  return Insn(std::in_place_index<K>);
}

// The expansion in the braced list keeps the order of the indices, so element k of the result was
// built from index k; the checks by number rely on that.
template <std::size_t... K>
std::vector<Insn> one_of_each_kind(std::index_sequence<K...>) {
  return {default_of_kind<K>()...};
}

TEST(VdbeInsn, HandlersAreSharedOnlyWithinTheirGroups) {
  std::vector<Insn> all = one_of_each_kind(std::make_index_sequence<kInsnKindCount>{});
  std::set<InsnFunction> distinct;
  for (const Insn& i : all) distinct.insert(i.to_function());
  // The groups checked below account for 1 + 5 + 3 + 1 + 1 = 11 repeated handlers. Any new sharing
  // lowers this count and a new kind with its own handler raises it, which catches changes outside
  // the listed groups.
  EXPECT_EQ(distinct.size(), 112u);

  auto fn = [&](std::size_t k) { return all[k].to_function(); };
  EXPECT_EQ(fn(1), fn(2));  // Null, BeginSubrtn
  for (std::size_t k = 19; k <= 23; ++k) EXPECT_EQ(fn(18), fn(k)) << all[k].kind_name();
  for (std::size_t k : {61, 63, 64}) EXPECT_EQ(fn(60), fn(k)) << all[k].kind_name();
  EXPECT_EQ(fn(112), fn(113));  // OpenEphemeral, OpenAutoindex
  EXPECT_EQ(fn(115), fn(116));  // Found, NotFound
  EXPECT_NE(fn(62), fn(60));    // IdxInsert sits between the seeks with a handler of its own
  EXPECT_EQ(fn(108), &execute::op_noop);
}

TEST(VdbeInsn, KindNamesFollowKindOrder) {
  EXPECT_EQ(insn_kind_name(0), "Init");
  EXPECT_EQ(Insn(insn::Noop{}).kind(), 108u);
  EXPECT_EQ(Insn(insn::Savepoint{}).kind(), 121u);
  EXPECT_EQ(Insn(insn::Savepoint{}).kind_name(), "Savepoint");
  EXPECT_EQ(Insn(insn::IdxInsert{}).kind(), 62u);
  // The count is one past the last valid index and gives an empty name instead of a fault.
  EXPECT_EQ(insn_kind_name(kInsnKindCount), "");
}

TEST(VdbeInsn, NoopMovesOnlyTheProgramCounter) {
  Program program;
  ProgramState state(4);
  state.pc = 7;
  state.registers[2].content = Value::from_i64(9);
  Insn noop = insn::Noop{};
  // The last two arguments are the pager and the MvStore; a no-op has to succeed without either.
  auto r = noop.to_function()(program, state, noop, nullptr, nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, InsnFunctionStepResult::Step);
  EXPECT_EQ(state.pc, 8u);
  EXPECT_EQ(std::get<Value>(state.registers[2].content), Value::from_i64(9));
}

TEST(VdbeInsn, KindsWithoutHandlerStopTheStatement) {
  Program program;
  ProgramState state(1);
  Insn parse = insn::ParseSchema{0, std::nullopt};
  EXPECT_THROW((void)parse.to_function()(program, state, parse, nullptr, nullptr), InternalFault);
  // The fault must leave the counter on the instruction that raised it.
  EXPECT_EQ(state.pc, 0u);
}

TEST(VdbeInsn, BranchOffsetViews) {
  EXPECT_EQ(BranchOffset::label(3).debug(), "Label(3)");
  EXPECT_EQ(BranchOffset::offset(4).debug(), "Offset(4)");
  EXPECT_EQ(BranchOffset::placeholder().debug(), "Placeholder");
  EXPECT_EQ(BranchOffset::placeholder().to_debug_int(), 2147483647);
  EXPECT_EQ(BranchOffset::label(5).to_debug_int(), 5);
  EXPECT_EQ(BranchOffset::offset(6).as_offset_int(), 6u);
  try {
    (void)BranchOffset::label(5).as_offset_int();
    // Reached when the conversion returns normally; without it the test would also pass if nothing
    // were thrown.
    FAIL();
  } catch (const InternalFault& e) {
    EXPECT_STREQ(e.what(), "Unresolved label: 5");
  }
  try {
    (void)BranchOffset::placeholder().as_offset_int();
    FAIL();
  } catch (const InternalFault& e) {
    EXPECT_STREQ(e.what(), "Unresolved placeholder");
  }
}

TEST(VdbeInsn, SmallOperandTypes) {
  // The affinity letter and the flags share one number: 'D' is 0x44, jump_if_null adds 0x10 and
  // null_eq adds 0x80. With both flags that makes 0xD4, from which affinity() must still recover
  // 'D'.
  EXPECT_EQ(CmpInsFlags{}.with_affinity('D').bits, 0x44u);
  EXPECT_EQ(CmpInsFlags{}.with_affinity('D').jump_if_null().bits, 0x54u);
  EXPECT_EQ(CmpInsFlags{}.with_affinity('D').null_eq().bits, 0xC4u);
  CmpInsFlags f{0xD4};
  EXPECT_EQ(f.affinity(), 'D');
  EXPECT_TRUE(f.has_jump_if_null());
  EXPECT_TRUE(f.has_null_eq());
  EXPECT_EQ(CmpInsFlags{}.affinity(), 0);

  EXPECT_EQ(static_cast<int>(Cookie::SchemaVersion), 1);
  EXPECT_EQ(static_cast<int>(Cookie::ApplicationId), 8);
  EXPECT_EQ(RegisterOrLiteral::reg(7).to_string(), "7");
  EXPECT_EQ(RegisterOrLiteral::literal(9).to_string(), "9");
}

TEST(VdbeInsn, DebugRendering) {
  // Flags print in decimal, so 0x44 shows as 68, and quotes inside text are escaped.
  const std::pair<Insn, std::string> cases[] = {
      {insn::Add{1, 2, 3}, "Add { lhs: 1, rhs: 2, dest: 3 }"},
      {insn::Noop{}, "Noop"},
      {insn::Goto{BranchOffset::label(2)}, "Goto { target_pc: Label(2) }"},
      {insn::Column{0, 1, 2, Value::from_i64(7)}, "Column { cursor_id: 0, column: 1, dest: 2, default: Some(Integer(7)) }"},
      {insn::RealAffinity{4}, "RealAffinity { register: 4 }"},
      {insn::Eq{1, 2, BranchOffset::offset(9), CmpInsFlags{0x44}, CollationSeq::NoCase},
       "Eq { lhs: 1, rhs: 2, target_pc: Offset(9), flags: CmpInsFlags(68), collation: Some(NoCase) }"},
      {insn::String8{"a\"b", 1}, "String8 { value: \"a\\\"b\", dest: 1 }"},
      {insn::Int64{0, 3, 0, -5}, "Int64 { _p1: 0, out_reg: 3, _p3: 0, value: -5 }"},
  };
  for (const auto& [i, want] : cases) EXPECT_EQ(i.debug(), want);
}

}  // namespace
}  // namespace quern_core::vdbe
