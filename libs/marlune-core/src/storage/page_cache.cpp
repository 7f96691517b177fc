/*
 * Keeps pages in a hash table by page number and, through the same Entry objects, in a list
 * ordered by use, with head_ the most recent and tail_ the least. Insertions and touching lookups
 * move an entry to the front, and room is made by walking from the tail. The cache owns its
 * entries but shares the pages by reference, so a page can outlive its entry. An entry is removed
 * by detaching it from the list, taking its key out of the table and only then freeing it.
 */
#include "quern_core/storage/page_cache.hpp"

#include <limits>

#include "quern_core/storage/diagnostics.hpp"

namespace quern_core {

// Sets the flag alone. The pager's set of dirty page numbers is separate, so its callers pair this
// with add_dirty.
void Page::set_dirty() {
  QUERN_DIAG(Trace, "set_dirty(page=", id, ")");
  set(kDirty);
}

void Page::clear_dirty() {
  QUERN_DIAG(Trace, "clear_dirty(page=", id, ")");
  clear(kDirty);
}

void Page::clear_loaded() {
  QUERN_DIAG(Trace, "clear loaded ", id);
  clear(kLoaded);
}

PageContent& Page::get_contents() {
  // Contents are empty again once detach has cleaned the page, so a holder of an evicted page's
  // reference ends here.
  if (!contents) throw InternalFault("page " + std::to_string(id) + " has no contents");
  return *contents;
}

const PageContent& Page::get_contents() const {
  if (!contents) throw InternalFault("page " + std::to_string(id) + " has no contents");
  return *contents;
}

// The page counts as loaded without any read. Its pooled buffer is not zeroed here, so a caller
// that needs blank bytes must fill them.
PageRef allocate_page(std::size_t page_id, const BufferPoolRef& pool, std::size_t offset) {
  PageRef page = Page::make(page_id);
  page->set_loaded();
  page->contents.emplace(offset, pool_buffer(pool));
  return page;
}

std::string debug_string(const PageCacheKey& key) {
  return "PageCacheKey { pgno: " + std::to_string(key.pgno) + " }";
}

std::string CacheError::debug() const {
  switch (kind_) {
    case InternalError: return "InternalError(" + text_ + ")";
    case Locked: return "Locked";
    case Dirty: return "Dirty";
    case ActiveRefs: return "ActiveRefs";
    case Full: return "Full";
    case KeyExists: return "KeyExists";
    case KeyExistsContentMismatch: return "KeyExistsContentMismatch";
  }
  return "InternalError";
}

// The map starts small and doubles its buckets as entries come: a cache
// that holds a few pages (an ephemeral table's) costs no more to make and
// drop than they do.
DumbLruPageCache::DumbLruPageCache(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) throw InternalFault("page cache capacity must be at least 1");
  buckets_.resize(kInitialBuckets);
}

DumbLruPageCache::~DumbLruPageCache() {
  for (Entry* e = head_; e != nullptr;) {
    Entry* next = e->next;
    delete e;
    e = next;
  }
}

DumbLruPageCache::Entry* DumbLruPageCache::map_get(PageCacheKey key) const {
  for (const Node& n : buckets_[key.pgno % buckets_.size()])
    if (n.key == key) return n.value;
  return nullptr;
}

DumbLruPageCache::Entry* DumbLruPageCache::map_insert(PageCacheKey key, Entry* value) {
  auto& bucket = buckets_[key.pgno % buckets_.size()];
  for (Node& n : bucket) {
    if (n.key == key) return std::exchange(n.value, value);
  }
  bucket.push_back(Node{key, value});
  // Growing replaces buckets_ and leaves the bucket reference dangling, so it comes last. With 8
  // buckets, the ninth entry makes 16.
  if (++map_size_ > buckets_.size()) rehash(2 * buckets_.size());
  return nullptr;
}

void DumbLruPageCache::rehash(std::size_t bucket_count) {
  std::vector<std::vector<Node>> buckets(bucket_count);
  // Only the nodes are redistributed; the Entry objects stay where they are, so the recency list
  // needs no repair.
  for (auto& bucket : buckets_)
    for (Node& n : bucket) buckets[n.key.pgno % bucket_count].push_back(n);
  buckets_ = std::move(buckets);
}

