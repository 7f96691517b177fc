// The database header codec and the b-tree page and cell layout.
#include <gtest/gtest.h>

#include <random>

#include "quern_core/storage/sqlite3_ondisk.hpp"
#include "storage_fixture.hpp"

namespace quern_core {
namespace {

using testing::Bytes;
using testing::btree_page;
using testing::put16;
using testing::put32;

Bytes encode(const DatabaseHeader& h) {
  // The filler makes a byte that the encoder leaves unwritten show up, notably in the reserved
  // area that has to be zero.
  Bytes b(100, 0xEE);
  encode_database_header(h, b);
  return b;
}

DatabaseHeader decode(const Bytes& b) {
  SpinLock<DatabaseHeader> h;
  EXPECT_TRUE(parse_database_header_into(b, h).has_value());
  // The guard lives until the end of this statement, so the header is copied out while the lock is
  // still held.
  return *h.lock();
}

TEST(DatabaseHeader, DefaultHeaderBytes) {
  const Bytes b = encode(DatabaseHeader{});
  EXPECT_EQ(std::string(b.begin(), b.begin() + 16), std::string("SQLite format 3\0", 16));
  // The page size comes first, big-endian 0x1000 = 4096, followed by single-byte fields, among
  // them the reserved space of 0.
  EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 24), (Bytes{0x10, 0x00, 2, 2, 0, 64, 32, 32}));
  EXPECT_EQ(Bytes(b.begin() + 24, b.begin() + 32), (Bytes{0, 0, 0, 1, 0, 0, 0, 1}));
  // The last four bytes are the suggested cache size in two's complement: 0xFFFFF830 is 2^32 -
  // 2000, which reads back as -2000.
  EXPECT_EQ(Bytes(b.begin() + 44, b.begin() + 52), (Bytes{0, 0, 0, 4, 0xFF, 0xFF, 0xF8, 0x30}));
  EXPECT_EQ(b[59], 1);  // UTF-8
  EXPECT_EQ(Bytes(b.begin() + 72, b.begin() + 92), Bytes(20, 0));
  EXPECT_EQ(Bytes(b.begin() + 92, b.begin() + 100), (Bytes{0, 0x2E, 0x7E, 0x58, 0, 0x2E, 0x7E, 0x58}));
  EXPECT_EQ(decode(b), DatabaseHeader{});
}

TEST(DatabaseHeader, RoundTripsEveryField) {
  DatabaseHeader h;
  h.page_size = 1;  // 65536 stays stored as 1
  h.reserved_space = 8;
  // Four different bytes expose a swapped byte order, which a value such as 1 in a symmetric check
  // could hide.
  h.change_counter = 0x01020304;
  h.database_size = 77;
  h.freelist_trunk_page = 5;
  h.freelist_pages = 6;
  h.schema_cookie = 9;
  h.default_page_cache_size = -12345;
  h.vacuum_mode_largest_root_page = 3;
  h.user_version = 0xFFFFFFFF;
  h.application_id = 0xABCDEF01;
  // Marking the first and the last of the twenty bytes catches a copy that starts late or stops
  // early.
  h.reserved_for_expansion[0] = 1;
  h.reserved_for_expansion[19] = 2;
  const Bytes b = encode(h);
  // The stored 1 goes out as it is, big-endian 00 01; only page_size_bytes turns it into 65536.
  EXPECT_EQ(b[16], 0x00);
  EXPECT_EQ(b[17], 0x01);
  const DatabaseHeader back = decode(b);
  EXPECT_EQ(back, h);
  EXPECT_EQ(back.page_size_bytes(), 65536u);
  // Usable space is the page less its reserved tail: 65536 - 8 = 65528.
  EXPECT_EQ(back.usable_size(), 65528u);
}

TEST(DatabaseHeader, ZeroSuggestedCacheSizeReadsAsDefault) {
  Bytes b = encode(DatabaseHeader{});
  // Bytes 48 to 51 hold the suggested cache size. A stored zero is replaced while parsing, so a
  // header with zero there does not encode back to the same bytes.
  put32(&b[48], 0);
  EXPECT_EQ(decode(b).default_page_cache_size, -2000);
  put32(&b[48], 100);
  EXPECT_EQ(decode(b).default_page_cache_size, 100);
}

