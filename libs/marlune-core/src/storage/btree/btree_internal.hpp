#pragma once
// Helpers shared by the B-tree's source files.

#include <cstddef>

#include "quern_core/storage/pager.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"

namespace quern_core::btree_detail {

constexpr bool is_leaf(PageType t) noexcept { return t == PageType::TableLeaf || t == PageType::IndexLeaf; }
constexpr bool is_index(PageType t) noexcept { return t == PageType::IndexLeaf || t == PageType::IndexInterior; }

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
