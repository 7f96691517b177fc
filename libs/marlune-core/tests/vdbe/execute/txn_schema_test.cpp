// Read and write transactions, BEGIN / COMMIT / ROLLBACK, savepoints,
// checkpoints and halting with an error.
#include <gtest/gtest.h>

#include "../vdbe_fixture.hpp"

namespace quern_core::vdbe {
namespace {

using testing::at;
using testing::Db;
using testing::Exec;
using testing::run;
using testing::table_slot;

// A second connection on the same database: its own pager and log handle
// over the shared log state.
struct SecondConnection {
  PagerRef pager;
  ConnectionRef conn = std::make_shared<Connection>();
  // Header, storage, I/O, buffer pool and shared log state all come from db, while the WalFile
  // handle, the page cache and the connection are new. Cached pages and transaction state are
  // therefore kept apart, and a commit by one side reaches the other only through what they share.
  explicit SecondConnection(Db& db) {
    // Taking the page size from the database header keeps both log handles on the same size.
    const std::uint32_t page_size = db.db.header->lock()->page_size_bytes();
    auto wal = std::make_shared<WalFile>(db.db.io, page_size, db.db.wal_shared, db.db.pool);
    pager = Pager::finish_open(db.db.header, db.db.storage, wal, db.db.io,
                               make_page_cache(Pager::kDefaultCacheCapacity), db.db.pool);
    conn->pager = pager;
    conn->io = db.db.io;
    conn->schema = db.conn->schema;
  }
  Program program(Db& db, std::vector<Insn> insns, std::vector<CursorTableEntry> cursors = {}) {
    Program p = db.program(std::move(insns), 8, std::move(cursors));
    p.connection = conn;
    return p;
  }
};

// The root page the row-writing handler below writes to.
std::size_t g_write_root = 0;

// Stands in for an INSERT: writes row 1 (or the next free rowid) of the
// table at g_write_root and counts it.
QuernResult<InsnFunctionStepResult> insert_row(const Program& p, ProgramState& s, const Insn&,
                                               const std::shared_ptr<Pager>& pager, MvStore*) {
  // The cursor works on the pager handed to the handler, so the row lands in the transaction of
  // whichever connection runs the program.
  BTreeCursor c(pager, g_write_root);
  auto counted = testing::drive_cursor([&] { return c.count(); });
  if (!counted) return fail(counted.error());
  // Count plus one is a free rowid only while the table holds rows 1 to n without gaps: an empty
  // table gives 1, a table with one row gives 2. A test that deleted rows from the middle could
  // hit a taken rowid.
  const auto rowid = static_cast<std::int64_t>(counted->value()) + 1;
  const ImmutableRecord rec = ImmutableRecord::from_values(std::vector<Value>{Value::from_i64(rowid)});
  // The key is given the address of rec, so rec has to stay alive until the insert has finished.
  auto r = testing::drive_cursor([&] { return c.insert(BTreeKey::table(rowid, &rec), false); });
  if (!r) return fail(r.error());
  p.change_count += 1;
  // The handler moves the program counter itself; left at this instruction, the program would not
  // go on to Halt.
  s.pc += 1;
  return InsnFunctionStepResult::Step;
}

// Builds a normal write program whose middle Noop keeps its place but has its handler swapped for
// insert_row. The table is read from g_write_root when the program runs, not when it is built, so
// that global must be set before each run. The caller must also pass the pager that belongs to
// conn, because run takes it separately.
Program write_one(Db& db, const ConnectionRef& conn) {
  Program p = db.program({insn::Transaction{true, 0}, insn::Noop{}, insn::Halt{}});
  p.instructions[1].second = &insert_row;
  p.connection = conn;
  // Lets the change counted by insert_row show up in the connection's changes and total_changes,
  // which the tests read after Halt.
  p.counts_changes = true;
  return p;
}

// Throws instead of asserting, because gtest's ASSERT macros need a function that returns void.
// The scan's connection and the pager must belong together.
std::size_t count_rows(Db& db, const Program& scan, const PagerRef& pager) {
  auto out = run(scan, pager);
  if (out.error) throw std::runtime_error(out.error->message());
  return static_cast<std::size_t>(out.rows.at(0).at(0).as_integer());
}

// Opens cursor 0 on root inside a read transaction, puts the row count in register 1 and returns
// it as a row of one column. The single table_slot is the entry for cursor 0.
Program count_program(Db& db, std::size_t root) {
  return db.program({insn::Transaction{false, 0}, insn::OpenRead{0, root}, insn::Count{0, 1, true},
                     insn::ResultRow{1, 1}, insn::Halt{}},
                    4, {table_slot()});
}

TEST(VdbeTxn, AutoCommitWriteCommitsAtHalt) {
  Db db;
  g_write_root = db.table({});
  // The connection is still in auto-commit mode, so Halt alone has to commit the row and end the
  // transaction.
  Program w = write_one(db, db.conn);
  auto out = run(w, db.pager());
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.end, StepResult::Done);
  EXPECT_EQ(db.conn->transaction_state, ConnectionTxState::None);
  EXPECT_EQ(db.conn->changes, 1);
  EXPECT_EQ(db.conn->total_changes, 1);
  // Another connection sees the committed row.
  SecondConnection other(db);
  Program scan = count_program(db, g_write_root);
  // Both the program's connection and the pager are switched; otherwise the read would be tracked
  // on db.conn and the last check would prove nothing.
  scan.connection = other.conn;
  EXPECT_EQ(count_rows(db, scan, other.pager), 1u);
  EXPECT_EQ(other.conn->transaction_state, ConnectionTxState::None);
}

TEST(VdbeTxn, ExplicitTransactions) {
  Db db;
  g_write_root = db.table({});
  // Commit the empty table first, so that ROLLBACK keeps it.
  ASSERT_EQ(run(db.program({insn::Transaction{true, 0}, insn::Halt{}}), db.pager()).end, StepResult::Done);
  auto step_all = [&](const Program& p) { return run(p, db.pager()); };
  // The first flag is the auto-commit mode to switch to, the second asks for a rollback: {false,
  // false} is BEGIN, {true, false} COMMIT and {true, true} ROLLBACK.
  Program begin = db.program({insn::AutoCommit{false, false}, insn::Halt{}});
  Program commit = db.program({insn::AutoCommit{true, false}, insn::Halt{}});
  Program rollback = db.program({insn::AutoCommit{true, true}, insn::Halt{}});

  // With auto-commit still on there is nothing to end, so both programs must fail, each with its
  // own message.
  EXPECT_EQ(step_all(commit).error->message(), "Transaction error: cannot commit - no transaction is active");
  EXPECT_EQ(step_all(rollback).error->message(), "Transaction error: cannot rollback - no transaction is active");
  ASSERT_EQ(step_all(begin).end, StepResult::Done);
  EXPECT_FALSE(db.conn->auto_commit);
  EXPECT_EQ(step_all(begin).error->message(),
            "Transaction error: cannot start a transaction within a transaction");

  // Inside the transaction a write keeps its locks and counts its change.
  Program w = write_one(db, db.conn);
  // Auto-commit is off here, so the Halt of this program ends the statement but leaves the
  // transaction open.
  ASSERT_EQ(step_all(w).end, StepResult::Done);
  EXPECT_EQ(db.conn->transaction_state, ConnectionTxState::Write);
  EXPECT_EQ(db.conn->changes, 1);

  // ROLLBACK drops the row and releases the locks: another connection can
  // write now.
  ASSERT_EQ(step_all(rollback).end, StepResult::Done);
  EXPECT_TRUE(db.conn->auto_commit);
  EXPECT_EQ(db.conn->transaction_state, ConnectionTxState::None);
  SecondConnection other(db);
  Program w2 = write_one(db, other.conn);
  auto out = run(w2, other.pager);
  ASSERT_FALSE(out.error) << out.error->message();
  // Only the row from w2 is left. Had the rollback kept the first row, w2 would have added rowid 2
  // and the count would be 2.
  EXPECT_EQ(count_rows(db, count_program(db, g_write_root), db.pager()), 1u);

  // BEGIN; write; COMMIT.
  ASSERT_EQ(step_all(begin).end, StepResult::Done);
  // The table already holds the other connection's row, so this insert takes rowid 2, and after
  // COMMIT the other side counts 2.
  ASSERT_EQ(step_all(w).end, StepResult::Done);
  ASSERT_EQ(step_all(commit).end, StepResult::Done);
  EXPECT_EQ(db.conn->transaction_state, ConnectionTxState::None);
  Program scan = count_program(db, g_write_root);
  scan.connection = other.conn;
  EXPECT_EQ(count_rows(db, scan, other.pager), 2u);
}

TEST(VdbeTxn, WriteLockHeldElsewhereIsBusy) {
  Db db;
  g_write_root = db.table({});
  Program begin = db.program({insn::AutoCommit{false, false}, insn::Halt{}});
  ASSERT_EQ(run(begin, db.pager()).end, StepResult::Done);
  // The transaction opened by BEGIN outlives this program, so db.conn goes on holding the write
  // lock during the attempts below.
  ASSERT_EQ(run(write_one(db, db.conn), db.pager()).end, StepResult::Done);

  SecondConnection other(db);
  Program w = write_one(db, other.conn);
  // One state serves the busy attempts and the final run, which shows that a busy program can be
  // resumed without a reset.
  ProgramState s(w.register_count);
  // Adds up the readers over the read-lock slots of the shared log state, so it sees the locks of
  // both connections.
  const auto readers = [&] {
    std::uint32_t n = 0;
    for (const QuernRwLock& l : db.db.wal_shared->read_locks) n += l.nreads();
    return n;
  };
  // The first connection's open transaction may hold read locks of its own, so the attempts are
  // compared with this starting value and not with zero.
  const std::uint32_t held_by_first = readers();
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Stepping by hand lets the test look at the state after each Busy result.
    auto r = w.step(s, nullptr, other.pager);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, StepResult::Busy);
    // The counter stays on Transaction, so the next step tries for the lock again instead of
    // running the insert without it.
    EXPECT_EQ(s.pc, 0u);
    EXPECT_EQ(other.conn->transaction_state, ConnectionTxState::None);
    // No read lock is left behind by a busy attempt.
    EXPECT_EQ(readers(), held_by_first);
  }
  // COMMIT frees the write lock, and the same state can then run to its end.
  ASSERT_EQ(run(db.program({insn::AutoCommit{true, false}, insn::Halt{}}), db.pager()).end, StepResult::Done);
  auto out = run(w, s, other.pager);
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.end, StepResult::Done);
  EXPECT_EQ(readers(), 0u);
}

