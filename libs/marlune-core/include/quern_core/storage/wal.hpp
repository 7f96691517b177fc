#pragma once
// The write-ahead log.
//
// Changed pages are appended to the log as frames at commit; a checkpoint
// later copies the newest frame of each page that the database counts as of
// the frames it copies back into the database file, leaves the file holding
// exactly those pages and, once every frame has been copied, resets the log
// for reuse. The file is in the SQLite write-ahead-log format: a 32-byte
// header (always written as a 512-byte block), then frames of a 24-byte
// header and one page each, with cumulative checksums and salts that tie
// every frame to the header.
//
// WalFileShared is the state all connections of a database share; each
// connection reaches it through its own WalFile. Locks of the log never wait:
// a lock that is taken is reported as TxStatus::Busy.
//
// Snapshots: `max_frame` is the last committed frame. A reader sees the
// frames up to the mark it took when its read transaction began, and nothing
// a writer appended after it; a writer's frames become part of the log only
// when it commits (commit_frames), so no reader ever sees a page of an open
// write transaction. A writer must start from the newest commit: one whose
// snapshot is older is answered Busy. A checkpoint copies only frames every
// reader's snapshot holds and resets the log only while no other connection
// holds a transaction on it: a lone writer's commit, which checkpoints once
// the log holds 1000 frames, starts the log again, so that the log of a
// database that keeps working stays bounded.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quern_core/io.hpp"
#include "quern_core/storage/buffer_pool.hpp"
#include "quern_core/storage/page_cache.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"

namespace quern_core {

class Pager;

inline constexpr std::uint32_t kWalMagicLe = 0x377F0682;
inline constexpr std::uint32_t kWalMagicBe = 0x377F0683;
inline constexpr std::uint32_t kWalFileFormat = 3007000;
inline constexpr std::size_t kWalHeaderSize = 32;
inline constexpr std::size_t kWalHeaderBlock = 512;
inline constexpr std::size_t kWalFrameHeaderSize = 24;

using WalChecksum = std::pair<std::uint32_t, std::uint32_t>;

struct WalHeader {
  std::uint32_t magic = 0;
  std::uint32_t file_format = 0;
  std::uint32_t page_size = 0;
  std::uint32_t checkpoint_seq = 0;
  std::uint32_t salt_1 = 0;
  std::uint32_t salt_2 = 0;
  std::uint32_t checksum_1 = 0;
  std::uint32_t checksum_2 = 0;
  friend bool operator==(const WalHeader&, const WalHeader&) = default;
};

using SharedWalHeader = std::shared_ptr<SpinLock<WalHeader>>;

// The log checksum of `data` (a multiple of 8 bytes) continuing from `seed`;
// words are read big-endian when `big_endian`, else little-endian.
WalChecksum wal_checksum(std::span<const std::uint8_t> data, bool big_endian, WalChecksum seed) noexcept;
// The checksum of header bytes 0..24, word order from its magic.
WalChecksum wal_header_checksum(const WalHeader& header) noexcept;
// The 32 header bytes.
std::array<std::uint8_t, kWalHeaderSize> encode_wal_header(const WalHeader& header) noexcept;

// A lock that never waits: 0 free, 1 held for reading, 2 held for writing.
// Each also keeps a read mark (`value`, a frame number; 0xFFFFFFFF when not
// in use), which the lock operations leave alone.
class QuernRwLock {
 public:
  static constexpr std::uint32_t kUnused = 0xFFFFFFFF;

  bool read();
  bool write();
  void unlock();

  std::uint32_t lock_state() const noexcept { return static_cast<std::uint32_t>(state_.load() & 0xFF); }
  std::uint32_t nreads() const noexcept { return static_cast<std::uint32_t>(state_.load() >> 8); }
  std::atomic<std::uint32_t> value{kUnused};

