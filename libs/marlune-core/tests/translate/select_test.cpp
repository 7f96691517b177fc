/*
 * Checks what the planner makes of SELECT statements, by plan fields and exact error texts,
 * without running a query. The tests hand SQL text to select_plan or plan_sql together with a
 * schema and read the plan that comes back; plan_sql also hands back errors and compound plans.
 * Two tests alter a parsed tree by hand and call prepare_select_plan themselves, which needs a
 * table id counter from the caller. One test goes through translate_select, where the ids come
 * from the counter inside the ProgramBuilder. Expected column expressions are built with col from
 * the plan under test, since they must carry that plan's own table ids.
 */
#include "quern_core/translate/select.hpp"

#include <gtest/gtest.h>

#include "planner_fixture.hpp"

namespace quern_core {
namespace {

using namespace planner_test;

class SelectPlanning : public ::testing::Test {
 protected:
  // Both t and u have a column b, while t1 and t2 share only id, so USING (id) merges exactly one
  // pair of columns. Changing these tables shifts the column positions that the tests below pass
  // to col.
  Schema schema = make_schema({"CREATE TABLE t(a, b, c)", "CREATE TABLE u(id, b)", "CREATE TABLE t1(id, x)",
                               "CREATE TABLE t2(id, y)"});
};

TEST_F(SelectPlanning, ConstantSelectHasNoTables) {
  SelectPlan p = select_plan(schema, "SELECT 1");
  EXPECT_TRUE(p.table_references.joined_tables.empty());
  EXPECT_TRUE(p.join_order.empty());
  ASSERT_EQ(p.result_columns.size(), 1u);
  EXPECT_FALSE(p.distinctness.is_distinct());
  EXPECT_TRUE(std::holds_alternative<QueryDestination::ResultRows>(p.query_destination.value));
  // ALL is accepted as a keyword but plans like a SELECT with no keyword at all.
  EXPECT_TRUE(select_plan(schema, "SELECT DISTINCT a FROM t").distinctness.is_distinct());
  EXPECT_FALSE(select_plan(schema, "SELECT ALL a FROM t").distinctness.is_distinct());
}

TEST_F(SelectPlanning, Errors) {
  struct Case {
    const char* sql;
    const char* message;
  };
  // With two result columns the valid ordinals are 1 and 2, so 0 and 3 fail alike; the
  // twenty-digit ordinal fails on conversion and gets a message of its own. In the HAVING row,
  // count(*) > 1 holds an aggregate but a > 0 does not: the terms of an AND are checked one by
  // one, and a single bare term is enough to refuse the query.
  const Case cases[] = {
      {"SELECT a, b FROM t GROUP BY 0", "Parse error: invalid column index: 0"},
      {"SELECT a, b FROM t GROUP BY 3", "Parse error: invalid column index: 3"},
      {"SELECT a FROM t ORDER BY 2", "Parse error: invalid column index: 2"},
      {"SELECT a FROM t ORDER BY 99999999999999999999", "Parse error: number too large to fit in target type"},
      {"SELECT sum() FROM t", "Parse error: wrong number of arguments to function sum()"},
      {"SELECT nosuch(a) FROM t", "Parse error: no such function: nosuch"},
      {"SELECT abs(*) FROM t", "Parse error: Invalid aggregate function: abs"},
      {"SELECT count(DISTINCT a, b) FROM t", "Parse error: DISTINCT aggregate functions must have exactly one argument"},
      {"SELECT a FROM t GROUP BY a HAVING count(*) > 1 AND a > 0",
       "Parse error: HAVING clause must contain an aggregate function"},
      {"SELECT x.* FROM t", "Parse error: Table x not found"},
      {"SELECT a FROM t LIMIT 1+1", "Parse error: Invalid LIMIT clause"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(plan_sql(schema, c.sql)), c.message) << c.sql;
  // A real in ORDER BY is a constant expression, no column number.
  EXPECT_TRUE(plan_sql(schema, "SELECT a FROM t ORDER BY 1.5").has_value());
  ast::Select empty = parse_select("SELECT 1");
  // Emptying the column list after parsing gives planning a tree that the text "SELECT 1" cannot
  // give it. std::get throws if the body is no plain SELECT.
  std::get<ast::OneSelect::Select>(empty.body.select->value).inner->columns.clear();
  TableRefIdCounter counter;
  EXPECT_EQ(error_of(prepare_select_plan(schema, std::move(empty), {}, {}, counter, QueryDestination{})),
            "Parse error: SELECT without columns is not allowed");
}

TEST_F(SelectPlanning, OrdinalsAndGrouping) {
  // Ordinals stand for result columns: GROUP BY 1 becomes a, and ORDER BY 2 becomes sum(c). The
  // term 1+0 also has the value 1, but only a bare number counts as an ordinal, so it stays a
  // Binary expression.
  SelectPlan p = select_plan(schema, "SELECT a, sum(c) FROM t GROUP BY 1 HAVING sum(c) > 2 ORDER BY 2 DESC, 1+0");
  ASSERT_TRUE(p.group_by.has_value());
  EXPECT_EQ(p.group_by->exprs, std::vector<ast::Expr>{col(p, 0, 0)});
  EXPECT_EQ(p.group_by->sort_order, std::vector<ast::SortOrder>{ast::SortOrder::Asc});
  ASSERT_TRUE(p.group_by->having.has_value());
  // The HAVING condition is kept as a list of terms; without an AND there is one.
  EXPECT_EQ(p.group_by->having->size(), 1u);
  ASSERT_EQ(p.aggregates.size(), 1u);  // HAVING finds the result column's sum again
  ASSERT_TRUE(p.order_by.has_value());
  EXPECT_EQ(p.order_by->at(0).first, p.result_columns[1].expr);
  EXPECT_EQ(p.order_by->at(0).second, ast::SortOrder::Desc);
  EXPECT_TRUE(p.order_by->at(1).first.is<ast::Expr::Binary>());
  EXPECT_EQ(p.order_by->at(1).second, ast::SortOrder::Asc);
  // An aggregate written only in ORDER BY must still be collected, or there would be nothing to
  // compute it for the sort.
  EXPECT_EQ(select_plan(schema, "SELECT a FROM t ORDER BY max(b)").aggregates.size(), 1u);
}

TEST_F(SelectPlanning, AggregateResultColumns) {
  // Both spellings plan alike: kind Count0, with a literal 1 put in as the argument the query does
  // not have.
  for (const char* sql : {"SELECT count(*) FROM t", "SELECT count() FROM t"}) {
    SelectPlan p = select_plan(schema, sql);
    ASSERT_EQ(p.aggregates.size(), 1u) << sql;
    EXPECT_EQ(p.aggregates[0].func.kind, AggFunc::Count0) << sql;
    ASSERT_EQ(p.aggregates[0].args.size(), 1u) << sql;
    EXPECT_EQ(text_of(p.aggregates[0].args[0]), "1") << sql;
    // The bits are positions in p.aggregates, so bit 0 means that this column uses aggregates[0].
    EXPECT_TRUE(p.result_columns[0].contains_aggregates.get(0)) << sql;
  }
  // Aggregates are numbered in the order they are met: count(DISTINCT a) is 0 and sum(b) is 1. The
  // scalar abs adds none of its own, but its column is marked with bit 1 for the sum inside it;
  // plain b has no bits.
  SelectPlan d = select_plan(schema, "SELECT count(DISTINCT a), abs(sum(b)), b AS k FROM t");
  ASSERT_EQ(d.aggregates.size(), 2u);
  EXPECT_TRUE(d.aggregates[0].distinctness.is_distinct());
  EXPECT_EQ(d.aggregates[0].args, std::vector<ast::Expr>{col(d, 0, 0)});
  EXPECT_EQ(d.aggregates[1].func.kind, AggFunc::Sum);
  EXPECT_TRUE(d.result_columns[1].contains_aggregates.get(1));
  EXPECT_TRUE(d.result_columns[2].contains_aggregates.is_empty());
  EXPECT_EQ(d.result_columns[2].alias, "k");
}

TEST_F(SelectPlanning, StarsAndLimits) {
  SelectPlan p = select_plan(schema, "SELECT * FROM t1 JOIN t2 USING (id)");
  // Two tables of two columns give four, less the id of t2 that USING merges: id, x, y. Position 2
  // is therefore column 1 of the second table.
  ASSERT_EQ(p.result_columns.size(), 3u);
  EXPECT_EQ(p.result_columns[0].expr, col(p, 0, 0));
  EXPECT_EQ(p.result_columns[2].expr, col(p, 1, 1));
  // Skipped columns are still read.
  EXPECT_TRUE(p.table_references.joined_tables[1].col_used_mask.get(0));
  // A star with a table name keeps the joined id, giving id and y, and the name matches in either
  // case.
  SelectPlan q = select_plan(schema, "SELECT T2.* FROM t1 JOIN t2 USING (id)");
  EXPECT_EQ(q.result_columns.size(), 2u);
  // A star with no tables expands to nothing and is accepted, unlike the emptied column list in
  // the Errors test.
  EXPECT_TRUE(select_plan(schema, "SELECT *").result_columns.empty());

  SelectPlan limited = select_plan(schema, "SELECT a FROM t LIMIT 5");
  EXPECT_EQ(limited.limit, 5);
  EXPECT_EQ(limited.offset, 0);
  SelectPlan params = select_plan(schema, "SELECT a FROM t LIMIT ? OFFSET 3");
  // A constant is stored as a number, anything known only at run time as an expression. The two
  // clauses are handled apart, so OFFSET 3 is still a number beside a LIMIT parameter.
  EXPECT_FALSE(params.limit.has_value());
  ASSERT_TRUE(params.limit_expr.has_value());
  EXPECT_TRUE(params.limit_expr->is<ast::Expr::Variable>());
  EXPECT_EQ(params.offset, 3);
}

TEST_F(SelectPlanning, ValuesLists) {
  SelectPlan p = select_plan(schema, "VALUES (1, 2), (3, 4)");
  ASSERT_EQ(p.result_columns.size(), 2u);
  // The result columns hold the positions 0 and 1, not the values of the first row; the rows
  // themselves are kept in p.values.
  EXPECT_EQ(text_of(p.result_columns[0].expr), "0");
  EXPECT_EQ(text_of(p.result_columns[1].expr), "1");
  EXPECT_EQ(p.values.size(), 2u);
  EXPECT_TRUE(p.table_references.joined_tables.empty());
  // With ORDER BY or LIMIT (which it once ignored), or as an arm of a
  // compound, a VALUES list is read as SELECT * FROM (VALUES ...).
  SelectPlan sorted = select_plan(schema, "VALUES (1, 2), (3, 4) ORDER BY 1 LIMIT 0");
  EXPECT_TRUE(sorted.values.empty());
  ASSERT_EQ(sorted.table_references.joined_tables.size(), 1u);
  EXPECT_NE(sorted.table_references.joined_tables[0].table.subquery(), nullptr);
  EXPECT_EQ(sorted.result_columns.size(), 2u);
  EXPECT_TRUE(sorted.order_by.has_value());
  // LIMIT 0 is a limit of zero rows and must stay distinct from an absent limit.
  EXPECT_EQ(sorted.limit, 0);
}

TEST_F(SelectPlanning, CompoundSelects) {
  auto plan = plan_sql(schema, "SELECT a, b FROM t UNION ALL SELECT id, b FROM u EXCEPT SELECT 1, 2 ORDER BY b DESC, 1 LIMIT 3 OFFSET -1");
  ASSERT_TRUE(plan) << error_of(plan);
  const CompoundSelectPlan* c = plan->compound();
  ASSERT_NE(c, nullptr);
  // Each entry in left pairs an arm with the operator that follows it, so three arms give two
  // entries and the last arm is kept outside the list.
  ASSERT_EQ(c->left.size(), 2u);
  EXPECT_EQ(c->left[0].second, ast::CompoundOperator::UnionAll);
  EXPECT_EQ(c->left[1].second, ast::CompoundOperator::Except);
  EXPECT_EQ(c->limit, 3);
  EXPECT_EQ(c->offset, -1);
  ASSERT_TRUE(c->order_by.has_value());
  // Here a name is turned into an ordinal, b into 2, the reverse of a simple SELECT, where an
  // ordinal is turned into the column's expression. The emitter relies on every compound ORDER BY
  // term being such a number.
  EXPECT_EQ(text_of(c->order_by->at(0).first), "2");
  EXPECT_EQ(c->order_by->at(0).second, ast::SortOrder::Desc);
  EXPECT_EQ(text_of(c->order_by->at(1).first), "1");
  // Every arm's tables have their own ids.
  EXPECT_NE(c->left[0].first.join_order[0].table_id, c->left[1].first.join_order[0].table_id);

  struct Case {
    const char* sql;
    std::optional<std::int64_t> limit;
    const char* message;
  };
  // A null message means that planning must succeed with the given limit. TRUE counts as 1 and 1e1
  // as 10, because both are whole numbers; 1.5 is not and is refused. A negative limit is kept as
  // it is.
  const Case cases[] = {
      {"SELECT 1 UNION SELECT 2 LIMIT TRUE", 1, nullptr},
      {"SELECT 1 UNION SELECT 2 LIMIT -1", -1, nullptr},
      {"SELECT 1 UNION SELECT 2 LIMIT 1.5", std::nullopt, "Parse error: datatype mismatch"},
      {"SELECT 1 UNION SELECT 2 LIMIT 1e1", 10, nullptr},
      {"SELECT 1 UNION SELECT 2 LIMIT 'x'", std::nullopt, "Parse error: Invalid LIMIT clause"},
      {"SELECT 1 UNION SELECT 2 LIMIT 1 OFFSET ?", std::nullopt, "Parse error: Invalid OFFSET clause"},
      {"SELECT a FROM t UNION SELECT b FROM u ORDER BY b", std::nullopt,
       "Parse error: ORDER BY term does not match any column in the result set: b"},
      {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 2", std::nullopt, "Parse error: invalid column index: 2"},
      {"SELECT a FROM t UNION SELECT b FROM u ORDER BY a + 1", std::nullopt,
       "Parse error: ORDER BY terms in a compound SELECT must be a result column name or an ordinal position"},
      {"SELECT 1 UNION VALUES (2) ORDER BY 1", std::nullopt, nullptr},
  };
  for (const Case& k : cases) {
    auto r = plan_sql(schema, k.sql);
    if (k.message != nullptr) {
      EXPECT_EQ(error_of(r), k.message) << k.sql;
    } else {
      ASSERT_TRUE(r) << k.sql << ": " << error_of(r);
      EXPECT_EQ(r->compound()->limit, k.limit) << k.sql;
      EXPECT_FALSE(r->compound()->limit_expr.has_value());
    }
  }
  // The alias is found without regard to case, although it was quoted when it was defined.
  auto named = plan_sql(schema, "SELECT a AS \"First\" FROM t UNION SELECT b FROM u ORDER BY first");
  ASSERT_TRUE(named) << error_of(named);
  EXPECT_EQ(text_of(named->compound()->order_by->at(0).first), "1");

  // The parser already refuses arms of different widths; a tree made
  // otherwise is refused by planning.
  ast::Select mismatch = parse_select("SELECT 1 UNION SELECT 2");
  auto& arm = std::get<ast::OneSelect::Select>((*mismatch.body.compounds)[0].select->value);
  // The second arm gets its only column twice, so the widths are 1 and 2.
  arm.inner->columns.push_back(arm.inner->columns.front());
  TableRefIdCounter counter;
  EXPECT_EQ(error_of(prepare_select_plan(schema, std::move(mismatch), {}, {}, counter, QueryDestination{})),
            "Parse error: SELECTs to the left and right of UNION do not have the same number of result columns");
}

TEST_F(SelectPlanning, CapacityEstimates) {
  auto simple = plan_sql(schema, "SELECT a FROM t WHERE a > 1 AND b < 2 ORDER BY a");
  ASSERT_TRUE(simple);
  // A plain one-table select costs 30, as the nested case below shows; the other 16 come from the
  // two WHERE terms and the ORDER BY.
  EXPECT_EQ(estimate_num_instructions_any(*simple), 20u + 10 + 10 + 3 * 2);
  EXPECT_EQ(estimate_num_labels_any(*simple), 3u + 3 + 10 + 2 * 2);
  EXPECT_EQ(count_plan_required_cursors_any(*simple), 1u + 2);

  auto nested = plan_sql(schema, "SELECT * FROM (SELECT a FROM t) UNION ALL SELECT 1");
  ASSERT_TRUE(nested);
  // Arm 1: a subquery table (10 + inner 30 + 10) over the base 20; arm 2: 20.
  EXPECT_EQ(estimate_num_instructions_any(*nested), (20u + 10 + 30 + 10) + 20);
  EXPECT_EQ(estimate_num_labels_any(*nested), (3u + 6 + 6) + 3);
  EXPECT_EQ(count_plan_required_cursors_any(*nested), 2u);
}

TEST_F(SelectPlanning, TranslationTakesIdsFromTheProgram) {
  vdbe::ProgramBuilder program(vdbe::ProgramBuilderOptions{});
  // Starting at 40 shows where the ids come from: t and u take 40 and 41, which leaves 42 as the
  // next. A counter of the planner's own would leave 40 here.
  program.table_ref_counter().next = 40;
  program.begin_program();
  auto r = translate_select(schema, parse_select("SELECT a FROM t, u"), {}, program, QueryDestination{});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(program.table_ref_counter().next, 42u);
  EXPECT_EQ(error_of(translate_select(schema, parse_select("SELECT nosuch FROM t"), {}, program, QueryDestination{})),
            "Parse error: Column nosuch not found");
}

}  // namespace
}  // namespace quern_core

namespace quern_core {
namespace {

TEST(SelectPlanningExtensions, ExtensionFunctionsResolveByTheNameAsWritten) {
  const Schema schema = planner_test::make_schema({"CREATE TABLE t(a)"});
  SymbolTable functions;
  // The callbacks are null because planning reads only the kind of function and never calls it.
  // PlanningSymbols holds a pointer to this table, so the table must outlive the planning calls.
  functions.add_function("myagg", ExtFunc{ExtFunc::Aggregate{1, nullptr, nullptr, nullptr}});
  functions.add_function("myscalar", ExtFunc{ExtFunc::Scalar{nullptr}});
  const PlanningSymbols syms{&functions, nullptr};
  auto plan = planner_test::plan_sql(schema, "SELECT myagg(a), myscalar(sum(a)) FROM t ORDER BY myagg(a + 1)",
                                     nullptr, syms);
  ASSERT_TRUE(plan) << planner_test::error_of(plan);
  const SelectPlan& p = *plan->select();
  // Three aggregates, since myagg(a) and myagg(a + 1) differ in their argument and cannot share a
  // result. The scalar myscalar is not counted; its column points to the sum at position 1.
  ASSERT_EQ(p.aggregates.size(), 3u);
  EXPECT_EQ(p.aggregates[0].func.kind, AggFunc::External);
  EXPECT_NE(p.aggregates[0].func.ext, nullptr);
  EXPECT_EQ(p.aggregates[1].func.kind, AggFunc::Sum);
  EXPECT_EQ(p.aggregates[2].func.kind, AggFunc::External);
  EXPECT_TRUE(p.result_columns[1].contains_aggregates.get(1));

  // Written without arguments it takes none; the emitter holds the count
  // against the one it was registered with.
  auto bare = planner_test::plan_sql(schema, "SELECT myagg() FROM t", nullptr, syms);
  ASSERT_TRUE(bare) << planner_test::error_of(bare);
  ASSERT_EQ(bare->select()->aggregates.size(), 1u);
  EXPECT_TRUE(bare->select()->aggregates[0].args.empty());
  // Names of extension functions are matched exactly, so MyAgg is not found, though the message
  // shows the name in lower case. Without the symbols even the right spelling is unknown.
  EXPECT_EQ(planner_test::error_of(planner_test::plan_sql(schema, "SELECT MyAgg(a) FROM t", nullptr, syms)),
            "Parse error: no such function: myagg");
  EXPECT_EQ(planner_test::error_of(planner_test::plan_sql(schema, "SELECT myagg(a) FROM t")),
            "Parse error: no such function: myagg");
}

}  // namespace
}  // namespace quern_core
