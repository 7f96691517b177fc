/*
 * Keeps a write-ahead log: page images are appended as frames whose checksums chain from the log
 * header, and a shared index maps a page number to its frame numbers. A reader pins a snapshot by
 * share-locking a slot that holds a frame mark, and looks up frames no newer than that mark. The
 * holder of the write lock appends past the committed end in private state, has rewritten frames
 * sealed, then publishes the new end and checksum together. A checkpoint copies the newest
 * permitted frame of a page back into the database file, and restarts the log once everything is
 * copied and nobody else uses it.
 */
#include "quern_core/storage/wal.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "quern_core/storage/database.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/storage/pager.hpp"

namespace quern_core {
namespace {

// Log fields are stored big-endian whatever the host is, so the bytes 00 00 10 00 read as 4096.
// The little-endian twin serves the checksum alone.
std::uint32_t get_be32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t get_le32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
void put_be32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The lowest bit of the magic picks the byte order in which checksum input is read as words. The
// header fields and the stored checksums stay big-endian either way.
bool big_endian_words(std::uint32_t magic) noexcept { return (magic & 1) != 0; }

std::string pair_text(WalChecksum c) { return "(" + std::to_string(c.first) + ", " + std::to_string(c.second) + ")"; }

// A short or failed write shows up in the diagnostics alone: the completion callbacks that call
// this return nothing, so no caller gets an error from here.
void log_short_write(std::int32_t written, std::size_t expected) {
  QUERN_DIAG(Error, "wrote(", written, ") less than expected(", expected, ")");
}

// One reader in the lock word. The low 8 bits hold the state (0 free, 1 read, 2 write) and the
// bits above count the readers, so three readers make 0x301.
constexpr std::uint64_t kLockUnit = 1u << 8;

}  // namespace

// ---------------------------------------------------------------------------
// Format.

WalChecksum wal_checksum(std::span<const std::uint8_t> data, bool big_endian, WalChecksum seed) noexcept {
  // Two running sums that wrap modulo 2^32. Seeding with the result of an earlier call continues
  // the chain, so two calls over adjacent pieces of whole 8-byte units equal one call over both.
  std::uint32_t s0 = seed.first;
  std::uint32_t s1 = seed.second;
  const std::uint8_t* p = data.data();
  // Takes 8 bytes a turn; a tail shorter than that is left out of the sum, so callers should pass
  // multiples of 8.
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    const std::uint32_t x0 = big_endian ? get_be32(p + i) : get_le32(p + i);
    const std::uint32_t x1 = big_endian ? get_be32(p + i + 4) : get_le32(p + i + 4);
    // The second sum uses the first one as just updated, so the order of these two lines is part
    // of the format. From seed (0, 0) the words 1 and 2 give s0 = 1 and then s1 = 2 + 1 = 3.
    s0 += x0 + s1;
    s1 += x1 + s0;
  }
  return {s0, s1};
}

std::array<std::uint8_t, kWalHeaderSize> encode_wal_header(const WalHeader& h) noexcept {
  std::array<std::uint8_t, kWalHeaderSize> b{};
  put_be32(b.data() + 0, h.magic);
  put_be32(b.data() + 4, h.file_format);
  put_be32(b.data() + 8, h.page_size);
  put_be32(b.data() + 12, h.checkpoint_seq);
  put_be32(b.data() + 16, h.salt_1);
  put_be32(b.data() + 20, h.salt_2);
  put_be32(b.data() + 24, h.checksum_1);
  put_be32(b.data() + 28, h.checksum_2);
  return b;
}

// Covers the first 24 bytes, which end just before the two checksum fields. The checksum fields
// may therefore hold anything when this is called, but the other six must be final.
WalChecksum wal_header_checksum(const WalHeader& h) noexcept {
  const auto b = encode_wal_header(h);
  return wal_checksum(std::span<const std::uint8_t>(b.data(), 24), big_endian_words(h.magic), {0, 0});
}

// ---------------------------------------------------------------------------
// Locks.

bool QuernRwLock::read() {
  // Takes a share without waiting: false comes back at once when a writer holds the lock.
  bool ok = false;
  std::uint64_t s = state_.load();
  for (;;) {
    const std::uint64_t st = s & 0xFF;
    if (st == 2) break;
    // The first reader turns 0 into 0x101, state 1 with a count of one; a second makes it 0x201.
    const std::uint64_t next = st == 0 ? (1 | kLockUnit) : s + kLockUnit;
    // A failed exchange puts the current word into s, so the next turn tests the state again,
    // including for a writer that came in meanwhile.
    if (state_.compare_exchange_weak(s, next)) {
      ok = true;
      break;
    }
  }
  QUERN_DIAG(Trace, "read_lock(", ok, ")");
  return ok;
}

// Succeeds only from a word of 0. One reader is enough to refuse it, even when that reader is the
// caller itself, so there is no upgrade from a read lock.
bool QuernRwLock::write() {
  std::uint64_t expected = 0;
  const bool ok = state_.compare_exchange_strong(expected, 2);
  QUERN_DIAG(Trace, "write_lock(", ok, ")");
  return ok;
}

// One release serves both modes, told apart by the state in the word. Releasing a free lock does
// nothing; a read state without readers, or an unknown state, throws.
void QuernRwLock::unlock() {
  std::uint64_t s = state_.load();
  QUERN_DIAG(Trace, "unlock(lock=", s & 0xFF, ")");
  for (;;) {
    const std::uint64_t st = s & 0xFF;
    std::uint64_t next = 0;
    if (st == 0) return;
    if (st == 1) {
      const std::uint64_t readers = s >> 8;
      if (readers == 0) throw InternalFault("assertion failed: res.is_ok()");
      // The last reader clears the whole word. Subtracting one unit from 0x101 would leave state 1
      // with no readers, and write() could then never take the lock. Two readers go from 0x201 to
      // 0x101 to 0.
      next = readers == 1 ? 0 : s - kLockUnit;
    } else if (st == 2) {
      next = 0;
    } else {
      throw InternalFault("invalid lock state " + std::to_string(st));
    }
    if (state_.compare_exchange_weak(s, next)) return;
  }
}

// ---------------------------------------------------------------------------
// Codec.

QuernResult<void> begin_write_wal_header(const FileRef& file, const WalHeader& header) {
  // The result returned here covers handing the write to the file. How many bytes were written is
  // known later, in the callback.
  BufferRef buf = Buffer::allocate(kWalHeaderBlock, nullptr);
  const auto bytes = encode_wal_header(header);
  std::memcpy(buf->data(), bytes.data(), bytes.size());
  CompletionRef c = Completion::write([](std::int32_t written) {
    if (written < static_cast<std::int32_t>(kWalHeaderSize)) log_short_write(written, kWalHeaderSize);
  });
  return file->pwrite(0, std::move(buf), std::move(c));
}

