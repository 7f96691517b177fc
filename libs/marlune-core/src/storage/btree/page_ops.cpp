/*
 * Manages the space inside one b-tree page: measures free bytes, places, removes and compacts
 * cells, and builds the bytes of a leaf cell. The functions share their state through the page
 * itself: the first freeblock, cell count, content start and fragment count in its header, the
 * pointer array growing up and the cells growing down. insert_into_cell measures first, then tries
 * the freeblocks, then the gap, compacting if the gap is too small. drop_cell and page_free_array
 * give bytes back through free_cell_range. Bad page bytes come back as a corrupt error, while
 * misuse by a caller throws InternalFault.
 */
#include "quern_core/storage/btree/page_ops.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/storage/page_cache.hpp"
#include "quern_core/storage/pager.hpp"

namespace quern_core {

namespace {

QuernError corrupt(const char* text) { return QuernError::corrupt(text); }

// Start of the pointer array and its end (one past the last pointer).
std::size_t pointer_array_start(const PageContent& page) { return page.offset + page.header_size(); }
std::size_t pointer_array_end(const PageContent& page) {
  return pointer_array_start(page) + page.cell_pointer_array_size();
}

struct PayloadLimits {
  std::size_t max_local;
  std::size_t min_local;
};

PayloadLimits limits_for(PageType t, std::size_t usable) {
  return {payload_max_local(t, usable), payload_min_local(usable)};
}

// Start and length of cell idx. The page type has to be decoded first because the largest local
// payload depends on it.
QuernResult<std::pair<std::size_t, std::size_t>> raw_region(const PageContent& page, std::size_t idx,
                                                            std::size_t usable) {
  const PageType t = TRY(page.page_type());
  const PayloadLimits l = limits_for(t, usable);
  return page.cell_get_raw_region(idx, l.max_local, l.min_local, usable);
}

}  // namespace

// Decodes the header once so that in_place needs few reads per cell. Fewer than 8 header bytes, an
// unknown type byte or a usable size of 4 or less leave read_ unset, and in_place then finds
// nothing at any index. The IndexLeaf fallback merely gives max_local_ a value when the type is
// unknown.
CellRegions::CellRegions(const PageContent& page, std::size_t usable) noexcept
    : page_(page), bytes_(page.as_slice()), min_local_(payload_min_local(usable)), usable_(usable) {
  const std::size_t off = page.offset;
  const std::optional<PageType> type =
      off < bytes_.size() && bytes_.size() - off >= 8 ? page_type_from_byte(bytes_[off]) : std::nullopt;
  max_local_ = payload_max_local(type.value_or(PageType::IndexLeaf), usable);
  if (!type || usable <= 4) return;
  type_ = *type;
  read_ = true;
  cells_ = (std::size_t{bytes_[off + 3]} << 8) | bytes_[off + 4];
  // Leaf headers take 8 bytes and interior ones 12, the extra four holding the right-most child. A
  // leaf header at offset 100 puts the pointers at 108 and the slot of cell 3 at 114.
  pointers_ = off + (*type == PageType::IndexLeaf || *type == PageType::TableLeaf ? 8 : 12);
}

// Returns the start and length of a cell, or nullopt if its slot, its first four bytes or its
// extent fail a bounds check. The result does not tell which check failed.
std::optional<std::pair<std::size_t, std::size_t>> CellRegions::in_place(std::size_t idx) const noexcept {
  if (!read_ || idx >= cells_) return std::nullopt;
  const std::size_t slot = pointers_ + 2 * idx;
  if (slot + 2 > bytes_.size()) return std::nullopt;
  const std::size_t start = (std::size_t{bytes_[slot]} << 8) | bytes_[slot + 1];
  if (start + 4 > bytes_.size()) return std::nullopt;
  std::size_t size = 0;
  if (cell_extent(bytes_, start, type_, max_local_, min_local_, usable_, size) != CellExtentFault::None)
    return std::nullopt;
  return std::pair<std::size_t, std::size_t>(start, size);
}

// The header field has 16 bits, so a content area starting at 65536 is stored as 0. Bounds checks
// need this value, since a raw 0 would look like a content area in front of the header.
std::size_t content_area_start(const PageContent& page) {
  const std::size_t c = page.cell_content_area();
  return c == 0 ? 65536 : c;
}

// Adds up the content start, the fragments and the freeblock sizes, then takes off everything up
// to the end of the pointer array. With content at 4000, 2 fragment bytes, one freeblock of 20 and
// ten cells on a leaf at offset 0, the result is 4000 + 2 + 20 - 28 = 3994. The new cell's own
// pointer is not deducted.
QuernResult<std::uint16_t> compute_free_space(const PageContent& page, std::size_t usable) {
  const std::size_t content = content_area_start(page);
  std::size_t free = content + page.num_frag_free_bytes();
  std::size_t pc = page.first_freeblock();
  if (pc != 0) {
    if (pc < content) return fail(corrupt("Freeblock pointer precedes cell content area"));
    for (;;) {
      // A link beyond the usable space would make the size read leave the page.
      if (pc + 4 > usable) return fail(corrupt("Free block beyond usable space"));
      const std::size_t next = page.read_u16_no_offset(pc);
      const std::size_t size = page.read_u16_no_offset(pc + 2);
      free += size;
      // Neighbouring freeblocks must be at least 4 bytes apart, as free_cell_range joins closer
      // ones. A link of 0 fails this test and ends the walk, and since links must rise the loop
      // cannot run in circles.
      if (next > pc + size + 3) {
        pc = next;
        continue;
      }
      if (next != 0) return fail(corrupt("Freeblocks list not in ascending order"));
      if (pc + size > usable) return fail(corrupt("corrupted page: last freeblock extends last page end"));
      break;
    }
  }
  if (free > usable) return fail(corrupt("corrupted page: free space is greater than usable space"));
  const std::size_t end = pointer_array_end(page);
  if (free < end) return fail(corrupt("Cell content area overlaps the cell pointer array"));
  return static_cast<std::uint16_t>(free - end);
}

// Returns a byte range to the page, either as a freeblock kept in ascending order or, at the very
// start of the content area, by moving that start up. The four byte minimum is what a freeblock
// needs for its link and size. The cell count and pointer array are left to the caller.
QuernResult<void> free_cell_range(PageContent& page, std::size_t offset, std::size_t len, std::size_t usable) {
  if (len < 4) return fail(corrupt("Minimum cell size is 4"));
  const std::size_t last_start = usable < 4 ? 0 : usable - 4;
  if (offset > last_start) return fail(corrupt("Start offset beyond usable space"));

  const std::size_t header_link = page.offset + 1;
  std::size_t start = offset;
  std::size_t end = offset + len;
  std::size_t size = len;
  std::size_t removed_fragments = 0;
  std::size_t prev = header_link;
  std::size_t next = 0;
  const bool list_empty = page.first_freeblock() == 0;

  if (!list_empty) {
    std::size_t pc = page.first_freeblock();
    // Stops with prev as the last block before the range and next as the first at or after it.
    // prev stays on the header field if no block comes earlier, which works because that field is
    // a link like the others.
    while (pc != 0 && pc < start) {
      const std::size_t link = page.read_u16_no_offset(pc);
      prev = pc;
      if (link <= pc) {
        if (link != 0) return fail(corrupt("free cell range free block not in ascending order"));
        pc = 0;
        break;
      }
      pc = link;
    }
    next = pc;
    if (next > last_start) return fail(corrupt("Free block beyond usable space"));

    // A gap of up to 3 bytes is too small for a freeblock and was counted as fragments, so it is
    // absorbed. Freeing 100 to 120 with a block of 8 at 122 removes 2 fragment bytes and moves end
    // to 130.
    if (next != 0 && end + 3 >= next) {
      if (end > next) return fail(corrupt("Invalid block overlap"));
      removed_fragments = next - end;
      end = next + page.read_u16_no_offset(next + 2);
      if (end > usable) return fail(corrupt("Coalesced block extends beyond page"));
      size = end - start;
      next = page.read_u16_no_offset(next);
    }
    // Runs after the merge with the following block, so end already covers it and one block can
    // span all three. In the same example a block of 18 at 80 ends at 98: 2 more fragment bytes
    // go, and the result starts at 80 with size 50.
    if (prev != header_link) {
      const std::size_t prev_end = prev + page.read_u16_no_offset(prev + 2);
      if (prev_end + 3 >= start) {
        if (prev_end > start) return fail(corrupt("Invalid previous block overlap"));
        removed_fragments += start - prev_end;
        size = end - prev;
        start = prev;
      }
    }
    const std::size_t frags = page.num_frag_free_bytes();
    if (removed_fragments > frags) {
      return fail(QuernError::corrupt("Invalid fragmentation count. Had " + std::to_string(frags) + " and removed " +
                                      std::to_string(removed_fragments)));
    }
    page.write_u8(7, static_cast<std::uint8_t>(frags - removed_fragments));
  }

  const std::size_t content = content_area_start(page);
  if (start > content) {
    // Keep this order: after a merge with the previous block, start equals prev, so this write
    // points the block at itself until the next line stores the real link.
    page.write_u16_no_offset(prev, static_cast<std::uint16_t>(start));
    page.write_u16_no_offset(start, static_cast<std::uint16_t>(next));
    page.write_u16_no_offset(start + 2, static_cast<std::uint16_t>(size));
  } else if (start == content) {
    // A range at the start of the content area joins the gap instead of the list. No freeblock may
    // lie before it, so the header must still be the previous link.
    if (prev != header_link) return fail(corrupt("Invalid content area merge"));
    page.write_u16(1, static_cast<std::uint16_t>(next));
    page.write_u16(5, static_cast<std::uint16_t>(end));
  } else {
    return fail(corrupt("Free block before content area"));
  }
  return {};
}

// Packs the cells against the end of the usable space in pointer order, which turns freeblocks and
// fragments into one gap. Cells of 30 and 50 bytes on a page of 4096 land at 4066 and 4016.
// Indexes keep their meaning because just the offsets in the slots change.
QuernResult<void> defragment_page(PageContent& page, std::size_t usable) {
  QUERN_DIAG(Debug, "defragment_page");
  // Cells are read from a snapshot: moving one may cover bytes of another
  // that has not been moved yet.
  const PageContent snapshot = page.clone();
  const std::size_t ncells = page.cell_count();
  const std::size_t ptr_start = pointer_array_start(page);
  const std::size_t end = ptr_start + 2 * ncells;
  const std::size_t last_start = usable < 4 ? 0 : usable - 4;
  // A pointer array running past the buffer is a programming error, found
  // before any cell moves.
  if (ncells != 0) (void)page.read_u16_no_offset(end - 2);
  std::size_t cbrk = usable;
  const std::span<const std::uint8_t> src = snapshot.as_slice();
  const std::span<std::uint8_t> dst = page.as_ptr();
  const CellRegions regions(snapshot, usable);
  for (std::size_t i = 0; i < ncells; ++i) {
    std::uint8_t* slot = dst.data() + ptr_start + 2 * i;
    const std::size_t pc = (std::size_t{slot[0]} << 8) | slot[1];
    if (pc > last_start) return fail(corrupt("Cell offset out of range during defragmentation"));
    const std::size_t length = TRY(regions(i)).second;
    // The first test keeps the unsigned subtraction in the second from wrapping, and the second
    // keeps cells from overwriting the pointer array.
    if (length > cbrk || cbrk - length < end || pc + length > usable)
      return fail(corrupt("Cell relocation target out of bounds during defragmentation"));
    cbrk -= length;
    std::memcpy(dst.data() + cbrk, src.data() + pc, length);
    slot[0] = static_cast<std::uint8_t>(cbrk >> 8);
    slot[1] = static_cast<std::uint8_t>(cbrk);
  }
  // With no cells and a usable size of 65536 the cast stores 0, which content_area_start reads
  // back as 65536.
  page.write_u16(5, static_cast<std::uint16_t>(cbrk));
  page.write_u16(1, 0);
  page.write_u8(7, 0);
  return {};
}

// Places a cell at idx or, if it cannot go on the page now, queues a copy in overflow_cells and
// still reports success. Callers must therefore look at that list afterwards. An index may count
// the queued cells too, but not go past them.
QuernResult<void> insert_into_cell(PageContent& page, std::span<const std::uint8_t> cell, std::size_t idx,
                                   std::size_t usable) {
  const std::size_t ncells = page.cell_count();
  if (idx > ncells + page.overflow_cells.size()) {
    throw InternalFault("attempting to add cell to an incorrect place cell_idx=" + std::to_string(idx) +
                        " cell_count=" + std::to_string(ncells));
  }
  const std::size_t free = TRY(compute_free_space(page, usable));
  const std::size_t length = cell.size();
  // Once cells wait beside the page, their indexes assume that nothing new
  // lands on it ahead of them: a later cell must wait too, or the key order
  // would break when they are placed.
  if (idx > ncells || !page.overflow_cells.empty() || free < length + 2) {
    page.overflow_cells.push_back(OverflowCell{idx, std::vector<std::uint8_t>(cell.begin(), cell.end())});
    return {};
  }

  // End of the pointer array once the new slot is added. A freeblock is usable just when this slot
  // still fits below the content area.
  const std::size_t gap = pointer_array_end(page) + 2;
  std::size_t top = content_area_start(page);
  std::optional<std::size_t> place;
  if (page.first_freeblock() != 0 && gap <= top) {
    std::size_t prev = page.offset + 1;
    std::size_t pc = page.first_freeblock();
    for (;;) {
      // This block starts too late to hold the cell, and later ones start later still, so the
      // search ends and the gap is used.
      if (length > usable || pc > usable - length) {
        if (pc + 4 <= usable) break;
        return fail(corrupt("Free block chain extends beyond page end"));
      }
      if (pc + 4 > usable) return fail(corrupt("Free block header extends beyond page"));
      const std::size_t link = page.read_u16_no_offset(pc);
      const std::size_t size = page.read_u16_no_offset(pc + 2);
      if (size < length) {
        if (link > pc) {
          prev = pc;
          pc = link;
          continue;
        }
        if (link == 0) break;
        return fail(corrupt("Free list not in ascending order"));
      }
      const std::size_t spare = size - length;
      // A rest under 4 bytes cannot remain a freeblock, so the block is unlinked and the rest
      // becomes fragments: a block of 32 for a cell of 30 adds 2. Stopping above 57 keeps the
      // count at 60 or less, since at most 3 are added.
      if (spare < 4) {
        const std::size_t frags = page.num_frag_free_bytes();
        if (frags > 57) break;
        page.write_u16_no_offset(prev, static_cast<std::uint16_t>(link));
        page.write_u8(7, static_cast<std::uint8_t>(frags + spare));
        place = pc;
      } else {
        if (pc + spare > usable - length) return fail(corrupt("Free block extends beyond page end"));
        // The cell takes the tail of the block, so its link and position stay valid and just the
        // size shrinks. A block of 50 at 3000 given a cell of 30 keeps 20 bytes, and the cell
        // starts at 3020.
        page.write_u16_no_offset(pc + 2, static_cast<std::uint16_t>(spare));
        place = pc + spare;
      }
      break;
    }
  }
  if (!place) {
    if (gap + length > top) {
      TRY_VOID(defragment_page(page, usable));
      top = content_area_start(page);
    }
    // The free space said the cell fits; a gap still too small means the
    // counts in the header lie.
    if (top < length || top - length < gap) return fail(corrupt("Cell does not fit in the page gap"));
    place = top - length;
    page.write_u16(5, static_cast<std::uint16_t>(*place));
  }

  QUERN_DIAG(Debug, "insert_into_cell(idx=", idx, ", pc=", *place, ", size=", length, ")");
  if (*place + length > usable) throw InternalFault("cell placed beyond the usable space");
  const std::span<std::uint8_t> buf = page.as_ptr();
  std::memcpy(buf.data() + *place, cell.data(), length);
  const std::size_t slot = pointer_array_start(page) + 2 * idx;
  const std::size_t end = pointer_array_end(page);
  // Opens the slot by moving the later pointers up. The end is computed from the old cell count,
  // so the count has to be raised after this.
  std::memmove(buf.data() + slot + 2, buf.data() + slot, end - slot);
  page.write_u16_no_offset(slot, static_cast<std::uint16_t>(*place));
  page.write_u16(3, static_cast<std::uint16_t>(ncells + 1));
  return {};
}

// Frees the bytes of a cell and closes its slot. The cell must be measured first, because
// free_cell_range may write a link and size over its first bytes.
QuernResult<void> drop_cell(PageContent& page, std::size_t idx, std::size_t usable) {
  const auto [start, len] = TRY(raw_region(page, idx, usable));
  // The pointers after the cell's move down: a cell count that lies would
  // have them read from past the page.
  const std::size_t end = pointer_array_end(page);
  if (end > usable)
    return fail(corrupt("Cell pointer array extends beyond the page"));
  TRY_VOID(free_cell_range(page, start, len, usable));
  const std::size_t ncells = page.cell_count();
  if (ncells > 1) {
    const std::span<std::uint8_t> buf = page.as_ptr();
    const std::size_t slot = pointer_array_start(page) + 2 * idx;
    std::memmove(buf.data() + slot, buf.data() + slot + 2, end - slot - 2);
  } else {
    // The last cell is gone, so the header is reset to an empty page, which also clears leftover
    // freeblocks and fragments.
    page.write_u16(5, static_cast<std::uint16_t>(usable));
    page.write_u16(1, 0);
    page.write_u8(7, 0);
  }
  page.write_u16(3, static_cast<std::uint16_t>(ncells - 1));
  return {};
}

// Strips the zero bytes that fill_cell_payload adds to reach kMinCellSize. A 4 byte cell whose
// size varint is 2 yields 3 bytes. A cell that does not decode, or has no padding, comes back
// whole.
std::span<const std::uint8_t> index_leaf_cell_unpadded(std::span<const std::uint8_t> cell) {
  if (cell.size() > kMinCellSize) return cell;
  std::uint64_t payload = 0;
  const std::size_t n = decode_varint(cell, payload);
  if (n == 0 || payload >= cell.size() - n) return cell;
  return cell.first(n + static_cast<std::size_t>(payload));
}

// Appends one leaf cell to out: record size, rowid on table leaves, then the payload. Bytes
// already in out stay, so sizes are taken from cell_start. A record above max_local keeps its
// front part in the cell and spills the rest into a chain of overflow pages.
QuernResult<void> fill_cell_payload(PageType page_type, std::optional<std::int64_t> int_key,
                                    std::vector<std::uint8_t>& out, std::span<const std::uint8_t> record,
                                    std::size_t usable, Pager& pager) {
  if (page_type != PageType::TableLeaf && page_type != PageType::IndexLeaf)
    throw InternalFault("fill_cell_payload on a page that is not a leaf");
  if (page_type == PageType::TableLeaf && !int_key) throw InternalFault("table leaf cell without a rowid");
  const std::size_t cell_start = out.size();
  write_varint_to_vec(record.size(), out);
  if (page_type == PageType::TableLeaf) write_varint_to_vec(static_cast<std::uint64_t>(*int_key), out);

  const std::size_t max_local = payload_max_local(page_type, usable);
  QUERN_DIAG(Debug, "fill_cell_payload(record_size=", record.size(), ", payload_overflow_threshold_max=", max_local,
             ")");
  if (record.size() <= max_local) {
    out.insert(out.end(), record.begin(), record.end());
    if (out.size() - cell_start < kMinCellSize) out.resize(cell_start + kMinCellSize, 0);
    return {};
  }

  const std::size_t local = payload_local_size(record.size(), max_local, payload_min_local(usable), usable);
  const std::size_t local_at = out.size();
  out.resize(local_at + local + 4, 0);
  std::memcpy(out.data() + local_at, record.data(), local);

  std::size_t consumed = local;
  // Where the number of the next overflow page goes: first the cell's last
  // four bytes, then the link field of the previous overflow page.
  PageRef previous;
  while (consumed < record.size()) {
    PageRef page = TRY(pager.allocate_overflow_page());
    const auto id = static_cast<std::uint32_t>(page->id);
    if (previous) {
      previous->get_contents().write_u32_no_offset(0, id);
    } else {
      const std::size_t slot = local_at + local;
      out[slot] = static_cast<std::uint8_t>(id >> 24);
      out[slot + 1] = static_cast<std::uint8_t>(id >> 16);
      out[slot + 2] = static_cast<std::uint8_t>(id >> 8);
      out[slot + 3] = static_cast<std::uint8_t>(id);
    }
    // Each overflow page gives its first four bytes to the link. With 4096 usable bytes and 1816
    // kept local, a record of 10000 fills two pages of 4092.
    const std::size_t n = std::min(usable - 4, record.size() - consumed);
    std::memcpy(page->get_contents().as_ptr().data() + 4, record.data() + consumed, n);
    consumed += n;
    previous = std::move(page);
  }
  return {};
}

// Inserts a run of cells at consecutive indexes: with first 7 and target 2, cell 9 goes to index
// 4. Once one cell has to wait in overflow_cells, the rest of the run waits behind it.
QuernResult<void> page_insert_array(PageContent& page, std::size_t first, std::size_t count,
                                    const CellArray& cells, std::size_t target, std::size_t usable) {
  QUERN_DIAG(Debug, "page_insert_array(cell_array.cells=", first, "..", first + count,
             ", cell_count=", page.cell_count(), ", page_type=", std::to_string(page.read_u8(0)), ")");
  for (std::size_t i = first; i < first + count; ++i) {
    TRY_VOID(insert_into_cell(page, cells.cell_bytes(i), target + (i - first), usable));
  }
  return {};
}

// Frees those cells of the run that are stored on this page and returns how many. Adjacent cells
// are collected into ranges first, so cells at 100 to 120 and 120 to 150 need a single call to
// free_cell_range. Unlike drop_cell it lowers the count without moving any pointers.
QuernResult<std::size_t> page_free_array(PageContent& page, std::size_t first, std::size_t count,
                                         const CellArray& cells, std::size_t page_index, std::size_t usable) {
  QUERN_DIAG(Debug, "page_free_array ", first, "..", first + count);
  struct Range {
    std::size_t start;
    std::size_t end;
  };
  std::array<Range, 10> pending{};
  std::size_t npending = 0;
  std::size_t freed = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    const CellRef& c = cells.cells[i];
    if (c.sibling_index != page_index || !c.page_offset_in_sibling) continue;
    const std::size_t o = *c.page_offset_in_sibling;
    const std::size_t n = c.len;
    if (n == 0) throw InternalFault("cell size should be greater than 0");
    bool merged = false;
    // A cell joins just the first range it touches. Two ranges that now meet stay separate here
    // and are joined by free_cell_range.
    for (std::size_t r = 0; r < npending; ++r) {
      if (pending[r].start == o + n) {
        pending[r].start = o;
        merged = true;
        break;
      }
      if (pending[r].end == o) {
        pending[r].end = o + n;
        merged = true;
        break;
      }
    }
    if (!merged) {
      // When all ten ranges are taken they are freed at once to make room.
      if (npending == pending.size()) {
        for (std::size_t r = 0; r < npending; ++r)
          TRY_VOID(free_cell_range(page, pending[r].start, pending[r].end - pending[r].start, usable));
        npending = 0;
      }
      pending[npending++] = Range{o, o + n};
    }
    ++freed;
  }
  for (std::size_t r = 0; r < npending; ++r)
    TRY_VOID(free_cell_range(page, pending[r].start, pending[r].end - pending[r].start, usable));
  page.write_u16(3, static_cast<std::uint16_t>(page.cell_count() - freed));
  return freed;
}

}  // namespace quern_core
