#pragma once
// Cursors over the table and index B-trees of a database.
//
// A table B-tree is keyed by a 64-bit rowid and holds its rows in leaf cells;
// an index B-tree is keyed by records and every cell, interior or leaf, is an
// entry. A BTreeCursor keeps the path from the root to its current page on a
// bounded page stack. Every operation that may have to wait for a page answers
// IoPending; the caller runs the I/O back-end and calls the same operation
// again, and the cursor resumes from the progress it keeps (page stack, seek,
// count, overflow-read, write, delete and destroy states).
//
// Damage met while walking a tree is reported as QuernError::Corrupt and
// never reads outside a page, loops without end or descends past 20 levels.

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "quern_core/collate.hpp"
#include "quern_core/error.hpp"
#include "quern_core/io.hpp"
#include "quern_core/storage/btree/cursor_write.hpp"
#include "quern_core/storage/btree_page.hpp"
#include "quern_core/storage/pager.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"
#include "quern_core/types.hpp"

namespace quern_core {

// Reads page `page_idx` through the pager into a new handle. The page may
// still be locked or unloaded; the cursor checks it before use.
QuernResult<BTreePage> btree_read_page(Pager& pager, std::size_t page_idx);

// The path from the root to the current page. Slot i holds the page at depth
// i (the root at 0) and the cell index reached on it.
class PageStack {
 public:
  // Pages a path may hold, root included; a deeper tree is corrupt.
  static constexpr int kMaxDepth = 20;
  // "Not started from the right" and, on interior pages while stepping
  // backwards, "below the rightmost child".
  static constexpr std::int32_t kFromRight = std::numeric_limits<std::int32_t>::max();

  // Pushes `page` with `cell_index`; Corrupt when the path is full.
  QuernResult<void> _push(BTreePage page, std::int32_t cell_index);
  QuernResult<void> push(BTreePage page) { return _push(std::move(page), -1); }
  QuernResult<void> push_backwards(BTreePage page) { return _push(std::move(page), kFromRight); }
  // As _push, reusing the slot's handle when nobody else holds it, so that a
  // walk does not allocate a handle per page it enters.
  QuernResult<void> push_ref(PageRef page, std::int32_t cell_index);
  // Drops the top entry; the root is never popped.
  void pop();
  void clear();

  // The top entry's page; the stack must not be empty.
  const BTreePage& top() const { return pages_[static_cast<std::size_t>(current_page_)]; }
  std::int32_t current_cell_index() const { return cell_indices_[static_cast<std::size_t>(current_page_)]; }
  void set_cell_index(std::int32_t idx) { cell_indices_[static_cast<std::size_t>(current_page_)] = idx; }
  void set_cell_index_at(int level, std::int32_t idx) { cell_indices_[static_cast<std::size_t>(level)] = idx; }
  // +1 / -1 on the top cell index, held within the 32-bit range.
  void advance();
  void retreat();

  // Index of the top entry; -1 when the stack is empty.
  int current() const noexcept { return current_page_; }
  bool empty() const noexcept { return current_page_ < 0; }
  bool has_parent() const noexcept { return current_page_ > 0; }
  // The page and cell index at depth `level` (at most current()).
  const BTreePage& page_at(int level) const { return pages_[static_cast<std::size_t>(level)]; }
  std::int32_t cell_index_at(int level) const { return cell_indices_[static_cast<std::size_t>(level)]; }

 private:
  int current_page_ = -1;
  std::array<BTreePage, kMaxDepth + 1> pages_{};
  std::array<std::int32_t, kMaxDepth + 1> cell_indices_{};
};

// How the keys of an index tree are ordered.
struct IndexKeyLayout {
  // Bit i set: index column i sorts descending (first 64 columns only).
  std::uint64_t sort_order_mask = 0;
  // The index records end with the table rowid.
  bool has_rowid = true;
  // The leading values that tell entries apart: the index columns, plus 1
  // when has_rowid; in the tree of a table without rowid, its primary key.
  std::size_t key_column_count = 0;