// Builds frame header and page as one buffer and queues a single write. The returned checksum is
// computed from memory, so the next frame can be chained to it before this write has finished.
QuernResult<WalChecksum> begin_write_wal_frame(const FileRef& file, std::size_t offset, const PageRef& page,
                                               std::uint32_t page_size, std::uint32_t db_size,
                                               const InFlightCounter& write_counter, const WalHeader& header,
                                               WalChecksum previous) {
  QUERN_DIAG(Trace, "begin_write_wal_frame(offset=", offset, ", page_size=", page_size, ", db_size=", db_size, ")");
  if (!page->contents) throw InternalFault("page " + std::to_string(page->id) + " has no contents");
  const std::span<const std::uint8_t> bytes = page->contents->as_slice();
  // Frame offsets are computed from the log's page size, so a page of another length would run
  // into the next frame or leave a gap.
  if (bytes.size() != page_size)
    throw InternalFault("page buffer of " + std::to_string(bytes.size()) + " bytes in a log of " +
                        std::to_string(page_size) + "-byte pages");

  std::vector<std::uint8_t> frame(kWalFrameHeaderSize + page_size, 0);
  put_be32(frame.data() + 0, static_cast<std::uint32_t>(page->id));
  put_be32(frame.data() + 4, db_size);
  put_be32(frame.data() + 8, header.salt_1);
  put_be32(frame.data() + 12, header.salt_2);
  std::memcpy(frame.data() + kWalFrameHeaderSize, bytes.data(), page_size);
  const bool be = big_endian_words(header.magic);
  // The checksum covers the page number and database size (bytes 0 to 7) and then the page,
  // starting from the previous frame's sum. The salts and the checksum field itself are skipped;
  // parse_wal compares the salts directly. seal_frames must cover exactly the same bytes.
  WalChecksum sum = wal_checksum(std::span<const std::uint8_t>(frame.data(), 8), be, previous);
  sum = wal_checksum(std::span<const std::uint8_t>(frame.data() + kWalFrameHeaderSize, page_size), be, sum);
  put_be32(frame.data() + 16, sum.first);
  put_be32(frame.data() + 20, sum.second);

  // Taken before the vector is moved into the buffer, since its size cannot be relied on
  // afterwards.
  const std::size_t expected = frame.size();
  BufferRef buf = Buffer::make(std::move(frame), nullptr);
  *write_counter += 1;
  // The callback holds its own references to the page and the counter, so both live until the
  // write completes. The counter goes up before the write is queued, because the completion may
  // run as early as inside pwrite.
  CompletionRef c = Completion::write([write_counter, page, expected](std::int32_t written) {
    *write_counter -= 1;
    page->clear_dirty();
    if (written < 0 || static_cast<std::size_t>(written) < expected) log_short_write(written, expected);
  });
  TRY_VOID(file->pwrite(offset, std::move(buf), std::move(c)));
  QUERN_DIAG(Trace, "Frame written and synced");
  return sum;
}

// Reads from the given offset as it stands. Callers who want the page without its frame header add
// kWalFrameHeaderSize themselves. The completion is returned so that a caller can wait for it.
QuernResult<CompletionRef> begin_read_wal_frame(const FileRef& file, std::size_t offset, const BufferPoolRef& pool,
                                                Completion::ReadCallback cb) {
  QUERN_DIAG(Trace, "begin_read_wal_frame(offset=", offset, ")");
  CompletionRef c = Completion::read(pool_buffer(pool), std::move(cb));
  TRY_VOID(file->pread(offset, c));
  return c;
}

namespace {

bool valid_page_size(std::uint32_t n) noexcept { return n >= kMinPageSize && n <= kMaxPageSize && std::has_single_bit(n); }

// Reads the whole log, checks it and fills the frame index. Stops at the
// first frame whose salts are not the header's or that is cut short.
QuernResult<void> parse_wal(std::span<const std::uint8_t> buf, WalFileShared& shared) {
  if (buf.size() < kWalHeaderSize) return fail(QuernError::corrupt("WAL file too small for header"));
  auto header = shared.wal_header->lock();
  const std::uint8_t* b = buf.data();
  header->magic = get_be32(b);
  header->file_format = get_be32(b + 4);
  header->page_size = get_be32(b + 8);
  header->checkpoint_seq = get_be32(b + 12);
  header->salt_1 = get_be32(b + 16);
  header->salt_2 = get_be32(b + 20);
  header->checksum_1 = get_be32(b + 24);
  header->checksum_2 = get_be32(b + 28);
  const bool be = big_endian_words(header->magic);
  const WalChecksum stored{header->checksum_1, header->checksum_2};
  // The first 24 bytes are summed as they lie in the file. This comes before the page size is
  // used, because that size decides where each frame is looked for.
  const WalChecksum computed = wal_checksum(buf.first(24), be, {0, 0});
  if (stored != computed) {
    return fail(QuernError::corrupt("WAL header checksum mismatch. Expected " + pair_text(stored) + ", Got " +
                                    pair_text(computed)));
  }
  const std::uint32_t page_size = header->page_size;
  if (!valid_page_size(page_size))
    return fail(QuernError::corrupt("Invalid page size in WAL header: " + std::to_string(page_size)));

  // The first frame chains from the header's checksum and each later one from the frame before it,
  // so a frame checks out only in its place behind the same predecessors.
  WalChecksum running = computed;
  std::uint64_t frame = 1;
  std::size_t offset = kWalHeaderSize;
  auto index = shared.frame_cache->lock();
  auto pages = shared.pages_in_frames->lock();
  // Goes on only while a whole frame fits. A tail cut short ends the log quietly, where a wrong
  // checksum below is an error.
  while (buf.size() >= offset + kWalFrameHeaderSize + page_size) {
    const std::uint8_t* f = b + offset;
    const std::uint32_t salt_1 = get_be32(f + 8);
    const std::uint32_t salt_2 = get_be32(f + 12);
    // A reset of the log changes the salts and may leave old frames in the file behind the new
    // header. Other salts therefore mark the end of the current log, not damage.
    if (salt_1 != header->salt_1 || salt_2 != header->salt_2) {
      QUERN_DIAG(Trace, "WAL frame salt mismatch: expected (", header->salt_1, ", ", header->salt_2, "), got (",
                 salt_1, ", ", salt_2, "), ignoring frame");
      break;
    }
    WalChecksum sum = wal_checksum(std::span<const std::uint8_t>(f, 8), be, running);
    sum = wal_checksum(std::span<const std::uint8_t>(f + kWalFrameHeaderSize, page_size), be, sum);
    const WalChecksum frame_stored{get_be32(f + 16), get_be32(f + 20)};
    if (frame_stored != sum) {
      return fail(QuernError::corrupt("WAL frame checksum mismatch. Expected " + pair_text(frame_stored) + ", Got " +
                                      pair_text(sum)));
    }
    running = sum;
    const std::uint64_t page_no = get_be32(f);
    (*index)[page_no].push_back(frame);
    pages->push_back(page_no);
    ++frame;
    offset += kWalFrameHeaderSize + page_size;
  }
  // The loop leaves frame at the next free number, so the log's end is one less, and 0 for a log
  // without frames.
  shared.max_frame.store(frame - 1);
  shared.last_checksum = running;
  return {};
}

// Fills in the parts both ways of opening need. The frame count, last checksum and loaded flag are
// left to the caller or to parse_wal.
std::shared_ptr<WalFileShared> new_shared_state(FileRef file, const WalHeader& header) {
  auto s = std::make_shared<WalFileShared>();
  s->wal_header = std::make_shared<SpinLock<WalHeader>>(header);
  s->frame_cache = std::make_shared<SpinLock<FrameIndex>>();
  s->pages_in_frames = std::make_shared<SpinLock<std::vector<std::uint64_t>>>();
  s->file = std::move(file);
  return s;
}

}  // namespace

