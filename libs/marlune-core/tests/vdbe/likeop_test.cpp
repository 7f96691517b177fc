#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../functions/value_helpers.hpp"
#include "quern_core/vdbe/likeop.hpp"

namespace quern_core::vdbe {
namespace {

using namespace quern_core::testing;

std::vector<Register> regs(const std::vector<Value>& values) {
  std::vector<Register> out;
  for (const Value& v : values) out.push_back(Register{v});
  return out;
}

TEST(Likeop, ConcatAndChar) {
  struct Case {
    const char* what;
    Value (*fn)(std::span<const Register>);
    std::vector<Value> args;
    Value want;
  };
  const std::vector<Case> cases = {
      {"concat(1,NULL,'a',x'62',2.5)", exec_concat_strings, {I(1), N(), T("a"), B({0x62}), F(2.5)}, T("1ab2.5")},
      {"concat(NULL,NULL)", exec_concat_strings, {N(), N()}, T("")},
      {"concat()", exec_concat_strings, {}, T("")},
      {"concat_ws(',','a','b')", exec_concat_ws, {T(","), T("a"), T("b")}, T("a,b")},
      {"concat_ws(',',NULL,'a')", exec_concat_ws, {T(","), N(), T("a")}, T(",a")},
      {"concat_ws(',','a',NULL,'b')", exec_concat_ws, {T(","), T("a"), N(), T("b")}, T("a,,b")},
      {"concat_ws(',','a',x'62')", exec_concat_ws, {T(","), T("a"), B({0x62})}, T("a,")},
      {"concat_ws(NULL,'a')", exec_concat_ws, {N(), T("a")}, N()},
      {"concat_ws(x'2c','a')", exec_concat_ws, {B({0x2c}), T("a")}, N()},
      {"concat_ws(1,'a','b')", exec_concat_ws, {I(1), T("a"), T("b")}, T("a1b")},
      {"concat_ws()", exec_concat_ws, {}, N()},
      {"concat_ws(',')", exec_concat_ws, {T(",")}, T("")},
      {"char(72,105)", exec_char, {I(72), I(105)}, T("Hi")},
      {"char(8364)", exec_char, {I(8364)}, T("\xE2\x82\xAC")},
      {"char(0x10FFFF)", exec_char, {I(0x10FFFF)}, T("\xF4\x8F\xBF\xBF")},
      {"char(-191, 0xD800, 0x110000)", exec_char, {I(-191), I(0xD800), I(0x110000)},
       T("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
      {"char('72',NULL,72.0)", exec_char, {T("72"), N(), F(72.0)}, T("")},
      {"char(233)", exec_char, {I(233)}, T("\xC3\xA9")},
  };
  for (const Case& c : cases) {
    const auto r = regs(c.args);
    EXPECT_TRUE(Same(c.fn(r), c.want)) << c.what;
  }
}

TEST(Likeop, RegexEscaping) {
  std::string p;
  for (char32_t c : U"a#$&()*+-.?[\\]^{|}~\u00e9") push_char_to_regex_pattern(c, p);
  EXPECT_EQ(p, std::string("a\\#\\$\\&\\(\\)\\*\\+\\-\\.\\?\\[\\\\\\]\\^\\{\\|\\}\\~\xC3\xA9") + std::string(1, '\0'));
}

struct MatchCase {
  std::vector<Value> args;  // pattern, text[, escape]
  Value want;
};

TEST(Likeop, Like) {
  const std::vector<MatchCase> cases = {
      {{T("abc"), T("ABC")}, I(1)},
      {{T("a%b"), T("a\nb")}, I(1)},
      {{T("a_"), T("abc")}, I(0)},
      {{T("a.c"), T("a.c")}, I(1)},
      {{T("a.c"), T("abc")}, I(0)},
      {{T("1%"), I(123)}, I(1)},
      {{T("a"), N()}, N()},
      {{N(), T("a")}, N()},
      {{T("10!%"), T("10%"), T("!")}, I(1)},
      {{T("10!%"), T("100"), T("!")}, I(0)},
      {{T("a%%"), T("a%"), T("%")}, I(1)},   // '%' as the escape
      {{T("a%%"), T("ab"), T("%")}, I(0)},
      {{T("a__"), T("a_"), T("_")}, I(1)},
      {{T("ab!"), T("ab"), T("!")}, I(1)},    // a trailing escape is dropped
      {{T("!A%"), T("abc"), T("!")}, I(1)},   // escaped letters still ignore case
      {{T("\xC3\xA9!_"), T("\xC3\x89_"), T("!")}, I(1)},
      {{T("a"), T("a"), N()}, N()},
      {{T("1!%"), T("1%"), I(1)}, I(0)},      // a one-digit number escape
      {{T("11%"), T("1%"), I(1)}, I(1)},
  };
  LikeCache cache;
  for (const MatchCase& c : cases) {
    const auto r = regs(c.args);
    for (LikeCache* k : {static_cast<LikeCache*>(nullptr), &cache}) {
      auto got = exec_like_function(r, k);
      ASSERT_TRUE(got.has_value()) << c.args[0].debug();
      EXPECT_TRUE(Same(*got, c.want)) << c.args[0].debug() << " / " << c.args[1].debug();
    }
  }
  for (const Value& escape : {T("ab"), T(""), I(12), B({1, 2})}) {
    auto got = exec_like_function(regs({T("a"), T("a"), escape}), nullptr);
    ASSERT_FALSE(got.has_value()) << escape.debug();
    EXPECT_EQ(got.error().kind(), QuernError::Constraint);
    EXPECT_EQ(got.error().text(), "ESCAPE expression must be a single character");
  }
  auto e = construct_like_escape_arg(T("\xC3\xA9"));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, U'\u00e9');
}

TEST(Likeop, Glob) {
  const std::vector<MatchCase> cases = {
      {{T("a*"), T("abc")}, I(1)},
      {{T("a*"), T("Abc")}, I(0)},
      // "*" and "?" cross line feeds, as "%" and "_" do.
      {{T("a*b"), T("a\nb")}, I(1)},
      {{T("a?c"), T("a\nc")}, I(1)},
      {{T("*"), T("\n\n")}, I(1)},
      {{T("a?c"), T("a\xC3\xA9" "c")}, I(1)},
      {{T("a?c"), T("a\xFF" "c")}, I(1)},
      {{T("[a-c]"), T("b")}, I(1)},
      {{T("[^a-c]"), T("b")}, I(0)},
      {{T("[^a-c]"), T("d")}, I(1)},
      {{T("[]x]"), T("]")}, I(1)},
      {{T("[^]x]"), T("]")}, I(0)},
      {{T("[^]x]"), T("y")}, I(1)},
      {{T("[-a]"), T("-")}, I(1)},
      {{T("[a-]"), T("-")}, I(1)},
      {{T("[.]"), T("x")}, I(0)},
      {{T("a.c"), T("abc")}, I(0)},
      {{T("(a|b)+"), T("(a|b)+")}, I(1)},
      {{T("\\d"), T("\\d")}, I(1)},
      {{T("[abc"), T("a")}, I(0)},
      {{T("["), T("[")}, I(0)},
      {{T("[^"), T("x")}, I(0)},
      {{T("[z-a]"), T("x")}, I(0)},
      {{T("1*"), I(12)}, I(1)},
      {{N(), T("a")}, N()},
      {{T("*"), N()}, N()},
  };
  RegexMap cache;
  for (const MatchCase& c : cases) {
    const auto r = regs(c.args);
    for (RegexMap* k : {static_cast<RegexMap*>(nullptr), &cache})
      EXPECT_TRUE(Same(exec_glob_function(r, k), c.want)) << c.args[0].debug() << " / " << c.args[1].debug();
  }
  // Patterns that do not compile are never cached.
  EXPECT_EQ(cache.find("[abc"), nullptr);
  EXPECT_EQ(cache.find("[z-a]"), nullptr);
  EXPECT_NE(cache.find("a*"), nullptr);

  auto unclosed = construct_glob_regex("a[bc");
  ASSERT_FALSE(unclosed.has_value());
  EXPECT_EQ(unclosed.error().kind(), QuernError::Constraint);
  EXPECT_EQ(unclosed.error().text(), "blob pattern is not closed");
}

TEST(Likeop, Regexp) {
  const std::vector<MatchCase> cases = {
      {{T("b"), T("abc")}, I(1)},
      {{T("^b"), T("abc")}, I(0)},
      {{T("^[0-9]+$"), I(123)}, I(1)},
      {{T("^1\\.5$"), F(1.5)}, I(1)},
      {{T("x"), N()}, N()},
  };
  RegexMap cache;
  for (const MatchCase& c : cases) {
    const auto r = regs(c.args);
    for (RegexMap* k : {static_cast<RegexMap*>(nullptr), &cache}) {
      auto got = exec_regexp_function(r, k);
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(Same(*got, c.want)) << c.args[0].debug() << " / " << c.args[1].debug();
    }
  }
  auto bad = exec_regexp_function(regs({T("("), T("x")}), &cache);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), QuernError::Constraint);
  EXPECT_EQ(bad.error().text(), "invalid REGEXP pattern: missing ')'");
  EXPECT_EQ(cache.find("("), nullptr);
  EXPECT_EQ(cache.size(), 4u);  // the NULL text never compiled "x"
}

// A cached pattern is compiled once and answers for every later text.
TEST(Likeop, CachedPatternsAreReused) {
  RegexMap cache;
  EXPECT_TRUE(exec_glob(&cache, "a*", "ab"));
  const Regex* first = cache.find("a*");
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(exec_glob(&cache, "a*", "b"));
  EXPECT_EQ(cache.find("a*"), first);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(Likeop, NonValueRegisterIsAnInternalFault) {
  std::vector<Register> r{Register{T("a")}, Register{ImmutableRecord()}};
  EXPECT_THROW((void)exec_glob_function(r, nullptr), InternalFault);
  EXPECT_THROW((void)exec_concat_strings(r), InternalFault);
}

}  // namespace
}  // namespace quern_core::vdbe
