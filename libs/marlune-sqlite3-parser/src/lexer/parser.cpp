/*
 * Turns SQL text into commands, one for each call of next(). Tokens flow from the scanner, through
 * the settling of context keywords, into the grammar engine, whose actions leave the statement or
 * an error in a shared context. Scanner and engine live on between calls, so each call goes on
 * where the last one stopped.
 */
#include "quern_sqlite3_parser/lexer/parser.hpp"

#include "lexer/context_keywords.hpp"
#include "lexer/parser_impl.hpp"
#include "quern_sqlite3_parser/parser/constructors.hpp"

namespace quern_sqlite3_parser::lexer::sql {

using dialect::TokenType;
using parser::ParserError;
namespace ast = parser::ast;

// The text is kept as a view, so the caller must keep it alive and unchanged as long as the parser
// is used.
Parser::Parser(std::string_view sql) : impl_(std::make_unique<Impl>(sql)) {}
// Defined here, where Impl is a complete type, as unique_ptr needs that to delete it. A parser
// that was moved from holds no Impl, and next() must not be called on it.
Parser::~Parser() = default;
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;

support::Result<std::optional<ast::Cmd>, Error> Parser::next() {
  using Out = support::Result<std::optional<ast::Cmd>, Error>;
  Impl& im = *impl_;
  if (im.finished) return std::optional<ast::Cmd>{};
  parser::Context& ctx = im.engine.ctx();
  // Clears what the previous command left, so that its statement, error or nesting depth cannot
  // show up in this one.
  ctx.reset();
  (void)im.engine.take_deepest_nesting();
  Scanner& scanner = im.scanner;

  // Every error ends the parsing: a caller that keeps calling gets nothing.
  const auto finish_with = [&](Error e) -> Out {
    im.finished = true;
    im.engine.reset_stack();
    return support::unexpected(std::move(e));
  };
  // An action's error, placed where the scanner stands.
  const auto action_error = [&](ParserError pe) -> Out {
    return finish_with(Error::parser(std::move(pe), Position{scanner.line(), scanner.column()}, std::nullopt));
  };

  std::optional<TokenType> last;
  bool fed = false;
  for (;;) {
    auto scanned = scanner.scan(im.input);
    if (!scanned) return finish_with(std::move(scanned).error());
    if (!scanned->token) break;
    TokenType kind = scanned->token->kind;
    if (kind == TokenType::ILLEGAL) {
      Error e(Error::Kind::UnrecognizedToken);
      // The scanner has already passed the token, so line and column tell where it ends, while the
      // offset is its start.
      e.with_position(scanner.line(), scanner.column(), scanned->start);
      return finish_with(std::move(e));
    }
    if (kind == TokenType::WINDOW || kind == TokenType::OVER || kind == TokenType::FILTER) {
      auto settled = settle_context_keyword(scanner, im.input, kind, last ? &*last : nullptr);
      if (!settled) return finish_with(std::move(settled).error());
      kind = *settled;
    }
    auto r = im.engine.feed(dialect::to_u16(kind),
                            dialect::Token(scanned->token->text, scanned->start, scanned->end));
    if (!r) return action_error(std::move(r).error());
    fed = true;
    last = kind;
    // Tokens after this point stay unread for the next call.
    if (ctx.done || ctx.error) break;
  }

  if (!ctx.done && !ctx.error) {
    // Just blanks and comments were left, so nothing reached the engine and there is no stack to
    // reset.
    if (!fed) return std::optional<ast::Cmd>{};
    // The end of input closes the statement: a ";" unless one was just read,
    // then the end-of-input kind. Both carry an empty text at the end.
    const dialect::Token at_end(im.input.substr(im.input.size()), im.input.size(), im.input.size());
    if (last != TokenType::SEMICOLON) {
      auto r = im.engine.feed(dialect::to_u16(TokenType::SEMICOLON), at_end);
      if (!r) return action_error(std::move(r).error());
    }
    auto r = im.engine.feed(dialect::to_u16(TokenType::EOI), at_end);
    if (!r) return action_error(std::move(r).error());
  }

  im.engine.reset_stack();
  const auto placed = [&](ParserError pe) {
    // Points at the last byte read; at offset 0 the subtraction would wrap around, so it stays 0.
    const std::size_t off = scanner.offset() > 0 ? scanner.offset() - 1 : 0;
    return Error::parser(std::move(pe), Position{scanner.line(), scanner.column()}, Span{off, 0});
  };
  if (ctx.error) {
    ParserError pe = std::move(*ctx.error);
    ctx.error.reset();
    return finish_with(placed(std::move(pe)));
  }
  if (!ctx.stmt) return std::optional<ast::Cmd>{};
  ast::Cmd cmd;
  cmd.kind = !ctx.explain                                     ? ast::Cmd::Kind::Stmt
             : *ctx.explain == parser::ExplainKind::Explain ? ast::Cmd::Kind::Explain
                                                             : ast::Cmd::Kind::ExplainQueryPlan;
  cmd.stmt = std::move(*ctx.stmt);
  cmd.nesting = im.engine.take_deepest_nesting();
  ctx.stmt.reset();
  ctx.explain.reset();
  // Runs on the finished statement; a failure here also ends the parsing.
  if (auto checked = ast::check_stmt(cmd.stmt); !checked) return finish_with(placed(std::move(checked).error()));
  return std::optional<ast::Cmd>{std::move(cmd)};
}

}  // namespace quern_sqlite3_parser::lexer::sql
