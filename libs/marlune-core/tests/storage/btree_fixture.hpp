#pragma once
// Table and index b-trees written page by page, for cursor tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quern_core/storage/btree.hpp"
#include "quern_core/storage/btree/page_ops.hpp"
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
    Bytes c;
    write_varint_to_vec(payload.size(), c);
    write_varint_to_vec(static_cast<std::uint64_t>(rowid), c);
    spill(c, payload, true, chain);
    return c;
  }
  // The same for an index-leaf cell.
  Bytes spilling_index_cell(const Bytes& payload, std::vector<std::uint32_t>* chain = nullptr) {
    Bytes c;
    write_varint_to_vec(payload.size(), c);
    spill(c, payload, false, chain);
    return c;
  }

  // Appends the local part of `payload` to cell `c`, and the chain's first
  // page number when the rest spills.
  void spill(Bytes& c, const Bytes& payload, bool table, std::vector<std::uint32_t>* chain) {
    const std::size_t local = local_part(payload.size(), page_size, table);
    c.insert(c.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(local));
    if (local == payload.size()) return;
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

// A database opened for writing (by default 4096-byte pages, only the
// schema table); trees are added with create().
struct WritableDb {
  OpenDb db;
  explicit WritableDb(const Bytes& image = simple_image(1)) {
    auto r = open_image(image);
    if (!r) throw std::runtime_error(r.error().message());
    db = std::move(*r);
  }
  std::size_t create(std::uint8_t flags) {
    auto r = db.pager->btree_create(CreateBTreeFlags{flags});
    if (!r || !r->is_done()) throw std::runtime_error("btree_create");
    return r->value();
  }
  std::uint32_t db_size() { return db.header->lock()->database_size; }
  std::uint32_t free_pages() { return db.header->lock()->freelist_pages; }
};

// Walks the tree from `root`: no page keeps overflow cells, every page's
// free space reads cleanly, all leaves are at one depth. Returns the pages
// of the tree, overflow chains included.
inline std::size_t check_tree(Pager& pager, std::size_t root) {
  const std::size_t usable = pager.db_header()->lock()->usable_size();
  std::size_t pages = 0;
  std::optional<std::size_t> leaf_depth;
  std::vector<std::pair<std::size_t, std::size_t>> todo{{root, 0}};
  while (!todo.empty()) {
    auto [pgno, depth] = todo.back();
    todo.pop_back();
    ++pages;
    auto page = pager.read_page(pgno);
    EXPECT_TRUE(page.has_value());
    const PageContent& c = (*page)->get_contents();
    EXPECT_TRUE(c.overflow_cells.empty()) << "page " << pgno;
    EXPECT_TRUE(compute_free_space(c, usable).has_value()) << "page " << pgno;
    const PageType t = *c.page_type();
    for (std::size_t i = 0; i < c.cell_count(); ++i) {
      auto cell = c.cell_get(i, payload_max_local(t, usable), payload_min_local(usable), usable);
      EXPECT_TRUE(cell.has_value());
      std::optional<std::uint32_t> ovfl;
      std::visit(
          [&](const auto& x) {
            using C = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<C, TableInteriorCell>) todo.push_back({x._left_child_page, depth + 1});
            else if constexpr (std::is_same_v<C, IndexInteriorCell>) {
              todo.push_back({x.left_child_page, depth + 1});
              ovfl = x.first_overflow_page;
            } else ovfl = x.first_overflow_page;
          },
          *cell);
      while (ovfl && *ovfl != 0) {
        ++pages;
        auto op = pager.read_page(*ovfl);
        EXPECT_TRUE(op.has_value());
        ovfl = (*op)->get_contents().read_u32_no_offset(0);
      }
    }
    if (c.is_leaf()) {
      if (!leaf_depth) leaf_depth = depth;
      EXPECT_EQ(*leaf_depth, depth) << "page " << pgno;
    } else {
      todo.push_back({c.read_u32(8), depth + 1});
    }
  }
  return pages;
}

inline ImmutableRecord row(std::int64_t id, std::size_t text_len) {
  std::string s(text_len, static_cast<char>('a' + id % 26));
  const std::vector<Value> v{Value::from_i64(id), Value::build_text(s)};
  return ImmutableRecord::from_values(v);
}

// Reads the table from the start: its rowids and each record's text length.
inline std::vector<std::pair<std::int64_t, std::size_t>> read_table(BTreeCursor& c) {
  std::vector<std::pair<std::int64_t, std::size_t>> out;
  EXPECT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  for (;;) {
    auto id = drive_cursor([&] { return c.rowid(); });
    EXPECT_TRUE(id.has_value());
    if (!id || !id->value()) break;
    auto rec = drive_cursor([&] { return c.record(); });
    EXPECT_TRUE(rec.has_value());
    const ImmutableRecord* r = rec->value();
    EXPECT_EQ(r->to_owned(0).as_integer(), *id->value());
    out.emplace_back(*id->value(), r->text(1).size());
    auto nx = drive_cursor([&] { return c.next(); });
    EXPECT_TRUE(nx.has_value());
    if (!nx || !nx->value()) break;
  }
  return out;
}

inline std::vector<std::uint32_t> freelist(const OpenDb& db) {
  // The freelist as the pager keeps it: one trunk page listing its leaves.
  std::vector<std::uint32_t> out;
  const std::uint32_t trunk = db.header->lock()->freelist_trunk_page;
  if (trunk == 0) return out;
  out.push_back(trunk);
  auto p = db.pager->read_page(trunk);
  const PageContent& c = (*p)->get_contents();
  for (std::uint32_t i = 0; i < c.read_u32_no_offset(4); ++i) out.push_back(c.read_u32_no_offset(8 + 4 * i));
  return out;
}

// The integrity check's findings for the tree at `root`, as messages.
inline std::vector<std::string> integrity_findings(const OpenDb& db, std::size_t root) {
  IntegrityCheckState state;
  state.start(root);
  std::vector<IntegrityCheckError> errors;
  // One call per page of the tree.
  const std::uint32_t pages = db.header->lock()->database_size;
  bool done = false;
  for (std::uint32_t i = 0; i <= pages && !done; ++i) {
    auto r = integrity_check(state, errors, *db.pager);
    if (!r) return {"error: " + r.error().message()};
    done = r->is_done();
  }
  if (!done) return {"error: the check did not finish"};
  std::vector<std::string> out;
  for (const auto& e : errors) out.push_back(e.to_string());
  return out;
}

}  // namespace quern_core::testing
