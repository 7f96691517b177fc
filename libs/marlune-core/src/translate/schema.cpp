/*
 * Holds the helpers for statements that touch the schema table: refusing direct writes to it,
 * writing names and strings back as SQL text, and appending a row that describes a table, index or
 * view. emit_schema_entry adds bytecode to the program it is given and needs a cursor already open
 * on the schema table. The other helpers depend only on their arguments and keep no state between
 * calls.
 */
#include "quern_core/translate/schema.hpp"

#include <algorithm>
#include <string>

#include "quern_sqlite3_parser/dialect/token.hpp"

namespace quern_core {

namespace insn = vdbe::insn;

std::string_view schema_entry_type_text(SchemaEntryType type) noexcept {
  switch (type) {
    case SchemaEntryType::Table: return "table";
    case SchemaEntryType::Index: return "index";
    case SchemaEntryType::View: return "view";
  }
  return "table";
}

// Succeeds for a table with no btree and for one that matches only the root page or only the name;
// both must match to refuse. `written` and `verb` only fill in the message.
QuernResult<void> refuse_schema_table_write(const Table& table, std::string_view written, std::string_view verb) {
  // The schema's own table, not a table of a damaged file whose root page
  // claims page 1 (reading it reports the damage).
  const auto* btree = table.btree();
  if (btree == nullptr || (*btree)->root_page != 1 || (*btree)->name != "sqlite_schema") return {};
  return fail(QuernError::parse("table " + std::string(written) + " may not be " + std::string(verb)));
}

// Each quote inside is doubled, so it's becomes 'it''s', and empty text gives ''.
std::string sql_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::string sql_identifier(std::string_view name) {
  const auto plain_char = [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  namespace dialect = quern_sqlite3_parser::dialect;
  // A reserved word written bare would not read back as a name.
  const auto word = dialect::keyword(name);
  // A digit may not come first: t1 stays bare, while 1t, a-b and the empty name are quoted.
  // Letters outside ASCII are quoted too.
  const bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9') &&
                     std::all_of(name.begin(), name.end(), plain_char) &&
                     (!word || dialect::falls_back_to_identifier(*word));
  if (plain) return std::string(name);
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

void emit_schema_entry(vdbe::ProgramBuilder& program, std::size_t cursor_id, SchemaEntryType type,
                       std::string_view name, std::string_view tbl_name, std::size_t root_page_reg,
                       std::optional<std::string_view> sql) {
  const std::size_t rowid_reg = program.allocate_register();
  program.emit_insn(insn::NewRowid{cursor_id, rowid_reg, 0});

  // MakeRecord below reads five registers in a row starting here, so type, name, table name, root
  // page and SQL must be allocated in this order with no other allocation between them.
  const std::size_t type_reg = program.allocate_register();
  program.emit_insn(insn::String8{std::string(schema_entry_type_text(type)), type_reg});
  program.emit_insn(insn::String8{std::string(name), program.allocate_register()});
  program.emit_insn(insn::String8{std::string(tbl_name), program.allocate_register()});

  const std::size_t root_reg = program.allocate_register();
  // Register number 0 means that the entry has no root page, and the column is stored as 0.
  if (root_page_reg == 0) {
    program.emit_insn(insn::Integer{0, root_reg});
  } else {
    // Copy moves amount + 1 registers; the one after the root page is
    // written by the next instruction anyway.
    program.emit_insn(insn::Copy{root_page_reg, root_reg, 1});
  }

  const std::size_t sql_reg = program.allocate_register();
  if (sql) {
    program.emit_insn(insn::String8{std::string(*sql), sql_reg});
  } else {
    program.emit_insn(insn::Null{sql_reg, std::nullopt});
  }

  const std::size_t record_reg = program.allocate_register();
  program.emit_insn(insn::MakeRecord{type_reg, 5, record_reg, std::nullopt});
  program.emit_insn(insn::Insert{cursor_id, rowid_reg, record_reg, vdbe::InsertFlags{}, std::string(tbl_name)});
}

}  // namespace quern_core
