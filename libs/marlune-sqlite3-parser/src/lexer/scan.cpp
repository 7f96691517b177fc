/*
 * Splits SQL text into tokens. The tokenizer looks at the first byte of the remaining text, picks
 * a routine for that kind of token, and reports the token, if there is one, with the number of
 * bytes it used; it keeps no position. The scanner calls it in a loop, skips blanks and comments,
 * and tracks offset, line and column, which it also adds to errors. Token texts are views into the
 * input, so the input must outlive them.
 */
#include "quern_sqlite3_parser/lexer/scan.hpp"

#include <array>
#include <cstring>

namespace quern_sqlite3_parser::lexer {

using dialect::TokenType;
using sql::Error;

namespace {

using SplitResult = support::Result<Split, Error>;

// The vertical tab is not in this set, so it ends up in an ILLEGAL token.
constexpr bool is_space(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// In numbers, "letter" includes the bytes of multi-byte characters.
constexpr bool is_letter(unsigned char c) { return is_ascii_letter(c) || c >= 0x80; }
constexpr bool is_word_start(unsigned char c) { return is_letter(c) || c == '_'; }
constexpr bool is_word_byte(unsigned char c) { return is_word_start(c) || is_digit(c) || c == '$'; }

// Precomputed so that the loop in word() needs one array read per byte instead of several
// comparisons.
constexpr std::array<bool, 256> kWordBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = is_word_byte(static_cast<unsigned char>(c));
  return t;
}();

inline unsigned char at(std::string_view d, std::size_t i) { return static_cast<unsigned char>(d[i]); }

// The text may be shorter than what was consumed, as with blobs and "?" parameters, so the two are
// passed separately.
Split token(TokenType kind, std::string_view text, std::size_t consumed) {
  return Split{RawToken{kind, text}, consumed};
}

SplitResult bad_number(std::string_view d, std::size_t len) {
  return support::unexpected(Error::bad_number(std::string(d.substr(0, len))));
}

// Digits (by `digit`) from `i` with single underscores allowed between two
// digits. Returns the end; an underscore elsewhere sets `bad` to its index.
template <class Pred>
std::size_t digits(std::string_view d, std::size_t i, Pred digit, std::optional<std::size_t>& bad) {
  const std::size_t start = i;
  while (i < d.size()) {
    const unsigned char c = at(d, i);
    if (digit(c)) {
      ++i;
    } else if (c == '_') {
      // "1_000" passes. In "1__0" the underscore at index 1 is followed by another one, so bad
      // becomes 1. The test against start rejects a leading underscore, as in "1._5", and keeps i
      // - 1 inside the run of digits.
      if (i > start && digit(at(d, i - 1)) && i + 1 < d.size() && digit(at(d, i + 1))) {
        ++i;
      } else {
        bad = i;
        return i;
      }
    } else {
      break;
    }
  }
  return i;
}

// Takes the whole number so far, with e as the index of its "e", so that the token or the error
// text starts at the first digit. At least one digit must follow the optional sign: "1e" and "1e+"
// fail.
SplitResult exponential_part(std::string_view d, std::size_t e) {
  std::size_t i = e + 1;
  if (i < d.size() && (d[i] == '+' || d[i] == '-')) ++i;
  if (i >= d.size()) return bad_number(d, d.size());
  const unsigned char c = at(d, i);
  if (c == '_') return bad_number(d, i);
  // A letter is included in the reported text and another byte is not: "1e+x" is reported whole,
  // while "1e+;" is reported as "1e+".
  if (!is_digit(c)) return bad_number(d, is_letter(c) ? i + 1 : i);
  std::optional<std::size_t> bad;
  i = digits(d, i, is_digit, bad);
  if (bad) return bad_number(d, *bad);
  if (i < d.size() && is_letter(at(d, i))) return bad_number(d, i + 1);
  return token(TokenType::FLOAT, d.substr(0, i), i);
}

// No digit is required after the dot, so "1." is a FLOAT, and "1.e5" goes on to the exponent.
SplitResult fractional_part(std::string_view d, std::size_t dot) {
  std::optional<std::size_t> bad;
  const std::size_t i = digits(d, dot + 1, is_digit, bad);
  if (bad) return bad_number(d, *bad);
  if (i < d.size()) {
    const unsigned char c = at(d, i);
    if (c == 'e' || c == 'E') return exponential_part(d, i);
    if (is_letter(c)) return bad_number(d, i + 1);
  }
  return token(TokenType::FLOAT, d.substr(0, i), i);
}

// The length in the error covers the offending letter but no other byte: "0xg" gives 3, "0x;"
// gives 2 and "0x1G" gives 4. Misplaced underscores are reported as bad numbers instead.
SplitResult hex_integer(std::string_view d) {
  if (d.size() == 2) return support::unexpected(Error::malformed_hex(2, Error::kHexMissingDigits));
  const unsigned char first = at(d, 2);
  if (first == '_') return bad_number(d, 2);
  if (!is_hex(first)) {
    if (is_letter(first)) return support::unexpected(Error::malformed_hex(3, Error::kHexInvalidDigits));
    return support::unexpected(Error::malformed_hex(2, Error::kHexMissingDigits));
  }
  std::optional<std::size_t> bad;
  const std::size_t i = digits(d, 2, is_hex, bad);
  if (bad) return bad_number(d, *bad);
  if (i < d.size() && is_letter(at(d, i))) {
    return support::unexpected(Error::malformed_hex(i + 1, Error::kHexInvalidDigits));
  }
  return token(TokenType::INTEGER, d.substr(0, i), i);
}

SplitResult number(std::string_view d) {
  // Must be tested before the decimal path, which would read the "0" and then reject the "x" as a
  // letter.
  if (d[0] == '0' && d.size() > 1 && (d[1] == 'x' || d[1] == 'X')) return hex_integer(d);
  std::optional<std::size_t> bad;
  const std::size_t i = digits(d, 0, is_digit, bad);
  if (bad) return bad_number(d, *bad);
  if (i < d.size()) {
    const unsigned char c = at(d, i);
    if (c == 'e' || c == 'E') return exponential_part(d, i);
    if (c == '.') return fractional_part(d, i);
    if (is_letter(c)) return bad_number(d, i + 1);
  }
  return token(TokenType::INTEGER, d.substr(0, i), i);
}

// A doubled quote stands for one quote inside the text. For 'it''s' the search stops at index 3,
// sees another quote at 4, goes on from 5 and ends at 6, giving seven bytes. The outer quotes and
// the doubled pair stay in the token, so later code has to remove them.
SplitResult quoted(std::string_view d) {
  const char q = d[0];
  std::size_t i = 1;
  for (;;) {
    const std::size_t j = d.find(q, i);
    if (j == std::string_view::npos) return support::unexpected(Error(Error::Kind::UnterminatedLiteral));
    if (j + 1 < d.size() && d[j + 1] == q) {
      i = j + 2;
      continue;
    }
    const TokenType kind = q == '\'' ? TokenType::STRING : TokenType::IDENTIFIER;
    return token(kind, d.substr(0, j + 1), j + 1);
  }
}

// The token holds just the hex digits: x'0A1F' gives the text 0A1F with 7 bytes consumed, and x''
// gives an empty blob. An odd number of digits or a non-hex byte yields an ILLEGAL token up to the
// closing quote, and a missing quote yields one up to the end of the input. This is a token and
// not an error, so it is the reader of the tokens who must reject it.
SplitResult blob(std::string_view d) {
  const std::size_t close = d.find('\'', 2);
  if (close == std::string_view::npos) return token(TokenType::ILLEGAL, d, d.size());
  const std::string_view digits_text = d.substr(2, close - 2);
  bool ok = digits_text.size() % 2 == 0;
  for (std::size_t k = 0; ok && k < digits_text.size(); ++k) ok = is_hex(at(digits_text, k));
  if (ok) return token(TokenType::BLOB, digits_text, close + 1);
  return token(TokenType::ILLEGAL, d.substr(0, close + 1), close + 1);
}

SplitResult word(std::string_view d) {
  // The caller has already checked the first byte, which may not be a digit or "$", so the loop
  // starts at the second.
  std::size_t i = 1;
  while (i < d.size() && kWordBytes[at(d, i)]) ++i;
  const std::string_view w = d.substr(0, i);
  const TokenType kind = dialect::keyword(w).value_or(TokenType::IDENTIFIER);
  return token(kind, w, i);
}

// Takes at least one byte, so the scanner always moves forward, and runs to the next blank.
SplitResult illegal(std::string_view d) {
  std::size_t i = 1;
  while (i < d.size() && !is_space(at(d, i))) ++i;
  return token(TokenType::ILLEGAL, d.substr(0, i), i);
}

}  // namespace

support::Result<Split, Error> sql::Tokenizer::split(std::string_view d) const {
  // Reads the first byte at once, so the text must not be empty; scan() ensures this with its loop
  // condition.
  const unsigned char c = at(d, 0);
  // Returns an int so that -1 can mean the end of the text. No byte has that value, so the
  // comparisons below need no length check.
  const auto next = [&](std::size_t i) -> int { return i < d.size() ? at(d, i) : -1; };
  switch (c) {
    case '\t': case '\n': case '\f': case '\r': case ' ': {
      std::size_t i = 1;
      while (i < d.size() && is_space(at(d, i))) ++i;
      return Split{std::nullopt, i};
    }
    case '-':
      if (next(1) == '-') {
        const std::size_t nl = d.find('\n', 2);
        // The line break belongs to the comment; a comment on the last line may end with the
        // input.
        return Split{std::nullopt, nl == std::string_view::npos ? d.size() : nl + 1};
      }
      if (next(1) == '>') {
        // Both "->" and "->>" become ARROW, so the token's text is what tells them apart.
        const std::size_t n = next(2) == '>' ? 3 : 2;
        return token(TokenType::ARROW, d.substr(0, n), n);
      }
      return token(TokenType::MINUS, d.substr(0, 1), 1);
    case '/':
      if (next(1) == '*') {
        const std::size_t end = d.find("*/", 2);
        if (end == std::string_view::npos) {
          return support::unexpected(Error(Error::Kind::UnterminatedBlockComment));
        }
        return Split{std::nullopt, end + 2};
      }
      return token(TokenType::SLASH, d.substr(0, 1), 1);
    case '(': return token(TokenType::LEFT_PAREN, d.substr(0, 1), 1);
    case ')': return token(TokenType::RIGHT_PAREN, d.substr(0, 1), 1);
    case ',': return token(TokenType::COMMA, d.substr(0, 1), 1);
    case ';': return token(TokenType::SEMICOLON, d.substr(0, 1), 1);
    case '+': return token(TokenType::PLUS, d.substr(0, 1), 1);
    case '*': return token(TokenType::STAR, d.substr(0, 1), 1);
    case '%': return token(TokenType::PERCENT, d.substr(0, 1), 1);
    case '&': return token(TokenType::BIT_AND, d.substr(0, 1), 1);
    case '~': return token(TokenType::BIT_NOT, d.substr(0, 1), 1);
    case '=': {
      const std::size_t n = next(1) == '=' ? 2 : 1;
      return token(TokenType::EQUAL, d.substr(0, n), n);
    }
    case '!':
      if (next(1) == '=') return token(TokenType::NOT_EQUAL, d.substr(0, 2), 2);
      return support::unexpected(Error(Error::Kind::ExpectedEqualsSign));
    case '<':
      switch (next(1)) {
        case '>': return token(TokenType::NOT_EQUAL, d.substr(0, 2), 2);
        case '=': return token(TokenType::LESS_EQUAL, d.substr(0, 2), 2);
        case '<': return token(TokenType::LEFT_SHIFT, d.substr(0, 2), 2);
        default: return token(TokenType::LESS, d.substr(0, 1), 1);
      }
    case '>':
      switch (next(1)) {
        case '=': return token(TokenType::GREATER_EQUAL, d.substr(0, 2), 2);
        case '>': return token(TokenType::RIGHT_SHIFT, d.substr(0, 2), 2);
        default: return token(TokenType::GREATER, d.substr(0, 1), 1);
      }
    case '|':
      if (next(1) == '|') return token(TokenType::CONCAT, d.substr(0, 2), 2);
      return token(TokenType::BIT_OR, d.substr(0, 1), 1);
    case '.':
      // ".5" is a number, with the dot at index 0; a dot without a digit after it is a DOT token.
      if (next(1) >= '0' && next(1) <= '9') return fractional_part(d, 0);
      return token(TokenType::DOT, d.substr(0, 1), 1);
    case '\'': case '"': case '`':
      return quoted(d);
    case '[': {
      // The first "]" closes the name, as there is no way to escape one. The brackets stay in the
      // text.
      const std::size_t close = d.find(']', 1);
      if (close == std::string_view::npos) return support::unexpected(Error(Error::Kind::UnterminatedBracket));
      return token(TokenType::IDENTIFIER, d.substr(0, close + 1), close + 1);
    }
    case '?': {
      std::size_t i = 1;
      bool all_zero = true;
      while (i < d.size() && is_digit(at(d, i))) {
        all_zero = all_zero && d[i] == '0';
        ++i;
      }
      // Parameter numbers start at 1: "?0" (or "?00") names no parameter,
      // wherever it stands. A bare "?" is an anonymous parameter.
      if (i > 1 && all_zero) return support::unexpected(Error(Error::Kind::BadVariableName));
      // The "?" is left out of the text: "?12" gives "12" with 3 bytes consumed, and a bare "?"
      // gives an empty text.
      return token(TokenType::VARIABLE, d.substr(1, i - 1), i);
    }
    case ':': case '@': case '$': case '#': {
      std::size_t i = 1;
      while (i < d.size() && (is_ascii_letter(at(d, i)) || is_digit(at(d, i)) || d[i] == '_' || d[i] == '$' ||
                              at(d, i) >= 0x80)) {
        ++i;
      }
      if (i == 1) return support::unexpected(Error(Error::Kind::BadVariableName));
      // Here the prefix stays in the text, unlike with "?", so ":a" and "@a" remain different.
      return token(TokenType::VARIABLE, d.substr(0, i), i);
    }
    default:
      break;
  }
  if (is_digit(c)) return number(d);
  // Has to come before the word test, since "x" also starts a word; "x1" has no quote after the
  // "x" and becomes a word.
  if ((c == 'x' || c == 'X') && next(1) == '\'') return blob(d);
  if (is_word_start(c)) return word(d);
  return illegal(d);
}

// Moves the position over consumed text, counting columns in bytes, so a multi-byte character adds
// more than 1. Both branches must give the same result.
void Scanner::advance(std::string_view consumed) {
  // Short texts, most tokens, are looked through byte by byte.
  if (consumed.size() <= 16) {
    for (const char c : consumed) {
      if (c == '\n') {
        ++line_;
        column_ = 1;
      } else {
        ++column_;
      }
    }
    offset_ += consumed.size();
    return;
  }
  const char* p = consumed.data();
  const char* end = p + consumed.size();
  const char* last_nl = nullptr;
  for (;;) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (nl == nullptr) break;
    ++line_;
    last_nl = static_cast<const char*>(nl);
    p = last_nl + 1;
  }
  if (last_nl != nullptr) {
    // The column restarts after the last line break. If 20 bytes are consumed and the last break
    // is at index 14, 5 bytes follow it and the column becomes 6.
    column_ = 1 + static_cast<std::size_t>(end - (last_nl + 1));
  } else {
    column_ += consumed.size();
  }
  offset_ += consumed.size();
}