  // The layout of an index whose columns sort as `descending` says.
  static IndexKeyLayout from_columns(std::span<const bool> descending, bool has_rowid);
};

enum class CursorValidState : std::uint8_t {
  Valid,
  // A write reshaped the tree; the next step must seek back to the saved
  // position first.
  RequireSeek,
  // Another cursor of the connection wrote the tree, or the connection
  // undid writes: the cursor stands at the saved key (none: past the last
  // entry), whose entry may be gone. A step goes on to the entry after
  // (before) that key; a read of the entry finds it only while it is there.
  Saved,
};

// A position saved by a write: a rowid (table trees) or a key (index trees).
using CursorContext = std::variant<std::int64_t, ImmutableRecord>;

// The write-side operation in progress; each keeps its resumable state in
// its own member of the cursor.
enum class CursorState : std::uint8_t { None, ReadWritePayload, Write, Destroy, Delete };

// Progress of a seek or descent.
struct CursorSeekState {
  enum Kind : std::uint8_t {
    Start,
    MovingBetweenPages,
    InteriorPageBinarySearch,
    FoundLeaf,
    LeafPageBinarySearch,
  };
  Kind kind = Start;
  std::ptrdiff_t min_cell_idx = 0;
  std::ptrdiff_t max_cell_idx = 0;
  std::optional<std::size_t> nearest_matching_cell;
  bool eq_seen = false;
  bool moving_up_to_parent = false;
  // While moving_up_to_parent: the step to the neighbouring entry has been
  // made and only the comparison with that entry is left.
  bool stepped = false;
};

// An overflow chain being assembled into one payload.
struct ReadPayloadOverflow {
  BTreePage page;
  std::size_t remaining_to_read = 0;
  // Overflow pages taken so far; a chain cannot be longer than the database.
  std::size_t pages_read = 0;
};

enum class AnalyzeWalkPhase : std::uint8_t { Start, Rewind, Read, Advance, Done };

// An index_stat walk in progress.
struct AnalyzeWalk {
  AnalyzeWalkPhase phase = AnalyzeWalkPhase::Start;
  std::size_t column_count = 0;
  std::vector<std::uint64_t> distinct_counts;
  std::vector<Value> previous_key;
  std::int64_t row_count = 0;
};

// What index_stat hands back: entries visited, and per leading-column prefix
// the number of changes from one entry to the next.
struct IndexStat {
  std::int64_t row_count = 0;
  std::vector<std::uint64_t> distinct_counts;
};

// The release of one overflow chain.
struct OverflowRelease {
  enum Kind : std::uint8_t { None, Releasing, Finished };
  Kind kind = None;
  std::uint32_t next_page = 0;
};

// The phases of btree_destroy.
struct DestroyInfo {
  enum Phase : std::uint8_t { Start, LoadPage, ProcessPage, ClearOverflowPages, FreePage };
  Phase phase = Start;
  // The cell whose chain is being freed (ClearOverflowPages).
  BTreeCell cell;
};

class BTreeCursor final : public CursorLink {
 public:
  // A cursor over the table tree rooted at `root_page`.
  BTreeCursor(PagerRef pager, std::size_t root_page);
  // A cursor over the index tree rooted at `root_page`, one collation per
  // key column.
  static BTreeCursor new_index(PagerRef pager, std::size_t root_page, IndexKeyLayout layout,
                               std::vector<CollationSeq> collations);
  static BTreeCursor new_table(PagerRef pager, std::size_t root_page) {
    return BTreeCursor(std::move(pager), root_page);
  }

  BTreeCursor(BTreeCursor&&) noexcept = default;
  BTreeCursor& operator=(BTreeCursor&&) noexcept = default;
  ~BTreeCursor() = default;

  QuernResult<void> save_position() override;
  void trees_removed(std::uint32_t database_size, std::span<const std::uint32_t> roots) noexcept override {
    if (root_page > database_size || std::find(roots.begin(), roots.end(), root_page) != roots.end())
      tree_removed_ = true;
  }
  bool reads_tree(std::size_t root) const noexcept override { return root == root_page && !tree_removed_; }
  bool placed_in_tree(std::size_t root) const noexcept override { return root == root_page; }

  // ---- Positioning and stepping ----

