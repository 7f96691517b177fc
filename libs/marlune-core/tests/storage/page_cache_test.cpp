/*
 * Checks the recency order, eviction rules and error codes of the page cache, along with the flags
 * and buffer of a single page. The Cache fixture allocates pages from its own pool and inserts
 * them, and keys_mru then reads the order back with the most recent key first. Touching, inserting
 * and evicting all change that order, so an expectation depends on the calls made before it in the
 * same test. References matter too: a page that a test still holds is passed over by eviction.
 */
#include "quern_core/storage/page_cache.hpp"

#include <gtest/gtest.h>

namespace quern_core {
namespace {

using Keys = std::vector<std::size_t>;

struct Cache {
  explicit Cache(std::size_t capacity) : cache(capacity), pool(std::make_shared<BufferPool>(512)) {}
  // Dropping the returned reference leaves the page evictable, while keeping it pins the page in
  // the cache.
  PageRef add(std::size_t n) {
    PageRef p = allocate_page(n, pool, 0);
    EXPECT_TRUE(cache.insert(PageCacheKey{n}, p).has_value()) << n;
    return p;
  }
  DumbLruPageCache cache;
  BufferPoolRef pool;
};

TEST(PageCache, PeekWithTouchMovesToTheFront) {
  Cache c(5);
  c.add(1), c.add(2), c.add(3);
  EXPECT_EQ(c.cache.keys_mru(), (Keys{3, 2, 1}));
  EXPECT_TRUE(c.cache.peek(PageCacheKey{1}, false));
  EXPECT_EQ(c.cache.keys_mru(), (Keys{3, 2, 1}));
  EXPECT_TRUE(c.cache.peek(PageCacheKey{1}, true));
  EXPECT_EQ(c.cache.keys_mru(), (Keys{1, 3, 2}));
  EXPECT_FALSE(c.cache.peek(PageCacheKey{9}, true));
}

TEST(PageCache, InsertingACachedKeyFails) {
  Cache c(5);
  PageRef one = c.add(1);
  c.add(2);
  // The same page under its own key is still refused, but the attempt counts as a use and moves
  // key 1 from the back to the front.
  auto same = c.cache.insert(PageCacheKey{1}, one);
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error(), CacheError::KeyExists);
  EXPECT_EQ(c.cache.keys_mru(), (Keys{1, 2}));
  // Puts key 2 in front again, so that the order checked below shows the second refused insert
  // moving key 1 forward as well.
  c.cache.peek(PageCacheKey{2}, true);
  auto other = c.cache.insert(PageCacheKey{1}, Page::make(1));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), CacheError::KeyExistsContentMismatch);
  EXPECT_EQ(c.cache.keys_mru(), (Keys{1, 2}));
  EXPECT_EQ(c.cache.peek(PageCacheKey{1}, false), one);
  EXPECT_EQ(c.cache.len(), 2u);
}

TEST(PageCache, EvictionSkipsDirtyLockedAndHeldPages) {
  Cache c(4);
  PageRef one = c.add(1);
  c.add(2);
  PageRef three = c.add(3);
  c.add(4);
  one->set_dirty();
  // The order before this is 4, 3, 2, 1 at a capacity of four. Page 1 comes up first but is dirty,
  // so the search goes on to 2.
  c.add(5);  // evicts 2, the least recently used clean page
  EXPECT_EQ(c.cache.keys_mru(), (Keys{5, 4, 3, 1}));
  // A page someone holds stays with its contents: 3 is older than 4, and 4
  // goes.
  c.add(6);
  EXPECT_EQ(c.cache.keys_mru(), (Keys{6, 5, 3, 1}));
  EXPECT_TRUE(three->is_loaded());
  three.reset();

  // With 3, 5 and 6 locked and 1 dirty, none of the four entries can go. Page 3 is no longer held,
  // so the lock alone protects it.
  for (std::size_t k : {3, 5, 6}) c.cache.peek(PageCacheKey{k}, false)->set_locked();
  auto full = c.cache.make_room_for(1);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), CacheError::Full);
  EXPECT_EQ(c.cache.insert(PageCacheKey{7}, Page::make(7)).error(), CacheError::Full);
  EXPECT_EQ(c.cache.len(), 4u);
  EXPECT_EQ(c.cache.make_room_for(5).error(), CacheError::Full);
  // More slots than the capacity can never be freed, so this fails even on an empty cache.
  EXPECT_EQ(DumbLruPageCache(2).make_room_for(3).error(), CacheError::Full);
}

