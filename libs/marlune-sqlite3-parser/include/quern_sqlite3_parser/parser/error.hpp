#pragma once
// Errors of the parser proper: syntax errors found by the automaton and the
// messages of grammar actions and statement checks.

#include <ostream>
#include <string>

namespace quern_sqlite3_parser::parser {

class ParserError {
 public:
  enum class Kind { SyntaxError, UnexpectedEof, Custom };

  // `near` is the text of the token the parser could not take.
  static ParserError syntax_error(std::string near) { return ParserError(Kind::SyntaxError, std::move(near)); }
  static ParserError unexpected_eof() { return ParserError(Kind::UnexpectedEof, {}); }
  static ParserError custom(std::string message) { return ParserError(Kind::Custom, std::move(message)); }

  Kind kind() const { return kind_; }
  // The token text (SyntaxError) or the message (Custom); empty for UnexpectedEof.
  const std::string& text() const { return text_; }

  // The user-facing message: `near "x": syntax error`, "unexpected end of input"
  // or the custom message.
  std::string message() const;

  friend bool operator==(const ParserError&, const ParserError&) = default;

 private:
  ParserError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Debug form: SyntaxError("x"), UnexpectedEof, Custom("message").
std::ostream& operator<<(std::ostream& os, const ParserError& e);

}  // namespace quern_sqlite3_parser::parser
