/*
 * Checks the bytecode of nested table loops: seeks and their end tests, LEFT JOIN, DISTINCT,
 * automatic indexes, and the step that feeds aggregates. Tests enter at three depths. Some compile
 * SQL text; some take a planned SELECT, replace a table's access method by hand, mark the WHERE
 * terms as consumed and emit that plan; the rest call init_loop, open_loop and emit_loop directly
 * on a builder with a translation context they set up themselves. The last way leaves the builder
 * unfinished, so those tests look at instructions and operands, not at resolved jump targets.
 */
#include <gtest/gtest.h>

#include "emit_fixture.hpp"

namespace quern_core::emit_test {
namespace {

using Ops = std::vector<std::string>;
namespace insn = vdbe::insn;
using planner_test::select_plan;

class NestedLoops : public ::testing::Test {
 protected:
  // The index ux holds both columns of u, so a seek through it can answer a query on u without
  // opening the table.
  Schema schema = make_schema({"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c REAL)",
                               "CREATE TABLE u(x INTEGER, y TEXT)", "CREATE INDEX ux ON u(x, y)"});

  // Emits a plan (changed by the test where the optimiser would have).
  Compiled emit(SelectPlan plan) {
    // On an error the result carries it beside an empty program. The builder is finished, and
    // consumed by build, only after emission has succeeded.
    vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{0, 0, 0, vdbe::CompileMode::Explain});
    builder.begin_program();
    auto r = emit_program(builder, Plan{std::move(plan)}, schema, {}, nullptr);
    if (!r) return {fail(r.error()), {}};
    return {std::size_t{0}, std::move(builder).build(nullptr, false)};
  }
  vdbe::Program emit_ok(SelectPlan plan) {
    Compiled c = emit(std::move(plan));
    EXPECT_TRUE(c.result) << error_of(c);
    return std::move(c.program);
  }
  static ast::Expr num(const char* text) { return ast::Expr::numeric(text); }
  // A consumed term is one the access method already guarantees, so the loop emits no test for it.
  // A test that installs a Search by hand calls this first, or the term would show up again as a
  // comparison in the opcodes. It marks all terms, so it suits only plans whose seek covers the
  // entire WHERE clause.
  static void consume_where(SelectPlan& plan) {
    for (WhereTerm& term : plan.where_clause) term.consumed = true;
  }
};

TEST_F(NestedLoops, LeftJoinRunsTheBodyOnceWithNullsWhenNothingMatches) {
  // x = a becomes the seek into ux; y <> 'z' is tested in the loop.
  Compiled c = compile(schema, "SELECT b, y FROM t LEFT JOIN u ON x = a AND y <> 'z'");
  ASSERT_TRUE(c.result) << error_of(c);
  const vdbe::Program& p = c.program;
  // By address: 4 resets the match flag, 6 seeks, 8 to 12 test y <> 'z', 13 sets the flag, 14 to
  // 16 output, 17 moves to the next inner row and 18 tests the flag. If it is still 0, 19 turns
  // the inner cursor to a NULL row and 20 goes back to 13. That sets the flag, so the second
  // arrival at 18 leaves for 21 and the NULL row is produced once.
  EXPECT_EQ(opcodes(p), (Ops{"Init", "OpenRead", "OpenRead", "Rewind", "Integer", "RowId", "SeekGE", "IdxGT", "Column",
                             "Integer", "Ne", "ZeroOrNull", "IfNot", "Integer", "Column", "Column", "ResultRow", "Next",
                             "IfPos", "NullRow", "Goto", "Next", "Halt", "Transaction", "String8", "Goto"}));
  // In order: the reset of the flag, the value of the comparison, the setting of the flag.
  const auto ints = all_of<insn::Integer>(p);
  ASSERT_FALSE(ints.empty());
  const std::size_t flag = ints[0]->dest;  // reset to 0 before the inner loop
  EXPECT_EQ(ints[0]->value, 0);
  // The ON term of the outer-joined table is tested in its loop; a failure
  // moves to its next row.
  const std::uint32_t inner_next = address_of<insn::Next>(p);
  // There is a single IfNot because x = a is answered by the seek and leaves no test behind.
  ASSERT_EQ(all_of<insn::IfNot>(p).size(), 1u);
  EXPECT_EQ(first_of<insn::IfNot>(p)->target_pc.value(), inner_next);
  // The flag is set after the conditions; the NULL-row pass re-enters there.
  const std::uint32_t set_flag = address_of<insn::IfNot>(p) + 1;
  const auto* set = std::get_if<insn::Integer>(&static_cast<const vdbe::InsnVariant&>(p.instructions[set_flag].first));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->value, 1);
  EXPECT_EQ(set->dest, flag);
  // A seek that finds nothing jumps straight to the flag test.
  const std::uint32_t if_pos = address_of<insn::IfPos>(p);
  ASSERT_EQ(all_of<insn::SeekGE>(p).size(), 1u);
  EXPECT_EQ(first_of<insn::SeekGE>(p)->target_pc.value(), if_pos);
  const auto* test = first_of<insn::IfPos>(p);
  EXPECT_EQ(test->reg, flag);
  // Subtracting 0 makes this a test that leaves the flag as it was.
  EXPECT_EQ(test->decrement_by, 0u);
  EXPECT_EQ(test->target_pc.value(), if_pos + 3);  // past NullRow and Goto
  EXPECT_EQ(first_of<insn::NullRow>(p)->cursor_id, 1u);
  EXPECT_EQ(first_of<insn::Goto>(p)->target_pc.value(), set_flag);
}

