#include "quern_core/translate/optimizer.hpp"

#include <gtest/gtest.h>

#include "planner_fixture.hpp"
#include "quern_core/translate/optimizer/access_method.hpp"
#include "quern_core/translate/optimizer/dml_safety.hpp"
#include "quern_core/translate/optimizer/cost.hpp"
#include "quern_core/translate/optimizer/lift_common_subexpressions.hpp"
#include "quern_core/translate/optimizer/order.hpp"

namespace quern_core {
namespace {

using namespace planner_test;

using T = AlwaysTrueOrFalse;

SelectPlan optimized(const Schema& schema, std::string_view sql) {
  auto plan = plan_sql(schema, sql);
  if (!plan) {
    ADD_FAILURE() << sql << ": " << plan.error().message();
    return {};
  }
  auto r = optimize_plan(*plan, schema);
  if (!r) ADD_FAILURE() << sql << ": " << r.error().message();
  if (plan->select() == nullptr) {
    ADD_FAILURE() << sql << ": not a simple SELECT";
    return {};
  }
  return std::move(*plan->select());
}

const Operation::Scan* scan_of(const SelectPlan& p, std::size_t table) {
  return std::get_if<Operation::Scan>(&p.table_references.joined_tables.at(table).op.value);
}
const Search::Seek* seek_of(const SelectPlan& p, std::size_t table) {
  const auto* search = std::get_if<Search>(&p.table_references.joined_tables.at(table).op.value);
  return search ? std::get_if<Search::Seek>(&search->value) : nullptr;
}

std::string rewritten(std::string_view expr_sql) {
  ast::Expr e = parse_expr(expr_sql);
  std::size_t counter = 1;
  EXPECT_TRUE(rewrite_expr(e, counter));
  return text_of(e);
}

TEST(ExpressionRewrites, BetweenBooleansAndParameters) {
  // The column stays on the left: its collation comes before the bounds'.
  EXPECT_EQ(rewritten("x BETWEEN 1 AND 5"), "x >= 1 AND x <= 5");
  EXPECT_EQ(rewritten("x NOT BETWEEN 1 AND 5"), "x < 1 OR x > 5");
  EXPECT_EQ(rewritten("TRUE + true - True"), "1 + 1 - 1");
  EXPECT_EQ(rewritten("false OR FALSE"), "0 OR 0");
  EXPECT_EQ(rewritten("\"true\""), "\"true\"");  // a quoted name is not the keyword
  // Only a column is read twice; any other operand, a parameter included,
  // stays in its BETWEEN, read once and numbered once.
  EXPECT_EQ(rewritten("? BETWEEN :s AND :e"), "?__param_1 BETWEEN :s AND :e");
  EXPECT_EQ(rewritten("x + 1 BETWEEN 1 AND 5"), "x + 1 BETWEEN 1 AND 5");
}

TEST(ExpressionRewrites, ParametersNumberedAcrossALevel) {
  Schema schema = make_schema({"CREATE TABLE t(a, b)"});
  SelectPlan p = optimized(schema, "SELECT ?, ?5, :a FROM t WHERE a = ? AND b = ?");
  auto name = [](const ast::Expr& e) { return e.get_if<ast::Expr::Variable>()->text; };
  EXPECT_EQ(name(p.result_columns[0].expr), "__param_1");
  EXPECT_EQ(name(p.result_columns[1].expr), "5");
  EXPECT_EQ(name(p.result_columns[2].expr), ":a");
  EXPECT_EQ(name(*p.where_clause[0].expr.get_if<ast::Expr::Binary>()->rhs), "__param_2");
  EXPECT_EQ(name(*p.where_clause[1].expr.get_if<ast::Expr::Binary>()->rhs), "__param_3");
}

TEST(ConstantConditions, TruthOfExpressions) {
  struct Case {
    const char* expr;
    std::optional<T> truth;
  };
  const Case cases[] = {
      {"0", T::AlwaysFalse},       {"'0'", T::AlwaysFalse},   {"'abc'", T::AlwaysFalse},
      {"0.0", T::AlwaysFalse},     {"-0.0", T::AlwaysFalse},  {"NOT 1", T::AlwaysFalse},
      {"x IN ()", T::AlwaysFalse}, {"1 AND 0", T::AlwaysFalse}, {"0 OR 0", T::AlwaysFalse},
      {"1", T::AlwaysTrue},        {"'1'", T::AlwaysTrue},    {"-5", T::AlwaysTrue},
      {"x NOT IN ()", T::AlwaysTrue}, {"0 OR 1", T::AlwaysTrue}, {"1e3", T::AlwaysTrue},
      {"99999999999999999999", T::AlwaysTrue}, {"NOT NOT 2", T::AlwaysTrue},
      {"NULL", std::nullopt},      {"x'00'", std::nullopt},   {"0x10", std::nullopt},
      {"(0)", std::nullopt},       {"x", std::nullopt},       {"1 AND x", std::nullopt},
      {"0 = 0", std::nullopt},     {"~0", std::nullopt},      {"x IN (1)", std::nullopt},
      // Texts the run would read by their numeric prefix are not folded.
      {"'1abc'", std::nullopt},    {"' 1'", std::nullopt},    {"'inf'", std::nullopt},
      {"'0abc'", std::nullopt},    {"'1.0'", T::AlwaysTrue},  {"''", T::AlwaysFalse},
  };
  for (const Case& c : cases) {
    auto v = check_always_true_or_false(parse_expr(c.expr));
    ASSERT_TRUE(v) << c.expr;
    EXPECT_EQ(*v, c.truth) << c.expr;
  }
}

class Optimizer : public ::testing::Test {
 protected:
  Schema schema = make_schema({
      "CREATE TABLE t(id INTEGER PRIMARY KEY, a, b, c NOT NULL)",
      "CREATE INDEX ta ON t(a)",
      "CREATE TABLE u(x, y)",
      "CREATE TABLE v(p, q, r)",
      "CREATE INDEX vpq ON v(p, q)",
      "CREATE INDEX vpqd ON v(q DESC, r)",
      "CREATE TABLE w(m, n)",
  });
};

TEST_F(Optimizer, ConstantFalseWhereKeepsFullScans) {
  for (const char* sql : {"SELECT * FROM t WHERE a = 1 AND 0", "SELECT * FROM t WHERE a = 1 AND x'' IN ()"}) {
    SelectPlan p = optimized(schema, sql);
    EXPECT_TRUE(p.contains_constant_false_condition) << sql;
    for (const WhereTerm& term : p.where_clause) EXPECT_TRUE(term.consumed) << sql;
    ASSERT_NE(scan_of(p, 0), nullptr) << sql;
    EXPECT_EQ(scan_of(p, 0)->index, nullptr) << sql;
  }
  SelectPlan p = optimized(schema, "SELECT * FROM t WHERE 1 AND a = 1");
  EXPECT_FALSE(p.contains_constant_false_condition);
  EXPECT_TRUE(p.where_clause[0].consumed);
  ASSERT_NE(seek_of(p, 0), nullptr);  // the access method is still chosen
  EXPECT_EQ(seek_of(p, 0)->index->name, "ta");

  // In the ON clause of an outer join a false term only empties the join.
  SelectPlan left = optimized(schema, "SELECT * FROM u LEFT JOIN v ON 0 AND v.p = u.x LEFT JOIN t ON 1");
  EXPECT_FALSE(left.contains_constant_false_condition);
  EXPECT_FALSE(left.where_clause[0].consumed);
  EXPECT_TRUE(left.where_clause[2].consumed);
}

TEST_F(Optimizer, ConstantAndNonNullExpressions) {
  for (const char* e : {"abs(-1)", "ABS(-1)", "upper('a')", "1 + 2", "CASE WHEN 1 THEN 2 ELSE 3 END", "round(1.5)",
                        "1 IN (2, 3)", "json_extract('{}', '$.a')"})
    EXPECT_TRUE(is_constant(parse_expr(e), nullptr)) << e;
  for (const char* e : {"random()", "date('now')", "printf('%d', 1)", "count(*)", "sum(1)", "x", "?", "nosuch(1)",
                        "abs(x)", "(SELECT 1)"})
    EXPECT_FALSE(is_constant(parse_expr(e), nullptr)) << e;

  SelectPlan p = select_plan(schema, "SELECT id, a, c, CASE WHEN a THEN 1 END, CASE WHEN a THEN 1 ELSE 2 END, "
                                     "a + 1, c + 1, NULL, rowid, abs(c) FROM t");
  const bool expected[] = {true, false, true, false, true, false, true, false, true, false};
  for (std::size_t i = 0; i < p.result_columns.size(); ++i)
    EXPECT_EQ(is_nonnull(p.result_columns[i].expr, p.table_references), expected[i]) << i;
  TableReferences none;
  EXPECT_THROW(is_nonnull(p.result_columns[2].expr, none), InternalFault);

  // The right-hand table of a LEFT JOIN gives a row of NULLs when nothing
  // matches, whatever its columns declare.
  SelectPlan joined = select_plan(schema, "SELECT l.id, l.c, l.rowid, r.id, r.c, r.rowid FROM t AS l "
                                          "LEFT JOIN t AS r ON r.a = l.a");
  const bool left_right[] = {true, true, true, false, false, false};
  for (std::size_t i = 0; i < joined.result_columns.size(); ++i)
    EXPECT_EQ(is_nonnull(joined.result_columns[i].expr, joined.table_references), left_right[i]) << i;
}

TEST_F(Optimizer, SeeksFromComparisons) {
  // rowid equality: a lookup, the term consumed.
  SelectPlan p = optimized(schema, "SELECT a FROM t WHERE rowid = ?");
  const auto* search = std::get_if<Search>(&p.table_references.joined_tables[0].op.value);
  ASSERT_NE(search, nullptr);
  EXPECT_TRUE(std::holds_alternative<Search::RowidEq>(search->value));
  EXPECT_TRUE(p.where_clause[0].consumed);

  // rowid range: a seek without index and without termination.
  p = optimized(schema, "SELECT a FROM t WHERE id > 5");
  ASSERT_NE(seek_of(p, 0), nullptr);
  EXPECT_EQ(seek_of(p, 0)->index, nullptr);
  EXPECT_EQ(seek_of(p, 0)->seek_def.seek, (plan::SeekKey{1, false, SeekOp::gt()}));
  EXPECT_FALSE(seek_of(p, 0)->seek_def.termination.has_value());

  // A range below a rowid needs no NULL-padded start: the rowid is never NULL.
  p = optimized(schema, "SELECT a FROM t WHERE id < 5");
  ASSERT_NE(seek_of(p, 0), nullptr);
  EXPECT_FALSE(seek_of(p, 0)->seek_def.seek.has_value());
  EXPECT_EQ(seek_of(p, 0)->seek_def.termination, (plan::SeekKey{1, false, SeekOp::ge(false)}));

  // Equality prefix then a range on an ascending index.
  p = optimized(schema, "SELECT r FROM v WHERE p = 1 AND q > 2");
  const auto* s = seek_of(p, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->index->name, "vpq");
  ASSERT_EQ(s->seek_def.key.size(), 2u);
  EXPECT_EQ(text_of(s->seek_def.key[0].first), "1");
  EXPECT_EQ(text_of(s->seek_def.key[1].first), "2");
  EXPECT_EQ(s->seek_def.seek, (plan::SeekKey{2, false, SeekOp::gt()}));
  EXPECT_EQ(s->seek_def.termination, (plan::SeekKey{1, false, SeekOp::gt()}));
  EXPECT_TRUE(p.where_clause[0].consumed && p.where_clause[1].consumed);

  p = optimized(schema, "SELECT r FROM v WHERE p = 1 AND q < 5");
  s = seek_of(p, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->seek_def.seek, (plan::SeekKey{1, true, SeekOp::gt()}));  // (1, NULL): rows whose q is NULL skipped
  EXPECT_EQ(s->seek_def.termination, (plan::SeekKey{2, false, SeekOp::ge(false)}));

  // A range on an index alone keeps its NULL-padded start, so rows whose
  // column is NULL are not returned. A bound from above alone stays a
  // filter too: a stored NaN lies past the NULLs and is less than nothing.
  p = optimized(schema, "SELECT id FROM t WHERE a < 5");
  s = seek_of(p, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(p.where_clause[0].consumed);
  EXPECT_EQ(s->seek_def.seek, (plan::SeekKey{0, true, SeekOp::gt()}));

  // A range on a descending key column.
  p = optimized(schema, "SELECT r FROM v WHERE q > 2");
  s = seek_of(p, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->index->name, "vpqd");
  EXPECT_FALSE(s->seek_def.seek.has_value());
  EXPECT_EQ(s->seek_def.termination, (plan::SeekKey{1, false, SeekOp::ge(false)}));
}

TEST_F(Optimizer, EveryQueryLevelIsOptimised) {
  SelectPlan p = optimized(schema, "SELECT * FROM (SELECT a FROM t WHERE a = ?) AS s JOIN u ON u.x = s.a");
  const Plan* sub = plan_of(*p.table_references.joined_tables[0].table.subquery());
  ASSERT_NE(sub, nullptr);
  ASSERT_NE(seek_of(*sub->select(), 0), nullptr);
  // The subquery's parameter is numbered by its own level.
  const auto& key = seek_of(*sub->select(), 0)->seek_def.key[0].first;
  EXPECT_EQ(key.get_if<ast::Expr::Variable>()->text, "__param_1");

  auto compound = plan_sql(schema, "SELECT a FROM t WHERE a = 1 UNION SELECT a FROM t WHERE 0");
  ASSERT_TRUE(compound);
  ASSERT_TRUE(optimize_plan(*compound, schema));
  const CompoundSelectPlan* c = compound->compound();
  ASSERT_NE(seek_of(c->left[0].first, 0), nullptr);
  EXPECT_TRUE(c->right_most.contains_constant_false_condition);
}

TEST_F(Optimizer, CorrelatedSeekKeys) {
  SelectPlan outer = select_plan(schema, "SELECT * FROM t");
  const JoinedTable& t = outer.table_references.joined_tables[0];
  std::vector<OuterQueryReference> refs{{t.identifier, t.internal_id, t.table, {}}};
  TableRefIdCounter counter{10, 0};
  auto inner = plan_sql(schema, "SELECT i.b FROM t AS i WHERE i.a = t.c", &counter, {}, refs);
  ASSERT_TRUE(inner) << error_of(inner);
  ASSERT_TRUE(optimize_plan(*inner, schema));
  const SelectPlan& p = *inner->select();
  const auto* s = seek_of(p, 0);
  ASSERT_NE(s, nullptr);  // a value of the enclosing row is a constant here
  EXPECT_EQ(s->index->name, "ta");
  ASSERT_EQ(s->seek_def.key.size(), 1u);
  // The key reads the enclosing query's NOT NULL column, which may still be
  // NULL: the enclosing table may be the right-hand side of an outer join,
  // read as its row of NULLs.
  EXPECT_FALSE(is_nonnull(s->seek_def.key[0].first, p.table_references));
}

TEST_F(Optimizer, SeekDefinitionTable) {
  SelectPlan p =
      select_plan(schema, "SELECT * FROM v WHERE p = 1 AND q = 2 AND q > 3 AND q >= 4 AND q < 5 AND q <= 6 AND q != 7");
  auto tcs = constraints_from_where_clause(p.where_clause, p.table_references, schema.indexes(), nullptr);
  ASSERT_TRUE(tcs);
  const auto& cs = (*tcs)[0].constraints;
  ASSERT_EQ(cs.size(), 6u);  // equalities first: p = 1, q = 2, then the ranges in order
  using D = IterationDirection;
  struct Case {
    D dir;
    std::size_t range;  // constraint of the last key column
    ast::SortOrder order;
    std::optional<plan::SeekKey> seek, term;
  };
  const SeekOp GE = SeekOp::ge(false), GT = SeekOp::gt(), LE = SeekOp::le(false), LT = SeekOp::lt();
  using K = plan::SeekKey;
  const auto asc = ast::SortOrder::Asc, desc = ast::SortOrder::Desc;
  const Case cases[] = {
      {D::Forwards, 1, asc, K{2, false, SeekOp::ge(true)}, K{2, false, GT}},
      {D::Backwards, 1, desc, K{2, false, SeekOp::le(true)}, K{2, false, LT}},
      {D::Forwards, 2, asc, K{2, false, GT}, K{1, false, GT}},
      {D::Forwards, 2, desc, K{1, false, GE}, K{2, false, GE}},
      {D::Forwards, 3, desc, K{1, false, GE}, K{2, false, GT}},
      {D::Forwards, 4, asc, K{1, true, GT}, K{2, false, GE}},
      {D::Forwards, 5, desc, K{2, false, GE}, K{1, true, GE}},
      {D::Backwards, 2, asc, K{1, false, LE}, K{2, false, LE}},
      {D::Backwards, 3, desc, K{2, false, LE}, K{1, false, LT}},
      {D::Backwards, 4, asc, K{2, false, LT}, K{1, true, LE}},
      {D::Backwards, 5, desc, K{1, true, LT}, K{2, false, LT}},
  };
  for (const Case& c : cases) {
    const std::vector<ConstraintRef> refs{{0, 0, asc}, {c.range, 1, c.order}};
    auto def = build_seek_def_from_constraints(cs, refs, c.dir, p.where_clause);
    ASSERT_TRUE(def);
    EXPECT_EQ(def->seek, c.seek) << c.range << (c.dir == D::Forwards ? " fwd" : " bwd");
    EXPECT_EQ(def->termination, c.term) << c.range << (c.dir == D::Forwards ? " fwd" : " bwd");
    EXPECT_EQ(def->iter_dir, c.dir);
  }
  // A one-column range: the unpadded part of length 0 is absent.
  auto single = build_seek_def_from_constraints(cs, std::vector<ConstraintRef>{{2, 0, asc}}, D::Forwards,
                                                p.where_clause);
  ASSERT_TRUE(single);
  EXPECT_FALSE(single->termination.has_value());
  // A not-equal comparison never makes a constraint, so build one by hand.
  std::vector<Constraint> odd = cs;
  odd[0].op = ast::Operator::NotEquals;
  EXPECT_EQ(error_of(build_seek_def_from_constraints(odd, std::vector<ConstraintRef>{{0, 0, asc}}, D::Forwards,
                                                     p.where_clause)),
            "Parse error: build_seek_def: invalid operator: NotEquals");
}

std::vector<TableConstraints> constraints_of(const Schema& schema, const SelectPlan& p) {
  const SchemaStats* stats = schema.stats().tables.empty() ? nullptr : &schema.stats();
  auto r = constraints_from_where_clause(p.where_clause, p.table_references, schema.indexes(), stats);
  if (!r) ADD_FAILURE() << r.error().message();
  return r ? std::move(*r) : std::vector<TableConstraints>{};
}

TEST_F(Optimizer, ConstraintsAndSelectivity) {
  SelectPlan p = select_plan(schema, "SELECT * FROM t WHERE a = 5");
  auto tc = constraints_of(schema, p);
  ASSERT_EQ(tc.size(), 1u);
  ASSERT_EQ(tc[0].constraints.size(), 1u);
  EXPECT_DOUBLE_EQ(tc[0].constraints[0].selectivity, 0.01);
  EXPECT_EQ(tc[0].rows, 1000000.0);
  ASSERT_EQ(tc[0].candidates.size(), 2u);  // index ta, then the rowid
  EXPECT_EQ(tc[0].candidates[0].refs, (std::vector<ConstraintRef>{{0, 0, ast::SortOrder::Asc}}));
  EXPECT_TRUE(tc[0].candidates[1].refs.empty());

  p = select_plan(schema, "SELECT * FROM t WHERE id = 5 AND 5 < a AND rowid = 3");
  tc = constraints_of(schema, p);
  ASSERT_EQ(tc[0].constraints.size(), 3u);
  EXPECT_DOUBLE_EQ(tc[0].constraints[0].selectivity, 1e-6);
  EXPECT_EQ(tc[0].constraints[1].table_col_pos, 0u);  // rowid reaches the INTEGER PRIMARY KEY column
  const Constraint& turned = tc[0].constraints[2];
  EXPECT_EQ(turned.op, ast::Operator::Greater);
  EXPECT_EQ(turned.where_clause_pos, (std::pair<std::size_t, BinaryExprSide>{1, BinaryExprSide::Lhs}));
  EXPECT_DOUBLE_EQ(turned.selectivity, 0.4);
  EXPECT_EQ(tc[0].candidates[1].refs.size(), 1u);  // the rowid: one ref, the first equality

  Schema with_stats = schema;
  with_stats.stats().tables["t"].row_count = 1000;
  tc = constraints_of(with_stats, select_plan(with_stats, "SELECT * FROM t WHERE id = 5"));
  EXPECT_DOUBLE_EQ(tc[0].constraints[0].selectivity, 0.001);

  // u has no INTEGER PRIMARY KEY: its rowid makes no constraint.
  EXPECT_TRUE(constraints_of(schema, select_plan(schema, "SELECT * FROM u WHERE rowid = 5"))[0].constraints.empty());
  for (const char* sql : {"SELECT * FROM t WHERE a != 1", "SELECT * FROM t WHERE a IS 1",
                          "SELECT * FROM t WHERE a IN (1, 2)", "SELECT * FROM t WHERE a = 1 OR a = 2"})
    EXPECT_TRUE(constraints_of(schema, select_plan(schema, sql))[0].constraints.empty()) << sql;
  EXPECT_EQ(constraints_of(schema, select_plan(schema, "SELECT * FROM t WHERE (a = 1)"))[0].constraints.size(), 1u);
  auto pair = select_plan(schema, "SELECT * FROM t WHERE (a, b)");
  EXPECT_EQ(error_of(
                constraints_from_where_clause(pair.where_clause, pair.table_references, schema.indexes(), nullptr)),
            "Parse error: expected single expression in parentheses");

  // Index key prefixes: an equality wins over a range; a gap or a range ends the key.
  struct Case {
    const char* sql;
    std::size_t vpq_refs;
    ast::Operator first_op;
  };
  const Case prefixes[] = {
      {"SELECT * FROM v WHERE p > 1 AND p = 2", 1, ast::Operator::Equals},
      {"SELECT * FROM v WHERE q = 1", 0, ast::Operator::Equals},
      {"SELECT * FROM v WHERE p > 1 AND q = 2", 1, ast::Operator::Greater},
      {"SELECT * FROM v WHERE q = 2 AND p = 1", 2, ast::Operator::Equals},
  };
  for (const Case& c : prefixes) {
    tc = constraints_of(schema, select_plan(schema, c.sql));
    const auto& refs = tc[0].candidates[0].refs;
    EXPECT_EQ(refs.size(), c.vpq_refs) << c.sql;
    if (!refs.empty()) {
      EXPECT_EQ(refs[0].index_col_pos, 0u) << c.sql;
      EXPECT_EQ(tc[0].constraints[refs[0].constraint_vec_pos].op, c.first_op) << c.sql;
    }
  }
}

TEST_F(Optimizer, ConstraintsOfJoins) {
  SelectPlan p = select_plan(schema, "SELECT * FROM u JOIN v ON v.p = u.y");
  auto tc = constraints_of(schema, p);
  ASSERT_EQ(tc[1].constraints.size(), 1u);
  ASSERT_EQ(tc[0].constraints.size(), 1u);  // u.y is constrained by v.p too
  const auto& refs = tc[1].candidates[0].refs;
  const auto id = [&](std::size_t i) { return p.table_references.joined_tables[i].internal_id; };
  const std::vector<JoinOrderMember> v_after_u{{id(0), 0, false}, {id(1), 1, false}};
  const std::vector<JoinOrderMember> v_first{{id(1), 1, false}};
  EXPECT_EQ(usable_constraints_for_join_order(tc[1].constraints, refs, v_after_u).size(), 1u);
  EXPECT_EQ(usable_constraints_for_join_order(tc[1].constraints, refs, v_first).size(), 0u);

  // An ON term of a LEFT JOIN constrains only its right-hand table.
  tc = constraints_of(schema, select_plan(schema, "SELECT * FROM u LEFT JOIN v ON v.p = u.y"));
  EXPECT_TRUE(tc[0].constraints.empty());
  EXPECT_EQ(tc[1].constraints.size(), 1u);
}

TEST(OrderTargets, FromOrderByAndGroupBy) {
  Schema schema = make_schema({"CREATE TABLE t(a, b, c)"});
  auto target_of = [&](std::string_view sql, SelectPlan& p) {
    p = select_plan(schema, sql);
    return compute_order_target(p.order_by, p.group_by);
  };
  SelectPlan p;
  auto t = target_of("SELECT a FROM t ORDER BY a DESC, b", p);
  ASSERT_TRUE(t);
  const auto id = p.table_references.joined_tables[0].internal_id;
  EXPECT_EQ(t->columns, (std::vector<ColumnOrder>{{id, 0, ast::SortOrder::Desc}, {id, 1, ast::SortOrder::Asc}}));
  EXPECT_EQ(t->eliminates, EliminatedSort::Order);

  EXPECT_FALSE(target_of("SELECT a FROM t ORDER BY a + 1", p));
  EXPECT_TRUE(p.order_by.has_value());

  t = target_of("SELECT a, b FROM t GROUP BY b, a ORDER BY a DESC", p);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->eliminates, EliminatedSort::GroupAndOrder);
  EXPECT_EQ(t->columns, (std::vector<ColumnOrder>{{id, 0, ast::SortOrder::Desc}, {id, 1, ast::SortOrder::Asc}}));
  EXPECT_FALSE(p.order_by.has_value());
  EXPECT_EQ(p.group_by->exprs, (std::vector<ast::Expr>{col(p, 0, 0), col(p, 0, 1)}));
  EXPECT_EQ(p.group_by->sort_order, (std::vector<ast::SortOrder>{ast::SortOrder::Desc, ast::SortOrder::Asc}));

  t = target_of("SELECT a FROM t GROUP BY a ORDER BY c", p);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->eliminates, EliminatedSort::Group);
  EXPECT_TRUE(p.order_by.has_value());

