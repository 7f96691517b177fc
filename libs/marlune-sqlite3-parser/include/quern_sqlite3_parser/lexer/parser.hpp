#pragma once
// The SQL front end: turns SQL text into commands, one per call of `next`.

#include <memory>
#include <optional>
#include <string_view>

#include "quern_sqlite3_parser/lexer/error.hpp"
#include "quern_sqlite3_parser/parser/ast/ast.hpp"
#include "support/result.hpp"

namespace quern_sqlite3_parser::lexer::sql {

class Parser {
 public:
  // `sql` must outlive the parser.
  explicit Parser(std::string_view sql);
  ~Parser();
  Parser(Parser&&) noexcept;
  Parser& operator=(Parser&&) noexcept;

  // The next command; nothing at the end of the input, and nothing after an
  // error has been returned (every error ends the parsing).
  support::Result<std::optional<parser::ast::Cmd>, Error> next();

  struct Impl;

 private:
  friend struct ParserInternals;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quern_sqlite3_parser::lexer::sql
