#include "quern_core/translate/index.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "quern_core/schema/index.hpp"
#include "quern_core/translate/expr/binary_emit.hpp"
#include "quern_core/translate/schema.hpp"
#include "quern_core/util.hpp"
#include "translate/sequence.hpp"

namespace quern_core {
namespace {

namespace insn = vdbe::insn;

support::Unexpected<QuernError> parse_error(std::string message) { return fail(QuernError::parse(std::move(message))); }

QuernResult<std::shared_ptr<BTreeTable>> schema_table(const Schema& schema) {
  auto table = schema.get_btree_table("sqlite_schema");
  if (!table) return fail(QuernError::internal("sqlite_schema table not found"));
  return table;
}

// The cursors that fill an index from its table's rows.
struct FillCursors {
  std::size_t index = 0;
  std::size_t table = 0;
  std::size_t sorter = 0;
  std::size_t pseudo = 0;
};

FillCursors alloc_fill_cursors(vdbe::ProgramBuilder& program, const std::shared_ptr<BTreeTable>& table,
                               const std::shared_ptr<Index>& index) {
  FillCursors c;
  c.index = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{index}});
  c.table = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{table}});
  c.sorter = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::Sorter{}});
  auto pseudo_table = std::make_shared<PseudoTable>();
  pseudo_table->columns = table->columns;
  c.pseudo = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::Pseudo{pseudo_table}});
  return c;
}

// Writes an entry of `index` for every row of `table` into the index B-tree
// at `root` through a sorter, so that the entries go in in key order.
QuernResult<void> emit_index_fill(vdbe::ProgramBuilder& program, const BTreeTable& table, const Index& index,
                                  const FillCursors& cursors, vdbe::RegisterOrLiteral root) {
  const std::size_t n = index.columns.size();
  std::vector<vdbe::SortOrder> orders;
  orders.reserve(n);
  for (const IndexColumn& column : index.columns) orders.push_back(column.order);
  // An entry ends with what finds its row: the rowid, or for a table
  // without rowid the primary-key columns the index does not hold already,
  // in key order (the layout index reads expect).
  const std::vector<std::size_t> key_tail = TRY(row_key_tail(table, index));
  const std::size_t tail = table.has_rowid ? 1 : key_tail.size();

  program.emit_insn(insn::SorterOpen{cursors.sorter, n, orders, table.column_collations()});
  const std::size_t content_reg = program.allocate_register();
  program.emit_insn(insn::OpenPseudo{cursors.pseudo, content_reg, n + tail});
  program.emit_insn(insn::OpenRead{cursors.table, table.root_page});

  const std::size_t key_reg = program.allocate_registers(n + tail);
  const std::size_t record_reg = program.allocate_register();
  const vdbe::BranchOffset loop1 = program.allocate_label();
  const vdbe::BranchOffset end1 = program.allocate_label();
  program.emit_insn(insn::Rewind{cursors.table, end1});
  program.preassign_label_to_next_insn(loop1);
  for (std::size_t i = 0; i < n; ++i)
    emit_index_key_column(program, cursors.table, table.columns, index.columns[i].pos_in_table, key_reg + i);
  if (table.has_rowid) {
    program.emit_insn(insn::RowId{cursors.table, key_reg + n});
  } else {
    for (std::size_t i = 0; i < key_tail.size(); ++i) program.emit_column(cursors.table, key_tail[i], key_reg + n + i);
  }
  program.emit_insn(insn::MakeRecord{key_reg, n + tail, record_reg, index.name});
  program.emit_insn(insn::SorterInsert{cursors.sorter, record_reg});
  program.emit_insn(insn::Next{cursors.table, loop1});
  program.preassign_label_to_next_insn(end1);

  program.emit_insn(insn::OpenWrite{cursors.index, root, index.name});
  const std::size_t data_reg = program.allocate_register();
  const vdbe::BranchOffset loop2 = program.allocate_label();
  const vdbe::BranchOffset end2 = program.allocate_label();
  program.emit_insn(insn::SorterSort{cursors.sorter, end2});
  program.preassign_label_to_next_insn(loop2);
  program.emit_insn(insn::SorterData{cursors.sorter, data_reg, cursors.pseudo});
  program.emit_insn(insn::SeekEnd{cursors.index});
  program.emit_insn(insn::IdxInsert{cursors.index, data_reg, std::nullopt, std::nullopt, vdbe::IdxInsertFlags{}});
  program.emit_insn(insn::SorterNext{cursors.sorter, loop2});
  program.preassign_label_to_next_insn(end2);

  program.emit_insn(insn::Close{cursors.sorter});
  program.emit_insn(insn::Close{cursors.table});
  program.emit_insn(insn::Close{cursors.index});
  return {};
}

}  // namespace

