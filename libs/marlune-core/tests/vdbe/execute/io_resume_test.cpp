// Programs over a database whose page reads complete only when the I/O
// back-end runs: every cursor instruction must answer IO without losing its
// progress and finish when stepped again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "../vdbe_fixture.hpp"
#include "quern_core/io/memory.hpp"
#include "quern_core/schema/index.hpp"
#include "quern_core/schema/table.hpp"

namespace quern_core::vdbe {
namespace {

using quern_core::testing::Bytes;
using quern_core::testing::TreeImage;
using testing::at;
using testing::index_slot;
using testing::run;
using testing::table_slot;

// An in-memory back-end whose file reads, once `slow` is set, wait for the
// next run_once.
class SlowIO : public MemoryIO {
 public:
  // Defined after SlowFile, since it creates one and needs the complete type.
  QuernResult<FileRef> open_file(std::string_view path, int flags, bool direct) override;
  // Runs the queued operations in the order they were asked for. The queue is swapped out first,
  // so an operation queued by a completion neither disturbs this loop nor runs before the next
  // call.
  QuernResult<void> run_once() override {
    std::vector<std::function<void()>> due;
    due.swap(pending);
    for (auto& f : due) f();
    return MemoryIO::run_once();
  }
  // File operations that were accepted but not yet carried out.
  std::vector<std::function<void()>> pending;
  // Stays false while a database is set up, so that reads finish at once; set to true afterwards.
  bool slow = false;
};

// Wraps a MemoryFile. While io_.slow is set, reads, writes and syncs are queued and report success
// at once, and the caller learns of the end through the completion. Locks, size and truncate go
// straight through.
class SlowFile : public File {
 public:
  // Keeps only a reference to io, so the back-end has to outlive each file made from it.
  SlowFile(std::shared_ptr<MemoryFile> inner, SlowIO& io) : inner_(std::move(inner)), io_(io) {}
  QuernResult<void> lock_file(bool exclusive) override { return inner_->lock_file(exclusive); }
  QuernResult<void> unlock_file() override { return inner_->unlock_file(); }
  QuernResult<void> pread(std::size_t pos, CompletionRef c) override {
    if (!io_.slow) return inner_->pread(pos, std::move(c));
    // The lambda holds its own references to the file and the completion, so the read can still
    // run if this SlowFile is gone by then. Its result is dropped, as the caller has already
    // returned.
    io_.pending.push_back([inner = inner_, pos, c] { (void)inner->pread(pos, c); });
    return {};
  }
  QuernResult<void> pwrite(std::size_t pos, BufferRef b, CompletionRef c) override {
    if (!io_.slow) return inner_->pwrite(pos, std::move(b), std::move(c));
    // The buffer is captured too and stays alive until the write has run.
    io_.pending.push_back([inner = inner_, pos, b, c] { (void)inner->pwrite(pos, b, c); });
    return {};
  }
  QuernResult<void> sync(CompletionRef c) override {
    if (!io_.slow) return inner_->sync(std::move(c));
    // Goes into the same queue as the writes, so a sync runs after the writes queued before it.
    io_.pending.push_back([inner = inner_, c] { (void)inner->sync(c); });
    return {};
  }
  // Writes still in the queue have not reached the inner file and do not count here.
  QuernResult<std::uint64_t> size() const override { return inner_->size(); }
  QuernResult<void> truncate(std::size_t len, CompletionRef c) override { return inner_->truncate(len, std::move(c)); }

