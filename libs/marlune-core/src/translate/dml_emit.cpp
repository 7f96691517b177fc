// The DELETE program and its row body, the UPDATE program and its row body.
#include <algorithm>
#include <sstream>
#include <string>
#include <utility>

#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/translate/expr/binary_emit.hpp"
#include "quern_core/translate/expr/condition.hpp"
#include "quern_core/translate/keyed_rows.hpp"
#include "quern_core/translate/optimizer.hpp"
#include "quern_core/translate/upsert.hpp"
#include "quern_core/util.hpp"

namespace quern_core {

namespace insn = vdbe::insn;

namespace {

std::vector<JoinOrderMember> single_table_order(const TableReferences& tables) {
  if (tables.joined_tables.empty()) return {JoinOrderMember{}};
  return {JoinOrderMember{tables.joined_tables.front().internal_id, 0, false}};
}

QuernError no_loop_end() { return QuernError::internal("label_main_loop_end not set"); }

// The WHERE terms that read no column of the one table jump to `if_false`
// before the loop; `with_subqueries` false leaves terms with a subquery to
// the loop.
QuernResult<void> emit_before_loop_terms(vdbe::ProgramBuilder& program, const TableReferences& tables,
                                         const std::vector<WhereTerm>& terms, bool with_subqueries,
                                         vdbe::BranchOffset if_false, const Resolver& resolver) {
  // The loop order of the one table; a term naming it is not placed
  // before the loop.
  const std::vector<JoinOrderMember> one = single_table_order(tables);
  for (const WhereTerm& term : terms) {
    if (term.consumed || term.from_outer_join) continue;
    if (!determine_where_to_eval_expr(term.expr, one).before_loop) continue;
    if (!with_subqueries && expr_contains_subquery(term.expr)) continue;
    const vdbe::BranchOffset holds = program.allocate_label();
    TRY_VOID(translate_condition_expr(program, &tables, term.expr, ConditionMetadata{false, holds, if_false},
                                      resolver));
    program.preassign_label_to_next_insn(holds);
  }
  return {};
}

QuernResult<void> emit_delete_insns(vdbe::ProgramBuilder& program, TranslateCtx& ctx, const DeletePlan& plan) {
  if (plan.table_references.joined_tables.empty())
    return fail(QuernError::internal("DELETE: no table reference found"));
  const JoinedTable& table = plan.table_references.joined_tables.front();
  const vdbe::TableReferenceId id = table.internal_id.value;
  if (ctx.reg_offset) program.emit_insn(insn::IfPos{*ctx.reg_offset, ctx.labels_main_loop.at(0).next, 1});
  const std::size_t cursor = program.resolve_cursor_id({id, nullptr});
  if (table.table.virtual_table() != nullptr) {
    const std::size_t r = program.allocate_register();
    program.emit_insn(insn::RowId{cursor, r});
    program.emit_insn(insn::Null{program.allocate_register(), std::nullopt});
    program.emit_insn(insn::VUpdate{cursor, 2, r, 0});
  } else {
    const auto* btree = table.table.btree();
    if (btree != nullptr) {
      for (const std::shared_ptr<Index>& index :
           maintained_indexes(**btree, ctx.resolver.schema->get_indices((*btree)->name))) {
        // The entry ends with the rowid, or with the primary-key columns that
        // find a row of a table without rowid.
        const std::vector<std::size_t> tail = TRY(row_key_tail(**btree, *index));
        const std::size_t k = index->columns.size();
        const std::size_t n = k + ((*btree)->has_rowid ? 1 : tail.size());
        const std::size_t start = program.allocate_registers(n);
        for (std::size_t j = 0; j < k; ++j)
          emit_index_key_column(program, cursor, table.table.columns(), index->columns[j].pos_in_table, start + j);
        if ((*btree)->has_rowid) program.emit_insn(insn::RowId{cursor, start + k});
        for (std::size_t j = 0; j < tail.size(); ++j) program.emit_column(cursor, tail[j], start + k + j);
        program.emit_insn(insn::IdxDelete{start, n, program.resolve_cursor_id({id, index})});
      }
    }
    program.emit_insn(insn::Delete{cursor});
  }
  if (ctx.limit_ctx) {
    if (!ctx.label_main_loop_end) return fail(no_loop_end());
    program.emit_insn(insn::DecrJumpZero{ctx.limit_ctx->reg_limit, *ctx.label_main_loop_end});
  }
  return {};
}

constexpr std::size_t kNotNullFailed = 1299;
constexpr std::size_t kUniqueFailed = 1555;
constexpr std::size_t kCheckFailed = 275;

std::string column_description(const std::string& table, const Column& column) {
  if (!column.name) throw InternalFault("Column name must be present");
  return table + "." + *column.name;
}

// The position in `index` of the column named like the table column, if any.
std::optional<std::size_t> position_in_index(const Index& index, const Column& column) {
  if (!column.name) return std::nullopt;
  const std::string name = normalize_ident(*column.name);
  for (std::size_t j = 0; j < index.columns.size(); ++j)
    if (index.columns[j].name == name) return j;
  return std::nullopt;
}

}  // namespace

vdbe::HaltUndo halt_undo(std::optional<ast::ResolveType> or_conflict,
                         std::optional<ast::ResolveType> constraint_conflict, bool unique_conflict) {
  // OR FAIL keeps the rows changed before the failing one (and opens no
  // statement savepoint that could undo them).
  if (unique_conflict && or_conflict == ast::ResolveType::Fail) return vdbe::HaltUndo::KeepChanges;
  const std::optional<ast::ResolveType> resolution = or_conflict ? or_conflict : constraint_conflict;
  return resolution == ast::ResolveType::Rollback ? vdbe::HaltUndo::Transaction : vdbe::HaltUndo::Statement;
}

void emit_conflict_halt(vdbe::ProgramBuilder& program, std::optional<ast::ResolveType> or_conflict,
                        std::optional<ast::ResolveType> constraint_conflict, const std::string& description) {
  const std::optional<ast::ResolveType> resolution = or_conflict ? or_conflict : constraint_conflict;
  if (resolution == ast::ResolveType::Rollback || resolution == ast::ResolveType::Abort)
    program.emit_insn(insn::Savepoint{vdbe::SavepointOp::RollbackTo, "_stmt", true});
  program.emit_insn(insn::Halt{kUniqueFailed, description, halt_undo(or_conflict, constraint_conflict, true)});
}

namespace {

// The RETURNING row of an updated row, its columns read from the registers
// the resolver's cache names; the cache is left empty.
QuernResult<void> emit_returning_row(vdbe::ProgramBuilder& program, const UpdatePlan& plan, TranslateCtx& ctx) {
  auto& cache = ctx.resolver.owned_expr_to_reg_cache;
  const std::size_t count = plan.returning->size();
  const std::size_t q = program.allocate_registers(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto r = translate_expr(program, &plan.table_references, (*plan.returning)[i].expr, q + i, ctx.resolver);
    if (!r) {
      cache.clear();
      return fail(std::move(r).error());
    }
  }
  cache.clear();
  program.emit_insn(insn::ResultRow{q, count});
  return {};
}

// A table without rowid stores each row as its own key, the primary key
// leading. An UPDATE notes every matched row's old and new values in a
// buffer while the loop runs, and changes the table once the loop is over:
// a row whose key moves is never met again by the loop, the loop's cursors
// never see a changed table, and rows that swap keys do not collide
// half-way.
struct KeyedUpdate {
  std::size_t buffer_cursor = 0;
  std::size_t column_count = 0;
  std::size_t key_count = 0;
  KeyedTable keyed;
  // The indexes whose entries the statement changes: those holding an
  // assigned column, and all of them when the key changes, which every
  // entry ends with.
  std::vector<bool> affected;
};

QuernResult<KeyedUpdate> open_keyed_update(vdbe::ProgramBuilder& program, const UpdatePlan& plan,
                                           const std::shared_ptr<BTreeTable>& table, const Schema& schema) {
  TRY_VOID(check_key_leads(*table, "UPDATE of"));
  const std::size_t n = table->columns.size();
  const std::size_t k = table->primary_key_columns.size();
  auto buffer = std::make_shared<BTreeTable>();
  buffer->columns.resize(2 * n);
  KeyedUpdate out;
  out.buffer_cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{buffer}});
  out.column_count = n;
  out.key_count = k;
  out.keyed = TRY(alloc_keyed_table(program, schema, table));
  bool key_moves = false;
  for (const auto& [pos, expr] : plan.set_clauses) key_moves = key_moves || pos < k;
  for (const KeyedIndex& entry : out.keyed.indexes) {
    bool touched = key_moves;
    for (const IndexColumn& column : entry.index->columns)
      for (const auto& [pos, expr] : plan.set_clauses) touched = touched || column.pos_in_table == pos;
    out.affected.push_back(touched);
  }
  program.emit_insn(insn::OpenEphemeral{out.buffer_cursor, true});
  return out;
}

