// The pager over an in-memory database image and its write-ahead log.
#include "quern_core/storage/pager.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "storage_fixture.hpp"

namespace quern_core {
namespace {

using testing::Bytes;
using testing::drive;
using testing::get32;
using testing::OpenDb;

OpenDb open_db(std::size_t pages, std::size_t cache = Pager::kDefaultCacheCapacity) {
  auto r = testing::open_image(testing::simple_image(pages), cache);
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(r).value();
}

void begin_write(OpenDb& db) {
  ASSERT_EQ(*db.wal->begin_read_tx(), TxStatus::Ok);
  ASSERT_EQ(*db.wal->begin_write_tx(), TxStatus::Ok);
}

// Changes byte 200 of a page and marks the page dirty, as the B-tree does.
// Changes byte 200 of `page` as the b-tree changes a page.
void modify(Pager& pager, std::size_t page, std::uint8_t value) {
  PageRef p = *pager.read_page(page);
  ASSERT_TRUE(p->is_loaded());
  pager.will_change(p);
  p->get_contents().as_ptr()[200] = value;
  p->set_dirty();
  pager.add_dirty(page);
}

std::uint8_t byte_200(Pager& pager, std::size_t page) {
  PageRef p = *pager.read_page(page);
  return p->get_contents().as_slice()[200];
}

std::uint8_t file_byte(OpenDb& db, std::size_t page, std::size_t pos) {
  BufferRef buf = Buffer::allocate(4096, nullptr);
  EXPECT_TRUE(db.storage->read_page(page, Completion::read(buf, nullptr)).has_value());
  return buf->as_slice()[pos];
}

std::uint32_t file_u32(OpenDb& db, std::size_t page, std::size_t pos) {
  BufferRef buf = Buffer::allocate(4096, nullptr);
  EXPECT_TRUE(db.storage->read_page(page, Completion::read(buf, nullptr)).has_value());
  return get32(buf->as_slice().data() + pos);
}

FlushResult commit(OpenDb& db) {
  auto r = drive([&] { return db.pager->end_tx(); });
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r).value();
}

bool cached(const OpenDb& db, std::size_t page) { return db.pager->page_cache()->write()->peek(PageCacheKey{page}, false) != nullptr; }

TEST(Pager, ReadsFromTheCacheTheLogOrTheFile) {
  OpenDb db = open_db(3);
  ASSERT_EQ(*db.wal->begin_read_tx(), TxStatus::Ok);
  PageRef a = *db.pager->read_page(2);
  EXPECT_EQ(a->flags(), Page::kUptodate | Page::kLoaded);
  EXPECT_EQ(a->get_contents().as_slice()[100], 2);  // the file's copy
  ASSERT_TRUE(db.pager->read_page(3).has_value());
  EXPECT_EQ(*db.pager->read_page(2), a);  // the very object, no new read
  EXPECT_EQ(db.pager->page_cache()->write()->keys_mru().front(), 2u);
  ASSERT_TRUE(db.wal->end_read_tx().has_value());

  // A committed change is read back from the log, never from the file.
  begin_write(db);
  modify(*db.pager, 3, 0x77);
  commit(db);
  ASSERT_EQ(*db.wal->begin_read_tx(), TxStatus::Ok);
  PageRef c = *db.pager->read_page(3);
  EXPECT_TRUE(c->is_uptodate());
  EXPECT_EQ(c->get_contents().as_slice()[200], 0x77);
  EXPECT_EQ(file_byte(db, 3, 200), 0);

  EXPECT_EQ(db.pager->read_page(0).error().text(), "Invalid page number 0");
}

std::size_t cached_pages(const OpenDb& db) { return db.pager->page_cache()->write()->len(); }

// A cache full of changed pages makes room by writing them to the log as
// frames of the transaction, which no reader sees before the commit. A page
// written again takes the place of its own frame: after three rounds over
// 38 pages the log holds each once.
TEST(Pager, ACacheFullOfChangedPagesWritesThemToTheLog) {
  OpenDb db = open_db(40, 10);
  begin_write(db);
  for (std::size_t p = 2; p <= 11; ++p) modify(*db.pager, p, static_cast<std::uint8_t>(p));
  EXPECT_EQ(byte_200(*db.pager, 12), 0);
  EXPECT_EQ(db.pager->pages_spilled(), 10u);
  EXPECT_EQ(db.wal->current_frame_state().frame, 10u);
  EXPECT_EQ(db.wal_shared->max_frame.load(), 0u);
  EXPECT_EQ(cached_pages(db), 10u);
  for (std::uint8_t round = 1; round <= 3; ++round)
    for (std::size_t p = 2; p <= 39; ++p) modify(*db.pager, p, static_cast<std::uint8_t>(round * 50 + p));
  EXPECT_EQ(db.wal->current_frame_state().frame, 38u);
  EXPECT_LE(cached_pages(db), 10u);
  for (std::size_t p = 2; p <= 39; ++p) EXPECT_EQ(byte_200(*db.pager, p), 150 + p) << p;
  EXPECT_EQ(db.wal_shared->max_frame.load(), 0u);
  commit(db);
  EXPECT_EQ(db.wal_shared->max_frame.load(), 38u);
  ASSERT_EQ(*db.wal->begin_read_tx(), TxStatus::Ok);
  for (std::size_t p = 2; p <= 39; ++p) EXPECT_EQ(byte_200(*db.pager, p), 150 + p) << p;
}

// Pages held part-way through a change are never written out: with every
// cached page held, the cache keeps one more beyond its capacity, and makes
// room again once they are let go.
TEST(Pager, HeldPagesStayCachedBeyondTheCapacity) {
  OpenDb db = open_db(30, 10);
  begin_write(db);
  std::vector<PageRef> held;
  for (std::size_t p = 2; p <= 11; ++p) {
    modify(*db.pager, p, 1);
    held.push_back(*db.pager->read_page(p));
  }
  EXPECT_EQ(byte_200(*db.pager, 12), 0);
  EXPECT_EQ(db.pager->pages_spilled(), 0u);
  EXPECT_EQ(cached_pages(db), 11u);
  held.clear();
  EXPECT_EQ(byte_200(*db.pager, 13), 0);
  EXPECT_EQ(db.pager->pages_spilled(), 10u);
  EXPECT_EQ(cached_pages(db), 10u);
  for (std::size_t p = 2; p <= 11; ++p) EXPECT_EQ(byte_200(*db.pager, p), 1) << p;
  commit(db);
}

// A statement that fails after its pages outgrew the cache is undone over
// the earlier work of its transaction, which the log partly holds: pages
// written out since it reached them come back from the frame, or the
// database file, they were read from; a page it added past the end is no
// page any more.
TEST(Pager, AFailedStatementThatOutgrewTheCacheIsUndone) {
  OpenDb db = open_db(40, 10);
  begin_write(db);
  for (std::size_t p = 2; p <= 20; ++p) modify(*db.pager, p, 1);
  const std::uint64_t spilled = db.pager->pages_spilled();
  const std::uint64_t mark = db.pager->begin_statement();
  for (std::size_t p = 2; p <= 39; ++p) modify(*db.pager, p, 2);
  ASSERT_EQ((*db.pager->allocate_page())->id, 41u);
  for (std::size_t p = 2; p <= 39; ++p) modify(*db.pager, p, 3);
  EXPECT_GT(db.pager->pages_spilled(), spilled + 30);
  EXPECT_TRUE(db.pager->rollback_statement(mark));
  EXPECT_EQ(db.header->lock()->database_size, 40u);
  for (std::size_t p = 2; p <= 39; ++p) EXPECT_EQ(byte_200(*db.pager, p), p <= 20 ? 1 : 0) << p;
  commit(db);
  ASSERT_EQ(*db.wal->begin_read_tx(), TxStatus::Ok);
  for (std::size_t p = 2; p <= 39; ++p) EXPECT_EQ(byte_200(*db.pager, p), p <= 20 ? 1 : 0) << p;
  EXPECT_EQ(db.header->lock()->database_size, 40u);
}

TEST(Pager, AllocatesAtTheEndOfTheDatabase) {
  OpenDb db = open_db(5);
  PageRef p = *db.pager->allocate_page();
  EXPECT_EQ(p->id, 6u);
  EXPECT_TRUE(p->is_dirty());
  EXPECT_TRUE(p->is_loaded());
  EXPECT_TRUE(cached(db, 6));
  EXPECT_TRUE(db.pager->dirty_pages().contains(6));
  EXPECT_TRUE(db.pager->dirty_pages().contains(1));
  EXPECT_EQ(db.header->lock()->database_size, 6u);
  EXPECT_EQ(get32(db.pager->read_page(1).value()->get_contents().as_slice().data() + 28), 6u);

  PageRef o = *db.pager->allocate_overflow_page();
  EXPECT_EQ(o->id, 7u);
  EXPECT_EQ(std::count(o->get_contents().as_slice().begin(), o->get_contents().as_slice().end(), 0), 4096);

  BTreePage t = *db.pager->do_allocate_page(PageType::IndexInterior, 0);
  const PageContent& c = t->page->get_contents();
  EXPECT_EQ(*c.page_type(), PageType::IndexInterior);
  EXPECT_EQ(c.cell_count(), 0);
  EXPECT_EQ(c.cell_content_area(), 4096);
  EXPECT_EQ(c.rightmost_pointer(), 0u);
}

TEST(Pager, CreatesBTreeRoots) {
  OpenDb db = open_db(2);
  EXPECT_EQ(drive([&] { return db.pager->btree_create({CreateBTreeFlags::kTable}); })->value(), 3u);
  EXPECT_EQ(drive([&] { return db.pager->btree_create({CreateBTreeFlags::kIndex}); })->value(), 4u);
  EXPECT_EQ(*db.pager->read_page(3).value()->get_contents().page_type(), PageType::TableLeaf);
  EXPECT_EQ(*db.pager->read_page(4).value()->get_contents().page_type(), PageType::IndexLeaf);
  EXPECT_THROW((void)db.pager->btree_create({0}), InternalFault);
  EXPECT_EQ(debug_string(CreateBTreeFlags{2}), "CreateBTreeFlags(2)");
}

TEST(Pager, AutoVacuumKeepsPointerMapPages) {
  for (AutoVacuumMode mode : {AutoVacuumMode::Full, AutoVacuumMode::Incremental}) {
    OpenDb db = open_db(1);
    db.header->lock()->vacuum_mode_largest_root_page = 1;
    db.header->lock()->incremental_vacuum_enabled = mode == AutoVacuumMode::Incremental ? 1 : 0;
    EXPECT_EQ(db.pager->auto_vacuum_mode(), mode);
    // A pooled buffer with old bytes must not leak into the pointer map.
    db.pool->put(Bytes(4096, 0xEE));
    auto root = drive([&] { return db.pager->btree_create({CreateBTreeFlags::kTable}); });
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->value(), 3u);  // page 2 became the first pointer-map page
    EXPECT_EQ(db.header->lock()->database_size, 3u);
    EXPECT_EQ(db.header->lock()->vacuum_mode_largest_root_page, 3u);
    const auto map = db.pager->read_page(2).value()->get_contents().as_slice();
    EXPECT_EQ(Bytes(map.begin(), map.begin() + 10), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::count(map.begin(), map.end(), 0), 4095);

    // With J = 819 the next pointer-map page is 822.
    db.header->lock()->database_size = 821;
    EXPECT_EQ(db.pager->allocate_page().value()->id, 823u);
    EXPECT_TRUE(cached(db, 822));
    EXPECT_TRUE(db.pager->dirty_pages().contains(822));
  }
}

