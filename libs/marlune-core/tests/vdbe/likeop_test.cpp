/*
 * Exercises the SQL text functions, from concatenation and char to LIKE, GLOB and REGEXP, with
 * tables of arguments and expected values. Arguments are wrapped in registers, the form in which
 * the functions take them. The pattern tables run every row once without a cache and once with a
 * cache shared by the whole table, so a remembered pattern has to answer like a fresh one. LIKE is
 * also compared with the Unicode case-folding table, and GLOB is tried with patterns of tens of
 * thousands of characters. Failures are checked as well: bad escapes, patterns that do not compile
 * and registers that hold no value.
 */
#include <gtest/gtest.h>

#include <locale.h>
#include <wctype.h>

#include <cwctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../engine/random_sql_check.hpp"
#include "../functions/value_helpers.hpp"
#include "quern_core/vdbe/likeop.hpp"

namespace quern_core::vdbe {
namespace {

using namespace quern_core::testing;

// The functions receive a span over these registers, so the returned vector has to stay alive
// until the call is over.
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
  // NULL and blobs are treated differently by each function. concat leaves NULL out and takes a
  // blob as text. concat_ws keeps an empty field for either, so 'a', NULL, 'b' becomes a,,b, and
  // it returns NULL when the separator itself is NULL, a blob or missing. char skips arguments
  // that are not integers and writes U+FFFD for numbers that are not valid code points, such as
  // the surrogate 0xD800.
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
  // A range-for over a string literal also visits its terminating zero, so the pattern ends in a
  // NUL byte. It is appended separately because a NUL inside the literal would end the std::string
  // early.
  EXPECT_EQ(p, std::string("a\\#\\$\\&\\(\\)\\*\\+\\-\\.\\?\\[\\\\\\]\\^\\{\\|\\}\\~\xC3\xA9") + std::string(1, '\0'));
}

// Shared by the LIKE, GLOB and REGEXP tables. Rows with a NULL argument expect NULL, not 0.
struct MatchCase {
  std::vector<Value> args;  // pattern, text[, escape]
  Value want;
};

TEST(Likeop, Like) {
  // With the escape given as the number 1, the pattern 1!% means a literal ! and then anything,
  // which the text 1% does not begin with. The pattern 11% means a literal 1 and then anything, so
  // it matches.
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
    // The cache outlives the row, so an entry left by an earlier row, such as the first a.c or
    // a%%, must not change a later answer.
    for (LikeCache* k : {static_cast<LikeCache*>(nullptr), &cache}) {
      auto got = exec_like_function(r, k);
      ASSERT_TRUE(got.has_value()) << c.args[0].debug();
      EXPECT_TRUE(Same(*got, c.want)) << c.args[0].debug() << " / " << c.args[1].debug();
    }
  }
  // A number counts by its digits: 12 is refused here, while 1 was accepted in the table above.
  for (const Value& escape : {T("ab"), T(""), I(12), B({1, 2})}) {
    auto got = exec_like_function(regs({T("a"), T("a"), escape}), nullptr);
    ASSERT_FALSE(got.has_value()) << escape.debug();
    EXPECT_EQ(got.error().kind(), QuernError::Constraint);
    EXPECT_EQ(got.error().text(), "ESCAPE expression must be a single character");
  }
  // The limit is one character and not one byte; this one takes two bytes in UTF-8.
  auto e = construct_like_escape_arg(T("\xC3\xA9"));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, U'\u00e9');
}

// LIKE ignores case by Unicode simple case folding: the dotted capital I
// and the dotless small i fold to themselves only.
TEST(Likeop, LikeFoldsTheTurkishIOnlyToThemselves) {
  // These are U+0130 and U+0131 in UTF-8. One literal below is split before its b, because b is a
  // hexadecimal digit and would otherwise be read as part of the escape \xB0.
  const Value dotted = T("\xC4\xB0"), dotless = T("\xC4\xB1");
  // The last two rows repeat the check with an escape character, where !% stands for a plain
  // percent sign.
  const std::vector<MatchCase> cases = {
      {{T("i"), dotted}, I(0)},       {{T("I"), dotted}, I(0)},       {{T("I"), dotless}, I(0)},
      {{T("i"), dotless}, I(0)},      {{dotless, dotted}, I(0)},      {{dotted, dotted}, I(1)},
      {{dotless, dotless}, I(1)},     {{T("i"), T("I")}, I(1)},       {{T("%\xC4\xB0%"), T("a\xC4\xB0" "b")}, I(1)},
      {{T("\xC4\xB1!%"), T("\xC4\xB1%"), T("!")}, I(1)},
      {{T("I!%"), T("\xC4\xB1%"), T("!")}, I(0)},
  };
  LikeCache cache;
  for (const MatchCase& c : cases) {
    const auto r = regs(c.args);
    for (LikeCache* k : {static_cast<LikeCache*>(nullptr), &cache}) {
      auto got = exec_like_function(r, k);
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(Same(*got, c.want)) << c.args[0].debug() << " / " << c.args[1].debug();
    }
  }
}