  EXPECT_FALSE(target_of("SELECT lower(a) FROM t GROUP BY lower(a) ORDER BY lower(a)", p));
  EXPECT_FALSE(p.order_by.has_value());
  EXPECT_TRUE(p.group_by->sort_order.has_value());
}

// A GROUP BY that names a term twice (as itself, qualified, by its ordinal
// or its alias): each grouping expression takes the direction of the ORDER
// BY term it is equivalent to, not of the term at its position, and the
// repeated column adds nothing to the target.
TEST(OrderTargets, RepeatedGroupingTermsKeepTheOrderByDirections) {
  Schema schema = make_schema({"CREATE TABLE t(a, b, c)"});
  SelectPlan p;
  const auto asc = ast::SortOrder::Asc;
  const auto desc = ast::SortOrder::Desc;
  for (const char* sql : {"SELECT a, b FROM t GROUP BY a, b, b ORDER BY b, a DESC",
                          "SELECT a, b FROM t GROUP BY a, b, t.b ORDER BY b, a DESC",
                          "SELECT a, b FROM t GROUP BY 1, 2, b ORDER BY 2, 1 DESC",
                          "SELECT a AS x, b AS y FROM t GROUP BY x, y, b ORDER BY y, x DESC"}) {
    p = select_plan(schema, sql);
    const auto t = compute_order_target(p.order_by, p.group_by);
    ASSERT_TRUE(t) << sql;
    const auto id = p.table_references.joined_tables[0].internal_id;
    EXPECT_EQ(t->eliminates, EliminatedSort::GroupAndOrder) << sql;
    EXPECT_FALSE(p.order_by.has_value()) << sql;
    EXPECT_EQ(p.group_by->exprs, (std::vector<ast::Expr>{col(p, 0, 1), col(p, 0, 1), col(p, 0, 0)})) << sql;
    EXPECT_EQ(p.group_by->sort_order, (std::vector<ast::SortOrder>{asc, asc, desc})) << sql;
    EXPECT_EQ(t->columns, (std::vector<ColumnOrder>{{id, 1, asc}, {id, 0, desc}})) << sql;
  }

  p = select_plan(schema, "SELECT a, b FROM t GROUP BY b, a, b ORDER BY b DESC, a DESC");
  auto t = compute_order_target(p.order_by, p.group_by);
  ASSERT_TRUE(t);
  EXPECT_EQ(p.group_by->sort_order, (std::vector<ast::SortOrder>{desc, desc, desc}));

  // A grouping term the ORDER BY does not name keeps its place after the
  // others and its own direction.
  p = select_plan(schema, "SELECT a, b, c FROM t GROUP BY c, b, b, a ORDER BY b DESC, a");
  t = compute_order_target(p.order_by, p.group_by);
  ASSERT_TRUE(t);
  EXPECT_EQ(p.group_by->exprs, (std::vector<ast::Expr>{col(p, 0, 1), col(p, 0, 1), col(p, 0, 0), col(p, 0, 2)}));
  EXPECT_EQ(p.group_by->sort_order, (std::vector<ast::SortOrder>{desc, desc, asc, asc}));
}

TEST_F(Optimizer, SortsDroppedOnlyWhenTheLoopsDeliverTheOrder) {
  struct Case {
    const char* sql;
    bool order_by_kept;
  };
  const Case cases[] = {
      {"SELECT * FROM t ORDER BY a", false},                       // index ta
      {"SELECT * FROM t ORDER BY id DESC", false},                 // rowid read backwards
      {"SELECT * FROM v ORDER BY p DESC, q DESC", false},          // vpq read backwards
      {"SELECT * FROM v ORDER BY p DESC, q", true},                // mixed directions
      {"SELECT * FROM v WHERE p = 1 ORDER BY q", true},            // fixed columns are not skipped
      {"SELECT * FROM t ORDER BY b", true},
      {"SELECT * FROM t, u ORDER BY t.id, u.x", true},
  };
  for (const Case& c : cases) {
    SelectPlan p = optimized(schema, c.sql);
    EXPECT_EQ(p.order_by.has_value(), c.order_by_kept) << c.sql;
  }
  SelectPlan backwards = optimized(schema, "SELECT * FROM t ORDER BY id DESC");
  ASSERT_NE(scan_of(backwards, 0), nullptr);
  EXPECT_EQ(scan_of(backwards, 0)->iter_dir, IterationDirection::Backwards);
  EXPECT_EQ(scan_of(backwards, 0)->index, nullptr);
  SelectPlan g = optimized(schema, "SELECT a, count(*) FROM t GROUP BY a");
  EXPECT_FALSE(g.group_by->sort_order.has_value());

  // t2's rows would come in rowid order from a scan, but the join reads
  // them through an automatic index in b order: the sort must stay.
  SelectPlan j = optimized(schema, "SELECT * FROM t AS t1 JOIN t AS t2 ON t2.b = t1.c ORDER BY t1.id, t2.id");
  ASSERT_NE(seek_of(j, 1), nullptr);
  EXPECT_TRUE(seek_of(j, 1)->index->ephemeral);
  EXPECT_TRUE(j.order_by.has_value());
}

TEST_F(Optimizer, JoinOrderByCost) {
  // Equal estimates: FROM order stays.
  SelectPlan p = optimized(schema, "SELECT * FROM u, v");
  ASSERT_EQ(p.join_order.size(), 2u);
  EXPECT_EQ(p.join_order[0].original_idx, 0u);

  // The smaller table becomes the outer one.
  Schema stats = schema;
  stats.stats().tables["v"].row_count = 100;
  p = optimized(stats, "SELECT * FROM u, v");
  EXPECT_EQ(p.join_order[0].original_idx, 1u);
  // ... but never ahead of the table it is left-joined to.
  p = optimized(stats, "SELECT * FROM u LEFT JOIN v");
  EXPECT_EQ(p.join_order[0].original_idx, 0u);
  p = optimized(stats, "SELECT * FROM u LEFT JOIN t JOIN v");
  ASSERT_EQ(p.join_order.size(), 3u);
  const auto pos = [&](std::size_t table) {
    for (std::size_t i = 0; i < p.join_order.size(); ++i)
      if (p.join_order[i].original_idx == table) return i;
    return p.join_order.size();
  };
  EXPECT_LT(pos(0), pos(1));
  EXPECT_TRUE(p.join_order[pos(1)].is_outer);

  // A table looked up by an index on the join column goes inside.
  p = optimized(schema, "SELECT * FROM v JOIN u ON v.p = u.x");
  EXPECT_EQ(p.join_order[0].original_idx, 1u);
  ASSERT_NE(seek_of(p, 0), nullptr);
  EXPECT_EQ(seek_of(p, 0)->index->name, "vpq");
  ASSERT_NE(scan_of(p, 1), nullptr);
}

TEST_F(Optimizer, LargeJoinsKeepTheFromOrder) {
  // Beyond the exhaustive search's limit the tables are joined in FROM
  // order, still with their seeks.
  std::string sql = "SELECT * FROM u AS u0";
  for (int i = 1; i <= 13; ++i)
    sql += " JOIN u AS u" + std::to_string(i) + " ON u" + std::to_string(i) + ".x = u" + std::to_string(i - 1) + ".y";
  Schema stats = schema;
  stats.stats().tables["u"].row_count = 10;
  SelectPlan p = optimized(stats, sql);
  ASSERT_EQ(p.join_order.size(), 14u);
  for (std::size_t i = 0; i < p.join_order.size(); ++i) EXPECT_EQ(p.join_order[i].original_idx, i);
  EXPECT_NE(seek_of(p, 13), nullptr);  // an automatic index
}

TEST_F(Optimizer, StatisticsChooseTheIndex) {
  Schema stats = schema;
  stats.stats().tables["v"].row_count = 10000;
  stats.stats().tables["v"].index_stats["vpq"] = {5000, 1};  // p is nearly constant
  stats.stats().tables["v"].index_stats["vpqd"] = {2, 1};
  SelectPlan p = optimized(stats, "SELECT * FROM v WHERE p = 1 AND q = 2");
  ASSERT_NE(seek_of(p, 0), nullptr);
  EXPECT_EQ(seek_of(p, 0)->index->name, "vpq");  // two equalities: second entry, 1 row
  p = optimized(stats, "SELECT * FROM v WHERE p = 1 AND q >= 2");
  ASSERT_NE(seek_of(p, 0), nullptr);
  EXPECT_EQ(seek_of(p, 0)->index->name, "vpqd");  // vpq: 5000 rows; vpqd: range 0.4 of 10000
  // Without statistics vpq is taken for its equality.
  p = optimized(schema, "SELECT * FROM v WHERE p = 1 AND q >= 2");
  EXPECT_EQ(seek_of(p, 0)->index->name, "vpq");
  EXPECT_DOUBLE_EQ(estimate_cost_for_scan_or_seek(std::nullopt, {}, {}, std::nullopt, 1000000, 100), 2000000);
}

TEST_F(Optimizer, AutomaticIndexForAnUnindexedJoinColumn) {
  SelectPlan p = optimized(schema, "SELECT u.y, w.n FROM w JOIN u ON u.x = w.n AND u.y > w.m AND u.x < w.m");
  ASSERT_EQ(p.join_order.size(), 2u);
  EXPECT_EQ(p.join_order[1].original_idx, 1u);
  const auto* s = seek_of(p, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->index->name, "ephemeral_u_t" + std::to_string(p.table_references.joined_tables[1].internal_id.value));
  EXPECT_TRUE(s->index->ephemeral);
  ASSERT_EQ(s->index->columns.size(), 2u);
  EXPECT_EQ(s->index->columns[0].name, "x");
  EXPECT_EQ(s->index->columns[1].name, "y");
  // x = ... leads; the first range (on y) ends the key; x < ... is the same column.
  ASSERT_EQ(s->seek_def.key.size(), 2u);
  for (const WhereTerm& term : p.where_clause) EXPECT_FALSE(term.consumed);
  // The first table never gets one.
  p = optimized(schema, "SELECT * FROM u JOIN (SELECT q FROM v) AS s ON s.q = u.x");
  EXPECT_NE(scan_of(p, p.join_order[0].original_idx), nullptr);
  // A FROM-clause subquery in an inner loop does: its rows are kept in it
  // once, so it holds every column of the subquery, key first, and each
  // entry ends with the row's number (as a rowid), keeping equal rows apart.
  p = optimized(schema, "SELECT u.y FROM u LEFT JOIN (SELECT p, q, r FROM v) AS s ON s.q = u.x");
  ASSERT_EQ(p.join_order[1].original_idx, 1u);
  s = seek_of(p, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->index->ephemeral);
  EXPECT_TRUE(s->index->has_rowid);
  ASSERT_EQ(s->index->columns.size(), 3u);
  EXPECT_EQ(s->index->columns[0].name, "q");
  EXPECT_EQ(s->index->columns[1].name, "p");
  EXPECT_EQ(s->index->columns[2].name, "r");
  ASSERT_EQ(s->seek_def.key.size(), 1u);
  // Without a term to seek with it stays a scan (of the kept rows).
  p = optimized(schema, "SELECT u.y FROM u LEFT JOIN (SELECT p, q FROM v) AS s ON s.q + 1 > u.x");
  EXPECT_NE(scan_of(p, 1), nullptr);
}

TEST(OrFactoring, CommonConjunctsLifted) {
  Schema schema = make_schema({"CREATE TABLE t(a, b, c, d)", "CREATE TABLE s(x)"});
  auto lifted = [&](std::string_view sql) {
    SelectPlan p = select_plan(schema, sql);
    EXPECT_TRUE(lift_common_subexpressions_from_binary_or_terms(p.where_clause));
    return p;
  };
  SelectPlan p = lifted("SELECT * FROM t WHERE a = 1 OR b = 2");
  EXPECT_EQ(p.where_clause.size(), 1u);

  p = lifted("SELECT * FROM t WHERE (a = 1 AND b = 2) OR (a = 1 AND c = 3) OR (a = 1 AND d = 4)");
  ASSERT_EQ(p.where_clause.size(), 2u);
  const ast::Expr one = ast::Expr::numeric("1");
  EXPECT_EQ(p.where_clause[1].expr, ast::Expr::binary(col(p, 0, 0), ast::Operator::Equals, one));
  auto branches = flatten_or_expr_owned(p.where_clause[0].expr);
  ASSERT_EQ(branches.size(), 3u);
  for (const auto& b : branches) EXPECT_TRUE(b.is<ast::Expr::Parenthesized>());

  p = lifted("SELECT * FROM t WHERE (a AND b) OR (b AND a)");
  ASSERT_EQ(p.where_clause.size(), 3u);
  EXPECT_TRUE(p.where_clause[0].consumed);
  EXPECT_EQ(p.where_clause[1].expr, col(p, 0, 0));
  EXPECT_EQ(p.where_clause[2].expr, col(p, 0, 1));

  p = lifted("SELECT * FROM t WHERE (a = 1 AND b = 2) OR (1 = a AND c = 3)");
  ASSERT_EQ(p.where_clause.size(), 2u);
  branches = flatten_or_expr_owned(p.where_clause[0].expr);
  const auto& second = branches[1].get_if<ast::Expr::Parenthesized>()->exprs.at(0);
  EXPECT_EQ(flatten_and_expr_owned(second).size(), 2u);  // 1 = a stays beside c = 3

  p = lifted("SELECT * FROM t WHERE ((a = 1 AND b = 2)) OR (a = 1 AND c = 3)");
  branches = flatten_or_expr_owned(p.where_clause[0].expr);
  EXPECT_TRUE(branches[0].get_if<ast::Expr::Parenthesized>()->exprs.at(0).is<ast::Expr::Parenthesized>());

  p = lifted("SELECT * FROM s LEFT JOIN t ON (t.a = 1 AND t.b = s.x) OR (t.a = 1 AND t.c = s.x)");
  ASSERT_EQ(p.where_clause.size(), 2u);
  EXPECT_EQ(p.where_clause[1].from_outer_join, p.where_clause[0].from_outer_join);
  EXPECT_TRUE(p.where_clause[1].from_outer_join.has_value());

  EXPECT_EQ(lifted("SELECT * FROM t WHERE a AND (b = 1 OR b = 1)").where_clause.size(), 2u);
  // A lifted OR is visited in turn.
  p = lifted("SELECT * FROM t WHERE (a OR b) AND c OR (a OR b) AND d");
  ASSERT_EQ(p.where_clause.size(), 2u);
  EXPECT_FALSE(p.where_clause[1].consumed);
  // Anonymous parameters are distinct values: a = ? is not shared.
  EXPECT_EQ(lifted("SELECT * FROM t WHERE a = ? AND b = 1 OR a = ? AND c = 1").where_clause.size(), 1u);

  SelectPlan bad = select_plan(schema, "SELECT * FROM t WHERE (a, b) OR c");
  EXPECT_EQ(error_of(lift_common_subexpressions_from_binary_or_terms(bad.where_clause)),
            "Parse error: expected single expression in parentheses");

  // The lifted term drives a seek.
  Schema indexed = make_schema({"CREATE TABLE t(a, b, c)", "CREATE INDEX ta ON t(a)"});
  SelectPlan q = optimized(indexed, "SELECT * FROM t WHERE a = 1 AND b = 2 OR a = 1 AND c = 3");
  ASSERT_NE(seek_of(q, 0), nullptr);
  EXPECT_EQ(seek_of(q, 0)->index->name, "ta");
}

class DmlSafety : public Optimizer {
 protected:
  // A DELETE or UPDATE plan over the tables and WHERE terms of a SELECT.
  template <class P>
  P dml_from(std::string_view select_sql) {
    SelectPlan s = select_plan(schema, select_sql);
    P plan;
    plan.table_references = std::move(s.table_references);
    plan.where_clause = std::move(s.where_clause);
    plan.order_by = std::move(s.order_by);
    return plan;
  }
  void optimize(Plan& plan) {
    auto r = optimize_plan(plan, schema);
    ASSERT_TRUE(r) << r.error().message();
  }
};

TEST_F(DmlSafety, DeleteNeverReadsThroughAnIndex) {
  Plan plan{dml_from<DeletePlan>("SELECT * FROM t WHERE a = 5 ORDER BY a")};
  optimize(plan);
  const auto& del = std::get<DeletePlan>(plan.value);
  ASSERT_NE(std::get_if<Operation::Scan>(&del.table_references.joined_tables[0].op.value), nullptr);
  EXPECT_EQ(std::get<Operation::Scan>(del.table_references.joined_tables[0].op.value).index, nullptr);
  EXPECT_FALSE(del.where_clause[0].consumed);
  EXPECT_TRUE(del.order_by.has_value());

  Plan by_rowid{dml_from<DeletePlan>("SELECT * FROM t WHERE id = 5")};
  optimize(by_rowid);
  const auto& d2 = std::get<DeletePlan>(by_rowid.value);
  EXPECT_NE(std::get_if<Search>(&d2.table_references.joined_tables[0].op.value), nullptr);
  EXPECT_TRUE(d2.where_clause[0].consumed);
}

TEST_F(DmlSafety, UpdateKeepsOnlySafeAccessMethods) {
  struct Case {
    const char* where;
    std::size_t set_column;
    bool keeps_search;
  };
  const Case cases[] = {
      {"a = 5", 2, true},    // SET b: index ta is not updated
      {"a = 5", 1, false},   // SET a: ta is updated
      {"id > 5", 0, false},  // SET id on a rowid range
      {"id > 5", 2, true},
      {"id = 5", 0, true},   // a rowid lookup reads one row
  };
  for (const Case& c : cases) {
    UpdatePlan u = dml_from<UpdatePlan>(std::string("SELECT * FROM t WHERE ") + c.where);
    u.set_clauses.emplace_back(c.set_column, ast::Expr::numeric("7"));
    if (c.set_column == 1) u.indexes_to_update.push_back(schema.get_index("t", "ta"));
    Plan plan{std::move(u)};
    optimize(plan);
    const auto& up = std::get<UpdatePlan>(plan.value);
    const bool search = std::holds_alternative<Search>(up.table_references.joined_tables[0].op.value);
    EXPECT_EQ(search, c.keeps_search) << c.where << " / " << c.set_column;
    EXPECT_EQ(up.where_clause[0].consumed, c.keeps_search) << c.where << " / " << c.set_column;
  }
}

TEST(UpdateSafety, KeyRangeOfATableWithoutRowid) {
  Schema schema = make_schema({"CREATE TABLE k(a, b, c, PRIMARY KEY (a, b)) WITHOUT ROWID"});
  SelectPlan s = select_plan(schema, "SELECT * FROM k");
  JoinedTable table = s.table_references.joined_tables[0];
  table.op.value = Search{Search::Seek{nullptr, SeekDef{}}};
  for (std::size_t column : {0u, 1u, 2u}) {
    UpdatePlan plan;
    plan.set_clauses.emplace_back(column, ast::Expr::numeric("1"));
    EXPECT_EQ(update_access_method_is_safe(table, plan), column == 2) << column;
  }
}

// A seek compares under the index column's collation; a term comparing
// under another one must stay a check of every row, or the seek skips rows
// the term accepts ('ABC' for name = 'abc' COLLATE NOCASE on a BINARY index).
class CollatedSeeks : public ::testing::Test {
 protected:
  void SetUp() override {
    // m's index was declared NOCASE over a BINARY column.
    auto m = schema.get_btree_table("m");
    auto index = Index::from_sql("CREATE INDEX mname ON m(name)", 90, *m);
    ASSERT_TRUE(index) << index.error().message();
    index->columns[0].collation = CollationSeq::NoCase;
    schema.add_index(std::make_shared<Index>(std::move(*index)));
  }