TEST(Pager, PointerMapGeometry) {
  EXPECT_EQ(*get_ptrmap_offset_in_page(5, 2, 4096), 10u);
  EXPECT_EQ(*get_ptrmap_offset_in_page(821, 2, 4096), 5 * 818u);
  EXPECT_EQ(get_ptrmap_offset_in_page(2, 2, 4096).error().text(),
            "Page 2 is not mapped by the data page range [3, 821] of ptrmap page 2");
  EXPECT_EQ(get_ptrmap_offset_in_page(822, 2, 4096).error().text(),
            "Page 822 is not mapped by the data page range [3, 821] of ptrmap page 2");
  EXPECT_THROW((void)get_ptrmap_offset_in_page(5, 2, 256), InternalFault);
  EXPECT_TRUE(is_ptrmap_page(2, 4096));
  EXPECT_TRUE(is_ptrmap_page(1642, 4096));
  EXPECT_FALSE(is_ptrmap_page(1, 4096));
  EXPECT_EQ(ptrmap_page_of(1000, 4096), 822u);

  OpenDb db = open_db(3);
  auto r = db.pager->ptrmap_put(2, PtrmapType::RootPage, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Cannot set ptrmap entry for page 2: it's a header/ptrmap page or invalid.");
}

TEST(Pager, FreedPagesFormTheFreelist) {
  OpenDb db = open_db(5);
  // Page 1 is what the file keeps of the list: its header must name the
  // trunk and count the pages after every free, and be written out.
  const auto page1_says = [&](std::uint32_t trunk_page, std::uint32_t count) {
    const PageRef page1 = *db.pager->read_page(1);
    EXPECT_TRUE(page1->is_dirty());
    EXPECT_EQ(get32(page1->get_contents().as_slice().data() + 32), trunk_page);
    EXPECT_EQ(get32(page1->get_contents().as_slice().data() + 36), count);
  };
  ASSERT_TRUE(db.pager->free_page(nullptr, 3).has_value());
  const PageRef trunk = *db.pager->read_page(3);
  EXPECT_EQ(Bytes(trunk->get_contents().as_slice().begin(), trunk->get_contents().as_slice().begin() + 8), Bytes(8, 0));
  EXPECT_TRUE(trunk->is_dirty());
  EXPECT_FALSE(trunk->is_loaded());
  EXPECT_EQ(db.header->lock()->freelist_trunk_page, 3u);
  EXPECT_EQ(db.header->lock()->freelist_pages, 1u);
  page1_says(3, 1);

  ASSERT_TRUE(db.pager->free_page(*db.pager->read_page(4), 4).has_value());
  EXPECT_EQ(trunk->get_contents().read_u32(4), 1u);
  EXPECT_EQ(trunk->get_contents().read_u32(8), 4u);
  EXPECT_EQ(db.header->lock()->freelist_pages, 2u);
  page1_says(3, 2);

  // A full trunk (1022 leaves on 4096-byte pages): the freed page becomes
  // the new trunk and points to the old one.
  trunk->get_contents().write_u32(4, 1022);
  ASSERT_TRUE(db.pager->free_page(nullptr, 5).has_value());
  EXPECT_EQ(db.header->lock()->freelist_trunk_page, 5u);
  EXPECT_EQ(db.pager->read_page(5).value()->get_contents().read_u32(0), 3u);
  page1_says(5, 3);

  for (std::size_t bad : {0, 1, 6}) {
    auto r = db.pager->free_page(nullptr, bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Invalid page number " + std::to_string(bad) + " for free operation");
  }
  EXPECT_THROW((void)db.pager->free_page(*db.pager->read_page(2), 3), InternalFault);

  // A trunk number beyond the database is damage, not a page to write into.
  OpenDb lying = open_db(3);
  lying.header->lock()->freelist_trunk_page = 9;
  EXPECT_EQ(lying.pager->free_page(nullptr, 2).error().kind(), QuernError::Corrupt);
  EXPECT_EQ(lying.header->lock()->freelist_pages, 0u);
}

// Page 3 a trunk listing pages 4 and 5.
void free_three(OpenDb& db) {
  for (std::size_t p : {3, 4, 5}) ASSERT_TRUE(db.pager->free_page(nullptr, p).has_value());
  ASSERT_EQ(db.pager->read_page(3).value()->get_contents().read_u32(4), 2u);
}

Bytes page_bytes(Pager& pager, std::size_t page) {
  const auto bytes = pager.read_page(page).value()->get_contents().as_slice();
  return Bytes(bytes.begin(), bytes.end());
}

TEST(Pager, AllocationTakesPagesFromTheFreelistFirst) {
  OpenDb db = open_db(6);
  free_three(db);
  const PageRef freed_trunk = *db.pager->read_page(3);
  // Page 1 says what the header does after each page taken: first trunk,
  // free pages and database size.
  const auto page1_says = [&](std::uint32_t trunk, std::uint32_t count, std::uint32_t size) {
    const auto page1 = db.pager->read_page(1).value()->get_contents().as_slice();
    EXPECT_EQ(get32(page1.data() + 32), trunk);
    EXPECT_EQ(get32(page1.data() + 36), count);
    EXPECT_EQ(get32(page1.data() + 28), size);
  };
  // The last leaf of the trunk, then the other, then the trunk itself; the
  // file grows only after them.
  const std::array<std::array<std::uint32_t, 4>, 4> steps = {{{5, 3, 2, 6}, {4, 3, 1, 6}, {3, 0, 0, 6}, {7, 0, 0, 7}}};
  for (const auto& [expected, trunk, count, size] : steps) {
    SCOPED_TRACE(expected);
    PageRef p = *db.pager->allocate_page();
    EXPECT_EQ(p->id, expected);
    EXPECT_EQ(p->flags(), Page::kLoaded | Page::kDirty);
    EXPECT_EQ(*db.pager->read_page(expected), p);
    EXPECT_TRUE(db.pager->dirty_pages().contains(expected));
    page1_says(trunk, count, size);
    p->get_contents().as_ptr()[200] = 0x70;
  }
  EXPECT_EQ(freed_trunk->get_contents().read_u32(4), 0u);  // its leaves were taken first
  // The freed trunk's object is no longer the page's: it stays unloaded and
  // no commit writes it.
  EXPECT_FALSE(freed_trunk->is_loaded());
  EXPECT_FALSE(freed_trunk->is_dirty());
  EXPECT_EQ(page_bytes(*db.pager, 3)[200], 0x70);

  // A second trunk behind an empty first one heads the list once the first
  // is taken.
  OpenDb two = open_db(6);
  for (std::size_t p : {3, 4}) ASSERT_TRUE(two.pager->free_page(nullptr, p).has_value());
  two.pager->read_page(3).value()->get_contents().write_u32(4, 1022);
  ASSERT_TRUE(two.pager->free_page(nullptr, 5).has_value());  // 5 is a trunk pointing to 3
  EXPECT_EQ(two.pager->allocate_page().value()->id, 5u);
  EXPECT_EQ(two.header->lock()->freelist_trunk_page, 3u);
  EXPECT_EQ(two.header->lock()->freelist_pages, 2u);
  // The zero-filled overflow page and the b-tree page of the callers.
  two.pager->read_page(3).value()->get_contents().write_u32(4, 1);
  auto overflow = two.pager->allocate_overflow_page();
  ASSERT_TRUE(overflow.has_value());
  EXPECT_EQ((*overflow)->id, 4u);
  const auto zeros = (*overflow)->get_contents().as_slice();
  EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0), 4096);
  BTreePage root = *two.pager->do_allocate_page(PageType::IndexLeaf, 0);
  EXPECT_EQ(root->page->id, 3u);
  EXPECT_EQ(*root->page->get_contents().page_type(), PageType::IndexLeaf);
  EXPECT_EQ(root->page->get_contents().cell_count(), 0);
}