TEST(DatabaseHeader, CheckRejectsWhatIsNoDatabase) {
  EXPECT_TRUE(check_database_header(DatabaseHeader{}).has_value());
  struct Case {
    const char* what;
    void (*change)(DatabaseHeader&);
    QuernError::Kind kind;
  };
  // 1000 is not a power of two, and 256 is one but lies below the minimum of 512. The last case
  // has a valid page size but only 512 - 255 = 257 usable bytes, and it is reported as corruption
  // rather than as a foreign file.
  const Case cases[] = {
      {"magic", [](DatabaseHeader& h) { h.magic[0] = 'X'; }, QuernError::NotADB},
      {"page size 1000", [](DatabaseHeader& h) { h.page_size = 1000; }, QuernError::NotADB},
      {"page size 0", [](DatabaseHeader& h) { h.page_size = 0; }, QuernError::NotADB},
      {"page size 256", [](DatabaseHeader& h) { h.page_size = 256; }, QuernError::NotADB},
      {"usable size 257", [](DatabaseHeader& h) { h.page_size = 512; h.reserved_space = 255; }, QuernError::Corrupt},
  };
  for (const Case& c : cases) {
    // Each case starts from the default header, which passes the check, so the single change is
    // what causes the refusal.
    DatabaseHeader h;
    c.change(h);
    auto r = check_database_header(h);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what;
  }
  DatabaseHeader big;
  // The value 1 is accepted because it stands for 65536, although as a literal size it would be
  // far too small.
  big.page_size = 1;
  EXPECT_TRUE(check_database_header(big).has_value());
}

// The arguments are in the opposite order to the PageContent constructor, which takes the offset
// first.
PageContent content(Bytes bytes, std::size_t offset) { return PageContent(offset, Buffer::make(std::move(bytes), nullptr)); }

// Equal to the page size, so these tests assume no reserved bytes at the end of a page.
constexpr std::size_t kUsable = 4096;
const std::size_t kTableMax = payload_max_local(PageType::TableLeaf, kUsable);
const std::size_t kIndexMax = payload_max_local(PageType::IndexLeaf, kUsable);
const std::size_t kMin = payload_min_local(kUsable);

// With 4096 usable bytes a table leaf keeps at most 4096 - 35 = 4061 bytes of payload. For index
// pages it is (4096 - 12) * 64 / 255 - 23 = 1025 - 23 = 1002, and the minimum is (4096 - 12) * 32
// / 255 - 23 = 512 - 23 = 489, with each division rounded down.
TEST(PageContent, ThresholdsOfA4096BytePage) {
  EXPECT_EQ(kTableMax, 4061u);
  EXPECT_EQ(kIndexMax, 1002u);
  EXPECT_EQ(kMin, 489u);
}

TEST(PageContent, HeaderFieldsSitBehindTheOffset) {
  Bytes b = btree_page(4096, 100, 13, {Bytes{1, 1, 0}, Bytes{1, 2, 0}});
  const PageContent p1 = content(b, 100);
  EXPECT_EQ(*p1.page_type(), PageType::TableLeaf);
  EXPECT_EQ(p1.cell_count(), 2);  // bytes 103..105
  EXPECT_EQ(p1.header_size(), 8u);
  EXPECT_TRUE(p1.is_leaf());
  b[103] = 0x12;
  b[104] = 0x34;
  // The count is returned as stored. 0x1234 is 4660 cells, whose pointers alone would take 9320
  // bytes, so a caller cannot take the count as proof that the cells exist.
  EXPECT_EQ(content(b, 100).cell_count(), 0x1234);
  EXPECT_EQ(content(b, 0).cell_count(), 0);  // bytes 3..5

  PageContent interior = content(btree_page(4096, 0, 5, {}, 77), 0);
  // Interior pages carry four bytes more than leaves, for the rightmost child pointer.
  EXPECT_EQ(interior.header_size(), 12u);
  EXPECT_EQ(interior.rightmost_pointer(), 77u);
  // write_u16 counts from the page's offset and the no_offset form from byte 0. They meet at byte
  // 3 here only because the offset is 0.
  interior.write_u16(3, 0xBEEF);
  EXPECT_EQ(interior.as_slice()[3], 0xBE);
  EXPECT_EQ(interior.read_u16_no_offset(3), 0xBEEF);
  // Positions outside the page are programming errors, never reads past it.
  EXPECT_THROW(interior.read_u32(4094), InternalFault);
  // Byte 4095 exists but the second byte of the value would be 4096, so the check has to cover the
  // whole width and not just the start.
  EXPECT_THROW(interior.write_u16_no_offset(4095, 1), InternalFault);
}