 private:
  std::shared_ptr<MemoryFile> inner_;
  SlowIO& io_;
};

QuernResult<FileRef> SlowIO::open_file(std::string_view path, int flags, bool direct) {
  // TRY hands an error from the base class straight back to the caller.
  FileRef f = TRY(MemoryIO::open_file(path, flags, direct));
  // The static cast relies on MemoryIO opening nothing but MemoryFile objects. Files opened by
  // path, such as the log, are wrapped here and so wait as well.
  return FileRef(std::make_shared<SlowFile>(std::static_pointer_cast<MemoryFile>(f), *this));
}

Value text(const std::string& s) { return Value::build_text(s); }
std::string name(std::int64_t id) { return "r" + std::to_string(id); }

// Table t(id, name) on page 2 with rowids 1..30 on three leaves; index
// i(name) on page 6 with one leaf of (name, rowid).
struct SlowDb {
  // Declared first and therefore destroyed last, after db, whose files refer to it.
  std::shared_ptr<SlowIO> io = std::make_shared<SlowIO>();
  quern_core::testing::OpenDb db;
  ConnectionRef conn = std::make_shared<Connection>();
  std::shared_ptr<BTreeTable> table;
  std::shared_ptr<Index> index;

  // Builds the file image by hand, then opens pager and log over it piece by piece, and turns on
  // the waiting at the very end.
  SlowDb() {
    TreeImage img;
    // The root's page is reserved before the leaves are added, which puts it on page 2 although
    // its content needs their page numbers.
    const std::uint32_t root = img.reserve();
    std::vector<std::uint32_t> leaves;
    // The leaves hold rowids 1..10, 11..20 and 21..30.
    for (int l = 0; l < 3; ++l) leaves.push_back(img.add(quern_core::testing::rows_leaf(512, 10 * l + 1, 10 * l + 10)));
    // Each interior cell carries the largest rowid of its child, 10 and 20; rowids above 20 are
    // reached through the right-most pointer, leaves[2].
    img.set(root, quern_core::testing::btree_page(512, 0, 5,
                                                  {quern_core::testing::table_interior_cell(leaves[0], 10),
                                                   quern_core::testing::table_interior_cell(leaves[1], 20)},
                                                  leaves[2]));
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 1; id <= 30; ++id) ids.push_back(id);
    // Index entries must lie in key order, and these keys are text: r1, r10, r11 and so on up to
    // r19, then r2. In rowid order the seeks would go wrong.
    std::sort(ids.begin(), ids.end(), [](auto a, auto b) { return name(a) < name(b); });
    std::vector<Bytes> cells;
    for (std::int64_t id : ids)
      cells.push_back(quern_core::testing::index_leaf_cell(
          quern_core::testing::record_bytes({text(name(id)), Value::from_i64(id)})));
    const std::uint32_t index_root = img.leaf(10, cells);
    // The tests name page 6 directly, so the layout is checked here. It is EXPECT because ASSERT
    // cannot be used in a constructor.
    EXPECT_EQ(index_root, 6u);

    db.io = io;
    auto file = std::make_shared<SlowFile>(MemoryFile::from_bytes(img.bytes()), *io);
    db.storage = std::make_shared<DatabaseFile>(file);
    // Reads the header page, which works without run_once only because slow is still false. The
    // result is used unchecked.
    db.header = *Pager::begin_open(db.storage);
    const std::uint32_t page_size = db.header->lock()->page_size_bytes();
    db.wal_shared = *WalFileShared::open_shared_inner(io, "slow.db-wal", page_size, false);
    db.pool = std::make_shared<BufferPool>(page_size);
    db.wal = std::make_shared<WalFile>(io, page_size, db.wal_shared, db.pool);
    db.pager = Pager::finish_open(db.header, db.storage, db.wal, io, make_page_cache(100), db.pool);
    conn->pager = db.pager;
    conn->io = io;
    table = std::make_shared<BTreeTable>(*BTreeTable::from_sql("CREATE TABLE t(id INTEGER, name TEXT)", 2));
    index = std::make_shared<Index>(*Index::from_sql("CREATE INDEX i ON t(name)", 6, *table));
    conn->schema->schema.add_btree_table(table);
    conn->schema->schema.add_index(index);
    // Has to stay last: nothing above calls run_once, so an operation queued there would never
    // finish.
    io->slow = true;
  }

