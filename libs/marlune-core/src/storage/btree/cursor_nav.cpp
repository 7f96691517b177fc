// Seeking, counting and index statistics.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "btree_internal.hpp"
#include "quern_core/storage/btree.hpp"

namespace quern_core {

using btree_detail::PageLimits;

namespace {

// Forward ops look for the first entry that satisfies them, the other two for the last.
bool is_forward(SeekOp op) noexcept { return op.kind == SeekOp::GE || op.kind == SeekOp::GT; }

// The rowid of table cell `m`, read straight from the page: on interior
// pages the varint after the 4-byte child number, on leaves the varint after
// the payload size.
QuernResult<std::int64_t> table_cell_rowid(const PageContent& content, bool leaf, std::size_t m) {
  const std::span<const std::uint8_t> buf = content.as_slice();
  // The cell pointer array follows the page header, which takes 8 bytes on a leaf and 12 on an
  // interior page, where the right-most child number is added. Each slot is a 2-byte big-endian
  // offset: with content.offset 0, cell 3 of a leaf has its slot at 8 + 6 = 14.
  const std::size_t slot = content.offset + (leaf ? 8 : 12) + 2 * m;
  if (slot + 2 > buf.size()) return fail(QuernError::corrupt("Cell pointer array slot out of range"));
  const std::size_t start = (std::size_t{buf[slot]} << 8) | buf[slot + 1];
  // Guarantees that skipping the child number below stays inside the buffer.
  if (start + 4 > buf.size()) return fail(QuernError::corrupt("Cell pointer out of range"));
  std::size_t pos = start;
  std::uint64_t v = 0;
  if (leaf) {
    const std::size_t n = decode_varint(buf.subspan(pos), v);
    // A decoded length of 0 means that no whole varint could be read.
    if (n == 0) return fail(QuernError::corrupt("Invalid varint"));
    pos += n;
  } else {
    pos += 4;
  }
  if (decode_varint(buf.subspan(pos), v) == 0) return fail(QuernError::corrupt("Invalid varint"));
  // Rowids are stored as their 64-bit pattern, so the cast brings negative ones back.
  return static_cast<std::int64_t>(v);
}

// The next cell to probe in a search of cells lo..hi of a table page for
// rowid r. Rowids rise from cell to cell, most often by one: once the
// rowids of the cells just outside the range are known, r's place between
// them is a close guess, and the first probes read the range's ends to know
// them (a new largest rowid is found by its first probe). A spread that
// misleads the guesses only costs probes: after a few, the search halves
// the range. Any cell of the range keeps the search correct.
class RowidProbe {
 public:
  std::ptrdiff_t next(std::ptrdiff_t lo, std::ptrdiff_t hi, std::int64_t r) {
    // Ranges of four cells or fewer aren't worth a guess.
    if (hi - lo < 4 || guesses_ >= 4) return (lo + hi) >> 1;
    ++guesses_;
    if (!above_) return hi;
    if (!below_) return lo;
    // Cells lo - 1 and hi + 1 hold below and above.
    const double spread = static_cast<double>(*above_) - static_cast<double>(*below_);
    // Interpolates between the known neighbours, which lie hi - lo + 2 cells apart. Take cells
    // 0..99 holding rowids 1..100 and r = 50: the first two probes read cells 99 and 0, leaving
    // the range 1..98, and the guess is 0 + 49 / 99 * 99 = cell 49, which holds 50. The arithmetic
    // is in double because the difference of two 64-bit rowids can overflow.
    const double at = static_cast<double>(lo - 1) + (static_cast<double>(r) - static_cast<double>(*below_)) /
                                                        spread * static_cast<double>(hi - lo + 2);
    // On a damaged page the rowids may not rise, which makes the spread zero or negative; halving
    // still works then. The clamp below keeps a guess for an r outside the known rowids within the
    // range.
    if (!(spread > 0) || !std::isfinite(at)) return (lo + hi) >> 1;
    return static_cast<std::ptrdiff_t>(std::clamp(at, static_cast<double>(lo), static_cast<double>(hi)));
  }
  // The probed cell's rowid, now just below or just above the range.
  void went_right(std::int64_t c) { below_ = c; }
  void went_left(std::int64_t c) { above_ = c; }