 private:
  // The lock state in the low byte and the reader count above it, in one
  // word so that a reader's count and the state never disagree.
  std::atomic<std::uint64_t> state_{0};
};

using FrameIndex = std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>;

struct WalFileShared {
  SharedWalHeader wal_header;
  // The last committed frame; the frames of an open write transaction lie
  // beyond it.
  std::atomic<std::uint64_t> max_frame{0};
  std::atomic<std::uint64_t> nbackfills{0};
  // How many times the log was reset: frame numbers count anew after each.
  std::atomic<std::uint64_t> generation{0};
  WalChecksum last_checksum{0, 0};
  std::shared_ptr<SpinLock<FrameIndex>> frame_cache;
  std::shared_ptr<SpinLock<std::vector<std::uint64_t>>> pages_in_frames;
  std::array<QuernRwLock, 5> read_locks;
  QuernRwLock write_lock;
  FileRef file;
  std::atomic<bool> loaded{false};

  // Opens the log at `path` through `io`: a new log with a fresh header when
  // the file is empty or the database was created by this open, otherwise
  // the existing frames, checked and indexed. `page_size` is the database's
  // page size in bytes.
  static QuernResult<std::shared_ptr<WalFileShared>> open_shared_inner(const IORef& io, std::string_view path,
                                                                       std::uint32_t page_size, bool database_fresh);
};

using WalFileSharedRef = std::shared_ptr<WalFileShared>;

// Writes the header as a 512-byte block at offset 0.
QuernResult<void> begin_write_wal_header(const FileRef& file, const WalHeader& header);
// Writes `page` as a frame at `offset` (the caller holds the header lock and
// passes the header it guards). Returns the frame's checksum.
QuernResult<WalChecksum> begin_write_wal_frame(const FileRef& file, std::size_t offset, const PageRef& page,
                                               std::uint32_t page_size, std::uint32_t db_size,
                                               const InFlightCounter& write_counter, const WalHeader& header,
                                               WalChecksum previous);
// Reads one frame's page (at `offset`, the page bytes behind the frame
// header) into a pool buffer and hands it to `cb`.
QuernResult<CompletionRef> begin_read_wal_frame(const FileRef& file, std::size_t offset, const BufferPoolRef& pool,
                                                Completion::ReadCallback cb);

enum class TxStatus : std::uint8_t { Busy, Ok };
enum class CheckpointMode : std::uint8_t { Passive, Full, Restart, Truncate };

struct CheckpointResult {
  std::vector<std::uint64_t> checkpointed_pages;
  std::uint64_t num_wal_frames = 0;
  std::uint64_t num_checkpointed_frames = 0;
};

// The log's highest frame and its running checksum; a savepoint keeps one.
struct FrameState {
  std::uint64_t frame = 0;
  WalChecksum checksum{0, 0};
  friend bool operator==(const FrameState&, const FrameState&) = default;
};

// A connection's view of its database's log.
class Wal {
 public:
  virtual ~Wal() = default;
  virtual QuernResult<TxStatus> begin_read_tx() = 0;
  virtual QuernResult<TxStatus> begin_write_tx() = 0;
  virtual QuernResult<TxStatus> end_read_tx() = 0;
  virtual QuernResult<TxStatus> end_write_tx() = 0;
  // The newest frame of `page` that this connection's read transaction may see.
  virtual QuernResult<std::optional<std::uint64_t>> find_frame(std::uint64_t page) = 0;
  virtual QuernResult<void> read_frame(std::uint64_t frame, const PageRef& page, const BufferPoolRef& pool) = 0;
  // Copies the first `len` bytes of a frame's page to `dest`, which must stay
  // valid until the returned completion has completed.
  virtual QuernResult<CompletionRef> read_frame_raw(std::uint64_t frame, const BufferPoolRef& pool, std::uint8_t* dest,
                                                    std::uint32_t len) = 0;
  // Inside a write transaction the frame is the transaction's own until
  // commit_frames; outside one (a log built directly) it is committed at
  // once.
  virtual QuernResult<void> append_frame(const PageRef& page, std::uint32_t db_size,
                                         const InFlightCounter& write_counter) = 0;
  // The newest frame of `page` that this write transaction appended past
  // frame `after`; none outside a write transaction.
  virtual std::optional<std::uint64_t> own_frame(std::uint64_t page, std::uint64_t after) const = 0;
  // Writes `page` over `frame`, a frame of that page this write transaction
  // appended. The checksums of the frames from there on hold again once
  // the frames are sealed.
  virtual QuernResult<void> rewrite_frame(std::uint64_t frame, const PageRef& page, std::uint32_t db_size,
                                          const InFlightCounter& write_counter) = 0;
  // Chains the checksums anew from the first frame written over to the
  // write transaction's last frame, as appending them in order would have;
  // a commit seals its frames before they become part of the log.
  virtual QuernResult<void> seal_frames() = 0;
  // The frames of `page` this write transaction appended and holds, oldest
  // first.
  virtual std::vector<std::uint64_t> own_frames(std::uint64_t page) const = 0;
  // The pages of the frames this write transaction appended past frame
  // `after`, in the frames' order.
  virtual std::vector<std::uint64_t> own_pages_after(std::uint64_t after) const = 0;
  // Writes the page of frame `from` over frame `to`, both frames of one page
  // that this write transaction appended.
  virtual QuernResult<void> copy_own_frame(std::uint64_t from, std::uint64_t to) = 0;
  // Drops `dropped` (ascending), frames this write transaction appended:
  // each later frame moves down by the number dropped before it, and the
  // transaction's end and this connection's view of the log with them. The
  // checksums of the frames moved hold again once the frames are sealed.
  virtual QuernResult<void> drop_own_frames(std::span<const std::uint64_t> dropped) = 0;
  // The frames the write transaction appended become part of the log:
  // readers that begin afterwards see them.
  virtual void commit_frames() = 0;
  // Whether this connection holds the write lock.
  virtual bool in_write_tx() const = 0;
  // Counts the log's resets as of this connection's read transaction; with
  // get_max_frame it names the snapshot the connection reads.
  virtual std::uint64_t snapshot_generation() const = 0;
  virtual bool should_checkpoint() const = 0;
  virtual QuernResult<IoOutcome<CheckpointResult>> checkpoint(Pager& pager, const InFlightCounter& write_counter,
                                                              CheckpointMode mode) = 0;
  virtual QuernResult<IoOutcome<void>> sync() = 0;
  virtual std::uint64_t get_max_frame_in_wal() const = 0;
  virtual std::uint64_t get_max_frame() const = 0;
  virtual std::uint64_t get_min_frame() const = 0;
  virtual void rollback() = 0;
  // Where the next frame goes: the write transaction's own end, or the
  // log's committed end.
  virtual FrameState current_frame_state() const = 0;
  // Drops the frames past `frame`. A writer drops only frames of its own
  // transaction; a reader has none and nothing changes.
  virtual QuernResult<void> rollback_to_frame(std::uint64_t frame, WalChecksum checksum) = 0;
  virtual void set_reader_max_frame(std::uint64_t frame) = 0;
};

using WalRef = std::shared_ptr<Wal>;

enum class WalCheckpointState : std::uint8_t { Start, ReadFrame, WaitReadFrame, WritePage, WaitWritePage, Done };

struct OngoingCheckpoint {
  std::vector<std::uint64_t> pages;
  PageRef page;  // carries each page from the log to the database file
  std::uint64_t min_frame = 0;
  std::uint64_t max_frame = 0;
  // The pages the database counts as of max_frame (0: unknown): frames of
  // pages past them are not copied. When a commit among the frames wrote
  // that count (`database_size_logged`), the database file is cut to it;
  // a count read from the file itself may be one that other software left
  // stale, and the pages behind it stay.
  std::uint32_t database_size = 0;
  bool database_size_logged = false;
  std::size_t current_page = 0;
  WalCheckpointState state = WalCheckpointState::Start;
};

class WalFile final : public Wal {
 public:
  static constexpr std::uint64_t kCheckpointThreshold = 1000;

