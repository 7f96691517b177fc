/*
 * Turns a QuernError into text by way of one table, kKinds, indexed by the error's kind and
 * holding its name and message prefix. The constructors here hold a kind to its payload, which is
 * nothing, a string or a typed error, and throw InternalFault on a mismatch. message() appends the
 * payload's wording to the prefix, while debug() writes the kind's name with the payload's
 * structure in parentheses. is_payloadless and has_text_payload decide which kind takes what, so a
 * new kind concerns them as well as the table.
 */
#include "quern_core/error.hpp"

#include <sstream>

#include <cstdio>

namespace quern_core {
namespace {

struct KindInfo {
  std::string_view name;
  std::string_view message;  // the whole message, or the prefix before the payload's
};

// Rows follow the order of QuernError::Kind, since the kind's value is the index. A missing row
// still compiles and leaves empty views at the end, so extend the table together with the enum.
// LexerError has an empty prefix because the lexer's message stands alone.
constexpr KindInfo kKinds[QuernError::kKindCount] = {
    {"Corrupt", "Corrupt database: "},
    {"NotADB", "File is not a database"},
    {"InternalError", "Internal error: "},
    {"CacheFull", "Page cache is full"},
    {"ParseError", "Parse error: "},
    {"LexerError", ""},
    {"ConversionError", "Conversion error: "},
    {"EnvVarError", "Env variable error: "},
    {"TxError", "Transaction error: "},
    {"IOError", "I/O error: "},
    {"LockingError", "Locking error: "},
    {"ParseIntError", "Parse error: "},
    {"ParseFloatError", "Parse error: "},
    {"InvalidDate", "Parse error: "},
    {"InvalidTime", "Parse error: "},
    {"InvalidModifier", "Modifier parsing error: "},
    {"InvalidArgument", "Invalid argument supplied: "},
    {"InvalidFormatter", "Invalid formatter supplied: "},
    {"Constraint", "Runtime error: "},
    {"ExtensionError", "Extension error: "},
    {"IntegerOverflow", "Runtime error: integer overflow"},
    {"SchemaLocked", "Schema is locked for write"},
    {"SchemaChanged", "database schema has changed"},
    {"ReadOnly", "Database Connection is read-only"},
    {"Busy", "Database is busy"},
};

// A kind not listed here counts as carrying something, and has_text_payload then takes it for text
// unless it is listed there.
bool is_payloadless(QuernError::Kind k) noexcept {
  switch (k) {
    case QuernError::NotADB:
    case QuernError::CacheFull:
    case QuernError::IntegerOverflow:
    case QuernError::SchemaLocked:
    case QuernError::SchemaChanged:
    case QuernError::ReadOnly:
    case QuernError::Busy:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view ParseIntError::message() const noexcept {
  switch (kind) {
    case Empty: return "cannot parse integer from empty string";
    case InvalidDigit: return "invalid digit found in string";
    case PosOverflow: return "number too large to fit in target type";
    case NegOverflow: return "number too small to fit in target type";
    case Zero: return "number would be zero for non-zero type";
  }
  return "invalid digit found in string";
}

std::string_view ParseFloatError::message() const noexcept {
  return kind == Empty ? "cannot parse float from empty string" : "invalid float literal";
}

std::string EnvVarError::message() const {
  if (kind == NotPresent) return "environment variable not found";
  std::string out = "environment variable was not valid unicode: ";
  append_debug_quoted(out, raw);
  return out;
}

// The five kinds named here carry a typed error instead of a string. An out-of-range kind falls to
// the default and yields true, which is why both constructors test the range themselves.
bool QuernError::has_text_payload(Kind kind) noexcept {
  switch (kind) {
    case LexerError:
    case EnvVarError:
    case IOError:
    case ParseIntError:
    case ParseFloatError:
      return false;
    default:
      return !is_payloadless(kind);
  }
}

QuernError::QuernError(Kind kind) : kind_(kind) {
  if (static_cast<int>(kind) >= kKindCount)
    throw InternalFault("QuernError: unknown kind " + std::to_string(static_cast<int>(kind)));
  // A text kind built without text gets an empty string, so QuernError(Constraint) reads just
  // "Runtime error: ". Kinds with a typed payload are refused, as there is no sensible empty value
  // for them.
  if (has_text_payload(kind)) {
    payload_.emplace<std::string>();
  } else if (!is_payloadless(kind)) {
    throw InternalFault("QuernError: kind " + std::string(kind_name(kind)) +
                        " needs its payload");
  }
}

QuernError::QuernError(Kind kind, std::string text) : kind_(kind), payload_(std::move(text)) {
  if (static_cast<int>(kind) >= kKindCount || !has_text_payload(kind))
    throw InternalFault("QuernError: kind " + std::to_string(static_cast<int>(kind)) +
                        " carries no text");
}

// The view points into payload_, so it must not outlive the error. Typed payloads and payloadless
// kinds give an empty view, the same as an empty text.
std::string_view QuernError::text() const noexcept {
  if (const auto* s = std::get_if<std::string>(&payload_)) return *s;
  return {};
}

// Appends to out without clearing it. std::monostate matches no branch, so Busy gives just
// "Database is busy", while a ParseIntError of kind Empty gives "Parse error: cannot parse integer
// from empty string". Some payload types are qualified because inside QuernError the bare names
// mean the enumerators.
void QuernError::write_message(std::string& out) const {
  out += kKinds[kind_].message;
  std::visit(
      [&out](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::string>) {
          out += p;
        } else if constexpr (std::is_same_v<P, SqlLexError>) {
          out += p.message();
        } else if constexpr (std::is_same_v<P, IoError>) {
          out += p.message;
        } else if constexpr (std::is_same_v<P, quern_core::ParseIntError> ||
                             std::is_same_v<P, quern_core::ParseFloatError>) {
          out += p.message();
        } else if constexpr (std::is_same_v<P, quern_core::EnvVarError>) {
          out += p.message();
        }
      },
      payload_);
}

std::string QuernError::message() const {
  std::string out;
  write_message(out);
  return out;
}

// A kind without payload prints as its bare name, such as CacheFull. Others wrap the payload:
// ParseIntError(ParseIntError { kind: Empty }).
std::string QuernError::debug() const {
  std::string out(kKinds[kind_].name);
  if (std::holds_alternative<std::monostate>(payload_)) return out;
  out += '(';
  std::visit(
      [&out](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::string>) {
          append_debug_quoted(out, p);
        } else if constexpr (std::is_same_v<P, SqlLexError>) {
          std::ostringstream debug;
          debug << p;
          out += debug.str();
        } else if constexpr (std::is_same_v<P, IoError>) {
          out += "IoError { message: ";
          append_debug_quoted(out, p.message);
          out += " }";
        } else if constexpr (std::is_same_v<P, quern_core::ParseIntError>) {
          // Indexed by p.kind, so the order has to match the enumerators of ParseIntError.
          static constexpr std::string_view names[] = {"Empty", "InvalidDigit", "PosOverflow",
                                                       "NegOverflow", "Zero"};
          out += "ParseIntError { kind: ";
          out += names[p.kind];
          out += " }";
        } else if constexpr (std::is_same_v<P, quern_core::ParseFloatError>) {
          out += "ParseFloatError { kind: ";
          out += p.kind == quern_core::ParseFloatError::Empty ? "Empty" : "Invalid";
          out += " }";
        } else if constexpr (std::is_same_v<P, quern_core::EnvVarError>) {
          if (p.kind == quern_core::EnvVarError::NotPresent) {
            out += "NotPresent";
          } else {
            out += "NotUnicode(";
            append_debug_quoted(out, p.raw);
            out += ')';
          }
        }
      },
      payload_);
  out += ')';
  return out;
}

// Without the range test, a Kind cast from an arbitrary number would index past kKinds.
std::string_view kind_name(QuernError::Kind kind) noexcept {
  if (static_cast<int>(kind) >= QuernError::kKindCount) return "Unknown";
  return kKinds[kind].name;
}

std::ostream& operator<<(std::ostream& os, const QuernError& e) { return os << e.message(); }


}  // namespace quern_core