// The body of the loop: the row's old values, then its new ones, noted in
// the buffer.
QuernResult<void> emit_keyed_update_row(const UpdatePlan& plan, TranslateCtx& ctx, vdbe::ProgramBuilder& program,
                                        const KeyedUpdate& keyed) {
  const vdbe::BranchOffset loop_end = *ctx.label_main_loop_end;
  const vdbe::BranchOffset next = ctx.labels_main_loop.front().next;
  const JoinedTable& table = plan.table_references.joined_tables.front();
  const BTreeTable& btree = **table.table.btree();
  // The table's own cursor: when the loop walks an index, it finds the row
  // by the primary key the entry ends with.
  const std::size_t cursor = program.resolve_cursor_id({table.internal_id.value, nullptr});
  const std::span<const Column> columns = table.table.columns();
  const std::size_t n = keyed.column_count;

  TRY_VOID(emit_before_loop_terms(program, plan.table_references, plan.where_clause, true, loop_end, ctx.resolver));
  const std::size_t old_values = program.allocate_registers(2 * n);
  const std::size_t c = old_values + n;
  for (std::size_t i = 0; i < n; ++i) program.emit_column(cursor, i, old_values + i);
  if (ctx.reg_offset) program.emit_insn(insn::IfPos{*ctx.reg_offset, next, 1});
  TRY_VOID(emit_before_loop_terms(program, plan.table_references, plan.where_clause, true, next, ctx.resolver));
  for (std::size_t i = 0; i < n; ++i) {
    const ast::Expr* assigned = nullptr;
    for (const auto& [pos, expr] : plan.set_clauses)
      if (pos == i) assigned = &expr;
    if (assigned != nullptr) TRY_VOID(translate_expr(program, &plan.table_references, *assigned, c + i, ctx.resolver));
    else program.emit_insn(insn::Copy{old_values + i, c + i, 0});
  }
  emit_column_affinities(program, columns, c);
  const vdbe::HaltUndo undo = halt_undo(plan.or_conflict, std::nullopt, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (columns[i].notnull || i < keyed.key_count)
      program.emit_insn(insn::HaltIfNull{c + i, column_description(btree.name, columns[i]), kNotNullFailed, undo});
  }
  if (btree.is_strict) program.emit_insn(insn::TypeCheck{c, n, true, *table.table.btree()});
  // Nothing is written before the loop ends: a failed constraint leaves the
  // table as it was without a rollback of its own.
  const bool ignore = plan.or_conflict == ast::ResolveType::Ignore;
  TRY_VOID(emit_check_constraints(program, btree, c, std::nullopt, ignore ? std::optional(next) : std::nullopt, false,
                                  ctx.resolver, undo));
  const std::size_t record = program.allocate_register();
  program.emit_insn(insn::MakeRecord{old_values, 2 * n, record, std::nullopt});
  const std::size_t key = program.allocate_register();
  program.emit_insn(insn::NewRowid{keyed.buffer_cursor, key, 0});
  program.emit_insn(
      insn::Insert{keyed.buffer_cursor, key, record, vdbe::InsertFlags{vdbe::InsertFlags::kNoChangeCount}, ""});
  if (ctx.limit_ctx) program.emit_insn(insn::DecrJumpZero{ctx.limit_ctx->reg_limit, loop_end});
  return {};
}

