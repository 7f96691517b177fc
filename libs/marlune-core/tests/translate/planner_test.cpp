/*
 * Checks how SQL text becomes a plan, without running any program. The binding tests plan whole
 * statements against a small schema and look inside the result: which table id and column position
 * a name got, which columns were marked as used, and how the conditions were cut into terms. The
 * other tests hand parsed text straight to a single step, such as the expression walk, the LIMIT
 * reader or the aggregate search. Errors are compared by their whole message, so rewording one in
 * the planner means changing it here too.
 */
#include "quern_core/translate/planner.hpp"

#include <gtest/gtest.h>

#include "planner_fixture.hpp"
#include "quern_core/translate/expr/walk.hpp"

namespace quern_core {
namespace {

using namespace planner_test;

// The callback sees a node before the walk goes into its children, and the children are read only
// after it returns. When x is replaced by (z), the walk therefore continues into the new node and
// reports z, then goes on to y.
TEST(ExprWalk, ModifyingWalkVisitsTheReplacementsChildren) {
  ast::Expr e = parse_expr("f(x) + y");
  std::vector<std::string> seen;
  auto r = walk_expr_mut(e, [&](ast::Expr& node) -> QuernResult<void> {
    if (const auto* id = node.get_if<ast::Expr::Id>()) {
      seen.push_back(id->id.text);
      // The assignment destroys the Id that id points into, so the name has to be recorded before
      // it and id must not be used after it.
      if (id->id.text == "x") node = parse_expr("(z)");
    }
    return {};
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "z", "y"}));
  EXPECT_EQ(text_of(e), "f ((z)) + y");

