// Insert, overwrite and balancing of table and index B-trees.
#include <algorithm>
#include <cstring>
#include <string>

#include "btree_internal.hpp"
#include "quern_core/storage/btree.hpp"
#include "quern_core/storage/btree/page_ops.hpp"
#include "quern_core/storage/diagnostics.hpp"

namespace quern_core {

using btree_detail::be32;
using btree_detail::mark_dirty;
using btree_detail::PageLimits;
using btree_detail::put_be32;

namespace {

QuernResult<std::pair<std::size_t, std::size_t>> region_of(const PageContent& page, std::size_t idx,
                                                           std::size_t usable) {
  const PageType t = TRY(page.page_type());
  return page.cell_get_raw_region(idx, payload_max_local(t, usable), payload_min_local(usable), usable);
}

// Rebuilds new page `p` to hold entries [start_new, start_new + count) of
// `cells`, keeping in place those of its cells that stay.
QuernResult<void> edit_page(PageContent& page, std::size_t p, std::size_t start_old, std::size_t start_new,
                            std::size_t count, const CellArray& cells, std::size_t usable) {
  QUERN_DIAG(Debug, "edit_page start_old_cells=", start_old, " start_new_cells=", start_new,
             " number_new_cells=", count, " cell_array=", cells.cells.size());
  // The cells waiting beside the page are placed below; while the page is
  // rebuilt none must stay in its list, or every insert would queue behind
  // them.
  std::vector<OverflowCell> waiting = std::move(page.overflow_cells);
  page.overflow_cells.clear();
  std::size_t m = page.cell_count();
  const std::size_t old_end = start_old + m + waiting.size();
  const std::size_t ptr_start = page.offset + page.header_size();

  if (start_old < start_new) {
    const std::size_t freed = TRY(page_free_array(page, start_old, start_new - start_old, cells, p, usable));
    if (freed > m) throw InternalFault("edit_page freed more cells than the page holds");
    const std::span<std::uint8_t> buf = page.as_ptr();
    std::memmove(buf.data() + ptr_start, buf.data() + ptr_start + 2 * freed, 2 * (m - freed));
    m -= freed;
  }
  const std::size_t new_end = start_new + count;
  if (new_end < old_end) {
    const std::size_t freed = TRY(page_free_array(page, new_end, old_end - new_end, cells, p, usable));
    if (freed > m) throw InternalFault("edit_page freed more cells than the page holds");
    m -= freed;
  }
  TRY_VOID(defragment_page(page, usable));
  if (start_new < start_old) {
    const std::size_t n = std::min(start_old - start_new, count);
    TRY_VOID(page_insert_array(page, start_new, n, cells, 0, usable));
    m += n;
  }
  for (const OverflowCell& ov : waiting) {
    const std::size_t x = start_old + ov.index;
    if (x >= start_new && x < new_end) {
      TRY_VOID(insert_into_cell(page, cells.cell_bytes(x), x - start_new, usable));
      ++m;
    }
  }
  if (m < count) TRY_VOID(page_insert_array(page, start_new + m, count - m, cells, m, usable));
  page.write_u16(3, static_cast<std::uint16_t>(count));
  QUERN_DIAG(Debug, "edit_page page=", p, " cells=", count);
  if (!page.overflow_cells.empty()) {
    // The distribution sized the page to hold these cells; only a page whose
    // header lies about its space gets here.
    page.overflow_cells.clear();
    return fail(QuernError::corrupt("Cells do not fit on a rebalanced page"));
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Insert.

QuernResult<IoOutcome<void>> BTreeCursor::insert(const BTreeKey& key, bool moved_before) {
  // A seek in the middle of a write would throw away the stack the write
  // is working on.
  bool seek = cursor_state != CursorState::Write &&
              (valid_state != CursorValidState::Valid || !moved_before);
  if (!seek && cursor_state != CursorState::Write && stack.current() >= 0) {
    // A probe that found its key may stand on an interior entry: inserts
    // are made on leaves, so the position is sought again.
    const BTreePage top = stack.top();
    if (!TRY(page_ready(top))) return IoPending;
    seek = !btree_detail::is_leaf(TRY(top->page->get_contents().page_type()));
  }
  if (seek) {
    SeekKey sk = key.is_table() ? SeekKey(*key.rowid) : SeekKey(key.record);
    if (TRY(move_to(sk, SeekOp::ge(true))).is_pending()) return IoPending;
    // The descent ends on the leaf; a later seek must start from the root.
    seek_state = CursorSeekState{};
    invalidate_record();
    saved_position.reset();
    valid_state = CursorValidState::Valid;
  }
  if (key.record == nullptr) throw InternalFault("expected record present on insert");
  if (cursor_state == CursorState::None) {
    // Right after a seek that found the key absent, the leaf search of
    // write_start starts and ends where that seek's did.
    if (!seek && !key.is_table() && absent_key_holds(*key.record)) {
      insert_cell_position = static_cast<std::ptrdiff_t>(absent_key_.insert_at);
      insert_search_end = absent_key_.insert_at;
    }
    // The cursor ends on the entry it writes, not next to one it deleted.
    positioned_by_delete_ = false;
    TRY_VOID(save_other_cursors());
    cursor_state = CursorState::Write;
    write_info = WriteInfo{};
  } else if (cursor_state != CursorState::Write) {
    throw InternalFault("can't insert while counting");
  }

  for (;;) {
    switch (write_info.state) {
      case WriteState::Start: {
        if (TRY(write_start(key)).is_pending()) return IoPending;
        break;
      }
      case WriteState::BalanceStart:
      case WriteState::BalanceNonRoot:
      case WriteState::BalanceNonRootWaitLoadPages: {
        if (TRY(balance()).is_pending()) return IoPending;
        if (cursor_state != CursorState::Write) throw InternalFault("can't insert while counting");
        break;
      }
      case WriteState::Finish: {
        if (TRY(restore_context()).is_pending()) return IoPending;
        cursor_state = CursorState::None;
        write_info = WriteInfo{};
        if (key.is_table()) at_entry = true;
        return IoOutcome<void>::done();
      }
    }
  }
}

std::strong_ordering BTreeCursor::compare_index_key(const ImmutableRecord& key, const ImmutableRecord& entry) const {
  const std::size_t n = std::min(key.column_count(), entry.column_count());
  const std::uint64_t desc = index_key_layout ? index_key_layout->sort_order_mask : 0;
  return compare_immutable(key.key(n), entry.key(n), desc, collations);
}

QuernResult<IoOutcome<int>> BTreeCursor::equal_entry_above_leaf(const ImmutableRecord& key) {
  const PageLimits limits(*pager);
  // The entry after a leaf's last is the cell of the nearest ancestor that
  // the descent passed on its left; above a rightmost child there is none.
  for (int level = stack.current() - 1; level >= 0; --level) {
    const BTreePage& page = stack.page_at(level);
    if (!TRY(page_ready(page))) return IoPending;
    const PageContent& content = page->page->get_contents();
    const std::int32_t idx = stack.cell_index_at(level);
    if (idx < 0 || static_cast<std::size_t>(idx) >= content.cell_count()) continue;
    const PageType type = TRY(content.page_type());
    const BTreeCell cell = TRY(limits.cell(content, type, static_cast<std::size_t>(idx)));
    if (!std::holds_alternative<IndexInteriorCell>(cell)) return -1;
    if (TRY(read_cell_record(cell)).is_pending()) return IoPending;
    const bool equal =
        compare_index_key(key, *cached_record) == 0 && cached_record->column_count() == key.column_count();
    return equal ? level : -1;
  }
  return -1;
}

QuernResult<IoOutcome<void>> BTreeCursor::write_start(const BTreeKey& key) {
  const BTreePage top = stack.top();
  if (!TRY(page_ready(top))) return IoPending;
  const PageRef& page = top->page;
  mark_dirty(*pager, page);
  const PageLimits limits(*pager);
  const PageType type = TRY(page->get_contents().page_type());

  // Leaf search: the first cell not less than the key, by halving the range
  // [insert_cell_position, insert_search_end) that may still hold it, which
  // a call that answered IoPending leaves for the next one. Skipped when
  // such a call has already placed the cell: the page no longer shows where
  // the search stopped, and the cursor may stand on the interior entry that
  // was replaced.
  bool index_equal = false;
  if (!write_info.replaced_cell) {
    if (type != PageType::TableLeaf && type != PageType::IndexLeaf)
      throw InternalFault("insert on a page that is not a leaf");
    const PageContent& content = page->get_contents();
    const std::size_t ncells = content.cell_count();
    std::size_t lo = insert_cell_position ? static_cast<std::size_t>(*insert_cell_position) : 0;
    std::size_t hi = insert_search_end ? std::min(*insert_search_end, ncells) : ncells;
    // The key against index cell m, its record read into the cached record;
    // reading it may answer IoPending.
    const auto key_vs_record = [&](std::size_t m) -> QuernResult<IoOutcome<std::strong_ordering>> {
      const BTreeCell cell = TRY(limits.cell(content, type, m));
      insert_cell_position = static_cast<std::ptrdiff_t>(lo);
      insert_search_end = hi;
      if (TRY(read_cell_record(cell)).is_pending()) return IoPending;
      return compare_index_key(*key.record, *cached_record);
    };
    // The key against cell m, compared in place where the cell allows (the
    // in-place probe orders the cell against the key).
    const auto key_vs_cell = [&](std::size_t m) -> QuernResult<IoOutcome<std::strong_ordering>> {
      if (type == PageType::TableLeaf) return *key.rowid <=> TRY(content.table_leaf_rowid(m));
      if (const auto plain = btree_detail::probe_plain(*this, content, m, limits, key.record->key()))
        return 0 <=> *plain;
      return key_vs_record(m);
    };
    while (lo < hi) {
      const std::size_t m = lo + (hi - lo) / 2;
      const auto ord = TRY(key_vs_cell(m));
      if (ord.is_pending()) return IoPending;
      if (ord.value() > 0) lo = m + 1;
      else hi = m;
    }
    const std::size_t i = lo;
    if (type == PageType::IndexLeaf && i < ncells) {
      // An entry equal to the key is the same entry only with as many
      // columns, which its record tells; an entry the in-place probe finds
      // different is not read.
      const auto plain = btree_detail::probe_plain(*this, content, i, limits, key.record->key());
      if (!plain || *plain == 0) {
        const auto ord = TRY(key_vs_record(i));
        if (ord.is_pending()) return IoPending;
        index_equal = ord.value() == 0 && cached_record->column_count() == key.record->column_count();
      }
    }
    stack.set_cell_index(static_cast<std::int32_t>(i));
    insert_cell_position.reset();
    insert_search_end.reset();

    bool overwrite = false;
    if (i < ncells) {
      if (type == PageType::TableLeaf) {
        overwrite = TRY(content.table_leaf_rowid(i)) == *key.rowid;
      } else if (index_equal) {
        at_entry = true;
        overwrite = true;
      }
    }
    // A key greater than every cell of its leaf may equal the entry that
    // follows the leaf in an interior page: the descent passes an equal
    // interior entry on its left.
    int interior_level = -1;
    if (!overwrite && type == PageType::IndexLeaf && i == ncells && stack.has_parent()) {
      insert_cell_position = static_cast<std::ptrdiff_t>(i);
      insert_search_end = i;
      auto above = TRY(equal_entry_above_leaf(*key.record));
      if (above.is_pending()) return IoPending;
      insert_cell_position.reset();
      insert_search_end.reset();
      interior_level = above.value();
    }
    if (interior_level >= 0) {
      const BTreePage entry = stack.page_at(interior_level);
      const auto idx = static_cast<std::size_t>(stack.cell_index_at(interior_level));
      mark_dirty(*pager, entry->page);
      if (TRY(overwrite_cell(entry, idx, *key.record)).is_pending()) return IoPending;
      // The cursor stands on the entry, where a delete also leaves it.
      while (stack.current() > interior_level) stack.pop();
      at_entry = true;
    } else if (overwrite) {
      if (TRY(overwrite_cell(top, i, *key.record)).is_pending()) return IoPending;
    } else {
      write_cell_.clear();
      write_cell_.reserve(key.record->payload().size() + 4);
      TRY_VOID(fill_cell_payload(type, key.rowid, write_cell_, key.record->payload(), limits.usable_size, *pager));
      TRY_VOID(insert_into_cell(page->get_contents(), write_cell_, i, limits.usable_size));
    }
    // The cached record is of a cell read before the write, which may be
    // the very entry just replaced.
    invalidate_record();
  }
  if (write_info.replaced_cell) {
    // The replaced cell is no longer in the tree, so its chain is freed
    // only now: a failure before this point leaves no page both in the tree
    // and on the freelist.
    auto released = clear_overflow_pages(*write_info.replaced_cell);
    if (!released) {
      // The pages before the faulty one are already free; starting the
      // release over would free them twice.
      write_info.replaced_cell.reset();
      return fail(std::move(released).error());
    }
    if (released->is_pending()) return IoPending;
    write_info.replaced_cell.reset();
  }

  // The page that took the cell: the leaf, or the interior page of a
  // replaced interior entry.
  if (!stack.top()->page->get_contents().overflow_cells.empty()) {
    if (key.is_table()) saved_position = CursorContext(*key.rowid);
    else saved_position = CursorContext(*key.record);
    valid_state = CursorValidState::RequireSeek;
    write_info.state = WriteState::BalanceStart;
  } else {
    write_info.state = WriteState::Finish;
  }
  return IoOutcome<void>::done();
}

QuernResult<IoOutcome<void>> BTreeCursor::overwrite_cell(const BTreePage& page, std::size_t cell_idx,
                                                         const ImmutableRecord& record) {
  // Building the cell allocates its overflow pages: wait for the page first,
  // so that a resumed call does not allocate them again.
  if (page->page->is_locked()) return IoPending;
  PageContent& content = page->page->get_contents();
  const PageType type = TRY(content.page_type());
  const PageLimits limits(*pager);
  const std::size_t usable = limits.usable_size;
  const BTreeCell old = TRY(limits.cell(content, type, cell_idx));
  // The row keeps its rowid, read from the cell itself: the old payload,
  // which may span overflow pages, is not needed.
  std::optional<std::int64_t> rowid_key;
  if (const auto* leaf = std::get_if<TableLeafCell>(&old)) rowid_key = leaf->_rowid;
  write_cell_.clear();
  PageType cell_type = type;
  if (const auto* interior = std::get_if<IndexInteriorCell>(&old)) {
    // An interior entry keeps its left child before the leaf cell's bytes.
    write_cell_.resize(4);
    put_be32(write_cell_.data(), interior->left_child_page);
    cell_type = PageType::IndexLeaf;
  } else if (type != PageType::TableLeaf && type != PageType::IndexLeaf) {
    throw InternalFault("overwrite of a table interior cell");
  }
  TRY_VOID(fill_cell_payload(cell_type, rowid_key, write_cell_, record.payload(), usable, *pager));
  // The leaf form's padding has no place behind a left child.
  if (type == PageType::IndexInterior)
    write_cell_.resize(4 + index_leaf_cell_unpadded(std::span<const std::uint8_t>(write_cell_).subspan(4)).size());
  const auto [start, len] = TRY(region_of(content, cell_idx, usable));
  if (len == write_cell_.size()) {
    if (TRY(overwrite_content(page, start, write_cell_)).is_pending()) return IoPending;
  } else {
    TRY_VOID(drop_cell(content, cell_idx, usable));
    TRY_VOID(insert_into_cell(content, write_cell_, cell_idx, usable));
  }
  // The old cell's overflow chain is given back by the caller.
  if (btree_detail::first_overflow_of(old)) write_info.replaced_cell = old;
  return IoOutcome<void>::done();
}

QuernResult<IoOutcome<void>> BTreeCursor::overwrite_content(const BTreePage& page, std::size_t dest,
                                                            std::span<const std::uint8_t> bytes) {
  if (page->page->is_locked()) return IoPending;
  const std::span<std::uint8_t> buf = page->page->get_contents().as_ptr();
  if (dest > buf.size() || bytes.size() > buf.size() - dest) throw InternalFault("overwrite beyond the page");
  std::memcpy(buf.data() + dest, bytes.data(), bytes.size());
  return IoOutcome<void>::done();
}

// ---------------------------------------------------------------------------
// Balancing.

QuernResult<IoOutcome<void>> BTreeCursor::balance() {
  if (cursor_state != CursorState::Write) throw InternalFault("Cursor must be in balancing state");
  for (;;) {
    switch (write_info.state) {
      case WriteState::BalanceStart: {
        if (write_info.balance_info) throw InternalFault("BalanceInfo should be empty on start");
        const BTreePage top = stack.top();
        if (!TRY(page_ready(top))) return IoPending;
        const std::size_t usable = usable_space();
        const PageContent& content = top->page->get_contents();
        const std::size_t free = TRY(compute_free_space(content, usable));
        const bool needs = !content.overflow_cells.empty() || (stack.has_parent() && free * 3 > usable * 2);
        if (!needs) {
          write_info.state = WriteState::Finish;
          return IoOutcome<void>::done();
        }
        if (stack.has_parent()) {
          const auto quick = TRY(balance_quick());
          if (quick.is_pending()) return IoPending;
          if (quick.value()) break;
        } else {
          TRY_VOID(balance_root());
        }
        write_info.state = WriteState::BalanceNonRoot;
        stack.pop();
        if (TRY(balance_non_root()).is_pending()) return IoPending;
        break;
      }
      case WriteState::BalanceNonRoot:
      case WriteState::BalanceNonRootWaitLoadPages: {
        if (TRY(balance_non_root()).is_pending()) return IoPending;
        if (cursor_state != CursorState::Write) throw InternalFault("must be balancing");
        break;
      }
      case WriteState::Finish:
        return IoOutcome<void>::done();
      case WriteState::Start:
        throw InternalFault("unexpected state on balance Start");
    }
  }
}

QuernResult<IoOutcome<bool>> BTreeCursor::balance_quick() {
  const BTreePage leaf = stack.top();
  PageContent& lc = leaf->page->get_contents();
  const PageType type = TRY(lc.page_type());
  if (type != PageType::TableLeaf && type != PageType::IndexLeaf) return false;
  const std::size_t ncells = lc.cell_count();
  // An index leaf gives its last entry to the parent and must keep one.
  const std::size_t min_cells = type == PageType::IndexLeaf ? 2 : 1;
  if (lc.overflow_cells.size() != 1 || lc.overflow_cells.front().index != ncells || ncells < min_cells)
    return false;
  const BTreePage parent = stack.page_at(stack.current() - 1);
  if (!TRY(page_ready(parent))) return IoPending;
  PageContent& pc = parent->page->get_contents();
  const PageType ptype = TRY(pc.page_type());
  const PageType interior = type == PageType::TableLeaf ? PageType::TableInterior : PageType::IndexInterior;
  if (ptype != interior || pc.cell_count() == 0 || !pc.overflow_cells.empty() ||
      pc.rightmost_pointer() != std::optional<std::uint32_t>(static_cast<std::uint32_t>(leaf->page->id)))
    return false;

  const std::size_t usable = usable_space();
  QUERN_DIAG(Debug, "balance_quick(leaf=", leaf->page->id, ", parent=", parent->page->id, ")");
  mark_dirty(*pager, parent->page);
  mark_dirty(*pager, leaf->page);
  const BTreePage right = TRY(pager->do_allocate_page(type, 0));
  PageContent& rc = right->page->get_contents();
  TRY_VOID(insert_into_cell(rc, lc.overflow_cells.front().payload, 0, usable));
  if (!rc.overflow_cells.empty()) throw InternalFault("one cell does not fit on an empty leaf");
  lc.overflow_cells.clear();

  // The divider: the left leaf's last rowid, or its last entry, which then
  // lives only in the parent (its overflow chain, if any, goes with it).
  std::vector<std::uint8_t> divider(4);
  put_be32(divider.data(), static_cast<std::uint32_t>(leaf->page->id));
  if (type == PageType::TableLeaf) {
    write_varint_to_vec(static_cast<std::uint64_t>(TRY(lc.table_leaf_rowid(ncells - 1))), divider);
  } else {
    const auto [start, len] = TRY(region_of(lc, ncells - 1, usable));
    const auto bytes = index_leaf_cell_unpadded(lc.as_slice().subspan(start, len));
    divider.insert(divider.end(), bytes.begin(), bytes.end());
    TRY_VOID(drop_cell(lc, ncells - 1, usable));
  }
  TRY_VOID(insert_into_cell(pc, divider, pc.cell_count(), usable));
  pc.write_u32(8, static_cast<std::uint32_t>(right->page->id));
  stack.pop();
  return true;
}

QuernResult<void> BTreeCursor::balance_root() {
  const BTreePage root = stack.top();
  const std::int32_t cell_index = stack.current_cell_index();
  PageContent& r = root->page->get_contents();
  const PageType type = TRY(r.page_type());
  const std::size_t usable = usable_space();
  QUERN_DIAG(Debug, "balance_root(root=", root->page->id, ", rightmost=", r.rightmost_pointer().value_or(0),
             ", page_type=", to_string(type), ")");
  BTreePage child = TRY(pager->do_allocate_page(type, 0));
  mark_dirty(*pager, root->page);
  mark_dirty(*pager, child->page);
  PageContent& c = child->page->get_contents();

  const std::size_t hdr = r.header_size();
  const std::size_t content_start = content_area_start(r);
  const std::span<std::uint8_t> src = r.as_ptr();
  const std::span<std::uint8_t> dst = c.as_ptr();
  std::memcpy(dst.data() + hdr, src.data() + r.offset + hdr, r.cell_pointer_array_size());
  if (content_start < usable) std::memcpy(dst.data() + content_start, src.data() + content_start, usable - content_start);
  std::memcpy(dst.data(), src.data() + r.offset, hdr);
  c.overflow_cells = std::move(r.overflow_cells);
  r.overflow_cells.clear();

  const PageType interior = (type == PageType::TableLeaf)   ? PageType::TableInterior
                            : (type == PageType::IndexLeaf) ? PageType::IndexInterior
                                                            : type;
  r.write_u8(0, static_cast<std::uint8_t>(interior));
  r.write_u32(8, static_cast<std::uint32_t>(child->page->id));
  r.write_u16(5, static_cast<std::uint16_t>(usable));
  r.write_u16(3, 0);
  r.write_u16(1, 0);
  r.write_u8(7, 0);

  stack.clear();
  TRY_VOID(stack._push(root, 0));
  TRY_VOID(stack._push(child, cell_index));
  return {};
}

QuernResult<IoOutcome<void>> BTreeCursor::balance_non_root() {
  QUERN_DIAG(Debug, "balance_non_root(state=", static_cast<int>(write_info.state), ")");
  const std::size_t usable = usable_space();
  const PageLimits limits(*pager);

  if (write_info.state == WriteState::BalanceNonRoot) {
    const BTreePage parent = stack.top();
    if (!TRY(page_ready(parent))) return IoPending;
    mark_dirty(*pager, parent->page);
    const PageContent& pc = parent->page->get_contents();
    const PageType ptype = TRY(pc.page_type());
    if (btree_detail::is_leaf(ptype)) throw InternalFault("balancing a child of a leaf page");
    if (!pc.overflow_cells.empty())
      throw InternalFault("balancing child page with overflowed parent not yet implemented");
    const std::size_t m = pc.cell_count();
    std::int32_t raw = stack.current_cell_index();
    // A backward step leaves "below the right-most child" on the pages it
    // descended through.
    if (raw == PageStack::kFromRight) {
      stack.set_cell_index(static_cast<std::int32_t>(m));
      raw = stack.current_cell_index();
    } else if (raw == static_cast<std::int32_t>(m) + 1) {
      stack.retreat();
      raw = stack.current_cell_index();
    } else if (raw == -1) {
      stack.advance();
      raw = stack.current_cell_index();
    }
    if (raw < 0 || static_cast<std::size_t>(raw) > m) {
      throw InternalFault("page_to_balance_idx=" + std::to_string(raw) + " is out of bounds for parent cell count " +
                          std::to_string(m));
    }
    const auto idx = static_cast<std::size_t>(raw);
    QUERN_DIAG(Debug, "balance_non_root(parent_id=", parent->page->id, " page_to_balance_idx=", idx, ")");
    BalanceInfo bi;
    if (m >= 2) {
      bi.sibling_count = 3;
      bi.first_divider_cell = (idx == 0 || m == 2) ? 0 : (idx == m ? m - 2 : idx - 1);
    } else {
      bi.sibling_count = m + 1;
      bi.first_divider_cell = 0;
    }
    const std::size_t last = bi.first_divider_cell + bi.sibling_count - 1;
    if (last == m) {
      bi.rightmost_pointer = pc.offset + 8;
    } else {
      bi.rightmost_pointer = TRY(region_of(pc, last, usable)).first;
    }
    for (std::size_t k = bi.sibling_count; k-- > 0;) {
      std::size_t pgno = 0;
      if (k == bi.sibling_count - 1) {
        pgno = pc.read_u32_no_offset(bi.rightmost_pointer);
      } else {
        const BTreeCell cell = TRY(limits.cell(pc, ptype, bi.first_divider_cell + k));
        if (const auto* ti = std::get_if<TableInteriorCell>(&cell)) pgno = ti->_left_child_page;
        else if (const auto* ii = std::get_if<IndexInteriorCell>(&cell)) pgno = ii->left_child_page;
        else throw InternalFault("parent cell is not an interior cell");
      }
      if (pgno < 2 || pgno == parent->page->id) return fail(QuernError::corrupt("Invalid sibling page number"));
      BTreePage sib = TRY(btree_read_page(*pager, pgno));
      mark_dirty(*pager, sib->page);
      bi.pages_to_balance[k] = std::move(sib);
    }
    write_info.balance_info = std::move(bi);
    write_info.state = WriteState::BalanceNonRootWaitLoadPages;
    return IoPending;
  }
  if (write_info.state != WriteState::BalanceNonRootWaitLoadPages) {
    throw InternalFault("unexpected state on balance_non_root " + std::to_string(static_cast<int>(write_info.state)));
  }

  BalanceInfo& bi = *write_info.balance_info;
  const std::size_t sc = bi.sibling_count;
  for (std::size_t i = 0; i < sc; ++i)
    if (!TRY(page_ready(bi.pages_to_balance[i]))) return IoPending;
  const BTreePage parent = stack.top();
  PageContent& pc = parent->page->get_contents();
  if (!pc.overflow_cells.empty()) throw InternalFault("overflow parent not yet implemented");

  const PageType type = TRY(bi.pages_to_balance[0]->page->get_contents().page_type());
  for (std::size_t i = 1; i < sc; ++i) {
    if (TRY(bi.pages_to_balance[i]->page->get_contents().page_type()) != type)
      return fail(QuernError::corrupt("Sibling pages of different kinds"));
  }
  QUERN_DIAG(Debug, "balance_non_root(page_type=", to_string(type), ")");
  const bool table_leaf = type == PageType::TableLeaf;
  const bool leaf = btree_detail::is_leaf(type);

  // Take the dividers out of the parent.
  std::size_t total = 0;
  for (std::size_t i = sc; i-- > 0;) {
    const PageContent& old = bi.pages_to_balance[i]->page->get_contents();
    total += old.cell_count() + old.overflow_cells.size();
    if (i < sc - 1) {
      const std::size_t at = bi.first_divider_cell + i;
      const auto [start, len] = TRY(region_of(pc, at, usable));
      const auto bytes = pc.as_slice().subspan(start, len);
      bi.divider_cell_payloads[i] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
      QUERN_DIAG(Debug, "balance_non_root(drop_divider_cell, first_divider_cell=", bi.first_divider_cell,
                 ", divider_cell=", i, ", left_pointer=", be32(bytes.data()), ")");
      if (!table_leaf) ++total;
      TRY_VOID(drop_cell(pc, at, usable));
    }
  }

  CellArray ca;
  ca.cells.reserve(total);
  std::array<std::size_t, 3> free_space{};
  std::array<std::size_t, 3> overflow_size{};
  std::array<std::uint32_t, 3> rightmost_child{};
  std::array<std::size_t, 5> old_end{};
  for (std::size_t i = 0; i < sc; ++i) {
    const PageContent& old = bi.pages_to_balance[i]->page->get_contents();
    const std::size_t base = ca.cells.size();
    const auto buf_idx = static_cast<std::uint32_t>(ca.cell_buffers.size());
    const std::size_t ncells = old.cell_count();
    const CellRegions regions(old, usable);
    for (std::size_t c = 0; c < ncells; ++c) {
      const auto [start, len] = TRY(regions(c));
      ca.cells.push_back(CellRef{buf_idx, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(len),
                                 static_cast<std::uint16_t>(start), static_cast<std::uint8_t>(i)});
    }
    free_space[i] = TRY(compute_free_space(old, usable));
    if (!leaf) rightmost_child[i] = old.read_u32(8);
    const auto bytes = old.as_slice();
    ca.cell_buffers.emplace_back(bytes.begin(), bytes.end());
    for (const OverflowCell& ov : old.overflow_cells) {
      const auto ob = static_cast<std::uint32_t>(ca.cell_buffers.size());
      ca.cell_buffers.push_back(ov.payload);
      const std::size_t at = std::min(base + ov.index, ca.cells.size());
      ca.cells.insert(ca.cells.begin() + static_cast<std::ptrdiff_t>(at),
                      CellRef{ob, 0, static_cast<std::uint32_t>(ov.payload.size()), std::nullopt,
                              static_cast<std::uint8_t>(i)});
      overflow_size[i] += ov.payload.size() + 2;
    }
    old_end[i] = ca.cells.size();
    if (!table_leaf && i < sc - 1) {
      std::vector<std::uint8_t> div = std::move(*bi.divider_cell_payloads[i]);
      bi.divider_cell_payloads[i].reset();
      if (div.size() < 4) throw InternalFault("divider cell shorter than 4 bytes");
      std::uint32_t start = 0;
      if (leaf) {
        // Down on a leaf the key is a leaf cell again, padded like any other.
        start = 4;
        if (div.size() < start + kMinCellSize) div.resize(start + kMinCellSize, 0);
      } else {
        put_be32(div.data(), rightmost_child[i]);
      }
      const auto db = static_cast<std::uint32_t>(ca.cell_buffers.size());
      const auto len = static_cast<std::uint32_t>(div.size() - start);
      ca.cell_buffers.push_back(std::move(div));
      ca.cells.push_back(CellRef{db, start, len, std::nullopt, static_cast<std::uint8_t>(i)});
    }
  }
  if (ca.cells.size() != total) throw InternalFault("calculation of max cells was wrong");

  // Distribute the cells over as few pages as hold them.
  const std::size_t n = ca.cells.size();
  const std::size_t delta = table_leaf ? 0 : 1;
  const std::int64_t room = static_cast<std::int64_t>(usable) - (leaf ? 8 : 12);
  std::array<std::int64_t, 6> size{};
  std::array<std::size_t, 6> cnt{};
  std::size_t k = sc;
  auto len2 = [&](std::size_t c) { return static_cast<std::int64_t>(ca.cell_size(c)) + 2; };
  for (std::size_t i = 0; i < sc; ++i) {
    cnt[i] = old_end[i];
    size[i] = room - static_cast<std::int64_t>(free_space[i]) + static_cast<std::int64_t>(overflow_size[i]);
    if (!leaf && i < sc - 1) size[i] += static_cast<std::int64_t>(ca.cell_size(cnt[i]));
  }
  for (std::size_t j = 0; j < k; ++j) {
    while (size[j] > room) {
      if (j + 1 >= k) {
        if (j + 1 >= 5) return fail(QuernError::corrupt("it is corrupt to require more than 5 pages to balance 3 siblings"));
        size[j + 1] = 0;
        cnt[j + 1] = n;
        k = j + 2;
      }
      if (cnt[j] <= (j > 0 ? cnt[j - 1] + delta : 0))
        return fail(QuernError::corrupt("Cells of a rebalanced page do not fit"));
      const std::size_t c = cnt[j] - 1;
      size[j] -= len2(c);
      if (table_leaf) size[j + 1] += len2(c);
      else if (cnt[j] < n) size[j + 1] += len2(cnt[j]);
      cnt[j] -= 1;
    }
    if (cnt[j] >= n) {
      k = j + 1;
      break;
    }
    bool ended = false;
    while (cnt[j] < n) {
      const std::int64_t sz = len2(cnt[j]);
      if (size[j] + sz > room) break;
      size[j] += sz;
      cnt[j] += 1;
      if (table_leaf) size[j + 1] -= sz;
      else if (cnt[j] < n) size[j + 1] -= len2(cnt[j]);
      if (cnt[j] >= n) {
        k = j + 1;
        ended = true;
        break;
      }
    }
    if (ended) break;
  }
  // Even out: move cells from the left neighbour while that keeps the right
  // page no fuller than the left.
  for (std::size_t j = k; j-- > 1;) {
    std::int64_t right = size[j];
    std::int64_t left = size[j - 1];
    if (cnt[j - 1] == 0) return fail(QuernError::corrupt("Rebalanced page without cells"));
    std::size_t r = cnt[j - 1] - 1;
    std::size_t d = table_leaf ? r : r + 1;
    for (;;) {
      const std::int64_t t = j == k - 1 ? 0 : 2;
      if (right != 0 && right + len2(d) > left - (static_cast<std::int64_t>(ca.cell_size(r)) + t)) break;
      right += len2(d);
      left -= len2(r);
      cnt[j - 1] = r;
      if (r == 0) break;
      --r;
      --d;
    }
    size[j] = right;
    size[j - 1] = left;
    if (cnt[j - 1] <= (j >= 2 ? cnt[j - 2] : 0))
      return fail(QuernError::corrupt("Rebalanced page without cells"));
  }
  QUERN_DIAG(Debug, "balance_non_root(sibling_count=", sc, ", sibling_count_new=", k, ", cells=", n, ")");

  std::array<BTreePage, 5> new_pages{};
  for (std::size_t j = 0; j < k; ++j) {
    if (j < sc) {
      new_pages[j] = bi.pages_to_balance[j];
      mark_dirty(*pager, new_pages[j]->page);
    } else {
      new_pages[j] = TRY(pager->do_allocate_page(type, 0));
      old_end[j] = n;
    }
  }
  // The new pages hold the keys in the order of their page numbers.
  std::array<std::size_t, 5> ids{};
  for (std::size_t j = 0; j < k; ++j) ids[j] = new_pages[j]->page->id;
  std::sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(k));
  for (std::size_t j = 0; j < k; ++j) {
    if (new_pages[j]->page->id != ids[j]) {
      new_pages[j]->page->id = ids[j];
      TRY_VOID(pager->update_dirty_loaded_page_in_cache(ids[j], new_pages[j]->page));
    }
  }
  QUERN_DIAG(Debug, "balance_non_root(rightmost_pointer_update, rightmost_pointer=", bi.rightmost_pointer, ")");
  pc.write_u32_no_offset(bi.rightmost_pointer, static_cast<std::uint32_t>(new_pages[k - 1]->page->id));
  if (!leaf) new_pages[k - 1]->page->get_contents().write_u32(8, rightmost_child[sc - 1]);

  std::uint32_t db_size = 0;
  { db_size = pager->db_header()->lock()->database_size; }
  std::vector<std::uint8_t> divider;
  for (std::size_t j = 0; j + 1 < k; ++j) {
    const std::size_t e = cnt[j];
    const auto id = static_cast<std::uint32_t>(new_pages[j]->page->id);
    const std::span<const std::uint8_t> eb = ca.cell_bytes(e);
    divider.assign(4, 0);
    put_be32(divider.data(), id);
    if (!leaf) {
      new_pages[j]->page->get_contents().write_u32(8, be32(eb.data()));
      divider.insert(divider.end(), eb.begin() + 4, eb.end());
    } else if (!table_leaf) {
      const std::span<const std::uint8_t> key = index_leaf_cell_unpadded(eb);
      divider.insert(divider.end(), key.begin(), key.end());
    } else {
      const std::span<const std::uint8_t> last = ca.cell_bytes(e - 1);
      std::uint64_t v = 0;
      const std::size_t a = decode_varint(last, v);
      const std::size_t b = a == 0 ? 0 : decode_varint(last.subspan(a), v);
      if (b == 0) return fail(QuernError::corrupt("Invalid varint"));
      write_varint_to_vec(v, divider);
    }
    QUERN_DIAG(Debug, "balance_non_root(insert_divider_cell, first_divider_cell=", bi.first_divider_cell,
               ", divider_cell=", j, ", left_pointer=", id, ")");
    if (id == parent->page->id) throw InternalFault("divider left pointer is the parent page");
    if (id > db_size) {
      throw InternalFault("invalid page number divider left pointer " + std::to_string(id) +
                          " > database number of pages");
    }
    TRY_VOID(insert_into_cell(pc, divider, bi.first_divider_cell + j, usable));
  }
  QUERN_DIAG(Debug, "balance_non_root(parent_overflow=", pc.overflow_cells.size(), ")");

  // Rebuild the pages, first those whose new cells come only from
  // themselves or their left side, so no cell is overwritten before it is
  // copied into the array's page copies.
  std::array<bool, 5> done{};
  for (std::ptrdiff_t i = 1 - static_cast<std::ptrdiff_t>(k); i < static_cast<std::ptrdiff_t>(k); ++i) {
    const auto p = static_cast<std::size_t>(i < 0 ? -i : i);
    if (done[p]) continue;
    if (i < 0 && old_end[p - 1] < cnt[p - 1]) continue;
    std::size_t start_old = 0;
    std::size_t start_new = 0;
    std::size_t count = cnt[0];
    if (p > 0) {
      start_old = p < sc ? old_end[p - 1] + delta : n;
      start_new = cnt[p - 1] + delta;
      count = cnt[p] - start_new;
    }
    QUERN_DIAG(Debug, "pre_edit_page(page=", new_pages[p]->page->id, ")");
    TRY_VOID(edit_page(new_pages[p]->page->get_contents(), p, start_old, start_new, count, ca, usable));
    done[p] = true;
  }

  // A root left without cells above one child that fits takes the child's
  // content.
  if (!stack.has_parent() && pc.cell_count() == 0) {
    PageContent& c0 = new_pages[0]->page->get_contents();
    const std::size_t free0 = TRY(compute_free_space(c0, usable));
    if (free0 >= pc.offset) {
      if (k != 1) throw InternalFault("shallower tree with more than one page");
      TRY_VOID(defragment_page(c0, usable));
      const std::size_t cstart = content_area_start(c0);
      const std::span<std::uint8_t> dst = pc.as_ptr();
      const std::span<const std::uint8_t> src = c0.as_slice();
      if (cstart < usable) std::memcpy(dst.data() + cstart, src.data() + cstart, usable - cstart);
      const std::size_t head = c0.header_size() + c0.cell_pointer_array_size();
      std::memcpy(dst.data() + pc.offset, src.data() + c0.offset, head);
      stack.set_cell_index(0);
      k = 0;
    }
  }
  for (std::size_t j = k; j < sc; ++j) {
    const PageRef& old = bi.pages_to_balance[j]->page;
    TRY_VOID(pager->free_page(old, old->id));
  }
  write_info.balance_info.reset();
  write_info.state = WriteState::BalanceStart;
  return IoOutcome<void>::done();
}

}  // namespace quern_core