TEST_F(NestedLoops, WhereTermsOfTheOuterJoinedTableAlsoFilterTheNullRow) {
  // y = 'one' joins x = a in the seek key, and is tested again after the
  // match flag, where the NULL-row pass re-enters.
  Compiled c = compile(schema, "SELECT b FROM t LEFT JOIN u ON x = a WHERE y = 'one'");
  ASSERT_TRUE(c.result) << error_of(c);
  const vdbe::Program& p = c.program;
  ASSERT_EQ(all_of<insn::SeekGE>(p).size(), 1u);
  // Two key registers: one for x = a and one for y = 'one'.
  EXPECT_EQ(first_of<insn::SeekGE>(p)->num_regs, 2u);
  const auto ifnots = all_of<insn::IfNot>(p);
  ASSERT_EQ(ifnots.size(), 1u);  // the WHERE term
  // No ON condition is left to test, so the flag is set directly after the end test of the seek.
  const std::uint32_t set_flag = address_of<insn::IdxGT>(p) + 1;
  const auto* set = std::get_if<insn::Integer>(&static_cast<const vdbe::InsnVariant&>(p.instructions[set_flag].first));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->value, 1);
  // The WHERE term must come after the flag. In the NULL-row pass y is NULL, the test fails and
  // the row of t is dropped; a test placed only before the flag would let that row through.
  EXPECT_GT(address_of<insn::IfNot>(p), set_flag);
  EXPECT_EQ(first_of<insn::Goto>(p)->target_pc.value(), set_flag);
  EXPECT_EQ(ifnots[0]->target_pc.value(), address_of<insn::Next>(p));

  // Without a seek the WHERE term comes after the flag as well.
  Compiled scan = compile(make_schema({"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)", "CREATE TABLE u(x, y)"}),
                          "SELECT b FROM t LEFT JOIN u ON x + 0 = a WHERE y = 'one'");
  ASSERT_TRUE(scan.result) << error_of(scan);
  const auto tests = all_of<insn::IfNot>(scan.program);
  ASSERT_EQ(tests.size(), 2u);  // the ON term, then the WHERE term
  // The NULL-row pass enters just behind the ON test, which a row of NULLs could not pass, and
  // still meets the WHERE test further on.
  const std::uint32_t on_test = address_of<insn::IfNot>(scan.program);
  EXPECT_EQ(first_of<insn::Goto>(scan.program)->target_pc.value(), on_test + 1);
  EXPECT_GT(address_of<insn::IfNot>(scan.program, on_test + 1), on_test + 1);
}

