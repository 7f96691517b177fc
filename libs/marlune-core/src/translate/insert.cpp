/*
 * Translates an INSERT statement into program instructions. A single row's values are evaluated
 * straight into registers; several rows come from a coroutine, drained first into a temporary
 * table when the SELECT reads the target. Either way one row at a time sits in a block of
 * registers, is converted and checked, has its conflicts resolved, and is then written.
 * translate_insert handles tables with a rowid and hands virtual tables and tables without rowid
 * to functions of their own. Checks come before the write, and a skipped row jumps past it to a
 * shared label that leads to the next row.
 */
#include "quern_core/translate/insert.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "quern_core/schema/index.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/translate/expr.hpp"
#include "quern_core/translate/expr/binary_emit.hpp"
#include "quern_core/translate/keyed_rows.hpp"
#include "quern_core/translate/optimizer.hpp"
#include "quern_core/translate/schema.hpp"
#include "quern_core/translate/select.hpp"
#include "quern_core/translate/subquery.hpp"
#include "quern_core/translate/upsert.hpp"
#include "quern_core/util.hpp"
#include "support/ascii.hpp"
#include "translate/sequence.hpp"

namespace quern_core {
namespace {

namespace insn = vdbe::insn;
using vdbe::BranchOffset;

// The codes the halts carry. kUniqueFailed serves a duplicate rowid, a duplicate primary key and a
// duplicate in a UNIQUE index alike; only the description tells them apart.
constexpr std::size_t kNotNullFailed = 1299;
constexpr std::size_t kUniqueFailed = 1555;

QuernError parse_error(std::string text) { return QuernError::parse(std::move(text)); }

// Several rows under ABORT semantics undo the rows already written when one
// of them fails.
bool wants_statement_savepoint(std::optional<ast::ResolveType> or_conflict) noexcept {
  // FAIL, IGNORE and REPLACE give false. Callers combine the answer with InsertSource::several,
  // because one row has no earlier rows of the statement to undo.
  return !or_conflict || *or_conflict == ast::ResolveType::Rollback || *or_conflict == ast::ResolveType::Abort;
}

// The names come in key order and normalized, ready for in_primary_key. The table without rowid
// path also takes its key length from the size of this list.
std::vector<std::string> pk_column_names(const BTreeTable& table) {
  std::vector<std::string> names;
  names.reserve(table.primary_key_columns.size());
  for (const auto& [name, order] : table.primary_key_columns) names.push_back(normalize_ident(name));
  return names;
}

// A column without a name never matches. Names are compared without regard to ASCII case, so a key
// written as ID still finds a column id.
bool in_primary_key(const Column& column, const std::vector<std::string>& pk_names) {
  if (!column.name) return false;
  for (const std::string& name : pk_names)
    if (support::ascii_iequals(name, *column.name)) return true;
  return false;
}

// A column that gets no value and has no DEFAULT: NULL, unless it belongs
// to the primary key of the table.
QuernResult<void> check_nullable(const ColumnMapping& mapping, const std::vector<std::string>& pk_names) {
  // The rowid alias is exempt although it is a primary key: a NULL there asks for a generated
  // rowid. Other key columns are refused during translation, before any row is touched.
  const Column& column = *mapping.column;
  if (!column.is_rowid_alias && (column.primary_key || in_primary_key(column, pk_names)))
    return fail(parse_error("column " + column.name.value_or("") + " is not nullable"));
  return {};
}

// Under OR FAIL the rows written before the failing one stay; under OR
// ROLLBACK, the statement's or the constraint's own, the transaction ends.
void emit_unique_halt(vdbe::ProgramBuilder& program, bool statement_savepoint, std::string description,
                      std::optional<ast::ResolveType> or_conflict, ast::ResolveType constraint_conflict) {
  // The rollback must precede the halt, since nothing after the halt runs. It names the savepoint
  // begun before the first row, so the flag passed here has to be the one that decided whether
  // that savepoint was opened.
  if (statement_savepoint) program.emit_insn(insn::Savepoint{vdbe::SavepointOp::RollbackTo, "_stmt", true});
  program.emit_insn(
      insn::Halt{kUniqueFailed, std::move(description), halt_undo(or_conflict, constraint_conflict, true)});
}

// Fills the column registers for one literal row. For columns (a, b, c) and INSERT INTO t(c, a)
// VALUES (7, 8), a maps to value 1 and c to value 0, so the registers hold 8, the default or NULL
// of b, and 7. Expressions are therefore evaluated in table order, not in the order they were
// written.
QuernResult<void> populate_column_registers(vdbe::ProgramBuilder& program, const std::vector<ast::Expr>& values,
                                            const std::vector<ColumnMapping>& mappings, std::size_t first_column_reg,
                                            std::size_t rowid_reg, const Resolver& resolver,
                                            const std::vector<std::string>& pk_names) {
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    const ColumnMapping& mapping = mappings[i];
    const std::size_t reg = first_column_reg + i;
    if (mapping.value_index) {
      // Guards the indexing just below: a mapping carries a position in the column list, and the
      // values are a separate vector.
      if (*mapping.value_index >= values.size())
        return fail(parse_error("column list names more columns than values were supplied"));
      const ast::Expr& value = values[*mapping.value_index];
      if (mapping.column->is_rowid_alias) {
        // The value of the INTEGER PRIMARY KEY goes to the rowid register, not to the column's
        // own. The column register is only soft-nulled, so later code that needs this value has to
        // read rowid_reg.
        TRY_VOID(translate_expr_no_constant_opt(program, nullptr, value, rowid_reg, resolver,
                                                NoConstantOptReason::RegisterReuse));
        program.emit_insn(insn::SoftNull{reg});
      } else {
        TRY_VOID(translate_expr_no_constant_opt(program, nullptr, value, reg, resolver,
                                                NoConstantOptReason::RegisterReuse));
      }
    } else if (mapping.default_ != nullptr) {
      // Reached only when the column was given no value. An explicit NULL has a value index and so
      // does not fall back to the DEFAULT.
      TRY_VOID(translate_expr_no_constant_opt(program, nullptr, *mapping.default_, reg, resolver,
                                              NoConstantOptReason::RegisterReuse));
    } else {
      TRY_VOID(check_nullable(mapping, pk_names));
      // These registers are filled for one row only, so the NULL can be marked constant. The
      // variant for several rows emits its NULL unmarked inside the row loop.
      program.emit_insn(insn::Null{reg, std::nullopt});
      program.mark_last_insn_constant();
    }
  }
  return {};
}

// One row of the coroutine (values from `first_value_reg`) or of the
// temporary table `temp_cursor`.
QuernResult<void> populate_columns_multiple_rows(vdbe::ProgramBuilder& program,
                                                 const std::vector<ColumnMapping>& mappings,
                                                 std::size_t first_column_reg, std::size_t first_value_reg,
                                                 const Resolver& resolver, std::optional<std::size_t> temp_cursor,
                                                 const std::vector<std::string>& pk_names) {
  // Unlike the single-row variant, a value for the rowid alias lands in the column's own register
  // here. translate_insert moves it to the rowid register afterwards.
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    const ColumnMapping& mapping = mappings[i];
    const std::size_t reg = first_column_reg + i;
    if (mapping.value_index) {
      // The value index is a column number of the temporary table or an offset from the
      // coroutine's first register. With first_value_reg 30 and value index 2, the copy reads
      // register 32.
      if (temp_cursor) program.emit_column(*temp_cursor, *mapping.value_index, reg);
      else program.emit_insn(insn::Copy{first_value_reg + *mapping.value_index, reg, 0});
    } else if (mapping.column->is_rowid_alias) {
      // No value was supplied for the alias, so its register stays empty and the rowid is
      // generated later. This test comes before the default and nullability tests, so neither
      // applies to the alias.
      program.emit_insn(insn::SoftNull{reg});
    } else if (mapping.default_ != nullptr) {
      TRY_VOID(translate_expr(program, nullptr, *mapping.default_, reg, resolver));
    } else {
      TRY_VOID(check_nullable(mapping, pk_names));
      program.emit_insn(insn::Null{reg, std::nullopt});
    }
  }
  return {};
}


