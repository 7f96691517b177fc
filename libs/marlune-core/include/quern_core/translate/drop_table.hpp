#pragma once
// DROP TABLE: a program that deletes the table's rows of "sqlite_schema",
// frees the b-trees of the table and its indexes (or destroys a virtual
// table through its module), repairs schema rows whose root page the
// freeing moved, raises the schema cookie and removes the table from the
// in-memory schema.

#include "quern_core/error.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// Compiles DROP TABLE into `program`, whose prologue is already emitted. A
// virtual table is destroyed through the instance `symbols` holds: one made
// by another connection (the schema is shared, the instances are not) is a
// ParseError.
QuernResult<void> translate_drop_table(const ast::QualifiedName& table_name, bool if_exists, const Schema& schema,
                                       const SymbolTable& symbols, vdbe::ProgramBuilder& program);

}  // namespace quern_core