// After the loop. By default the old rows all go first, with their entries
// in the indexes the statement changes, then the new ones are written, each
// checked against the keys already there. When a conflict is to be ignored,
// is to fail the statement keeping the rows already changed, or is to delete
// the other row, the rows are rewritten one by one instead, each checked
// before anything of it is written, so that a skipped or failing row keeps
// its place and its entries, and a row that a REPLACE deleted before its turn
// is not written again (as in a rowid table). A RETURNING row is made for
// each row as it is written.
QuernResult<void> emit_keyed_update_writes(vdbe::ProgramBuilder& program, const UpdatePlan& plan, TranslateCtx& ctx,
                                           const KeyedUpdate& update) {
  const KeyedTable& keyed = update.keyed;
  const BTreeTable& btree = *keyed.table;
  const std::size_t n = update.column_count;
  const std::size_t k = update.key_count;
  const std::size_t buffer = update.buffer_cursor;
  const vdbe::BranchOffset done = program.allocate_label();
  open_keyed_table(program, keyed);

  // The places an updated row can collide: its key, and each UNIQUE index
  // whose entry changes. A conflict that deletes the other row is looked
  // for last.
  struct Conflict {
    const KeyedIndex* index = nullptr;  // null for the key
    std::optional<ast::ResolveType> declared;
    ast::ResolveType resolution = ast::ResolveType::Abort;
    std::string description;
  };
  std::vector<Conflict> conflicts;
  {
    Conflict key;
    key.declared = btree.primary_key_conflict;
    key.resolution = plan.or_conflict.value_or(btree.primary_key_conflict);
    for (std::size_t i = 0; i < k; ++i) {
      if (i > 0) key.description += ", ";
      key.description += column_description(btree.name, btree.columns[i]);
    }
    conflicts.push_back(std::move(key));
  }
  for (std::size_t x = 0; x < keyed.indexes.size(); ++x) {
    const KeyedIndex& entry = keyed.indexes[x];
    if (!entry.index->unique || !update.affected[x]) continue;
    Conflict c;
    c.index = &entry;
    c.declared = entry.index->on_conflict;
    c.resolution = plan.or_conflict.value_or(entry.index->on_conflict);
    c.description = keyed_index_description(btree, *entry.index);
    conflicts.push_back(std::move(c));
  }
  std::vector<const Conflict*> order;
  order.reserve(conflicts.size());
  for (const bool last : {false, true})
    for (const Conflict& c : conflicts)
      if ((c.resolution == ast::ResolveType::Replace) == last) order.push_back(&c);
  const bool may_replace = std::any_of(conflicts.begin(), conflicts.end(),
                                      [](const Conflict& c) { return c.resolution == ast::ResolveType::Replace; });
  const bool one_by_one =
      plan.or_conflict == ast::ResolveType::Fail || may_replace ||
      std::any_of(conflicts.begin(), conflicts.end(),
                  [](const Conflict& c) { return c.resolution == ast::ResolveType::Ignore; });
  const JoinedTable& target = plan.table_references.joined_tables.front();
  const auto emit_returning = [&](std::size_t values) -> QuernResult<void> {
    if (!plan.returning || plan.returning->empty()) return {};
    auto& cache = ctx.resolver.owned_expr_to_reg_cache;
    cache.clear();
    for (std::size_t i = 0; i < n; ++i)
      cache.emplace_back(ast::Expr::Column{std::nullopt, target.internal_id, i, false}, values + i);
    return emit_returning_row(program, plan, ctx);
  };

  // Each conflict of the new row in `values`; `own` is the key of the row
  // itself when its own entries are still in place, so that they do not
  // count.
  const auto emit_conflicts = [&](std::size_t values, std::optional<std::size_t> own, vdbe::BranchOffset skip) {
    for (const Conflict* each : order) {
      const Conflict& c = *each;
      const vdbe::BranchOffset free = program.allocate_label();
      const std::size_t cursor = c.index != nullptr ? c.index->cursor : keyed.cursor;
      const std::size_t probe = c.index != nullptr ? emit_keyed_entry(program, *c.index, values) : values;
      const std::size_t len = c.index != nullptr ? c.index->index->columns.size() : k;
      program.emit_insn(insn::NoConflict{cursor, free, probe, len});
      std::size_t holder = 0;
      if (c.index != nullptr) {
        holder = emit_entry_primary_key(program, keyed, *c.index);
      } else {
        holder = program.allocate_registers(k);
        for (std::size_t i = 0; i < k; ++i) program.emit_column(keyed.cursor, i, holder + i);
      }
      if (own) {
        const vdbe::BranchOffset taken = program.allocate_label();
        emit_key_differs(program, keyed, holder, *own, taken);
        program.emit_insn(insn::Goto{free});
        program.preassign_label_to_next_insn(taken);
      }
      if (c.resolution == ast::ResolveType::Ignore) {
        program.emit_insn(insn::Goto{skip});
      } else if (c.resolution == ast::ResolveType::Replace) {
        if (c.index != nullptr) emit_seek_row(program, keyed, holder, free);
        emit_keyed_row_deletion(program, keyed);
      } else {
        emit_conflict_halt(program, plan.or_conflict, c.declared, c.description);
      }
      program.preassign_label_to_next_insn(free);
    }
  };

  if (one_by_one) {
    // The rows written so far, whole. A row moved onto the key of a row it
    // replaced may hold just the values that row had: it is not that row,
    // and is passed over.
    std::optional<std::size_t> written;
    std::shared_ptr<Index> written_rows;
    if (may_replace) {
      written_rows = std::make_shared<Index>();
      written_rows->name = "written_rows";
      for (std::size_t i = 0; i < n; ++i)
        written_rows->columns.push_back(IndexColumn{"", ast::SortOrder::Asc, i, std::nullopt, std::nullopt});
      written_rows->ephemeral = true;
      written_rows->has_rowid = false;
      written = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{written_rows}});
      program.emit_insn(insn::OpenEphemeral{*written, false});
    }
    program.emit_insn(insn::Rewind{buffer, done});
    const vdbe::BranchOffset row = program.allocate_label();
    const vdbe::BranchOffset row_done = program.allocate_label();
    program.preassign_label_to_next_insn(row);
    const std::size_t regs = program.allocate_registers(2 * n);
    for (std::size_t i = 0; i < 2 * n; ++i) program.emit_insn(insn::Column{buffer, i, regs + i, std::nullopt});
    const std::size_t old_values = regs;
    const std::size_t values = regs + n;
    // A row another one replaced is gone.
    if (written) program.emit_insn(insn::Found{*written, row_done, old_values, n});
    program.emit_insn(insn::NotFound{keyed.cursor, row_done, old_values, n});
    emit_conflicts(values, old_values, row_done);
    emit_seek_row(program, keyed, old_values, row_done);
    emit_keyed_entries_delete(program, keyed, old_values, update.affected);
    program.emit_insn(insn::Delete{keyed.cursor});
    emit_keyed_row_write(program, keyed, values, update.affected, false);
    if (written) {
      const std::size_t record = program.allocate_register();
      program.emit_insn(insn::MakeRecord{values, n, record, std::nullopt});
      program.emit_insn(insn::IdxInsert{*written, record, values, static_cast<std::uint16_t>(n), vdbe::IdxInsertFlags{}});
    }
    TRY_VOID(emit_returning(values));
    program.preassign_label_to_next_insn(row_done);
    program.emit_insn(insn::Next{buffer, row});
    program.preassign_label_to_next_insn(done);
    return {};
  }

  program.emit_insn(insn::Rewind{buffer, done});
  const vdbe::BranchOffset remove = program.allocate_label();
  program.preassign_label_to_next_insn(remove);
  const std::size_t old_values = program.allocate_registers(n);
  for (std::size_t i = 0; i < n; ++i) program.emit_insn(insn::Column{buffer, i, old_values + i, std::nullopt});
  const vdbe::BranchOffset removed = program.allocate_label();
  program.emit_insn(insn::NotFound{keyed.cursor, removed, old_values, n});
  emit_keyed_entries_delete(program, keyed, old_values, update.affected);
  program.emit_insn(insn::Delete{keyed.cursor});
  program.preassign_label_to_next_insn(removed);
  program.emit_insn(insn::Next{buffer, remove});

  program.emit_insn(insn::Rewind{buffer, done});
  const vdbe::BranchOffset write = program.allocate_label();
  program.preassign_label_to_next_insn(write);
  const std::size_t values = program.allocate_registers(n);
  for (std::size_t i = 0; i < n; ++i) program.emit_insn(insn::Column{buffer, n + i, values + i, std::nullopt});
  emit_conflicts(values, std::nullopt, done);
  emit_keyed_row_write(program, keyed, values, update.affected, false);
  TRY_VOID(emit_returning(values));
  program.emit_insn(insn::Next{buffer, write});
  program.preassign_label_to_next_insn(done);
  return {};
}

