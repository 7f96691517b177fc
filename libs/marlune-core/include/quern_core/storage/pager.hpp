#pragma once
// The pager: one connection's access to the pages of its database.
//
// A page is read from the page cache, else from the newest write-ahead-log
// frame the connection may see, else from the database file. Freed pages go
// to the file's freelist, and a new page is taken from there before the
// database grows at its end. A commit appends every dirty page to the log as
// a frame; nothing reaches the database file outside checkpoints. Operations
// that may wait for I/O answer IoPending; the caller lets the back-end run
// and calls again.
//
// The page cache bounds the pages kept, not the work: when it is full of
// pages it may not drop, a write transaction writes the dirty pages nobody
// else holds to the log (frames no other connection sees before the
// commit), and pages held part-way through a change stay cached beyond its
// capacity. A page written to the log again in the same transaction takes
// the place of its last frame there, unless a savepoint still open or a
// statement's undo still needs that frame; frames that only a savepoint
// since released, or a statement since ended, needed are written over or
// dropped (reclaim_frames): the log holds each page a bounded number of
// times, whatever the number of statements and savepoints that changed it.
//
// Lock order: when the pager holds both, the database header's spin lock is
// taken before the page cache's lock.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quern_core/io.hpp"
#include "quern_core/storage/btree_page.hpp"
#include "quern_core/storage/buffer_pool.hpp"
#include "quern_core/storage/database.hpp"
#include "quern_core/storage/page_cache.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"
#include "quern_core/storage/wal.hpp"

namespace quern_core {

enum class FlushState : std::uint8_t {
  Start = 0,
  WaitAppendFrames = 1,
  SyncWal = 2,
  Checkpoint = 3,
  SyncDbFile = 4,
  WaitSyncDbFile = 5,
};

enum class PagerCheckpointState : std::uint8_t {
  Checkpoint = 0,
  SyncDbFile = 1,
  WaitSyncDbFile = 2,
  CheckpointDone = 3,
};

enum class AutoVacuumMode : std::uint8_t { None = 0, Full = 1, Incremental = 2 };

// The kind byte of a pointer-map entry.
enum class PtrmapType : std::uint8_t { RootPage = 1, FreePage = 2, Overflow1 = 3, Overflow2 = 4, BTreeNode = 5 };

// Bit 1 asks for a table b-tree, bit 2 for an index b-tree.
struct CreateBTreeFlags {
  static constexpr std::uint8_t kTable = 1;
  static constexpr std::uint8_t kIndex = 2;
  std::uint8_t bits = 0;
};

// "CreateBTreeFlags(1)"
std::string debug_string(CreateBTreeFlags flags);

struct SavepointFrame {
  std::string name;
  FrameState frame_state;
  bool starts_transaction = false;
  // The database header as it was when the savepoint was opened.
  DatabaseHeader header;
  // Opened while the connection held the write lock; before, the frame
  // state and the header are of a snapshot the write does not start from.
  bool in_write_tx = false;
  // How many trees the transaction had made on freelist pages by then.
  std::size_t reused_roots = 0;
  // Never 0 and never given twice by one pager: a savepoint opened later
  // has a greater number.
  std::uint64_t id = 0;
  // The savepoint of one statement's run, released or rolled back to by
  // that run alone, by its number: no name finds it.
  bool of_statement = false;
  // The mark of the statement that opened it (0 for none).
  std::uint64_t statement = 0;
};

// What a completed commit did: appended (and synced) frames only, or also ran
// a checkpoint.
struct FlushResult {
  enum Kind : std::uint8_t { WalWritten, Checkpointed };
  Kind kind = WalWritten;
  CheckpointResult checkpoint;
};

// The byte position of `db_page_no`'s entry in pointer-map page
// `ptrmap_page_no`.
QuernResult<std::size_t> get_ptrmap_offset_in_page(std::uint32_t db_page_no, std::uint32_t ptrmap_page_no,
                                                   std::size_t page_size);
// Whether `page` is a pointer-map page of a database of `page_size`-byte
// pages (page 1 never is).
bool is_ptrmap_page(std::uint64_t page, std::size_t page_size);
// The pointer-map page holding the entry of data page `page` (3 or more).
std::uint64_t ptrmap_page_of(std::uint64_t page, std::size_t page_size);

// Releases a reserved cache slot: clears the page's locked bit and removes
// it from `cache` (a failure is discarded).
void unreserve_cache_slot(DumbLruPageCache& cache, std::size_t page_id, const PageRef& page);

namespace pager_detail {

// Numbers (of pages or frames) and a small value for each, for the
// statement journal: open addressing, emptied at once by a new generation,
// so that statement after statement reuses its room without allocating.
// Numbers are never removed; the journal gives a value that says "none".
template <class V>
class NumberIndex {
 public:
  V* find(std::uint64_t key) noexcept {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = home(key);; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.generation != generation_) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  const V* find(std::uint64_t key) const noexcept { return const_cast<NumberIndex*>(this)->find(key); }
  // The value of `key`, made `value` when there was none, and whether it
  // was made then.
  std::pair<V*, bool> try_emplace(std::uint64_t key, const V& value) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    for (std::size_t i = home(key);; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.generation != generation_) {
        s = Slot{key, generation_, value};
        ++size_;
        return {&s.value, true};
      }
      if (s.key == key) return {&s.value, false};
    }
  }
  // Each number and its value, in no particular order.
  template <class F>
  void for_each(F&& f) {
    for (Slot& s : slots_)
      if (s.generation == generation_) f(s.key, s.value);
  }
  bool empty() const noexcept { return size_ == 0; }
  // Forgets every number. A table grown past `keep` slots gives its room
  // back: one large statement does not keep it.
  void clear(std::size_t keep) noexcept {
    size_ = 0;
    if (slots_.size() > keep) {
      slots_ = {};
      generation_ = 1;
    } else if (++generation_ == 0) {
      for (Slot& s : slots_) s.generation = 0;
      generation_ = 1;
    }
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    // Of the current generation, or an empty slot.
    std::uint32_t generation = 0;
    V value{};
  };
  std::size_t mask() const noexcept { return slots_.size() - 1; }
  std::size_t home(std::uint64_t key) const noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::uint32_t live = generation_;
    slots_.assign(old.empty() ? 16 : 2 * old.size(), Slot{});
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots_.size()));
    generation_ = 1;
    size_ = 0;
    for (const Slot& s : old)
      if (s.generation == live) (void)try_emplace(s.key, s.value);
  }
  std::vector<Slot> slots_;
  std::uint32_t generation_ = 1;
  std::size_t size_ = 0;
  unsigned shift_ = 64;
};

}  // namespace pager_detail

