// Editing cells of one b-tree page: placement, freeblocks, fragments,
// defragmentation, overflow chains and the damage checks.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "quern_core/storage/btree/page_ops.hpp"
#include "storage_fixture.hpp"

namespace quern_core {
namespace {

using testing::Bytes;

constexpr std::size_t kU = 4096;

PageContent fresh(PageType type, std::size_t offset = 0, std::size_t size = kU) {
  PageContent c(offset, Buffer::make(Bytes(size, 0xAB), nullptr));
  c.write_u8(0, static_cast<std::uint8_t>(type));
  c.write_u16(1, 0);
  c.write_u16(3, 0);
  c.write_u16(5, static_cast<std::uint16_t>(size));
  c.write_u8(7, 0);
  c.write_u32(8, 0);
  return c;
}

std::size_t free_of(const PageContent& c) {
  auto r = compute_free_space(c, kU);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? *r : 0;
}

Bytes cell_at(const PageContent& c, std::size_t i) {
  auto r = c.cell_get_raw_region(i, payload_max_local(PageType::TableLeaf, kU), payload_min_local(kU), kU);
  EXPECT_TRUE(r.has_value());
  auto s = c.as_slice().subspan(r->first, r->second);
  return Bytes(s.begin(), s.end());
}

// Cells of `n` payload bytes filled with the rowid, so each one is distinct.
Bytes leaf_cell(std::int64_t rowid, std::size_t n) {
  return testing::table_leaf_cell(rowid, Bytes(n, static_cast<std::uint8_t>(rowid)));
}

TEST(PageOps, EmptyPageFreeSpace) {
  EXPECT_EQ(free_of(fresh(PageType::TableLeaf)), kU - 8);
  EXPECT_EQ(free_of(fresh(PageType::IndexInterior)), kU - 12);
  EXPECT_EQ(free_of(fresh(PageType::TableLeaf, 100)), kU - 108);
}

// A random run of inserts and drops against a model of the page: every cell
// keeps its bytes and its place in order, and the free space always equals
// what the cells leave.
TEST(PageOps, RandomInsertDropKeepsCellsAndAccounting) {
  for (std::size_t offset : {0u, 100u}) {
    PageContent page = fresh(PageType::TableLeaf, offset);
    std::vector<Bytes> model;
    std::mt19937 rng(1234);
    std::int64_t next_rowid = 1;
    for (int step = 0; step < 4000; ++step) {
      const bool insert = model.empty() || rng() % 100 < 55;
      if (insert) {
        Bytes cell = leaf_cell(next_rowid++, 2 + rng() % 120);
        const std::size_t idx = rng() % (model.size() + 1);
        ASSERT_TRUE(insert_into_cell(page, cell, idx, kU).has_value());
        if (!page.overflow_cells.empty()) {
          // Full: this cell waits beside the page; take it back.
          page.overflow_cells.clear();
          --next_rowid;
          continue;
        }
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(idx), cell);
      } else {
        const std::size_t idx = rng() % model.size();
        auto d = drop_cell(page, idx, kU);
        ASSERT_TRUE(d.has_value()) << d.error().message() << " step " << step;
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(idx));
      }
      ASSERT_EQ(page.cell_count(), model.size());
      std::size_t used = 0;
      for (const Bytes& b : model) used += b.size() + 2;
      ASSERT_EQ(free_of(page) + used, kU - offset - 8) << "step " << step;
    }
    for (std::size_t i = 0; i < model.size(); ++i) EXPECT_EQ(cell_at(page, i), model[i]);
  }
}

TEST(PageOps, DroppingTheOnlyCellEmptiesThePage) {
  PageContent page = fresh(PageType::TableLeaf);
  ASSERT_TRUE(insert_into_cell(page, leaf_cell(1, 10), 0, kU).has_value());
  ASSERT_TRUE(drop_cell(page, 0, kU).has_value());
  EXPECT_EQ(page.cell_count(), 0);
  EXPECT_EQ(page.cell_content_area(), kU);
  EXPECT_EQ(page.first_freeblock(), 0);
  EXPECT_EQ(page.num_frag_free_bytes(), 0);
}

TEST(PageOps, FreeRangeShrinksContentAreaOrMergesFragments) {
  PageContent page = fresh(PageType::TableLeaf);
  // Cells of 10 bytes at 4086, 4076, 4066.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(insert_into_cell(page, leaf_cell(i + 1, 8), static_cast<std::size_t>(i), kU));
  ASSERT_EQ(page.cell_content_area(), 4066);
  // The range at the content-area start moves the start instead of linking.
  ASSERT_TRUE(free_cell_range(page, 4066, 10, kU).has_value());
  EXPECT_EQ(page.cell_content_area(), 4076);
  EXPECT_EQ(page.first_freeblock(), 0);

  // A freeblock at 4090 and a range [4080, 4087) three bytes short of it,
  // which the header counts as fragments: the two merge.
  page.write_u8(7, 3);
  ASSERT_TRUE(free_cell_range(page, 4090, 6, kU).has_value());
  EXPECT_EQ(page.first_freeblock(), 4090);
  ASSERT_TRUE(free_cell_range(page, 4080, 7, kU).has_value());
  EXPECT_EQ(page.first_freeblock(), 4080);
  EXPECT_EQ(page.read_u16_no_offset(4082), 16);
  EXPECT_EQ(page.num_frag_free_bytes(), 0);
}

