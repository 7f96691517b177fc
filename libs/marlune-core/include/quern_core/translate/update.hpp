#pragma once
// UPDATE: the plan of one statement and its program.
//
// The target is looked up by its bare name; a schema qualifier, an alias,
// INDEXED BY and FROM are accepted and have no effect. ORDER BY only sets
// the scan direction (DESC on its first term scans backwards); nothing is
// sorted. Every error is a ParseError unless it comes from a later stage.

#include "quern_core/error.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/translate/select.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// Builds the UPDATE plan; the statement's expressions are bound in place.
// The target's internal id is taken from `counter`.
QuernResult<Plan> prepare_update_plan(const Schema& schema, ast::Stmt::Update& update,
                                      vdbe::TableRefIdCounter& counter);

// Plans, optimises and emits the UPDATE into `program`, finished with a
// write-transaction epilogue. `result_columns`, when given, receives the
// RETURNING columns and the table references they read. On error the
// program is left unfinished and must be dropped.
QuernResult<void> translate_update(vdbe::CompileMode mode, const Schema& schema, ast::Stmt::Update update,
                                   const SymbolTable& symbols, vdbe::ProgramBuilder& program,
                                   ProgramResultColumns* result_columns);

// As translate_update; `after` emits its instructions once the row loop is
// closed, so that they run after every row was updated.
QuernResult<void> translate_update_with_after(vdbe::CompileMode mode, const Schema& schema, ast::Stmt::Update update,
                                              const SymbolTable& symbols, vdbe::ProgramBuilder& program,
                                              ProgramResultColumns* result_columns, const AfterEmitHook& after);

}  // namespace quern_core
