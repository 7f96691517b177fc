#pragma once
// Pages and the page cache of one pager.
//
// A Page is shared: the cache, the pager, B-tree cursors and the write-ahead
// log hold handles to the same object, and every change of state (read in
// flight, loaded, modified, written) is made on it through atomic flag bits.
// DumbLruPageCache keeps one pager's pages by number and evicts the least
// recently used page that is neither locked nor dirty. An evicted page stays
// valid for whoever still holds it, without contents.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "quern_core/storage/buffer_pool.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"

namespace quern_core {

class Page {
 public:
  static constexpr std::size_t kUptodate = 1;
  static constexpr std::size_t kLocked = 2;
  static constexpr std::size_t kError = 4;
  static constexpr std::size_t kDirty = 8;
  static constexpr std::size_t kLoaded = 16;

  explicit Page(std::size_t page_id) : id(page_id) {}
  static PageRef make(std::size_t page_id) { return std::make_shared<Page>(page_id); }

  // Present once the page's bytes are; dropped when the cache cleans the
  // page up. Not synchronised: a page is used from one thread at a time.
  std::optional<PageContent> contents;
  // The page number, 1-based. The B-tree renumbers pages while balancing.
  std::size_t id;
  // The pager's statement journal has noted what this page held before
  // the writer of this epoch (see Pager::set_writer) changed it.
  std::uint64_t changed_epoch = 0;

  std::size_t flags() const noexcept { return flags_.load(std::memory_order_acquire); }

  bool is_uptodate() const noexcept { return test(kUptodate); }
  void set_uptodate() noexcept { set(kUptodate); }
  void clear_uptodate() noexcept { clear(kUptodate); }
  bool is_locked() const noexcept { return test(kLocked); }
  void set_locked() noexcept { set(kLocked); }
  void clear_locked() noexcept { clear(kLocked); }
  bool is_error() const noexcept { return test(kError); }
  void set_error() noexcept { set(kError); }
  bool is_dirty() const noexcept { return test(kDirty); }
  void set_dirty();
  void clear_dirty();
  bool is_loaded() const noexcept { return test(kLoaded); }
  void set_loaded() noexcept { set(kLoaded); }
  void clear_loaded();

  // The contents; asking a page without contents is a programming error.
  PageContent& get_contents();
  const PageContent& get_contents() const;

 private:
  bool test(std::size_t bit) const noexcept { return (flags_.load(std::memory_order_acquire) & bit) != 0; }
  void set(std::size_t bit) noexcept { flags_.fetch_or(bit, std::memory_order_acq_rel); }
  void clear(std::size_t bit) noexcept { flags_.fetch_and(~bit, std::memory_order_acq_rel); }

  std::atomic<std::size_t> flags_{0};
};

// A fresh, loaded page numbered `page_id` whose contents (at `offset`) use a
// buffer from `pool`. The buffer is not cleared.
PageRef allocate_page(std::size_t page_id, const BufferPoolRef& pool, std::size_t offset);

struct PageCacheKey {
  std::size_t pgno = 0;
  friend bool operator==(const PageCacheKey&, const PageCacheKey&) = default;
};

// "PageCacheKey { pgno: 5 }"
std::string debug_string(const PageCacheKey& key);

class CacheError {
 public:
  enum Kind : std::uint8_t {
    InternalError,
    Locked,
    Dirty,
    ActiveRefs,
    Full,
    KeyExists,
    KeyExistsContentMismatch,
  };
  CacheError(Kind k) : kind_(k) {}  // NOLINT(google-explicit-constructor)
  CacheError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}

  Kind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  // The kind's name; InternalError with its text in parentheses.
  std::string debug() const;

  friend bool operator==(const CacheError& e, Kind k) noexcept { return e.kind_ == k; }
  friend bool operator==(const CacheError&, const CacheError&) = default;

 private:
  Kind kind_;
  std::string text_;
};

using CacheResult = support::Result<void, CacheError>;

class DumbLruPageCache {
 public:
  struct Entry {
    PageCacheKey key;
    PageRef page;
    Entry* prev = nullptr;  // towards head, the more recently used
    Entry* next = nullptr;  // towards tail
  };