  WalFile(IORef io, std::uint32_t page_size, WalFileSharedRef shared, BufferPoolRef buffer_pool);

  QuernResult<TxStatus> begin_read_tx() override;
  QuernResult<TxStatus> begin_write_tx() override;
  QuernResult<TxStatus> end_read_tx() override;
  QuernResult<TxStatus> end_write_tx() override;
  QuernResult<std::optional<std::uint64_t>> find_frame(std::uint64_t page) override;
  QuernResult<void> read_frame(std::uint64_t frame, const PageRef& page, const BufferPoolRef& pool) override;
  QuernResult<CompletionRef> read_frame_raw(std::uint64_t frame, const BufferPoolRef& pool, std::uint8_t* dest,
                                            std::uint32_t len) override;
  QuernResult<void> append_frame(const PageRef& page, std::uint32_t db_size,
                                 const InFlightCounter& write_counter) override;
  std::optional<std::uint64_t> own_frame(std::uint64_t page, std::uint64_t after) const override;
  QuernResult<void> rewrite_frame(std::uint64_t frame, const PageRef& page, std::uint32_t db_size,
                                  const InFlightCounter& write_counter) override;
  QuernResult<void> seal_frames() override;
  std::vector<std::uint64_t> own_frames(std::uint64_t page) const override;
  std::vector<std::uint64_t> own_pages_after(std::uint64_t after) const override;
  QuernResult<void> copy_own_frame(std::uint64_t from, std::uint64_t to) override;
  QuernResult<void> drop_own_frames(std::span<const std::uint64_t> dropped) override;
  void commit_frames() override;
  bool in_write_tx() const override { return holds_write_lock_; }
  std::uint64_t snapshot_generation() const override { return generation_; }
  bool should_checkpoint() const override;
  QuernResult<IoOutcome<CheckpointResult>> checkpoint(Pager& pager, const InFlightCounter& write_counter,
                                                      CheckpointMode mode) override;
  QuernResult<IoOutcome<void>> sync() override;
  std::uint64_t get_max_frame_in_wal() const override;
  std::uint64_t get_max_frame() const override { return max_frame_; }
  std::uint64_t get_min_frame() const override { return min_frame_; }
  void rollback() override;
  FrameState current_frame_state() const override;
  QuernResult<void> rollback_to_frame(std::uint64_t frame, WalChecksum checksum) override;
  void set_reader_max_frame(std::uint64_t frame) override { max_frame_ = frame; }