class CursorRegistry;

// A cursor over the pages of one pager, known to that pager for as long as
// it lives (moves included). Every cursor of a connection shares the pages
// it reads: a write through one of them, or an undo of writes, moves the
// entries under the others, which are therefore first told to remember
// their place by key.
class CursorLink {
 public:
  // Remembers the place by its key, to be sought again when the cursor is
  // next used. On failure the cursor is left finding no more entries.
  virtual QuernResult<void> save_position() = 0;
  // An undo left the database `database_size` pages long and gave the pages
  // of the trees rooted at `roots` back to the freelist: a cursor whose tree
  // began past the end, or at one of those roots, reads a tree that no
  // longer exists.
  virtual void trees_removed(std::uint32_t database_size, std::span<const std::uint32_t> roots) noexcept = 0;
  // Whether the cursor reads the tree rooted at `root_page`, and whether it
  // writes it.
  virtual bool reads_tree(std::size_t root_page) const noexcept = 0;
  virtual bool writes_tree(std::size_t /*root_page*/) const noexcept { return false; }
  // Whether it stands at a place in the tree rooted at `root_page`, which
  // a write there moves (a cursor's; save_position remembers it).
  virtual bool placed_in_tree(std::size_t /*root_page*/) const noexcept { return false; }

 protected:
  explicit CursorLink(std::shared_ptr<CursorRegistry> registry);
  CursorLink(CursorLink&& other) noexcept;
  CursorLink& operator=(CursorLink&& other) noexcept;
  ~CursorLink();

 private:
  friend class CursorRegistry;
  void unlink() noexcept;
  std::shared_ptr<CursorRegistry> registry_;
};

