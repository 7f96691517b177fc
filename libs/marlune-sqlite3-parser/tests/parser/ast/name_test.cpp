/*
 * Pins how a Name keeps its written text while it is compared and hashed by its unquoted text with
 * ASCII case folded. The tables feed pairs of spellings through unquoted, == and hash. The last
 * test carries the same equality into DistinctNames, whose inserts depend on it.
 */
#include "quern_sqlite3_parser/parser/ast/name.hpp"

#include <gtest/gtest.h>

namespace quern_sqlite3_parser::parser::ast {
namespace {

// One outer pair of quotes goes and a doubled quote inside becomes one, so 'a''b' gives a'b.
// Brackets have no such escape: [a]]b] gives a]]b. Without an outer pair, doubled quotes stay.
TEST(Name, Unquoting) {
  struct Case {
    const char* written;
    const char* unquoted;
  };
  const Case cases[] = {
      {"\"a\"\"b\"", "a\"b"},  {"'a''b'", "a'b"}, {"`a``b`", "a`b"},
      {"[a]]b]", "a]]b"},      {"[a b]", "a b"},  {"a\"\"b", "a\"\"b"},
      {"a", "a"},              {"\"\"", ""},      {"", ""},
      {"\"Abc\"", "Abc"},      {"\"\xC3\xA9\"", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(Name(c.written).unquoted(), c.unquoted) << c.written;
}

TEST(Name, EqualityAndHashIgnoreQuotingAndAsciiCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"abc", "\"ABC\"", true},
      {"abc", "[Abc]", true},
      {"abc", "`aBc`", true},
      {"abc", "'abc'", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"\"a\"\"b\"", "'a\"b'", true},
      // Only ASCII letters fold: É and é are different bytes.
      {"\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9", true},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},
      {"", "\"\"", true},
      {"", "[]", true},
  };
  for (const auto& c : cases) {
    Name a(c.a), b(c.b);
    EXPECT_EQ(a == b, c.equal) << c.a << " vs " << c.b;
    // Unequal names may share a hash, so hashes are compared just for equal pairs.
    if (c.equal) {
      EXPECT_EQ(a.hash(), b.hash()) << c.a << " vs " << c.b;
    }
  }
}

// Case still folds, but the string's own quotes count as characters.
TEST(Name, ComparesWithAPlainStringTakenAsItIs) {
  EXPECT_TRUE(Name("\"Foo\"") == std::string_view("foo"));
  EXPECT_FALSE(Name("\"Foo\"") == std::string_view("\"foo\""));
  EXPECT_TRUE(Name("") == std::string_view(""));
  EXPECT_TRUE(Name("\"\"") == std::string_view(""));
  EXPECT_FALSE(Name("ab") == std::string_view("abc"));
}

TEST(Name, DisplayIsTheWrittenText) {
  std::ostringstream os;
  // An empty name is streamed as two double quotes, so it stays visible.
  os << Name("[My Col]") << '|' << Name("");
  EXPECT_EQ(os.str(), "[My Col]|\"\"");
}

TEST(DistinctNames, RefusesEqualNamesAndComparesWithoutOrder) {
  DistinctNames a;
  EXPECT_TRUE(a.insert(Name("a")));
  EXPECT_TRUE(a.insert(Name("b")));
  // The refused insert leaves the first spelling, a, in place.
  EXPECT_FALSE(a.insert(Name("\"A\"")));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a.begin()->as_str(), "a");

  DistinctNames b;
  b.insert(Name("B"));
  b.insert(Name("a"));
  EXPECT_EQ(a, b);
  b.insert(Name("c"));
  EXPECT_NE(a, b);
  EXPECT_TRUE(b.contains(Name("[C]")));
}

}  // namespace
}  // namespace quern_sqlite3_parser::parser::ast
