#include "quern_core/storage/pager.hpp"

#include <algorithm>
#include <limits>
#include <new>

#include "quern_core/storage/diagnostics.hpp"

namespace quern_core {
namespace {

const char* flush_state_name(FlushState s) {
  switch (s) {
    case FlushState::Start: return "Start";
    case FlushState::WaitAppendFrames: return "WaitAppendFrames";
    case FlushState::SyncWal: return "SyncWal";
    case FlushState::Checkpoint: return "Checkpoint";
    case FlushState::SyncDbFile: return "SyncDbFile";
    case FlushState::WaitSyncDbFile: return "WaitSyncDbFile";
  }
  return "?";
}

const char* checkpoint_state_name(PagerCheckpointState s) {
  switch (s) {
    case PagerCheckpointState::Checkpoint: return "Checkpoint";
    case PagerCheckpointState::SyncDbFile: return "SyncDbFile";
    case PagerCheckpointState::WaitSyncDbFile: return "WaitSyncDbFile";
    case PagerCheckpointState::CheckpointDone: return "CheckpointDone";
  }
  return "?";
}

const char* ptrmap_type_name(PtrmapType t) {
  switch (t) {
    case PtrmapType::RootPage: return "RootPage";
    case PtrmapType::FreePage: return "FreePage";
    case PtrmapType::Overflow1: return "Overflow1";
    case PtrmapType::Overflow2: return "Overflow2";
    case PtrmapType::BTreeNode: return "BTreeNode";
  }
  return "?";
}

// Savepoint names match without regard to ASCII letter case.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The failure of caching a newly allocated page.
QuernError cache_insert_error(const CacheError& e) {
  return e == CacheError::Full ? QuernError(QuernError::CacheFull)
                               : QuernError::internal("Unknown error inserting page to cache");
}

QuernError no_such_savepoint(std::string_view name) {
  return QuernError::parse("no such savepoint: " + std::string(name));
}

}  // namespace

AutoVacuumMode Pager::auto_vacuum_mode() const {
  const auto header = db_header_->lock();
  if (header->vacuum_mode_largest_root_page == 0) return AutoVacuumMode::None;
  return header->incremental_vacuum_enabled != 0 ? AutoVacuumMode::Incremental : AutoVacuumMode::Full;
}

std::string debug_string(CreateBTreeFlags flags) { return "CreateBTreeFlags(" + std::to_string(flags.bits) + ")"; }

bool is_ptrmap_page(std::uint64_t page, std::size_t page_size) {
  if (page_size < kMinPageSize) throw InternalFault("assertion failed: page_size >= MIN_PAGE_SIZE as usize");
  const std::uint64_t j = page_size / 5;
  return page >= 2 && (page - 2) % (j + 1) == 0;
}

std::uint64_t ptrmap_page_of(std::uint64_t page, std::size_t page_size) {
  if (page_size < kMinPageSize) throw InternalFault("assertion failed: page_size >= MIN_PAGE_SIZE as usize");
  const std::uint64_t j = page_size / 5;
  return page - (page - 2) % (j + 1);
}

QuernResult<std::size_t> get_ptrmap_offset_in_page(std::uint32_t db_page_no, std::uint32_t ptrmap_page_no,
                                                   std::size_t page_size) {
  if (page_size < kMinPageSize) throw InternalFault("assertion failed: page_size >= MIN_PAGE_SIZE as usize");
  const std::uint64_t j = page_size / 5;
  const std::uint64_t first = std::uint64_t{ptrmap_page_no} + 1;
  const std::uint64_t last = std::uint64_t{ptrmap_page_no} + j;
  if (db_page_no < first || db_page_no > last) {
    return fail(QuernError::internal("Page " + std::to_string(db_page_no) + " is not mapped by the data page range [" +
                                     std::to_string(first) + ", " + std::to_string(last) + "] of ptrmap page " +
                                     std::to_string(ptrmap_page_no)));
  }
  if (is_ptrmap_page(db_page_no, page_size)) {
    return fail(QuernError::internal("Page " + std::to_string(db_page_no) +
                                     " is a pointer map page and should not have an entry calculated this way."));
  }
  return static_cast<std::size_t>(5 * (db_page_no - ptrmap_page_no - 1));
}

void unreserve_cache_slot(DumbLruPageCache& cache, std::size_t page_id, const PageRef& page) {
  page->clear_locked();
  (void)cache.delete_(PageCacheKey{page_id});
}

// ---------------------------------------------------------------------------
// Cursors.

CursorLink::CursorLink(std::shared_ptr<CursorRegistry> registry) : registry_(std::move(registry)) {
  if (registry_) registry_->links_.push_back(this);
}

CursorLink::CursorLink(CursorLink&& other) noexcept : registry_(std::move(other.registry_)) {
  if (!registry_) return;
  auto& links = registry_->links_;
  std::replace(links.begin(), links.end(), static_cast<CursorLink*>(&other), this);
}

CursorLink& CursorLink::operator=(CursorLink&& other) noexcept {
  if (this == &other) return *this;
  unlink();
  registry_ = std::move(other.registry_);
  if (registry_) {
    auto& links = registry_->links_;
    std::replace(links.begin(), links.end(), static_cast<CursorLink*>(&other), this);
  }
  return *this;
}

CursorLink::~CursorLink() { unlink(); }

void CursorLink::unlink() noexcept {
  if (!registry_) return;
  auto& links = registry_->links_;
  if (auto it = std::find(links.begin(), links.end(), this); it != links.end()) {
    *it = links.back();
    links.pop_back();
  }
  registry_.reset();
}

void CursorRegistry::save_all() noexcept {
  for (CursorLink* link : links_) {
    if (auto saved = link->save_position(); !saved)
      QUERN_DIAG(Debug, "a cursor could not remember its place: ", saved.error().message());
  }
}

// ---------------------------------------------------------------------------
// Opening.

QuernResult<SharedDatabaseHeader> Pager::begin_open(const DatabaseStorageRef& db_file) {
  auto header = std::make_shared<SpinLock<DatabaseHeader>>();
  CompletionRef c = TRY(begin_read_database_header(*db_file, header));
  if (c->is_completed()) {
    const DatabaseHeader h = *header->lock();
    TRY_VOID(check_database_header(h));
  }
  return header;
}

std::shared_ptr<Pager> Pager::finish_open(SharedDatabaseHeader db_header, DatabaseStorageRef db_file, WalRef wal,
                                          IORef io, SharedPageCache page_cache, BufferPoolRef buffer_pool) {
  return std::make_shared<Pager>(std::move(db_header), std::move(db_file), std::move(wal), std::move(io),
                                 std::move(page_cache), std::move(buffer_pool));
}

Pager::Pager(SharedDatabaseHeader db_header, DatabaseStorageRef db_file, WalRef wal, IORef io,
             SharedPageCache page_cache, BufferPoolRef buffer_pool)
    : db_file_(std::move(db_file)),
      wal_(std::move(wal)),
      page_cache_(std::move(page_cache)),
      buffer_pool_(std::move(buffer_pool)),
      io_(std::move(io)),
      dirty_pages_(std::make_shared<std::unordered_set<std::size_t>>()),
      db_header_(std::move(db_header)),
      checkpoint_inflight_(std::make_shared<std::size_t>(0)),
      syncing_(std::make_shared<bool>(false)),
      in_flight_writes_(std::make_shared<std::size_t>(0)) {}

std::size_t Pager::page_size_bytes() { return db_header_->lock()->page_size_bytes(); }

// ---------------------------------------------------------------------------
// Pages.

QuernResult<PageRef> Pager::read_page(std::size_t page_idx) {
  QUERN_DIAG(Debug, "read_page(page_idx = ", page_idx, ")");
  // Page 0 can only come from a damaged child or overflow pointer.
  if (page_idx == 0) return fail(QuernError::corrupt("Invalid page number 0"));
  auto cache = page_cache_->write();
  if (PageRef hit = cache->peek(PageCacheKey{page_idx}, true)) {
    QUERN_DIAG(Debug, "read_page(page_idx = ", page_idx, ") = cached");
    return hit;
  }
  PageRef page = Page::make(page_idx);
  page->set_locked();
  if (auto r = cache_page(*cache, PageCacheKey{page_idx}, page, false); !r) {
    switch (r.error().kind()) {
      case CacheError::Full: return fail(QuernError(QuernError::CacheFull));
      case CacheError::KeyExists: throw InternalFault("Page should not exist in cache after get() miss");
      default: return fail(QuernError::internal("Failed to insert page into cache: " + r.error().debug()));
    }
  }
  auto frame = wal_->find_frame(page_idx);
  if (!frame) {
    page->clear_locked();
    (void)cache->delete_(PageCacheKey{page_idx});
    return fail(std::move(frame).error());
  }
  if (*frame) {
    if (auto r = wal_->read_frame(**frame, page, buffer_pool_); !r) {
      unreserve_cache_slot(*cache, page_idx, page);
      return fail(std::move(r).error());
    }
    page->set_uptodate();
    return page;
  }
  if (auto r = begin_read_page(*db_file_, buffer_pool_, page, page_idx); !r) {
    unreserve_cache_slot(*cache, page_idx, page);
    return fail(std::move(r).error());
  }
  return page;
}

void Pager::add_dirty(std::size_t page_id) {
  ++changes_;
  dirty_pages_->insert(page_id);
}

QuernResult<PageRef> Pager::allocate_page() {
  auto header = db_header_->lock();
  known_db_size_ = header->database_size;
  // The file grows only once its freelist is empty.
  if (header->freelist_trunk_page != 0) return take_free_page(*header);
  const std::size_t size = header->database_size;
  std::size_t new_page = size + 1;
  const std::size_t page_size = header->page_size_bytes();
  auto insert = [&](const PageRef& p) {
    auto cache = page_cache_->write();
    return cache_page(*cache, PageCacheKey{p->id}, p, false);
  };

  // Pointer maps exist in both auto-vacuum modes: the file format requires
  // them whenever the largest-root-page field is set.
  PageRef ptrmap;
  if (header->vacuum_mode_largest_root_page != 0 && size >= 1 && is_ptrmap_page(new_page, page_size)) {
    ptrmap = quern_core::allocate_page(new_page, buffer_pool_, 0);
    // A pooled buffer holds an earlier page's bytes; a pointer map must start
    // with no entries.
    auto bytes = ptrmap->contents->as_ptr();
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    if (auto r = insert(ptrmap); !r) return fail(cache_insert_error(r.error()));
    will_change(ptrmap);
    ptrmap->set_dirty();
    add_dirty(new_page);
    new_page = size + 2;
  }

  PageRef page = quern_core::allocate_page(new_page, buffer_pool_, 0);
  if (auto r = insert(page); !r) {
    if (ptrmap) {
      ptrmap->clear_dirty();
      dirty_pages_->erase(ptrmap->id);
      (void)page_cache_->write()->delete_(PageCacheKey{ptrmap->id});
    }
    return fail(cache_insert_error(r.error()));
  }
  will_change(page);
  page->set_dirty();
  add_dirty(new_page);
  header->database_size = static_cast<std::uint32_t>(new_page);
  TRY_VOID(write_database_header(*header));
  return page;
}

QuernResult<PageRef> Pager::take_free_page(DatabaseHeader& header) {
  const std::uint32_t db_size = header.database_size;
  const std::uint32_t trunk = header.freelist_trunk_page;
  const std::size_t page_size = header.page_size_bytes();
  const std::size_t max_leaves = header.usable_size() / 4 - 2;
  const bool pointer_maps = header.vacuum_mode_largest_root_page != 0;
  // Page 1, pointer maps and pages past the end are never free: a list that
  // names one is damaged, and handing the page out would put it in two
  // places at once.
  const auto free_page_number = [&](std::uint32_t n) {
    return n >= 2 && n <= db_size && !(pointer_maps && is_ptrmap_page(n, page_size));
  };
  if (!free_page_number(trunk))
    return fail(QuernError::corrupt("Invalid freelist trunk page " + std::to_string(trunk)));
  if (header.freelist_pages == 0) {
    return fail(QuernError::corrupt("Freelist trunk page " + std::to_string(trunk) +
                                    " on a freelist the header counts empty"));
  }
  PageRef trunk_page = TRY(loaded_page(trunk, "taking a page from the freelist"));
  const PageContent& tc = trunk_page->get_contents();
  const std::uint32_t next_trunk = tc.read_u32(0);
  const std::uint32_t leaves = tc.read_u32(4);
  if (leaves > max_leaves) {
    return fail(QuernError::corrupt("Freelist trunk page " + std::to_string(trunk) + " lists " +
                                    std::to_string(leaves) + " leaves"));
  }
  // The last leaf the first trunk lists, else the trunk itself, the next
  // trunk then heading the list.
  std::uint32_t taken = trunk;
  if (leaves > 0) {
    taken = tc.read_u32(8 + 4 * static_cast<std::size_t>(leaves - 1));
    if (!free_page_number(taken) || taken == trunk) {
      return fail(QuernError::corrupt("Invalid freelist leaf page " + std::to_string(taken) + " on trunk page " +
                                      std::to_string(trunk)));
    }
  } else if (next_trunk != 0 && (!free_page_number(next_trunk) || next_trunk == trunk)) {
    return fail(QuernError::corrupt("Invalid freelist trunk page " + std::to_string(next_trunk) +
                                    " after trunk page " + std::to_string(trunk)));
  }

  // Pointer maps record only the roots of trees (btree_create writes those);
  // the entry of a dropped root goes with its page, as an appended page has
  // none.
  PageRef map;
  std::size_t map_entry = 0;
  if (pointer_maps) {
    const auto map_page = static_cast<std::uint32_t>(ptrmap_page_of(taken, page_size));
    map_entry = TRY(get_ptrmap_offset_in_page(taken, map_page, page_size));
    map = TRY(loaded_page(map_page, "clearing the pointer-map entry of a reused page"));
    if (map->get_contents().as_slice().size() < map_entry + 5)
      return fail(QuernError::internal("Ptrmap page " + std::to_string(map_page) + " is too short"));
  }

  // The page comes back as an appended one would: a new page object, loaded,
  // dirty and cached. The object of the freed page stays unloaded for
  // whoever still holds it, its contents untouched; the cache and the dirty
  // set name the new one only.
  PageRef page = quern_core::allocate_page(taken, buffer_pool_, 0);
  {
    const PageCacheKey key{taken};
    auto cache = page_cache_->write();
    if (PageRef freed = cache->peek(key, false)) {
      // The statement journal keeps the bytes the freed page holds: the
      // page changes now.
      will_change(freed);
      page->changed_epoch = freed->changed_epoch;
      if (auto r = cache->_insert(key, page, true); !r)
        return fail(QuernError::internal("Failed to cache reused page " + std::to_string(taken) + ": " +
                                         r.error().debug()));
      freed->clear_dirty();
    } else {
      // Not yet dirty: the log or the file holds the page as it was, which
      // will_change below notes.
      if (auto r = cache_page(*cache, key, page, false); !r) return fail(cache_insert_error(r.error()));
    }
  }

  if (taken == trunk) {
    header.freelist_trunk_page = next_trunk;
  } else {
    will_change(trunk_page);
    trunk_page->get_contents().write_u32(4, leaves - 1);
    trunk_page->set_dirty();
    add_dirty(trunk);
  }
  header.freelist_pages -= 1;
  will_change(page);
  if (map) {
    will_change(map);
    auto bytes = map->get_contents().as_ptr();
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(map_entry), 5, std::uint8_t{0});
    map->set_dirty();
    add_dirty(map->id);
  }
  page->set_dirty();
  add_dirty(taken);
  QUERN_DIAG(Debug, "allocate_page(reused=", taken, ", freelist_pages=", header.freelist_pages, ")");
  TRY_VOID(write_database_header(header));
  return page;
}