TEST_F(NestedLoops, DistinctRowsGoThroughAnEphemeralIndex) {
  Compiled c = compile(schema, "SELECT DISTINCT b, c FROM t");
  ASSERT_TRUE(c.result) << error_of(c);
  const vdbe::Program& p = c.program;
  // Found comes before the insert: a new row is recorded and then output, while a repeated row
  // leaves the loop body before either happens.
  EXPECT_EQ(opcodes(p), (Ops{"Init", "OpenEphemeral", "OpenRead", "Rewind", "Column", "Column", "RealAffinity", "Found",
                             "MakeRecord", "IdxInsert", "ResultRow", "Next", "Halt", "Transaction", "Goto"}));
  // Named after the instructions emitted before it (Init).
  const auto& slot = p.cursor_table.at(first_of<insn::OpenEphemeral>(p)->cursor_id);
  const auto* index = std::get_if<vdbe::CursorType::BTreeIndex>(&slot.second.repr);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->index->name, "distinct_1");
  // The key is the whole result row, so two rows count as equal only if both b and c agree.
  EXPECT_EQ(index->index->columns.size(), 2u);
  EXPECT_EQ(first_of<insn::MakeRecord>(p)->index_name, std::optional<std::string>("distinct_1"));
  // A row seen before continues with the next row.
  EXPECT_EQ(first_of<insn::Found>(p)->target_pc.value(), address_of<insn::Next>(p));
}

TEST_F(NestedLoops, RowidLookupHasNoLoop) {
  SelectPlan plan = select_plan(schema, "SELECT b FROM t WHERE a = 5");
  consume_where(plan);
  // This puts in the plan what the optimiser would choose for a = 5. A rowid matches at most one
  // row, so there is neither Rewind nor Next in the result.
  plan.table_references.joined_tables[0].op.value = Search{Search::RowidEq{num("5")}};
  vdbe::Program p = emit_ok(std::move(plan));
  // The constant key is loaded once, behind the body.
  EXPECT_EQ(opcodes(p),
            (Ops{"Init", "OpenRead", "SeekRowid", "Column", "ResultRow", "Halt", "Transaction", "Integer", "Goto"}));
  // An absent row goes to the loop's next label, which is its end.
  EXPECT_EQ(first_of<insn::SeekRowid>(p)->target_pc.value(), address_of<insn::Halt>(p));
}

