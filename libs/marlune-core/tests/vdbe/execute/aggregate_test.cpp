// The sorter instructions, aggregate steps and finals, coroutines, and
// GROUP BY and ORDER BY programs through the sorter over a B-tree table.
#include <gtest/gtest.h>

#include "../vdbe_fixture.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core::vdbe {
namespace {

using testing::at;
using testing::Db;
using testing::Exec;
using testing::fault_of;
using testing::pseudo_slot;
using testing::run;
using testing::sorter_slot;

Value i64(std::int64_t v) { return Value::from_i64(v); }
Value f64(double v) { return Value::from_f64(v); }
Value text(const char* s) { return Value::build_text(s); }

// Steps `func` over `inputs` (register 1, separator ',' in register 2) into
// register 5 and gives what AggFinal leaves there.
Value aggregate(AggFunc::Kind kind, const std::vector<Value>& inputs) {
  // One Exec serves the whole run, because register 5 has to carry the accumulator from one step
  // to the next.
  Exec x;
  // The separator is loaded for every kind of aggregate, so the same AggStep shape can drive them
  // all; the group_concat cases are where it shows in the result.
  x.set(2, text(","));
  for (const Value& v : inputs) {
    x.set(1, v);
    auto r = x(insn::AggStep{5, 1, 2, AggFunc{kind, nullptr}, std::nullopt});
    // Failures are thrown because a gtest ASSERT cannot be used in a function that returns a
    // value; the overflow check in BuiltInAggregates catches this exception and reads its text.
    if (!r) throw std::runtime_error(r.error().message());
  }
  // With empty inputs the loop runs no AggStep, so AggFinal meets a register that was never
  // stepped. That is the path behind the "over no rows" cases, where count gives 0, total gives
  // 0.0 and sum gives NULL.
  auto r = x(insn::AggFinal{5, AggFunc{kind, nullptr}});
  if (!r) throw std::runtime_error(r.error().message());
  return x.get(5);
}

TEST(VdbeAggregate, BuiltInAggregates) {
  struct Case {
    const char* what;
    AggFunc::Kind kind;
    std::vector<Value> inputs;
    Value expected;
  };
  // Sums are judged by where they end, not by what they pass through: INT64_MAX + 1 leaves the
  // integer range, but adding -2 brings it back to INT64_MAX - 1, still an integer. Once a real
  // joins in, the result is real: twice INT64_MAX plus 0.5 rounds to 18446744073709551614.0 as a
  // double.
  const std::vector<Case> cases = {
      {"count skips NULL", AggFunc::Count, {i64(1), Value(), i64(3)}, i64(2)},
      {"count(*) counts every row", AggFunc::Count0, {i64(1), Value(), i64(3)}, i64(3)},
      {"count over no rows", AggFunc::Count, {}, i64(0)},
      {"count(*) over no rows", AggFunc::Count0, {}, i64(0)},
      {"sum of integers", AggFunc::Sum, {i64(1), Value(), i64(2)}, i64(3)},
      {"sum reads text as a number", AggFunc::Sum, {text("5"), i64(3)}, i64(8)},
      // Only inputs that are (or wholly spell) integers keep the sum one.
      {"sum over a text that is no integer is real", AggFunc::Sum, {text("z"), i64(1)}, f64(1.0)},
      {"sum over a real text is real", AggFunc::Sum, {i64(1), text("2.0")}, f64(3.0)},
      {"sum of floats", AggFunc::Sum, {f64(0.5), i64(1)}, f64(1.5)},
      {"sum that leaves the integer range and comes back", AggFunc::Sum, {i64(INT64_MAX), i64(1), i64(-2)},
       i64(INT64_MAX - 1)},
      {"sum past the integer range meets a real", AggFunc::Sum, {i64(INT64_MAX), i64(INT64_MAX), f64(0.5)},
       f64(18446744073709551614.0)},
      {"sum of only NULL", AggFunc::Sum, {Value(), Value()}, Value()},
      {"sum over no rows", AggFunc::Sum, {}, Value()},
      {"total of only NULL", AggFunc::Total, {Value()}, f64(0.0)},
      {"total over no rows", AggFunc::Total, {}, f64(0.0)},
      {"total of integers", AggFunc::Total, {i64(1), i64(2)}, f64(3.0)},
      {"avg", AggFunc::Avg, {i64(1), i64(2)}, f64(1.5)},
      {"avg skips NULL", AggFunc::Avg, {i64(1), Value()}, f64(1.0)},
      {"avg of only NULL", AggFunc::Avg, {Value()}, Value()},
      {"avg over no rows", AggFunc::Avg, {}, Value()},
      {"group_concat", AggFunc::GroupConcat, {text("a"), text("b"), text("c")}, text("a,b,c")},
      {"group_concat skips NULL", AggFunc::GroupConcat, {text("a"), Value(), text("b")}, text("a,b")},
      {"group_concat leading NULL", AggFunc::GroupConcat, {Value(), text("a")}, text("a")},
      {"group_concat keeps an empty first text", AggFunc::GroupConcat, {text(""), text("b")}, text(",b")},
      {"group_concat of numbers", AggFunc::StringAgg, {i64(1), f64(2.5)}, text("1,2.5")},
      {"group_concat of a single number is text", AggFunc::GroupConcat, {i64(7)}, text("7")},
      {"group_concat of only NULL", AggFunc::GroupConcat, {Value()}, Value()},
      {"max", AggFunc::Max, {i64(3), i64(7), i64(5)}, i64(7)},
      {"max across integer and float", AggFunc::Max, {i64(1), f64(2.5)}, f64(2.5)},
      {"max skips NULL", AggFunc::Max, {Value(), i64(2), Value()}, i64(2)},
      {"max of texts", AggFunc::Max, {text("ab"), text("b"), text("abc")}, text("b")},
      {"min across kinds", AggFunc::Min, {text("a"), i64(4), f64(3.5)}, f64(3.5)},
      {"min of only NULL", AggFunc::Min, {Value()}, Value()},
      {"json_group_array", AggFunc::JsonGroupArray, {i64(1), text("x")}, text("[1,\"x\"]")},
      {"json_group_array over no rows", AggFunc::JsonGroupArray, {}, Value()},
  };
  for (const Case& c : cases) {
    const Value got = aggregate(c.kind, c.inputs);
    EXPECT_EQ(got, c.expected) << c.what << ": " << got.debug();
    // The type is checked on its own, so an integer 3 cannot pass for a real 3.0 however Value
    // equality treats the two. This is what tells sum from total over the same integers.
    EXPECT_EQ(got.value_type(), c.expected.value_type()) << c.what << ": " << got.debug();
  }
  // A sum of integers that ends outside 64 bits has no value to give.
  for (const auto& inputs : {std::vector{i64(INT64_MAX), i64(1)}, std::vector{i64(INT64_MIN), i64(-1)}}) {
    // This starting text differs from the expected message, so a run that throws nothing fails the
    // comparison below.
    std::string error = "no error";
    try {
      (void)aggregate(AggFunc::Sum, inputs);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "Runtime error: integer overflow");
  }
  // jsonb_group_array gives the JSONB blob of the same array.
  const Value blob = aggregate(AggFunc::JsonbGroupArray, {i64(1), text("x")});
  // A fatal check, since the conversion that follows only makes sense for a blob.
  ASSERT_TRUE(blob.is_blob());
  Exec x;
  x.set(1, blob);
  // Turning the blob back into text with json() lets the expectation be written as readable JSON
  // instead of raw bytes. The argument is read from register 1 and the text lands in register 3.
  ASSERT_TRUE(x(insn::Function{0, 1, 3, FuncCtx{JsonFunc::Json, 1}}));
  EXPECT_EQ(x.get(3), text("[1,\"x\"]"));
}

// A single Exec is kept throughout on purpose: the restart check depends on register 5 still
// holding the result of the aggregate before it.
TEST(VdbeAggregate, ObjectsRestartsAndFaults) {
  Exec x;
  // For this aggregate register 2 holds the value that belongs to the key in register 1, not a
  // separator.
  const AggFunc obj{AggFunc::JsonGroupObject, nullptr};
  for (auto [k, v] : {std::pair{"a", 1}, {"b", 2}}) {
    x.set(1, text(k));
    x.set(2, i64(v));
    ASSERT_TRUE(x(insn::AggStep{5, 1, 2, obj, std::nullopt}));
  }
  ASSERT_TRUE(x(insn::AggFinal{5, obj}));
  EXPECT_EQ(x.get(5), text("{\"a\":1,\"b\":2}"));

  // After AggFinal the register is a plain value again: a later step starts
  // a fresh accumulator.
  const AggFunc count{AggFunc::Count0, nullptr};
  // Register 5 holds the JSON text at this point. One count step followed by AggFinal must give 1,
  // which shows that the old result neither blocks the new accumulator nor leaks into it.
  ASSERT_TRUE(x(insn::AggStep{5, 1, 2, count, std::nullopt}));
  ASSERT_TRUE(x(insn::AggFinal{5, count}));
  EXPECT_EQ(x.get(5), i64(1));

  x.set(6, i64(3));
  // An integer that no AggStep put there is not an accumulator, so finishing it is a fault. A
  // register that was never stepped is different: that stands for an aggregate over no rows and is
  // accepted.
  EXPECT_EQ(fault_of([&] { (void)x(insn::AggFinal{6, count}); }), "Unexpected value Integer(3) in AggFinal");
  ASSERT_TRUE(x(insn::AggStep{7, 1, 2, AggFunc{AggFunc::Sum, nullptr}, std::nullopt}));
  // Register 7 already holds a sum accumulator, so stepping it as max must fault. Only the
  // presence of a fault is checked, as "no fault" is the text fault_of gives when nothing went
  // wrong.
  EXPECT_NE(fault_of([&] { (void)x(insn::AggStep{7, 1, 2, AggFunc{AggFunc::Max, nullptr}, std::nullopt}); }),
            "no fault");
}

// An extension aggregate summing the products of its two arguments.
struct ProductSum {
  std::int64_t total = 0;
  // Counts the calls of product_final on this context, so the test can tell that AggFinal ran it
  // exactly once.
  int finals = 0;
};
// The context is allocated here and none of the three callbacks frees it; the test deletes it
// through g_finalized once it has looked inside. The casts only hide the real type behind the
// opaque AggCtx pointer.
quern_ext::AggCtx* product_init() { return reinterpret_cast<quern_ext::AggCtx*>(new ProductSum); }
void product_step(quern_ext::AggCtx* ctx, std::int32_t argc, const quern_ext::types::Value* argv) {
  auto* p = reinterpret_cast<ProductSum*>(ctx);
  // An argument that gives no integer counts as 0, and a call with another number of arguments
  // adds nothing, so a mistake in passing arguments shows up as a wrong total rather than a crash.
  if (argc == 2) p->total += argv[0].to_integer().value_or(0) * argv[1].to_integer().value_or(0);
}
// Set by product_final, this is the test's only way to reach the context that product_init
// allocated, both to read its counter and to delete it.
ProductSum* g_finalized = nullptr;
quern_ext::types::Value product_final(quern_ext::AggCtx* ctx) {
  auto* p = reinterpret_cast<ProductSum*>(ctx);
  ++p->finals;
  g_finalized = p;
  return quern_ext::types::Value::from_integer(p->total);
}

TEST(VdbeAggregate, ExtensionAggregate) {
  // The declared argument count of 2 must agree with what product_step accepts. AggStep names only
  // register 1 as the first argument, and the second is taken from register 2, right after it.
  const AggFunc f{AggFunc::External, std::make_shared<const ExtFunc>(ExtFunc{
                                         ExtFunc::Aggregate{2, &product_init, &product_step, &product_final}})};
  Exec x;
  for (auto [a, b] : {std::pair{2, 3}, {4, 5}}) {
    x.set(1, i64(a));
    // The second factor is passed as text, so to_integer has to read a number out of it. The total
    // is 2 * 3 + 4 * 5 = 26.
    x.set(2, text(std::to_string(b).c_str()));
    ASSERT_TRUE(x(insn::AggStep{5, 1, 0, f, std::nullopt}));
  }
  ASSERT_TRUE(x(insn::AggFinal{5, f}));
  EXPECT_EQ(x.get(5), i64(26));
  // Fatal, because the next lines read through the pointer and then delete it.
  ASSERT_NE(g_finalized, nullptr);
  EXPECT_EQ(g_finalized->finals, 1);
  delete g_finalized;

  // The null function pointer does no harm here: the step is refused for the kind of function it
  // was given, before anything would be called.
  const AggFunc scalar{AggFunc::External, std::make_shared<const ExtFunc>(ExtFunc{ExtFunc::Scalar{nullptr}})};
  EXPECT_EQ(fault_of([&] { (void)x(insn::AggStep{6, 1, 0, scalar, std::nullopt}); }), "scalar function called in aggregate context");
}

TEST(VdbeSorter, OrderStabilityCollationAndEmpty) {
  // Runs one complete sort and gives the rows in the order they come out. It uses EXPECT rather
  // than ASSERT because a lambda that returns a value cannot leave through a fatal assertion.
  auto sorted = [](std::vector<SortOrder> order, std::vector<std::optional<CollationSeq>> coll,
                   std::vector<std::vector<Value>> rows) {
    Exec x(16, {sorter_slot(), pseudo_slot()});
    EXPECT_TRUE(x(insn::SorterOpen{0, 2, order, coll}));
    // Pseudo cursor 1 presents the record in register 4 as a row of two columns, the same register
    // that SorterData writes below.
    EXPECT_TRUE(x(insn::OpenPseudo{1, 4, 2}));
    for (const auto& r : rows) {
      // The record is put into the register directly, without MakeRecord, so that only the sorter
      // instructions are under test.
      x.state.reg(3).content = ImmutableRecord::from_values(r);
      EXPECT_TRUE(x(insn::SorterInsert{0, 3}));
    }
    std::vector<std::vector<Value>> out;
    // SorterSort jumps when there is nothing to sort; otherwise it stops on the first row. The
    // target only has to differ from the next instruction, as nothing is run there.
    if (x.jumped(insn::SorterSort{0, at(9)})) {
      EXPECT_TRUE(x(insn::SorterData{0, 4, 1}));  // no current row: nothing changes
      // Register 4 still holds a plain value and not a record, which shows that SorterData wrote
      // nothing.
      EXPECT_TRUE(std::holds_alternative<Value>(x.state.registers[4].content));
      return out;
    }
    // The body runs before the first SorterNext, because SorterSort has already placed the sorter
    // on row one. Advancing first would lose that row.
    do {
      EXPECT_TRUE(x(insn::SorterData{0, 4, 1}));
      const auto& rec = std::get<ImmutableRecord>(x.state.registers[4].content);
      std::vector<Value> row;
      for (std::size_t k = 0; k < rec.column_count(); ++k) row.push_back(rec.to_owned(k));
      // SorterData has to feed the pseudo cursor as well as the register, so column 1 is read back
      // through the cursor too. This must come before the move below, which empties row.
      EXPECT_EQ(x.state.cursors().get(1).as_pseudo().record->to_owned(1), row[1]);
      out.push_back(std::move(row));
    } while (x.jumped(insn::SorterNext{0, at(7)}));
    return out;
  };
  using Rows = std::vector<std::vector<Value>>;
  // Two rows share the key 2, with "a" inserted before "c". Only column 0 is a key, so their order
  // in the output shows whether the sort is stable.
  const Rows in = {{i64(2), text("a")}, {i64(1), text("b")}, {i64(2), text("c")}};
  EXPECT_EQ(sorted({SortOrder::Asc}, {}, in), (Rows{{i64(1), text("b")}, {i64(2), text("a")}, {i64(2), text("c")}}));
  // Descending order turns the keys around but not rows that tie: "a" still comes before "c", as
  // inserted.
  EXPECT_EQ(sorted({SortOrder::Desc}, {}, in), (Rows{{i64(2), text("a")}, {i64(2), text("c")}, {i64(1), text("b")}}));
  const Rows letters = {{text("c"), i64(1)}, {text("B"), i64(2)}};
  EXPECT_EQ(sorted({SortOrder::Asc}, {CollationSeq::NoCase}, letters), (Rows{{text("B"), i64(2)}, {text("c"), i64(1)}}));
  // With no collation named the bytes decide, and 'B' (66) is below 'c' (99), so the order matches
  // the NoCase one. The nullopt entry shows that a key may be listed without a collation.
  EXPECT_EQ(sorted({SortOrder::Asc}, {std::nullopt}, letters), (Rows{{text("B"), i64(2)}, {text("c"), i64(1)}}));
  EXPECT_EQ(sorted({SortOrder::Asc}, {}, {}), Rows{});

  Exec x(16, {sorter_slot(), pseudo_slot()});
  ASSERT_TRUE(x(insn::SorterOpen{0, 1, {SortOrder::Asc}, {}}));
  // An integer is not a record, and SorterInsert faults on it instead of building one.
  x.set(3, i64(1));
  EXPECT_EQ(fault_of([&] { (void)x(insn::SorterInsert{0, 3}); }), "SorterInsert on non-record register");
}

// Register 1 holds the address where the other side resumes, and each Yield swaps it with the
// current position. InitCoroutine stores the body's start, 1, and jumps to the consumer at 10.
// Every Yield at 13 then runs the body up to its next Yield and comes back to 14. The fourth one
// reaches EndCoroutine, which sends the consumer to that Yield's own target, 18.
TEST(VdbeCoroutine, ThreeRowsThenEnd) {
  // The body yields 10, 20 and 30 in r2 and ends; the consumer loops on
  // Yield, summing the rows into r3 and counting them in r4.
  Program p = testing::program_of({
      insn::InitCoroutine{1, at(10), at(1)},  // 0
      insn::Integer{10, 2},                   // 1
      insn::Yield{1, at(0)},                  // 2
      insn::Integer{20, 2},                   // 3
      insn::Yield{1, at(0)},                  // 4
      insn::Integer{30, 2},                   // 5
      insn::Yield{1, at(0)},                  // 6
      insn::EndCoroutine{1},                  // 7
      insn::Halt{},                           // 8 never reached
      insn::Halt{},                           // 9
      insn::Integer{0, 3},                    // 10
      insn::Integer{0, 4},                    // 11
      insn::Integer{1, 5},                    // 12
      insn::Yield{1, at(18)},                 // 13
      insn::Add{3, 2, 3},                     // 14
      insn::Add{4, 5, 4},                     // 15
      insn::Goto{at(13)},                     // 16
      insn::Halt{},                           // 17
      insn::ResultRow{3, 2},                  // 18
      insn::Halt{},                           // 19
  });
  auto res = run(p);
  ASSERT_FALSE(res.error) << res.error->message();
  ASSERT_EQ(res.rows.size(), 1u);
  // 10 + 20 + 30 = 60 in r3, and r4 grew by the 1 in r5 for each of the three rows.
  EXPECT_EQ(res.rows[0], (std::vector<Value>{i64(60), i64(3)}));

  Exec x;
  x.set(1, text("x"));
  // Only the start of the message is compared: rfind with position 0 gives 0 when the text begins
  // with the prefix, and the printed value after it is left open.
  EXPECT_EQ(fault_of([&] { (void)x(insn::Yield{1, at(0)}); }).rfind("yield_reg 1 contains non-integer value: ", 0), 0u);
  x.set(1, i64(-1));
  EXPECT_EQ(fault_of([&] { (void)x(insn::Yield{1, at(0)}); }), "Yield: pc overflow: -1");
  // A program with many registers may use any of them as a yield register.
  Exec big(300);
  // Starting, ending and starting again on register 280 must all pass, so ending a coroutine
  // leaves its register free for another start.
  EXPECT_EQ(fault_of([&] { (void)big(insn::InitCoroutine{280, at(0), at(1)}); }), "no fault");
  EXPECT_EQ(fault_of([&] { (void)big(insn::EndCoroutine{280}); }), "no fault");
  EXPECT_EQ(fault_of([&] { (void)big(insn::InitCoroutine{280, at(0), at(1)}); }), "no fault");
}

// A table t(g, x, name) for the GROUP BY and ORDER BY programs.
struct Sample {
  Db db;
  std::size_t root = 0;
  std::shared_ptr<BTreeTable> table;

