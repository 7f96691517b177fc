#pragma once
// The production engine: the generated tables with the grammar's actions.

#include <cstdint>

#include "parser/context.hpp"
#include "parser/engine.hpp"
#include "parser/generated/parse_values.hpp"

namespace quern_sqlite3_parser::parser {

struct SqlActions {
  using Minor = YYMINORTYPE;
  using Context = parser::Context;
  // Runs the action of `rule` (generated from parse.y).
  static support::Result<void, ParserError> reduce(LalrEngine<SqlActions>& p, std::uint16_t rule);
};

using yyParser = LalrEngine<SqlActions>;

}  // namespace quern_sqlite3_parser::parser
