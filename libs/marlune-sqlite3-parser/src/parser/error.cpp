/*
 * Renders a ParserError in two forms: message gives the readable wording, and the stream operator
 * names the kind with its text in quotes.
 */
#include "quern_sqlite3_parser/parser/error.hpp"

namespace quern_sqlite3_parser::parser {

std::string ParserError::message() const {
  switch (kind_) {
    case Kind::SyntaxError: return "near \"" + text_ + "\": syntax error";
    case Kind::UnexpectedEof: return "unexpected end of input";
    case Kind::Custom: return text_;
  }
  // Covers a kind_ value that no case matches.
  return {};
}

namespace {
void write_quoted(std::ostream& os, const std::string& s) {
  os << '"';
  for (char c : s) {
    // Backslashes are escaped too, so an escaped quote cannot be confused with the closing one:
    // a"b becomes "a\"b".
    if (c == '"' || c == '\\') os << '\\';
    os << c;
  }
  os << '"';
}
}  // namespace

std::ostream& operator<<(std::ostream& os, const ParserError& e) {
  switch (e.kind()) {
    case ParserError::Kind::SyntaxError:
      os << "SyntaxError(";
      write_quoted(os, e.text());
      return os << ')';
    case ParserError::Kind::UnexpectedEof:
      return os << "UnexpectedEof";
    case ParserError::Kind::Custom:
      os << "Custom(";
      write_quoted(os, e.text());
      return os << ')';
  }
  return os;
}

}  // namespace quern_sqlite3_parser::parser
