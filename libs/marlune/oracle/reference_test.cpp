// The reference evaluator on hand-worked cases: the rules the oracle holds
// the engine to (affinities, the choice of collation, NULLs, ambiguity of
// chosen values) must themselves be right.
#include <gtest/gtest.h>

#include "oracle.hpp"

namespace oracle {

std::string value_text(const Val& v);

namespace {

Expr col(const std::string& qual, const std::string& name) { return Expr::column(qual, name); }
Expr lit(Val v) { return Expr::literal(std::move(v)); }
Expr bin(BinOp op, Expr a, Expr b) { return Expr::binary(op, std::move(a), std::move(b)); }

Expr collate(Expr k, Coll c) {
  Expr e;
  e.op = Op::Collate;
  e.coll = c;
  e.kids = {std::move(k)};
  return e;
}

Expr call(Op op, const std::string& name, std::vector<Expr> args) {
  Expr e;
  e.op = op;
  e.fname = name;
  e.kids = std::move(args);
  return e;
}

FromItem from(const std::string& name, const std::string& alias) {
  FromItem f;
  f.name = name;
  f.alias = alias;
  return f;
}

FromItem from(Select sub, const std::string& alias) {
  FromItem f;
  f.sub.push_back(std::move(sub));
  f.alias = alias;
  return f;
}

Select select(std::vector<Expr> cols, std::vector<FromItem> items, std::optional<Expr> where = std::nullopt) {
  Select s;
  for (std::size_t i = 0; i < cols.size(); ++i) s.cols.push_back({std::move(cols[i]), "x" + std::to_string(i)});
  s.from = std::move(items);
  if (where) s.where.push_back(std::move(*where));
  return s;
}

// t(i INTEGER, s TEXT, b, n TEXT COLLATE NOCASE, r REAL) with the rows given.
Case table_case(std::vector<std::vector<Val>> rows, Select q) {
  Case c;
  Table t;
  t.name = "t";
  t.cols = {{"i", "INTEGER", std::nullopt, false},
            {"s", "TEXT", std::nullopt, false},
            {"b", "", std::nullopt, false},
            {"n", "TEXT", Coll::NoCase, false},
            {"r", "REAL", std::nullopt, false}};
  t.rows = std::move(rows);
  c.tables.push_back(std::move(t));
  c.query = std::move(q);
  return c;
}

std::vector<Val> row(Val i, Val s, Val b, Val n, Val r) { return {i, s, b, n, r}; }

std::string text_of(const Expected& e) {
  std::string out;
  for (std::size_t k = e.first; k < e.first + e.count; ++k) {
    for (std::size_t c = 0; c < e.rows[k].size(); ++c) out += (c ? "|" : "") + e.rows[k][c].sql();
    out += ";";
  }
  return out;
}

TEST(ReferenceEvaluator, StoresValuesUnderTheColumnAffinity) {
  Case c = table_case({row(Val::text("2.0"), Val::real(1.0), Val::text("1"), Val::integer(3), Val::integer(3))},
                      Select{});
  const auto stored = stored_rows(c.tables[0]);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0].t, Val::T::Int);  // '2.0' into INTEGER
  EXPECT_EQ(stored[0][0].i, 2);
  EXPECT_EQ(stored[0][1].s, "1.0");  // 1.0 into TEXT
  EXPECT_EQ(stored[0][2].t, Val::T::Text);  // no affinity: kept
  EXPECT_EQ(stored[0][3].s, "3");
  EXPECT_EQ(stored[0][4].t, Val::T::Real);  // 3 into REAL
}

