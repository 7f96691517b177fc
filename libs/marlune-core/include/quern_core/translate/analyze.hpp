#pragma once
// ANALYZE: table and index statistics written into sqlite_stat1, which is
// created when missing; the schema (and with it the statistics the planner
// reads) is reloaded at the end of the program.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/vdbe/builder.hpp"
#include "quern_sqlite3_parser/parser/ast/ast.hpp"

namespace quern_core {

// One thing to analyse: a stored table or an index.
using AnalyzeTarget = std::variant<std::shared_ptr<BTreeTable>, std::shared_ptr<Index>>;

// Which sqlite_stat1 rows are replaced: all of them, those whose tbl is
// `name`, or those whose idx is `name`.
struct AnalyzeTargetSet {
  enum class Selector : std::uint8_t { All, Table, Index };
  std::vector<AnalyzeTarget> targets;
  Selector selector = Selector::All;
  std::string name;
};

QuernResult<AnalyzeTargetSet> resolve_named(const Schema& schema, std::string_view name);

QuernResult<void> translate_analyze(vdbe::CompileMode mode, const Schema& schema,
                                    const std::optional<ast::QualifiedName>& name, vdbe::ProgramBuilder& program);

}  // namespace quern_core