// Whether a conflict of the statement can resolve by deleting the other
// row: its own OR REPLACE, or, without a clause, a constraint declared ON
// CONFLICT REPLACE that the statement can break.
bool update_may_replace(const UpdatePlan& plan, const BTreeTable& table) {
  if (plan.or_conflict) return *plan.or_conflict == ast::ResolveType::Replace;
  for (const std::shared_ptr<Index>& index : plan.indexes_to_update)
    if (index->unique && index->on_conflict == ast::ResolveType::Replace) return true;
  if (table.primary_key_conflict != ast::ResolveType::Replace) return false;
  const std::span<const Column> columns = table.columns;
  for (const auto& [pos, expr] : plan.set_clauses)
    if (pos < columns.size() && columns[pos].is_rowid_alias) return true;
  return false;
}

// An assignment to the INTEGER PRIMARY KEY moves every row it reaches to
// another place of the table, where a loop still walking the table could
// meet it again or from where it would step past rows not yet visited. The
// loop notes the rowid of each matched row in a buffer, and the rows are
// updated once it is over, each found again by its rowid.
bool moves_rows_while_looping(const UpdatePlan& plan) {
  const JoinedTable& table = plan.table_references.joined_tables.front();
  const auto* btree = table.table.btree();
  if (btree == nullptr || !(*btree)->has_rowid) return false;
  // A search for one rowid visits one row at most.
  if (const auto* search = std::get_if<Search>(&table.op.value);
      search != nullptr && std::holds_alternative<Search::RowidEq>(search->value))
    return false;
  // A row that gives way to an updated one may lie anywhere in the table:
  // deleting it under a running loop could make the loop skip rows.
  if (update_may_replace(plan, **btree)) return true;
  const std::span<const Column> columns = table.table.columns();
  for (const auto& [pos, expr] : plan.set_clauses)
    if (pos < columns.size() && columns[pos].is_rowid_alias) return true;
  return false;
}

std::size_t open_rowid_buffer(vdbe::ProgramBuilder& program) {
  auto buffer = std::make_shared<BTreeTable>();
  buffer->columns.resize(1);
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{buffer}});
  program.emit_insn(insn::OpenEphemeral{cursor, true});
  return cursor;
}

// The body of the loop: OFFSET, the terms that read no column, the rowid
// noted, LIMIT.
QuernResult<void> emit_rowid_noted(const UpdatePlan& plan, TranslateCtx& ctx, vdbe::ProgramBuilder& program,
                                   std::size_t buffer) {
  const vdbe::BranchOffset loop_end = *ctx.label_main_loop_end;
  const vdbe::BranchOffset next = ctx.labels_main_loop.front().next;
  const JoinedTable& table = plan.table_references.joined_tables.front();
  const std::size_t cursor = program.resolve_cursor_id({table.internal_id.value, nullptr});
  TRY_VOID(emit_before_loop_terms(program, plan.table_references, plan.where_clause, true, loop_end, ctx.resolver));
  if (ctx.reg_offset) program.emit_insn(insn::IfPos{*ctx.reg_offset, next, 1});
  TRY_VOID(emit_before_loop_terms(program, plan.table_references, plan.where_clause, true, next, ctx.resolver));
  const std::size_t rowid = program.allocate_register();
  program.emit_insn(insn::RowId{cursor, rowid});
  const std::size_t record = program.allocate_register();
  program.emit_insn(insn::MakeRecord{rowid, 1, record, std::nullopt});
  program.emit_insn(
      insn::Insert{buffer, rowid, record, vdbe::InsertFlags{vdbe::InsertFlags::kNoChangeCount}, ""});
  if (ctx.limit_ctx) program.emit_insn(insn::DecrJumpZero{ctx.limit_ctx->reg_limit, loop_end});
  return {};
}