TEST(ReferenceEvaluator, ComparisonsApplyAffinityAndChooseCollations) {
  const auto data = {row(Val::integer(5), Val::text("5"), Val::integer(5), Val::text("b"), Val::real(1))};
  struct Case1 {
    const char* what;
    Expr pred;
    bool holds;
  };
  const std::vector<Case1> cases = {
      {"TEXT column against a number", bin(BinOp::Eq, col("a", "s"), lit(Val::integer(5))), true},
      {"INTEGER column against a text", bin(BinOp::Eq, col("a", "i"), lit(Val::text("5"))), true},
      {"column without affinity against a text", bin(BinOp::Eq, col("a", "b"), lit(Val::text("5"))), false},
      {"a column without a type takes a TEXT column's affinity", bin(BinOp::Eq, col("a", "s"), col("a", "b")),
       true},
      {"NOCASE column on the right still decides", bin(BinOp::Eq, lit(Val::text("B")), col("a", "n")), true},
      {"explicit COLLATE beats the column's", bin(BinOp::Eq, col("a", "n"), collate(lit(Val::text("B")), Coll::Binary)),
       false},
      {"a function of the column has no collation",
       bin(BinOp::Eq, call(Op::Func, "lower", {col("a", "n")}), lit(Val::text("B"))), false},
      {"a COLLATE among a function's arguments is carried",
       bin(BinOp::Eq, call(Op::Func, "lower", {collate(lit(Val::text("B")), Coll::NoCase)}), lit(Val::text("B"))),
       true},
      {"and beats the column's",
       bin(BinOp::Eq, col("a", "n"), call(Op::Func, "upper", {collate(col("a", "n"), Coll::Binary)})), false},
      {"an operator carries its leftmost operand's COLLATE",
       bin(BinOp::Eq,
           bin(BinOp::Concat, collate(lit(Val::text("b")), Coll::NoCase), collate(lit(Val::text("")), Coll::Binary)),
           lit(Val::text("B"))),
       true},
      {"numbers sort before texts", bin(BinOp::Lt, lit(Val::integer(100)), lit(Val::text("1"))), true},
  };
  for (const auto& k : cases) {
    Case c = table_case(data, select({lit(Val::integer(1))}, {from("t", "a")}, k.pred));
    EXPECT_EQ(evaluate(c).count, k.holds ? 1u : 0u) << k.what;
  }
}

// REAL against an operand without affinity compares reals: 2^53 + 1 is the
// real 2^53. Against an INTEGER column both stay the numbers they are.
TEST(ReferenceEvaluator, RealAffinityComparesReals) {
  const Val big = Val::integer(9007199254740993);
  const auto data = {row(big, Val::text("9007199254740993"), big, Val::text("b"), Val::real(9007199254740992.0))};
  const struct {
    const char* what;
    Expr pred;
    bool holds;
  } cases[] = {
      {"an integer literal", bin(BinOp::Eq, col("a", "r"), lit(big)), true},
      {"a column without a type", bin(BinOp::Eq, col("a", "b"), col("a", "r")), true},
      {"a TEXT column", bin(BinOp::Eq, col("a", "r"), col("a", "s")), false},
      {"an INTEGER column", bin(BinOp::Eq, col("a", "r"), col("a", "i")), false},
      {"an integer text", bin(BinOp::Eq, col("a", "r"), lit(Val::text("9007199254740993"))), true},
  };
  for (const auto& k : cases) {
    Case c = table_case(data, select({lit(Val::integer(1))}, {from("t", "a")}, k.pred));
    EXPECT_EQ(evaluate(c).count, k.holds ? 1u : 0u) << k.what;
  }
}

TEST(ReferenceEvaluator, SubqueryColumnsKeepCollationAndAffinity) {
  // SELECT count(*) FROM (SELECT n AS x0, i AS x1 FROM t) AS q WHERE q.x0 IN ('B') AND q.x1 = '5'
  Expr in;
  in.op = Op::InList;
  in.kids = {col("q", "x0"), lit(Val::text("B"))};
  Expr count = call(Op::Agg, "count", {});
  count.star = true;
  Case c = table_case({row(Val::integer(5), Val::null(), Val::null(), Val::text("b"), Val::null())},
                      select({count},
                             {from(select({col("a", "n"), col("a", "i")}, {from("t", "a")}), "q")},
                             bin(BinOp::And, in, bin(BinOp::Eq, col("q", "x1"), lit(Val::text("5"))))));
  EXPECT_EQ(text_of(evaluate(c)), "1;");
}