// Every character with a case mapping against the Unicode case-folding
// table (statuses C and S; Debian's unicode-data package): two characters
// match under LIKE exactly when the table folds them to the same character.
// The characters probed against each one are its table folding and its
// upper- and lower-case forms, which is where a folding by case mapping
// could join characters the table keeps apart.
TEST(Likeop, LikeAgreesWithTheCaseFoldingTable) {
  std::ifstream in("/usr/share/unicode/CaseFolding.txt");
  ASSERT_TRUE(in) << "CaseFolding.txt not found: install Debian's unicode-data";
  std::map<char32_t, char32_t> table;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // A line has the form code; status; mapping, for example 0041; C; 0061, which folds A to a.
    std::istringstream fields(line);
    std::string code, status, mapping;
    std::getline(fields, code, ';');
    std::getline(fields, status, ';');
    std::getline(fields, mapping, ';');
    // Lines with status F, which fold to several characters, and T, for Turkic languages, contain
    // neither letter and are left out.
    if (status.find('C') == std::string::npos && status.find('S') == std::string::npos) continue;
    // stoul skips leading blanks and stops at the first character that is not a digit, so the
    // fields need no trimming.
    table[static_cast<char32_t>(std::stoul(code, nullptr, 16))] = static_cast<char32_t>(std::stoul(mapping, nullptr, 16));
  }
  // A file that opens but does not parse would leave every character folding to itself and make
  // the comparison below meaningless.
  ASSERT_GT(table.size(), 1000u);
  // A character the table does not list folds to itself.
  const auto folded = [&](char32_t c) {
    auto it = table.find(c);
    return it == table.end() ? c : it->second;
  };
  const auto text = [](char32_t c) {
    std::string s;
    engine_test::append_utf8(s, c);
    return s;
  };
  // A separate locale object keeps the case mappings independent of the environment and leaves the
  // locale of the process as it is. It has to be freed after the loop.
  const locale_t unicode_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  ASSERT_NE(unicode_locale, locale_t{});
  LikeCache cache;
  int probed = 0, wrong = 0;
  std::string first_wrong;
  // ASCII is not walked by itself but still turns up as a partner: U+212A, the Kelvin sign, folds
  // to k.
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto up = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode_locale));
    const auto low = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), unicode_locale));
    // Characters without any case mapping are passed over, which cuts more than a million code
    // points down to a few thousand probes.
    if (up == c && low == c && !table.count(c)) continue;
    for (char32_t other : {folded(c), up, low}) {
      // As a pattern, either of these would be a wildcard and match whatever the folding says.
      if (other == '%' || other == '_') continue;
      const bool want = folded(c) == folded(other);
      ++probed;
      for (LikeCache* k : {static_cast<LikeCache*>(nullptr), &cache}) {
        // Each character takes a turn as the pattern, and the pair counts as matching when both
        // directions do.
        const bool got = Value::exec_like(k, text(c), text(other)) && Value::exec_like(k, text(other), text(c));
        // The increment runs on a mismatch only, so all mismatches are counted while the text of
        // the first one is kept.
        if (got != want && wrong++ == 0) first_wrong = "U+" + std::to_string(c) + " / U+" + std::to_string(other);
      }
    }
  }
  freelocale(unicode_locale);
  // Guards against a loop that skipped nearly everything, for instance because the locale had no
  // mappings, and so found nothing wrong.
  EXPECT_GT(probed, 2800);
  EXPECT_EQ(wrong, 0) << "first: " << first_wrong << " (decimal code points)";
}

