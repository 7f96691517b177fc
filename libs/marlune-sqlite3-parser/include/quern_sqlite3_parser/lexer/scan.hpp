#pragma once
// Cutting SQL text into tokens.
//
// The tokenizer works on bytes: every byte of 0x80 and above counts as a
// letter, so UTF-8 names pass through whole. `Tokenizer::split` reads one
// token (or one run of white space, or one comment) from the front of a slice;
// `Scanner` walks a whole input with it and keeps offset, line and column.
// Token texts are views into the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quern_sqlite3_parser/dialect/token.hpp"
#include "quern_sqlite3_parser/lexer/error.hpp"
#include "support/result.hpp"

namespace quern_sqlite3_parser::lexer {

// One token as the tokenizer reads it: its kind and its text (see the
// tokenizer for which bytes the text covers).
struct RawToken {
  dialect::TokenType kind;
  std::string_view text;
};

// The outcome of one split step: a token or nothing (white space, comment),
// and the number of bytes consumed.
struct Split {
  std::optional<RawToken> token;
  std::size_t consumed = 0;
};

namespace sql {

class Tokenizer {
 public:
  // `data` must not be empty and begins at the token. Errors carry no place yet.
  support::Result<Split, Error> split(std::string_view data) const;
};

}  // namespace sql

// A token with its byte offsets in the input.
struct ScannedToken {
  std::size_t start = 0;
  std::optional<RawToken> token;  // none at the end of the input
  std::size_t end = 0;
};

class Scanner {
 public:
  // Next token; at the end of the input, no token with start = end = offset.
  // An error consumes nothing and carries the place where the bad text begins.
  support::Result<ScannedToken, sql::Error> scan(std::string_view input);

  std::size_t offset() const { return offset_; }
  std::uint64_t line() const { return line_; }
  std::size_t column() const { return column_; }

  void save_position() { saved_ = {offset_, line_, column_}; }
  void restore_position() {
    offset_ = saved_.offset;
    line_ = saved_.line;
    column_ = saved_.column;
  }

 private:
  void advance(std::string_view consumed);

  struct Saved {
    std::size_t offset = 0;
    std::uint64_t line = 1;
    std::size_t column = 1;
  };
  std::size_t offset_ = 0;
  std::uint64_t line_ = 1;
  std::size_t column_ = 1;
  Saved saved_;
  sql::Tokenizer tokenizer_;
};

}  // namespace quern_sqlite3_parser::lexer
