#pragma once
// The entry of the SQL compiler: one parsed statement in, a runnable
// program out.
//
// SELECT goes to the query compiler; the transaction statements and CREATE
// VIEW / DROP VIEW are compiled here. Statement kinds the engine does not
// compile are refused with a ParseError ending in "not supported yet". Every
// problem found while compiling is an error value, and the partly built
// program is dropped.

#include "quern_core/connection.hpp"
#include "quern_core/error.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/storage/pager.hpp"
#include "quern_core/vdbe/builder.hpp"
#include "quern_core/vdbe/program.hpp"

namespace quern_core {

struct ProgramResultColumns;

// Compiles `stmt` against `schema`, which the caller holds for reading
// throughout. The schema cookie is read from `header` once, at the start.
// The program is bound to `connection` and counts changed rows only for
// CREATE INDEX, DELETE, INSERT and UPDATE.
QuernResult<vdbe::Program> translate(const Schema& schema, ast::Stmt stmt, const SharedDatabaseHeader& header,
                                     const PagerRef& pager, const ConnectionRef& connection,
                                     const SymbolTable& symbols, vdbe::CompileMode mode);

// The dispatch over statement kinds behind `translate`: compiles the
// statement into `program`, whose prologue is already emitted, and finishes
// it with its epilogue.
QuernResult<void> translate_inner(const Schema& schema, ast::Stmt stmt, const SymbolTable& symbols,
                                  vdbe::CompileMode mode, vdbe::ProgramBuilder& program,
                                  ProgramResultColumns* result_columns);

}  // namespace quern_core
