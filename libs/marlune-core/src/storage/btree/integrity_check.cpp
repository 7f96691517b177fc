// Page-by-page structural check of one B-tree.
#include <algorithm>
#include <string>
#include <tuple>

#include "btree_internal.hpp"
#include "quern_core/storage/btree.hpp"

namespace quern_core {

using btree_detail::PageLimits;

// The numeric fields are shared between kinds, so their meaning depends on `kind`: `start` and
// `end` are byte offsets for cell ranges, tree levels for LeafDepthDiffers, counts for
// IndexEntryCountDiffers, and `start` alone is the offending page number for PageUsedTwice. Code
// that raises a finding must fill the fields in the way the matching case reads them. A kind
// without a case yields an empty string.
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
    case PageNumberInvalid:
      return "Page " + to_string(page_idx) + " refers to invalid page number " + to_string(start);
    case PageUsedTwice:
      // A root is pushed with parent 0, so page_idx 0 here means the page was met as a root and
      // not through a pointer.
      return "Page " + to_string(start) + " is used more than once (met again " +
             (page_idx == 0 ? std::string("as the root of another tree") : "from page " + to_string(page_idx)) + ")";
    case PageKindDiffers:
      return "Page " + to_string(start) + " below page " + to_string(page_idx) + " is not a page of the same tree";
    case OverflowChainInvalid:
      return "Page " + to_string(page_idx) + " cell " + to_string(cell_idx) + ": overflow chain " + detail;
    case RecordHeaderInvalid:
      return "Page " + to_string(page_idx) + " cell " + to_string(cell_idx) + ": invalid record header";
    case FreelistInvalid:
      return "Freelist: " + detail;
    case PageNeverUsed:
      return "Page " + to_string(page_idx) + " is never used";
    case IndexEntryCountDiffers:
      return "Index " + detail + " has " + to_string(start) + " entries for " + to_string(end) + " table rows";
    case RowFieldsPastColumns:
      return "Table " + detail + " row " + std::to_string(rowid) + " has " + to_string(start) + " fields for " +
             to_string(end) + " columns";
  }
  return {};
}