// A list naming a page that cannot be free is damage: reported, and
// nothing is taken from it.
TEST(Pager, DamagedFreelistsAreReportedNotUsed) {
  struct Case {
    const char* damage;
    std::function<void(OpenDb&)> apply;
    const char* text;
  };
  const auto trunk_word = [](std::size_t pos, std::uint32_t v) {
    return [pos, v](OpenDb& db) { db.pager->read_page(3).value()->get_contents().write_u32(pos, v); };
  };
  const Case cases[] = {
      {"trunk past the end", [](OpenDb& db) { db.header->lock()->freelist_trunk_page = 9; },
       "Invalid freelist trunk page 9"},
      {"trunk page 1", [](OpenDb& db) { db.header->lock()->freelist_trunk_page = 1; }, "Invalid freelist trunk page 1"},
      {"no free pages counted", [](OpenDb& db) { db.header->lock()->freelist_pages = 0; },
       "Freelist trunk page 3 on a freelist the header counts empty"},
      {"too many leaves", trunk_word(4, 1023), "Freelist trunk page 3 lists 1023 leaves"},
      {"leaf page 1", trunk_word(12, 1), "Invalid freelist leaf page 1 on trunk page 3"},
      {"leaf past the end", trunk_word(12, 7), "Invalid freelist leaf page 7 on trunk page 3"},
      {"the trunk as its own leaf", trunk_word(12, 3), "Invalid freelist leaf page 3 on trunk page 3"},
      {"next trunk past the end",
       [](OpenDb& db) {
         auto& c = db.pager->read_page(3).value()->get_contents();
         c.write_u32(4, 0);
         c.write_u32(0, 40);
       },
       "Invalid freelist trunk page 40 after trunk page 3"},
      {"a pointer map as leaf",
       [](OpenDb& db) {
         db.header->lock()->vacuum_mode_largest_root_page = 1;
         db.pager->read_page(3).value()->get_contents().write_u32(12, 2);
       },
       "Invalid freelist leaf page 2 on trunk page 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    OpenDb db = open_db(6);
    free_three(db);
    c.apply(db);
    const DatabaseHeader before = *db.header->lock();
    auto r = db.pager->allocate_page();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), QuernError::Corrupt);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(db.header->lock()->freelist_pages, before.freelist_pages);
    EXPECT_EQ(db.header->lock()->freelist_trunk_page, before.freelist_trunk_page);
    EXPECT_EQ(db.header->lock()->database_size, 6u);
  }
}