  // Clears the stack and starts again at the root.
  QuernResult<void> move_to_root();
  QuernResult<IoOutcome<bool>> get_next_record();
  QuernResult<IoOutcome<bool>> get_prev_record();
  // The last entry; false when the rightmost leaf is empty.
  QuernResult<IoOutcome<bool>> move_to_rightmost();
  QuernResult<IoOutcome<void>> rewind();
  QuernResult<IoOutcome<void>> last();
  QuernResult<IoOutcome<bool>> next();
  QuernResult<IoOutcome<bool>> prev();
  QuernResult<IoOutcome<void>> seek_to_last();
  // Past the last cell of the rightmost leaf (the append position).
  QuernResult<IoOutcome<void>> seek_end();
  QuernResult<IoOutcome<void>> restore_context();

  // ---- The current entry ----

  // The current entry's record, decoded once per entry; null when the
  // cursor is not on an entry. The view stays valid until the cursor moves.
  QuernResult<IoOutcome<const ImmutableRecord*>> record();
  // As record(), but only the columns up to `column` need be decoded: the
  // record holds at least those, or all of its columns when it has no more
  // (its column count then tells that `column` is past them). Columns after
  // it are decoded when a later call asks for them, without reading the
  // entry again.
  QuernResult<IoOutcome<const ImmutableRecord*>> record_through(std::size_t column);
  // The current rowid; absent off an entry or in an index without rowid.
  QuernResult<IoOutcome<std::optional<std::int64_t>>> rowid();
  // Assembles a payload that spills onto overflow pages and decodes it into
  // the cached record. Called again with the same arguments until done.
  QuernResult<IoOutcome<void>> process_overflow_read(std::span<const std::uint8_t> local_payload,
                                                     std::uint32_t first_overflow, std::uint64_t payload_size);
  ImmutableRecord& get_immutable_record_or_create();
  // The last value of the cached record in an index with rowid.
  QuernResult<std::optional<std::int64_t>> get_index_rowid_from_record() const;
  // The cached record's leading values against `key`, and whether the
  // record satisfies `op`.
  QuernResult<std::pair<std::strong_ordering, bool>> compare_with_current_record(KeyView key, SeekOp op) const;

  // ---- Seeking ----

  QuernResult<IoOutcome<void>> move_to(SeekKey key, SeekOp op);
  QuernResult<IoOutcome<bool>> seek(SeekKey key, SeekOp op);
  // Whether a row with this rowid exists (the value must be an integer).
  QuernResult<IoOutcome<bool>> exists(const Value& rowid);
  // Whether an entry with exactly the values of `key` (without rowid) exists.
  QuernResult<IoOutcome<bool>> key_exists_in_index(const ImmutableRecord& key);

  // ---- Whole-tree walks ----

  QuernResult<IoOutcome<std::size_t>> count();
  QuernResult<IoOutcome<IndexStat>> index_stat(std::size_t k);

  // ---- Freeing pages ----

  QuernResult<IoOutcome<void>> clear_overflow_pages(const BTreeCell& cell);
  // Frees every page of the tree, root last. The cursor must not be used on
  // the tree afterwards. The page number is always absent.
  QuernResult<IoOutcome<std::optional<std::uint32_t>>> btree_destroy();

  // ---- State ----

  bool is_index() const noexcept { return index_key_layout.has_value(); }
  // Empties the cached record, keeping its storage.
  void invalidate_record();
  // The usable size of a page and the local payload limits of a page kind.
  std::size_t usable_space() const;

  PagerRef pager;
  std::size_t root_page = 0;
  PageStack stack;
  bool at_entry = false;
  bool null_row = false;
  bool going_upwards = false;
  CursorValidState valid_state = CursorValidState::Valid;
  std::optional<CursorContext> saved_position;
  CursorState cursor_state = CursorState::None;
  CursorSeekState seek_state;
  std::optional<ImmutableRecord> cached_record;
  std::optional<ReadPayloadOverflow> overflow_read;
  std::size_t entry_count = 0;
  std::optional<AnalyzeWalk> analyze_walk;
  std::vector<CollationSeq> collations;
  std::optional<IndexKeyLayout> index_key_layout;
  OverflowRelease overflow_release;
  DestroyInfo destroy_info;
  // The leaf cells an insert still searches, kept across IoPending: from
  // insert_cell_position up to (not including) insert_search_end.
  std::optional<std::ptrdiff_t> insert_cell_position;
  std::optional<std::size_t> insert_search_end;

