#pragma once
// Helpers shared by the B-tree's source files.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "quern_core/collate.hpp"
#include "quern_core/storage/btree.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/storage/pager.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"
#include "quern_core/types.hpp"

namespace quern_core::btree_detail {

constexpr bool is_leaf(PageType t) noexcept { return t == PageType::TableLeaf || t == PageType::IndexLeaf; }
constexpr bool is_index(PageType t) noexcept { return t == PageType::IndexLeaf || t == PageType::IndexInterior; }

// Every page the tree changes is marked dirty and joins the pager's dirty set.
inline void mark_dirty(Pager& pager, const PageRef& page) {
  pager.will_change(page);
  page->set_dirty();
  pager.add_dirty(page->id);
}

// The first page of the cell's overflow chain; absent when the payload is
// all on the page or the cell has none.
inline std::optional<std::uint32_t> first_overflow_of(const BTreeCell& cell) {
  if (const auto* tl = std::get_if<TableLeafCell>(&cell)) return tl->first_overflow_page;
  if (const auto* ii = std::get_if<IndexInteriorCell>(&cell)) return ii->first_overflow_page;
  if (const auto* il = std::get_if<IndexLeafCell>(&cell)) return il->first_overflow_page;
  return std::nullopt;
}

// A saved key as a seek takes it: a rowid, or a key record (the key must
// outlive the seek).
inline SeekKey seek_key_of(const std::variant<std::int64_t, ImmutableRecord>& key) {
  if (const auto* rowid = std::get_if<std::int64_t>(&key)) return SeekKey(*rowid);
  return SeekKey(&std::get<ImmutableRecord>(key));
}

inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The usable size of the database's pages, read once under the header's
// lock, and the local payload limits it implies.
struct PageLimits {
  explicit PageLimits(Pager& pager) : usable_size(usable(pager)) {}

  static std::size_t usable(Pager& pager) { return pager.db_header()->lock()->usable_size(); }

  std::size_t max_local(PageType t) const noexcept { return payload_max_local(t, usable_size); }
  std::size_t min_local() const noexcept { return payload_min_local(usable_size); }

  QuernResult<BTreeCell> cell(const PageContent& content, PageType t, std::size_t idx) const {
    return content.cell_get(idx, max_local(t), min_local(), usable_size);
  }

  std::size_t usable_size;
};

// Whether an entry compared as `ord` with a seek key satisfies `op`.
inline bool satisfies(std::strong_ordering ord, SeekOp op) noexcept {
  switch (op.kind) {
    case SeekOp::GE: return op.eq_only ? ord == 0 : ord >= 0;
    case SeekOp::GT: return ord > 0;
    case SeekOp::LE: return op.eq_only ? ord == 0 : ord <= 0;
    case SeekOp::LT: return ord < 0;
  }
  return false;
}

// The order of an entry against a key when the entry's record has the
// common shape, decided in one pass: one-byte header size and serial types,
// and at least as many columns as the key, all at hand in `bytes`, the
// first part of a payload of `payload_size` bytes. None when the entry is
// of another shape; the full comparison then decides.
inline std::optional<std::strong_ordering> compare_plain_payload(std::span<const std::uint8_t> bytes,
                                                                 std::uint64_t payload_size, KeyView key,
                                                                 std::uint64_t desc_mask,
                                                                 std::span<const CollationSeq> collations) noexcept {
  RecordReader r;
  if (!r.try_start(bytes, payload_size)) return std::nullopt;
  const std::size_t n = key.values.size();
  for (std::size_t i = 0; i < n; ++i) {
    RefValue v;
    if (!r.try_next(bytes, v)) return std::nullopt;
    const CollationSeq c = i < collations.size() ? collations[i] : CollationSeq();
    const std::strong_ordering o = compare_key_column(v, bytes, key.values[i], key.payload, c);
    if (o == 0) continue;
    // Decided, provided that the entry is not shorter than the key.
    std::uint64_t st = 0;
    for (std::size_t k = i + 1; k < n; ++k)
      if (!r.try_next_type(bytes, st)) return std::nullopt;
    return i < 64 && ((desc_mask >> i) & 1u) ? 0 <=> o : o;
  }
  return std::strong_ordering::equal;
}

// The payload of cell `idx` of an index page, found in place as
// PageContent::cell_get finds it, when every check cell_get makes passes
// and no trace is being written; false otherwise, and cell_get is then
// asked (it reports what is wrong). `spills`: the rest of the payload is on
// overflow pages. Seeks probe cells through this, without building a cell.
inline bool index_cell_payload(const PageContent& content, std::size_t idx, const PageLimits& limits,
                               std::span<const std::uint8_t>& local, std::uint64_t& size, bool& spills) noexcept {
  if (diag::enabled(diag::Level::Trace)) return false;
  const std::span<const std::uint8_t> buf = content.as_slice();
  const std::size_t off = content.offset;
  if (off > buf.size() || buf.size() - off < 8) return false;
  const std::uint8_t kind = buf[off];
  if (kind != 2 && kind != 10) return false;
  const std::size_t cells = (std::size_t{buf[off + 3]} << 8) | buf[off + 4];
  if (idx >= cells) return false;
  const std::size_t slot = off + (kind == 10 ? 8 : 12) + 2 * idx;
  if (slot + 2 > buf.size()) return false;
  std::size_t pos = (std::size_t{buf[slot]} << 8) | buf[slot + 1];
  if (kind == 2) {
    if (pos + 4 > buf.size()) return false;
    pos += 4;
  } else if (pos > buf.size()) {
    return false;
  }
  std::uint64_t payload = 0;
  const std::size_t n = decode_varint(buf.subspan(pos), payload);
  if (n == 0) return false;
  pos += n;
  const std::size_t max_local = limits.max_local(kind == 2 ? PageType::IndexInterior : PageType::IndexLeaf);
  size = payload;
  if (payload <= max_local) {
    if (payload > buf.size() - pos) return false;
    local = buf.subspan(pos, static_cast<std::size_t>(payload));
    spills = false;
    return true;
  }
  const std::size_t min_local = limits.min_local();
  if (limits.usable_size <= 4) return false;
  const std::uint64_t over = payload > min_local ? payload - min_local : 0;
  std::size_t kept = min_local + static_cast<std::size_t>(over % (limits.usable_size - 4));
  if (kept > max_local) kept = min_local;
  if (kept + 4 > buf.size() - pos) return false;
  local = buf.subspan(pos, kept);
  spills = true;
  return true;
}

// The order of index cell `idx` against `key` when the cell and its record
// have the common shape, found in place; none otherwise, and the cell is
// then compared as compare_cell_with_key does.
inline std::optional<std::strong_ordering> probe_plain(const BTreeCursor& c, const PageContent& content,
                                                       std::size_t idx, const PageLimits& limits, KeyView key) {
  // An overflow read under way belongs to the cell being probed.
  if (c.overflow_read) return std::nullopt;
  std::span<const std::uint8_t> local;
  std::uint64_t size = 0;
  bool spills = false;
  if (!index_cell_payload(content, idx, limits, local, size, spills)) return std::nullopt;
  const std::uint64_t mask = c.index_key_layout ? c.index_key_layout->sort_order_mask : 0;
  return compare_plain_payload(local, spills ? size : local.size(), key, mask, c.collations);
}

}  // namespace quern_core::btree_detail
