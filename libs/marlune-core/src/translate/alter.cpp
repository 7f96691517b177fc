#include "quern_core/translate/alter.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quern_core/collate.hpp"
#include "quern_core/translate/create_table.hpp"
#include "quern_core/translate/schema.hpp"
#include "quern_core/util.hpp"
#include "translate/sequence.hpp"
#include "quern_sqlite3_parser/dialect/token.hpp"
#include "quern_sqlite3_parser/lexer/scan.hpp"

namespace quern_core {
namespace {

namespace insn = vdbe::insn;
using vdbe::ProgramBuilder;

constexpr std::size_t kSchemaColumns = 5;  // type, name, tbl_name, rootpage, sql

QuernResult<std::shared_ptr<BTreeTable>> schema_table(const Schema& schema) {
  auto table = schema.get_btree_table("sqlite_schema");
  if (!table || table->columns.size() != kSchemaColumns) {
    return fail(QuernError::internal("sqlite_schema table missing from schema"));
  }
  return table;
}

std::size_t open_schema_table(ProgramBuilder& program, const std::shared_ptr<BTreeTable>& table) {
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{table}});
  program.emit_insn(insn::OpenWrite{cursor, vdbe::RegisterOrLiteral::literal(1), "sqlite_schema"});
  return cursor;
}

void emit_reload(ProgramBuilder& program) {
  program.emit_schema_change();
  program.emit_insn(insn::ParseSchema{0, std::nullopt});
}

// Every row of the schema table is replaced by what `func` makes of it and
// of the name arguments.
QuernResult<void> emit_rename_loop(ProgramBuilder& program, const Schema& schema, AlterTableFunc func,
                                   const std::vector<std::string>& names, const std::string& table_name) {
  const auto table = TRY(schema_table(schema));
  const std::size_t cursor = open_schema_table(program, table);
  const vdbe::BranchOffset loop = program.allocate_label();
  const vdbe::BranchOffset end = program.allocate_label();
  program.emit_insn(insn::Rewind{cursor, end});
  program.preassign_label_to_next_insn(loop);
  const std::size_t rowid = program.allocate_register();
  program.emit_insn(insn::RowId{cursor, rowid});
  program.emit_insn(insn::IsNull{rowid, end});
  const std::size_t args = program.allocate_registers(kSchemaColumns + names.size());
  for (std::size_t i = 0; i < kSchemaColumns; ++i) program.emit_column(cursor, i, args + i);
  for (std::size_t i = 0; i < names.size(); ++i) {
    program.emit_insn(insn::String8{names[i], args + kSchemaColumns + i});
    program.mark_last_insn_constant();
  }
  const std::size_t results = program.allocate_registers(kSchemaColumns);
  program.emit_insn(insn::Function{0, args, results, FuncCtx{func, kSchemaColumns + names.size()}});
  const std::size_t record = program.allocate_register();
  program.emit_insn(insn::MakeRecord{results, kSchemaColumns, record, std::nullopt});
  program.emit_insn(insn::Insert{cursor, rowid, record, vdbe::InsertFlags{}, table_name});
  program.emit_insn(insn::Next{cursor, loop});
  program.preassign_label_to_next_insn(end);
  return {};
}

// The stored text of a table; one made from its description when it has none.
std::string stored_sql(const BTreeTable& table) { return table.sql.empty() ? table.to_sql() : table.sql; }

// Stores `sql` as the text of the table's own row of the schema table (its
// name compared without regard to ASCII case, type 'table').
QuernResult<void> emit_store_table_sql(ProgramBuilder& program, const Schema& schema, const std::string& name,
                                       const std::string& sql) {
  const auto table = TRY(schema_table(schema));
  const std::size_t cursor = open_schema_table(program, table);
  const std::size_t name_reg = program.allocate_register();
  program.emit_insn(insn::String8{name, name_reg});
  program.mark_last_insn_constant();
  const std::size_t type_reg = program.allocate_register();
  program.emit_insn(insn::String8{"table", type_reg});
  program.mark_last_insn_constant();

  const vdbe::BranchOffset loop = program.allocate_label();
  const vdbe::BranchOffset skip = program.allocate_label();
  const vdbe::BranchOffset end = program.allocate_label();
  const std::size_t rowid = program.allocate_register();
  const std::size_t row = program.allocate_registers(kSchemaColumns);
  const std::size_t record = program.allocate_register();
  program.emit_insn(insn::Rewind{cursor, end});
  program.preassign_label_to_next_insn(loop);
  program.emit_column(cursor, 1, row + 1);
  program.emit_insn(insn::Ne{row + 1, name_reg, skip, vdbe::CmpInsFlags{}, CollationSeq{CollationSeq::NoCase}});
  program.emit_column(cursor, 0, row);
  program.emit_insn(insn::Ne{row, type_reg, skip, vdbe::CmpInsFlags{}, std::nullopt});
  program.emit_insn(insn::RowId{cursor, rowid});
  for (std::size_t i = 2; i < kSchemaColumns - 1; ++i) program.emit_column(cursor, i, row + i);
  program.emit_insn(insn::String8{sql, row + kSchemaColumns - 1});
  program.emit_insn(insn::MakeRecord{row, kSchemaColumns, record, std::nullopt});
  program.emit_insn(insn::Insert{cursor, rowid, record, vdbe::InsertFlags{}, "sqlite_schema"});
  program.preassign_label_to_next_insn(skip);
  program.emit_insn(insn::Next{cursor, loop});
  program.preassign_label_to_next_insn(end);
  return {};
}

