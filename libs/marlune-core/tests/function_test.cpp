/*
 * Checks how a function name and an argument count are resolved to a Func, and how a Func is
 * turned back into its name. The resolved() helper flattens each outcome, success or error, into
 * one string, so that a table can cover many names. Later tests go through the scalar and math
 * enums to confirm that names lead back to the kinds they came from.
 */
#include "quern_core/function.hpp"

#include <gtest/gtest.h>

namespace quern_core {
namespace {

// Gives "Kind:name" for a function that was found and "error: message" for one that was not, so
// both fit the same table column.
std::string resolved(std::string_view name, std::size_t n) {
  auto r = Func::resolve_function(name, n);
  if (!r) return "error: " + r.error().message();
  const Func& f = *r;
  std::string kind;
  // The labels depend on the order of the alternatives in the variant, so reordering them there
  // means changing these numbers too.
  switch (f.repr().index()) {
    case 0: kind = "Agg"; break;
    case 1: kind = "Scalar"; break;
    case 2: kind = "Math"; break;
    case 3: kind = "Vector"; break;
    case 4: kind = "Json"; break;
    default: kind = "?"; break;
  }
  return kind + ":" + f.to_string();
}

TEST(FunctionCatalogue, Resolution) {
  struct Case {
    std::string_view name;
    std::size_t args;
    std::string want;
  };
  // The argument count can choose the function as well as reject it: max with one argument is the
  // aggregate, with two the scalar, with none an error. Names match by exact case, so COUNT is
  // unknown. Some entries accept counts without checking, such as json_group_object with 7.
  const Case cases[] = {
      {"count", 0, "Agg:count"},
      {"count", 1, "Agg:count"},
      {"count", 2, "error: Parse error: wrong number of arguments to function count()"},
      {"COUNT", 1, "error: Parse error: no such function: COUNT"},
      {"max", 0, "error: Parse error: wrong number of arguments to function max()"},
      {"max", 1, "Agg:max"},
      {"max", 2, "Scalar:max"},
      {"min", 3, "Scalar:min"},
      {"group_concat", 1, "Agg:group_concat"},
      {"group_concat", 2, "Agg:group_concat"},
      {"group_concat", 3, "error: Parse error: wrong number of arguments to function group_concat()"},
      {"string_agg", 1, "error: Parse error: wrong number of arguments to function string_agg()"},
      {"string_agg", 2, "Agg:string_agg"},
      {"avg", 2, "error: Parse error: wrong number of arguments to function avg()"},
      {"total", 1, "Agg:total"},
      {"sum", 0, "error: Parse error: wrong number of arguments to function sum()"},
      {"nullif", 1, "error: Parse error: no such function: nullif"},
      {"nullif", 2, "Scalar:nullif"},
      {"timediff", 1, "error: Parse error: wrong number of arguments to function timediff()"},
      {"timediff", 2, "Scalar:timediff"},
      {"json_group_object", 7, "Agg:json_group_object"},
      {"jsonb_patch", 2, "Json:jsonb_patch"},
      {"jsonb_replace", 3, "Json:jsonb_replace"},
      {"json_quote", 1, "Json:json_quote"},
      {"like", 2, "Scalar:like(2)"},
      {"octet_length", 9, "Scalar:octet_length"},
      {"sqlite_source_id", 0, "Scalar:sqlite_source_id"},
      {"log", 2, "Math:log"},
      {"trunc", 1, "Math:trunc"},
      {"vector_distance_cos", 2, "Vector:vector_distance_cos"},
      {"cast", 2, "error: Parse error: no such function: cast"},
      {"->", 2, "error: Parse error: no such function: ->"},
      {"quern_rename_table", 0, "error: Parse error: no such function: quern_rename_table"},
      {"", 0, "error: Parse error: no such function: "},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(c.name, c.args), c.want) << c.name << '/' << c.args;
}

TEST(FunctionCatalogue, CountKindsAndNames) {
  // count() and count(x) print the same name, so the table above cannot tell them apart; the
  // stored kind can.
  EXPECT_EQ(Func::resolve_function("count", 0)->get_if<AggFunc>()->kind, AggFunc::Count0);
  EXPECT_EQ(Func::resolve_function("count", 1)->get_if<AggFunc>()->kind, AggFunc::Count);
  // These kinds have printable names, yet cast and -> are not found by name in the table above.
  EXPECT_EQ(Func(ScalarFunc::Cast).to_string(), "cast");
  EXPECT_EQ(Func(JsonFunc::JsonArrowExtract).to_string(), "->");
  EXPECT_EQ(Func(JsonFunc::JsonArrowShiftExtract).to_string(), "->>");
  EXPECT_EQ(Func(AlterTableFunc::RenameColumn).to_string(), "quern_rename_column");
  EXPECT_EQ(Func(AggFunc{AggFunc::External, nullptr}).to_string(), "extension function");
  auto ext = std::make_shared<const ExternalFunc>(ExternalFunc{"uuid4_str", nullptr});
  EXPECT_EQ(Func(ext).to_string(), "uuid4_str");
  // Every scalar kind that has a name resolves back to itself.
  for (int i = 1; i <= static_cast<int>(ScalarFunc::Regexp); ++i) {
    const auto f = static_cast<ScalarFunc>(i);
    // Like prints as "like(2)", which is no name that resolves, so the plain name is used instead.
    const std::string_view name = f == ScalarFunc::Like ? "like" : to_string(f);
    // Two arguments suit the whole range: nullif and timediff accept no other count, and max or
    // min with one would resolve to the aggregate.
    auto r = Func::resolve_function(name, 2);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(*r, Func(f)) << name;
  }
  for (int i = 0; i <= static_cast<int>(MathFunc::Trunc); ++i) {
    const auto f = static_cast<MathFunc>(i);
    // One argument is passed even for pi and atan2, because resolving a math name does not check
    // its count; arity() reports that separately.
    EXPECT_EQ(*Func::resolve_function(to_string(f), 1), Func(f)) << to_string(f);
  }
}

// Log is the one checked here that takes one or two arguments, while Log10 takes exactly one.
TEST(FunctionCatalogue, MathArity) {
  EXPECT_EQ(arity(MathFunc::Pi), MathFuncArity::Nullary);
  EXPECT_EQ(arity(MathFunc::Atan2), MathFuncArity::Binary);
  EXPECT_EQ(arity(MathFunc::Power), MathFuncArity::Binary);
  EXPECT_EQ(arity(MathFunc::Log), MathFuncArity::UnaryOrBinary);
  EXPECT_EQ(arity(MathFunc::Log10), MathFuncArity::Unary);
}

}  // namespace
}  // namespace quern_core