  // ---- Writing (cursor_write.cpp) ----

  // Inserts or overwrites the entry of `key`. `moved_before`: the cursor
  // already stands where the key belongs (and on every re-entry after
  // IoPending); a delete leaves it on the entry before the deleted one,
  // possibly on another leaf, which is no such place.
  QuernResult<IoOutcome<void>> insert(const BTreeKey& key, bool moved_before);
  // Replaces leaf cell `cell_idx` of `page` (or an index entry on an
  // interior page, keeping its left child) by a cell of `record`. When the
  // old cell had an overflow chain it is left in write_info.replaced_cell,
  // for the caller to give back with clear_overflow_pages.
  QuernResult<IoOutcome<void>> overwrite_cell(const BTreePage& page, std::size_t cell_idx,
                                              const ImmutableRecord& record);
  QuernResult<IoOutcome<void>> overwrite_content(const BTreePage& page, std::size_t dest,
                                                 std::span<const std::uint8_t> bytes);
  // Restores the fill rules upwards from the page on top of the stack.
  QuernResult<IoOutcome<void>> balance();
  QuernResult<IoOutcome<void>> balance_non_root();

  WriteInfo write_info;

  // ---- Deleting (cursor_delete.cpp) ----

  // Removes the entry the cursor stands on; a cursor on no entry deletes
  // nothing. Afterwards the next forward step finds the entry that followed
  // the deleted one. Called again after IoPending until done; any other
  // operation in progress on the cursor is a fatal internal error. After an
  // error the tree may be partly rewritten and the statement must fail.
  QuernResult<IoOutcome<void>> delete_();

  DeleteInfo delete_info;

 private:
  // Whether the page is usable now; otherwise it is reloaded when needed and
  // the caller answers IoPending.
  QuernResult<bool> page_ready(const BTreePage& page);
  QuernResult<void> push_child(std::size_t page_no, std::int32_t cell_index);
  QuernResult<IoOutcome<bool>> table_leaf_search(std::int64_t rowid, SeekOp op);
  QuernResult<IoOutcome<bool>> index_leaf_search(const ImmutableRecord& key, SeekOp op);
  // The step to the neighbouring entry after a leaf search without a match.
  QuernResult<IoOutcome<bool>> step_after_search(SeekOp op, const ImmutableRecord* key);
  // Decodes the current cell's payload into the cached record.
  QuernResult<IoOutcome<void>> read_cell_record(const BTreeCell& cell);
  // The cell the cursor stands on.
  QuernResult<IoOutcome<BTreeCell>> current_cell();
  // Decodes further columns of a partly decoded cached record, up to
  // `column` or its last one.
  QuernResult<void> decode_record_through(std::size_t column);
  // How many leading columns of an entry of `record_columns` values are
  // compared with a key of `key_columns`; Corrupt when the entry is short.
  QuernResult<std::size_t> compared_columns(std::size_t record_columns, std::size_t key_columns) const;
  // The order of an entry against `key` read straight from the entry's
  // payload bytes, decoding only the columns the comparison needs, and
  // whether the entry satisfies `op`. None when those columns are not all
  // in `bytes`, the first part of a payload of `payload_size` bytes.
  QuernResult<std::optional<std::pair<std::strong_ordering, bool>>> compare_payload_with_key(
      std::span<const std::uint8_t> bytes, std::uint64_t payload_size, KeyView key, SeekOp op) const;
  // As compare_with_current_record for an entry's cell, from its bytes on
  // the page; its overflow pages are read only when the comparison needs
  // them, and then the cached record holds the entry.
  QuernResult<IoOutcome<std::pair<std::strong_ordering, bool>>> compare_cell_with_key(const BTreeCell& cell,
                                                                                     KeyView key, SeekOp op);
  // The cached record holds only its first columns; the reader stands
  // after the last one decoded.
  bool record_partial_ = false;
  RecordReader record_reader_;

