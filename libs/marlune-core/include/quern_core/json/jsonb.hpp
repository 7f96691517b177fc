#pragma once
// JSON values in the JSONB binary form.
//
// A JSONB value is one byte string holding a tree of elements. Each element
// is a header of 1, 2, 3 or 5 bytes (element type in the low nibble, payload
// size inline or in the following bytes) and a payload; a container's payload
// is the concatenation of its children. Numbers and strings keep the text they
// were written with, and the element type records the notation, so reading
// JSON text never converts numbers or decodes escapes: that is the writer's
// job.
//
// Bytes handed in by callers are not trusted: every operation that follows
// sizes read from the data checks them against the bytes present before it
// touches a payload, and reports "malformed JSON" (or a header error) instead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/json/error.hpp"
#include "support/result.hpp"

namespace quern_core::json {

// The element types of the JSONB format; the values are the header nibbles.
// 13 to 15 are invalid.
enum class ElementType : std::uint8_t {
  NULL_ = 0,
  TRUE_ = 1,
  FALSE_ = 2,
  INT = 3,      // JSON integer text
  INT5 = 4,     // JSON5 integer: hexadecimal, or decimal written with "+"
  FLOAT = 5,    // JSON real number text
  FLOAT5 = 6,   // JSON5 real: bare decimal point, "+" form, or 9e999 for infinity
  TEXT = 7,     // string content needing no escapes
  TEXTJ = 8,    // string content with JSON escapes as written
  TEXT5 = 9,    // string content with JSON5 escapes or raw characters as written
  TEXTRAW = 10, // unescaped content that may need escaping on output
  ARRAY = 11,
  OBJECT = 12,
};

// The json_type name of a type: "null", "true", "false", "integer", "real",
// "text", "array" or "object".
std::string_view to_string(ElementType type) noexcept;

constexpr bool is_text(ElementType t) noexcept {
  return t == ElementType::TEXT || t == ElementType::TEXTJ || t == ElementType::TEXT5 ||
         t == ElementType::TEXTRAW;
}

// The largest payload a header can state (the 8-byte size form is not
// supported).
inline constexpr std::size_t kMaxPayloadSize = 0xFFFFFFFFu;

// An element header to be written.
struct JsonbHeader {
  ElementType type;
  std::size_t payload_size;

  // The header in its smallest form: the bytes and how many of them are used
  // (1, 2, 3 or 5). A payload size beyond kMaxPayloadSize is an InternalFault.
  std::pair<std::array<std::uint8_t, 5>, std::size_t> into_bytes() const;
};

// A header as read from the data.
struct ElementHeader {
  ElementType type;
  std::size_t payload_size;
  std::size_t header_size;

  friend bool operator==(const ElementHeader&, const ElementHeader&) = default;
};

class Jsonb {
 public:
  Jsonb() = default;
  // Adopts bytes as they are; they are checked when read (is_valid checks
  // the top-level header only).
  explicit Jsonb(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  static Jsonb from_bytes(std::span<const std::uint8_t> bytes) {
    return Jsonb(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }

  // A single empty object (0x0C) or array (0x0B), with room for `capacity`
  // bytes.
  static Jsonb make_empty_obj(std::size_t capacity);
  static Jsonb make_empty_array(std::size_t capacity);

  const std::vector<std::uint8_t>& data() const noexcept { return data_; }
  std::vector<std::uint8_t>& data() noexcept { return data_; }
  std::vector<std::uint8_t> into_bytes() && noexcept { return std::move(data_); }

  // The header at `pos`. Only the header bytes are checked to lie inside the
  // data; whether the payload does is for the caller to check.
  //   ParseError "Failed to read header byte" / "Invalid element type: N" /
  //   "Failed to read 1-byte size" / "Failed to read header size".
  QuernResult<ElementHeader> read_header(std::size_t pos) const;

  // Writes the header of an element at `pos` and returns its length. While
  // building, `header_exists` is false and the old header is a one-byte
  // placeholder; when re-sizing an edited element it is true and the old
  // header is read (its error returned). A header of another length than the
  // old one moves everything after it. A `pos` past the end of the data, or a
  // size beyond kMaxPayloadSize, is an InternalFault.
  QuernResult<std::size_t> write_element_header(std::size_t pos, ElementType type,
                                                std::size_t payload_size, bool header_exists);

  QuernResult<ElementType> element_type_at(std::size_t pos) const;
  // The position just past the element at `pos` (header plus stated payload;
  // not checked against the data length).
  QuernResult<std::size_t> skip_element(std::size_t pos) const;

  // Checks that the top-level header decodes and its payload fits in the
  // data; trailing bytes are allowed. Returns the top-level type, or
  // ParseError "malformed JSON".
  QuernResult<ElementType> is_valid() const;

  // Reads JSON or JSON5 text. The whole text must be one value, optionally
  // surrounded by white space and comments.
  static support::Result<Jsonb, error::Error> from_str(std::string_view text);

  // Canonical JSON text, compact or indented with `indent` (four spaces when
  // none is given). Fails with a ParseError on data that cannot be rendered.
  QuernResult<std::string> to_string() const;
  QuernResult<std::string> to_string_pretty(std::optional<std::string_view> indent = std::nullopt) const;

  // Applies a JSON merge patch (RFC 7396) in place. Both values must have
  // passed is_valid. On error the value may be partly changed and
  // must be discarded.
  QuernResult<void> patch(const Jsonb& patch);

  friend bool operator==(const Jsonb&, const Jsonb&) = default;

 private:
  std::vector<std::uint8_t> data_;
};

// The payload of the element at `pos` must end no later than `limit`.
// Returns the header, or ParseError "malformed JSON" (header errors pass
// through unchanged).
QuernResult<ElementHeader> read_bounded(const Jsonb& v, std::size_t pos, std::size_t limit);

inline QuernError malformed_json() { return QuernError::parse("malformed JSON"); }

}  // namespace quern_core::json
