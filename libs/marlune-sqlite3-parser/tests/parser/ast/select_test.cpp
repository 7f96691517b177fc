/*
 * Builds SELECT and FROM trees by hand and compares the SQL that format writes, the short text
 * that display gives, and the results of equality and copying. Small helpers fill in the parts a
 * case doesn't care about, and the tests then set fields directly on the tree. Trees are moved
 * into case tables and formatted in one loop at the end, so a failure is reported with the label
 * of its case. Later tests show that equality and text are separate matters: equal trees may be
 * written differently.
 */
#include "build.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quern_sqlite3_parser::parser::ast {
namespace {

using namespace test;

// Gives a mutable reference into the tree that s owns, so it must not outlive s. It reaches the
// first member of a compound, not those in compounds, and std::get throws std::bad_variant_access
// if that member is not a OneSelect::Select.
SelectInner& inner_of(Select& s) { return *std::get<OneSelect::Select>(s.body.select->value).inner; }

// Takes just the member's first select: a WITH, ORDER BY, LIMIT or further compounds on the member
// would be dropped. The list is created on first use, and members are written in the order of the
// calls.
void add_compound(Select& s, CompoundOperator op, Select member) {
  if (!s.body.compounds) s.body.compounds.emplace();
  s.body.compounds->push_back(CompoundSelect{op, std::move(member.body.select)});
}

// Without flags the TypedJoin holds no JoinType and is written as a bare JOIN. That differs from
// passing 0, which stores a JoinType with no bits set.
JoinedSelectTable join(std::optional<std::uint8_t> flags, SelectTable t,
                       std::optional<JoinConstraint> c = std::nullopt) {
  JoinOperator op{JoinOperator::TypedJoin{}};
  if (flags) op = JoinOperator{JoinOperator::TypedJoin{JoinType{*flags}}};
  return JoinedSelectTable{op, std::move(t), std::move(c)};
}

TEST(SelectText, RecursiveCteWithDistinctOrderAndLimit) {
  CommonTableExpr cte;
  cte.tbl_name = Name("c");
  cte.columns = std::vector<IndexedColumn>{IndexedColumn{Name("n"), std::nullopt, std::nullopt}};
  cte.select = make_owned<Select>(values({list(Num("1"))}));

  std::vector<ResultColumn> cols;
  // An elided alias is written without the word AS, giving n x.
  cols.push_back(col(N("n"), As::Kind::Elided, "x"));
  Select s = select(std::move(cols), from(table("c")));
  inner_of(s).distinctness = Distinctness::Distinct;
  // The flag writes RECURSIVE after WITH, and the CTE is pushed afterwards.
  s.with = With{true, {}};
  s.with->ctes.push_back(std::move(cte));
  s.order_by.emplace();
  s.order_by->push_back(sorted(N("n"), SortOrder::Desc, NullsOrder::Last));
  // The count comes first and the offset second, hence LIMIT 3 OFFSET 1.
  s.limit = make_owned<Limit>(Limit{Num("3"), Num("1")});

  EXPECT_EQ(format(s),
            "WITH RECURSIVE c (n) AS (VALUES (1)) SELECT DISTINCT n x FROM c ORDER BY n DESC NULLS LAST LIMIT 3 "
            "OFFSET 1");
}

TEST(SelectText, Shapes) {
  struct Case {
    const char* what;
    Select s;
    const char* want;
  };
  std::vector<Case> cases;
  // Takes the tree by value so that a caller can move a finished one in or pass a temporary.
  auto add = [&cases](const char* what, Select s, const char* want) {
    cases.push_back({what, std::move(s), want});
  };
  {
    Select s = select_expr(Num("1"));
    add_compound(s, CompoundOperator::Union, select_expr(Num("2")));
    add_compound(s, CompoundOperator::Except, select_expr(Num("3")));
    add("three members", std::move(s), "SELECT 1 UNION SELECT 2 EXCEPT SELECT 3");
  }
  {
    Select s = select_expr(Num("1"));
    add_compound(s, CompoundOperator::UnionAll, values({list(Num("2"))}));
    add_compound(s, CompoundOperator::Intersect, select_expr(Num("3")));
    add("union all and intersect", std::move(s), "SELECT 1 UNION ALL VALUES (2) INTERSECT SELECT 3");
  }
  // With no rows even the word VALUES is left out, whereas one row without terms still gives
  // VALUES ().
  add("values without rows writes nothing", values({}), "");
  add("a row without terms", values({list()}), "VALUES ()");
  add("two rows", values({list(Num("1"), Num("2")), list(Num("3"), Num("4"))}), "VALUES (1, 2), (3, 4)");
  {
    std::vector<ResultColumn> cols;
    cols.push_back(col(N("x"), As::Kind::As, "y"));
    cols.push_back(col(N("x"), As::Kind::Elided, "\"Y z\""));
    cols.push_back(ResultColumn{ResultColumn::Star{}});
    cols.push_back(ResultColumn{ResultColumn::TableStar{Name("t")}});
    // The empty table name is written as a pair of double quotes, so the dot keeps something on
    // its left.
    cols.push_back(ResultColumn{ResultColumn::TableStar{Name("")}});
    add("result columns", select(std::move(cols)), "SELECT x AS y, x \"Y z\", *, t.*, \"\".*");
  }
  {
    Select s = select_expr(N("a"), from(table("t")), bin(N("a"), Operator::Greater, Num("0")));
    inner_of(s).distinctness = Distinctness::All;
    // The second member of GroupBy is the HAVING condition, held through an owning pointer. A call
    // without arguments is written with a space before its parentheses.
    inner_of(s).group_by = GroupBy{list(N("a"), N("b")), own(bin(call("count", {}), Operator::Greater, Num("1")))};
    s.limit = make_owned<Limit>(Limit{Num("5"), std::nullopt});
    add("where, group by, having, limit", std::move(s),
        "SELECT ALL a FROM t WHERE a > 0 GROUP BY a, b HAVING count () > 1 LIMIT 5");
  }
  {
    Select s = select_expr(N("a"));
    // A GroupBy that is present but has no terms still writes its keywords, with no trailing
    // space.
    inner_of(s).group_by = GroupBy{};
    add("empty GROUP BY", std::move(s), "SELECT a GROUP BY");
  }
  {
    Select s = select_expr(N("a"));
    Window w1, w2;
    w1.partition_by = list(N("a"));
    // The base window is written first inside the parentheses, giving (w1 ORDER BY b).
    w2.base = Name("w1");
    w2.order_by.emplace();
    w2.order_by->push_back(sorted(N("b")));
    inner_of(s).window_clause = std::vector<WindowDef>{{Name("w1"), std::move(w1)}, {Name("w2"), std::move(w2)}};
    add("window clause", std::move(s), "SELECT a WINDOW w1 AS (PARTITION BY a), w2 AS (w1 ORDER BY b)");
  }
  {
    Select s = select_expr(N("n"));
    // A column list that is present but empty writes a (), while the absent list of b writes no
    // parentheses at all.
    CommonTableExpr a{Name("a"), std::vector<IndexedColumn>{}, Materialized::Yes,
                      make_owned<Select>(select_expr(Num("1")))};
    CommonTableExpr b{Name("b"), std::nullopt, Materialized::No, make_owned<Select>(select_expr(Num("2")))};
    s.with = With{false, {}};
    s.with->ctes.push_back(std::move(a));
    s.with->ctes.push_back(std::move(b));
    add("CTE forms", std::move(s), "WITH a () AS MATERIALIZED (SELECT 1), b AS NOT MATERIALIZED (SELECT 2) SELECT n");
  }
  for (const auto& c : cases) EXPECT_EQ(format(c.s), c.want) << c.what;
}

TEST(FromText, JoinsAndTableItems) {
  // main.t AS a INDEXED BY i LEFT JOIN (SELECT 1) s ON x CROSS JOIN u
  SelectTable first{SelectTable::Table{QualifiedName{Name("main"), Name("t"), std::nullopt},
                                       As{As::Kind::As, Name("a")},
                                       Indexed{Indexed::IndexedBy{Name("i")}}}};
  FromClause f = from(std::move(first));
  f.joins.emplace();
  // format spells out the OUTER bit, so the text has LEFT OUTER JOIN where display would say LEFT
  // JOIN.
  f.joins->push_back(join(JoinType::LEFT | JoinType::OUTER,
                          SelectTable{SelectTable::Select{make_owned<Select>(select_expr(Num("1"))),
                                                          As{As::Kind::Elided, Name("s")}}},
                          JoinConstraint{JoinConstraint::On{N("x")}}));
  // CROSS is written before INNER, whatever the order of the flags in the expression, since both
  // are bits of one value.
  f.joins->push_back(join(JoinType::INNER | JoinType::CROSS, table("u")));
  EXPECT_EQ(format(f), "main.t AS a INDEXED BY i LEFT OUTER JOIN (SELECT 1) s ON x CROSS INNER JOIN u");

  struct Case {
    const char* what;
    FromClause f;
    const char* want;
  };
  std::vector<Case> cases;
  auto add = [&cases](const char* what, FromClause item, const char* want) {
    cases.push_back({what, std::move(item), want});
  };
  add("single item", from(table("t")), "t");
  {
    FromClause g = from(table("a"));
    g.joins.emplace();
    // The comma sits directly after the previous item, giving a, b with no space before it.
    g.joins->push_back(JoinedSelectTable{JoinOperator{JoinOperator::Comma{}}, table("b"), std::nullopt});
    g.joins->push_back(join(std::nullopt, table("c"), JoinConstraint{JoinConstraint::Using{names({"x", "y"})}}));
    add("comma, bare join, USING", std::move(g), "a, b JOIN c USING (x, y)");
  }
  // Absent arguments still write the parentheses, which keep the call distinct from a table named
  // f.
  add("table call without arguments",
      from(SelectTable{SelectTable::TableCall{QualifiedName::single(Name("f")), std::nullopt, std::nullopt}}),
      "f ()");
  add("table call with arguments",
      from(SelectTable{SelectTable::TableCall{QualifiedName::single(Name("f")), list(Num("1"), N("x")),
                                              As{As::Kind::As, Name("r")}}}),
      "f (1, x) AS r");
  {
    // The nested join is a whole FromClause of its own, moved into the item. Its alias is written
    // after the closing parenthesis.
    FromClause inner = from(table("a"));
    inner.joins.emplace();
    inner.joins->push_back(join(JoinType::NATURAL, table("b")));
    add("parenthesised join", from(SelectTable{SelectTable::Sub{std::move(inner), As{As::Kind::Elided, Name("j")}}}),
        "(a NATURAL JOIN b) j");
  }
  add("not indexed",
      from(SelectTable{SelectTable::Table{QualifiedName::single(Name("t")), std::nullopt,
                                          Indexed{Indexed::NotIndexed{}}}}),
      "t NOT INDEXED");
  // The alias inside the QualifiedName and the one on the table item are separate fields. With
  // both set, both are written: AS x from the first, then y from the second.
  add("both aliases",
      from(SelectTable{SelectTable::Table{QualifiedName{std::nullopt, Name("t"), Name("x")},
                                          As{As::Kind::Elided, Name("y")}, std::nullopt}}),
      "t AS x y");
  add("empty name", from(table("")), "\"\"");
  for (const auto& c : cases) EXPECT_EQ(format(c.f), c.want) << c.what;
}

// format writes a word for OUTER, while display leaves it out, so OUTER alone displays as empty
// text. LEFT and RIGHT together become FULL in both. The two also differ in order: CROSS INNER
// from format, INNER CROSS from display.
TEST(FromText, JoinTypeSqlAndDisplayDiffer) {
  using J = JoinType;
  struct Case {
    std::uint8_t flags;
    const char* sql;
    const char* shown;
  };
  const Case cases[] = {
      {J::INNER, "INNER", "INNER"},
      {J::INNER | J::CROSS, "CROSS INNER", "INNER CROSS"},
      {J::LEFT | J::OUTER, "LEFT OUTER", "LEFT"},
      {J::RIGHT | J::OUTER, "RIGHT OUTER", "RIGHT"},
      {J::LEFT | J::RIGHT | J::OUTER, "FULL OUTER", "FULL"},
      {J::NATURAL, "NATURAL", "NATURAL"},
      {J::NATURAL | J::LEFT | J::OUTER, "NATURAL LEFT OUTER", "NATURAL LEFT"},
      {J::OUTER, "OUTER", ""},
      {0, "", ""},
  };
  for (const auto& c : cases) {
    // The cast makes a failure print a number, as a std::uint8_t would be streamed as a character.
    EXPECT_EQ(format(JoinType{c.flags}), c.sql) << int(c.flags);
    EXPECT_EQ(display(JoinType{c.flags}), c.shown) << int(c.flags);
  }
  EXPECT_EQ(display(JoinOperator{JoinOperator::Comma{}}), ",");
  // A join without a type gives just JOIN, and one with a type puts its display text and a space
  // in front.
  EXPECT_EQ(display(JoinOperator{JoinOperator::TypedJoin{}}), "JOIN");
  EXPECT_EQ(display(JoinOperator{JoinOperator::TypedJoin{JoinType{J::LEFT | J::OUTER}}}), "LEFT JOIN");
  EXPECT_EQ(display(JoinOperator{JoinOperator::TypedJoin{JoinType{J::INNER | J::CROSS}}}), "INNER CROSS JOIN");
  EXPECT_EQ(display(JoinOperator{JoinOperator::TypedJoin{JoinType{J::LEFT | J::RIGHT | J::OUTER}}}), "FULL JOIN");
}

TEST(SelectDisplay, FixedTexts) {
  EXPECT_EQ(display(CompoundOperator::UnionAll), "UNION ALL");
  EXPECT_EQ(display(CompoundOperator::Intersect), "INTERSECT");
  EXPECT_EQ(display(SortOrder::Desc), "DESC");
  EXPECT_EQ(display(NullsOrder::First), "NULLS FIRST");
  EXPECT_EQ(display(NullsOrder::Last), "NULLS LAST");
  EXPECT_EQ(display(Materialized::Any), "");
  EXPECT_EQ(display(Materialized::No), "NOT MATERIALIZED");
  EXPECT_EQ(display(Distinctness::All), "ALL");
  EXPECT_EQ(display(As{As::Kind::As, Name("\"Q\"")}), "AS \"Q\"");
  EXPECT_EQ(display(As{As::Kind::Elided, Name("q")}), "q");
  // An empty alias leaves AS with a trailing space here, not the pair of quotes that an empty
  // table name gets from format.
  EXPECT_EQ(display(As{As::Kind::As, Name("")}), "AS ");
  EXPECT_EQ(display(Indexed{Indexed::IndexedBy{Name("[i]")}}), "INDEXED BY [i]");
  EXPECT_EQ(display(Indexed{Indexed::NotIndexed{}}), "NOT INDEXED");
  EXPECT_EQ(display(QualifiedName{Name("main"), Name("t"), std::nullopt}), "main.t");
  EXPECT_EQ(display(QualifiedName{std::nullopt, Name("t"), Name("x")}), "t AS x");
  EXPECT_EQ(display(TableReferenceId{12}), "t12");
  EXPECT_EQ(display(ResolveType::Replace), "REPLACE");
  // Display of an indexed column gives its name as written and drops the collation and the sort
  // order.
  EXPECT_EQ(display(IndexedColumn{Name("[c]"), Name("nocase"), SortOrder::Desc}), "[c]");
  EXPECT_EQ(display(IndexedColumn{Name(""), std::nullopt, std::nullopt}), "");
}

// Equality compares the tree, not its meaning: AS y differs from a plain y, and ALL differs from
// no keyword. Names inside the tree still compare by Name's rules.
TEST(SelectEquality, WrittenFormsTakePart) {
  auto aliased = [](As::Kind k, const char* alias) {
    std::vector<ResultColumn> cols;
    cols.push_back(col(N("x"), k, alias));
    return select(std::move(cols));
  };
  EXPECT_NE(aliased(As::Kind::As, "y"), aliased(As::Kind::Elided, "y"));
  EXPECT_EQ(aliased(As::Kind::As, "y"), aliased(As::Kind::As, "\"Y\""));
  // Equal trees need not give equal text, so the formatted text can't stand in for a comparison.
  EXPECT_NE(format(aliased(As::Kind::As, "y")), format(aliased(As::Kind::As, "\"Y\"")));

  Select all = select_expr(N("x"));
  inner_of(all).distinctness = Distinctness::All;
  EXPECT_NE(all, select_expr(N("x")));

  // Ascending is the default order in SQL, yet an unset order and an explicit ASC are different
  // trees.
  EXPECT_NE(sorted(N("x")), sorted(N("x"), SortOrder::Asc));

  CommonTableExpr any{Name("c"), std::nullopt, Materialized::Any, make_owned<Select>(select_expr(Num("1")))};
  // The copies start equal to any, so each comparison below turns on the one field changed.
  CommonTableExpr no = any;
  no.materialized = Materialized::No;
  EXPECT_NE(any, no);
  CommonTableExpr upper = any;
  upper.tbl_name = Name("[C]");
  EXPECT_EQ(any, upper);

  FromClause parked = from(table("t"));
  // Setting the operator is enough to make the clause unequal, even though neither clause has any
  // joins.
  parked.op = JoinOperator{JoinOperator::Comma{}};
  EXPECT_NE(parked, from(table("t")));

  // USING columns compare as a set with case folded, so a, b equals B, a, but leaving one out
  // makes them unequal.
  EXPECT_EQ(JoinConstraint{JoinConstraint::Using{names({"a", "b"})}},
            JoinConstraint{JoinConstraint::Using{names({"B", "a"})}});
  EXPECT_NE(JoinConstraint{JoinConstraint::Using{names({"a", "b"})}},
            JoinConstraint{JoinConstraint::Using{names({"a"})}});
}

// The tree nests a SELECT inside an expression, so the copy must go through owning pointers at
// more than one level.
TEST(SelectCopy, WholeStatementCopiesDeeply) {
  Select s = select_expr(Expr::Subquery{make_owned<Select>(select_expr(N("a")))}, from(table("t")));
  s.order_by.emplace();
  s.order_by->push_back(sorted(N("a")));
  Select copy = s;
  EXPECT_EQ(copy, s);
  EXPECT_NE(copy.body.select.get(), s.body.select.get());
  // Changing the copy makes the two unequal, and the text of s checked below shows that the change
  // did not reach it.
  inner_of(copy).where_clause = N("w");
  EXPECT_NE(copy, s);
  EXPECT_EQ(format(s), "SELECT (SELECT a) FROM t ORDER BY a");
}

// A default FromClause has no first item. format reports this by throwing std::logic_error instead
// of writing partial SQL, and the exact message is part of the check.
TEST(FromText, MissingFirstItemIsAnInternalFault) {
  FromClause broken;
  try {
    (void)format(broken);
    // Reached if format returns normally. FAIL then leaves the test at once.
    FAIL() << "no fault raised";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "FromClause select is mandatory per AST invariant");
  }
}

}  // namespace
}  // namespace quern_sqlite3_parser::parser::ast