// What a failing statement took from the freelist goes back to it: the
// trunk's bytes, the header and page 1 are as before the statement, the
// pages it took read as they did, and the list gives the same pages again.
// The pages freed earlier in the transaction are dirty, so only the
// journal's copies hold them.
TEST(Pager, AFailedStatementPutsTheFreelistBack) {
  OpenDb db = open_db(6);
  begin_write(db);
  modify(*db.pager, 3, 0x33);
  modify(*db.pager, 4, 0x44);
  free_three(db);
  const Bytes trunk = page_bytes(*db.pager, 3);
  const Bytes page1 = page_bytes(*db.pager, 1);

  const std::uint64_t mark = db.pager->begin_statement();
  for (std::size_t expected : {5, 4, 3, 7}) {
    PageRef p = *db.pager->allocate_page();
    ASSERT_EQ(p->id, expected);
    p->get_contents().as_ptr()[200] = 0x99;
  }
  EXPECT_TRUE(db.pager->rollback_statement(mark));
  EXPECT_EQ(db.header->lock()->freelist_trunk_page, 3u);
  EXPECT_EQ(db.header->lock()->freelist_pages, 3u);
  EXPECT_EQ(db.header->lock()->database_size, 6u);
  EXPECT_EQ(page_bytes(*db.pager, 3), trunk);
  EXPECT_EQ(page_bytes(*db.pager, 1), page1);
  EXPECT_EQ(page_bytes(*db.pager, 4)[200], 0x44);

  const std::uint64_t again = db.pager->begin_statement();
  for (std::size_t expected : {5, 4, 3, 7}) EXPECT_EQ(db.pager->allocate_page().value()->id, expected);
  db.pager->end_statement(again);
  commit(db);
}

// Several statements open at once: one is undone alone while the pages
// it reached since it began are its own; a statement that began after it
// and reached nothing meanwhile begins where it began. Once another writer
// reached a page after it began, or another statement opened a savepoint,
// it cannot be undone alone and nothing is undone.
TEST(Pager, StatementsOpenAtOnceAreUndoneAloneOnlyOverTheirOwnPages) {
  OpenDb db = open_db(6);
  begin_write(db);
  modify(*db.pager, 3, 0x30);
  const std::uint64_t first = db.pager->begin_statement();
  modify(*db.pager, 3, 0x31);
  ASSERT_EQ((*db.pager->allocate_page())->id, 7u);
  const std::uint64_t second = db.pager->begin_statement();
  db.pager->set_writer(first);
  modify(*db.pager, 4, 0x41);
  EXPECT_TRUE(db.pager->rollback_statement(first));
  EXPECT_EQ(byte_200(*db.pager, 3), 0x30);
  EXPECT_EQ(byte_200(*db.pager, 4), 0);
  EXPECT_EQ(db.header->lock()->database_size, 6u);
  db.pager->set_writer(second);
  modify(*db.pager, 5, 0x51);
  EXPECT_TRUE(db.pager->rollback_statement(second));
  EXPECT_EQ(db.header->lock()->database_size, 6u);
  EXPECT_EQ(byte_200(*db.pager, 5), 0);

  const std::uint64_t open = db.pager->begin_statement();
  modify(*db.pager, 3, 0x32);
  const std::uint64_t later = db.pager->begin_statement();
  modify(*db.pager, 3, 0x33);
  EXPECT_FALSE(db.pager->rollback_statement(open));
  EXPECT_EQ(byte_200(*db.pager, 3), 0x33);
  EXPECT_TRUE(db.pager->rollback_statement(later));
  EXPECT_EQ(byte_200(*db.pager, 3), 0x32);

  const std::uint64_t own = db.pager->begin_statement();
  ASSERT_TRUE(db.pager->open_savepoint("mine", false, own));
  modify(*db.pager, 4, 0x44);
  const std::uint64_t beside = db.pager->begin_statement();
  ASSERT_TRUE(db.pager->open_savepoint("other", false, beside));
  db.pager->end_statement(beside);
  db.pager->set_writer(own);
  EXPECT_FALSE(db.pager->rollback_statement(own));
  EXPECT_EQ(byte_200(*db.pager, 4), 0x44);
  EXPECT_FALSE(db.pager->statement_open());
  commit(db);
}

// A write left open while many statements run and end beside it: it can no
// longer be undone alone, and notes that no open statement can be undone by
// are not kept, however many statements pass. The newest statement is still
// undone alone.
TEST(Pager, NotesNoOpenStatementNeedsAreNotKept) {
  OpenDb db = open_db(6);
  begin_write(db);
  const std::uint64_t open = db.pager->begin_statement();
  modify(*db.pager, 3, 0x30);
  std::size_t most = 0;
  for (std::uint8_t i = 1; i <= 200; ++i) {
    const std::uint64_t beside = db.pager->begin_statement();
    modify(*db.pager, 3 + i % 3, i);
    modify(*db.pager, 4, i);
    most = std::max(most, db.pager->statement_notes());
    db.pager->end_statement(beside);
  }
  EXPECT_LE(most, 2u);
  EXPECT_EQ(db.pager->statement_notes(), 0u);
  const std::uint64_t last = db.pager->begin_statement();
  modify(*db.pager, 5, 0x55);
  modify(*db.pager, 4, 0x44);
  EXPECT_TRUE(db.pager->rollback_statement(last));
  EXPECT_EQ(byte_200(*db.pager, 5), 200);
  EXPECT_EQ(byte_200(*db.pager, 4), 200);
  db.pager->set_writer(open);
  EXPECT_FALSE(db.pager->rollback_statement(open));
  commit(db);
}

