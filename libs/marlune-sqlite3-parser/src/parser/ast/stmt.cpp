// SQL text of table definitions, data-changing parts, triggers, pragmas and
// whole statements. The text of CREATE statements is what the schema table
// stores, so every token here is part of the stored format.

#include "writer.hpp"

namespace quern_sqlite3_parser::parser::ast {

using detail::Writer;
using K = TokenKind;

namespace detail {

// This is the spelling constraints use, as in UNIQUE ON CONFLICT and then the resolution.
// Statements use the OR spelling of the next writer. Both write nothing for an empty optional, so
// callers pass the field without testing it.
static void write_on_conflict(Writer& w, const std::optional<ResolveType>& r) {
  if (!r) return;
  w.kw(K::ON);
  w.kw(K::CONFLICT);
  write_resolve(w, *r);
}

static void write_or_conflict(Writer& w, const std::optional<ResolveType>& r) {
  if (!r) return;
  w.kw(K::OR);
  write_resolve(w, *r);
}

// INSERT OR REPLACE is written in its short form, REPLACE INTO.
static void write_insert_head(Writer& w, const std::optional<ResolveType>& r) {
  // An empty optional does not equal Replace, so a missing choice falls through to plain INSERT
  // INTO. A choice other than Replace is written between the two words, after OR.
  if (r == ResolveType::Replace) {
    w.kw(K::REPLACE);
  } else {
    w.kw(K::INSERT);
    write_or_conflict(w, r);
  }
  w.kw(K::INTO);
}

// With no stored order neither word is written, so a column declared without ASC does not gain one
// in the text.
static void write_order(Writer& w, const std::optional<SortOrder>& o) {
  if (o) w.kw(*o == SortOrder::Asc ? K::ASC : K::DESC);
}

static void write_result_columns(Writer& w, const std::vector<ResultColumn>& cols) {
  w.comma(cols, [&w](const ResultColumn& c) { write(w, c); });
}

static void write_indexed_columns(Writer& w, const std::vector<IndexedColumn>& cols) {
  w.comma(cols, [&w](const IndexedColumn& c) { write(w, c); });
}

static void write_returning(Writer& w, const std::optional<std::vector<ResultColumn>>& r) {
  if (!r) return;
  w.kw(K::RETURNING);
  write_result_columns(w, *r);
}

// Like the RETURNING and ORDER BY helpers around it, this takes the optional itself and drops the
// keyword together with the missing part, so that no WHERE is left without an expression.
static void write_where(Writer& w, const std::optional<Expr>& e) {
  if (!e) return;
  w.kw(K::WHERE);
  write(w, *e);
}

static void write_order_by(Writer& w, const std::optional<std::vector<SortedColumn>>& o) {
  if (!o) return;
  w.kw(K::ORDER);
  w.kw(K::BY);
  write_sorted(w, *o);
}

static void write_sets(Writer& w, const std::vector<Set>& sets) {
  w.comma(sets, [&w](const Set& s) { write(w, s); });
}

// NOT belongs to DEFERRABLE alone. The INITIALLY part is decided separately, so NOT DEFERRABLE
// INITIALLY IMMEDIATE can be written as well as a bare DEFERRABLE.
static void write_defer(Writer& w, const DeferSubclause& d) {
  if (!d.deferrable) w.kw(K::NOT);
  w.kw(K::DEFERRABLE);
  if (d.init_deferred) {
    w.kw(K::INITIALLY);
    w.kw(*d.init_deferred == InitDeferredPred::InitiallyDeferred ? K::DEFERRED : K::IMMEDIATE);
  }
}

// An action of two words is sent as two keyword tokens, as in SET NULL or NO ACTION, because the
// parser reads them as separate tokens too.
static void write_ref_act(Writer& w, RefAct a) {
  switch (a) {
    case RefAct::SetNull:
      w.kw(K::SET);
      return w.kw(K::NULL_);
    case RefAct::SetDefault:
      w.kw(K::SET);
      return w.kw(K::DEFAULT);
    case RefAct::Cascade: return w.kw(K::CASCADE);
    case RefAct::Restrict: return w.kw(K::RESTRICT);
    case RefAct::NoAction:
      w.kw(K::NO);
      return w.kw(K::ACTION);
  }
}

static void write_ref_arg(Writer& w, const RefArg& a) {
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // MATCH carries a name and no action, so it returns early. The other alternatives share
        // ON, their event word and an action, as in ON DELETE CASCADE.
        if constexpr (std::is_same_v<T, RefArg::Match>) {
          w.kw(K::MATCH);
          w.name(v.name);
          return;
        } else {
          w.kw(K::ON);
          if constexpr (std::is_same_v<T, RefArg::OnDelete>) w.kw(K::DELETE_);
          else if constexpr (std::is_same_v<T, RefArg::OnInsert>) w.kw(K::INSERT);
          else w.kw(K::UPDATE);
          write_ref_act(w, v.action);
        }
      },
      a.value);
}