// After the loop: each noted row, found again by its rowid, is updated as
// the loop would have updated it. A row moves to a rowid that was free, that
// an updated row left, or whose row an OR REPLACE deleted; in the last case
// the rowid may still be noted, and the row now there has been updated
// already: the rowids of the rows written are kept, and such a row is passed
// over.
QuernResult<void> emit_noted_rows_update(const UpdatePlan& plan, TranslateCtx& ctx, vdbe::ProgramBuilder& program,
                                         const std::vector<std::pair<std::size_t, std::size_t>>& index_cursors,
                                         std::size_t buffer, vdbe::BranchOffset end) {
  const std::size_t written = open_rowid_buffer(program);
  const JoinedTable& table = plan.table_references.joined_tables.front();
  const std::size_t cursor = program.resolve_cursor_id({table.internal_id.value, nullptr});
  // The rows were chosen by the loop: the body runs without the WHERE
  // terms, OFFSET and LIMIT, and reads the row through the table cursor.
  UpdatePlan rows = plan;
  rows.where_clause.clear();
  rows.table_references.joined_tables.front().op = Operation{Operation::Scan{}};
  const vdbe::BranchOffset top = program.allocate_label();
  const vdbe::BranchOffset next = program.allocate_label();
  program.emit_insn(insn::Rewind{buffer, end});
  program.preassign_label_to_next_insn(top);
  const std::size_t rowid = program.allocate_register();
  program.emit_insn(insn::RowId{buffer, rowid});
  const vdbe::BranchOffset unwritten = program.allocate_label();
  program.emit_insn(insn::NotExists{written, rowid, unwritten});
  program.emit_insn(insn::Goto{next});
  program.preassign_label_to_next_insn(unwritten);
  program.emit_insn(insn::NotExists{cursor, rowid, next});
  const vdbe::BranchOffset loop_next = std::exchange(ctx.labels_main_loop.front().next, next);
  const std::optional<std::size_t> offset = std::exchange(ctx.reg_offset, std::nullopt);
  const std::optional<LimitCtx> limit = std::exchange(ctx.limit_ctx, std::nullopt);
  const std::optional<vdbe::BranchOffset> loop_end = std::exchange(ctx.label_main_loop_end, end);
  QuernResult<void> body = emit_update_insns(rows, ctx, program, index_cursors, written);
  ctx.labels_main_loop.front().next = loop_next;
  ctx.reg_offset = offset;
  ctx.limit_ctx = limit;
  ctx.label_main_loop_end = loop_end;
  TRY_VOID(std::move(body));
  program.preassign_label_to_next_insn(next);
  program.emit_insn(insn::Next{buffer, top});
  return {};
}

}  // namespace

QuernResult<void> emit_check_constraints(vdbe::ProgramBuilder& program, const BTreeTable& table,
                                         std::size_t first_column_reg,
                                         std::optional<std::size_t> rowid_reg,
                                         std::optional<vdbe::BranchOffset> skip_row,
                                         bool rollback_statement, const Resolver& resolver, vdbe::HaltUndo undo) {
  if (table.checks.empty()) return {};
  // The constraint reads the new row by its column names, bare or behind
  // the table's name, and its rowid by the rowid's names.
  Resolver row(*resolver.schema, resolver.symbol_table);
  auto& names = row.owned_expr_to_reg_cache;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const Column& column = table.columns[i];
    if (!column.name) continue;
    const std::size_t reg = column.is_rowid_alias && rowid_reg ? *rowid_reg : first_column_reg + i;
    names.emplace_back(ast::Expr::id(*column.name), reg);
    names.emplace_back(ast::Expr{ast::Expr::Qualified{ast::Name(table.name), ast::Name(*column.name)}}, reg);
  }
  if (rowid_reg)
    for (const char* rowid_name : {"rowid", "oid", "_rowid_"}) names.emplace_back(ast::Expr::id(rowid_name), *rowid_reg);

  for (const CheckConstraint& check : table.checks) {
    const std::size_t reg = program.allocate_register();
    // Compiled as a WHERE term is: BETWEEN and the names TRUE and FALSE are
    // rewritten first.
    ast::Expr expr = check.expr;
    std::size_t parameters = 0;
    TRY_VOID(rewrite_expr(expr, parameters));
    TRY_VOID(translate_expr_no_constant_opt(program, nullptr, expr, reg, row, NoConstantOptReason::RegisterReuse));
    const vdbe::BranchOffset holds = program.allocate_label();
    program.emit_insn(insn::If{reg, holds, true});
    if (skip_row) {
      program.emit_insn(insn::Goto{*skip_row});
    } else {
      std::string description;
      if (check.name) {
        description = *check.name;
      } else {
        std::ostringstream text;
        text << check.expr;
        description = text.str();
      }
      if (rollback_statement) program.emit_insn(insn::Savepoint{vdbe::SavepointOp::RollbackTo, "_stmt", true});
      program.emit_insn(insn::Halt{kCheckFailed, description, undo});
    }
    program.preassign_label_to_next_insn(holds);
  }
  return {};
}

