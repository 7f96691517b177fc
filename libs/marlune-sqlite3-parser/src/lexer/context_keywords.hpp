#pragma once
// WINDOW, OVER and FILTER are keywords only where the grammar can use them;
// elsewhere they are names. The front end decides by looking at the tokens
// that follow (and at the kind fed before), without consuming them.

#include <string_view>

#include "quern_sqlite3_parser/dialect/token.hpp"
#include "quern_sqlite3_parser/lexer/scan.hpp"
#include "support/result.hpp"

namespace quern_sqlite3_parser::lexer {

// Kinds that can stand for a name in the positions the look-ahead tests.
inline bool is_identifier_like(dialect::TokenType k) {
  using dialect::TokenType;
  return k == TokenType::IDENTIFIER || k == TokenType::STRING || k == TokenType::JOIN_WORD ||
         k == TokenType::WINDOW || k == TokenType::OVER || dialect::falls_back_to_identifier(k);
}

// The kind that `kind` (WINDOW, OVER or FILTER, just scanned) is fed as.
// `last` is the kind fed before it in this command, if any. The scanner is
// left where it was; an error met while looking ahead is returned.
support::Result<dialect::TokenType, sql::Error> settle_context_keyword(Scanner& scanner, std::string_view input,
                                                                     dialect::TokenType kind,
                                                                     const dialect::TokenType* last);

}  // namespace quern_sqlite3_parser::lexer