// Where the rows of an INSERT come from.
struct InsertSource {
  // True when the rows come from a coroutine. Then `select` is set, `values` is empty, and
  // value_count stays 0 until the coroutine has been emitted and its width is known.
  bool several = false;
  std::vector<ast::Expr> values;  // the single row, empty for DEFAULT VALUES
  std::optional<ast::Select> select;
  std::size_t value_count = 0;
};

// Moves the row or the SELECT out of the statement body, so it can be called once per statement.
// The body keeps its alternative, which is why callers can still ask afterwards whether it was
// DEFAULT VALUES.
QuernResult<InsertSource> take_source(ast::InsertBody& body) {
  InsertSource source;
  auto* from_select = std::get_if<ast::InsertBody::Select>(&body.value);
  if (from_select == nullptr) return source;  // DEFAULT VALUES
  ast::Select& select = *from_select->select;
  auto* values = std::get_if<ast::OneSelect::Values>(&select.body.select->value);
  // A lone VALUES row with a LIMIT, ORDER BY, WITH or compound has to be planned as a SELECT.
  // VALUES (1) LIMIT 0, for example, yields no row, which the single-row path would insert
  // regardless.
  const bool plain = !select.with && !select.body.compounds && !select.order_by && !select.limit;
  if (values != nullptr && plain && values->rows.empty()) return fail(parse_error("no values to insert"));
  // VALUES (1, 2) takes this path and needs neither coroutine nor statement savepoint. VALUES (1,
  // 2), (3, 4) falls through and is treated as a SELECT of two rows.
  if (values != nullptr && plain && values->rows.size() == 1) {
    std::size_t counter = 0;
    for (ast::Expr& e : values->rows.front()) TRY_VOID(rewrite_expr(e, counter));
    source.values = std::move(values->rows.front());
    source.value_count = source.values.size();
    return source;
  }
  source.several = true;
  source.select = std::move(select);
  return source;
}

// Whether a cursor allocated from position `first` on reads `table` or one
// of its indexes.
bool cursors_read_table(const vdbe::ProgramBuilder& program, std::size_t first, const BTreeTable& table) {
  // Looks at the cursors the emitted code allocated instead of walking the syntax tree, so nested
  // sources are covered too. Answering true without need costs a temporary table; a missed read
  // would let the SELECT meet its own inserted rows.
  const auto& cursors = program.cursor_table();
  for (std::size_t i = first; i < cursors.size(); ++i) {
    const auto& cursor = cursors[i].second.repr;
    // Tables are compared by root page. A root page of 0 names no stored B-tree and is left out,
    // so two such tables are not taken for the same one.
    if (const auto* t = std::get_if<vdbe::CursorType::BTreeTable>(&cursor);
        t != nullptr && t->table && t->table->root_page != 0 && t->table->root_page == table.root_page)
      return true;
    // An index counts as a read of the target when it belongs to the table by name or shares the
    // table's root page, as the primary key of a table without rowid does. Ephemeral indexes are
    // skipped.
    if (const auto* x = std::get_if<vdbe::CursorType::BTreeIndex>(&cursor);
        x != nullptr && x->index && !x->index->ephemeral &&
        (x->index->root_page == table.root_page || support::ascii_iequals(x->index->table_name, table.name)))
      return true;
  }
  return false;
}

// The SELECT of an INSERT as a coroutine, and whether its code reads the
// target table anywhere: in a FROM item, a view, a CTE, a compound's arm or
// a subquery of an expression.
struct SourceRows {
  SelectCoroutine rows;
  bool reads_target = false;
};

// Plans, optimizes and emits the SELECT as a coroutine whose rows appear in a fixed run of
// registers at each Yield. The SELECT is consumed, and the target is used only to work out
// reads_target.
QuernResult<SourceRows> emit_coroutine(vdbe::ProgramBuilder& program, const Schema& schema,
                                       const SymbolTable& symbols, ast::Select select, const BTreeTable& target) {
  const PlanningSymbols syms{&symbols, connection_table_functions()};
  Plan plan = TRY(prepare_select_plan(schema, std::move(select), syms, {}, program.table_ref_counter(),
                                      QueryDestination::coroutine_placeholder()));
  TRY_VOID(optimize_plan(plan, schema));
  reserve_for_plan(program, plan);
  // Marks where the SELECT's own cursors begin. Cursors the caller allocated for the target
  // beforehand lie below this position, and those allocated afterwards do not exist yet when the
  // scan runs, so neither kind is mistaken for a read.
  const std::size_t cursors_before = program.cursor_table().size();
  program.enter_nested();
  auto rows = emit_select_coroutine(program, plan, schema, &symbols);
  // Leaves the nested level before the result is tested, so that the enter and leave calls stay
  // paired when emission fails.
  program.leave_nested();
  if (!rows) return fail(std::move(rows).error());
  return SourceRows{*rows, cursors_read_table(program, cursors_before, target)};
}

