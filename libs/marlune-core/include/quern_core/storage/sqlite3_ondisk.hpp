#pragma once
// The on-disk codecs beneath the B-tree: the 100-byte database header, the
// b-tree page and cell layout, SQLite varints, the split of a cell's local
// area into payload and overflow pointer, the record reader, and the
// completion-driven page reads and writes of the pager.
//
// Readers never look outside the bytes they are given: every length taken
// from stored data is checked against the bytes left before it is used, and
// damage is reported as QuernError::Corrupt. Multi-byte integers on disk are
// big-endian.

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/io.hpp"
#include "quern_core/storage/buffer_pool.hpp"
#include "quern_core/types.hpp"

namespace quern_core {

// Bytes the varint encoding of `v` takes, 1 to 9.
constexpr std::size_t varint_len(std::uint64_t v) noexcept {
  if (v >> 56) return 9;
  std::size_t n = 1;
  while (v >>= 7) ++n;
  return n;
}

// Decodes the varint at the start of `bytes`: stores its value and returns
// the bytes it took, or returns 0 when the bytes run out first.
inline std::size_t decode_varint(std::span<const std::uint8_t> bytes, std::uint64_t& value) noexcept {
  const std::size_t n = bytes.size();
  if (n > 0 && bytes[0] < 0x80) {
    value = bytes[0];
    return 1;
  }
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i >= n) return 0;
    v = (v << 7) | (bytes[i] & 0x7Fu);
    if ((bytes[i] & 0x80u) == 0) {
      value = v;
      return i + 1;
    }
  }
  if (n < 9) return 0;
  value = (v << 8) | bytes[8];
  return 9;
}

// The varint at the start of `bytes` and the number of bytes it took, or
// Corrupt "Invalid varint".
QuernResult<std::pair<std::uint64_t, std::size_t>> read_varint(std::span<const std::uint8_t> bytes);

// Writes the encoding of `value` at the start of `buf` (which must hold at
// least varint_len(value) bytes) and returns its length.
std::size_t write_varint(std::span<std::uint8_t> buf, std::uint64_t value) noexcept;

// Appends the encoding of `value` to `out`.
void write_varint_to_vec(std::uint64_t value, std::vector<std::uint8_t>& out);

// A cell's payload bytes and, when the payload overflows, its first
// overflow page.
struct PayloadSplit {
  std::span<const std::uint8_t> payload;
  std::optional<std::uint32_t> first_overflow;
};

// Splits a cell's local area: when the area is shorter than the payload, its
// last 4 bytes are the first overflow page number.
QuernResult<PayloadSplit> read_payload(std::span<const std::uint8_t> area, std::uint64_t payload_size);

// Fills `record` from a record payload: the record keeps its own copy of the
// bytes and its columns point into that copy. On error the record is left
// partly filled and must not be used. Allocates only when the record's
// storage must grow.
QuernResult<void> read_record(std::span<const std::uint8_t> payload, ImmutableRecord& record);

// Reads the columns of a record one after another straight from its payload
// bytes, with the checks read_record makes on each column, without copying
// or allocating. The reader keeps positions only: every call is given the
// same bytes.
//
// The bytes may be only the first part of the payload, as a cell holds it on
// its page when the rest is on overflow pages. A step that needs a byte past
// them answers Beyond, and the reader must not be used further: the caller
// assembles the whole payload and reads that instead. Checks against the
// payload's size come first, so damage is reported whatever part is at hand.
class RecordReader {
 public:
  enum class Step : std::uint8_t { Column, End, Beyond };

  // Reads the header size of a payload of `payload_size` bytes that starts
  // with `bytes`. A header that claims to end past the payload is damage,
  // reported as read_record reports it.
  QuernResult<Step> start(std::span<const std::uint8_t> bytes, std::uint64_t payload_size) {
    if (try_start(bytes, payload_size)) return Step::Column;
    return start_slow(bytes, payload_size);
  }
  // The serial type of the next column, read from the header alone; End
  // past the last column.
  QuernResult<Step> next_type(std::span<const std::uint8_t> bytes, std::uint64_t& serial_type) {
    if (try_next_type(bytes, serial_type)) return Step::Column;
    return next_type_slow(bytes, serial_type);
  }
  // The next column: a number, or the range of a text or blob in the
  // payload; End past the last column.
  QuernResult<Step> next(std::span<const std::uint8_t> bytes, RefValue& out) {
    if (try_next(bytes, out)) return Step::Column;
    return next_slow(bytes, out);
  }

