// Giving a tree's pages, or one cell's overflow chain, back to the freelist.
#include "btree_internal.hpp"
#include "quern_core/storage/btree.hpp"

namespace quern_core {

using btree_detail::first_overflow_of;
using btree_detail::PageLimits;

// Resumable walk along one chain, with its place kept in overflow_release. The cell is read only
// in state None; after that next_page alone drives the loop, so a call repeated after IoPending
// carries on from there. A chain of pages 7 and 9 passes through Releasing 7, Releasing 9 and
// Finished, which puts the state back to None for the next cell.
QuernResult<IoOutcome<void>> BTreeCursor::clear_overflow_pages(const BTreeCell& cell) {
  for (;;) {
    switch (overflow_release.kind) {
      case OverflowRelease::None: {
        // A table interior cell holds just a child number and a rowid, so it has no chain and the
        // state stays None.
        if (std::holds_alternative<TableInteriorCell>(cell)) return IoOutcome<void>::done();
        if (const auto first = first_overflow_of(cell)) {
          overflow_release = {OverflowRelease::Releasing, *first};
        } else {
          overflow_release = {OverflowRelease::Finished, 0};
        }
        break;
      }
      case OverflowRelease::Releasing: {
        const std::uint32_t n = overflow_release.next_page;
        const std::uint32_t db_size = pager->db_header()->lock()->database_size;
        // Page 1 carries the database header and can't belong to a chain, and a number above the
        // database size points nowhere. The state is cleared before failing, or the next call
        // would take up this bad number instead of its own cell.
        if (n < 2 || n > db_size) {
          overflow_release = {};
          return fail(QuernError::corrupt("Invalid overflow page number"));
        }
        BTreePage page = TRY(btree_read_page(*pager, n));
        if (!TRY(page_ready(page))) return IoPending;
        // The link to the next page is read before this page is handed to the freelist, since its
        // content can't be relied on afterwards.
        const std::uint32_t next = page->page->get_contents().read_u32_no_offset(0);
        TRY_VOID(pager->free_page(page->page, n));
        overflow_release = next != 0 ? OverflowRelease{OverflowRelease::Releasing, next}
                                     : OverflowRelease{OverflowRelease::Finished, 0};
        break;
      }
      case OverflowRelease::Finished:
        overflow_release = {};
        return IoOutcome<void>::done();
    }
  }
}

// Frees the tree in post-order: a page goes only after the overflow chains of its cells and all
// its child pages, because those are reachable through it alone. The phase in destroy_info and the
// cell indices on the stack let a call repeated after IoPending continue the walk. The root is
// freed last, and the result is an empty optional.
QuernResult<IoOutcome<std::optional<std::uint32_t>>> BTreeCursor::btree_destroy() {
  if (cursor_state == CursorState::None) {
    TRY_VOID(move_to_root());
    cursor_state = CursorState::Destroy;
    destroy_info = DestroyInfo{};
  } else if (cursor_state != CursorState::Destroy) {
    throw InternalFault("unable to get a mut reference to destroy state in cursor");
  }
  const PageLimits limits(*pager);
  for (;;) {
    switch (destroy_info.phase) {
      case DestroyInfo::Start: destroy_info.phase = DestroyInfo::LoadPage; break;
      case DestroyInfo::LoadPage:
        if (!TRY(page_ready(stack.top()))) return IoPending;
        destroy_info.phase = DestroyInfo::ProcessPage;
        break;
      case DestroyInfo::ProcessPage: {
        const BTreePage& top = stack.top();
        if (!TRY(page_ready(top))) return IoPending;
        // Pages are pushed at index -1, so the first advance gives cell 0, and the advance after a
        // child has been popped gives the next cell. An interior page with 2 cells takes its left
        // children at 0 and 1, its right-most child at 2, and is freed at 3. Readiness is checked
        // first, so a repeated call doesn't skip a cell.
        stack.advance();
        const PageContent& content = top->page->get_contents();
        const PageType type = TRY(content.page_type());
        const bool leaf = btree_detail::is_leaf(type);
        const std::int32_t i = stack.current_cell_index();
        const std::int32_t count = content.cell_count();
        if (i < count) {
          const BTreeCell cell = TRY(limits.cell(content, type, static_cast<std::size_t>(i)));
          if (!leaf) {
            if (const auto* ti = std::get_if<TableInteriorCell>(&cell)) {
              TRY_VOID(push_child(ti->_left_child_page, -1));
              destroy_info.phase = DestroyInfo::LoadPage;
            } else if (std::holds_alternative<IndexInteriorCell>(cell)) {
              // An index interior cell is an entry with a key of its own, which may have a chain.
              // That chain goes first, and the left child is entered afterwards.
              destroy_info.cell = cell;
              destroy_info.phase = DestroyInfo::ClearOverflowPages;
            } else {
              throw InternalFault("expected interior cell");
            }
          } else {
            destroy_info.cell = cell;
            destroy_info.phase = DestroyInfo::ClearOverflowPages;
          }
        } else if (i == count && !leaf) {
          // The right-most child has no cell; its number stands in the page header at offset 8.
          TRY_VOID(push_child(content.read_u32(8), -1));
          destroy_info.phase = DestroyInfo::LoadPage;
        } else {
          destroy_info.phase = DestroyInfo::FreePage;
        }
        break;
      }
      case DestroyInfo::ClearOverflowPages: {
        // The cell's payload view borrows the page on top of the stack, which
        // the stack keeps alive (and this walk never changes) meanwhile.
        if (TRY(clear_overflow_pages(destroy_info.cell)).is_pending()) return IoPending;
        if (const auto* ii = std::get_if<IndexInteriorCell>(&destroy_info.cell)) {
          TRY_VOID(push_child(ii->left_child_page, -1));
          destroy_info.phase = DestroyInfo::LoadPage;
        } else if (std::holds_alternative<TableInteriorCell>(destroy_info.cell)) {
          throw InternalFault("unexpected cell type");
        } else {
          // A leaf cell has no child, so the walk returns to the same page and advances to its
          // next cell.
          destroy_info.phase = DestroyInfo::ProcessPage;
        }
        break;
      }
      case DestroyInfo::FreePage: {
        const BTreePage& top = stack.top();
        TRY_VOID(pager->free_page(top->page, top->page->id));
        if (stack.has_parent()) {
          stack.pop();
          // The parent's index still names the child just freed; ProcessPage moves it on.
          destroy_info.phase = DestroyInfo::ProcessPage;
        } else {
          cursor_state = CursorState::None;
          destroy_info = DestroyInfo{};
          return std::optional<std::uint32_t>{};
        }
        break;
      }
    }
  }
}

}  // namespace quern_core