// Starts at the referenced table's name: both constraint writers send REFERENCES before calling
// this and add the deferral clause afterwards.
static void write_fk_clause(Writer& w, const ForeignKeyClause& f) {
  w.name(f.tbl_name);
  // Without a column list no parentheses are written, and the reference then means the primary key
  // of the named table.
  if (f.columns) {
    w.kw(K::LEFT_PAREN);
    write_indexed_columns(w, *f.columns);
    w.kw(K::RIGHT_PAREN);
  }
  // The arguments keep their stored order and are not merged, so a repeated ON DELETE is written
  // twice.
  for (const auto& a : f.args) write_ref_arg(w, a);
}

// The optional CONSTRAINT name is a prefix of the constraint it labels, so it has to go out before
// the constraint itself is visited.
static void write_column_constraint(Writer& w, const NamedColumnConstraint& nc) {
  if (nc.name) {
    w.kw(K::CONSTRAINT);
    w.name(*nc.name);
  }
  std::visit(
      [&w](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, ColumnConstraint::PrimaryKey>) {
          w.kw(K::PRIMARY);
          w.kw(K::KEY);
          // The grammar fixes this order: sort order, then conflict clause, then AUTOINCREMENT, as
          // in PRIMARY KEY ASC ON CONFLICT ABORT AUTOINCREMENT.
          write_order(w, c.order);
          write_on_conflict(w, c.conflict_clause);
          if (c.auto_increment) w.kw(K::AUTOINCREMENT);
        } else if constexpr (std::is_same_v<T, ColumnConstraint::NotNull>) {
          // One alternative covers both NULL and NOT NULL; the flag only decides whether NOT is
          // written.
          if (!c.nullable) w.kw(K::NOT);
          w.kw(K::NULL_);
          write_on_conflict(w, c.conflict_clause);
        } else if constexpr (std::is_same_v<T, ColumnConstraint::Unique>) {
          w.kw(K::UNIQUE);
          write_on_conflict(w, c.conflict_clause);
        } else if constexpr (std::is_same_v<T, ColumnConstraint::Check>) {
          w.kw(K::CHECK);
          w.kw(K::LEFT_PAREN);
          write(w, c.expr);
          w.kw(K::RIGHT_PAREN);
        } else if constexpr (std::is_same_v<T, ColumnConstraint::Default>) {
          w.kw(K::DEFAULT);
          // No parentheses are added here, so a default such as (1 + 2) has to carry them in its
          // expression.
          write(w, c.expr);
        } else if constexpr (std::is_same_v<T, ColumnConstraint::Defer>) {
          // This is a deferral clause that stands as a constraint of its own. One stored with a
          // foreign key is written by the ForeignKey branch instead.
          write_defer(w, c.clause);
        } else if constexpr (std::is_same_v<T, ColumnConstraint::Collate>) {
          w.kw(K::COLLATE);
          w.name(c.collation_name);
        } else if constexpr (std::is_same_v<T, ColumnConstraint::ForeignKey>) {
          w.kw(K::REFERENCES);
          write_fk_clause(w, c.clause);
          if (c.defer_clause) write_defer(w, *c.defer_clause);
        } else {
          // GENERATED ALWAYS is not written.
          w.kw(K::AS);
          w.kw(K::LEFT_PAREN);
          write(w, c.expr);
          w.kw(K::RIGHT_PAREN);
          // The storage word goes out through the name writer and not as a keyword token, and only
          // after the closing parenthesis.
          if (c.storage) w.name(c.storage->text);
        }
      },
      nc.constraint.value);
}

// The type follows the name directly and may be missing altogether. Constraints keep their stored
// order. ALTER TABLE ADD COLUMN uses this writer too, so a column has the same text there as in
// CREATE TABLE.
static void write_column_def(Writer& w, const ColumnDefinition& d) {
  w.name(d.col_name);
  if (d.col_type) write(w, *d.col_type);
  for (const auto& c : d.constraints) write_column_constraint(w, c);
}