// Runs the coroutine to its end into a temporary table, so that a SELECT
// reading the table being filled never sees the rows it inserts.
struct BufferedRows {
  // The caller completes the loop: Rewind on `cursor` jumping to `empty`, then the `loop` label on
  // the first instruction of the row body, then Next back to `loop`, and finally the `empty` label
  // followed by Close. Both labels are allocated by emit_buffer_rows but placed by the caller.
  std::size_t cursor = 0;
  BranchOffset loop;
  BranchOffset empty;
};

BufferedRows emit_buffer_rows(vdbe::ProgramBuilder& program, const SelectCoroutine& rows) {
  const std::size_t value_count = rows.value_count;
  auto temp_table = std::make_shared<BTreeTable>();
  // The columns are left nameless and typeless: the buffer is read by position only, and just
  // their number matters.
  temp_table->columns.resize(value_count);
  BufferedRows out;
  out.cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{temp_table}});
  out.loop = program.allocate_label();
  out.empty = program.allocate_label();
  program.emit_insn(insn::OpenEphemeral{out.cursor, true});
  const BranchOffset fill = program.allocate_label();
  const BranchOffset fill_done = program.allocate_label();
  program.preassign_label_to_next_insn(fill);
  // Each Yield resumes the coroutine for one more row and jumps to fill_done once it has finished.
  // A SELECT without rows leaves the table empty, and the caller's Rewind then takes the `empty`
  // exit.
  program.emit_insn(insn::Yield{rows.yield_reg, fill_done});
  const std::size_t rec = program.allocate_register();
  program.emit_insn(insn::MakeRecord{rows.first_value_reg, value_count, rec, std::nullopt});
  const std::size_t key = program.allocate_register();
  // The buffer needs keys of its own because the source rows bring none. New rowids grow as the
  // table fills, so the rows are read back in the order the SELECT gave them.
  program.emit_insn(insn::NewRowid{out.cursor, key, 0});
  // Buffering is not a change of the database.
  program.emit_insn(insn::Insert{out.cursor, key, rec, vdbe::InsertFlags{vdbe::InsertFlags::kNoChangeCount}, ""});
  program.emit_insn(insn::Goto{fill});
  program.preassign_label_to_next_insn(fill_done);
  return out;
}

// Emits one VUpdate per VALUES row, unrolled without a loop. Anything but a plain list of rows is
// refused, as is ON CONFLICT.
QuernResult<void> translate_insert_virtual(ast::Stmt::Insert& insert, const VirtualTable& table,
                                           std::shared_ptr<VirtualTable> shared, const Resolver& resolver,
                                           vdbe::ProgramBuilder& program) {
  std::vector<std::vector<ast::Expr>> rows;
  if (auto* from_select = std::get_if<ast::InsertBody::Select>(&insert.body.value)) {
    if (from_select->upsert) return fail(parse_error("ON CONFLICT is not supported for virtual tables"));
    auto* values = std::get_if<ast::OneSelect::Values>(&from_select->select->body.select->value);
    if (values == nullptr || from_select->select->body.compounds)
      return fail(parse_error("Virtual tables only support VALUES clause in INSERT"));
    rows = std::move(values->rows);
  } else {
    rows.emplace_back();
  }
  if (rows.empty()) return fail(parse_error("no values to insert"));
  // The column mapping is resolved once from the first row's width and reused for the others, so
  // rows of differing width have to be refused beforehand.
  const std::size_t expected = rows.front().size();
  for (const auto& row : rows)
    if (row.size() != expected)
      return fail(parse_error("all VALUES must have the same number of terms (expected " + std::to_string(expected) +
                              ", got " + std::to_string(row.size()) + ")"));
  const auto mappings =
      TRY(resolve_columns_for_insert(table.columns, insert.tbl_name.name.as_str(), insert.columns, expected));
  // Zero means that no OR clause was written. The clause's enumerator is shifted up by one so that
  // an enumerator of value 0 is passed as 1 and stays distinct from that.
  std::uint16_t action = 0;
  if (insert.or_conflict) action = static_cast<std::uint16_t>(static_cast<int>(*insert.or_conflict) + 1);
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::VirtualTable{shared}});
  const std::vector<std::string> no_pk;
  for (auto& row : rows) {
    std::size_t counter = 0;
    for (ast::Expr& e : row) TRY_VOID(rewrite_expr(e, counter));
    // Two leading registers come before the columns and start out NULL. For 3 columns and start
    // 10, registers 10 and 11 lead, 12 to 14 hold the columns, and VUpdate is given 5 arguments
    // from 10. Each row gets a fresh block.
    const std::size_t start = program.allocate_registers(mappings.size() + 2);
    program.emit_insn(insn::Null{start, start + 1});
    TRY_VOID(populate_column_registers(program, row, mappings, start + 2, start, resolver, no_pk));
    program.emit_insn(insn::VUpdate{cursor, mappings.size() + 2, start, action});
  }
  program.epilogue(vdbe::EpilogueTransaction::Write);
  return {};
}

QuernResult<void> translate_insert_without_rowid(vdbe::ProgramBuilder& program, const Schema& schema,
                                                 const std::shared_ptr<BTreeTable>& table, ast::Stmt::Insert& insert,
                                                 Resolver& resolver, const SymbolTable& symbols,
                                                 bool statement_savepoint);

}  // namespace

// Removes the row `table_cursor` stands on, with its entry in each index of `index_cursors`. The
// cursor must already be on the victim, since the index keys are read from that row.
void emit_replace_victim_deletion(vdbe::ProgramBuilder& program, std::size_t table_cursor,
                                  std::span<const IndexCursor> index_cursors, std::span<const Column> columns) {
  for (const IndexCursor& entry : index_cursors) {
    const std::size_t k = entry.index->columns.size();
    // An entry is the indexed columns followed by the rowid. For an index on two columns that
    // makes three registers, and the rowid picks out this row's entry among others with equal
    // columns.
    const std::size_t start = program.allocate_registers(k + 1);
    for (std::size_t j = 0; j < k; ++j)
      emit_index_key_column(program, table_cursor, columns, entry.index->columns[j].pos_in_table, start + j);
    program.emit_insn(insn::RowId{table_cursor, start + k});
    program.emit_insn(insn::IdxDelete{start, k + 1, entry.cursor});
  }
  // The row goes last: once it is deleted, the cursor could no longer supply the key columns of
  // the index entries.
  program.emit_insn(insn::Delete{table_cursor});
}

