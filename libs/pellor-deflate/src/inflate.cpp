/*
 * Decodes a raw DEFLATE stream block by block into one growing window. The loop in inflate_reader
 * reads each block header and picks the stored, fixed or dynamic path; both Huffman paths end in
 * the same symbol loop. Because the blocks share the window, a back-reference may reach into
 * earlier blocks. Errors leave through TRY at once, and finished_ is set only after the final
 * block has decoded completely.
 */
#include "pellor_deflate/inflate.hpp"

#include <array>
#include <string>

#include "pellor_deflate/tables.hpp"

namespace pellor_deflate {
namespace {

using pellor_core::BitReader;
using pellor_core::IoError;
using pellor_core::pellor_fail;

// The reported offset is in whole bytes, rounded down: 17 consumed bits give byte 2.
PellorError corrupted(const BitReader& reader, std::string message) {
  return PellorError::CorruptedData{reader.bits_consumed() / 8, std::move(message)};
}

// Order in which the code-length code lengths are stored.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

}  // namespace

PellorResult<void> inflate_huffman_cached(BitReader& reader, InflateWindow& window, const HuffmanTree& litlen,
                                          const HuffmanTree& dist) {
  for (;;) {
    const std::uint16_t sym = TRY(litlen.decode(reader));
    if (sym < 256) {
      TRY_VOID(window.push(static_cast<std::uint8_t>(sym)));
      continue;
    }
    if (sym == 256) return {};
    // The fixed code assigns patterns to 286 and 287, and a dynamic one can too, but the length
    // tables end at 285.
    if (sym > 285) return pellor_fail(corrupted(reader, "Invalid literal/length code: " + std::to_string(sym)));
    const std::size_t li = sym - 257u;
    // Symbol 266 has index 9: base 13 and one extra bit, so length 13 or 14.
    const auto extra = TRY(reader.read_bits(tables::kLengthExtra[li]));
    const std::size_t length = tables::kLengthBase[li] + extra;

    const std::uint16_t dsym = TRY(dist.decode(reader));
    // A dynamic block can define up to 32 distance symbols, so 30 and 31 must be stopped before
    // they index the 30-entry tables.
    if (dsym > 29) return pellor_fail(corrupted(reader, "Invalid distance code: " + std::to_string(dsym)));
    const auto dextra = TRY(reader.read_bits(tables::kDistExtra[dsym]));
    const std::size_t distance = tables::kDistBase[dsym] + dextra;
    TRY_VOID(window.copy_match_impl(distance, length));
  }
}

PellorResult<void> Inflater::stored_block(BitReader& reader) {
  reader.align_to_byte();
  const auto len = TRY(reader.read_bits(16));
  const auto nlen = TRY(reader.read_bits(16));
  // The inversion also sets the upper 16 bits, hence the mask. LEN 5 comes with NLEN 0xFFFA, whose
  // complement is 5 again.
  const std::uint32_t complement = ~nlen & 0xFFFFu;
  if (len != complement)
    return pellor_fail(corrupted(
        reader, "LEN/NLEN mismatch: " + std::to_string(len) + " vs " + std::to_string(complement)));
  // The bytes are read straight into the window; the pointer is used at once because a later
  // growth replaces the buffer.
  std::uint8_t* dst = TRY(window_.extend(len));
  if (reader.read_aligned_bytes(dst, len) < len)
    return pellor_fail(PellorError::Io{{IoError::Kind::UnexpectedEof, "failed to fill whole buffer"}});
  return {};
}

PellorResult<void> Inflater::dynamic_block(BitReader& reader) {
  const auto hlit = TRY(reader.read_bits(5));
  const auto hdist = TRY(reader.read_bits(5));
  const auto hclen = TRY(reader.read_bits(4));
  // The ranges are 257 to 288, 1 to 32 and 4 to 19, so the sum of the first two always fits the
  // 320 entries of lengths.
  const std::size_t nlit = hlit + 257u, ndist = hdist + 1u, ncl = hclen + 4u;

  // Lengths that the stream leaves out stay 0, meaning the symbol has no code.
  std::array<std::uint8_t, 19> cl_lengths{};
  for (std::size_t i = 0; i < ncl; ++i) {
    const auto v = TRY(reader.read_bits(3));
    cl_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(v);
  }
  // This code must be complete, while the two built from it below may leave patterns unused.
  const auto cl_tree = TRY(HuffmanTree::from_code_lengths_inner(cl_lengths, true));

  // Both alphabets form one sequence, so a repeat may run from the literal lengths into the
  // distance lengths.
  std::array<std::uint8_t, 288 + 32> lengths{};
  const std::size_t total = nlit + ndist;
  std::size_t n = 0;
  while (n < total) {
    const std::uint16_t sym = TRY(cl_tree.decode(reader));
    if (sym < 16) {
      lengths[n++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    // Symbols 17 and 18 keep the value 0 and repeat it 3 to 10 or 11 to 138 times; symbol 16
    // repeats the previous length 3 to 6 times.
    std::uint8_t value = 0;
    std::uint32_t repeat = 0;
    if (sym == 16) {
      if (n == 0) return pellor_fail(corrupted(reader, "Code 16 at start of lengths"));
      const auto r = TRY(reader.read_bits(2));
      value = lengths[n - 1];
      repeat = 3 + r;
    } else if (sym == 17) {
      const auto r = TRY(reader.read_bits(3));
      repeat = 3 + r;
    } else {
      const auto r = TRY(reader.read_bits(7));
      repeat = 11 + r;
    }
    // The loop condition guarantees n < total, so the subtraction cannot wrap.
    if (repeat > total - n) return pellor_fail(corrupted(reader, "Code length overflow"));
    for (std::uint32_t k = 0; k < repeat; ++k) lengths[n++] = value;
  }

  const auto litlen = TRY(HuffmanTree::from_code_lengths_inner(std::span(lengths.data(), nlit), false));
  const auto dist = TRY(HuffmanTree::from_code_lengths_inner(std::span(lengths.data() + nlit, ndist), false));
  return inflate_huffman_cached(reader, window_, litlen, dist);
}

PellorResult<std::span<const std::uint8_t>> Inflater::inflate_reader(std::span<const std::uint8_t> source) {
  BitReader reader(source);
  while (!final_block_seen_) {
    const auto header = TRY(reader.read_bits(3));
    // Bit 0 marks the final block and the two bits above it give the type: header 5 is a final
    // dynamic block.
    final_block_seen_ = (header & 1) != 0;
    switch (header >> 1) {
      case 0:
        TRY_VOID(stored_block(reader));
        break;
      case 1:
        TRY_VOID(
            inflate_huffman_cached(reader, window_, tables::fixed_litlen_tree(), tables::fixed_distance_tree()));
        break;
      case 2:
        TRY_VOID(dynamic_block(reader));
        break;
      default:
        return pellor_fail(PellorError::InvalidHeader{"Reserved block type 3"});
    }
  }
  finished_ = true;
  // The span points into the window, so it is valid only as long as this Inflater.
  return window_.output();
}

PellorResult<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> data, std::size_t output_limit) {
  Inflater inflater(output_limit);
  TRY(inflater.inflate_reader(data));
  // The copy is needed because the window dies with the local Inflater.
  return inflater.window().take_output();
}

}  // namespace pellor_deflate