static void write_table_constraint(Writer& w, const TableConstraint& tc) {
  std::visit(
      [&w](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, TableConstraint::PrimaryKey>) {
          w.kw(K::PRIMARY);
          w.kw(K::KEY);
          w.kw(K::LEFT_PAREN);
          write_sorted(w, c.columns);
          // In a table constraint AUTOINCREMENT belongs inside the parentheses, as in PRIMARY KEY
          // (a AUTOINCREMENT), whereas the column form above puts it last, after the conflict
          // clause.
          if (c.auto_increment) w.kw(K::AUTOINCREMENT);
          w.kw(K::RIGHT_PAREN);
          write_on_conflict(w, c.conflict_clause);
        } else if constexpr (std::is_same_v<T, TableConstraint::Unique>) {
          w.kw(K::UNIQUE);
          w.kw(K::LEFT_PAREN);
          write_sorted(w, c.columns);
          w.kw(K::RIGHT_PAREN);
          write_on_conflict(w, c.conflict_clause);
        } else if constexpr (std::is_same_v<T, TableConstraint::Check>) {
          w.kw(K::CHECK);
          w.kw(K::LEFT_PAREN);
          write(w, c.expr);
          w.kw(K::RIGHT_PAREN);
        } else {
          w.kw(K::FOREIGN);
          w.kw(K::KEY);
          w.kw(K::LEFT_PAREN);
          // The key's own columns go through the IndexedColumn writer, which starts from a plain
          // name, while PRIMARY KEY and UNIQUE above hold sorted expressions.
          write_indexed_columns(w, c.columns);
          w.kw(K::RIGHT_PAREN);
          w.kw(K::REFERENCES);
          write_fk_clause(w, c.clause);
          if (c.defer_clause) write_defer(w, *c.defer_clause);
        }
      },
      tc.value);
}

static void write_named_table_constraint(Writer& w, const NamedTableConstraint& nc) {
  if (nc.name) {
    w.kw(K::CONSTRAINT);
    w.name(*nc.name);
  }
  write_table_constraint(w, nc.constraint);
}

static void write_create_table_body(Writer& w, const CreateTableBody& b) {
  // The AS SELECT form returns early because it has neither a parenthesised list nor table
  // options.
  if (const auto* as = std::get_if<CreateTableBody::AsSelect>(&b.value)) {
    w.kw(K::AS);
    if (as->select) write(w, *as->select);
    return;
  }
  const auto& cc = std::get<CreateTableBody::ColumnsAndConstraints>(b.value);
  w.kw(K::LEFT_PAREN);
  // Only the second half of each entry is written, so the column's name in the text comes from its
  // definition and not from the key of the entry.
  w.comma(cc.columns, [&w](const auto& entry) { write_column_def(w, entry.second); });
  // The separating comma only when there is a constraint to separate: an
  // empty list must not leave "(a,)" behind, which would not parse again.
  if (cc.constraints && !cc.constraints->empty()) {
    // The comma depends on the columns as well: column a with a constraint gives (a, UNIQUE (a)),
    // while constraints alone must not start with a comma.
    if (!cc.columns.empty()) w.kw(K::COMMA);
    w.comma(*cc.constraints, [&w](const NamedTableConstraint& c) { write_named_table_constraint(w, c); });
  }
  w.kw(K::RIGHT_PAREN);
  bool without_rowid = cc.options.contains(TableOptions::WITHOUT_ROWID);
  bool strict = cc.options.contains(TableOptions::STRICT);
  if (without_rowid) {
    w.kw(K::WITHOUT);
    // ROWID and STRICT are sent as identifier tokens with fixed upper-case text. The options are
    // held as flags, so the spelling used in the input is not reproduced.
    w.text(K::IDENTIFIER, "ROWID");
  }
  // The comma separates two options and must not appear with just one. Both together give WITHOUT
  // ROWID, STRICT, in this order whichever came first in the input.
  if (without_rowid && strict) w.kw(K::COMMA);
  if (strict) w.text(K::IDENTIFIER, "STRICT");
}

