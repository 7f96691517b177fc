#pragma once
// Helpers shared by the B-tree's source files.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "quern_core/storage/pager.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"

namespace quern_core::btree_detail {

constexpr bool is_leaf(PageType t) noexcept { return t == PageType::TableLeaf || t == PageType::IndexLeaf; }
constexpr bool is_index(PageType t) noexcept { return t == PageType::IndexLeaf || t == PageType::IndexInterior; }

// Every page the tree changes is marked dirty and joins the pager's dirty set.
inline void mark_dirty(Pager& pager, const PageRef& page) {
  page->set_dirty();
  pager.add_dirty(page->id);
}

// The first page of the cell's overflow chain; absent when the payload is
// all on the page or the cell has none.
inline std::optional<std::uint32_t> first_overflow_of(const BTreeCell& cell) {
  if (const auto* tl = std::get_if<TableLeafCell>(&cell)) return tl->first_overflow_page;
  if (const auto* ii = std::get_if<IndexInteriorCell>(&cell)) return ii->first_overflow_page;
  if (const auto* il = std::get_if<IndexLeafCell>(&cell)) return il->first_overflow_page;
  return std::nullopt;
}

inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The usable size of the database's pages, read once under the header's
// lock, and the local payload limits it implies.
struct PageLimits {
  explicit PageLimits(Pager& pager) : usable_size(usable(pager)) {}

  static std::size_t usable(Pager& pager) { return pager.db_header()->lock()->usable_size(); }

  std::size_t max_local(PageType t) const noexcept { return payload_max_local(t, usable_size); }
  std::size_t min_local() const noexcept { return payload_min_local(usable_size); }

  QuernResult<BTreeCell> cell(const PageContent& content, PageType t, std::size_t idx) const {
    return content.cell_get(idx, max_local(t), min_local(), usable_size);
  }

  std::size_t usable_size;
};

}  // namespace quern_core::btree_detail