QuernResult<void> emit_update_insns(const UpdatePlan& plan, TranslateCtx& ctx, vdbe::ProgramBuilder& program,
                                    const std::vector<std::pair<std::size_t, std::size_t>>& index_cursors,
                                    std::optional<std::size_t> written_rowids) {
  QUERN_DIAG(Debug, "emit_update_insns");
  if (plan.table_references.joined_tables.empty()) throw InternalFault("UPDATE plan without a table");
  if (ctx.labels_main_loop.empty()) throw InternalFault("UPDATE loop without its labels");
  if (!ctx.label_main_loop_end) return fail(no_loop_end());
  const vdbe::BranchOffset loop_end = *ctx.label_main_loop_end;
  const vdbe::BranchOffset next = ctx.labels_main_loop.front().next;
  const JoinedTable& table = plan.table_references.joined_tables.front();
  const vdbe::TableReferenceId id = table.internal_id.value;
  const std::size_t cursor = program.resolve_cursor_id({id, nullptr});
  std::optional<std::size_t> iteration_cursor;
  const Index* iteration_index = nullptr;
  if (const std::shared_ptr<Index>* index = table.op.index(); index != nullptr && !(*index)->ephemeral) {
    iteration_index = index->get();
    iteration_cursor = program.resolve_cursor_id({id, *index});
  }
  const auto* btree = table.table.btree();
  const bool is_virtual = table.table.virtual_table() != nullptr;
  const std::span<const Column> columns = table.table.columns();
  const std::string& table_name = btree != nullptr ? (*btree)->name : table.identifier;

  // 2. Terms that read no column of the row.
  TRY_VOID(emit_before_loop_terms(program, plan.table_references, plan.where_clause, true, loop_end, ctx.resolver));

  // 3. The row registers: B, the virtual copy slot, then one per column.
  const std::size_t n = columns.size();
  const std::size_t b = program.allocate_registers(n + (is_virtual ? 2 : 1));
  const std::size_t c = b + (is_virtual ? 2 : 1);
  program.emit_insn(insn::RowId{cursor, b});

  // 4. A rowid update moves the row to the rowid its alias column is set to.
  std::optional<std::size_t> alias;
  for (std::size_t i = 0; i < n && !alias; ++i)
    if (columns[i].is_rowid_alias) alias = i;
  bool rowid_update = false;
  for (const auto& [pos, expr] : plan.set_clauses) rowid_update = rowid_update || (alias && pos == *alias);
  std::optional<std::size_t> new_rowid_reg;
  std::optional<vdbe::BranchOffset> row_done;
  if (!rowid_update) {
    program.emit_insn(insn::IsNull{b, loop_end});
  } else {
    new_rowid_reg = program.allocate_register();
    row_done = program.allocate_label();
    program.emit_insn(insn::NotExists{cursor, b, *row_done});
  }
  const std::size_t new_rowid = new_rowid_reg ? *new_rowid_reg : b;
  if (is_virtual) program.emit_insn(insn::Copy{b, b + 1, 0});
  if (ctx.reg_offset) program.emit_insn(insn::IfPos{*ctx.reg_offset, next, 1});
  TRY_VOID(emit_before_loop_terms(program, plan.table_references, plan.where_clause, true, next, ctx.resolver));

  // 8. The new value of every column.
  for (std::size_t i = 0; i < n; ++i) {
    const Column& column = columns[i];
    const ast::Expr* assigned = nullptr;
    for (const auto& [pos, expr] : plan.set_clauses)
      if (pos == i) assigned = &expr;
    if (assigned != nullptr) {
      if (rowid_update && btree != nullptr && (column.primary_key || column.is_rowid_alias)) {
        TRY_VOID(translate_expr(program, &plan.table_references, *assigned, *new_rowid_reg, ctx.resolver));
        program.emit_insn(insn::MustBeInt{*new_rowid_reg});
        program.emit_insn(insn::Null{c + i, std::nullopt});
      } else {
        TRY_VOID(translate_expr(program, &plan.table_references, *assigned, c + i, ctx.resolver));
        if (column.notnull)
          program.emit_insn(insn::HaltIfNull{c + i, column_description(table_name, column), kNotNullFailed,
                                             halt_undo(plan.or_conflict, std::nullopt, false)});
      }
    } else if (is_virtual) {
      program.emit_insn(insn::VColumn{cursor, i, c + i});
    } else if (column.is_rowid_alias) {
      program.emit_insn(insn::Null{c + i, std::nullopt});
    } else {
      const std::optional<std::size_t> in_index =
          iteration_index != nullptr ? position_in_index(*iteration_index, column) : std::nullopt;
      if (in_index) program.emit_column(*iteration_cursor, *in_index, c + i);
      else program.emit_column(cursor, i, c + i);
    }
  }

  if (!is_virtual) emit_column_affinities(program, columns, c);
  if (btree != nullptr) {
    const bool ignore = plan.or_conflict == ast::ResolveType::Ignore;
    const bool rollback = plan.or_conflict == ast::ResolveType::Rollback || plan.or_conflict == ast::ResolveType::Abort;
    TRY_VOID(emit_check_constraints(program, **btree, c, (*btree)->has_rowid ? std::optional(new_rowid) : std::nullopt,
                                    ignore ? std::optional(next) : std::nullopt, rollback, ctx.resolver,
                                    halt_undo(plan.or_conflict, std::nullopt, false)));
  }

  // 9. UNIQUE checks and the new index records.
  const std::size_t pairs = std::min(plan.indexes_to_update.size(), index_cursors.size());
  // A row an OR REPLACE deletes loses its entries in every index: all of
  // them are among the indexes to update then (see prepare_update_plan).
  std::vector<IndexCursor> replace_victim_indexes;
  for (std::size_t x = 0; x < pairs; ++x)
    replace_victim_indexes.push_back({plan.indexes_to_update[x], index_cursors[x].first});
  for (std::size_t x = 0; x < pairs; ++x) {
    const Index& index = *plan.indexes_to_update[x];
    const auto [index_cursor, record_reg] = index_cursors[x];
    const std::size_t k = index.columns.size();
    const std::size_t start = program.allocate_registers(k + 1);
    for (std::size_t j = 0; j < k; ++j) {
      // The INTEGER PRIMARY KEY column's register is NULL: the rowid is its value.
      const std::size_t pos = index.columns[j].pos_in_table;
      program.emit_insn(insn::Copy{columns[pos].is_rowid_alias ? new_rowid : c + pos, start + j, 0});
    }
    program.emit_insn(insn::Copy{new_rowid, start + k, 0});
    program.emit_insn(insn::MakeRecord{start, k + 1, record_reg, index.name});
    if (index.unique) {
      const vdbe::BranchOffset ok = program.allocate_label();
      program.emit_insn(insn::NoConflict{index_cursor, ok, start, k});
      const std::size_t r = program.allocate_register();
      program.emit_insn(insn::IdxRowId{index_cursor, r});
      program.emit_insn(insn::Eq{b, r, ok, {}, std::nullopt});
      const ast::ResolveType resolution = plan.or_conflict.value_or(index.on_conflict);
      if (resolution == ast::ResolveType::Ignore) {
        program.emit_insn(insn::Goto{next});
      } else if (resolution == ast::ResolveType::Replace) {
        program.emit_insn(insn::NotExists{cursor, r, ok});
        emit_replace_victim_deletion(program, cursor, replace_victim_indexes, columns);
        program.emit_insn(insn::NotExists{cursor, b, next});
      } else {
        std::string description;
        for (std::size_t j = 0; j < k; ++j) {
          if (j > 0) description += ", ";
          description += column_description(table_name, columns[index.columns[j].pos_in_table]);
        }
        emit_conflict_halt(program, plan.or_conflict, index.on_conflict, description);
      }
      program.preassign_label_to_next_insn(ok);
    }
  }

  // 10. The write.
  if (is_virtual) {
    program.emit_insn(insn::VUpdate{cursor, n + 2, b, 0});
  } else if (btree != nullptr) {
    if ((*btree)->is_strict) program.emit_insn(insn::TypeCheck{c, n, true, *btree});
    if (rowid_update) {
      const vdbe::BranchOffset free = program.allocate_label();
      program.emit_insn(insn::Eq{*new_rowid_reg, b, free, {}, std::nullopt});
      program.emit_insn(insn::NotExists{cursor, *new_rowid_reg, free});
      const ast::ResolveType resolution = plan.or_conflict.value_or((*btree)->primary_key_conflict);
      if (resolution == ast::ResolveType::Ignore) {
        program.emit_insn(insn::Goto{next});
      } else if (resolution == ast::ResolveType::Replace) {
        // The cursor stands on the row holding the new rowid; the row being
        // updated is found again below.
        emit_replace_victim_deletion(program, cursor, replace_victim_indexes, columns);
      } else {
        emit_conflict_halt(program, plan.or_conflict, (*btree)->primary_key_conflict,
                           column_description(table_name, columns[*alias]));
      }
      program.preassign_label_to_next_insn(free);
    }
    const std::size_t record = program.allocate_register();
    program.emit_insn(insn::MakeRecord{c, n, record, std::nullopt});
    if (rowid_update) program.emit_insn(insn::NotExists{cursor, b, *row_done});
    for (std::size_t x = 0; x < pairs; ++x) {
      const Index& index = *plan.indexes_to_update[x];
      const auto [index_cursor, record_reg] = index_cursors[x];
      const std::size_t k = index.columns.size();
      const std::size_t start = program.allocate_registers(k + 1);
      for (std::size_t j = 0; j < k; ++j)
        emit_index_key_column(program, cursor, columns, index.columns[j].pos_in_table, start + j);
      program.emit_insn(insn::RowId{cursor, start + k});
      program.emit_insn(insn::IdxDelete{start, k + 1, index_cursor});
      program.emit_insn(insn::IdxInsert{index_cursor, record_reg, c, static_cast<std::uint16_t>(k + 1), {}});
    }
    program.emit_insn(insn::Delete{cursor});
    program.emit_insn(
        insn::Insert{cursor, new_rowid, record, vdbe::InsertFlags{vdbe::InsertFlags::kNoChangeCount},
                     table.identifier});
    if (written_rowids) {
      // Placed by the seek, found or not.
      const vdbe::BranchOffset placed = program.allocate_label();
      program.emit_insn(insn::NotExists{*written_rowids, new_rowid, placed});
      program.preassign_label_to_next_insn(placed);
      const std::size_t noted = program.allocate_register();
      program.emit_insn(insn::MakeRecord{new_rowid, 1, noted, std::nullopt});
      program.emit_insn(insn::Insert{*written_rowids, new_rowid, noted,
                                     vdbe::InsertFlags{vdbe::InsertFlags::kNoChangeCount}, ""});
    }
  }

  // 11. RETURNING reads the new values.
  if (plan.returning && !plan.returning->empty()) {
    auto& cache = ctx.resolver.owned_expr_to_reg_cache;
    cache.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t reg = columns[i].is_rowid_alias && btree != nullptr ? new_rowid : c + i;
      cache.emplace_back(ast::Expr::Column{std::nullopt, table.internal_id, i, columns[i].is_rowid_alias}, reg);
    }
    cache.emplace_back(ast::Expr::RowId{std::nullopt, table.internal_id}, is_virtual ? b : new_rowid);
    TRY_VOID(emit_returning_row(program, plan, ctx));
  }

  if (ctx.limit_ctx) program.emit_insn(insn::DecrJumpZero{ctx.limit_ctx->reg_limit, loop_end});
  if (row_done) program.preassign_label_to_next_insn(*row_done);
  return {};
}