  // The same steps for the common shapes only, for loops that run per row:
  // a one-byte header size or serial type, a body at hand. False when the
  // step needs the full call above (which may find the end, or damage); the
  // reader is then as it was.
  [[gnu::always_inline]] bool try_start(std::span<const std::uint8_t> bytes, std::uint64_t payload_size) noexcept {
    if (bytes.empty() || bytes[0] == 0 || bytes[0] >= 0x80 || bytes[0] > payload_size ||
        payload_size > ImmutableRecord::kMaxPayload)
      return false;
    size_ = payload_size;
    header_pos_ = 1;
    header_end_ = body_pos_ = bytes[0];
    return true;
  }
  [[gnu::always_inline]] bool try_next_type(std::span<const std::uint8_t> bytes, std::uint64_t& serial_type) noexcept {
    if (header_pos_ >= header_end_ || header_pos_ >= bytes.size()) return false;
    const std::uint8_t st = bytes[header_pos_];
    if (st >= 0x80 || st == 10 || st == 11) return false;
    serial_type = st;
    ++header_pos_;
    return true;
  }
  [[gnu::always_inline]] bool try_next(std::span<const std::uint8_t> bytes, RefValue& out) noexcept {
    if (header_pos_ >= header_end_ || header_pos_ >= bytes.size()) return false;
    const std::uint8_t st = bytes[header_pos_];
    std::size_t n = 0;
    if (st >= 12) {
      if (st >= 0x80) return false;
      n = static_cast<std::size_t>(st - 12) >> 1;
    } else if (st >= 10) {
      return false;
    } else {
      n = kFixedBodySize[st];
    }
    if (n > size_ - body_pos_ || body_pos_ + n > bytes.size()) return false;
    out = column_value(st, bytes.data() + body_pos_, body_pos_);
    ++header_pos_;
    body_pos_ += n;
    return true;
  }

 private:
  QuernResult<Step> start_slow(std::span<const std::uint8_t> bytes, std::uint64_t payload_size);
  QuernResult<Step> next_type_slow(std::span<const std::uint8_t> bytes, std::uint64_t& serial_type);
  QuernResult<Step> next_slow(std::span<const std::uint8_t> bytes, RefValue& out);
  // Body bytes of serial types 0 to 9.
  static constexpr std::uint8_t kFixedBodySize[10] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
  // The n-byte big-endian two's-complement integer at `at`, sign-extended.
  template <unsigned N>
  static std::int64_t be_int(const std::uint8_t* at) noexcept {
    std::uint64_t u = 0;
    for (unsigned k = 0; k < N; ++k) u = (u << 8) | at[k];
    return static_cast<std::int64_t>(u << (64 - 8 * N)) >> (64 - 8 * N);
  }
  // The column of serial type `st` (not 10 or 11) whose body, at `pos` in
  // the payload, starts at `at` and is whole.
  static RefValue column_value(std::uint64_t st, const std::uint8_t* at, std::size_t pos) noexcept {
    switch (st) {
      case 0: return RefValue();
      case 1: return RefValue::integer(be_int<1>(at));
      case 2: return RefValue::integer(be_int<2>(at));
      case 3: return RefValue::integer(be_int<3>(at));
      case 4: return RefValue::integer(be_int<4>(at));
      case 5: return RefValue::integer(be_int<6>(at));
      case 6: return RefValue::integer(be_int<8>(at));
      case 7: return RefValue::real(std::bit_cast<double>(be_int<8>(at)));
      case 8: return RefValue::integer(0);
      case 9: return RefValue::integer(1);
      default: {
        const auto len = static_cast<std::uint32_t>((st - 12) / 2);
        return st % 2 == 0 ? RefValue::blob(static_cast<std::uint32_t>(pos), len)
                           : RefValue::text(static_cast<std::uint32_t>(pos), len);
      }
    }
  }

  std::uint64_t size_ = 0;
  std::size_t header_pos_ = 0;
  std::size_t header_end_ = 0;
  std::size_t body_pos_ = 0;
};

// ---------------------------------------------------------------------------
// Locks and shared single-thread cells.

// A lock that never blocks in the operating system: taking it spins until
// the lock byte is free. It guards a handful of field accesses at a time.
template <class T>
class SpinLock {
 public:
  class Guard {
   public:
    explicit Guard(SpinLock& l) : lock_(&l) {}
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->locked_.store(false, std::memory_order_release);
    }
    T& operator*() const noexcept { return lock_->value_; }
    T* operator->() const noexcept { return &lock_->value_; }