namespace {

// The header guard is a temporary, released at the end of this expression, so callers hold no
// header lock while they go on to read pages.
std::size_t database_size(Pager& pager) { return pager.db_header()->lock()->database_size; }

// A page read to its end: the in-memory back-end completes a read when run.
// A freed page stays cached with its contents but without its loaded bit;
// the freelist's trunk pages are such pages, and their contents count.
QuernResult<PageRef> load_page(Pager& pager, std::size_t page_no) {
  PageRef page = TRY(pager.read_page(page_no));
  // Drives the I/O loop for at most 1000 turns, so a read that never completes becomes a
  // corruption error instead of a hang.
  for (int spins = 0; page->is_locked() && spins < 1000; ++spins) TRY_VOID(pager.io()->run_once());
  if (page->is_locked() || !page->contents) {
    return fail(QuernError::corrupt("Page " + std::to_string(page_no) + " cannot be loaded"));
  }
  return page;
}

// Claims a page for the check; false when something else holds it already.
bool claim(IntegrityCheckState& state, std::size_t page_no) {
  // A number beyond the bitmap counts as claimed but is not recorded. Callers therefore size
  // page_used to database_size + 1 and range-check the number first.
  if (page_no >= state.page_used.size()) return true;
  if (state.page_used[page_no]) return false;
  state.page_used[page_no] = true;
  return true;
}

// Whether a record header (the start of `payload`, of `payload_size` bytes
// in all) is well formed and describes exactly the payload's size.
// `fields` receives the number of fields the header describes, when all of
// it is on the page.
bool record_header_valid(std::span<const std::uint8_t> payload, std::uint64_t payload_size,
                         std::optional<std::size_t>& fields) {
  // Walks the serial types and adds up the body bytes they imply. Example: header bytes 3, 1, 23
  // with a payload_size of 9: the header is 3 bytes long, serial 1 adds 1 byte and serial 23 adds
  // (23 - 12) / 2 = 5, so 3 + 6 = 9 is accepted with two fields.
  fields.reset();
  std::uint64_t header_size = 0;
  std::size_t at = decode_varint(payload, header_size);
  // The header size counts its own varint, so it can't be smaller than the bytes just decoded.
  if (at == 0 || header_size < at || header_size > payload_size) return false;
  // Accepted without a verdict on the serial types. `fields` stays empty, which makes the caller
  // skip its column comparison.
  if (header_size > payload.size()) return true;  // the rest of the header is on overflow pages
  std::uint64_t body = 0;
  std::size_t count = 0;
  while (at < header_size) {
    std::uint64_t serial = 0;
    // The span ends where the header ends, so a serial type can't be decoded from body bytes.
    const std::size_t n = decode_varint(payload.subspan(at, static_cast<std::size_t>(header_size) - at), serial);
    if (n == 0) return false;
    at += n;
    ++count;
    // Body bytes for serial types below 12, indexed by the serial type. The last two slots are
    // never read because 10 and 11 are rejected on the next line.
    static constexpr std::uint8_t kFixed[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
    if (serial == 10 || serial == 11) return false;
    body += serial < 12 ? kFixed[serial] : (serial - 12) / 2;
    // Tested after each addition, so the sum starts every turn no larger than payload_size and a
    // huge serial type ends the walk at once.
    if (body > payload_size) return false;
  }
  fields = count;
  // `fields` is already set even if this test fails, so it may be used only when the result is
  // true.
  return at == header_size && header_size + body == payload_size;
}

// Follows the overflow chain of cell `cell_idx` of page `page_no`, claiming
// its pages; findings for a chain that leaves the database, meets a page
// already in use, or is longer or shorter than its payload.
QuernResult<void> check_overflow_chain(IntegrityCheckState& state, std::vector<IntegrityCheckError>& errors,
                                       Pager& pager, std::size_t page_no, std::size_t cell_idx,
                                       std::uint32_t first, std::uint64_t payload_size, std::size_t local,
                                       std::size_t usable) {
  // Problems in the chain become findings and the function still succeeds; only a page that can't
  // be loaded is returned as an error. Findings name the cell that owns the chain, not the
  // overflow page where it broke.
  const std::size_t db_size = database_size(pager);
  const auto finding = [&](const std::string& what) {
    IntegrityCheckError e{IntegrityCheckError::OverflowChainInvalid, page_no, cell_idx};
    e.detail = what;
    errors.push_back(std::move(e));
  };
  // Also protects the unsigned subtraction below, which would wrap if the local part were as large
  // as the payload or larger by any amount.
  if (payload_size <= local) {
    finding("on a cell whose payload fits on its page");
    return {};
  }
  // Rounds up: each overflow page gives 4 bytes to the next-page number and the rest to payload.
  // With usable 4096, a payload of 10000 and 1000 bytes local, (9000 + 4091) / 4092 gives 3 pages.
  const std::uint64_t expected = (payload_size - local + (usable - 5)) / (usable - 4);
  std::uint32_t next = first;
  for (std::uint64_t k = 0; k < expected; ++k) {
    // A chain that ends too early arrives here with next 0 and is reported as an invalid page
    // number. Page 1 is refused as well, since it is only ever a root.
    if (next < 2 || next > db_size) {
      finding("refers to invalid page number " + std::to_string(next));
      return {};
    }
    // Claiming each page also catches a chain that loops back on itself, because its second visit
    // finds the page taken.
    if (!claim(state, next)) {
      finding("meets page " + std::to_string(next) + ", which is used elsewhere");
      return {};
    }
    const PageRef page = TRY(load_page(pager, next));
    const std::span<const std::uint8_t> bytes = page->get_contents().as_slice();
    next = btree_detail::be32(bytes.data());
  }
  // After the expected number of pages the last link must be 0, the end marker.
  if (next != 0) finding("continues past the end of its payload to page " + std::to_string(next));
  return {};
}

}  // namespace

// Handles at most one page from page_stack per call and keeps its progress in `state`. IoPending
// means "call again", both when a read is outstanding and when a page has just been finished; done
// is returned only once the stack is empty. Damage goes into `errors`, while pages or cells that
// can't be read at all fail the call.
QuernResult<IoOutcome<void>> integrity_check(IntegrityCheckState& state, std::vector<IntegrityCheckError>& errors,
                                             Pager& pager) {
  // Reaching the error limit drops all pending pages, so the walk reports done without visiting
  // them.
  if (errors.size() >= state.max_errors) state.page_stack.clear();
  if (state.page_stack.empty()) return IoOutcome<void>::done();
  // Copied, not referenced: the entry is popped and the stack grows further down while its values
  // are still in use.
  const IntegrityCheckPageEntry entry = state.page_stack.back();
  const std::size_t db_size = database_size(pager);
  // Must happen before any claim, since claim() silently ignores numbers beyond the bitmap.
  if (state.page_used.size() < db_size + 1) state.page_used.resize(db_size + 1, false);
  // A pointer to no page, to page 1 (only ever a root) or past the end of
  // the database, and a page some tree already holds, are findings; the
  // walk does not enter them.
  if (entry.page_idx == 0 || entry.page_idx > db_size || (entry.page_idx == 1 && entry.parent != 0)) {
    state.page_stack.pop_back();
    // The finding is filed under the parent that holds the pointer, with the bad number in
    // `start`, as to_string() expects.
    errors.push_back({IntegrityCheckError::PageNumberInvalid, entry.parent, 0, entry.page_idx, 0});
    return IoPending;
  }
  // This also ends cycles: a page whose descendants point back to it is reported and not walked
  // again.
  if (entry.page_idx < state.page_used.size() && state.page_used[entry.page_idx]) {
    state.page_stack.pop_back();
    errors.push_back({IntegrityCheckError::PageUsedTwice, entry.parent, 0, entry.page_idx, 0});
    return IoPending;
  }
  PageRef page = TRY(pager.read_page(entry.page_idx));
  // The entry is still on the stack, so the next call takes up the same page again.
  if (page->is_locked()) return IoPending;
  if (!page->is_loaded() || !page->contents) {
    // Asks once more for a page that is neither being read nor loaded. If that starts a read, a
    // later call picks it up; if the page is still unlocked and unloaded, the check gives up.
    page = TRY(pager.read_page(entry.page_idx));
    if (!page->is_locked() && (!page->is_loaded() || !page->contents)) {
      return fail(QuernError::corrupt("Page " + std::to_string(entry.page_idx) + " cannot be loaded"));
    }
    return IoPending;
  }
  // Popped only now that the contents are at hand; popping before the read completed would lose
  // the page on a pending return.
  state.page_stack.pop_back();
  // Excess depth is a hard error and not a finding, so it ends the whole check.
  if (entry.level >= static_cast<std::size_t>(PageStack::kMaxDepth)) {
    return fail(QuernError::corrupt("corrupted database, stack is bigger than expected"));
  }
  state.visited.insert(entry.page_idx);
  // Claimed before the children are pushed, so a child pointer back to this page is recognised as
  // a second use.
  claim(state, entry.page_idx);
  {
    const auto kind = page->get_contents().page_type();
    // A root may be of either tree kind, but a child must match the kind its parent recorded. On a
    // mismatch the contents are not examined and no children are pushed.
    if (!kind || (entry.parent != 0 && btree_detail::is_index(*kind) != entry.index_tree)) {
      errors.push_back({IntegrityCheckError::PageKindDiffers, entry.parent, 0, entry.page_idx, 0});
      return IoPending;
    }
  }

  const PageContent& content = page->get_contents();
  const PageType type = TRY(content.page_type());
  const PageLimits limits(pager);
  const std::size_t usable = limits.usable_size;
  const std::size_t page_no = entry.page_idx;
  const std::size_t stored_area = content.cell_content_area();
  // The stored field is two bytes wide and can't hold 65536, so 0 stands for that value.
  const std::size_t area = stored_area == 0 ? 65536 : stored_area;
  const std::int64_t max_rowid = entry.max_rowid;
  // Cells are visited from last to first, so this holds the rowid of the cell to the right,
  // starting from the bound the parent gave.
  std::int64_t next_rowid = max_rowid;
  const std::size_t max_local = limits.max_local(type);
  const std::size_t min_local = limits.min_local();

  std::vector<IntegrityCheckCellRange> ranges;
  const std::size_t count = content.cell_count();
  ranges.reserve(count);
  const auto leaf_depth = [&] {
    // The first leaf met sets the reference level, and later leaves are compared with it.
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
    // Example: with max_rowid 50 and rowids 10, 20, 15 on the page, the walk sees 15, then 20,
    // which exceeds 15 and is reported, then 10, which passes against 20. The reference moves on
    // after a violation too.
    if (r > max_rowid || r > next_rowid) {
      IntegrityCheckError e{IntegrityCheckError::RowidOrderViolation, page_no, i};
      e.rowid = r;
      e.max_rowid = max_rowid;
      e.next_rowid = next_rowid;
      errors.push_back(e);
    }
    next_rowid = r;
  };

  // Counts down without wrapping: i is tested before it is decremented, so a page without cells
  // skips the loop and the last turn has i = 0. Going backwards also puts the left-most child on
  // top of the stack.
  for (std::size_t i = count; i-- > 0 && errors.size() < state.max_errors;) {
    const auto [start, len] = TRY(content.cell_get_raw_region(i, max_local, min_local, usable));
    const std::size_t end = start + len;
    IntegrityCheckError range_error{IntegrityCheckError::CellRangeInvalid, page_no, i, start, end, area, usable};
    // One cell can give two findings. With usable 4096, a cell at 4094 of length 10 fails here
    // (4098 > 4096) and again below, as its end is 4104.
    if (start + 4 > usable || start < area) errors.push_back(range_error);
    if (end > usable) {
      range_error.kind = IntegrityCheckError::CellPastUsableSpace;
      errors.push_back(range_error);
    }
    // Recorded even after a range finding, so the overlap and fragmentation pass below accounts
    // for every cell visited.
    ranges.push_back({start, end, false});
    const BTreeCell cell = TRY(content.cell_get(i, max_local, min_local, usable));
    const bool index_tree = btree_detail::is_index(type);
    // The payload of a cell that has one: its header must describe it, and
    // its overflow chain must hold exactly the rest.
    std::span<const std::uint8_t> payload;
    std::uint64_t payload_size = 0;
    std::optional<std::uint32_t> overflow;
    if (const auto* ti = std::get_if<TableInteriorCell>(&cell)) {
      // The cell's rowid becomes the upper bound for everything in its left child.
      state.page_stack.push_back({ti->_left_child_page, entry.level + 1, ti->_rowid, page_no, false});
      rowid_order(i, ti->_rowid);
    } else if (const auto* tl = std::get_if<TableLeafCell>(&cell)) {
      leaf_depth();
      rowid_order(i, tl->_rowid);
      ++state.entries;
      payload = tl->_payload;
      payload_size = tl->payload_size;
      overflow = tl->first_overflow_page;
    } else if (const auto* ii = std::get_if<IndexInteriorCell>(&cell)) {
      state.page_stack.push_back({ii->left_child_page, entry.level + 1, max_rowid, page_no, true});
      // Interior index cells are entries in their own right and are counted. Interior table cells
      // only separate children, so they are not.
      ++state.entries;
      payload = ii->payload;
      payload_size = ii->payload_size;
      overflow = ii->first_overflow_page;
    } else {
      const auto& il = std::get<IndexLeafCell>(cell);
      leaf_depth();
      ++state.entries;
      payload = il.payload;
      payload_size = il.payload_size;
      overflow = il.first_overflow_page;
    }
    (void)index_tree;
    if (!std::holds_alternative<TableInteriorCell>(cell)) {
      std::optional<std::size_t> fields;
      // The column comparison below runs only for a valid header, in a table leaf, when rows_of is
      // set and the whole header was on the page. Only a surplus of fields is a finding; a row
      // with fewer fields than columns passes.
      if (!record_header_valid(payload, payload_size, fields)) {
        errors.push_back({IntegrityCheckError::RecordHeaderInvalid, page_no, i});
      } else if (const auto* row = std::get_if<TableLeafCell>(&cell);
                 row != nullptr && state.rows_of && fields && *fields > state.rows_of->columns) {
        IntegrityCheckError e{IntegrityCheckError::RowFieldsPastColumns, page_no, i, *fields, state.rows_of->columns};
        e.rowid = row->_rowid;
        e.detail = state.rows_of->table;
        errors.push_back(std::move(e));
      }
      if (overflow) {
        // payload.size() is the part stored on this page, so the chain must hold exactly
        // payload_size minus that.
        TRY_VOID(check_overflow_chain(state, errors, pager, page_no, i, *overflow, payload_size, payload.size(),
                                      usable));
      }
    }
  }
  // The right-most child holds the keys after the last cell's.
  if (!btree_detail::is_leaf(type)) {
    // Goes beneath the children pushed by the cells, so it is popped after them. With stack X and
    // two cells the stack becomes X, right, c1, c0 and is walked c0, c1, right. The min() keeps
    // the position inside the stack when the loop above stopped early. No cell bounds this child,
    // so it inherits the page's own max_rowid.
    state.page_stack.insert(state.page_stack.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                         count, state.page_stack.size())),
                            {content.read_u32(8), entry.level + 1, max_rowid, page_no, btree_detail::is_index(type)});
  }

  // Freeblocks. Their list runs towards the end of the page; an offset that
  // does not move forwards would loop, so the walk ends there.
  const std::span<const std::uint8_t> buf = content.as_slice();
  std::size_t fb = content.first_freeblock();
  while (fb != 0) {
    // All four header bytes of the freeblock must lie within the page before its size and link are
    // read.
    if (fb + 4 > usable || fb + 4 > buf.size()) {
      const std::size_t size = fb + 4 <= buf.size() ? ((std::size_t{buf[fb + 2]} << 8) | buf[fb + 3]) : 0;
      errors.push_back({IntegrityCheckError::FreeblockPastPage, page_no, 0, fb, fb + size});
      break;
    }
    // Bytes 0 and 1 hold the offset of the next freeblock, bytes 2 and 3 the size of this one,
    // high byte first. Bytes 1, 0, 0, 32 mean next 256 and size 32.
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
  // Starting at the content area makes a gap before the first range count as unused, and makes a
  // range that begins before the area show up as an overlap.
  std::size_t previous_end = area;
  std::size_t unused = 0;
  for (const IntegrityCheckCellRange& r : ranges) {
    if (r.start < previous_end) {
      IntegrityCheckError e{IntegrityCheckError::RangeOverlap, page_no, 0, r.start, previous_end, area};
      e.is_free_block = r.is_free_block;
      errors.push_back(e);
      // Stops at the first overlap, so a page yields at most one such finding.
      break;
    }
    // Sums the gaps that neither a cell nor a freeblock covers. With area 3900, usable 4096 and
    // ranges 3900..3950 and 3952..4096, the sum is 2, which must equal the header's fragment
    // count.
    unused += r.start - previous_end;
    previous_end = r.end;
  }
  // A last range may end past the usable space; the test keeps the unsigned subtraction from
  // wrapping.
  const std::size_t computed = unused + (usable > previous_end ? usable - previous_end : 0);
  const std::size_t header_frag = content.num_frag_free_bytes();
  if (computed != header_frag) {
    errors.push_back({IntegrityCheckError::FragmentationDiffers, page_no, 0, computed, header_frag});
  }
  return IoPending;
}

}  // namespace quern_core