// A value that carries a COLLATE from inside a function is deduplicated,
// grouped and counted under it: 'b' and 'b ' are one under RTRIM.
TEST(ReferenceEvaluator, ACollateInsideAFunctionHoldsForDistinctAndGroups) {
  const auto nul = Val::null();
  const auto data = {row(nul, Val::text("b"), nul, nul, nul), row(nul, Val::text("b "), nul, nul, nul),
                     row(nul, Val::text("a"), nul, nul, nul)};
  const auto key = [] { return call(Op::Func, "lower", {collate(col("a", "s"), Coll::Rtrim)}); };
  Select d = select({key()}, {from("t", "a")});
  d.distinct = true;
  Expected e = evaluate(table_case(data, d));
  ASSERT_EQ(e.count, 2u);
  EXPECT_EQ(e.rows[0][0].amb, kRtrim);
  Expr count = call(Op::Agg, "count", {key()});
  count.distinct = true;
  EXPECT_EQ(text_of(evaluate(table_case(data, select({count}, {from("t", "a")})))), "2;");
  Expr star = call(Op::Agg, "count", {});
  star.star = true;
  Select g = select({key(), star}, {from("t", "a")});
  g.group_by.push_back(key());
  e = evaluate(table_case(data, g));
  ASSERT_EQ(e.count, 2u);
  EXPECT_EQ(e.rows[0][0].amb, kRtrim);
  EXPECT_EQ(e.rows[0][1].i, 2);
  // A compound's column takes the collation of its leftmost member with one.
  Select u = select({lit(Val::text("B"))}, {});
  u.compound.push_back({Compound::Union, select({key()}, {from("t", "a")})});
  EXPECT_EQ(evaluate(table_case(data, u)).count, 3u);
}

TEST(ReferenceEvaluator, ThreeValuedInAndNull) {
  const auto data = {row(Val::integer(2), Val::null(), Val::null(), Val::null(), Val::null())};
  auto in_list = [](Expr x, std::vector<Val> items, bool negated) {
    Expr e;
    e.op = Op::InList;
    e.negated = negated;
    e.kids.push_back(std::move(x));
    for (Val& v : items) e.kids.push_back(lit(std::move(v)));
    return e;
  };
  // 2 NOT IN (1, NULL) is NULL; NULL IN (SELECT from no rows) is false.
  Case c = table_case(data, select({in_list(col("a", "i"), {Val::integer(1), Val::null()}, true)}, {from("t", "a")}));
  EXPECT_EQ(text_of(evaluate(c)), "NULL;");
  Expr in_empty;
  in_empty.op = Op::InSel;
  in_empty.kids.push_back(lit(Val::null()));
  in_empty.sub.push_back(select({col("z", "i")}, {from("t", "z")}, lit(Val::integer(0))));
  c = table_case(data, select({in_empty}, {from("t", "a")}));
  EXPECT_EQ(text_of(evaluate(c)), "0;");
}

// An IN list item's own affinity is left out of the comparison by the
// rules; where it would change the answer, the query is undetermined.
TEST(ReferenceEvaluator, AnInListItemsOwnAffinityCountsOnlyWhereItMatters) {
  const auto data = {row(Val::integer(5), Val::null(), Val::text("5"), Val::null(), Val::null())};
  auto in = [](Expr x, Expr item) {
    Expr e;
    e.op = Op::InList;
    e.kids = {std::move(x), std::move(item)};
    return e;
  };
  // i INTEGER 5 IN (b '5'): i's affinity makes '5' a number either way.
  Case c = table_case(data, select({in(col("a", "i"), col("a", "b"))}, {from("t", "a")}));
  EXPECT_EQ(text_of(evaluate(c)), "1;");
  // b '5' IN (i): with i's INTEGER affinity '5' would be 5.
  c = table_case(data, select({in(col("a", "b"), col("a", "i"))}, {from("t", "a")}));
  EXPECT_THROW(evaluate(c), Undetermined);
}

