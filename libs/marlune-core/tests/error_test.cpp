/*
 * Checks how QuernError turns a kind and its payload into message text, debug text and equality.
 * Errors are built from a bare kind, from a kind with text, or from a payload object such as
 * SqlLexError or ParseIntError, and are then read back through kind(), message(), debug() and
 * lexer_error(). The tests share no state and can run in any order.
 */
#include "quern_core/error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quern_core {
namespace {

TEST(QuernError, EveryKindShowsItsFixedMessage) {
  struct Case {
    QuernError error;
    const char* message;
  };
  // Rows stand in the numeric order of the kinds, because the loop below uses the row index as the
  // expected kind: Corrupt is row 0 and Busy row 24. A new kind needs its row at the matching
  // place, not just at the end.
  const Case cases[] = {
      {QuernError(QuernError::Corrupt, "bad page"), "Corrupt database: bad page"},
      {QuernError::NotADB, "File is not a database"},
      {QuernError(QuernError::InternalError, "x"), "Internal error: x"},
      {QuernError::CacheFull, "Page cache is full"},
      {QuernError(QuernError::ParseError, "x"), "Parse error: x"},
      {QuernError(SqlLexError(SqlLexError::Kind::UnrecognizedToken).with_position(1, 5, 4)),
       "unrecognized token at (1, 5)"},
      {QuernError(QuernError::ConversionError, "x"), "Conversion error: x"},
      {QuernError(EnvVarError{EnvVarError::NotPresent, ""}),
       "Env variable error: environment variable not found"},
      {QuernError(QuernError::TxError, "x"), "Transaction error: x"},
      {QuernError(IoError{"disk on fire"}), "I/O error: disk on fire"},
      {QuernError(QuernError::LockingError, "x"), "Locking error: x"},
      {QuernError(ParseIntError{ParseIntError::PosOverflow}),
       "Parse error: number too large to fit in target type"},
      {QuernError(ParseFloatError{ParseFloatError::Invalid}), "Parse error: invalid float literal"},
      {QuernError(QuernError::InvalidDate, "x"), "Parse error: x"},
      {QuernError(QuernError::InvalidTime, "x"), "Parse error: x"},
      {QuernError(QuernError::InvalidModifier, "x"), "Modifier parsing error: x"},
      {QuernError(QuernError::InvalidArgument, "x"), "Invalid argument supplied: x"},
      {QuernError(QuernError::InvalidFormatter, "x"), "Invalid formatter supplied: x"},
      {QuernError(QuernError::Constraint, "x"), "Runtime error: x"},
      {QuernError(QuernError::ExtensionError, "x"), "Extension error: x"},
      {QuernError::IntegerOverflow, "Runtime error: integer overflow"},
      {QuernError::SchemaLocked, "Schema is locked for write"},
      {QuernError::SchemaChanged, "database schema has changed"},
      {QuernError::ReadOnly, "Database Connection is read-only"},
      {QuernError::Busy, "Database is busy"},
  };
  // Stops the build when a kind is added without a row, and keeps the loop inside the array.
  static_assert(std::size(cases) == QuernError::kKindCount);
  for (int k = 0; k < QuernError::kKindCount; ++k) {
    EXPECT_EQ(static_cast<int>(cases[k].error.kind()), k);
    EXPECT_EQ(cases[k].error.message(), cases[k].message) << k;
  }
  // Streaming an error must give the same text as message().
  std::ostringstream os;
  os << QuernError(QuernError::SchemaChanged);
  EXPECT_EQ(os.str(), "database schema has changed");
}

// InvalidDate and ParseError both print "Parse error: bad", so equality has to look at the kind as
// well as the text.
TEST(QuernError, SharedPrefixesStayDistinctKinds) {
  const QuernError date(QuernError::InvalidDate, "bad");
  const QuernError parse = QuernError::parse("bad");
  EXPECT_EQ(date.message(), parse.message());
  EXPECT_NE(date, parse);
  // A text kind built without text keeps its prefix and ends in nothing.
  EXPECT_EQ(QuernError(QuernError::ParseError).message(), "Parse error: ");
  EXPECT_EQ(QuernError::corrupt("Invalid varint"), QuernError::corrupt("Invalid varint"));
  EXPECT_NE(QuernError::corrupt("a"), QuernError::corrupt("b"));
}

TEST(QuernError, PlatformPayloadMessages) {
  const std::pair<ParseIntError::Kind, const char*> ints[] = {
      {ParseIntError::Empty, "cannot parse integer from empty string"},
      {ParseIntError::InvalidDigit, "invalid digit found in string"},
      {ParseIntError::PosOverflow, "number too large to fit in target type"},
      {ParseIntError::NegOverflow, "number too small to fit in target type"},
      {ParseIntError::Zero, "number would be zero for non-zero type"},
  };
  for (auto [kind, text] : ints) EXPECT_EQ(ParseIntError{kind}.message(), text);
  EXPECT_EQ(ParseFloatError{ParseFloatError::Empty}.message(), "cannot parse float from empty string");
  EXPECT_EQ(QuernError(EnvVarError{EnvVarError::NotUnicode, "a\x01"}).message(),
            "Env variable error: environment variable was not valid unicode: \"a\\u{1}\"");
}

// The lexer error is stored as an object, so its position survives, and its message passes through
// without the "Parse error" prefix.
TEST(QuernError, LexerErrorIsCarriedWhole) {
  SqlLexError lex = SqlLexError::bad_number("1__0");
  lex.with_position(2, 7, 12);
  const QuernError e(lex);
  EXPECT_EQ(e.kind(), QuernError::LexerError);
  ASSERT_NE(e.lexer_error(), nullptr);
  EXPECT_EQ(*e.lexer_error(), lex);
  EXPECT_EQ(e.message(), lex.message());
  EXPECT_EQ(e.message().find("Parse error"), std::string::npos);
  // Other kinds answer null, so callers must test the pointer before reading it.
  EXPECT_EQ(QuernError::parse("x").lexer_error(), nullptr);
}

TEST(QuernError, DebugForms) {
  EXPECT_EQ(QuernError(QuernError::Busy).debug(), "Busy");
  EXPECT_EQ(QuernError::corrupt("say \"hi\"\n").debug(), "Corrupt(\"say \\\"hi\\\"\\n\")");
  // The expected text is taken from the lexer error's own stream output, so this checks only the
  // wrapping in LexerError(...).
  std::ostringstream lexer_debug;
  lexer_debug << SqlLexError(SqlLexError::Kind::UnterminatedBracket);
  EXPECT_EQ(QuernError(SqlLexError(SqlLexError::Kind::UnterminatedBracket)).debug(),
            "LexerError(" + lexer_debug.str() + ")");
  EXPECT_EQ(QuernError(ParseIntError{ParseIntError::Empty}).debug(), "ParseIntError(ParseIntError { kind: Empty })");
}

// The constructor throws when kind and payload do not fit: Busy takes no text, while LexerError
// and IOError need their own payload objects.
TEST(QuernError, MisuseOfPayloadKindsIsAnInternalFault) {
  EXPECT_THROW(QuernError(QuernError::Busy, "text"), InternalFault);
  // The cast to void keeps this an expression; a type followed by a single name in parentheses can
  // otherwise parse as a declaration.
  EXPECT_THROW((void)QuernError(QuernError::LexerError), InternalFault);
  EXPECT_THROW(QuernError(QuernError::IOError, "x"), InternalFault);
}

}  // namespace
}  // namespace quern_core