QuernResult<std::shared_ptr<WalFileShared>> WalFileShared::open_shared_inner(const IORef& io, std::string_view path,
                                                                             std::uint32_t page_size,
                                                                             bool database_fresh) {
  // Either starts a new log, when the database is fresh or the file is empty, or reads the
  // existing file whole and rebuilds the shared state from it.
  FileRef file = TRY(io->open_file(path, 1, false));
  const std::uint64_t size = TRY(file->size());
  if (database_fresh && size != 0) {
    QUERN_DIAG(Warn, "discarding orphaned WAL at ", path,
               ": main database file was freshly created, so this WAL belongs to a previous database incarnation "
               "and will not be replayed");
  }
  if (database_fresh || size == 0) {
    WalHeader h;
    h.magic = kWalMagicLe;
    h.file_format = kWalFileFormat;
    h.page_size = page_size;
    h.checkpoint_seq = 0;
    // Old frames in a discarded log are not cut off here. The new random salts are what parse_wal
    // tells them apart by.
    h.salt_1 = static_cast<std::uint32_t>(io->generate_random_number());
    h.salt_2 = static_cast<std::uint32_t>(io->generate_random_number());
    const WalChecksum sum = wal_header_checksum(h);
    h.checksum_1 = sum.first;
    h.checksum_2 = sum.second;
    TRY_VOID(begin_write_wal_header(file, h));
    auto shared = new_shared_state(std::move(file), h);
    // The first frame appended chains from the header, so the header's checksum is the starting
    // point of the chain.
    shared->last_checksum = sum;
    shared->loaded.store(true);
    return shared;
  }

  auto shared = new_shared_state(file, WalHeader{});
  auto error = std::make_shared<SpinLock<std::optional<QuernError>>>();
  BufferRef buf = Buffer::allocate(static_cast<std::size_t>(size), nullptr);
  WalFileShared* raw = shared.get();
  // The callback cannot return an error, so it parks one for the code after the loop to pick up.
  CompletionRef c = Completion::read(std::move(buf), [raw, error](const BufferRef& b) {
    auto r = parse_wal(b->as_slice(), *raw);
    if (!r) *error->lock() = std::move(r).error();
    // Set even when parsing failed. It says that the read has been dealt with, not that the log is
    // good; without it the loop below would run to its limit and hide the real error.
    raw->loaded.store(true);
  });
  TRY_VOID(file->pread(0, std::move(c)));
  constexpr int kMaxRuns = 100000;
  // The flag is tested before IO is run, so a read that completed at once needs no turn. The limit
  // turns a read that never completes into an error instead of an endless loop.
  for (int i = 0; !shared->loaded.load(); ++i) {
    if (i == kMaxRuns)
      return fail(QuernError::internal("WAL file not loaded after " + std::to_string(kMaxRuns) + " IO iterations"));
    TRY_VOID(io->run_once());
  }
  if (auto e = std::move(*error->lock())) return fail(std::move(*e));
  // Frames are laid out by the log's own page size; read with the database's
  // they would be taken from the wrong offsets.
  const std::uint32_t wal_page_size = shared->wal_header->lock()->page_size;
  if (wal_page_size != page_size) {
    return fail(QuernError::corrupt("WAL page size " + std::to_string(wal_page_size) +
                                    " does not match database page size " + std::to_string(page_size)));
  }
  return shared;
}

// ---------------------------------------------------------------------------
// A connection's log handle.

WalFile::WalFile(IORef io, std::uint32_t page_size, WalFileSharedRef shared, BufferPoolRef buffer_pool)
    : io_(std::move(io)),
      buffer_pool_(std::move(buffer_pool)),
      syncing_(std::make_shared<bool>(false)),
      shared_(std::move(shared)),
      page_size_(page_size) {
  // One page with one pooled buffer serves every page a checkpoint copies, one after the other.
  // The id 0 is replaced before each read.
  ongoing_checkpoint_.page = Page::make(0);
  ongoing_checkpoint_.page->contents.emplace(0, pool_buffer(buffer_pool_));
}

// Frames count from 1, and 0 would wrap around in the subtraction. With 4096-byte pages frame 1
// starts at kWalHeaderSize and frame 3 at kWalHeaderSize + 2 * (4096 + kWalFrameHeaderSize).
std::size_t WalFile::frame_offset(std::uint64_t frame) const noexcept {
  return kWalHeaderSize + static_cast<std::size_t>(frame - 1) * (page_size_ + kWalFrameHeaderSize);
}

QuernResult<TxStatus> WalFile::begin_read_tx() {
  // Loaded before the frame count. If the log is reset between the two loads, the handle keeps the
  // old generation and begin_write_tx later answers Busy instead of writing from a mixed snapshot.
  const std::uint64_t generation = shared_->generation.load();
  const std::uint64_t in_wal = shared_->max_frame.load();
  const auto in_wal32 = static_cast<std::uint32_t>(in_wal);
  std::uint32_t best = 0;
  std::optional<std::size_t> best_index;
  for (std::size_t i = 0; i < shared_->read_locks.size(); ++i) {
    const std::uint32_t mark = shared_->read_locks[i].value.load();
    // Looks for the highest mark that the log still reaches: with 40 frames and marks 10, 25 and
    // 60 it picks 25. The strict test passes over a mark of 0, so on an empty log the reader has
    // to claim a free slot below.
    if (best < mark && mark <= in_wal32) {
      best = mark;
      best_index = i;
    }
  }
  // No mark stands at the log's end, so try to move a slot there. A slot can be changed only under
  // its write lock, which no reader shares, so nobody's snapshot moves under them. If none is
  // free, an older mark found above still gives a consistent, if older, snapshot.
  if (!best_index || best < in_wal32) {
    bool taken = false;
    for (std::size_t i = 0; i < shared_->read_locks.size(); ++i) {
      QuernRwLock& l = shared_->read_locks[i];
      if (l.write()) {
        l.value.store(in_wal32);
        l.unlock();
        best = in_wal32;
        best_index = i;
        taken = true;
        break;
      }
    }
    if (!taken && !best_index) return TxStatus::Busy;
  }
  // The shared hold is what keeps checkpoints from copying frames past this mark and from
  // resetting the log. The handle's fields are set only once it is taken.
  if (!shared_->read_locks[*best_index].read()) return TxStatus::Busy;
  holds_read_lock_ = true;
  generation_ = generation;
  // Frames up to nbackfills are in the database file already, so the range this snapshot needs
  // from the log starts one later.
  min_frame_ = shared_->nbackfills.load() + 1;
  max_frame_read_lock_index_ = *best_index;
  max_frame_ = best;
  QUERN_DIAG(Debug, "begin_read_tx(min_frame=", min_frame_, ", max_frame=", max_frame_, ", lock=", *best_index,
             ", max_frame_in_wal=", in_wal, ")");
  return TxStatus::Ok;
}

QuernResult<TxStatus> WalFile::begin_write_tx() {
  const bool ok = shared_->write_lock.write();
  QUERN_DIAG(Debug, "begin_write_transaction(busy=", !ok, ")");
  if (!ok) return TxStatus::Busy;
  // Pages written from an older snapshot than the newest commit would
  // overwrite what that commit changed.
  if (holds_read_lock_ && (max_frame_ != shared_->max_frame.load() || generation_ != shared_->generation.load())) {
    shared_->write_lock.unlock();
    QUERN_DIAG(Debug, "begin_write_transaction: snapshot ", max_frame_, " older than the newest commit ",
               shared_->max_frame.load());
    return TxStatus::Busy;
  }
  holds_write_lock_ = true;
  committed_ = false;
  own_pages_.clear();
  unsealed_from_ = 0;
  // commit_frames stores the frame count and the checksum under this lock, so holding it here
  // gives a pair that belongs together.
  auto header = shared_->wal_header->lock();
  // The transaction's own frames are those from start_frame_ + 1 to write_end_. Both begin at the
  // committed end, so at first there are none.
  start_frame_ = write_end_ = shared_->max_frame.load();
  start_checksum_ = write_checksum_ = shared_->last_checksum;
  return TxStatus::Ok;
}

// The flag is cleared as the lock is released, so a repeated call releases nothing.
QuernResult<TxStatus> WalFile::end_read_tx() {
  QUERN_DIAG(Debug, "end_read_tx");
  if (max_frame_read_lock_index_ >= shared_->read_locks.size())
    throw InternalFault("read lock index " + std::to_string(max_frame_read_lock_index_) + " out of range");
  // Only a lock this handle holds is released: the lock words are shared, and
  // releasing another connection's hold would let a writer in under it.
  if (std::exchange(holds_read_lock_, false)) shared_->read_locks[max_frame_read_lock_index_].unlock();
  return TxStatus::Ok;
}