QuernResult<BTreePage> Pager::do_allocate_page(PageType page_type, std::size_t offset) {
  PageRef page = TRY(allocate_page());
  auto handle = std::make_shared<BTreePageInner>(BTreePageInner{page});
  std::uint16_t usable = 0;
  {
    auto header = db_header_->lock();
    // 65536 usable bytes wrap to 0, which the page header reads as 65536.
    usable = static_cast<std::uint16_t>(header->page_size_bytes() - header->reserved_space);
  }
  btree_init_page(handle, page_type, offset, usable);
  QUERN_DIAG(Debug, "do_allocate_page(id=", page->id, ", page_type=", to_string(page_type), ")");
  return handle;
}

QuernResult<PageRef> Pager::allocate_overflow_page() {
  PageRef page = TRY(allocate_page());
  QUERN_DIAG(Debug, "Pager::allocate_overflow_page(id=", page->id, ")");
  auto bytes = page->get_contents().as_ptr();
  std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
  return page;
}

QuernResult<IoOutcome<std::uint32_t>> Pager::btree_create(CreateBTreeFlags flags) {
  PageType kind;
  if (flags.bits & CreateBTreeFlags::kTable) kind = PageType::TableLeaf;
  else if (flags.bits & CreateBTreeFlags::kIndex) kind = PageType::IndexLeaf;
  else throw InternalFault("Invalid flags state");

  std::uint32_t size_before = 0;
  bool pointer_maps = false;
  {
    auto header = db_header_->lock();
    size_before = header->database_size;
    pointer_maps = header->vacuum_mode_largest_root_page != 0;
  }
  BTreePage handle = TRY(do_allocate_page(kind, 0));
  const auto root = static_cast<std::uint32_t>(handle->page->id);
  if (root <= size_before) reused_roots_.push_back(root);
  if (!pointer_maps) return root;
  const IoOutcome<void> put = TRY(ptrmap_put(root, PtrmapType::RootPage, 0));
  if (put.is_pending()) return IoOutcome<std::uint32_t>(IoPending);
  auto header = db_header_->lock();
  if (header->vacuum_mode_largest_root_page < root) {
    header->vacuum_mode_largest_root_page = root;
    TRY_VOID(write_database_header(*header));
  }
  return root;
}

