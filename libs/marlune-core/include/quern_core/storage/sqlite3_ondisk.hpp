#pragma once
// The on-disk codecs beneath the B-tree: SQLite varints, the split of a
// cell's local area into payload and overflow pointer, and the record reader.
//
// Readers never look outside the bytes they are given: every length taken
// from stored data is checked against the bytes left before it is used, and
// damage is reported as QuernError::Corrupt.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quern_core/error.hpp"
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

}  // namespace quern_core
