#include "quern_core/translate/drop_table.hpp"

#include <memory>
#include <string>
#include <vector>

#include "quern_core/schema/index.hpp"
#include "quern_core/util.hpp"
#include "translate/sequence.hpp"

namespace quern_core {
namespace {

namespace insn = vdbe::insn;

// The table behind the ephemeral cursor that collects the rowids of schema
// rows to repair.
std::shared_ptr<BTreeTable> ephemeral_scratch() {
  auto table = std::make_shared<BTreeTable>();
  table->name = "scratch_table";
  Column rowid;
  rowid.name = "rowid";
  rowid.ty_str = "INTEGER";
  rowid.ty = Type::Integer;
  table->columns.push_back(std::move(rowid));
  table->has_rowid = true;
  return table;
}

vdbe::CmpInsFlags no_flags() { return vdbe::CmpInsFlags{}; }

}  // namespace

QuernResult<void> translate_drop_table(const ast::QualifiedName& table_name, bool if_exists, const Schema& schema,
                                       const SymbolTable& symbols, vdbe::ProgramBuilder& program) {
  const std::string& name = table_name.name.as_str();
  const auto found = schema.get_table(name);
  // A stored virtual table whose module is missing here cannot be
  // destroyed, and its row stays: IF EXISTS does not hide that.
  if (const std::string* module = schema.unavailable_virtual_table(name))
    return fail(QuernError::parse("no such module: " + *module));
  if (!found) {
    if (if_exists) {
      program.epilogue(vdbe::EpilogueTransaction::Write);
      return {};
    }
    return fail(QuernError::parse("No such table: " + name));
  }
  if (found->view() != nullptr) return fail(QuernError::parse("use DROP VIEW to delete view " + name));
  if (const auto* v = found->virtual_table(); v != nullptr && !symbols.virtual_table((*v)->name))
    return fail(QuernError::parse("virtual table " + name +
                                  " was made by another connection and cannot be dropped on this one"));
  const std::shared_ptr<BTreeTable>* stored = found->btree();
  // Its pages, as the damaged root names them, may be another object's.
  if (stored != nullptr && !(*stored)->root_damage.empty())
    return fail(QuernError::corrupt("table " + (*stored)->name + ": " + (*stored)->root_damage));
  if (stored != nullptr)
    for (const auto& index : schema.get_indices(name))
      if (!index->root_damage.empty())
        return fail(QuernError::corrupt("index " + index->name + ": " + index->root_damage));
  // Page 1 holds the schema itself and is never freed; the sequence numbers
  // of AUTOINCREMENT tables are kept by the engine.
  if (stored != nullptr && ((*stored)->root_page == 1 || (*stored)->name == kSequenceTable)) {
    return fail(QuernError::parse("table " + name + " may not be dropped"));
  }
  std::shared_ptr<BTreeTable> sequence;
  if (stored != nullptr && (*stored)->autoincrement) sequence = TRY(sequence_table(schema));

  // Refused before anything changes while another statement of the
  // connection is part-way through one of the trees (Destroy checks again
  // as it frees each).
  if (stored != nullptr) {
    program.emit_insn(insn::TreeIdle{static_cast<std::size_t>((*stored)->root_page), false, (*stored)->name});
    for (const auto& index : schema.get_indices(name))
      program.emit_insn(insn::TreeIdle{static_cast<std::size_t>(index->root_page), false, index->name});
  }

  const std::size_t column_reg = program.allocate_register();
  const std::size_t name_reg = program.allocate_register();
  program.emit_insn(insn::String8{alias_name(table_name.name), name_reg});
  program.mark_last_insn_constant();
  const std::size_t trigger_reg = program.allocate_register();
  program.emit_insn(insn::String8{"trigger", trigger_reg});
  program.mark_last_insn_constant();
  const std::size_t rowid_reg = program.allocate_register();

  const auto schema_table = schema.get_btree_table("sqlite_schema");
  if (!schema_table) return fail(QuernError::internal("sqlite_schema table not found"));
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{schema_table}});
  program.emit_insn(insn::OpenWrite{cursor, vdbe::RegisterOrLiteral::literal(1), "sqlite_schema"});

  // The table's rows are those whose tbl_name is the name written here
  // (without quotes, in any letter case), and, because a stored name may
  // still be quoted, every non-trigger row on one of the table's or its
  // indexes' root pages.
  const auto indices = schema.get_indices(name);
  std::vector<std::size_t> root_regs;
  if (stored != nullptr) {
    root_regs.push_back(program.allocate_register());
    program.emit_insn(insn::Integer{static_cast<std::int64_t>((*stored)->root_page), root_regs.back()});
    program.mark_last_insn_constant();
    for (const auto& index : indices) {
      root_regs.push_back(program.allocate_register());
      program.emit_insn(insn::Integer{static_cast<std::int64_t>(index->root_page), root_regs.back()});
      program.mark_last_insn_constant();
    }
  }
  const std::size_t root_col_reg = program.allocate_register();

  const vdbe::BranchOffset end = program.allocate_label();
  const vdbe::BranchOffset loop = program.allocate_label();
  const vdbe::BranchOffset next = program.allocate_label();
  const vdbe::BranchOffset remove = program.allocate_label();
  const vdbe::BranchOffset by_root = program.allocate_label();
  program.emit_insn(insn::Rewind{cursor, end});
  program.preassign_label_to_next_insn(loop);
  program.emit_column(cursor, 0, column_reg);
  program.emit_insn(insn::Eq{column_reg, trigger_reg, next, no_flags(), std::nullopt});
  program.emit_column(cursor, 2, column_reg);
  program.emit_insn(insn::Ne{column_reg, name_reg, by_root, no_flags(), CollationSeq{CollationSeq::NoCase}});
  program.emit_insn(insn::Goto{remove});
  program.preassign_label_to_next_insn(by_root);
  program.emit_column(cursor, 3, root_col_reg);
  for (const std::size_t reg : root_regs) {
    program.emit_insn(insn::Eq{root_col_reg, reg, remove, no_flags(), std::nullopt});
  }
  program.emit_insn(insn::Goto{next});
  program.preassign_label_to_next_insn(remove);
  program.emit_insn(insn::RowId{cursor, rowid_reg});
  program.emit_insn(insn::Delete{cursor});
  program.preassign_label_to_next_insn(next);
  program.emit_insn(insn::Next{cursor, loop});
  program.preassign_label_to_next_insn(end);
  // Before any root moves: a table made again under this name starts anew.
  if (sequence) emit_sequence_delete(program, sequence, sequence_name(**stored));

  // The primary key of a table without rowid is the table's B-tree, freed
  // once below.
  for (const auto& index : indices)
    if (stored == nullptr || !is_table_key_index(**stored, *index))
      program.emit_insn(insn::Destroy{index->root_page, 0, 0});
  if (stored != nullptr) {
    program.emit_insn(insn::Destroy{(*stored)->root_page, column_reg, 0});
  } else if (const auto* virtual_table = found->virtual_table()) {
    program.emit_insn(insn::VDestroy{(*virtual_table)->name, 0});
  }

  const std::size_t null_reg = program.allocate_registers(2);
  program.emit_insn(insn::Null{null_reg, null_reg + 1});

  if (stored != nullptr) {
    // Freeing the table's pages may move another b-tree's root into the
    // freed root page; Destroy leaves that root's former page number in
    // column_reg (0 when nothing moved). Schema rows naming it are
    // rewritten to the new place.
    const std::int64_t old_root = static_cast<std::int64_t>((*stored)->root_page);
    const std::size_t scratch =
        program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{ephemeral_scratch()}});
    program.emit_insn(insn::OpenEphemeral{scratch, true});
    const vdbe::BranchOffset skip = program.allocate_label();
    program.emit_insn(insn::IfNot{column_reg, skip, true});

    const std::size_t reader = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{schema_table}});
    program.emit_insn(insn::OpenRead{reader, 1});
    const std::size_t b = program.allocate_registers(8);
    const std::size_t scratch_record = program.allocate_register();
    program.emit_insn(insn::MakeRecord{null_reg, 1, scratch_record, std::nullopt});
    const vdbe::BranchOffset end2 = program.allocate_label();
    const vdbe::BranchOffset loop2 = program.allocate_label();
    const vdbe::BranchOffset next2 = program.allocate_label();
    program.emit_insn(insn::Rewind{reader, end2});
    program.preassign_label_to_next_insn(loop2);
    program.emit_column(reader, 3, b + 5);
    program.emit_insn(insn::Ne{b + 5, column_reg, next2, no_flags(), std::nullopt});
    program.emit_insn(insn::RowId{reader, null_reg + 1});
    program.emit_insn(insn::Insert{scratch, null_reg + 1, scratch_record, vdbe::InsertFlags{}, "scratch_table"});
    program.preassign_label_to_next_insn(next2);
    program.emit_insn(insn::Next{reader, loop2});
    program.preassign_label_to_next_insn(end2);
    program.preassign_label_to_next_insn(skip);

    program.emit_insn(insn::OpenWrite{reader, vdbe::RegisterOrLiteral::literal(1), "sqlite_schema"});
    const vdbe::BranchOffset end3 = program.allocate_label();
    const vdbe::BranchOffset loop3 = program.allocate_label();
    const vdbe::BranchOffset next3 = program.allocate_label();
    program.emit_insn(insn::Rewind{scratch, end3});
    program.preassign_label_to_next_insn(loop3);
    program.emit_insn(insn::RowId{scratch, name_reg});
    program.emit_insn(insn::NotExists{reader, name_reg, next3});
    program.emit_column(reader, 0, b);
    program.emit_column(reader, 1, b + 1);
    program.emit_column(reader, 2, b + 2);
    program.emit_insn(insn::Integer{old_root, b + 3});
    program.emit_column(reader, 4, b + 4);
    program.emit_insn(insn::MakeRecord{b, 5, b + 7, std::nullopt});
    program.emit_insn(insn::Delete{reader});
    program.emit_insn(insn::Insert{reader, name_reg, b + 7, vdbe::InsertFlags{}, "sqlite_schema"});
    program.preassign_label_to_next_insn(next3);
    program.emit_insn(insn::Next{scratch, loop3});
    program.preassign_label_to_next_insn(end3);
  }

  program.emit_schema_change();
  program.emit_insn(insn::DropTable{0, 0, 0, name});
  program.epilogue(vdbe::EpilogueTransaction::Write);
  return {};
}

}  // namespace quern_core
