#pragma once
// The resumable state of a B-tree write: insert, overwrite, balancing and
// delete.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "quern_core/storage/btree_page.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"
#include "quern_core/types.hpp"

namespace quern_core {

// What an insert writes: a rowid with its row (table trees) or a key record
// (index trees). The record is borrowed for the call.
struct BTreeKey {
  std::optional<std::int64_t> rowid;
  const ImmutableRecord* record = nullptr;

  static BTreeKey table(std::int64_t id, const ImmutableRecord* rec) { return {id, rec}; }
  static BTreeKey index(const ImmutableRecord* rec) { return {std::nullopt, rec}; }
  bool is_table() const noexcept { return rowid.has_value(); }
};

enum class WriteState : std::uint8_t { Start, BalanceStart, BalanceNonRoot, BalanceNonRootWaitLoadPages, Finish };

// One redistribution among up to three siblings under one parent.
struct BalanceInfo {
  std::array<BTreePage, 3> pages_to_balance{};
  // Offset in the parent's buffer of the 4 bytes naming the last sibling.
  std::size_t rightmost_pointer = 0;
  std::array<std::optional<std::vector<std::uint8_t>>, 2> divider_cell_payloads{};
  std::size_t sibling_count = 0;
  std::size_t first_divider_cell = 0;
};

struct WriteInfo {
  WriteState state = WriteState::Start;
  std::optional<BalanceInfo> balance_info;
  // Set once an overwrite has put its new cell in place while the overflow
  // chain of the cell it replaced is still being given back: that cell (only
  // its first overflow page is read; the cursor's overflow_release holds the
  // progress). A resumed call goes on with the release, nothing else.
  std::optional<BTreeCell> replaced_cell;
};

// The key of an entry being deleted, saved before the tree changes so that
// the cursor can find its place again: the rowid (table trees) or a copy of
// the whole record (index trees).
using DeleteSavepoint = std::variant<std::int64_t, ImmutableRecord>;

enum class DeleteState : std::uint8_t {
  Start,
  DeterminePostBalancingSeekKey,
  LoadPage,
  FindCell,
  ClearOverflowPages,
  InteriorNodeReplacement,
  CheckNeedsBalancing,
  WaitForBalancingToComplete,
  // An interior page that took a larger replacement cell was balanced first;
  // the descent back to the leaf that gave up the cell, which may now be too
  // empty.
  FindPredecessorLeaf,
  SeekAfterBalancing,
};

// Progress of BTreeCursor::delete_. The saved keys keep their storage from
// one delete to the next.
struct DeleteInfo {
  DeleteState state = DeleteState::Start;
  // The deleted entry's key (engaged from DeterminePostBalancingSeekKey on).
  std::optional<DeleteSavepoint> post_balancing_seek_key;
  // The cell being removed, its index and its left child (interior cells).
  std::size_t cell_idx = 0;
  BTreeCell cell;
  std::optional<std::uint32_t> original_child_pointer;
  // The cell's overflow chain has been given back.
  bool overflow_cleared = false;
  // Stack depth of the page that holds the cell.
  int cell_depth = 0;
  // InteriorNodeReplacement: the cursor has stepped to the predecessor.
  bool predecessor_found = false;
  // Set while the leaf that gave up the predecessor still has to be
  // balanced after its interior page: the predecessor's key.
  bool balance_predecessor_leaf = false;
  ImmutableRecord predecessor_key;
  // Present only while a balance runs on behalf of the delete.
  std::optional<WriteInfo> write_info;
};

}  // namespace quern_core