// The journal notes what an undo needs and no more: pages a statement only
// reads cost no note, a page it changes one, however often it changes it.
TEST(Pager, OnlyThePagesAStatementChangesAreNoted) {
  OpenDb db = open_db(12);
  begin_write(db);
  for (std::size_t p = 2; p <= 4; ++p) modify(*db.pager, p, 1);
  const std::uint64_t mark = db.pager->begin_statement();
  for (std::size_t p = 1; p <= 11; ++p) EXPECT_EQ(byte_200(*db.pager, p), p >= 2 && p <= 4 ? 1 : 0) << p;
  EXPECT_EQ(db.pager->statement_notes(), 0u);
  for (std::uint8_t v = 2; v <= 5; ++v) {
    modify(*db.pager, 3, v);
    modify(*db.pager, 9, v);
  }
  EXPECT_EQ(db.pager->statement_notes(), 2u);
  EXPECT_TRUE(db.pager->rollback_statement(mark));
  EXPECT_EQ(byte_200(*db.pager, 3), 1);
  EXPECT_EQ(byte_200(*db.pager, 9), 0);
  commit(db);
}

TEST(Pager, CommitAppendsDirtyPagesAndSyncsTheLog) {
  for (std::uint8_t sync : {1, 0}) {
    OpenDb db = open_db(5);
    db.pager->set_synchronous(sync);
    begin_write(db);
    for (std::size_t p : {2, 3, 4}) modify(*db.pager, p, static_cast<std::uint8_t>(p));
    auto first = db.pager->end_tx();
    ASSERT_TRUE(first.has_value() && first->is_pending());
    // The frames are the transaction's own until they are synced.
    EXPECT_EQ(db.wal->current_frame_state().frame, 3u);
    EXPECT_EQ(db.wal_shared->max_frame.load(), 0u);
    EXPECT_TRUE(db.pager->dirty_pages().empty());
    EXPECT_EQ(db.pager->page_cache()->write()->len(), 0u);
    if (sync) {
      EXPECT_TRUE(db.pager->end_tx()->is_pending());  // the log sync in flight
    }
    auto done = db.pager->end_tx();
    ASSERT_TRUE(done.has_value() && done->is_done());
    EXPECT_EQ(done->value().kind, FlushResult::WalWritten);
    EXPECT_EQ(db.wal_shared->max_frame.load(), 3u);
    EXPECT_EQ(db.pager->flush_state(), FlushState::Start);
    // Both log transactions have ended.
    EXPECT_EQ(db.wal_shared->write_lock.lock_state(), 0u);
    EXPECT_EQ(db.wal_shared->read_locks[0].lock_state(), 0u);
    EXPECT_EQ(file_byte(db, 2, 200), 0);  // the file is untouched
  }
}

TEST(Pager, CommitWithNothingToWriteStillEndsTheTransactions) {
  OpenDb db = open_db(2);
  begin_write(db);
  commit(db);
  EXPECT_EQ(db.wal_shared->max_frame.load(), 0u);
  EXPECT_EQ(db.wal_shared->write_lock.lock_state(), 0u);
}

TEST(Pager, ACommitPastTheThresholdCheckpoints) {
  OpenDb db = open_db(2);
  begin_write(db);
  for (int i = 0; i < 998; ++i) db.pager->allocate_page().value()->get_contents().as_ptr()[200] = 0x5A;
  EXPECT_EQ(commit(db).kind, FlushResult::WalWritten);  // 998 pages and page 1
  EXPECT_EQ(db.wal_shared->max_frame.load(), 999u);

  begin_write(db);
  modify(*db.pager, 2, 0x11);
  const std::uint32_t salt = db.wal_shared->wal_header->lock()->salt_1;
  const FlushResult r = commit(db);
  ASSERT_EQ(r.kind, FlushResult::Checkpointed);
  // A lone writer's snapshot holds its own commit: every frame is copied,
  // this commit's included, and the log starts again with new salts.
  EXPECT_EQ(r.checkpoint.num_wal_frames, 1000u);
  EXPECT_EQ(r.checkpoint.num_checkpointed_frames, 1000u);
  EXPECT_EQ(file_byte(db, 500, 200), 0x5A);
  EXPECT_EQ(file_byte(db, 1, 30) * 256 + file_byte(db, 1, 31), 1000);  // the database size
  EXPECT_EQ(file_byte(db, 2, 200), 0x11);
  EXPECT_EQ(db.wal_shared->max_frame.load(), 0u);
  EXPECT_EQ(db.wal_shared->nbackfills.load(), 0u);
  EXPECT_EQ(db.wal_shared->wal_header->lock()->salt_1, salt + 1);
  EXPECT_EQ(db.pager->checkpoint_state(), PagerCheckpointState::Checkpoint);
  EXPECT_EQ(db.wal_shared->write_lock.lock_state(), 0u);

  // The next commit is frame 1 of the new log, read back from it.
  begin_write(db);
  modify(*db.pager, 3, 0x22);
  EXPECT_EQ(commit(db).kind, FlushResult::WalWritten);
  EXPECT_GE(db.wal_shared->max_frame.load(), 1u);
  EXPECT_LE(db.wal_shared->max_frame.load(), 2u);
  EXPECT_EQ(file_byte(db, 3, 200), 0x5A);  // the file keeps the copy of the first commit
  ASSERT_EQ(*db.wal->begin_read_tx(), TxStatus::Ok);
  EXPECT_EQ(byte_200(*db.pager, 3), 0x22);
  ASSERT_EQ(*db.wal->end_read_tx(), TxStatus::Ok);

  // Shutting down copies the rest and empties the log.
  ASSERT_TRUE(db.pager->checkpoint_shutdown().has_value());
  EXPECT_EQ(file_byte(db, 3, 200), 0x22);
  EXPECT_EQ(*db.wal_shared->file->size(), 512u);
  EXPECT_EQ(db.wal_shared->max_frame.load(), 0u);
}

TEST(Pager, ExplicitCheckpointEvictsCopiedPages) {
  OpenDb db = open_db(4);
  begin_write(db);
  modify(*db.pager, 2, 1);
  modify(*db.pager, 3, 1);
  commit(db);
  ASSERT_EQ(*db.wal->begin_read_tx(), TxStatus::Ok);
  byte_200(*db.pager, 2);
  byte_200(*db.pager, 3);
  byte_200(*db.pager, 4);
  ASSERT_TRUE(db.wal->end_read_tx().has_value());
  auto r = db.pager->wal_checkpoint_mode(CheckpointMode::Full);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->num_checkpointed_frames, 2u);
  EXPECT_FALSE(cached(db, 2));
  EXPECT_FALSE(cached(db, 3));
  EXPECT_TRUE(cached(db, 4));
  EXPECT_EQ(file_byte(db, 3, 200), 1);
}

// A database of 10 pages in an image that holds two more pages of 0x5A
// bytes behind them, as a file written elsewhere may.
OpenDb open_longer_than_its_header() {
  Bytes image = testing::simple_image(10);
  image.resize(image.size() + 2 * 4096, 0x5A);
  return testing::open_image(image).value();
}