TEST(ReferenceEvaluator, ValuesChosenAmongEqualsAreMarked) {
  const auto data = {row(Val::null(), Val::null(), Val::null(), Val::text("a"), Val::null()),
                     row(Val::null(), Val::null(), Val::null(), Val::text("A"), Val::null())};
  // SELECT DISTINCT n FROM t: one row, either 'a' or 'A'.
  Select d = select({col("a", "n")}, {from("t", "a")});
  d.distinct = true;
  Expected e = evaluate(table_case(data, d));
  ASSERT_EQ(e.count, 1u);
  EXPECT_EQ(e.rows[0][0].amb, kNoCase);
  // Comparing that choice under BINARY has no single answer.
  Case c = table_case(data, select({lit(Val::integer(1))}, {from(d, "q")},
                                   bin(BinOp::Eq, col("q", "x0"), collate(lit(Val::text("a")), Coll::Binary))));
  EXPECT_THROW(evaluate(c), Undetermined);
  // Under NOCASE it has.
  c = table_case(data, select({lit(Val::integer(1))}, {from(d, "q")},
                              bin(BinOp::Eq, col("q", "x0"), lit(Val::text("A")))));
  EXPECT_EQ(evaluate(c).count, 1u);
}

TEST(ReferenceEvaluator, AggregatesFollowTheirTypes) {
  const auto data = {row(Val::integer(1), Val::text("a"), Val::null(), Val::null(), Val::null()),
                     row(Val::integer(2), Val::text("x"), Val::null(), Val::null(), Val::null())};
  Case c = table_case(data, select({call(Op::Agg, "sum", {col("a", "i")}), call(Op::Agg, "sum", {col("a", "s")}),
                                    call(Op::Agg, "avg", {col("a", "i")}), call(Op::Agg, "max", {col("a", "s")})},
                                   {from("t", "a")}));
  EXPECT_EQ(text_of(evaluate(c)), "3|0.0|1.5|'x';");
  c = table_case(data, select({call(Op::Agg, "group_concat", {col("a", "s")})}, {from("t", "a")}));
  EXPECT_EQ(evaluate(c).rows[0][0].amb, kList);
  // What is computed from a list depends on the order of its parts: not
  // compared at all.
  c = table_case(data, select({bin(BinOp::Add, lit(Val::integer(1)), call(Op::Agg, "group_concat", {col("a", "i")})),
                               bin(BinOp::Concat, call(Op::Agg, "group_concat", {col("a", "i")}), lit(Val::text("")))},
                              {from("t", "a")}));
  const Expected e = evaluate(c);
  EXPECT_EQ(e.rows[0][0].amb, kDerived);
  EXPECT_EQ(e.rows[0][1].amb, kDerived);
  // Nor is whether it divides by zero, nor whether the quotient is NULL:
  // 4 % '1,0' is 0, 4 % '0,1' NULL.
  Expr null_test;
  null_test.op = Op::IsNull;
  null_test.kids.push_back(bin(BinOp::Mod, lit(Val::integer(4)),
                               call(Op::Agg, "group_concat", {bin(BinOp::Sub, col("a", "i"), lit(Val::integer(1)))})));
  c = table_case(data, select({null_test}, {from("t", "a")}));
  EXPECT_THROW(evaluate(c), Undetermined);
}

// total() of 35 times 0.4 is 14 summed exactly and 14.000000000000007
// summed in order: their difference with another sum of 14 is only its
// rounding, which the reference cannot know.
TEST(ReferenceEvaluator, RoundedSumsThatCancelAreUndetermined) {
  std::vector<std::vector<Val>> data;
  for (int k = 0; k < 35; ++k)
    data.push_back(row(Val::integer(k), Val::null(), Val::null(), Val::null(), Val::real(0.4)));
  const Expr sum = call(Op::Agg, "total", {col("a", "r")});
  Case c = table_case(data, select({bin(BinOp::Sub, sum, lit(Val::integer(14)))}, {from("t", "a")}));
  EXPECT_THROW(evaluate(c), Undetermined);
  // Far from cancelling, the difference is compared within rounding.
  c = table_case(data, select({bin(BinOp::Sub, sum, lit(Val::integer(4)))}, {from("t", "a")}));
  EXPECT_EQ(evaluate(c).rows[0][0].amb, kInexact);
}