  // Payload bytes assembled across overflow pages; kept for its storage.
  std::vector<std::uint8_t> overflow_payload_;
  // The cell being written, kept for its storage.
  std::vector<std::uint8_t> write_cell_;
  QuernResult<void> balance_root();
  // An append past the last entry of a right-most leaf that overflowed
  // with that one cell: the cell alone goes to a new right-most leaf, and
  // the parent takes one divider for the full leaf it leaves behind, so a
  // run of ascending inserts fills each leaf once instead of spreading
  // three siblings again every few dozen entries. False (nothing changed)
  // for any other shape, which balance_non_root handles; on true the stack
  // stands on the parent, which may overflow in turn.
  QuernResult<IoOutcome<bool>> balance_quick();
  QuernResult<IoOutcome<void>> write_start(const BTreeKey& key);
  // The order of an index key against an entry's record, over the columns
  // both have.
  std::strong_ordering compare_index_key(const ImmutableRecord& key, const ImmutableRecord& entry) const;
  // The stack level of an interior entry equal to `key` that follows the
  // leaf on top of the stack in key order; -1 when there is none.
  QuernResult<IoOutcome<int>> equal_entry_above_leaf(const ImmutableRecord& key);
  // key_exists_in_index: the seek has finished and the record is being read.
  bool key_seek_done_ = false;
  // A delete left the cursor next to the deleted key (delete_info keeps
  // it), which is where it stands until it moves.
  bool positioned_by_delete_ = false;
  // An undo removed the tree (a table or index made in the transaction it
  // undid): its root may be another tree's by now.
  bool tree_removed_ = false;

  // The last seek for an index key equal to no entry: the key's record
  // bytes, the leaf cell the key would go before, and the path and the
  // pager's change count as the seek left them. While the cursor stands on
  // that path and no page has changed, the same seek answers the same
  // without descending again, and an insert of the key writes at that cell
  // (a unique insert right after a probe of its own key is the common case).
  struct AbsentKey {
    bool valid = false;
    std::vector<std::uint8_t> key;
    std::uint64_t changes = 0;
    std::size_t insert_at = 0;
    int depth = -1;
    std::array<std::pair<std::size_t, std::int32_t>, PageStack::kMaxDepth + 1> path{};
  };
  AbsentKey absent_key_;
  // Set by a leaf search that ends without an equal entry and without
  // stepping off its leaf: the first cell greater than the key.
  std::optional<std::size_t> absent_at_;
  void remember_absent_key(const ImmutableRecord& key, std::size_t at);
  // A probe for an index key past the last entry of the tree, answered
  // without a descent when the cursor stands on the right-most leaf (its
  // path, read again from the pages, leads there from the root) and the
  // key is greater than that leaf's last entry: no entry equals it. The
  // cursor is then left as the descent would leave it. False when that
  // cannot be told at once; nothing has changed then.
  QuernResult<bool> absent_past_right_edge(const ImmutableRecord& key);
  // Whether absent_key_ still answers for `key`.
  bool absent_key_holds(const ImmutableRecord& key) const;