void DumbLruPageCache::map_remove(PageCacheKey key) {
  auto& bucket = buckets_[key.pgno % buckets_.size()];
  for (auto it = bucket.begin(); it != bucket.end(); ++it) {
    if (it->key == key) {
      bucket.erase(it);
      --map_size_;
      return;
    }
  }
}

void DumbLruPageCache::unlink(Entry* e) {
  if (e->prev) e->prev->next = e->next;
  else if (head_ == e) head_ = e->next;
  if (e->next) e->next->prev = e->prev;
  else if (tail_ == e) tail_ = e->prev;
  e->prev = e->next = nullptr;
}

void DumbLruPageCache::link_front(Entry* e) {
  e->prev = nullptr;
  e->next = head_;
  if (head_) head_->prev = e;
  head_ = e;
  if (!tail_) tail_ = e;
}

void DumbLruPageCache::touch(Entry* e) {
  if (head_ == e) return;
  unlink(e);
  link_front(e);
}

// The returned reference raises the page's use count, which keeps make_room_for from evicting it
// while the caller holds it.
PageRef DumbLruPageCache::peek(PageCacheKey key, bool touch_entry) {
  QUERN_DIAG(Debug, "cache_get(key=", key.pgno, ")");
  Entry* e = map_get(key);
  if (!e) return nullptr;
  PageRef page = e->page;
  if (touch_entry) touch(e);
  return page;
}

// With ignore_existing, the old page is replaced even if dirty or locked, and its flags and
// contents are left alone. Otherwise an existing key is an error, yet its entry still becomes the
// most recent.
CacheResult DumbLruPageCache::_insert(PageCacheKey key, PageRef page, bool ignore_existing, std::size_t search) {
  QUERN_DIAG(Debug, "insert(key=", key.pgno, ")");
  if (!ignore_existing) {
    if (PageRef existing = peek(key, true)) {
      return support::unexpected(CacheError(existing == page ? CacheError::KeyExists
                                                             : CacheError::KeyExistsContentMismatch));
    }
  } else if (Entry* e = map_get(key)) {
    // The B-tree renumbered a page onto a key that is still cached. The key's
    // one entry takes the new page, so the recency list never holds an entry
    // that its key no longer reaches (evicting such an entry by key would
    // remove the new page instead).
    e->page = std::move(page);
    touch(e);
    return {};
  }
  if (auto r = make_room_for(1, search); !r) return r;
  Entry* e = new Entry{key, std::move(page), nullptr, nullptr};
  link_front(e);
  map_insert(key, e);
  return {};
}

// Skips make_room_for, so the cache may exceed its capacity; the next call that makes room tries
// to evict the excess too.
void DumbLruPageCache::admit(PageCacheKey key, PageRef page) {
  if (map_get(key)) throw InternalFault("page " + std::to_string(key.pgno) + " admitted to the cache twice");
  Entry* e = new Entry{key, std::move(page), nullptr, nullptr};
  link_front(e);
  map_insert(key, e);
}

CacheResult DumbLruPageCache::delete_(PageCacheKey key) {
  QUERN_DIAG(Debug, "cache_delete(key=", key.pgno, ")");
  return _delete(key, true);
}

CacheResult DumbLruPageCache::_delete(PageCacheKey key, bool clean_page) {
  Entry* e = map_get(key);
  if (!e) return {};
  if (auto r = detach(e, clean_page); !r) return r;
  map_remove(key);
  delete e;
  return {};
}

// Both refusals come before any change, so a failed call leaves the entry intact. Cleaning empties
// the shared Page itself, which other holders see as well. The caller still has to remove the key
// and free the entry.
CacheResult DumbLruPageCache::detach(Entry* e, bool clean_page) {
  if (e->page->is_locked()) return support::unexpected(CacheError(CacheError::Locked));
  if (e->page->is_dirty()) return support::unexpected(CacheError(CacheError::Dirty));
  if (clean_page) {
    e->page->clear_loaded();
    QUERN_DIAG(Debug, "cleaning up page ", e->page->id);
    e->page->contents.reset();
  }
  unlink(e);
  return {};
}

