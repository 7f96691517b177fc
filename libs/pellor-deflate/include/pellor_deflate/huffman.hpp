#pragma once
// Canonical Huffman codes of DEFLATE, prepared for table-driven decoding.
//
// The decode table has a first level indexed by the next P = min(longest
// code, 10) stream bits. An entry for a code of n <= P bits holds the symbol
// in bits 8 and up and n in bits 0-7, and is repeated at every index whose
// low n bits are the code (in stream order). Codes longer than P are grouped
// by their first P bits; each group gets a second-level block of 2^(m-P)
// entries behind the first level (m: the group's longest code), and the
// first-level entry holds bit 31, the block start in bits 8-30 and m-P in
// bits 0-7. A zero entry means no code starts with those bits; the bit-wise
// decoder then decides (it also serves near the end of the input).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "pellor_core/bitstream.hpp"
#include "pellor_core/error.hpp"

namespace pellor_deflate {

using pellor_core::BitReader;
using pellor_core::PellorError;
using pellor_core::PellorResult;

inline constexpr unsigned kMaxCodeLength = 15;
inline constexpr unsigned kPrimaryBits = 10;

class HuffmanTree {
 public:
  // Builds the code from one length per symbol (0: no code). Fails with
  // InvalidHeader for an empty list, a length above 15, an over-subscribed
  // code, and an incomplete one when require_complete is set. All lengths 0
  // give an empty tree, which fails on the first decode.
  static PellorResult<HuffmanTree> from_code_lengths_inner(std::span<const std::uint8_t> lengths,
                                                           bool require_complete);

  PellorResult<std::uint16_t> decode(BitReader& reader) const noexcept {
    if (max_len_ == 0) return pellor_core::pellor_fail(PellorError::InvalidHuffmanCode{reader.bits_consumed()});
    reader.refill_to(max_len_);
    std::uint32_t e = table_[reader.peek(primary_bits_)];
    if (e & kSubtableFlag) {
      const std::uint32_t start = (e >> 8) & 0x7FFFFF;
      const unsigned extra = e & 0xFF;
      e = table_[start + (reader.peek(primary_bits_ + extra) >> primary_bits_)];
    }
    const unsigned len = e & 0xFF;
    if (e == 0 || len > reader.bits_available()) return decode_slow(reader);
    reader.consume(len);
    return static_cast<std::uint16_t>(e >> 8);
  }
  // Bit-by-bit decoding against the canonical first codes: InvalidHuffmanCode
  // when no code matches within the longest length, UnexpectedEof when the
  // input ends first.
  PellorResult<std::uint16_t> decode_slow(BitReader& reader) const noexcept;

  bool empty() const noexcept { return max_len_ == 0; }
  unsigned max_length() const noexcept { return max_len_; }
  std::size_t table_size() const noexcept { return table_.size(); }

 private:
  static constexpr std::uint32_t kSubtableFlag = 0x80000000u;

  std::array<std::uint16_t, kMaxCodeLength + 1> count_{};       // codes per length
  std::array<std::uint32_t, kMaxCodeLength + 1> first_code_{};  // canonical first code per length
  std::array<std::uint16_t, kMaxCodeLength + 1> first_index_{}; // index in symbols_ of that code
  std::vector<std::uint16_t> symbols_;                           // canonical order
  unsigned max_len_ = 0;
  unsigned primary_bits_ = 0;
  std::vector<std::uint32_t> table_;
};

}  // namespace pellor_deflate
