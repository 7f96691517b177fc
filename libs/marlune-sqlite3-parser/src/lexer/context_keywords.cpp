/*
 * Settles by look-ahead whether WINDOW, OVER or FILTER acts as a keyword or as a name. The
 * scanner's position is saved, up to two following tokens are read, and the position is put back
 * before the answer is returned.
 */
#include "lexer/context_keywords.hpp"

namespace quern_sqlite3_parser::lexer {

using dialect::TokenType;

namespace {

// Kind of the next token, or nothing at the end of the input. An ILLEGAL
// token counts as a token of its own kind (it satisfies no test).
support::Result<std::optional<TokenType>, sql::Error> peek_kind(Scanner& s, std::string_view input) {
  // Really advances the scanner, so a second call sees the token after the first one.
  auto r = s.scan(input);
  if (!r) return support::unexpected(std::move(r).error());
  if (!r->token) return std::optional<TokenType>{};
  return std::optional<TokenType>{r->token->kind};
}

support::Result<TokenType, sql::Error> decide(Scanner& s, std::string_view input, TokenType kind,
                                             const TokenType* last) {
  // OVER and FILTER can be keywords just after a closing parenthesis, as in "count(*) OVER w".
  const bool after_paren = last != nullptr && *last == TokenType::RIGHT_PAREN;
  switch (kind) {
    case TokenType::WINDOW: {
      auto a = TRY(peek_kind(s, input));
      // "WINDOW w AS" is the accepted pattern; the second look is taken only when the first one
      // finds a name.
      if (!a || !is_identifier_like(*a)) return TokenType::IDENTIFIER;
      auto b = TRY(peek_kind(s, input));
      return (b && *b == TokenType::AS) ? TokenType::WINDOW : TokenType::IDENTIFIER;
    }
    case TokenType::OVER: {
      if (!after_paren) return TokenType::IDENTIFIER;
      auto a = TRY(peek_kind(s, input));
      return (a && (*a == TokenType::LEFT_PAREN || is_identifier_like(*a))) ? TokenType::OVER
                                                                             : TokenType::IDENTIFIER;
    }
    case TokenType::FILTER: {
      if (!after_paren) return TokenType::IDENTIFIER;
      auto a = TRY(peek_kind(s, input));
      return (a && *a == TokenType::LEFT_PAREN) ? TokenType::FILTER : TokenType::IDENTIFIER;
    }
    default:
      return kind;
  }
}

}  // namespace

support::Result<TokenType, sql::Error> settle_context_keyword(Scanner& scanner, std::string_view input,
                                                            TokenType kind, const TokenType* last) {
  scanner.save_position();
  // A failed look-ahead comes back as a value, so the position is restored on that path too.
  auto r = decide(scanner, input, kind, last);
  scanner.restore_position();
  return r;
}

}  // namespace quern_sqlite3_parser::lexer