// A checkpoint copies into the database file the pages the header of the
// commit it copies counts, and leaves the file holding exactly those: a
// page that a failed statement added and wrote to the log before the undo
// shortened the database again is no page of it, and pages past the count
// that the file held before (an image longer than its header says) go.
TEST(Pager, ACheckpointLeavesTheFileHoldingThePagesTheHeaderCounts) {
  OpenDb db = open_longer_than_its_header();
  begin_write(db);
  modify(*db.pager, 3, 7);
  const std::uint64_t mark = db.pager->begin_statement();
  PageRef added = *db.pager->allocate_page();
  ASSERT_EQ(added->id, 11u);
  added->get_contents().as_ptr()[200] = 0x11;
  added.reset();
  // The statement's own savepoint writes its pages, the new one included.
  const std::uint64_t statement = *db.pager->open_savepoint("_stmt", false, mark, true);
  EXPECT_TRUE(db.wal->own_frame(11, 0).has_value());
  EXPECT_TRUE(db.pager->rollback_statement(mark));
  db.pager->drop_savepoint(statement);
  EXPECT_EQ(db.header->lock()->database_size, 10u);
  commit(db);

  for (const CheckpointMode mode : {CheckpointMode::Passive, CheckpointMode::Truncate}) {
    auto r = db.pager->wal_checkpoint_mode(mode);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::count(r->checkpointed_pages.begin(), r->checkpointed_pages.end(), 11u), 0);
    EXPECT_EQ(*db.file->size(), 10u * 4096);
    EXPECT_EQ(file_u32(db, 1, 28), 10u);
  }
  EXPECT_EQ(file_byte(db, 3, 200), 7);
  ASSERT_EQ(*db.wal->begin_read_tx(), TxStatus::Ok);
  EXPECT_EQ(byte_200(*db.pager, 3), 7);
  ASSERT_TRUE(db.wal->end_read_tx().has_value());

  // Pages the database counts again are copied once a commit holds them.
  begin_write(db);
  PageRef again = *db.pager->allocate_page();
  ASSERT_EQ(again->id, 11u);
  again->get_contents().as_ptr()[200] = 0x22;
  again.reset();
  commit(db);
  ASSERT_TRUE(db.pager->wal_checkpoint_mode(CheckpointMode::Passive).has_value());
  EXPECT_EQ(*db.file->size(), 11u * 4096);
  EXPECT_EQ(file_byte(db, 11, 200), 0x22);
}

// A count the checkpoint reads from the database file rather than from a
// commit in the log is not this engine's to act on: a file written
// elsewhere whose header count is stale keeps the pages behind it.
TEST(Pager, ACheckpointKeepsPagesBehindACountNoCommitWrote) {
  OpenDb db = open_longer_than_its_header();
  begin_write(db);
  modify(*db.pager, 3, 7);
  commit(db);
  ASSERT_TRUE(db.pager->wal_checkpoint_mode(CheckpointMode::Passive).has_value());
  EXPECT_EQ(file_byte(db, 3, 200), 7);
  EXPECT_EQ(*db.file->size(), 12u * 4096);
  EXPECT_EQ(file_byte(db, 12, 200), 0x5A);
}

TEST(Pager, SavepointsWriteToTheLogAndRollBack) {
  OpenDb db = open_db(7);
  begin_write(db);
  ASSERT_TRUE(db.pager->open_savepoint("a", true).has_value());
  modify(*db.pager, 5, 0x55);
  ASSERT_TRUE(db.pager->open_savepoint("b", false).has_value());
  // Page 5 became a frame of the transaction, which no reader sees.
  EXPECT_EQ(db.wal->current_frame_state().frame, 1u);
  EXPECT_EQ(db.wal_shared->max_frame.load(), 0u);
  EXPECT_TRUE(db.pager->dirty_pages().empty());
  EXPECT_EQ(byte_200(*db.pager, 5), 0x55);
  modify(*db.pager, 6, 0x66);

  ASSERT_TRUE(db.pager->rollback_to_savepoint("A").has_value());
  EXPECT_EQ(db.wal->current_frame_state().frame, 0u);
  EXPECT_TRUE(db.wal_shared->frame_cache->lock()->empty());
  ASSERT_EQ(db.pager->savepoints().size(), 1u);
  EXPECT_EQ(db.pager->savepoints()[0].name, "a");
  EXPECT_EQ(byte_200(*db.pager, 5), 0);
  EXPECT_EQ(byte_200(*db.pager, 6), 0);
  EXPECT_EQ(*db.pager->release_savepoint("a"), true);
  EXPECT_TRUE(db.pager->savepoints().empty());
}

// Each statement's savepoint writes the pages the statements before it
// changed; a page's frame is written over unless a savepoint still open, or
// a note of an open statement, needs it.
TEST(Pager, SavepointsAndNotesKeepTheFramesTheyNeed) {
  OpenDb db = open_db(10);
  begin_write(db);
  for (std::uint8_t i = 1; i <= 50; ++i) {
    const std::uint64_t statement = *db.pager->open_savepoint("_stmt", false, 0, true);
    modify(*db.pager, 3, i);
    EXPECT_FALSE(db.pager->release_statement_savepoint(statement));
  }
  ASSERT_TRUE(db.pager->open_savepoint("a", false).has_value());
  EXPECT_EQ(db.wal->current_frame_state().frame, 1u);
  for (std::uint8_t i = 51; i <= 60; ++i) {
    const std::uint64_t statement = *db.pager->open_savepoint("_stmt", false, 0, true);
    modify(*db.pager, 3, i);
    modify(*db.pager, 4, i);
    EXPECT_FALSE(db.pager->release_statement_savepoint(statement));
  }
  // Past a's frame each page has one frame more.
  EXPECT_EQ(db.wal->current_frame_state().frame, 3u);
  ASSERT_TRUE(db.pager->rollback_to_savepoint("a").has_value());
  EXPECT_EQ(byte_200(*db.pager, 3), 50);
  EXPECT_EQ(byte_200(*db.pager, 4), 0);
  ASSERT_EQ(*db.pager->release_savepoint("a"), false);

  // The statement noted page 3 as frame 1 holds it: that frame stays while
  // the page is written again and again, and gives the page back.
  const std::uint64_t mark = db.pager->begin_statement();
  for (std::uint8_t i = 61; i <= 70; ++i) {
    modify(*db.pager, 3, i);
    const std::uint64_t statement = *db.pager->open_savepoint("_stmt", false, mark, true);
    EXPECT_FALSE(db.pager->release_statement_savepoint(statement));
  }
  EXPECT_EQ(db.wal->current_frame_state().frame, 2u);
  EXPECT_TRUE(db.pager->rollback_statement(mark));
  EXPECT_EQ(byte_200(*db.pager, 3), 50);
  commit(db);
  ASSERT_EQ(*db.wal->begin_read_tx(), TxStatus::Ok);
  EXPECT_EQ(byte_200(*db.pager, 3), 50);
}