QuernResult<void> emit_program_for_update(vdbe::ProgramBuilder& program, UpdatePlan plan, const Schema& schema,
                                          const SymbolTable* symbols, const AfterEmitHook& after) {
  QUERN_DIAG(Debug, "emit_program_for_update");
  TranslateCtx ctx(program, schema, symbols, plan.table_references.joined_tables.size(),
                   plan.returning ? plan.returning->size() : 0);
  if (plan.table_references.joined_tables.empty()) throw InternalFault("UPDATE plan without a table");
  // LIMIT 0 updates nothing: the body is compiled and never run.
  const bool no_rows = !plan.limit_expr && plan.limit == std::int64_t{0};
  std::optional<UnreachedCode> unreached;
  if (no_rows) unreached = begin_unreached(program);
  const vdbe::BranchOffset end = program.allocate_label();
  const bool moves_rows = moves_rows_while_looping(plan);
  // Rows that move are updated after the loop, which then ends before `end`.
  const vdbe::BranchOffset loop_end = moves_rows ? program.allocate_label() : end;
  ctx.label_main_loop_end = loop_end;
  ctx.label_query_end = end;
  // Opened before anything may jump to `end`, where it is released.
  const bool savepoint = !plan.or_conflict || plan.or_conflict == ast::ResolveType::Rollback ||
                         plan.or_conflict == ast::ResolveType::Abort;
  if (savepoint) program.emit_insn(insn::Savepoint{vdbe::SavepointOp::Begin, "_stmt", true});
  TRY_VOID(init_limit(program, ctx, plan.limit, plan.offset, plan.limit_expr, plan.offset_expr));
  std::optional<KeyedUpdate> keyed;
  std::optional<std::size_t> noted_rows;
  const JoinedTable& target = plan.table_references.joined_tables.front();
  if (const auto* btree = target.table.btree(); btree && !(*btree)->has_rowid) {
    if (const std::shared_ptr<Index>* index = target.op.index(); index != nullptr && (*index)->ephemeral)
      return fail(QuernError::parse("UPDATE of a WITHOUT ROWID table through an automatic index not supported yet"));
    keyed = TRY(open_keyed_update(program, plan, *btree, schema));
  } else if (moves_rows) {
    noted_rows = open_rowid_buffer(program);
  }
  if (plan.contains_constant_false_condition) program.emit_insn(insn::Goto{end});
  std::vector<Aggregate> no_aggregates;
  TRY_VOID(init_loop(program, ctx, plan.table_references, no_aggregates, nullptr, OperationMode::Update));
  TRY_VOID(emit_folded_terms(program, plan.table_references, plan.where_clause, ctx.resolver));

  const vdbe::TableReferenceId id = plan.table_references.joined_tables.front().internal_id.value;
  std::vector<std::pair<std::size_t, std::size_t>> index_cursors;
  index_cursors.reserve(plan.indexes_to_update.size());
  // A table without rowid has its indexes written after the loop.
  for (const std::shared_ptr<Index>& index : keyed ? std::vector<std::shared_ptr<Index>>{} : plan.indexes_to_update) {
    std::optional<std::size_t> cursor = program.find_cursor_id(vdbe::CursorKey{id, index});
    if (!cursor) {
      cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{index}});
      program.emit_insn(insn::OpenWrite{*cursor, vdbe::RegisterOrLiteral::literal(index->root_page), index->name});
    }
    index_cursors.emplace_back(*cursor, program.allocate_register());
  }
  const std::vector<JoinOrderMember> one = single_table_order(plan.table_references);
  TRY_VOID(open_loop(program, ctx, plan.table_references, one, plan.where_clause, nullptr, nullptr));
  if (keyed) TRY_VOID(emit_keyed_update_row(plan, ctx, program, *keyed));
  else if (noted_rows) TRY_VOID(emit_rowid_noted(plan, ctx, program, *noted_rows));
  else TRY_VOID(emit_update_insns(plan, ctx, program, index_cursors));
  TRY_VOID(close_loop(program, ctx, plan.table_references, one));
  if (noted_rows) {
    program.preassign_label_to_next_insn(loop_end);
    TRY_VOID(emit_noted_rows_update(plan, ctx, program, index_cursors, *noted_rows, end));
  }
  program.preassign_label_to_next_insn(end);
  if (keyed) TRY_VOID(emit_keyed_update_writes(program, plan, ctx, *keyed));
  if (after) TRY_VOID(after(program));
  if (savepoint) program.emit_insn(insn::Savepoint{vdbe::SavepointOp::Release, "_stmt", true});
  if (unreached) end_unreached(program, *unreached);
  program.epilogue(no_rows ? vdbe::EpilogueTransaction::NoTransaction : vdbe::EpilogueTransaction::Write);
  return {};
}

