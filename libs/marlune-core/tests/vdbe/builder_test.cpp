/*
 * Assembles small bytecode programs with ProgramBuilder and checks the finished instructions,
 * mostly as EXPLAIN listings. The usual order of calls is begin_program, which emits Init, then
 * registers, labels, constant spans and instructions, then epilogue, and last build on the moved
 * builder. In the result the body keeps its order, Halt and an optional Transaction follow, and
 * the constants come next with a Goto back to address 1 behind them. Labels therefore have to be
 * resolved against the moved positions, which one test checks with random programs and a separate
 * model. Wrong use is expected to throw InternalFault.
 */
#include "quern_core/vdbe/builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "quern_core/schema/table.hpp"
#include "quern_core/vdbe/explain.hpp"

namespace quern_core::vdbe {
namespace {

// The mode is the one option the tests vary: it decides whether add_comment leaves anything in the
// program.
ProgramBuilder new_builder(CompileMode mode = CompileMode::Normal) {
  return ProgramBuilder(ProgramBuilderOptions{1, 2, 2, mode});
}

// Renders one line per instruction, so a whole program can be compared as a single string. Column
// widths and trailing spaces count in that comparison.
std::string listing(const Program& program) {
  std::string out;
  for (std::size_t a = 0; a < program.instructions.size(); ++a) {
    auto addr = static_cast<std::uint32_t>(a);
    out += explain::insn_to_str(program, addr, program.instructions[a].first, "", program.comment_at(addr));
    out += '\n';
  }
  return out;
}

// Turns an expected InternalFault into its message, so tests can compare the text. Other
// exceptions pass through and fail the test, and "no fault" means that f returned normally.
std::string fault_of(auto&& f) {
  try {
    f();
  } catch (const InternalFault& e) {
    return e.what();
  }
  return "no fault";
}

// SELECT 1+2 as the compiler writes it: the literals in a constant span.
TEST(VdbeBuilder, EpilogueHoistsConstantsBehindTheTransaction) {
  ProgramBuilder b = new_builder();
  b.begin_program();
  std::size_t one = b.allocate_register();
  std::size_t two = b.allocate_register();
  std::size_t sum = b.allocate_register();
  // The span covers what is emitted until it is closed, and the index it returns is needed for
  // closing it.
  auto span = b.open_constant_span();
  ASSERT_TRUE(span.has_value());
  b.emit_insn(insn::Integer{1, one});
  b.emit_insn(insn::Integer{2, two});
  b.close_constant_span(*span);
  // Add comes after the span is closed and so stays in the body, although both its inputs are set
  // by constants.
  b.emit_insn(insn::Add{one, two, sum});
  b.emit_insn(insn::ResultRow{sum, 1});
  b.epilogue(EpilogueTransaction::Read);
  Program p = std::move(b).build(nullptr, false);

  // The two Integers were emitted at 1 and 2 and end up at 5 and 6, so Add moves up to 1. A run
  // goes 0, 4, 5, 6, 7 and then 1, which sets the constants before Add reads them.
  EXPECT_EQ(listing(p),
            "0     Init               0     4     0                    0   Start at 4\n"
            "1     Add                1     2     3                    0   r[3]=r[1]+r[2]\n"
            "2     ResultRow          3     1     0                    0   output=r[3]\n"
            "3     Halt               0     0     0                    0   \n"
            "4     Transaction        0     0     0                    0   write=false\n"
            "5     Integer            1     1     0                    0   r[1]=1\n"
            "6     Integer            2     2     0                    0   r[2]=2\n"
            "7     Goto               0     1     0                    0   \n");
  // Three registers give a count of 4, because numbering starts at 1 and the count includes the
  // unused 0.
  EXPECT_EQ(p.register_count, 4u);
  EXPECT_FALSE(p.comments.has_value());
  // Each handler must still belong to its instruction after the reordering.
  for (const auto& [insn, handler] : p.instructions) EXPECT_EQ(handler, insn.to_function());
}

// A scan loop: Rewind jumps past the loop when empty, Next jumps back to the
// loop head bound with preassign_label_to_next_insn.
TEST(VdbeBuilder, LabelsResolveToAddresses) {
  ProgramBuilder b = new_builder();
  b.begin_program();
  std::size_t c = b.alloc_cursor_id(CursorType{CursorType::Sorter{}});
  BranchOffset done = b.allocate_label();
  BranchOffset head = b.allocate_label();
  b.emit_insn(insn::Rewind{c, done});
  // Binds head to the Column emitted next, at address 2. Bound before Rewind, the loop would start
  // over on each Next.
  b.preassign_label_to_next_insn(head);
  b.emit_insn(insn::Column{c, 0, 1, std::nullopt});
  b.emit_insn(insn::ResultRow{1, 1});
  b.emit_insn(insn::Next{c, head});
  // Nothing of the loop follows, so done lands on the Halt that epilogue emits, at address 5.
  b.preassign_label_to_next_insn(done);
  b.epilogue(EpilogueTransaction::NoTransaction);
  Program p = std::move(b).build(nullptr, false);

  EXPECT_EQ(listing(p),
            "0     Init               0     6     0                    0   Start at 6\n"
            "1     Rewind             0     5     0                    0   Rewind  sorter\n"
            "2     Column             0     0     1                    0   r[1]=sorter.column 0\n"
            "3     ResultRow          1     1     0                    0   output=r[1]\n"
            "4     Next               0     2     0                    0   \n"
            "5     Halt               0     0     0                    0   \n"
            "6     Goto               0     1     0                    0   \n");
}

// A label can also be bound to a given address: with address 1, AtInstruction gives 1 and
// AfterInstruction gives 2. There is no begin_program or epilogue, so Noop is at 0 and the first
// Goto targets itself, which is harmless since the program is never run.
TEST(VdbeBuilder, ExplicitlyResolvedLabels) {
  ProgramBuilder b = new_builder();
  b.emit_insn(insn::Noop{});
  BranchOffset at = b.allocate_label();
  BranchOffset after = b.allocate_label();
  b.emit_insn(insn::Goto{at});
  b.emit_insn(insn::Goto{after});
  b.resolve_label(at, BranchOffset::offset(1), JumpTarget::AtInstruction);
  b.resolve_label(after, BranchOffset::offset(1), JumpTarget::AfterInstruction);
  Program p = std::move(b).build(nullptr, false);
  EXPECT_EQ(std::get<insn::Goto>(p.instructions[1].first).target_pc, BranchOffset::offset(1));
  EXPECT_EQ(std::get<insn::Goto>(p.instructions[2].first).target_pc, BranchOffset::offset(2));
}

TEST(VdbeBuilder, SpansKeepTheirOpeningOrderBehindTheBody) {
  ProgramBuilder b = new_builder(CompileMode::Explain);
  b.begin_program();
  auto a = b.open_constant_span();
  // A comment belongs to the instruction emitted after it and moves along with it: a1 is found at
  // address 5 in the listing.
  b.add_comment("a1");
  b.emit_insn(insn::Integer{10, 1});
  EXPECT_FALSE(b.open_constant_span().has_value());  // one span at a time
  b.mark_last_insn_constant();                       // inside an open span: nothing new
  b.emit_insn(insn::Integer{11, 2});
  b.close_constant_span(*a);
  b.close_constant_span(*a);  // closing twice leaves the span alone
  b.add_comment("body");
  b.emit_insn(insn::Copy{1, 5, 0});
  auto bspan = b.open_constant_span();
  EXPECT_EQ(bspan, std::optional<std::size_t>(1));  // the mark inside a added no span
  b.emit_insn(insn::Integer{20, 3});
  b.close_constant_span(*bspan);
  b.emit_insn(insn::String8{"x", 4});
  // Marks an instruction after the fact, which makes a span of just that String8.
  b.mark_last_insn_constant();
  b.emit_insn(insn::ResultRow{1, 4});
  b.epilogue(EpilogueTransaction::Write);
  Program p = std::move(b).build(nullptr, true);

  // Three spans end up behind the Transaction: the two Integers of a, then the 20, then the
  // string. Copy and ResultRow close up to addresses 1 and 2.
  EXPECT_EQ(listing(p),
            "0     Init               0     4     0                    0   Start at 4\n"
            "1     Copy               1     5     0                    0   r[5]=r[1]; body\n"
            "2     ResultRow          1     4     0                    0   output=r[1..4]\n"
            "3     Halt               0     0     0                    0   \n"
            "4     Transaction        0     1     0                    0   write=true\n"
            "5     Integer            10    1     0                    0   r[1]=10; a1\n"
            "6     Integer            11    2     0                    0   r[2]=11\n"
            "7     Integer            20    3     0                    0   r[3]=20\n"
            "8     String8            0     4     0     x              0   r[4]='x'\n"
            "9     Goto               0     1     0                    0   \n");
  // This is the true passed to build.
  EXPECT_TRUE(p.counts_changes);
}

// A label bound after a run of constants follows the last instruction that
// stays in the body, across spans that touch and an empty one.
TEST(VdbeBuilder, LabelsSkipTrailingConstantsOfSeveralSpans) {
  ProgramBuilder b = new_builder();
  b.begin_program();
  b.emit_insn(insn::Noop{});
  auto first = b.open_constant_span();
  b.emit_insn(insn::Integer{1, 1});
  b.emit_insn(insn::Integer{2, 2});
  b.close_constant_span(*first);
  b.mark_last_insn_constant();  // a span of one instruction inside the first
  auto second = b.open_constant_span();
  b.emit_insn(insn::Integer{3, 3});
  b.close_constant_span(*second);
  // An empty span holds no instruction, so it must not stop the search for the last one that
  // stays.
  auto empty = b.open_constant_span();
  b.close_constant_span(*empty);
  BranchOffset after_noop = b.allocate_label();
  // The emissions before this point are Init, Noop and three constants. The search skips the
  // constants back to Noop at 1, so the label becomes 2, the ResultRow. Tied to the last constant,
  // it would become 8, outside the body.
  b.preassign_label_to_next_insn(after_noop);
  b.emit_insn(insn::ResultRow{1, 3});
  b.emit_insn(insn::Goto{after_noop});
  b.epilogue(EpilogueTransaction::NoTransaction);
  Program p = std::move(b).build(nullptr, false);

  EXPECT_EQ(listing(p),
            "0     Init               0     5     0                    0   Start at 5\n"
            "1     Noop               0     0     0                    0   \n"
            "2     ResultRow          1     3     0                    0   output=r[1..3]\n"
            "3     Goto               0     2     0                    0   \n"
            "4     Halt               0     0     0                    0   \n"
            "5     Integer            1     1     0                    0   r[1]=1\n"
            "6     Integer            2     2     0                    0   r[2]=2\n"
            "7     Integer            3     3     0                    0   r[3]=3\n"
            "8     Goto               0     1     0                    0   \n");
}

// Random programs of constants, spans (some forgotten again) and labels
// against a plain model: a constant moves behind the body with the first
// span recorded that holds it, spans in order of their start, and a label
// bound while no span is open follows the last instruction before it that
// stays in place.
TEST(VdbeBuilder, HoistingAndLabelsAgreeWithAPlainModel) {
  // Marks a span without an end. As the largest value it also makes covered() count everything
  // from the start of an open span onward.
  constexpr std::size_t kOpen = std::numeric_limits<std::size_t>::max();
  // The fixed seed gives the same programs on every run, so a failing round can be repeated.
  std::mt19937 rng(79);
  for (int round = 0; round < 300; ++round) {
    ProgramBuilder b = new_builder();
    b.begin_program();  // Init, emission 0
    // Number of the next emission. It must go up with each emit_insn below, or the model and the
    // builder drift apart.
    std::size_t emitted = 1;
    // First and last emission of each span, in the order they were recorded. An empty span has its
    // last before its first and covers nothing.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::vector<std::pair<std::size_t, std::size_t>> jumps;  // Goto's emission, the one its label follows
    // Looking at the newest span is enough, because no second one can be opened while one is open.
    const auto span_open = [&] { return !spans.empty() && spans.back().second == kOpen; };
    const auto covered = [&](std::size_t i) {
      for (const auto& [first, last] : spans)
        if (first <= i && i <= last) return true;
      return false;
    };
    const int ops = 1 + static_cast<int>(rng() % 120);
    for (int op = 0; op < ops; ++op) {
      switch (rng() % 7) {
        case 0:
        case 1:
          // The value is the emission's own number, which identifies the instruction after the
          // move. The shared register 1 does not matter, as nothing is executed.
          b.emit_insn(insn::Integer{static_cast<std::int64_t>(emitted++), 1});
          break;
        case 2:
          // The model records a span only when the builder really opened one.
          if (b.open_constant_span()) spans.emplace_back(emitted, kOpen);
          break;
        case 3:
          b.close_open_constant_span();
          if (span_open()) spans.back().second = emitted - 1;
          break;
        case 4:
          b.mark_last_insn_constant();
          // The same instruction may be marked twice or already lie in a closed span. The extra
          // entry is kept, since truncation counts entries.
          if (!span_open()) spans.emplace_back(emitted - 1, emitted - 1);
          break;
        case 5: {
          // Ranges from 0, which forgets all spans, to the full count, which forgets none.
          // Dropping an open span leaves no span open in the model.
          const std::size_t keep = spans.empty() ? 0 : rng() % (spans.size() + 1);
          b.truncate_constant_spans(keep);
          spans.resize(std::min(keep, spans.size()));
          break;
        }
        default: {
          std::size_t last = emitted - 1;
          // Inside an open span the label simply follows the latest emission. Otherwise covered
          // ones are skipped, and the stop at 0 keeps the unsigned counter from wrapping.
          if (!span_open())
            while (last > 0 && covered(last)) --last;
          const BranchOffset label = b.allocate_label();
          b.preassign_label_to_next_insn(label);
          // The followed emission is fixed when the label is bound, since later steps may forget
          // the spans that were skipped.
          jumps.emplace_back(emitted++, last);
          b.emit_insn(insn::Goto{label});
          break;
        }
      }
    }
    // Ends a span left open at the last body emission, before epilogue adds instructions of its
    // own.
    b.close_open_constant_span();
    if (span_open()) spans.back().second = emitted - 1;
    b.epilogue(EpilogueTransaction::Read);
    Program p = std::move(b).build(nullptr, false);

    // Halt and Transaction follow the body; constants come after them,
    // grouped by the start of the first span holding them.
    std::vector<std::pair<std::size_t, std::size_t>> keyed;  // (key, emission)
    // The two extra emissions are Halt and Transaction, which belong to no span and keep key 0.
    for (std::size_t i = 0; i < emitted + 2; ++i) {
      std::size_t key = 0;
      for (const auto& [first, last] : spans) {
        if (i < emitted && first <= i && i <= last) {
          // Adding one reserves key 0 for the body, even for a span that starts at emission 0. The
          // break makes the first recorded span win when several hold the same instruction.
          key = first + 1;
          break;
        }
      }
      keyed.emplace_back(key, i);
    }
    // The sort has to be stable, because instructions with equal keys must stay in emission order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    // Inverts the sorted list into emission to address. With Init, a constant in a span and a Goto
    // as emissions 0, 1 and 2, the keys are 0, 2, 0 and twice 0 for Halt and Transaction, so the
    // constant gets address 4 and the Goto address 1.
    std::vector<std::size_t> address(emitted + 2);
    for (std::size_t a = 0; a < keyed.size(); ++a) address[keyed[a].second] = a;

    // Init and the body, plus Halt, Transaction and the closing Goto.
    ASSERT_EQ(p.instructions.size(), emitted + 3) << "round " << round;
    std::vector<bool> is_jump(emitted, false);
    for (const auto& jump : jumps) is_jump[jump.first] = true;
    // Starts behind Init. Whatever is not a recorded jump must be an Integer that carries its
    // emission number.
    for (std::size_t i = 1; i < emitted; ++i) {
      if (is_jump[i]) continue;
      const auto* in = std::get_if<insn::Integer>(&p.instructions[address[i]].first);
      ASSERT_NE(in, nullptr) << "round " << round;
      EXPECT_EQ(in->value, static_cast<std::int64_t>(i)) << "round " << round;
    }
    for (const auto& [jump, follows] : jumps) {
      const auto* go = std::get_if<insn::Goto>(&p.instructions[address[jump]].first);
      ASSERT_NE(go, nullptr) << "round " << round;
      // The target is one past the new address of the followed instruction, not its old number
      // plus one.
      EXPECT_EQ(go->target_pc, BranchOffset::offset(static_cast<std::uint32_t>(address[follows] + 1)))
          << "round " << round << ", jump " << jump;
    }
  }
}

// With neither constants nor a transaction there is nothing to do before the body, yet the detour
// remains: Init jumps to the Goto at 4, which returns to 1.
TEST(VdbeBuilder, WithoutConstantsTheBodyKeepsItsOrder) {
  ProgramBuilder b = new_builder();
  b.begin_program();
  b.emit_insn(insn::Integer{1, 1});
  b.emit_insn(insn::ResultRow{1, 1});
  b.epilogue(EpilogueTransaction::NoTransaction);
  Program p = std::move(b).build(nullptr, false);
  ASSERT_EQ(p.instructions.size(), 5u);
  EXPECT_EQ(p.instructions[3].first.kind_name(), "Halt");
  EXPECT_EQ(std::get<insn::Init>(p.instructions[0].first).target_pc, BranchOffset::offset(4));  // the Goto
  EXPECT_EQ(std::get<insn::Goto>(p.instructions[4].first).target_pc, BranchOffset::offset(1));
}

TEST(VdbeBuilder, NestedPartsAreNotClosed) {
  ProgramBuilder b = new_builder();
  b.begin_program();
  b.enter_nested();
  b.begin_program();  // no second Init
  b.emit_insn(insn::Integer{1, 1});
  b.epilogue(EpilogueTransaction::Read);
  // Init and the Integer only: within a nested part neither begin_program nor epilogue emits
  // anything.
  EXPECT_EQ(b.instruction_count(), 2u);
  b.leave_nested();
  b.epilogue(EpilogueTransaction::Read);
  // The outer epilogue adds Halt, Transaction and Goto, so the count goes from 2 to 5.
  EXPECT_EQ(b.instruction_count(), 5u);
}

// Blocks are handed out without gaps and named by their first register: 1, then 2 to 4, then 5 and
// 6, then 7.
TEST(VdbeBuilder, RegistersStartAtOne) {
  ProgramBuilder b = new_builder();
  EXPECT_EQ(b.alloc_registers_and_init_w_null(1), 1u);
  EXPECT_EQ(b.alloc_registers_and_init_w_null(3), 2u);
  EXPECT_EQ(b.allocate_registers(2), 5u);
  EXPECT_EQ(b.allocate_register(), 7u);
  EXPECT_EQ(b.next_register(), 8u);
  const auto& first = std::get<insn::Null>(b.insn_at(0));
  EXPECT_EQ(first.dest, 1u);
  // A single register needs no end. For a block the end is inclusive, so three registers from 2
  // give 4.
  EXPECT_FALSE(first.dest_end.has_value());
  const auto& second = std::get<insn::Null>(b.insn_at(1));
  EXPECT_EQ(second.dest, 2u);
  EXPECT_EQ(second.dest_end, std::optional<std::size_t>(4));
}

TEST(VdbeBuilder, SchemaChangeBumpsTheCookie) {
  ProgramBuilder b = new_builder();
  DatabaseHeader header;
  header.schema_cookie = 41;
  // The current cookie has to be known before emit_schema_change, which writes the value after it:
  // 41 becomes 42.
  b.set_schema(header);
  b.emit_schema_change();
  const auto& set = std::get<insn::SetCookie>(b.insn_at(0));
  EXPECT_EQ(set.db, 0u);
  EXPECT_EQ(set.cookie, Cookie::SchemaVersion);
  EXPECT_EQ(set.value, 42);
  EXPECT_EQ(set.p5, 0);
}

// Cursors with and without a key share one numbering, so the first keyed one gets 1.
TEST(VdbeBuilder, CursorKeys) {
  ProgramBuilder b = new_builder();
  EXPECT_EQ(b.alloc_cursor_id(CursorType{CursorType::Sorter{}}), 0u);
  EXPECT_EQ(b.alloc_cursor_id_keyed(CursorKey{1, nullptr}, CursorType{CursorType::Pseudo{}}), 1u);
  EXPECT_EQ(b.alloc_cursor_id_keyed(CursorKey{2, nullptr}, CursorType{CursorType::Pseudo{}}), 2u);
  EXPECT_EQ(b.resolve_cursor_id(CursorKey{2, nullptr}), 2u);
  EXPECT_EQ(b.cursor_table().size(), 3u);
  // The key alone decides what is a duplicate; a different cursor type does not help.
  EXPECT_EQ(fault_of([&] { b.alloc_cursor_id_keyed(CursorKey{1, nullptr}, CursorType{CursorType::Sorter{}}); }),
            "duplicate cursor key");
  EXPECT_EQ(fault_of([&] { (void)b.resolve_cursor_id(CursorKey{7, nullptr}); }),
            "Cursor not found: CursorKey { table_reference_id: 7, index: None }");
}

TEST(VdbeBuilder, CommentsOnlyInExplainMode) {
  ProgramBuilder b = new_builder(CompileMode::Normal);
  b.begin_program();
  b.add_comment("ignored");
  b.emit_insn(insn::Integer{1, 1});
  b.epilogue(EpilogueTransaction::NoTransaction);
  // In normal mode the list is absent altogether, not merely empty.
  EXPECT_FALSE(std::move(b).build(nullptr, false).comments.has_value());
}

TEST(VdbeBuilder, MisuseIsAnInternalFault) {
  {
    ProgramBuilder b = new_builder();
    // Without begin_program the epilogue finds a placeholder where it expects the label for Init's
    // jump.
    EXPECT_EQ(fault_of([&] { b.epilogue(EpilogueTransaction::Read); }), "BranchOffset Placeholder is not a label");
  }
  {
    ProgramBuilder b = new_builder();
    b.begin_program();
    BranchOffset never = b.allocate_label();
    b.emit_insn(insn::Goto{never});
    b.epilogue(EpilogueTransaction::NoTransaction);
    // The epilogue accepts a label that was never bound; the fault appears only when build
    // resolves the jumps.
    EXPECT_EQ(fault_of([&] { (void)std::move(b).build(nullptr, false); }),
              "Reference to undefined or unresolved label in Goto: 1");
  }
  {
    ProgramBuilder b = new_builder();
    // An address that is already resolved cannot be bound again.
    EXPECT_EQ(fault_of([&] { b.preassign_label_to_next_insn(BranchOffset::offset(3)); }),
              "BranchOffset Offset(3) is not a label");
    BranchOffset l = b.allocate_label();
    EXPECT_NE(fault_of([&] { b.preassign_label_to_next_insn(l); }), "no fault");  // nothing emitted yet
    // A label has to resolve to an address, not to another label. The case after it closes a span
    // that was never opened.
    EXPECT_NE(fault_of([&] { b.resolve_label(l, BranchOffset::label(0), JumpTarget::AtInstruction); }), "no fault");
    EXPECT_NE(fault_of([&] { b.close_constant_span(0); }), "no fault");
  }
}

// A cursor on a table without rowid reads its key B-tree through the
// index that describes it, made once with the program rather than each
// time a run opens the cursor; a rowid table needs none.
TEST(VdbeBuilder, TablesWithoutRowidCarryTheirKeyIndex) {
  auto keyed = BTreeTable::from_sql("CREATE TABLE w(\"A\" TEXT, b INT, c, PRIMARY KEY (b DESC, \"a\")) WITHOUT ROWID", 3);
  auto plain = BTreeTable::from_sql("CREATE TABLE t(a, b)", 4);
  ASSERT_TRUE(keyed.has_value() && plain.has_value());
  auto w = std::make_shared<const BTreeTable>(std::move(*keyed));
  auto t = std::make_shared<const BTreeTable>(std::move(*plain));
  ProgramBuilder b = new_builder();
  const std::size_t cw = b.alloc_cursor_id(CursorType{CursorType::BTreeTable{w}});
  const std::size_t ct = b.alloc_cursor_id_keyed(CursorKey{1, nullptr}, CursorType{CursorType::BTreeTable{t}});
  const auto& key = std::get<CursorType::BTreeTable>(b.cursor_table()[cw].second.repr).key;
  ASSERT_NE(key, nullptr);
  // Compares by content with a freshly made index, so it does not matter which object the cursor
  // holds.
  EXPECT_EQ(*key, *Index::synthetic_for_without_rowid(*w));
  EXPECT_EQ(key->columns[1].order, ast::SortOrder::Desc);
  EXPECT_EQ(std::get<CursorType::BTreeTable>(b.cursor_table()[ct].second.repr).key, nullptr);
}

TEST(VdbeBuilder, EmitColumnCarriesLiteralDefaults) {
  auto table = BTreeTable::from_sql(
      "CREATE TABLE t(a DEFAULT 1.0, b DEFAULT 7, c DEFAULT 'it''s', d DEFAULT x'0a0b', e DEFAULT NULL, "
      "f DEFAULT CURRENT_TIME, g DEFAULT (1+1), h, i DEFAULT 99999999999999999999)",
      2);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  auto shared = std::make_shared<const BTreeTable>(std::move(*table));

  ProgramBuilder b = new_builder();
  b.begin_program();
  std::size_t c = b.alloc_cursor_id_keyed(CursorKey{0, nullptr}, CursorType{CursorType::BTreeTable{shared}});
  // Takes address 1 behind Init, so the Column for table column i is emission i + 2, as default_at
  // assumes.
  b.emit_insn(insn::OpenRead{c, 2});
  for (std::size_t i = 0; i < 9; ++i) b.emit_column(c, i, i + 1);
  // The table has columns 0 to 8, so 9 is out of range, and the next line names a cursor that was
  // never allocated.
  EXPECT_THROW(b.emit_column(c, 9, 1), InternalFault);
  EXPECT_THROW(b.emit_column(c + 1, 0, 1), InternalFault);

  auto default_at = [&](std::size_t i) { return std::get<insn::Column>(b.insn_at(i + 2)).default_; };
  EXPECT_EQ(default_at(0)->debug(), Value::from_f64(1.0).debug());
  EXPECT_EQ(default_at(1)->debug(), Value::from_i64(7).debug());
  // The doubled quote of the SQL literal stands for a single one in the value.
  EXPECT_EQ(default_at(2), Value::build_text("it's"));
  EXPECT_EQ(default_at(3), Value::from_blob(Blob{0x0A, 0x0B}));
  // DEFAULT NULL is a default that is present and null, unlike the columns below, which carry none
  // at all.
  ASSERT_TRUE(default_at(4).has_value());
  EXPECT_TRUE(default_at(4)->is_null());
  // CURRENT_TIME, the expression (1+1) and a missing default are not literals, so the instruction
  // carries no value for them.
  EXPECT_FALSE(default_at(5).has_value());
  EXPECT_FALSE(default_at(6).has_value());
  EXPECT_FALSE(default_at(7).has_value());
  // The literal has twenty digits, more than a 64-bit integer can hold, and becomes a float.
  EXPECT_TRUE(default_at(8)->is_float());

  b.epilogue(EpilogueTransaction::Read);
  Program p = std::move(b).build(nullptr, false);
  EXPECT_EQ(explain::insn_to_str(p, 1, p.instructions[1].first, "", std::nullopt),
            "1     OpenRead           0     2     0                    0   table=t, root=2");
  // No constants were moved, so emission 3 is still at address 3. It reads column 1, b, into
  // register 2 and shows the default 7.
  EXPECT_EQ(explain::insn_to_str(p, 3, p.instructions[3].first, "", std::nullopt),
            "3     Column             0     1     2     7              0   r[2]=t.b");
}

}  // namespace
}  // namespace quern_core::vdbe
