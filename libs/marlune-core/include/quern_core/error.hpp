#pragma once
// The one error value of the SQL engine.
//
// Every fallible engine operation returns QuernResult<T>: a T or a QuernError.
// A QuernError is one of 25 kinds; its message is a fixed text, or a fixed
// prefix followed by the message of its payload. Callers pass errors upwards
// unchanged; the client interface shows the message text to users and
// recognises SchemaChanged by its kind.

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "quern_sqlite3_parser/lexer/error.hpp"
#include "support/debug_text.hpp"

#include "support/result.hpp"

namespace quern_core {

// A broken internal invariant. It stops the current statement; the statement
// boundary catches it so that it never takes the host process down.
class InternalFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The tokenizer and parser error, carried whole by QuernError::LexerError.
using SqlLexError = quern_sqlite3_parser::lexer::sql::Error;

// Failure of reading an integer from text; the message is the fixed text of
// its kind.
struct ParseIntError {
  enum Kind : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow, Zero };
  Kind kind = InvalidDigit;
  std::string_view message() const noexcept;
  friend bool operator==(const ParseIntError&, const ParseIntError&) = default;
};

// Failure of reading a float from text.
struct ParseFloatError {
  enum Kind : std::uint8_t { Empty, Invalid };
  Kind kind = Invalid;
  std::string_view message() const noexcept;
  friend bool operator==(const ParseFloatError&, const ParseFloatError&) = default;
};

// Failure of an environment-variable look-up: the variable is absent, or its
// raw value is not valid Unicode.
struct EnvVarError {
  enum Kind : std::uint8_t { NotPresent, NotUnicode };
  Kind kind = NotPresent;
  std::string raw;  // the raw value, for NotUnicode
  std::string message() const;
  friend bool operator==(const EnvVarError&, const EnvVarError&) = default;
};

// A platform I/O failure, kept as its message text.
struct IoError {
  std::string message;
  static IoError from(std::error_code ec) { return IoError{ec.message()}; }
  friend bool operator==(const IoError&, const IoError&) = default;
};

class QuernError {
 public:
  // Numbered 0 to 24 in declaration order.
  enum Kind : std::uint8_t {
    Corrupt = 0,           // text
    NotADB = 1,
    InternalError = 2,     // text
    CacheFull = 3,
    ParseError = 4,        // text
    LexerError = 5,        // SqlLexError
    ConversionError = 6,   // text
    EnvVarError = 7,       // EnvVarError
    TxError = 8,           // text
    IOError = 9,           // IoError
    LockingError = 10,     // text
    ParseIntError = 11,    // ParseIntError
    ParseFloatError = 12,  // ParseFloatError
    InvalidDate = 13,      // text
    InvalidTime = 14,      // text
    InvalidModifier = 15,  // text
    InvalidArgument = 16,  // text
    InvalidFormatter = 17, // text
    Constraint = 18,       // text
    ExtensionError = 19,   // text
    IntegerOverflow = 20,
    SchemaLocked = 21,
    SchemaChanged = 22,
    ReadOnly = 23,
    Busy = 24,
  };
  static constexpr int kKindCount = 25;

  // A kind without payload, or a text kind with an empty text. A kind whose
  // payload is not a text cannot be made this way (InternalFault).
  QuernError(Kind kind);  // NOLINT(google-explicit-constructor)
  // A text kind with its text; any other kind is an InternalFault.
  QuernError(Kind kind, std::string text);
  explicit QuernError(SqlLexError e) : kind_(LexerError), payload_(std::move(e)) {}
  explicit QuernError(IoError e) : kind_(IOError), payload_(std::move(e)) {}
  explicit QuernError(quern_core::ParseIntError e) : kind_(ParseIntError), payload_(e) {}
  explicit QuernError(quern_core::ParseFloatError e) : kind_(ParseFloatError), payload_(e) {}
  explicit QuernError(quern_core::EnvVarError e) : kind_(EnvVarError), payload_(std::move(e)) {}

  static QuernError corrupt(std::string text) { return QuernError(Corrupt, std::move(text)); }
  static QuernError internal(std::string text) { return QuernError(InternalError, std::move(text)); }
  static QuernError parse(std::string text) { return QuernError(ParseError, std::move(text)); }

  static bool has_text_payload(Kind kind) noexcept;

  Kind kind() const noexcept { return kind_; }
  // The text payload of a text kind; empty for every other kind.
  std::string_view text() const noexcept;
  // The wrapped parser error of LexerError; null for every other kind.
  const SqlLexError* lexer_error() const noexcept { return std::get_if<SqlLexError>(&payload_); }

  // The message shown to users.
  std::string message() const;
  void write_message(std::string& out) const;
  // The diagnostic form: the kind name, with the payload's debug form in
  // parentheses when there is one.
  std::string debug() const;

  friend bool operator==(const QuernError& e, Kind k) noexcept { return e.kind_ == k; }
  friend bool operator==(const QuernError&, const QuernError&) = default;

 private:
  using Payload = std::variant<std::monostate, std::string, SqlLexError, IoError,
                               quern_core::ParseIntError, quern_core::ParseFloatError,
                               quern_core::EnvVarError>;
  Kind kind_;
  Payload payload_;
};

// The kind's name as written in the diagnostic form ("Corrupt", "Busy", ...).
std::string_view kind_name(QuernError::Kind kind) noexcept;

std::ostream& operator<<(std::ostream& os, const QuernError& e);

template <class T>
using QuernResult = support::Result<T, QuernError>;

// `return fail(QuernError::corrupt("Invalid varint"));`
inline support::Unexpected<QuernError> fail(QuernError e) {
  return support::Unexpected<QuernError>(std::move(e));
}

// Appends text in double quotes with the escapes of the diagnostic forms:
// backslash, quote, \t \r \n, \0, other control bytes as \u{..}.
using support::append_debug_quoted;

}  // namespace quern_core