// Evicts until n more entries fit, or returns Full, possibly after evicting some. Pages that
// cannot go use up search, while evicted ones do not: with search 64, the walk stops at the 65th
// such page.
CacheResult DumbLruPageCache::make_room_for(std::size_t n, std::size_t search) {
  if (n > capacity_) return support::unexpected(CacheError(CacheError::Full));
  const std::size_t len = map_size_;
  const std::size_t available = len > capacity_ ? 0 : capacity_ - len;
  if (len <= capacity_ && available >= n) return {};
  if (!tail_) {
    return support::unexpected(CacheError(
        CacheError::InternalError, "Page cache of len " + std::to_string(len) + " expected to have a tail pointer"));
  }
  const std::size_t need = n > available ? n - available : 0;
  const std::size_t over = len > capacity_ ? len - capacity_ : 0;
  // With capacity 10, 12 entries and n 1, need is 1 and over is 2, so three go and 9 remain. The
  // early return above ensures that at least one eviction is due here, so the countdown cannot
  // wrap below zero.
  std::size_t to_evict = need > std::numeric_limits<std::size_t>::max() - over
                             ? std::numeric_limits<std::size_t>::max()
                             : need + over;
  for (Entry* e = tail_; e != nullptr;) {
    // Read first, because a successful delete_ frees e.
    Entry* prev = e->prev;
    // A page someone still holds (a cursor's path, a page being balanced)
    // stays: dropping its contents would have it read again, which would
    // drop another page it needs, without end. Dirty and locked pages stay
    // too, known before the key is looked up.
    const Page& page = *e->page;
    // A use count of 1 means that the entry's own reference is the last one.
    if (e->page.use_count() == 1 && !page.is_dirty() && !page.is_locked() && delete_(e->key)) {
      if (--to_evict == 0) return {};
    } else if (search-- == 0) {
      break;
    }
    e = prev;
  }
  return support::unexpected(CacheError(CacheError::Full));
}

// Lists the coldest pages first. The references in out block eviction of those pages until the
// caller releases them.
void DumbLruPageCache::least_recent(std::size_t count, std::vector<PageRef>& out) const {
  out.clear();
  for (const Entry* e = tail_; e != nullptr && out.size() < count; e = e->prev) out.push_back(e->page);
}

// Unlike eviction, this also empties pages that are held elsewhere. It stops at the first dirty or
// locked page, with the entries before it already gone.
CacheResult DumbLruPageCache::clear() {
  for (Entry* e = head_; e != nullptr;) {
    Entry* next = e->next;
    // Detach before the key leaves the map, so that an entry that cannot be
    // removed stays whole in both.
    if (auto r = detach(e, true); !r) return r;
    if (map_get(e->key) == e) map_remove(e->key);
    delete e;
    e = next;
  }
  head_ = tail_ = nullptr;
  if (map_size_ != 0) throw InternalFault("assertion failed: self.map.borrow().is_empty()");
  return {};
}

// Lets a following clear() drop changed pages, which detach would otherwise refuse; their changes
// are not written anywhere here.
void DumbLruPageCache::unset_dirty_all_pages() {
  for (auto& bucket : buckets_)
    for (Node& n : bucket) n.value->page->clear_dirty();
}

bool DumbLruPageCache::resize(std::size_t new_capacity) {
  if (new_capacity == 0) throw InternalFault("page cache capacity must be at least 1");
  capacity_ = new_capacity;
  // True means that the excess could not all be evicted. The new capacity stands even so, and
  // later insertions try again.
  return !make_room_for(0).has_value();
}

std::vector<std::size_t> DumbLruPageCache::keys_mru() const {
  std::vector<std::size_t> keys;
  for (Entry* e = head_; e != nullptr; e = e->next) keys.push_back(e->key.pgno);
  return keys;
}

}  // namespace quern_core
