// Deleting the entry under a cursor from a table or index B-tree.
#include <string>

#include "btree_internal.hpp"
#include "quern_core/storage/btree.hpp"
#include "quern_core/storage/btree/page_ops.hpp"

namespace quern_core {

using btree_detail::mark_dirty;
using btree_detail::PageLimits;
using btree_detail::seek_key_of;

namespace {

// A negative index is shown as the unsigned number it becomes.
QuernError cell_index_out_of_bounds(std::int32_t idx, std::size_t count) {
  return QuernError::corrupt("Corrupted page: cell index " + std::to_string(static_cast<std::size_t>(idx)) +
                             " is out of bounds for page with " + std::to_string(count) + " cells");
}

bool cell_index_in_bounds(std::int32_t idx, std::size_t count) { return static_cast<std::size_t>(idx) < count; }

// Copies `rec` into the saved key, reusing the storage of the last delete.
void save_record(std::optional<DeleteSavepoint>& slot, const ImmutableRecord& rec) {
  if (slot && std::holds_alternative<ImmutableRecord>(*slot)) {
    std::get<ImmutableRecord>(*slot) = rec;
  } else {
    slot.emplace(std::in_place_type<ImmutableRecord>, rec);
  }
}

// The interior cell that takes the place of a deleted interior entry: the
// entry's left child, then the key of `leaf_cell`, the entry's predecessor.
// An index key keeps its overflow chain, which the new cell takes over.
void build_replacement_cell(const BTreeCell& leaf_cell, std::uint32_t left_child, std::vector<std::uint8_t>& out) {
  out.assign(4, 0);
  btree_detail::put_be32(out.data(), left_child);
  if (const auto* tl = std::get_if<TableLeafCell>(&leaf_cell)) {
    write_varint_to_vec(static_cast<std::uint64_t>(tl->_rowid), out);
  } else if (const auto* il = std::get_if<IndexLeafCell>(&leaf_cell)) {
    write_varint_to_vec(il->payload_size, out);
    out.insert(out.end(), il->payload.begin(), il->payload.end());
    if (il->first_overflow_page) {
      const std::size_t at = out.size();
      out.resize(at + 4);
      btree_detail::put_be32(out.data() + at, *il->first_overflow_page);
    }
  } else {
    throw InternalFault("the predecessor of an interior entry is not a leaf cell");
  }
}

QuernError predecessor_not_on_leaf() {
  return QuernError::corrupt("Corrupted page: the predecessor of an interior entry is not on a non-empty leaf");
}

}  // namespace

QuernResult<IoOutcome<void>> BTreeCursor::delete_() {
  DeleteInfo& d = delete_info;
  if (cursor_state == CursorState::None) {
    cursor_state = CursorState::Delete;
    d.state = DeleteState::Start;
    d.write_info.reset();
  } else if (cursor_state != CursorState::Delete) {
    throw InternalFault("cannot get delete info");
  }
  const auto finish = [&]() -> QuernResult<IoOutcome<void>> {
    cursor_state = CursorState::None;
    d.state = DeleteState::Start;
    d.write_info.reset();
    d.balance_predecessor_leaf = false;
    // The decoded cell points into a page that may be freed later.
    d.cell = BTreeCell{};
    return IoOutcome<void>::done();
  };

  for (;;) {
    switch (d.state) {
      case DeleteState::Start: {
        if (TRY(restore_context()).is_pending()) return IoPending;
        // An entry another cursor deleted meanwhile is not there to delete.
        if (TRY(restore_saved_entry()).is_pending()) return IoPending;
        if (stack.empty()) return finish();
        const BTreePage& top = stack.top();
        mark_dirty(*pager, top->page);
        if (!at_entry) return finish();
        if (!TRY(page_ready(top))) return IoPending;
        const std::size_t count = top->page->get_contents().cell_count();
        if (!cell_index_in_bounds(stack.current_cell_index(), count)) {
          return fail(cell_index_out_of_bounds(stack.current_cell_index(), count));
        }
        TRY_VOID(save_other_cursors());
        d.state = DeleteState::DeterminePostBalancingSeekKey;
        break;
      }
      case DeleteState::DeterminePostBalancingSeekKey: {
        const BTreePage& top = stack.top();
        if (!TRY(page_ready(top))) return IoPending;
        const PageContent& content = top->page->get_contents();
        const PageType type = TRY(content.page_type());
        if (btree_detail::is_index(type)) {
          auto r = TRY(record());
          if (r.is_pending()) return IoPending;
          if (!r.value()) throw InternalFault("delete: no record under the cursor");
          save_record(d.post_balancing_seek_key, *r.value());
        } else {
          // Read from the cell itself: the row's payload, which may span
          // overflow pages, is not needed.
          const BTreeCell cell = TRY(PageLimits(*pager).cell(
              content, type, static_cast<std::size_t>(stack.current_cell_index())));
          const auto* leaf = std::get_if<TableLeafCell>(&cell);
          if (!leaf) throw InternalFault("delete: no rowid under the cursor");
          d.post_balancing_seek_key.emplace(std::in_place_type<std::int64_t>, leaf->_rowid);
        }
        d.state = DeleteState::LoadPage;
        break;
      }
      case DeleteState::LoadPage: {
        if (!TRY(page_ready(stack.top()))) return IoPending;
        d.state = DeleteState::FindCell;
        break;
      }
      case DeleteState::FindCell: {
        const BTreePage& top = stack.top();
        if (!TRY(page_ready(top))) return IoPending;
        const PageContent& content = top->page->get_contents();
        const std::int32_t idx = stack.current_cell_index();
        if (!cell_index_in_bounds(idx, content.cell_count())) {
          return fail(cell_index_out_of_bounds(idx, content.cell_count()));
        }
        const PageType type = TRY(content.page_type());
        d.cell_idx = static_cast<std::size_t>(idx);
        d.cell = TRY(PageLimits(*pager).cell(content, type, d.cell_idx));
        if (const auto* ti = std::get_if<TableInteriorCell>(&d.cell)) {
          d.original_child_pointer = ti->_left_child_page;
        } else if (const auto* ii = std::get_if<IndexInteriorCell>(&d.cell)) {
          d.original_child_pointer = ii->left_child_page;
        } else {
          d.original_child_pointer.reset();
        }
        d.cell_depth = stack.current();
        d.overflow_cleared = false;
        d.state = DeleteState::ClearOverflowPages;
        break;
      }
      case DeleteState::ClearOverflowPages: {
        // The flag keeps a chain from being released twice when the page is
        // not ready below.
        if (!d.overflow_cleared) {
          if (TRY(clear_overflow_pages(d.cell)).is_pending()) return IoPending;
          d.overflow_cleared = true;
        }
        const BTreePage& top = stack.top();
        if (!TRY(page_ready(top))) return IoPending;
        PageContent& content = top->page->get_contents();
        if (!btree_detail::is_leaf(TRY(content.page_type()))) {
          going_upwards = false;
          d.predecessor_found = false;
          d.state = DeleteState::InteriorNodeReplacement;
          break;
        }
        TRY_VOID(drop_cell(content, d.cell_idx, usable_space()));
        d.state = DeleteState::CheckNeedsBalancing;
        break;
      }
      case DeleteState::InteriorNodeReplacement: {
        if (!d.predecessor_found) {
          auto r = TRY(prev());
          if (r.is_pending()) return IoPending;
          if (!r.value() || stack.current() <= d.cell_depth) return fail(predecessor_not_on_leaf());
          d.predecessor_found = true;
        }
        const BTreePage leaf = stack.top();
        if (!TRY(page_ready(leaf))) return IoPending;
        const PageType leaf_type = TRY(leaf->page->get_contents().page_type());
        const std::size_t leaf_cells = leaf->page->get_contents().cell_count();
        if (!btree_detail::is_leaf(leaf_type) || leaf_cells == 0) return fail(predecessor_not_on_leaf());
        // The predecessor's key is kept in the cached record in case the
        // interior page overflows and its leaf must be found again.
        if (btree_detail::is_index(leaf_type)) {
          auto r = TRY(record());
          if (r.is_pending()) return IoPending;
        }
        const BTreePage parent = stack.page_at(d.cell_depth);
        if (!TRY(page_ready(parent))) return IoPending;

        if (!d.original_child_pointer) throw InternalFault("there should be a pointer");
        const std::size_t usable = usable_space();
        {
          const BTreeCell pred = TRY(PageLimits(*pager).cell(leaf->page->get_contents(), leaf_type, leaf_cells - 1));
          build_replacement_cell(pred, *d.original_child_pointer, write_cell_);
        }
        mark_dirty(*pager, parent->page);
        mark_dirty(*pager, leaf->page);
        PageContent& pc = parent->page->get_contents();
        TRY_VOID(drop_cell(pc, d.cell_idx, usable));
        TRY_VOID(insert_into_cell(pc, write_cell_, d.cell_idx, usable));
        // The chain of the moved key now belongs to the interior cell.
        TRY_VOID(drop_cell(leaf->page->get_contents(), leaf_cells - 1, usable));

        if (!pc.overflow_cells.empty()) {
          // Balancing works upwards and cannot pass a parent that holds
          // overflow cells, so the interior page goes first and the leaf,
          // found again by the moved key, after it.
          if (!cached_record || cached_record->is_invalidated()) {
            throw InternalFault("delete: the predecessor's key was not read");
          }
          d.predecessor_key = *cached_record;
          d.balance_predecessor_leaf = true;
          while (stack.current() > d.cell_depth) stack.pop();
        }
        d.state = DeleteState::CheckNeedsBalancing;
        break;
      }
      case DeleteState::CheckNeedsBalancing: {
        const BTreePage& top = stack.top();
        if (!TRY(page_ready(top))) return IoPending;
        const PageContent& content = top->page->get_contents();
        const std::size_t usable = usable_space();
        const std::size_t free = TRY(compute_free_space(content, usable));
        if (!content.overflow_cells.empty() || (stack.has_parent() && free * 3 > usable * 2)) {
          if (!d.write_info) d.write_info = WriteInfo{WriteState::BalanceStart, std::nullopt, std::nullopt};
          d.state = DeleteState::WaitForBalancingToComplete;
          break;
        }
        invalidate_record();
        going_upwards = false;
        if (stack.current() == d.cell_depth) {
          // A leaf entry: stand on the cell before its place, so that the
          // next step lands on the cell that took it.
          stack.retreat();
          at_entry = stack.current_cell_index() >= 0;
        } else {
          // An interior entry: stand on the predecessor that replaced it;
          // the next step descends into the entries after it.
          while (stack.current() > d.cell_depth) stack.pop();
          stack.set_cell_index(static_cast<std::int32_t>(d.cell_idx));
          at_entry = true;
        }
        positioned_by_delete_ = true;
        return finish();
      }
      case DeleteState::WaitForBalancingToComplete: {
        if (!d.write_info) throw InternalFault("delete: balancing without its write state");
        write_info = std::move(*d.write_info);
        d.write_info.reset();
        cursor_state = CursorState::Write;
        auto r = balance();
        if (!r) return fail(std::move(r).error());
        if (cursor_state != CursorState::Write) throw InternalFault("Balance operation changed cursor state");
        cursor_state = CursorState::Delete;
        if (r->is_pending()) {
          d.write_info = std::move(write_info);
          write_info = WriteInfo{};
          return IoPending;
        }
        write_info = WriteInfo{};
        seek_state = CursorSeekState{};
        if (d.balance_predecessor_leaf) {
          d.balance_predecessor_leaf = false;
          d.state = DeleteState::FindPredecessorLeaf;
        } else {
          d.state = DeleteState::SeekAfterBalancing;
        }
        break;
      }
      case DeleteState::FindPredecessorLeaf: {
        if (TRY(move_to(SeekKey(&d.predecessor_key), SeekOp::lt())).is_pending()) return IoPending;
        seek_state = CursorSeekState{};
        d.write_info = WriteInfo{WriteState::BalanceStart, std::nullopt, std::nullopt};
        d.state = DeleteState::WaitForBalancingToComplete;
        break;
      }
      case DeleteState::SeekAfterBalancing: {
        if (!d.post_balancing_seek_key) throw InternalFault("delete: no saved key to seek back to");
        if (TRY(seek(seek_key_of(*d.post_balancing_seek_key), SeekOp::lt())).is_pending()) return IoPending;
        positioned_by_delete_ = true;
        return finish();
      }
    }
  }
}

}  // namespace quern_core