// The live cursors of one pager, in no particular order.
class CursorRegistry {
 public:
  const std::vector<CursorLink*>& cursors() const noexcept { return links_; }
  // Every cursor remembers its place; failures leave the cursor at the end.
  void save_all() noexcept;
  void trees_removed(std::uint32_t database_size, std::span<const std::uint32_t> roots) noexcept {
    for (CursorLink* link : links_) link->trees_removed(database_size, roots);
  }
  // Whether a link other than `except` reads (writes) the tree.
  bool any_reads_tree(std::size_t root_page, const CursorLink* except = nullptr) const noexcept {
    for (const CursorLink* link : links_)
      if (link != except && link->reads_tree(root_page)) return true;
    return false;
  }
  bool any_writes_tree(std::size_t root_page, const CursorLink* except = nullptr) const noexcept {
    for (const CursorLink* link : links_)
      if (link != except && link->writes_tree(root_page)) return true;
    return false;
  }

 private:
  friend class CursorLink;
  std::vector<CursorLink*> links_;
};

class Pager {
 public:
  static constexpr std::size_t kDefaultCacheCapacity = 2000;

  // Starts reading the header of the database in `db_file` into a new
  // header with the default values. When the read has completed by the time
  // the request returns (always with the in-memory back-end) the header is
  // checked: NotADB for a file that is no database (check_database_header).
  // Otherwise the caller drives the I/O and checks it.
  static QuernResult<SharedDatabaseHeader> begin_open(const DatabaseStorageRef& db_file);

  static std::shared_ptr<Pager> finish_open(SharedDatabaseHeader db_header, DatabaseStorageRef db_file, WalRef wal,
                                            IORef io, SharedPageCache page_cache, BufferPoolRef buffer_pool);

  Pager(SharedDatabaseHeader db_header, DatabaseStorageRef db_file, WalRef wal, IORef io, SharedPageCache page_cache,
        BufferPoolRef buffer_pool);

  // ---- Pages ----

  // The page, from the cache, the log or the database file. It may still be
  // locked (read in flight) when returned.
  QuernResult<PageRef> read_page(std::size_t page_idx);
  // `page` is about to change: the first time the running writer changes
  // it, the statement journal notes what it holds now. Every change of a
  // page's bytes is announced so, before it is made.
  void will_change(const PageRef& page) {
    if (journal_open_ && page->changed_epoch != journal_epoch_) note_change(page);
  }
  void add_dirty(std::size_t page_id);
  // A new page: loaded, dirty and cached. It is the last leaf the first
  // freelist trunk lists, else that trunk itself, else a page appended at
  // the end of the database. Corrupt when the freelist names a page that
  // cannot be free.
  QuernResult<PageRef> allocate_page();
  // A new page laid out as an empty b-tree page of `page_type`.
  QuernResult<BTreePage> do_allocate_page(PageType page_type, std::size_t offset);
  QuernResult<PageRef> allocate_overflow_page();
  // A new b-tree root; its page number.
  QuernResult<IoOutcome<std::uint32_t>> btree_create(CreateBTreeFlags flags);
  // Puts page `page_id` on the freelist. `page`, when given, is that page.
  QuernResult<void> free_page(PageRef page, std::size_t page_id);
  QuernResult<IoOutcome<void>> ptrmap_put(std::uint32_t db_page_no, PtrmapType entry_type, std::uint32_t parent);
  // Caches a renumbered dirty page under `id`.
  QuernResult<void> update_dirty_loaded_page_in_cache(std::size_t id, const PageRef& page);

  // ---- Header and cache size ----

  // Writes `header` into page 1 (callers hold the shared header's lock).
  QuernResult<void> write_database_header(const DatabaseHeader& header);
  // Re-reads the shared header from page 1 when the log holds a newer page 1.
  QuernResult<void> refresh_header_from_wal();
  // Bounds the header's page count, as read from the file, by the pages
  // that exist: those of the database file and at most one more per frame of
  // the log. A count of 0 is taken from the file. Every reader bounds page
  // numbers and chain lengths by this count, so a damaged header must not
  // raise it past what the file holds.
  void bound_database_size();
  // True when the cache still holds more pages than `capacity` afterwards.
  QuernResult<bool> change_page_cache_size(std::size_t capacity);

  // ---- Commit, rollback, savepoints, checkpoints ----