  // Before this cursor changes its tree, the other cursors of the pager on
  // the same tree remember their places.
  QuernResult<void> save_other_cursors();
  // `entry` as a key that finds its entry again: an entry of a table
  // without rowid by its key columns only.
  ImmutableRecord seek_key_record(const ImmutableRecord& entry) const;
  // The key of the entry the cursor stands on, as a later seek finds it:
  // an index entry of a table without rowid by its key columns only, the
  // others whole. None off an entry.
  QuernResult<IoOutcome<std::optional<CursorContext>>> current_key();
  // A Saved cursor seeks its entry again; when it is gone the cursor is on
  // no entry and stays Saved for its next step.
  QuernResult<IoOutcome<void>> restore_saved_entry();
  // The step of a Saved cursor: to the first entry after (before) its key.
  QuernResult<IoOutcome<bool>> step_from_saved(bool forward);
};

// ---------------------------------------------------------------------------
// Integrity check.

struct IntegrityCheckPageEntry {
  std::size_t page_idx = 0;
  std::size_t level = 0;
  std::int64_t max_rowid = std::numeric_limits<std::int64_t>::max();
  // The page whose pointer led here (0 for a root), and whether that page
  // belongs to an index tree.
  std::size_t parent = 0;
  bool index_tree = false;
};

struct IntegrityCheckState {
  std::optional<std::size_t> first_leaf_level;
  std::vector<IntegrityCheckPageEntry> page_stack;
  // Pages of the current tree already taken from the stack.
  std::unordered_set<std::size_t> visited;
  // Per page of the database, whether a tree, an overflow chain or the
  // freelist holds it; kept across the trees of one check, so that a page
  // two of them claim and a page none of them holds are both found.
  std::vector<bool> page_used;
  // Entries of the current tree: table rows, or index entries.
  std::uint64_t entries = 0;
  // The check stops once it holds this many findings: a damaged file can
  // hold far more than anyone reads, and each costs memory and time.
  std::size_t max_errors = std::numeric_limits<std::size_t>::max();
  // The table the current tree holds the rows of, when the caller knows
  // it: a row with more fields than its columns is a finding (fewer are
  // rows stored before a column was added). None for indexes.
  struct RowShape {
    std::string table;
    std::size_t columns = 0;
  };
  std::optional<RowShape> rows_of;

  // Forgets the last tree and seeds the walk with the root of the next.
  void start(std::size_t root_page, std::optional<RowShape> shape = std::nullopt) {
    first_leaf_level.reset();
    page_stack.clear();
    visited.clear();
    entries = 0;
    rows_of = std::move(shape);
    page_stack.push_back({root_page, 0, std::numeric_limits<std::int64_t>::max()});
  }
};

struct IntegrityCheckCellRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool is_free_block = false;
};

struct IntegrityCheckError {
  enum Kind : std::uint8_t {
    CellRangeInvalid,
    CellPastUsableSpace,
    RowidOrderViolation,
    LeafDepthDiffers,
    FreeblockPastPage,
    RangeOverlap,
    FragmentationDiffers,
    // Damage found across pages: page numbers out of range or claimed
    // twice, overflow chains, record headers, the freelist, pages that
    // nothing holds and index entries that do not match their table.
    PageNumberInvalid,
    PageUsedTwice,
    PageKindDiffers,
    OverflowChainInvalid,
    RecordHeaderInvalid,
    FreelistInvalid,
    PageNeverUsed,
    IndexEntryCountDiffers,
    // A row of a table holds more fields than the table has columns.
    RowFieldsPastColumns,
  };
  Kind kind = CellRangeInvalid;
  std::size_t page_idx = 0;
  // CellRangeInvalid, CellPastUsableSpace, RowidOrderViolation.
  std::size_t cell_idx = 0;
  // Cell and freeblock ranges; RangeOverlap: start = position, end = the
  // previous end; FragmentationDiffers: start = computed, end = header count;
  // LeafDepthDiffers: start = this depth, end = the first leaf's depth;
  // RowFieldsPastColumns: start = the row's fields, end = the columns.
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t content_area = 0;
  std::size_t usable_space = 0;
  std::int64_t rowid = 0;
  std::int64_t max_rowid = 0;
  std::int64_t next_rowid = 0;
  bool is_free_block = false;
  // A name or description the message shows (index and table names, what
  // is wrong with a chain or the freelist).
  std::string detail{};

  // The finding's message.
  std::string to_string() const;
  friend bool operator==(const IntegrityCheckError&, const IntegrityCheckError&) = default;
};

// Checks the page on top of the state's stack, appending findings to
// `errors`. IoPending asks for another call; done means the tree is checked,
// or that `errors` holds the state's max_errors findings (the walk then ends
// and the stack is emptied).
QuernResult<IoOutcome<void>> integrity_check(IntegrityCheckState& state, std::vector<IntegrityCheckError>& errors,
                                             Pager& pager);

// After every tree was checked: walks the freelist and reports the pages
// that no tree, overflow chain or freelist entry holds, stopping at the
// state's max_errors findings.
QuernResult<void> integrity_check_pages(IntegrityCheckState& state, std::vector<IntegrityCheckError>& errors,
                                        Pager& pager);

}  // namespace quern_core