  const WalFileSharedRef& shared() const noexcept { return shared_; }
  std::size_t read_lock_index() const noexcept { return max_frame_read_lock_index_; }

 private:
  std::size_t frame_offset(std::uint64_t frame) const noexcept;
  void trim_backfilled_frames();
  // Drops every frame past `frame` from the index.
  void drop_frames_after(std::uint64_t frame);
  // The same for frames of the write transaction, which it knows the pages
  // of: in time proportional to the frames dropped.
  void drop_own_frames_after(std::uint64_t frame);
  // Resets the log when every frame was copied and nobody holds a lock on
  // it; false when somebody does.
  QuernResult<bool> reset_when_unused(CheckpointMode mode);
  QuernResult<void> reset_wal_file();
  // The page count in the database header as of the log's frame
  // `max_frame`: page 1's newest frame from `min_frame` to there (`logged`
  // set), else the database file's page 1.
  QuernResult<std::uint32_t> database_size_at(Pager& pager, std::uint64_t min_frame, std::uint64_t max_frame,
                                              bool& logged);
  // Copies frame `from` of the write transaction, header and page, over
  // frame `to`.
  QuernResult<void> move_frame(std::uint64_t from, std::uint64_t to);
  // A buffer of one frame, header and page, that frames are read into to be
  // copied or sealed; one for each connection, made on first use. (A new
  // one when a request that failed may still hold it.)
  BufferRef& frame_scratch();
  BufferRef frame_scratch_;
  BufferRef checksum_scratch_;