QuernResult<TxStatus> WalFile::end_write_tx() {
  QUERN_DIAG(Debug, "end_write_txn");
  if (!holds_write_lock_) return TxStatus::Ok;
  // Frames never committed go with the transaction: the next writer
  // numbers its frames from the committed end.
  if (write_end_ != start_frame_ && write_end_ != shared_->max_frame.load()) drop_own_frames_after(start_frame_);
  own_pages_.clear();
  unsealed_from_ = 0;
  holds_write_lock_ = false;
  shared_->write_lock.unlock();
  return TxStatus::Ok;
}

// Finds the newest frame of the page that the snapshot may see, by walking its list backwards.
// With frames 3, 8 and 12 and a mark of 10 the answer is 8. Frames past the mark, such as another
// writer's uncommitted ones, are passed over; no value means the log has nothing for this
// snapshot.
QuernResult<std::optional<std::uint64_t>> WalFile::find_frame(std::uint64_t page) {
  // Frames count from 1: a reader that sees none needs no look at the
  // index, which every connection shares.
  if (max_frame_ == 0) return std::optional<std::uint64_t>();
  auto index = shared_->frame_cache->lock();
  auto it = index->find(page);
  if (it == index->end()) return std::optional<std::uint64_t>();
  const auto& frames = it->second;
  for (auto f = frames.rbegin(); f != frames.rend(); ++f)
    if (*f <= max_frame_) return std::optional<std::uint64_t>(*f);
  return std::optional<std::uint64_t>();
}

// Queues the read and returns without waiting. The page is locked first, since the completion may
// run at once; checkpoint() learns that the read has finished by polling that lock.
QuernResult<void> WalFile::read_frame(std::uint64_t frame, const PageRef& page, const BufferPoolRef& pool) {
  QUERN_DIAG(Debug, "read_frame(", frame, ")");
  if (frame == 0) throw InternalFault("Frame ID must be 1-based");
  page->set_locked();
  auto cb = [page](const BufferRef& buf) {
    if (!finish_read_page(page->id, buf, page)) throw InternalFault("finish_read_page failed in WAL read completion");
  };
  TRY(begin_read_wal_frame(shared_->file, frame_offset(frame) + kWalFrameHeaderSize, pool, std::move(cb)));
  return {};
}

// Copies up to len bytes from the start of the frame's page into dest when the read completes.
// dest must stay valid until then, so a caller with a local buffer has to wait on the returned
// completion.
QuernResult<CompletionRef> WalFile::read_frame_raw(std::uint64_t frame, const BufferPoolRef& pool, std::uint8_t* dest,
                                                   std::uint32_t len) {
  QUERN_DIAG(Debug, "read_frame(", frame, ")");
  if (frame == 0) throw InternalFault("Frame ID must be 1-based");
  if (len > page_size_) throw InternalFault("read_frame_raw: length beyond the page size");
  auto cb = [dest, len](const BufferRef& buf) {
    std::memcpy(dest, std::as_const(*buf).data(), std::min<std::size_t>(len, buf->len()));
  };
  return begin_read_wal_frame(shared_->file, frame_offset(frame) + kWalFrameHeaderSize, pool, std::move(cb));
}

QuernResult<void> WalFile::append_frame(const PageRef& page, std::uint32_t db_size,
                                        const InFlightCounter& write_counter) {
  // With the write lock held, numbers and checksums come from the transaction's private end and
  // stay hidden until the commit. Without it the frame goes straight to the shared end and is
  // visible to new readers.
  const std::uint64_t frame = (holds_write_lock_ ? write_end_ : shared_->max_frame.load()) + 1;
  const std::size_t offset = frame_offset(frame);
  QUERN_DIAG(Debug, "append_frame(frame=", frame, ", offset=", offset, ", page_id=", page->id, ")");
  auto header = shared_->wal_header->lock();
  const WalChecksum previous = holds_write_lock_ ? write_checksum_ : shared_->last_checksum;
  const WalChecksum sum =
      TRY(begin_write_wal_frame(shared_->file, offset, page, page_size_, db_size, write_counter, *header, previous));
  if (holds_write_lock_) {
    write_end_ = frame;
    write_checksum_ = sum;
    // Entry i belongs to frame start_frame_ + 1 + i. The functions that rewrite, move or drop
    // frames all find the page of a frame this way, so exactly one entry is added per frame.
    own_pages_.push_back(page->id);
  } else {
    shared_->last_checksum = sum;
    shared_->max_frame.store(frame);
  }
  auto index = shared_->frame_cache->lock();
  auto [it, inserted] = index->try_emplace(page->id);
  // Uncommitted frames are indexed as well; readers skip them because they lie past their marks.
  // Adding at the end keeps the list ascending, which the backward searches and binary searches
  // here depend on.
  it->second.push_back(frame);
  if (inserted) shared_->pages_in_frames->lock()->push_back(page->id);
  return {};
}

// Gives the newest frame of the page that this transaction appended after the given frame. With a
// start of 10 and frames 4, 12 and 15, an after of 0 gives 15, while an after of 15 gives none.
std::optional<std::uint64_t> WalFile::own_frame(std::uint64_t page, std::uint64_t after) const {
  // Committed frames are every reader's, even before the transaction ends.
  if (!holds_write_lock_ || committed_) return std::nullopt;
  auto index = shared_->frame_cache->lock();
  const auto it = index->find(page);
  if (it == index->end() || it->second.empty()) return std::nullopt;
  // A page's frames are listed oldest first; the transaction's own are the
  // newest.
  const std::uint64_t newest = it->second.back();
  if (newest <= std::max(start_frame_, after)) return std::nullopt;
  return newest;
}

QuernResult<void> WalFile::rewrite_frame(std::uint64_t frame, const PageRef& page, std::uint32_t db_size,
                                         const InFlightCounter& write_counter) {
  // The range tests come before the lookup and keep its index valid: with a start of 10, frame 13
  // is entry 2. Committed frames are refused because other connections may be reading them.
  if (!holds_write_lock_ || committed_ || frame <= start_frame_ || frame > write_end_ ||
      own_pages_[frame - start_frame_ - 1] != page->id) {
    throw InternalFault("frame " + std::to_string(frame) + " is no frame of page " + std::to_string(page->id) +
                        " that the write transaction appended");
  }
  QUERN_DIAG(Debug, "rewrite_frame(frame=", frame, ", page_id=", page->id, ")");
  auto header = shared_->wal_header->lock();
  // Its checksum is made anew when the frames are sealed.
  TRY(begin_write_wal_frame(shared_->file, frame_offset(frame), page, page_size_, db_size, write_counter, *header,
                            WalChecksum{0, 0}));
  // Holds the lowest frame whose stored checksum is out of date, or 0 for none, which is free for
  // this use because frames count from 1.
  if (unsealed_from_ == 0 || frame < unsealed_from_) unsealed_from_ = frame;
  return {};
}