  Sample() {
    // The rows are out of group order, so grouping needs the sort. Row 3 has a NULL x and row 4 a
    // NULL name, which the aggregates must skip while count(*) still counts both rows.
    root = db.table({{1, {text("b"), i64(4), text("p")}},
                     {2, {text("a"), i64(1), text("q")}},
                     {3, {text("b"), Value(), text("r")}},
                     {4, {text("a"), i64(2), Value()}},
                     {5, {text("c"), i64(-3), text("s")}},
                     {6, {text("a"), i64(3), text("t")}}});
    // The columns declared here must keep the order of the values stored above, since the programs
    // read them by index. The root page comes from db.table, so the rows have to be stored first.
    table = std::make_shared<BTreeTable>(
        *BTreeTable::from_sql("CREATE TABLE t(g TEXT, x INTEGER, name TEXT)", static_cast<PageNumber>(root)));
    db.conn->schema->schema.add_btree_table(table);
  }
};

// SELECT g, count(*), sum(x), group_concat(name) FROM t GROUP BY g: rows go
// through a sorter keyed on g; a change of key flushes the group through a
// subroutine.
TEST(VdbeAggregate, GroupByThroughTheSorterRunsEndToEnd) {
  Sample t;
  ProgramBuilder b(ProgramBuilderOptions{1, 32, 8, CompileMode::Normal});
  b.begin_program();
  const std::size_t cur = b.alloc_cursor_id(CursorType{CursorType::BTreeTable{t.table}});
  const std::size_t sorter = b.alloc_cursor_id(CursorType{CursorType::Sorter{}});
  const std::size_t pseudo = b.alloc_cursor_id(CursorType{CursorType::Pseudo{nullptr}});
  // These must be consecutive: MakeRecord reads g, x and name as one range starting at row.
  const std::size_t row = b.allocate_registers(3);
  const std::size_t rec = b.allocate_register();
  const std::size_t sorted = b.allocate_register();
  const std::size_t key = b.allocate_register();
  // The first register does double duty as the key of the current group and the first result
  // column; the other three hold the accumulators until they are finished in place.
  const std::size_t out = b.allocate_registers(4);  // g, count, sum, group_concat
  const std::size_t sep = b.allocate_register();
  const std::size_t have = b.allocate_register();
  const std::size_t ret = b.allocate_register();
  // Labels can be used as jump targets before they are placed, as scanned, done, same, flush and
  // flushed are. Each one is bound later by preassign_label_to_next_insn, and building the program
  // needs them all bound.
  const BranchOffset scanned = b.allocate_label(), scan = b.allocate_label(), done = b.allocate_label();
  const BranchOffset loop = b.allocate_label(), same = b.allocate_label(), flush = b.allocate_label();
  const BranchOffset flushed = b.allocate_label();

  b.emit_insn(insn::SorterOpen{sorter, 3, {SortOrder::Asc}, {std::nullopt}});
  b.emit_insn(insn::OpenPseudo{pseudo, sorted, 3});
  // Loaded once, outside both loops, since no instruction in them overwrites it.
  b.emit_insn(insn::String8{",", sep});
  b.emit_insn(insn::OpenRead{cur, t.root});
  // An empty table jumps straight to the sort, which then finds nothing and jumps on to done, so
  // no row is produced.
  b.emit_insn(insn::Rewind{cur, scanned});
  b.preassign_label_to_next_insn(scan);
  for (std::size_t c = 0; c < 3; ++c) b.emit_column(cur, c, row + c);
  b.emit_insn(insn::MakeRecord{row, 3, rec, std::nullopt});
  b.emit_insn(insn::SorterInsert{sorter, rec});
  b.emit_insn(insn::Next{cur, scan});
  b.preassign_label_to_next_insn(scanned);
  b.emit_insn(insn::SorterSort{sorter, done});
  b.preassign_label_to_next_insn(loop);
  b.emit_insn(insn::SorterData{sorter, sorted, pseudo});
  b.emit_insn(insn::Column{pseudo, 0, key, std::nullopt});
  // On the first row there is no key in out yet, so this does not jump and the flush below is
  // called for a group that does not exist; the have flag makes that call emit nothing.
  b.emit_insn(insn::Eq{key, out, same, CmpInsFlags{}, std::nullopt});
  // The flush must come before the Copy, because it prints out, which still holds the key of the
  // group that has just ended.
  b.emit_insn(insn::Gosub{flush, ret});
  b.emit_insn(insn::Copy{key, out, 0});
  // Set only after the first flush has been passed, so every later call finds a real group to
  // print.
  b.emit_insn(insn::Integer{1, have});
  b.preassign_label_to_next_insn(same);
  // The scan is over by now, so its registers can be used again for the values of the sorted row.
  b.emit_insn(insn::Column{pseudo, 1, row + 1, std::nullopt});
  b.emit_insn(insn::Column{pseudo, 2, row + 2, std::nullopt});
  // The argument register is given but its value does not matter to count(*): group b counts 2
  // although one of its x values is NULL.
  b.emit_insn(insn::AggStep{out + 1, row + 1, 0, AggFunc{AggFunc::Count0, nullptr}, std::nullopt});
  b.emit_insn(insn::AggStep{out + 2, row + 1, 0, AggFunc{AggFunc::Sum, nullptr}, std::nullopt});
  b.emit_insn(insn::AggStep{out + 3, row + 2, sep, AggFunc{AggFunc::GroupConcat, nullptr}, std::nullopt});
  b.emit_insn(insn::SorterNext{sorter, loop});
  // No change of key follows the last group, so it has to be flushed explicitly after the loop.
  b.emit_insn(insn::Gosub{flush, ret});
  // Without this jump, control would run on into the subroutine's code, which is laid out right
  // here, and flush a second time.
  b.emit_insn(insn::Goto{done});
  b.preassign_label_to_next_insn(flush);
  // The last field makes a NULL flag jump too, so a flag that was never set counts as "no group
  // yet".
  b.emit_insn(insn::IfNot{have, flushed, true});
  b.emit_insn(insn::AggFinal{out + 1, AggFunc{AggFunc::Count0, nullptr}});
  b.emit_insn(insn::AggFinal{out + 2, AggFunc{AggFunc::Sum, nullptr}});
  b.emit_insn(insn::AggFinal{out + 3, AggFunc{AggFunc::GroupConcat, nullptr}});
  b.emit_insn(insn::ResultRow{out, 4});
  b.preassign_label_to_next_insn(flushed);
  // Clears the three aggregate registers so that the next group starts afresh. The key is left
  // alone, as the caller overwrites it right after returning.
  b.emit_insn(insn::Null{out + 1, out + 3});
  b.emit_insn(insn::Return{ret, false});
  b.preassign_label_to_next_insn(done);
  b.epilogue(EpilogueTransaction::Read);
  // Building consumes the builder, so nothing can be emitted after this point.
  Program p = std::move(b).build(t.db.db.header, false);
  p.connection = t.db.conn;

  auto res = run(p, t.db.pager());
  ASSERT_FALSE(res.error) << res.error->message();
  using Rows = std::vector<std::vector<Value>>;
  // Group a holds x = 1, 2, 3 and the names q, NULL, t, which gives 3 rows, a sum of 6 and "q,t".
  // Group b adds 4 and NULL to 4 but still counts 2 rows.
  EXPECT_EQ(res.rows, (Rows{{text("a"), i64(3), i64(6), text("q,t")},
                            {text("b"), i64(2), i64(4), text("p,r")},
                            {text("c"), i64(1), i64(-3), text("s")}}));
}

// SELECT name, x FROM t ORDER BY x DESC.
TEST(VdbeSorter, OrderByRunsEndToEnd) {
  Sample t;
  ProgramBuilder b(ProgramBuilderOptions{1, 16, 4, CompileMode::Normal});
  b.begin_program();
  const std::size_t cur = b.alloc_cursor_id(CursorType{CursorType::BTreeTable{t.table}});
  const std::size_t sorter = b.alloc_cursor_id(CursorType{CursorType::Sorter{}});
  const std::size_t pseudo = b.alloc_cursor_id(CursorType{CursorType::Pseudo{nullptr}});
  // The order is turned round from the table's, x before name, because the sorter takes its key
  // from the leading column of the record.
  const std::size_t key = b.allocate_registers(2);  // x, name
  const std::size_t rec = b.allocate_register();
  const std::size_t sorted = b.allocate_register();
  const std::size_t out = b.allocate_registers(2);
  const BranchOffset scanned = b.allocate_label(), scan = b.allocate_label(), done = b.allocate_label();
  const BranchOffset loop = b.allocate_label();
  b.emit_insn(insn::SorterOpen{sorter, 2, {SortOrder::Desc}, {}});
  b.emit_insn(insn::OpenPseudo{pseudo, sorted, 2});
  b.emit_insn(insn::OpenRead{cur, t.root});
  b.emit_insn(insn::Rewind{cur, scanned});
  b.preassign_label_to_next_insn(scan);
  b.emit_column(cur, 1, key);
  b.emit_column(cur, 2, key + 1);
  b.emit_insn(insn::MakeRecord{key, 2, rec, std::nullopt});
  b.emit_insn(insn::SorterInsert{sorter, rec});
  b.emit_insn(insn::Next{cur, scan});
  b.preassign_label_to_next_insn(scanned);
  b.emit_insn(insn::SorterSort{sorter, done});
  b.preassign_label_to_next_insn(loop);
  b.emit_insn(insn::SorterData{sorter, sorted, pseudo});
  // Swaps the columns back: name is column 1 of the sorted record but comes first in the result.
  b.emit_insn(insn::Column{pseudo, 1, out, std::nullopt});
  b.emit_insn(insn::Column{pseudo, 0, out + 1, std::nullopt});
  b.emit_insn(insn::ResultRow{out, 2});
  b.emit_insn(insn::SorterNext{sorter, loop});
  b.preassign_label_to_next_insn(done);
  b.epilogue(EpilogueTransaction::Read);
  Program p = std::move(b).build(t.db.db.header, false);
  p.connection = t.db.conn;

  auto res = run(p, t.db.pager());
  ASSERT_FALSE(res.error) << res.error->message();
  using Rows = std::vector<std::vector<Value>>;
  // NULL sorts below every number, so a descending order puts r last. The NULL name in the row
  // with x = 2 is only carried along and has no effect on its place.
  EXPECT_EQ(res.rows, (Rows{{text("p"), i64(4)},
                            {text("t"), i64(3)},
                            {Value(), i64(2)},
                            {text("q"), i64(1)},
                            {text("s"), i64(-3)},
                            {text("r"), Value()}}));
}

}  // namespace
}  // namespace quern_core::vdbe
