#pragma once
// The internal SQL functions of ALTER TABLE ... RENAME: each rewrites one row
// of the schema table, so that the row's names and its stored CREATE
// statement follow the new table or column name.
//
// Argument registers, in order: type, name (text), tbl_name (text), rootpage
// (integer), sql, then the parameters (text): from and to for RenameTable;
// table, from and to for RenameColumn. Parameters are taken in their key form
// (one pair of enclosing quotes removed, lower-cased), and so are the row's
// name and tbl_name and the names inside the statement when they are
// compared with them. A new name that is not a bare identifier is written
// into the statement quoted. A register of the wrong kind is an
// InternalFault.

#include <array>
#include <span>

#include "quern_core/error.hpp"
#include "quern_core/function.hpp"
#include "quern_core/types.hpp"

namespace quern_core::vdbe {

// The rewritten row: type, name, tbl_name, rootpage, sql.
using SchemaRowValues = std::array<Value, 5>;

// RenameTable takes 7 registers, RenameColumn 8. Errors: the parser's error
// for stored sql that does not parse, Corrupt "malformed sqlite_schema entry
// during ALTER TABLE RENAME[ COLUMN]: ..." for stored sql that is not a
// CREATE statement of a kind these functions know.
QuernResult<SchemaRowValues> exec_alter_table(AlterTableFunc func, std::span<const Register> args);

QuernResult<SchemaRowValues> exec_rename_table(std::span<const Register> args);
QuernResult<SchemaRowValues> exec_rename_column(std::span<const Register> args);

}  // namespace quern_core::vdbe