// Rewrites every row of `table` without its value at `dropped`.
void emit_rows_without(ProgramBuilder& program, const std::shared_ptr<BTreeTable>& table, std::size_t dropped) {
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{table}});
  program.emit_insn(insn::OpenWrite{cursor, vdbe::RegisterOrLiteral::literal(table->root_page), table->name});
  const vdbe::BranchOffset loop = program.allocate_label();
  const vdbe::BranchOffset end = program.allocate_label();
  program.emit_insn(insn::Rewind{cursor, end});
  program.preassign_label_to_next_insn(loop);
  const std::size_t rowid = program.allocate_register();
  program.emit_insn(insn::RowId{cursor, rowid});
  program.emit_insn(insn::IsNull{rowid, end});
  const std::size_t kept = table->columns.size() - 1;
  const std::size_t values = program.allocate_registers(kept);
  std::size_t next = values;
  for (std::size_t pos = 0; pos < table->columns.size(); ++pos) {
    if (pos != dropped) program.emit_column(cursor, pos, next++);
  }
  const std::size_t record = program.allocate_register();
  program.emit_insn(insn::MakeRecord{values, kept, record, std::nullopt});
  program.emit_insn(insn::Insert{cursor, rowid, record, vdbe::InsertFlags{}, table->name});
  program.emit_insn(insn::Next{cursor, loop});
  program.preassign_label_to_next_insn(end);
}

// One definition between the outer parentheses of a CREATE TABLE text: a
// column or a table constraint, from the start of its first token to the
// end of its last.
struct Definition {
  std::size_t start = 0;
  std::size_t end = 0;
  quern_sqlite3_parser::dialect::TokenType first = quern_sqlite3_parser::dialect::TokenType::EOI;
  std::string_view name;  // the text of its first token

  bool is_table_constraint() const noexcept {
    using quern_sqlite3_parser::dialect::TokenType;
    return first == TokenType::CONSTRAINT || first == TokenType::PRIMARY || first == TokenType::UNIQUE ||
           first == TokenType::CHECK || first == TokenType::FOREIGN;
  }
};

// The definitions of a stored CREATE TABLE text, in order; nothing when the
// text does not scan as one.
std::optional<std::vector<Definition>> definitions_of(std::string_view sql) {
  using quern_sqlite3_parser::dialect::TokenType;
  quern_sqlite3_parser::lexer::Scanner scanner;
  std::vector<Definition> out;
  std::optional<Definition> current;
  int depth = 0;
  for (;;) {
    auto scanned = scanner.scan(sql);
    if (!scanned || !scanned->token) return std::nullopt;
    const TokenType kind = scanned->token->kind;
    if (depth == 0) {
      if (kind == TokenType::LEFT_PAREN) depth = 1;
      continue;
    }
    if (depth == 1 && (kind == TokenType::COMMA || kind == TokenType::RIGHT_PAREN)) {
      if (!current) return std::nullopt;
      out.push_back(*current);
      current.reset();
      if (kind == TokenType::RIGHT_PAREN) return out;
      continue;
    }
    if (!current) current = Definition{scanned->start, scanned->end, kind, scanned->token->text};
    current->end = scanned->end;
    if (kind == TokenType::LEFT_PAREN) ++depth;
    else if (kind == TokenType::RIGHT_PAREN) --depth;
  }
}

// The stored text with a column definition after its last column.
QuernResult<std::string> sql_with_column(const BTreeTable& table, const std::string& definition) {
  std::string sql = stored_sql(table);
  const auto defs = definitions_of(sql);
  if (!defs) return fail(QuernError::corrupt("malformed sqlite_schema entry during ALTER TABLE ADD COLUMN: " + sql));
  std::optional<std::size_t> last_column;
  for (const Definition& d : *defs)
    if (!d.is_table_constraint()) last_column = d.end;
  if (!last_column) return fail(QuernError::corrupt("malformed sqlite_schema entry during ALTER TABLE ADD COLUMN: " + sql));
  sql.insert(*last_column, ", " + definition);
  return sql;
}