TEST(VdbeTxn, Savepoints) {
  Db db;
  // Each operation runs as a program of its own, so the savepoint stack has to live on beyond a
  // single program.
  auto sp = [&](SavepointOp op, const char* name) {
    return run(db.program({insn::Savepoint{op, name}, insn::Halt{}}), db.pager());
  };
  // A savepoint opened outside a transaction starts one: auto-commit goes off and the state
  // becomes Write without any Transaction instruction.
  ASSERT_EQ(sp(SavepointOp::Begin, "a").end, StepResult::Done);
  EXPECT_FALSE(db.conn->auto_commit);
  EXPECT_EQ(db.conn->transaction_state, ConnectionTxState::Write);
  ASSERT_EQ(sp(SavepointOp::Begin, "b").end, StepResult::Done);
  // Releasing the inner one ends its program without committing.
  ASSERT_EQ(sp(SavepointOp::Release, "b").end, StepResult::Done);
  EXPECT_EQ(db.conn->transaction_state, ConnectionTxState::Write);
  // The failed release must leave the open transaction usable, as the next two operations still
  // need savepoint a.
  EXPECT_EQ(sp(SavepointOp::Release, "zz").error->message(), "Parse error: no such savepoint: zz");
  // "A" finds "a", so names match without regard to case. Rolling back to a savepoint keeps it
  // open, which is why it can still be released below.
  ASSERT_EQ(sp(SavepointOp::RollbackTo, "A").end, StepResult::Done);
  // Releasing the outermost commits.
  ASSERT_EQ(sp(SavepointOp::Release, "a").end, StepResult::Done);
  EXPECT_TRUE(db.conn->auto_commit);
  EXPECT_EQ(db.conn->transaction_state, ConnectionTxState::None);
}

