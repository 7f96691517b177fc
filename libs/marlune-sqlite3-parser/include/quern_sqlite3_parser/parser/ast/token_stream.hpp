#pragma once
// Writing syntax-tree nodes back as SQL text.
//
// A node writes itself as a sequence of tokens handed to a TokenStream; the
// stream alone decides where blanks go, so one tree always renders to one
// text. The stored text of CREATE statements and the names of result columns
// are produced this way, which makes the spacing rule part of the on-disk
// format: change it and stored schemas no longer compare equal to freshly
// rendered ones.

#include "quern_sqlite3_parser/dialect/token.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quern_sqlite3_parser::parser::ast {

// Token kinds are the tokenizer's own: the rendering writes the same kinds
// the parser reads.
using TokenKind = dialect::TokenType;

// The fixed text of a kind (a keyword in capitals, or an operator or
// punctuation text); none for the kinds whose text varies with the token.
std::optional<std::string_view> fixed_text(TokenKind kind) noexcept;

// The only way a stream fails: the output it writes to refused the text.
struct StreamError {
  bool operator==(const StreamError&) const = default;
};

using TokenResult = support::Result<void, StreamError>;

// A sink for tokens; implementations apply the spacing rule.
class TokenStream {
 public:
  virtual ~TokenStream() = default;
  virtual TokenResult append(TokenKind kind, std::optional<std::string_view> text) = 0;
  TokenResult append(TokenKind kind) { return append(kind, std::nullopt); }
};

// Appends to a string; never fails.
class WriteTokenStream final : public TokenStream {
 public:
  explicit WriteTokenStream(std::string& out) : out_(out) {}
  using TokenStream::append;
  TokenResult append(TokenKind kind, std::optional<std::string_view> text) override;

 private:
  std::string& out_;
  bool spaced_ = true;
};

// Writes to an output stream; fails at the first write the stream refuses.
// Used by the display forms of the tree's values.
class FmtTokenStream final : public TokenStream {
 public:
  explicit FmtTokenStream(std::ostream& out) : out_(out) {}
  using TokenStream::append;
  TokenResult append(TokenKind kind, std::optional<std::string_view> text) override;

 private:
  std::ostream& out_;
  bool spaced_ = true;
};

// Writes one name as an identifier token: the text exactly as written, or
// two double quotes for an empty name. Nothing is quoted or escaped here; a
// name keeps the quoting it was written with.
TokenResult double_quote(std::string_view name, TokenStream& stream);

}  // namespace quern_sqlite3_parser::parser::ast
