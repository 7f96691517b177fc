/*
 * Appends tokens while ok_ holds; a failed append clears it and nothing sets it back, so callers
 * can test once at the end.
 */
#include "writer.hpp"

namespace quern_sqlite3_parser::parser::ast::detail {

void Writer::kw(TokenKind kind) {
  if (ok_) ok_ = stream_.append(kind).has_value();
}

void Writer::text(TokenKind kind, std::string_view t) {
  if (ok_) ok_ = stream_.append(kind, t).has_value();
}

void Writer::name(std::string_view n) {
  if (ok_) ok_ = double_quote(n, stream_).has_value();
}

}  // namespace quern_sqlite3_parser::parser::ast::detail
