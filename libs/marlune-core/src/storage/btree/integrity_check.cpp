// Page-by-page structural check of one B-tree.
#include <algorithm>
#include <string>
#include <tuple>

#include "btree_internal.hpp"
#include "quern_core/storage/btree.hpp"

namespace quern_core {

using btree_detail::PageLimits;

std::string IntegrityCheckError::to_string() const {
  using std::to_string;
  const auto cell_range = [&](const char* what) {
    return "Cell " + to_string(cell_idx) + " in page " + to_string(page_idx) + what + " cell_range=" +
           to_string(start) + ".." + to_string(end) + ", content_area=" + to_string(content_area) +
           ", usable_space=" + to_string(usable_space);
  };
  switch (kind) {
    case CellRangeInvalid: return cell_range(" is out of range.");
    case CellPastUsableSpace: return cell_range(" extends out of page.");
    case RowidOrderViolation:
      return "Page " + to_string(page_idx) + " cell " + to_string(cell_idx) + " has rowid=" + to_string(rowid) +
             " in wrong order. Parent cell has parent_rowid=" + to_string(max_rowid) +
             " and next_rowid=" + to_string(next_rowid);
    case LeafDepthDiffers:
      return "Page " + to_string(page_idx) + " is at different depth from another leaf page this_page_depth=" +
             to_string(start) + ", other_page_depth=" + to_string(end) + " ";
    case FreeblockPastPage:
      return "Page " + to_string(page_idx) + " detected freeblock that extends page start=" + to_string(start) +
             " end=" + to_string(end);
    case RangeOverlap:
      return "Page " + to_string(page_idx) + " cell overlap detected at position=" + to_string(start) +
             " with previous_end=" + to_string(end) + ". content_area=" + to_string(content_area) +
             ", is_free_block=" + (is_free_block ? "true" : "false");
    case FragmentationDiffers:
      return "Page " + to_string(page_idx) + " unexpected fragmentation got=" + to_string(start) +
             ", expected=" + to_string(end);
  }
  return {};
}

QuernResult<IoOutcome<void>> integrity_check(IntegrityCheckState& state, std::vector<IntegrityCheckError>& errors,
                                             Pager& pager) {
  if (state.page_stack.empty()) return IoOutcome<void>::done();
  const IntegrityCheckPageEntry entry = state.page_stack.back();
  PageRef page = TRY(pager.read_page(entry.page_idx));
  if (page->is_locked()) return IoPending;
  if (!page->is_loaded() || !page->contents) {
    page = TRY(pager.read_page(entry.page_idx));
    if (!page->is_locked() && (!page->is_loaded() || !page->contents)) {
      return fail(QuernError::corrupt("Page " + std::to_string(entry.page_idx) + " cannot be loaded"));
    }
    return IoPending;
  }
  state.page_stack.pop_back();
  if (entry.level >= static_cast<std::size_t>(PageStack::kMaxDepth)) {
    return fail(QuernError::corrupt("corrupted database, stack is bigger than expected"));
  }
  if (!state.visited.insert(entry.page_idx).second) {
    return fail(QuernError::corrupt("Page " + std::to_string(entry.page_idx) + " is referenced more than once"));
  }

  const PageContent& content = page->get_contents();
  const PageType type = TRY(content.page_type());
  const PageLimits limits(pager);
  const std::size_t usable = limits.usable_size;
  const std::size_t page_no = entry.page_idx;
  const std::size_t stored_area = content.cell_content_area();
  const std::size_t area = stored_area == 0 ? 65536 : stored_area;
  const std::int64_t max_rowid = entry.max_rowid;
  std::int64_t next_rowid = max_rowid;
  const std::size_t max_local = limits.max_local(type);
  const std::size_t min_local = limits.min_local();

  std::vector<IntegrityCheckCellRange> ranges;
  const std::size_t count = content.cell_count();
  ranges.reserve(count);
  const auto leaf_depth = [&] {
    if (!state.first_leaf_level) {
      state.first_leaf_level = entry.level;
    } else if (*state.first_leaf_level != entry.level) {
      IntegrityCheckError e{IntegrityCheckError::LeafDepthDiffers, page_no};
      e.start = entry.level;
      e.end = *state.first_leaf_level;
      errors.push_back(e);
    }
  };
  const auto rowid_order = [&](std::size_t i, std::int64_t r) {
    if (r > max_rowid || r > next_rowid) {
      IntegrityCheckError e{IntegrityCheckError::RowidOrderViolation, page_no, i};
      e.rowid = r;
      e.max_rowid = max_rowid;
      e.next_rowid = next_rowid;
      errors.push_back(e);
    }
    next_rowid = r;
  };

  for (std::size_t i = count; i-- > 0;) {
    const auto [start, len] = TRY(content.cell_get_raw_region(i, max_local, min_local, usable));
    const std::size_t end = start + len;
    IntegrityCheckError range_error{IntegrityCheckError::CellRangeInvalid, page_no, i, start, end, area, usable};
    if (start + 4 > usable || start < area) errors.push_back(range_error);
    if (end > usable) {
      range_error.kind = IntegrityCheckError::CellPastUsableSpace;
      errors.push_back(range_error);
    }
    ranges.push_back({start, end, false});
    const BTreeCell cell = TRY(content.cell_get(i, max_local, min_local, usable));
    if (const auto* ti = std::get_if<TableInteriorCell>(&cell)) {
      state.page_stack.push_back({ti->_left_child_page, entry.level + 1, ti->_rowid});
      rowid_order(i, ti->_rowid);
    } else if (const auto* tl = std::get_if<TableLeafCell>(&cell)) {
      leaf_depth();
      rowid_order(i, tl->_rowid);
    } else if (const auto* ii = std::get_if<IndexInteriorCell>(&cell)) {
      state.page_stack.push_back({ii->left_child_page, entry.level + 1, max_rowid});
    } else {
      leaf_depth();
    }
  }

  // Freeblocks. Their list runs towards the end of the page; an offset that
  // does not move forwards would loop, so the walk ends there.
  const std::span<const std::uint8_t> buf = content.as_slice();
  std::size_t fb = content.first_freeblock();
  while (fb != 0) {
    if (fb + 4 > usable || fb + 4 > buf.size()) {
      const std::size_t size = fb + 4 <= buf.size() ? ((std::size_t{buf[fb + 2]} << 8) | buf[fb + 3]) : 0;
      errors.push_back({IntegrityCheckError::FreeblockPastPage, page_no, 0, fb, fb + size});
      break;
    }
    const std::size_t size = (std::size_t{buf[fb + 2]} << 8) | buf[fb + 3];
    const std::size_t next = (std::size_t{buf[fb]} << 8) | buf[fb + 1];
    ranges.push_back({fb, fb + size, true});
    if (next != 0 && next <= fb) break;
    fb = next;
  }

  // Ordered by start; ties (only on damaged pages) in a fixed order.
  std::sort(ranges.begin(), ranges.end(), [](const IntegrityCheckCellRange& a, const IntegrityCheckCellRange& b) {
    return std::tie(a.start, a.end, a.is_free_block) < std::tie(b.start, b.end, b.is_free_block);
  });
  std::size_t previous_end = area;
  std::size_t unused = 0;
  for (const IntegrityCheckCellRange& r : ranges) {
    if (r.start < previous_end) {
      IntegrityCheckError e{IntegrityCheckError::RangeOverlap, page_no, 0, r.start, previous_end, area};
      e.is_free_block = r.is_free_block;
      errors.push_back(e);
      break;
    }
    unused += r.start - previous_end;
    previous_end = r.end;
  }
  const std::size_t computed = unused + (usable > previous_end ? usable - previous_end : 0);
  const std::size_t header_frag = content.num_frag_free_bytes();
  if (computed != header_frag) {
    errors.push_back({IntegrityCheckError::FragmentationDiffers, page_no, 0, computed, header_frag});
  }
  return IoPending;
}

}  // namespace quern_core