TEST(PageContent, InvalidPageKind) {
  Bytes b(4096, 0);
  b[0] = 7;
  const PageContent p = content(b, 0);
  // The full message puts the error kind in front, while text gives only the detail.
  EXPECT_EQ(p.page_type().error().message(), "Corrupt database: Invalid page type: 7");
  EXPECT_EQ(p.validate_btree_page_type().error().text(), "Invalid page type: 7");
  // The cell count is 0 as well, so index 0 is also out of range. Getting the type error shows
  // that the page type is checked first.
  EXPECT_EQ(p.cell_get(0, kTableMax, kMin, kUsable).error().text(), "Invalid page type: 7");
}

TEST(PageContent, DecodesEachCellKind) {
  const Bytes payload{3, 1, 1, 9};  // a record of one 8-bit integer
  Bytes idx_leaf_cell{4};
  idx_leaf_cell.insert(idx_leaf_cell.end(), payload.begin(), payload.end());
  // Four bytes of left child, page 9, and then the payload size of 4.
  Bytes idx_interior_cell{0, 0, 0, 9, 4};
  idx_interior_cell.insert(idx_interior_cell.end(), payload.begin(), payload.end());

  const PageContent table_leaf = content(btree_page(4096, 0, 13, {testing::table_leaf_cell(-1, payload)}), 0);
  auto c = table_leaf.cell_get(0, kTableMax, kMin, kUsable);
  ASSERT_TRUE(c.has_value());
  // This is a reference into the result above, so that result has to stay alive as long as the
  // cell is used.
  const auto& tl = std::get<TableLeafCell>(*c);
  EXPECT_EQ(tl._rowid, -1);  // stored as a nine-byte varint
  EXPECT_EQ(tl.payload_size, 4u);
  EXPECT_EQ(Bytes(tl._payload.begin(), tl._payload.end()), payload);
  EXPECT_FALSE(tl.first_overflow_page);
  // The only cell is packed against the end of the page, so its four payload bytes start at 4092.
  // The span is valid only while the page's buffer lives.
  EXPECT_EQ(tl._payload.data(), table_leaf.as_slice().data() + 4096 - 4);  // borrowed, not copied

  const PageContent table_interior = content(btree_page(4096, 0, 5, {Bytes{0, 0, 1, 2, 0x81, 0x00}}), 0);
  // The cell is copied because the result it comes from is a temporary.
  const auto ti = std::get<TableInteriorCell>(*table_interior.cell_get(0, kTableMax, kMin, kUsable));
  EXPECT_EQ(ti._left_child_page, 0x102u);
  // The varint 0x81 0x00 carries seven bits per byte: 1 * 128 + 0 = 128.
  EXPECT_EQ(ti._rowid, 128);

  const PageContent index_leaf = content(btree_page(4096, 0, 10, {idx_leaf_cell}), 0);
  const auto il = std::get<IndexLeafCell>(*index_leaf.cell_get(0, kIndexMax, kMin, kUsable));
  EXPECT_EQ(Bytes(il.payload.begin(), il.payload.end()), payload);

  const PageContent index_interior = content(btree_page(4096, 0, 2, {idx_interior_cell}), 0);
  const auto ii = std::get<IndexInteriorCell>(*index_interior.cell_get(0, kIndexMax, kMin, kUsable));
  EXPECT_EQ(ii.left_child_page, 9u);
  EXPECT_EQ(ii.payload_size, 4u);

  // Raw regions: the cell's own bytes.
  EXPECT_EQ(*table_interior.cell_get_raw_region(0, kTableMax, kMin, kUsable), (std::pair<std::size_t, std::size_t>{4090, 6}));
  EXPECT_EQ(table_leaf.cell_get_raw_region(0, kTableMax, kMin, kUsable)->second, 1 + 9 + 4u);
  // Four bytes of child pointer, one of payload size and four of payload.
  EXPECT_EQ(index_interior.cell_get_raw_region(0, kIndexMax, kMin, kUsable)->second, 4 + 1 + 4u);
  const PageContent tiny_interior = content(btree_page(4096, 0, 5, {Bytes{0, 0, 0, 3, 7}}), 0);
  EXPECT_EQ(tiny_interior.cell_get_raw_region(0, kTableMax, kMin, kUsable)->second, 5u);
  // A payload size of 0 takes a single byte, but a cell never occupies fewer than four, the size
  // of the smallest free block that can replace it. The region is therefore 4 and not 1.
  const PageContent empty_index_leaf = content(btree_page(4096, 0, 10, {Bytes{0, 0, 0, 0}}), 0);
  EXPECT_EQ(empty_index_leaf.cell_get_raw_region(0, kIndexMax, kMin, kUsable)->second, 4u);
}

