#pragma once
// The error of the SQL front end: tokenizer errors and parser errors, each
// with the place in the text where it was found.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include "quern_sqlite3_parser/parser/error.hpp"

namespace quern_sqlite3_parser::lexer::sql {

// Line and column, both counted from 1; the column counts bytes.
struct Position {
  std::uint64_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// Byte offset and length of the offending text in the input.
struct Span {
  std::size_t offset = 0;
  std::size_t length = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

class Error {
 public:
  enum class Kind {
    Io,
    UnrecognizedToken,
    UnterminatedLiteral,
    UnterminatedBracket,
    UnterminatedBlockComment,
    BadVariableName,
    BadNumber,
    ExpectedEqualsSign,
    MalformedBlobLiteral,
    MalformedHexInteger,
    ParserError,
  };

  static constexpr const char* kHexMissingDigits = "Did you forget to add digits after '0x' or '0X'?";
  static constexpr const char* kHexInvalidDigits = "There are some invalid digits after '0x' or '0X'";

  // An error without a place; `with_position` gives it one.
  explicit Error(Kind kind) : kind_(kind) {}
  static Error io(std::error_code ec);
  static Error bad_number(std::string text);
  static Error malformed_hex(std::size_t length, const char* help);
  static Error parser(parser::ParserError e, std::optional<Position> pos, std::optional<Span> span);

  // Places the error at (line, column) and byte `offset`, as the scanner does
  // for every tokenizer error.
  Error& with_position(std::uint64_t line, std::size_t column, std::size_t offset);

  Kind kind() const { return kind_; }
  const std::optional<Position>& position() const { return position_; }
  const std::optional<Span>& span() const { return span_; }
  const std::optional<std::size_t>& length() const { return length_; }
  // BadNumber: the literal up to where it went wrong; MalformedHexInteger: the help text.
  const std::string& text() const { return text_; }
  const parser::ParserError* parser_error() const { return parser_ ? &*parser_ : nullptr; }
  const std::error_code& io_error() const { return io_; }

  // The message, with " at (line, column)" when the error has a position.
  std::string message() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Kind kind_;
  std::optional<Position> position_;
  std::optional<Span> span_;
  std::optional<std::size_t> length_;
  std::string text_;
  std::optional<parser::ParserError> parser_;
  std::error_code io_;
};

// Debug form: the variant name and its fields in parentheses.
std::ostream& operator<<(std::ostream& os, const Error& e);

}  // namespace quern_sqlite3_parser::lexer::sql