static void write_alter_body(Writer& w, const AlterTableBody& b) {
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, AlterTableBody::RenameTo>) {
          w.kw(K::RENAME);
          w.kw(K::TO);
          w.name(v.name);
        } else if constexpr (std::is_same_v<T, AlterTableBody::AddColumn>) {
          w.kw(K::ADD);
          // COLUMN is optional in SQL but is written for both ADD and DROP, so either spelling in
          // the input gives the same text.
          w.kw(K::COLUMN);
          write_column_def(w, v.column);
        } else if constexpr (std::is_same_v<T, AlterTableBody::RenameColumn>) {
          w.kw(K::RENAME);
          // COLUMN is left out here. The name before TO is enough to tell a column rename, RENAME
          // a TO b, from a table rename, RENAME TO b.
          w.name(v.old_name);
          w.kw(K::TO);
          w.name(v.new_name);
        } else {
          w.kw(K::DROP);
          w.kw(K::COLUMN);
          w.name(v.name);
        }
      },
      b.value);
}

void write(Writer& w, const Set& s) {
  // A single column is written bare, as in a = 1. A longer list needs parentheses, as in (a, b) =
  // (1, 2). Input spelled (a) = 1 therefore comes out without them.
  if (s.col_names.size() == 1) {
    w.name(*s.col_names.begin());
  } else {
    w.kw(K::LEFT_PAREN);
    write_names(w, s.col_names);
    w.kw(K::RIGHT_PAREN);
  }
  w.kw(K::EQUAL);
  write(w, s.expr);
}

void write(Writer& w, const Upsert& first) {
  // Follows the chain with a loop, so its length costs no stack depth. The w.ok() test stops the
  // walk once the writer has failed, instead of visiting the remaining clauses for nothing.
  for (const Upsert* u = &first; u != nullptr && w.ok(); u = u->next.get()) {
    w.kw(K::ON);
    w.kw(K::CONFLICT);
    // The conflict target is optional. Its WHERE sits between the target and DO, as in ON CONFLICT
    // (a) WHERE a > 0 DO NOTHING, and is separate from the WHERE that may follow the SET list
    // below.
    if (u->index) {
      w.kw(K::LEFT_PAREN);
      write_sorted(w, u->index->targets);
      w.kw(K::RIGHT_PAREN);
      write_where(w, u->index->where_clause);
    }
    w.kw(K::DO);
    if (!u->do_clause) continue;
    if (const auto* upd = std::get_if<UpsertDo::Update>(&u->do_clause->value)) {
      w.kw(K::UPDATE);
      w.kw(K::SET);
      write_sets(w, upd->sets);
      write_where(w, upd->where_clause);
    } else {
      w.kw(K::NOTHING);
    }
  }
}

// The Select alternative also covers INSERT with VALUES, since a select body can hold VALUES rows.
// The upsert chain comes after the rows. DEFAULT VALUES takes no rows and no upsert.
static void write_insert_body(Writer& w, const InsertBody& b) {
  if (const auto* sel = std::get_if<InsertBody::Select>(&b.value)) {
    if (sel->select) write(w, *sel->select);
    if (sel->upsert) write(w, *sel->upsert);
  } else {
    w.kw(K::DEFAULT);
    w.kw(K::VALUES);
  }
}

static void write_trigger_time(Writer& w, TriggerTime t) {
  switch (t) {
    case TriggerTime::Before: return w.kw(K::BEFORE);
    case TriggerTime::After: return w.kw(K::AFTER);
    case TriggerTime::InsteadOf:
      w.kw(K::INSTEAD);
      return w.kw(K::OF);
  }
}

static void write_trigger_event(Writer& w, const TriggerEvent& e) {
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TriggerEvent::Delete>) {
          w.kw(K::DELETE_);
        } else if constexpr (std::is_same_v<T, TriggerEvent::Insert>) {
          w.kw(K::INSERT);
        } else if constexpr (std::is_same_v<T, TriggerEvent::Update>) {
          w.kw(K::UPDATE);
        } else {
          // The remaining alternative names the watched columns, as in UPDATE OF a, b, while the
          // plain form above has no list.
          w.kw(K::UPDATE);
          w.kw(K::OF);
          write_names(w, v.columns);
        }
      },
      e.value);
}