// A table-leaf cell declaring `size` payload bytes with `local` of them on
// the page, followed by the overflow page number when they differ.
Bytes spilling_cell(std::size_t size, std::size_t local, std::uint32_t overflow) {
  Bytes c;
  write_varint_to_vec(size, c);
  c.push_back(1);  // rowid 1
  c.insert(c.end(), local, 0x55);
  // Only a spilling cell has the trailing page number; a cell that fits ends with its payload.
  if (local < size) {
    c.resize(c.size() + 4);
    put32(&c[c.size() - 4], overflow);
  }
  return c;
}

TEST(PageContent, PayloadSpillsToOverflowPagesAboveTheThreshold) {
  // 4061 is exactly the limit and still stays whole; one byte more, below, makes the cell spill.
  const PageContent fits = content(btree_page(4096, 0, 13, {spilling_cell(4061, 4061, 0)}), 0);
  auto a = std::get<TableLeafCell>(*fits.cell_get(0, kTableMax, kMin, kUsable));
  EXPECT_EQ(a._payload.size(), 4061u);
  EXPECT_FALSE(a.first_overflow_page);

  // 489 + (4062 - 489) mod 4092 = 4062 > 4061, so only 489 bytes stay local.
  const PageContent spills = content(btree_page(4096, 0, 13, {spilling_cell(4062, 489, 0xC0FFEE)}), 0);
  auto b = std::get<TableLeafCell>(*spills.cell_get(0, kTableMax, kMin, kUsable));
  EXPECT_EQ(b.payload_size, 4062u);
  // The local part drops from 4061 to 489 bytes for one more byte of payload, so code that sizes
  // cells cannot assume that the local part grows with the payload.
  EXPECT_EQ(b._payload.size(), 489u);
  EXPECT_EQ(b.first_overflow_page, 0xC0FFEEu);
  // The region covers only what lies on this page, 496 bytes, and not the 4062 declared.
  EXPECT_EQ(spills.cell_get_raw_region(0, kTableMax, kMin, kUsable)->second, 2 + 1 + 489 + 4u);
}