TEST(VdbeTxn, ReadOnlyDatabasesRefuseWrites) {
  Db db;
  db.conn->read_only = true;
  // The refusal comes from the Transaction instruction when it asks to write; the same program
  // asking only to read runs to its end.
  auto out = run(db.program({insn::Transaction{true, 0}, insn::Halt{}}), db.pager());
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "Database Connection is read-only");
  EXPECT_EQ(run(db.program({insn::Transaction{false, 0}, insn::Halt{}}), db.pager()).end, StepResult::Done);
}

TEST(VdbeTxn, HaltWithAnErrorCode) {
  struct Case {
    Insn halt;
    const char* message;
  };
  // Codes 1555 and 1299 choose a constraint text that ends in (19), while 7 falls through to the
  // generic message. In the last row register 1 was never set, so it is null and HaltIfNull stops
  // the program.
  const Case cases[] = {
      {insn::Halt{1555, "t.a"}, "Runtime error: UNIQUE constraint failed: t.a (19)"},
      {insn::Halt{1299, "t.b"}, "Runtime error: NOTNULL constraint failed: t.b (19)"},
      {insn::Halt{7, "oops"}, "Runtime error: undocumented halt error code oops"},
      {insn::HaltIfNull{1, "t.c", 1299}, "Runtime error: NOT NULL constraint failed: t.c (19)"},
  };
  for (const Case& c : cases) {
    Db db;
    auto out = run(db.program({c.halt}), db.pager());
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->message(), c.message);
    EXPECT_EQ(out.error->kind(), QuernError::Constraint);
  }
  Db db;
  // The opposite case: register 1 holds 0, which is not null, so execution passes HaltIfNull and
  // returns the row with 5.
  Program p = db.program({insn::Integer{0, 1}, insn::HaltIfNull{1, "t.c", 1299}, insn::Integer{5, 2},
                          insn::ResultRow{2, 1}, insn::Halt{}});
  auto out = run(p, db.pager());
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.rows.size(), 1u);
}