TEST(PageOps, NearFitFreeblockUsedOnlyUpTo57Fragments) {
  for (std::uint8_t frags : {57, 58}) {
    PageContent page = fresh(PageType::TableLeaf);
    // A 102-byte cell keeps the counted fragments within the page's size.
    ASSERT_TRUE(insert_into_cell(page, leaf_cell(1, 100), 0, kU).has_value());
    for (int i = 1; i < 3; ++i) ASSERT_TRUE(insert_into_cell(page, leaf_cell(i + 1, 10), static_cast<std::size_t>(i), kU));
    // Cell 1 (12 bytes at 3982) becomes a freeblock; a 10-byte cell leaves 2 spare.
    ASSERT_TRUE(drop_cell(page, 1, kU).has_value());
    ASSERT_EQ(page.first_freeblock(), 3982);
    page.write_u8(7, frags);
    ASSERT_TRUE(insert_into_cell(page, leaf_cell(9, 8), 1, kU).has_value());
    const std::size_t placed = page.read_u16_no_offset(8 + 2);
    if (frags == 57) {
      EXPECT_EQ(placed, 3982);
      EXPECT_EQ(page.num_frag_free_bytes(), 59);
      EXPECT_EQ(page.first_freeblock(), 0);
    } else {
      EXPECT_EQ(placed, 3970 - 10);
      EXPECT_EQ(page.first_freeblock(), 3982);
    }
  }
}

TEST(PageOps, ScatteredFreeSpaceIsDefragmentedBeforeUse) {
  PageContent page = fresh(PageType::TableLeaf);
  std::vector<Bytes> cells;
  std::size_t i = 0;
  while (free_of(page) >= 202) {
    cells.push_back(leaf_cell(static_cast<std::int64_t>(i + 1), 197));
    ASSERT_TRUE(insert_into_cell(page, cells.back(), i++, kU).has_value());
  }
  // Drop every other cell: plenty of space, but in 200-byte holes only.
  for (std::size_t k = cells.size(); k-- > 0;)
    if (k % 2 == 1) {
      ASSERT_TRUE(drop_cell(page, k, kU).has_value());
      cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(k));
    }
  Bytes big = leaf_cell(999, 600);
  ASSERT_TRUE(insert_into_cell(page, big, 0, kU).has_value());
  ASSERT_TRUE(page.overflow_cells.empty());
  EXPECT_EQ(page.first_freeblock(), 0);
  EXPECT_EQ(cell_at(page, 0), big);
  for (std::size_t k = 0; k < cells.size(); ++k) EXPECT_EQ(cell_at(page, k + 1), cells[k]);
}

TEST(PageOps, CellsWaitBesideAFullPageInOrder) {
  PageContent page = fresh(PageType::TableLeaf);
  std::size_t n = 0;
  while (free_of(page) >= 1000) {
    ASSERT_TRUE(insert_into_cell(page, leaf_cell(static_cast<std::int64_t>(n + 1), 900), n, kU).has_value());
    ++n;
  }
  ASSERT_TRUE(insert_into_cell(page, leaf_cell(50, 1200), 1, kU).has_value());
  ASSERT_EQ(page.overflow_cells.size(), 1u);
  EXPECT_EQ(page.overflow_cells[0].index, 1u);
  // A small cell that would fit must still wait behind the first one, or it
  // would land on the page ahead of it.
  ASSERT_TRUE(insert_into_cell(page, leaf_cell(51, 4), 2, kU).has_value());
  ASSERT_EQ(page.overflow_cells.size(), 2u);
  EXPECT_EQ(page.overflow_cells[1].index, 2u);
  EXPECT_EQ(page.cell_count(), n);
}

