// The write-ahead log: file format, shared state, transactions, frames and
// checkpoints.
#include "quern_core/storage/wal.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "storage_fixture.hpp"

namespace quern_core {
namespace {

using testing::Bytes;
using testing::DiagCapture;
using testing::get32;
using testing::put32;

// A back-end whose files outlive their handles, keyed by path, so that an
// existing log can be opened again.
class KeepingIO : public MemoryIO {
 public:
  // The open flags are ignored: an unknown path gets an empty file, and a known path gets the same
  // MemoryFile object again. The map holds its own reference, so the bytes survive after a Log and
  // its shared state are gone.
  QuernResult<FileRef> open_file(std::string_view path, int, bool) override {
    auto& f = files[std::string(path)];
    if (!f) f = std::make_shared<MemoryFile>();
    return FileRef(f);
  }
  std::map<std::string, std::shared_ptr<MemoryFile>> files;
};

// Takes a copy of the whole file as it stands now, so later writes to the file do not change the
// result. The buffer is read as soon as pread returns, which relies on the in-memory file
// completing the read within the call.
Bytes file_bytes(File& f) {
  BufferRef buf = Buffer::allocate(static_cast<std::size_t>(*f.size()), nullptr);
  EXPECT_TRUE(f.pread(0, Completion::read(buf, nullptr)).has_value());
  return Bytes(buf->as_slice().begin(), buf->as_slice().end());
}

// Empties the file first, so that an image shorter than the present contents leaves no old tail
// behind it. A failed ASSERT only leaves this helper; the calling test goes on.
void set_file_bytes(MemoryFile& f, const Bytes& b) {
  ASSERT_TRUE(f.truncate(0, Completion::sync(nullptr)).has_value());
  ASSERT_TRUE(f.pwrite(0, Buffer::make(b, nullptr), Completion::write(nullptr)).has_value());
}

// Fills the whole page with one value, so that a single byte read back tells which append it came
// from. The size has to be the page size of the log the page goes to: 512 for a default Log, 4096
// for a DbLog.
PageRef page_with(std::size_t id, std::uint8_t fill, std::size_t size = 512) {
  PageRef p = allocate_page(id, std::make_shared<BufferPool>(size), 0);
  auto bytes = p->get_contents().as_ptr();
  std::fill(bytes.begin(), bytes.end(), fill);
  return p;
}

// Copies the frame list while the index is locked, so the caller holds no lock afterwards. A page
// without an entry and a page with an empty list both give an empty vector.
std::vector<std::uint64_t> frames_of(const WalFileShared& s, std::uint64_t page) {
  auto index = s.frame_cache->lock();
  auto it = index->find(page);
  return it == index->end() ? std::vector<std::uint64_t>{} : it->second;
}

struct Log {
  // The shared state has to be opened before the WalFile that is built on it, hence the
  // assignments in the body. Two Logs over one KeepingIO open the same file, since the path is
  // fixed; over the default MemoryIO a Log starts with a new log.
  explicit Log(std::shared_ptr<IO> back_end = std::make_shared<MemoryIO>(), std::uint32_t page_size = 512)
      : io(std::move(back_end)), pool(std::make_shared<BufferPool>(page_size)) {
    shared = *WalFileShared::open_shared_inner(io, "db-wal", page_size, false);
    wal = std::make_shared<WalFile>(io, page_size, shared, pool);
  }
  // Frames are numbered from 1 in the order of these calls. The page takes its size from the pool,
  // so it fits the log whatever page size the Log was made with.
  void append(std::size_t page, std::uint8_t fill = 0) {
    ASSERT_TRUE(wal->append_frame(page_with(page, fill, pool->page_size()), 10, writes).has_value());
  }
  IORef io;
  BufferPoolRef pool;
  WalFileSharedRef shared;
  std::shared_ptr<WalFile> wal;
  InFlightCounter writes = std::make_shared<std::size_t>(0);
};

TEST(WalFormat, ChecksumWordOrder) {
  const Bytes data{0, 0, 0, 1, 0, 0, 0, 2};
  // The bytes are taken as pairs of 32-bit words: the first sum adds word one and the second sum,
  // then the second adds word two and the new first sum. Big-endian words 1 and 2 give 0+1+0 = 1
  // and 0+2+1 = 3. Read little-endian, the same bytes are 0x01000000 and 0x02000000.
  EXPECT_EQ(wal_checksum(data, true, {0, 0}), (WalChecksum{1, 3}));
  EXPECT_EQ(wal_checksum(data, false, {0, 0}), (WalChecksum{0x01000000, 0x03000000}));
  // The sums continue from the seed and wrap at 2^32.
  EXPECT_EQ(wal_checksum(data, true, {0xFFFFFFFF, 0}), (WalChecksum{0, 2}));
}

TEST(WalFormat, NewLogWritesAHeaderBlock) {
  Log log;
  const Bytes b = file_bytes(*log.shared->file);
  ASSERT_EQ(b.size(), 512u);
  EXPECT_EQ(get32(&b[0]), kWalMagicLe);
  EXPECT_EQ(get32(&b[4]), 3007000u);
  EXPECT_EQ(get32(&b[8]), 512u);
  EXPECT_EQ(get32(&b[12]), 0u);
  const WalHeader h = *log.shared->wal_header->lock();
  EXPECT_EQ(wal_header_checksum(h), (WalChecksum{get32(&b[24]), get32(&b[28])}));
  // The checksum chain of the frames starts from the header's own sum, so a log without frames
  // already has a last checksum, and it is this one.
  EXPECT_EQ(log.shared->last_checksum, wal_header_checksum(h));
  EXPECT_EQ(log.shared->max_frame.load(), 0u);
  EXPECT_TRUE(log.shared->loaded.load());
  // The header takes 32 bytes and the rest of its 512-byte block is zero, 512 - 32 = 480. The
  // first frame is nevertheless written at byte 32, over this padding.
  EXPECT_EQ(std::count(b.begin() + 32, b.end(), 0), 480);
}

TEST(WalFrames, AppendFindAndRollBack) {
  Log log;
  log.append(5, 1);
  log.append(7, 2);
  log.append(5, 3);
  EXPECT_EQ(frames_of(*log.shared, 5), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(frames_of(*log.shared, 7), (std::vector<std::uint64_t>{2}));
  // Page 5 was appended twice but is listed once: the list names pages, while the index above
  // keeps the frames.
  EXPECT_EQ(*log.shared->pages_in_frames->lock(), (std::vector<std::uint64_t>{5, 7}));
  EXPECT_EQ(log.shared->max_frame.load(), 3u);
  // A frame is a 24-byte header and the page, 536 bytes here, and the first one follows the
  // 32-byte log header directly: 32 + 3 * 536 = 1640.
  EXPECT_EQ(*log.shared->file->size(), 32 + 3 * (24 + 512u));
  // The counter is back at zero without any waiting, because the in-memory file finishes a write
  // before append_frame returns.
  EXPECT_EQ(*log.writes, 0u);

  // A reader sees only the frames up to its own mark.
  EXPECT_EQ(*log.wal->find_frame(5), std::nullopt);
  log.wal->set_reader_max_frame(3);
  EXPECT_EQ(*log.wal->find_frame(5), 3u);
  // With the mark at 2, frame 3 lies beyond it, so the newest frame of page 5 that may be seen is
  // frame 1.
  log.wal->set_reader_max_frame(2);
  EXPECT_EQ(*log.wal->find_frame(5), 1u);
  EXPECT_EQ(*log.wal->find_frame(9), std::nullopt);

  // The frame's page comes back with its contents.
  PageRef carrier = Page::make(5);
  ASSERT_TRUE(log.wal->read_frame(3, carrier, log.pool).has_value());
  EXPECT_EQ(carrier->flags(), Page::kUptodate | Page::kLoaded);
  EXPECT_EQ(carrier->get_contents().as_slice()[0], 3);
  std::uint8_t raw[4] = {};
  // The raw read copies the first four bytes of frame 2's page, not of its frame header, into the
  // caller's array. Frame 2 is page 7 with fill 2.
  CompletionRef c = *log.wal->read_frame_raw(2, log.pool, raw, 4);
  EXPECT_TRUE(c->is_completed());
  EXPECT_EQ(raw[3], 2);
  // Frame numbers start at 1, so asking for frame 0 is a caller's error and throws instead of
  // answering an error result.
  EXPECT_THROW((void)log.wal->read_frame(0, carrier, log.pool), InternalFault);

  // Frame 1 itself stays and frames 2 and 3 go. The checksum handed in becomes the log's running
  // one as it is, without being recomputed, which is why the made-up pair 11 and 12 comes back
  // below.
  ASSERT_TRUE(log.wal->rollback_to_frame(1, {11, 12}).has_value());
  EXPECT_EQ(frames_of(*log.shared, 5), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(frames_of(*log.shared, 7), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(*log.shared->pages_in_frames->lock(), (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(log.shared->max_frame.load(), 1u);
  EXPECT_EQ(log.wal->current_frame_state(), (FrameState{1, {11, 12}}));
}

TEST(WalTransactions, ReadMarksAndWriteLock) {
  Log log;
  ASSERT_EQ(*log.wal->begin_read_tx(), TxStatus::Ok);
  EXPECT_EQ(log.wal->read_lock_index(), 0u);
  EXPECT_EQ(log.shared->read_locks[0].value.load(), 0u);
  // The visible range runs from frame 1 to frame 0 and is therefore empty: the reader finds no
  // page in the log and has to take it from the database file.
  EXPECT_EQ(log.wal->get_min_frame(), 1u);
  EXPECT_EQ(log.wal->get_max_frame(), 0u);
  EXPECT_EQ(*log.wal->find_frame(1), std::nullopt);

  // A second connection has its own WalFile, with its own snapshot and lock state, over the same
  // shared state. The two see each other's locks and commits only through that shared part.
  WalFile second(log.io, 512, log.shared, log.pool);
  ASSERT_EQ(*log.wal->begin_write_tx(), TxStatus::Ok);
  EXPECT_EQ(*second.begin_write_tx(), TxStatus::Busy);
  log.append(2);
  // The frame is the open transaction's: a reader that starts now does not
  // see it.
  EXPECT_EQ(log.wal->current_frame_state().frame, 1u);
  // The appended frame is counted in the writer's own state only. The shared end of the log moves
  // when commit_frames publishes it, and new readers take their mark from there.
  EXPECT_EQ(log.shared->max_frame.load(), 0u);
  ASSERT_EQ(*second.begin_read_tx(), TxStatus::Ok);
  EXPECT_EQ(second.get_max_frame(), 0u);
  EXPECT_EQ(*second.find_frame(2), std::nullopt);
  log.wal->commit_frames();
  EXPECT_EQ(log.shared->max_frame.load(), 1u);
  // The writer read alone under its mark: the mark follows its commit.
  EXPECT_EQ(log.shared->read_locks[0].value.load(), 1u);
  EXPECT_EQ(log.wal->get_max_frame(), 1u);
  EXPECT_EQ(*log.wal->end_write_tx(), TxStatus::Ok);
  // Its snapshot is older than that commit: it may not write from it.
  EXPECT_EQ(*second.begin_write_tx(), TxStatus::Busy);
  // The refusal has to give back the write lock it may have taken for the check; if it stayed
  // held, no connection could write afterwards.
  EXPECT_EQ(log.shared->write_lock.lock_state(), 0u);
  EXPECT_EQ(*second.end_read_tx(), TxStatus::Ok);
  ASSERT_EQ(*second.begin_read_tx(), TxStatus::Ok);
  EXPECT_EQ(second.get_max_frame(), 1u);
  EXPECT_EQ(second.read_lock_index(), 0u);  // shares the writer's mark
  EXPECT_EQ(*second.begin_write_tx(), TxStatus::Ok);

  // Rolling the write transaction back drops the frames it appended.
  const WalChecksum before = log.shared->last_checksum;
  ASSERT_TRUE(second.append_frame(page_with(3, 0), 10, log.writes).has_value());
  second.rollback();
  EXPECT_EQ(log.shared->max_frame.load(), 1u);
  EXPECT_EQ(log.shared->last_checksum, before);
  EXPECT_EQ(frames_of(*log.shared, 3), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(*log.wal->end_read_tx(), TxStatus::Ok);
  EXPECT_EQ(*second.end_read_tx(), TxStatus::Ok);
  EXPECT_EQ(*second.end_write_tx(), TxStatus::Ok);
}

TEST(WalTransactions, RollingBackDropsOnlyTheWritersOwnFrames) {
  Log log;
  WalFile reader(log.io, 512, log.shared, log.pool);
  ASSERT_EQ(*log.wal->begin_read_tx(), TxStatus::Ok);
  ASSERT_EQ(*log.wal->begin_write_tx(), TxStatus::Ok);
  log.append(2);
  log.wal->commit_frames();
  ASSERT_EQ(*log.wal->end_write_tx(), TxStatus::Ok);
  ASSERT_EQ(*log.wal->end_read_tx(), TxStatus::Ok);

  ASSERT_EQ(*reader.begin_read_tx(), TxStatus::Ok);
  ASSERT_EQ(*log.wal->begin_read_tx(), TxStatus::Ok);
  ASSERT_EQ(*log.wal->begin_write_tx(), TxStatus::Ok);
  // These become frames 2 and 3; frame 1 is the committed frame of page 2. They stay uncommitted,
  // so they are what the two rollbacks below act on.
  log.append(3);
  log.append(3);
  // A reader has appended nothing: the log stays as it is.
  ASSERT_TRUE(reader.rollback_to_frame(0, {0, 0}).has_value());
  EXPECT_EQ(frames_of(*log.shared, 3), (std::vector<std::uint64_t>{2, 3}));
  // A writer goes back no further than where its transaction began.
  ASSERT_TRUE(log.wal->rollback_to_frame(0, {0, 0}).has_value());
  EXPECT_EQ(frames_of(*log.shared, 2), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(frames_of(*log.shared, 3), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(log.wal->current_frame_state(), (FrameState{1, log.shared->last_checksum}));
  // A transaction that ends without committing leaves none of its frames.
  log.append(4);
  ASSERT_EQ(*log.wal->end_write_tx(), TxStatus::Ok);
  EXPECT_EQ(frames_of(*log.shared, 4), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(log.shared->max_frame.load(), 1u);
}

TEST(WalTransactions, EndingATransactionReleasesOnlyOwnLocks) {
  Log log;
  WalFile reader(log.io, 512, log.shared, log.pool);
  ASSERT_EQ(*log.wal->begin_read_tx(), TxStatus::Ok);
  ASSERT_EQ(*log.wal->begin_write_tx(), TxStatus::Ok);
  // A connection that never began a transaction ends one (a read-only
  // statement's commit): the writer keeps its locks.
  EXPECT_EQ(*reader.end_write_tx(), TxStatus::Ok);
  EXPECT_EQ(*reader.end_read_tx(), TxStatus::Ok);
  // State 2 means held by a writer; a lock held by readers shows 1 and a free one 0. The reader's
  // calls above answered Ok, yet they must not have changed the lock, because it is another
  // connection's.
  EXPECT_EQ(log.shared->write_lock.lock_state(), 2u);
  EXPECT_EQ(log.shared->read_locks[0].nreads(), 1u);
  EXPECT_EQ(*reader.begin_write_tx(), TxStatus::Busy);
  // Ending twice releases once.
  EXPECT_EQ(*log.wal->end_read_tx(), TxStatus::Ok);
  // The WalFile remembers whether it holds a read lock. Without that, a second call would take
  // away the count of another reader sharing the same mark.
  EXPECT_EQ(*log.wal->end_read_tx(), TxStatus::Ok);
  EXPECT_EQ(*log.wal->end_write_tx(), TxStatus::Ok);
  EXPECT_EQ(log.shared->read_locks[0].lock_state(), 0u);
  EXPECT_EQ(log.shared->write_lock.lock_state(), 0u);
}

// Taking the lock answers true or false at once and does not wait. Readers share it and are
// counted, so a writer gets in only after as many unlocks as there were reads; a writer shuts out
// both readers and other writers.
TEST(WalTransactions, NonBlockingLock) {
  QuernRwLock l;
  EXPECT_TRUE(l.read());
  EXPECT_TRUE(l.read());
  EXPECT_EQ(l.nreads(), 2u);
  EXPECT_FALSE(l.write());
  l.unlock();
  EXPECT_EQ(l.lock_state(), 1u);
  l.unlock();
  EXPECT_EQ(l.lock_state(), 0u);
  EXPECT_TRUE(l.write());
  EXPECT_FALSE(l.read());
  EXPECT_FALSE(l.write());
  l.unlock();
  l.unlock();  // unlocking a free lock does nothing
  EXPECT_EQ(l.lock_state(), 0u);
  // The value beside the lock is the read mark. Locking and unlocking leave it alone, so it still
  // has its initial setting here; whoever uses the lock as a read mark stores the frame number
  // separately.
  EXPECT_EQ(l.value.load(), QuernRwLock::kUnused);
}

// The first call starts the sync and answers pending, the next one reports it done and ends it. A
// caller must therefore repeat the call until it is done; one call more, as the third here, begins
// a new sync.
TEST(WalTransactions, SyncAnswersPendingThenDone) {
  Log log;
  EXPECT_TRUE(log.wal->sync()->is_pending());
  EXPECT_TRUE(log.wal->sync()->is_done());
  EXPECT_TRUE(log.wal->sync()->is_pending());
}

// The limit is 1000 frames. All of them are for page 2, so what counts is the length of the log
// and not the number of different pages in it.
TEST(WalTransactions, CheckpointThreshold) {
  Log log;
  for (int i = 0; i < 999; ++i) log.append(2);
  EXPECT_FALSE(log.wal->should_checkpoint());
  log.append(2);
  EXPECT_TRUE(log.wal->should_checkpoint());
}

// A log over a real database image, to checkpoint into.
struct DbLog {
  DbLog() : db(*testing::open_image(testing::simple_image(4))) {}
  // Reads the page from the database file itself, past the log, the pager and its cache. The
  // result thus shows what a checkpoint has really copied.
  std::uint8_t db_byte(std::size_t page, std::size_t pos) {
    BufferRef buf = Buffer::allocate(4096, nullptr);
    EXPECT_TRUE(db.storage->read_page(page, Completion::read(buf, nullptr)).has_value());
    return buf->as_slice()[pos];
  }
  void append(std::size_t page, std::uint8_t fill) {
    PageRef p = page_with(page, fill, 4096);
    ASSERT_TRUE(db.wal->append_frame(p, 4, writes).has_value());
  }
  testing::OpenDb db;
  InFlightCounter writes = std::make_shared<std::size_t>(0);
};

TEST(WalCheckpoint, CopiesEveryFrameAndResetsTheLog) {
  // Both modes copy the same frames and restart the log in the same way; they differ only in the
  // length of the file left behind, checked last.
  for (CheckpointMode mode : {CheckpointMode::Passive, CheckpointMode::Truncate}) {
    DbLog t;
    t.append(2, 0x22);
    t.append(3, 0x33);
    t.append(2, 0x44);
    const WalHeader before = *t.db.wal_shared->wal_header->lock();
    auto r = t.db.wal->checkpoint(*t.db.pager, t.writes, mode);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->is_done());
    EXPECT_EQ(r->value().checkpointed_pages, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(r->value().num_wal_frames, 3u);
    EXPECT_EQ(r->value().num_checkpointed_frames, 3u);
    EXPECT_EQ(t.db_byte(2, 0), 0x44);  // the newest frame of page 2
    EXPECT_EQ(t.db_byte(3, 4095), 0x33);

    const WalHeader after = *t.db.wal_shared->wal_header->lock();
    EXPECT_EQ(t.db.wal_shared->max_frame.load(), 0u);
    EXPECT_EQ(t.db.wal_shared->nbackfills.load(), 0u);
    // Restarting the log raises the sequence number and the first salt by one. Old frames may
    // still lie in the file behind the new header, and their salts no longer match it, so they
    // cannot be taken for frames of the new log.
    EXPECT_EQ(after.checkpoint_seq, 1u);
    EXPECT_EQ(after.salt_1, before.salt_1 + 1);
    EXPECT_EQ(t.db.wal_shared->last_checksum, wal_header_checksum(after));
    EXPECT_TRUE(t.db.wal_shared->frame_cache->lock()->empty());
    const Bytes log = file_bytes(*t.db.wal_shared->file);
    EXPECT_EQ(get32(&log[12]), 1u);
    // Passive leaves the file at its length, 32 + 3 * 4120 = 12392 bytes, to be written over by
    // the next frames. Truncate cuts it down to the 512-byte header block.
    EXPECT_EQ(log.size(), mode == CheckpointMode::Truncate ? 512u : 32 + 3 * (24 + 4096u));
  }
}

TEST(WalCheckpoint, StopsAtTheOldestReadersMark) {
  DbLog t;
  t.append(2, 0x22);
  t.append(3, 0x33);
  t.append(2, 0x44);
  // Another connection reads with mark 2 through read lock 1.
  QuernRwLock& reader = t.db.wal_shared->read_locks[1];
  // The mark is stored first and the lock taken after it, so the checkpoint meets a held read lock
  // with a valid limit. Mark 2 allows frames 1 and 2 to be copied; frame 3 is newer than what this
  // reader may see.
  reader.value.store(2);
  ASSERT_TRUE(reader.read());
  auto r = t.db.wal->checkpoint(*t.db.pager, t.writes, CheckpointMode::Passive);
  ASSERT_TRUE(r.has_value() && r->is_done());
  EXPECT_EQ(r->value().num_checkpointed_frames, 2u);
  EXPECT_EQ(r->value().num_wal_frames, 3u);
  // Page 2 gets frame 1 and not its newest frame 3. The reader would otherwise find a later state
  // in the database file than the one its snapshot stands for.
  EXPECT_EQ(t.db_byte(2, 0), 0x22);
  EXPECT_EQ(t.db_byte(3, 0), 0x33);
  EXPECT_EQ(t.db.wal_shared->nbackfills.load(), 2u);
  // The copied frames leave the index, since the file now holds them. Frame 3 remains, and because
  // of it the log cannot start again: its end stays at 3.
  EXPECT_EQ(frames_of(*t.db.wal_shared, 2), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(frames_of(*t.db.wal_shared, 3), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(*t.db.wal_shared->pages_in_frames->lock(), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(t.db.wal_shared->max_frame.load(), 3u);
}

TEST(WalCheckpoint, KeepsTheLogWhileAReaderHoldsIt) {
  DbLog t;
  t.append(2, 0x22);
  t.append(3, 0x33);
  WalFile reader(t.db.io, 4096, t.db.wal_shared, t.db.pool);
  ASSERT_EQ(*reader.begin_read_tx(), TxStatus::Ok);
  EXPECT_EQ(reader.get_max_frame(), 2u);
  auto r = t.db.wal->checkpoint(*t.db.pager, t.writes, CheckpointMode::Truncate);
  ASSERT_TRUE(r.has_value() && r->is_done());
  EXPECT_EQ(r->value().num_checkpointed_frames, 2u);
  EXPECT_EQ(t.db_byte(2, 0), 0x22);
  // Everything is copied, but the reader's mark still counts these frames:
  // the log goes on after them.
  EXPECT_EQ(t.db.wal_shared->max_frame.load(), 2u);
  EXPECT_EQ(t.db.wal_shared->nbackfills.load(), 2u);
  // Sequence number 0 shows that the log was not restarted, although Truncate was asked for and
  // all frames were copied.
  EXPECT_EQ(t.db.wal_shared->wal_header->lock()->checkpoint_seq, 0u);
  EXPECT_TRUE(t.db.wal_shared->frame_cache->lock()->empty());
  t.append(2, 0x44);
  EXPECT_EQ(frames_of(*t.db.wal_shared, 2), (std::vector<std::uint64_t>{3}));
  // The new frame is number 3, past the reader's mark of 2. The reader therefore goes to the file,
  // which still holds the 0x22 of its snapshot.
  EXPECT_EQ(*reader.find_frame(2), std::nullopt);
  // Once nobody reads, the rest is copied and the log starts again.
  ASSERT_EQ(*reader.end_read_tx(), TxStatus::Ok);
  r = t.db.wal->checkpoint(*t.db.pager, t.writes, CheckpointMode::Passive);
  ASSERT_TRUE(r.has_value() && r->is_done());
  EXPECT_EQ(t.db_byte(2, 0), 0x44);
  EXPECT_EQ(t.db.wal_shared->max_frame.load(), 0u);
  EXPECT_EQ(t.db.wal_shared->wal_header->lock()->checkpoint_seq, 1u);
}

TEST(WalCheckpoint, ItsOwnReadTransactionGoesOnFromTheFile) {
  DbLog t;
  t.append(2, 0x22);
  ASSERT_EQ(*t.db.wal->begin_read_tx(), TxStatus::Ok);
  auto r = t.db.wal->checkpoint(*t.db.pager, t.writes, CheckpointMode::Passive);
  ASSERT_TRUE(r.has_value() && r->is_done());
  // It alone read the log, to its end: the file holds its snapshot now.
  EXPECT_EQ(t.db.wal_shared->max_frame.load(), 0u);
  EXPECT_EQ(t.db.wal->get_max_frame(), 0u);
  // The connection's own mark is set back to 0 with the restart. Left at 1, it would let the
  // reader see frame 1 of the new log, which is a later change.
  EXPECT_EQ(t.db.wal_shared->read_locks[t.db.wal->read_lock_index()].value.load(), 0u);
  // The new log's frames are no part of it, and nothing is copied under it.
  t.append(2, 0x55);
  EXPECT_EQ(*t.db.wal->find_frame(2), std::nullopt);
  r = t.db.wal->checkpoint(*t.db.pager, t.writes, CheckpointMode::Passive);
  ASSERT_TRUE(r.has_value() && r->is_done());
  // The reader's mark of 0 is the limit for copying, so the new frame stays in the log and page 2
  // in the file keeps 0x22.
  EXPECT_EQ(r->value().num_checkpointed_frames, 0u);
  EXPECT_EQ(t.db_byte(2, 0), 0x22);
  ASSERT_EQ(*t.db.wal->end_read_tx(), TxStatus::Ok);
}

// Writes a log of frames for pages 4, 4 and 6 through one back-end and
// returns the back-end holding it.
std::shared_ptr<KeepingIO> written_log(std::uint32_t magic = kWalMagicLe) {
  auto io = std::make_shared<KeepingIO>();
  // This Log ends with the function, but the file stays in the back-end's map, so the caller can
  // open it as a log left behind by an earlier connection.
  Log log(io);
  if (magic != kWalMagicLe) {
    auto h = log.shared->wal_header->lock();
    h->magic = magic;
    // The sum covers the magic number, so it is taken after the change. It also becomes the seed
    // of the chain, and all this must happen before the first append, or the frames would continue
    // from the former header's sum.
    const WalChecksum sum = wal_header_checksum(*h);
    h->checksum_1 = sum.first;
    h->checksum_2 = sum.second;
    log.shared->last_checksum = sum;
    EXPECT_TRUE(begin_write_wal_header(log.shared->file, *h).has_value());
  }
  log.append(4, 1);
  log.append(4, 2);
  log.append(6, 3);
  return io;
}

// Opens the log under the same path that Log uses, with new shared state built purely from the
// file's bytes. The result is handed back unopened, so tests can look at the error as well.
QuernResult<WalFileSharedRef> reopen(const std::shared_ptr<KeepingIO>& io, bool fresh = false,
                                     std::uint32_t page_size = 512) {
  return WalFileShared::open_shared_inner(io, "db-wal", page_size, fresh);
}

TEST(WalRecovery, ReadsAnExistingLog) {
  for (std::uint32_t magic : {kWalMagicLe, kWalMagicBe}) {
    auto io = written_log(magic);
    auto shared = reopen(io);
    ASSERT_TRUE(shared.has_value()) << shared.error().message();
    EXPECT_EQ((*shared)->max_frame.load(), 3u);
    EXPECT_EQ(frames_of(**shared, 4), (std::vector<std::uint64_t>{1, 2}));
    // Recovery lists a page once for each of its frames, so page 4 appears twice here, whereas
    // appending to an open log lists it once.
    EXPECT_EQ(*(*shared)->pages_in_frames->lock(), (std::vector<std::uint64_t>{4, 4, 6}));
    EXPECT_EQ((*shared)->wal_header->lock()->magic, magic);
    // The running checksum continues where the writer stopped.
    Log check(io);
    EXPECT_EQ((*shared)->last_checksum, check.shared->last_checksum);
  }
}

// Recomputes the checksum of a little-endian-word log header.
void rechecksum_header(Bytes& b) {
  // The header's sum covers its first 24 bytes and is stored in the eight bytes after them. Words
  // are read little-endian, as kWalMagicLe logs such as the default written_log have them.
  const WalChecksum s = wal_checksum(std::span<const std::uint8_t>(b.data(), 24), false, {0, 0});
  put32(&b[24], s.first);
  put32(&b[28], s.second);
}

TEST(WalRecovery, DamagedLogs) {
  struct Case {
    const char* what;
    void (*damage)(Bytes&);
    std::uint64_t frames;  // when the log opens
    const char* error;     // when it does not
  };
  // The intact log has 32 + 3 * 536 = 1640 bytes, and frame 2 starts at byte 568. An incomplete
  // frame or one with other salts counts as the end of the log, and the frames before it are kept.
  // A frame with the right salts but a wrong checksum makes the whole log refused.
  const Case cases[] = {
      {"header only", [](Bytes& b) { b.resize(32); }, 0, nullptr},
      {"partial first frame", [](Bytes& b) { b.resize(32 + 100); }, 0, nullptr},
      {"partial last frame", [](Bytes& b) { b.resize(b.size() - 1); }, 2, nullptr},
      {"second frame with other salts", [](Bytes& b) { b[32 + 536 + 8] ^= 1; }, 1, nullptr},
      {"too small", [](Bytes& b) { b.resize(31); }, 0, "WAL file too small for header"},
      {"header checksum", [](Bytes& b) { b[13] ^= 1; }, 0, "WAL header checksum mismatch"},
      {"page size 1000",
       [](Bytes& b) {
         // The header checksum is renewed after the change, so that it is the page size that gets
         // refused and not the checksum.
         put32(&b[8], 1000);
         rechecksum_header(b);
       },
       0, "Invalid page size in WAL header: 1000"},
      {"second frame content", [](Bytes& b) { b[32 + 536 + 24 + 7] ^= 1; }, 0, "WAL frame checksum mismatch"},
  };
  for (const Case& c : cases) {
    // Every case starts from a newly written log, so the damage of one case does not carry over to
    // the next.
    auto io = written_log();
    Bytes b = file_bytes(*io->files["db-wal"]);
    c.damage(b);
    set_file_bytes(*io->files["db-wal"], b);
    auto r = reopen(io);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error().kind(), QuernError::Corrupt) << c.what;
      EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.what << ": " << r.error().text();
    } else {
      ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().message();
      EXPECT_EQ((*r)->max_frame.load(), c.frames) << c.what;
    }
  }
}

TEST(WalRecovery, RandomDamageIsRefusedOrCutShort) {
  std::mt19937 rng(99);
  auto io = written_log();
  const Bytes good = file_bytes(*io->files["db-wal"]);
  for (int round = 0; round < 300; ++round) {
    Bytes b = good;
    const int flips = 1 + round % 4;
    // The XOR value lies between 1 and 255, so a single flip really changes its byte. Two flips
    // may still hit the same byte and cancel out, so a round can end with an intact log of 3
    // frames, which the checks below accept too.
    for (int k = 0; k < flips; ++k) b[std::uniform_int_distribution<std::size_t>(0, b.size() - 1)(rng)] ^= 1 + rng() % 255;
    // Every fifth round also cuts the file at a random length, from nothing up to its full size.
    if (round % 5 == 0) b.resize(std::uniform_int_distribution<std::size_t>(0, b.size())(rng));
    set_file_bytes(*io->files["db-wal"], b);
    auto r = reopen(io);
    if (!r) {
      EXPECT_EQ(r.error().kind(), QuernError::Corrupt);
      continue;
    }
    // Whatever was accepted is a prefix of the frames written.
    EXPECT_LE((*r)->max_frame.load(), 3u);
    // Accepted frames must be for pages 4 or 6, the only ones written. Any other page number would
    // mean that a damaged frame header got past the checksum.
    for (const auto& [page, frames] : *(*r)->frame_cache->lock()) {
      EXPECT_TRUE(page == 4 || page == 6) << page;
      for (std::uint64_t f : frames) EXPECT_LE(f, (*r)->max_frame.load());
    }
  }
}

TEST(WalRecovery, FrameChecksumMessageNamesStoredThenComputed) {
  auto io = written_log();
  Bytes b = file_bytes(*io->files["db-wal"]);
  // Frame 1 starts at byte 32 and keeps its checksum at offsets 16 and 20 of its header. The salts
  // before it are untouched, so the frame is not taken for the end of the log and its checksum is
  // compared.
  put32(&b[32 + 16], 1);
  put32(&b[32 + 20], 2);
  set_file_bytes(*io->files["db-wal"], b);
  auto r = reopen(io);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with("WAL frame checksum mismatch. Expected (1, 2), Got ("))
      << r.error().text();
}

TEST(WalRecovery, ALogOfAnotherPageSizeIsRefused) {
  auto r = reopen(written_log(), false, 1024);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "WAL page size 512 does not match database page size 1024");
}

TEST(WalRecovery, FreshDatabaseDiscardsAnOrphanedLog) {
  auto io = written_log();
  // Catches warnings for the rest of the test. The capture empties the shared event list when it
  // is made, so the count of one below is this open's alone.
  DiagCapture diag(diag::Level::Warn);
  auto r = reopen(io, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)->max_frame.load(), 0u);
  ASSERT_EQ(diag.events().size(), 1u);
  EXPECT_TRUE(diag.events()[0].second.starts_with("discarding orphaned WAL at db-wal: main database file"));
  // The new header's salts end the log before the old frames.
  auto again = reopen(io);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->max_frame.load(), 0u);
}

// The page byte 0 of every frame of a log, in order.
std::vector<std::uint8_t> frame_fills(const WalFileShared& s, File& file) {
  const Bytes b = file_bytes(file);
  std::vector<std::uint8_t> fills;
  // Frame f starts at 32 + (f - 1) * 536 and its page 24 bytes later: for frame 2 that is byte
  // 592. The offsets hold for logs with 512-byte pages only.
  for (std::uint64_t f = 1; f <= s.max_frame.load(); ++f) fills.push_back(b[32 + (f - 1) * (24 + 512) + 24]);
  return fills;
}

// A write transaction writes frames of its own pages over in place; sealed,
// they chain as if appended so, and the log opens again with every frame.
// Rolling back past frames written over leaves a chain that seals again.
TEST(WalFrames, FramesWrittenOverAreSealedIntoTheChain) {
  auto io = std::make_shared<KeepingIO>();
  Log log(io);
  log.append(2, 1);
  ASSERT_EQ(*log.wal->begin_read_tx(), TxStatus::Ok);
  ASSERT_EQ(*log.wal->begin_write_tx(), TxStatus::Ok);
  log.append(4, 2);
  log.append(6, 3);
  log.append(4, 4);
  // The second argument leaves out frames up to that number. Page 4 has frames 2 and 4: past 0 the
  // newest is 4, past 4 there is none.
  EXPECT_EQ(log.wal->own_frame(4, 0), std::optional<std::uint64_t>(4));
  EXPECT_EQ(log.wal->own_frame(4, 4), std::nullopt);
  EXPECT_EQ(log.wal->own_frame(2, 0), std::nullopt);  // a commit's
  const auto rewrite = [&](std::uint64_t frame, std::size_t page, std::uint8_t fill) {
    return log.wal->rewrite_frame(frame, page_with(page, fill), 10, log.writes);
  };
  ASSERT_TRUE(rewrite(3, 6, 7).has_value());
  ASSERT_TRUE(rewrite(4, 4, 8).has_value());
  // The frame must belong both to the open transaction and to the page given. Writing over a
  // committed frame would change what readers may already be using.
  EXPECT_THROW((void)rewrite(2, 6, 9), InternalFault);  // page 4's frame
  EXPECT_THROW((void)rewrite(1, 2, 9), InternalFault);  // a commit's
  log.append(8, 9);
  const auto reopened_log = [&] { return reopen(io); };
  {
    // The file is read here in the middle of the transaction. Frames 3 and 4 have new contents,
    // but the chain of checksums has not been renewed for them, so recovery refuses the log.
    auto unsealed = reopened_log();
    ASSERT_FALSE(unsealed.has_value());
    EXPECT_TRUE(unsealed.error().text().starts_with("WAL frame checksum mismatch")) << unsealed.error().text();
  }
  // Sealing has to come before the commit. Each frame's sum feeds the next one, so the chain needs
  // renewing from the first frame written over to the end, including frame 5, which was only
  // appended.
  ASSERT_TRUE(log.wal->seal_frames().has_value());
  log.wal->commit_frames();
  ASSERT_EQ(*log.wal->end_write_tx(), TxStatus::Ok);
  {
    auto sealed = reopened_log();
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
    EXPECT_EQ(frame_fills(**sealed, *io->files["db-wal"]), (std::vector<std::uint8_t>{1, 2, 7, 8, 9}));
    EXPECT_EQ((*sealed)->last_checksum, log.shared->last_checksum);
  }

  // Frames written over, then cut by a rollback past them and before them.
  log.wal->set_reader_max_frame(5);
  ASSERT_EQ(*log.wal->begin_write_tx(), TxStatus::Ok);
  log.append(4, 10);  // 6
  log.append(6, 11);  // 7
  ASSERT_TRUE(rewrite(6, 4, 12).has_value());
  // Taken while frame 6 is written over but not sealed, so this checksum does not belong to a
  // valid chain. Going back to it must keep in mind that frames from 6 on still need sealing.
  const FrameState at7 = log.wal->current_frame_state();
  log.append(8, 13);  // 8
  ASSERT_TRUE(log.wal->rollback_to_frame(at7.frame, at7.checksum).has_value());
  EXPECT_EQ(log.wal->own_frame(8, 0), std::nullopt);
  log.append(10, 14);  // 8
  ASSERT_TRUE(log.wal->seal_frames().has_value());
  // This time the state is taken after sealing, and the only frame written over later, 9, lies
  // past it. The rollback drops that frame, and the checksum kept here is good to continue from.
  const FrameState sealed8 = log.wal->current_frame_state();
  log.append(4, 15);  // 9
  ASSERT_TRUE(rewrite(9, 4, 16).has_value());
  ASSERT_TRUE(log.wal->rollback_to_frame(sealed8.frame, sealed8.checksum).has_value());
  log.append(12, 17);  // 9
  ASSERT_TRUE(log.wal->seal_frames().has_value());
  log.wal->commit_frames();
  ASSERT_EQ(*log.wal->end_write_tx(), TxStatus::Ok);
  EXPECT_EQ(frames_of(*log.shared, 4), (std::vector<std::uint64_t>{2, 4, 6}));
  EXPECT_EQ(frames_of(*log.shared, 8), (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(*log.shared->pages_in_frames->lock(), (std::vector<std::uint64_t>{2, 4, 6, 8, 10, 12}));
  auto again = reopened_log();
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(frame_fills(**again, *io->files["db-wal"]), (std::vector<std::uint8_t>{1, 2, 7, 8, 9, 12, 11, 14, 17}));
}

// Frames of a write transaction dropped: the later ones move down, the
// index and the transaction's end with them, and the chain seals as if
// they had been appended so.
TEST(WalFrames, DroppedFramesMakeWayForTheLaterOnes) {
  auto io = std::make_shared<KeepingIO>();
  Log log(io);
  log.append(2, 1);
  ASSERT_EQ(*log.wal->begin_read_tx(), TxStatus::Ok);
  ASSERT_EQ(*log.wal->begin_write_tx(), TxStatus::Ok);
  log.append(4, 2);  // 2
  log.append(6, 3);  // 3
  log.append(4, 4);  // 4
  log.append(8, 5);  // 5
  log.append(6, 6);  // 6
  // Moves the connection's mark over its own uncommitted frames, so that the check after the drop
  // can show the mark moving down from 6 to 4.
  log.wal->set_reader_max_frame(6);
  EXPECT_EQ(log.wal->own_frames(4), (std::vector<std::uint64_t>{2, 4}));
  EXPECT_EQ(log.wal->own_frames(2), std::vector<std::uint64_t>{});  // a commit's
  EXPECT_EQ(log.wal->own_pages_after(3), (std::vector<std::uint64_t>{4, 8, 6}));
  EXPECT_THROW((void)log.wal->copy_own_frame(4, 3), InternalFault);  // page 6's frame
  // Page 6's newest frame takes the place of its older one; page 4 keeps
  // its newest only.
  ASSERT_TRUE(log.wal->copy_own_frame(6, 3).has_value());
  const std::vector<std::uint64_t> dropped{2, 6};
  // Without frames 2 and 6 the remaining 1, 3, 4 and 5 become 1, 2, 3 and 4. Page 6 is then in
  // frame 2, page 4 in frame 3 and page 8 in frame 4, as the index shows below.
  ASSERT_TRUE(log.wal->drop_own_frames(dropped).has_value());
  EXPECT_EQ(log.wal->current_frame_state().frame, 4u);
  EXPECT_EQ(log.wal->get_max_frame(), 4u);
  EXPECT_EQ(frames_of(*log.shared, 4), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(frames_of(*log.shared, 6), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(frames_of(*log.shared, 8), (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(*log.wal->find_frame(6), std::optional<std::uint64_t>(2));
  EXPECT_EQ(log.wal->own_frame(6, 0), std::optional<std::uint64_t>(2));
  const std::vector<std::uint64_t> commits{1};
  EXPECT_THROW((void)log.wal->drop_own_frames(commits), InternalFault);

  // A savepoint's frame past a frame dropped moves down with the frames;
  // its checksum no longer holds, and a rollback to it keeps a chain that
  // seals again.
  log.append(10, 7);  // 5
  log.append(10, 8);  // 6
  const FrameState at6 = log.wal->current_frame_state();
  log.append(12, 9);  // 7
  const std::vector<std::uint64_t> older{5};
  ASSERT_TRUE(log.wal->drop_own_frames(older).has_value());
  // Dropping frame 5 turned the savepoint's frame 6 into frame 5, so the caller has to lower the
  // number by the one frame dropped before it. Page 12, now in frame 6, is cut off, and page 14
  // takes its number.
  ASSERT_TRUE(log.wal->rollback_to_frame(at6.frame - 1, at6.checksum).has_value());
  EXPECT_EQ(frames_of(*log.shared, 10), (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(frames_of(*log.shared, 12), std::vector<std::uint64_t>{});
  log.append(14, 10);  // 6
  ASSERT_TRUE(log.wal->seal_frames().has_value());
  log.wal->commit_frames();
  ASSERT_EQ(*log.wal->end_write_tx(), TxStatus::Ok);
  auto again = reopen(io);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(frame_fills(**again, *io->files["db-wal"]), (std::vector<std::uint8_t>{1, 6, 4, 5, 8, 10}));
  EXPECT_EQ((*again)->last_checksum, log.shared->last_checksum);
  EXPECT_EQ(*log.shared->pages_in_frames->lock(), (std::vector<std::uint64_t>{2, 4, 6, 8, 10, 14}));
}

TEST(DummyWAL, HasNoFrames) {
  DummyWAL w;
  EXPECT_EQ(*w.begin_read_tx(), TxStatus::Ok);
  EXPECT_EQ(*w.begin_write_tx(), TxStatus::Ok);
  EXPECT_EQ(*w.find_frame(1), std::nullopt);
  // The append is accepted, but no frame is kept for it. Code written for a real log can thus run
  // unchanged, with lookups finding nothing, while reading a frame answers an error.
  EXPECT_TRUE(w.append_frame(page_with(2, 1), 2, std::make_shared<std::size_t>(0)).has_value());
  EXPECT_FALSE(w.should_checkpoint());
  EXPECT_TRUE(w.sync()->is_done());
  EXPECT_EQ(w.current_frame_state(), FrameState{});
  EXPECT_EQ(w.read_frame_raw(1, std::make_shared<BufferPool>(512), nullptr, 0).error().message(),
            "Internal error: DummyWAL::read_frame_raw: ephemeral in-memory WAL has no frames to read");
}

}  // namespace
}  // namespace quern_core
