// Trees far deeper than the call stack could follow recursively: every
// operation on them must finish (and the tree must be released) without
// exhausting the stack, also under the sanitizers.

#include "build.hpp"
#include "quern_sqlite3_parser/parser/ast/debug.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quern_sqlite3_parser::parser::ast {
namespace {

using namespace test;

// Expression-to-expression nesting is walked with a work list, so its depth
// is not limited by the stack.
constexpr int kChain = 100000;
// Nesting through other node kinds (subqueries, function tails) needs
// written parentheses, which the parser accepts up to this depth.
constexpr int kParserDepth = 1000;

struct Shape {
  const char* what;
  std::function<Expr(Expr)> wrap;  // one more level around the tree
  int depth;
};

Expr one_deeper_subquery(Expr inner) { return Expr::Subquery{make_owned<Select>(select_expr(std::move(inner)))}; }

Expr one_deeper_filter(Expr inner) {
  FunctionTail tail;
  tail.filter_clause = own(std::move(inner));
  return Expr::FunctionCallStar{Id("count"), std::move(tail)};
}

Expr one_deeper_in_select(Expr inner) {
  return Expr::InSelect{own(N("x")), false, make_owned<Select>(select_expr(std::move(inner)))};
}

TEST(DeepTrees, EveryOperationCompletes) {
  const Shape shapes[] = {
      {"left-deep operator chain", [](Expr e) { return bin(std::move(e), Operator::Add, Num("1")); }, kChain},
      {"right-deep operator chain", [](Expr e) { return bin(Num("1"), Operator::Concat, std::move(e)); }, kChain},
      {"nested parentheses", [](Expr e) { return paren(std::move(e)); }, kChain},
      {"prefix operators", [](Expr e) { return Expr::unary(UnaryOperator::Not, std::move(e)); }, kChain},
      {"nested calls", [](Expr e) { return call("f", list(std::move(e), Num("2"))); }, kChain},
      {"postfix operators", [](Expr e) { return Expr::Collate{own(std::move(e)), "c"}; }, kChain},
      {"nested subqueries", one_deeper_subquery, kParserDepth},
      {"nested IN subqueries", one_deeper_in_select, kParserDepth},
      {"nested FILTER clauses", one_deeper_filter, kParserDepth},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
    Expr tree = N("leaf");
    for (int i = 0; i < shape.depth; ++i) tree = shape.wrap(std::move(tree));

    Expr copy = tree;
    EXPECT_TRUE(copy == tree);

    Expr other = N("other");
    for (int i = 0; i < shape.depth; ++i) other = shape.wrap(std::move(other));
    EXPECT_FALSE(other == tree);  // differs only at the bottom

    std::string text = format(tree);
    EXPECT_NE(text.find("leaf"), std::string::npos);
    EXPECT_EQ(display(copy), text);

    std::string dump = debug(tree);
    EXPECT_NE(dump.find("leaf"), std::string::npos);
    EXPECT_TRUE(debug(copy) == dump);

    copy = std::move(other);  // releases the old copy
  }
}

TEST(DeepTrees, LongUpsertChains) {
  Upsert chain(nullptr, make_owned<UpsertDo>(UpsertDo{UpsertDo::Nothing{}}));
  for (int i = 0; i < kChain; ++i)
    chain = Upsert(nullptr, make_owned<UpsertDo>(UpsertDo{UpsertDo::Nothing{}}), Owned<Upsert>(std::move(chain)));
  Upsert copy = chain;
  EXPECT_TRUE(copy == chain);
  std::string text = format(chain);
  EXPECT_EQ(text.size(), (kChain + 1) * std::string("ON CONFLICT DO NOTHING ").size() - 1);

  const std::string link = "Upsert { index: None, do_clause: Nothing, next: Some(";
  std::string want;
  for (int i = 0; i < kChain; ++i) want += link;
  want += "Upsert { index: None, do_clause: Nothing, next: None }";
  for (int i = 0; i < kChain; ++i) want += ") }";
  EXPECT_TRUE(debug(chain) == want);  // not EXPECT_EQ: a failure would print megabytes
}

}  // namespace
}  // namespace quern_sqlite3_parser::parser::ast