TEST(PageOps, DamagedPagesAreCorrupt) {
  struct Case {
    const char* what;
    std::function<void(PageContent&)> damage;
    std::function<QuernResult<void>(PageContent&)> op;
    std::string message;
  };
  auto free_space = [](PageContent& p) -> QuernResult<void> {
    TRY(compute_free_space(p, kU));
    return {};
  };
  const std::vector<Case> cases = {
      {"freeblock below content", [](PageContent& p) { p.write_u16(5, 4000); p.write_u16(1, 3000); }, free_space,
       "Freeblock pointer precedes cell content area"},
      {"descending freeblocks",
       [](PageContent& p) {
         p.write_u16(5, 4000);
         p.write_u16(1, 4040);
         p.write_u16_no_offset(4040, 4010);
         p.write_u16_no_offset(4042, 8);
       },
       free_space, "Freeblocks list not in ascending order"},
      {"freeblock past the end",
       [](PageContent& p) {
         p.write_u16(5, 4000);
         p.write_u16(1, 4080);
         p.write_u16_no_offset(4080, 0);
         p.write_u16_no_offset(4082, 40);
       },
       free_space, "corrupted page: last freeblock extends last page end"},
      {"freeblock link out of page",
       [](PageContent& p) {
         p.write_u16(5, 4000);
         p.write_u16(1, 4000);
         p.write_u16_no_offset(4000, 65000);
         p.write_u16_no_offset(4002, 4);
       },
       free_space, "Free block beyond usable space"},
      {"too much free space", [](PageContent& p) { p.write_u8(7, 200); }, free_space,
       "corrupted page: free space is greater than usable space"},
      {"short range", [](PageContent&) {}, [](PageContent& p) { return free_cell_range(p, 4000, 3, kU); },
       "Minimum cell size is 4"},
      {"range past the end", [](PageContent&) {}, [](PageContent& p) { return free_cell_range(p, 4093, 4, kU); },
       "Start offset beyond usable space"},
      {"range before content", [](PageContent& p) { p.write_u16(5, 4000); },
       [](PageContent& p) { return free_cell_range(p, 3000, 8, kU); }, "Free block before content area"},
      {"overlapping next block",
       [](PageContent& p) {
         p.write_u16(5, 3900);
         p.write_u16(1, 4000);
         p.write_u16_no_offset(4000, 0);
         p.write_u16_no_offset(4002, 8);
       },
       [](PageContent& p) { return free_cell_range(p, 3996, 8, kU); }, "Invalid block overlap"},
      // A cell count whose pointer array runs past the page: dropping the
      // first cell would move the pointers from beyond the page down.
      {"cell count past the page",
       [](PageContent& p) {
         ASSERT_TRUE(insert_into_cell(p, leaf_cell(1, 10), 0, kU).has_value());
         p.write_u16(3, 0x6C00);
       },
       [](PageContent& p) { return drop_cell(p, 0, kU); }, "Cell pointer array extends beyond the page"},
  };
  for (const Case& c : cases) {
    PageContent page = fresh(PageType::TableLeaf);
    c.damage(page);
    auto r = c.op(page);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind(), QuernError::Corrupt) << c.what;
    EXPECT_EQ(r.error().text(), c.message) << c.what;
  }
}

TEST(PageOps, FillCellPayloadLocalAndOverflow) {
  auto db = testing::open_image(testing::simple_image(1));
  ASSERT_TRUE(db.has_value());
  Pager& pager = *db->pager;

  // Short cells are padded to 4 bytes; a record of the maximum stays whole.
  Bytes out;
  ASSERT_TRUE(fill_cell_payload(PageType::IndexLeaf, std::nullopt, out, Bytes{7}, kU, pager).has_value());
  EXPECT_EQ(out, (Bytes{1, 7, 0, 0}));
  out.clear();
  ASSERT_TRUE(fill_cell_payload(PageType::TableLeaf, 5, out, Bytes(4061, 3), kU, pager).has_value());
  EXPECT_EQ(out.size(), 2u + 1u + 4061u);
  EXPECT_EQ(db->header->lock()->database_size, 1u);

  // One byte more: 489 local bytes, then one overflow page with the rest.
  Bytes record(4062);
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 7);
  out.clear();
  ASSERT_TRUE(fill_cell_payload(PageType::TableLeaf, 5, out, record, kU, pager).has_value());
  ASSERT_EQ(out.size(), 2u + 1u + 489u + 4u);
  EXPECT_EQ(Bytes(out.begin() + 3, out.begin() + 3 + 489), Bytes(record.begin(), record.begin() + 489));
  EXPECT_EQ(testing::get32(&out[3 + 489]), 2u);
  auto page = pager.read_page(2);
  ASSERT_TRUE(page.has_value());
  auto bytes = (*page)->get_contents().as_slice();
  EXPECT_EQ(testing::get32(bytes.data()), 0u);
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 4 + 3573), Bytes(record.begin() + 489, record.end()));

  // A long chain links page to page.
  Bytes big(20000, 9);
  out.clear();
  ASSERT_TRUE(fill_cell_payload(PageType::IndexLeaf, std::nullopt, out, big, kU, pager).has_value());
  std::uint32_t next = testing::get32(&out[out.size() - 4]);
  std::size_t chain = 0;
  while (next != 0) {
    ++chain;
    auto p = pager.read_page(next);
    ASSERT_TRUE(p.has_value());
    next = testing::get32((*p)->get_contents().as_slice().data());
  }
  const std::size_t local = out.size() - 3 - 4;
  EXPECT_EQ(chain, (big.size() - local + kU - 5) / (kU - 4));
}

}  // namespace
}  // namespace quern_core