QuernResult<IoOutcome<void>> Pager::ptrmap_put(std::uint32_t db_page_no, PtrmapType entry_type, std::uint32_t parent) {
  QUERN_DIAG(Debug, "ptrmap_put(page_idx = ", db_page_no, ", entry_type = ", ptrmap_type_name(entry_type),
             ", parent_page_no = ", parent, ")");
  const std::size_t page_size = page_size_bytes();
  if (db_page_no <= 2 || is_ptrmap_page(db_page_no, page_size)) {
    return fail(QuernError::internal("Cannot set ptrmap entry for page " + std::to_string(db_page_no) +
                                     ": it's a header/ptrmap page or invalid."));
  }
  const auto ptrmap_pg = static_cast<std::uint32_t>(ptrmap_page_of(db_page_no, page_size));
  const std::size_t offset = TRY(get_ptrmap_offset_in_page(db_page_no, ptrmap_pg, page_size));
  PageRef page = TRY(read_page(ptrmap_pg));
  if (page->is_locked() || !page->is_loaded()) return IoOutcome<void>(IoPending);
  if (!page->contents)
    return fail(QuernError::internal("Ptrmap page " + std::to_string(ptrmap_pg) + " content not loaded"));
  auto bytes = page->contents->as_ptr();
  if (bytes.size() < offset + 5) {
    return fail(QuernError::internal("Ptrmap offset " + std::to_string(offset) + " + entry size 5 out of bounds for page " +
                                     std::to_string(ptrmap_pg) + " (actual data len " + std::to_string(bytes.size()) +
                                     ")"));
  }
  will_change(page);
  bytes[offset] = static_cast<std::uint8_t>(entry_type);
  bytes[offset + 1] = static_cast<std::uint8_t>(parent >> 24);
  bytes[offset + 2] = static_cast<std::uint8_t>(parent >> 16);
  bytes[offset + 3] = static_cast<std::uint8_t>(parent >> 8);
  bytes[offset + 4] = static_cast<std::uint8_t>(parent);
  page->set_dirty();
  add_dirty(ptrmap_pg);
  return IoOutcome<void>::done();
}

QuernResult<void> Pager::free_page(PageRef page, std::size_t page_id) {
  QUERN_DIAG(Debug, "free_page(page_id=", page_id, ")");
  std::uint32_t db_size = 0;
  std::uint32_t trunk = 0;
  {
    auto header = db_header_->lock();
    db_size = header->database_size;
    trunk = header->freelist_trunk_page;
  }
  if (page_id < 2 || page_id > db_size)
    return fail(QuernError::corrupt("Invalid page number " + std::to_string(page_id) + " for free operation"));
  // A trunk outside the database would have the freed page's number written
  // into some unrelated page.
  if (trunk != 0 && (trunk < 2 || trunk > db_size))
    return fail(QuernError::corrupt("Invalid freelist trunk page " + std::to_string(trunk)));
  if (page) {
    if (page->id != page_id) throw InternalFault("Page id mismatch");
    will_change(page);
  } else {
    page = TRY(read_page(page_id));
    will_change(page);
  }
  // The freelist's head and length live in page 1's header, which is
  // written out with them: a commit that changes no other header field
  // would otherwise leave the freed pages on no list in the file.
  std::size_t usable = 0;
  {
    auto header = db_header_->lock();
    header->freelist_pages += 1;
    trunk = header->freelist_trunk_page;
    usable = header->usable_size();
  }
  if (trunk != 0) {
    PageRef trunk_page = TRY(read_page(trunk));
    if (!trunk_page->contents)
      return fail(QuernError::internal("freelist trunk page " + std::to_string(trunk) + " content not loaded"));
    PageContent& tc = *trunk_page->contents;
    const std::uint32_t leaves = tc.read_u32(4);
    const std::size_t max_leaves = usable / 4 - 2;
    if (leaves < max_leaves) {
      will_change(trunk_page);
      trunk_page->set_dirty();
      add_dirty(trunk);
      tc.write_u32(4, leaves + 1);
      tc.write_u32(8 + 4 * static_cast<std::size_t>(leaves), static_cast<std::uint32_t>(page_id));
      page->clear_uptodate();
      page->clear_loaded();
      return write_database_header(*db_header_->lock());
    }
  }
  if (!page->contents)
    return fail(QuernError::internal("page " + std::to_string(page_id) + " content not loaded while freeing it"));
  page->set_dirty();
  add_dirty(page_id);
  page->contents->write_u32(0, trunk);
  page->contents->write_u32(4, 0);
  page->clear_uptodate();
  page->clear_loaded();
  auto header = db_header_->lock();
  header->freelist_trunk_page = static_cast<std::uint32_t>(page_id);
  return write_database_header(*header);
}

QuernResult<void> Pager::update_dirty_loaded_page_in_cache(std::size_t id, const PageRef& page) {
  auto cache = page_cache_->write();
  if (!page->is_dirty()) throw InternalFault("assertion failed: page.is_dirty()");
  if (auto r = cache_page(*cache, PageCacheKey{id}, page, true); !r) {
    return fail(QuernError::internal("Failed to insert loaded page " + std::to_string(id) +
                                     " into cache: " + r.error().debug()));
  }
  page->set_loaded();
  return {};
}

// ---------------------------------------------------------------------------
// Header and cache size.

QuernResult<PageRef> Pager::loaded_page(std::size_t page_no, std::string_view doing) {
  for (;;) {
    PageRef page = TRY(read_page(page_no));
    if (page->is_locked()) {
      page.reset();
      TRY_VOID(io_->run_once());
      continue;
    }
    if (!page->contents) {
      return fail(QuernError::internal("page " + std::to_string(page_no) + " contents missing while " +
                                       std::string(doing)));
    }
    return page;
  }
}

QuernResult<void> Pager::write_database_header(const DatabaseHeader& header) {
  known_db_size_ = header.database_size;
  PageRef page1 = TRY(loaded_page(1, "writing database header"));
  will_change(page1);
  page1->set_dirty();
  add_dirty(1);
  page1->contents->write_database_header(header);
  return {};
}