TEST_F(NestedLoops, PaddedIndexSeekSharesKeyRegistersWithTheTermination) {
  // x = 1 AND y < 5 over ux(x, y), forwards: start after (1, NULL), end at (1, 5).
  SelectPlan plan = select_plan(schema, "SELECT y FROM u WHERE x = 1 AND y < 5");
  consume_where(plan);
  SeekDef def;
  def.key.emplace_back(num("1"), ast::SortOrder::Asc);
  def.key.emplace_back(num("5"), ast::SortOrder::Asc);
  // The start key uses one of the two values and pads it with NULL. NULLs sort first in an index,
  // so starting after (1, NULL) skips the entries whose y is NULL, which y < 5 does not accept.
  def.seek = plan::SeekKey{1, true, SeekOp::gt()};
  // The end key uses both values: the first entry at or past (1, 5) ends the loop, and y = 5
  // itself is excluded.
  def.termination = plan::SeekKey{2, false, SeekOp::ge(false)};
  plan.table_references.joined_tables[0].op.value = Search{Search::Seek{schema.get_index("u", "ux"), def}};
  vdbe::Program p = emit_ok(std::move(plan));
  // The literal key is never NULL: no IsNull test. The end key meets the
  // TEXT column y as text.
  EXPECT_EQ(opcodes(p), (Ops{"Init", "OpenRead", "Integer", "Null", "SeekGT", "Integer", "Affinity", "IdxGE",
                             "Column", "ResultRow", "Next", "Halt", "Transaction", "Goto"}));
  const std::uint32_t end = address_of<insn::Halt>(p);
  const auto* seek = first_of<insn::SeekGT>(p);
  EXPECT_TRUE(seek->is_index);
  EXPECT_EQ(seek->num_regs, 2u);
  EXPECT_EQ(seek->target_pc.value(), end);
  // Both keys share their registers, so the seek has to run before 5 is written over the NULL. The
  // Affinity in between turns 5 into '5': a number sorts below every text, and without the
  // conversion the first text value of y would already end the loop.
  const auto* term = first_of<insn::IdxGE>(p);
  EXPECT_EQ(term->start_reg, seek->start_reg);
  EXPECT_EQ(term->num_regs, 2u);
  EXPECT_EQ(term->target_pc.value(), end);
  EXPECT_EQ(all_of<insn::Integer>(p)[1]->dest, seek->start_reg + 1);  // 5 overwrites the NULL pad
  // The loop resumes at the termination test; the covering index is read
  // directly.
  EXPECT_EQ(first_of<insn::Next>(p)->pc_if_next.value(), address_of<insn::IdxGE>(p));
  EXPECT_EQ(first_of<insn::Column>(p)->cursor_id, seek->cursor_id);
}

TEST_F(NestedLoops, RowidRangeTerminationComparesTheRowid) {
  SelectPlan plan = select_plan(schema, "SELECT b FROM t WHERE a < 9");
  consume_where(plan);
  SeekDef def;
  def.key.emplace_back(num("9"), ast::SortOrder::Asc);
  // Only an end is given, so the scan begins at the first row with Rewind. With no index in the
  // Seek, the key is compared with the rowid: row 8 passes, row 9 satisfies 9 >= 9 and jumps out.
  def.termination = plan::SeekKey{1, false, SeekOp::ge(false)};
  plan.table_references.joined_tables[0].op.value = Search{Search::Seek{nullptr, def}};
  vdbe::Program p = emit_ok(std::move(plan));
  EXPECT_EQ(opcodes(p), (Ops{"Init", "OpenRead", "Rewind", "Integer", "RowId", "Ge", "Column", "ResultRow", "Next",
                             "Halt", "Transaction", "Goto"}));
  const auto* ge = first_of<insn::Ge>(p);
  EXPECT_TRUE(ge->flags.has_jump_if_null());  // a NULL bound ends the loop
  EXPECT_EQ(ge->flags.affinity(), 'D');       // the INTEGER PRIMARY KEY's affinity
  EXPECT_EQ(ge->target_pc.value(), address_of<insn::Halt>(p));
  // Each row needs its own rowid read, while the bound 9 is loaded once ahead of the loop.
  EXPECT_EQ(first_of<insn::Next>(p)->pc_if_next.value(), address_of<insn::RowId>(p));
}

