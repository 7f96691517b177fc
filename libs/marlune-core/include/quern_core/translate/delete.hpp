#pragma once
// DELETE: the plan of one statement and its program.
//
// The plan reads the target table alone; the optimiser may choose an index
// for its loop. Only the table name, WHERE and LIMIT/OFFSET shape the
// statement: a WITH clause, INDEXED BY, ORDER BY and RETURNING are dropped by
// the caller. Every error is a ParseError unless it comes from a later stage.

#include <optional>

#include "quern_core/error.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// Builds the DELETE plan of `table_name`, consuming the WHERE expression and
// the LIMIT clause. The target's internal id is taken from `counter`.
QuernResult<Plan> prepare_delete_plan(const Schema& schema, const ast::QualifiedName& table_name,
                                      std::optional<ast::Expr> where_clause, std::optional<ast::Limit> limit,
                                      vdbe::TableRefIdCounter& counter);

// Plans, optimises and emits the DELETE into `program` and finishes it with
// a write-transaction epilogue. On error the program is left unfinished and
// must be dropped.
QuernResult<void> translate_delete(vdbe::CompileMode mode, const Schema& schema, const ast::QualifiedName& table_name,
                                   std::optional<ast::Expr> where_clause, std::optional<ast::Limit> limit,
                                   const SymbolTable& symbols, vdbe::ProgramBuilder& program);

}  // namespace quern_core