QuernResult<void> Pager::refresh_header_from_wal() {
  const TxStatus st = TRY(wal_->begin_read_tx());
  if (st == TxStatus::Busy) return {};
  auto refresh = [&]() -> QuernResult<void> {
    const std::optional<std::uint64_t> frame = TRY(wal_->find_frame(1));
    if (!frame) return {};
    PageRef page1 = TRY(loaded_page(1, "refreshing database header from WAL"));
    TRY_VOID(parse_database_header_into(page1->contents->as_slice(), *db_header_));
    clear_page_cache();
    return {};
  };
  QuernResult<void> result = refresh();
  TRY(wal_->end_read_tx());
  return result;
}

void Pager::bound_database_size() {
  const std::optional<std::uint64_t> bytes = db_file_->stored_size();
  if (!bytes) return;
  auto header = db_header_->lock();
  const std::uint64_t page_size = header->page_size_bytes();
  if (page_size == 0) return;
  const std::uint64_t file_pages = (*bytes + page_size - 1) / page_size;
  const std::uint64_t bound =
      std::min<std::uint64_t>(file_pages + wal_->get_max_frame_in_wal(), std::numeric_limits<std::uint32_t>::max());
  if (header->database_size == 0 && file_pages > 0)
    header->database_size = static_cast<std::uint32_t>(std::min(file_pages, bound));
  else if (header->database_size > bound)
    header->database_size = static_cast<std::uint32_t>(bound);
}

QuernResult<bool> Pager::change_page_cache_size(std::size_t capacity) {
  // The pool keeps no more buffers than the cache can hold pages.
  buffer_pool_->set_capacity(capacity);
  return page_cache_->write()->resize(capacity);
}

// ---------------------------------------------------------------------------
// Room in the cache.

CacheResult Pager::cache_page(DumbLruPageCache& cache, PageCacheKey key, const PageRef& page, bool ignore_existing) {
  // Room is sought among the least recently used pages first: when those
  // are dirty, they go to the log, coldest first, and the search never
  // walks the whole cache at each page read.
  constexpr std::size_t kSearch = 64;
  const auto full = [](const CacheResult& r) { return !r && r.error() == CacheError::Full; };
  CacheResult r = cache._insert(key, page, ignore_existing, kSearch);
  if (!full(r)) return r;
  // The candidates are let go before the cache looks for room again: held
  // here, none of them could be dropped.
  const auto spill_candidates = [&]() -> support::Result<std::size_t, CacheError> {
    auto written = spill(cache, spill_candidates_);
    spill_candidates_.clear();
    return written;
  };
  cache.least_recent(kSearch, spill_candidates_);
  if (TRY(spill_candidates()) > 0) {
    r = cache._insert(key, page, ignore_existing, kSearch);
    if (!full(r)) return r;
  }
  // Those are held or locked: any page of the cache will do.
  r = cache._insert(key, page, ignore_existing);
  if (!full(r)) return r;
  for (const std::size_t id : *dirty_pages_)
    if (PageRef p = cache.peek(PageCacheKey{id}, false)) spill_candidates_.push_back(std::move(p));
  TRY(spill_candidates());
  r = cache._insert(key, page, ignore_existing);
  if (!full(r)) return r;
  // Every page cached is held by somebody or being read: they are few, and
  // dropping one would only have it read again at once.
  cache.admit(key, page);
  return {};
}

support::Result<std::size_t, CacheError> Pager::spill(DumbLruPageCache& cache, const std::vector<PageRef>& pages) {
  // Outside a write transaction a frame would be every reader's at once.
  if (!wal_->in_write_tx()) return 0;
  const std::uint32_t db_size = frame_db_size();
  std::size_t written = 0;
  for (const PageRef& page : pages) {
    // Held elsewhere than in the cache and in `pages`, a page may be
    // part-way through a change.
    if (!page->is_dirty() || page.use_count() > 2 || page->is_locked() || !page->contents) continue;
    if (cache.peek(PageCacheKey{page->id}, false) != page) continue;
    if (auto r = write_frame(page, db_size); !r)
      return support::unexpected(CacheError(CacheError::InternalError, r.error().message()));
    page->clear_dirty();
    dirty_pages_->erase(page->id);
    ++written;
  }
  pages_spilled_ += written;
  // The connection reads its own frames.
  if (written > 0) wal_->set_reader_max_frame(wal_->current_frame_state().frame);
  QUERN_DIAG(Debug, "spill(pages=", written, ")");
  return written;
}

QuernResult<void> Pager::write_frame(const PageRef& page, std::uint32_t db_size) {
  if (reclaim_pending()) TRY_VOID(reclaim_frames());
  // A rollback to the newest savepoint keeps the log up to its frame; a
  // note without a copy reads the page back from the frame it names.
  std::uint64_t kept = 0;
  if (!savepoints_.empty() && savepoints_.back().in_write_tx) kept = savepoints_.back().frame_state.frame;
  if (const auto frame = wal_->own_frame(page->id, kept)) {
    if (!frame_noted(*frame)) return wal_->rewrite_frame(*frame, page, db_size, in_flight_writes_);
    // A note keeps that frame: once it is forgotten, the page's frames are
    // looked over again.
    pinned_pages_.push_back(page->id);
  }
  return wal_->append_frame(page, db_size, in_flight_writes_);
}

void Pager::reclaim_after(std::uint64_t frame) noexcept {
  if (wal_->in_write_tx()) reclaim_after_ = std::min(reclaim_after_, frame);
}

void Pager::reclaim_pinned() noexcept {
  if (pinned_pages_.empty()) return;
  if (wal_->in_write_tx()) {
    try {
      reclaim_pages_.insert(reclaim_pages_.end(), pinned_pages_.begin(), pinned_pages_.end());
    } catch (const std::bad_alloc&) {
      // Only memory is at stake: the frames go with the transaction.
    }
  }
  pinned_pages_.clear();
}

QuernResult<void> Pager::reclaim_frames() {
  const std::uint64_t after = std::exchange(reclaim_after_, kNoReclaim);
  std::vector<std::uint64_t> pages = wal_->own_pages_after(after);
  pages.insert(pages.end(), reclaim_pages_.begin(), reclaim_pages_.end());
  if (reclaim_pages_.capacity() > 4096) reclaim_pages_ = {};
  else reclaim_pages_.clear();
  if (pages.empty()) return {};
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  // The frames savepoints still open roll back to: a page's newest frame at
  // or before each.
  std::vector<std::uint64_t> boundaries;
  for (const SavepointFrame& f : savepoints_)
    if (f.in_write_tx) boundaries.push_back(f.frame_state.frame);
  std::sort(boundaries.begin(), boundaries.end());
  std::vector<std::uint64_t> dropped;
  std::vector<char> needed;
  for (const std::uint64_t page : pages) {
    const std::vector<std::uint64_t> frames = wal_->own_frames(page);
    if (frames.size() < 2) continue;
    const std::size_t newest = frames.size() - 1;
    needed.assign(frames.size(), 0);
    needed[newest] = 1;
    // The first frame after the last one still needed below the newest.
    std::size_t free_from = 0;
    bool pinned = false;
    for (std::size_t i = 0; i < newest; ++i) {
      const auto b = std::lower_bound(boundaries.begin(), boundaries.end(), frames[i]);
      const bool noted = frame_noted(frames[i]);
      pinned = pinned || noted;
      needed[i] = noted || (b != boundaries.end() && *b < frames[i + 1]);
      if (needed[i]) free_from = i + 1;
    }
    // A note still keeps a frame of it: once the note goes, the page's
    // frames are looked over again.
    if (pinned) pinned_pages_.push_back(page);
    // No savepoint lies between that frame and the newest: the newest
    // takes its place, lower in the log, unless a note names the newest.
    if (free_from < newest && !frame_noted(frames[newest])) {
      TRY_VOID(wal_->copy_own_frame(frames[newest], frames[free_from]));
      needed[free_from] = 1;
      needed[newest] = 0;
    }
    for (std::size_t i = 0; i < frames.size(); ++i)
      if (!needed[i]) dropped.push_back(frames[i]);
  }
  if (dropped.empty()) return {};
  std::sort(dropped.begin(), dropped.end());
  TRY_VOID(wal_->drop_own_frames(dropped));
  // Frames, and the ends of the log that savepoints and statements keep,
  // move down by the frames dropped at or before them.
  const auto moved = [&](std::uint64_t f) {
    return f - static_cast<std::uint64_t>(std::upper_bound(dropped.begin(), dropped.end(), f) - dropped.begin());
  };
  for (SavepointFrame& f : savepoints_) f.frame_state.frame = moved(f.frame_state.frame);
  for (StatementMark& m : marks_) m.frames.frame = moved(m.frames.frame);
  for (JournalEntry& e : journal_)
    if (e.frame != 0) e.frame = moved(e.frame);
  if (!noted_frames_.empty()) {
    pager_detail::NumberIndex<std::size_t> renumbered;
    noted_frames_.for_each([&](std::uint64_t f, std::size_t notes) {
      if (notes != 0) *renumbered.try_emplace(moved(f), 0).first += notes;
    });
    noted_frames_ = std::move(renumbered);
  }
  frames_reclaimed_ += dropped.size();
  QUERN_DIAG(Debug, "reclaim_frames(dropped=", dropped.size(), ")");
  return {};
}