   private:
    SpinLock* lock_;
  };

  SpinLock() = default;
  explicit SpinLock(T value) : value_(std::move(value)) {}

  Guard lock() {
    while (locked_.exchange(true, std::memory_order_acquire)) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    return Guard(*this);
  }
  // The guard when the lock is free; none while somebody holds it.
  std::optional<Guard> try_lock() {
    if (locked_.exchange(true, std::memory_order_acquire)) return std::nullopt;
    return std::optional<Guard>(std::in_place, *this);
  }

 private:
  std::atomic<bool> locked_{false};
  T value_{};
};

// Counters and flags shared between an operation and the completions of the
// requests it issues (a single thread drives both).
using InFlightCounter = std::shared_ptr<std::size_t>;
using SharedFlag = std::shared_ptr<bool>;

// ---------------------------------------------------------------------------
// Database header.

inline constexpr std::size_t kDatabaseHeaderSize = 100;
inline constexpr std::uint32_t kMinPageSize = 512;
inline constexpr std::uint32_t kMaxPageSize = 65536;
inline constexpr std::uint32_t kDefaultPageSize = 4096;
inline constexpr std::array<std::uint8_t, 16> kDatabaseMagic = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                                'o', 'r', 'm', 'a', 't', ' ', '3', 0};

// The 100-byte file header. `page_size` is the stored value (1 stands for
// 65536); the defaults are those of a freshly created database.
struct DatabaseHeader {
  std::array<std::uint8_t, 16> magic = kDatabaseMagic;
  std::uint16_t page_size = static_cast<std::uint16_t>(kDefaultPageSize);
  std::uint8_t write_version = 2;
  std::uint8_t read_version = 2;
  std::uint8_t reserved_space = 0;
  std::uint8_t max_embed_frac = 64;
  std::uint8_t min_embed_frac = 32;
  std::uint8_t min_leaf_frac = 32;
  std::uint32_t change_counter = 1;
  std::uint32_t database_size = 1;
  std::uint32_t freelist_trunk_page = 0;
  std::uint32_t freelist_pages = 0;
  std::uint32_t schema_cookie = 0;
  std::uint32_t schema_format = 4;
  std::int32_t default_page_cache_size = -2000;
  std::uint32_t vacuum_mode_largest_root_page = 0;
  std::uint32_t text_encoding = 1;
  std::uint32_t user_version = 0;
  std::uint32_t incremental_vacuum_enabled = 0;
  std::uint32_t application_id = 0;
  std::array<std::uint8_t, 20> reserved_for_expansion{};
  std::uint32_t version_valid_for = 3047000;
  std::uint32_t version_number = 3047000;
  // Not part of the file: which schema the header's cookie stands for. The
  // cookie alone does not tell: a rollback puts it back to an earlier number
  // that the next schema change then writes again, and PRAGMA
  // schema_version writes any number. Every schema change takes a new
  // generation (new_schema_generation), which is never handed out twice; a
  // header put back by an undo takes back the generation it had.
  std::uint64_t schema_generation = 0;

  // The page size in bytes (the stored 1 read as 65536).
  std::uint32_t page_size_bytes() const noexcept { return page_size == 1 ? kMaxPageSize : page_size; }
  // The page size minus the bytes reserved at the end of each page.
  std::uint32_t usable_size() const noexcept { return page_size_bytes() - reserved_space; }

  friend bool operator==(const DatabaseHeader&, const DatabaseHeader&) = default;
};

using SharedDatabaseHeader = std::shared_ptr<SpinLock<DatabaseHeader>>;

// A schema generation no header of this process has had before.
std::uint64_t new_schema_generation() noexcept;

// Decodes the first 100 bytes of `bytes` into the header (under its lock).
// Four zero bytes of suggested cache size read as -2000; the schema
// generation is left as it was. `bytes` must hold at least 100 bytes.
QuernResult<void> parse_database_header_into(std::span<const std::uint8_t> bytes,
                                             SpinLock<DatabaseHeader>& header);
// Encodes every field into the first 100 bytes of `out`.
void encode_database_header(const DatabaseHeader& header, std::span<std::uint8_t> out);

// Whether a header read from an image describes a database this engine can
// open: NotADB for a wrong magic text or a page size that is not a power of
// two from 512 to 65536; Corrupt "Invalid usable page size" when the bytes
// reserved per page leave fewer than 480 usable bytes.
QuernResult<void> check_database_header(const DatabaseHeader& header);

// ---------------------------------------------------------------------------
// Pages.

enum class PageType : std::uint8_t {
  IndexInterior = 2,
  TableInterior = 5,
  IndexLeaf = 10,
  TableLeaf = 13,
};

