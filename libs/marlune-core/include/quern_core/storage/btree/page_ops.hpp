#pragma once
// Editing one b-tree page in place: free-space accounting, freeblocks and
// fragments, defragmentation, placing and dropping cells, building leaf cells
// with their overflow chains, and the runs of cell moves of a rebalance.
//
// Page layout (header at H: 100 on page 1, else 0; stored offsets count from
// the start of the buffer; every integer big-endian):
//   H+0 type, H+1 first freeblock, H+3 cell count, H+5 content-area start
//   (0 = 65536), H+7 fragmented bytes, H+8 right-most child (interior only);
//   then the cell pointer array, the gap, and the cell content area up to U.
// Free ranges of 4 or more bytes are freeblocks (next offset, size) linked in
// ascending order; shorter ones are only counted as fragments.
//
// `usable` is the page size minus the reserved bytes: the operations never
// touch the bytes from `usable` to the end of the buffer. Damage found in
// the page is QuernError::Corrupt; the page may be partly changed by then.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/storage/btree_page.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"

namespace quern_core {

class Pager;

// One cell of a rebalance: its bytes lie in cell_buffers[buffer] at
// [start, start + len). `page_offset_in_sibling` is set while the cell still
// lies on old sibling `sibling_index` at that offset.
struct CellRef {
  std::uint32_t buffer = 0;
  std::uint32_t start = 0;
  std::uint32_t len = 0;
  std::optional<std::uint16_t> page_offset_in_sibling;
  std::uint8_t sibling_index = 0;
};

// The cells of up to three siblings and their dividers, in key order.
struct CellArray {
  std::vector<std::vector<std::uint8_t>> cell_buffers;
  std::vector<CellRef> cells;
  // Entry j: the index in `cells` one past the last cell of new page j.
  std::array<std::uint16_t, 5> number_of_cells_per_page{};

  std::span<const std::uint8_t> cell_bytes(std::size_t i) const {
    const CellRef& c = cells[i];
    return std::span<const std::uint8_t>(cell_buffers[c.buffer]).subspan(c.start, c.len);
  }
  std::size_t cell_size(std::size_t i) const { return cells[i].len; }
};

// The start and length of the cells of one page, as
// PageContent::cell_get_raw_region gives them, for the loops that size every
// cell of a page (a rebalance, a defragmentation): the page's kind, cell
// count and payload limits are read once, and a cell is decoded in place. A
// cell that does not decode cleanly is left to cell_get_raw_region, which
// reports what is wrong. The page must not change while this is in use.
class CellRegions {
 public:
  CellRegions(const PageContent& page, std::size_t usable) noexcept;

  QuernResult<std::pair<std::size_t, std::size_t>> operator()(std::size_t idx) const {
    if (const auto region = in_place(idx)) return *region;
    return page_.cell_get_raw_region(idx, max_local_, min_local_, usable_);
  }

 private:
  std::optional<std::pair<std::size_t, std::size_t>> in_place(std::size_t idx) const noexcept;

  const PageContent& page_;
  std::span<const std::uint8_t> bytes_;
  PageType type_ = PageType::IndexLeaf;
  bool read_ = false;  // else every cell is left to cell_get_raw_region
  std::size_t cells_ = 0;
  std::size_t pointers_ = 0;
  std::size_t max_local_ = 0;
  std::size_t min_local_ = 0;
  std::size_t usable_ = 0;
};

// The content-area start with the stored 0 read as 65536.
std::size_t content_area_start(const PageContent& page);

// Free bytes: the gap, every freeblock and the fragments.
QuernResult<std::uint16_t> compute_free_space(const PageContent& page, std::size_t usable);

// Returns [offset, offset + len) to the free space, merging it with
// neighbouring freeblocks, or moving the content-area start up past it.
QuernResult<void> free_cell_range(PageContent& page, std::size_t offset, std::size_t len, std::size_t usable);

// Packs every cell against the end of the usable space, in pointer order,
// leaving no freeblocks or fragments.
QuernResult<void> defragment_page(PageContent& page, std::size_t usable);

// Places `cell` so that it becomes cell `idx`. A cell that does not fit, or
// that would land behind cells already waiting beside the page, joins the
// page's overflow cells instead and waits for balancing.
QuernResult<void> insert_into_cell(PageContent& page, std::span<const std::uint8_t> cell, std::size_t idx,
                                   std::size_t usable);

// Removes cell `idx` and frees its bytes.
QuernResult<void> drop_cell(PageContent& page, std::size_t idx, std::size_t usable);

// No cell is shorter than four bytes: a leaf cell whose varints and record
// take fewer (an index key of one value without body, such as 0, 1, NULL or
// '') carries zero bytes up to four. An interior cell is longer by its left
// child, so it has no padding: the bytes of an index leaf cell as an interior
// cell holds them after its left child.
constexpr std::size_t kMinCellSize = 4;
std::span<const std::uint8_t> index_leaf_cell_unpadded(std::span<const std::uint8_t> cell);

// Appends to `out` a leaf cell of `page_type` (TableLeaf with `int_key`, or
// IndexLeaf) holding `record`; the part that does not stay on the page goes
// to a chain of newly allocated overflow pages.
QuernResult<void> fill_cell_payload(PageType page_type, std::optional<std::int64_t> int_key,
                                    std::vector<std::uint8_t>& out, std::span<const std::uint8_t> record,
                                    std::size_t usable, Pager& pager);

// Inserts cells [first, first + count) of `cells` at cell indexes target...
QuernResult<void> page_insert_array(PageContent& page, std::size_t first, std::size_t count,
                                    const CellArray& cells, std::size_t target, std::size_t usable);

// Frees from the page the cells of [first, first + count) that still lie on
// it as old sibling `page_index`, coalescing neighbours; lowers the cell
// count by their number and returns it.
QuernResult<std::size_t> page_free_array(PageContent& page, std::size_t first, std::size_t count,
                                         const CellArray& cells, std::size_t page_index, std::size_t usable);

}  // namespace quern_core