// One savepoint after another, each around statements whose savepoints
// write the pages the statement before changed, as nested atomic blocks of
// an application run them: a released savepoint's frames make way for the
// next one's, so the log holds each page at most twice (once more while a
// savepoint is open and its pages are written past its frame), however
// many savepoints the transaction opened, and the commit holds each once.
TEST(Pager, ReleasedSavepointsLeaveTheLogNoLongerThanTheirPages) {
  constexpr std::size_t kPages = 20;
  for (const int savepoints : {4, 40, 160}) {
    SCOPED_TRACE(savepoints);
    OpenDb db = open_db(kPages + 10);
    begin_write(db);
    std::uint64_t largest = 0;
    for (int k = 1; k <= savepoints; ++k) {
      ASSERT_TRUE(db.pager->open_savepoint("s", false).has_value());
      for (std::size_t p = 2; p < 2 + kPages; ++p) {
        const std::uint64_t statement = *db.pager->open_savepoint("_stmt", false, 0, true);
        modify(*db.pager, p, static_cast<std::uint8_t>(k));
        EXPECT_FALSE(db.pager->release_statement_savepoint(statement));
        largest = std::max(largest, db.wal->current_frame_state().frame);
      }
      ASSERT_EQ(*db.pager->release_savepoint("s"), false);
    }
    EXPECT_LE(largest, 2 * kPages);
    EXPECT_GT(db.pager->frames_reclaimed(), 0u);
    commit(db);
    EXPECT_EQ(db.wal_shared->max_frame.load(), kPages);
    ASSERT_EQ(*db.wal->begin_read_tx(), TxStatus::Ok);
    for (std::size_t p = 2; p < 2 + kPages; ++p) EXPECT_EQ(byte_200(*db.pager, p), savepoints % 256) << p;
    EXPECT_EQ(byte_200(*db.pager, 2 + kPages), 0);
  }
}

// Frames dropped after a release keep what savepoints still open roll back
// to and what an open statement noted: inner savepoints come and go over
// pages an outer one holds in the log, then ROLLBACK TO the outer one and a
// failed statement give back exactly what they must.
TEST(Pager, DroppedFramesKeepWhatOpenSavepointsAndNotesNeed) {
  OpenDb db = open_db(20);
  begin_write(db);
  for (std::size_t p = 2; p <= 6; ++p) modify(*db.pager, p, 1);
  ASSERT_TRUE(db.pager->open_savepoint("a", false).has_value());
  EXPECT_EQ(db.wal->current_frame_state().frame, 5u);
  const auto inner_rounds = [&](std::uint8_t from, std::uint8_t to) {
    for (std::uint8_t k = from; k <= to; ++k) {
      ASSERT_TRUE(db.pager->open_savepoint("s", false).has_value());
      for (std::size_t p = 2; p <= 6; ++p) {
        const std::uint64_t statement = *db.pager->open_savepoint("_stmt", false, 0, true);
        modify(*db.pager, p, k);
        EXPECT_FALSE(db.pager->release_statement_savepoint(statement));
      }
      ASSERT_EQ(*db.pager->release_savepoint("s"), false);
    }
  };
  inner_rounds(2, 30);
  // a's five frames, the pages written since, and the newest savepoint's.
  EXPECT_LE(db.wal->current_frame_state().frame, 15u);
  EXPECT_GT(db.pager->frames_reclaimed(), 0u);
  for (std::size_t p = 2; p <= 6; ++p) EXPECT_EQ(byte_200(*db.pager, p), 30) << p;
  ASSERT_TRUE(db.pager->rollback_to_savepoint("a").has_value());
  for (std::size_t p = 2; p <= 6; ++p) EXPECT_EQ(byte_200(*db.pager, p), 1) << p;

  // A statement notes the pages as the log holds them; savepoints released
  // under it drop no frame it may still need.
  inner_rounds(31, 33);
  const std::uint64_t mark = db.pager->begin_statement();
  for (std::size_t p = 2; p <= 6; ++p) modify(*db.pager, p, 40);
  const std::uint64_t statement = *db.pager->open_savepoint("_stmt", false, mark, true);
  for (std::size_t p = 2; p <= 6; ++p) modify(*db.pager, p, 41);
  EXPECT_FALSE(db.pager->release_statement_savepoint(statement));
  ASSERT_TRUE(db.pager->open_savepoint("t", false, mark).has_value());
  for (std::size_t p = 2; p <= 6; ++p) modify(*db.pager, p, 42);
  ASSERT_EQ(*db.pager->release_savepoint("t"), false);
  ASSERT_TRUE(db.pager->open_savepoint("u", false, mark).has_value());
  EXPECT_TRUE(db.pager->rollback_statement(mark));
  for (std::size_t p = 2; p <= 6; ++p) EXPECT_EQ(byte_200(*db.pager, p), 33) << p;
  ASSERT_EQ(*db.pager->release_savepoint("u"), false);
  ASSERT_EQ(*db.pager->release_savepoint("a"), false);
  commit(db);
  EXPECT_EQ(db.wal_shared->max_frame.load(), 5u);
  ASSERT_EQ(*db.wal->begin_read_tx(), TxStatus::Ok);
  for (std::size_t p = 2; p <= 7; ++p) EXPECT_EQ(byte_200(*db.pager, p), p <= 6 ? 33 : 0) << p;
}

TEST(Pager, SavepointNames) {
  OpenDb db = open_db(2);
  ASSERT_TRUE(db.pager->open_savepoint("Sp1", false).has_value());
  EXPECT_EQ(*db.pager->release_savepoint("sp1"), false);
  ASSERT_TRUE(db.pager->open_savepoint("x", true).has_value());
  ASSERT_TRUE(db.pager->open_savepoint("y", false).has_value());
  ASSERT_TRUE(db.pager->open_savepoint("x", false).has_value());
  EXPECT_EQ(*db.pager->release_savepoint("X"), false);  // the newer x
  EXPECT_EQ(db.pager->savepoints().size(), 2u);
  for (auto r : {db.pager->release_savepoint("xx").error(), db.pager->rollback_to_savepoint("z").error()}) {
    EXPECT_EQ(r.kind(), QuernError::ParseError);
  }
  EXPECT_EQ(db.pager->release_savepoint("zz").error().message(), "Parse error: no such savepoint: zz");
  EXPECT_EQ(db.pager->savepoints().size(), 2u);
}

