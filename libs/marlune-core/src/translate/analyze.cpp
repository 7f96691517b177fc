/*
 * Compiles ANALYZE into a bytecode program that replaces rows of sqlite_stat1. translate_analyze
 * first turns the optional name into an AnalyzeTargetSet, which says both what to measure
 * (targets) and which old rows to drop (selector and name). It then opens sqlite_stat1 for
 * writing, creating it when the schema has none, and emits the deletion of the selected rows ahead
 * of the code that adds new ones. That order matters, since a later deletion would take the fresh
 * rows too. The program ends by having the schema read again.
 */
#include "quern_core/translate/analyze.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "quern_core/translate/schema.hpp"
#include "quern_core/util.hpp"

namespace quern_core {
namespace {

namespace insn = vdbe::insn;
using vdbe::ProgramBuilder;

constexpr std::string_view kStatTable = "sqlite_stat1";
constexpr std::string_view kStatSql = "CREATE TABLE sqlite_stat1(tbl,idx,stat)";

// The four-iterator std::equal compares lengths too, so "main" and "mai" differ with no read past
// the shorter one. Only A to Z is folded; other bytes, UTF-8 ones included, must match exactly.
bool ascii_ieq(std::string_view a, std::string_view b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool is_main_or_temp(std::string_view name) noexcept { return ascii_ieq(name, "main") || ascii_ieq(name, "temp"); }

// The table goes first and its indexes follow, and statistics rows are appended in this order: a
// table with two indexes gives three targets.
void add_table_and_indices(const Schema& schema, const std::shared_ptr<BTreeTable>& table,
                           std::vector<AnalyzeTarget>& out) {
  out.emplace_back(table);
  for (const auto& index : schema.get_indices(table->name)) out.emplace_back(index);
}

// Leaves the selector and name at their defaults; only the targets are filled in.
AnalyzeTargetSet everything(const Schema& schema) {
  std::vector<std::string_view> names;
  names.reserve(schema.tables().size());
  for (const auto& [name, table] : schema.tables()) names.emplace_back(name);
  // With the names sorted, the order of the emitted code and of the new rows does not hang on how
  // the schema's map iterates.
  std::sort(names.begin(), names.end());
  AnalyzeTargetSet set;
  for (std::string_view name : names) {
    // System tables, sqlite_stat1 itself among them, are not measured.
    if (name.size() >= 7 && name.starts_with("sqlite_")) continue;
    if (auto table = schema.get_btree_table(name)) add_table_and_indices(schema, table, set.targets);
  }
  return set;
}

// Deletes the sqlite_stat1 rows the selector names through cursor `stat`.
void emit_delete_selected(ProgramBuilder& program, std::size_t stat, const AnalyzeTargetSet& set) {
  using Selector = AnalyzeTargetSet::Selector;
  std::size_t name_reg = 0;
  // The name is the same for each row, so it is loaded once ahead of the loop. Under All no
  // register is taken and name_reg is not read.
  if (set.selector != Selector::All) {
    name_reg = program.allocate_register();
    program.emit_insn(insn::String8{set.name, name_reg});
  }
  const vdbe::BranchOffset end = program.allocate_label();
  const vdbe::BranchOffset loop = program.allocate_label();
  const vdbe::BranchOffset skip = program.allocate_label();
  program.emit_insn(insn::Rewind{stat, end});
  program.preassign_label_to_next_insn(loop);
  if (set.selector != Selector::All) {
    const std::size_t column_reg = program.allocate_register();
    vdbe::CmpInsFlags flags{};
    std::size_t column = 0;
    // Column 1 is idx, and a table's own row holds NULL there. A comparison with NULL is not true,
    // so without jump_if_null the Ne would fall through to Delete. With it, analyzing one index
    // keeps the row (t, NULL, ...).
    if (set.selector == Selector::Index) {
      column = 1;
      flags.jump_if_null();
    }
    program.emit_insn(insn::Column{stat, column, column_reg, std::nullopt});
    program.emit_insn(insn::Ne{column_reg, name_reg, skip, flags, std::nullopt});
  }
  program.emit_insn(insn::Delete{stat});
  // A kept row lands on Next, not past it, so the scan goes on just as it does after a deletion.
  program.preassign_label_to_next_insn(skip);
  program.emit_insn(insn::Next{stat, loop});
  program.preassign_label_to_next_insn(end);
}

// Computes the statistics of one target and appends its row, when the target
// is not empty.
void emit_target_stat(ProgramBuilder& program, std::size_t stat, const AnalyzeTarget& target) {
  std::size_t cursor = 0;
  std::size_t root_page = 0;
  std::size_t num_cols = 0;
  std::string tbl_name;
  std::optional<std::string> idx_name;
  if (const auto* table = std::get_if<std::shared_ptr<BTreeTable>>(&target)) {
    cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{*table}});
    root_page = (*table)->root_page;
    tbl_name = (*table)->name;
  } else {
    const auto& index = std::get<std::shared_ptr<Index>>(target);
    cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{index}});
    root_page = index->root_page;
    num_cols = index->columns.size();
    tbl_name = index->table_name;
    idx_name = index->name;
  }
  program.emit_insn(insn::OpenRead{cursor, root_page});
  // The record's three columns must sit in adjacent registers, in the table's order: with regs =
  // 5, tbl is in 5, idx in 6 and stat in 7.
  const std::size_t regs = program.allocate_registers(3);
  program.emit_insn(insn::IdxStat{cursor, num_cols, regs + 2});
  program.emit_insn(insn::String8{std::move(tbl_name), regs});
  if (idx_name) {
    program.emit_insn(insn::String8{std::move(*idx_name), regs + 1});
  } else {
    // The NULL idx marks the row as the table's own; deletion by index name relies on it.
    program.emit_insn(insn::Null{regs + 1, std::nullopt});
  }
  const vdbe::BranchOffset next = program.allocate_label();
  // An empty b-tree leaves NULL in the stat register, and the jump passes over both NewRowid and
  // Insert.
  program.emit_insn(insn::IsNull{regs + 2, next});
  const std::size_t key_reg = program.allocate_register();
  program.emit_insn(insn::NewRowid{stat, key_reg, 0});
  const std::size_t record_reg = program.allocate_register();
  program.emit_insn(insn::MakeRecord{regs, 3, record_reg, std::nullopt});
  program.emit_insn(insn::Insert{stat, key_reg, record_reg, vdbe::InsertFlags{}, std::string(kStatTable)});
  program.preassign_label_to_next_insn(next);
}

}  // namespace

