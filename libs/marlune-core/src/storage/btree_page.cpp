/*
 * Writes the header of an empty b-tree page into a page's buffer, with the content area starting
 * at the end of the usable space.
 */
#include "quern_core/storage/btree_page.hpp"

#include "quern_core/storage/diagnostics.hpp"

namespace quern_core {

void btree_init_page(const BTreePage& handle, PageType page_type, std::size_t offset, std::uint16_t usable_space) {
  const PageRef& page = handle->page;
  QUERN_DIAG(Debug, "btree_init_page(id=", page->id, ", offset=", offset, ")");
  PageContent& c = page->get_contents();
  // Must come first, as the writes below are relative to it.
  c.offset = offset;
  c.write_u8(0, static_cast<std::uint8_t>(page_type));
  c.write_u16(1, 0);
  c.write_u16(3, 0);
  c.write_u16(5, usable_space);
  c.write_u8(7, 0);
  c.write_u32(8, 0);
}

}  // namespace quern_core