static void write_trigger_cmd(Writer& w, const TriggerCmd& c) {
  std::visit(
      [&w](const auto& owned) {
        // The alternatives are held through owning pointers, so the type tested below is that of
        // the pointed-to command. An empty pointer writes no command, though the caller still adds
        // the semicolon after it.
        if (!owned) return;
        const auto& v = *owned;
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TriggerCmdUpdate>) {
          w.kw(K::UPDATE);
          write_or_conflict(w, v.or_conflict);
          // Commands inside a trigger carry a bare table name, unlike whole statements, whose
          // table name may have a database and an alias.
          w.name(v.tbl_name);
          w.kw(K::SET);
          write_sets(w, v.sets);
          if (v.from) {
            w.kw(K::FROM);
            write(w, *v.from);
          }
          write_where(w, v.where_clause);
        } else if constexpr (std::is_same_v<T, TriggerCmdInsert>) {
          write_insert_head(w, v.or_conflict);
          w.name(v.tbl_name);
          if (v.col_names) {
            w.kw(K::LEFT_PAREN);
            write_names(w, *v.col_names);
            w.kw(K::RIGHT_PAREN);
          }
          // Column list, rows, upsert and RETURNING follow the same order as in the INSERT
          // statement, and the head is shared with it, so REPLACE INTO appears here as well.
          if (v.select) write(w, *v.select);
          if (v.upsert) write(w, *v.upsert);
          write_returning(w, v.returning);
        } else if constexpr (std::is_same_v<T, TriggerCmdDelete>) {
          w.kw(K::DELETE_);
          w.kw(K::FROM);
          w.name(v.tbl_name);
          write_where(w, v.where_clause);
        } else {
          write(w, v);
        }
      },
      c.value);
}

static void write_pragma_body(Writer& w, const PragmaBody& b) {
  if (const auto* eq = std::get_if<PragmaBody::Equals>(&b.value)) {
    w.kw(K::EQUAL);
    write(w, eq->expr);
  } else {
    w.kw(K::LEFT_PAREN);
    write(w, std::get<PragmaBody::Call>(b.value).expr);
    w.kw(K::RIGHT_PAREN);
  }
}

// Takes the flag itself, so the CREATE branches can call it in place right after the object word,
// where the grammar expects it.
static void write_if_not_exists(Writer& w, bool b) {
  if (!b) return;
  w.kw(K::IF);
  w.kw(K::NOT);
  w.kw(K::EXISTS);
}

static void write_if_exists(Writer& w, bool b) {
  if (!b) return;
  w.kw(K::IF);
  w.kw(K::EXISTS);
}

