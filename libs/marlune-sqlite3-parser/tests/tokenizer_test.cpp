/*
 * Pins down how SQL text is cut into tokens and how words map to token kinds. The first tests
 * query the dialect tables directly: word to kind, kind to fixed text, and which kinds may stand
 * in for an identifier. The others drive a Scanner, which keeps its place between calls while the
 * same text is passed in again each time; scan_all repeats this until a result without a token
 * marks the end or an error stops it. Offsets count bytes from 0, while lines and columns start at
 * 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quern_sqlite3_parser/dialect/token.hpp"
#include "quern_sqlite3_parser/lexer/scan.hpp"

namespace {

using quern_sqlite3_parser::dialect::TokenType;
using quern_sqlite3_parser::lexer::Scanner;
using quern_sqlite3_parser::lexer::sql::Error;
using quern_sqlite3_parser::lexer::sql::Position;
using quern_sqlite3_parser::lexer::sql::Span;
namespace dialect = quern_sqlite3_parser::dialect;

// Owns a copy of the token's text, so it does not depend on the scanned input. start and end are
// byte offsets with end exclusive, and the default comparison covers all four fields.
struct Tok {
  TokenType kind;
  std::string text;
  std::size_t start, end;
  bool operator==(const Tok&) const = default;
};

// Lets GoogleTest print readable tokens when two lists differ.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << static_cast<int>(t.kind) << " '" << t.text << "' " << t.start << "-" << t.end;
}

// All tokens of `sql`; stops at the first error, which it stores in `err`.
std::vector<Tok> scan_all(std::string_view sql, std::optional<Error>* err = nullptr) {
  Scanner s;
  std::vector<Tok> out;
  for (;;) {
    auto r = s.scan(sql);
    if (!r) {
      // err is written only on failure, so a caller that passes an empty optional can tell a
      // finished scan from a stopped one. The tokens read before the error are still returned.
      if (err) *err = r.error();
      return out;
    }
    if (!r->token) return out;
    out.push_back({r->token->kind, std::string(r->token->text), r->start, r->end});
  }
}

// Lookup ignores ASCII case and needs the whole word, so SELECTS and CURRENT_TIMESTAMPS are not
// keywords. Several words can share a kind: "temporary" gives TEMP and "left" gives JOIN_WORD. The
// count and the numeric codes are pinned, so a new keyword or a renumbered token list shows up
// here.
TEST(Dialect, KeywordTable) {
  EXPECT_EQ(dialect::keyword_count(), 147u);
  for (const char* w : {"select", "Select", "SELECT"}) EXPECT_EQ(dialect::keyword(w), TokenType::SELECT) << w;
  EXPECT_EQ(dialect::to_u16(*dialect::keyword("Select")), 139);
  EXPECT_EQ(dialect::keyword("temporary"), TokenType::TEMP);
  EXPECT_EQ(dialect::to_u16(TokenType::TEMP), 21);
  EXPECT_EQ(dialect::keyword("LeFt"), TokenType::JOIN_WORD);
  EXPECT_EQ(dialect::to_u16(TokenType::JOIN_WORD), 119);
  EXPECT_EQ(dialect::keyword("current_time"), TokenType::CTIME_WORD);
  EXPECT_EQ(dialect::keyword("regexp"), TokenType::LIKE_WORD);
  EXPECT_EQ(dialect::keyword("null"), TokenType::NULL_);
  EXPECT_FALSE(dialect::keyword("SELECTS"));
  EXPECT_FALSE(dialect::keyword("X"));
  EXPECT_FALSE(dialect::keyword("CURRENT_TIMESTAMPS"));
  EXPECT_FALSE(dialect::keyword("s\xC3\xA9lect"));
}

// Every kind spelled by a word is found from that word, in either case.
TEST(Dialect, EveryKeywordSpellingIsFound) {
  // Counted so that the test cannot pass by skipping everything.
  int words = 0;
  for (std::uint16_t k = 0; k < dialect::kTerminalCount; ++k) {
    const auto text = dialect::as_str(k);
    // Kinds without a fixed text and kinds spelled with signs, such as ";", are passed over.
    if (!text || !dialect::is_identifier(*text)) continue;
    std::string lower(*text);
    // Lowers ASCII letters only, without regard to the locale: 'S' is 83 and 's' is 83 + 32 = 115.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    EXPECT_EQ(dialect::keyword(*text), static_cast<TokenType>(k)) << *text;
    EXPECT_EQ(dialect::keyword(lower), static_cast<TokenType>(k)) << lower;
    ++words;
  }
  // The bound lies below the 147 keywords because a kind such as JOIN_WORD has no fixed text, so
  // its words are not reached by this loop.
  EXPECT_GT(words, 120);
}

TEST(Dialect, FixedTextsAndFallback) {
  EXPECT_EQ(dialect::as_str(TokenType::SELECT), "SELECT");
  EXPECT_EQ(dialect::as_str(1), ";");
  EXPECT_EQ(dialect::as_str(53), "<>");
  EXPECT_EQ(dialect::as_str(54), "=");
  EXPECT_EQ(dialect::as_str(TokenType::NULL_), "NULL");
  // Kinds with no single spelling, among them 119, JOIN_WORD; as_str gives nothing for them.
  for (int k : {0, 48, 60, 101, 102, 113, 118, 119, 154, 155, 156, 157, 185, 200}) {
    EXPECT_FALSE(dialect::as_str(static_cast<std::uint16_t>(k))) << k;
  }
  int fallbacks = 0;
  // Each true adds 1, so the sum is the number of kinds that may be read as an identifier.
  for (int k = 0; k < 168; ++k) fallbacks += dialect::falls_back_to_identifier(static_cast<TokenType>(k));
  EXPECT_EQ(fallbacks, 74);
  EXPECT_TRUE(dialect::falls_back_to_identifier(TokenType::NOTHING));
  EXPECT_TRUE(dialect::falls_back_to_identifier(TokenType::KEY));
  EXPECT_FALSE(dialect::falls_back_to_identifier(TokenType::AS));
  EXPECT_FALSE(dialect::falls_back_to_identifier(TokenType::JOIN_WORD));
}

// A digit or $ may follow but not lead, and an empty text is refused. Bytes above ASCII are
// accepted, first place included: \xC3\xA9 is é in UTF-8.
TEST(Dialect, IsIdentifier) {
  for (const char* s : {"", "1a", "$a", "a-b"}) EXPECT_FALSE(dialect::is_identifier(s)) << s;
  for (const char* s : {"_a1$", "\xC3\xA9t\xC3\xA9", "abc"}) EXPECT_TRUE(dialect::is_identifier(s)) << s;
}

TEST(Tokenizer, PositionsAndOffsets) {
  EXPECT_EQ(scan_all("SELECT a"),
            (std::vector<Tok>{{TokenType::SELECT, "SELECT", 0, 6}, {TokenType::IDENTIFIER, "a", 7, 8}}));
  Scanner s;
  // By bytes: a is 0, the newline 1, é 2 and 3, the space 4 and b 5. Columns count bytes too, so
  // after é the column is 1 + 2 = 3.
  std::string_view sql = "a\n\xC3\xA9 b";
  ASSERT_TRUE(s.scan(sql));
  ASSERT_TRUE(s.scan(sql));  // é
  EXPECT_EQ(s.line(), 2u);
  EXPECT_EQ(s.column(), 3u);  // two bytes
  auto b = s.scan(sql);
  ASSERT_TRUE(b && b->token);
  EXPECT_EQ(b->start, 5u);
  // Two calls at the end of the text: both succeed and the second is checked to hold no token, so
  // reaching the end can be repeated.
  EXPECT_TRUE(s.scan(sql) && !s.scan(sql)->token);
}

TEST(Tokenizer, TokenKindsAndTexts) {
  struct Case {
    const char* sql;
    std::vector<std::pair<TokenType, std::string>> tokens;
  };
  // A token's text is not always the source slice: a blob loses x and its quotes, and ?12 becomes
  // 12, while strings, quoted names and :a, @x, $y, #z stay whole with doubled quotes left in.
  // Malformed blobs and stray signs are ILLEGAL tokens, not errors, so scanning goes on after
  // them. "1.2.3" splits into 1.2 and .3, and "0x1." gives up its dot because a hex integer has no
  // fraction.
  const std::vector<Case> cases = {
      {"x'0A' x'' x'0' x'zz'", {{TokenType::BLOB, "0A"}, {TokenType::BLOB, ""}, {TokenType::ILLEGAL, "x'0'"},
                                {TokenType::ILLEGAL, "x'zz'"}}},
      {"x'ab", {{TokenType::ILLEGAL, "x'ab"}}},
      {"'it''s'", {{TokenType::STRING, "'it''s'"}}},
      {"''", {{TokenType::STRING, "''"}}},
      {"[a b] \"x\"\"y\" `q`", {{TokenType::IDENTIFIER, "[a b]"}, {TokenType::IDENTIFIER, "\"x\"\"y\""},
                                {TokenType::IDENTIFIER, "`q`"}}},
      {"? ?12 :a1$b @x $y #z", {{TokenType::VARIABLE, ""}, {TokenType::VARIABLE, "12"},
                                {TokenType::VARIABLE, ":a1$b"}, {TokenType::VARIABLE, "@x"},
                                {TokenType::VARIABLE, "$y"}, {TokenType::VARIABLE, "#z"}}},
      {"?01", {{TokenType::VARIABLE, "01"}}},
      {"1_000 1e5 1.5e-3 1. .5 0x1F", {{TokenType::INTEGER, "1_000"}, {TokenType::FLOAT, "1e5"},
                                       {TokenType::FLOAT, "1.5e-3"}, {TokenType::FLOAT, "1."},
                                       {TokenType::FLOAT, ".5"}, {TokenType::INTEGER, "0x1F"}}},
      {"1.2.3", {{TokenType::FLOAT, "1.2"}, {TokenType::FLOAT, ".3"}}},
      {"0x1.", {{TokenType::INTEGER, "0x1"}, {TokenType::DOT, "."}}},
      {"!= == = <> <= << < >= >> > || | -> ->> - / ~ & % * + ; , ( ) .",
       {{TokenType::NOT_EQUAL, "!="}, {TokenType::EQUAL, "=="}, {TokenType::EQUAL, "="},
        {TokenType::NOT_EQUAL, "<>"}, {TokenType::LESS_EQUAL, "<="}, {TokenType::LEFT_SHIFT, "<<"},
        {TokenType::LESS, "<"}, {TokenType::GREATER_EQUAL, ">="}, {TokenType::RIGHT_SHIFT, ">>"},
        {TokenType::GREATER, ">"}, {TokenType::CONCAT, "||"}, {TokenType::BIT_OR, "|"},
        {TokenType::ARROW, "->"}, {TokenType::ARROW, "->>"}, {TokenType::MINUS, "-"},
        {TokenType::SLASH, "/"}, {TokenType::BIT_NOT, "~"}, {TokenType::BIT_AND, "&"},
        {TokenType::PERCENT, "%"}, {TokenType::STAR, "*"}, {TokenType::PLUS, "+"},
        {TokenType::SEMICOLON, ";"}, {TokenType::COMMA, ","}, {TokenType::LEFT_PAREN, "("},
        {TokenType::RIGHT_PAREN, ")"}, {TokenType::DOT, "."}}},
      {"a /**/ b -- c\nd --x", {{TokenType::IDENTIFIER, "a"}, {TokenType::IDENTIFIER, "b"},
                                {TokenType::IDENTIFIER, "d"}}},
      {"^ab cd \v", {{TokenType::ILLEGAL, "^ab"}, {TokenType::IDENTIFIER, "cd"}, {TokenType::ILLEGAL, "\v"}}},
      {"selects CURRENT_TIMESTAMPS Select s\xC3\xA9lect", {{TokenType::IDENTIFIER, "selects"},
                                                            {TokenType::IDENTIFIER, "CURRENT_TIMESTAMPS"},
                                                            {TokenType::SELECT, "Select"},
                                                            {TokenType::IDENTIFIER, "s\xC3\xA9lect"}}},
      {"temporary", {{TokenType::TEMP, "temporary"}}},
  };
  for (const auto& c : cases) {
    std::optional<Error> err;
    auto toks = scan_all(c.sql, &err);
    // The message after << is evaluated only when the check fails, that is, when err holds a
    // value, so *err is not read on an empty optional.
    EXPECT_FALSE(err) << c.sql << ": " << *err;
    std::vector<std::pair<TokenType, std::string>> got;
    for (auto& t : toks) got.emplace_back(t.kind, t.text);
    EXPECT_EQ(got, c.tokens) << c.sql;
  }
}