std::string_view to_string(PageType t) noexcept;
std::optional<PageType> page_type_from_byte(std::uint8_t b) noexcept;

// The payload thresholds of cells on pages of `usable_size` bytes.
constexpr std::size_t payload_max_local(PageType t, std::size_t usable_size) noexcept {
  return t == PageType::TableLeaf || t == PageType::TableInterior ? usable_size - 35
                                                                  : (usable_size - 12) * 64 / 255 - 23;
}
constexpr std::size_t payload_min_local(std::size_t usable_size) noexcept {
  return (usable_size - 12) * 32 / 255 - 23;
}
// The bytes of a payload of `size` bytes that stay on the page when it
// spills (size > max_local), the rest going to overflow pages; usable_size
// is above 4.
constexpr std::size_t payload_local_size(std::uint64_t size, std::size_t max_local, std::size_t min_local,
                                         std::size_t usable_size) noexcept {
  const std::uint64_t over = size > min_local ? size - min_local : 0;
  const std::size_t local = min_local + static_cast<std::size_t>(over % (usable_size - 4));
  return local <= max_local ? local : min_local;
}

// Why a cell's extent could not be read from its page.
enum class CellExtentFault : std::uint8_t { None, InvalidVarint, PayloadBeyondPage };

// The length of the cell that starts at `start` of page buffer `buf` (at
// least 4 bytes, its overflow page number included), on a page of kind
// `type` whose payload thresholds are `max_local` and `min_local`; the
// caller has checked that start + 4 lies within `buf`. A cell whose varints
// run out of the buffer, or whose bytes would, gives a fault instead.
inline CellExtentFault cell_extent(std::span<const std::uint8_t> buf, std::size_t start, PageType type,
                                   std::size_t max_local, std::size_t min_local, std::size_t usable_size,
                                   std::size_t& size) noexcept {
  const std::size_t len = buf.size();
  const bool interior = type == PageType::TableInterior || type == PageType::IndexInterior;
  std::size_t pos = interior ? start + 4 : start;
  std::uint64_t v = 0;
  const std::size_t n = decode_varint(buf.subspan(pos), v);
  if (n == 0) return CellExtentFault::InvalidVarint;
  pos += n;
  if (type == PageType::TableInterior) {
    size = pos - start;
  } else {
    if (type == PageType::TableLeaf) {
      std::uint64_t rowid = 0;
      const std::size_t m = decode_varint(buf.subspan(pos), rowid);
      if (m == 0) return CellExtentFault::InvalidVarint;
      pos += m;
    }
    if (v > max_local) {
      // Only a part stays on the page, followed by the first overflow page.
      size = (pos - start) + payload_local_size(v, max_local, min_local, usable_size) + 4;
    } else {
      if (v > len) return CellExtentFault::PayloadBeyondPage;
      size = (pos - start) + static_cast<std::size_t>(v);
    }
  }
  if (size < 4) size = 4;
  return size > len - start ? CellExtentFault::PayloadBeyondPage : CellExtentFault::None;
}

// A cell that did not fit on its page and waits for the B-tree's balancing.
struct OverflowCell {
  std::size_t index = 0;
  std::vector<std::uint8_t> payload;
};

struct TableInteriorCell {
  std::uint32_t _left_child_page = 0;
  std::int64_t _rowid = 0;
};
struct TableLeafCell {
  std::int64_t _rowid = 0;
  std::span<const std::uint8_t> _payload;
  std::uint64_t payload_size = 0;
  std::optional<std::uint32_t> first_overflow_page;
};
struct IndexInteriorCell {
  std::uint32_t left_child_page = 0;
  std::span<const std::uint8_t> payload;
  std::uint64_t payload_size = 0;
  std::optional<std::uint32_t> first_overflow_page;
};
struct IndexLeafCell {
  std::span<const std::uint8_t> payload;
  std::optional<std::uint32_t> first_overflow_page;
  std::uint64_t payload_size = 0;
};

// One decoded cell; its payload borrows the page buffer.
using BTreeCell = std::variant<TableInteriorCell, TableLeafCell, IndexInteriorCell, IndexLeafCell>;

// The decoded view of one page buffer. Page-header positions are counted
// from `offset` (100 on page 1, behind the database header, 0 elsewhere);
// cell pointers and "no_offset" accessors use positions from the start of
// the buffer. Positions outside the buffer are programming errors.
class PageContent {
 public:
  PageContent(std::size_t off, BufferRef buf) : offset(off), buffer(std::move(buf)) {}