QuernResult<void> translate_create_index(bool unique, bool if_not_exists, const ast::Name& index_name,
                                         const ast::Name& table_name, const std::vector<ast::SortedColumn>& columns,
                                         const Schema& schema, vdbe::ProgramBuilder& program) {
  const std::string name = normalize_ident(index_name.as_str());
  const std::string tbl_name = normalize_ident(table_name.as_str());
  if (schema.find_index(name)) {
    if (if_not_exists) {
      program.epilogue(vdbe::EpilogueTransaction::NoTransaction);
      return {};
    }
    return parse_error("index " + name + " already exists");
  }
  const auto found = schema.get_table(tbl_name);
  if (!found) return parse_error("no such table: " + table_name.as_str());
  if (found->btree() == nullptr) return parse_error("cannot create an index on " + table_name.as_str() + ": not a table");
  const std::shared_ptr<BTreeTable>& table = *found->btree();
  // The engine writes the rows of its own tables (the schema, the sequence
  // of AUTOINCREMENT tables and the statistics of ANALYZE) past any index
  // of theirs, which would go out of step with them.
  if (table->root_page == 1 || table->name == kSequenceTable || table->name == "sqlite_stat1")
    return parse_error("table " + table_name.as_str() + " may not be indexed");

  auto index = std::make_shared<Index>();
  index->name = name;
  index->table_name = table->name;
  index->root_page = 0;
  index->unique = unique;
  index->ephemeral = false;
  index->has_rowid = table->has_rowid;
  for (const ast::SortedColumn& term : columns) {
    const std::string* written = nullptr;
    if (const auto* id = std::get_if<ast::Expr::Id>(&term.expr.node)) written = &id->id.text;
    if (const auto* nm = std::get_if<ast::Expr::Name>(&term.expr.node)) written = &nm->name.as_str();
    if (written == nullptr) return parse_error("expressions in CREATE INDEX are not supported");
    const std::string column_name = normalize_ident(*written);
    const auto column = table->get_column(column_name);
    if (!column) {
      return parse_error("no such column: " + *written);
    }
    const auto& [pos, col] = *column;
    if (!col->name) return fail(QuernError::internal("column name is None"));
    const ast::SortOrder order = term.order.value_or(ast::SortOrder::Asc);
    index->columns.push_back(IndexColumn{*col->name, order, pos, col->collation, col->default_, affinity(col->ty_str)});
  }
  const std::size_t n = index->columns.size();

  const auto schema_btree = TRY(schema_table(schema));
  const std::size_t schema_cursor =
      program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{schema_btree}});
  const FillCursors cursors = alloc_fill_cursors(program, table, index);

  // A write of this connection part-way through the table would go on
  // without the new index, which would then miss its rows.
  program.emit_insn(insn::TreeIdle{static_cast<std::size_t>(table->root_page), true, table->name});
  const std::size_t root_reg = program.allocate_register();
  program.emit_insn(insn::CreateBtree{0, root_reg, CreateBTreeFlags{CreateBTreeFlags::kIndex}});

  std::string sql = unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
  if (if_not_exists) sql += "IF NOT EXISTS ";
  sql += sql_identifier(name) + " ON " + sql_identifier(tbl_name) + " (";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) sql += ", ";
    sql += sql_identifier(index->columns[i].name);
    if (index->columns[i].order == ast::SortOrder::Desc) sql += " DESC";
  }
  sql += ")";

  TRY_VOID(emit_index_fill(program, *table, *index, cursors, vdbe::RegisterOrLiteral::reg(root_reg)));
  // The schema row is written only once the index is filled: a fill that
  // fails (duplicate keys of a UNIQUE index) leaves no row naming a
  // half-built index.
  program.emit_insn(insn::OpenWrite{schema_cursor, vdbe::RegisterOrLiteral::literal(1), "sqlite_schema"});
  emit_schema_entry(program, schema_cursor, SchemaEntryType::Index, name, tbl_name, root_reg, sql);
  program.emit_schema_change();
  program.emit_insn(insn::ParseSchema{schema_cursor, "name = " + sql_string_literal(name) + " AND type = 'index'"});
  program.emit_insn(insn::Close{schema_cursor});
  program.epilogue(vdbe::EpilogueTransaction::Write);
  return {};
}

