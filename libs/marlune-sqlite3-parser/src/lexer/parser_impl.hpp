/*
 * Holds the state behind Parser in one place: the grammar engine, the view of the input, the
 * scanner's position, and the flag that stops further calls after an error.
 */
#pragma once

#include <string_view>

#include "parser/sql_actions.hpp"
#include "quern_sqlite3_parser/lexer/parser.hpp"
#include "quern_sqlite3_parser/lexer/scan.hpp"

namespace quern_sqlite3_parser::lexer::sql {

struct Parser::Impl {
  explicit Impl(std::string_view sql) : engine(parser::Context(sql)), input(sql) {}
  parser::yyParser engine;
  std::string_view input;
  Scanner scanner;
  bool finished = false;
};

// White-box access for tests (rule coverage).
struct ParserInternals {
  static parser::yyParser& engine(Parser& p) { return p.impl_->engine; }
};

}  // namespace quern_sqlite3_parser::lexer::sql