// Statement savepoints are found by their numbers only: two of them bear
// the user's names, none is found by a name, and releasing one leaves the
// savepoints opened after it. Rolling back to one takes the newer ones.
TEST(Pager, StatementSavepointsAreTheirStatementsOwn) {
  OpenDb db = open_db(7);
  begin_write(db);
  const std::uint64_t first = *db.pager->open_savepoint("_stmt", true, 0, true);
  modify(*db.pager, 3, 0x33);
  const std::uint64_t second = *db.pager->open_savepoint("_stmt", false, 0, true);
  ASSERT_TRUE(db.pager->open_savepoint("_stmt", false).has_value());
  const std::uint64_t user = *db.pager->savepoint_id("_STMT");
  EXPECT_LT(first, second);
  EXPECT_LT(second, user);
  EXPECT_EQ(db.pager->last_savepoint_id(), user);
  EXPECT_TRUE(db.pager->release_statement_savepoint(first));
  EXPECT_FALSE(db.pager->release_statement_savepoint(first));
  ASSERT_EQ(db.pager->savepoints().size(), 2u);
  EXPECT_EQ(db.pager->savepoints()[1].id, user);
  EXPECT_EQ(*db.pager->release_savepoint("_stmt"), false);
  EXPECT_EQ(db.pager->release_savepoint("_stmt").error().message(), "Parse error: no such savepoint: _stmt");

  const std::uint64_t outer = *db.pager->open_savepoint("s", false);
  modify(*db.pager, 4, 0x44);
  const std::uint64_t third = *db.pager->open_savepoint("_stmt", false, 0, true);
  modify(*db.pager, 5, 0x55);
  ASSERT_TRUE(db.pager->open_savepoint("t", false).has_value());
  modify(*db.pager, 6, 0x66);
  ASSERT_TRUE(db.pager->rollback_to_statement_savepoint(third, 0).has_value());
  EXPECT_EQ(byte_200(*db.pager, 4), 0x44);
  EXPECT_EQ(byte_200(*db.pager, 5), 0);
  EXPECT_EQ(byte_200(*db.pager, 6), 0);
  ASSERT_EQ(db.pager->savepoints().size(), 3u);
  EXPECT_EQ(db.pager->savepoints()[1].id, outer);
  db.pager->drop_savepoint(third);
  EXPECT_FALSE(db.pager->take_over_transaction());
  EXPECT_EQ(db.pager->savepoint_id("s"), std::optional<std::uint64_t>(outer));
  EXPECT_FALSE(db.pager->savepoint_id("t").has_value());
  commit(db);
}

// A page a writer holds from an earlier read and changes after another
// writer reached it: the other one can no longer be undone alone.
TEST(Pager, AChangeToAHeldPageIsTheChangingWritersToo) {
  OpenDb db = open_db(6);
  begin_write(db);
  const std::uint64_t holder = db.pager->begin_statement();
  PageRef held = *db.pager->read_page(3);
  ASSERT_TRUE(held->is_loaded());
  const std::uint64_t reader = db.pager->begin_statement();
  EXPECT_EQ(byte_200(*db.pager, 3), 0);
  db.pager->set_writer(holder);
  db.pager->will_change(held);
  held->get_contents().as_ptr()[200] = 0x31;
  held->set_dirty();
  db.pager->add_dirty(3);
  EXPECT_FALSE(db.pager->rollback_statement(reader));
  EXPECT_EQ(byte_200(*db.pager, 3), 0x31);
  db.pager->end_statement(holder);
  commit(db);
}

TEST(Pager, RollbackOfAnUnfinishedCommit) {
  OpenDb db = open_db(4);
  begin_write(db);
  modify(*db.pager, 2, 9);
  EXPECT_TRUE(db.pager->cacheflush()->is_pending());
  EXPECT_TRUE(db.pager->cacheflush()->is_pending());
  EXPECT_EQ(db.pager->flush_state(), FlushState::SyncWal);
  EXPECT_EQ(db.wal->current_frame_state().frame, 1u);
  db.pager->rollback();
  EXPECT_EQ(db.pager->flush_state(), FlushState::Start);
  EXPECT_EQ(db.wal->current_frame_state().frame, 0u);
  EXPECT_TRUE(db.wal_shared->frame_cache->lock()->empty());
  EXPECT_EQ(db.wal_shared->max_frame.load(), 0u);
  EXPECT_EQ(byte_200(*db.pager, 2), 0);
}

TEST(Pager, CacheSizeChangeKeepsTheMostRecentPages) {
  OpenDb db = open_db(30);
  ASSERT_EQ(*db.wal->begin_read_tx(), TxStatus::Ok);
  for (std::size_t p = 1; p <= 30; ++p) byte_200(*db.pager, p);
  EXPECT_EQ(*db.pager->change_page_cache_size(10), false);
  const auto keys = db.pager->page_cache()->write()->keys_mru();
  EXPECT_EQ(keys, (std::vector<std::size_t>{30, 29, 28, 27, 26, 25, 24, 23, 22, 21}));
}

TEST(Pager, RefreshesTheHeaderFromTheLog) {
  OpenDb db = open_db(2);
  begin_write(db);
  ASSERT_TRUE(db.pager->allocate_page().has_value());
  commit(db);
  // A second connection of the same database.
  auto pool = std::make_shared<BufferPool>(4096);
  auto wal = std::make_shared<WalFile>(db.io, 4096, db.wal_shared, pool);
  auto header = std::make_shared<SpinLock<DatabaseHeader>>();
  auto pager = Pager::finish_open(header, db.storage, wal, db.io, make_page_cache(2000), pool);
  EXPECT_EQ(header->lock()->database_size, 1u);
  ASSERT_TRUE(pager->refresh_header_from_wal().has_value());
  EXPECT_EQ(header->lock()->database_size, 3u);
  EXPECT_EQ(pager->page_cache()->write()->len(), 0u);
  EXPECT_EQ(db.wal_shared->read_locks[wal->read_lock_index()].lock_state(), 0u);
}

TEST(Pager, ImagesThatAreNoDatabase) {
  struct Case {
    const char* what;
    Bytes image;
    QuernError::Kind kind;
  };
  Bytes bad_magic = testing::simple_image(2);
  bad_magic[0] = 'X';
  Bytes bad_size = testing::simple_image(2);
  testing::put16(&bad_size[16], 1000);
  Bytes zero_size = testing::simple_image(2);
  testing::put16(&zero_size[16], 0);
  Bytes reserved = testing::simple_image(2);
  testing::put16(&reserved[16], 512);
  reserved[20] = 200;
  const Case cases[] = {
      {"empty", Bytes{}, QuernError::NotADB},
      {"shorter than a header", Bytes(50, 0), QuernError::NotADB},
      {"magic", bad_magic, QuernError::NotADB},
      {"page size 1000", bad_size, QuernError::NotADB},
      {"page size 0", zero_size, QuernError::NotADB},
      {"too many reserved bytes", reserved, QuernError::Corrupt},
  };
  for (const Case& c : cases) {
    auto r = testing::open_image(c.image);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what;
  }
}

TEST(Pager, ALyingPageCountReadsAsDamage) {
  // The header says 5 pages; the image holds 2.
  Bytes img = testing::simple_image(2);
  testing::put32(&img[28], 5);
  OpenDb db = *testing::open_image(img);
  ASSERT_EQ(*db.wal->begin_read_tx(), TxStatus::Ok);
  byte_200(*db.pager, 2);  // leaves a used buffer in the pool after eviction
  db.pager->clear_page_cache();
  PageRef p = *db.pager->read_page(4);
  EXPECT_EQ(p->get_contents().page_type().error().message(), "Corrupt database: Invalid page type: 0");
}

}  // namespace
}  // namespace quern_core
