#pragma once
// What the grammar actions read and write while one command is parsed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quern_sqlite3_parser/dialect/token.hpp"
#include "quern_sqlite3_parser/parser/ast/ast.hpp"
#include "quern_sqlite3_parser/parser/error.hpp"

namespace quern_sqlite3_parser::parser {

enum class ExplainKind { Explain, QueryPlan };

struct Context {
  explicit Context(std::string_view sql) : input(sql) {}

  std::string_view input;                        // the whole SQL text
  std::optional<ast::Stmt> stmt;                 // the statement being built
  std::optional<ExplainKind> explain;            // EXPLAIN prefix of the command
  bool done = false;                             // the command is complete
  std::optional<ParserError> error;              // the syntax error, if any
  std::optional<ast::Name> constraint_name;      // pending CONSTRAINT name
  std::optional<std::pair<std::size_t, std::size_t>> module_arg;  // open module argument
  std::optional<std::vector<std::string>> module_args;

  void reset() {
    stmt.reset();
    explain.reset();
    done = false;
    error.reset();
    constraint_name.reset();
    module_arg.reset();
    module_args.reset();
  }

  // A later error replaces an earlier one.
  void record_error(ParserError e) { error = std::move(e); }

  // Extends the open module argument to cover `token` (opening one if none).
  void vtab_arg_extend(const dialect::Token& token) {
    if (!module_arg) module_arg.emplace(token.start(), token.end());
    else module_arg->second = token.end();
  }

  // Closes the open module argument: its source text, exactly as written,
  // becomes the next argument. Text that is not valid UTF-8 adds nothing.
  void add_module_arg();
};

}  // namespace quern_sqlite3_parser::parser
