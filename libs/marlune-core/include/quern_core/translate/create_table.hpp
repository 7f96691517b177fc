#pragma once
// CREATE TABLE: a program that allocates the new b-tree roots, writes the
// rows of the table and of its automatic indexes into "sqlite_schema", raises
// the schema cookie and re-reads the new rows into the in-memory schema.
// Compiling never changes the in-memory schema itself.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/translate/plan.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// Checks the PRIMARY KEY and UNIQUE constraints of a new table: plain names
// of declared columns (as written), and one primary key at most.
QuernResult<void> check_key_constraints(const ast::CreateTableBody::ColumnsAndConstraints& body,
                                        const ast::QualifiedName& table_name);

// Refuses CHECK constraints of `table` that no row could be checked
// against: subqueries, parameters, aggregates, unknown names or functions.
// They are compiled once, into a program that is thrown away, so that the
// table is refused when it is made instead of every write to it failing.
QuernResult<void> validate_check_constraints(const BTreeTable& table, const Schema& schema,
                                             const SymbolTable* symbols);

// Compiles CREATE TABLE into `program`, whose prologue is already emitted.
QuernResult<void> translate_create_table(const ast::QualifiedName& table_name, bool temporary,
                                         const ast::CreateTableBody& body, bool if_not_exists,
                                         const Schema& schema, const SymbolTable* symbols,
                                         vdbe::ProgramBuilder& program);

// Compiles CREATE VIRTUAL TABLE into `program`: VCreate makes the table from
// its module when the program runs, then its schema row (root page 0, the
// statement regenerated) is written and read back. The module must be
// registered, exactly as written, as a virtual-table module.
QuernResult<void> translate_create_virtual_table(const ast::Stmt::CreateVirtualTable& create, const Schema& schema,
                                                 const SymbolTable& symbols, vdbe::ProgramBuilder& program);

// The module argument texts of CREATE VIRTUAL TABLE, for the stored SQL.
std::vector<std::string> create_vtable_body_to_str(const ast::Stmt::CreateVirtualTable& create);

// The columns of a table made by CREATE TABLE ... AS SELECT from the result
// columns of `plan`: named by their normalised display names, typed like the
// table column a result column reads, else untyped.
QuernResult<std::vector<Column>> columns_from_select_plan(const SelectPlan& plan);

}  // namespace quern_core