// Returns one mapping per table column, in table order, so that mapping i belongs to register
// first_column_reg + i. The mappings point into `columns` and its defaults, which must outlive
// them.
QuernResult<std::vector<ColumnMapping>> resolve_columns_for_insert(std::span<const Column> columns,
                                                                   const std::string& table_name,
                                                                   const std::optional<ast::DistinctNames>& column_list,
                                                                   std::size_t value_count) {
  std::vector<ColumnMapping> mappings;
  mappings.reserve(columns.size());
  for (const Column& column : columns)
    mappings.push_back(ColumnMapping{std::nullopt, &column, column.default_ ? &*column.default_ : nullptr});
  // Without a list the values fill the visible columns from the left and their number must match
  // exactly. A table with 3 visible columns and 1 hidden one takes 3 values, and the hidden column
  // keeps its default.
  if (!column_list) {
    // Hidden columns come last and are filled only when named.
    const auto visible = static_cast<std::size_t>(
        std::count_if(columns.begin(), columns.end(), [](const Column& c) { return !c.hidden; }));
    if (value_count != visible)
      return fail(parse_error("table " + table_name + " has " + std::to_string(visible) + " columns but " +
                              std::to_string(value_count) + " values were supplied"));
    for (std::size_t i = 0; i < visible; ++i) mappings[i].value_index = i;
    return mappings;
  }
  // A row cannot fill more listed columns than it has values.
  if (column_list->size() > value_count)
    return fail(parse_error(std::to_string(value_count) + " values for " + std::to_string(column_list->size()) +
                            " columns"));
  // Counts places in the written list, which are also the places of the values. For the list (c,
  // a), c receives value 0 and a value 1 whatever their order in the table.
  std::size_t position = 0;
  for (const ast::Name& written : *column_list) {
    const std::string name = normalize_ident(written.as_str());
    bool found = false;
    for (ColumnMapping& mapping : mappings) {
      // Both names are normalized before the comparison, so quoting and ASCII case in either place
      // do not matter. A listed name without a column ends the translation with an error.
      if (mapping.column->name && support::ascii_iequals(normalize_ident(*mapping.column->name), name)) {
        mapping.value_index = position;
        found = true;
        break;
      }
    }
    if (!found) return fail(parse_error("table " + table_name + " has no column named " + name));
    ++position;
  }
  return mappings;
}

