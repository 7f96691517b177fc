// libFuzzer harness for the SQL tokenizer and parser.
//
// Every input is parsed command by command until the end or the first error;
// every command is printed back as SQL, and for valid UTF-8 input the
// printed text must parse again to an equal command (module arguments that
// are not valid UTF-8 are dropped by design). Crashes, sanitizer reports,
// endless loops and round-trip differences are findings.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quern_sqlite3_parser/lexer/parser.hpp"
#include "quern_sqlite3_parser/lexer/scan.hpp"
#include "parser/utf8.hpp"

using namespace quern_sqlite3_parser;

namespace {

void scan_all(std::string_view sql) {
  lexer::Scanner scanner;
  for (std::size_t steps = 0; steps <= sql.size() + 1; ++steps) {
    auto r = scanner.scan(sql);
    if (!r || !r->token) return;
  }
  std::abort();  // the scanner must make progress on every token
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  scan_all(sql);
  const bool round_trip = quern_sqlite3_parser::parser::valid_utf8(sql);
  lexer::sql::Parser parser(sql);
  for (std::size_t commands = 0;; ++commands) {
    if (commands > size + 1) std::abort();  // every command consumes input
    auto r = parser.next();
    if (!r || !*r) break;
    if (!round_trip) continue;
    const parser::ast::Cmd& cmd = **r;
    const std::string text = parser::ast::format(cmd.stmt);
    lexer::sql::Parser again(text);
    auto r2 = again.next();
    if (!r2 || !*r2 || !((*r2)->stmt == cmd.stmt)) std::abort();
  }
  // A parser that has ended stays ended.
  auto after = parser.next();
  if (!after || *after) std::abort();
  return 0;
}
