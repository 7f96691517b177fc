#pragma once
// Rows of the schema table "sqlite_schema" written by the statements that
// create stored objects. The row is written when the program runs; the
// compiler never changes the in-memory schema itself.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quern_core/error.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

// The kind of a schema row, stored as "table", "index" or "view".
enum class SchemaEntryType : std::uint8_t { Table = 0, Index = 1, View = 2 };

std::string_view schema_entry_type_text(SchemaEntryType type) noexcept;

// Emits the instructions that append one row (type, name, tbl_name,
// rootpage, sql) through `cursor_id`, a write cursor the caller has opened
// on the schema table and closes. `root_page_reg` is the register that holds
// the new root page at run time, 0 for objects without a b-tree (stored as
// root page 0). Without `sql` the row's sql column is NULL. The row key is a
// fresh rowid.
// `text` as a single-quoted SQL string literal, inner quotes doubled, for the
// clauses that select schema rows by name.
std::string sql_string_literal(std::string_view text);

// A name for stored SQL text: as it stands when it is a plain identifier,
// otherwise (an expression's text such as "code + 1", a name with a quote)
// in double quotes, so that the text reads back as the same name.
std::string sql_identifier(std::string_view name);

// Refuses a write by a user's statement (INSERT, REPLACE, UPDATE, DELETE,
// ALTER TABLE, CREATE INDEX) to the schema table, whatever name it goes by:
// its rows are written by the statements that create and drop objects, and
// a row made by hand would describe no object the engine can load. Success
// for every other table. `written` is the name as the statement gives it,
// `verb` what the statement would do to it ("modified", "altered", ...).
QuernResult<void> refuse_schema_table_write(const Table& table, std::string_view written, std::string_view verb);

void emit_schema_entry(vdbe::ProgramBuilder& program, std::size_t cursor_id, SchemaEntryType type,
                       std::string_view name, std::string_view tbl_name, std::size_t root_page_reg,
                       std::optional<std::string_view> sql);

}  // namespace quern_core
