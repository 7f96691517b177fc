#pragma once
// CREATE INDEX and DROP INDEX. CREATE INDEX allocates the index b-tree,
// writes its schema row and fills it from the table's rows through a sorter;
// DROP INDEX deletes the row, frees the b-tree and removes the index from
// the in-memory schema. Index and table names are taken in key form.

#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// Compiles CREATE [UNIQUE] INDEX into `program`, whose prologue is already
// emitted. `index_name` carries no database prefix.
QuernResult<void> translate_create_index(bool unique, bool if_not_exists, const ast::Name& index_name,
                                         const ast::Name& table_name, const std::vector<ast::SortedColumn>& columns,
                                         const Schema& schema, vdbe::ProgramBuilder& program);

// Compiles DROP INDEX into `program`, whose prologue is already emitted.
QuernResult<void> translate_drop_index(const ast::Name& index_name, bool if_exists, const Schema& schema,
                                       vdbe::ProgramBuilder& program);

}  // namespace quern_core
