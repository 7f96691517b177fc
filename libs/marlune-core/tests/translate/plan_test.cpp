/*
 * Checks the query plan types and the code emitted from them: bit masks, column names, the simple
 * count shortcut, covering indexes, cursors, deduplication and debug text. Most tests plan real
 * SQL text against a small schema built by the fixture, then question the resulting SelectPlan or
 * one JoinedTable taken from it. The emission tests hand a ProgramBuilder to the plan and read its
 * cursor table or instructions back by position. Cursors must be opened on a builder before they
 * are resolved on it or a count is emitted into it.
 */
#include "quern_core/translate/plan.hpp"

#include <gtest/gtest.h>

#include "planner_fixture.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {
namespace {

using namespace planner_test;

// Turns an InternalFault into its message so that a test can compare text. A callable that returns
// normally gives "no fault", which makes a missing fault show up as a plain string mismatch.
// Exceptions of other types pass through.
template <class F>
std::string fault_of(F&& f) {
  try {
    f();
  } catch (const InternalFault& e) {
    return e.what();
  }
  return "no fault";
}

// 126 is the highest number accepted. Both adding and querying 127 raise a fault instead of
// wrapping or answering false.
TEST(PlanMasks, TableMaskHoldsTableNumbersBelow127) {
  TableMask m;
  EXPECT_TRUE(m.is_empty());
  m.add_table(0);
  m.add_table(126);
  EXPECT_TRUE(m.contains_table(0));
  EXPECT_TRUE(m.contains_table(126));
  EXPECT_FALSE(m.contains_table(1));
  EXPECT_EQ(m.table_count(), 2u);
  TableMask only_first;
  only_first.add_table(0);
  // without_table returns a new mask and leaves m as it was: m still holds 126 below, which is why
  // it is not a subset of only_first.
  EXPECT_EQ(m.without_table(126), only_first);
  EXPECT_TRUE(only_first.is_subset_of(m));
  EXPECT_FALSE(m.is_subset_of(only_first));
  EXPECT_TRUE(m.intersects(only_first));
  EXPECT_EQ(fault_of([&] { m.add_table(127); }), "table_no must be less than 127");
  EXPECT_EQ(fault_of([&] { (void)m.contains_table(127); }), "table_no must be less than 127");
}

// Columns past the exactly tracked range share one answer. Setting 200 makes get(130) true too, so
// a mask with a high column can't be a subset of one that holds low columns only, and is_only(3)
// fails for it.
TEST(PlanMasks, ColumnsBeyond127AreNeverCoveredByColumnsBelow) {
  ColumnUsedMask used;
  used.set(3);
  used.set(200);
  ColumnUsedMask low;
  low.set(3);
  EXPECT_FALSE(used.is_subset_of(low));
  EXPECT_TRUE(low.is_subset_of(used));
  EXPECT_TRUE(used.get(130));
  EXPECT_FALSE(low.get(130));
  EXPECT_TRUE(low.is_only(3));
  EXPECT_FALSE(used.is_only(3));
}

// The mask is one 64-bit word, so aggregate 64 has no bit of its own. Setting it fills the word,
// and from then on every aggregate counts as present: an overestimate, never a miss.
TEST(PlanMasks, AggregateFrom64OnSetsEveryBit) {
  AggregateMask m;
  m.set(2);
  EXPECT_TRUE(m.get(2));
  EXPECT_FALSE(m.get(3));
  m.set(64);
  EXPECT_EQ(m.bits(), ~std::uint64_t{0});
}

// An alias wins over the column name. In t, rowid is the same column as the INTEGER PRIMARY KEY
// and is named id; u has no such column, so rowid keeps its own name. An expression such as 1+1
// has no name.
TEST(PlanColumns, DisplayNames) {
  const Schema schema = make_schema({"CREATE TABLE t(id INTEGER PRIMARY KEY, x, a)", "CREATE TABLE u(k, v)"});
  SelectPlan p = select_plan(schema, "SELECT x AS y, a, rowid, 1+1, t.rowid FROM t");
  ASSERT_EQ(p.result_columns.size(), 5u);
  const auto& refs = p.table_references;
  EXPECT_EQ(p.result_columns[0].name(refs), "y");
  EXPECT_EQ(p.result_columns[1].name(refs), "a");
  EXPECT_EQ(p.result_columns[2].name(refs), "id");
  EXPECT_EQ(p.result_columns[3].name(refs), std::nullopt);
  EXPECT_EQ(p.result_columns[4].name(refs), "id");
  SelectPlan q = select_plan(schema, "SELECT rowid FROM u");
  EXPECT_EQ(q.result_columns[0].name(q.table_references), "rowid");
  // A reference to a table the references do not hold has no name.
  EXPECT_EQ(q.result_columns[0].name(TableReferences{}), std::nullopt);
}

TEST(PlanQueries, SimpleCount) {
  const Schema schema = make_schema({"CREATE TABLE t(x)", "CREATE TABLE t2(y)", "CREATE VIEW v AS SELECT x FROM t"});
  struct Case {
    const char* sql;
    bool simple;
  };
  // A LIMIT does not disqualify the query, and count() equals count(*). The function name is
  // matched by case, so COUNT(*) takes the general path. The remaining rows each add one thing
  // that rules the shortcut out: a filter, an argument, a second table, a view, another result
  // column or a grouping.
  const Case cases[] = {
      {"SELECT count(*) FROM t", true},
      {"SELECT count() FROM t", true},
      {"SELECT count(*) FROM t LIMIT 1", true},
      {"SELECT COUNT(*) FROM t", false},
      {"SELECT count(*) FROM t WHERE x", false},
      {"SELECT count(x) FROM t", false},
      {"SELECT count(*) FROM t, t2", false},
      {"SELECT count(*) FROM v", false},
      {"SELECT count(*), 1 FROM t", false},
      {"SELECT count(*) FROM t GROUP BY x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(select_plan(schema, c.sql).is_simple_count(), c.simple) << c.sql;
  // The same plan stops being simple once its rows go to a coroutine, so the destination is part
  // of the test.
  SelectPlan as_coroutine = select_plan(schema, "SELECT count(*) FROM t");
  as_coroutine.query_destination = QueryDestination::coroutine_placeholder();
  EXPECT_FALSE(as_coroutine.is_simple_count());
}

// Counts result columns that are neither grouped nor aggregates. Grouping by a leaves only b,
// giving 1; with no GROUP BY both a and b count, giving 2. The parentheses in (a) do not stop it
// from matching the key a, giving 0.
TEST(PlanQueries, NonGroupedNonAggregateColumns) {
  const Schema schema = make_schema({"CREATE TABLE t(a, b, c)"});
  EXPECT_EQ(select_plan(schema, "SELECT a, b, sum(c) FROM t GROUP BY a").non_group_by_non_agg_column_count(), 1u);
  EXPECT_EQ(select_plan(schema, "SELECT a, b, sum(c) FROM t").non_group_by_non_agg_column_count(), 2u);
  EXPECT_EQ(select_plan(schema, "SELECT (a), b FROM t GROUP BY a, b").non_group_by_non_agg_column_count(), 0u);
}

// Supplies a rowid table with a two-column index and a table without rowid. The index member is
// read out of schema, so schema has to stay declared before it.
class PlanCursors : public ::testing::Test {
 protected:
  Schema schema = make_schema({"CREATE TABLE t(id INTEGER PRIMARY KEY, a, b, c)", "CREATE INDEX t_ab ON t(a, b)",
                               "CREATE TABLE w(k PRIMARY KEY, v) WITHOUT ROWID"});
  std::shared_ptr<Index> index = schema.get_indices("t").front();

  // Returns a copy of the first table, since the plan ends with this call. Overwriting op forces a
  // forward scan through t_ab, so the tests don't depend on which access method planning would
  // choose.
  JoinedTable table_using(std::string_view sql, bool through_index) {
    SelectPlan p = select_plan(schema, sql);
    JoinedTable t = p.table_references.joined_tables.at(0);
    if (through_index) t.op = Operation{Operation::Scan{IterationDirection::Forwards, index}};
    return t;
  }
};

TEST_F(PlanCursors, CoveringIndex) {
  EXPECT_TRUE(table_using("SELECT a, b FROM t", false).index_is_covering(*index));
  // The index entries carry the rowid, and id is an alias for it, so a and id can both be read
  // without the table. Column c is not in t_ab and needs the table.
  EXPECT_TRUE(table_using("SELECT a, id FROM t", false).index_is_covering(*index));
  EXPECT_FALSE(table_using("SELECT a, c FROM t", false).index_is_covering(*index));
  // Only the rowid alias: the index gains nothing.
  EXPECT_FALSE(table_using("SELECT id FROM t", false).index_is_covering(*index));
  // With no column used there is nothing for the index to cover, so the answer is false rather
  // than trivially true.
  EXPECT_FALSE(table_using("SELECT 1 FROM t", false).index_is_covering(*index));
  // Being coverable is not enough: the table's operation must also go through the index.
  EXPECT_TRUE(table_using("SELECT a FROM t", true).utilizes_covering_index());
  EXPECT_FALSE(table_using("SELECT a FROM t", false).utilizes_covering_index());
}

TEST_F(PlanCursors, OpenAndResolveByAccessMethodAndMode) {
  vdbe::ProgramBuilder program(vdbe::ProgramBuilderOptions{});
  JoinedTable scan = table_using("SELECT a FROM t", false);
  auto [tc, ic] = scan.open_cursors(program, OperationMode::Select);
  EXPECT_TRUE(tc.has_value());
  EXPECT_FALSE(ic.has_value());
  // Resolving looks up the cursors opened earlier on the same builder and must give the same pair,
  // including which half is empty.
  EXPECT_EQ(scan.resolve_cursors(program), std::make_pair(tc, ic));

  // A covering index serves a SELECT alone, but an UPDATE opens the table too.
  vdbe::ProgramBuilder select_program(vdbe::ProgramBuilderOptions{});
  JoinedTable covered = table_using("SELECT a FROM t", true);
  auto [stc, sic] = covered.open_cursors(select_program, OperationMode::Select);
  EXPECT_FALSE(stc.has_value());
  ASSERT_TRUE(sic.has_value());
  EXPECT_EQ(covered.resolve_cursors(select_program), std::make_pair(stc, sic));
  vdbe::ProgramBuilder update_program(vdbe::ProgramBuilderOptions{});
  auto [utc, uic] = covered.open_cursors(update_program, OperationMode::Update);
  EXPECT_TRUE(utc.has_value());
  EXPECT_TRUE(uic.has_value());

  // A table without rowid is read through its key index under the table's key.
  vdbe::ProgramBuilder w_program(vdbe::ProgramBuilderOptions{});
  JoinedTable w = select_plan(schema, "SELECT v FROM w").table_references.joined_tables.at(0);
  auto [wtc, wic] = w.open_cursors(w_program, OperationMode::Select);
  ASSERT_TRUE(wtc.has_value());
  EXPECT_FALSE(wic.has_value());
  // The cursor is returned in the table half of the pair although its type is an index b-tree, so
  // callers can't infer the cursor type from the half it came in.
  EXPECT_TRUE(std::holds_alternative<vdbe::CursorType::BTreeIndex>(w_program.cursor_table().at(*wtc).second.repr));

  // A subquery has no cursor of its own.
  vdbe::ProgramBuilder sub_program(vdbe::ProgramBuilderOptions{});
  JoinedTable sub = select_plan(schema, "SELECT * FROM (SELECT 1)").table_references.joined_tables.at(0);
  EXPECT_EQ(sub.open_cursors(sub_program, OperationMode::Select), std::make_pair(std::optional<std::size_t>(),
                                                                                std::optional<std::size_t>()));
}

TEST(PlanEmission, DeduplicationAndSimpleCount) {
  vdbe::ProgramBuilder program(vdbe::ProgramBuilderOptions{});
  const vdbe::BranchOffset seen = program.allocate_label();
  DistinctCtx ctx{4, "distinct_7", seen};
  // The next free register is noted first because the record built during deduplication is
  // expected to land there.
  const std::size_t before = program.next_register();
  ctx.emit_deduplication_insns(program, 3, 10);
  // The order matters: Found jumps to the label on a repeated row before anything is stored, and
  // only a new row is packed into a record and inserted. Here the three values sit in registers 10
  // to 12.
  ASSERT_EQ(program.instruction_count(), 3u);
  const auto& found = std::get<vdbe::insn::Found>(program.insn_at(0));
  EXPECT_EQ(found.cursor_id, 4u);
  EXPECT_EQ(found.target_pc, seen);
  EXPECT_EQ(found.record_reg, 10u);
  EXPECT_EQ(found.num_regs, 3u);
  const auto& record = std::get<vdbe::insn::MakeRecord>(program.insn_at(1));
  EXPECT_EQ(record.start_reg, 10u);
  EXPECT_EQ(record.count, 3u);
  EXPECT_EQ(record.dest_reg, before);
  EXPECT_EQ(record.index_name, "distinct_7");
  const auto& insert = std::get<vdbe::insn::IdxInsert>(program.insn_at(2));
  EXPECT_EQ(insert.cursor_id, 4u);
  EXPECT_EQ(insert.record_reg, before);
  EXPECT_FALSE(insert.unpacked_start.has_value());

  const Schema schema = make_schema({"CREATE TABLE t(x)"});
  SelectPlan count = select_plan(schema, "SELECT count(*) FROM t");
  vdbe::ProgramBuilder count_program(vdbe::ProgramBuilderOptions{});
  // The count reads through this cursor, so it has to be opened before emit_simple_count runs.
  auto [cursor, no_index] = count.table_references.joined_tables[0].open_cursors(count_program, OperationMode::Select);
  ASSERT_TRUE(emit_simple_count(count_program, count));
  ASSERT_EQ(count_program.instruction_count(), 4u);
  const auto& c = std::get<vdbe::insn::Count>(count_program.insn_at(0));
  EXPECT_EQ(c.cursor_id, *cursor);
  EXPECT_TRUE(c.exact);
  EXPECT_EQ(std::get<vdbe::insn::Close>(count_program.insn_at(1)).cursor_id, *cursor);
  const auto& copy = std::get<vdbe::insn::Copy>(count_program.insn_at(2));
  EXPECT_EQ(copy.src_reg, c.target_reg);
  // The amount is the number of registers beyond the first, so 0 copies just the count.
  EXPECT_EQ(copy.amount, 0u);
  EXPECT_EQ(std::get<vdbe::insn::ResultRow>(count_program.insn_at(3)).start_reg, copy.dst_reg);

  // A plan without tables is reported as an error result, not as a thrown fault.
  EXPECT_EQ(error_of(emit_simple_count(count_program, select_plan(schema, "SELECT 1"))),
            "Internal error: no table in plan for count");
}

TEST(PlanTables, ContainsTableBySharedObject) {
  const Schema schema = make_schema({"CREATE TABLE t(x)", "CREATE TABLE u(x)"});
  SelectPlan p = select_plan(schema, "SELECT * FROM t, (SELECT 1)");
  EXPECT_TRUE(p.table_references.contains_table(*schema.get_table("t")));
  EXPECT_FALSE(p.table_references.contains_table(*schema.get_table("u")));
  // A subquery is not found even when the table passed in comes from these same references.
  EXPECT_FALSE(p.table_references.contains_table(p.table_references.joined_tables[1].table));
  // An unknown id throws instead of being ignored.
  EXPECT_EQ(fault_of([&] { p.table_references.mark_column_used(ast::TableReferenceId{999}, 0); }),
            "table with internal id t999 not found in table references");
}

}  // namespace
}  // namespace quern_core

namespace quern_core {
namespace {

TEST(PlanDebug, NamesEveryFieldAndVariant) {
  const Schema schema = planner_test::make_schema({"CREATE TABLE t(a, b)"});
  auto plan = planner_test::plan_sql(schema, "SELECT a AS x FROM t WHERE b LIMIT 2");
  ASSERT_TRUE(plan);
  // The whole text is compared, so adding, renaming or reordering a plan field means updating it
  // here. Both columns are marked used, a by the result and b by the condition, and a LIMIT
  // without OFFSET gives an offset of 0.
  EXPECT_EQ(debug(*plan),
            "Select(SelectPlan { table_references: TableReferences { joined_tables: [JoinedTable { op: Scan { "
            "iter_dir: Forwards, index: None }, table: BTree(\"t\"), identifier: \"t\", internal_id: "
            "TableReferenceId(0), join_info: None, col_used_mask: ColumnUsedMask([0, 1]) }], outer_query_refs: [] }, "
            "join_order: [JoinOrderMember { table_id: TableReferenceId(0), original_idx: 0, is_outer: false }], "
            "result_columns: [ResultSetColumn { expr: Column { database: None, table: TableReferenceId(0), column: 0, "
            "is_rowid_alias: false }, alias: Some(\"x\"), contains_aggregates: AggregateMask(0) }], where_clause: "
            "[WhereTerm { expr: Column { database: None, table: TableReferenceId(0), column: 1, is_rowid_alias: false "
            "}, from_outer_join: None, consumed: false }], group_by: None, order_by: None, aggregates: [], limit: "
            "Some(2), offset: Some(0), limit_expr: None, offset_expr: None, contains_constant_false_condition: false, "
            "query_destination: ResultRows, distinctness: NonDistinct, values: [], with: None })");
  auto compound = planner_test::plan_sql(schema, "SELECT count(*) FROM (SELECT 1) UNION SELECT 2 ORDER BY 1");
  ASSERT_TRUE(compound);
  const std::string text = debug(*compound);
  // Searching backwards from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(text.rfind("CompoundSelect { left: [(SelectPlan { ", 0), 0u) << text;
  EXPECT_NE(text.find("table: FromClauseSubquery { name: \"subquery_0\", plan: Select(SelectPlan {"), std::string::npos);
  // The register printed is 2^64 - 1, the largest std::size_t, held while the coroutine is still a
  // placeholder.
  EXPECT_NE(text.find("query_destination: CoroutineYield { yield_reg: 18446744073709551615, "
                      "coroutine_implementation_start: Placeholder }"),
            std::string::npos);
  // count(*) is planned with the literal 1 as its argument.
  EXPECT_NE(text.find("aggregates: [Aggregate { func: count, args: [Literal(Numeric(\"1\"))]"), std::string::npos)
      << text;
  EXPECT_NE(text.find(", Union)], right_most: SelectPlan {"), std::string::npos);
  // On a compound SELECT the ORDER BY term 1 stays a literal in the plan.
  EXPECT_NE(text.find("order_by: Some([(Literal(Numeric(\"1\")), Asc)])"), std::string::npos) << text;
  EXPECT_EQ(debug(Plan{DeletePlan{}}).rfind("Delete(DeletePlan { table_references: ", 0), 0u);
}

}  // namespace
}  // namespace quern_core