// Tables are searched before indexes, so a table wins over an index of the same name. A name found
// in neither place is reported as a missing table.
QuernResult<AnalyzeTargetSet> resolve_named(const Schema& schema, std::string_view name) {
  AnalyzeTargetSet set;
  if (const auto table = schema.get_table(name)) {
    set.name = normalize_ident(name);
    if (const auto* btree = table->btree()) {
      set.selector = AnalyzeTargetSet::Selector::Table;
      // The schema's spelling replaces the typed one: new rows are written with it, and the Ne
      // that picks old rows is given no collation to fold case.
      set.name = (*btree)->name;
      add_table_and_indices(schema, *btree, set.targets);
    } else {
      // A table that is not a b-tree has nothing to measure: its old rows are deleted and none are
      // added.
      set.selector = AnalyzeTargetSet::Selector::Table;
    }
    return set;
  }
  for (const auto& [table_name, indices] : schema.indexes()) {
    for (const auto& index : indices) {
      if (!ascii_ieq(index->name, name)) continue;
      set.selector = AnalyzeTargetSet::Selector::Index;
      set.name = index->name;
      set.targets.emplace_back(index);
      return set;
    }
  }
  return fail(QuernError::parse("no such table: " + std::string(name)));
}

QuernResult<void> translate_analyze(vdbe::CompileMode mode, const Schema& schema,
                                    const std::optional<ast::QualifiedName>& name, ProgramBuilder& program) {
  program.extend(vdbe::ProgramBuilderOptions{8, 64, 8, mode});

  AnalyzeTargetSet set;
  // A bare main or temp is taken as a database name, so a table called main needs a qualifier, as
  // in main.main.
  if (!name || (!name->db_name && is_main_or_temp(name->name.as_str()))) {
    set = everything(schema);
  } else {
    if (name->db_name && !is_main_or_temp(name->db_name->as_str())) {
      return fail(QuernError::parse("no such database: " + name->db_name->as_str()));
    }
    set = TRY(resolve_named(schema, name->name.as_str()));
  }

  std::shared_ptr<BTreeTable> stat_table = schema.get_btree_table(kStatTable);
  vdbe::RegisterOrLiteral stat_root = vdbe::RegisterOrLiteral::literal(0);
  if (stat_table) {
    stat_root = vdbe::RegisterOrLiteral::literal(stat_table->root_page);
  } else {
    // The new root page is known only when the program runs, so it travels in root_reg, both into
    // the sqlite_schema row and into the OpenWrite below.
    const std::size_t root_reg = program.allocate_register();
    program.emit_insn(insn::CreateBtree{0, root_reg, CreateBTreeFlags{CreateBTreeFlags::kTable}});
    const auto schema_table = schema.get_btree_table("sqlite_schema");
    if (!schema_table) return fail(QuernError::internal("sqlite_schema table missing from schema"));
    const std::size_t schema_cursor =
        program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{schema_table}});
    // In the SQLite file format sqlite_schema has its root at page 1.
    program.emit_insn(insn::OpenWrite{schema_cursor, vdbe::RegisterOrLiteral::literal(1), "sqlite_schema"});
    emit_schema_entry(program, schema_cursor, SchemaEntryType::Table, kStatTable, kStatTable, root_reg, kStatSql);
    // This table object only describes the columns for the cursor. Its root page 0 is not used to
    // open anything, as stat_root carries the register instead.
    stat_table = std::make_shared<BTreeTable>(TRY(BTreeTable::from_sql(kStatSql, 0)));
    stat_root = vdbe::RegisterOrLiteral::reg(root_reg);
  }

  const std::size_t stat = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{stat_table}});
  program.emit_insn(insn::OpenWrite{stat, stat_root, std::string(kStatTable)});
  emit_delete_selected(program, stat, set);
  for (const auto& target : set.targets) emit_target_stat(program, stat, target);

  // The schema is read again last, once a possible new sqlite_schema row has been written.
  program.emit_schema_change();
  program.emit_insn(insn::ParseSchema{0, std::nullopt});
  program.epilogue(vdbe::EpilogueTransaction::Write);
  return {};
}

}  // namespace quern_core