TEST_F(NestedLoops, AutomaticIndexIsFilledOnceBeforeTheFirstSeek) {
  SelectPlan plan = select_plan(schema, "SELECT b, y FROM t, u WHERE y = b");
  consume_where(plan);
  auto idx = std::make_shared<Index>();
  idx->name = "autoindex_u";
  idx->ephemeral = true;
  idx->has_rowid = false;
  IndexColumn col;
  col.name = "y";
  // Position 1 is y in u(x, y).
  col.pos_in_table = 1;
  idx->columns.push_back(col);
  SeekDef def;
  // The key is b of t, the outer table, so it changes with every outer row while the index stays
  // the same.
  def.key.emplace_back(ast::Expr(planner_test::col(plan, 0, 1)), ast::SortOrder::Asc);
  // Start at an entry equal to the key and stop at the first one greater: together the two bounds
  // select the entries equal to b.
  def.seek = plan::SeekKey{1, false, SeekOp::ge(true)};
  def.termination = plan::SeekKey{1, false, SeekOp::gt()};
  plan.table_references.joined_tables[1].op.value = Search{Search::Seek{idx, def}};
  vdbe::Program p = emit_ok(std::move(plan));
  // The instructions from Once to the first inner Next build the index; they sit inside the loop
  // over t but run only for its first row. IsNull skips the seek for a NULL b, which equals
  // nothing. The index stores only y and the rowid, and DeferredSeek ties its entry to the table's
  // row.
  EXPECT_EQ(opcodes(p), (Ops{"Init", "OpenRead", "OpenRead", "Rewind", "Once", "OpenAutoindex", "Rewind", "Column",
                             "RowId", "MakeRecord", "IdxInsert", "Next", "Column", "IsNull", "SeekGE", "IdxGT",
                             "DeferredSeek", "Column", "Column", "ResultRow", "Next", "Next", "Halt", "Transaction",
                             "Goto"}));
  const std::uint32_t filled = address_of<insn::Once>(p);
  // Searching from IdxInsert passes the Column that reads y for the index and finds the one that
  // loads the seek key.
  const std::uint32_t first_seek_key = address_of<insn::Column>(p, address_of<insn::IdxInsert>(p));
  EXPECT_EQ(first_of<insn::Once>(p)->target_pc_when_reentered.value(), first_seek_key);
  EXPECT_EQ(all_of<insn::Rewind>(p)[1]->pc_if_empty.value(), first_seek_key);  // an empty table builds nothing
  EXPECT_EQ(first_of<insn::MakeRecord>(p)->count, 2u);                 // y and the rowid
  EXPECT_TRUE(first_of<insn::SeekGE>(p)->eq_only);
  EXPECT_GT(first_seek_key, filled);
}

// The aggregation step without GROUP BY, emitted as emit_query sets it up.
class AggregationStep : public NestedLoops {
 protected:
  // Allocated on the heap and returned whole, so pointers obtained from the builder stay valid as
  // long as the test holds the object.
  struct Emitted {
    QuernResult<void> result;
    vdbe::ProgramBuilder builder{vdbe::ProgramBuilderOptions{}};
  };
  std::unique_ptr<Emitted> step_of(std::string_view sql) {
    auto out = std::make_unique<Emitted>();
    SelectPlan plan = select_plan(schema, sql);
    vdbe::ProgramBuilder& b = out->builder;
    TranslateCtx ctx(b, schema, nullptr, plan.table_references.joined_tables.size(), plan.result_columns.size());
    // The label and the registers have to be in the context before the loop functions run, since
    // those take them from there.
    ctx.label_main_loop_end = b.allocate_label();
    // A result column without an aggregate needs a flag register, so that its value is taken from
    // one row only.
    bool plain = false;
    for (const ResultSetColumn& rc : plan.result_columns) plain |= rc.contains_aggregates.is_empty();
    if (plain) ctx.reg_nonagg_emit_once_flag = b.allocate_register();
    ctx.reg_result_cols_start = b.allocate_registers(plan.result_columns.size());
    // The accumulators form one block in the order of the aggregates; setting them to NULL is the
    // first instruction emitted.
    ctx.reg_agg_start = b.alloc_registers_and_init_w_null(plan.aggregates.size());
    // The lambda gives the three calls one result, so a failure in an early one skips the rest and
    // step_of still returns the builder with the error. The loop is left open, which is why the
    // expected opcodes contain no Next.
    out->result = [&]() -> QuernResult<void> {
      TRY_VOID(init_loop(b, ctx, plan.table_references, plan.aggregates, nullptr, OperationMode::Select));
      TRY_VOID(open_loop(b, ctx, plan.table_references, plan.join_order, plan.where_clause, nullptr, nullptr));
      return emit_loop(b, ctx, plan);
    }();
    return out;
  }
  static std::vector<std::string> kinds(const vdbe::ProgramBuilder& b) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < b.instruction_count(); ++i) out.emplace_back(vdbe::insn_kind_name(b.insn_at(i).index()));
    return out;
  }
  // Collects the instructions of one kind in emission order from a builder that has not been built
  // into a program.
  template <class T>
  static std::vector<const T*> of(const vdbe::ProgramBuilder& b) {
    std::vector<const T*> out;
    for (std::size_t i = 0; i < b.instruction_count(); ++i)
      if (const T* t = std::get_if<T>(&static_cast<const vdbe::InsnVariant&>(b.insn_at(i)))) out.push_back(t);
    return out;
  }
};

