// Transactions: opening them, committing at the end of a statement, BEGIN,
// COMMIT, ROLLBACK, savepoints, checkpoints, and halting. The schema:
// reloading it, header cookies, the page count, integrity checks and index
// statistics.

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ops.hpp"
#include "quern_core/database.hpp"
#include "quern_core/vtab.hpp"
#include "quern_core/storage/diagnostics.hpp"

namespace quern_core::vdbe {

namespace execute {
// Defined with the schema instructions below.
QuernResult<void> reload_schema(Connection& conn);
}  // namespace execute

namespace {

void count_changes(const Program& program, Connection& conn) {
  if (!program.counts_changes) return;
  conn.changes = program.change_count;
  conn.total_changes += program.change_count;
}

// After a commit that changed the schema, connections that read it next
// take the committed schema (virtual-table instances included) instead of
// reading it anew.
void publish_schema(Connection& conn) {
  if (!conn.database || !conn.header || conn.schema == conn.database->schema) return;
  const LockedSchema& from = *conn.schema;
  LockedSchema& to = *conn.database->schema;
  std::shared_lock read(from.lock);
  const DatabaseHeader committed = *conn.header->lock();
  if (!from.names(committed)) return;
  std::unique_lock write(to.lock);
  if (to.names(committed)) return;
  to.schema = from.schema;
  to.read_under(committed);
}

}  // namespace

QuernResult<StepResult> Program::commit_txn(const std::shared_ptr<Pager>& pager, ProgramState& state,
                                            MvStore*) const {
  if (!connection) return StepResult::Done;
  Connection& conn = *connection;
  QUERN_DIAG(Trace, "Halt auto_commit ", conn.auto_commit);
  release_snapshot(state);
  if (state.commit_state != CommitState::Committing) {
    // A nested program ends inside the transaction of the one that runs it,
    // and a statement ends inside the write of another statement still open
    // (a write that returns its rows as it goes), which commits it.
    if (!conn.auto_commit || conn.step_depth > 1 || conn.writing_holders > 0) {
      finish_run(pager, state);
      count_changes(*this, conn);
      return StepResult::Done;
    }
    // A transaction that wrote nothing ends here: its savepoints with it.
    if (conn.transaction_state != ConnectionTxState::Write) pager->drop_savepoints_after(0);
    switch (conn.transaction_state) {
      case ConnectionTxState::Write:
        break;
      case ConnectionTxState::Read:
        // Statements still open read on in the snapshot.
        if (conn.snapshot_holders > 0) return StepResult::Done;
        conn.transaction_state = ConnectionTxState::None;
        TRY(pager->wal()->end_read_tx());
        return StepResult::Done;
      case ConnectionTxState::None:
        return StepResult::Done;
    }
  }
  // Statements still open read on in the snapshot of this commit, which
  // holds all they read and the connection's own changes.
  const bool keep_reading = conn.snapshot_holders > 0;
  auto r = TRY(pager->end_tx(keep_reading));
  if (r.is_pending()) {
    state.commit_state = CommitState::Committing;
    return StepResult::IO;
  }
  count_changes(*this, conn);
  conn.transaction_state = keep_reading ? ConnectionTxState::Read : ConnectionTxState::None;
  state.commit_state = CommitState::Ready;
  publish_schema(conn);
  return StepResult::Done;
}

namespace execute {

namespace {

using R = QuernResult<InsnFunctionStepResult>;

InsnFunctionStepResult from_step(StepResult r) noexcept {
  switch (r) {
    case StepResult::Done:
      return InsnFunctionStepResult::Done;
    case StepResult::IO:
      return InsnFunctionStepResult::IO;
    case StepResult::Row:
      return InsnFunctionStepResult::Row;
    case StepResult::Interrupt:
      return InsnFunctionStepResult::Interrupt;
    case StepResult::Busy:
      break;
  }
  return InsnFunctionStepResult::Busy;
}

R commit(const Program& program, ProgramState& state, const std::shared_ptr<Pager>& pager, MvStore* mv_store) {
  return from_step(TRY(program.commit_txn(pager, state, mv_store)));
}

// Takes the log locks a write transaction needs: Busy when one is held
// elsewhere, or when the connection's snapshot is older than the newest
// commit; Ok once the connection holds both.
QuernResult<TxStatus> begin_write(Connection& conn, Pager& pager) {
  const bool takes_read_lock = conn.transaction_state == ConnectionTxState::None;
  if (takes_read_lock && TRY(pager.begin_read_tx()) == TxStatus::Busy) return TxStatus::Busy;
  if (conn.transaction_state != ConnectionTxState::Write) {
    if (TRY(pager.wal()->begin_write_tx()) == TxStatus::Busy) {
      QUERN_DIAG(Trace, "begin_write_tx busy");
      // The read lock taken here is not kept while the caller waits: the
      // connection records no transaction, so nothing would release it, and
      // every retry would take another.
      if (takes_read_lock) TRY(pager.wal()->end_read_tx());
      return TxStatus::Busy;
    }
    // The header as the write transaction found it, which a rollback
    // restores; later statements of the transaction do not move it.
    pager.note_write_tx_begun();
  }
  conn.transaction_state = ConnectionTxState::Write;
  return TxStatus::Ok;
}

// Every schema change writes a new schema cookie and generation, which an
// undo of pages puts back; the connection's schema still holds what was
// undone (tables whose root pages no longer exist, dropped indexes whose
// pages are in use again) until it is read anew from the schema table as
// the undo left it. Runs inside the transaction, whose read lock keeps those
// pages, and never commits it.
QuernResult<void> reload_schema_after_undo(Connection& conn, const Pager& pager) {
  {
    const DatabaseHeader now = *pager.db_header()->lock();
    // Held, the schema is being read anew already (a statement of its
    // reload failed): the reload reads it as the undo left it.
    std::shared_lock lock(conn.schema->lock, std::try_to_lock);
    if (!lock.owns_lock() || conn.schema->names(now)) return {};
  }
  const bool auto_commit = std::exchange(conn.auto_commit, false);
  QuernResult<void> reloaded = reload_schema(conn);
  conn.auto_commit = auto_commit;
  return reloaded;
}

// Drops the connection's uncommitted pages, releases the log locks its
// transaction holds and leaves it in auto-commit mode.
QuernResult<void> rollback_transaction(Connection& conn, Pager& pager) {
  // The open statements that write lose their work with the transaction.
  ++conn.rollbacks;
  conn.snapshot_holders -= conn.writing_holders;
  conn.writing_holders = 0;
  conn.writer_savepoints.clear();
  pager.rollback();
  QuernResult<void> reloaded = reload_schema_after_undo(conn, pager);
  const ConnectionTxState held = conn.transaction_state;
  conn.auto_commit = true;
  // Statements still open read on in the snapshot the transaction began
  // with.
  const bool keep_reading = held != ConnectionTxState::None && conn.snapshot_holders > 0;
  conn.transaction_state = keep_reading ? ConnectionTxState::Read : ConnectionTxState::None;
  if (held == ConnectionTxState::Write) TRY(pager.wal()->end_write_tx());
  if (held != ConnectionTxState::None && !keep_reading) TRY(pager.wal()->end_read_tx());
  return reloaded;
}

// After a write undone alone: what the connection's other statements wrote
// is committed now if no COMMIT or write of theirs is left to commit it (a
// COMMIT ran beside the write, or the write whose transaction it was has
// ended), as the write's own end would have committed it.
void commit_what_is_left(Connection& conn, Pager& pager) {
  if (!conn.auto_commit || conn.writing_holders > 0 || conn.transaction_state != ConnectionTxState::Write) return;
  // Statements still open read on in the snapshot of this commit.
  const bool keep_reading = conn.snapshot_holders > 0;
  for (;;) {
    auto r = pager.end_tx(keep_reading);
    if (r && r->is_done()) break;
    if (!r || !pager.io()->run_once()) {
      // What cannot be committed is rolled back, as after a failed COMMIT.
      (void)rollback_transaction(conn, pager);
      return;
    }
  }
  conn.transaction_state = keep_reading ? ConnectionTxState::Read : ConnectionTxState::None;
  publish_schema(conn);
}

R halt_with(ProgramState& state, const Program& program, const std::shared_ptr<Pager>& pager, MvStore* mv_store,
            std::size_t err_code, const std::string& description, const char* not_null_text, HaltUndo undo) {
  if (err_code == 0) return commit(program, state, pager, mv_store);
  // A failed statement leaves nothing of what it did, unless it fails
  // keeping its earlier changes: those are committed as a success would
  // (the commit may wait for I/O, and then this Halt runs again); or it
  // takes the whole transaction with it. A nested program leaves that to
  // the statement that runs it, when the error reaches it.
  if (program.connection && program.connection->step_depth > 1) {
  } else if (undo == HaltUndo::KeepChanges && program.connection && pager) {
    if (TRY(commit(program, state, pager, mv_store)) == InsnFunctionStepResult::IO) return InsnFunctionStepResult::IO;
  } else if (undo == HaltUndo::Transaction && program.connection && pager) {
    // Nothing of the run is left to undo on its own once the transaction
    // is gone.
    state.commit_state = CommitState::Ready;
    state.statement_mark = 0;
    state.run_began_transaction = false;
    state.statement_savepoint = 0;
    if (program.connection->transaction_state != ConnectionTxState::None)
      TRY_VOID(rollback_transaction(*program.connection, *pager));
  } else if (program.connection && pager) {
    program.abort_run(pager, state);
  } else if (pager) {
    pager->clear_page_cache();
  }
  std::string text;
  if (err_code == 1299) text = not_null_text + description + " (19)";
  else if (err_code == 1555) text = "UNIQUE constraint failed: " + description + " (19)";
  else if (err_code == 275) text = "CHECK constraint failed: " + description + " (19)";
  else text = "undocumented halt error code " + description;
  return fail(QuernError(QuernError::Constraint, std::move(text)));
}

// A statement that writes as it returns its rows works inside the
// savepoints there were when it began to write: releasing one of them would
// end the transaction its work lies in, or fold it into an outer one, before
// it ends; rolling back to one would undo what it wrote while it goes on
// writing. Both wait until every such write has ended. (A savepoint opened
// after each of them began, and a whole ROLLBACK or COMMIT, are no
// obstacle.)
QuernResult<void> refuse_ending_an_open_write(const Connection& conn, const Pager& pager, std::string_view name,
                                              const char* what) {
  const std::vector<std::uint64_t>& newest = conn.writer_savepoints;
  if (newest.empty()) return {};
  const std::optional<std::uint64_t> found = pager.savepoint_id(name);
  if (!found || std::none_of(newest.begin(), newest.end(), [&](std::uint64_t n) { return *found <= n; })) return {};
  return fail(QuernError(QuernError::TxError, "cannot " + std::string(what) + " savepoint " + std::string(name) +
                                                  ": a statement that writes inside it is still open"));
}

// A statement's own savepoint, which its run alone opens, releases and
// rolls back to, by the number the pager gave it.
R statement_savepoint(const Program& program, ProgramState& state, const std::shared_ptr<Pager>& pager,
                      MvStore* mv_store, Connection& conn, SavepointOp op, const std::string& name) {
  switch (op) {
    case SavepointOp::Begin: {
      // Inside a transaction, and beside another statement's write (which
      // a COMMIT may be waiting for), it lies inside the transaction there
      // is; otherwise it begins one, which its release ends.
      if (!conn.auto_commit || conn.writing_holders > (state.snapshot_hold == SnapshotHold::Writes ? 1u : 0u)) {
        state.statement_savepoint = TRY(pager->open_savepoint(name, false, state.statement_mark, true));
        return advance(state);
      }
      if (!conn.read_only && TRY(begin_write(conn, *pager)) == TxStatus::Busy) return InsnFunctionStepResult::Busy;
      conn.auto_commit = false;
      state.run_began_transaction = true;
      auto opened = pager->open_savepoint(name, true, state.statement_mark, true);
      if (!opened) {
        conn.auto_commit = true;
        return fail(std::move(opened).error());
      }
      state.statement_savepoint = *opened;
      return advance(state);
    }
    case SavepointOp::Release:
      if (pager->release_statement_savepoint(std::exchange(state.statement_savepoint, 0))) conn.auto_commit = true;
      return commit(program, state, pager, mv_store);
    case SavepointOp::RollbackTo:
      TRY_VOID(pager->rollback_to_statement_savepoint(state.statement_savepoint, state.statement_mark));
      TRY_VOID(reload_schema_after_undo(conn, *pager));
      return advance(state);
  }
  throw InternalFault("unknown savepoint operation");
}

Connection& connection_of(const Program& program) {
  if (!program.connection) throw InternalFault("transaction instruction in a program without a connection");
  return *program.connection;
}

}  // namespace

}  // namespace execute

void Program::release_snapshot(ProgramState& state) const noexcept {
  const SnapshotHold held = std::exchange(state.snapshot_hold, SnapshotHold::None);
  state.open_run.reset();
  if (!connection || held == SnapshotHold::None) return;
  // A rollback since the run began to write no longer counts it.
  if (held == SnapshotHold::Writes && state.rollbacks_seen != connection->rollbacks) return;
  --connection->snapshot_holders;
  if (held != SnapshotHold::Writes) return;
  --connection->writing_holders;
  std::vector<std::uint64_t>& newest = connection->writer_savepoints;
  if (const auto it = std::find(newest.begin(), newest.end(), state.savepoint_when_writing); it != newest.end())
    newest.erase(it);
}

void Program::abort_run(const std::shared_ptr<Pager>& pager, ProgramState& state) const {
  if (!connection || !pager) return;
  Connection& conn = *connection;
  // A rollback since the run began to write took its work: nothing of it
  // is left to undo, and the transaction there may now be is another's.
  const bool wrote = state.snapshot_hold == SnapshotHold::Writes;
  const bool rolled_back = wrote && state.rollbacks_seen != conn.rollbacks;
  release_snapshot(state);
  state.commit_state = CommitState::Ready;
  const std::uint64_t mark = std::exchange(state.statement_mark, 0);
  const std::uint64_t savepoint = std::exchange(state.statement_savepoint, 0);
  const bool began_transaction = std::exchange(state.run_began_transaction, false);
  if (rolled_back) return;
  if (mark != 0) {
    // A run with a mark of its own (inside a transaction, or beside another
    // statement's write): its changes and its savepoint go, the rest of the
    // transaction stays, and is committed now if nothing waits for it any
    // longer (a COMMIT ran meanwhile, or the write whose transaction it was
    // has ended).
    if (pager->rollback_statement(mark)) {
      pager->drop_savepoint(savepoint);
      (void)execute::reload_schema_after_undo(conn, *pager);
      execute::commit_what_is_left(conn, *pager);
      return;
    }
    // Another statement of the connection wrote since this one began, or
    // a savepoint moved the pages under it: its changes cannot be told
    // from theirs, and the whole transaction goes with them.
    if (conn.transaction_state != ConnectionTxState::None) (void)execute::rollback_transaction(conn, *pager);
    return;
  }
  // A run without a mark that wrote had the transaction to itself when it
  // began (other statements may have joined it since): it goes whole. So
  // does the transaction of a run that began it, and outside a transaction,
  // with no write of another statement open, the read lock the run took.
  const bool own_transaction = wrote || began_transaction || (conn.auto_commit && conn.writing_holders == 0);
  if (!own_transaction || conn.transaction_state == ConnectionTxState::None) return;
  (void)execute::rollback_transaction(conn, *pager);
}

void Program::finish_run(const std::shared_ptr<Pager>& pager, ProgramState& state) const {
  release_snapshot(state);
  if (const std::uint64_t mark = std::exchange(state.statement_mark, 0); pager && mark != 0) pager->end_statement(mark);
}

QuernResult<void> Program::end_unfinished_run(const std::shared_ptr<Pager>& pager, ProgramState& state) const {
  if (!connection || !pager) return {};
  Connection& conn = *connection;
  // A statement run by another one (a schema reload) owns no transaction.
  if (conn.step_depth > 0) {
    release_snapshot(state);
    return {};
  }
  // A write stopped half-way keeps nothing of what it did: inside a
  // transaction the transaction goes on, one the run began itself ends.
  if (state.statement_mark != 0 || state.run_began_transaction || state.snapshot_hold == SnapshotHold::Writes) {
    abort_run(pager, state);
    return {};
  }
  release_snapshot(state);
  // Another open statement's write is that statement's to end.
  if (!conn.auto_commit || conn.writing_holders > 0) return {};
  switch (conn.transaction_state) {
    case ConnectionTxState::None:
      return {};
    case ConnectionTxState::Read:
      // Statements still open read on in the snapshot.
      if (conn.snapshot_holders > 0) return {};
      conn.transaction_state = ConnectionTxState::None;
      TRY(pager->wal()->end_read_tx());
      return {};
    case ConnectionTxState::Write:
      break;
  }
  // A write stopped half-way keeps nothing of what it did.
  return execute::rollback_transaction(conn, *pager);
}

namespace execute {

QUERN_OP(op_transaction) {
  const auto& i = expect<insn::Transaction>(insn);
  // The program was compiled against the schema of one cookie and
  // generation; the cookie alone may have come back to its number under
  // another schema.
  auto stale = [&] {
    if (!program.header) return false;
    const auto h = program.header->lock();
    return h->schema_cookie != i.schema_cookie || h->schema_generation != program.schema_generation;
  };
  if (!program.connection) {
    if (stale()) return fail(QuernError(QuernError::SchemaChanged));
    return advance(state);
  }
  Connection& conn = *program.connection;
  if (i.write && conn.read_only) return fail(QuernError(QuernError::ReadOnly));
  if (i.write) {
    if (TRY(begin_write(conn, *pager)) == TxStatus::Busy) return InsnFunctionStepResult::Busy;
  } else if (conn.transaction_state == ConnectionTxState::None) {
    // Nothing ever writes a read-only database, so its readers need no read
    // lock on the log (which the readers of other threads share).
    if (!conn.read_only && TRY(pager->begin_read_tx()) == TxStatus::Busy) return InsnFunctionStepResult::Busy;
    conn.transaction_state = ConnectionTxState::Read;
  }
  // The header is the transaction's snapshot's only once it has one.
  if (stale()) return fail(QuernError(QuernError::SchemaChanged));
  // The run reads this snapshot to its end, whatever the connection's
  // other statements do meanwhile. (A statement run by another one reads
  // within that one's run.)
  const bool writes_among_others = conn.writing_holders > 0;
  if (conn.step_depth <= 1) {
    if (state.snapshot_hold == SnapshotHold::None) {
      ++conn.snapshot_holders;
      state.open_run.emplace(pager->cursors(), program);
    }
    if (i.write && state.snapshot_hold != SnapshotHold::Writes) {
      if (state.open_run) state.open_run->writes = true;
      ++conn.writing_holders;
      state.snapshot_hold = SnapshotHold::Writes;
      state.rollbacks_seen = conn.rollbacks;
      state.savepoint_when_writing = pager->last_savepoint_id();
      conn.writer_savepoints.push_back(state.savepoint_when_writing);
    } else if (state.snapshot_hold == SnapshotHold::None) {
      state.snapshot_hold = SnapshotHold::Reads;
    }
  }
  // Inside a transaction, or beside another statement's write, the
  // statement's changes must be undoable on their own: a failure keeps the
  // earlier work.
  // Each takes a mark of its own: several may be part-way at once.
  if (i.write && conn.step_depth <= 1) {
    if ((!conn.auto_commit || writes_among_others) && state.statement_mark == 0)
      state.statement_mark = pager->begin_statement();
    else
      pager->set_writer(state.statement_mark);
  }
  return advance(state);
}

QUERN_OP(op_auto_commit) {
  const auto& i = expect<insn::AutoCommit>(insn);
  if (state.commit_state == CommitState::Committing) return commit(program, state, pager, mv_store);
  Connection& conn = connection_of(program);
  if (i.auto_commit == conn.auto_commit) {
    if (!i.auto_commit) return fail(QuernError(QuernError::TxError, "cannot start a transaction within a transaction"));
    if (i.rollback) return fail(QuernError(QuernError::TxError, "cannot rollback - no transaction is active"));
    return fail(QuernError(QuernError::TxError, "cannot commit - no transaction is active"));
  }
  if (i.rollback) {
    TRY_VOID(rollback_transaction(conn, *pager));
    return InsnFunctionStepResult::Done;
  }
  // A COMMIT beside open writes, and a BEGIN after it, take over the
  // transaction a write's savepoint began: that write's end no longer ends
  // it by itself.
  pager->take_over_transaction();
  conn.auto_commit = i.auto_commit;
  return commit(program, state, pager, mv_store);
}

QUERN_OP(op_savepoint) {
  const auto& i = expect<insn::Savepoint>(insn);
  if (state.commit_state == CommitState::Committing) return commit(program, state, pager, mv_store);
  Connection& conn = connection_of(program);
  if (i.of_statement) return statement_savepoint(program, state, pager, mv_store, conn, i.op, i.name);
  switch (i.op) {
    case SavepointOp::Begin: {
      if (!conn.auto_commit) {
        // Where a statement's savepoint began the transaction (a write
        // outside one, still open), the user's savepoint takes it over: its
        // RELEASE, not that write's end, ends the transaction now.
        const bool takes_over = pager->take_over_transaction();
        TRY_VOID(pager->open_savepoint(i.name, takes_over, state.statement_mark));
        return advance(state);
      }
      // Outside a transaction it begins one; beside a write still open,
      // the one that write's work lies in, which then outlasts it.
      // (On a read-only database the transaction can only read: it takes
      // no write lock.)
      const bool begins = conn.transaction_state != ConnectionTxState::Write;
      if (!conn.read_only && TRY(begin_write(conn, *pager)) == TxStatus::Busy) return InsnFunctionStepResult::Busy;
      conn.auto_commit = false;
      state.run_began_transaction = begins;
      if (auto opened = pager->open_savepoint(i.name, true, state.statement_mark); !opened) {
        conn.auto_commit = true;
        return fail(std::move(opened).error());
      }
      return advance(state);
    }
    case SavepointOp::Release: {
      TRY_VOID(refuse_ending_an_open_write(conn, *pager, i.name, "release"));
      // Either way the program ends here, its changes counted: inside the
      // transaction the commit only notes them.
      if (TRY(pager->release_savepoint(i.name))) conn.auto_commit = true;
      return commit(program, state, pager, mv_store);
    }
    case SavepointOp::RollbackTo: {
      TRY_VOID(refuse_ending_an_open_write(conn, *pager, i.name, "roll back to"));
      TRY_VOID(pager->rollback_to_savepoint(i.name, state.statement_mark));
      TRY_VOID(reload_schema_after_undo(conn, *pager));
      return advance(state);
    }
  }
  throw InternalFault("unknown savepoint operation");
}

QUERN_OP(op_checkpoint) {
  const auto& i = expect<insn::Checkpoint>(insn);
  auto r = pager->wal_checkpoint_mode(i.checkpoint_mode);
  if (!r) {
    state.set_value(i.dest, Value::from_i64(1));
    return advance(state);
  }
  state.set_value(i.dest, Value::from_i64(0));
  state.set_value(i.dest + 1, Value::from_i64(static_cast<std::int64_t>(r->num_wal_frames)));
  state.set_value(i.dest + 2, Value::from_i64(static_cast<std::int64_t>(r->num_checkpointed_frames)));
  return advance(state);
}

QUERN_OP(op_halt) {
  const auto& i = expect<insn::Halt>(insn);
  return halt_with(state, program, pager, mv_store, i.err_code, i.description, "NOTNULL constraint failed: ", i.undo);
}

QUERN_OP(op_halt_if_null) {
  const auto& i = expect<insn::HaltIfNull>(insn);
  if (!state.value(i.target_reg).is_null()) return advance(state);
  return halt_with(state, program, pager, mv_store, i.err_code, i.description, "NOT NULL constraint failed: ",
                   i.undo);
}

// ---- The schema, cookies and maintenance

namespace {

[[noreturn]] void temp_databases_unsupported() {
  throw InternalFault("not yet implemented: temp databases not implemented yet");
}

const SharedDatabaseHeader& header_of(const Program& program, const std::shared_ptr<Pager>& pager) {
  if (program.header) return program.header;
  if (!pager) throw InternalFault("header instruction in a program without a database");
  return pager->db_header();
}

QuernResult<std::unique_ptr<RowSource>> prepare_rows(Connection& conn, std::string_view sql) {
  if (!conn.prepare_rows) throw InternalFault("ParseSchema on a connection that cannot prepare statements");
  std::unique_ptr<RowSource> rows = TRY(conn.prepare_rows(sql));
  if (!rows) throw InternalFault("the connection prepared no statement for: " + std::string(sql));
  return rows;
}

// A stored virtual table that this connection cannot make (its module is
// registered on another connection, or nowhere) keeps the instance the
// database's schema holds (`held`), or else is left out with a warning: the
// statement that changed the schema has done its work.
QuernResult<void> load_schema_rows(Connection& conn, std::unique_ptr<RowSource> rows, Schema& schema,
                                   std::vector<std::shared_ptr<VirtualTable>> held) {
  if (!conn.io) throw InternalFault("ParseSchema on a connection without an I/O back-end");
  QuernResult<void> loaded;
  if (conn.virtual_tables) {
    loaded = parse_schema_rows(std::move(rows), schema, *conn.io, *conn.virtual_tables);
  } else {
    SymbolTableVirtualTables own(conn.registry, std::move(held));
    loaded = parse_schema_rows(std::move(rows), schema, *conn.io, own);
  }
  if (conn.pager) mark_damaged_roots(schema, conn.pager->db_header()->lock()->database_size);
  if (!loaded && loaded.error() == QuernError::ExtensionError) {
    QUERN_DIAG(Warn, "virtual table left out of the schema: ", loaded.error().message());
    return {};
  }
  return loaded;
}

const char* cookie_name(Cookie c) noexcept {
  switch (c) {
    case Cookie::SchemaVersion: return "SchemaVersion";
    case Cookie::DatabaseFormat: return "DatabaseFormat";
    case Cookie::DefaultPageCacheSize: return "DefaultPageCacheSize";
    case Cookie::LargestRootPageNumber: return "LargestRootPageNumber";
    case Cookie::DatabaseTextEncoding: return "DatabaseTextEncoding";
    case Cookie::UserVersion: return "UserVersion";
    case Cookie::IncrementalVacuum: return "IncrementalVacuum";
    case Cookie::ApplicationId: return "ApplicationId";
  }
  return "Unknown";
}

std::int64_t read_cookie(const DatabaseHeader& h, Cookie c) {
  switch (c) {
    case Cookie::SchemaVersion: return h.schema_cookie;
    case Cookie::DatabaseFormat: return h.schema_format;
    case Cookie::DefaultPageCacheSize: return h.default_page_cache_size;
    case Cookie::LargestRootPageNumber: return h.vacuum_mode_largest_root_page;
    case Cookie::DatabaseTextEncoding: return h.text_encoding;
    case Cookie::UserVersion: return static_cast<std::int32_t>(h.user_version);
    case Cookie::IncrementalVacuum: return h.incremental_vacuum_enabled;
    case Cookie::ApplicationId: return static_cast<std::int32_t>(h.application_id);
  }
  throw InternalFault("unknown cookie");
}

// The header field SetCookie writes for `c`; null for the cookies it does
// not write.
std::uint32_t* settable_cookie(DatabaseHeader& h, Cookie c) noexcept {
  switch (c) {
    case Cookie::SchemaVersion: return &h.schema_cookie;
    case Cookie::LargestRootPageNumber: return &h.vacuum_mode_largest_root_page;
    case Cookie::UserVersion: return &h.user_version;
    case Cookie::IncrementalVacuum: return &h.incremental_vacuum_enabled;
    case Cookie::ApplicationId: return &h.application_id;
    default: return nullptr;
  }
}

// The rowid table whose rows the tree at `root` holds, as the connection's
// schema knows it.
std::optional<IntegrityCheckState::RowShape> rows_at(const Program& program, std::size_t root) {
  if (!program.connection) return std::nullopt;
  std::shared_lock lock(program.connection->schema->lock);
  for (const auto& [name, table] : program.connection->schema->schema.tables()) {
    const auto* btree = table->btree();
    if (btree != nullptr && (*btree)->has_rowid && static_cast<std::size_t>((*btree)->root_page) == root)
      return IntegrityCheckState::RowShape{(*btree)->name, (*btree)->columns.size()};
  }
  return std::nullopt;
}

void start_root(const Program& program, OpIntegrityCheckState& s, std::size_t root) {
  s.current_root = root;
  s.check.start(root, rows_at(program, root));
}

// Every index holds one entry per row of its table.
void check_index_entry_counts(Connection& conn, OpIntegrityCheckState& s) {
  const auto entries_of = [&](std::size_t root) -> std::optional<std::uint64_t> {
    for (const auto& [r, n] : s.entries)
      if (r == root) return n;
    return std::nullopt;
  };
  std::shared_lock lock(conn.schema->lock);
  const Schema& schema = conn.schema->schema;
  for (const auto& [table_name, list] : schema.indexes()) {
    const auto table = schema.get_table(table_name);
    const auto* btree = table ? table->btree() : nullptr;
    if (!btree) continue;
    const auto rows = entries_of(static_cast<std::size_t>((*btree)->root_page));
    for (const auto& index : list) {
      if (index->ephemeral || index->root_page == (*btree)->root_page) continue;
      const auto held = entries_of(static_cast<std::size_t>(index->root_page));
      if (!rows || !held || *rows == *held) continue;
      IntegrityCheckError e{IntegrityCheckError::IndexEntryCountDiffers, 0, 0, static_cast<std::size_t>(*held),
                            static_cast<std::size_t>(*rows)};
      e.detail = index->name;
      s.errors.push_back(std::move(e));
    }
  }
}

}  // namespace

QUERN_OP(op_parse_schema) {
  const auto& i = expect<insn::ParseSchema>(insn);
  Connection& conn = connection_of(program);
  if (i.where_clause) {
    LockedSchema& locked = *conn.schema;
    std::vector<std::shared_ptr<VirtualTable>> held;
    {
      std::shared_lock lock(locked.lock);
      held = virtual_tables_of(locked.schema);
    }
    std::unique_ptr<RowSource> rows = TRY(prepare_rows(conn, "SELECT * FROM sqlite_schema WHERE " + *i.where_clause));
    QuernResult<void> loaded;
    {
      std::unique_lock lock(locked.lock);
      loaded = load_schema_rows(conn, std::move(rows), locked.schema, std::move(held));
      locked.read_under(*pager->db_header()->lock());
    }
    TRY_VOID(std::move(loaded));
    return advance(state);
  }
  TRY_VOID(reload_schema(conn));
  return advance(state);
}

// The whole schema and its statistics, read anew from the schema table and
// sqlite_stat1 through the connection's own statements. Virtual tables the
// schema holds keep their instances.
QuernResult<void> reload_schema(Connection& conn) {
  LockedSchema& locked = *conn.schema;
  std::vector<std::shared_ptr<VirtualTable>> held;
  {
    std::shared_lock lock(locked.lock);
    held = virtual_tables_of(locked.schema);
  }
  std::unique_ptr<RowSource> rows = TRY(prepare_rows(conn, "SELECT * FROM sqlite_schema"));
  Schema fresh;
  TRY_VOID(load_schema_rows(conn, std::move(rows), fresh, std::move(held)));
  {
    std::unique_lock lock(locked.lock);
    locked.schema = std::move(fresh);
    if (conn.header) locked.read_under(*conn.header->lock());
  }
  bool has_stat1 = false;
  {
    std::shared_lock lock(locked.lock);
    has_stat1 = locked.schema.get_table("sqlite_stat1") != nullptr;
  }
  if (has_stat1) {
    std::unique_ptr<RowSource> stat_rows = TRY(prepare_rows(conn, "SELECT tbl, idx, stat FROM sqlite_stat1"));
    if (!conn.io) throw InternalFault("ParseSchema on a connection without an I/O back-end");
    std::unique_lock lock(locked.lock);
    locked.schema.stats() = SchemaStats{};
    TRY_VOID(load_stat1(std::move(stat_rows), locked.schema, *conn.io));
  }
  return {};
}

QUERN_OP(op_read_cookie) {
  const auto& i = expect<insn::ReadCookie>(insn);
  if (i.db != 0) temp_databases_unsupported();
  std::int64_t v = 0;
  {
    auto h = header_of(program, pager)->lock();
    v = read_cookie(*h, i.cookie);
  }
  state.set_value(i.dest, Value::from_i64(v));
  return advance(state);
}

QUERN_OP(op_set_cookie) {
  const auto& i = expect<insn::SetCookie>(insn);
  if (i.db != 0) temp_databases_unsupported();
  QuernResult<void> written;
  {
    auto h = header_of(program, pager)->lock();
    std::uint32_t* field = settable_cookie(*h, i.cookie);
    if (field == nullptr)
      return fail(QuernError::internal(std::string(cookie_name(i.cookie)) + " is not yet implemented for SetCookie"));
    *field = static_cast<std::uint32_t>(i.value);
    // Whatever number the cookie now has, the schema is a new one.
    if (i.cookie == Cookie::SchemaVersion) h->schema_generation = new_schema_generation();
    if (!pager) throw InternalFault("SetCookie in a program without a database");
    written = pager->write_database_header(*h);
  }
  TRY_VOID(std::move(written));
  return advance(state);
}

QUERN_OP(op_page_count) {
  const auto& i = expect<insn::PageCount>(insn);
  if (i.db != 0) temp_databases_unsupported();
  std::int64_t pages = 0;
  {
    auto h = header_of(program, pager)->lock();
    pages = h->database_size;
  }
  state.set_value(i.dest, Value::from_i64(pages));
  return advance(state);
}

QUERN_OP(op_integrity_ck) {
  const auto& i = expect<insn::IntegrityCk>(insn);
  if (!state.integrity_check_state) {
    if (i.roots.empty()) throw InternalFault("IntegrityCk without roots");
    OpIntegrityCheckState& s = state.integrity_check_state.emplace();
    s.check.max_errors = i.max_errors;
    start_root(program, s, i.roots[0]);
    return InsnFunctionStepResult::Step;
  }
  OpIntegrityCheckState& s = *state.integrity_check_state;
  auto r = integrity_check(s.check, s.errors, *pager);
  if (!r) {
    // The next run checks from the first root again.
    state.integrity_check_state.reset();
    return fail(std::move(r).error());
  }
  if (r->is_pending()) return InsnFunctionStepResult::IO;
  s.entries.emplace_back(s.current_root, s.check.entries);
  s.root_index += 1;
  // Once the findings reach the cap the check ends: the rest would only be
  // dropped.
  const bool full = s.errors.size() >= i.max_errors;
  if (!full && s.root_index < i.roots.size()) {
    start_root(program, s, i.roots[s.root_index]);
    return InsnFunctionStepResult::Step;
  }
  // A database's check (on a connection, over all of its trees) also
  // accounts for every page and compares indexes with their tables.
  if (program.connection && !full) {
    if (auto pages = integrity_check_pages(s.check, s.errors, *pager); !pages) {
      state.integrity_check_state.reset();
      return fail(std::move(pages).error());
    }
    check_index_entry_counts(*program.connection, s);
  }
  if (s.errors.size() > i.max_errors) s.errors.resize(i.max_errors);
  std::string message;
  if (s.errors.empty()) {
    message = "ok";
  } else {
    for (std::size_t k = 0; k < s.errors.size(); ++k) {
      if (k > 0) message += '\n';
      message += s.errors[k].to_string();
    }
  }
  state.integrity_check_state.reset();
  state.set_value(i.message_register, Value::build_text(message));
  return advance(state);
}

QUERN_OP(op_idx_stat) {
  const auto& i = expect<insn::IdxStat>(insn);
  switch (cursor_type(program, i.cursor_id).repr.index()) {
    case 0:
    case 1:
      break;
    case 2:
      throw InternalFault("IdxStat on pseudo cursor");
    case 3:
      throw InternalFault("IdxStat on sorter cursor");
    default:
      throw InternalFault("IdxStat on virtual table cursor");
  }
  CursorSlots slots = state.cursors();
  BTreeCursor& c = slots.get(i.cursor_id).as_btree();
  auto r = TRY(c.index_stat(i.num_cols));
  if (r.is_pending()) return InsnFunctionStepResult::IO;
  const IndexStat& stat = r.value();
  if (stat.row_count == 0) {
    state.set_value(i.dest, Value());
    return advance(state);
  }
  const auto n = static_cast<std::uint64_t>(stat.row_count);
  std::string text = std::to_string(n);
  for (std::uint64_t c_j : stat.distinct_counts) {
    const std::uint64_t d = c_j + 1;
    std::uint64_t a = n / d + (n % d != 0 ? 1 : 0);
    // Rounded up, an average of just under 2 rows per key would read 2.
    if (a == 2 && !(11 * d < 10 * n)) a = 1;
    text += ' ';
    text += std::to_string(a);
  }
  state.set_value(i.dest, Value::build_text(text));
  return advance(state);
}

}  // namespace execute
}  // namespace quern_core::vdbe
