#include "quern_sqlite3_parser/parser/ast/token_stream.hpp"

#include <array>

namespace quern_sqlite3_parser::parser::ast {
namespace {

// Tab, line feed, form feed, carriage return and blank; vertical tab is not
// counted, so a text holding one is written as ordinary text.
bool is_blank_text(std::string_view s) noexcept {
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return false;
  }
  return true;
}

// The spacing rule shared by both streams. `write` appends a piece of text
// and reports whether the output took it.
template <class Write>
bool apply_rule(bool& spaced, TokenKind kind, std::optional<std::string_view> text, Write&& write) {
  if (!spaced && kind != TokenKind::SEMICOLON && kind != TokenKind::RIGHT_PAREN && kind != TokenKind::COMMA &&
      kind != TokenKind::DOT) {
    if (!write(" ")) return false;
    spaced = true;
  }
  if (kind == TokenKind::BLOB) {
    // The closing apostrophe ends the token; `spaced` is left as it was.
    if (!write("X'")) return false;
    if (text && !write(*text)) return false;
    return write("'");
  }
  if (auto fixed = fixed_text(kind)) {
    if (!write(*fixed)) return false;
    spaced = kind == TokenKind::LEFT_PAREN || kind == TokenKind::DOT;
  }
  if (text) {
    spaced = is_blank_text(*text);
    if (!write(*text)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> fixed_text(TokenKind kind) noexcept { return dialect::as_str(kind); }

TokenResult WriteTokenStream::append(TokenKind kind, std::optional<std::string_view> text) {
  apply_rule(spaced_, kind, text, [this](std::string_view s) {
    out_.append(s);
    return true;
  });
  return {};
}

TokenResult FmtTokenStream::append(TokenKind kind, std::optional<std::string_view> text) {
  bool ok = apply_rule(spaced_, kind, text, [this](std::string_view s) {
    out_.write(s.data(), static_cast<std::streamsize>(s.size()));
    return static_cast<bool>(out_);
  });
  if (!ok) return support::unexpected(StreamError{});
  return {};
}

TokenResult double_quote(std::string_view name, TokenStream& stream) {
  if (name.empty()) return stream.append(TokenKind::IDENTIFIER, std::string_view("\"\""));
  return stream.append(TokenKind::IDENTIFIER, name);
}

}  // namespace quern_sqlite3_parser::parser::ast
