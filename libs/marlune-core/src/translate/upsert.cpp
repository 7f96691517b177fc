/*
 * Handles INSERT ... ON CONFLICT in two steps. While planning, each clause is matched to the
 * constraint it names, which is the row key or one unique index, and the result is a plan that can
 * be asked what to do when that constraint is violated. While emitting, DO UPDATE becomes code
 * that reads the existing row, computes the new one, checks all constraints and only then changes
 * the table and its indexes. There is one emitter for tables with a rowid and one for tables
 * stored by primary key. Both lend the resolver a cache that maps column names to registers, and
 * both empty it when they leave.
 */
#include "quern_core/translate/upsert.hpp"

#include <algorithm>
#include <set>

#include "quern_core/schema/index.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/translate/expr/binary_emit.hpp"
#include "quern_core/translate/keyed_rows.hpp"
#include "quern_core/util.hpp"
#include "quern_sqlite3_parser/parser/ast/debug.hpp"
#include "support/ascii.hpp"

namespace quern_core {
namespace {

// Null means that no clause names this index, which is not the same as a clause that says DO
// NOTHING. The pointer leads into the plan's own list and is valid only while that list is
// unchanged.
const UpsertAction* find_index_action(const UpsertPlan& plan, std::string_view index_name) noexcept {
  for (const auto& [name, action] : plan.by_index)
    if (name == index_name) return &action;
  return nullptr;
}

// Whatever is not DO UPDATE becomes the Nothing action.
UpsertAction copy_action(const ast::UpsertDo& clause) {
  if (const auto* update = std::get_if<ast::UpsertDo::Update>(&clause.value))
    return UpsertAction{UpsertAction::Update{update->sets, update->where_clause}};
  return UpsertAction{UpsertAction::Nothing{}};
}

// The normalised names of a conflict target; an expression that is not a
// bare name is refused.
QuernResult<std::set<std::string>> target_names(const ast::UpsertIndex& target) {
  // A set, so neither order nor repetition counts: ON CONFLICT (b, a, b) gives the same names as
  // (a, b).
  std::set<std::string> names;
  for (const ast::SortedColumn& column : target.targets) {
    if (const auto* id = std::get_if<ast::Expr::Id>(&column.expr.node)) {
      names.insert(normalize_ident(id->id.text));
    } else if (const auto* name = std::get_if<ast::Expr::Name>(&column.expr.node)) {
      names.insert(normalize_ident(name->name.as_str()));
    } else {
      return fail(QuernError::parse("unsupported ON CONFLICT target expression: " + ast::format(column.expr)));
    }
  }
  return names;
}

QuernError duplicate_target() { return QuernError::parse("multiple ON CONFLICT clauses for the same target"); }

}  // namespace

// A clause that names the constraint decides; the catch-all DO NOTHING takes
// only the conflicts that none names.
bool UpsertPlan::skips_index(std::string_view index_name) const noexcept {
  // An index with a DO UPDATE of its own is not skipped, even when a catch-all is present.
  const UpsertAction* action = find_index_action(*this, index_name);
  return action != nullptr ? action->is_nothing() : catch_all;
}

// Null stands for two cases, no clause for the index and a DO NOTHING clause; skips_index tells
// them apart.
const UpsertAction::Update* UpsertPlan::update_for_index(std::string_view index_name) const noexcept {
  const UpsertAction* action = find_index_action(*this, index_name);
  return action != nullptr ? action->update() : nullptr;
}

// The same rule as for an index: a clause for the row key decides, and without one the catch-all
// does.
bool UpsertPlan::skips_rowid() const noexcept { return rowid_action ? rowid_action->is_nothing() : catch_all; }

const UpsertAction::Update* UpsertPlan::update_for_rowid() const noexcept {
  return rowid_action ? rowid_action->update() : nullptr;
}

// Walks the chain of clauses and files each under the constraint its target names. A target is
// tried as the INTEGER PRIMARY KEY, then as the key of a table without rowid, then against the
// unique indexes. A target that fits none of them is an error, and so is a second clause for the
// same one.
QuernResult<UpsertPlan> resolve_upsert_targets(const ast::Upsert& upsert, const BTreeTable& table,
                                               const Schema& schema) {
  UpsertPlan plan;
  const Column* alias = nullptr;
  for (const Column& column : table.columns) {
    if (column.is_rowid_alias) {
      alias = &column;
      break;
    }
  }
  std::set<std::string> key_names;
  for (const auto& [name, order] : table.primary_key_columns) key_names.insert(normalize_ident(name));
  // The chain is walked with a loop, however long it is.
  for (const ast::Upsert* clause = &upsert; clause != nullptr; clause = clause->next.get()) {
    if (clause->do_clause == nullptr) return fail(QuernError::internal("ON CONFLICT clause without an action"));
    if (clause->index == nullptr) {
      // Without a target there is no telling which constraint's row to update, so only DO NOTHING
      // may leave it out.
      if (std::holds_alternative<ast::UpsertDo::Update>(clause->do_clause->value))
        return fail(QuernError::parse("ON CONFLICT DO UPDATE requires a conflict target"));
      plan.catch_all = true;
      continue;
    }
    if (clause->index->where_clause)
      return fail(QuernError::parse("partial-index ON CONFLICT target is not supported"));
    const std::set<std::string> names = TRY(target_names(*clause->index));
    UpsertAction action = copy_action(*clause->do_clause);

    // The INTEGER PRIMARY KEY is the rowid itself, so its clause is filed as the row's action and
    // no index is searched.
    if (names.size() == 1 && alias != nullptr && alias->name && normalize_ident(*alias->name) == *names.begin()) {
      if (plan.rowid_action) return fail(duplicate_target());
      plan.rowid_action = std::move(action);
      continue;
    }
    // The primary key of a table without rowid is the table's own key, and
    // stands where the rowid does.
    if (!table.has_rowid && names == key_names) {
      if (plan.rowid_action) return fail(duplicate_target());
      plan.rowid_action = std::move(action);
      continue;
    }
    const Index* match = nullptr;
    for (const std::shared_ptr<Index>& index : schema.get_indices(table.name)) {
      // An index that is not unique cannot raise a conflict. The index that is the table's own key
      // is passed over because the test above has dealt with that target.
      if (!index->unique || is_table_key_index(table, *index)) continue;
      std::set<std::string> columns;
      for (const IndexColumn& column : index->columns) columns.insert(normalize_ident(column.name));
      // The whole sets must be equal: UNIQUE (a, b) is matched by ON CONFLICT (b, a) but not by ON
      // CONFLICT (a).
      if (columns == names) {
        match = index.get();
        break;
      }
    }
    if (match == nullptr)
      return fail(QuernError::parse("ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint"));
    if (find_index_action(plan, match->name) != nullptr) return fail(duplicate_target());
    plan.by_index.emplace_back(match->name, std::move(action));
  }
  return plan;
}

}  // namespace quern_core

