/*
 * Checks the way from WKT text to a node tree in two stages. tokenize turns text into a flat
 * vector of tokens or an error, and parse_element reads that vector through a Cursor and builds
 * one keyword node with its values. The WktTokenizer cases call tokenize directly, while most
 * WktElement cases go through the parse helper, which hands a tokenizer error on unchanged. A
 * malformed input may therefore be refused by either stage, and where the error is checked it is
 * InvalidSyntax.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tervane_crs/wkt/parser.hpp"
#include "tervane_crs/wkt/tokenizer.hpp"

namespace {

using tervane_core::ProjError;
using tervane_crs::wkt::parser::Cursor;
using tervane_crs::wkt::parser::kMaxDepth;
using tervane_crs::wkt::parser::parse_element;
using tervane_crs::wkt::parser::WktNode;
using tervane_crs::wkt::parser::WktValue;
using tervane_crs::wkt::tokenizer::Token;
using tervane_crs::wkt::tokenizer::tokenize;

// Reads a single element and does not look whether the cursor has reached the last token, so text
// after the closing bracket does not make it fail.
tervane_core::ProjResult<WktNode> parse(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return tervane_core::fail(tokens.error());
  Cursor c{*tokens};
  return parse_element(c);
}

TEST(WktTokenizer, SplitsEveryTokenKind) {
  // The comma and bracket inside the quotes must stay part of the string. Outside them ")(" is
  // accepted, because pairing brackets is left to the parser, and round and square brackets give
  // the same Open and Close tokens.
  auto t = tokenize(" A_1[\t\"x, ]\"\r\n,-.5)(+1E-3]");
  ASSERT_TRUE(t);
  const std::vector<Token> want{
      Token::word("A_1"),   Token::punct(Token::Kind::Open),  Token::quoted("x, ]"),
      Token::punct(Token::Kind::Comma), Token::num(-0.5),     Token::punct(Token::Kind::Close),
      Token::punct(Token::Kind::Open),  Token::num(0.001),    Token::punct(Token::Kind::Close)};
  EXPECT_EQ(*t, want);
}

TEST(WktTokenizer, QuotedStrings) {
  struct Case {
    const char* text;
    const char* want;
  };
  // A doubled quote stands for one literal quote: in four quotes the outer two delimit and the
  // inner pair gives a single character. Line breaks and non-ASCII letters are kept inside quotes.
  for (const Case& c : {Case{R"("a""b")", "a\"b"}, Case{R"("")", ""}, Case{R"("""")", "\""},
                        Case{"\"Zürich\n(x)\"", "Zürich\n(x)"}}) {
    auto t = tokenize(c.text);
    ASSERT_TRUE(t) << c.text;
    ASSERT_EQ(t->size(), 1u) << c.text;
    EXPECT_EQ((*t)[0], Token::quoted(c.want)) << c.text;
  }
  // In the second text the two final quotes are read as an escaped pair, so the string is still
  // open when the input ends.
  for (const char* bad : {R"("abc)", R"("a"")", "\""}) {
    auto t = tokenize(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_EQ(t.error(), ProjError::InvalidSyntax);
  }
}

TEST(WktTokenizer, Numbers) {
  struct Case {
    const char* text;
    double want;
  };
  for (const Case& c : {Case{"7", 7}, Case{"5.", 5}, Case{".5", 0.5}, Case{"-2.5e+2", -250},
                        Case{"+1E-3", 0.001}, Case{"1e999", std::numeric_limits<double>::infinity()}}) {
    auto t = tokenize(c.text);
    ASSERT_TRUE(t) << c.text;
    ASSERT_EQ(t->size(), 1u) << c.text;
    EXPECT_EQ((*t)[0], Token::num(c.want)) << c.text;
  }
  // The number stops at the first letter other than an exponent letter.
  auto t = tokenize("12abc");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (std::vector<Token>{Token::num(12), Token::word("abc")}));
  // A second decimal point is an error and does not start a new number, so "1.2.3" is not split
  // into 1.2 and .3.
  for (const char* bad : {"-", ".", "1e", "1.2.3", "1e+", "+-1"}) {
    auto r = tokenize(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), ProjError::InvalidSyntax);
  }
}

TEST(WktTokenizer, RefusesStrayCharacters) {
  for (const char* bad : {"A;", "A{", "A'", "#", "A\x01", "A\f", "\x7f", "Zürich", "A\xff"}) {
    auto r = tokenize(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), ProjError::InvalidSyntax);
  }
  auto empty = tokenize(" \n\t\r");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(WktElement, ValuesAndNesting) {
  auto n = parse(R"(AXIS["x",north,-.5,+1E-3,7,ORDER[1],UNIT()])");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->keyword, "AXIS");
  ASSERT_EQ(n->values.size(), 7u);
  EXPECT_EQ(n->values[0].kind, WktValue::Kind::Quoted);
  EXPECT_EQ(n->values[1].kind, WktValue::Kind::Word);
  EXPECT_EQ(n->values[1].text, "north");
  // nth_number counts numbers alone: index 0 is the third value here, after the quoted string and
  // the word.
  EXPECT_EQ(n->nth_number(0), -0.5);
  EXPECT_EQ(n->nth_number(1), 0.001);
  EXPECT_EQ(n->nth_number(2), 7);
  EXPECT_EQ(n->nth_number(3), std::nullopt);
  EXPECT_EQ(n->numbers(), (std::vector<double>{-0.5, 0.001, 7}));
  ASSERT_NE(n->child_node("order"), nullptr);
  EXPECT_EQ(n->child_node("order")->nth_number(0), 1);
  ASSERT_NE(n->child_node("UNIT"), nullptr);
  EXPECT_TRUE(n->child_node("unit")->values.empty());
  EXPECT_EQ(n->child_nodes().size(), 2u);
}

TEST(WktElement, BracketKindsMix) {
  for (const char* text : {"X[1)", "X(1]", "X(1)", "X[1]"}) {
    auto n = parse(text);
    ASSERT_TRUE(n) << text;
    EXPECT_EQ(n->numbers(), std::vector<double>{1}) << text;
  }
}

TEST(WktElement, MalformedElementsFail) {
  // "X[12abc]" passes the tokenizer as 12 and abc and fails in the parser for want of a comma,
  // while "X[1e]" already fails as a number.
  for (const char* bad : {"X[1,]", "X[,1]", "X[1 2]", "X[[1]]", "X[12abc]", "X[1e]", "X[-]", "X[1.2.3]",
                          "X", "X[", "X[1", "X[1,", "[1]", "\"X\"[1]", "X[1,,2]", "X[\"a\" \"b\"]",
                          "X[Y[1]", "X[]]"}) {
    auto n = parse(bad);
    if (std::string_view(bad) == "X[]]") {
      // The element ends at its own bracket; what follows is the caller's.
      EXPECT_TRUE(n) << bad;
      continue;
    }
    ASSERT_FALSE(n) << bad;
    EXPECT_EQ(n.error(), ProjError::InvalidSyntax) << bad;
  }
}

TEST(WktElement, DepthIsBounded) {
  auto nested = [](std::size_t levels) {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) s += "A[";
    s += "1";
    for (std::size_t i = 0; i < levels; ++i) s += "]";
    return s;
  };
  EXPECT_TRUE(parse(nested(kMaxDepth)));
  auto r = parse(nested(kMaxDepth + 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ProjError::InvalidSyntax);
  // Hostile depth fails without exhausting the stack, and the cursor's depth
  // is balanced again afterwards.
  auto tokens = tokenize(nested(100000));
  ASSERT_TRUE(tokens);
  Cursor c{*tokens};
  EXPECT_FALSE(parse_element(c));
  EXPECT_EQ(c.depth, 0u);
}

TEST(WktElement, KeywordLookupIgnoresAsciiCaseOnly) {
  auto n = parse(R"(R[DATUM,Datum["a"],datum["b"],DATUM["c"],ÄX[1]])");
  // The non-ASCII keyword fails in the tokenizer already.
  EXPECT_FALSE(n);
  n = parse(R"(R[DATUM,Datum["a"],datum["b"],"q1",3,"q2"])");
  ASSERT_TRUE(n);
  // The bare word DATUM comes first but is a value, not a node, so the lookup passes over it. Of
  // the two matching nodes the first wins, giving "a".
  ASSERT_NE(n->child_node("datum"), nullptr);
  EXPECT_EQ(n->child_node("datum")->first_quoted(), "a");
  EXPECT_EQ(n->child_node("dAtUm")->first_quoted(), "a");
  EXPECT_EQ(n->child_node_any({"x", "DATUM"})->first_quoted(), "a");
  EXPECT_EQ(n->child_node("dat"), nullptr);
  EXPECT_EQ(n->first_quoted(), "q1");
  EXPECT_EQ(n->second_quoted(), "q2");
  EXPECT_EQ(n->child_nodes().size(), 2u);
}

}  // namespace