// The statement is taken by value because its expressions and SELECT are moved into the plan.
// Unsupported forms are refused first, then the kind of table decides which path emits the
// program.
QuernResult<void> translate_insert(const Schema& schema, ast::Stmt::Insert insert, const SymbolTable& symbols,
                                   vdbe::ProgramBuilder& program) {
  program.extend(vdbe::ProgramBuilderOptions{1, 30, 5, vdbe::CompileMode::Normal});
  if (insert.with) return fail(parse_error("WITH clause is not supported"));
  // The rows would be written and none returned.
  if (insert.returning) return fail(parse_error("RETURNING on INSERT is not supported"));
  const std::string& written_name = insert.tbl_name.name.as_str();
  const std::shared_ptr<Table> found = schema.get_table(written_name);
  if (!found) {
    // A virtual table whose module cannot be loaded is known to the schema but has no usable
    // table. Naming the module tells the user more than reporting a missing table would.
    if (const std::string* module = schema.unavailable_virtual_table(written_name))
      return fail(parse_error("no such module: " + *module));
    return fail(parse_error("no such table: " + written_name));
  }
  if (found->view() != nullptr) return fail(parse_error("cannot modify " + written_name + " because it is a view"));
  TRY_VOID(refuse_schema_table_write(*found, written_name, "modified"));
  Resolver resolver(schema, &symbols);
  if (const auto* vtab = found->virtual_table())
    return translate_insert_virtual(insert, **vtab, *vtab, resolver, program);
  const auto* btree_ptr = found->btree();
  if (btree_ptr == nullptr) return fail(parse_error("no such table: " + written_name));
  // A reference into the object `found` holds, so `found` has to stay alive until the program has
  // been emitted.
  const std::shared_ptr<BTreeTable>& table = *btree_ptr;
  const bool savepoint_clause = wants_statement_savepoint(insert.or_conflict);
  if (!table->has_rowid)
    return translate_insert_without_rowid(program, schema, table, insert, resolver, symbols, savepoint_clause);

  std::optional<UpsertPlan> upsert;
  if (auto* from_select = std::get_if<ast::InsertBody::Select>(&insert.body.value); from_select && from_select->upsert)
    upsert = TRY(resolve_upsert_targets(*from_select->upsert, *table, schema));

  const std::vector<std::string> pk_names = pk_column_names(*table);
  const std::span<const Column> columns = table->columns;
  const std::size_t n = columns.size();
  const BranchOffset halt = program.allocate_label();
  const BranchOffset row_loop = program.allocate_label();

  InsertSource source = TRY(take_source(insert.body));
  // The clause alone is not enough: INSERT ... VALUES with one row has nothing earlier to undo and
  // runs without a savepoint. This one flag governs Begin, RollbackTo and Release, which must
  // agree.
  const bool statement_savepoint = source.several && savepoint_clause;
  std::optional<SourceRows> coroutine;
  if (source.several) {
    // The coroutine comes before the column mapping because only its emission reveals how many
    // values each row has, and the mapping is checked against that number.
    coroutine = TRY(emit_coroutine(program, schema, symbols, std::move(*source.select), *table));
    source.value_count = coroutine->rows.value_count;
  }
  const std::size_t table_cursor =
      program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{table}});
  // DEFAULT VALUES fills every column from its DEFAULT (or NULL).
  const bool default_values = std::holds_alternative<ast::InsertBody::DefaultValues>(insert.body.value);
  // For DEFAULT VALUES an empty list is passed instead of no list. With no list, 0 values would be
  // compared with the number of visible columns and refused; with an empty one, no column gets a
  // value index and each falls back to its default or NULL.
  const auto mappings = TRY(resolve_columns_for_insert(
      columns, written_name,
      default_values ? std::optional<ast::DistinctNames>(ast::DistinctNames{}) : insert.columns,
      source.value_count));

  // The index plans below keep pointers to these elements, so nothing may be added to the vector
  // once the plans are being built.
  std::vector<IndexCursor> index_cursors;
  for (const std::shared_ptr<Index>& index : schema.get_indices(table->name))
    index_cursors.push_back(
        IndexCursor{index, program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{index}})});

  // The registers of one row.
  const std::size_t rowid_reg = program.allocate_registers(n + 2);
  const std::size_t first_column_reg = rowid_reg + 1;
  const std::size_t record_reg = first_column_reg + n;
  std::optional<std::size_t> alias;
  for (std::size_t i = 0; i < n && !alias; ++i)
    if (columns[i].is_rowid_alias) alias = i;
  // Decides whether the statement may choose the rowid itself. If there is no alias, or it was
  // left out of the column list, the rowid is generated and the duplicate check on it is not
  // emitted.
  const bool alias_has_value = alias && mappings[*alias].value_index.has_value();

  // An AUTOINCREMENT table takes its new rowids above the largest it has
  // held, which its row of sqlite_sequence keeps across deletes.
  std::shared_ptr<BTreeTable> sequence;
  if (table->autoincrement) {
    sequence = TRY(sequence_table(schema));
    if (!sequence) return fail(QuernError::corrupt("AUTOINCREMENT table " + table->name + " without sqlite_sequence"));
  }
  std::optional<SequenceRow> sequence_row;
  // Also fills sequence_row, which new_rowid and the sequence code further down test. It therefore
  // has to run before the first new_rowid call, and outside the row loop, so that the sequence is
  // read once per statement.
  auto open_table_and_indexes = [&] {
    program.emit_insn(
        insn::OpenWrite{table_cursor, vdbe::RegisterOrLiteral::literal(table->root_page), table->name});
    for (const IndexCursor& entry : index_cursors)
      program.emit_insn(insn::OpenWrite{entry.cursor, vdbe::RegisterOrLiteral::literal(entry.index->root_page),
                                        entry.index->name});
    if (sequence) sequence_row = emit_sequence_read(program, sequence, *table);
  };
  const auto new_rowid = [&] {
    // The last operand is the register with the largest rowid the sequence remembers, or 0 for a
    // table without AUTOINCREMENT. sequence_row is looked up when the lambda is called, not when
    // it is defined.
    program.emit_insn(insn::NewRowid{table_cursor, rowid_reg, sequence_row ? sequence_row->largest : 0});
  };

  // A SELECT reading the table it fills is run to its end first, into a
  // temporary table, so it never sees the rows it inserts.
  std::optional<std::size_t> temp_cursor;
  std::optional<BranchOffset> temp_loop;
  std::optional<BranchOffset> temp_empty;
  if (source.several) {
    if (coroutine->reads_target) {
      // The buffer is filled before the savepoint begins and before the target is opened for
      // writing, so the SELECT has finished reading when the first row goes in.
      const BufferedRows buffered = emit_buffer_rows(program, coroutine->rows);
      temp_cursor = buffered.cursor;
      temp_loop = buffered.loop;
      temp_empty = buffered.empty;
      if (statement_savepoint) program.emit_insn(insn::Savepoint{vdbe::SavepointOp::Begin, "_stmt", true});
      open_table_and_indexes();
      // With an empty buffer this jumps to the Close after the loop. From there the program still
      // passes the sequence store and the savepoint release.
      program.emit_insn(insn::Rewind{*temp_cursor, *temp_empty});
      program.preassign_label_to_next_insn(*temp_loop);
    } else {
      // Savepoint and cursors are set up ahead of the row_loop label, so they run once. Inside the
      // loop, each row would begin a savepoint of its own and a rollback would no longer reach the
      // earlier rows.
      if (statement_savepoint) program.emit_insn(insn::Savepoint{vdbe::SavepointOp::Begin, "_stmt", true});
      open_table_and_indexes();
      program.preassign_label_to_next_insn(row_loop);
      program.emit_insn(insn::Yield{coroutine->rows.yield_reg, halt});
    }
    TRY_VOID(populate_columns_multiple_rows(program, mappings, first_column_reg, coroutine->rows.first_value_reg,
                                            resolver, temp_cursor, pk_names));
  } else {
    open_table_and_indexes();
    TRY_VOID(populate_column_registers(program, source.values, mappings, first_column_reg, rowid_reg, resolver,
                                       pk_names));
  }

  // The rowid of the new row.
  const BranchOffset row_done = program.allocate_label();
  if (alias_has_value) {
    const std::size_t alias_reg = first_column_reg + *alias;
    // Brings several rows into the state the single-row path already has: the value in the rowid
    // register and the alias's column register empty.
    if (source.several) {
      program.emit_insn(insn::Copy{alias_reg, rowid_reg, 0});
      program.emit_insn(insn::SoftNull{alias_reg});
    }
    const BranchOffset given = program.allocate_label();
    // An explicit NULL for the INTEGER PRIMARY KEY asks for a generated rowid, as if the column
    // had been left out. Values such as 'abc' are stopped by the MustBeInt that follows.
    program.emit_insn(insn::NotNull{rowid_reg, given});
    new_rowid();
    program.preassign_label_to_next_insn(given);
    program.emit_insn(insn::MustBeInt{rowid_reg});

    const BranchOffset rowid_ok = program.allocate_label();
    // Jumps on when no row has this rowid. Otherwise the table cursor is left on the row in the
    // way, which the upsert and REPLACE branches below rely on.
    program.emit_insn(insn::NotExists{table_cursor, rowid_reg, rowid_ok});
    // The statement's OR clause overrides the clause declared with the constraint. An ON CONFLICT
    // of the statement that covers the rowid is tried before either of them.
    const ast::ResolveType resolution = insert.or_conflict.value_or(table->primary_key_conflict);
    if (upsert && upsert->skips_rowid()) {
      program.emit_insn(insn::Goto{row_done});
    } else if (const UpsertAction::Update* update = upsert ? upsert->update_for_rowid() : nullptr) {
      TRY_VOID(emit_upsert_do_update(program, *table, written_name, columns, table_cursor, first_column_reg, rowid_reg,
                                     *update, row_done, statement_savepoint, index_cursors, resolver));
    } else if (resolution == ast::ResolveType::Ignore) {
      program.emit_insn(insn::Goto{row_done});
    } else if (resolution == ast::ResolveType::Replace) {
      // After the deletion control runs on to rowid_ok, so the new row still passes the remaining
      // checks. The IGNORE branch instead leaves for row_done, past the write.
      emit_replace_victim_deletion(program, table_cursor, index_cursors, columns);
    } else {
      emit_unique_halt(program, statement_savepoint, written_name + "." + columns[*alias].name.value_or(""),
                       insert.or_conflict, table->primary_key_conflict);
    }
    program.preassign_label_to_next_insn(rowid_ok);
  } else {
    // A generated rowid is chosen to be unused, so it needs no duplicate check.
    new_rowid();
  }

  // Conversion comes before the type check, the CHECK constraints and the index keys. Text '12'
  // for an INTEGER column becomes 12 here, so the constraint, the index entry and the stored row
  // see the same value.
  emit_column_affinities(program, columns, first_column_reg);
  if (table->is_strict) program.emit_insn(insn::TypeCheck{first_column_reg, n, true, table});
  // Under OR IGNORE a failed CHECK skips the row by jumping to row_done. Otherwise no such target
  // is passed, and `undo` says how much a failure takes back.
  const bool ignore_failed_checks = insert.or_conflict == ast::ResolveType::Ignore;
  const vdbe::HaltUndo undo = halt_undo(insert.or_conflict, std::nullopt, false);
  TRY_VOID(emit_check_constraints(program, *table, first_column_reg, rowid_reg,
                                  ignore_failed_checks ? std::optional(row_done) : std::nullopt, statement_savepoint,
                                  resolver, undo));

  // The key and record of every index entry.
  struct IndexInsertPlan {
    // Lists the key columns for the error message. A UNIQUE index on a and b of table t gives
    // "t.a, t.b".
    std::string description;
    const IndexCursor* entry = nullptr;
    // First of key_len + 1 consecutive registers: the indexed columns, then the rowid. The UNIQUE
    // check looks at key_len of them, while the insert uses them all.
    std::size_t key_start_reg = 0;
    std::size_t key_len = 0;
    std::size_t record_reg = 0;
  };
  std::vector<IndexInsertPlan> plans;
  plans.reserve(index_cursors.size());
  for (const IndexCursor& entry : index_cursors) {
    const Index& index = *entry.index;
    if (index.columns.empty()) continue;
    IndexInsertPlan plan;
    plan.entry = &entry;
    plan.key_len = index.columns.size();
    // Keys and records are prepared for the indexes before the first UNIQUE check, so the write at
    // the end only has to insert them.
    plan.key_start_reg = program.allocate_registers(plan.key_len + 1);
    plan.description.reserve(50);
    for (std::size_t j = 0; j < plan.key_len; ++j) {
      std::optional<std::size_t> position;
      for (std::size_t i = 0; i < n && !position; ++i)
        if (columns[i].name && support::ascii_iequals(normalize_ident(*columns[i].name), index.columns[j].name))
          position = i;
      if (!position)
        return fail(parse_error("Column " + index.columns[j].name + " not found in index " + index.name));
      // The INTEGER PRIMARY KEY column's register is NULL: the rowid is its value.
      const std::size_t from = columns[*position].is_rowid_alias ? rowid_reg : first_column_reg + *position;
      program.emit_insn(insn::Copy{from, plan.key_start_reg + j, 0});
      if (j > 0) plan.description += ", ";
      plan.description += table->name + "." + *columns[*position].name;
    }
    // The rowid closes the entry. It keeps entries with equal columns apart and lets a conflict
    // find the row that an entry belongs to.
    program.emit_insn(insn::Copy{rowid_reg, plan.key_start_reg + plan.key_len, 0});
    plan.record_reg = program.allocate_register();
    program.emit_insn(insn::MakeRecord{plan.key_start_reg, plan.key_len + 1, plan.record_reg, index.name});
    plans.push_back(std::move(plan));
  }

  // UNIQUE checks.
  bool replace_may_delete =
      alias_has_value && insert.or_conflict.value_or(table->primary_key_conflict) == ast::ResolveType::Replace;
  for (const IndexInsertPlan& plan : plans) {
    const Index& index = *plan.entry->index;
    if (!index.unique) continue;
    const BranchOffset no_conflict = program.allocate_label();
    // Compares the indexed columns without the trailing rowid; with the rowid included, another
    // row's equal key would not match. It jumps when the key is free or holds a NULL, and
    // otherwise leaves the index cursor on the conflicting entry.
    program.emit_insn(insn::NoConflict{plan.entry->cursor, no_conflict, plan.key_start_reg, plan.key_len});
    const ast::ResolveType resolution = insert.or_conflict.value_or(index.on_conflict);
    if (upsert && upsert->skips_index(index.name)) {
      program.emit_insn(insn::Goto{row_done});
    } else if (const UpsertAction::Update* update = upsert ? upsert->update_for_index(index.name) : nullptr) {
      // The index cursor stands on the entry in the way, but the update works on the table row.
      // Its rowid is read from the entry and the table cursor moved there; if the seek finds no
      // row, the update is passed over.
      const std::size_t holder = program.allocate_register();
      const BranchOffset positioned = program.allocate_label();
      program.emit_insn(insn::IdxRowId{plan.entry->cursor, holder});
      program.emit_insn(insn::SeekRowid{table_cursor, holder, positioned});
      TRY_VOID(emit_upsert_do_update(program, *table, written_name, columns, table_cursor, first_column_reg, rowid_reg,
                                     *update, row_done, statement_savepoint, index_cursors, resolver));
      program.preassign_label_to_next_insn(positioned);
    } else if (resolution == ast::ResolveType::Replace) {
      // The deletion moves the table cursor, so the write below must position it again.
      replace_may_delete = true;
      const std::size_t holder = program.allocate_register();
      const BranchOffset positioned = program.allocate_label();
      program.emit_insn(insn::IdxRowId{plan.entry->cursor, holder});
      program.emit_insn(insn::SeekRowid{table_cursor, holder, positioned});
      // The victim leaves all the indexes at once. If row 5 collides on two UNIQUE indexes,
      // deleting it for the first also removes its entry from the second, whose check then finds
      // no conflict with it.
      emit_replace_victim_deletion(program, table_cursor, index_cursors, columns);
      program.preassign_label_to_next_insn(positioned);
    } else if (resolution == ast::ResolveType::Ignore) {
      program.emit_insn(insn::Goto{row_done});
    } else {
      emit_unique_halt(program, statement_savepoint, plan.description, insert.or_conflict, index.on_conflict);
    }
    program.preassign_label_to_next_insn(no_conflict);
  }

  // NOT NULL.
  for (std::size_t i = 0; i < n; ++i) {
    const Column& column = columns[i];
    // The alias is left out because its column register is empty by design while the actual value
    // sits in the rowid register. Testing it would reject each row.
    if (column.notnull && !column.is_rowid_alias)
      program.emit_insn(
          insn::HaltIfNull{first_column_reg + i, written_name + "." + column.name.value_or(""), kNotNullFailed, undo});
  }

  // The write.
  if (replace_may_delete) {
    const BranchOffset positioned = program.allocate_label();
    // Only the cursor movement is wanted. The jump target is the very next instruction, so
    // execution continues the same way whether or not the rowid is found.
    program.emit_insn(insn::SeekRowid{table_cursor, rowid_reg, positioned});
    program.preassign_label_to_next_insn(positioned);
  }
  // Each index insert finds its own place: a key holding a NULL passes the
  // UNIQUE check without the check ever moving the cursor, so "already
  // positioned" cannot be promised for it.
  for (const IndexInsertPlan& plan : plans)
    program.emit_insn(insn::IdxInsert{plan.entry->cursor, plan.record_reg, plan.key_start_reg,
                                      static_cast<std::uint16_t>(plan.key_len + 1), vdbe::IdxInsertFlags{}});
  // The record is built from the column registers, so the alias column is stored as NULL and its
  // value lives in the row's key alone.
  program.emit_insn(insn::MakeRecord{first_column_reg, n, record_reg, std::nullopt});
  program.emit_insn(insn::Insert{table_cursor, rowid_reg, record_reg, vdbe::InsertFlags{}, written_name});
  if (sequence_row) {
    // Raises the remembered maximum in registers only, row by row. Rows that were skipped jump
    // past this point and do not count.
    emit_sequence_raise(program, *sequence_row, rowid_reg);
    // OR FAIL keeps the rows written before a failing one: their rowids
    // are stored as they are written.
    if (insert.or_conflict == ast::ResolveType::Fail) emit_sequence_store(program, *sequence_row);
  }
  // Rows given up by IGNORE or DO NOTHING arrive here, behind the write but ahead of the loop
  // step, so the statement goes on with the next row.
  program.preassign_label_to_next_insn(row_done);

  if (temp_cursor) {
    program.emit_insn(insn::Next{*temp_cursor, *temp_loop});
    program.preassign_label_to_next_insn(*temp_empty);
    program.emit_insn(insn::Close{*temp_cursor});
  } else if (source.several) {
    // Goes back to the Yield, which either delivers the next row or jumps to `halt` when the
    // coroutine has finished.
    program.emit_insn(insn::Goto{row_loop});
  }
  program.preassign_label_to_next_insn(halt);
  // One store at the end covers the rows written by the statement. It comes before the release, so
  // it still belongs to the statement's savepoint.
  if (sequence_row) emit_sequence_store(program, *sequence_row);
  if (statement_savepoint) program.emit_insn(insn::Savepoint{vdbe::SavepointOp::Release, "_stmt", true});
  program.epilogue(vdbe::EpilogueTransaction::Write);
  return {};
}