QuernResult<void> translate_drop_index(const ast::Name& index_name, bool if_exists, const Schema& schema,
                                       vdbe::ProgramBuilder& program) {
  const std::string name = normalize_ident(index_name.as_str());
  const std::shared_ptr<Index> index = schema.find_index(name);
  if (!index) {
    if (if_exists) {
      program.epilogue(vdbe::EpilogueTransaction::Write);
      return {};
    }
    return fail(QuernError(QuernError::InvalidArgument, "No such index: " + name));
  }
  // Its pages, as the damaged root names them, may be another object's.
  if (!index->root_damage.empty())
    return fail(QuernError::corrupt("index " + index->name + ": " + index->root_damage));
  // The constraint would stay in the table's definition with nothing to
  // enforce it (and the primary key of a table without rowid is the table's
  // own B-tree).
  const auto table = schema.get_btree_table(index->table_name);
  if (index->automatic || (table && is_table_key_index(*table, *index)))
    return fail(QuernError::parse("index associated with UNIQUE or PRIMARY KEY constraint cannot be dropped"));

  // Refused before its schema row goes while another statement of the
  // connection is part-way through the index (Destroy checks again).
  program.emit_insn(insn::TreeIdle{static_cast<std::size_t>(index->root_page), false, index->name});
  const std::size_t name_reg = program.allocate_register();
  program.emit_insn(insn::String8{name, name_reg});
  const std::size_t type_reg = program.allocate_register();
  program.emit_insn(insn::String8{"index", type_reg});
  const std::size_t root_reg = program.allocate_register();
  program.emit_insn(insn::Integer{static_cast<std::int64_t>(index->root_page), root_reg});
  const std::size_t rowid_reg = program.allocate_register();

  const auto schema_btree = TRY(schema_table(schema));
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{schema_btree}});
  program.emit_insn(insn::OpenWrite{cursor, vdbe::RegisterOrLiteral::literal(1), "sqlite_schema"});

  // The index's row: type index, and its key-form name or (an automatic
  // index named after the table as written) its root page.
  const std::size_t column_reg = program.allocate_register();
  const vdbe::BranchOffset loop = program.allocate_label();
  const vdbe::BranchOffset next = program.allocate_label();
  const vdbe::BranchOffset end = program.allocate_label();
  const vdbe::BranchOffset remove = program.allocate_label();
  const vdbe::CmpInsFlags flags{};
  program.emit_insn(insn::Rewind{cursor, end});
  program.preassign_label_to_next_insn(loop);
  program.emit_column(cursor, 0, column_reg);
  program.emit_insn(insn::Ne{column_reg, type_reg, next, flags, std::nullopt});
  program.emit_column(cursor, 1, column_reg);
  program.emit_insn(insn::Eq{column_reg, name_reg, remove, flags, std::nullopt});
  program.emit_column(cursor, 3, column_reg);
  program.emit_insn(insn::Ne{column_reg, root_reg, next, flags, std::nullopt});
  program.preassign_label_to_next_insn(remove);
  program.emit_insn(insn::RowId{cursor, rowid_reg});
  program.emit_insn(insn::Delete{cursor});
  program.preassign_label_to_next_insn(next);
  program.emit_insn(insn::Next{cursor, loop});
  program.preassign_label_to_next_insn(end);

  program.emit_schema_change();
  program.emit_insn(insn::Destroy{index->root_page, 0, 0});
  program.emit_insn(insn::DropIndex{0, index});
  program.epilogue(vdbe::EpilogueTransaction::Write);
  return {};
}

}  // namespace quern_core