std::uint32_t Pager::frame_db_size() {
  // Held, the header is this thread's: an operation that holds it while it
  // reads or allocates pages notes the size first.
  if (auto header = db_header_->try_lock()) known_db_size_ = (**header).database_size;
  return known_db_size_;
}

// ---------------------------------------------------------------------------
// Commit, rollback, savepoints, checkpoints.

QuernResult<IoOutcome<FlushResult>> Pager::cacheflush() {
  for (;;) {
    QUERN_DIAG(Debug, "cacheflush ", flush_state_name(flush_state_));
    switch (flush_state_) {
      case FlushState::Start: {
        if (reclaim_pending()) TRY_VOID(reclaim_frames());
        const std::uint32_t db_size = db_header_->lock()->database_size;
        for (const std::size_t id : *dirty_pages_) {
          auto cache = page_cache_->write();
          PageRef page = cache->peek(PageCacheKey{id}, true);
          if (!page) {
            throw InternalFault(
                "we somehow added a page to dirty list but we didn't mark it as dirty, causing cache to drop it.");
          }
          if (!page->contents) throw InternalFault("dirty page " + std::to_string(id) + " has no contents");
          if (diag::enabled(diag::Level::Debug)) {
            auto t = page->contents->maybe_page_type();
            QUERN_DIAG(Debug, "cacheflush(page=", id, ", page_type=", t ? std::string(to_string(*t)) : "None", ")");
          }
          TRY_VOID(write_frame(page, db_size));
          page->clear_dirty();
        }
        TRY_VOID(wal_->seal_frames());
        if (!page_cache_->write()->clear()) throw InternalFault("Failed to clear page cache");
        dirty_pages_->clear();
        flush_state_ = FlushState::WaitAppendFrames;
        return IoOutcome<FlushResult>(IoPending);
      }
      case FlushState::WaitAppendFrames:
        if (*in_flight_writes_ > 0) return IoOutcome<FlushResult>(IoPending);
        flush_state_ = FlushState::SyncWal;
        break;
      case FlushState::SyncWal:
        if (synchronous_ != 0) {
          const IoOutcome<void> s = TRY(wal_->sync());
          if (s.is_pending()) return IoOutcome<FlushResult>(IoPending);
        }
        // Synced, the transaction's frames are its commit, and the header
        // it wrote is the database's from now on: new connections start
        // from it, readers of this commit take its schema generation.
        wal_->commit_frames();
        if (committed_header_ && tx_header_) {
          const DatabaseHeader written = *db_header_->lock();
          *committed_header_->lock() = written;
        }
        if (wal_->should_checkpoint()) {
          flush_state_ = FlushState::Checkpoint;
        } else {
          flush_state_ = FlushState::Start;
          return IoOutcome<FlushResult>(FlushResult{FlushResult::WalWritten, {}});
        }
        break;
      case FlushState::Checkpoint: {
        IoOutcome<CheckpointResult> r = TRY(checkpoint());
        if (r.is_pending()) return IoOutcome<FlushResult>(IoPending);
        flush_checkpoint_result_ = std::move(r).value();
        flush_state_ = FlushState::SyncDbFile;
        break;
      }
      case FlushState::SyncDbFile:
        if (synchronous_ != 0) {
          TRY_VOID(begin_sync(*db_file_, syncing_));
          flush_state_ = FlushState::WaitSyncDbFile;
        } else {
          flush_state_ = FlushState::Start;
          return IoOutcome<FlushResult>(FlushResult{FlushResult::Checkpointed, std::move(flush_checkpoint_result_)});
        }
        break;
      case FlushState::WaitSyncDbFile:
        if (*syncing_) return IoOutcome<FlushResult>(IoPending);
        flush_state_ = FlushState::Start;
        return IoOutcome<FlushResult>(FlushResult{FlushResult::Checkpointed, std::move(flush_checkpoint_result_)});
    }
  }
}

QuernResult<IoOutcome<FlushResult>> Pager::end_tx(bool keep_reading) {
  IoOutcome<FlushResult> r = TRY(cacheflush());
  if (r.is_pending()) return r;
  if (keep_reading) {
    // The read mark taken when the transaction began stays: no checkpoint
    // copies past it, and the frames after it are this commit's and older.
    wal_->set_reader_max_frame(wal_->get_max_frame_in_wal());
    cached_snapshot_.emplace(wal_->snapshot_generation(), wal_->get_max_frame());
  }
  TRY(wal_->end_write_tx());
  if (!keep_reading) TRY(wal_->end_read_tx());
  forget_reclaim();
  savepoints_.clear();
  tx_header_.reset();
  reused_roots_.clear();
  clear_journal();
  return r;
}

QuernResult<IoOutcome<CheckpointResult>> Pager::checkpoint() {
  for (;;) {
    QUERN_DIAG(Debug, "pager_checkpoint(state=", checkpoint_state_name(checkpoint_state_), ")");
    switch (checkpoint_state_) {
      case PagerCheckpointState::Checkpoint: {
        IoOutcome<CheckpointResult> r = TRY(wal_->checkpoint(*this, checkpoint_inflight_, CheckpointMode::Passive));
        if (r.is_pending()) return r;
        checkpoint_result_ = std::move(r).value();
        checkpoint_state_ = PagerCheckpointState::SyncDbFile;
        break;
      }
      case PagerCheckpointState::SyncDbFile:
        if (synchronous_ != 0) {
          TRY_VOID(begin_sync(*db_file_, syncing_));
          checkpoint_state_ = PagerCheckpointState::WaitSyncDbFile;
        } else {
          checkpoint_state_ = PagerCheckpointState::CheckpointDone;
        }
        break;
      case PagerCheckpointState::WaitSyncDbFile:
        if (*syncing_) return IoOutcome<CheckpointResult>(IoPending);
        checkpoint_state_ = PagerCheckpointState::CheckpointDone;
        break;
      case PagerCheckpointState::CheckpointDone:
        if (*checkpoint_inflight_ > 0) return IoOutcome<CheckpointResult>(IoPending);
        checkpoint_state_ = PagerCheckpointState::Checkpoint;
        return IoOutcome<CheckpointResult>(std::move(checkpoint_result_));
    }
  }
}

QuernResult<CheckpointResult> Pager::wal_checkpoint_mode(CheckpointMode mode) {
  // One counter for the whole pass: writes issued before an IoPending are
  // still in flight when the checkpoint resumes.
  InFlightCounter writes = std::make_shared<std::size_t>(0);
  for (;;) {
    IoOutcome<CheckpointResult> r = TRY(wal_->checkpoint(*this, writes, mode));
    if (r.is_done()) {
      evict_checkpointed_pages(r.value().checkpointed_pages);
      return std::move(r).value();
    }
    TRY_VOID(io_->run_once());
  }
}