// Recomputes the checksums from the first outdated frame to the end of the transaction. Each sum
// feeds the next, so frames that were not touched themselves need a new one too. commit_frames
// publishes write_checksum_ as it finds it, so a transaction with rewritten or moved frames needs
// this call first.
QuernResult<void> WalFile::seal_frames() {
  if (!holds_write_lock_ || unsealed_from_ == 0) return {};
  bool big_endian = false;
  {
    // The lock is held just long enough to read the magic, so other connections do not wait on it
    // during the IO below.
    auto header = shared_->wal_header->lock();
    big_endian = big_endian_words(header->magic);
  }
  BufferRef& bytes = frame_scratch();
  // A use count above one means that a request still refers to the buffer. A new one is then
  // allocated, so that a late completion cannot meet bytes of a later write.
  if (!checksum_scratch_ || checksum_scratch_.use_count() > 1) checksum_scratch_ = Buffer::allocate(8, nullptr);
  // Reads a frame of the log at `offset` into `bytes`.
  auto read = [&](std::size_t offset) -> QuernResult<void> {
    CompletionRef c = Completion::read(bytes, [](const BufferRef&) {});
    TRY_VOID(shared_->file->pread(offset, c));
    return io_->wait_for_completion(std::move(c));
  };
  // Frames before the first one written over still chain as appended.
  WalChecksum sum = start_checksum_;
  // The chain is picked up from the frame before the first outdated one. With a start of 10, frame
  // 11 chains from start_checksum_, while frame 13 needs the sum stored in frame 12.
  if (unsealed_from_ - 1 > start_frame_) {
    TRY_VOID(read(frame_offset(unsealed_from_ - 1)));
    sum = {get_be32(bytes->data() + 16), get_be32(bytes->data() + 20)};
  }
  for (std::uint64_t f = unsealed_from_; f <= write_end_; ++f) {
    const std::size_t offset = frame_offset(f);
    TRY_VOID(read(offset));
    const std::span<const std::uint8_t> frame = bytes->as_slice();
    sum = wal_checksum(frame.first(8), big_endian, sum);
    sum = wal_checksum(frame.subspan(kWalFrameHeaderSize), big_endian, sum);
    std::uint8_t* stored = checksum_scratch_->data();
    put_be32(stored, sum.first);
    put_be32(stored + 4, sum.second);
    CompletionRef c = Completion::write([](std::int32_t written) {
      if (written < 8) log_short_write(written, 8);
    });
    // Only the 8 checksum bytes at offset 16 of the frame are replaced. The write is waited for
    // because the next turn fills the same buffer again.
    TRY_VOID(shared_->file->pwrite(offset + 16, checksum_scratch_, c));
    TRY_VOID(io_->wait_for_completion(std::move(c)));
  }
  write_checksum_ = sum;
  unsealed_from_ = 0;
  return {};
}

std::vector<std::uint64_t> WalFile::own_frames(std::uint64_t page) const {
  std::vector<std::uint64_t> out;
  if (!holds_write_lock_ || committed_) return out;
  auto index = shared_->frame_cache->lock();
  const auto it = index->find(page);
  if (it == index->end()) return out;
  // The list is ascending, so the transaction's own frames are its tail past start_frame_: from 4,
  // 12 and 15 with a start of 10 this takes 12 and 15.
  const auto first = std::upper_bound(it->second.begin(), it->second.end(), start_frame_);
  out.assign(first, it->second.end());
  return out;
}

std::vector<std::uint64_t> WalFile::own_pages_after(std::uint64_t after) const {
  if (!holds_write_lock_ || committed_ || after >= write_end_) return {};
  // Turns a frame number into a position in own_pages_. With a start of 10 and an after of 12 it
  // skips two entries and returns the pages from frame 13 on, in the order appended; a page can
  // occur more than once.
  const std::size_t from = after > start_frame_ ? static_cast<std::size_t>(after - start_frame_) : 0;
  return std::vector<std::uint64_t>(own_pages_.begin() + static_cast<std::ptrdiff_t>(from), own_pages_.end());
}

BufferRef& WalFile::frame_scratch() {
  // Every request on it is waited for; one that failed may not have been.
  if (!frame_scratch_ || frame_scratch_.use_count() > 1)
    frame_scratch_ = Buffer::allocate(kWalFrameHeaderSize + page_size_, nullptr);
  return frame_scratch_;
}

// Copies a whole frame, header included, so page number and salts travel with it. The index and
// own_pages_ are not touched: the callers keep those right. Both requests are waited for, since
// they share one buffer.
QuernResult<void> WalFile::move_frame(std::uint64_t from, std::uint64_t to) {
  const std::size_t frame_size = kWalFrameHeaderSize + page_size_;
  const BufferRef& bytes = frame_scratch();
  CompletionRef read = Completion::read(bytes, [](const BufferRef&) {});
  TRY_VOID(shared_->file->pread(frame_offset(from), read));
  TRY_VOID(io_->wait_for_completion(std::move(read)));
  CompletionRef written = Completion::write([frame_size](std::int32_t n) {
    if (n < 0 || static_cast<std::size_t>(n) < frame_size) log_short_write(n, frame_size);
  });
  TRY_VOID(shared_->file->pwrite(frame_offset(to), bytes, written));
  TRY_VOID(io_->wait_for_completion(std::move(written)));
  // Its checksum is made anew when the frames are sealed.
  if (unsealed_from_ == 0 || to < unsealed_from_) unsealed_from_ = to;
  return {};
}

QuernResult<void> WalFile::copy_own_frame(std::uint64_t from, std::uint64_t to) {
  const auto own = [&](std::uint64_t f) {
    return holds_write_lock_ && !committed_ && f > start_frame_ && f <= write_end_;
  };
  // Both frames must belong to the same page. That is why the index and own_pages_ still hold
  // after the copy without being updated.
  if (!own(from) || !own(to) || own_pages_[from - start_frame_ - 1] != own_pages_[to - start_frame_ - 1])
    throw InternalFault("frames " + std::to_string(from) + " and " + std::to_string(to) +
                        " are no frames of one page that the write transaction appended");
  QUERN_DIAG(Debug, "copy_own_frame(from=", from, ", to=", to, ")");
  return move_frame(from, to);
}