// A statement that fails after writing leaves nothing behind and releases
// its locks; inside BEGIN only the statement is undone and the transaction
// goes on with its earlier work.
TEST(VdbeTxn, AFailedStatementRollsItsTransactionBack) {
  Db db;
  g_write_root = db.table({});
  ASSERT_EQ(run(db.program({insn::Transaction{true, 0}, insn::Halt{}}), db.pager()).end, StepResult::Done);
  // The insert runs before the failing Halt, so there is a written row to undo.
  Program failing = db.program({insn::Transaction{true, 0}, insn::Noop{}, insn::Halt{1555, "t.a"}});
  failing.instructions[1].second = &insert_row;
  auto out = run(failing, db.pager());
  ASSERT_TRUE(out.error);
  EXPECT_EQ(db.conn->transaction_state, ConnectionTxState::None);
  EXPECT_EQ(count_rows(db, count_program(db, g_write_root), db.pager()), 0u);
  SecondConnection other(db);
  ASSERT_EQ(run(write_one(db, other.conn), other.pager).end, StepResult::Done);  // the write lock is free

  ASSERT_EQ(run(db.program({insn::AutoCommit{false, false}, insn::Halt{}}), db.pager()).end, StepResult::Done);
  ASSERT_EQ(run(write_one(db, db.conn), db.pager()).end, StepResult::Done);
  ASSERT_TRUE(run(failing, db.pager()).error);
  EXPECT_FALSE(db.conn->auto_commit);
  EXPECT_EQ(db.conn->transaction_state, ConnectionTxState::Write);
  // One row came from the other connection and one from the write after BEGIN. The failing
  // statement's third row is gone, and the earlier two stay.
  EXPECT_EQ(count_rows(db, count_program(db, g_write_root), db.pager()), 2u);
  EXPECT_EQ(run(db.program({insn::AutoCommit{true, false}, insn::Halt{}}), db.pager()).end, StepResult::Done);
  EXPECT_EQ(db.conn->transaction_state, ConnectionTxState::None);
  EXPECT_EQ(count_rows(db, count_program(db, g_write_root), db.pager()), 2u);
}

TEST(VdbeTxn, CheckpointReportsItsCounts) {
  Db db;
  g_write_root = db.table({});
  // A committed write puts something in the log, so the second count below can be greater than
  // zero.
  ASSERT_EQ(run(write_one(db, db.conn), db.pager()).end, StepResult::Done);
  // Checkpoint fills three registers starting at register 1, and ResultRow returns them together.
  Program p = db.program({insn::Checkpoint{0, CheckpointMode::Passive, 1}, insn::ResultRow{1, 3}, insn::Halt{}});
  auto out = run(p, db.pager());
  ASSERT_FALSE(out.error) << out.error->message();
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(out.rows[0][0], Value::from_i64(0));
  EXPECT_GT(out.rows[0][1].as_integer(), 0);
  // No other connection is open to hold the checkpoint back, so the last two counts must agree.
  EXPECT_EQ(out.rows[0][1], out.rows[0][2]);
}

}  // namespace
}  // namespace quern_core::vdbe