// The stored text without the definition of the column `key` (key form);
// nothing when another definition names that column.
QuernResult<std::optional<std::string>> sql_without_column(const BTreeTable& table, const std::string& key) {
  std::string sql = stored_sql(table);
  const auto defs = definitions_of(sql);
  const auto malformed = [&] {
    return fail(QuernError::corrupt("malformed sqlite_schema entry during ALTER TABLE DROP COLUMN: " + sql));
  };
  if (!defs) return malformed();
  std::optional<std::size_t> dropped;
  for (std::size_t i = 0; i < defs->size() && !dropped; ++i)
    if (!(*defs)[i].is_table_constraint() && normalize_ident((*defs)[i].name) == key) dropped = i;
  if (!dropped || defs->size() < 2) return malformed();
  // Any other definition that reads the column (a CHECK, a foreign key, a
  // generated column) would no longer load, or would fail every write.
  for (std::size_t i = 0; i < defs->size(); ++i) {
    if (i == *dropped) continue;
    const Definition& d = (*defs)[i];
    const std::string_view text = std::string_view(sql).substr(d.start, d.end - d.start);
    quern_sqlite3_parser::lexer::Scanner scanner;
    bool first = true;
    for (;;) {
      auto scanned = scanner.scan(text);
      if (!scanned || !scanned->token) break;
      const bool is_name = scanned->token->kind == quern_sqlite3_parser::dialect::TokenType::IDENTIFIER;
      if (!first && is_name && normalize_ident(scanned->token->text) == key) return std::optional<std::string>{};
      first = false;
    }
  }
  const std::size_t from = *dropped == 0 ? (*defs)[0].start : (*defs)[*dropped - 1].end;
  const std::size_t to = *dropped == 0 ? (*defs)[1].start : (*defs)[*dropped].end;
  sql.erase(from, to - from);
  return std::optional<std::string>{std::move(sql)};
}

bool is_constant_default(const ast::Expr& e) noexcept {
  const auto* literal = std::get_if<ast::Expr::Literal>(&e.node);
  if (literal == nullptr) return false;
  switch (literal->value.kind) {
    case ast::Literal::Kind::Numeric:
    case ast::Literal::Kind::String:
    case ast::Literal::Kind::Blob:
    case ast::Literal::Kind::Null_:
      return true;
    default:
      return false;
  }
}

bool is_null_literal(const ast::Expr& e) noexcept {
  const auto* literal = std::get_if<ast::Expr::Literal>(&e.node);
  return literal != nullptr && literal->value.kind == ast::Literal::Kind::Null_;
}

QuernResult<void> add_column(ProgramBuilder& program, const Schema& schema, const SymbolTable& symbols,
                             BTreeTable copy, const ast::ColumnDefinition& def) {
  Column column = TRY(Column::from(def));
  if (column.default_ && !is_constant_default(*column.default_)) {
    return fail(QuernError(QuernError::Constraint, "Cannot add a column with non-constant default"));
  }
  // The rows already stored would read NULL in it.
  if (column.notnull && (!column.default_ || is_null_literal(*column.default_)))
    return fail(QuernError(QuernError::Constraint, "Cannot add a NOT NULL column with default value NULL"));
  // A second column of the same name would leave a CREATE text that no
  // longer loads, and with it a table that cannot be read.
  const std::string& written = def.col_name.as_str();
  if (copy.get_column(written)) return fail(QuernError::parse("duplicate column name: \"" + written + "\""));
  if (column.is_generated) return fail(QuernError::parse("generated columns are not supported"));
  // The stored text keeps what it says; the new definition goes after the
  // last column, ahead of the table constraints.
  const std::string sql = TRY(sql_with_column(copy, ast::format(def)));
  if (!def.constraints.empty()) {
    const BTreeTable altered = TRY(BTreeTable::from_sql(sql, copy.root_page));
    TRY_VOID(validate_check_constraints(altered, schema, &symbols));
  }
  copy.columns.push_back(std::move(column));
  TRY_VOID(emit_store_table_sql(program, schema, copy.name, sql));
  emit_reload(program);
  return {};
}