  QuernResult<IoOutcome<FlushResult>> cacheflush();
  // Commits and ends the log's write transaction, and its read transaction
  // unless `keep_reading`: then the connection goes on reading the snapshot
  // of its own commit.
  QuernResult<IoOutcome<FlushResult>> end_tx(bool keep_reading = false);
  // A passive checkpoint followed by a sync of the database file.
  QuernResult<IoOutcome<CheckpointResult>> checkpoint();
  // A complete checkpoint in `mode`, driving I/O itself.
  QuernResult<CheckpointResult> wal_checkpoint_mode(CheckpointMode mode);
  QuernResult<void> checkpoint_shutdown();
  void evict_checkpointed_pages(const std::vector<std::uint64_t>& pages);
  void clear_page_cache();
  void rollback();
  // Opens a savepoint; its number. `by_statement` is the mark of the
  // statement that opens, or rolls back to, the savepoint (0 for none).
  // Every other open mark can no longer be undone alone: opening a
  // savepoint writes the dirty pages to the log, which then no longer holds
  // them as they were, and rolling back to one returns pages under the
  // statements' feet. (Releasing one changes no page.) A savepoint
  // `of_statement` is the opening run's own (see SavepointFrame): it costs
  // the other marks nothing once it is released, nor when its statement
  // rolls back to it, which leaves the pages as they were when it began;
  // while it is open, the marks older than it cannot be undone alone.
  QuernResult<std::uint64_t> open_savepoint(std::string_view name, bool starts_transaction,
                                            std::uint64_t by_statement = 0, bool of_statement = false);
  // RELEASE and ROLLBACK TO: the newest savepoint of that name that is no
  // statement's. Release removes it and every newer one, and answers its
  // starts_transaction flag.
  QuernResult<bool> release_savepoint(std::string_view name);
  QuernResult<void> rollback_to_savepoint(std::string_view name, std::uint64_t by_statement = 0);
  // The number of the savepoint RELEASE or ROLLBACK TO `name` would take.
  std::optional<std::uint64_t> savepoint_id(std::string_view name) const noexcept;
  // The number of the newest savepoint opened so far (0 before the first).
  std::uint64_t last_savepoint_id() const noexcept { return last_savepoint_id_; }
  // A statement's own savepoint, by its number. Released alone: the
  // savepoints opened since stay. Its starts_transaction flag; false when it
  // is no longer there (a ROLLBACK TO of an older one took it).
  bool release_statement_savepoint(std::uint64_t id) noexcept;
  // Rolled back to by the statement that opened it, as rollback_to_savepoint
  // does; nothing when it is no longer there.
  QuernResult<void> rollback_to_statement_savepoint(std::uint64_t id, std::uint64_t by_statement);
  // Forgets a statement's savepoint (its run failed and was undone alone).
  void drop_savepoint(std::uint64_t id) noexcept;
  // Forgets every savepoint past the first `count`.
  void drop_savepoints_after(std::size_t count) {
    if (savepoints_.size() > count) savepoints_.resize(count);
  }
  // The transaction is no longer the one a statement's savepoint began (a
  // COMMIT, BEGIN or SAVEPOINT of the user's took it over): releasing that
  // savepoint no longer ends it. Whether one had begun it.
  bool take_over_transaction() noexcept;

  // The write transaction now holds the log's write lock: a rollback
  // returns the database header to what it is now.
  void note_write_tx_begun();
  // Takes a read transaction on the newest commit (Busy when the log has no
  // read mark to give). When it reads another snapshot than the cached
  // pages came from, they are dropped and the header is read anew from
  // page 1 of the snapshot; if that fails, the read transaction ends. The
  // header so read takes the schema generation of the newest commit when it
  // is that commit's, and a new one otherwise.
  QuernResult<TxStatus> begin_read_tx();
  // The database's header that every commit of this pager updates as the
  // commit takes effect; new connections copy it, and readers of the newest
  // commit take its schema generation.
  void set_committed_header(SharedDatabaseHeader header) { committed_header_ = std::move(header); }

