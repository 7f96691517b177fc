#include "quern_core/translate/optimizer.hpp"

#include <gtest/gtest.h>

#include "planner_fixture.hpp"
#include "quern_core/translate/optimizer/access_method.hpp"
#include "quern_core/translate/optimizer/dml_safety.hpp"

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
  EXPECT_EQ(rewritten("x BETWEEN 1 AND 5"), "1 <= x AND x <= 5");
  EXPECT_EQ(rewritten("x NOT BETWEEN 1 AND 5"), "1 > x OR x > 5");
  EXPECT_EQ(rewritten("TRUE + true - True"), "1 + 1 - 1");
  EXPECT_EQ(rewritten("false OR FALSE"), "0 OR 0");
  EXPECT_EQ(rewritten("\"true\""), "\"true\"");  // a quoted name is not the keyword
  // Parameters inside a BETWEEN are numbered start, lhs copy, lhs, end.
  EXPECT_EQ(rewritten("? BETWEEN :s AND :e"), ":s <= ?__param_1 AND ?__param_2 <= :e");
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

  // A consumed range on an index alone keeps its NULL-padded start, so
  // rows whose column is NULL are not returned.
  p = optimized(schema, "SELECT id FROM t WHERE a < 5");
  s = seek_of(p, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(p.where_clause[0].consumed);
  EXPECT_EQ(s->seek_def.seek, (plan::SeekKey{0, true, SeekOp::gt()}));

  // A range on a descending key column.
  p = optimized(schema, "SELECT r FROM v WHERE q > 2");
  s = seek_of(p, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->index->name, "vpqd");
  EXPECT_FALSE(s->seek_def.seek.has_value());
  EXPECT_EQ(s->seek_def.termination, (plan::SeekKey{1, false, SeekOp::ge(false)}));
}

TEST_F(Optimizer, SeekDefinitionTable) {
  SelectPlan p = select_plan(schema, "SELECT * FROM v WHERE p = 1 AND q = 2 AND q > 3 AND q >= 4 AND q < 5 AND q <= 6 AND q != 7");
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

}  // namespace
}  // namespace quern_core