QuernResult<void> Pager::checkpoint_shutdown() {
  if (synchronous_ != 0) {
    constexpr int kMaxCalls = 11;
    for (int calls = 1;; ++calls) {
      auto r = wal_->sync();
      if (!r || r->is_done()) break;  // a failed sync does not stop the shutdown
      if (calls == kMaxCalls)
        return fail(QuernError::internal("Failed to fsync WAL before final checkpoint, fd likely closed"));
      TRY_VOID(io_->run_once());
    }
  }
  if (!wal_checkpoint_mode(CheckpointMode::Truncate)) (void)wal_checkpoint_mode(CheckpointMode::Passive);
  if (page_cache_.use_count() == 1) {
    if (auto r = page_cache_->write()->clear(); !r) {
      QUERN_DIAG(Debug, "checkpoint_shutdown: page cache not fully clear at shutdown (", r.error().debug(),
                 "); remaining entries will be freed when the cache is dropped");
    }
  }
  return {};
}

void Pager::evict_checkpointed_pages(const std::vector<std::uint64_t>& pages) {
  if (pages.empty()) return;
  auto cache = page_cache_->write();
  for (const std::uint64_t p : pages) {
    auto r = cache->delete_(PageCacheKey{static_cast<std::size_t>(p)});
    if (!r && r.error() != CacheError::Locked && r.error() != CacheError::Dirty)
      QUERN_DIAG(Debug, "evict_checkpointed_pages: failed to evict page ", p, ": ", r.error().debug());
  }
}

void Pager::clear_page_cache() {
  ++changes_;
  dirty_pages_->clear();
  page_cache_->write()->unset_dirty_all_pages();
  if (!page_cache_->write()->clear()) throw InternalFault("Failed to clear page cache");
}

void Pager::rollback() {
  cursors_->save_all();
  clear_journal();
  clear_page_cache();
  flush_state_ = FlushState::Start;
  *in_flight_writes_ = 0;
  checkpoint_state_ = PagerCheckpointState::Checkpoint;
  *syncing_ = false;
  wal_->rollback();
  forget_reclaim();
  savepoints_.clear();
  // Pages allocated or freed by the transaction are forgotten with it.
  if (tx_header_) *db_header_->lock() = *std::exchange(tx_header_, std::nullopt);
  trees_removed(0);
}

void Pager::trees_removed(std::size_t kept_roots) noexcept {
  kept_roots = std::min(kept_roots, reused_roots_.size());
  cursors_->trees_removed(db_header_->lock()->database_size,
                          std::span<const std::uint32_t>(reused_roots_).subspan(kept_roots));
  reused_roots_.resize(kept_roots);
}

void Pager::note_write_tx_begun() {
  tx_header_ = *db_header_->lock();
  reused_roots_.clear();
}

QuernResult<TxStatus> Pager::begin_read_tx() {
  if (TRY(wal_->begin_read_tx()) == TxStatus::Busy) return TxStatus::Busy;
  if (auto noted = note_read_tx_begun(); !noted) {
    (void)wal_->end_read_tx();
    return fail(std::move(noted).error());
  }
  return TxStatus::Ok;
}

QuernResult<void> Pager::note_read_tx_begun() {
  const std::pair<std::uint64_t, std::uint64_t> now{wal_->snapshot_generation(), wal_->get_max_frame()};
  if (now == cached_snapshot_) return {};
  // Pages a statement changed outside any transaction stay (they are
  // written with the next commit), and with them the header.
  if (!dirty_pages_->empty()) return {};
  clear_page_cache();
  cached_snapshot_.reset();
  TRY_VOID(read_header());
  name_schema_read();
  cached_snapshot_ = now;
  return {};
}

void Pager::name_schema_read() {
  // A read-only database's schema never changes.
  if (!committed_header_) return;
  // Page 1 holds the cookie but not which schema it stands for. Only the
  // newest commit's is known here; a reader of an older snapshot gets a
  // generation no compiled statement and no schema copy has.
  std::optional<DatabaseHeader> newest;
  if (wal_->get_max_frame() == wal_->get_max_frame_in_wal()) newest = *committed_header_->lock();
  auto header = db_header_->lock();
  if (newest && newest->schema_cookie == header->schema_cookie)
    header->schema_generation = newest->schema_generation;
  else
    header->schema_generation = new_schema_generation();
}

QuernResult<void> Pager::read_header() {
  {
    PageRef page1 = TRY(loaded_page(1, "reading the database header"));
    TRY_VOID(parse_database_header_into(page1->contents->as_slice(), *db_header_));
  }
  bound_database_size();
  return {};
}

QuernResult<std::uint64_t> Pager::open_savepoint(std::string_view name, bool starts_transaction,
                                                 std::uint64_t by_statement, bool of_statement) {
  if (!of_statement) lose_statement_undo(by_statement);
  if (!dirty_pages_->empty()) {
    const std::uint32_t db_size = db_header_->lock()->database_size;
    const std::vector<std::size_t> ids(dirty_pages_->begin(), dirty_pages_->end());
    for (const std::size_t id : ids) {
      auto cache = page_cache_->write();
      if (PageRef page = cache->peek(PageCacheKey{id}, true)) TRY_VOID(write_frame(page, db_size));
    }
    // One by one: emptying the set whole costs as much as the most pages
    // it ever held, at every statement's savepoint.
    for (const std::size_t id : ids) dirty_pages_->erase(id);
    wal_->set_reader_max_frame(wal_->current_frame_state().frame);
  }
  savepoints_.push_back(SavepointFrame{std::string(name), wal_->current_frame_state(), starts_transaction,
                                       *db_header_->lock(), wal_->in_write_tx(), reused_roots_.size(),
                                       ++last_savepoint_id_, of_statement, by_statement});
  return last_savepoint_id_;
}

std::optional<std::size_t> Pager::find_savepoint(std::string_view name) const noexcept {
  for (std::size_t i = savepoints_.size(); i-- > 0;)
    if (!savepoints_[i].of_statement && same_name(savepoints_[i].name, name)) return i;
  return std::nullopt;
}

std::optional<std::size_t> Pager::find_savepoint(std::uint64_t id) const noexcept {
  for (std::size_t i = savepoints_.size(); i-- > 0;)
    if (savepoints_[i].id == id) return i;
  return std::nullopt;
}

std::optional<std::uint64_t> Pager::savepoint_id(std::string_view name) const noexcept {
  const std::optional<std::size_t> found = find_savepoint(name);
  if (!found) return std::nullopt;
  return savepoints_[*found].id;
}

QuernResult<bool> Pager::release_savepoint(std::string_view name) {
  const std::optional<std::size_t> found = find_savepoint(name);
  if (!found) return fail(no_such_savepoint(name));
  const bool starts = savepoints_[*found].starts_transaction;
  // The frames written since it opened may take the place of those kept
  // for it alone.
  for (std::size_t i = *found; i < savepoints_.size(); ++i)
    if (savepoints_[i].in_write_tx) reclaim_after(savepoints_[i].frame_state.frame);
  savepoints_.erase(savepoints_.begin() + static_cast<std::ptrdiff_t>(*found), savepoints_.end());
  return starts;
}

bool Pager::release_statement_savepoint(std::uint64_t id) noexcept {
  const std::optional<std::size_t> found = find_savepoint(id);
  if (!found) return false;
  const bool starts = savepoints_[*found].starts_transaction;
  if (savepoints_[*found].in_write_tx) reclaim_after(savepoints_[*found].frame_state.frame);
  savepoints_.erase(savepoints_.begin() + static_cast<std::ptrdiff_t>(*found));
  return starts;
}

void Pager::drop_savepoint(std::uint64_t id) noexcept { (void)release_statement_savepoint(id); }

bool Pager::take_over_transaction() noexcept {
  bool began = false;
  for (SavepointFrame& f : savepoints_) {
    if (!f.of_statement) continue;
    began = began || f.starts_transaction;
    f.starts_transaction = false;
  }
  return began;
}

