// The step loop: rows, I/O waits, busy, interrupts, errors and resetting a
// state for another run.
#include "quern_core/vdbe/program.hpp"

#include <gtest/gtest.h>

#include "vdbe_fixture.hpp"

namespace quern_core::vdbe {
namespace {

using testing::at;
using testing::fault_of;
using testing::program_of;
using testing::run;
using testing::value_in;

// A handler that waits once before it lets the program go on, counting its
// runs in register 1.
QuernResult<InsnFunctionStepResult> wait_once(const Program&, ProgramState& s, const Insn&,
                                              const std::shared_ptr<Pager>&, MvStore*) {
  // Register 1 holds no integer before the first run, so counting starts at 1.
  const std::int64_t runs = value_in(s, 1).is_integer() ? value_in(s, 1).as_integer() + 1 : 1;
  // The count is stored before the wait is reported. Otherwise each run would take itself for the
  // first and the program would never get past this instruction.
  s.set_value(1, Value::from_i64(runs));
  if (runs == 1) return InsnFunctionStepResult::IO;
  s.pc += 1;
  return InsnFunctionStepResult::Step;
}

// Changes neither the counter nor a register, so each new step meets the same instruction again.
QuernResult<InsnFunctionStepResult> always_busy(const Program&, ProgramState&, const Insn&,
                                                const std::shared_ptr<Pager>&, MvStore*) {
  return InsnFunctionStepResult::Busy;
}

// A state can be handed over but not duplicated. Containers such as std::vector check that the
// move cannot throw when they relocate their elements.
static_assert(std::is_nothrow_move_constructible_v<ProgramState>);
static_assert(!std::is_copy_constructible_v<ProgramState>);

TEST(VdbeStep, HaltFirstIsDoneWithoutARow) {
  Program p = program_of({insn::Halt{}});
  ProgramState s(p.register_count);
  auto r = p.step(s, nullptr, nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, StepResult::Done);
  EXPECT_FALSE(s.result_row.has_value());
  // Halt does not advance the counter, which stays on the Halt itself.
  EXPECT_EQ(s.pc, 0u);
}

TEST(VdbeStep, RowsAreViewsClearedByTheNextStep) {
  Program p = program_of({insn::Integer{7, 1}, insn::Integer{8, 2}, insn::ResultRow{1, 2}, insn::ResultRow{1, 0},
                          insn::Halt{}});
  ProgramState s(p.register_count);
  ASSERT_EQ(*p.step(s, nullptr, nullptr), StepResult::Row);
  ASSERT_TRUE(s.result_row.has_value());
  // The row is only a start register and a count. Its values stay in the registers, so a caller
  // has to read them before it steps again.
  EXPECT_EQ(s.result_row->start, 1u);
  EXPECT_EQ(s.result_row->count, 2u);
  EXPECT_EQ(value_in(s, 2), Value::from_i64(8));
  ASSERT_EQ(*p.step(s, nullptr, nullptr), StepResult::Row);
  EXPECT_EQ(s.result_row->count, 0u);  // an empty row
  ASSERT_EQ(*p.step(s, nullptr, nullptr), StepResult::Done);
  EXPECT_FALSE(s.result_row.has_value());
}

TEST(VdbeStep, AnInstructionThatWaitsRunsAgainAtTheSamePc) {
  Program p = program_of({insn::Noop{}, insn::Noop{}, insn::Halt{}});
  // Each entry pairs an instruction with its handler. Swapping the handler alone makes the step
  // loop call wait_once at pc 1 while the instruction remains a Noop.
  p.instructions[1].second = &wait_once;
  ProgramState s(p.register_count);
  ASSERT_EQ(*p.step(s, nullptr, nullptr), StepResult::IO);
  EXPECT_EQ(s.pc, 1u);
  ASSERT_EQ(*p.step(s, nullptr, nullptr), StepResult::Done);
  // Two runs: the one that reported the wait and the one that went on.
  EXPECT_EQ(value_in(s, 1), Value::from_i64(2));
}

TEST(VdbeStep, BusyLeavesThePcForARetry) {
  Program p = program_of({insn::Noop{}, insn::Noop{}, insn::Halt{}});
  p.instructions[1].second = &always_busy;
  ProgramState s(p.register_count);
  EXPECT_EQ(*p.step(s, nullptr, nullptr), StepResult::Busy);
  EXPECT_EQ(*p.step(s, nullptr, nullptr), StepResult::Busy);
  EXPECT_EQ(s.pc, 1u);
}

TEST(VdbeStep, InterruptedStatesRunNothing) {
  Program p = program_of({insn::Integer{5, 1}, insn::Halt{}});
  ProgramState s(p.register_count);
  // The flag is looked at before the first instruction and stays set, so a second step is refused
  // too. Register 1 still being NULL shows that Integer never ran.
  s.interrupted = true;
  EXPECT_EQ(*p.step(s, nullptr, nullptr), StepResult::Interrupt);
  EXPECT_EQ(*p.step(s, nullptr, nullptr), StepResult::Interrupt);
  EXPECT_EQ(s.pc, 0u);
  EXPECT_TRUE(value_in(s, 1).is_null());
}

TEST(VdbeStep, AnInstructionLimitInterruptsEveryRunAtTheSamePoint) {
  // An endless loop: Integer, Goto back to it.
  Program p = program_of({insn::Integer{5, 1}, insn::Goto{at(0)}});
  ProgramState s(p.register_count);
  // instructions_left is what a run uses up, and instruction_limit is what reset fills it from
  // again. Both are set here because the first round starts without a reset.
  s.instruction_limit = s.instructions_left = 7;
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(*p.step(s, nullptr, nullptr), StepResult::Interrupt);
    EXPECT_EQ(s.pc, 1u);  // seven instructions: four Integer, three Goto
    // With the allowance used up, another step reports the interrupt again.
    EXPECT_EQ(*p.step(s, nullptr, nullptr), StepResult::Interrupt);
    s.reset();
  }
  Program finite = program_of({insn::Integer{5, 1}, insn::Halt{}});
  ProgramState t(finite.register_count);
  // The program has exactly two instructions, so finishing on the last one allowed counts as done
  // and not as an interrupt.
  t.instruction_limit = t.instructions_left = 2;
  EXPECT_EQ(*finite.step(t, nullptr, nullptr), StepResult::Done);
}

TEST(VdbeStep, ErrorsComeBackUnchanged) {
  // The message ends in 19, the low byte of 1555, which is 6 * 256 + 19.
  Program p = program_of({insn::Integer{1, 1}, insn::Halt{1555, "t.a"}});
  ProgramState s(p.register_count);
  auto r = p.step(s, nullptr, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Runtime error: UNIQUE constraint failed: t.a (19)");
  // The counter stays on the instruction that failed, and registers written before it keep their
  // values.
  EXPECT_EQ(s.pc, 1u);
  EXPECT_EQ(value_in(s, 1), Value::from_i64(1));
}

TEST(VdbeStep, BrokenProgramsAreInternalFaults) {
  // The program has a single instruction, so the jump to 5 leaves the loop with nothing to fetch.
  Program past_end = program_of({insn::Goto{at(5)}});
  ProgramState s(past_end.register_count);
  EXPECT_EQ(fault_of([&] { (void)past_end.step(s, nullptr, nullptr); }), "program counter 5 past the end of the program");

  Program unresolved = program_of({insn::Goto{BranchOffset::label(3)}});
  ProgramState s2(unresolved.register_count);
  EXPECT_EQ(fault_of([&] { (void)unresolved.step(s2, nullptr, nullptr); }), "Unresolved label: 3");

  // The second argument fixes the register count at 4, the number the fault message repeats.
  Program register_past_end = program_of({insn::Integer{1, 99}}, 4);
  ProgramState s3(register_past_end.register_count);
  EXPECT_EQ(fault_of([&] { (void)register_past_end.step(s3, nullptr, nullptr); }),
            "register 99 out of range (4 registers)");

  ProgramState s4(4);
  // A register can hold an aggregate's working state, which must not be read as a value.
  s4.registers[2].content = AggBox(AggContext{});
  EXPECT_EQ(fault_of([&] { (void)s4.value(2); }), "register 2 does not hold a value");

  // The wrong handler for an instruction.
  Program mismatched = program_of({insn::Integer{1, 1}});
  // Gives an Integer instruction the handler of Real. A handler checks the kind it is handed, and
  // the fault prints the instruction in its debug form.
  mismatched.instructions[0].second = Insn(insn::Real{}).to_function();
  ProgramState s5(mismatched.register_count);
  EXPECT_EQ(fault_of([&] { (void)mismatched.step(s5, nullptr, nullptr); }),
            "unexpected Insn Integer { value: 1, dest: 1 }");
}

TEST(VdbeStep, ParametersReadNullUntilBound) {
  Program p = program_of({insn::Variable{1, 1}, insn::Variable{2, 2}, insn::ResultRow{1, 2}, insn::Halt{}});
  ProgramState s(p.register_count);
  // Only parameter 2 is bound, and the second binding replaces the first. Parameter 1 stays
  // unbound and reads as NULL, as does number 9 further down, which the program does not use.
  s.bind_at(2, Value::build_text("x"));
  s.bind_at(2, Value::build_text("y"));
  auto out = run(p, s);
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_TRUE(out.rows[0][0].is_null());
  EXPECT_EQ(out.rows[0][1], Value::build_text("y"));
  EXPECT_EQ(s.get_parameter(9), Value());
}

TEST(VdbeStep, CursorSlotsAreBorrowedOneAtATime) {
  ProgramState s(1, 2);
  {
    // The borrow lasts until this object leaves the inner block. Until then a second borrow and a
    // reset both fault, since either could pull a cursor away from its user.
    CursorSlots slots = s.cursors();
    EXPECT_EQ(fault_of([&] { CursorSlots again = s.cursors(); }), "already borrowed");
    EXPECT_EQ(fault_of([&] { s.reset(); }), "already borrowed");
    // get wants an open cursor, so an empty slot is a fault. slot hands out the slot itself, empty
    // or not, and faults only for a number outside the two that exist.
    EXPECT_EQ(fault_of([&] { (void)slots.get(1); }), "cursor id 1 is None");
    EXPECT_EQ(fault_of([&] { (void)slots.slot(2); }), "cursor id 2 out of bounds");
    slots.slot(0) = Cursor{PseudoCursor{}};
    EXPECT_EQ(fault_of([&] { (void)slots.get(0).as_btree(); }), "Cursor is not a btree");
    EXPECT_EQ(fault_of([&] { (void)slots.get(0).as_sorter(); }), "Cursor is not a sorter cursor");
  }
  // The first borrow has ended, so this one succeeds, and the cursor put in through the first is
  // still there.
  CursorSlots after = s.cursors();
  EXPECT_TRUE(after.slot(0).has_value());
}

TEST(VdbeStep, JsonCacheIsLentOnceAndEmptiedByReset) {
  ProgramState s(1);
  EXPECT_TRUE(s.json_cache.empty());
  {
    // What is stored through the borrow stays in the cell after it ends. The handle used below
    // points at the local state, so its deleter does nothing: emptying the cell must not free that
    // object.
    JsonCacheCell::Borrow b = s.json_cache.borrow();
    // A stand-in handle: the cache type belongs to the JSON functions.
    b.cache() = std::shared_ptr<JsonCache>(reinterpret_cast<JsonCache*>(&s), [](JsonCache*) {});
    EXPECT_EQ(fault_of([&] { (void)s.json_cache.borrow(); }), "already borrowed");
    EXPECT_EQ(fault_of([&] { s.reset(); }), "JSON cache emptied while a function uses it");
  }
  EXPECT_FALSE(s.json_cache.empty());
  // The same call that faulted during the borrow now succeeds and drops the handle.
  s.reset();
  EXPECT_TRUE(s.json_cache.empty());
}

// A loop that passes one Once guard three times opens its cursor once per
// run; after reset the guarded block runs again.
TEST(VdbeStep, ResetStartsAFreshRun) {
  // Register 1 counts down from 3. On the first pass Once lets the block run, which sets register
  // 3 to 1, and the row shows 1; then Null clears it. On the next two passes Once jumps to 4, so
  // both rows show NULL. The third decrement reaches zero and jumps to Halt.
  Program p = program_of(
      {
          insn::Integer{3, 1},                // 0
          insn::Once{at(4)},                  // 1
          insn::OpenPseudo{0, 2, 1},          // 2
          insn::Integer{1, 3},                // 3: counts passages of the guarded block
          insn::ResultRow{3, 1},              // 4
          insn::Null{3, std::nullopt},        // 5
          insn::DecrJumpZero{1, at(8)},       // 6
          insn::Goto{at(1)},                  // 7
          insn::Halt{},                       // 8
      },
      8, {testing::pseudo_slot()});
  // The state needs one cursor slot per entry of the program's cursor table, or OpenPseudo would
  // have nowhere to put its cursor.
  ProgramState s(p.register_count, p.cursor_table.size());
  s.bind_at(1, Value::from_i64(4));
  auto first = run(p, s);
  ASSERT_EQ(first.rows.size(), 3u);
  EXPECT_EQ(first.rows[0][0], Value::from_i64(1));
  EXPECT_TRUE(first.rows[1][0].is_null());
  EXPECT_TRUE(first.rows[2][0].is_null());
  // The program leaves these fields alone, so they are set by hand to give reset something to
  // clear.
  s.last_comparison = std::strong_ordering::less;
  s.deferred_seeks[0] = std::pair<std::size_t, std::size_t>{0, 0};
  s.ended_coroutines[3] = true;
  s.interrupted = true;

  s.reset();
  EXPECT_EQ(s.pc, 0u);
  EXPECT_FALSE(s.last_comparison.has_value());
  EXPECT_FALSE(s.deferred_seeks[0].has_value());
  EXPECT_FALSE(s.ended_coroutines[3]);
  EXPECT_FALSE(s.interrupted);
  // Reset also drops the bound parameters, so a caller has to bind them again before the next run.
  EXPECT_EQ(s.get_parameter(1), Value());
  EXPECT_TRUE(value_in(s, 1).is_null());
  {
    // The inner block ends this borrow before the second run, which needs the cursors itself.
    CursorSlots slots = s.cursors();
    EXPECT_FALSE(slots.slot(0).has_value());
  }
  auto second = run(p, s);
  ASSERT_EQ(second.rows.size(), 3u);
  // A 1 here shows that the guarded block ran again. Had the mark of Once survived the reset, the
  // block would be skipped and this row would be NULL.
  EXPECT_EQ(second.rows[0][0], Value::from_i64(1));
  EXPECT_TRUE(second.rows[1][0].is_null());
}

}  // namespace
}  // namespace quern_core::vdbe