  // ---- Statement journal ----
  //
  // Inside a transaction, a statement that fails must leave the pages as
  // they were before it ran, the earlier work of its transaction included.
  // Each writing statement that may need this takes a mark. While a mark is
  // open, the first time the running writer changes a page (will_change),
  // the pager notes what the page held, tagged with that writer: a copy of
  // its bytes when it was dirty, otherwise the log's frame that holds it
  // (or nothing: the database file does). Pages a writer only reads cost
  // nothing. Several statements of the connection may be part-way at once;
  // the notes tell their pages apart.
  //
  // A new mark, which is also the running writer from now on. Mark numbers
  // are never 0 and never reused.
  std::uint64_t begin_statement();
  bool statement_open() const noexcept { return journal_open_; }
  // How many page notes the open statements hold.
  std::size_t statement_notes() const noexcept { return journal_.size(); }
  // The statement about to run: its mark, or 0 for a write with no mark (one
  // that has the transaction to itself). A change of writer notes every page
  // again as the new writer first changes it.
  void set_writer(std::uint64_t mark) noexcept {
    if (mark == writer_) return;
    writer_ = mark;
    ++journal_epoch_;
  }
  // The statement succeeded: its changes stay. The notes go once no mark is
  // left open.
  void end_statement(std::uint64_t mark);
  // The statement failed: every page it changed is returned to what it was,
  // and the database header with it, and its mark is closed. That is only
  // possible while the pages it changed are its own: false, undoing
  // nothing, when another writer changed a page after it began (reading
  // one is no obstacle), a savepoint was opened or rolled back to meanwhile
  // by another statement, or another statement's savepoint opened since is
  // still open. (A mark no longer open has nothing left to undo: true.)
  bool rollback_statement(std::uint64_t mark);

  // ---- State ----

  const DatabaseStorageRef& db_file() const noexcept { return db_file_; }
  const WalRef& wal() const noexcept { return wal_; }
  const SharedPageCache& page_cache() const noexcept { return page_cache_; }
  const SharedDatabaseHeader& db_header() const noexcept { return db_header_; }
  const BufferPoolRef& buffer_pool() const noexcept { return buffer_pool_; }
  const IORef& io() const noexcept { return io_; }
  const std::unordered_set<std::size_t>& dirty_pages() const noexcept { return *dirty_pages_; }
  FlushState flush_state() const noexcept { return flush_state_; }
  PagerCheckpointState checkpoint_state() const noexcept { return checkpoint_state_; }
  const std::vector<SavepointFrame>& savepoints() const noexcept { return savepoints_; }
  // The mode the header names: pointer maps are kept while its
  // largest-root-page field is not zero, whichever connection set it.
  AutoVacuumMode auto_vacuum_mode() const;
  std::uint8_t synchronous() const noexcept { return synchronous_; }
  void set_synchronous(std::uint8_t level) noexcept { synchronous_ = level; }
  const std::shared_ptr<CursorRegistry>& cursors() const noexcept { return cursors_; }
  // Grows whenever a page may have changed: marked dirty, written back from
  // the statement journal, or dropped from the cache to be read anew. A
  // reader that saw the same count twice saw the same pages.
  std::uint64_t changes() const noexcept { return changes_; }
  // How many dirty pages were written to the log to make room in the cache.
  std::uint64_t pages_spilled() const noexcept { return pages_spilled_; }
  // How many frames of write transactions were dropped because nothing
  // needed them any more (see reclaim_frames).
  std::uint64_t frames_reclaimed() const noexcept { return frames_reclaimed_; }
  // Whether frames may wait that nothing needs any more: reclaim_frames
  // looks for them before the transaction next writes to the log.
  bool reclaim_pending() const noexcept { return reclaim_after_ != kNoReclaim || !reclaim_pages_.empty(); }

