#pragma once
// The B-tree's handle to a page, and the layout of an empty b-tree page.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "quern_core/storage/page_cache.hpp"

namespace quern_core {

// The B-tree's page handle; the B-tree may replace the page it holds.
struct BTreePageInner {
  PageRef page;
};

using BTreePage = std::shared_ptr<BTreePageInner>;

// Turns the contents of the handle's page into an empty b-tree page of kind
// `page_type` whose header sits at `offset`, with its cell content area
// starting at `usable_space` (0 standing for 65536).
void btree_init_page(const BTreePage& page, PageType page_type, std::size_t offset, std::uint16_t usable_space);

}  // namespace quern_core
