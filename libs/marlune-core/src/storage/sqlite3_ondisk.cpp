/*
 * Converts between the SQLite file format's big-endian bytes and in-memory values, and starts the
 * page, header and sync I/O that moves those bytes. Varints are the base layer: records, cells and
 * rowids are all decoded through them. Malformed file content comes back as a failed QuernResult,
 * while a misuse by the caller, such as a short header buffer or an access outside a page, throws
 * InternalFault. Page reads begin in begin_read_page and end in finish_read_page, which sets the
 * offset that the PageContent accessors then add to their positions. Cell lookups go through
 * cell_start first and then decode from the position it returns.
 */
#include "quern_core/storage/sqlite3_ondisk.hpp"

#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "quern_core/storage/database.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/storage/page_cache.hpp"

namespace quern_core {
namespace {

// Folds bytes in from the most significant end, so 0x01 0x02 gives (1 << 8) | 2 = 258. There is no
// bounds check: p must have n readable bytes, and with n above 8 the leading bytes would be
// shifted out.
std::uint64_t read_be(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint64_t u = 0;
  for (std::size_t i = 0; i < n; ++i) u = (u << 8) | p[i];
  return u;
}

QuernError invalid_varint() { return QuernError::corrupt("Invalid varint"); }
QuernError invalid_header_size() { return QuernError::corrupt("Invalid record header size"); }

}  // namespace

// Returns the value together with the number of bytes it took, so that a caller can step to the
// next field. A decoded length of 0 is the failure signal of decode_varint and is turned into a
// corruption error here.
QuernResult<std::pair<std::uint64_t, std::size_t>> read_varint(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  const std::size_t n = decode_varint(bytes, v);
  if (n == 0) return fail(invalid_varint());
  return std::pair<std::uint64_t, std::size_t>(v, n);
}

// Stores 7 bits per byte, highest group first, with the top bit set on every byte but the last.
// For 300, n is 2: the groups are 2 and 44, written as 0x82 0x2C. The buffer is not checked, so it
// must have room for the encoded length, which can be 9 bytes.
std::size_t write_varint(std::span<std::uint8_t> buf, std::uint64_t value) noexcept {
  // Eight groups of 7 bits hold 56 bits, so a value with a higher bit set takes the nine-byte
  // form. There the first eight bytes carry bits 63 to 8, all with the continuation bit, and the
  // ninth carries a full 8 bits with no flag.
  if (value >> 56) {
    for (std::size_t i = 0; i < 8; ++i)
      buf[i] = static_cast<std::uint8_t>(((value >> (57 - 7 * i)) & 0x7F) | 0x80);
    buf[8] = static_cast<std::uint8_t>(value);
    return 9;
  }
  const std::size_t n = varint_len(value);
  for (std::size_t i = 0; i < n; ++i) {
    const auto group = static_cast<std::uint8_t>((value >> (7 * (n - 1 - i))) & 0x7F);
    buf[i] = i + 1 < n ? static_cast<std::uint8_t>(group | 0x80) : group;
  }
  return n;
}

// Encodes into a stack array of the longest possible length and appends just the bytes used,
// leaving the existing content of the vector in place.
void write_varint_to_vec(std::uint64_t value, std::vector<std::uint8_t>& out) {
  std::uint8_t buf[9];
  const std::size_t n = write_varint(buf, value);
  out.insert(out.end(), buf, buf + n);
}

// Tells a spilled payload from a local one by size alone: an area shorter than payload_size must
// end with the 4-byte number of the first overflow page. With an area of 104 bytes and a payload
// of 500, the local part is 100 bytes and the pointer is at 100. Because the pointer is taken from
// the end, a spilled cell's area must stop right after it; for a local payload, extra bytes are
// ignored.
QuernResult<PayloadSplit> read_payload(std::span<const std::uint8_t> area, std::uint64_t payload_size) {
  if (area.size() < payload_size) {
    if (area.size() < 4) return fail(QuernError::corrupt("Cell payload too small for overflow page pointer"));
    const std::size_t end = area.size() - 4;
    return PayloadSplit{area.first(end), static_cast<std::uint32_t>(read_be(area.data() + end, 4))};
  }
  return PayloadSplit{area.first(static_cast<std::size_t>(payload_size)), std::nullopt};
}

// Reads the header size and places the two cursors, one on the serial types and one on the column
// bodies. The bytes given may be just the front of the payload: running out of them then yields
// Step::Beyond, and the same shortage counts as corruption once the whole payload is present.
QuernResult<RecordReader::Step> RecordReader::start_slow(std::span<const std::uint8_t> bytes,
                                                         std::uint64_t payload_size) {
  if (payload_size > ImmutableRecord::kMaxPayload) return fail(QuernError::corrupt("Record payload too large"));
  size_ = payload_size;
  const bool whole = bytes.size() >= size_;
  std::uint64_t header_size = 0;
  const std::size_t size_len = decode_varint(bytes, header_size);
  if (size_len == 0) {
    if (!whole) return Step::Beyond;
    return fail(invalid_varint());
  }
  // The header size counts its own varint, so a value smaller than that varint's length
  // contradicts itself.
  if (header_size < size_len) return fail(invalid_header_size());
  if (header_size > size_) {
    // Such a header cannot be walked to its end: its serial types run off
    // the payload first, unless a reserved one comes before.
    std::size_t pos = size_len;
    // The loop leaves through a return, since pos grows with each decoded type and the bytes are
    // finite. For the whole payload 09 01, the header size 9 exceeds 2, type 1 is read at position
    // 1, and position 2 has nothing left, so the result is an invalid varint.
    for (;;) {
      std::uint64_t st = 0;
      const std::size_t len = pos < bytes.size() ? decode_varint(bytes.subspan(pos), st) : 0;
      if (len == 0) {
        if (!whole) return Step::Beyond;
        return fail(invalid_varint());
      }
      if (st == 10 || st == 11) return fail(QuernError::corrupt("Invalid serial type: " + std::to_string(st)));
      pos += len;
    }
  }
  // With a one-byte size varint holding 3, the serial types occupy bytes 1 and 2 and the first
  // column body starts at byte 3. The check above ensures that header_end_ is within size_, which
  // next_slow relies on when it subtracts.
  header_pos_ = size_len;
  header_end_ = static_cast<std::size_t>(header_size);
  body_pos_ = header_end_;
  return Step::Column;
}

// Takes one serial type and moves header_pos_ past it without touching the body cursor, which lets
// read_record walk a header on its own. On Beyond or an error the cursor stays where it was.
QuernResult<RecordReader::Step> RecordReader::next_type_slow(std::span<const std::uint8_t> bytes,
                                                             std::uint64_t& serial_type) {
  if (header_pos_ >= header_end_) return Step::End;
  const std::size_t len = header_pos_ < bytes.size() ? decode_varint(bytes.subspan(header_pos_), serial_type) : 0;
  if (len == 0) {
    if (bytes.size() < size_) return Step::Beyond;
    return fail(invalid_varint());
  }
  // Types 10 and 11 are reserved in the file format and have no defined body size, so they are
  // refused before anyone asks for their length.
  if (serial_type == 10 || serial_type == 11)
    return fail(QuernError::corrupt("Invalid serial type: " + std::to_string(serial_type)));
  // A serial type has to end inside the header. With one header byte left and a two-byte varint,
  // the second byte would belong to the first column's body.
  if (header_end_ - header_pos_ < len) return fail(invalid_header_size());
  header_pos_ += len;
  return Step::Column;
}

QuernResult<RecordReader::Step> RecordReader::next_slow(std::span<const std::uint8_t> bytes, RefValue& out) {
  std::uint64_t st = 0;
  const Step step = TRY(next_type_slow(bytes, st));
  if (step != Step::Column) return step;
  // The body never runs past the payload: each size is checked against the
  // bytes left before the column is taken.
  const std::uint64_t left = size_ - body_pos_;
  // The width follows from the serial type alone. The checks below compare it with the rest of the
  // payload, not with the bytes at hand, so corruption is told apart from a column that merely
  // continues elsewhere.
  const std::uint64_t n = SerialType::size(st);
  switch (st) {
    case 1:
      if (left < 1) return fail(QuernError::corrupt("Invalid UInt8 value"));
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: {
      static constexpr const char* kNames[] = {"Invalid BEInt16 value", "Invalid BEInt24 value",
                                               "Invalid BEInt32 value", "Invalid BEInt48 value",
                                               "Invalid BEInt64 value"};
      // Types 2 to 6 map to indexes 0 to 4 of kNames, so a new case label in this group needs a
      // matching entry in the array.
      if (left < n) return fail(QuernError::corrupt(kNames[st - 2]));
      break;
    }
    case 7:
      if (left < 8) return fail(QuernError::corrupt("Invalid BEFloat64 value"));
      break;
    default:
      // From 12 upwards, even types are blobs and odd ones are text. Type 17 is text of (17 - 13)
      // / 2 = 2 bytes, so with one byte left the message reports length 1 against an expected 2.
      if (st >= 12 && n > left) {
        if (st % 2 == 0) return fail(QuernError::corrupt("Invalid Blob value"));
        return fail(QuernError::corrupt("Invalid String value, length " + std::to_string(left) +
                                        " < expected length " + std::to_string(n)));
      }
      break;
  }
  // The column fits the payload but may not fit the bytes at hand. With a payload of 100, 40 bytes
  // present, body_pos_ at 38 and a width of 8, the 62 bytes left are enough, yet 46 exceeds 40 and
  // the result is Beyond.
  if (body_pos_ + n > bytes.size()) return Step::Beyond;
  out = column_value(st, bytes.data() + body_pos_, body_pos_);
  body_pos_ += static_cast<std::size_t>(n);
  return Step::Column;
}

// Replaces the content of the record with the payload and its decoded columns. The record is reset
// before the first check, so after a failure its old content is gone and it may hold the columns
// decoded before the error.
QuernResult<void> read_record(std::span<const std::uint8_t> payload, ImmutableRecord& record) {
  record.start_recreating();
  if (payload.size() > ImmutableRecord::kMaxPayload)
    return fail(QuernError::corrupt("Record payload too large"));
  record.append_payload(payload);
  // Both walks run over the record's payload, not over the argument, so the values handed to
  // append_value are decoded from the bytes the record itself presents.
  const std::span<const std::uint8_t> p = record.payload();

  RecordReader body;
  // The payload size passed is the length of the span itself, so no part counts as lying
  // elsewhere: running out of bytes is an error here, not Beyond.
  TRY(body.start(p, p.size()));
  // First walk: check the whole header before any column is read, so that a
  // damaged header is reported as such whatever the body holds.
  RecordReader header = body;
  std::uint64_t st = 0;
  while (TRY(header.next_type(p, st)) == RecordReader::Step::Column) {
  }
  // Second walk: the header is known to be sound; read the body column by
  // column, checking each size against the bytes left.
  RefValue v;
  while (TRY(body.next(p, v)) == RecordReader::Step::Column) record.append_value(v);
  return {};
}

// ---------------------------------------------------------------------------
// Database header.

namespace {

std::uint32_t be32(const std::uint8_t* p) noexcept { return static_cast<std::uint32_t>(read_be(p, 4)); }
std::uint16_t be16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(read_be(p, 2)); }
void put_be16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void put_be32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Accepts powers of two within the limits, so 4096 passes and 5000 does not.
bool is_valid_page_size(std::uint32_t n) noexcept {
  return n >= kMinPageSize && n <= kMaxPageSize && std::has_single_bit(n);
}

}  // namespace

