/*
 * Turns a list of code lengths into a canonical Huffman decoder with a two-level lookup table. The
 * builder counts the lengths, rejects impossible sets, derives the first code and symbol order of
 * each length, and then fills the table from those. Codes longer than the primary index go through
 * a head entry into a subtable. The bit-by-bit decoder uses only the canonical arrays, so both
 * routes rest on the same code assignment.
 */
#include "pellor_deflate/huffman.hpp"

#include <algorithm>
#include <string>

namespace pellor_deflate {
namespace {

using pellor_core::pellor_fail;

// Canonical codes arrive most significant bit first, while the table is indexed with the first bit
// read in the lowest position. Code 110 of 3 bits therefore becomes index 011.
std::uint32_t reverse_bits(std::uint32_t code, unsigned n) noexcept {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < n; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

constexpr std::size_t kMaxTableBeforeBlock = 65535;

}  // namespace

PellorResult<HuffmanTree> HuffmanTree::from_code_lengths_inner(std::span<const std::uint8_t> lengths,
                                                              bool require_complete) {
  if (lengths.empty()) return pellor_fail(PellorError::InvalidHeader{"Empty code lengths"});
  HuffmanTree t;
  for (std::uint8_t len : lengths) {
    if (len > kMaxCodeLength)
      return pellor_fail(PellorError::InvalidHeader{"Code length " + std::to_string(len) + " exceeds maximum " +
                                                    std::to_string(kMaxCodeLength)});
    if (len > 0) {
      ++t.count_[len];
      t.max_len_ = std::max<unsigned>(t.max_len_, len);
    }
  }
  // A list of zeros only is accepted as a tree without symbols; decode_slow fails on it without
  // reading a bit.
  if (t.max_len_ == 0) return t;

  const unsigned max_len = t.max_len_;
  std::uint64_t used = 0;
  // Each code of length len takes 1 << (max_len - len) units of the code space. Lengths 1, 2, 2
  // use 2 + 1 + 1 = 4 of 4 units; lengths 1, 1, 2 would use 5 and are rejected.
  for (unsigned len = 1; len <= max_len; ++len) used += std::uint64_t{t.count_[len]} << (max_len - len);
  const std::uint64_t space = std::uint64_t{1} << max_len;
  if (used > space) return pellor_fail(PellorError::InvalidHeader{"Over-subscribed Huffman tree"});
  if (used < space && require_complete)
    return pellor_fail(PellorError::InvalidHeader{"Incomplete code-length Huffman code"});

  // Canonical first codes and the canonical symbol order.
  std::uint32_t code = 0;
  std::uint16_t index = 0;
  for (unsigned len = 1; len <= max_len; ++len) {
    // For lengths {2, 1, 2} the first codes are 0 for length 1 and (0 + 1) << 1 = 2 for length 2.
    code = (code + t.count_[len - 1]) << 1;
    t.first_code_[len] = code;
    t.first_index_[len] = index;
    index = static_cast<std::uint16_t>(index + t.count_[len]);
  }
  t.symbols_.resize(index);
  // Filling advances a copy because first_index_ is still needed below and in decode_slow.
  std::array<std::uint16_t, kMaxCodeLength + 1> fill = t.first_index_;
  for (std::size_t sym = 0; sym < lengths.size(); ++sym)
    if (lengths[sym] > 0) t.symbols_[fill[lengths[sym]]++] = static_cast<std::uint16_t>(sym);

  // Lookup table.
  const unsigned p = std::min(max_len, kPrimaryBits);
  t.primary_bits_ = p;
  const std::uint32_t primary_size = std::uint32_t{1} << p;
  // Slots that no code reaches stay 0, which no real entry equals, since its low byte is at least
  // 1.
  t.table_.assign(primary_size, 0);
  std::array<std::uint8_t, std::size_t{1} << kPrimaryBits> group_max{};
  for (unsigned len = 1; len <= max_len; ++len) {
    for (std::uint32_t k = 0; k < t.count_[len]; ++k) {
      const std::uint32_t sym = t.symbols_[t.first_index_[len] + k];
      const std::uint32_t rev = reverse_bits(t.first_code_[len] + k, len);
      if (len <= p) {
        const std::uint32_t entry = (sym << 8) | len;
        // The index bits above a short code can be anything, so its entry repeats. With p = 3, a
        // 2-bit code reversed to 1 fills slots 1 and 5.
        for (std::uint32_t i = rev; i < primary_size; i += std::uint32_t{1} << len) t.table_[i] = entry;
      } else {
        auto& m = group_max[rev & (primary_size - 1)];
        m = static_cast<std::uint8_t>(std::max<unsigned>(m, len));
      }
    }
  }
  if (max_len <= p) return t;

  for (std::uint32_t prefix = 0; prefix < primary_size; ++prefix) {
    if (group_max[prefix] == 0) continue;
    // This bound keeps start within the 23 bits that the second pass masks out of the head entry.
    if (t.table_.size() > kMaxTableBeforeBlock)
      return pellor_fail(PellorError::InvalidHeader{"Huffman decode table too large"});
    const unsigned extra = group_max[prefix] - p;
    const auto start = static_cast<std::uint32_t>(t.table_.size());
    t.table_[prefix] = kSubtableFlag | (start << 8) | extra;
    t.table_.resize(start + (std::size_t{1} << extra), 0);
  }
  for (unsigned len = p + 1; len <= max_len; ++len) {
    for (std::uint32_t k = 0; k < t.count_[len]; ++k) {
      const std::uint32_t sym = t.symbols_[t.first_index_[len] + k];
      const std::uint32_t rev = reverse_bits(t.first_code_[len] + k, len);
      const std::uint32_t head = t.table_[rev & (primary_size - 1)];
      const std::uint32_t start = (head >> 8) & 0x7FFFFF;
      const std::uint32_t block = std::uint32_t{1} << (head & 0xFF);
      const std::uint32_t entry = (sym << 8) | len;
      // A code of p + 1 bits in a subtable of 8 slots fills every second one, four in all.
      for (std::uint32_t j = rev >> p; j < block; j += std::uint32_t{1} << (len - p)) t.table_[start + j] = entry;
    }
  }
  return t;
}

PellorResult<std::uint16_t> HuffmanTree::decode_slow(BitReader& reader) const noexcept {
  if (max_len_ == 0) return pellor_fail(PellorError::InvalidHuffmanCode{reader.bits_consumed()});
  std::uint32_t code = 0;
  for (unsigned len = 1; len <= max_len_; ++len) {
    auto bit = reader.read_bit();
    if (!bit) return pellor_fail(std::move(bit).error());
    code |= *bit ? 1u : 0u;
    const std::uint32_t first = first_code_[len];
    // The first comparison keeps the unsigned subtraction from wrapping. For lengths {2, 1, 2},
    // bits 1, 1 give code 3, offset 1 from first code 2, hence symbol 2.
    if (code >= first && code - first < count_[len])
      return symbols_[first_index_[len] + (code - first)];
    code <<= 1;
  }
  return pellor_fail(PellorError::InvalidHuffmanCode{reader.bits_consumed()});
}

}  // namespace pellor_deflate