TEST(Tokenizer, Errors) {
  struct Case {
    const char* sql;
    Error::Kind kind;
    std::size_t offset;
    std::optional<std::size_t> length;  // BadNumber / MalformedHexInteger
    std::string text;                   // BadNumber text
    std::string message;
  };
  // An unset length skips the checks of length and text, and an empty message skips the check of
  // the message. The offset is where the faulty token starts. In "'''" the last two quotes form an
  // escaped one, so the literal stays open. A misplaced underscore ends the bad number before
  // itself ("1__0" gives "1"), but a letter is taken in ("12a" gives all three characters).
  const std::vector<Case> cases = {
      {"'abc", Error::Kind::UnterminatedLiteral, 0, {}, "", "non-terminated literal at (1, 1)"},
      {"'''", Error::Kind::UnterminatedLiteral, 0, {}, "", ""},
      {"a [ab", Error::Kind::UnterminatedBracket, 2, {}, "", "non-terminated bracket at (1, 3)"},
      {"/*/", Error::Kind::UnterminatedBlockComment, 0, {}, "", "non-terminated block comment at (1, 1)"},
      {"?0", Error::Kind::BadVariableName, 0, {}, "", "bad variable name at (1, 1)"},
      {"x = ?0 + 1", Error::Kind::BadVariableName, 4, {}, "", ""},
      {"?00 ", Error::Kind::BadVariableName, 0, {}, "", ""},
      {":", Error::Kind::BadVariableName, 0, {}, "", ""},
      {"@ ", Error::Kind::BadVariableName, 0, {}, "", ""},
      {"\n !", Error::Kind::ExpectedEqualsSign, 2, {}, "", "expected = sign at (2, 2)"},
      {"1__0", Error::Kind::BadNumber, 0, 1, "1", "bad number at (1, 1)"},
      {"1_", Error::Kind::BadNumber, 0, 1, "1", ""},
      {"12a", Error::Kind::BadNumber, 0, 3, "12a", ""},
      {"1e", Error::Kind::BadNumber, 0, 2, "1e", ""},
      {"1e+", Error::Kind::BadNumber, 0, 3, "1e+", ""},
      {"1e_1", Error::Kind::BadNumber, 0, 2, "1e", ""},
      {"1e;", Error::Kind::BadNumber, 0, 2, "1e", ""},
      {"1ex", Error::Kind::BadNumber, 0, 3, "1ex", ""},
      {"1e5x", Error::Kind::BadNumber, 0, 4, "1e5x", ""},
      {"1.5x", Error::Kind::BadNumber, 0, 4, "1.5x", ""},
      {"1._5", Error::Kind::BadNumber, 0, 2, "1.", ""},
      {"0x_1", Error::Kind::BadNumber, 0, 2, "0x", ""},
      {"0x", Error::Kind::MalformedHexInteger, 0, 2, Error::kHexMissingDigits, "malformed hex integer at (1, 1)"},
      {"0xg", Error::Kind::MalformedHexInteger, 0, 3, Error::kHexInvalidDigits, ""},
      {"0x;", Error::Kind::MalformedHexInteger, 0, 2, Error::kHexMissingDigits, ""},
      {"0x1g", Error::Kind::MalformedHexInteger, 0, 4, Error::kHexInvalidDigits, ""},
  };
  for (const auto& c : cases) {
    std::optional<Error> err;
    scan_all(c.sql, &err);
    // Fatal, because the lines below read *err.
    ASSERT_TRUE(err) << c.sql;
    EXPECT_EQ(err->kind(), c.kind) << c.sql;
    ASSERT_TRUE(err->span()) << c.sql;
    EXPECT_EQ(err->span()->offset, c.offset) << c.sql;
    if (c.length) {
      // For these errors the length is kept twice, in the error and in its span, and the two must
      // agree.
      EXPECT_EQ(err->length(), c.length) << c.sql;
      EXPECT_EQ(err->span()->length, *c.length) << c.sql;
      EXPECT_EQ(err->text(), c.text) << c.sql;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(err->message(), c.message) << c.sql;
    }
  }
}