 private:
  // Empty until a probe has gone right; above_ likewise until one has gone left.
  std::optional<std::int64_t> below_;
  std::optional<std::int64_t> above_;
  int guesses_ = 0;
};

// Whether the target of a table seek lies in the left subtree of a cell
// whose divider is `d`.
bool table_goes_left(std::int64_t d, std::int64_t r, SeekOp op) noexcept {
  // A divider is the largest rowid its left subtree may hold, and everything to its right is
  // greater. With r = 20 and a divider of 20, GE and LE go left, since row 20 can only be there,
  // while GT goes right, as nothing on the left exceeds 20.
  switch (op.kind) {
    case SeekOp::GE: return d >= r;
    case SeekOp::GT: return d > r;
    case SeekOp::LE: return d >= r;
    // The nearest candidate is r - 1, so for r = 10 a divider of 9 already goes left. The smallest
    // rowid is tested first because subtracting 1 from it would overflow.
    case SeekOp::LT: return r == std::numeric_limits<std::int64_t>::min() || d >= r - 1;
  }
  return false;
}

// Here ord is the cell's key compared with the sought key. Unlike a table divider, an index
// interior cell is itself an entry, so equality has to be steered: GE and LT go left of an equal
// cell to reach the start of a run of equals, GT and LE go right to reach its end.
bool index_goes_left(std::strong_ordering ord, SeekOp op) noexcept {
  switch (op.kind) {
    case SeekOp::GE: return ord >= 0;
    case SeekOp::GT: return ord > 0;
    case SeekOp::LE: return ord > 0;
    case SeekOp::LT: return ord >= 0;
  }
  return false;
}

// The SeekKey holds only a pointer, so the reference returned is to the caller's record and
// outlives this by-value argument.
const ImmutableRecord& index_key(SeekKey key) {
  const auto* const* rec = std::get_if<const ImmutableRecord*>(&key);
  if (!rec || !*rec) throw InternalFault("an index seek needs a key record");
  return **rec;
}

}  // namespace

// ---------------------------------------------------------------------------
// The descent.

QuernResult<IoOutcome<void>> BTreeCursor::move_to(SeekKey key, SeekOp op) {
  // Decides between a new descent and a resumed one. The first three states start again from the
  // root; the two descent states mean that an earlier call returned IoPending, and the stack and
  // seek_state are then taken up as they stand. The caller has to repeat the call with the same
  // key and op.
  switch (seek_state.kind) {
    case CursorSeekState::Start:
    case CursorSeekState::FoundLeaf:
    case CursorSeekState::LeafPageBinarySearch:
      // The probes compare cells in place; whatever entry the cached record
      // held is left behind.
      invalidate_record();
      TRY_VOID(move_to_root());
      break;
    case CursorSeekState::MovingBetweenPages:
    case CursorSeekState::InteriorPageBinarySearch:
      break;
  }
  const PageLimits limits(*pager);
  for (;;) {
    const BTreePage& top = stack.top();
    if (!TRY(page_ready(top))) return IoPending;
    const PageContent& content = top->page->get_contents();
    const PageType type = TRY(content.page_type());
    if (btree_detail::is_leaf(type)) {
      // Whether an interior cell equalled the key has to survive each reset of seek_state on the
      // way down, because the leaf search needs it to tell an absent key from one held higher up.
      const bool eq_seen = seek_state.kind == CursorSeekState::MovingBetweenPages && seek_state.eq_seen;
      seek_state = CursorSeekState{};
      seek_state.kind = CursorSeekState::FoundLeaf;
      seek_state.eq_seen = eq_seen;
      return IoOutcome<void>::done();
    }
    const bool index = btree_detail::is_index(type);
    if (index != is_index()) {
      return fail(QuernError::corrupt("Invalid page type: " + std::to_string(static_cast<int>(type))));
    }
    const std::size_t count = content.cell_count();
    // Bounds are set only on arriving at a page; a search interrupted by IoPending keeps those it
    // had. A page without cells gets 0..-1, which skips the loop and leads to the right-most
    // child.
    if (seek_state.kind != CursorSeekState::InteriorPageBinarySearch) {
      const bool eq_seen = seek_state.kind == CursorSeekState::MovingBetweenPages && seek_state.eq_seen;
      seek_state = CursorSeekState{};
      seek_state.kind = CursorSeekState::InteriorPageBinarySearch;
      seek_state.min_cell_idx = 0;
      seek_state.max_cell_idx = static_cast<std::ptrdiff_t>(count) - 1;
      seek_state.eq_seen = eq_seen;
    }
    // Made anew for each page, since its known rowids must belong to the cells beside the current
    // range.
    RowidProbe probe;
    while (seek_state.min_cell_idx <= seek_state.max_cell_idx) {
      std::ptrdiff_t m = (seek_state.min_cell_idx + seek_state.max_cell_idx) >> 1;
      bool left = false;
      if (!index) {
        const std::int64_t r = std::get<std::int64_t>(key);
        m = probe.next(seek_state.min_cell_idx, seek_state.max_cell_idx, r);
        const std::int64_t d = TRY(table_cell_rowid(content, false, static_cast<std::size_t>(m)));
        left = table_goes_left(d, r, op);
        if (left) probe.went_left(d);
        else probe.went_right(d);
      } else {
        // A plain comparison works on the page alone. If it gives no answer, the full one below
        // may have to wait for other pages; the bounds haven't moved by then, so the repeated call
        // computes the same m.
        std::optional<std::strong_ordering> plain =
            btree_detail::probe_plain(*this, content, static_cast<std::size_t>(m), limits, index_key(key).key());
        if (!plain) {
          const BTreeCell cell = TRY(limits.cell(content, type, static_cast<std::size_t>(m)));
          if (!std::holds_alternative<IndexInteriorCell>(cell)) {
            throw InternalFault("an index interior page holds a cell of another kind");
          }
          auto cmp = TRY(compare_cell_with_key(cell, index_key(key).key(), op));
          if (cmp.is_pending()) return IoPending;
          plain = cmp.value().first;
        }
        const std::strong_ordering ord = *plain;
        if (ord == 0) seek_state.eq_seen = true;
        left = index_goes_left(ord, op);
      }
      if (left) {
        // Later hits lie further left, so this ends as the first cell that goes left, and its left
        // child is the one to enter. With dividers 10, 20, 30 and GE 15, cell 1 is a hit, cell 0
        // goes right, and the descent takes the child left of 20.
        seek_state.nearest_matching_cell = static_cast<std::size_t>(m);
        seek_state.max_cell_idx = m - 1;
      } else {
        seek_state.min_cell_idx = m + 1;
      }
    }
    const bool eq_seen = seek_state.eq_seen;
    if (const auto c = seek_state.nearest_matching_cell) {
      const BTreeCell cell = TRY(limits.cell(content, type, *c));
      const std::uint32_t child = index ? std::get<IndexInteriorCell>(cell).left_child_page
                                        : std::get<TableInteriorCell>(cell)._left_child_page;
      stack.set_cell_index(static_cast<std::int32_t>(*c));
      TRY_VOID(push_child(child, -1));
    } else {
      // Index count stands for the right-most child; one more says that child has been taken,
      // which is also how count() reads it.
      stack.set_cell_index(static_cast<std::int32_t>(count) + 1);
      TRY_VOID(push_child(content.read_u32(8), -1));
    }
    seek_state = CursorSeekState{};
    seek_state.kind = CursorSeekState::MovingBetweenPages;
    seek_state.eq_seen = eq_seen;
  }
}

// ---------------------------------------------------------------------------
// The leaf search.

QuernResult<IoOutcome<bool>> BTreeCursor::step_after_search(SeekOp op, const ImmutableRecord* key) {
  // Reached when the leaf itself has no match: the nearest entry beyond its edge is the only
  // candidate left. The stepped flag keeps a call repeated during the comparison below from
  // stepping a second time. Running off the end of the tree answers false.
  if (!seek_state.stepped) {
    auto r = TRY(is_forward(op) ? get_next_record() : get_prev_record());
    if (r.is_pending()) return IoPending;
    invalidate_record();
    if (!r.value()) return false;
    seek_state.stepped = true;
  }
  // Rowids are unique, so the neighbouring row of a table satisfies the op.
  if (!key) return true;
  // The entry beside a leaf is an interior cell; the descent only proved
  // that it bounds the key, not that it equals it.
  at_entry = true;
  auto cell = TRY(current_cell());
  if (cell.is_pending()) return IoPending;
  auto cmp = TRY(compare_cell_with_key(cell.value(), key->key(), op));
  if (cmp.is_pending()) return IoPending;
  // The second part of the result tells whether the entry satisfies op, so an eq_only seek
  // succeeds here only on a real match.
  return cmp.value().second;
}

// Searches the leaf that move_to reached. Its bounds are plain locals because nothing inside the
// loop can wait; only the step to a neighbouring row can, and moving_up_to_parent brings a
// repeated call straight back to it.
QuernResult<IoOutcome<bool>> BTreeCursor::table_leaf_search(std::int64_t r, SeekOp op) {
  if (seek_state.kind == CursorSeekState::LeafPageBinarySearch && seek_state.moving_up_to_parent) {
    return step_after_search(op, nullptr);
  }
  const BTreePage& top = stack.top();
  if (!TRY(page_ready(top))) return IoPending;
  const PageContent& content = top->page->get_contents();
  const PageType type = TRY(content.page_type());
  if (type != PageType::TableLeaf) {
    return fail(QuernError::corrupt("Invalid page type: " + std::to_string(static_cast<int>(type))));
  }
  const std::size_t count = content.cell_count();
  if (count == 0) {
    stack.set_cell_index(0);
    return false;
  }
  std::ptrdiff_t lo = 0;
  std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(count) - 1;
  std::optional<std::size_t> nearest;
  const bool forward = is_forward(op);
  RowidProbe probe;
  while (lo <= hi) {
    const std::ptrdiff_t m = probe.next(lo, hi, r);
    const std::int64_t c = TRY(table_cell_rowid(content, true, static_cast<std::size_t>(m)));
    bool satisfied = false;
    switch (op.kind) {
      case SeekOp::GE: satisfied = op.eq_only ? c == r : c >= r; break;
      case SeekOp::GT: satisfied = c > r; break;
      case SeekOp::LE: satisfied = op.eq_only ? c == r : c <= r; break;
      case SeekOp::LT: satisfied = c < r; break;
    }
    if (satisfied) {
      // Rowids are unique, so the first equal cell settles the seek.
      if (op.eq_only) {
        stack.set_cell_index(static_cast<std::int32_t>(m));
        return true;
      }
      // A hit is kept while the search goes on for a closer one, to the left for forward ops and
      // to the right for the others. For rowids 1, 3, 5, 7 and GE 4, cell 1 is too small, cell 2
      // is a hit, and the range is then empty, so cell 2 stands.
      nearest = static_cast<std::size_t>(m);
      if (forward) {
        hi = m - 1;
        probe.went_left(c);
      } else {
        lo = m + 1;
        probe.went_right(c);
      }
    } else if (c > r || (c == r && !forward)) {
      hi = m - 1;
      probe.went_left(c);
    } else {
      lo = m + 1;
      probe.went_right(c);
    }
  }
  if (nearest) {
    stack.set_cell_index(static_cast<std::int32_t>(*nearest));
    return true;
  }
  // The descent leads to the one leaf that can hold r, so a miss here is final and no neighbour is
  // read.
  if (op.eq_only) return false;
  seek_state = CursorSeekState{};
  seek_state.kind = CursorSeekState::LeafPageBinarySearch;
  seek_state.moving_up_to_parent = true;
  // Just outside the leaf on the side being searched, so that the step moves on to the
  // neighbouring leaf.
  stack.set_cell_index(forward ? static_cast<std::int32_t>(count) : -1);
  return step_after_search(op, nullptr);
}

// Runs in three stages chosen by seek_state: FoundLeaf sets the bounds, the loop narrows them, and
// moving_up_to_parent steps off the leaf. Unlike the table search it keeps the bounds in
// seek_state, because comparing a key that spills into overflow pages can return IoPending in
// mid-search.
QuernResult<IoOutcome<bool>> BTreeCursor::index_leaf_search(const ImmutableRecord& key, SeekOp op) {
  const bool forward = is_forward(op);
  if (seek_state.kind == CursorSeekState::FoundLeaf) {
    const BTreePage& top = stack.top();
    if (!TRY(page_ready(top))) return IoPending;
    const PageContent& content = top->page->get_contents();
    const PageType type = TRY(content.page_type());
    if (type != PageType::IndexLeaf) {
      return fail(QuernError::corrupt("Invalid page type: " + std::to_string(static_cast<int>(type))));
    }
    const std::size_t count = content.cell_count();
    const bool eq_seen = seek_state.eq_seen;
    seek_state = CursorSeekState{};
    seek_state.kind = CursorSeekState::LeafPageBinarySearch;
    seek_state.eq_seen = eq_seen;
    if (count == 0) {
      stack.set_cell_index(forward ? 0 : -1);
      seek_state.moving_up_to_parent = true;
    } else {
      seek_state.min_cell_idx = 0;
      seek_state.max_cell_idx = static_cast<std::ptrdiff_t>(count) - 1;
    }
  }
  if (seek_state.moving_up_to_parent) return step_after_search(op, &key);

  const BTreePage& top = stack.top();
  if (!TRY(page_ready(top))) return IoPending;
  const PageContent& content = top->page->get_contents();
  const PageType type = TRY(content.page_type());
  const PageLimits limits(*pager);
  while (seek_state.min_cell_idx <= seek_state.max_cell_idx) {
    const std::ptrdiff_t m = (seek_state.min_cell_idx + seek_state.max_cell_idx) >> 1;
    // When the key turns out to be absent, the cursor stays on the last cell compared. The path
    // stored by remember_absent_key includes this index, and absent_past_right_edge reproduces it.
    stack.set_cell_index(static_cast<std::int32_t>(m));
    std::strong_ordering ord = std::strong_ordering::equal;
    if (const auto plain = btree_detail::probe_plain(*this, content, static_cast<std::size_t>(m), limits, key.key())) {
      ord = *plain;
    } else {
      const BTreeCell cell = TRY(limits.cell(content, type, static_cast<std::size_t>(m)));
      if (!std::holds_alternative<IndexLeafCell>(cell)) {
        throw InternalFault("an index leaf page holds a cell of another kind");
      }
      auto cmp = TRY(compare_cell_with_key(cell, key.key(), op));
      if (cmp.is_pending()) return IoPending;
      ord = cmp.value().first;
    }
    const bool ok = btree_detail::satisfies(ord, op);
    bool right = false;
    if (ok) {
      seek_state.nearest_matching_cell = static_cast<std::size_t>(m);
      // A hit doesn't end the search, since equal keys may stand side by side: GE goes on left to
      // the first of them, LE right to the last.
      right = !forward;
    } else if (ord < 0) {
      right = true;
    } else if (ord > 0) {
      right = false;
    } else {
      // Equal but not satisfying: GT has to pass the equal entries to the right, LT to the left.
      right = forward;
    }
    if (right) {
      seek_state.min_cell_idx = m + 1;
    } else {
      seek_state.max_cell_idx = m - 1;
    }
  }
  if (const auto c = seek_state.nearest_matching_cell) {
    stack.set_cell_index(static_cast<std::int32_t>(*c));
    return true;
  }
  // With no equal cell on the leaf or on the way down, the key isn't in the tree. The lower bound
  // is then its place: for cells b, d, f and key e, d moves it to 2 and f ends the search, so e
  // belongs at index 2. If an interior cell did equal the key, that entry lies beside the leaf and
  // the step below reaches it.
  if (op.eq_only && !seek_state.eq_seen) {
    absent_at_ = static_cast<std::size_t>(seek_state.min_cell_idx);
    return false;
  }
  seek_state.moving_up_to_parent = true;
  stack.set_cell_index(forward ? static_cast<std::int32_t>(content.cell_count()) : -1);
  return step_after_search(op, &key);
}

// Stores what absent_key_holds needs to prove that a repeated seek would end the same way: the
// key's bytes, the pager's change count, and the page and cell index at each level. The place `at`
// is kept separately, as it can differ from the cell the cursor stands on.
void BTreeCursor::remember_absent_key(const ImmutableRecord& key, std::size_t at) {
  const std::span<const std::uint8_t> bytes = key.payload();
  absent_key_.key.assign(bytes.begin(), bytes.end());
  absent_key_.changes = pager->changes();
  absent_key_.insert_at = at;
  absent_key_.depth = stack.current();
  for (int level = 0; level <= stack.current(); ++level)
    absent_key_.path[static_cast<std::size_t>(level)] = {stack.page_at(level)->page->id, stack.cell_index_at(level)};
  absent_key_.valid = true;
}

bool BTreeCursor::absent_key_holds(const ImmutableRecord& key) const {
  // One change counted by the pager is enough to drop the answer, wherever in the database it
  // happened.
  if (!absent_key_.valid || absent_key_.changes != pager->changes() || tree_removed_) return false;
  // Nothing of another operation may be under way, and the cursor must be
  // where the seek left it.
  if (valid_state != CursorValidState::Valid || cursor_state != CursorState::None ||
      seek_state.kind != CursorSeekState::Start || overflow_read || positioned_by_delete_ || at_entry)
    return false;
  if (stack.current() != absent_key_.depth) return false;
  for (int level = 0; level <= stack.current(); ++level) {
    const auto& [page_id, cell] = absent_key_.path[static_cast<std::size_t>(level)];
    const BTreePage& page = stack.page_at(level);
    if (!page || page->page->id != page_id || stack.cell_index_at(level) != cell) return false;
  }
  const std::span<const std::uint8_t> bytes = key.payload();
  // Compares encoded bytes and length, not values. A key that is equal but encoded differently
  // misses here and is simply sought in full.
  return std::equal(bytes.begin(), bytes.end(), absent_key_.key.begin(), absent_key_.key.end());
}

// Shortcut for keys that arrive in rising order. If the stack still runs from the root along
// right-most children to a leaf, and that leaf's last entry is below the key, the key is absent:
// with a last entry of 41, a seek for 42 needs no descent. False means only that this can't be
// shown, not that the key exists. It never waits for a page, and it changes cell indices only once
// the answer is certain.
QuernResult<bool> BTreeCursor::absent_past_right_edge(const ImmutableRecord& key) {
  if (!is_index() || stack.empty() || valid_state != CursorValidState::Valid || cursor_state != CursorState::None ||
      overflow_read || positioned_by_delete_ || tree_removed_ || stack.page_at(0)->page->id != root_page)
    return false;
  const int top = stack.current();
  for (int level = 0; level <= top; ++level) {
    const BTreePage& page = stack.page_at(level);
    if (page->page->is_locked() || !page->page->is_loaded() || !page->page->contents) return false;
    if (level == top) break;
    const PageContent& content = page->page->get_contents();
    // A page holding overflow cells still awaits balancing, so its layout doesn't yet describe the
    // tree.
    if (content.maybe_page_type() != PageType::IndexInterior || !content.overflow_cells.empty()) return false;
    const std::int32_t idx = stack.cell_index_at(level);
    const auto count = static_cast<std::int32_t>(content.cell_count());
    // Both are needed: the index says that the right-most child was taken, and the pointer says
    // that the child on the stack is still that one.
    if ((idx != count && idx != count + 1 && idx != PageStack::kFromRight) ||
        content.rightmost_pointer() != std::optional<std::uint32_t>(static_cast<std::uint32_t>(stack.page_at(level + 1)->page->id)))
      return false;
  }
  const PageContent& leaf = stack.top()->page->get_contents();
  if (leaf.maybe_page_type() != PageType::IndexLeaf || !leaf.overflow_cells.empty()) return false;
  const std::size_t ncells = leaf.cell_count();
  if (ncells == 0) return false;
  const PageLimits limits(*pager);
  // The leaf's last entry follows every interior entry on its path, and so
  // every entry of the tree but the leaf's own.
  const auto last = btree_detail::probe_plain(*this, leaf, ncells - 1, limits, key.key());
  // An equal last entry means the key is present, and a greater one that its place is further
  // left; both are left to the full seek.
  if (!last || *last >= 0) return false;
  // As the descent leaves it: below the right-most child on each interior
  // page, on the last cell it compared on the leaf.
  for (int level = 0; level < top; ++level) {
    const auto count = stack.page_at(level)->page->get_contents().cell_count();
    stack.set_cell_index_at(level, static_cast<std::int32_t>(count) + 1);
  }
  stack.set_cell_index(static_cast<std::int32_t>(ncells) - 1);
  return true;
}

// Tries the two shortcuts for an exact index probe, then descends with move_to and searches the
// leaf. A call that returned IoPending is repeated with the same arguments and goes on from
// seek_state; the shortcuts are tried only from Start, so they can't cut into a seek under way.
QuernResult<IoOutcome<bool>> BTreeCursor::seek(SeekKey key, SeekOp op) {
  null_row = false;
  const std::int64_t* rowid_key = std::get_if<std::int64_t>(&key);
  const bool absent_probe = rowid_key == nullptr && op.kind == SeekOp::GE && op.eq_only;
  if (seek_state.kind == CursorSeekState::Start && absent_probe && absent_key_holds(index_key(key))) {
    invalidate_record();
    return false;
  }
  // The cursor is about to move, which makes the remembered path worthless.
  absent_key_.valid = false;
  if (seek_state.kind == CursorSeekState::Start && absent_probe && TRY(absent_past_right_edge(index_key(key)))) {
    invalidate_record();
    at_entry = false;
    // The shortcut left the cursor on the last cell, so the key's place is one after it.
    remember_absent_key(index_key(key), static_cast<std::size_t>(stack.current_cell_index()) + 1);
    return false;
  }
  // Relies on the enumeration listing Start and both descent states before FoundLeaf; a seek
  // waiting in its leaf search must not descend again.
  if (seek_state.kind < CursorSeekState::FoundLeaf) {
    if (TRY(move_to(key, op)).is_pending()) return IoPending;
  }
  absent_at_.reset();
  auto r = TRY(rowid_key ? table_leaf_search(*rowid_key, op) : index_leaf_search(index_key(key), op));
  if (r.is_pending()) return IoPending;
  seek_state = CursorSeekState{};
  valid_state = CursorValidState::Valid;
  invalidate_record();
  at_entry = r.value();
  // absent_at_ is set only when the leaf search itself proved absence. After a step to a neighbour
  // the cursor has left the key's place, and nothing is remembered.
  if (absent_probe && !r.value() && absent_at_) remember_absent_key(index_key(key), *absent_at_);
  return r.value();
}

// Leaves the cursor on the row if there is one, since the test is an exact seek.
QuernResult<IoOutcome<bool>> BTreeCursor::exists(const Value& key) {
  if (!key.is_integer()) throw InternalFault("exists() needs an integer rowid");
  auto r = TRY(seek(SeekKey(key.as_integer()), SeekOp::ge(true)));
  if (r.is_pending()) return IoPending;
  at_entry = r.value();
  invalidate_record();
  return r.value();
}

// Looks for an entry whose columns, all but the last, match the key: an entry (5, 'x', 17) matches
// the key (5, 'x'). key_seek_done_ keeps a call repeated while the record is being read from
// seeking again, and is cleared on failure so that the next call starts with a seek.
QuernResult<IoOutcome<bool>> BTreeCursor::key_exists_in_index(const ImmutableRecord& key) {
  if (!key_seek_done_) {
    auto r = TRY(seek(SeekKey(&key), SeekOp::ge(true)));
    if (r.is_pending()) return IoPending;
    key_seek_done_ = true;
  }
  auto r = record();
  if (!r) {
    key_seek_done_ = false;
    return fail(std::move(r).error());
  }
  if (r->is_pending()) return IoPending;
  key_seek_done_ = false;
  const ImmutableRecord* rec = r->value();
  if (!rec || rec->column_count() == 0) return false;
  const std::size_t n = rec->column_count() - 1;
  if (n != key.column_count()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const RefValue& a = rec->get(i);
    const RefValue& b = key.get(i);
    // Types must match too, so integer 1 and float 1.0 count as different.
    if (a.value_type() != b.value_type()) return false;
    switch (a.value_type()) {
      // Two nulls count as equal here, unlike in an SQL comparison.
      case ValueType::Null: break;
      case ValueType::Integer:
        if (a.as_integer() != b.as_integer()) return false;
        break;
      case ValueType::Float:
        if (!(a.as_float() == b.as_float())) return false;
        break;
      case ValueType::Text:
        if (rec->text(i) != key.text(i)) return false;
        break;
      case ValueType::Blob: {
        const auto x = rec->blob(i);
        const auto y = key.blob(i);
        if (!std::equal(x.begin(), x.end(), y.begin(), y.end())) return false;
        break;
      }
      case ValueType::Error: return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Count and index statistics.

QuernResult<IoOutcome<std::size_t>> BTreeCursor::count() {
  // As long as nothing has been counted, a repeated call may start again from the root: only pages
  // without entries have been passed.
  if (entry_count == 0) TRY_VOID(move_to_root());
  const PageLimits limits(*pager);
  for (;;) {
    const BTreePage& top = stack.top();
    if (!TRY(page_ready(top))) return IoPending;
    const PageContent& content = top->page->get_contents();
    const PageType type = TRY(content.page_type());
    const std::int32_t cells = content.cell_count();
    bool go_up = false;
    if (stack.current_cell_index() < 0) {
      // First visit: leaf cells of both kinds of tree and the interior cells
      // of index trees are entries.
      if (type != PageType::TableInterior) entry_count += static_cast<std::size_t>(cells);
      // From here on the index names the next child to visit. An interior page with 2 cells enters
      // children 0, 1 and the right-most at 2, and at 3 the walk goes up.
      stack.advance();
      go_up = btree_detail::is_leaf(type);
    } else {
      // Back from a child: the cell index already names the next child.
      go_up = stack.current_cell_index() > cells;
    }
    if (go_up) {
      if (!stack.has_parent()) {
        const std::size_t total = entry_count;
        TRY_VOID(move_to_root());
        return total;
      }
      stack.pop();
      // Checked at the top of the loop, which resumes here after IoPending
      // without counting the parent again.
      continue;
    }
    const std::int32_t idx = stack.current_cell_index();
    if (idx == cells) {
      stack.advance();
      TRY_VOID(push_child(content.read_u32(8), -1));
      continue;
    }
    const BTreeCell cell = TRY(limits.cell(content, type, static_cast<std::size_t>(idx)));
    std::uint32_t child = 0;
    if (const auto* ti = std::get_if<TableInteriorCell>(&cell)) {
      child = ti->_left_child_page;
    } else if (const auto* ii = std::get_if<IndexInteriorCell>(&cell)) {
      child = ii->left_child_page;
    } else {
      throw InternalFault("count() met a leaf cell on an interior page");
    }
    // Moves on before descending, so that the return from the child finds the next one already
    // named.
    stack.advance();
    TRY_VOID(push_child(child, -1));
  }
}

// Walks the whole index in order and compares each entry's first k columns with those of the entry
// before. The walk is kept in a local and put back into analyze_walk at each wait; an error drops
// it, and the next call starts afresh.
QuernResult<IoOutcome<IndexStat>> BTreeCursor::index_stat(std::size_t k) {
  AnalyzeWalk walk;
  if (analyze_walk) {
    walk = std::move(*analyze_walk);
    analyze_walk.reset();
  } else {
    walk.column_count = k;
    walk.distinct_counts.assign(k, 0);
  }
  for (;;) {
    switch (walk.phase) {
      case AnalyzeWalkPhase::Start: walk.phase = AnalyzeWalkPhase::Rewind; break;
      case AnalyzeWalkPhase::Rewind: {
        auto r = TRY(rewind());
        if (r.is_pending()) {
          analyze_walk = std::move(walk);
          return IoPending;
        }
        walk.phase = AnalyzeWalkPhase::Read;
        break;
      }
      case AnalyzeWalkPhase::Read: {
        if (!at_entry) {
          walk.phase = AnalyzeWalkPhase::Done;
          break;
        }
        // Without columns to compare, rows are counted and no record is read.
        if (k == 0) {
          ++walk.row_count;
          walk.phase = AnalyzeWalkPhase::Advance;
          break;
        }
        auto r = TRY(record());
        if (r.is_pending()) {
          analyze_walk = std::move(walk);
          return IoPending;
        }
        const ImmutableRecord* rec = r.value();
        if (!rec) {
          walk.phase = AnalyzeWalkPhase::Done;
          break;
        }
        const std::size_t n = std::min(k, rec->column_count());
        // The first row has no predecessor and adds nothing, so distinct_counts[j] is the number
        // of changes in the first j + 1 columns, one less than the number of runs. Rows (1,1),
        // (1,2), (2,2) give {0,1} after the second and {1,2} after the third.
        if (walk.row_count >= 1) {
          std::size_t p = k;
          const std::size_t common = std::min(n, walk.previous_key.size());
          for (std::size_t j = 0; j < common; ++j) {
            if (!(rec->to_owned(j) == walk.previous_key[j])) {
              p = j;
              break;
            }
          }
          // A change in column p makes each longer prefix new as well. With no difference p stays
          // k and nothing is added.
          for (std::size_t j = p; j < k; ++j) ++walk.distinct_counts[j];
        }
        walk.previous_key.resize(n);
        // Owned copies, because the cursor's record won't still hold this row once next() has
        // moved on.
        for (std::size_t j = 0; j < n; ++j) walk.previous_key[j] = rec->to_owned(j);
        ++walk.row_count;
        walk.phase = AnalyzeWalkPhase::Advance;
        break;
      }
      case AnalyzeWalkPhase::Advance: {
        auto r = TRY(next());
        if (r.is_pending()) {
          analyze_walk = std::move(walk);
          return IoPending;
        }
        walk.phase = r.value() ? AnalyzeWalkPhase::Read : AnalyzeWalkPhase::Done;
        break;
      }
      case AnalyzeWalkPhase::Done:
        return IndexStat{walk.row_count, std::move(walk.distinct_counts)};
    }
  }
}

}  // namespace quern_core
