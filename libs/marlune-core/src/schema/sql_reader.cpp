/*
 * Parses a stored schema text down to its first statement and turns expression nodes back into
 * text, for the code that rebuilds tables and views.
 */
#include "schema/sql_reader.hpp"

#include <sstream>

#include "quern_sqlite3_parser/lexer/parser.hpp"

namespace quern_core::schema_detail {

QuernResult<std::optional<ast::Stmt>> first_plain_statement(std::string_view sql, std::uint32_t* nesting) {
  quern_sqlite3_parser::lexer::sql::Parser parser(sql);
  auto cmd = parser.next();
  if (!cmd.has_value()) return fail(QuernError(std::move(cmd).error()));
  std::optional<ast::Cmd>& c = cmd.value();
  // An empty text and an EXPLAIN form end here as success without a value, and nesting is left
  // untouched.
  if (!c || c->kind != ast::Cmd::Kind::Stmt) return std::optional<ast::Stmt>{};
  if (nesting != nullptr) *nesting = c->nesting;
  return std::optional<ast::Stmt>(std::move(c->stmt));
}

std::optional<std::string_view> identifier_text(const ast::Expr& e) noexcept {
  if (const auto* id = e.get_if<ast::Expr::Id>()) return std::string_view(id->id.text);
  if (const auto* n = e.get_if<ast::Expr::Name>()) return std::string_view(n->name.as_str());
  return std::nullopt;
}

std::string expr_text(const ast::Expr& e) {
  std::ostringstream out;
  out << e;
  return out.str();
}

}  // namespace quern_core::schema_detail