  OngoingCheckpoint ongoing_checkpoint_;
  IORef io_;
  BufferPoolRef buffer_pool_;
  SharedFlag syncing_;
  WalFileSharedRef shared_;
  std::uint64_t checkpoint_threshold_ = kCheckpointThreshold;
  std::size_t max_frame_read_lock_index_ = 0;
  std::uint64_t max_frame_ = 0;
  std::uint64_t min_frame_ = 0;
  std::uint64_t start_frame_ = 0;
  WalChecksum start_checksum_{0, 0};
  // The write transaction's last frame and its checksum.
  std::uint64_t write_end_ = 0;
  WalChecksum write_checksum_{0, 0};
  // The page of each frame the write transaction appended, in order.
  std::vector<std::uint64_t> own_pages_;
  // The first frame written over since the checksums were last chained
  // (0 for none): its checksum and those of the frames after it, and
  // write_checksum_, no longer hold.
  std::uint64_t unsealed_from_ = 0;
  // The log's generation when the read transaction began.
  std::uint64_t generation_ = 0;
  std::uint32_t page_size_;
  std::uint8_t sync_state_ = 0;
  bool holds_read_lock_ = false;
  bool holds_write_lock_ = false;
  // The write transaction's frames are all committed (it is ending).
  bool committed_ = false;
};

// The log of an ephemeral database: there is none.
class DummyWAL final : public Wal {
 public:
  QuernResult<TxStatus> begin_read_tx() override { return TxStatus::Ok; }
  QuernResult<TxStatus> begin_write_tx() override { return TxStatus::Ok; }
  QuernResult<TxStatus> end_read_tx() override { return TxStatus::Ok; }
  QuernResult<TxStatus> end_write_tx() override { return TxStatus::Ok; }
  QuernResult<std::optional<std::uint64_t>> find_frame(std::uint64_t) override { return std::optional<std::uint64_t>(); }
  QuernResult<void> read_frame(std::uint64_t, const PageRef&, const BufferPoolRef&) override { return {}; }
  QuernResult<CompletionRef> read_frame_raw(std::uint64_t, const BufferPoolRef&, std::uint8_t*, std::uint32_t) override;
  QuernResult<void> append_frame(const PageRef&, std::uint32_t, const InFlightCounter&) override { return {}; }
  std::optional<std::uint64_t> own_frame(std::uint64_t, std::uint64_t) const override { return std::nullopt; }
  QuernResult<void> rewrite_frame(std::uint64_t, const PageRef&, std::uint32_t, const InFlightCounter&) override {
    return {};
  }
  QuernResult<void> seal_frames() override { return {}; }
  std::vector<std::uint64_t> own_frames(std::uint64_t) const override { return {}; }
  std::vector<std::uint64_t> own_pages_after(std::uint64_t) const override { return {}; }
  QuernResult<void> copy_own_frame(std::uint64_t, std::uint64_t) override { return {}; }
  QuernResult<void> drop_own_frames(std::span<const std::uint64_t>) override { return {}; }
  void commit_frames() override {}
  bool in_write_tx() const override { return false; }
  std::uint64_t snapshot_generation() const override { return 0; }
  bool should_checkpoint() const override { return false; }
  QuernResult<IoOutcome<CheckpointResult>> checkpoint(Pager&, const InFlightCounter&, CheckpointMode) override {
    return IoOutcome<CheckpointResult>(CheckpointResult{});
  }
  QuernResult<IoOutcome<void>> sync() override { return IoOutcome<void>::done(); }
  std::uint64_t get_max_frame_in_wal() const override { return 0; }
  std::uint64_t get_max_frame() const override { return 0; }
  std::uint64_t get_min_frame() const override { return 0; }
  void rollback() override {}
  FrameState current_frame_state() const override { return FrameState{}; }
  QuernResult<void> rollback_to_frame(std::uint64_t, WalChecksum) override { return {}; }
  void set_reader_max_frame(std::uint64_t) override {}
};

}  // namespace quern_core