  // The capacity of a cache that never runs out of room. An ephemeral
  // database's pages live nowhere else (it has no log and never commits,
  // so they stay dirty until it is dropped): its cache keeps them all, as
  // many as its data needs.
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  explicit DumbLruPageCache(std::size_t capacity);
  DumbLruPageCache(const DumbLruPageCache&) = delete;
  DumbLruPageCache& operator=(const DumbLruPageCache&) = delete;
  ~DumbLruPageCache();

  std::size_t capacity() const noexcept { return capacity_; }
  // Entries reachable through the map.
  std::size_t len() const noexcept { return map_size_; }

  // The cached page of `key`; with `touch` it becomes the most recently
  // used. Never allocates.
  PageRef peek(PageCacheKey key, bool touch);
  // Caches `page` under `key`, making room first. Unless ignore_existing, a
  // key already cached fails (KeyExists for the same page object,
  // KeyExistsContentMismatch for another) and becomes the most recently
  // used. With ignore_existing the new page replaces the key's entry.
  // `search` bounds the entries make_room_for may pass over.
  CacheResult _insert(PageCacheKey key, PageRef page, bool ignore_existing, std::size_t search = kUnbounded);
  CacheResult insert(PageCacheKey key, PageRef page) { return _insert(key, std::move(page), false); }
  // Caches `page` under `key`, which is not cached, without making room:
  // the cache holds more entries than its capacity until pages can be
  // dropped again.
  void admit(PageCacheKey key, PageRef page);
  // Removes `key`, cleaning its page up; a key not cached succeeds.
  CacheResult delete_(PageCacheKey key);
  CacheResult _delete(PageCacheKey key, bool clean_page);
  // Evicts least recently used clean, unlocked pages until `n` more entries
  // fit; Full when they cannot be made to fit. With a `search` bound, also
  // Full once that many entries from the least recently used on were
  // passed over: the pages there are dirty, locked or held.
  CacheResult make_room_for(std::size_t n, std::size_t search = kUnbounded);
  // The pages of up to `count` entries, from the least recently used on,
  // in `out` (emptied first).
  void least_recent(std::size_t count, std::vector<PageRef>& out) const;
  // Removes every entry; stops at the first locked or dirty page.
  CacheResult clear();
  void unset_dirty_all_pages();
  // Changes the capacity and evicts down to it; true when the cache still
  // holds more entries than the new capacity.
  bool resize(std::size_t new_capacity);

  // Keys from the most to the least recently used (for inspection).
  std::vector<std::size_t> keys_mru() const;

 private:
  struct Node {
    PageCacheKey key;
    Entry* value;
  };

  static constexpr std::size_t kInitialBuckets = 16;

  Entry* map_get(PageCacheKey key) const;
  // Spreads the entries over that many buckets.
  void rehash(std::size_t bucket_count);
  // Adds or replaces the node of `key`; returns the entry it replaced.
  Entry* map_insert(PageCacheKey key, Entry* value);
  void map_remove(PageCacheKey key);
  CacheResult detach(Entry* entry, bool clean_page);
  void unlink(Entry* entry);
  void touch(Entry* entry);
  void link_front(Entry* entry);

  std::size_t capacity_;
  std::vector<std::vector<Node>> buckets_;
  std::size_t map_size_ = 0;
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
};

// A value behind a reader-writer lock.
template <class T>
class RwLock {
 public:
  template <class... Args>
  explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class WriteGuard {
   public:
    explicit WriteGuard(RwLock& l) : lock_(l.mu_), value_(&l.value_) {}
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

   private:
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };
  class ReadGuard {
   public:
    explicit ReadGuard(RwLock& l) : lock_(l.mu_), value_(&l.value_) {}
    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_; }

   private:
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  WriteGuard write() { return WriteGuard(*this); }
  ReadGuard read() { return ReadGuard(*this); }

 private:
  std::shared_mutex mu_;
  T value_;
};

using SharedPageCache = std::shared_ptr<RwLock<DumbLruPageCache>>;

inline SharedPageCache make_page_cache(std::size_t capacity) {
  return std::make_shared<RwLock<DumbLruPageCache>>(capacity);
}

}  // namespace quern_core