// After a the scanner stands at offset 1. Both failing calls report the literal at offset 2,
// column 3, so an error leaves the scanner where it was; a loop that ignored errors would meet the
// same one again and again.
TEST(Tokenizer, ErrorConsumesNothing) {
  Scanner s;
  std::string_view sql = "a 'x";
  ASSERT_TRUE(s.scan(sql));
  auto e1 = s.scan(sql);
  auto e2 = s.scan(sql);
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);
  EXPECT_EQ(e1.error(), e2.error());
  EXPECT_EQ(e1.error().position(), (Position{1, 3}));
  EXPECT_EQ(e1.error().span(), (Span{2, 0}));
}

TEST(Tokenizer, ErrorMessagesWithoutPosition) {
  EXPECT_EQ(Error(Error::Kind::UnrecognizedToken).message(), "unrecognized token at unknown position");
  EXPECT_EQ(Error::bad_number("1").message(), "bad number at unknown position");
  std::ostringstream os;
  // The arguments are line, column and offset. The 3 in the printed span is not passed in: it is
  // the length of "12a".
  os << Error::bad_number("12a").with_position(2, 5, 9);
  EXPECT_EQ(os.str(), "BadNumber(Some((2, 5)), Some((9, 3)), Some(3), \"12a\")");
}

}  // namespace