  // An error from the callback ends the walk at once and becomes the walk's own result. The count
  // stays at 2 although the tree has more nodes.
  int visits = 0;
  auto stopped = walk_expr_mut(e, [&](ast::Expr&) -> QuernResult<void> {
    if (++visits == 2) return fail(QuernError::parse("stop"));
    return {};
  });
  EXPECT_EQ(error_of(stopped), "Parse error: stop");
  EXPECT_EQ(visits, 2);
}

class Binding : public ::testing::Test {
 protected:
  // The schema reader refuses a column named rowid and repeated names, which
  // other sources of tables may still have.
  void SetUp() override {
    // From here on t has the columns a, b, rowid and true at positions 0 to 3, and both columns of
    // dup are called k. The expectations below use these positions, so adding or moving a column
    // in the schema shifts them.
    schema.get_btree_table("t")->columns[2].name = "rowid";
    schema.get_btree_table("dup")->columns[1].name = "k";
  }
  Schema schema = make_schema({"CREATE TABLE t(a, b, r, \"true\")", "CREATE TABLE t1(a, x)",
                               "CREATE TABLE t2(a, y)", "CREATE TABLE dup(k, k2)"});
};

TEST_F(Binding, ErrorsOfUnresolvableNames) {
  struct Case {
    const char* sql;
    const char* message;
  };
  // Messages repeat a name as the statement spells it, with its case and its quotes, while the
  // rowid is reported in capitals. A quoted name that matches no column is an error: it falls back
  // neither to a string nor, for "true", to the boolean.
  const Case cases[] = {
      {"SELECT rowid FROM t1, t2", "Parse error: ROWID is ambiguous"},
      {"SELECT a FROM t1, t2", "Parse error: Column a is ambiguous"},
      {"SELECT A FROM t1, t2", "Parse error: Column A is ambiguous"},
      {"SELECT aux.t.a FROM t", "Parse error: unknown database aux"},
      {"SELECT x.a FROM t", "Parse error: Table x not found"},
      {"SELECT t.nosuch FROM t", "Parse error: Column nosuch not found"},
      {"SELECT \"Nope\" FROM t", "Parse error: Column \"Nope\" not found"},
      {"SELECT \"true\" FROM t1", "Parse error: Column \"true\" not found"},
      {"SELECT k2 FROM t", "Parse error: Column k2 not found"},
      {"SELECT a", "Parse error: Column a not found"},
      {"SELECT a FROM t1 WHERE nosuch", "Parse error: Column nosuch not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(plan_sql(schema, c.sql)), c.message) << c.sql;
}

TEST_F(Binding, ColumnsRowidsAndQualifiedNames) {
  SelectPlan p = select_plan(schema, "SELECT rowid, t.rowid, main.t.b, \"true\", true, FALSE, T.A FROM t");
  ASSERT_EQ(p.result_columns.size(), 7u);
  const auto id = p.table_references.joined_tables[0].internal_id;
  // A bare rowid is the rowid even when the table has a column of that name.
  EXPECT_EQ(p.result_columns[0].expr, ast::Expr(ast::Expr::RowId{std::nullopt, id}));
  EXPECT_EQ(p.result_columns[1].expr, ast::Expr(ast::Expr::RowId{std::nullopt, id}));
  EXPECT_EQ(p.result_columns[2].expr, col(p, 0, 1));
  EXPECT_EQ(p.result_columns[3].expr, col(p, 0, 3));
  // Without quotes, true and FALSE stay plain names even though t has a column called true; only
  // the quoted form at position 3 binds to that column.
  EXPECT_TRUE(p.result_columns[4].expr.is<ast::Expr::Id>());
  EXPECT_TRUE(p.result_columns[5].expr.is<ast::Expr::Id>());
  EXPECT_EQ(p.result_columns[6].expr, col(p, 0, 0));
  // T.A, main.t.b and "true" mark columns 0, 1 and 3. Column 2 stays clear because both spellings
  // of rowid became row id expressions, which mark no column.
  const ColumnUsedMask& used = p.table_references.joined_tables[0].col_used_mask;
  EXPECT_TRUE(used.get(0) && used.get(1) && used.get(3));
  EXPECT_FALSE(used.get(2));

  SelectPlan q = select_plan(schema, "SELECT t1.rowid, k FROM t1, dup");
  EXPECT_EQ(q.result_columns[0].expr, ast::Expr(ast::Expr::RowId{std::nullopt, q.join_order[0].table_id}));
  EXPECT_EQ(q.result_columns[1].expr, col(q, 1, 0));  // the first of two equal names
}

TEST_F(Binding, InnerTablesWinOverEnclosingOnes) {
  SelectPlan outer = select_plan(schema, "SELECT * FROM t1");
  const JoinedTable& t1 = outer.table_references.joined_tables[0];
  // Stands in for an enclosing query over t1, so that the statement below is bound as if it were a
  // subquery of it.
  std::vector<OuterQueryReference> refs{{t1.identifier, t1.internal_id, t1.table, {}}};
  TableRefIdCounter counter{10, 0};
  auto inner = plan_sql(schema, "SELECT a, x, t1.a FROM t2", &counter, {}, refs);
  ASSERT_TRUE(inner) << error_of(inner);
  const SelectPlan& p = *inner->select();
  // Both tables have a column a, and the inner t2 wins. Only t1 has x, so that name reaches the
  // enclosing query, and the qualifier in t1.a gets past the inner a.
  EXPECT_EQ(p.result_columns[0].expr, col(p, 0, 0));
  EXPECT_EQ(p.result_columns[1].expr, ast::Expr(ast::Expr::Column{std::nullopt, t1.internal_id, 1, false}));
  EXPECT_EQ(p.result_columns[2].expr, ast::Expr(ast::Expr::Column{std::nullopt, t1.internal_id, 0, false}));
  // Using x also marks column 1 on the outer reference held by the inner plan, which records what
  // the subquery reads from the enclosing row.
  EXPECT_TRUE(p.table_references.outer_query_refs[0].col_used_mask.get(1));
}

TEST_F(Binding, AliasesOfEarlierResultColumns) {
  SelectPlan p = select_plan(schema, "SELECT a + 1 AS k, k * 2 FROM t1 WHERE k > 0 ORDER BY k");
  auto* product = p.result_columns[1].expr.get_if<ast::Expr::Binary>();
  ASSERT_NE(product, nullptr);
  // The alias is replaced by the expression it names, so k * 2 holds a whole a + 1 as its left
  // side.
  EXPECT_EQ(*product->lhs, p.result_columns[0].expr);
  // In k > 0 the left side is a + 1, and its own left side must already be a bound column.
  // Comparing the variant index tests just the kind of node, not which column it is.
  EXPECT_EQ(p.where_clause[0].expr.get_if<ast::Expr::Binary>()->lhs->get_if<ast::Expr::Binary>()->lhs->node.index(),
            ast::Expr(ast::Expr::Column{}).node.index());
  EXPECT_EQ(p.order_by->at(0).first, p.result_columns[0].expr);
}

// WHERE and ON split at every AND, also one in parentheses, so that each
// comparison is a term of its own that the planner places at its loop and
// seeks with (((a = 1) AND (b = 2)) AND c was one term, evaluated only once
// every table was joined). Other parenthesized terms stay whole; HAVING keeps
// a parenthesized AND as one term, which must hold an aggregate.
TEST_F(Binding, WhereAndOnSplitAtEveryAnd) {
  // Gives the four terms a, b, (a) and b. The double parentheses vanish because they enclose an
  // AND, while (a) encloses none and keeps its own.
  SelectPlan p = select_plan(schema, "SELECT 1 FROM t WHERE a AND ((b AND (a))) AND b");
  ASSERT_EQ(p.where_clause.size(), 4u);
  EXPECT_EQ(p.where_clause[0].expr, col(p, 0, 0));
  EXPECT_EQ(p.where_clause[1].expr, col(p, 0, 1));
  ASSERT_TRUE(p.where_clause[2].expr.is<ast::Expr::Parenthesized>());
  EXPECT_EQ(p.where_clause[2].expr.get_if<ast::Expr::Parenthesized>()->exprs.at(0), col(p, 0, 0));
  EXPECT_EQ(p.where_clause[3].expr, col(p, 0, 1));
  for (const WhereTerm& term : p.where_clause) {
    EXPECT_FALSE(term.consumed);
    EXPECT_FALSE(term.from_outer_join.has_value());
  }
  // The AND under NOT is not split, since NOT (a AND b) does not mean that a and b each fail.
  p = select_plan(schema, "SELECT 1 FROM t WHERE (a OR b) AND (b) AND NOT (a AND b)");
  ASSERT_EQ(p.where_clause.size(), 3u);
  EXPECT_TRUE(p.where_clause[0].expr.is<ast::Expr::Parenthesized>());
  EXPECT_TRUE(p.where_clause[1].expr.is<ast::Expr::Parenthesized>());
  // Each part of the ON condition carries the id of t2, the right-hand table. Losing it on one
  // part would turn that part into a filter that drops unmatched rows of t1 instead of pairing
  // them with NULLs.
  p = select_plan(schema, "SELECT 1 FROM t1 LEFT JOIN t2 ON (t2.a = t1.a AND (t2.y > 1 AND t1.x < 2))");
  ASSERT_EQ(p.where_clause.size(), 3u);
  for (const WhereTerm& term : p.where_clause)
    EXPECT_EQ(term.from_outer_join, p.table_references.joined_tables[1].internal_id);
  p = select_plan(schema, "SELECT a FROM t GROUP BY a HAVING (count(*) > 1 AND a > 0)");
  ASSERT_TRUE(p.group_by && p.group_by->having);
  EXPECT_EQ(p.group_by->having->size(), 1u);

  TableReferences refs;
  std::vector<WhereTerm> terms;
  // The first operand binds and the second fails, yet no term is left behind: the output is filled
  // only when the whole condition binds.
  EXPECT_EQ(error_of(parse_where(parse_expr("1 AND nosuch"), refs, nullptr, terms)), "Parse error: Column nosuch not found");
  EXPECT_TRUE(terms.empty());
}

TEST(LimitClauses, Forms) {
  // A null message means the clause must parse, and limit and offset then hold the expected
  // integers. A missing OFFSET is expected as 0.
  struct Case {
    const char* sql;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    const char* message;
  };
  // A number may be written in any form as long as its value is whole and fits 64 bits: 1e3 gives
  // 1000, but 1.5 is a mismatch. The smallest integer is accepted although its digits without the
  // sign would not fit. Negative values are kept as they are. TRUE works for LIMIT but not for
  // OFFSET, and when both clauses are bad, the OFFSET error is the one reported.
  const Case cases[] = {
      {"LIMIT 10", 10, 0, nullptr},
      {"LIMIT -1", -1, 0, nullptr},
      {"LIMIT 1e3", 1000, 0, nullptr},
      {"LIMIT 0x10", 16, 0, nullptr},
      {"LIMIT 2.0 OFFSET -1e0", 2, -1, nullptr},
      {"LIMIT 1.5", {}, {}, "Parse error: datatype mismatch"},
      {"LIMIT 99999999999999999999", {}, {}, "Parse error: datatype mismatch"},
      {"LIMIT 1 OFFSET 0.5", {}, {}, "Parse error: datatype mismatch"},
      {"LIMIT -9223372036854775808", INT64_MIN, 0, nullptr},
      {"LIMIT TRUE", 1, 0, nullptr},
      {"LIMIT false", 0, 0, nullptr},
      {"LIMIT 5 OFFSET 2", 5, 2, nullptr},
      {"LIMIT 5 OFFSET -3", 5, -3, nullptr},
      {"LIMIT 1+1", {}, {}, "Parse error: Invalid LIMIT clause"},
      {"LIMIT 'a'", {}, {}, "Parse error: Invalid LIMIT clause"},
      {"LIMIT +1", {}, {}, "Parse error: Invalid LIMIT clause"},
      {"LIMIT \"true\"", {}, {}, "Parse error: Invalid LIMIT clause"},
      {"LIMIT 5 OFFSET true", {}, {}, "Parse error: Invalid OFFSET clause"},
      {"LIMIT 'x' OFFSET 'y'", {}, {}, "Parse error: Invalid OFFSET clause"},
  };
  for (const Case& c : cases) {
    ast::Select s = parse_select(std::string("SELECT 1 ") + c.sql);
    auto r = parse_limit_full(*s.limit);
    if (c.message != nullptr) {
      EXPECT_EQ(error_of(r), c.message) << c.sql;
      continue;
    }
    ASSERT_TRUE(r) << c.sql << ": " << error_of(r);
    ASSERT_NE(r->first.integer(), nullptr) << c.sql;
    EXPECT_EQ(*r->first.integer(), c.limit) << c.sql;
    EXPECT_EQ(*r->second.integer(), c.offset) << c.sql;
  }
  // The value of a parameter is unknown while planning, so both clauses keep an expression instead
  // of an integer.
  ast::Select param = parse_select("SELECT 1 LIMIT ? OFFSET :o");
  auto r = parse_limit_full(*param.limit);
  ASSERT_TRUE(r);
  ASSERT_NE(r->first.expr(), nullptr);
  EXPECT_TRUE(r->first.expr()->is<ast::Expr::Variable>());
  EXPECT_EQ(std::get<ast::Expr::Variable>(r->second.expr()->node).text, ":o");
}

TEST(Aggregates, DiscoveryRegistersEachCallOnce) {
  std::vector<Aggregate> aggs;
  // The returned mask has one bit for each index in aggs. SUM(x) finds the entry made by sum(x),
  // so the list keeps one element and both masks have bit 0 set.
  auto m1 = resolve_aggregates(parse_expr("sum(x) + 1"), aggs);
  auto m2 = resolve_aggregates(parse_expr("SUM(x)"), aggs);
  ASSERT_TRUE(m1 && m2);
  ASSERT_EQ(aggs.size(), 1u);
  EXPECT_EQ(aggs[0].func.kind, AggFunc::Sum);
  EXPECT_TRUE(m1->get(0) && m2->get(0));

  // The outer call is registered before its argument, max at index 1 and count at index 2, which
  // gives 0b110. Bit 0 stays clear because this expression does not use the earlier sum.
  auto nested = resolve_aggregates(parse_expr("max(count(x))"), aggs);
  ASSERT_TRUE(nested);
  ASSERT_EQ(aggs.size(), 3u);
  EXPECT_EQ(aggs[1].func.kind, AggFunc::Max);
  EXPECT_EQ(aggs[2].func.kind, AggFunc::Count);
  EXPECT_EQ(nested->bits(), 0b110u);

  // count(*) becomes a kind of its own and is given the literal 1 as its argument.
  auto star = resolve_aggregates(parse_expr("count(*)"), aggs);
  ASSERT_TRUE(star);
  EXPECT_EQ(aggs[3].func.kind, AggFunc::Count0);
  ASSERT_EQ(aggs[3].args.size(), 1u);
  EXPECT_EQ(text_of(aggs[3].args[0]), "1");

  std::vector<Aggregate> none;
  // With two arguments max is a scalar function, and an unknown function name is no error at this
  // step.
  auto scalar = resolve_aggregates(parse_expr("abs(nosuchfunc(x)) + max(a, b)"), none);
  ASSERT_TRUE(scalar);
  EXPECT_TRUE(scalar->is_empty());
  EXPECT_TRUE(none.empty());

  auto distinct = resolve_aggregates(parse_expr("count(DISTINCT a)"), none);
  ASSERT_TRUE(distinct);
  EXPECT_TRUE(none.back().distinctness.is_distinct());
  EXPECT_EQ(error_of(resolve_aggregates(parse_expr("group_concat(DISTINCT a, ',')"), none)),
            "Parse error: DISTINCT aggregate functions must have exactly one argument");
}

TEST_F(Binding, AnalysesOfBoundExpressions) {
  SelectPlan p = select_plan(schema, "SELECT t.a + t2.y, t1.x, 5, t2.a COLLATE NOCASE, CAST(t.a AS TEXT), "
                                     "t.b IN (SELECT 1), EXISTS (SELECT 1) FROM t, t1, t2");
  const auto& rc = p.result_columns;
  auto mask = table_mask_from_expr(rc[0].expr, p.table_references);
  ASSERT_TRUE(mask);
  EXPECT_TRUE(mask->contains_table(0) && mask->contains_table(2) && !mask->contains_table(1));
  // An expression is placed at the innermost loop whose table it reads: t.a + t2.y waits for loop
  // 2, and the constant 5 needs no loop at all.
  EXPECT_EQ(determine_where_to_eval_expr(rc[0].expr, p.join_order), EvalPosition::at_loop(2));
  EXPECT_EQ(determine_where_to_eval_expr(rc[1].expr, p.join_order), EvalPosition::at_loop(1));
  EXPECT_EQ(determine_where_to_eval_expr(rc[2].expr, p.join_order), EvalPosition::before());
  // No table of this plan has the id 999. The placement answers with SIZE_MAX, which is not a
  // usable loop index, while the mask function returns an error for the same column.
  const ast::Expr outer_column = ast::Expr::Column{std::nullopt, ast::TableReferenceId{999}, 0, false};
  EXPECT_EQ(determine_where_to_eval_expr(outer_column, p.join_order), EvalPosition::at_loop(SIZE_MAX));
  EXPECT_EQ(error_of(table_mask_from_expr(outer_column, p.table_references)),
            "Parse error: table not found in joined_tables");

  EXPECT_FALSE(expr_contains_subquery(rc[0].expr));
  EXPECT_TRUE(expr_contains_subquery(rc[5].expr));
  EXPECT_TRUE(expr_contains_subquery(rc[6].expr));

  const Schema typed = make_schema({"CREATE TABLE n(i INTEGER, s VARCHAR(10), r REAL)"});
  SelectPlan q = select_plan(typed, "SELECT i, s COLLATE NOCASE, CAST(r AS TEXT), 1, CAST(i AS) FROM n");
  // COLLATE leaves the affinity of its operand alone, and CAST takes that of its target type, not
  // of the REAL column. A literal has none, shown as Blob, and so does a column when there are no
  // table references to look it up in.
  EXPECT_EQ(get_expr_affinity(q.result_columns[0].expr, &q.table_references), Affinity::Integer);
  EXPECT_EQ(get_expr_affinity(q.result_columns[1].expr, &q.table_references), Affinity::Text);
  EXPECT_EQ(get_expr_affinity(q.result_columns[2].expr, &q.table_references), Affinity::Text);
  EXPECT_EQ(get_expr_affinity(q.result_columns[3].expr, &q.table_references), Affinity::Blob);
  EXPECT_EQ(get_expr_affinity(q.result_columns[0].expr, nullptr), Affinity::Blob);
}

}  // namespace
}  // namespace quern_core