// Picks a branch at compile time from the type of the stored alternative and sends the tokens in
// grammar order. No closing semicolon is written. There is no final else, so an alternative
// without a branch would compile and write nothing; a new statement type needs its own branch
// here.
static void write_stmt(Writer& w, const Stmt& stmt) {
  std::visit(
      [&w](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Stmt::AlterTable>) {
          w.kw(K::ALTER);
          w.kw(K::TABLE);
          write(w, s.tbl_name);
          write_alter_body(w, s.body);
        } else if constexpr (std::is_same_v<T, Stmt::Analyze>) {
          w.kw(K::ANALYZE);
          if (s.obj_name) write(w, *s.obj_name);
        } else if constexpr (std::is_same_v<T, Stmt::Attach>) {
          w.kw(K::ATTACH);
          // DATABASE carries no meaning but is stored as a flag, so the text keeps the form of the
          // input.
          if (s.database_keyword) w.kw(K::DATABASE);
          write(w, s.expr);
          w.kw(K::AS);
          write(w, s.db_name);
          if (s.key) {
            w.kw(K::KEY);
            write(w, *s.key);
          }
        } else if constexpr (std::is_same_v<T, Stmt::Begin>) {
          w.kw(K::BEGIN);
          // The type comes before TRANSACTION, as in BEGIN IMMEDIATE TRANSACTION t. The word
          // TRANSACTION is written only when a name follows it, so an unnamed BEGIN TRANSACTION
          // becomes plain BEGIN. COMMIT and ROLLBACK treat the word the same way.
          if (s.tx_type) {
            switch (*s.tx_type) {
              case TransactionType::Deferred: w.kw(K::DEFERRED); break;
              case TransactionType::Immediate: w.kw(K::IMMEDIATE); break;
              case TransactionType::Exclusive: w.kw(K::EXCLUSIVE); break;
            }
          }
          if (s.tx_name) {
            w.kw(K::TRANSACTION);
            w.name(*s.tx_name);
          }
        } else if constexpr (std::is_same_v<T, Stmt::Commit>) {
          w.kw(K::COMMIT);
          if (s.tx_name) {
            w.kw(K::TRANSACTION);
            w.name(*s.tx_name);
          }
        } else if constexpr (std::is_same_v<T, Stmt::CreateIndex>) {
          w.kw(K::CREATE);
          if (s.unique) w.kw(K::UNIQUE);
          w.kw(K::INDEX);
          write_if_not_exists(w, s.if_not_exists);
          write(w, s.idx_name);
          w.kw(K::ON);
          // The table is a bare name because a database can only qualify the index: CREATE INDEX
          // db.i ON t (a).
          w.name(s.tbl_name);
          w.kw(K::LEFT_PAREN);
          write_sorted(w, s.columns);
          w.kw(K::RIGHT_PAREN);
          write_where(w, s.where_clause);
        } else if constexpr (std::is_same_v<T, Stmt::CreateTable>) {
          w.kw(K::CREATE);
          if (s.temporary) w.kw(K::TEMP);
          w.kw(K::TABLE);
          write_if_not_exists(w, s.if_not_exists);
          write(w, s.tbl_name);
          write_create_table_body(w, s.body);
        } else if constexpr (std::is_same_v<T, Stmt::CreateTrigger>) {
          w.kw(K::CREATE);
          if (s.temporary) w.kw(K::TEMP);
          w.kw(K::TRIGGER);
          write_if_not_exists(w, s.if_not_exists);
          write(w, s.trigger_name);
          // With no stored time nothing is written, which SQL reads as BEFORE.
          if (s.time) write_trigger_time(w, *s.time);
          write_trigger_event(w, s.event);
          w.kw(K::ON);
          write(w, s.tbl_name);
          // FOR EACH ROW is the only kind of trigger SQLite has, so the flag affects the text and
          // not the meaning. It stands before WHEN, as the grammar demands.
          if (s.for_each_row) {
            w.kw(K::FOR);
            w.kw(K::EACH);
            w.kw(K::ROW);
          }
          if (s.when_clause) {
            w.kw(K::WHEN);
            write(w, *s.when_clause);
          }
          // The line feeds are blank text: each command and END start a
          // line of their own with no blank before them.
          w.text(K::BEGIN, "\n");
          // The semicolon ends each command and does not merely separate them, so the last one
          // before END has it too.
          for (const auto& c : s.commands) {
            write_trigger_cmd(w, c);
            w.text(K::SEMICOLON, "\n");
          }
          w.kw(K::END);
        } else if constexpr (std::is_same_v<T, Stmt::CreateView>) {
          w.kw(K::CREATE);
          if (s.temporary) w.kw(K::TEMP);
          w.kw(K::VIEW);
          write_if_not_exists(w, s.if_not_exists);
          write(w, s.view_name);
          // Without a list the parentheses go as well, and the view takes its column names from
          // the select.
          if (s.columns) {
            w.kw(K::LEFT_PAREN);
            write_indexed_columns(w, *s.columns);
            w.kw(K::RIGHT_PAREN);
          }
          w.kw(K::AS);
          write(w, s.select);
        } else if constexpr (std::is_same_v<T, Stmt::CreateVirtualTable>) {
          w.kw(K::CREATE);
          w.kw(K::VIRTUAL);
          w.kw(K::TABLE);
          write_if_not_exists(w, s.if_not_exists);
          write(w, s.tbl_name);
          w.kw(K::USING);
          w.name(s.module_name);
          // The parentheses are written even when no arguments are stored, so USING m and USING
          // m() give the same text.
          w.kw(K::LEFT_PAREN);
          // Each argument is one piece of raw text, passed on unchanged under a single token kind,
          // because its syntax belongs to the module and not to SQL.
          if (s.args) w.comma(*s.args, [&w](const std::string& a) { w.text(K::WILDCARD, a); });
          w.kw(K::RIGHT_PAREN);
        } else if constexpr (std::is_same_v<T, Stmt::Delete>) {
          if (s.with) write(w, *s.with);
          w.kw(K::DELETE_);
          w.kw(K::FROM);
          write(w, s.tbl_name);
          if (s.indexed) write(w, *s.indexed);
          write_where(w, s.where_clause);
          // RETURNING stands before ORDER BY and LIMIT, not at the end, because SQLite's grammar
          // attaches it to the WHERE part. The UPDATE branch keeps the same order.
          write_returning(w, s.returning);
          write_order_by(w, s.order_by);
          if (s.limit) write(w, *s.limit);
        } else if constexpr (std::is_same_v<T, Stmt::Detach>) {
          w.kw(K::DETACH);
          write(w, s.name);
        } else if constexpr (std::is_same_v<T, Stmt::DropIndex>) {
          w.kw(K::DROP);
          w.kw(K::INDEX);
          write_if_exists(w, s.if_exists);
          write(w, s.idx_name);
        } else if constexpr (std::is_same_v<T, Stmt::DropTable>) {
          w.kw(K::DROP);
          w.kw(K::TABLE);
          write_if_exists(w, s.if_exists);
          write(w, s.tbl_name);
        } else if constexpr (std::is_same_v<T, Stmt::DropTrigger>) {
          w.kw(K::DROP);
          w.kw(K::TRIGGER);
          write_if_exists(w, s.if_exists);
          write(w, s.trigger_name);
        } else if constexpr (std::is_same_v<T, Stmt::DropView>) {
          w.kw(K::DROP);
          w.kw(K::VIEW);
          write_if_exists(w, s.if_exists);
          write(w, s.view_name);
        } else if constexpr (std::is_same_v<T, Stmt::Insert>) {
          // WITH opens the statement, ahead of INSERT or REPLACE, and so covers the rows written
          // by the body further down.
          if (s.with) write(w, *s.with);
          write_insert_head(w, s.or_conflict);
          write(w, s.tbl_name);
          if (s.columns) {
            w.kw(K::LEFT_PAREN);
            write_names(w, *s.columns);
            w.kw(K::RIGHT_PAREN);
          }
          // The body includes the ON CONFLICT chain, so RETURNING lands after the last of its
          // clauses.
          write_insert_body(w, s.body);
          write_returning(w, s.returning);
        } else if constexpr (std::is_same_v<T, Stmt::Pragma>) {
          w.kw(K::PRAGMA);
          write(w, s.name);
          if (s.body) write_pragma_body(w, *s.body);
        } else if constexpr (std::is_same_v<T, Stmt::Reindex>) {
          w.kw(K::REINDEX);
          if (s.obj_name) write(w, *s.obj_name);
        } else if constexpr (std::is_same_v<T, Stmt::Release>) {
          w.kw(K::RELEASE);
          w.name(s.name);
        } else if constexpr (std::is_same_v<T, Stmt::Rollback>) {
          w.kw(K::ROLLBACK);
          // The two parts are independent: ROLLBACK TRANSACTION t TO s has both, and ROLLBACK TO s
          // has only the second. The optional word SAVEPOINT after TO is not written.
          if (s.tx_name) {
            w.kw(K::TRANSACTION);
            w.name(*s.tx_name);
          }
          if (s.savepoint_name) {
            w.kw(K::TO);
            w.name(*s.savepoint_name);
          }
        } else if constexpr (std::is_same_v<T, Stmt::Savepoint>) {
          w.kw(K::SAVEPOINT);
          w.name(s.name);
        } else if constexpr (std::is_same_v<T, Stmt::Select>) {
          write(w, s.select);
        } else if constexpr (std::is_same_v<T, Stmt::Update>) {
          if (s.with) write(w, *s.with);
          w.kw(K::UPDATE);
          write_or_conflict(w, s.or_conflict);
          write(w, s.tbl_name);
          // The index hint belongs to the table being updated, so it has to come before SET.
          if (s.indexed) write(w, *s.indexed);
          w.kw(K::SET);
          write_sets(w, s.sets);
          // FROM follows the SET list, and WHERE comes after it so that the condition can join the
          // updated table with the extra ones.
          if (s.from) {
            w.kw(K::FROM);
            write(w, *s.from);
          }
          write_where(w, s.where_clause);
          write_returning(w, s.returning);
          write_order_by(w, s.order_by);
          if (s.limit) write(w, *s.limit);
        } else if constexpr (std::is_same_v<T, Stmt::Vacuum>) {
          w.kw(K::VACUUM);
          // Schema and target are each optional, and the schema comes first, as in VACUUM main
          // INTO 'copy.db'.
          if (s.schema) w.name(*s.schema);
          if (s.into) {
            w.kw(K::INTO);
            write(w, *s.into);
          }
        }
      },
      stmt.node);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The ON CONFLICT chain: copied, compared and released with loops.

