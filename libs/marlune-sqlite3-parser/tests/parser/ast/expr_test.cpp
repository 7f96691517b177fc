/*
 * Checks three things about expression trees built by hand: the SQL text they print, when two of
 * them are equal, and what copying and moving do to them. The text and equality tests collect rows
 * in a vector through a local add lambda and then run one loop over it. The copy tests reach into
 * the nodes with get_if to compare addresses and change parts. Nothing here goes through the
 * parser, so shapes such as bound columns can be covered too.
 */
#include "build.hpp"

#include <gtest/gtest.h>

namespace quern_sqlite3_parser::parser::ast {
namespace {

using namespace test;

Expr qualified(const char* t, const char* c) { return Expr::Qualified{Name(t), Name(c)}; }
// A nullopt list and an empty vector are different values here. The first prints as x IN (), and
// the equality test expects the two to be unequal.
Expr in_list(Expr lhs, bool n, std::optional<std::vector<Expr>> rhs) {
  return Expr::InList{own(std::move(lhs)), n, std::move(rhs)};
}
// Leaving esc null means there is no ESCAPE clause.
Expr like(Expr lhs, bool n, LikeOperator op, Expr rhs, Owned<Expr> esc = nullptr) {
  return Expr::Like{own(std::move(lhs)), n, op, own(std::move(rhs)), std::move(esc)};
}
Expr var(const char* v) { return Expr::Variable{v}; }
Expr cast(Expr e, std::optional<Type> t) { return Expr::Cast{own(std::move(e)), std::move(t)}; }
Expr star_call(const char* f, std::optional<FunctionTail> tail = std::nullopt) {
  return Expr::FunctionCallStar{Id(f), std::move(tail)};
}
// The two overloads build different SQL: a Window gives OVER (...), a name gives OVER w. Both
// leave the filter null, so a test that wants FILTER sets it afterwards.
FunctionTail over(Window w) { return FunctionTail{nullptr, make_owned<Over>(Over{std::move(w)})}; }
FunctionTail over(const char* name) { return FunctionTail{nullptr, make_owned<Over>(Over{Name(name)})}; }
// The call must hold an Expr::FunctionCall, because the pointer from get_if is used unchecked. A
// count(*) is another node type and takes its tail through star_call instead.
Expr with_tail(Expr call_expr, FunctionTail t) {
  call_expr.get_if<Expr::FunctionCall>()->filter_over = std::move(t);
  return call_expr;
}
Expr column(std::optional<std::size_t> db, std::uint64_t t, std::size_t c) {
  return Expr::Column{db, TableReferenceId{t}, c, false};
}

// The expected texts fix the spacing: one space between most tokens, one between a function name
// and its parenthesis, and none around the dots of a qualified name.
TEST(ExprText, PrintsBackAsCanonicalSql) {
  struct Case {
    Expr e;
    const char* want;
  };
  std::vector<Case> cases;
  auto add = [&cases](Expr e, const char* want) { cases.push_back({std::move(e), want}); };

  // The parentheses come from an explicit node made by paren(). The next row nests the product on
  // the right of the sum and prints without any.
  add(bin(paren(bin(N("a"), Operator::Add, N("b"))), Operator::Multiply, N("c")), "(a + b) * c");
  add(bin(N("a"), Operator::Add, bin(N("b"), Operator::Multiply, N("c"))), "a + b * c");
  add(Expr::FunctionCall{Id("count"), Distinctness::Distinct, list(N("x")), std::nullopt, std::nullopt},
      "count (DISTINCT x)");
  add(star_call("count"), "count (*)");
  add(call("f", {}), "f ()");
  // An absent argument list prints the same as the empty one in the row above.
  add(Expr::FunctionCall{Id("f"), std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "f ()");
  // Symbol operators get a space before their operand just as NOT does, so the minus gives "- 5".
  add(Expr::unary(UnaryOperator::Negative, Num("5")), "- 5");
  add(Expr::unary(UnaryOperator::Not, N("x")), "NOT x");
  add(Expr::unary(UnaryOperator::BitwiseNot, N("x")), "~ x");
  add(bin(N("x"), Operator::IsNot, N("y")), "x IS NOT y");
  add(qualified("t", "c"), "t.c");
  add(Expr::DoublyQualified{Name("main"), Name("t"), Name("c")}, "main.t.c");
  add(Expr::Between{own(N("x")), true, own(Num("1")), own(Num("10"))}, "x NOT BETWEEN 1 AND 10");
  add(in_list(N("x"), true, list(Num("1"), Num("2"))), "x NOT IN (1, 2)");
  add(in_list(N("x"), false, std::nullopt), "x IN ()");
  // Without arguments a table name stands alone after IN; with them it prints like a call, as in
  // the next row.
  add(Expr::InTable{own(N("x")), false, QualifiedName::single(Name("f")), std::nullopt}, "x IN f");
  add(Expr::InTable{own(N("x")), true, QualifiedName{Name("main"), Name("f"), std::nullopt}, list(Num("1"))},
      "x NOT IN main.f (1)");
  add(cast(N("x"), Type{"INTEGER", std::nullopt}), "CAST (x AS INTEGER)");
  add(cast(N("x"), std::nullopt), "CAST (x AS)");
  // The second size is null here, so one number prints; with both set, the next row gives (10, 2).
  add(cast(N("x"), Type{"VARCHAR", TypeSize{own(Num("10")), nullptr}}), "CAST (x AS VARCHAR (10))");
  add(cast(N("x"), Type{"DECIMAL", TypeSize{own(Num("10")), own(Num("2"))}}), "CAST (x AS DECIMAL (10, 2))");
  add(cast(N("x"), Type{"UNSIGNED BIG INT", std::nullopt}), "CAST (x AS UNSIGNED BIG INT)");
  add(Expr::Raise{ResolveType::Abort, own(Str("'no'"))}, "RAISE (ABORT, 'no')");
  add(Expr::Raise{ResolveType::Ignore, nullptr}, "RAISE (IGNORE)");
  {
    // The WHEN pairs are appended after the node is made. This first CASE has a base and an ELSE;
    // the second leaves both null, and neither may leave a trace in the text.
    Expr::Case c{own(N("x")), {}, own(Str("'b'"))};
    c.when_then_pairs.emplace_back(Num("1"), Str("'a'"));
    add(std::move(c), "CASE x WHEN 1 THEN 'a' ELSE 'b' END");
    Expr::Case d{nullptr, {}, nullptr};
    d.when_then_pairs.emplace_back(N("p"), Num("1"));
    d.when_then_pairs.emplace_back(N("q"), Num("2"));
    add(std::move(d), "CASE WHEN p THEN 1 WHEN q THEN 2 END");
  }
  add(like(N("x"), true, LikeOperator::Like, Str("'a%'"), own(Str("'x'"))), "x NOT LIKE 'a%' ESCAPE 'x'");
  add(like(N("x"), false, LikeOperator::Glob, Str("'a*'")), "x GLOB 'a*'");
  add(like(N("x"), false, LikeOperator::Match, Str("'a'")), "x MATCH 'a'");
  add(like(N("x"), true, LikeOperator::Regexp, Str("'a'")), "x NOT REGEXP 'a'");
  // A question mark is put in front unless the name starts with a colon, at sign, dollar or hash.
  // So "7" prints as ?7 and "abc" as ?abc, while an empty name prints as the bare question mark.
  add(var(""), "?");
  add(var("7"), "?7");
  add(var(":name"), ":name");
  add(var("@a"), "@a");
  add(var("$a"), "$a");
  add(var("#a"), "#a");
  add(var("abc"), "?abc");
  add(Expr::Collate{own(N("x")), "nocase"}, "x COLLATE nocase");
  add(Expr::IsNull{own(N("x"))}, "x ISNULL");
  add(Expr::NotNull{own(N("x"))}, "x NOTNULL");
  // A bound column prints as nothing. Inside an operator the other parts remain, without a leading
  // space, so column + x gives "+ x". The row id below behaves the same way.
  add(column(std::nullopt, 0, 1), "");
  add(bin(column(0, 1, 2), Operator::Add, N("x")), "+ x");
  add(bin(Expr::RowId{std::nullopt, TableReferenceId{3}}, Operator::Equals, Num("1")), "= 1");
  // No space is expected after a blob; its closing quote already ends the token.
  add(bin(bin(N("x"), Operator::Equals, Expr::literal(Literal::blob("0aF1"))), Operator::And, N("y")),
      "x = X'0aF1'AND y");
  add(bin(N("x"), Operator::ArrowRight, Str("'$.a'")), "x -> '$.a'");
  add(bin(N("x"), Operator::ArrowRightShift, Str("'$.a'")), "x ->> '$.a'");
  add(Str("'it''s'"), "'it''s'");
  add(Num("1e3"), "1e3");
  add(Expr::literal(Literal::null()), "NULL");
  add(Expr::literal(Literal{Literal::Kind::CurrentTimestamp, {}}), "CURRENT_TIMESTAMP");
  add(Expr::literal(Literal::keyword("ON")), "ON");
  add(Expr::id("rowid"), "rowid");
  add(N("\"my col\""), "\"my col\"");
  // An empty name has to print as a quoted empty identifier, or the expression would have no text
  // at all.
  add(N(""), "\"\"");
  add(Expr::parenthesized(list(N("a"), N("b"))), "(a, b)");
  add(Expr::Exists{make_owned<Select>(select_expr(Num("1")))}, "EXISTS (SELECT 1)");
  add(Expr::Subquery{make_owned<Select>(select_expr(Num("1")))}, "(SELECT 1)");
  add(Expr::InSelect{own(N("x")), true, make_owned<Select>(select_expr(Num("1")))}, "x NOT IN (SELECT 1)");
  {
    // ORDER BY belongs to the call itself and prints inside the argument parentheses, unlike the
    // FILTER and OVER parts tested below.
    std::vector<SortedColumn> ob;
    ob.push_back(sorted(N("y"), SortOrder::Desc));
    add(Expr::FunctionCall{Id("group_concat"), std::nullopt, list(N("x")), std::move(ob), std::nullopt},
        "group_concat (x ORDER BY y DESC)");
  }
  for (const auto& c : cases) EXPECT_EQ(format(c.e), c.want);
}

TEST(ExprText, FunctionTails) {
  struct Case {
    Expr e;
    const char* want;
  };
  std::vector<Case> cases;
  auto add = [&cases](Expr e, const char* want) { cases.push_back({std::move(e), want}); };

  {
    // The filter is set after the window name, yet FILTER prints before OVER, because the order
    // comes from the printer and not from the assignments.
    FunctionTail t = over("w");
    t.filter_clause = own(bin(N("x"), Operator::Greater, Num("0")));
    add(star_call("count", std::move(t)), "count (*) FILTER (WHERE x > 0) OVER w");
  }
  {
    Window w;
    w.partition_by = list(N("a"), N("b"));
    // The optional has to be engaged with an empty vector before anything is pushed through it.
    w.order_by.emplace();
    w.order_by->push_back(sorted(N("c"), SortOrder::Desc));
    // Having an end bound is what selects the BETWEEN ... AND form. A default FrameBound prints as
    // CURRENT ROW.
    w.frame_clause =
        FrameClause{FrameMode::Rows, FrameBound::preceding(Num("1")), FrameBound{}, FrameExclude::Ties};
    add(with_tail(call("sum", list(N("x"))), over(std::move(w))),
        "sum (x) OVER (PARTITION BY a, b ORDER BY c DESC ROWS BETWEEN 1 PRECEDING AND CURRENT ROW EXCLUDE TIES)");
  }
  {
    Window w;
    w.base = Name("w");
    w.order_by.emplace();
    w.order_by->push_back(sorted(N("c")));
    add(with_tail(call("f", {}), over(std::move(w))), "f () OVER (w ORDER BY c)");
  }
  // A present but empty window still prints OVER (). Compare the empty FunctionTail further down,
  // which adds no text.
  add(with_tail(call("f", {}), over(Window{})), "f () OVER ()");
  {
    Window w;
    w.base = Name("w");
    // With no end bound the frame prints its start alone, without BETWEEN.
    w.frame_clause = FrameClause{FrameMode::Rows, FrameBound{FrameBound::Kind::UnboundedPreceding, nullptr},
                                 std::nullopt, std::nullopt};
    add(with_tail(call("f", {}), over(std::move(w))), "f () OVER (w ROWS UNBOUNDED PRECEDING)");
  }
  {
    Window w;
    w.frame_clause = FrameClause{FrameMode::Range, FrameBound{FrameBound::Kind::UnboundedPreceding, nullptr},
                                 FrameBound{FrameBound::Kind::UnboundedFollowing, nullptr}, std::nullopt};
    add(with_tail(call("f", {}), over(std::move(w))),
        "f () OVER (RANGE BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)");
  }
  {
    Window w;
    w.frame_clause = FrameClause{FrameMode::Groups, FrameBound::following(bin(Num("2"), Operator::Add, Num("3"))),
                                 std::nullopt, FrameExclude::NoOthers};
    add(with_tail(call("f", {}), over(std::move(w))), "f () OVER (GROUPS 2 + 3 FOLLOWING EXCLUDE NO OTHERS)");
  }
  add(with_tail(call("f", {}), FunctionTail{}), "f ()");
  for (const auto& c : cases) EXPECT_EQ(format(c.e), c.want);

  // For this type the two functions differ: format gives the bare words and display puts EXCLUDE
  // in front.
  const std::pair<FrameExclude, const char*> excludes[] = {{FrameExclude::NoOthers, "NO OTHERS"},
                                                          {FrameExclude::CurrentRow, "CURRENT ROW"},
                                                          {FrameExclude::Group, "GROUP"},
                                                          {FrameExclude::Ties, "TIES"}};
  for (auto [x, sql] : excludes) {
    EXPECT_EQ(format(x), sql);
    EXPECT_EQ(display(x), std::string("EXCLUDE ") + sql);
  }
  EXPECT_EQ(display(FrameMode::Groups), "GROUPS");
  EXPECT_EQ(display(FrameMode::Range), "RANGE");
}

TEST(ExprText, OperatorsAndLiteralsHaveSqlAndDisplayTexts) {
  struct Case {
    Operator op;
    const char* sql;
    const char* shown;
  };
  // In this table the texts differ for NotEquals alone, which is <> in SQL and != for display.
  const Case cases[] = {
      {Operator::Add, "+", "+"},          {Operator::And, "AND", "AND"},
      {Operator::ArrowRight, "->", "->"}, {Operator::ArrowRightShift, "->>", "->>"},
      {Operator::BitwiseAnd, "&", "&"},   {Operator::BitwiseOr, "|", "|"},
      {Operator::BitwiseNot, "~", "~"},   {Operator::Concat, "||", "||"},
      {Operator::Equals, "=", "="},       {Operator::Divide, "/", "/"},
      {Operator::Greater, ">", ">"},      {Operator::GreaterEquals, ">=", ">="},
      {Operator::Is, "IS", "IS"},         {Operator::IsNot, "IS NOT", "IS NOT"},
      {Operator::LeftShift, "<<", "<<"},  {Operator::Less, "<", "<"},
      {Operator::LessEquals, "<=", "<="}, {Operator::Modulus, "%", "%"},
      {Operator::Multiply, "*", "*"},     {Operator::NotEquals, "<>", "!="},
      {Operator::Or, "OR", "OR"},         {Operator::RightShift, ">>", ">>"},
      {Operator::Subtract, "-", "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format(c.op), c.sql);
    EXPECT_EQ(display(c.op), c.shown);
  }
  EXPECT_EQ(display(UnaryOperator::Negative), "-");
  EXPECT_EQ(display(LikeOperator::Regexp), "REGEXP");
  // A blob literal taken alone has an upper-case X from format and a lower-case x from display.
  EXPECT_EQ(format(Literal::blob("0aF1")), "X'0aF1'");
  EXPECT_EQ(display(Literal::blob("0aF1")), "x'0aF1'");
  EXPECT_EQ(display(Literal::string("'a'")), "'a'");
  EXPECT_EQ(display(Literal{Literal::Kind::CurrentDate, {}}), "CURRENT_DATE");
  EXPECT_EQ(display(Literal::null()), "NULL");
}

// For a whole expression display has to equal the SQL text, so the blob keeps the upper-case X
// here although a lone literal displays it in lower case.
TEST(ExprText, DisplayMatchesTheSqlText) {
  Expr e = bin(call("f", list(N("a"))), Operator::Concat, Expr::literal(Literal::blob("00")));
  EXPECT_EQ(display(e), "f (a) || X'00'");
  EXPECT_EQ(display(e), format(e));
}

// Names compare without regard to case or quoting style, so "Abc" equals abc. Function names,
// collations, type names, variables and literals compare by their exact text. Nothing is
// simplified first: 1.0 is not 1, a + b is not b + a, and added parentheses make a different tree.
TEST(ExprEquality, StructuralWithNameRulesOnlyForNames) {
  struct Case {
    const char* what;
    Expr a;
    Expr b;
    bool equal;
  };
  std::vector<Case> cases;
  auto add = [&cases](const char* what, Expr a, Expr b, bool eq) {
    cases.push_back({what, std::move(a), std::move(b), eq});
  };
  add("quoted and bare names", N("\"Abc\""), N("abc"), true);
  add("bracketed qualified names", qualified("[T]", "c"), qualified("t", "\"C\""), true);
  add("function names are byte for byte", call("count", list(N("x"))), call("COUNT", list(N("x"))), false);
  add("star calls too", star_call("count"), star_call("COUNT"), false);
  add("collation names are byte for byte", Expr::Collate{own(N("x")), "nocase"},
      Expr::Collate{own(N("x")), "NOCASE"}, false);
  add("numbers by text", Num("1.0"), Num("1"), false);
  add("numbers by text, same", Num("1e3"), Num("1e3"), true);
  add("string literals by case", Str("'abc'"), Str("'ABC'"), false);
  add("no normalisation of parentheses", bin(N("x"), Operator::Equals, Num("1")),
      paren(bin(N("x"), Operator::Equals, Num("1"))), false);
  add("no commutation", bin(N("a"), Operator::Add, N("b")), bin(N("b"), Operator::Add, N("a")), false);
  add("deep equal", bin(N("a"), Operator::Add, paren(bin(N("B"), Operator::Multiply, Num("2")))),
      bin(N("A"), Operator::Add, paren(bin(N("b"), Operator::Multiply, Num("2")))), true);
  add("operators differ", bin(N("a"), Operator::Add, N("b")), bin(N("a"), Operator::Subtract, N("b")), false);
  add("type names byte for byte", cast(N("x"), Type{"INT", std::nullopt}), cast(N("x"), Type{"int", std::nullopt}),
      false);
  add("type sizes compared", cast(N("x"), Type{"T", TypeSize{own(Num("1")), nullptr}}),
      cast(N("x"), Type{"T", TypeSize{own(Num("1")), own(Num("2"))}}), false);
  add("variables byte for byte", var(":a"), var(":A"), false);
  // Both sides stand for an empty list, but absent and present-but-empty count as different, as
  // with PARTITION BY further down.
  add("absent and empty IN list", in_list(N("x"), false, std::nullopt), in_list(N("x"), false, list()), false);
  add("NOT flag", in_list(N("x"), false, list(Num("1"))), in_list(N("x"), true, list(Num("1"))), false);
  add("list lengths", Expr::parenthesized(list(N("a"))), Expr::parenthesized(list(N("a"), N("b"))), false);
  add("optional escape", like(N("x"), false, LikeOperator::Like, N("y")),
      like(N("x"), false, LikeOperator::Like, N("y"), own(N("z"))), false);
  add("bound columns", column(0, 1, 2), column(0, 1, 2), true);
  add("bound columns: database", column(std::nullopt, 1, 2), column(0, 1, 2), false);
  add("bound columns: position", column(0, 1, 2), column(0, 1, 3), false);
  add("window names ignore quoting", with_tail(call("f", {}), over("w")), with_tail(call("f", {}), over("\"W\"")),
      true);
  {
    // OVER w and OVER (w) mention the same window, but one holds a name and the other a Window
    // with a base.
    Window base;
    base.base = Name("w");
    add("named window is not an inline one", with_tail(call("f", {}), over("w")),
        with_tail(call("f", {}), over(std::move(base))), false);
  }
  {
    Window rows, range;
    rows.frame_clause = FrameClause{FrameMode::Rows, FrameBound{}, std::nullopt, std::nullopt};
    range.frame_clause = FrameClause{FrameMode::Range, FrameBound{}, std::nullopt, std::nullopt};
    add("frame modes", with_tail(call("f", {}), over(std::move(rows))),
        with_tail(call("f", {}), over(std::move(range))), false);
  }
  {
    Window absent, empty;
    empty.partition_by.emplace();
    add("absent and empty PARTITION BY", with_tail(call("f", {}), over(std::move(absent))),
        with_tail(call("f", {}), over(std::move(empty))), false);
  }
  // The name rules also apply inside a subquery: a and [A] match.
  add("subqueries compared structurally", Expr::Subquery{make_owned<Select>(select_expr(N("a")))},
      Expr::Subquery{make_owned<Select>(select_expr(N("[A]")))}, true);
  add("subqueries that differ", Expr::Subquery{make_owned<Select>(select_expr(N("a")))},
      Expr::Subquery{make_owned<Select>(select_expr(N("b")))}, false);

  // Each pair is compared both ways round, so an equality that depends on the order of its
  // operands fails.
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    EXPECT_EQ(c.b == c.a, c.equal) << c.what;
  }
}

TEST(ExprCopy, DeepCopyIsEqualAndSharesNothing) {
  FunctionTail tail = over("w");
  tail.filter_clause = own(N("flag"));
  // The tree puts owned parts in varied places: a subquery under ELSE, a call with FILTER and OVER
  // inside a WHEN pair, and a list on the right of the OR.
  Expr::Case kase{own(N("k")), {}, own(Expr::Subquery{make_owned<Select>(select_expr(N("s")))})};
  kase.when_then_pairs.emplace_back(Num("1"), with_tail(call("f", list(N("a"), Num("2"))), std::move(tail)));
  Expr source = bin(std::move(kase), Operator::Or, in_list(N("x"), false, list(Num("1"))));

  Expr copy = source;
  EXPECT_EQ(copy, source);
  EXPECT_EQ(format(copy), format(source));

  auto* src_case = source.get_if<Expr::Binary>()->lhs->get_if<Expr::Case>();
  auto* dst_case = copy.get_if<Expr::Binary>()->lhs->get_if<Expr::Case>();
  // Both pointers are used below, so the test has to stop here if either is null.
  ASSERT_NE(src_case, nullptr);
  ASSERT_NE(dst_case, nullptr);
  // Equal text would not reveal a shared node, so addresses are compared at three depths: the
  // CASE, its ELSE expression and the SELECT within that.
  EXPECT_NE(src_case, dst_case);
  EXPECT_NE(src_case->else_expr.get(), dst_case->else_expr.get());
  EXPECT_NE(src_case->else_expr->get_if<Expr::Subquery>()->select.get(),
            dst_case->else_expr->get_if<Expr::Subquery>()->select.get());

  // Changing the copy leaves the source as it was.
  const std::string before = format(source);
  // This changes the FILTER deep in a WHEN pair, and the line after it the CASE base. If the copy
  // shared either node, the source text would change as well.
  dst_case->when_then_pairs[0].second.get_if<Expr::FunctionCall>()->filter_over->filter_clause = own(N("other"));
  *dst_case->base = N("changed");
  EXPECT_NE(copy, source);
  EXPECT_EQ(format(source), before);

  // Assignment from a copy replaces the whole tree.
  copy = source;
  // The assignment replaced the copy's tree, so dst_case must not be used from here on.
  EXPECT_EQ(copy, source);
}

TEST(ExprCopy, MoveAssignFromADescendant) {
  Expr e = bin(paren(bin(N("a"), Operator::Add, N("b"))), Operator::Multiply, N("c"));
  // Replace the tree by its own left operand's inner expression.
  Expr& inner = e.get_if<Expr::Binary>()->lhs->get_if<Expr::Parenthesized>()->exprs[0];
  // The source lives inside the tree being overwritten. The assignment must take its value out
  // before the old tree is released, or it would read a destroyed node. Afterwards inner no longer
  // refers to a usable expression.
  e = std::move(inner);
  EXPECT_EQ(format(e), "a + b");
}

}  // namespace
}  // namespace quern_sqlite3_parser::parser::ast
