#pragma once
// ALTER TABLE: RENAME TO and RENAME COLUMN rewrite every row of the schema
// table through the internal rename functions; ADD COLUMN and DROP COLUMN
// store the table's new CREATE text (DROP COLUMN also rewrites the table's
// rows without the dropped value). Every program then raises the schema
// cookie and reloads the whole schema.

#include "quern_core/error.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/vdbe/builder.hpp"
#include "quern_sqlite3_parser/parser/ast/ast.hpp"

namespace quern_core {

QuernResult<void> translate_alter_table(const ast::Stmt::AlterTable& alter, const SymbolTable& symbols,
                                        const Schema& schema, vdbe::ProgramBuilder& program);

}  // namespace quern_core