Upsert::Upsert(const Upsert& other) : index(other.index), do_clause(other.do_clause) {
  // The initialiser list has copied the first clause. The loop appends one new node for each later
  // clause, and tail stays on the last node so the order is kept. Nodes are built from index and
  // do_clause alone; copying a whole Upsert here would start this constructor again for the rest
  // of the chain.
  Upsert* tail = this;
  for (const Upsert* src = other.next.get(); src != nullptr; src = src->next.get()) {
    auto node = std::make_unique<Upsert>(src->index, src->do_clause);
    tail->next = Owned<Upsert>(std::move(node));
    tail = tail->next.get();
  }
}

Upsert& Upsert::operator=(const Upsert& other) {
  if (this != &other) {
    // The copy is complete before *this changes, so an exception while copying leaves the old
    // chain as it was. It also makes it possible to assign from a clause further down the same
    // chain.
    Upsert copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Upsert& Upsert::operator=(Upsert&& other) noexcept {
  if (this != &other) {
    // Moving other into a local first matters when other is a node of this very chain: the swaps
    // then use contents already taken out of it. After the swaps, taken holds the old clauses and
    // releases them at the end of the scope through the looping destructor.
    Upsert taken(std::move(other));
    std::swap(index, taken.index);
    std::swap(do_clause, taken.do_clause);
    std::swap(next, taken.next);
  }
  return *this;
}

Upsert::~Upsert() {
  // Unlink the chain one clause at a time so that each clause is released
  // with an empty tail.
  Owned<Upsert> rest = std::move(next);
  // For a chain a, b, c with a being destroyed, rest starts at b. The loop moves c into after, and
  // assigning it to rest releases b alone; the next round releases c. Without this, each
  // destructor would call the next, one level deeper per clause.
  while (rest) {
    Owned<Upsert> after = std::move(rest->next);
    rest = std::move(after);
  }
}

bool operator==(const Upsert& a, const Upsert& b) {
  const Upsert* x = &a;
  const Upsert* y = &b;
  while (x != nullptr && y != nullptr) {
    // Compares one clause at a time and never the next pointers themselves, so that two separately
    // built chains with the same contents are equal.
    if (!(x->index == y->index) || !(x->do_clause == y->do_clause)) return false;
    x = x->next.get();
    y = y->next.get();
  }
  // Both chains must have run out. If one still has clauses, it is longer: a chain of two does not
  // equal its own first clause.
  return x == nullptr && y == nullptr;
}

// ---------------------------------------------------------------------------
// Public entry points

#define QUERN_AST_TO_TOKENS(Type, body)                  \
  TokenResult to_tokens(const Type& v, TokenStream& s) { \
    Writer w(s);                                         \
    body;                                                \
    return w.result();                                   \
  }

// Each part has its own entry point, so a fragment can be written alone. It begins where its
// writer begins: a ForeignKeyClause starts at the table name, without REFERENCES. Each call has a
// fresh Writer, and its outcome is what the caller receives.
QUERN_AST_TO_TOKENS(DeferSubclause, detail::write_defer(w, v))
QUERN_AST_TO_TOKENS(RefArg, detail::write_ref_arg(w, v))
QUERN_AST_TO_TOKENS(ForeignKeyClause, detail::write_fk_clause(w, v))
QUERN_AST_TO_TOKENS(NamedColumnConstraint, detail::write_column_constraint(w, v))
QUERN_AST_TO_TOKENS(ColumnDefinition, detail::write_column_def(w, v))
QUERN_AST_TO_TOKENS(TableConstraint, detail::write_table_constraint(w, v))
QUERN_AST_TO_TOKENS(NamedTableConstraint, detail::write_named_table_constraint(w, v))
QUERN_AST_TO_TOKENS(CreateTableBody, detail::write_create_table_body(w, v))
QUERN_AST_TO_TOKENS(AlterTableBody, detail::write_alter_body(w, v))
QUERN_AST_TO_TOKENS(Set, detail::write(w, v))
QUERN_AST_TO_TOKENS(Upsert, detail::write(w, v))
QUERN_AST_TO_TOKENS(InsertBody, detail::write_insert_body(w, v))
QUERN_AST_TO_TOKENS(TriggerTime, detail::write_trigger_time(w, v))
QUERN_AST_TO_TOKENS(TriggerEvent, detail::write_trigger_event(w, v))
QUERN_AST_TO_TOKENS(TriggerCmd, detail::write_trigger_cmd(w, v))
QUERN_AST_TO_TOKENS(PragmaBody, detail::write_pragma_body(w, v))
QUERN_AST_TO_TOKENS(Stmt, detail::write_stmt(w, v))

#undef QUERN_AST_TO_TOKENS

}  // namespace quern_sqlite3_parser::parser::ast