TEST(ReferenceEvaluator, LimitThroughTiesInASubqueryIsUndetermined) {
  const auto data = {row(Val::integer(1), Val::text("p"), Val::null(), Val::null(), Val::null()),
                     row(Val::integer(1), Val::text("q"), Val::null(), Val::null(), Val::null())};
  Select inner = select({col("a", "i"), col("a", "s")}, {from("t", "a")});
  OrderTerm o;
  o.pos = 1;
  inner.order_by.push_back(o);
  inner.limit = 1;
  Case c = table_case(data, select({col("q", "x1")}, {from(inner, "q")}));
  EXPECT_THROW(evaluate(c), Undetermined);
}

// A column beside a sole min() or max() reads the row that gave it (under
// the argument's collation); tied rows that disagree, or a second such
// aggregate, leave it open.
TEST(ReferenceEvaluator, ColumnsBesideASoleMinOrMax) {
  const auto nul = Val::null();
  const auto data = {row(Val::integer(1), Val::text("p"), nul, Val::text("b"), nul),
                     row(Val::integer(9), Val::text("q"), nul, Val::text("A"), nul),
                     row(nul, Val::text("z"), nul, Val::text("a"), nul)};
  Case c = table_case(data, select({col("a", "s"), call(Op::Agg, "max", {col("a", "i")})}, {from("t", "a")}));
  EXPECT_EQ(text_of(evaluate(c)), "'q'|9;");
  c = table_case(data, select({col("a", "s"), call(Op::Agg, "min", {col("a", "i")})}, {from("t", "a")}));
  EXPECT_EQ(text_of(evaluate(c)), "'p'|1;");
  c = table_case(data, select({col("a", "s"), call(Op::Agg, "max", {col("a", "n")})}, {from("t", "a")}));
  EXPECT_EQ(text_of(evaluate(c)), "'p'|'b';");
  c = table_case(data, select({col("a", "s"), call(Op::Agg, "min", {col("a", "n")})}, {from("t", "a")}));
  EXPECT_THROW(evaluate(c), Undetermined);
  c = table_case(data, select({col("a", "s"), call(Op::Agg, "min", {col("a", "i")}),
                               call(Op::Agg, "max", {col("a", "i")})},
                              {from("t", "a")}));
  EXPECT_THROW(evaluate(c), Undetermined);
  // A key shows any of the equal values of its group, whichever row gave
  // the max().
  c = table_case({row(nul, nul, Val::integer(1), nul, nul), row(nul, Val::text("B"), Val::real(1.0), nul, nul)},
                 select({col("a", "b"), call(Op::Agg, "max", {col("a", "s")})}, {from("t", "a")}));
  c.query.group_by.push_back(col("a", "b"));
  EXPECT_EQ(evaluate(c).rows[0][0].amb, kNumeric);
}

Expr scalar(Select s) {
  Expr e;
  e.op = Op::Scalar;
  e.sub.push_back(std::move(s));
  return e;
}

// CASE with a base (simple CASE) over `kids`: base, WHEN, THEN, ..., [ELSE].
Expr simple_case(std::vector<Expr> kids) {
  Expr e;
  e.op = Op::Case;
  e.base = true;
  e.kids = std::move(kids);
  return e;
}

Expr is_null(Expr k) {
  Expr e;
  e.op = Op::IsNull;
  e.kids.push_back(std::move(k));
  return e;
}