TEST(PageContent, DamagedCellsAreCorruptNotOutOfBounds) {
  struct Case {
    const char* what;
    Bytes page;
    std::size_t idx;
    const char* text;
  };
  auto with_pointer = [](std::uint8_t kind, std::uint16_t ptr) {
    Bytes p = btree_page(4096, 0, kind, {Bytes{0}});
    // The cell pointer array starts right after the header: at byte 12 on interior pages and at
    // byte 8 on leaves.
    put16(&p[kind == 5 || kind == 2 ? 12 : 8], ptr);
    return p;
  };
  // A payload-size varint cut off by the end of the page.
  Bytes cut = btree_page(4096, 0, 13, {Bytes{0x81}});
  // Cells whose declared payload runs past the end of the page: a local one
  // and one that spills (5120 bytes keep 1028 on the page).
  Bytes lying = btree_page(4096, 0, 13, {Bytes{40, 0, 1, 2, 3}});
  // The two size bytes decode as 40 * 128 + 0 = 5120, which is above the limit of 4061.
  Bytes lying_spill = btree_page(4096, 0, 13, {Bytes{0x80 | 40, 0, 1, 2, 3}});
  // A cell count so large that the pointer array leaves the page.
  Bytes many = btree_page(4096, 0, 13, {});
  // The huge count lets index 4000 pass the count check, so the slot check has to stop it: 8 + 2 *
  // 4000 = 8008 lies beyond 4096.
  put16(&many[3], 0xFFFF);
  // A pointer can fail without leaving the page: 4093 has just three bytes behind it, while an
  // interior cell begins with a four-byte child number.
  const Case cases[] = {
      {"index equal to the count", btree_page(4096, 0, 13, {Bytes{0, 1}}), 1,
       "cell_get: idx out of bounds: idx=1, ncells=1"},
      {"pointer array past the page", many, 4000, "Cell pointer array slot out of range"},
      {"leaf pointer past the page", with_pointer(13, 4097), 0, "Cell pointer out of range"},
      {"interior pointer too close to the end", with_pointer(5, 4093), 0, "Cell pointer out of range"},
      {"varint cut off", cut, 0, "Invalid varint"},
      {"payload past the page", lying, 0, "cell payload extends beyond page"},
      {"spilling payload past the page", lying_spill, 0, "cell payload extends beyond page"},
  };
  for (const Case& c : cases) {
    const PageContent p = content(c.page, 0);
    auto r = p.cell_get(c.idx, kTableMax, kMin, kUsable);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind(), QuernError::Corrupt) << c.what;
    // All the cases share one error kind, so the exact text is what shows which check stopped the
    // cell.
    EXPECT_EQ(r.error().text(), c.text) << c.what;
    // The region of the same cell is refused too, so callers never copy
    // bytes from outside the page.
    EXPECT_FALSE(p.cell_get_raw_region(c.idx, kTableMax, kMin, kUsable).has_value()) << c.what;
  }
}

// The payload bytes a cell keeps on its page (none for table-interior cells).
std::span<const std::uint8_t> payload_of(const BTreeCell& cell) {
  if (auto* c = std::get_if<TableLeafCell>(&cell)) return c->_payload;
  if (auto* c = std::get_if<IndexLeafCell>(&cell)) return c->payload;
  if (auto* c = std::get_if<IndexInteriorCell>(&cell)) return c->payload;
  return {};
}