  std::size_t offset = 0;
  BufferRef buffer;
  std::vector<OverflowCell> overflow_cells;

  // The writable bytes; a page lent by a read-only image has none (an
  // InternalFault).
  std::span<std::uint8_t> as_ptr() { return buffer->as_mut_slice(); }
  std::span<const std::uint8_t> as_slice() const noexcept { return buffer->as_slice(); }

  std::optional<PageType> maybe_page_type() const;
  // The page kind, or Corrupt "Invalid page type: {}".
  QuernResult<PageType> page_type() const;
  QuernResult<PageType> validate_btree_page_type() const { return page_type(); }
  bool is_leaf() const;
  // 12 on interior pages, 8 on leaf pages.
  std::size_t header_size() const;

  std::uint8_t read_u8(std::size_t pos) const;
  std::uint16_t read_u16(std::size_t pos) const;
  std::uint32_t read_u32(std::size_t pos) const;
  void write_u8(std::size_t pos, std::uint8_t value);
  void write_u16(std::size_t pos, std::uint16_t value);
  void write_u32(std::size_t pos, std::uint32_t value);
  std::uint16_t read_u16_no_offset(std::size_t pos) const;
  std::uint32_t read_u32_no_offset(std::size_t pos) const;
  void write_u16_no_offset(std::size_t pos, std::uint16_t value);
  void write_u32_no_offset(std::size_t pos, std::uint32_t value);

  std::uint16_t first_freeblock() const { return read_u16(1); }
  std::uint16_t cell_count() const { return read_u16(3); }
  std::uint16_t cell_content_area() const { return read_u16(5); }
  std::uint8_t num_frag_free_bytes() const { return read_u8(7); }
  std::size_t cell_pointer_array_size() const { return 2 * static_cast<std::size_t>(cell_count()); }
  std::optional<std::uint32_t> rightmost_pointer() const;

  // Decodes cell `idx`. The payload view borrows this page's buffer.
  QuernResult<BTreeCell> cell_get(std::size_t idx, std::size_t max_local, std::size_t min_local,
                                  std::size_t usable_size) const;
  // The rowid of cell `idx` of a table leaf, read from the cell's head
  // without decoding its payload.
  QuernResult<std::int64_t> table_leaf_rowid(std::size_t idx) const;
  // The start and length of cell `idx` in the buffer; the region lies inside
  // the buffer.
  QuernResult<std::pair<std::size_t, std::size_t>> cell_get_raw_region(std::size_t idx, std::size_t max_local,
                                                                       std::size_t min_local,
                                                                       std::size_t usable_size) const;

  // Writes every header field into bytes 0..100 of the buffer, whatever
  // `offset` is.
  void write_database_header(const DatabaseHeader& header);

  // A copy that shares nothing writable with this page: same offset, copied
  // overflow cells, and a new buffer with a copy of the bytes, freed when
  // the copy is released (it never goes to a buffer pool).
  PageContent clone() const;

 private:
  QuernResult<std::size_t> cell_start(std::size_t idx, PageType& type) const;
};

// ---------------------------------------------------------------------------
// Completion-driven page I/O (the pager's reads and writes of pages).

class Page;
using PageRef = std::shared_ptr<Page>;
class DatabaseStorage;

// Starts reading page `page_idx` into `page` (already cached and locked)
// with a buffer from `pool`. The completion fills the page's contents.
QuernResult<void> begin_read_page(DatabaseStorage& storage, const BufferPoolRef& pool, const PageRef& page,
                                  std::size_t page_idx);
// The read's completion work: new contents over `buffer` (offset 100 on page
// 1), then uptodate and loaded set and locked cleared.
QuernResult<void> finish_read_page(std::size_t page_idx, const BufferRef& buffer, const PageRef& page);
// Starts writing `page` to its place in the database file; `writes_in_flight`
// counts it until the completion clears the page's dirty bit.
QuernResult<void> begin_write_btree_page(DatabaseStorage& storage, const PageRef& page,
                                         const InFlightCounter& writes_in_flight);
// Starts a sync of the database file; `syncing` is set until it completes.
// A sync already in flight is a programming error.
QuernResult<void> begin_sync(DatabaseStorage& storage, const SharedFlag& syncing);
// Reads the first 512 bytes of the file and decodes them into `header`.
// Returns the completion so that the caller can tell when it has run.
QuernResult<CompletionRef> begin_read_database_header(DatabaseStorage& storage,
                                                      const SharedDatabaseHeader& header);

}  // namespace quern_core
