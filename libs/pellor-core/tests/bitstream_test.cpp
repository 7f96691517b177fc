// The bit reader: LSB-first order across the bulk and the byte-wise refill,
// the end of the input, and byte-aligned copies.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pellor_core/bitstream.hpp"

namespace pellor_core {
namespace {

TEST(BitReader, ReadsLeastSignificantBitFirstAcrossRefills) {
  // 20 bytes: the first refill takes whole 8-byte words, the tail goes byte
  // by byte. Reading in odd widths must see the same bit sequence as a
  // reference that walks the bytes bit by bit.
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  for (unsigned width : {1u, 3u, 7u, 13u, 32u}) {
    BitReader r(bytes);
    std::uint64_t bit = 0;
    while (bit + width <= bytes.size() * 8) {
      std::uint32_t want = 0;
      for (unsigned k = 0; k < width; ++k, ++bit)
        want |= static_cast<std::uint32_t>((bytes[bit / 8] >> (bit % 8)) & 1) << k;
      auto got = r.read_bits(width);
      ASSERT_TRUE(got) << width;
      ASSERT_EQ(*got, want) << "width " << width << " bit " << bit;
      EXPECT_EQ(r.bits_consumed(), bit);
    }
    auto past = r.read_bits(width);
    ASSERT_FALSE(past);
    EXPECT_TRUE(past.error().is<PellorError::UnexpectedEof>());
    EXPECT_EQ(r.bits_consumed(), bit) << "a failed read consumes nothing";
  }
}

TEST(BitReader, ZeroWidthPeekPastEndAndAlignedCopy) {
  const std::vector<std::uint8_t> bytes{0xA5, 0x01, 0x02, 0x03};
  BitReader r(bytes);
  EXPECT_EQ(*r.read_bits(0), 0u);
  EXPECT_EQ(*r.read_bits(3), 0x5u);
  r.align_to_byte();
  EXPECT_EQ(r.bits_consumed(), 8u);
  r.try_fill();
  EXPECT_EQ(r.peek(40), 0x030201u) << "bits beyond the input are zero";
  std::uint8_t out[8] = {};
  EXPECT_EQ(r.read_aligned_bytes(out, 8), 3u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(r.bits_consumed(), 32u);
  EXPECT_FALSE(r.read_bit());
}

TEST(BitReader, AlignedCopyMixesAccumulatorAndInput) {
  std::vector<std::uint8_t> bytes(30);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  BitReader r(bytes);
  EXPECT_EQ(*r.read_bits(16), 0x0100u);  // the accumulator now holds more whole bytes
  std::uint8_t out[20] = {};
  ASSERT_EQ(r.read_aligned_bytes(out, 20), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], i + 2);
  EXPECT_EQ(*r.read_bits(8), 22u);
  EXPECT_EQ(r.bits_consumed(), 23u * 8);
}

}  // namespace
}  // namespace pellor_core