QuernResult<void> Pager::rollback_to_savepoint(std::string_view name, std::uint64_t by_statement) {
  const std::optional<std::size_t> found = find_savepoint(name);
  if (!found) return fail(no_such_savepoint(name));
  return rollback_to(*found, by_statement);
}

QuernResult<void> Pager::rollback_to_statement_savepoint(std::uint64_t id, std::uint64_t by_statement) {
  const std::optional<std::size_t> found = find_savepoint(id);
  if (!found) return {};
  return rollback_to(*found, by_statement);
}

QuernResult<void> Pager::rollback_to(std::size_t position, std::uint64_t by_statement) {
  savepoints_.erase(savepoints_.begin() + static_cast<std::ptrdiff_t>(position) + 1, savepoints_.end());
  const SavepointFrame& savepoint = savepoints_[position];
  cursors_->save_all();
  // A statement rolling back to a savepoint it opened itself gets its pages
  // back as they were when it opened it, which its notes still tell; the
  // other open statements have pages changed under their notes, unless the
  // savepoint is that statement's own: then it undoes its work, alone (the
  // other statements only read since it began) or with the transaction.
  if (!(savepoint.of_statement && savepoint.statement == by_statement && by_statement != 0))
    lose_statement_undo(by_statement);
  clear_page_cache();
  std::size_t kept_roots = reused_roots_.size();
  if (savepoint.in_write_tx) {
    *db_header_->lock() = savepoint.header;
    kept_roots = savepoint.reused_roots;
    TRY_VOID(wal_->rollback_to_frame(savepoint.frame_state.frame, savepoint.frame_state.checksum));
  } else if (wal_->in_write_tx()) {
    // Opened before the transaction wrote: everything it wrote goes, and
    // the header is what the write transaction found. (The header of the
    // savepoint may be of an older snapshot.)
    if (tx_header_) *db_header_->lock() = *tx_header_;
    kept_roots = 0;
    TRY_VOID(wal_->rollback_to_frame(0, {0, 0}));
  }
  if (wal_->in_write_tx()) wal_->set_reader_max_frame(wal_->current_frame_state().frame);
  trees_removed(kept_roots);
  flush_state_ = FlushState::Start;
  checkpoint_state_ = PagerCheckpointState::Checkpoint;
  *syncing_ = false;
  return {};
}

// ---------------------------------------------------------------------------
// Statement journal.

namespace {
// The writer once the last one to run has ended: until the next writer
// runs, statements only read, and the pages they reach stay as they are.
constexpr std::uint64_t kReaders = static_cast<std::uint64_t>(-1);
}  // namespace

std::uint64_t Pager::begin_statement() {
  const std::uint64_t mark = ++last_mark_;
  const FrameState frames = wal_->current_frame_state();
  const bool first_work =
      dirty_pages_->empty() && (!wal_->in_write_tx() || frames.frame == wal_->get_max_frame_in_wal());
  marks_.push_back(StatementMark{mark, journal_.size(), journal_copies_used_, *db_header_->lock(),
                                 reused_roots_.size(), false, frames, first_work, last_savepoint_id_});
  journal_open_ = true;
  writer_ = mark;
  ++journal_epoch_;
  return mark;
}

void Pager::note_change(const PageRef& page) {
  page->changed_epoch = journal_epoch_;
  // A change outside a statement's run, or by a write with no mark (which
  // is never undone on its own): nothing tells the page's writers apart any
  // more.
  if (writer_ == kReaders || writer_ == 0 || marks_.empty()) {
    lose_statement_undo(writer_);
    return;
  }
  auto [noted, first] = noted_pages_.try_emplace(page->id, Noted{journal_epoch_, kNoEntry});
  if (!first) {
    // Changed again after the cache dropped it and read it back.
    if (noted->epoch == journal_epoch_) return;
    noted->epoch = journal_epoch_;
  }
  const std::size_t prev = noted->entry;
  if (prev != kNoEntry && prev >= marks_.back().first_entry) {
    // A note of the page taken since the newest statement began is older
    // than this one for every open statement: their undo ends with what it
    // holds, and this one keeps neither a copy nor a frame. It only tells
    // the other statements whose undo reaches it that this writer changed
    // the page there; none needs that when no other can be undone alone.
    if (std::any_of(marks_.begin(), marks_.end(),
                    [&](const StatementMark& m) { return m.id != writer_ && !m.undo_lost; })) {
      noted->entry = journal_.size();
      journal_.push_back(JournalEntry{page->id, kNoCopy, writer_, 0, prev, true});
    }
    return;
  }
  std::size_t copy = kNoCopy;
  std::uint64_t frame = 0;
  if (page->is_dirty() && page->contents) {
    if (journal_copies_used_ == journal_copies_.size()) journal_copies_.emplace_back();
    std::vector<std::uint8_t>& bytes = journal_copies_[journal_copies_used_];
    const std::span<const std::uint8_t> from = page->contents->as_slice();
    bytes.assign(from.begin(), from.end());
    copy = journal_copies_used_++;
  } else if (const auto found = wal_->find_frame(page->id); found && *found) {
    // The log holds the page as it is now, in that frame, which must stay.
    frame = **found;
    ++*noted_frames_.try_emplace(frame, 0).first;
  }
  noted->entry = journal_.size();
  journal_.push_back(JournalEntry{page->id, copy, writer_, frame, prev, false});
}

void Pager::unnote_frame(std::uint64_t frame) noexcept {
  if (std::size_t* notes = noted_frames_.find(frame); notes != nullptr && *notes != 0) --*notes;
}

void Pager::drop_notes_from(std::size_t from) noexcept {
  bool frames = false;
  for (std::size_t i = journal_.size(); i-- > from;) {
    const JournalEntry& e = journal_[i];
    if (e.copy == kNoCopy && e.frame != 0 && !e.shadowed) {
      unnote_frame(e.frame);
      frames = true;
    }
    // Newest first: the page's newest note is this one.
    if (Noted* noted = noted_pages_.find(e.page_id); noted != nullptr && noted->entry == i) *noted = Noted{0, e.prev};
  }
  journal_.resize(std::min(from, journal_.size()));
  // The pages written anew past those frames may need them no longer.
  if (frames) reclaim_pinned();
}

void Pager::lose_statement_undo(std::uint64_t except) noexcept {
  for (StatementMark& m : marks_)
    if (m.id != except) m.undo_lost = true;
  forget_unneeded_notes();
}

void Pager::forget_unneeded_notes() noexcept {
  // Notes that no open statement can be undone by are not kept, nor taken,
  // until the next statement begins: a write left open long while many
  // others run beside it would otherwise hold a copy of every page they
  // change. Those before the first note of the oldest statement that can
  // still be undone alone serve no undo either.
  std::size_t first = kNoEntry;
  for (const StatementMark& m : marks_)
    if (!m.undo_lost) first = std::min(first, m.first_entry);
  if (first == kNoEntry) forget_notes();
  else if (first > 0) drop_notes_before(first);
}

void Pager::drop_notes_before(std::size_t first) noexcept {
  first = std::min(first, journal_.size());
  // Copies are taken in the notes' order: those of the notes dropped come
  // first.
  std::size_t copies = 0;
  bool frames = false;
  for (std::size_t i = 0; i < first; ++i) {
    const JournalEntry& e = journal_[i];
    if (e.copy != kNoCopy) {
      copies = std::max(copies, e.copy + 1);
    } else if (e.frame != 0 && !e.shadowed) {
      unnote_frame(e.frame);
      frames = true;
    }
  }
  journal_.erase(journal_.begin(), journal_.begin() + static_cast<std::ptrdiff_t>(first));
  for (JournalEntry& e : journal_) {
    if (e.prev != kNoEntry) e.prev = e.prev < first ? kNoEntry : e.prev - first;
    if (e.copy != kNoCopy) e.copy -= copies;
  }
  noted_pages_.for_each([&](std::uint64_t, Noted& noted) {
    if (noted.entry == kNoEntry) return;
    noted = noted.entry < first ? Noted{0, kNoEntry} : Noted{noted.epoch, noted.entry - first};
  });
  // The buffers of the copies dropped stay, for the next ones.
  std::rotate(journal_copies_.begin(), journal_copies_.begin() + static_cast<std::ptrdiff_t>(copies),
              journal_copies_.begin() + static_cast<std::ptrdiff_t>(journal_copies_used_));
  journal_copies_used_ -= copies;
  for (StatementMark& m : marks_) {
    m.first_entry = m.first_entry > first ? m.first_entry - first : 0;
    m.first_copy = m.first_copy > copies ? m.first_copy - copies : 0;
  }
  // The running writer notes the pages it changes afresh: those it changed
  // may have lost their notes.
  ++journal_epoch_;
  if (frames) reclaim_pinned();
}