// Removes some of the transaction's frames and closes the gaps. With a start of 10, an end of 16
// and 12 and 14 dropped, 13 becomes 12, 15 becomes 13, 16 becomes 14 and the end is 14.
QuernResult<void> WalFile::drop_own_frames(std::span<const std::uint64_t> dropped) {
  if (dropped.empty()) return {};
  // The numbers must be ascending, without repeats and all the transaction's own. The binary
  // searches below need the order, and the new end is computed from their count.
  if (!holds_write_lock_ || committed_ || dropped.front() <= start_frame_ || dropped.back() > write_end_ ||
      !std::is_sorted(dropped.begin(), dropped.end()) ||
      std::adjacent_find(dropped.begin(), dropped.end()) != dropped.end())
    throw InternalFault("frames dropped that the write transaction did not append");
  QUERN_DIAG(Debug, "drop_own_frames(count=", dropped.size(), ", from=", dropped.front(), ")");
  const std::uint64_t first = dropped.front();
  // Where a frame kept goes: down by the frames dropped before it.
  const auto moved_to = [&](std::uint64_t f) {
    // Counts the dropped frames below f. For frame 15 with 12 and 14 dropped that is two, so it
    // goes to 13.
    return f - static_cast<std::uint64_t>(std::lower_bound(dropped.begin(), dropped.end(), f) - dropped.begin());
  };
  std::vector<std::uint64_t> pages;
  std::size_t next_dropped = 0;
  // Moving in ascending order matters: a frame's new place lies below it and was either dropped or
  // already moved on, so no frame is overwritten before it was copied. The first turn always meets
  // a dropped frame.
  for (std::uint64_t f = first; f <= write_end_; ++f) {
    pages.push_back(own_pages_[f - start_frame_ - 1]);
    if (next_dropped < dropped.size() && dropped[next_dropped] == f) {
      ++next_dropped;
      continue;
    }
    TRY_VOID(move_frame(f, f - next_dropped));
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  {
    auto index = shared_->frame_cache->lock();
    bool emptied = false;
    for (const std::uint64_t page : pages) {
      const auto it = index->find(page);
      if (it == index->end()) throw InternalFault("page " + std::to_string(page) + " of a frame is not in the log's index");
      auto& frames = it->second;
      // Dropped numbers are removed before the rest are renumbered. Renumbered first, frame 13
      // would become 12 and then be taken for the dropped frame 12.
      std::erase_if(frames, [&](std::uint64_t f) { return std::binary_search(dropped.begin(), dropped.end(), f); });
      for (std::uint64_t& f : frames)
        if (f > first) f = moved_to(f);
      if (frames.empty()) {
        index->erase(it);
        emptied = true;
      }
    }
    if (emptied) {
      auto listed = shared_->pages_in_frames->lock();
      std::erase_if(*listed, [&](std::uint64_t p) { return !index->contains(p); });
    }
  }
  // Closes the gaps in own_pages_ in place, beginning at the entry of the first dropped frame; the
  // entries before it keep their positions.
  std::size_t kept = static_cast<std::size_t>(first - start_frame_ - 1);
  for (std::size_t i = kept; i < own_pages_.size(); ++i) {
    const std::uint64_t f = start_frame_ + 1 + i;
    if (!std::binary_search(dropped.begin(), dropped.end(), f)) own_pages_[kept++] = own_pages_[i];
  }
  own_pages_.resize(kept);
  // Moves the snapshot mark so that it still covers the same kept frames. The step by one counts
  // the marked frame itself if it was dropped: with 12 and 14 dropped, a mark of 14 gives 15 - 2 -
  // 1 = 12, the new number of frame 13.
  if (max_frame_ >= first) max_frame_ = moved_to(max_frame_ + 1) - 1;
  write_end_ -= dropped.size();
  // The old places of the last frames are no frames any more: a reader of
  // the file would take them for frames that do not chain.
  // (Left there, they are no harm to this transaction: it keeps going.)
  CompletionRef cut = Completion::sync([](std::int32_t) {});
  auto cut_off = shared_->file->truncate(frame_offset(write_end_ + 1), cut);
  if (cut_off) cut_off = io_->wait_for_completion(std::move(cut));
  if (!cut_off) QUERN_DIAG(Debug, "drop_own_frames: the log's end stays: ", cut_off.error().message());
  // The frames from the one before the first dropped on chain anew at the
  // seal: a savepoint's frame moved there keeps the checksum it had
  // before, which a rollback to it must not take as its own.
  const std::uint64_t unsealed = std::max(first - 1, start_frame_ + 1);
  // This can lie past the new end. If frame 11 was the only one after a start of 10, it becomes 11
  // with an end of 10; seal_frames then rewrites nothing and puts write_checksum_ back to
  // start_checksum_, as it should be.
  if (unsealed_from_ == 0 || unsealed < unsealed_from_) unsealed_from_ = unsealed;
  return {};
}

// Publishes the transaction: new readers can take a mark at the new end from here on. The write
// lock stays held until end_write_tx.
void WalFile::commit_frames() {
  if (!holds_write_lock_) return;
  // Checksum and frame count change under one hold of this lock, because those who read both as a
  // pair take it too.
  auto header = shared_->wal_header->lock();
  shared_->last_checksum = write_checksum_;
  shared_->max_frame.store(write_end_);
  // From now on the frames can be in other snapshots, so the functions that look up, rewrite, copy
  // or drop the transaction's own frames stop treating them as such.
  committed_ = true;
  // The writer's snapshot now holds its own commit. When nobody shares its
  // read mark, the mark moves with it, so that a checkpoint is not held
  // back by the snapshot the transaction started from. A shared mark stays:
  // the others still read that snapshot.
  if (holds_read_lock_) {
    QuernRwLock& own = shared_->read_locks[max_frame_read_lock_index_];
    if (own.nreads() == 1) {
      own.value.store(static_cast<std::uint32_t>(write_end_));
      max_frame_ = write_end_;
    }
  }
}

bool WalFile::should_checkpoint() const { return shared_->max_frame.load() >= checkpoint_threshold_; }

std::uint64_t WalFile::get_max_frame_in_wal() const { return shared_->max_frame.load(); }

// A writer gets its private end, others the committed one. The pair has the form that
// rollback_to_frame takes to return to this point.
FrameState WalFile::current_frame_state() const {
  if (holds_write_lock_) return FrameState{write_end_, write_checksum_};
  auto header = shared_->wal_header->lock();
  return FrameState{shared_->max_frame.load(), shared_->last_checksum};
}

// Works in two steps: the first call starts the sync and reports pending, even if it completes at
// once. Later calls poll, and the one that finds it finished clears the state, so the call after
// that starts a new sync.
QuernResult<IoOutcome<void>> WalFile::sync() {
  if (sync_state_ == 1) {
    if (*syncing_) {
      QUERN_DIAG(Debug, "wal_sync is already syncing");
      return IoOutcome<void>(IoPending);
    }
    sync_state_ = 0;
    return IoOutcome<void>::done();
  }
  QUERN_DIAG(Debug, "wal_sync");
  *syncing_ = true;
  // The callback keeps the flag alive through its own reference and does not touch the handle,
  // which may be gone by the time the sync finishes.
  SharedFlag syncing = syncing_;
  CompletionRef c = Completion::sync([syncing](std::int32_t) {
    QUERN_DIAG(Debug, "wal_sync finish");
    *syncing = false;
  });
  TRY_VOID(shared_->file->sync(std::move(c)));
  sync_state_ = 1;
  return IoOutcome<void>(IoPending);
}

// Scans the whole index, as no record tells which pages the frames belong to when no write
// transaction is open. A page left without frames leaves the index and the page list together,
// since a checkpoint throws on a listed page that is not indexed.
void WalFile::drop_frames_after(std::uint64_t frame) {
  auto index = shared_->frame_cache->lock();
  auto pages = shared_->pages_in_frames->lock();
  for (auto it = index->begin(); it != index->end();) {
    auto& frames = it->second;
    frames.erase(std::remove_if(frames.begin(), frames.end(), [frame](std::uint64_t f) { return f > frame; }),
                 frames.end());
    if (frames.empty()) it = index->erase(it);
    else ++it;
  }
  pages->erase(std::remove_if(pages->begin(), pages->end(), [&](std::uint64_t p) { return !index->contains(p); }),
               pages->end());
}

void WalFile::drop_own_frames_after(std::uint64_t frame) {
  auto index = shared_->frame_cache->lock();
  auto pages = shared_->pages_in_frames->lock();
  std::size_t emptied = 0;
  // Going from the newest frame down, each one must be the last entry of its page's list, so
  // removing it is a single pop. The cost follows the frames undone, not the size of the index.
  for (std::uint64_t f = write_end_; f > frame; --f) {
    // A page's frames are listed oldest first: those past `frame` are last.
    const auto it = index->find(own_pages_[f - start_frame_ - 1]);
    if (it == index->end() || it->second.empty() || it->second.back() != f)
      throw InternalFault("frame " + std::to_string(f) + " of the write transaction is not in the log's index");
    it->second.pop_back();
    if (it->second.empty()) {
      index->erase(it);
      ++emptied;
    }
  }
  // The pages listed since are those whose first frame lies past `frame`:
  // they have none left. So have pages whose older frames a checkpoint
  // took from the index meanwhile, listed where those were.
  std::size_t unlisted = 0;
  for (; !pages->empty() && !index->contains(pages->back()); ++unlisted) pages->pop_back();
  // Fewer pages came off the end of the list than lost their last frame, so some are listed
  // further in and the whole list has to be searched.
  if (unlisted < emptied) {
    pages->erase(std::remove_if(pages->begin(), pages->end(), [&](std::uint64_t p) { return !index->contains(p); }),
                 pages->end());
  }
  // Keeps the entries for the frames from start_frame_ + 1 to frame. The caller still has to lower
  // write_end_, which this function used as its upper limit.
  own_pages_.resize(frame - start_frame_);
}

// What is undone depends on the locks held. A writer moves its private end back and leaves the
// shared count alone, a mere reader changes nothing, and a handle with neither lock moves the
// shared end itself.
QuernResult<void> WalFile::rollback_to_frame(std::uint64_t frame, WalChecksum checksum) {
  if (holds_write_lock_) {
    // The frames up to the transaction's start are commits, its own or
    // other connections'.
    if (frame <= start_frame_) {
      frame = start_frame_;
      checksum = start_checksum_;
    }
    if (frame < write_end_) drop_own_frames_after(frame);
    write_end_ = frame;
    write_checksum_ = checksum;
    // Frames written over past the savepoint are gone; before it, their
    // checksums (and the savepoint's) wait for the seal.
    if (unsealed_from_ > frame) unsealed_from_ = 0;
  } else if (holds_read_lock_) {
    // A reader appended nothing: every frame past its mark is a commit.
    return {};
  } else {
    drop_frames_after(frame);
    auto header = shared_->wal_header->lock();
    shared_->max_frame.store(frame);
    shared_->last_checksum = checksum;
  }
  QUERN_DIAG(Debug, "wal_rollback_to_frame(target_frame=", frame, ", restored_max_frame=", frame, ")");
  return {};
}

// The write lock is still held afterwards; end_write_tx releases it.
void WalFile::rollback() {
  // Without the write lock this connection appended nothing: the frames
  // past its last write transaction's start are other commits.
  if (!holds_write_lock_) return;
  if (!rollback_to_frame(start_frame_, start_checksum_)) throw InternalFault("wal rollback_to_frame failed unexpectedly");
  // A reader that goes on reads the snapshot the transaction began with
  // (its savepoints may have moved it to their frames).
  max_frame_ = start_frame_;
  QUERN_DIAG(Debug, "wal_rollback(start_frame=", start_frame_, ", restored_max_frame=", write_end_, ")");
}

// Takes the frames already copied to the database file out of the index, so that lookups miss and
// the page is read from that file. nbackfills has to be stored before this is called.
void WalFile::trim_backfilled_frames() {
  const std::uint64_t backfilled = shared_->nbackfills.load();
  auto index = shared_->frame_cache->lock();
  auto pages = shared_->pages_in_frames->lock();
  for (auto it = index->begin(); it != index->end();) {
    auto& frames = it->second;
    frames.erase(std::remove_if(frames.begin(), frames.end(), [backfilled](std::uint64_t f) { return f <= backfilled; }),
                 frames.end());
    if (frames.empty()) it = index->erase(it);
    else ++it;
  }
  pages->erase(std::remove_if(pages->begin(), pages->end(), [&](std::uint64_t p) { return !index->contains(p); }),
               pages->end());
}

// Expects that every frame has been copied to the database file, which checkpoint() checks first.
// False means that the log is in use; the locks taken so far are then released and nothing has
// changed.
QuernResult<bool> WalFile::reset_when_unused(CheckpointMode mode) {
  // Every lock is held here while the log is reset, so that nobody begins
  // a transaction on the old frames meanwhile.
  std::vector<QuernRwLock*> held;
  auto release = [&] {
    for (QuernRwLock* l : held) l->unlock();
  };
  if (holds_write_lock_) {
    // A committing writer checkpoints under its own write lock. It may
    // reset the log only once its whole transaction is committed: frames
    // not yet committed, and the frame numbers its savepoints keep, would
    // name frames of the new log.
    if (!committed_ || write_end_ != shared_->max_frame.load()) return false;
  } else {
    if (!shared_->write_lock.write()) return false;
    held.push_back(&shared_->write_lock);
  }
  // This connection's own read transaction, when nobody shares its mark:
  // every frame was copied, so its mark is the log's end and the database
  // file now holds its snapshot.
  std::optional<std::size_t> own;
  for (std::size_t i = 0; i < shared_->read_locks.size(); ++i) {
    QuernRwLock& l = shared_->read_locks[i];
    if (l.write()) {
      held.push_back(&l);
    } else if (holds_read_lock_ && i == max_frame_read_lock_index_ && l.nreads() == 1) {
      own = i;
    } else {
      release();
      return false;
    }
  }
  shared_->frame_cache->lock()->clear();
  shared_->pages_in_frames->lock()->clear();
  shared_->max_frame.store(0);
  shared_->nbackfills.store(0);
  shared_->generation.fetch_add(1);
  // Marks of the old frames would name frames of the new ones. The own
  // transaction goes on reading the database file alone, and its mark of 0
  // keeps later checkpoints from copying anything under it.
  for (std::size_t i = 0; i < shared_->read_locks.size(); ++i)
    shared_->read_locks[i].value.store(i == 0 || own == i ? 0 : QuernRwLock::kUnused);
  if (own) {
    // With a mark of 0 find_frame returns nothing without looking at the index, so new frames stay
    // out of this snapshot.
    max_frame_ = 0;
    min_frame_ = 1;
    generation_ = shared_->generation.load();
  }
  {
    auto header = shared_->wal_header->lock();
    header->checkpoint_seq += 1;
    // Unless the file is truncated, old frames remain behind the new header. The first salt is
    // sure to differ from theirs, so parse_wal stops at them. The checksum is computed after these
    // changes because it covers them.
    header->salt_1 += 1;
    header->salt_2 = static_cast<std::uint32_t>(io_->generate_random_number());
    const WalChecksum sum = wal_header_checksum(*header);
    header->checksum_1 = sum.first;
    header->checksum_2 = sum.second;
    shared_->last_checksum = sum;
    // The committed writer's transaction now ends on the new log's start.
    if (holds_write_lock_) {
      start_frame_ = write_end_ = 0;
      start_checksum_ = write_checksum_ = sum;
      own_pages_.clear();
      unsealed_from_ = 0;
    }
  }
  // Starts out as success, so the header is written in the other modes too. An error is kept until
  // the locks are released; returning earlier would leave them held for good.
  QuernResult<void> written;
  if (mode == CheckpointMode::Truncate) written = reset_wal_file();
  if (written) written = begin_write_wal_header(shared_->file, *shared_->wal_header->lock());
  release();
  TRY_VOID(std::move(written));
  return true;
}

// Finds the page count as of the frame range, from the newest logged image of page 1 within it, or
// from the database file if there is none. logged tells the caller which of the two it was.
QuernResult<std::uint32_t> WalFile::database_size_at(Pager& pager, std::uint64_t min_frame, std::uint64_t max_frame,
                                                     bool& logged) {
  std::optional<std::uint64_t> frame;
  {
    auto index = shared_->frame_cache->lock();
    if (const auto it = index->find(1); it != index->end()) {
      for (auto f = it->second.rbegin(); f != it->second.rend(); ++f) {
        if (*f >= min_frame && *f <= max_frame) {
          frame = *f;
          break;
        }
      }
    }
  }
  constexpr std::size_t kCountEnd = 32;  // the page count is bytes 28 to 31 of the header
  std::array<std::uint8_t, kCountEnd> header{};
  logged = frame.has_value();
  if (frame) {
    CompletionRef c = TRY(read_frame_raw(*frame, buffer_pool_, header.data(), kCountEnd));
    // The read fills the local array from its callback, so it has to finish before this function
    // returns.
    TRY_VOID(io_->wait_for_completion(std::move(c)));
  } else {
    // A pooled buffer holds an earlier page's bytes, which a file shorter
    // than a page would leave in place of the count.
    BufferRef page1 = pool_buffer(buffer_pool_);
    std::fill_n(page1->data(), std::min(kCountEnd, page1->len()), std::uint8_t{0});
    CompletionRef c = Completion::read(std::move(page1), [&header](const BufferRef& b) {
      std::memcpy(header.data(), std::as_const(*b).data(), kCountEnd);
    });
    TRY_VOID(pager.db_file()->read_page(1, c));
    TRY_VOID(io_->wait_for_completion(std::move(c)));
  }
  return get_be32(header.data() + 28);
}

// Empties the log file and runs IO until the truncation has completed, so that the header queued
// next is not cut away. Gives up with an error after 1000 turns.
QuernResult<void> WalFile::reset_wal_file() {
  auto done = std::make_shared<bool>(false);
  CompletionRef c = Completion::sync([done](std::int32_t) { *done = true; });
  TRY_VOID(shared_->file->truncate(0, std::move(c)));
  constexpr int kMaxRuns = 1000;
  for (int i = 0; !*done; ++i) {
    if (i == kMaxRuns) return fail(QuernError::internal("failed to truncate WAL file"));
    TRY_VOID(io_->run_once());
  }
  return {};
}

namespace {

const char* state_name(WalCheckpointState s) {
  switch (s) {
    case WalCheckpointState::Start: return "Start";
    case WalCheckpointState::ReadFrame: return "ReadFrame";
    case WalCheckpointState::WaitReadFrame: return "WaitReadFrame";
    case WalCheckpointState::WritePage: return "WritePage";
    case WalCheckpointState::WaitWritePage: return "WaitWritePage";
    case WalCheckpointState::Done: return "Done";
  }
  return "?";
}

}  // namespace

QuernResult<IoOutcome<CheckpointResult>> WalFile::checkpoint(Pager& pager, const InFlightCounter& write_counter,
                                                             CheckpointMode mode) {
  // A state machine kept in the handle. When IO is outstanding it returns pending and leaves the
  // state as it is, so the caller repeats the call until a result comes. Each page is read, waited
  // for, written and waited for before the next one begins.
  QUERN_DIAG(Trace, "checkpoint");
  OngoingCheckpoint& ck = ongoing_checkpoint_;
  for (;;) {
    QUERN_DIAG(Debug, "checkpoint(state=", state_name(ck.state), ")");
    switch (ck.state) {
      case WalCheckpointState::Start: {
        // Frames up to nbackfills are in the database file already (and out
        // of the index); the connection's own transaction may be older than
        // the last checkpoint, or absent.
        ck.min_frame = shared_->nbackfills.load() + 1;
        // Finds the last frame that may be copied without changing what a reader sees in the
        // database file. With 40 frames and marks of 10 (free), 25 (held) and 30 (held), the free
        // slot is moved on and the limit drops to 25.
        std::uint64_t safe = shared_->max_frame.load();
        for (std::size_t i = 0; i < shared_->read_locks.size(); ++i) {
          QuernRwLock& l = shared_->read_locks[i];
          const std::uint32_t mark = l.value.load();
          if (mark < static_cast<std::uint32_t>(safe)) {
            // Getting the write lock shows that no reader uses this old mark, so it can be
            // changed. If a reader does hold it, its mark becomes the limit.
            if (l.write()) {
              l.value.store(i == 0 ? static_cast<std::uint32_t>(safe) : QuernRwLock::kUnused);
              l.unlock();
            } else {
              safe = mark;
            }
          }
        }
        ck.max_frame = safe;
        ck.database_size = TRY(database_size_at(pager, ck.min_frame, ck.max_frame, ck.database_size_logged));
        ck.current_page = 0;
        ck.pages.clear();
        QUERN_DIAG(Trace, "checkpoint_start(min_frame=", ck.min_frame, ", max_frame=", ck.max_frame, ")");
        ck.state = WalCheckpointState::ReadFrame;
        break;
      }
      case WalCheckpointState::ReadFrame: {
        std::optional<std::pair<std::uint64_t, std::uint64_t>> found;  // page, frame
        {
          auto pages = shared_->pages_in_frames->lock();
          auto index = shared_->frame_cache->lock();
          if (ck.current_page > pages->size())
            throw InternalFault(
                "assertion failed: self.ongoing_checkpoint.current_page as usize <= pages_in_frames.len()");
          if (ck.current_page == pages->size()) {
            // The break leaves the switch, not just this block, and the outer loop comes round to
            // the new state.
            ck.state = WalCheckpointState::Done;
            break;
          }
          const std::uint64_t page = (*pages)[ck.current_page];
          auto it = index->find(page);
          if (it == index->end()) throw InternalFault("page must be in frame cache if it's in list");
          // Only the newest image in the range is copied, as it replaces the older ones. With
          // frames 26, 31 and 44 and a range of 26 to 40 that is 31.
          for (auto f = it->second.rbegin(); f != it->second.rend(); ++f) {
            if (*f >= ck.min_frame && *f <= ck.max_frame) {
              found.emplace(page, *f);
              break;
            }
          }
        }
        // A page past the end of the database as of the frames copied is
        // no page of it: a write transaction wrote it out before an undo
        // shortened the database again.
        if (!found || (ck.database_size != 0 && found->first > ck.database_size)) {
          // The state stays at ReadFrame, so the loop goes straight on to the next listed page.
          ck.current_page += 1;
          break;
        }
        QUERN_DIAG(Debug, "checkpoint page(state=", state_name(ck.state), ", page=", found->first, ", frame=",
                   found->second, ")");
        // The one scratch page can be given a new identity here because the previous write was
        // waited for before this state was entered again.
        ck.page->id = static_cast<std::size_t>(found->first);
        ck.pages.push_back(found->first);
        TRY_VOID(read_frame(found->second, ck.page, buffer_pool_));
        ck.state = WalCheckpointState::WaitReadFrame;
        break;
      }
      case WalCheckpointState::WaitReadFrame:
        // The page was locked by read_frame; while it stays so, its contents have not arrived and
        // must not be written out.
        if (ck.page->is_locked()) return IoOutcome<CheckpointResult>(IoPending);
        ck.state = WalCheckpointState::WritePage;
        break;
      case WalCheckpointState::WritePage:
        ck.page->set_dirty();
        TRY_VOID(begin_write_btree_page(*pager.db_file(), ck.page, write_counter));
        ck.state = WalCheckpointState::WaitWritePage;
        break;
      case WalCheckpointState::WaitWritePage: {
        // The counter covers every write started with it, log frames included, so this can wait
        // for more than the page just written.
        if (*write_counter > 0) return IoOutcome<CheckpointResult>(IoPending);
        const std::size_t listed = shared_->pages_in_frames->lock()->size();
        if (ck.current_page < listed) {
          ck.current_page += 1;
          ck.state = WalCheckpointState::ReadFrame;
        } else {
          ck.state = WalCheckpointState::Done;
        }
        break;
      }
      case WalCheckpointState::Done: {
        if (*write_counter > 0) return IoOutcome<CheckpointResult>(IoPending);
        CheckpointResult result;
        result.checkpointed_pages = std::move(ck.pages);
        ck.pages.clear();
        result.num_wal_frames = shared_->max_frame.load();
        result.num_checkpointed_frames = ck.max_frame;
        // The database file holds the pages its header counts, no more.
        if (ck.database_size != 0 && ck.database_size_logged) {
          // Widened to 64 bits before multiplying. A count of 5 with 4096-byte pages makes 20480
          // bytes, and a longer file is cut to that. A count that came from the database file
          // itself does not lead here.
          const std::uint64_t counted = std::uint64_t{ck.database_size} * page_size_;
          if (const auto stored = pager.db_file()->stored_size(); stored && *stored > counted) {
            CompletionRef c = Completion::sync([](std::int32_t) {});
            TRY_VOID(pager.db_file()->truncate(counted, c));
            TRY_VOID(io_->wait_for_completion(std::move(c)));
          }
        }
        // Every frame copied: the log starts again, unless a connection
        // still reads it (its mark would count the new frames as its own)
        // or writes it (its frames lie past the committed end).
        const bool reset = result.num_wal_frames == ck.max_frame && TRY(reset_when_unused(mode));
        if (!reset) {
          // Stored before the trim, which reads it to decide which frames leave the index.
          shared_->nbackfills.store(ck.max_frame);
          if (ck.max_frame != 0) trim_backfilled_frames();
        }
        ck.state = WalCheckpointState::Start;
        return IoOutcome<CheckpointResult>(std::move(result));
      }
    }
  }
}

QuernResult<CompletionRef> DummyWAL::read_frame_raw(std::uint64_t, const BufferPoolRef&, std::uint8_t*, std::uint32_t) {
  return fail(QuernError::internal("DummyWAL::read_frame_raw: ephemeral in-memory WAL has no frames to read"));
}

}  // namespace quern_core