 private:
  std::size_t page_size_bytes();
  // Caches `page` under `key` as the cache's _insert does, but never refuses
  // it for want of room: when every cached page is dirty, locked or held,
  // the dirty pages only the cache holds are written to the log first, and
  // when that frees nothing the cache keeps the page beyond its capacity.
  CacheResult cache_page(DumbLruPageCache& cache, PageCacheKey key, const PageRef& page, bool ignore_existing);
  // Inside a write transaction, writes those of `pages` that are dirty and
  // that nobody but `cache` holds to the log; they stay cached, clean. (A
  // held page may be part-way through a change.) How many it wrote.
  support::Result<std::size_t, CacheError> spill(DumbLruPageCache& cache, const std::vector<PageRef>& pages);
  // Writes dirty `page` to the log: over the frame of it the write
  // transaction wrote last, when neither a savepoint nor a statement's notes
  // need that frame any more, else as a new frame.
  QuernResult<void> write_frame(const PageRef& page, std::uint32_t db_size);
  // Frames of the write transaction that no savepoint still open, no
  // statement's note and no newer frame of their page needs any more go:
  // a later frame of the page takes the place of the oldest of them when
  // nothing between needs to stay, and the frames after those dropped move
  // down. Those frames follow a RELEASE (past the savepoint's frame) and
  // notes forgotten (of the pages written anew because a note kept their
  // frame); the search runs before the transaction next writes a frame.
  QuernResult<void> reclaim_frames();
  // The frames past `frame` may have stopped being needed.
  void reclaim_after(std::uint64_t frame) noexcept;
  // The database size frames carry, also while the running operation holds
  // the header (it noted the size in known_db_size_).
  std::uint32_t frame_db_size();
  // The header as page 1 holds it, bounded by bound_database_size.
  QuernResult<void> read_header();
  // After a read transaction began: see begin_read_tx.
  QuernResult<void> note_read_tx_begun();
  // The schema generation of a header just read from page 1 (see
  // begin_read_tx).
  void name_schema_read();
  // The page once its read has completed; `doing` names the caller in the
  // error for a page without contents.
  QuernResult<PageRef> loaded_page(std::size_t page_no, std::string_view doing);
  // allocate_page's way when the freelist is not empty; the caller holds the
  // header's lock.
  QuernResult<PageRef> take_free_page(DatabaseHeader& header);
  // After an undo: the trees made on freelist pages past the first
  // `kept_roots` are gone, and the cursors are told so with those past the
  // end of the database.
  void trees_removed(std::size_t kept_roots) noexcept;
  // The running writer changes `page` for the first time in its epoch.
  void note_change(const PageRef& page);
  // Every open mark but `except` can no longer be undone alone.
  void lose_statement_undo(std::uint64_t except) noexcept;
  // Forgets every mark and note.
  void clear_journal();
  // Forgets the notes, and takes none until a statement begins.
  void forget_notes() noexcept;
  // forget_notes once no open mark can be undone alone; otherwise drops
  // the notes before the first that such a mark's undo reaches.
  void forget_unneeded_notes() noexcept;
  void drop_notes_before(std::size_t first) noexcept;
  // The position of the savepoint RELEASE or ROLLBACK TO `name` takes, or
  // of the one numbered `id`.
  std::optional<std::size_t> find_savepoint(std::string_view name) const noexcept;
  std::optional<std::size_t> find_savepoint(std::uint64_t id) const noexcept;
  // Rolls back to the savepoint at `position`, removing every newer one.
  QuernResult<void> rollback_to(std::size_t position, std::uint64_t by_statement);

  DatabaseStorageRef db_file_;
  WalRef wal_;
  SharedPageCache page_cache_;
  BufferPoolRef buffer_pool_;
  IORef io_;
  std::shared_ptr<std::unordered_set<std::size_t>> dirty_pages_;
  std::uint64_t changes_ = 0;
  std::uint64_t pages_spilled_ = 0;
  // The pages cache_page offers to spill, kept for their buffer's sake.
  std::vector<PageRef> spill_candidates_;
  SharedDatabaseHeader db_header_;
  InFlightCounter checkpoint_inflight_;
  SharedFlag syncing_;
  InFlightCounter in_flight_writes_;
  FlushState flush_state_ = FlushState::Start;
  CheckpointResult flush_checkpoint_result_;
  PagerCheckpointState checkpoint_state_ = PagerCheckpointState::Checkpoint;
  CheckpointResult checkpoint_result_;
  std::vector<SavepointFrame> savepoints_;
  std::uint64_t last_savepoint_id_ = 0;
  std::uint8_t synchronous_ = 1;
  // The header at the start of the write transaction.
  std::optional<DatabaseHeader> tx_header_;
  // The snapshot (log generation, frame) the cached pages and the header
  // were read from.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cached_snapshot_;
  SharedDatabaseHeader committed_header_;
  std::shared_ptr<CursorRegistry> cursors_ = std::make_shared<CursorRegistry>();
  // The roots btree_create placed on pages taken from the freelist since the
  // write transaction began, oldest first. An undo gives such a page back
  // to the freelist while it stays inside the database, so its tree's end
  // cannot be told from the database size.
  std::vector<std::uint32_t> reused_roots_;