std::vector<Pager::StatementMark>::iterator Pager::find_mark(std::uint64_t mark) noexcept {
  return std::find_if(marks_.begin(), marks_.end(), [&](const StatementMark& m) { return m.id == mark; });
}

void Pager::forget_notes() noexcept {
  reclaim_pinned();
  journal_open_ = false;
  ++journal_epoch_;
  journal_.clear();
  journal_copies_used_ = 0;
  // A statement that changed many pages does not keep their copies' memory,
  // nor sets whose emptying costs as much as the most they ever held.
  constexpr std::size_t kKeptCopies = 64;
  if (journal_copies_.size() > kKeptCopies) journal_copies_.resize(kKeptCopies);
  noted_pages_.clear(16 * kKeptCopies);
  noted_frames_.clear(16 * kKeptCopies);
  for (StatementMark& m : marks_) m.first_entry = m.first_copy = 0;
}

void Pager::clear_journal() {
  marks_.clear();
  forget_notes();
}

void Pager::end_statement(std::uint64_t mark) {
  const auto it = find_mark(mark);
  if (it == marks_.end()) return;
  // Its notes lie past the journal's length when it began.
  const std::size_t its_first = it->first_entry;
  marks_.erase(it);
  if (writer_ == mark) set_writer(kReaders);
  if (marks_.empty()) {
    clear_journal();
    return;
  }
  // Its notes stay, for good, among those of the statements still open
  // that it changed pages after: those cannot be undone alone any more.
  for (StatementMark& m : marks_)
    for (std::size_t i = std::max(m.first_entry, its_first); !m.undo_lost && i < journal_.size(); ++i)
      m.undo_lost = journal_[i].writer == mark;
  forget_unneeded_notes();
}

void Pager::restore_noted_page(DumbLruPageCache& cache, std::size_t page_id, std::uint64_t frame) {
  PageRef page = Page::make(page_id);
  page->set_locked();
  QuernResult<void> read = frame != 0 ? wal_->read_frame(frame, page, buffer_pool_)
                                      : begin_read_page(*db_file_, buffer_pool_, page, page_id);
  while (read && page->is_locked()) read = io_->run_once();
  if (!read || !page->contents) throw InternalFault("page " + std::to_string(page_id) + " cannot be read back as noted");
  page->set_dirty();
  add_dirty(page_id);
  if (!cache_page(cache, PageCacheKey{page_id}, page, true))
    throw InternalFault("a journalled page cannot be cached again");
}

bool Pager::rollback_statement(std::uint64_t mark) {
  const auto it = find_mark(mark);
  if (it == marks_.end()) return true;
  const StatementMark undone = *it;
  const auto position = static_cast<std::size_t>(it - marks_.begin());
  bool alone = !undone.undo_lost;
  for (std::size_t i = undone.first_entry; alone && i < journal_.size(); ++i) alone = journal_[i].writer == mark;
  // Rolled back to, a savepoint another statement opened since would bring
  // back the pages as they were with this statement's work.
  alone = alone && std::none_of(savepoints_.begin(), savepoints_.end(), [&](const SavepointFrame& f) {
            return f.of_statement && f.id > undone.savepoints_before && f.statement != mark;
          });
  if (!alone) {
    // Its pages hold other statements' work too: the caller gives up the
    // transaction.
    end_statement(mark);
    return false;
  }
  ++changes_;
  cursors_->save_all();
  // The statement was the transaction's first work: the frames written
  // since are its own pages written out to make room, and go, unless a
  // savepoint of the transaction still names one of them.
  const bool drop_frames =
      undone.first_work && wal_->in_write_tx() && undone.frames.frame < wal_->current_frame_state().frame &&
      std::none_of(savepoints_.begin(), savepoints_.end(), [&](const SavepointFrame& f) {
        return f.in_write_tx && f.frame_state.frame > undone.frames.frame;
      });
  {
    auto cache = page_cache_->write();
    // Newest first, so that a page noted twice ends as it was noted first.
    for (std::size_t i = journal_.size(); i-- > undone.first_entry;) {
      const JournalEntry& e = journal_[i];
      if (e.shadowed) continue;
      const PageCacheKey key{e.page_id};
      PageRef page = cache->peek(key, false);
      if (e.copy == kNoCopy) {
        // The log or the database file holds the page as it was.
        dirty_pages_->erase(e.page_id);
        if (page) {
          page->clear_dirty();
          (void)cache->delete_(key);
        }
        // Unless the page was written to the log since, to make room in the
        // cache: then it comes back from the frame it was noted in. (One
        // past the end of the database as it was is no page any more.)
        if (!drop_frames && e.page_id <= undone.header.database_size) {
          const auto newest = wal_->find_frame(e.page_id);
          if (newest && newest->value_or(0) > e.frame) restore_noted_page(*cache, e.page_id, e.frame);
        }
        continue;
      }
      if (!page || !page->contents) {
        page = quern_core::allocate_page(e.page_id, buffer_pool_, e.page_id == 1 ? kDatabaseHeaderSize : 0);
        if (!cache_page(*cache, key, page, true)) throw InternalFault("a journalled page cannot be cached again");
      }
      const std::vector<std::uint8_t>& bytes = journal_copies_[e.copy];
      const std::span<std::uint8_t> to = page->contents->as_ptr();
      if (to.size() != bytes.size()) throw InternalFault("journalled page of another size");
      std::copy(bytes.begin(), bytes.end(), to.begin());
      page->contents->overflow_cells.clear();
      page->set_loaded();
      page->set_uptodate();
      page->set_dirty();
      add_dirty(e.page_id);
    }
  }
  if (drop_frames) {
    if (!wal_->rollback_to_frame(undone.frames.frame, undone.frames.checksum))
      throw InternalFault("the frames of an undone statement cannot be dropped");
    wal_->set_reader_max_frame(undone.frames.frame);
    // The other statements' work since was all taken back too (or this one
    // would not be undone alone): the pages still dirty are those their
    // undo brought back as they were, which the log and the file hold. The
    // transaction has changed nothing, and commits nothing.
    auto cache = page_cache_->write();
    for (const std::size_t id : *dirty_pages_) {
      if (PageRef page = cache->peek(PageCacheKey{id}, false)) {
        page->clear_dirty();
        (void)cache->delete_(PageCacheKey{id});
      }
    }
    dirty_pages_->clear();
  }
  *db_header_->lock() = undone.header;
  trees_removed(undone.reused_roots);
  reclaim_pinned();
  // The frames only its notes kept may be written over and dropped.
  drop_notes_from(undone.first_entry);
  journal_copies_used_ = undone.first_copy;
  // Pages changed again are noted afresh.
  ++journal_epoch_;
  if (writer_ == mark) writer_ = kReaders;
  marks_.erase(marks_.begin() + static_cast<std::ptrdiff_t>(position));
  // The statements that began after it changed no page since (or it would
  // not be undone alone): they begin where it began.
  for (std::size_t i = position; i < marks_.size(); ++i) {
    StatementMark& m = marks_[i];
    m.first_entry = undone.first_entry;
    m.first_copy = undone.first_copy;
    m.header = undone.header;
    m.reused_roots = undone.reused_roots;
  }
  if (marks_.empty()) clear_journal();
  else forget_unneeded_notes();
  return true;
}

}  // namespace quern_core