  Schema schema = make_schema({
      "CREATE TABLE n(id INTEGER PRIMARY KEY, name, tag COLLATE NOCASE, k)",
      "CREATE INDEX nname ON n(name)",
      "CREATE INDEX ntag ON n(tag)",
      "CREATE TABLE m(name)",
      "CREATE TABLE pk(a, b)",
      "CREATE INDEX pkab ON pk(a, b)",
      "CREATE TABLE o(x, y COLLATE NOCASE)",
      "CREATE TABLE z(x, y COLLATE NOCASE)",
  });
};

TEST_F(CollatedSeeks, CollationOfATerm) {
  using C = CollationSeq;
  struct Case {
    const char* where;
    CollationSeq collation;
  };
  const Case cases[] = {
      {"name = 'a'", C::Binary},
      {"tag = 'a'", C::NoCase},
      {"tag > ?", C::NoCase},
      {"name = 'a' COLLATE NOCASE", C::NoCase},          // explicit beats implicit
      {"'a' COLLATE nocase = name", C::NoCase},
      {"tag = 'a' COLLATE rtrim", C::Rtrim},
      {"'a' COLLATE BINARY = tag", C::Binary},
      {"name = ('a' COLLATE NOCASE)", C::NoCase},
      {"name = 'a' COLLATE NOCASE COLLATE BINARY", C::Binary},  // the outermost clause
      {"name = tag || 'x'", C::Binary},                  // an operator's result carries no column's
      {"tag = upper(?)", C::NoCase},
      {"name = upper(tag)", C::Binary},                  // nor does a function's
      {"name = CAST(tag AS BLOB)", C::Binary},           // a CAST does, but the left column's wins
      {"CAST(tag AS BLOB) = name", C::NoCase},
      {"name = lower('A' COLLATE NOCASE)", C::NoCase},   // a COLLATE written inside is carried
      {"name = ? || ('a' COLLATE NOCASE)", C::NoCase},
      {"name = (SELECT 'a' COLLATE NOCASE)", C::Binary},  // a subquery's value carries none
      {"name = 'a' COLLATE nosuch", C::Binary},          // left for translation to report
  };
  for (const Case& c : cases) {
    SelectPlan p = select_plan(schema, std::string("SELECT * FROM n WHERE ") + c.where);
    auto tc = constraints_of(schema, p);
    ASSERT_EQ(tc.size(), 1u) << c.where;
    ASSERT_FALSE(tc[0].constraints.empty()) << c.where;
    EXPECT_EQ(tc[0].constraints[0].collation, c.collation) << c.where;
  }
}

TEST_F(CollatedSeeks, SeekOnlyWhereTheIndexCollationAgrees) {
  struct Case {
    const char* sql;
    const char* index;  // the index sought in, or null for no index seek
    int consumed = 0;   // the term the seek serves
  };
  const Case cases[] = {
      {"SELECT id FROM n WHERE name = 'abc'", "nname"},
      {"SELECT id FROM n WHERE name = 'abc' COLLATE BINARY", "nname"},
      {"SELECT id FROM n WHERE name = 'abc' COLLATE NOCASE", nullptr},
      {"SELECT id FROM n WHERE name COLLATE NOCASE = 'abc'", nullptr},
      {"SELECT id FROM n WHERE 'abc' COLLATE NOCASE = name", nullptr},
      {"SELECT id FROM n WHERE name > 'a' COLLATE NOCASE", nullptr},
      {"SELECT id FROM n WHERE name <= 'a' COLLATE RTRIM", nullptr},
      {"SELECT id FROM n WHERE name = upper(tag)", nullptr},
      {"SELECT id FROM n WHERE name = upper(?)", "nname"},
      {"SELECT id FROM n WHERE tag = 'abc'", "ntag"},
      {"SELECT id FROM n WHERE tag = 'abc' COLLATE NoCase", "ntag"},
      {"SELECT id FROM n WHERE tag = 'abc' COLLATE BINARY", nullptr},
      {"SELECT id FROM n WHERE tag < 'm' COLLATE BINARY", nullptr},
      {"SELECT id FROM n WHERE name = 'abc' COLLATE NOCASE AND tag = 'abc'", "ntag", 1},
      {"SELECT * FROM m WHERE name = 'abc' COLLATE NOCASE", "mname"},
      {"SELECT * FROM m WHERE name >= 'abc' COLLATE NOCASE", "mname"},
      {"SELECT * FROM m WHERE name = 'abc'", nullptr},
      // A COLLATE inside the other operand decides as well.
      {"SELECT id FROM n WHERE name = lower('ABC' COLLATE NOCASE)", nullptr},
      {"SELECT * FROM m WHERE name = lower('ABC' COLLATE NOCASE)", "mname"},
      {"SELECT * FROM pk WHERE a = 'x' COLLATE NOCASE AND b = 1", nullptr},  // no key for the first column
  };
  for (const Case& c : cases) {
    SelectPlan p = optimized(schema, c.sql);
    const auto* s = seek_of(p, 0);
    if (c.index == nullptr) {
      EXPECT_TRUE(s == nullptr || s->index == nullptr) << c.sql;
    } else {
      ASSERT_NE(s, nullptr) << c.sql;
      ASSERT_NE(s->index, nullptr) << c.sql;
      EXPECT_EQ(s->index->name, c.index) << c.sql;
    }
    // Only the term the seek serves is consumed; the others stay checks.
    for (std::size_t i = 0; i < p.where_clause.size(); ++i)
      EXPECT_EQ(p.where_clause[i].consumed, c.index != nullptr && i == static_cast<std::size_t>(c.consumed))
          << c.sql << " term " << i;
  }
}

TEST_F(CollatedSeeks, KeyEndsAtTheFirstDisagreeingColumn) {
  SelectPlan p = optimized(schema, "SELECT * FROM pk WHERE a = 1 AND b = 'x' COLLATE NOCASE");
  const auto* s = seek_of(p, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->index->name, "pkab");
  ASSERT_EQ(s->seek_def.key.size(), 1u);
  EXPECT_EQ(text_of(s->seek_def.key[0].first), "1");
  EXPECT_TRUE(p.where_clause[0].consumed);
  EXPECT_FALSE(p.where_clause[1].consumed);
}

TEST_F(CollatedSeeks, RowidSeeksIgnoreCollations) {
  SelectPlan p = optimized(schema, "SELECT name FROM n WHERE id = 5 COLLATE NOCASE");
  const auto* search = std::get_if<Search>(&p.table_references.joined_tables[0].op.value);
  ASSERT_NE(search, nullptr);
  EXPECT_TRUE(std::holds_alternative<Search::RowidEq>(search->value));
  EXPECT_TRUE(p.where_clause[0].consumed);
  p = optimized(schema, "SELECT name FROM n WHERE rowid > upper('a' COLLATE NOCASE)");
  ASSERT_NE(seek_of(p, 0), nullptr);
  EXPECT_EQ(seek_of(p, 0)->index, nullptr);
}

TEST_F(CollatedSeeks, JoinTermsTakeTheLeftColumnsCollation) {
  struct Case {
    const char* on;
    bool seeks_n;  // n, the inner table, is read through an index
  };
  const Case cases[] = {
      {"n.name = o.x", true},   {"n.name = o.y", true},   // n.name's BINARY, on the left
      {"o.y = n.name", false},  {"o.x = n.name", true},   // the left column's NOCASE, BINARY
      {"n.tag = o.x", true},    {"o.x = n.tag", false},
      {"o.y = n.tag", true},    {"o.x COLLATE NOCASE = n.tag", true},
  };
  for (const Case& c : cases) {
    const std::string sql = std::string("SELECT o.x, n.k FROM o CROSS JOIN n ON ") + c.on;
    SelectPlan p = optimized(schema, sql);
    ASSERT_EQ(p.join_order.size(), 2u) << sql;
    const std::size_t inner = p.join_order[1].original_idx;
    const auto* s = seek_of(p, inner);
    const bool index_seek_on_n = inner == 1 && s != nullptr && s->index != nullptr && !s->index->ephemeral;
    EXPECT_EQ(index_seek_on_n, c.seeks_n) << sql;
    EXPECT_EQ(p.where_clause[0].consumed, c.seeks_n) << sql;
  }
}

TEST_F(CollatedSeeks, AutomaticIndexOnlyUnderTheColumnsCollation) {
  struct Case {
    const char* on;
    bool automatic;
  };
  const Case cases[] = {
      {"z.x = o.x", true},  {"z.x = o.y", true},  {"o.y = z.x", false},
      {"z.y = o.x", true},  {"o.x = z.y", false}, {"z.x = o.x COLLATE NOCASE", false},
  };
  for (const Case& c : cases) {
    const std::string sql = std::string("SELECT z.x, z.y FROM o JOIN z ON ") + c.on;
    SelectPlan p = optimized(schema, sql);
    ASSERT_EQ(p.join_order.size(), 2u) << sql;
    ASSERT_EQ(p.join_order[1].original_idx, 1u) << sql;
    const auto* s = seek_of(p, 1);
    EXPECT_EQ(s != nullptr, c.automatic) << sql;
    if (s != nullptr) {
      EXPECT_TRUE(s->index->ephemeral) << sql;
    }
    EXPECT_NE(seek_of(p, 1) != nullptr, scan_of(p, 1) != nullptr) << sql;
    EXPECT_FALSE(p.where_clause[0].consumed) << sql;
  }
}

}  // namespace
}  // namespace quern_core
