/*
 * Encodes and decodes the headers of JSONB elements, which sit in one flat byte vector, each
 * header directly followed by its payload. The low four bits of a header's first byte hold the
 * element type; the high four hold either the payload size itself or a code for how many
 * big-endian size bytes follow. Decoding goes through read_header, on which the skipping,
 * validation and bounds checks build. Malformed bytes come back as error results, while sizes too
 * large to encode and write positions past the end throw.
 */
#include "quern_core/json/jsonb.hpp"

#include <algorithm>
#include <string>

namespace quern_core::json {

std::string_view to_string(ElementType type) noexcept {
  switch (type) {
    case ElementType::NULL_: return "null";
    case ElementType::TRUE_: return "true";
    case ElementType::FALSE_: return "false";
    case ElementType::INT:
    case ElementType::INT5: return "integer";
    case ElementType::FLOAT:
    case ElementType::FLOAT5: return "real";
    case ElementType::TEXT:
    case ElementType::TEXTJ:
    case ElementType::TEXT5:
    case ElementType::TEXTRAW: return "text";
    case ElementType::ARRAY: return "array";
    case ElementType::OBJECT: return "object";
  }
  return "";
}

// Picks the shortest form that fits and returns the buffer with the count of bytes in use; the
// rest stay zero. A payload of 300 bytes gives 0xD0 | type, 0x01, 0x2C and length 3.
std::pair<std::array<std::uint8_t, 5>, std::size_t> JsonbHeader::into_bytes() const {
  const auto t = static_cast<std::uint8_t>(type);
  std::array<std::uint8_t, 5> b{};
  const std::size_t n = payload_size;
  if (n <= 11) {
    b[0] = static_cast<std::uint8_t>(t | (n << 4));
    return {b, 1};
  }
  if (n <= 0xFF) {
    b[0] = 0xC0 | t;
    b[1] = static_cast<std::uint8_t>(n);
    return {b, 2};
  }
  if (n <= 0xFFFF) {
    b[0] = 0xD0 | t;
    b[1] = static_cast<std::uint8_t>(n >> 8);
    b[2] = static_cast<std::uint8_t>(n);
    return {b, 3};
  }
  if (n <= kMaxPayloadSize) {
    b[0] = 0xE0 | t;
    b[1] = static_cast<std::uint8_t>(n >> 24);
    b[2] = static_cast<std::uint8_t>(n >> 16);
    b[3] = static_cast<std::uint8_t>(n >> 8);
    b[4] = static_cast<std::uint8_t>(n);
    return {b, 5};
  }
  throw InternalFault("Payload size too large for encoding");
}

Jsonb Jsonb::make_empty_obj(std::size_t capacity) {
  Jsonb v;
  v.data_.reserve(capacity);
  // The size bits are zero, so this single byte is already a complete, empty element.
  v.data_.push_back(static_cast<std::uint8_t>(ElementType::OBJECT));
  return v;
}

Jsonb Jsonb::make_empty_array(std::size_t capacity) {
  Jsonb v;
  v.data_.reserve(capacity);
  v.data_.push_back(static_cast<std::uint8_t>(ElementType::ARRAY));
  return v;
}

// Checks that the header itself is readable, not that its payload fits in the data; callers must
// compare the sizes themselves. For example, 0x57 is type 7 with 5 payload bytes and a one-byte
// header.
QuernResult<ElementHeader> Jsonb::read_header(std::size_t pos) const {
  const std::size_t len = data_.size();
  if (pos >= len) return fail(QuernError::parse("Failed to read header byte"));
  const std::uint8_t b = data_[pos];
  const unsigned t = b & 0x0F;
  if (t > 12) return fail(QuernError::parse("Invalid element type: " + std::to_string(t)));
  const auto type = static_cast<ElementType>(t);
  const unsigned form = b >> 4;
  if (form <= 11) return ElementHeader{type, form, 1};
  if (form == 12) {
    if (len - pos < 2) return fail(QuernError::parse("Failed to read 1-byte size"));
    return ElementHeader{type, data_[pos + 1], 2};
  }
  if (form == 13) {
    if (len - pos < 3) return fail(QuernError::parse("Failed to read header size"));
    const std::size_t n = (std::size_t{data_[pos + 1]} << 8) | data_[pos + 2];
    return ElementHeader{type, n, 3};
  }
  if (form == 14) {
    if (len - pos < 5) return fail(QuernError::parse("Failed to read header size"));
    const std::size_t n = (std::size_t{data_[pos + 1]} << 24) | (std::size_t{data_[pos + 2]} << 16) |
                          (std::size_t{data_[pos + 3]} << 8) | data_[pos + 4];
    return ElementHeader{type, n, 5};
  }
  return fail(QuernError::parse("Failed to read header size"));
}

// Replaces the header at pos, or appends one when pos is the end of the data. Without
// header_exists, the byte at pos is taken as a one-byte placeholder. Sizes stored in enclosing
// containers are not adjusted.
QuernResult<std::size_t> Jsonb::write_element_header(std::size_t pos, ElementType type,
                                                     std::size_t payload_size, bool header_exists) {
  if (pos > data_.size()) throw InternalFault("JSONB header position past the end of the data");
  if (payload_size <= 11 && !header_exists) {
    const auto byte = static_cast<std::uint8_t>(static_cast<unsigned>(type) | (payload_size << 4));
    if (pos == data_.size()) data_.push_back(byte);
    else data_[pos] = byte;
    return std::size_t{1};
  }
  // Encoding precedes any change, so an oversized payload throws with the data intact.
  const auto [bytes, new_len] = JsonbHeader{type, payload_size}.into_bytes();
  if (pos == data_.size()) {
    data_.insert(data_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(new_len));
    return new_len;
  }
  std::size_t old_len = 1;
  // The old length is read from the bytes because a header need not be in its shortest form.
  if (header_exists) old_len = TRY(read_header(pos)).header_size;
  const auto at = data_.begin() + static_cast<std::ptrdiff_t>(pos);
  if (new_len > old_len) {
    // Shifts the payload to make room: a placeholder before 300 bytes grows by two.
    data_.insert(at + static_cast<std::ptrdiff_t>(old_len), new_len - old_len, std::uint8_t{0});
  } else if (new_len < old_len) {
    data_.erase(at + static_cast<std::ptrdiff_t>(new_len), at + static_cast<std::ptrdiff_t>(old_len));
  }
  // Starts from a fresh begin(), since the insert may have reallocated the vector.
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(new_len),
            data_.begin() + static_cast<std::ptrdiff_t>(pos));
  return new_len;
}

QuernResult<ElementType> Jsonb::element_type_at(std::size_t pos) const {
  return TRY(read_header(pos)).type;
}

// The result can lie past the end of the data.
QuernResult<std::size_t> Jsonb::skip_element(std::size_t pos) const {
  const ElementHeader h = TRY(read_header(pos));
  return pos + h.header_size + h.payload_size;
}

// Only the outermost element is checked, not its children; empty data is malformed.
QuernResult<ElementType> Jsonb::is_valid() const {
  auto h = read_header(0);
  if (!h || h->header_size + h->payload_size > data_.size()) return fail(malformed_json());
  return h->type;
}

// Here limit is an end position, such as that of the enclosing container's payload, so a child
// cannot reach beyond its parent.
QuernResult<ElementHeader> read_bounded(const Jsonb& v, std::size_t pos, std::size_t limit) {
  const ElementHeader h = TRY(v.read_header(pos));
  // pos < data length here and sizes are below 2^32, so the sum cannot wrap.
  if (pos + h.header_size + h.payload_size > limit) return fail(malformed_json());
  return h;
}

}  // namespace quern_core::json