// The seed is fixed, so a failing round comes up again on the next run.
TEST(PageContent, RandomDamageNeverReadsOutsideThePage) {
  // Pages of every kind with cells of every shape, then random bytes of the
  // header, pointer array and cells overwritten; each cell either decodes
  // inside the page or is reported as damage.
  std::mt19937 rng(12345);
  const std::uint8_t kinds[] = {2, 5, 10, 13};
  for (int round = 0; round < 400; ++round) {
    // Kinds repeat every four rounds and offsets every three, so twelve rounds in a row cover each
    // pairing of the two.
    const std::uint8_t kind = kinds[round % 4];
    std::vector<Bytes> cells;
    for (int i = 0; i < 6; ++i) {
      Bytes c{0, 0, 0, 2};
      // Leaf cells have no left child, so the four-byte prefix is dropped for them.
      if (kind == 10 || kind == 13) c.clear();
      const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 1500)(rng);
      write_varint_to_vec(size, c);
      if (kind == 13) c.push_back(static_cast<std::uint8_t>(i));
      // Table-interior cells hold no payload; the list for this kind is filled after the loop
      // instead.
      if (kind == 5) continue;
      // At most 400 bytes are written so that six cells fit on a page, while the declared size may
      // be up to 1500. Some cells therefore claim more bytes than they have even before the
      // damage.
      c.insert(c.end(), std::min<std::size_t>(size, 400), 0x42);
      cells.push_back(c);
    }
    if (kind == 5) cells.assign(6, Bytes{0, 0, 0, 3, 0x81, 0x01});
    Bytes page = btree_page(4096, round % 3 == 0 ? 100 : 0, kind, cells);
    const std::size_t offset = round % 3 == 0 ? 100 : 0;
    page[offset] = kind;
    for (int k = 0; k < 6; ++k) {
      // Three hits go to the header behind the type byte and the pointers after it, where they do
      // most harm. The other three can land on any byte, the type byte included.
      const std::size_t at = k < 3 ? std::uniform_int_distribution<std::size_t>(offset + 1, offset + 30)(rng)
                                   : std::uniform_int_distribution<std::size_t>(0, 4095)(rng);
      page[at] = static_cast<std::uint8_t>(rng());
    }
    const PageContent p(offset, Buffer::make(page, nullptr));
    const std::size_t max_local = payload_max_local(*page_type_from_byte(kind), kUsable);
    // Going well past the six real cells exercises the count check, and with a damaged count the
    // pointer slots beyond the real ones.
    for (std::size_t i = 0; i < 70; ++i) {
      auto cell = p.cell_get(i, max_local, kMin, kUsable);
      if (!cell) {
        EXPECT_EQ(cell.error().kind(), QuernError::Corrupt);
      } else if (const auto payload = payload_of(*cell); !payload.empty()) {
        // Both ends of the borrowed span are compared with the page's own buffer, so a span that
        // starts early fails as well as one that ends late.
        ASSERT_GE(payload.data(), p.as_slice().data());
        ASSERT_LE(payload.data() + payload.size(), p.as_slice().data() + 4096);
      }
      if (auto region = p.cell_get_raw_region(i, max_local, kMin, kUsable)) {
        // The region is checked apart from the decoded cell, because callers use it to copy raw
        // bytes.
        ASSERT_LE(region->first + region->second, 4096u);
      }
    }
  }
}

TEST(PageContent, CloneSharesNoBytes) {
  auto released = std::make_shared<int>(0);
  // The callback counts buffers handed back. The original stays alive until the end of the test,
  // so the count could only rise through the copy.
  PageContent a(0, Buffer::make(btree_page(512, 0, 13, {}), [released](Bytes&&) { ++*released; }));
  a.overflow_cells.push_back(OverflowCell{0, Bytes{1, 2}});
  {
    // The inner scope destroys the copy before the counter is looked at.
    PageContent b = a.clone();
    b.write_u8(0, 10);
    // Pending overflow cells own their bytes apart from the page buffer, so the clone has to copy
    // those too.
    b.overflow_cells[0].payload[0] = 9;
    EXPECT_EQ(b.offset, a.offset);
    EXPECT_EQ(*a.page_type(), PageType::TableLeaf);
    EXPECT_EQ(a.overflow_cells[0].payload[0], 1);
  }
  // The copy is freed, never handed to the original's pool: a pool that is
  // given a buffer for every copy grows with every rebalance.
  EXPECT_EQ(*released, 0);
}

TEST(PageContent, WriteDatabaseHeaderIgnoresOffset) {
  PageContent p = content(Bytes(4096, 0), 100);
  DatabaseHeader h;
  h.database_size = 3;
  // The database header belongs at byte 0 of the file, so it must not be shifted by the offset of
  // 100, which applies to the b-tree header.
  p.write_database_header(h);
  EXPECT_EQ(p.as_slice()[0], 'S');
  // The database size is big-endian in bytes 28 to 31, so a value of 3 shows up in the last of
  // them.
  EXPECT_EQ(p.as_slice()[31], 3);
}

}  // namespace
}  // namespace quern_core
