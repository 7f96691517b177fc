/*
 * Checks how a token stream is written back as SQL text, above all where a blank goes between two
 * tokens. Tokens are pairs of a kind and an optional text, pushed in order through one
 * WriteTokenStream, which appends to a string and carries spacing state from one append to the
 * next. The other tests cover kinds with a fixed spelling, quoting of names, and an output that
 * starts refusing writes.
 */
#include "quern_sqlite3_parser/parser/ast/token_stream.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace quern_sqlite3_parser::parser::ast {
namespace {

using K = TokenKind;

// An absent text and an empty one are different input: COMMA without text still writes its comma,
// while IDENTIFIER with "" writes nothing.
struct Tok {
  K kind;
  std::optional<std::string_view> text;
};

std::string render(const std::vector<Tok>& toks) {
  std::string out;
  WriteTokenStream s(out);
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value.
  for (const auto& t : toks) EXPECT_TRUE(s.append(t.kind, t.text).has_value());
  return out;
}

TEST(TokenStream, SpacingRule) {
  const std::string_view ident = "x";
  struct Case {
    const char* what;
    std::vector<Tok> toks;
    const char* want;
  };
  // Each case depends on what the previous token left behind. For BEGIN with "\n", the fixed word
  // is written, then the newline, which counts as spacing, so x follows without a further blank.
  const Case cases[] = {
      {"no blank before the first token, whatever it is", {{K::COMMA, {}}, {K::SELECT, {}}}, ", SELECT"},
      {"first token is a paren", {{K::RIGHT_PAREN, {}}, {K::IDENTIFIER, ident}}, ") x"},
      {"list: no blank before comma, one after",
       {{K::IDENTIFIER, "a"}, {K::COMMA, {}}, {K::IDENTIFIER, "b"}, {K::COMMA, {}}, {K::IDENTIFIER, "c"}},
       "a, b, c"},
      {"dot glues both sides", {{K::IDENTIFIER, "main"}, {K::DOT, {}}, {K::IDENTIFIER, "t"}}, "main.t"},
      {"paren after a name gets a blank, none inside",
       {{K::IDENTIFIER, "f"}, {K::LEFT_PAREN, {}}, {K::IDENTIFIER, "a"}, {K::RIGHT_PAREN, {}}},
       "f (a)"},
      {"paren after paren has no blank", {{K::LEFT_PAREN, {}}, {K::LEFT_PAREN, {}}, {K::RIGHT_PAREN, {}}},
       "(()"},
      {"semicolon gets no blank", {{K::IDENTIFIER, "x"}, {K::SEMICOLON, {}}}, "x;"},
      {"blob: X, apostrophes, digits; next token glued",
       {{K::IDENTIFIER, "x"}, {K::EQUAL, {}}, {K::BLOB, "0aF1"}, {K::AND, {}}},
       "x = X'0aF1'AND"},
      {"blob without text", {{K::BLOB, {}}}, "X''"},
      {"blank text leaves the stream spaced",
       {{K::BEGIN, "\n"}, {K::IDENTIFIER, "x"}, {K::SEMICOLON, "\n"}, {K::END, {}}},
       "BEGIN\nx;\nEND"},
      {"empty text leaves the stream spaced", {{K::IDENTIFIER, ""}, {K::IDENTIFIER, "x"}}, "x"},
      {"vertical tab is not blank text", {{K::IDENTIFIER, "\v"}, {K::IDENTIFIER, "x"}}, "\v x"},
      {"fixed text and free text back to back", {{K::SEMICOLON, "--"}, {K::IDENTIFIER, "x"}}, ";-- x"},
      {"arrow is free text with a blank before", {{K::IDENTIFIER, "x"}, {K::ARROW, "->"}, {K::STRING, "'$.a'"}},
       "x -> '$.a'"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.toks), c.want) << c.what;
}

TEST(TokenStream, FixedTexts) {
  EXPECT_EQ(fixed_text(K::SELECT), "SELECT");
  EXPECT_EQ(fixed_text(K::SEMICOLON), ";");
  EXPECT_EQ(fixed_text(K::NOT_EQUAL), "<>");
  EXPECT_EQ(fixed_text(K::IN_), "IN");
  EXPECT_EQ(fixed_text(K::NULL_), "NULL");
  EXPECT_EQ(fixed_text(K::DELETE_), "DELETE");
  // Kinds whose spelling must come with the token, and raw numbers that have no spelling, both
  // give an empty optional.
  for (K k : {K::IDENTIFIER, K::LIKE_WORD, K::CTIME_WORD, K::WILDCARD, K::ARROW, K::STRING, K::JOIN_WORD, K::BLOB,
              K::FLOAT, K::VARIABLE, static_cast<K>(0), static_cast<K>(185), static_cast<K>(200)})
    EXPECT_FALSE(fixed_text(k).has_value()) << static_cast<int>(k);
}

TEST(TokenStream, DoubleQuoteWritesNamesAsGiven) {
  std::string out;
  WriteTokenStream s(out);
  ASSERT_TRUE(double_quote("", s).has_value());
  ASSERT_TRUE(double_quote("[a b]", s).has_value());
  ASSERT_TRUE(double_quote("c", s).has_value());
  // The empty name is non-blank text: the next token gets its blank.
  EXPECT_EQ(out, "\"\" [a b] c");
}

TEST(TokenStream, FormatterStreamStopsAtTheFirstRefusedWrite) {
  std::ostringstream os;
  FmtTokenStream s(os);
  ASSERT_TRUE(s.append(K::SELECT).has_value());
  os.setstate(std::ios::badbit);
  // The refused STAR must leave nothing behind, not even the blank due before it.
  EXPECT_FALSE(s.append(K::STAR).has_value());
  os.clear();
  EXPECT_EQ(os.str(), "SELECT");
}

}  // namespace
}  // namespace quern_sqlite3_parser::parser::ast