// Returns the next token with its start and end offsets, or no token once the input is used up.
// The same input must be passed on every call, because just the offset is kept between calls.
support::Result<ScannedToken, sql::Error> Scanner::scan(std::string_view input) {
  while (offset_ < input.size()) {
    // Blanks, the usual separator, are passed over here: the same as a
    // white-space step of the tokenizer, without the round trip.
    if (is_space(at(input, offset_))) {
      std::size_t end = offset_ + 1;
      while (end < input.size() && is_space(at(input, end))) ++end;
      advance(input.substr(offset_, end - offset_));
      continue;
    }
    auto step = tokenizer_.split(input.substr(offset_));
    if (!step) {
      Error e = std::move(step).error();
      // The position has not moved yet, so the error points at the start of the text that failed,
      // and scanning again would fail at the same place.
      e.with_position(line_, column_, offset_);
      return support::unexpected(std::move(e));
    }
    const std::size_t start = offset_;
    // Only quoted texts (blobs included, and their unterminated forms),
    // comments and white space can hold a line break.
    const char first = input[offset_];
    // When no line break is possible, the line stays the same and two additions replace the
    // search. A new kind of token that can span lines must be added to this test, or the line
    // numbers after it would be wrong.
    if (step->token && first != '\'' && first != '"' && first != '`' && first != '[' && first != 'x' &&
        first != 'X') {
      column_ += step->consumed;
      offset_ += step->consumed;
    } else {
      advance(input.substr(offset_, step->consumed));
    }
    if (step->token) return ScannedToken{start, step->token, offset_};
    // A step that yields no token and consumes nothing would repeat forever, so the loop ends
    // here.
    if (step->consumed == 0) break;
  }
  return ScannedToken{offset_, std::nullopt, offset_};
}

}  // namespace quern_sqlite3_parser::lexer