TEST(Likeop, Glob) {
  // A ] directly after [ or [^ belongs to the class, and a - at either end of a class stands for
  // itself. A byte that is not valid UTF-8 counts as one character for the question mark.
  // Characters special to regular expressions, such as the dot or \d, match only themselves. An
  // unclosed class or a reversed range like [z-a] gives 0, not an error.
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

  // Building the expression directly shows the error that exec_glob_function turns into a plain 0.
  auto unclosed = construct_glob_regex("a[bc");
  ASSERT_FALSE(unclosed.has_value());
  EXPECT_EQ(unclosed.error().kind(), QuernError::Constraint);
  EXPECT_EQ(unclosed.error().text(), "blob pattern is not closed");
}

// A valid pattern matches whatever its length: the longest ones once gave
// no match because their translation outgrew the regular-expression
// engine's program limit.
TEST(Likeop, GlobOfAnyLength) {
  const std::string a99999(99999, 'a');
  // A run of stars means the same as one star. The row that ends in d has to report no match, the
  // costly case for a matcher that backtracks over each star.
  const std::string stars(33333, '*');
  const std::string questions(100000, '?');
  const std::string long_text(100000, 'x');
  // Differs in its last byte only, so the whole pattern has to be compared to see it.
  std::string mismatch = a99999;
  mismatch.back() = 'b';
  // Each of the 30,000 classes takes five bytes of pattern and matches one character, so the
  // matching text is 30,000 characters long.
  const std::string classes = [] {
    std::string p;
    for (int i = 0; i < 30000; ++i) p += "[a-c]";
    return p;
  }();
  const std::vector<MatchCase> cases = {
      {{T(a99999), T(a99999)}, I(1)},
      {{T(a99999), T(mismatch)}, I(0)},
      {{T(a99999 + "*"), T(a99999 + "tail")}, I(1)},
      {{T(stars), T("abc")}, I(1)},
      {{T("a" + stars + "c"), T("abc")}, I(1)},
      {{T("a" + stars + "d"), T("abc")}, I(0)},
      {{T(questions), T(long_text)}, I(1)},
      {{T(questions), T(long_text.substr(1))}, I(0)},
      {{T(classes), T(std::string(30000, 'b'))}, I(1)},
      {{T(classes), T(std::string(29999, 'b') + "d")}, I(0)},
  };
  RegexMap cache;
  // A failure prints the first 12 bytes and the length of the pattern, since the whole would flood
  // the log.
  for (const MatchCase& c : cases) {
    const auto r = regs(c.args);
    for (RegexMap* k : {static_cast<RegexMap*>(nullptr), &cache})
      EXPECT_TRUE(Same(exec_glob_function(r, k), c.want))
          << c.args[0].text_view().substr(0, 12) << "... (" << c.args[0].text_view().size() << " bytes)";
  }
}

TEST(Likeop, Regexp) {
  // The search may start anywhere in the text, so b is found in abc while the anchored ^b is not.
  // Numbers are matched through their text form, which is why F(1.5) fits an expression with an
  // escaped dot.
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
  // Unlike GLOB, a pattern that does not compile is reported as an error, and it must leave
  // nothing behind in the cache.
  auto bad = exec_regexp_function(regs({T("("), T("x")}), &cache);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), QuernError::Constraint);
  EXPECT_EQ(bad.error().text(), "invalid REGEXP pattern: missing ')'");
  EXPECT_EQ(cache.find("("), nullptr);
  // The four entries are b, ^b and the two number patterns.
  EXPECT_EQ(cache.size(), 4u);  // the NULL text never compiled "x"
}

// A cached pattern is compiled once and answers for every later text.
TEST(Likeop, CachedPatternsAreReused) {
  RegexMap cache;
  EXPECT_TRUE(exec_glob(&cache, "a*", "ab"));
  const Regex* first = cache.find("a*");
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(exec_glob(&cache, "a*", "b"));
  // The size alone would not show a recompiled entry that replaced the old one; the unchanged
  // address does.
  EXPECT_EQ(cache.find("a*"), first);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(Likeop, NonValueRegisterIsAnInternalFault) {
  // A register can also hold a record. Meeting one here is a broken program and not bad user data,
  // so the functions throw instead of returning an error.
  std::vector<Register> r{Register{T("a")}, Register{ImmutableRecord()}};
  EXPECT_THROW((void)exec_glob_function(r, nullptr), InternalFault);
  EXPECT_THROW((void)exec_concat_strings(r), InternalFault);
}

}  // namespace
}  // namespace quern_core::vdbe