  static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
  struct JournalEntry {
    std::size_t page_id;
    // Index into journal_copies_ of the page's bytes, or kNoCopy for a page
    // that was clean or did not exist.
    std::size_t copy;
    // The writer that changed the page (its mark).
    std::uint64_t writer;
    // Without a copy: the log's frame that held the page (0 for the
    // database file, or none).
    std::uint64_t frame = 0;
    // The page's note before this one, or kNoEntry.
    std::size_t prev = kNoEntry;
    // An older note of the page lies after the newest open mark's first:
    // every undo that reaches this note ends with that one, and this one
    // holds no copy and keeps no frame. It only tells that its writer
    // changed the page there (see note_change).
    bool shadowed = false;
  };
  static constexpr std::size_t kNoCopy = static_cast<std::size_t>(-1);
  // An open statement: where its notes begin, and what the pager was when
  // it began.
  struct StatementMark {
    std::uint64_t id;
    std::size_t first_entry;
    std::size_t first_copy;
    DatabaseHeader header;
    std::size_t reused_roots;
    // A savepoint was opened, released or rolled back to since.
    bool undo_lost = false;
    // The log as the statement found it, and whether the transaction had
    // changed nothing yet: then every frame written since is the
    // statement's, and its undo drops them.
    FrameState frames{};
    bool first_work = false;
    // The newest savepoint when it began: statement savepoints numbered
    // above are its own or opened beside it.
    std::uint64_t savepoints_before = 0;
  };
  bool journal_open_ = false;
  std::uint64_t journal_epoch_ = 0;
  std::uint64_t writer_ = 0;
  std::uint64_t last_mark_ = 0;
  // Oldest first.
  std::vector<StatementMark> marks_;
  std::vector<StatementMark>::iterator find_mark(std::uint64_t mark) noexcept;
  std::vector<JournalEntry> journal_;
  // Page copies; the buffers stay for the next statement.
  std::vector<std::vector<std::uint8_t>> journal_copies_;
  std::size_t journal_copies_used_ = 0;
  // Each page the notes hold: its newest note (kNoEntry for none left),
  // and the epoch in which the running writer last changed it. A page the
  // cache dropped and the writer changes again is not noted twice.
  struct Noted {
    std::uint64_t epoch = 0;
    std::size_t entry = kNoEntry;
  };
  pager_detail::NumberIndex<Noted> noted_pages_;
  // The frames notes without a copy name, each with the number of notes
  // that name it (0 for none left): they are not written over.
  pager_detail::NumberIndex<std::size_t> noted_frames_;
  bool frame_noted(std::uint64_t frame) const noexcept {
    const std::size_t* notes = noted_frames_.find(frame);
    return notes != nullptr && *notes != 0;
  }
  // One note less names `frame`.
  void unnote_frame(std::uint64_t frame) noexcept;
  // Drops the notes from `from` on: each page's newest note is the one
  // before them again, and the frames only they named are free.
  void drop_notes_from(std::size_t from) noexcept;
  // See frame_db_size.
  std::uint32_t known_db_size_ = 0;
  // See reclaim_frames: the frame past which frames, and the pages whose
  // frames, may no longer be needed.
  static constexpr std::uint64_t kNoReclaim = static_cast<std::uint64_t>(-1);
  std::uint64_t reclaim_after_ = kNoReclaim;
  std::vector<std::uint64_t> reclaim_pages_;
  // The pages written to the log anew because a note kept their last frame
  // (see write_frame): once notes are forgotten, those frames may no longer
  // be needed.
  std::vector<std::uint64_t> pinned_pages_;
  void reclaim_pinned() noexcept;
  void forget_reclaim() noexcept {
    reclaim_after_ = kNoReclaim;
    reclaim_pages_.clear();
    pinned_pages_.clear();
  }
  std::uint64_t frames_reclaimed_ = 0;
  // Restores page `page_id` as frame `frame` (0: the database file) holds
  // it, dirty, in `cache`.
  void restore_noted_page(DumbLruPageCache& cache, std::size_t page_id, std::uint64_t frame);
};

using PagerRef = std::shared_ptr<Pager>;

}  // namespace quern_core