QuernResult<void> drop_column(ProgramBuilder& program, const Schema& schema, const std::shared_ptr<BTreeTable>& table,
                              BTreeTable copy, const ast::Name& name) {
  const std::string& written = name.as_str();
  auto refuse = [&](std::string_view why) {
    return fail(QuernError::parse("cannot drop column \"" + written + "\": " + std::string(why)));
  };
  if (copy.columns.size() == 1) return refuse("no other columns exist");
  const auto found = copy.get_column(written);
  if (!found) return fail(QuernError::parse("no such column: \"" + written + "\""));
  const auto [pos, column] = *found;
  if (column->primary_key) return refuse("PRIMARY KEY");
  // The rows of a table without rowid are the entries of its key b-tree,
  // which the rowid rewrite below does not handle.
  if (!copy.has_rowid) return fail(QuernError::parse("DROP COLUMN on a WITHOUT ROWID table not supported yet"));
  const std::string key = normalize_ident(written);
  bool in_unique_set = false;
  if (copy.unique_sets) {
    for (const UniqueSet& set : *copy.unique_sets) {
      for (const auto& [col, order] : set.columns) in_unique_set = in_unique_set || col == key;
    }
  }
  if (column->unique || in_unique_set) return refuse("UNIQUE");
  // An index on the column would keep naming it, and would no longer load.
  for (const auto& index : schema.get_indices(table->name)) {
    for (const IndexColumn& ic : index->columns) {
      if (ic.pos_in_table == pos) return refuse("indexed");
    }
  }
  const std::optional<std::string> sql = TRY(sql_without_column(copy, key));
  if (!sql) return refuse("used by another definition");
  copy.columns.erase(copy.columns.begin() + static_cast<std::ptrdiff_t>(pos));
  // Every row is rewritten one field shorter: a statement of this connection
  // part-way through the table would go on reading the new rows by the old
  // positions, and a write of its would store rows of the old shape. One
  // reading an index of the table alone would open it by the columns'
  // new positions.
  program.emit_insn(insn::TreeIdle{static_cast<std::size_t>(table->root_page), false, table->name});
  for (const auto& index : schema.get_indices(table->name))
    program.emit_insn(insn::TreeIdle{static_cast<std::size_t>(index->root_page), false, index->name});
  TRY_VOID(emit_store_table_sql(program, schema, copy.name, *sql));
  emit_rows_without(program, table, pos);
  emit_reload(program);
  return {};
}

}  // namespace

QuernResult<void> translate_alter_table(const ast::Stmt::AlterTable& alter, const SymbolTable& symbols,
                                        const Schema& schema, ProgramBuilder& program) {
  const std::string& target = alter.tbl_name.name.as_str();
  const auto found = schema.get_table(target);
  const std::shared_ptr<BTreeTable>* btree = found ? found->btree() : nullptr;
  if (btree == nullptr) return fail(QuernError::parse("no such table: " + target));
  const std::shared_ptr<BTreeTable>& table = *btree;
  if (table->name == kSequenceTable) return fail(QuernError::parse("table " + target + " may not be altered"));
  TRY_VOID(refuse_schema_table_write(*found, target, "altered"));
  BTreeTable copy = *table;

  const auto& body = alter.body.value;
  if (const auto* rename = std::get_if<ast::AlterTableBody::RenameTo>(&body)) {
    const std::string& to = rename->name.as_str();
    if (normalize_ident(to) == kSequenceTable)
      return fail(QuernError::parse("object name reserved for internal use: " + std::string(kSequenceTable)));
    // One name would stand for two objects.
    if (schema.get_table(to) || schema.unavailable_virtual_table(to) || schema.find_index(normalize_ident(to))) {
      return fail(QuernError::parse("there is already another table or index with this name: " + to));
    }
    // An index cursor takes its collations from its table, found by name
    // when it opens: a statement of this connection that has yet to open
    // an index of the table would no longer find it.
    for (const auto& index : schema.get_indices(table->name))
      program.emit_insn(insn::TreeIdle{static_cast<std::size_t>(index->root_page), false, index->name});
    TRY_VOID(emit_rename_loop(program, schema, AlterTableFunc::RenameTable, {target, to}, target));
    // Its sequence row takes the name its schema row now holds.
    if (table->autoincrement) {
      if (const auto sequence = TRY(sequence_table(schema)))
        emit_sequence_rename(program, sequence, sequence_name(*table), normalize_ident(to));
    }
    emit_reload(program);
  } else if (const auto* column = std::get_if<ast::AlterTableBody::RenameColumn>(&body)) {
    const std::string& from = column->old_name.as_str();
    const std::string& to = column->new_name.as_str();
    if (!copy.get_column(from)) return fail(QuernError::parse("no such column: \"" + from + "\""));
    if (copy.get_column(to)) return fail(QuernError::parse("duplicate column name: \"" + to + "\""));
    const std::vector<std::string> names = {target, from, to};
    TRY_VOID(emit_rename_loop(program, schema, AlterTableFunc::RenameColumn, names, target));
    emit_reload(program);
  } else if (const auto* add = std::get_if<ast::AlterTableBody::AddColumn>(&body)) {
    TRY_VOID(add_column(program, schema, symbols, std::move(copy), add->column));
  } else {
    TRY_VOID(drop_column(program, schema, table, std::move(copy), std::get<ast::AlterTableBody::DropColumn>(body).name));
  }
  program.epilogue(vdbe::EpilogueTransaction::Write);
  return {};
}

}  // namespace quern_core
