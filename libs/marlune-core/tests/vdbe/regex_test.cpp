/*
 * Tests Regex::compile and search in three ways: tables of patterns with the expected match or
 * error text, large inputs that have to finish, and seeded random patterns compared with
 * std::regex. A search may match anywhere in the text, so table patterns carry ^ and $ where the
 * whole text must be covered. Tests of matching go through search(), while tests of compile errors
 * and the comparison call compile directly because they inspect its result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "quern_core/vdbe/regex.hpp"

namespace quern_core::vdbe {
namespace {

// A pattern that does not compile records a failure and then yields false, so a case expecting no
// match cannot pass by accident.
bool search(std::string_view pattern, std::string_view text) {
  auto re = Regex::compile(pattern);
  EXPECT_TRUE(re.has_value()) << pattern << ": " << (re.has_value() ? "" : re.error());
  return re.has_value() && re->search(text);
}

TEST(Regex, Matching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  };
  // Literals are split before a "c" that follows a hex escape, because C++ would otherwise read
  // the c as one more hex digit. Texts are C strings, so none of them can contain a NUL byte.
  const std::vector<Case> cases = {
      {"b", "abc", true},
      {"^b", "abc", false},
      {"^abc$", "abc", true},
      {"^abc$", "abc\n", false},  // "$" is the very end
      {"^a.c$", "a\xC3\xA9" "c", true},  // "." is one character, not one byte
      {"^a..c$", "a\xC3\xA9" "c", false},
      {"^a.c$", "a\nc", false},
      {"^a.*c$", "a\rxyz c", true},
      {"", "", true},
      {"x*", "", true},
      {"^[a-c]+$", "abcab", true},
      {"^[a-c]+$", "abd", false},
      {"^[^a-c]$", "d", true},
      {"^[^a-c]$", "\n", true},
      {"^[]$", "a", false},
      {"^[^]$", "\n", true},
      // Classes of every character, however written, match any one of them.
      {"^a[^]*c$", "a\n\xFF\xF0\x9F\x98\x80" "c", true},
      {"^[\\s\\S]$", "\xF4\x8F\xBF\xBF", true},
      {"^[^]$", "", false},
      {"^[^][^]$", "\xC3\xA9", false},
      {"^[\\]x]$", "]", true},
      {"^[a\\-z]$", "-", true},
      {"^[a\\-z]$", "b", false},
      {"^[a-]$", "-", true},
      {"^[\\d_]+$", "12_3", true},
      {"^\\w+\\s\\W$", "ab_9 !", true},
      {"^[\\D]$", "5", false},
      {"\\$\\(\\)\\*\\+\\.\\?\\[\\]\\^\\{\\|\\}\\~\\#\\&\\-\\\\", "$()*+.?[]^{|}~#&-\\", true},
      {"^(ab|cd)+$", "abcdab", true},
      {"^(?:ab|cd)+$", "abca", false},
      {"^a{2,3}$", "aa", true},
      {"^a{2,3}$", "aaaa", false},
      {"^a{2,}$", "aaaaa", true},
      {"^a{2}$", "aaa", false},
      {"^a{,2}$", "a{,2}", true},  // no count: literal braces
      {"^x+?y$", "xxy", true},
      {"^(a*)*b$", "aaab", true},
      {"^(a|)*$", "aaa", true},
      {"\\bfoo\\b", "a foo b", true},
      {"\\bfoo\\b", "afoo", false},
      {"\\Boo", "foo", true},
      {"^\xE2\x82\xAC+$", "\xE2\x82\xAC\xE2\x82\xAC", true},
      {"^.$", "\xFF", true},  // an invalid byte is one character
  };
  for (const Case& c : cases) EXPECT_EQ(search(c.pattern, c.text), c.want) << c.pattern << " / " << c.text;
}

TEST(Regex, RejectedPatterns) {
  // An empty message marks a pattern that must compile. The count limit is pinned from both sides:
  // {1000} is accepted and {1001} is refused. Nesting multiplies, so four levels of {1000} ask for
  // 10^12 copies and fail on size, although each count is allowed.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"(", "missing ')'"},
      {"a)", "unmatched ')'"},
      {"[abc", "missing ']'"},
      {"[z-a]", "invalid range in character class"},
      {"*a", "nothing to repeat"},
      {"a**", "nothing to repeat"},
      {"^*", "nothing to repeat"},
      {"a{3,2}", "numbers out of order in {} quantifier"},
      {"a{1001}", "repetition count too large"},
      {"\\", "trailing backslash"},
      {"\\q", "unknown escape sequence"},
      {"(?i)a", "unsupported group syntax"},
      {"((((a{1000}){1000}){1000}){1000})", "pattern too large"},
      {"(){1000}(){1000}", ""},
  };
  for (const auto& [pattern, message] : cases) {
    auto re = Regex::compile(pattern);
    if (*message == '\0') {
      EXPECT_TRUE(re.has_value()) << pattern;
      continue;
    }
    // Has to be fatal, since the next line reads error(), which a successful compile does not
    // hold.
    ASSERT_FALSE(re.has_value()) << pattern;
    EXPECT_EQ(re.error(), message) << pattern;
  }
  // Group nesting is bounded somewhere from 200 to 299 levels; these two checks do not fix the
  // exact limit.
  EXPECT_FALSE(Regex::compile(std::string(300, '(') + std::string(300, ')')).has_value());
  EXPECT_TRUE(Regex::compile(std::string(200, '(') + std::string(200, ')')).has_value());
}

// Matching keeps no stack per character and never backtracks, so long texts
// and patterns that defeat backtracking engines finish.
TEST(Regex, LongTextsAndPathologicalPatterns) {
  const std::string long_text(1 << 20, 'a');
  EXPECT_TRUE(search("^(a|aa)*$", long_text));
  // With no b in the text, a backtracking engine would try every way of dividing the 5000 letters
  // between the two stars before giving up.
  EXPECT_FALSE(search("^(a*)*b$", std::string(5000, 'a')));
  EXPECT_TRUE(search("a$", long_text));
  EXPECT_FALSE(search("^b", long_text));
}

}  // namespace
}  // namespace quern_core::vdbe

namespace quern_core::vdbe {
namespace {

// Random small patterns checked against the standard library's ECMAScript
// engine, which agrees with ours on this syntax for texts without line
// breaks.
TEST(Regex, AgreesWithTheStandardEngineOnRandomPatterns) {
  // The fixed seed makes every run build the same patterns and texts, so a reported mismatch can
  // be reproduced.
  std::mt19937 rng(12345);
  const std::vector<std::string> atoms = {"a", "b", "c", ".", "[ab]", "[^a]", "[a-b]", "\\w", "\\d", "(a|b)", "(ab|c)", "()", "(a*)", "\\b"};
  // The empty entry appears three times in ten, so about 30% of the atoms that can take a
  // quantifier stay unrepeated.
  const std::vector<std::string> quantifiers = {"", "", "", "*", "+", "?", "{2}", "{1,2}", "{0,}", "*?"};
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string pattern;
    if (rng() % 4 == 0) pattern += '^';
    const int n = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) {
      const std::string& atom = atoms[rng() % atoms.size()];
      pattern += atom;
      // \b is an assertion that consumes nothing, so it is never given a quantifier.
      if (atom != "\\b") pattern += quantifiers[rng() % quantifiers.size()];
      // A bar after the last atom leaves an empty alternative, and ^ or $ then binds only to the
      // first or last alternative, so those cases are compared too.
      if (rng() % 8 == 0) pattern += '|';
    }
    if (rng() % 4 == 0) pattern += '$';
    auto ours = Regex::compile(pattern);
    std::optional<std::regex> theirs;
    try {
      // If the constructor throws, emplace leaves the optional empty, which is how a rejection by
      // the standard engine is recorded.
      theirs.emplace(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
    }
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << pattern;
    // Past the assertion both engines agree, so an empty optional means both refused the pattern
    // and there is nothing to search.
    if (!theirs) continue;
    for (int t = 0; t < 8; ++t) {
      std::string text;
      const int len = static_cast<int>(rng() % 7);
      for (int i = 0; i < len; ++i) text += "abc1 "[rng() % 5];
      EXPECT_EQ(ours->search(text), std::regex_search(text, *theirs)) << pattern << " / '" << text << "'";
      ++compared;
    }
  }
  // Guards against a run that passes by comparing almost nothing. At most 3000 * 8 = 24000
  // comparisons are possible, and exceeding 10000 takes at least 1251 patterns that compile.
  EXPECT_GT(compared, 10000);
}

}  // namespace
}  // namespace quern_core::vdbe