namespace quern_core {
namespace {

namespace insn = vdbe::insn;

constexpr std::size_t kNotNullFailed = 1299;
constexpr std::size_t kUniqueFailed = 1555;

// With a statement savepoint, the changes the statement has made to earlier rows are undone first.
// That has to come before Halt, since nothing after it runs.
void emit_unique_halt(vdbe::ProgramBuilder& program, bool statement_savepoint, std::string description) {
  if (statement_savepoint) program.emit_insn(insn::Savepoint{vdbe::SavepointOp::RollbackTo, "_stmt", true});
  program.emit_insn(insn::Halt{kUniqueFailed, std::move(description)});
}

// Empties the resolver's register cache however the translation of a DO
// UPDATE leaves, so that a failure leaves it empty for the caller too.
struct ClearOnExit {
  // Held by reference, so the resolver must outlive this object.
  std::vector<std::pair<ast::Expr, std::size_t>>& cache;
  ~ClearOnExit() { cache.clear(); }
};

// Goes to `row_done` unless the DO UPDATE's WHERE holds for the row.
QuernResult<void> emit_update_filter(vdbe::ProgramBuilder& program, const UpsertAction::Update& update,
                                     vdbe::BranchOffset row_done, Resolver& resolver) {
  // Without a WHERE nothing is emitted, and each conflicting row is updated.
  if (!update.where_clause) return {};
  const std::size_t w = program.allocate_register();
  TRY_VOID(translate_expr(program, nullptr, *update.where_clause, w, resolver));
  // The last argument makes a NULL result jump as well, so the update is skipped unless the
  // condition is true.
  program.emit_insn(insn::IfNot{w, row_done, true});
  return {};
}

}  // namespace

// Expects table_cursor to stand on the row that conflicts, and the registers to hold the row that
// was to be inserted. All checks come before the first write. The emitted code ends at row_done
// whether the row was updated or turned down by WHERE.
QuernResult<void> emit_upsert_do_update(vdbe::ProgramBuilder& program, const BTreeTable& table,
                                        const std::string& table_name,
                                        std::span<const Column> columns, std::size_t table_cursor,
                                        std::size_t new_columns_reg, std::size_t new_rowid_reg,
                                        const UpsertAction::Update& update, vdbe::BranchOffset row_done,
                                        bool statement_savepoint, std::span<const IndexCursor> index_cursors,
                                        Resolver& resolver) {
  auto& cache = resolver.owned_expr_to_reg_cache;
  // Entries left from earlier work would tie the same names to other registers.
  cache.clear();
  const std::size_t n = columns.size();

  // The existing row and its rowid; the INTEGER PRIMARY KEY column, stored
  // as NULL, reads as the rowid.
  const std::size_t existing = program.allocate_registers(n);
  const std::size_t existing_rowid = program.allocate_register();
  // Read straight away, because the probe for a new rowid further down uses the same cursor and
  // may move it.
  program.emit_insn(insn::RowId{table_cursor, existing_rowid});
  for (std::size_t j = 0; j < n; ++j) {
    if (columns[j].is_rowid_alias) program.emit_insn(insn::Copy{existing_rowid, existing + j, 0});
    else program.emit_column(table_cursor, j, existing + j);
  }

  // Names the SET list and WHERE may read.
  for (std::size_t j = 0; j < n; ++j) {
    if (!columns[j].name) continue;
    const std::string& name = *columns[j].name;
    // Each column can be read under three names. For t(id INTEGER PRIMARY KEY, v), both v and t.v
    // read existing + 1, excluded.v reads new_columns_reg + 1, and excluded.id reads
    // new_rowid_reg, because a rowid column has no value of its own in the row.
    cache.emplace_back(ast::Expr::id(name), existing + j);
    cache.emplace_back(ast::Expr{ast::Expr::Qualified{ast::Name(table_name), ast::Name(name)}}, existing + j);
    cache.emplace_back(ast::Expr{ast::Expr::Qualified{ast::Name("excluded"), ast::Name(name)}},
                       columns[j].is_rowid_alias ? new_rowid_reg : new_columns_reg + j);
  }
  for (const char* rowid_name : {"rowid", "oid", "_rowid_"}) cache.emplace_back(ast::Expr::id(rowid_name), existing_rowid);

  // From here on, an early return on error empties the cache too.
  const ClearOnExit clear_on_exit{cache};
  // Comes before the new values are computed, so a row that WHERE turns down cannot fail a NOT
  // NULL or CHECK constraint.
  TRY_VOID(emit_update_filter(program, update, row_done, resolver));

  // The new value of each column; a later assignment replaces an earlier one.
  std::vector<const ast::Expr*> assigned(n, nullptr);
  // Kept apart from the other columns, because the value goes into the rowid register and not into
  // the record. The pointers refer to the caller's SET list, which stays unchanged throughout.
  const ast::Expr* new_rowid_expr = nullptr;
  for (const ast::Set& set : update.sets) {
    for (const ast::Name& written : set.col_names) {
      const std::string lowered = normalize_ident(written.as_str());
      std::optional<std::size_t> found;
      for (std::size_t j = 0; j < n && !found; ++j)
        if (columns[j].name && support::ascii_iequals(*columns[j].name, lowered)) found = j;
      if (!found) return fail(QuernError::parse("no such column in DO UPDATE SET: " + written.as_str()));
      const Column& column = columns[*found];
      if (column.is_generated)
        return fail(QuernError::parse("cannot UPDATE generated column \"" + column.name.value_or("") + "\""));
      if (column.is_rowid_alias) new_rowid_expr = &set.expr;
      else assigned[*found] = &set.expr;
    }
  }

  // The new row and its rowid lie side by side: with three columns they are values to values + 2,
  // and the rowid is values + 3.
  const std::size_t values = program.allocate_registers(n + 1);
  const std::size_t updated_rowid = values + n;
  // The row keeps its rowid unless SET assigns one, which then overwrites this copy.
  program.emit_insn(insn::Copy{existing_rowid, updated_rowid, 0});
  for (std::size_t k = 0; k < n; ++k) {
    if (columns[k].is_rowid_alias) {
      // The record holds NULL in this place, and the real value is the key the row is stored
      // under.
      program.emit_insn(insn::Null{values + k, std::nullopt});
    } else if (assigned[k] != nullptr) {
      // Expressions read the existing registers and not the ones being filled, so SET a = b, b = a
      // swaps the two values whatever the order.
      TRY_VOID(translate_expr(program, nullptr, *assigned[k], values + k, resolver));
      if (columns[k].notnull)
        program.emit_insn(
            insn::HaltIfNull{values + k, table_name + "." + columns[k].name.value_or(""), kNotNullFailed});
    } else {
      program.emit_insn(insn::Copy{existing + k, values + k, 0});
    }
  }

  // Applied before CHECK, the index keys and the record are made, so that all of them see the
  // value in the form that is stored.
  emit_column_affinities(program, columns, values);

  if (new_rowid_expr != nullptr) {
    // The register already holds the existing rowid: the value must be
    // computed here, not hoisted ahead of that copy.
    TRY_VOID(translate_expr_no_constant_opt(program, nullptr, *new_rowid_expr, updated_rowid, resolver,
                                            NoConstantOptReason::RegisterReuse));
    // A rowid can only be an integer; a value that cannot become one stops the program here.
    program.emit_insn(insn::MustBeInt{updated_rowid});
    const vdbe::BranchOffset same = program.allocate_label();
    const vdbe::BranchOffset free = program.allocate_label();
    const std::size_t x = program.allocate_registers(2);
    program.emit_insn(insn::Copy{updated_rowid, x, 0});
    program.emit_insn(insn::Copy{existing_rowid, x + 1, 0});
    // An unchanged rowid skips the probe, which would otherwise find the row itself and call it a
    // conflict. Row 5 with SET id = 5 jumps to same; with SET id = 7 the table is searched for 7.
    program.emit_insn(insn::Eq{x, x + 1, same, vdbe::CmpInsFlags{}, std::nullopt});
    program.emit_insn(insn::NotExists{table_cursor, updated_rowid, free});
    emit_unique_halt(program, statement_savepoint, table_name + ".rowid");
    program.preassign_label_to_next_insn(same);
    program.preassign_label_to_next_insn(free);
  }
  // CHECK reads the row as it is to be written, its new rowid included.
  TRY_VOID(emit_check_constraints(program, table, values, updated_rowid, std::nullopt, statement_savepoint, resolver));

  // The updated row may not take a key of a UNIQUE index that another row
  // holds; the row's own entry does not count. Checked before anything is
  // written, so a refused update leaves the row and its entries as they were.
  for (const IndexCursor& entry : index_cursors) {
    const Index& index = *entry.index;
    // Other indexes accept repeated keys, so there is nothing to check.
    if (!index.unique) continue;
    const std::size_t c = index.columns.size();
    const std::size_t key = program.allocate_registers(c);
    for (std::size_t j = 0; j < c; ++j) {
      const std::size_t pos = index.columns[j].pos_in_table;
      // The INTEGER PRIMARY KEY has NULL in the new values, so its key part comes from the new
      // rowid.
      program.emit_insn(insn::Copy{columns[pos].is_rowid_alias ? updated_rowid : values + pos, key + j, 0});
    }
    const vdbe::BranchOffset ok = program.allocate_label();
    // Goes to ok when no entry has this key, and also when part of the key is NULL, since NULLs do
    // not conflict in a unique index. The probe uses the c key columns without the rowid, so that
    // another row's entry matches.
    program.emit_insn(insn::NoConflict{entry.cursor, ok, key, c});
    const std::size_t holder = program.allocate_register();
    // The cursor now stands on the entry that was found. If row 5 is updated and keeps its key,
    // the holder is 5 and the update goes on; any other holder is a real conflict.
    program.emit_insn(insn::IdxRowId{entry.cursor, holder});
    program.emit_insn(insn::Eq{holder, existing_rowid, ok, vdbe::CmpInsFlags{}, std::nullopt});
    std::string description;
    for (std::size_t j = 0; j < c; ++j) {
      // Lists the columns as the error shows them, for example "t.a, t.b".
      if (j > 0) description += ", ";
      description += table_name + "." + columns[index.columns[j].pos_in_table].name.value_or("");
    }
    emit_unique_halt(program, statement_savepoint, std::move(description));
    program.preassign_label_to_next_insn(ok);
  }

  // Old index entries out.
  for (const IndexCursor& entry : index_cursors) {
    const std::size_t c = entry.index->columns.size();
    // Each entry is its key columns followed by the rowid, hence c + 1. It is built from the old
    // values and the old rowid, because the entry can be found only under the key it was stored
    // with.
    const std::size_t start = program.allocate_registers(c + 1);
    for (std::size_t j = 0; j < c; ++j)
      program.emit_insn(insn::Copy{columns[entry.index->columns[j].pos_in_table].is_rowid_alias
                                       ? existing_rowid
                                       : existing + entry.index->columns[j].pos_in_table,
                                   start + j, 0});
    program.emit_insn(insn::Copy{existing_rowid, start + c, 0});
    program.emit_insn(insn::IdxDelete{start, c + 1, entry.cursor});
  }

  const std::size_t record = program.allocate_register();
  program.emit_insn(insn::MakeRecord{values, n, record, std::nullopt});
  const vdbe::BranchOffset positioned = program.allocate_label();
  // Brings the cursor back to the old row, which the NotExists probe may have left. Both outcomes
  // continue at the next instruction, so this serves only to set the position.
  program.emit_insn(insn::SeekRowid{table_cursor, existing_rowid, positioned});
  program.preassign_label_to_next_insn(positioned);
  // Deleting and inserting also covers a changed rowid: row 5 goes and row 7 takes its place.
  program.emit_insn(insn::Delete{table_cursor});
  // Writes under the new rowid, with a flag that keeps this insert out of the change count.
  program.emit_insn(insn::Insert{table_cursor, updated_rowid, record,
                                 vdbe::InsertFlags{vdbe::InsertFlags::kNoChangeCount}, table_name});

  // New index entries in.
  for (const IndexCursor& entry : index_cursors) {
    const std::size_t c = entry.index->columns.size();
    // Laid out like the old entries, but from the new values and the new rowid. It comes after the
    // checks on unique keys, which therefore never meet these entries.
    const std::size_t start = program.allocate_registers(c + 1);
    for (std::size_t j = 0; j < c; ++j)
      program.emit_insn(insn::Copy{columns[entry.index->columns[j].pos_in_table].is_rowid_alias
                                       ? updated_rowid
                                       : values + entry.index->columns[j].pos_in_table,
                                   start + j, 0});
    program.emit_insn(insn::Copy{updated_rowid, start + c, 0});
    const std::size_t index_record = program.allocate_register();
    program.emit_insn(insn::MakeRecord{start, c + 1, index_record, std::nullopt});
    program.emit_insn(
        insn::IdxInsert{entry.cursor, index_record, start, static_cast<std::uint16_t>(c + 1), vdbe::IdxInsertFlags{}});
  }

  // Passes over whatever the caller emits between here and row_done.
  program.emit_insn(insn::Goto{row_done});
  return {};
}

// The counterpart for a table without rowid, where the primary key identifies the row. It relies
// on the key columns being the first key_len columns of the table: the new values serve directly
// as the key to search for. On entry the key cursor must stand on the conflicting row.
QuernResult<void> emit_keyed_upsert_do_update(vdbe::ProgramBuilder& program, const KeyedTable& keyed,
                                              const std::string& table_name, std::size_t new_columns_reg,
                                              const UpsertAction::Update& update, vdbe::BranchOffset row_done,
                                              bool statement_savepoint, Resolver& resolver) {
  const BTreeTable& table = *keyed.table;
  const std::span<const Column> columns = table.columns;
  const std::size_t n = columns.size();
  auto& cache = resolver.owned_expr_to_reg_cache;
  cache.clear();

  // The existing row, which the key cursor stands on.
  const std::size_t existing = program.allocate_registers(n);
  // Read before the checks below, which search with this same cursor.
  for (std::size_t j = 0; j < n; ++j) program.emit_column(keyed.cursor, j, existing + j);
  for (std::size_t j = 0; j < n; ++j) {
    if (!columns[j].name) continue;
    const std::string& name = *columns[j].name;
    cache.emplace_back(ast::Expr::id(name), existing + j);
    cache.emplace_back(ast::Expr{ast::Expr::Qualified{ast::Name(table_name), ast::Name(name)}}, existing + j);
    cache.emplace_back(ast::Expr{ast::Expr::Qualified{ast::Name("excluded"), ast::Name(name)}}, new_columns_reg + j);
  }
  const ClearOnExit clear_on_exit{cache};
  TRY_VOID(emit_update_filter(program, update, row_done, resolver));

  std::vector<const ast::Expr*> assigned(n, nullptr);
  for (const ast::Set& set : update.sets) {
    for (const ast::Name& written : set.col_names) {
      const std::string lowered = normalize_ident(written.as_str());
      std::optional<std::size_t> found;
      for (std::size_t j = 0; j < n && !found; ++j)
        if (columns[j].name && support::ascii_iequals(*columns[j].name, lowered)) found = j;
      if (!found) return fail(QuernError::parse("no such column in DO UPDATE SET: " + written.as_str()));
      if (columns[*found].is_generated)
        return fail(QuernError::parse("cannot UPDATE generated column \"" + columns[*found].name.value_or("") + "\""));
      // A later assignment to the same column takes the place of an earlier one. Key columns need
      // no special case here, since they are stored in the row like the others.
      assigned[*found] = &set.expr;
    }
  }
  const std::size_t values = program.allocate_registers(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (assigned[j] == nullptr) {
      program.emit_insn(insn::Copy{existing + j, values + j, 0});
      continue;
    }
    TRY_VOID(translate_expr(program, nullptr, *assigned[j], values + j, resolver));
    // Key columns refuse NULL even when they are not declared NOT NULL, because the row is stored
    // under them.
    if (columns[j].notnull || j < keyed.key_len)
      program.emit_insn(insn::HaltIfNull{values + j, table_name + "." + columns[j].name.value_or(""), kNotNullFailed});
  }
  emit_column_affinities(program, columns, values);
  TRY_VOID(emit_check_constraints(program, table, values, std::nullopt, std::nullopt, statement_savepoint, resolver));

  // The updated row may not take a key that another row holds; its own
  // does not count. Checked before anything is written.
  const auto check = [&](std::size_t cursor, std::size_t probe, std::size_t len, const KeyedIndex* index,
                         std::string description) {
    // Searches one tree for the new key and halts if another row holds it. A null index means the
    // table's own tree, otherwise the given index is searched. With no match, the code goes
    // straight to free.
    const vdbe::BranchOffset free = program.allocate_label();
    const vdbe::BranchOffset taken = program.allocate_label();
    program.emit_insn(insn::NoConflict{cursor, free, probe, len});
    std::size_t holder = 0;
    // A row found in the table's tree has its primary key in the leading columns; an index entry
    // has it elsewhere, so a helper fetches it.
    if (index == nullptr) {
      holder = program.allocate_registers(keyed.key_len);
      for (std::size_t i = 0; i < keyed.key_len; ++i) program.emit_column(keyed.cursor, i, holder + i);
    } else {
      holder = emit_entry_primary_key(program, keyed, *index);
    }
    // Jumps to taken when the holder's primary key is not that of the row being updated. When they
    // are equal the row has only met itself, and the Goto leads on to free.
    emit_key_differs(program, keyed, holder, existing, taken);
    program.emit_insn(insn::Goto{free});
    program.preassign_label_to_next_insn(taken);
    emit_unique_halt(program, statement_savepoint, std::move(description));
    program.preassign_label_to_next_insn(free);
  };
  std::string key_description = table_name + ".";
  for (std::size_t i = 0; i < keyed.key_len; ++i) {
    if (i > 0) key_description += ", ";
    key_description += table.primary_key_columns[i].first;
  }
  // If SET leaves the key alone, this search finds the row itself and passes.
  check(keyed.cursor, values, keyed.key_len, nullptr, std::move(key_description));
  for (const KeyedIndex& entry : keyed.indexes) {
    if (!entry.index->unique) continue;
    // The entry is built from the new values, but only the index's own columns are compared.
    // Including the primary key would hide a conflict with another row.
    check(entry.cursor, emit_keyed_entry(program, entry, values), entry.index->columns.size(), &entry,
          keyed_index_description(table, *entry.index));
  }

  // Uses the old values, since the entries are stored under them, and runs only after all checks
  // have passed.
  emit_keyed_entries_delete(program, keyed, existing);
  // The checks may have moved the key cursor, so it is set on the old row again before Delete. The
  // old key is used, because SET may have changed it.
  emit_seek_row(program, keyed, existing, row_done);
  program.emit_insn(insn::Delete{keyed.cursor});
  emit_keyed_row_write(program, keyed, values, {}, false);
  program.emit_insn(insn::Goto{row_done});
  return {};
}

}  // namespace quern_core