QuernResult<void> emit_program_for_delete(vdbe::ProgramBuilder& program, DeletePlan plan, const Schema& schema,
                                          const SymbolTable* symbols) {
  QUERN_DIAG(Debug, "emit_program_for_delete");
  TranslateCtx ctx(program, schema, symbols, plan.table_references.joined_tables.size(), plan.result_columns.size());
  // Checked before the loop is opened, which needs the table.
  if (plan.table_references.joined_tables.empty())
    return fail(QuernError::internal("DELETE: no table reference found"));
  // LIMIT 0 deletes nothing: the body is compiled and never run.
  std::optional<UnreachedCode> unreached;
  if (!plan.limit_expr && plan.limit == std::int64_t{0}) unreached = begin_unreached(program);
  const vdbe::BranchOffset end = program.allocate_label();
  ctx.label_main_loop_end = end;
  ctx.label_query_end = end;
  TRY_VOID(init_limit(program, ctx, plan.limit, plan.offset, plan.limit_expr, plan.offset_expr));
  if (plan.contains_constant_false_condition) program.emit_insn(insn::Goto{end});
  std::vector<Aggregate> no_aggregates;
  TRY_VOID(init_loop(program, ctx, plan.table_references, no_aggregates, nullptr, OperationMode::Delete));
  TRY_VOID(emit_folded_terms(program, plan.table_references, plan.where_clause, ctx.resolver));
  TRY_VOID(emit_before_loop_terms(program, plan.table_references, plan.where_clause, false, end, ctx.resolver));
  const std::vector<JoinOrderMember> one = single_table_order(plan.table_references);
  TRY_VOID(open_loop(program, ctx, plan.table_references, one, plan.where_clause, nullptr, nullptr));
  TRY_VOID(emit_delete_insns(program, ctx, plan));
  TRY_VOID(close_loop(program, ctx, plan.table_references, one));
  program.preassign_label_to_next_insn(end);
  if (unreached) end_unreached(program, *unreached);
  program.epilogue(vdbe::EpilogueTransaction::Write);
  return {};
}

}  // namespace quern_core
