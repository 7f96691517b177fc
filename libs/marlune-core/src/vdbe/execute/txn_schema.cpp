// Transactions: opening them, committing at the end of a statement, BEGIN,
// COMMIT, ROLLBACK, savepoints, checkpoints, and halting.

#include <string>

#include "ops.hpp"
#include "quern_core/storage/diagnostics.hpp"

namespace quern_core::vdbe {

namespace {

void count_changes(const Program& program, Connection& conn) {
  if (!program.counts_changes) return;
  conn.changes = program.change_count;
  conn.total_changes += program.change_count;
}

}  // namespace

QuernResult<StepResult> Program::commit_txn(const std::shared_ptr<Pager>& pager, ProgramState& state,
                                            MvStore*) const {
  if (!connection) return StepResult::Done;
  Connection& conn = *connection;
  QUERN_DIAG(Trace, "Halt auto_commit ", conn.auto_commit);
  if (state.commit_state != CommitState::Committing) {
    if (!conn.auto_commit) {
      count_changes(*this, conn);
      return StepResult::Done;
    }
    switch (conn.transaction_state) {
      case ConnectionTxState::Write:
        break;
      case ConnectionTxState::Read:
        conn.transaction_state = ConnectionTxState::None;
        TRY(pager->wal()->end_read_tx());
        return StepResult::Done;
      case ConnectionTxState::None:
        return StepResult::Done;
    }
  }
  auto r = TRY(pager->end_tx());
  if (r.is_pending()) {
    state.commit_state = CommitState::Committing;
    return StepResult::IO;
  }
  count_changes(*this, conn);
  conn.transaction_state = ConnectionTxState::None;
  state.commit_state = CommitState::Ready;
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
// elsewhere, Ok once the connection holds both.
QuernResult<TxStatus> begin_write(Connection& conn, Pager& pager) {
  const bool takes_read_lock = conn.transaction_state == ConnectionTxState::None;
  if (takes_read_lock) {
    if (TRY(pager.wal()->begin_read_tx()) == TxStatus::Busy) return TxStatus::Busy;
  }
  if (conn.transaction_state != ConnectionTxState::Write) {
    if (TRY(pager.wal()->begin_write_tx()) == TxStatus::Busy) {
      QUERN_DIAG(Trace, "begin_write_tx busy");
      // The read lock taken here is not kept while the caller waits: the
      // connection records no transaction, so nothing would release it, and
      // every retry would take another.
      if (takes_read_lock) TRY(pager.wal()->end_read_tx());
      return TxStatus::Busy;
    }
  }
  conn.transaction_state = ConnectionTxState::Write;
  return TxStatus::Ok;
}

// Drops the connection's uncommitted pages, releases the log locks its
// transaction holds and leaves it in auto-commit mode.
QuernResult<void> rollback_transaction(Connection& conn, Pager& pager) {
  pager.rollback();
  const ConnectionTxState held = conn.transaction_state;
  conn.auto_commit = true;
  conn.transaction_state = ConnectionTxState::None;
  if (held == ConnectionTxState::Write) {
    TRY(pager.wal()->end_write_tx());
    TRY(pager.wal()->end_read_tx());
  } else if (held == ConnectionTxState::Read) {
    TRY(pager.wal()->end_read_tx());
  }
  return {};
}

R halt_with(ProgramState& state, const Program& program, const std::shared_ptr<Pager>& pager, MvStore* mv_store,
            std::size_t err_code, const std::string& description, const char* not_null_text) {
  if (err_code == 0) return commit(program, state, pager, mv_store);
  // A failed statement must not leave half its changes behind, nor keep the
  // log locks of its transaction: the whole transaction is rolled back (the
  // pager keeps no statement-level undo), and an explicit transaction ends
  // with it.
  if (program.connection && pager) {
    TRY_VOID(rollback_transaction(*program.connection, *pager));
  } else if (pager) {
    pager->clear_page_cache();
  }
  std::string text;
  if (err_code == 1299) text = not_null_text + description + " (19)";
  else if (err_code == 1555) text = "UNIQUE constraint failed: " + description + " (19)";
  else text = "undocumented halt error code " + description;
  return fail(QuernError(QuernError::Constraint, std::move(text)));
}

Connection& connection_of(const Program& program) {
  if (!program.connection) throw InternalFault("transaction instruction in a program without a connection");
  return *program.connection;
}

}  // namespace

QUERN_OP(op_transaction) {
  const auto& i = expect<insn::Transaction>(insn);
  if (program.header && program.header->lock()->schema_cookie != i.schema_cookie)
    return fail(QuernError(QuernError::SchemaChanged));
  if (!program.connection) return advance(state);
  Connection& conn = *program.connection;
  if (i.write && conn.read_only) return fail(QuernError(QuernError::ReadOnly));
  if (i.write) {
    if (TRY(begin_write(conn, *pager)) == TxStatus::Busy) return InsnFunctionStepResult::Busy;
  } else if (conn.transaction_state == ConnectionTxState::None) {
    if (TRY(pager->wal()->begin_read_tx()) == TxStatus::Busy) return InsnFunctionStepResult::Busy;
    conn.transaction_state = ConnectionTxState::Read;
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
  conn.auto_commit = i.auto_commit;
  return commit(program, state, pager, mv_store);
}

QUERN_OP(op_savepoint) {
  const auto& i = expect<insn::Savepoint>(insn);
  if (state.commit_state == CommitState::Committing) return commit(program, state, pager, mv_store);
  Connection& conn = connection_of(program);
  switch (i.op) {
    case SavepointOp::Begin:
      if (!conn.auto_commit) {
        TRY_VOID(pager->open_savepoint(i.name, false));
      } else {
        if (TRY(begin_write(conn, *pager)) == TxStatus::Busy) return InsnFunctionStepResult::Busy;
        conn.auto_commit = false;
        TRY_VOID(pager->open_savepoint(i.name, true));
      }
      return advance(state);
    case SavepointOp::Release: {
      const bool began_transaction = TRY(pager->release_savepoint(i.name));
      if (!began_transaction) return InsnFunctionStepResult::Done;
      conn.auto_commit = true;
      return commit(program, state, pager, mv_store);
    }
    case SavepointOp::RollbackTo:
      TRY_VOID(pager->rollback_to_savepoint(i.name));
      return advance(state);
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
  return halt_with(state, program, pager, mv_store, i.err_code, i.description, "NOTNULL constraint failed: ");
}

QUERN_OP(op_halt_if_null) {
  const auto& i = expect<insn::HaltIfNull>(insn);
  if (!state.value(i.target_reg).is_null()) return advance(state);
  return halt_with(state, program, pager, mv_store, i.err_code, i.description, "NOT NULL constraint failed: ");
}

}  // namespace execute
}  // namespace quern_core::vdbe