// ifnull and iif are coalesce and a searched CASE; a simple CASE compares
// its base with each WHEN as `=` would (affinity, collation), so a NULL
// matches nothing. Each case over two rows: i NULL, b '5', n 'b'; and
// i 5, b 5, n 'c'.
TEST(ReferenceEvaluator, ConditionalFunctionsAndCaseWithABase) {
  const auto nul = Val::null();
  const auto data = {row(nul, nul, Val::text("5"), Val::text("b"), nul),
                     row(Val::integer(5), nul, Val::integer(5), Val::text("c"), nul)};
  const auto i = [] { return col("a", "i"); };
  const auto b = [] { return col("a", "b"); };
  const auto n = [] { return col("a", "n"); };
  const auto num = [](std::int64_t v) { return lit(Val::integer(v)); };
  const auto txt = [](const char* v) { return lit(Val::text(v)); };
  struct Row1 {
    const char* what;
    Expr e;
    const char* rows;
  };
  const std::vector<Row1> cases = {
      {"ifnull", call(Op::Func, "ifnull", {i(), scalar(select({num(7)}, {}))}), "7;5;"},
      {"coalesce: the first that is not NULL", call(Op::Func, "coalesce", {lit(nul), i(), num(8)}), "8;5;"},
      {"iif", call(Op::Func, "iif", {is_null(i()), txt("x"), txt("y")}), "'x';'y';"},
      {"iif: a NULL condition takes the third", call(Op::Func, "iif", {i(), num(1), num(2)}), "2;1;"},
      {"CASE i WHEN 5", simple_case({i(), num(5), txt("five"), txt("else")}), "'else';'five';"},
      {"a NULL base matches no NULL", simple_case({lit(nul), lit(nul), num(1), num(0)}), "0;0;"},
      {"no ELSE: NULL", simple_case({i(), num(4), num(1)}), "NULL;NULL;"},
      {"the base's INTEGER affinity on a WHEN text", simple_case({i(), txt("5"), num(1), num(0)}), "0;1;"},
      {"a WHEN column's affinity on the base", simple_case({txt("5"), i(), num(1), num(0)}), "0;1;"},
      {"a column without type: no conversion", simple_case({b(), num(5), num(1), num(0)}), "0;1;"},
      {"the base column's NOCASE", simple_case({n(), txt("B"), num(1), num(0)}), "1;0;"},
      {"a WHEN column's NOCASE", simple_case({txt("B"), n(), num(1), num(0)}), "1;0;"},
      {"an explicit COLLATE beats it",
       simple_case({n(), collate(txt("B"), Coll::Binary), num(1), num(0)}), "0;0;"},
      {"the first WHEN that matches", simple_case({n(), txt("C"), num(1), n(), num(2), num(3)}), "2;1;"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(text_of(evaluate(table_case(data, select({k.e}, {from("t", "a")})))), k.rows) << k.what;
}

// coalesce, ifnull, iif and CASE read only the arguments that decide: a
// subquery of several rows (whose first row the dialect leaves open) in an
// argument never read leaves the answer known.
TEST(ReferenceEvaluator, ArgumentsNotReadDoNotCount) {
  const auto nul = Val::null();
  const auto some = [] { return scalar(select({col("z", "s")}, {from("t", "z")})); };
  const auto data = {row(Val::integer(1), Val::text("p"), nul, nul, nul),
                     row(Val::integer(2), Val::text("q"), nul, nul, nul)};
  const std::vector<Expr> lazy = {
      call(Op::Func, "coalesce", {col("a", "i"), some()}),
      call(Op::Func, "ifnull", {col("a", "i"), some()}),
      call(Op::Func, "iif", {lit(Val::integer(1)), col("a", "i"), some()}),
      simple_case({col("a", "i"), lit(Val::integer(1)), lit(Val::integer(1)), lit(Val::integer(2)), lit(Val::integer(2)),
                   some()}),
  };
  for (const Expr& e : lazy)
    EXPECT_EQ(text_of(evaluate(table_case(data, select({e}, {from("t", "a")})))), "1;2;") << render(e);
  Case c = table_case(data, select({call(Op::Func, "coalesce", {lit(nul), some()})}, {from("t", "a")}));
  EXPECT_THROW(evaluate(c), Undetermined);
}

// A scalar subquery's column may or may not lend it its affinity and
// collation: the answer is known where both readings agree.
TEST(ReferenceEvaluator, ScalarSubqueryComparedEitherWay) {
  const auto nul = Val::null();
  const auto data = {row(Val::integer(5), nul, nul, Val::text("b"), nul)};
  const auto of = [](const char* name) { return scalar(select({col("z", name)}, {from("t", "z")})); };
  struct Cmp {
    Expr pred;
    int holds;  // -1: undetermined
  };
  const std::vector<Cmp> cases = {
      {bin(BinOp::Eq, of("i"), lit(Val::integer(5))), 1},
      {bin(BinOp::Eq, of("i"), lit(Val::text("5"))), -1},
      {bin(BinOp::Lt, lit(Val::integer(4)), of("i")), 1},
      {bin(BinOp::Eq, of("n"), lit(Val::text("b"))), 1},
      {bin(BinOp::Eq, of("n"), lit(Val::text("B"))), -1},
      {bin(BinOp::Eq, lit(Val::text("B")), collate(of("n"), Coll::NoCase)), 1},
  };
  for (const auto& k : cases) {
    Case c = table_case(data, select({lit(Val::integer(1))}, {from("t", "a")}, k.pred));
    if (k.holds < 0) EXPECT_THROW(evaluate(c), Undetermined) << render(k.pred);
    else EXPECT_EQ(evaluate(c).count, static_cast<std::size_t>(k.holds)) << render(k.pred);
  }
  // As a result column its collation matters only where it is used: 'b'
  // and 'B' are one row under NOCASE.
  const auto two = {row(Val::integer(1), nul, nul, Val::text("b"), nul),
                    row(Val::integer(2), nul, nul, Val::text("B"), nul)};
  Select q = select({scalar(select({col("z", "n")}, {from("t", "z")}, bin(BinOp::Eq, col("z", "i"), col("a", "i"))))},
                    {from("t", "a")});
  EXPECT_EQ(text_of(evaluate(table_case(two, q))), "'b';'B';");
  q.distinct = true;
  EXPECT_THROW(evaluate(table_case(two, q)), Undetermined);
}

// Reals as text: exponent forms without a ".0" and with the negative
// exponent's extra zero, 15 significant digits, one decimal when integral.
TEST(ReferenceEvaluator, RealsAsText) {
  const std::pair<double, const char*> cases[] = {
      {1e20, "1e+20"},           {-1.5e20, "-1.5e+20"},     {1e15, "1e+15"},
      {1e-5, "1e-05"},           {1.5e-7, "1.5e-07"},       {1e-10, "1e-010"},
      {1e-100, "1e-0100"},       {0.0001, "0.0001"},        {5.0, "5.0"},
      {-0.0, "0.0"},             {2.000000000000001, "2.0"}, {123456789012345.0, "123456789012345.0"},
      {123456789012345.6, "123456789012346"}, {100000000000000.25, "100000000000000"},
      {10.0 / 3, "3.33333333333333"}, {2.0 / 3, "0.666666666666667"}, {3.3000000000000003, "3.3"},
      {0.00012345, "0.00012345"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(value_text(Val::real(v)), text) << v;
  // || writes the fewest digits that read back, in full and without an
  // exponent.
  const std::pair<double, const char*> joined[] = {
      {1e23, "'100000000000000000000000';"}, {6.02214076e23, "'602214076000000000000000';"},
      {-2.5, "'-2.5';"}, {3.0, "'3';"}, {1e-7, "'0.0000001';"}, {0.1, "'0.1';"},
  };
  const Val nul = Val::null();
  for (const auto& [v, text] : joined) {
    const Select q = select({bin(BinOp::Concat, lit(Val::real(v)), lit(Val::text("")))}, {from("t", "a")});
    EXPECT_EQ(text_of(evaluate(table_case({row(Val::integer(1), nul, nul, nul, nul)}, q))), text) << v;
  }
  // A negative zero is written with its sign ('' * -2.5 is 0 * -2.5, -0.0);
  // the unary minus is 0 - x, which makes 0.0 of either zero.
  const std::pair<double, const char*> negated[] = {
      {0.0, "'0'|'0';"}, {-0.0, "'0'|'-0';"}, {2.5, "'-2.5'|'0';"}, {-2.5, "'2.5'|'-0';"}};
  for (const auto& [v, text] : negated) {
    Expr minus;
    minus.op = Op::Neg;
    minus.kids = {col("a", "r")};
    const Select q = select({bin(BinOp::Concat, std::move(minus), lit(Val::text(""))),
                             bin(BinOp::Concat, bin(BinOp::Mul, lit(Val::text("")), col("a", "r")), lit(Val::text("")))},
                            {from("t", "a")});
    EXPECT_EQ(text_of(evaluate(table_case({row(Val::integer(1), nul, nul, nul, Val::real(v))}, q))), text) << v;
  }
}

}  // namespace
}  // namespace oracle