TEST(PageCache, DeleteAndClear) {
  Cache c(5);
  c.add(1);
  PageRef two = c.add(2);
  c.add(3);
  // Deleting a key that is not cached counts as success.
  EXPECT_TRUE(c.cache.delete_(PageCacheKey{42}).has_value());
  two->set_dirty();
  EXPECT_EQ(c.cache.delete_(PageCacheKey{2}).error(), CacheError::Dirty);
  // Clearing stops at the dirty page, second from the head; the head is gone.
  auto r = c.cache.clear();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CacheError::Dirty);
  EXPECT_EQ(c.cache.keys_mru(), (Keys{2, 1}));
  EXPECT_EQ(c.cache.len(), 2u);
  c.cache.unset_dirty_all_pages();
  EXPECT_FALSE(two->is_dirty());
  EXPECT_TRUE(c.cache.clear().has_value());
  EXPECT_EQ(c.cache.len(), 0u);
  // Clearing does not spare a held page as eviction does: the page object survives through this
  // reference, but its contents are gone.
  EXPECT_FALSE(two->contents);
}

TEST(PageCache, ResizeEvictsDownToTheNewCapacity) {
  Cache a(20);
  for (std::size_t i = 1; i <= 20; ++i) a.add(i);
  EXPECT_FALSE(a.cache.resize(10));
  EXPECT_EQ(a.cache.keys_mru(), (Keys{20, 19, 18, 17, 16, 15, 14, 13, 12, 11}));
  for (std::size_t i = 11; i <= 20; ++i) EXPECT_TRUE(a.cache.peek(PageCacheKey{i}, false)) << i;

  Cache b(20);
  for (std::size_t i = 1; i <= 20; ++i) {
    PageRef p = b.add(i);
    if (i > 5) p->set_dirty();
  }
  // True reports that the cache is still above the new capacity. Only pages 1 to 5 are clean, so
  // 20 - 5 = 15 remain where 10 were asked for.
  EXPECT_TRUE(b.cache.resize(10));
  EXPECT_EQ(b.cache.len(), 15u);
}

TEST(PageCache, ReplacingACachedKeyKeepsOneEntry) {
  // A renumbered page cached over a key that is still present: the key's
  // entry must not linger in the recency list, where evicting it would
  // remove the new page by key.
  Cache c(2);
  c.add(1);
  PageRef moved = Page::make(1);
  moved->set_dirty();
  // The last argument permits replacing a present key, which the plain insert refuses.
  ASSERT_TRUE(c.cache._insert(PageCacheKey{1}, moved, true).has_value());
  EXPECT_EQ(c.cache.keys_mru(), (Keys{1}));
  EXPECT_EQ(c.cache.peek(PageCacheKey{1}, false), moved);
  c.add(2);
  c.add(3);  // evicts 2: page 1 is dirty
  EXPECT_EQ(c.cache.peek(PageCacheKey{1}, false), moved);
  // A dirty page would make the clear below stop with an error.
  moved->clear_dirty();
  EXPECT_TRUE(c.cache.clear().has_value());
}

// An ephemeral database's cache: never full, it keeps every page, dirty or
// clean, and evicts none.
TEST(PageCache, AnUnboundedCacheKeepsEveryPage) {
  Cache c(DumbLruPageCache::kUnbounded);
  for (std::size_t i = 1; i <= 5000; ++i) {
    PageRef p = c.add(i);
    // The odd pages stay clean and unheld, so they are the ones that would vanish if this cache
    // evicted at all.
    if (i % 2 == 0) p->set_dirty();
  }
  EXPECT_EQ(c.cache.len(), 5000u);
  EXPECT_TRUE(c.cache.make_room_for(1).has_value());
  for (std::size_t i = 1; i <= 5000; ++i) {
    PageRef p = c.cache.peek(PageCacheKey{i}, false);
    ASSERT_TRUE(p && p->is_loaded()) << i;
  }
  c.cache.unset_dirty_all_pages();
  EXPECT_TRUE(c.cache.clear().has_value());
  EXPECT_EQ(c.cache.len(), 0u);
}

TEST(PageCache, DiagnosticForms) {
  EXPECT_EQ(debug_string(PageCacheKey{5}), "PageCacheKey { pgno: 5 }");
  EXPECT_EQ(CacheError(CacheError::InternalError, "x").debug(), "InternalError(x)");
  EXPECT_EQ(CacheError(CacheError::KeyExistsContentMismatch).debug(), "KeyExistsContentMismatch");
}

TEST(Page, FlagsAndAllocation) {
  auto pool = std::make_shared<BufferPool>(1024);
  PageRef p = allocate_page(7, pool, 0);
  // A freshly allocated page has contents but is not marked up to date.
  EXPECT_EQ(p->flags(), Page::kLoaded);
  EXPECT_EQ(p->get_contents().as_slice().size(), 1024u);
  p->set_dirty();
  p->set_uptodate();
  EXPECT_EQ(p->flags(), Page::kLoaded | Page::kDirty | Page::kUptodate);
  p->clear_dirty();
  p->clear_loaded();
  EXPECT_EQ(p->flags(), Page::kUptodate);
  p->contents.reset();
  EXPECT_EQ(pool->free_count(), 1u);  // the buffer went back to the pool
  EXPECT_THROW(p->get_contents(), InternalFault);
}

}  // namespace
}  // namespace quern_core
