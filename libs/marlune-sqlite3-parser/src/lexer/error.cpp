/*
 * Builds the errors of the scanner and the parser and turns them into text. A factory or
 * constructor sets the kind and the fields that belong to it, and with_position() can add the
 * place later, when the code that knows it receives the error. Which fields are filled depends on
 * the kind, so both output routines branch on it: message() gives a sentence for users, and the
 * stream operator writes the fields in a debug form.
 */
#include "quern_sqlite3_parser/lexer/error.hpp"

#include <sstream>

namespace quern_sqlite3_parser::lexer::sql {

Error Error::io(std::error_code ec) {
  Error e(Kind::Io);
  e.io_ = ec;
  return e;
}

Error Error::bad_number(std::string text) {
  Error e(Kind::BadNumber);
  // The length has to be taken before the text is moved away on the next line.
  e.length_ = text.size();
  e.text_ = std::move(text);
  return e;
}

Error Error::malformed_hex(std::size_t length, const char* help) {
  Error e(Kind::MalformedHexInteger);
  e.length_ = length;
  // For this kind the text field holds the help sentence, not the number that was read.
  e.text_ = help;
  return e;
}

Error Error::parser(parser::ParserError pe, std::optional<Position> pos, std::optional<Span> span) {
  Error e(Kind::ParserError);
  e.parser_ = std::move(pe);
  e.position_ = pos;
  e.span_ = span;
  return e;
}

// What is filled depends on the kind. An I/O error has no place in the text and stays as it is,
// and a parser error keeps the span it was made with. A number error uses its stored length: "12a"
// at offset 7 gets the span (7, 3). The other kinds get an empty span at the offset.
Error& Error::with_position(std::uint64_t line, std::size_t column, std::size_t offset) {
  switch (kind_) {
    case Kind::Io:
      break;
    case Kind::ParserError:
      position_ = Position{line, column};
      break;
    case Kind::BadNumber:
    case Kind::MalformedHexInteger:
      position_ = Position{line, column};
      span_ = Span{offset, length_.value_or(0)};
      break;
    default:
      position_ = Position{line, column};
      span_ = Span{offset, 0};
      break;
  }
  return *this;
}

namespace {

const char* base_message(Error::Kind k) {
  switch (k) {
    case Error::Kind::UnrecognizedToken: return "unrecognized token";
    case Error::Kind::UnterminatedLiteral: return "non-terminated literal";
    case Error::Kind::UnterminatedBracket: return "non-terminated bracket";
    case Error::Kind::UnterminatedBlockComment: return "non-terminated block comment";
    case Error::Kind::BadVariableName: return "bad variable name";
    case Error::Kind::BadNumber: return "bad number";
    case Error::Kind::ExpectedEqualsSign: return "expected = sign";
    case Error::Kind::MalformedBlobLiteral: return "malformed blob literal";
    case Error::Kind::MalformedHexInteger: return "malformed hex integer";
    // These two give an empty text because message() deals with them before it asks for a base
    // message.
    case Error::Kind::Io:
    case Error::Kind::ParserError: break;
  }
  return "";
}

const char* kind_name(Error::Kind k) {
  switch (k) {
    case Error::Kind::Io: return "Io";
    case Error::Kind::UnrecognizedToken: return "UnrecognizedToken";
    case Error::Kind::UnterminatedLiteral: return "UnterminatedLiteral";
    case Error::Kind::UnterminatedBracket: return "UnterminatedBracket";
    case Error::Kind::UnterminatedBlockComment: return "UnterminatedBlockComment";
    case Error::Kind::BadVariableName: return "BadVariableName";
    case Error::Kind::BadNumber: return "BadNumber";
    case Error::Kind::ExpectedEqualsSign: return "ExpectedEqualsSign";
    case Error::Kind::MalformedBlobLiteral: return "MalformedBlobLiteral";
    case Error::Kind::MalformedHexInteger: return "MalformedHexInteger";
    case Error::Kind::ParserError: return "ParserError";
  }
  return "";
}

void write_position(std::ostream& os, const Position& p) { os << '(' << p.line << ", " << p.column << ')'; }

// Writes an optional as None or Some(...), leaving the form of the value itself to the callback.
template <class T, class F>
void write_opt(std::ostream& os, const std::optional<T>& v, F write) {
  if (!v) {
    os << "None";
    return;
  }
  os << "Some(";
  write(*v);
  os << ')';
}

void write_quoted(std::ostream& os, const std::string& s) {
  os << '"';
  for (char c : s) {
    if (c == '"' || c == '\\') os << '\\';
    os << c;
  }
  os << '"';
}

}  // namespace

std::string Error::message() const {
  std::ostringstream os;
  if (kind_ == Kind::Io) return io_.message();
  // A parser error without a position ends after its own message, whereas the kinds below say
  // "unknown position".
  if (kind_ == Kind::ParserError) {
    os << parser_->message();
    if (position_) {
      os << " at ";
      write_position(os, *position_);
    }
    return os.str();
  }
  os << base_message(kind_) << " at ";
  if (position_) write_position(os, *position_);
  else os << "unknown position";
  return os.str();
}

// The order of the fields is part of the output. The number "12a" at position (1, 8) and offset 7
// is written as BadNumber(Some((1, 8)), Some((7, 3)), Some(3), "12a").
std::ostream& operator<<(std::ostream& os, const Error& e) {
  os << kind_name(e.kind()) << '(';
  const auto pos = [&] { write_opt(os, e.position(), [&](const Position& p) { write_position(os, p); }); };
  const auto span = [&] {
    write_opt(os, e.span(), [&](const Span& s) { os << '(' << s.offset << ", " << s.length << ')'; });
  };
  switch (e.kind()) {
    case Error::Kind::Io:
      os << e.io_error().message();
      break;
    case Error::Kind::ParserError:
      os << *e.parser_error() << ", ";
      pos();
      os << ", ";
      span();
      break;
    case Error::Kind::BadNumber:
      pos();
      os << ", ";
      span();
      os << ", ";
      write_opt(os, e.length(), [&](std::size_t n) { os << n; });
      os << ", ";
      write_quoted(os, e.text());
      break;
    case Error::Kind::MalformedHexInteger:
      pos();
      os << ", ";
      span();
      os << ", ";
      write_opt(os, e.length(), [&](std::size_t n) { os << n; });
      os << ", ";
      // The help text is wrapped in an optional so that it prints as Some("..."), unlike the bare
      // quoted text of BadNumber.
      write_opt(os, std::optional<std::string>(e.text()), [&](const std::string& s) { write_quoted(os, s); });
      break;
    default:
      pos();
      os << ", ";
      span();
      break;
  }
  return os << ')';
}

}  // namespace quern_sqlite3_parser::lexer::sql