  // Gives the program 8 registers and ties it to this database's connection and header.
  Program program(std::vector<Insn> insns, std::vector<CursorTableEntry> cursors) {
    Program p = testing::program_of(std::move(insns), 8, std::move(cursors));
    p.connection = conn;
    p.header = db.header;
    return p;
  }
};

TEST(VdbeIoResume, ScansSeeksAndCountsFinishAfterWaits) {
  SlowDb s;
  // Scans backwards from the last row. Last goes to Halt if the table is empty, and Prev returns
  // to RowId at 3 while there is a row before the current one.
  Program scan = s.program({insn::Transaction{false, 0}, insn::OpenRead{0, 2}, insn::Last{0, at(8)},
                            insn::RowId{0, 1}, insn::Column{0, 1, 2, std::nullopt}, insn::ResultRow{1, 2},
                            insn::Prev{0, at(3)}, insn::Noop{}, insn::Halt{}},
                           {table_slot()});
  auto out = run(scan, s.db.pager);
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_GT(out.io_waits, 0);
  ASSERT_EQ(out.rows.size(), 30u);
  EXPECT_EQ(out.rows[0], (std::vector<Value>{Value::from_i64(30), text("r30")}));
  EXPECT_EQ(out.rows[29], (std::vector<Value>{Value::from_i64(1), text("r1")}));

  // A second database starts without the pages the scan has already read; on the first one the
  // seeks might find them cached and never wait.
  SlowDb fresh;
  // Rowid 17 is on the second leaf and 25 on the third, and Count has to visit the whole tree
  // between the two seeks. A seek that misses its row jumps to Halt, and no row would come out.
  Program seeks = fresh.program({insn::OpenRead{0, 2}, insn::Integer{17, 1}, insn::SeekRowid{0, 1, at(8)},
                                 insn::Column{0, 1, 2, std::nullopt}, insn::Count{0, 3, true}, insn::Integer{25, 4},
                                 insn::NotExists{0, 4, at(8)}, insn::ResultRow{2, 2}, insn::Halt{}},
                                {table_slot()});
  out = run(seeks, fresh.db.pager);
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_GT(out.io_waits, 0);
  ASSERT_EQ(out.rows.size(), 1u);
  // ResultRow takes registers 2 and 3, the name read at rowid 17 and the count of 30.
  EXPECT_EQ(out.rows[0], (std::vector<Value>{text("r17"), Value::from_i64(30)}));
}

// The index scan defers its table seeks; each Column resolves one, and a
// resolution that has to wait is taken up again on the next step.
TEST(VdbeIoResume, DeferredSeeksSurviveWaits) {
  SlowDb s;
  Program p = s.program(
      {
          insn::OpenRead{0, 2},                  // 0 table
          insn::OpenRead{1, 6},                  // 1 index
          insn::String8{"r25", 1},               // 2
          insn::SeekGE{true, 1, 1, 1, at(10), false},  // 3
          insn::DeferredSeek{1, 0},              // 4
          insn::Column{0, 0, 2, std::nullopt},   // 5 seeks the table
          insn::Column{1, 0, 3, std::nullopt},   // 6
          insn::ResultRow{2, 2},                 // 7
          insn::Next{1, at(4)},                  // 8
          insn::Noop{},                          // 9
          insn::Halt{},                          // 10
      },
      {table_slot(), index_slot(s.index)});
  // The state is made by hand with room for the two cursors.
  ProgramState st(p.register_count, 2);
  auto out = run(p, st, s.db.pager);
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_GT(out.io_waits, 0);
  // In text order: r25 .. r29, r3, r30, r4 .. r9.
  ASSERT_EQ(out.rows.size(), 13u);
  // The id comes from the table and the name from the index. They agree only if the table cursor
  // was moved for this very entry and not left on an earlier row.
  for (const auto& row : out.rows) EXPECT_EQ(text(name(row[0].as_integer())), row[1]);
  EXPECT_EQ(out.rows[0][0], Value::from_i64(25));
  // Index order is text order, so "r3" comes after "r29" and right before "r30".
  EXPECT_EQ(out.rows[5][0], Value::from_i64(3));
  EXPECT_EQ(out.rows[6][0], Value::from_i64(30));
}

// Stands in for an INSERT: appends row 31 to the table on page 2.
QuernResult<InsnFunctionStepResult> insert_row_31(const Program& p, ProgramState& s, const Insn&,
                                                  const std::shared_ptr<Pager>& pager, MvStore*) {
  // The cursor lives only during this call, so the function must not return IO: the progress of
  // the insert would be lost. It waits in the loop below instead.
  BTreeCursor c(pager, 2);
  // The key only points to the record, so rec has to live until the insert is done.
  const ImmutableRecord rec = ImmutableRecord::from_values(std::vector<Value>{Value::from_i64(31), text("r31")});
  for (;;) {
    // Called with the same key until it reports done; each further call goes on with the insert
    // the cursor has begun.
    auto r = c.insert(BTreeKey::table(31, &rec), false);
    if (!r) return fail(r.error());
    if (r->is_done()) break;
    if (auto io = pager->io()->run_once(); !io) return fail(io.error());
  }
  // Counts the row by hand, since no Insert instruction runs to do it.
  p.change_count += 1;
  s.pc += 1;
  return InsnFunctionStepResult::Step;
}

// The commit at Halt waits for its log writes; Halt runs again and finishes
// the commit it started.
TEST(VdbeIoResume, CommitResumesAfterWaits) {
  SlowDb s;
  Program p = s.program({insn::Transaction{true, 0}, insn::Noop{}, insn::Halt{}}, {});
  // Swaps the handler of the Noop at 1, so that stepping the program runs insert_row_31 there.
  p.instructions[1].second = &insert_row_31;
  // Lets the finished statement pass its change count on to the connection, where it is checked
  // below.
  p.counts_changes = true;
  ProgramState st(p.register_count);
  bool saw_committing = false;
  std::optional<StepResult> end;
  // Steps by hand to see the state between two steps. The limit turns a commit that never finishes
  // into a failed test and not an endless loop.
  for (int n = 0; n < 1000 && !end; ++n) {
    auto r = p.step(st, nullptr, s.db.pager);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    if (*r == StepResult::IO) {
      // While the commit waits, pc has to stay on Halt at 2; with pc moved on, the next step could
      // not take the commit up again.
      saw_committing |= st.pc == 2 && st.commit_state == CommitState::Committing;
      ASSERT_TRUE(s.io->run_once().has_value());
      continue;
    }
    end = *r;
  }
  EXPECT_EQ(end, StepResult::Done);
  EXPECT_TRUE(saw_committing);
  EXPECT_EQ(st.commit_state, CommitState::Ready);
  EXPECT_EQ(s.conn->transaction_state, ConnectionTxState::None);
  // One inserted row is counted once, however often Halt was run.
  EXPECT_EQ(s.conn->changes, 1);

  // A new statement reads the table after the commit and finds the 30 first rows and row 31.
  Program count = s.program({insn::Transaction{false, 0}, insn::OpenRead{0, 2}, insn::Count{0, 1, true},
                             insn::ResultRow{1, 1}, insn::Halt{}},
                            {table_slot()});
  auto out = run(count, s.db.pager);
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.rows.at(0).at(0), Value::from_i64(31));
}

TEST(VdbeIoResume, EphemeralAndIndexOpensDoNotWait) {
  SlowDb s;
  // Cursor 0 is opened as an ephemeral table and not read, while cursor 1 goes to the first index
  // entry. IdxRowId takes the rowid stored at the end of that entry, so the table is not opened at
  // all.
  Program p = s.program({insn::OpenEphemeral{0, true}, insn::OpenRead{1, 6}, insn::Rewind{1, at(5)},
                         insn::IdxRowId{1, 1}, insn::ResultRow{1, 1}, insn::Halt{}},
                        {table_slot(), index_slot(s.index)});
  auto out = run(p, s.db.pager);
  ASSERT_FALSE(out.error) << out.error->message();
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(out.rows[0][0], Value::from_i64(1));  // 'r1' sorts first
}

}  // namespace
}  // namespace quern_core::vdbe