namespace quern_core {

// Meant to run after integrity_check() has walked the trees with the same `state`: pages claimed
// there are what "used elsewhere" and "never used" are judged against. It checks the freelist
// first, then sweeps for pages nobody claimed.
QuernResult<void> integrity_check_pages(IntegrityCheckState& state, std::vector<IntegrityCheckError>& errors,
                                        Pager& pager) {
  std::size_t db_size = 0;
  std::uint32_t trunk = 0;
  std::uint32_t free_count = 0;
  std::size_t usable = 0;
  std::size_t page_size = 0;
  bool pointer_maps = false;
  {
    // Everything needed is copied out inside this block, so the header guard is gone before any
    // page is loaded.
    auto header = pager.db_header()->lock();
    db_size = header->database_size;
    trunk = header->freelist_trunk_page;
    free_count = header->freelist_pages;
    usable = header->usable_size();
    page_size = header->page_size_bytes();
    pointer_maps = header->vacuum_mode_largest_root_page != 0;
  }
  if (state.page_used.size() < db_size + 1) state.page_used.resize(db_size + 1, false);
  // Page 0 does not exist and page 1 is always in use, so neither may be claimed by the freelist.
  state.page_used[0] = true;
  if (db_size >= 1) state.page_used[1] = true;
  const auto finding = [&](const std::string& what) {
    IntegrityCheckError e{IntegrityCheckError::FreelistInvalid};
    e.detail = what;
    errors.push_back(std::move(e));
  };

  // The freelist: a chain of trunk pages, each listing leaf pages.
  std::uint64_t listed = 0;
  // A trunk page starts with two four-byte numbers, the next trunk and the leaf count; the rest is
  // leaf numbers. 4096 usable bytes leave room for 1024 - 2 = 1022.
  const std::size_t max_leaves = usable / 4 - 2;
  while (trunk != 0 && errors.size() < state.max_errors) {
    if (trunk < 2 || trunk > db_size) {
      finding("trunk page number " + std::to_string(trunk) + " is invalid");
      break;
    }
    // Ends a circular trunk chain too, since a trunk met again is already claimed.
    if (!claim(state, trunk)) {
      finding("trunk page " + std::to_string(trunk) + " is used elsewhere");
      break;
    }
    // The header's count covers trunk pages as well as leaves, so the trunk itself is counted.
    ++listed;
    const PageRef page = TRY(load_page(pager, trunk));
    const std::span<const std::uint8_t> bytes = page->get_contents().as_slice();
    const std::uint32_t next = btree_detail::be32(bytes.data());
    const std::uint32_t leaves = btree_detail::be32(bytes.data() + 4);
    // Without this bound a damaged count would send the loop below past the end of the page.
    if (leaves > max_leaves) {
      finding("trunk page " + std::to_string(trunk) + " lists " + std::to_string(leaves) + " leaves");
      break;
    }
    for (std::uint32_t k = 0; k < leaves && errors.size() < state.max_errors; ++k) {
      const std::uint32_t leaf = btree_detail::be32(bytes.data() + 8 + 4 * k);
      if (leaf < 2 || leaf > db_size) {
        // A bad leaf does not stop the list but is left out of `listed`, so the total compared
        // below can differ as well.
        finding("leaf page number " + std::to_string(leaf) + " on trunk page " + std::to_string(trunk) + " is invalid");
      } else if (!claim(state, leaf)) {
        finding("leaf page " + std::to_string(leaf) + " is used elsewhere");
      } else {
        ++listed;
      }
    }
    trunk = next;
  }
  // At the error limit the loops may have stopped early, which would make the count and the sweep
  // below report pages that were merely not reached.
  if (errors.size() >= state.max_errors) return {};
  if (listed != free_count) {
    finding("the header counts " + std::to_string(free_count) + " free pages, the list holds " +
            std::to_string(listed));
  }

  // Pointer-map pages of an auto-vacuum database are held by no tree.
  if (pointer_maps && page_size >= 512) {
    // One map page is followed by the pages it describes, at five bytes an entry. With page_size
    // 4096 the step is 819 + 1 = 820, which marks pages 2, 822, 1642 and so on.
    const std::size_t span = page_size / 5 + 1;
    for (std::size_t p = 2; p <= db_size; p += span) state.page_used[p] = true;
  }
  // Has to come last, once trees, overflow chains, freelist and pointer maps have all marked their
  // pages.
  for (std::size_t p = 2; p <= db_size && errors.size() < state.max_errors; ++p) {
    if (!state.page_used[p]) errors.push_back({IntegrityCheckError::PageNeverUsed, p});
  }
  return {};
}

}  // namespace quern_core
