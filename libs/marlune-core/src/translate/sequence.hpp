#pragma once
// The sqlite_sequence table: one row (name, seq) for each AUTOINCREMENT
// table, seq being the largest rowid the table has ever held. The programs
// of INSERT, DROP TABLE and ALTER TABLE RENAME TO keep its rows; being an
// ordinary table, it is rolled back with the transaction or savepoint that
// wrote it.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "quern_core/error.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/vdbe/builder.hpp"

namespace quern_core {

inline constexpr std::string_view kSequenceTable = "sqlite_sequence";
inline constexpr std::string_view kSequenceTableSql = "CREATE TABLE sqlite_sequence(name,seq)";

// The schema's sqlite_sequence table; nothing when it has none. A table of
// that name that cannot be one (no two columns, no rowid) is refused as a
// corrupt schema.
QuernResult<std::shared_ptr<BTreeTable>> sequence_table(const Schema& schema);

// The name of `table` in its sqlite_sequence row.
std::string sequence_name(const BTreeTable& table);

// One table's row of sqlite_sequence, as an INSERT keeps it: read before
// the first row, raised by every row written, stored once they are all.
struct SequenceRow {
  std::size_t cursor = 0;
  std::size_t largest = 0;  // register: the largest rowid ever held, NULL or 0 for none
  std::size_t at = 0;       // register: the rowid of the row, NULL while there is none
  std::size_t stored = 0;   // register: `largest` as the row holds it
  std::string name;
};

// Opens sqlite_sequence for writing and reads the row of `table`.
SequenceRow emit_sequence_read(vdbe::ProgramBuilder& program, const std::shared_ptr<BTreeTable>& sequence,
                               const BTreeTable& table);
// After a row is written with the rowid in `rowid`.
void emit_sequence_raise(vdbe::ProgramBuilder& program, const SequenceRow& row, std::size_t rowid);
// Writes the row when its seq changed.
void emit_sequence_store(vdbe::ProgramBuilder& program, const SequenceRow& row);

// Deletes the rows of the table named `name` (DROP TABLE), or names them
// `to` (RENAME TO).
void emit_sequence_delete(vdbe::ProgramBuilder& program, const std::shared_ptr<BTreeTable>& sequence,
                          const std::string& name);
void emit_sequence_rename(vdbe::ProgramBuilder& program, const std::shared_ptr<BTreeTable>& sequence,
                          const std::string& name, const std::string& to);

}  // namespace quern_core