TEST_F(AggregationStep, OneAggStepPerAggregateAndPlainColumnsOnce) {
  auto e = step_of("SELECT sum(x), y, count(*), group_concat(y) FROM u");
  ASSERT_TRUE(e->result) << e->result.error().message();
  const auto& b = e->builder;
  // Each aggregate loads its arguments right before its own AggStep: x, then the 1 that count(*)
  // is stepped with, then y and the delimiter. The plain column y comes last, behind If.
  EXPECT_EQ(kinds(b), (Ops{"Null", "OpenRead", "Rewind", "Column", "AggStep", "Integer", "AggStep", "Column", "String8",
                           "AggStep", "If", "Column", "Integer"}));
  const auto steps = of<insn::AggStep>(b);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0]->acc_reg + 1, steps[1]->acc_reg);
  EXPECT_EQ(steps[1]->func.kind, AggFunc::Count0);
  EXPECT_EQ(steps[2]->delimiter, steps[2]->col + 1);
  // With one argument group_concat joins with a comma.
  EXPECT_EQ(of<insn::String8>(b).front()->value, ",");
  // The plain column is read on the first row only.
  const auto* once = of<insn::If>(b).front();
  // The flag that If tests is the register the last Integer sets to 1, so from the second row on
  // the plain column is skipped.
  EXPECT_EQ(of<insn::Integer>(b).back()->dest, once->reg);
  EXPECT_EQ(of<insn::Integer>(b).back()->value, 1);
}

TEST_F(AggregationStep, GroupConcatDelimiterIsAColumnOrAText) {
  auto number = step_of("SELECT group_concat(y, 1) FROM u");
  ASSERT_FALSE(number->result);
  EXPECT_EQ(number->result.error().message(), "Parse error: Incorrect delimiter parameter");
  // The column x is accepted although it is declared INTEGER: the check refuses a number literal,
  // not a column that may hold numbers.
  EXPECT_TRUE(step_of("SELECT group_concat(y, x) FROM u")->result);
  EXPECT_TRUE(step_of("SELECT group_concat(y, '; ') FROM u")->result);
}

TEST_F(NestedLoops, DeleteOpensEveryIndexForWriting) {
  SelectPlan plan = select_plan(schema, "SELECT x FROM u");
  vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{});
  TranslateCtx ctx(builder, schema, nullptr, 1, 1);
  // The mode alone decides the kind of cursor: the same SELECT plan gets OpenWrite for the table
  // and for its index, because deleting a row must remove its index entry as well.
  ASSERT_TRUE(init_loop(builder, ctx, plan.table_references, plan.aggregates, nullptr, OperationMode::Delete));
  ASSERT_EQ(builder.instruction_count(), 2u);
  const auto* table = std::get_if<insn::OpenWrite>(&static_cast<const vdbe::InsnVariant&>(builder.insn_at(0)));
  const auto* index = std::get_if<insn::OpenWrite>(&static_cast<const vdbe::InsnVariant&>(builder.insn_at(1)));
  ASSERT_TRUE(table && index);
  EXPECT_EQ(table->name, "u");
  EXPECT_EQ(index->name, "ux");
  // The index is the third object of the schema, and root pages are handed out from 2 upwards.
  EXPECT_EQ(index->root_page, vdbe::RegisterOrLiteral::literal(4));
}

}  // namespace
}  // namespace quern_core::emit_test
