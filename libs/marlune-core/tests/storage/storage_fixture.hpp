#pragma once
// Database images written page by page from the published file format, and
// a storage stack opened over them as a connection would open it.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quern_core/io/memory.hpp"
#include "quern_core/storage/database.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/storage/pager.hpp"
#include "quern_core/storage/wal.hpp"

namespace quern_core::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
inline std::uint32_t get32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A b-tree page of `size` bytes whose header sits at `offset`, holding the
// given cells packed at the end of the page in order.
inline Bytes btree_page(std::size_t size, std::size_t offset, std::uint8_t kind, const std::vector<Bytes>& cells,
                        std::uint32_t right_child = 0) {
  Bytes page(size, 0);
  const bool leaf = kind == 10 || kind == 13;
  const std::size_t header = leaf ? 8 : 12;
  std::size_t content = size;
  page[offset] = kind;
  put16(&page[offset + 3], static_cast<std::uint16_t>(cells.size()));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    content -= cells[i].size();
    std::memcpy(&page[content], cells[i].data(), cells[i].size());
    put16(&page[offset + header + 2 * i], static_cast<std::uint16_t>(content));
  }
  put16(&page[offset + 5], static_cast<std::uint16_t>(content));
  if (!leaf) put32(&page[offset + 8], right_child);
  return page;
}

// A table-leaf cell holding a whole (local) payload.
inline Bytes table_leaf_cell(std::int64_t rowid, const Bytes& payload) {
  Bytes c;
  write_varint_to_vec(payload.size(), c);
  write_varint_to_vec(static_cast<std::uint64_t>(rowid), c);
  c.insert(c.end(), payload.begin(), payload.end());
  return c;
}

// An image of `pages` (page 1 gets the header written over its first 100
// bytes; its database size is the page count).
inline Bytes image(std::vector<Bytes> pages, DatabaseHeader header = {}) {
  header.database_size = static_cast<std::uint32_t>(pages.size());
  encode_database_header(header, pages[0]);
  Bytes out;
  for (const Bytes& p : pages) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A database of `n` pages of 4096 bytes: page 1 an empty schema table, the
// others empty table leaves whose byte 100 holds the page number (so tests
// can tell which copy of a page they read).
inline Bytes simple_image(std::size_t n) {
  std::vector<Bytes> pages;
  pages.push_back(btree_page(4096, 100, 13, {}));
  for (std::size_t i = 2; i <= n; ++i) {
    Bytes p = btree_page(4096, 0, 13, {});
    p[100] = static_cast<std::uint8_t>(i);
    pages.push_back(std::move(p));
  }
  return image(std::move(pages));
}

// The storage stack of one database and one connection, opened from an
// image the way the connection layer does it.
struct OpenDb {
  std::shared_ptr<MemoryIO> io;
  std::shared_ptr<MemoryFile> file;
  DatabaseStorageRef storage;
  SharedDatabaseHeader header;
  WalFileSharedRef wal_shared;
  std::shared_ptr<WalFile> wal;
  BufferPoolRef pool;
  PagerRef pager;
};

inline QuernResult<OpenDb> open_image(const Bytes& bytes, std::size_t cache_capacity = Pager::kDefaultCacheCapacity) {
  OpenDb db;
  db.io = std::make_shared<MemoryIO>();
  db.file = MemoryFile::from_bytes(bytes);
  db.storage = std::make_shared<DatabaseFile>(db.file);
  db.header = TRY(Pager::begin_open(db.storage));
  TRY_VOID(db.io->run_once());
  const std::uint32_t page_size = db.header->lock()->page_size_bytes();
  db.wal_shared = TRY(WalFileShared::open_shared_inner(db.io, "test.db-wal", page_size, false));
  db.pool = std::make_shared<BufferPool>(page_size);
  db.wal = std::make_shared<WalFile>(db.io, page_size, db.wal_shared, db.pool);
  db.pager = Pager::finish_open(db.header, db.storage, db.wal, db.io, make_page_cache(cache_capacity), db.pool);
  TRY_VOID(db.pager->refresh_header_from_wal());
  return db;
}

// Collects diagnostic events while it lives.
class DiagCapture {
 public:
  explicit DiagCapture(diag::Level level = diag::Level::Trace) {
    events().clear();
    diag::set_sink(&DiagCapture::sink, level);
  }
  ~DiagCapture() { diag::set_sink(nullptr, diag::Level::Off); }
  static std::vector<std::pair<diag::Level, std::string>>& events() {
    static std::vector<std::pair<diag::Level, std::string>> e;
    return e;
  }
  bool saw(diag::Level level, const std::string& text) const {
    for (const auto& [l, t] : events())
      if (l == level && t == text) return true;
    return false;
  }

 private:
  static void sink(diag::Level level, std::string_view text) { events().emplace_back(level, std::string(text)); }
};

// Drives an operation that may answer IoPending to its end.
template <class F>
auto drive(F&& op) {
  for (int i = 0; i < 100; ++i) {
    auto r = op();
    if (!r || r->is_done()) return r;
  }
  throw std::runtime_error("operation never finished");
}

}  // namespace quern_core::testing