// Hands out process-wide distinct numbers starting at 1, which leaves 0 free until the counter
// wraps. Relaxed ordering is enough for uniqueness because fetch_add is atomic; it orders no other
// memory between threads.
std::uint64_t new_schema_generation() noexcept {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

QuernResult<void> parse_database_header_into(std::span<const std::uint8_t> bytes, SpinLock<DatabaseHeader>& header) {
  // All the fixed offsets below stay under 100, so this one check covers every read in the
  // function.
  if (bytes.size() < kDatabaseHeaderSize) throw InternalFault("database header buffer shorter than 100 bytes");
  const std::uint8_t* b = bytes.data();
  // The lock is held until the function returns, so another thread that takes it cannot see a
  // half-filled header. Values are stored as found, without validation; that is the job of
  // check_database_header.
  auto h = header.lock();
  std::memcpy(h->magic.data(), b, 16);
  h->page_size = be16(b + 16);
  h->write_version = b[18];
  h->read_version = b[19];
  h->reserved_space = b[20];
  h->max_embed_frac = b[21];
  h->min_embed_frac = b[22];
  h->min_leaf_frac = b[23];
  h->change_counter = be32(b + 24);
  h->database_size = be32(b + 28);
  h->freelist_trunk_page = be32(b + 32);
  h->freelist_pages = be32(b + 36);
  h->schema_cookie = be32(b + 40);
  h->schema_format = be32(b + 44);
  // A stored 0 is replaced by -2000. As a result, parsing and then encoding such a header does not
  // reproduce its bytes: the field is written back as 0xFFFFF830. Other values survive the round
  // trip through the signed cast.
  const std::uint32_t cache = be32(b + 48);
  h->default_page_cache_size = cache == 0 ? -2000 : static_cast<std::int32_t>(cache);
  h->vacuum_mode_largest_root_page = be32(b + 52);
  h->text_encoding = be32(b + 56);
  h->user_version = be32(b + 60);
  h->incremental_vacuum_enabled = be32(b + 64);
  h->application_id = be32(b + 68);
  std::memcpy(h->reserved_for_expansion.data(), b + 72, 20);
  h->version_valid_for = be32(b + 92);
  h->version_number = be32(b + 96);
  return {};
}

// Mirrors parse_database_header_into offset by offset, so a change to the layout must be made in
// both. It writes the first 100 bytes of out and leaves the rest alone.
void encode_database_header(const DatabaseHeader& h, std::span<std::uint8_t> out) {
  if (out.size() < kDatabaseHeaderSize) throw InternalFault("database header buffer shorter than 100 bytes");
  std::uint8_t* b = out.data();
  std::memcpy(b, h.magic.data(), 16);
  put_be16(b + 16, h.page_size);
  b[18] = h.write_version;
  b[19] = h.read_version;
  b[20] = h.reserved_space;
  b[21] = h.max_embed_frac;
  b[22] = h.min_embed_frac;
  b[23] = h.min_leaf_frac;
  put_be32(b + 24, h.change_counter);
  put_be32(b + 28, h.database_size);
  put_be32(b + 32, h.freelist_trunk_page);
  put_be32(b + 36, h.freelist_pages);
  put_be32(b + 40, h.schema_cookie);
  put_be32(b + 44, h.schema_format);
  put_be32(b + 48, static_cast<std::uint32_t>(h.default_page_cache_size));
  put_be32(b + 52, h.vacuum_mode_largest_root_page);
  put_be32(b + 56, h.text_encoding);
  put_be32(b + 60, h.user_version);
  put_be32(b + 64, h.incremental_vacuum_enabled);
  put_be32(b + 68, h.application_id);
  std::memcpy(b + 72, h.reserved_for_expansion.data(), 20);
  put_be32(b + 92, h.version_valid_for);
  put_be32(b + 96, h.version_number);
}

QuernResult<void> check_database_header(const DatabaseHeader& h) {
  // A wrong magic or page size means that the file is no database at all, which is a different
  // error from a damaged one. The page size is settled before usable_size() is consulted below.
  if (h.magic != kDatabaseMagic || !is_valid_page_size(h.page_size_bytes())) return fail(QuernError(QuernError::NotADB));
  // The cell layout needs at least 480 usable bytes per page (the payload
  // thresholds are derived from it).
  if (h.usable_size() < 480) return fail(QuernError::corrupt("Invalid usable page size"));
  return {};
}

// ---------------------------------------------------------------------------
// Pages.

std::string_view to_string(PageType t) noexcept {
  switch (t) {
    case PageType::IndexInterior: return "IndexInterior";
    case PageType::TableInterior: return "TableInterior";
    case PageType::IndexLeaf: return "IndexLeaf";
    case PageType::TableLeaf: return "TableLeaf";
  }
  // Reached when the value is not one of the enumerators, which a cast from an integer can
  // produce.
  return "?";
}

// Maps the type byte at the start of a page's b-tree header; anything but 2, 5, 10 and 13 gives
// nullopt and leaves the caller to decide whether that is an error.
std::optional<PageType> page_type_from_byte(std::uint8_t b) noexcept {
  switch (b) {
    case 2: return PageType::IndexInterior;
    case 5: return PageType::TableInterior;
    case 10: return PageType::IndexLeaf;
    case 13: return PageType::TableLeaf;
    default: return std::nullopt;
  }
}

namespace {

[[noreturn]] void out_of_page(std::size_t pos, std::size_t width, std::size_t len) {
  throw InternalFault("page access at " + std::to_string(pos) + " (+" + std::to_string(width) +
                      ") outside a buffer of " + std::to_string(len) + " bytes");
}

// Bounds of one access: positions past the buffer are programming errors.
inline void check_access(std::size_t pos, std::size_t width, std::size_t len) {
  // Testing pos first keeps len - pos from wrapping below zero, and comparing by subtraction
  // avoids an overflow in pos + width. In a 4096-byte buffer, 4 bytes at 4094 are refused because
  // just 2 remain.
  if (pos > len || width > len - pos) out_of_page(pos, width, len);
}

}  // namespace

std::optional<PageType> PageContent::maybe_page_type() const { return page_type_from_byte(read_u8(0)); }

QuernResult<PageType> PageContent::page_type() const {
  const std::uint8_t b = read_u8(0);
  if (auto t = page_type_from_byte(b)) return *t;
  return fail(QuernError::corrupt("Invalid page type: " + std::to_string(b)));
}

// Does not validate the byte: any value other than 10 or 13 counts as interior, and header_size()
// then gives 12. Use page_type() where an unknown type has to be reported.
bool PageContent::is_leaf() const {
  const std::uint8_t b = read_u8(0);
  return b == 10 || b == 13;
}

std::size_t PageContent::header_size() const { return is_leaf() ? 8 : 12; }

// Positions here and in the other plain accessors are relative to the b-tree header. On page 1
// that header follows the 100-byte database header, so read_u8(0) reads byte 100 of the buffer.
std::uint8_t PageContent::read_u8(std::size_t pos) const {
  check_access(offset + pos, 1, buffer->len());
  return std::as_const(*buffer).data()[offset + pos];
}
std::uint16_t PageContent::read_u16(std::size_t pos) const {
  check_access(offset + pos, 2, buffer->len());
  return be16(std::as_const(*buffer).data() + offset + pos);
}
std::uint32_t PageContent::read_u32(std::size_t pos) const {
  check_access(offset + pos, 4, buffer->len());
  return be32(std::as_const(*buffer).data() + offset + pos);
}
void PageContent::write_u8(std::size_t pos, std::uint8_t value) {
  QUERN_DIAG(Trace, "write_u8(pos=", pos, ", value=", value, ")");
  check_access(offset + pos, 1, buffer->len());
  buffer->data()[offset + pos] = value;
}
void PageContent::write_u16(std::size_t pos, std::uint16_t value) {
  QUERN_DIAG(Trace, "write_u16(pos=", pos, ", value=", value, ")");
  check_access(offset + pos, 2, buffer->len());
  put_be16(buffer->data() + offset + pos, value);
}
void PageContent::write_u32(std::size_t pos, std::uint32_t value) {
  QUERN_DIAG(Trace, "write_u32(pos=", pos, ", value=", value, ")");
  check_access(offset + pos, 4, buffer->len());
  put_be32(buffer->data() + offset + pos, value);
}
// The _no_offset accessors count from the start of the buffer. Cell pointers are stored that way
// on page 1 too, so adding the offset to one would land 100 bytes too far.
std::uint16_t PageContent::read_u16_no_offset(std::size_t pos) const {
  check_access(pos, 2, buffer->len());
  return be16(std::as_const(*buffer).data() + pos);
}
std::uint32_t PageContent::read_u32_no_offset(std::size_t pos) const {
  check_access(pos, 4, buffer->len());
  return be32(std::as_const(*buffer).data() + pos);
}
void PageContent::write_u16_no_offset(std::size_t pos, std::uint16_t value) {
  QUERN_DIAG(Trace, "write_u16_no_offset(pos=", pos, ", value=", value, ")");
  check_access(pos, 2, buffer->len());
  put_be16(buffer->data() + pos, value);
}
void PageContent::write_u32_no_offset(std::size_t pos, std::uint32_t value) {
  QUERN_DIAG(Trace, "write_u32_no_offset(pos=", pos, ", value=", value, ")");
  check_access(pos, 4, buffer->len());
  put_be32(buffer->data() + pos, value);
}

std::optional<std::uint32_t> PageContent::rightmost_pointer() const {
  if (is_leaf()) return std::nullopt;
  // The last 4 bytes of the 12-byte interior header. A leaf header ends at 8, so on a leaf the
  // same position would be the start of the cell pointer array.
  return read_u32(8);
}

// Writes at the very start of the buffer, whatever the offset, so it belongs on page 1; elsewhere
// it would overwrite the page's own b-tree header.
void PageContent::write_database_header(const DatabaseHeader& header) {
  encode_database_header(header, buffer->as_mut_slice());
}

PageContent PageContent::clone() const {
  // The copy's bytes are freed with it. Handed to the page's pool they would
  // add one buffer to it for every copy ever taken, and a pool keeps what
  // it is given.
  PageContent copy(offset,
                   Buffer::make(std::vector<std::uint8_t>(buffer->as_slice().begin(), buffer->as_slice().end()), nullptr));
  // These cells are kept beside the page's bytes, so copying the buffer alone would lose them.
  copy.overflow_cells = overflow_cells;
  return copy;
}

namespace {

QuernError cell_pointer_out_of_range() { return QuernError::corrupt("Cell pointer out of range"); }
QuernError payload_beyond_page() { return QuernError::corrupt("cell payload extends beyond page"); }

// The number of payload bytes kept on the page for a payload of `size`
// bytes, or nullopt when the whole payload is local.
std::optional<std::size_t> local_payload(std::uint64_t size, std::size_t max_local, std::size_t min_local,
                                         std::size_t usable_size) {
  // The limit is inclusive: a payload of exactly max_local bytes stays whole on the page and has
  // no overflow pointer.
  if (size <= max_local) return std::nullopt;
  if (usable_size <= 4) throw InternalFault("usable page size of 4 bytes or less");
  return payload_local_size(size, max_local, min_local, usable_size);
}

}  // namespace

// Reads the page type, checks idx against the cell count and looks up the slot in the cell pointer
// array. The position returned counts from the start of the buffer and has not been checked
// against its length, so each caller must do that before reading there.
QuernResult<std::size_t> PageContent::cell_start(std::size_t idx, PageType& type) const {
  // Decoded by hand: this runs for every cell a cursor visits, and a failure
  // is built only when there is one.
  const std::span<const std::uint8_t> buf = buffer->as_slice();
  // Covers the type byte at 0 and the 2-byte cell count at 3, which are read directly below.
  check_access(offset, 8, buf.size());
  const std::uint8_t kind = buf[offset];
  switch (kind) {
    case 2: type = PageType::IndexInterior; break;
    case 5: type = PageType::TableInterior; break;
    case 10: type = PageType::IndexLeaf; break;
    case 13: type = PageType::TableLeaf; break;
    default: return fail(QuernError::corrupt("Invalid page type: " + std::to_string(kind)));
  }
  const std::size_t ncells = be16(buf.data() + offset + 3);
  // An empty page has a count of 0, so every idx fails here.
  if (idx >= ncells) {
    return fail(QuernError::corrupt("cell_get: idx out of bounds: idx=" + std::to_string(idx) +
                                    ", ncells=" + std::to_string(ncells)));
  }
  // The pointer array follows the header, 2 bytes per cell. On page 1, a leaf's cell 2 has its
  // slot at 100 + 8 + 4 = 112.
  const std::size_t slot = offset + (kind == 10 || kind == 13 ? 8 : 12) + 2 * idx;
  if (slot + 2 > buf.size()) return fail(QuernError::corrupt("Cell pointer array slot out of range"));
  return static_cast<std::size_t>(be16(buf.data() + slot));
}

// Decodes fields in file order: left child on interior pages, then payload size, then rowid on
// table leaves, then the payload. The payload in the returned cell is a view into the page's
// buffer, not a copy, so it must not outlive that buffer and reflects later writes to it.
QuernResult<BTreeCell> PageContent::cell_get(std::size_t idx, std::size_t max_local, std::size_t min_local,
                                             std::size_t usable_size) const {
  QUERN_DIAG(Trace, "cell_get(idx=", idx, ")");
  PageType type{};
  const std::size_t start = TRY(cell_start(idx, type));
  const std::span<const std::uint8_t> buf = buffer->as_slice();
  const std::size_t len = buf.size();
  std::size_t pos = start;
  std::uint32_t left_child = 0;

  if (type == PageType::TableInterior || type == PageType::IndexInterior) {
    if (start + 4 > len) return fail(cell_pointer_out_of_range());
    left_child = be32(buf.data() + start);
    pos += 4;
  } else if (start > len) {
    return fail(cell_pointer_out_of_range());
  }

  // A table interior cell is just a child page and a rowid key, so it has no payload size to read
  // and returns early.
  if (type == PageType::TableInterior) {
    std::uint64_t rowid = 0;
    if (decode_varint(buf.subspan(pos), rowid) == 0) return fail(invalid_varint());
    return BTreeCell(TableInteriorCell{left_child, static_cast<std::int64_t>(rowid)});
  }

  std::uint64_t payload_size = 0;
  std::size_t n = decode_varint(buf.subspan(pos), payload_size);
  if (n == 0) return fail(invalid_varint());
  pos += n;
  std::uint64_t rowid = 0;
  if (type == PageType::TableLeaf) {
    n = decode_varint(buf.subspan(pos), rowid);
    if (n == 0) return fail(invalid_varint());
    pos += n;
  }

  // The local area: the local part and the overflow pointer when the payload
  // spills, else the whole payload. Either must lie on the page.
  PayloadSplit split;
  if (auto local = local_payload(payload_size, max_local, min_local, usable_size)) {
    // pos never exceeds len at this point, so the subtraction cannot wrap. The extra 4 bytes make
    // room for the overflow page number read right after the local part.
    if (*local + 4 > len - pos) return fail(payload_beyond_page());
    split.payload = buf.subspan(pos, *local);
    split.first_overflow = be32(buf.data() + pos + *local);
  } else {
    if (payload_size > len - pos) return fail(payload_beyond_page());
    split.payload = buf.subspan(pos, static_cast<std::size_t>(payload_size));
  }

  switch (type) {
    case PageType::TableLeaf:
      return BTreeCell(TableLeafCell{static_cast<std::int64_t>(rowid), split.payload, payload_size, split.first_overflow});
    case PageType::IndexInterior:
      return BTreeCell(IndexInteriorCell{left_child, split.payload, payload_size, split.first_overflow});
    case PageType::IndexLeaf:
    default:
      return BTreeCell(IndexLeafCell{split.payload, split.first_overflow, payload_size});
  }
}

// Gets the key without building a cell: the payload size is decoded just to learn its length,
// since the rowid follows it. The payload itself is not checked here.
QuernResult<std::int64_t> PageContent::table_leaf_rowid(std::size_t idx) const {
  PageType type{};
  const std::size_t start = TRY(cell_start(idx, type));
  if (type != PageType::TableLeaf) throw InternalFault("table_leaf_rowid() on a page that is no table leaf");
  const std::span<const std::uint8_t> buf = buffer->as_slice();
  if (start > buf.size()) return fail(cell_pointer_out_of_range());
  std::uint64_t payload_size = 0;
  const std::size_t n = decode_varint(buf.subspan(start), payload_size);
  if (n == 0) return fail(invalid_varint());
  std::uint64_t rowid = 0;
  if (decode_varint(buf.subspan(start + n), rowid) == 0) return fail(invalid_varint());
  return static_cast<std::int64_t>(rowid);
}

// Gives the position and byte length of a cell as it lies in the buffer, for callers that move
// cells without decoding them. Unlike cell_get, it leaves the measuring to cell_extent and
// translates its fault codes into errors.
QuernResult<std::pair<std::size_t, std::size_t>> PageContent::cell_get_raw_region(std::size_t idx,
                                                                                  std::size_t max_local,
                                                                                  std::size_t min_local,
                                                                                  std::size_t usable_size) const {
  PageType type{};
  const std::size_t start = TRY(cell_start(idx, type));
  const std::span<const std::uint8_t> buf = buffer->as_slice();
  if (start + 4 > buf.size()) return fail(cell_pointer_out_of_range());
  if (usable_size <= 4) throw InternalFault("usable page size of 4 bytes or less");
  std::size_t size = 0;
  switch (cell_extent(buf, start, type, max_local, min_local, usable_size, size)) {
    case CellExtentFault::None: break;
    case CellExtentFault::InvalidVarint: return fail(invalid_varint());
    // Callers copy the region; it must not run past the page.
    case CellExtentFault::PayloadBeyondPage: return fail(payload_beyond_page());
  }
  return std::pair<std::size_t, std::size_t>(start, size);
}

// ---------------------------------------------------------------------------
// Completion-driven page I/O.

QuernResult<void> begin_read_page(DatabaseStorage& storage, const BufferPoolRef& pool, const PageRef& page,
                                  std::size_t page_idx) {
  QUERN_DIAG(Trace, "begin_read_btree_page(page_idx = ", page_idx, ")");
  // A page that the storage lends is read where it lies.
  if (const auto lent = storage.lend_page(page_idx, pool->page_size()))
    return finish_read_page(page_idx, Buffer::borrow(*lent), page);
  BufferRef buf = pool_buffer(pool);
  // A pooled vector still holds the bytes of the page it carried last; a
  // read that stops at the end of the file must not leave them behind as if
  // they were this page's.
  if (!storage.reads_whole_buffers()) std::memset(buf->data(), 0, buf->len());
  // The callback holds its own page reference, so the page stays alive until the read ends.
  CompletionRef c = Completion::read(std::move(buf), [page, page_idx](const BufferRef& b) {
    if (!finish_read_page(page_idx, b, page)) page->set_error();
  });
  return storage.read_page(page_idx, std::move(c));
}

QuernResult<void> finish_read_page(std::size_t page_idx, const BufferRef& buffer, const PageRef& page) {
  QUERN_DIAG(Trace, "finish_read_btree_page(page_idx = ", page_idx, ")");
  // The contents are put in place before the flags change, so a page marked as loaded has
  // something to read. The offset skips the database header, which exists on page 1 alone.
  page->contents.emplace(page_idx == 1 ? kDatabaseHeaderSize : 0, buffer);
  page->set_uptodate();
  page->clear_locked();
  page->set_loaded();
  return {};
}

QuernResult<void> begin_write_btree_page(DatabaseStorage& storage, const PageRef& page,
                                         const InFlightCounter& writes_in_flight) {
  QUERN_DIAG(Trace, "begin_write_btree_page(page=", page->id, ")");
  const std::size_t page_id = page->id;
  QUERN_DIAG(Trace, "begin_write_btree_page(page_id=", page_id, ")");
  // Taking a reference of its own keeps the buffer alive for the write even if the page's contents
  // are replaced meanwhile. The counter is raised before the write is issued, so a completion that
  // runs inside write_page cannot lower it first.
  BufferRef buffer = page->get_contents().buffer;
  *writes_in_flight += 1;
  // The length is taken now because the buffer reference is moved away in the write_page call; the
  // callback needs it to recognise a short write.
  const std::size_t expected = buffer->len();
  CompletionRef c = Completion::write([page, writes_in_flight, expected](std::int32_t written) {
    QUERN_DIAG(Trace, "finish_write_btree_page");
    *writes_in_flight -= 1;
    page->clear_dirty();
    if (written < 0 || static_cast<std::size_t>(written) < expected)
      QUERN_DIAG(Error, "wrote(", written, ") less than expected(", expected, ")");
  });
  return storage.write_page(page_id, std::move(buffer), std::move(c));
}

// Allows one sync at a time per flag: the caller must see it cleared before starting another. It
// is raised before the request goes out, so a completion that runs at once still leaves it false.
QuernResult<void> begin_sync(DatabaseStorage& storage, const SharedFlag& syncing) {
  if (*syncing) throw InternalFault("assertion failed: !*syncing.borrow()");
  *syncing = true;
  CompletionRef c = Completion::sync([syncing](std::int32_t) { *syncing = false; });
  return storage.sync(std::move(c));
}

// Returns the completion because the header is filled in when the read finishes, not when this
// function returns. The callback just parses, so check_database_header remains a separate step.
QuernResult<CompletionRef> begin_read_database_header(DatabaseStorage& storage, const SharedDatabaseHeader& header) {
  // The page size is unknown until the header has been parsed, so this buffer has a fixed size and
  // no pool; parsing uses its first 100 bytes.
  BufferRef buf = Buffer::allocate(512, nullptr);
  CompletionRef c = Completion::read(std::move(buf), [header](const BufferRef& b) {
    (void)parse_database_header_into(b->as_slice(), *header);
  });
  // The completion is passed as a copy of the reference, unlike in begin_read_page, because the
  // caller gets it as well.
  TRY_VOID(storage.read_page(1, c));
  return c;
}

}  // namespace quern_core
