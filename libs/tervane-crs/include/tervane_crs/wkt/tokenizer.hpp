#pragma once
// Lexical units of WKT text (both WKT1 and WKT2).
//
// The tokenizer knows nothing about keywords: it only splits text into words,
// brackets, commas, quoted strings and numbers. Square and round brackets are
// interchangeable, so an element opened with one kind may be closed with the
// other.

#include <string>
#include <string_view>
#include <vector>

#include "tervane_core/error.hpp"

namespace tervane_crs::wkt::tokenizer {

struct Token {
  enum class Kind : unsigned char {
    Word,    // ASCII letters, digits and '_', starting with a letter or '_'
    Open,    // '[' or '('
    Close,   // ']' or ')'
    Quoted,  // a double-quoted string, quotes removed and doubled quotes undone
    Number,  // a decimal literal
    Comma,
  };

  Kind kind;
  std::string text;    // Word and Quoted only
  double number = 0.0; // Number only

  static Token word(std::string t) { return Token{Kind::Word, std::move(t), 0.0}; }
  static Token quoted(std::string t) { return Token{Kind::Quoted, std::move(t), 0.0}; }
  static Token num(double v) { return Token{Kind::Number, {}, v}; }
  static Token punct(Kind k) { return Token{k, {}, 0.0}; }

  friend bool operator==(const Token&, const Token&) = default;
};

// Splits WKT text into tokens in source order. Any character that cannot
// start a token outside a quoted string (non-ASCII letters, control
// characters other than the four blanks, ';', '{', ...), a malformed number
// or an unterminated string gives ProjError::InvalidSyntax. Inside
// TIMEORIGIN and TIMEEXTENT a value without quotes that is no number (a
// date or time, which the grammar writes bare) is a Quoted token of its
// text, blanks around it left out.
tervane_core::ProjResult<std::vector<Token>> tokenize(std::string_view text);

}  // namespace tervane_crs::wkt::tokenizer
