#pragma once
// Table and index b-trees written page by page, for cursor tests.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "quern_core/storage/btree.hpp"
#include "storage_fixture.hpp"

namespace quern_core::testing {

// The record payload of a run of values.
inline Bytes record_bytes(const std::vector<Value>& values) {
  const ImmutableRecord r = ImmutableRecord::from_values(values);
  return Bytes(r.payload().begin(), r.payload().end());
}

inline Bytes table_interior_cell(std::uint32_t left_child, std::int64_t rowid) {
  Bytes c(4);
  put32(c.data(), left_child);
  write_varint_to_vec(static_cast<std::uint64_t>(rowid), c);
  return c;
}

inline Bytes index_leaf_cell(const Bytes& payload) {
  Bytes c;
  write_varint_to_vec(payload.size(), c);
  c.insert(c.end(), payload.begin(), payload.end());
  return c;
}

inline Bytes index_interior_cell(std::uint32_t left_child, const Bytes& payload) {
  Bytes c(4);
  put32(c.data(), left_child);
  write_varint_to_vec(payload.size(), c);
  c.insert(c.end(), payload.begin(), payload.end());
  return c;
}

// The bytes of a payload kept in a cell when it spills (the published rule).
inline std::size_t local_part(std::size_t payload, std::size_t usable, bool table) {
  const std::size_t max_local = table ? usable - 35 : (usable - 12) * 64 / 255 - 23;
  const std::size_t min_local = (usable - 12) * 32 / 255 - 23;
  if (payload <= max_local) return payload;
  const std::size_t s = min_local + (payload - min_local) % (usable - 4);
  return s <= max_local ? s : min_local;
}

// A database image under construction: page 1 is an empty schema table and
// pages are numbered in the order they are added.
struct TreeImage {
  explicit TreeImage(std::size_t page_size = 512) : page_size(page_size) {
    pages.push_back(btree_page(page_size, 100, 13, {}));
  }

  // Reserves a page number, to be filled with set().
  std::uint32_t reserve() {
    pages.emplace_back(page_size, 0);
    return static_cast<std::uint32_t>(pages.size());
  }
  void set(std::uint32_t no, Bytes page) { pages[no - 1] = std::move(page); }
  std::uint32_t add(Bytes page) {
    pages.push_back(std::move(page));
    return static_cast<std::uint32_t>(pages.size());
  }
  std::uint32_t leaf(std::uint8_t kind, const std::vector<Bytes>& cells) {
    return add(btree_page(page_size, 0, kind, cells));
  }
  std::uint32_t interior(std::uint8_t kind, const std::vector<Bytes>& cells, std::uint32_t right) {
    return add(btree_page(page_size, 0, kind, cells, right));
  }

  // A table-leaf cell of `payload`; the part that does not fit on the page
  // goes onto a chain of new overflow pages, which are returned in `chain`.
  Bytes spilling_table_cell(std::int64_t rowid, const Bytes& payload, std::vector<std::uint32_t>* chain = nullptr) {
    const std::size_t local = local_part(payload.size(), page_size, true);
    Bytes c;
    write_varint_to_vec(payload.size(), c);
    write_varint_to_vec(static_cast<std::uint64_t>(rowid), c);
    c.insert(c.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(local));
    if (local == payload.size()) return c;
    std::vector<std::uint32_t> nos;
    for (std::size_t pos = local; pos < payload.size(); pos += page_size - 4) nos.push_back(reserve());
    std::size_t pos = local;
    for (std::size_t i = 0; i < nos.size(); ++i) {
      Bytes p(page_size, 0);
      put32(p.data(), i + 1 < nos.size() ? nos[i + 1] : 0);
      const std::size_t n = std::min(page_size - 4, payload.size() - pos);
      std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(pos), n, p.begin() + 4);
      pos += n;
      set(nos[i], std::move(p));
    }
    Bytes ptr(4);
    put32(ptr.data(), nos[0]);
    c.insert(c.end(), ptr.begin(), ptr.end());
    if (chain) *chain = nos;
    return c;
  }

  Bytes bytes() const {
    DatabaseHeader h;
    h.page_size = static_cast<std::uint16_t>(page_size == 65536 ? 1 : page_size);
    return image(pages, h);
  }

  std::size_t page_size;
  std::vector<Bytes> pages;
};

// A leaf of table rows whose records are (rowid, 'r<rowid>').
inline Bytes rows_leaf(std::size_t page_size, std::int64_t first, std::int64_t last) {
  std::vector<Bytes> cells;
  for (std::int64_t r = first; r <= last; ++r) {
    cells.push_back(table_leaf_cell(r, record_bytes({Value::from_i64(r), Value::build_text("r" + std::to_string(r))})));
  }
  return btree_page(page_size, 0, 13, cells);
}

template <class F>
auto drive_cursor(F&& op) {
  for (int i = 0; i < 1000; ++i) {
    auto r = op();
    if (!r || r->is_done()) return r;
  }
  throw std::runtime_error("operation never finished");
}

}  // namespace quern_core::testing