namespace {

// The counterpart of translate_insert for tables keyed by their primary key. There is no rowid to
// generate and no sequence to keep; duplicates of the key and of UNIQUE indexes are gathered into
// one list and resolved in a chosen order.
QuernResult<void> translate_insert_without_rowid(vdbe::ProgramBuilder& program, const Schema& schema,
                                                 const std::shared_ptr<BTreeTable>& table, ast::Stmt::Insert& insert,
                                                 Resolver& resolver, const SymbolTable& symbols,
                                                 bool statement_savepoint_clause) {
  const std::string table_name = table->name;
  const std::vector<std::string> pk_names = pk_column_names(*table);
  const std::span<const Column> columns = table->columns;
  const std::size_t n = columns.size();
  const std::size_t k = pk_names.size();
  // The stored record is the row in column order and is its own key, so the
  // key check below compares the leading columns: they must be the primary
  // key.
  TRY_VOID(check_key_leads(*table, "INSERT into"));
  std::optional<UpsertPlan> upsert;
  if (auto* from_select = std::get_if<ast::InsertBody::Select>(&insert.body.value); from_select && from_select->upsert)
    upsert = TRY(resolve_upsert_targets(*from_select->upsert, *table, schema));

  InsertSource source = TRY(take_source(insert.body));
  const bool statement_savepoint = source.several && statement_savepoint_clause;
  const bool default_values = std::holds_alternative<ast::InsertBody::DefaultValues>(insert.body.value);
  const std::optional<ast::DistinctNames> column_list =
      default_values ? std::optional<ast::DistinctNames>(ast::DistinctNames{}) : insert.columns;
  std::vector<ColumnMapping> mappings;
  // A single row already knows its width here. For several rows the mapping has to wait until the
  // coroutine is emitted.
  if (!source.several) mappings = TRY(resolve_columns_for_insert(columns, table_name, column_list, source.value_count));

  // Allocated before the coroutine, yet not taken for a read of the target, because emit_coroutine
  // examines only the cursors added while the SELECT is emitted.
  const KeyedTable keyed = TRY(alloc_keyed_table(program, schema, table));
  const std::size_t cursor = keyed.cursor;
  const BranchOffset end = program.allocate_label();
  const BranchOffset row_loop = program.allocate_label();
  // Columns only, with no rowid register in front. As the key columns lead, a table (a, b, c) with
  // key (a, b) and first register 20 has its key ready in 20 and 21, and no copy is needed to
  // probe for it.
  const std::size_t first_column_reg = program.allocate_registers(n);

  std::optional<BufferedRows> buffered;
  if (source.several) {
    const SourceRows coroutine = TRY(emit_coroutine(program, schema, symbols, std::move(*source.select), *table));
    source.value_count = coroutine.rows.value_count;
    mappings = TRY(resolve_columns_for_insert(columns, table_name, column_list, source.value_count));
    // A SELECT reading this very table would otherwise meet its own new rows
    // and never end.
    if (coroutine.reads_target) buffered = emit_buffer_rows(program, coroutine.rows);
    // As in the rowid path, the savepoint starts after any buffering and before the loop, so it is
    // begun once and covers the rows of the whole statement.
    if (statement_savepoint) program.emit_insn(insn::Savepoint{vdbe::SavepointOp::Begin, "_stmt", true});
    open_keyed_table(program, keyed);
    if (buffered) {
      program.emit_insn(insn::Rewind{buffered->cursor, buffered->empty});
      program.preassign_label_to_next_insn(buffered->loop);
    } else {
      program.preassign_label_to_next_insn(row_loop);
      program.emit_insn(insn::Yield{coroutine.rows.yield_reg, end});
    }
    TRY_VOID(populate_columns_multiple_rows(program, mappings, first_column_reg, coroutine.rows.first_value_reg,
                                            resolver,
                                            buffered ? std::optional<std::size_t>(buffered->cursor) : std::nullopt,
                                            pk_names));
  } else {
    open_keyed_table(program, keyed);
    // first_column_reg is passed twice because there is no rowid register. The second one is used
    // only for a column marked as rowid alias.
    TRY_VOID(populate_column_registers(program, source.values, mappings, first_column_reg, first_column_reg,
                                       resolver, pk_names));
  }

  emit_column_affinities(program, columns, first_column_reg);
  if (table->is_strict) program.emit_insn(insn::TypeCheck{first_column_reg, n, true, table});
  // Primary-key columns are never NULL.
  const vdbe::HaltUndo undo = halt_undo(insert.or_conflict, std::nullopt, false);
  // Key columns are tested even when not declared NOT NULL. The test has to come before the
  // conflict search, since a probe holding a NULL counts as free and would let the row through.
  for (std::size_t i = 0; i < n; ++i) {
    const Column& column = columns[i];
    if (column.is_rowid_alias || !(column.notnull || in_primary_key(column, pk_names))) continue;
    program.emit_insn(
        insn::HaltIfNull{first_column_reg + i, table_name + "." + column.name.value_or(""), kNotNullFailed, undo});
  }

  const BranchOffset row_done = program.allocate_label();
  const bool ignore_failed_checks = insert.or_conflict == ast::ResolveType::Ignore;
  TRY_VOID(emit_check_constraints(program, *table, first_column_reg, std::nullopt,
                                  ignore_failed_checks ? std::optional(row_done) : std::nullopt, statement_savepoint,
                                  resolver, undo));

  // The places the row can collide: its key, then each UNIQUE index. A
  // conflict that deletes the other row is looked for last, so that no row
  // gives way to one that another constraint then refuses.
  struct Conflict {
    const KeyedIndex* index = nullptr;  // null for the key
    // First register of the key to look up, with `len` registers compared from there. For the
    // primary key these are the column registers themselves; for an index they belong to an entry
    // built for the probe.
    std::size_t probe = 0;
    std::size_t len = 0;
    ast::ResolveType resolution = ast::ResolveType::Abort;
    // Set for an ON CONFLICT DO NOTHING that covers this constraint. `skips` is tested first, then
    // `update`, and `resolution` decides only when neither applies.
    bool skips = false;
    const UpsertAction::Update* update = nullptr;
    std::string description;
  };
  // `order` below holds pointers into this vector, so it must be complete before the ordering
  // starts.
  std::vector<Conflict> conflicts;
  {
    Conflict key;
    key.probe = first_column_reg;
    key.len = k;
    key.resolution = insert.or_conflict.value_or(table->primary_key_conflict);
    key.skips = upsert && upsert->skips_rowid();
    key.update = upsert ? upsert->update_for_rowid() : nullptr;
    key.description = table_name + ".";
    for (std::size_t i = 0; i < k; ++i) {
      if (i > 0) key.description += ", ";
      key.description += table->primary_key_columns[i].first;
    }
    conflicts.push_back(std::move(key));
  }
  for (const KeyedIndex& entry : keyed.indexes) {
    if (!entry.index->unique) continue;
    Conflict c;
    c.index = &entry;
    // The entry may hold more than the indexed columns, so `len` is the number of index columns
    // alone. Comparing a longer prefix would miss another row with the same unique key.
    c.probe = emit_keyed_entry(program, entry, first_column_reg);
    c.len = entry.index->columns.size();
    c.resolution = insert.or_conflict.value_or(entry.index->on_conflict);
    c.skips = upsert && upsert->skips_index(entry.index->name);
    c.update = upsert ? upsert->update_for_index(entry.index->name) : nullptr;
    c.description = keyed_index_description(*table, *entry.index);
    conflicts.push_back(std::move(c));
  }
  // A constraint counts as deleting only if REPLACE will really be carried out, which is not so
  // when an upsert clause takes the conflict first.
  const auto deletes_other = [](const Conflict& c) {
    return !c.skips && c.update == nullptr && c.resolution == ast::ResolveType::Replace;
  };
  std::vector<const Conflict*> order;
  order.reserve(conflicts.size());
  // Two passes keep the original order within each group. With a key declared ON CONFLICT REPLACE
  // and a UNIQUE index u under ABORT, the list is key, u and the resulting order u, key: a clash
  // on u halts before the key's conflict deletes anything.
  for (const bool last : {false, true})
    for (const Conflict& c : conflicts)
      if (deletes_other(c) == last) order.push_back(&c);

  for (const Conflict* each : order) {
    const Conflict& c = *each;
    const BranchOffset free = program.allocate_label();
    // Jumps to `free` when nothing is in the way. Otherwise the probed cursor, that of the key or
    // of the index, stays on the conflicting entry for the branches below.
    program.emit_insn(insn::NoConflict{c.index != nullptr ? c.index->cursor : cursor, free, c.probe, c.len});
    // The key cursor is put on the row in the way: the conflict on the key
    // left it there already.
    const auto find_other_row = [&] {
      if (c.index == nullptr) return;
      // The index entry carries the other row's primary key. It is extracted and sought in the
      // table; if no such row is found, control goes to `free` and the conflict is treated as
      // settled.
      emit_seek_row(program, keyed, emit_entry_primary_key(program, keyed, *c.index), free);
    };
    if (c.skips) {
      program.emit_insn(insn::Goto{row_done});
    } else if (c.update != nullptr) {
      find_other_row();
      TRY_VOID(emit_keyed_upsert_do_update(program, keyed, table_name, first_column_reg, *c.update, row_done,
                                           statement_savepoint, resolver));
    } else if (c.resolution == ast::ResolveType::Ignore) {
      program.emit_insn(insn::Goto{row_done});
    } else if (c.resolution == ast::ResolveType::Replace) {
      find_other_row();
      // Control continues at `free` and the remaining constraints are still checked, so one new
      // row can displace several old ones.
      emit_keyed_row_deletion(program, keyed);
    } else {
      emit_unique_halt(program, statement_savepoint, c.description, insert.or_conflict, c.resolution);
    }
    program.preassign_label_to_next_insn(free);
  }

  // Reached only after each conflict in the list was absent or cleared by a deletion. The column
  // registers still hold the converted values that the checks saw.
  emit_keyed_row_write(program, keyed, first_column_reg);
  program.preassign_label_to_next_insn(row_done);
  if (buffered) {
    // Steps through the buffer while rows remain. An empty buffer enters at the label below and
    // goes straight to Close.
    program.emit_insn(insn::Next{buffered->cursor, buffered->loop});
    program.preassign_label_to_next_insn(buffered->empty);
    program.emit_insn(insn::Close{buffered->cursor});
  } else if (source.several) {
    program.emit_insn(insn::Goto{row_loop});
  }
  program.preassign_label_to_next_insn(end);
  // The end of the coroutine, the end of the buffer and the single-row path all meet here, so the
  // savepoint, if one was begun, is released once.
  if (statement_savepoint) program.emit_insn(insn::Savepoint{vdbe::SavepointOp::Release, "_stmt", true});
  program.epilogue(vdbe::EpilogueTransaction::Write);
  return {};
}

}  // namespace
}  // namespace quern_core
