/*
 * Cuts a finished module argument out of the SQL text by its byte offsets.
 */
#include "parser/context.hpp"

#include "parser/utf8.hpp"

namespace quern_sqlite3_parser::parser {

void Context::add_module_arg() {
  if (!module_arg) return;
  const auto [start, end] = *module_arg;
  // Cleared before the UTF-8 check, so dropped text cannot stretch into the next argument.
  module_arg.reset();
  const std::string_view text = input.substr(start, end - start);
  if (!valid_utf8(text)) return;
  if (!module_args) module_args.emplace();
  module_args->emplace_back(text);
}

}  // namespace quern_sqlite3_parser::parser
