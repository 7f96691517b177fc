#pragma once
// PRAGMA: the read and set forms of the engine's settings, header fields and
// schema information.
//
// Some set forms act while the statement is compiled (cache_size,
// synchronous): they take effect when the statement is prepared, whether or
// not it is ever run. The others act through the program. Read forms declare
// their result column names in `result_columns`.

#include <array>
#include <optional>
#include <string_view>

#include "quern_core/connection.hpp"
#include "quern_core/error.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/storage/pager.hpp"
#include "quern_core/translate/select.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// The pragmas the engine knows, as the syntax tree names them; their texts
// (ast::pragma_name_text) in PragmaName order are the pragma_list rows.
using PragmaName = ast::PragmaName;
inline constexpr std::size_t kPragmaCount = static_cast<std::size_t>(PragmaName::WalCheckpoint) + 1;

// Compiles the PRAGMA into `program` and finishes it with its epilogue.
QuernResult<void> translate_pragma(vdbe::CompileMode mode, const Schema& schema, const ast::QualifiedName& name,
                                   std::optional<ast::PragmaBody> body, const SharedDatabaseHeader& header,
                                   const PagerRef& pager, const ConnectionRef& connection,
                                   vdbe::ProgramBuilder& program, ProgramResultColumns* result_columns);

// The read form of the pragma, without the epilogue.
QuernResult<void> query_pragma(PragmaName pragma, const Schema& schema, const ast::Expr* value,
                               const SharedDatabaseHeader& header, const PagerRef& pager,
                               const ConnectionRef& connection, vdbe::ProgramBuilder& program,
                               ProgramResultColumns* result_columns);

// At most this many findings are reported unless the pragma's argument
// says otherwise.
inline constexpr std::size_t kIntegrityCheckMaxErrors = 100;

// One row holding the integrity-check report of every stored table: "ok",
// or at most `max_errors` findings, one a line.
void translate_integrity_check(const Schema& schema, vdbe::ProgramBuilder& program,
                               std::size_t max_errors = kIntegrityCheckMaxErrors);

}  // namespace quern_core
