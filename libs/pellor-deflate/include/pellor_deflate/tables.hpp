#pragma once
// Constant tables of DEFLATE (RFC 1951 section 3.2.5) and the two fixed
// Huffman codes of block type 1.

#include <array>
#include <cstdint>

#include "pellor_deflate/huffman.hpp"

namespace pellor_deflate::tables {

// Length symbols 257 to 285: base length and extra bits.
inline constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                               15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                               67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance symbols 0 to 29: base distance and extra bits.
inline constexpr std::array<std::uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,
                                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The fixed literal/length code: 288 symbols (0-143: 8 bits, 144-255: 9,
// 256-279: 7, 280-287: 8).
const HuffmanTree& fixed_litlen_tree();
// The fixed distance code: 30 symbols of 5 bits, so the patterns of 30 and
// 31 have no code.
const HuffmanTree& fixed_distance_tree();

}  // namespace pellor_deflate::tables
